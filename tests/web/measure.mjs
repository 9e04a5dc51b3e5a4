import {execFileSync} from 'node:child_process';
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {launch, openPage, serve} from './browser.mjs';
const scripts = process.argv.slice(2);
const server = await serve('/work/wt/i11/web');
const browser = await launch();
const tmp = mkdtempSync(join(tmpdir(), 'm-'));
for (const s of scripts) {
  let page = Infinity, nat = Infinity, show = Infinity;
  for (let i = 0; i < 5; ++i) {
    const {page: p} = await openPage(browser);
    await p.goto(server.url + '?dump=1&frames=' + s, {waitUntil: 'load'});
    await p.waitForFunction(() => window.talvemor.done, {timeout: 120000, polling: 50});
    page = Math.min(page, await p.evaluate(() => window.talvemor.done.ms));
    await p.close();
    const t0 = process.hrtime.bigint();
    execFileSync('/work/wt/i11/build/talvemor', ['--frames', s, '--dump', join(tmp, String(i))], {cwd: '/work/wt/i11'});
    nat = Math.min(nat, Number(process.hrtime.bigint() - t0) / 1e6);
    const out = execFileSync('/tmp/i11t/nativeshow', [s, '.'], {cwd: '/work/wt/i11'}).toString().trim().split('\n').pop();
    show = Math.min(show, parseFloat(out) * 1000);
  }
  console.log(`${s}: page ${page.toFixed(0)} ms; native program ${nat.toFixed(0)} ms (page at ${(nat / page).toFixed(2)} of its speed); native show alone ${show.toFixed(0)} ms (${(show / page).toFixed(2)})`);
}
rmSync(tmp, {recursive: true});
await browser.close(); server.close();
