// Runs the scripted show inside the page in headless Chromium and writes
// what it computed as --dump does. Usage:
//   node dump.mjs SITE_DIR P,C,T,F,S1,S2,E OUT_DIR [PICTURE_DIR] [MACHINE]
// Exits 0 after all eight dumps, 1 with the reason on any failure (the
// page's report line when the show stopped with a run-time error).
import {readdir} from 'node:fs/promises';
import {join} from 'node:path';
import {choosePictures, launch, openPage, readDumps, serve, writeDumps} from './browser.mjs';

const [site, frames, out, pictures, machine] = process.argv.slice(2);
const kTimeoutMs = Number(process.env.TALVEMOR_WEB_TIMEOUT_MS || 600000);

async function main() {
  if (!site || !frames || !out) throw new Error('usage: dump.mjs SITE_DIR P,C,T,F,S1,S2,E OUT_DIR [PICTURE_DIR]');
  const server = await serve(site);
  const browser = await launch();
  try {
    const {page, errors} = await openPage(browser);
    const query = new URLSearchParams({frames, dump: '1'});
    if (machine) query.set('machine', machine);
    await page.goto(server.url + '?' + query, {waitUntil: 'load'});
    await page.waitForFunction(() => window.talvemor && (window.talvemor.runs > 0 || window.talvemor.error),
                               {timeout: 30000});
    if (pictures) {
      const names = (await readdir(pictures)).filter((n) => n.toLowerCase().endsWith('.dat'));
      await choosePictures(page, names.map((n) => join(pictures, n)));
    }
    await page.waitForFunction(() => window.talvemor.done || window.talvemor.error,
                               {timeout: kTimeoutMs, polling: 100});
    const result = await page.evaluate(() => ({done: window.talvemor.done, error: window.talvemor.error,
                                                stageFiles: window.talvemor.stageFiles}));
    const dumps = await readDumps(page);
    await writeDumps(out, dumps);
    if (result.error) throw new Error('the page says: ' + result.error);
    if (errors.length) throw new Error('the page reported errors:\n  ' + errors.join('\n  '));
    if (result.done.code !== 0) throw new Error('the show stopped: ' + (result.done.report || 'exit ' + result.done.code));
    if (!result.stageFiles.length) throw new Error('the page did not say what its stages are called');
    const missing = result.stageFiles.filter((n) => !dumps[n]);
    if (missing.length) throw new Error('the page gave no dump for ' + missing.join(', '));
    console.error(`web-dump: the show ran in the page in ${(result.done.ms / 1000).toFixed(2)} s`);
  } finally {
    await browser.close();
    server.close();
  }
}

main().catch((e) => {
  console.error('web-dump: ' + (e && e.message ? e.message : e));
  process.exit(1);
});
