// What the page's node tests share: the page's folder (TALVEMOR_SITE) and
// the native program (TALVEMOR_BINARY) from the environment, one server and
// one browser for a test file, a scratch folder removed at its end, and a
// page opened at an address of the served page.
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join, resolve} from 'node:path';
import {after, before} from 'node:test';
import {launch, openPage, serve} from './browser.mjs';

// Registers the file's before and after hooks; `name` marks its scratch
// folder, `start` launches the browser (headless Chromium unless told).
export function pageSession(name, start = launch) {
  const session = {
    site: resolve(process.env.TALVEMOR_SITE || new URL('../../build-web/site', import.meta.url).pathname),
    binary: process.env.TALVEMOR_BINARY,
    scratch: mkdtempSync(join(tmpdir(), `talvemor-${name}-`)),
    server: null,
    browser: null,
  };
  before(async () => {
    session.server = await serve(session.site);
    session.browser = await start();
  });
  after(async () => {
    await session.browser?.close();
    session.server?.close();
    rmSync(session.scratch, {recursive: true, force: true});
  });
  // A new page at the served page's address plus `query`; `prepare(page)`
  // runs before it loads. Resolves to {page, errors} (see openPage).
  session.open = async (query, viewport, prepare) => {
    const {page, errors} = await openPage(session.browser);
    await page.setViewport(viewport);
    if (prepare) await prepare(page);
    await page.goto(session.server.url + query, {waitUntil: 'load'});
    return {page, errors};
  };
  return session;
}
