// The page as a user meets it, in headless Chromium: it loads without an
// error, plays the presents picture and moves on, keeps to show time, goes
// full screen and ends on Esc, and tells of bad pictures and a bad clock
// script. Usage: node --test page_test.mjs (TALVEMOR_SITE: the page's
// folder; TALVEMOR_BINARY: the native program, for its report line).
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {readFileSync, writeFileSync, mkdirSync} from 'node:fs';
import {join} from 'node:path';
import {test} from 'node:test';
import {pageSession, shownRgb} from './session.mjs';

const session = pageSession('page');
const {site, binary, scratch} = session;

const talvemor = (page) => page.evaluate(() => {
  const t = window.talvemor;
  return {stage: t.stage, showMs: t.showMs, running: t.running, done: t.done, report: t.report, error: t.error,
          firstFrameMs: t.firstFrameMs, refreshesShown: t.refreshesShown, runs: t.runs};
});

const open = (query = '') => session.open(query, {width: 800, height: 760});

// The canvas as shown, sampled at the middle of each of the 320 x 200
// pixels: grey levels (the red channel).
async function shownGreys(page) {
  return Array.from((await shownRgb(page)).filter((_, i) => i % 3 === 0));
}

function correlation(a, b) {
  const n = a.length;
  const ma = a.reduce((s, v) => s + v, 0) / n, mb = b.reduce((s, v) => s + v, 0) / n;
  let sab = 0, saa = 0, sbb = 0;
  for (let i = 0; i < n; ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) ** 2;
    sbb += (b[i] - mb) ** 2;
  }
  return sab / Math.sqrt(saa * sbb);
}

test('the page loads without errors, shows the presents picture, then moves on at show time', async () => {
  const {page, errors} = await open();
  await page.waitForFunction(() => window.talvemor.stage === 0 && window.talvemor.refreshesShown > 0,
                             {timeout: 20000});
  const first = await shownGreys(page);
  const s1 = await talvemor(page), w1 = Date.now();
  console.log(`first frame ${s1.firstFrameMs.toFixed(0)} ms after the page's navigation began`);

  // As loaded, the presents picture in the grey ramp: index i shows as i / 4.
  const data = readFileSync(join(site, 'dat/presents.dat')).subarray(7, 7 + 64000);
  const expected = Array.from(data, (p) => Math.floor(((p >> 2) * 255 + 31) / 63));
  const r = correlation(first, expected);
  assert.ok(r > 0.9, `the canvas should show the presents picture (correlation ${r.toFixed(3)})`);

  await page.waitForFunction((t) => window.talvemor.showMs > t + 1500, {timeout: 20000}, s1.showMs);
  const later = await shownGreys(page);
  const s2 = await talvemor(page), w2 = Date.now();
  const changed = later.filter((v, i) => v !== first[i]).length;
  assert.ok(changed > 1000, `the picture should melt (${changed} pixels changed)`);
  // Paced: show time never runs ahead of the wall clock.
  assert.ok(s2.showMs - s1.showMs <= w2 - w1 + 250,
            `show time ${s2.showMs - s1.showMs} ms in ${w2 - w1} ms of wall time`);
  const status = await page.$eval('#status', (e) => e.textContent);
  assert.match(status, /^presents picture · show time \d+\.\d s · 486$/);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a scripted show plays through every scene in order, at show time, to its end', async () => {
  const {page, errors} = await open('?frames=1,1,1,1,1,1,1');
  await page.waitForFunction(() => window.talvemor.refreshesShown > 0, {timeout: 20000});
  const w0 = Date.now();
  await page.waitForFunction(() => window.talvemor.done, {timeout: 120000, polling: 200});
  const wall = Date.now() - w0;
  const s = await page.evaluate(() => ({...window.talvemor, dumps: null}));
  assert.equal(s.done.code, 0);
  assert.deepEqual(s.stagesShown, [0, 1, 2, 3, 4, 5, 6, 7]);
  assert.ok(s.showMs > 5000, `show time ${s.showMs} ms`);
  assert.ok(wall >= s.showMs - 500, `${s.showMs} ms of show in ${wall} ms`);
  assert.match(await page.$eval('#status', (e) => e.textContent), /^The show has ended \(final picture, show time/);
  assert.ok((await shownGreys(page)).every((v) => v === 0), 'the display is dark after the end');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the page answers at once while the show computes as fast as it can', async () => {
  const {page, errors} = await open('?dump=1&frames=1,1,200000,1,1,1,1');
  // The longest the page's own thread went without running a timer.
  await page.evaluate(() => {
    window.longestGap = 0;
    let last = performance.now();
    window.gapTimer = setInterval(() => {
      const now = performance.now();
      window.longestGap = Math.max(window.longestGap, now - last);
      last = now;
    }, 10);
  });
  await page.waitForFunction(() => window.talvemor.done, {timeout: 60000, polling: 100});
  const {gap, ms} = await page.evaluate(() => ({gap: window.longestGap, ms: window.talvemor.done.ms}));
  assert.ok(ms > 500, `the show should take a while here (${ms} ms)`);
  // Run on the page's thread, the show would hold it for the whole run.
  assert.ok(gap < Math.min(400, ms / 2), `the page was busy for ${gap.toFixed(0)} ms at a stretch`);
  assert.deepEqual(errors, []);
  await page.close();
});

test('choosing the Pentium plays the show again on it', async () => {
  const {page, errors} = await open();
  await page.waitForFunction(() => window.talvemor.refreshesShown > 0, {timeout: 20000});
  await page.select('#machine', 'pentium');
  await page.waitForFunction(() => window.talvemor.runs === 2 && window.talvemor.refreshesShown > 0 &&
                             window.talvemor.machine === 'pentium', {timeout: 20000});
  await page.waitForFunction(() => / · Pentium$/.test(document.getElementById('status').textContent),
                             {timeout: 5000});
  assert.deepEqual(errors, []);
  await page.close();
});

async function altEnter(page) {
  await page.keyboard.down('Alt');
  await page.keyboard.press('Enter');
  await page.keyboard.up('Alt');
}

test('Alt+Enter goes full screen at 4:3 and Esc ends the show', async () => {
  const {page, errors} = await open();
  await page.waitForFunction(() => window.talvemor.refreshesShown > 0, {timeout: 20000});
  await altEnter(page);
  await page.waitForFunction(() => document.fullscreenElement?.id === 'screen', {timeout: 5000});
  // The canvas is fitted when the page sees its box resized, a moment later under load.
  await page.waitForFunction(() => {
    const c = document.getElementById('display');
    return c.clientWidth === innerWidth || c.clientHeight === innerHeight;
  }, {timeout: 5000}).catch(() => {});
  const size = await page.$eval('#display', (c) => [c.clientWidth, c.clientHeight, innerWidth, innerHeight]);
  assert.ok(Math.abs(size[0] * 3 - size[1] * 4) <= 4, `4:3 in full screen: ${size}`);
  assert.ok(size[0] === size[2] || size[1] === size[3], `as large as fits: ${size}`);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !window.talvemor.running && !document.fullscreenElement, {timeout: 5000});
  const status = await page.$eval('#status', (e) => e.textContent);
  assert.match(status, /^The show has ended/);
  // Back from full screen the page is laid out again before it is drawn.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const shown = await shownGreys(page);
  assert.ok(shown.every((v) => v === 0), 'the display is dark after the end');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the full-screen button goes full screen, Alt+Enter comes back', async () => {
  const {page, errors} = await open();
  await page.click('#fullscreen');
  await page.waitForFunction(() => document.fullscreenElement?.id === 'screen', {timeout: 5000});
  await altEnter(page);
  await page.waitForFunction(() => !document.fullscreenElement, {timeout: 5000});
  assert.deepEqual(errors, []);
  await page.close();
});

// The credits picture cut short, and the line the program prints for it.
function shortCredits() {
  const dir = join(scratch, 'bad');
  mkdirSync(join(dir, 'dat'), {recursive: true});
  for (const n of ['urvo.dat', 'presents.dat', 'credits.dat', 'tv.dat', 'pic.dat'])
    writeFileSync(join(dir, 'dat', n), readFileSync(join(site, 'dat', n)));
  writeFileSync(join(dir, 'dat', 'credits.dat'), readFileSync(join(site, 'dat', 'credits.dat')).subarray(0, 1000));
  let line = 'Bad file mode in module TALVEMOR at address 0000:0360';
  if (binary) {
    try {
      execFileSync(binary, ['--frames', '1,1,1,1,1,1,1', '--headless'], {cwd: dir, stdio: ['ignore', 'pipe', 'ignore']});
      line = 'the program played the short picture';
    } catch (e) {
      line = e.stdout.toString().trim();
    }
  }
  return {path: join(dir, 'dat', 'credits.dat'), line};
}

const giveFile = {
  'the file button': async (page, path) => (await page.$('#pictures')).uploadFile(path),
  'dropping it on the page': async (page, path) => {
    const bytes = Array.from(readFileSync(path));
    await page.evaluate((name, data) => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(data)], name));
      document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));
    }, 'credits.dat', bytes);
  },
};

for (const [how, give] of Object.entries(giveFile)) {
  test(`a bad picture file given by ${how} gives the report line of the program`, async () => {
    const bad = shortCredits();
    const {page, errors} = await open('?frames=1,1,1,1,1,1,1');
    await page.waitForFunction(() => window.talvemor.runs > 0, {timeout: 20000});
    await give(page, bad.path);
    await page.waitForFunction(() => window.talvemor.report || window.talvemor.error, {timeout: 20000});
    const shown = await page.$eval('#report', (e) => (e.hidden ? '' : e.textContent));
    assert.equal(shown, bad.line);
    assert.equal((await talvemor(page)).done?.code, 1);
    assert.equal((await talvemor(page)).runs, 2);
    assert.deepEqual(errors, []);
    await page.close();
  });
}

test('a file that is not one of the pictures is named and nothing restarts', async () => {
  const path = join(scratch, 'notes.txt');
  writeFileSync(path, 'hello');
  const {page} = await open('?frames=1,1,1,1,1,1,1&dump=1');
  await page.waitForFunction(() => window.talvemor.done || window.talvemor.error, {timeout: 20000});
  assert.equal((await talvemor(page)).error, null);
  const input = await page.$('#pictures');
  await input.uploadFile(path);
  await page.waitForFunction(() => window.talvemor.error, {timeout: 5000});
  const status = await page.$eval('#message', (e) => e.textContent);
  assert.match(status, /^not a picture of the show: notes\.txt/);
  assert.equal((await talvemor(page)).runs, 1);
  await page.close();
});

for (const bad of ['1,2,3', '1,1,1,1,1,1,0', '1,1,1,1,1,1,x', '1,1,1,1,1,1,1,1']) {
  test(`?frames=${bad} is refused and plays nothing`, async () => {
    const {page} = await open('?frames=' + encodeURIComponent(bad));
    await page.waitForFunction(() => window.talvemor.error, {timeout: 5000});
    const status = await page.$eval('#message', (e) => e.textContent);
    assert.equal(status, 'frames wants seven counts of at least 1, as P,C,T,F,S1,S2,E');
    assert.equal(await page.$eval('#status', (e) => e.textContent), 'Nothing plays.');
    assert.equal((await talvemor(page)).runs, 0);
    await page.close();
  });
}
