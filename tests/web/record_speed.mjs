// How fast the page records the whole show at 1600 x 1200, against the
// native program recording the same (talvemor --record FILE), best of
// three runs each (RUNS=N for another count), taken in turns so both see
// the same machine. Usage:
//   node record_speed.mjs SITE_DIR TALVEMOR [webm|mp4]
// The page's time is the recording's in its worker, from the request to
// the whole file.
import {execFileSync} from 'node:child_process';
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {dirname, join, resolve} from 'node:path';
import {launch, openPage, serve} from './browser.mjs';

const [site, binary, ext = 'webm'] = process.argv.slice(2);
const runs = Number(process.env.RUNS || 3);
if (!site || !binary || !['webm', 'mp4'].includes(ext) || !(runs >= 1)) {
  console.error('usage: record_speed.mjs SITE_DIR TALVEMOR [webm|mp4]');
  process.exit(2);
}
const root = resolve(dirname(new URL(import.meta.url).pathname), '../..');
const server = await serve(site);
const browser = await launch();
const scratch = mkdtempSync(join(tmpdir(), 'talvemor-record-speed-'));
try {
  const {page} = await openPage(browser);
  await page.goto(server.url, {waitUntil: 'load'});
  await page.evaluate(() => window.talvemor.ready);
  await page.evaluate(() => window.talvemor.pause());
  let inPage = Infinity, native = Infinity, made = null;
  for (let i = 0; i < runs; ++i) {
    made = await page.evaluate(async (type) => {
      await window.talvemor.record({type});
      return window.talvemor.lastRecording;
    }, `video/${ext}`);
    inPage = Math.min(inPage, made.ms);
    const t0 = process.hrtime.bigint();
    execFileSync(binary, ['--record', join(scratch, `${i}.${ext}`), '--data', site], {cwd: root, stdio: 'ignore'});
    native = Math.min(native, Number(process.hrtime.bigint() - t0) / 1e6);
  }
  const show = made.end - made.first;
  console.log(`whole show as .${ext} at 1600x1200 (${made.frames} frames, ${(made.bytes / 1e6).toFixed(1)} MB): ` +
              `page ${(inPage / 1000).toFixed(1)} s (${(show / inPage).toFixed(1)} x real time), native program ` +
              `${(native / 1000).toFixed(1)} s: the page at ${(native / inPage).toFixed(2)} of its speed`);
} finally {
  rmSync(scratch, {recursive: true, force: true});
  await browser.close();
  server.close();
}
