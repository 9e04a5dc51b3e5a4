// The page as a player, in headless Chromium: window.talvemor (seek, step,
// pause, screenshot, link) and the page's own controls (buttons, keys,
// the timeline, touch), the address's settings, and faults once seen.
// Usage: node --test player_test.mjs (TALVEMOR_SITE: the page's folder;
// TALVEMOR_BINARY: the native program, to compare a seek with --start-at).
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {mkdirSync, readFileSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import {test} from 'node:test';
import {readScreenPng} from './browser.mjs';
import {pageSession, shownRgb} from './session.mjs';

const session = pageSession('player');
const {site, binary, scratch} = session;
const kFrames = '2,2,30,3,2,2,2';
const open = (query = '', viewport = {width: 1280, height: 800}, prepare) => session.open(query, viewport, prepare);

const playing = (page) => page.waitForFunction(() => window.talvemor.refreshesShown > 0, {timeout: 20000});
const stateOf = (page) => page.evaluate(() => window.talvemor.state());
const shown = (page, id) => page.$eval('#' + id, (e) => (e.hidden ? '' : e.textContent));

// The page's screenshot of what is on the display, as bytes.
async function screenshotBytes(page) {
  const b64 = await page.evaluate(async () => {
    const blob = await window.talvemor.screenshot();
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return [blob.type, btoa(s)];
  });
  assert.equal(b64[0], 'image/png');
  return Buffer.from(b64[1], 'base64');
}

// Screen memory through a 6-bit colour table, in 8 bits as the program shows it.
function rgbOf({vram, colours}) {
  const out = Buffer.alloc(64000 * 3);
  for (let i = 0; i < 64000; ++i)
    for (let c = 0; c < 3; ++c) out[3 * i + c] = Math.floor((colours[3 * vram[i] + c] * 255 + 31) / 63);
  return out;
}

test('a seek shows the very picture --start-at starts a recording with, and stays paused', {skip: !binary},
     async () => {
  const at = 3.25;
  const dir = join(scratch, 'seek');
  mkdirSync(dir, {recursive: true});
  const video = join(dir, 'from.mkv');
  execFileSync(binary, ['--frames', kFrames, '--start-at', String(at), '--record', video, '--size', '320x200',
                        '--data', site], {stdio: 'ignore'});
  const first = execFileSync('ffmpeg', ['-v', 'error', '-i', video, '-frames:v', '1', '-f', 'rawvideo',
                                        '-pix_fmt', 'rgb24', '-']);
  const {page, errors} = await open('?frames=' + kFrames);
  await playing(page);
  await page.evaluate(() => window.talvemor.pause());
  await page.evaluate((t) => window.talvemor.seek(t), at);
  const s = await stateOf(page);
  assert.ok(s.paused, 'a paused show stays paused after a seek');
  assert.ok(s.time <= at && s.time > at - 1 / 70, `the refresh on show at ${at} s, not ${s.time}`);
  const png = readScreenPng(await screenshotBytes(page));
  assert.ok(rgbOf(png).equals(first), 'the screenshot after the seek is the recording\'s first frame');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a link reopens the page at the moment on show, with its settings', async () => {
  const {page, errors} = await open(`?frames=${kFrames}&machine=pentium`);
  await playing(page);
  await page.evaluate(() => window.talvemor.pause());
  await page.evaluate(() => window.talvemor.seek(2.5));
  const {time} = await stateOf(page);
  const link = await page.evaluate(() => window.talvemor.link());
  assert.match(link, /[?&]start=/);
  await page.goto(link, {waitUntil: 'load'});
  await page.waitForFunction(() => window.talvemor.firstShowMs !== null, {timeout: 20000});
  const again = await page.evaluate(() => ({t: window.talvemor.firstShowMs / 1000, ...window.talvemor.state()}));
  assert.equal(again.t, time);
  assert.equal(again.machine, 'pentium');
  assert.equal(await page.evaluate(() => window.talvemor.frames.join(',')), kFrames);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a step shows the next new picture and holds there, by the API, the key and the button', async () => {
  const {page, errors} = await open('?frames=' + kFrames);
  await playing(page);
  await page.evaluate(() => window.talvemor.pause());
  for (const how of ['api', 'key', 'button']) {
    const before = await stateOf(page);
    const shot = await screenshotBytes(page);
    if (how === 'api') await page.evaluate(() => window.talvemor.step());
    else if (how === 'key') await page.keyboard.press('.');
    else await page.click('#step');
    await page.waitForFunction((t) => window.talvemor.state().time > t, {timeout: 10000}, before.time);
    const after = await stateOf(page);
    assert.ok(after.paused, `paused after a step by ${how}`);
    assert.ok(!shot.equals(await screenshotBytes(page)), `a new picture after a step by ${how}`);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('Space pauses and resumes, f fast-forwards, ] and [ go from scene to scene, Right 5 s on, + faster', async () => {
  const {page, errors} = await open();
  await playing(page);
  await page.waitForFunction(() => window.talvemor.timeline, {timeout: 60000});
  await page.keyboard.press(' ');
  assert.equal((await stateOf(page)).paused, true);
  await page.keyboard.press(' ');
  assert.equal((await stateOf(page)).paused, false);
  await page.keyboard.press('f');
  assert.equal((await stateOf(page)).fast, true);
  await page.keyboard.press('f');
  const starts = await page.evaluate(() => window.talvemor.timeline.stages);
  await page.keyboard.press(']');
  await page.waitForFunction(() => window.talvemor.state().scene === 'title', {timeout: 20000});
  assert.ok(Math.abs((await page.evaluate(() => window.talvemor.firstShowMs)) - starts[1]) < 15);
  await page.keyboard.press('[');
  await page.waitForFunction(() => window.talvemor.state().scene === 'presents', {timeout: 20000});
  await page.waitForFunction(() => window.talvemor.firstShowMs !== null, {timeout: 20000});
  const from = await page.evaluate(() => window.talvemor.showMs);
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction((t) => window.talvemor.firstShowMs !== null &&
                             Math.abs(window.talvemor.firstShowMs - t - 5000) < 500, {timeout: 20000}, from);
  await page.keyboard.press('+');
  assert.equal((await stateOf(page)).speed, 2);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the timeline seeks where it is clicked, and the scene chips to their scenes', async () => {
  const {page, errors} = await open();
  await playing(page);
  await page.waitForFunction(() => window.talvemor.timeline, {timeout: 60000});
  const {end, stages} = await page.evaluate(() => window.talvemor.timeline);
  const box = await (await page.$('#timeline')).boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await page.waitForFunction((t) => window.talvemor.firstShowMs !== null &&
                             Math.abs(window.talvemor.firstShowMs - t) < 1000, {timeout: 20000}, end / 2);
  await page.click('#chips button[data-scene="3"]');
  await page.waitForFunction((t) => window.talvemor.firstShowMs !== null &&
                             Math.abs(window.talvemor.firstShowMs - t) < 15, {timeout: 20000}, stages[3]);
  assert.equal((await stateOf(page)).scene, 'tv');
  assert.deepEqual(errors, []);
  await page.close();
});

test('no control keeps the keys: after each, Space pauses rather than pressing it', async () => {
  const {page, errors} = await open();
  await playing(page);
  await page.waitForFunction(() => window.talvemor.timeline, {timeout: 60000});
  for (const id of ['play', 'playpause', 'step', 'link', 'about-button', 'chips button']) {
    await page.evaluate(() => window.talvemor.resume());
    const runs = await page.evaluate(() => window.talvemor.runs);
    await page.click('#' + id);
    if (id === 'playpause' || id === 'step') await page.evaluate(() => window.talvemor.resume());
    await page.waitForFunction(() => window.talvemor.refreshesShown > 0 && window.talvemor.firstShowMs !== null,
                               {timeout: 20000});
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true, `focus after ${id}`);
    const runsBefore = await page.evaluate(() => window.talvemor.runs);
    await page.keyboard.press(' ');
    const s = await stateOf(page);
    assert.equal(s.paused, true, `Space pauses after ${id}`);
    assert.equal(await page.evaluate(() => window.talvemor.runs), runsBefore, `Space restarts nothing after ${id}`);
    assert.ok(runsBefore >= runs);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('on a phone the bar fits and a tap on the picture pauses', async () => {
  const {page, errors} = await open('', {width: 390, height: 844, isMobile: true, hasTouch: true});
  await playing(page);
  const widths = await page.evaluate(() => [document.documentElement.scrollWidth,
                                            document.getElementById('bar').scrollWidth]);
  assert.ok(widths.every((w) => w <= 390), `the page is ${widths} px wide`);
  const box = await (await page.$('#display')).boundingBox();
  await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
  await page.waitForFunction(() => window.talvemor.state().paused, {timeout: 5000});
  assert.deepEqual(errors, []);
  await page.close();
});

test('a file dropped with a wrong name is named, and the scene line leaves that alone', async () => {
  const {page, errors} = await open();
  await playing(page);
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['hello'], 'notes.txt'));
    document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));
  });
  await page.waitForFunction(() => window.talvemor.error, {timeout: 5000});
  const n = await page.evaluate(() => window.talvemor.refreshesShown);
  await page.waitForFunction((k) => window.talvemor.refreshesShown > k + 30, {timeout: 10000}, n);
  assert.match(await shown(page, 'message'), /^not a picture of the show: notes\.txt \(the show loads /);
  assert.equal(await page.evaluate(() => window.talvemor.runs), 1);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a bad picture of yours is named, and Play again plays the page\'s own', async () => {
  const dir = join(scratch, 'bad');
  mkdirSync(dir, {recursive: true});
  const path = join(dir, 'credits.dat');
  writeFileSync(path, readFileSync(join(site, 'dat', 'credits.dat')).subarray(0, 1000));
  const {page, errors} = await open('?frames=1,1,1,1,1,1,1');
  await playing(page);
  await (await page.$('#pictures')).uploadFile(path);
  await page.waitForFunction(() => window.talvemor.done?.code === 1, {timeout: 20000});
  assert.match(await shown(page, 'message'), /^credits\.dat, one of your pictures, is not one the show can read/);
  await page.click('#play');
  await page.waitForFunction(() => window.talvemor.runs === 3 && window.talvemor.done, {timeout: 60000});
  assert.equal(await page.evaluate(() => window.talvemor.done.code), 0);
  assert.deepEqual(errors, []);
  await page.close();
});

// Each bad setting in the address: one line saying so, and nothing plays.
const badAddresses = [
  ['?machine=386', 'machine: 386 is not a PC of the show (486 or pentium)'],
  ['?look=vhs', 'look: vhs is not a look of the page (sharp or crt)'],
  ['?reduce-flashing=2', 'reduce-flashing: 2 is not 0 or 1'],
  ['?colour=1', 'colour is not a setting of the page (machine, frames, start, look, reduce-flashing)'],
  ['?start=nowhere', 'start: cannot read nowhere'],
  ['?frames=1,1,1,1,1,1,1&start=500', /^start: 500 is past the show's end, at \d+:\d\d/],
];
for (const [query, line] of badAddresses) {
  test(`${query} is refused in one line and plays nothing`, async () => {
    const {page} = await open(query);
    await page.waitForFunction(() => window.talvemor.error, {timeout: 20000});
    const said = await shown(page, 'message');
    if (typeof line === 'string') assert.equal(said, line);
    else assert.match(said, line);
    assert.equal(await page.$eval('#status', (e) => e.textContent), 'Nothing plays.');
    assert.equal(await page.evaluate(() => window.talvemor.refreshesShown), 0);
    await page.close();
  });
}

test('in dump mode the canvas shows the colours the program shows', async () => {
  // The dumps up to the credits picture's reach the page, so the canvas
  // keeps that one, with its dark greys where rounding would show one
  // level too high.
  const hideLaterDumps = (p) => p.evaluateOnNewDocument(() => {
    const Real = window.Worker;
    window.Worker = class extends Real {
      set onmessage(f) {
        super.onmessage = (e) => {
          if (e.data.type === 'dump' && e.data.stage > 2) return;
          if (e.data.type === 'end') return;
          f(e);
        };
      }
    };
  });
  const {page, errors} = await open('?dump=1&frames=1,1,1,1,1,1,1', undefined, hideLaterDumps);
  await page.waitForFunction(() => window.talvemor.dumps['03-credits'], {timeout: 60000});
  const last = await page.evaluate(() => {
    const d = window.talvemor.dumps['03-credits'];
    return {vram: Array.from(d.vram), colours: Array.from(d.colours)};
  });
  const want = rgbOf(last), got = await shownRgb(page);
  // Where a pixel's neighbours all show its colour, smoothing leaves it as it is.
  let checked = 0, telling = 0;
  for (let y = 1; y < 199; ++y)
    for (let x = 1; x < 319; ++x) {
      const v = last.vram[y * 320 + x];
      const i = 3 * (y * 320 + x);
      let flat = true;
      for (let dy = -1; dy <= 1 && flat; ++dy)
        for (let dx = -1; dx <= 1; ++dx) {
          const j = 3 * ((y + dy) * 320 + x + dx);
          flat = flat && want[j] === want[i] && want[j + 1] === want[i + 1] && want[j + 2] === want[i + 2];
        }
      if (!flat) continue;
      ++checked;
      // Components that rounding, rather than the program's division, would show one higher.
      for (let c = 0; c < 3; ++c) telling += (last.colours[3 * v + c] * 255 + 31) % 63 >= 32 ? 1 : 0;
      assert.deepEqual([...got.subarray(i, i + 3)], [...want.subarray(i, i + 3)], `pixel ${x},${y} (value ${v})`);
    }
  assert.ok(checked > 200 && telling > 100, `${checked} pixels checked, ${telling} components that tell`);
  assert.deepEqual(errors, []);
  await page.close();
});

test('once opened, the page plays offline, and it can be installed', async () => {
  const {page, errors} = await open('?frames=' + kFrames);
  await playing(page);
  const manifest = await page.evaluate(async () => {
    const href = document.querySelector('link[rel=manifest]').href;
    return (await fetch(href)).json();
  });
  assert.equal(manifest.name, 'TALVEMOR');
  assert.equal(manifest.display, 'standalone');
  await page.evaluate(() => navigator.serviceWorker.ready);
  // Reloaded once under the service worker, so that every file went through it.
  await page.reload({waitUntil: 'load'});
  await playing(page);
  await page.evaluate(() => new Promise((resolve) => {
    if (navigator.serviceWorker.controller) resolve();
    else navigator.serviceWorker.addEventListener('controllerchange', resolve);
  }));
  await page.setOfflineMode(true);
  await page.reload({waitUntil: 'load'});
  await playing(page);
  await page.setOfflineMode(false);
  // Offline the worker's fetches of the network fail before the kept copy answers.
  assert.deepEqual(errors.filter((e) => !/ERR_INTERNET_DISCONNECTED|Failed to fetch/.test(e)), []);
  await page.close();
});

test('reduced flashing damps what is shown in a flashing stretch, never the screenshot', async () => {
  const {page, errors} = await open();
  await playing(page);
  // Told on the first visit, and not again once seen; where, as the program's flash report says it.
  assert.match(await shown(page, 'notice'), /^The show flashes/);
  if (binary) {
    const report = execFileSync(binary, ['--data', site, '--flash-report'], {encoding: 'utf8'}).trim().split('\n');
    const where = report.map((l) => l.replace(/^(.*?): .*, ([0-9.]+-[0-9.]+ s)$/, '$1, $2'));
    await page.waitForFunction(() => window.talvemor.flashes !== null, {timeout: 60000});
    assert.equal((await shown(page, 'notice')).replace(/\s+/g, ' '),
                 `The show flashes over the limit for people sensitive to flashing (${where.join('; ')}): tick ` +
                 'Reduce flashing to damp it. OK');
  }
  await page.click('#notice-ok');
  await page.reload({waitUntil: 'load'});
  await playing(page);
  assert.equal(await shown(page, 'notice'), '');
  await page.click('#reduce');
  await page.waitForFunction(() => window.talvemor.state().reduceFlashing && window.talvemor.refreshesShown > 0,
                             {timeout: 30000});
  const differing = {};
  for (const reduceFlashing of [false, true]) {
    // 30 s is inside the stretch the flash map finds over the limit (27-37 s).
    await page.evaluate((r) => window.talvemor.play({start: 30, reduceFlashing: r}), reduceFlashing);
    await page.evaluate(() => window.talvemor.pause());
    for (let i = 0; i < 8; ++i) await page.evaluate(() => window.talvemor.step());
    assert.equal((await stateOf(page)).reduceFlashing, reduceFlashing);
    const exact = rgbOf(readScreenPng(await screenshotBytes(page)));
    const got = await shownRgb(page);
    let n = 0;
    for (let i = 0; i < exact.length; ++i) n += Math.abs(exact[i] - got[i]) > 8 ? 1 : 0;
    differing[reduceFlashing] = n;
  }
  assert.ok(differing.false < 2000, `the exact picture on the canvas (${differing.false} components differ)`);
  assert.ok(differing.true > 5 * differing.false + 2000, `damped: ${JSON.stringify(differing)}`);
  assert.deepEqual(errors, []);
  await page.close();
});
