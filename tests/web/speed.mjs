// How fast the scripted show runs inside the page, against the native
// program doing the same (talvemor --frames S --dump DIR), best of five
// runs each, taken in turns so both see the same machine. Usage:
//   node speed.mjs SITE_DIR TALVEMOR P,C,T,F,S1,S2,E...
// The page's time is the show's run in its worker, without loading the page.
import {execFileSync} from 'node:child_process';
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {dirname, join, resolve} from 'node:path';
import {launch, openPage, serve} from './browser.mjs';

const [site, binary, ...scripts] = process.argv.slice(2);
if (!site || !binary || !scripts.length) {
  console.error('usage: speed.mjs SITE_DIR TALVEMOR P,C,T,F,S1,S2,E...');
  process.exit(2);
}
const root = resolve(dirname(new URL(import.meta.url).pathname), '../..');
const server = await serve(site);
const browser = await launch();
const scratch = mkdtempSync(join(tmpdir(), 'talvemor-speed-'));
try {
  for (const frames of scripts) {
    let page = Infinity, native = Infinity;
    for (let i = 0; i < 5; ++i) {
      const {page: p} = await openPage(browser);
      await p.goto(`${server.url}?dump=1&frames=${frames}`, {waitUntil: 'load'});
      await p.waitForFunction(() => window.talvemor.done || window.talvemor.error, {timeout: 600000, polling: 50});
      const done = await p.evaluate(() => window.talvemor.done);
      await p.close();
      if (!done || done.code !== 0) throw new Error(`the page did not play ${frames}`);
      page = Math.min(page, done.ms);
      const t0 = process.hrtime.bigint();
      execFileSync(binary, ['--frames', frames, '--dump', join(scratch, String(i))], {cwd: root, stdio: 'ignore'});
      native = Math.min(native, Number(process.hrtime.bigint() - t0) / 1e6);
    }
    console.log(`${frames}: page ${page.toFixed(0)} ms, native program ${native.toFixed(0)} ms: ` +
                `the page at ${(native / page).toFixed(2)} of its speed`);
  }
} finally {
  rmSync(scratch, {recursive: true, force: true});
  await browser.close();
  server.close();
}
