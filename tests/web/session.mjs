// What the page's node tests share: the page's folder (TALVEMOR_SITE) and
// the native program (TALVEMOR_BINARY) from the environment, one server and
// one browser for a test file, a scratch folder removed at its end, a
// page opened at an address of the served page, and the canvas as shown.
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

// The canvas as shown, sampled at the middle of each of the 320 x 200
// pixels: red, green and blue bytes.
export async function shownRgb(page) {
  // The box is where the canvas is in the view, the clip in the page: the same at the top.
  await page.evaluate(() => window.scrollTo(0, 0));
  const box = await (await page.$('#display')).boundingBox();
  const shot = await page.screenshot({encoding: 'base64', clip: box, type: 'png'});
  return Buffer.from(await page.evaluate(async (b64) => {
    const img = await createImageBitmap(await (await fetch('data:image/png;base64,' + b64)).blob());
    const c = new OffscreenCanvas(img.width, img.height);
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const data = ctx.getImageData(0, 0, img.width, img.height).data;
    const out = [];
    for (let y = 0; y < 200; ++y)
      for (let x = 0; x < 320; ++x) {
        const sx = Math.floor((x + 0.5) * img.width / 320), sy = Math.floor((y + 0.5) * img.height / 200);
        const i = 4 * (sy * img.width + sx);
        out.push(data[i], data[i + 1], data[i + 2]);
      }
    return out;
  }, shot));
}
