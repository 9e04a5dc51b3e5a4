// Recording in the page, in headless Chromium: window.talvemor.record()
// against the native program's own recording of the same stretch (its
// frames and duration, read by ffprobe, and its first frame against the
// exact one), the bar's Record control at desktop and phone sizes, and the
// refusals: no WebCodecs, bad arguments.
// Usage: node --test record_test.mjs (TALVEMOR_SITE: the page's folder;
// TALVEMOR_BINARY: the native program).
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {readdirSync, readFileSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import {gzipSync} from 'node:zlib';
import {test} from 'node:test';
import {openPage, serve} from './browser.mjs';
import {pageSession} from './session.mjs';

const session = pageSession('record');
const {site, binary, scratch} = session;
// Two seconds of the floor, where every refresh is a new picture.
const kStart = 30, kEnd = 32;
const kRefreshS = 1796 / 125875;
const kRefreshNs = 1796000000000n / 125875n;  // whole nanoseconds, as the driver counts them
const kRecordingFiles = ['record-lib.js', 'record-worker.js'];

// The page, ready; `fetched` lists the files it asked for (its workers' too).
async function open(query = '', viewport = {width: 1280, height: 800}, beforeLoad = null) {
  const fetched = [];
  const {page, errors} = await session.open(query, viewport, async (p) => {
    if (beforeLoad) await p.evaluateOnNewDocument(beforeLoad);
    p.on('request', (r) => fetched.push(new URL(r.url()).pathname.slice(1)));
  });
  await page.evaluate(() => window.talvemor.ready);
  return {page, errors, fetched};
}

// record(options) in the page; the file's bytes and the furthest progress
// told, or the message it was refused with.
async function record(page, options) {
  const r = await page.evaluate(async (o) => {
    let progress = 0;
    try {
      const blob = await window.talvemor.record({...o, onprogress: (f) => (progress = Math.max(progress, f))});
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let s = '';
      for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return {type: blob.type, b64: btoa(s), made: window.talvemor.lastRecording, progress};
    } catch (e) {
      return {error: e.message};
    }
  }, options);
  return r.error !== undefined ? r : {type: r.type, bytes: Buffer.from(r.b64, 'base64'), made: r.made, progress: r.progress};
}

const probe = (file, ...args) => JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-of', 'json', ...args, file]));

// The first frame of a video as RGB, at its own size.
const firstFrame = (file) => execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-frames:v', '1', '-f', 'rawvideo',
                                                      '-pix_fmt', 'rgb24', '-'], {maxBuffer: 64 << 20});

function psnr(a, b) {
  assert.equal(a.length, b.length);
  let sum = 0;
  for (let i = 0; i < a.length; ++i) sum += (a[i] - b[i]) ** 2;
  return sum === 0 ? Infinity : 10 * Math.log10(255 * 255 / (sum / a.length));
}

// 320 x 200 RGB enlarged by whole factors.
function enlarge(rgb, fx, fy) {
  const w = 320 * fx, out = Buffer.alloc(w * 200 * fy * 3);
  for (let y = 0; y < 200 * fy; ++y)
    for (let x = 0; x < w; ++x) rgb.copy(out, 3 * (y * w + x), 3 * (Math.floor(y / fy) * 320 + Math.floor(x / fx)),
                                         3 * (Math.floor(y / fy) * 320 + Math.floor(x / fx)) + 3);
  return out;
}

// What the program itself records of the stretch: the pictures it keeps
// (each changed one, by --record .mp4 from the same start, counted up to
// the end) and the exact first frame (lossless, 320 x 200).
let native = null;
function nativeStretch() {
  if (native) return native;
  const mp4 = join(scratch, 'native.mp4'), mkv = join(scratch, 'native.mkv');
  for (const f of [mp4, mkv])
    execFileSync(binary, ['--start-at', String(kStart), '--record', f, '--size', '320x200', '--data', site],
                 {stdio: 'ignore'});
  // The file counts from the refresh on the display at the start.
  const first = BigInt(kStart) * 1000000000n / kRefreshNs;
  const packets = probe(mp4, '-select_streams', 'v', '-show_entries', 'packet=pts').packets;
  const pictures = packets.filter((p) => (first + BigInt(p.pts) / 1796n) * kRefreshNs < BigInt(kEnd) * 1000000000n);
  native = {pictures: pictures.length, first: firstFrame(mkv)};
  return native;
}

test('a recorded stretch has the program\'s pictures, its length and its first frame', {skip: !binary},
     async (t) => {
  const {page, errors} = await open();
  const types = await page.evaluate(() => window.talvemor.recordTypes());
  assert.ok(types.includes('video/webm'), 'headless Chromium records WebM');
  const want = nativeStretch();
  assert.ok(want.pictures > 100, `the floor changes at nearly every refresh (${want.pictures} pictures)`);
  for (const [type, ext] of [['video/webm', 'webm'], ['video/mp4', 'mp4']]) {
    await t.test(type, async (t) => {
      if (!types.includes(type)) {
        console.log(`${type}: this Chromium cannot encode it (VideoEncoder.isConfigSupported), not checked`);
        t.skip('not encoded by this Chromium');
        return;
      }
      const got = await record(page, {type, start: kStart, end: kEnd});
      assert.equal(got.error, undefined);
      assert.equal(got.type, type);
      assert.equal(got.progress, 1, 'the progress reaches the end');
      const file = join(scratch, 'page.' + ext);
      writeFileSync(file, got.bytes);
      const info = probe(file, '-count_frames', '-show_entries', 'stream=codec_name,width,height,nb_read_frames:format=duration');
      const s = info.streams[0];
      assert.equal(s.codec_name, type === 'video/webm' ? 'vp9' : 'h264');
      assert.deepEqual([s.width, s.height], [1600, 1200]);
      const duration = Number(info.format.duration);
      assert.ok(Math.abs(duration - (kEnd - kStart)) <= kRefreshS + 0.001,
                `${duration} s long, within a refresh of ${kEnd - kStart} s`);
      assert.equal(Number(s.nb_read_frames), want.pictures, 'a frame for each picture the program records');
      assert.equal(got.made.frames, want.pictures);
      const db = psnr(firstFrame(file), enlarge(want.first, 5, 6));
      console.log(`${type}: ${got.bytes.length} bytes, ${s.nb_read_frames} frames, ${duration} s, ` +
                  `first frame ${db.toFixed(1)} dB, recorded in ${(got.made.ms / 1000).toFixed(2)} s`);
      assert.ok(db >= 30, `the first frame is within 30 dB of the exact one (${db.toFixed(1)} dB)`);
    });
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('with the crt look, the first frame is the look the program draws on the CPU', async () => {
  const {page, errors} = await open('?look=crt');
  await page.waitForFunction(() => window.talvemor.refreshesShown > 0, {timeout: 20000});
  await page.evaluate(() => window.talvemor.pause());
  await page.evaluate((t) => window.talvemor.seek(t), kStart);
  const b64 = await page.evaluate(async () => {
    const {rgba} = await window.talvemor.crtPicture(1600, 1200);
    const rgb = new Uint8Array(1600 * 1200 * 3);
    for (let i = 0; i < 1600 * 1200; ++i) rgb.set(rgba.subarray(4 * i, 4 * i + 3), 3 * i);
    let s = '';
    for (let i = 0; i < rgb.length; i += 0x8000) s += String.fromCharCode.apply(null, rgb.subarray(i, i + 0x8000));
    return btoa(s);
  });
  // The look on show is the one recorded.
  const got = await record(page, {start: kStart, end: kStart + 0.1});
  assert.equal(got.error, undefined);
  const file = join(scratch, 'crt.webm');
  writeFileSync(file, got.bytes);
  // The grille's columns alternate at the frame's own pixels, finer than
  // 4:2:0 chroma holds: the exact picture through yuv420p alone is 32 dB.
  const db = psnr(firstFrame(file), Buffer.from(b64, 'base64'));
  console.log(`crt: first frame ${db.toFixed(1)} dB`);
  assert.ok(db >= 30, `the first frame is within 30 dB of the look's (${db.toFixed(1)} dB)`);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the recording library is fetched only to record, and the page stays under 600 KB gzipped without it',
     async () => {
  const {page, errors, fetched} = await open();
  await page.waitForFunction(() => window.talvemor.refreshesShown > 0, {timeout: 20000});
  for (const f of kRecordingFiles) assert.ok(!fetched.includes(f), `${f} is not fetched to play`);
  const r = await record(page, {start: 1, end: 1.5, width: 320, height: 200});
  assert.equal(r.error, undefined);
  for (const f of kRecordingFiles) assert.ok(fetched.includes(f), `${f} is fetched to record`);
  const files = readdirSync(site, {recursive: true, withFileTypes: true}).filter((e) => e.isFile())
      .map((e) => join(e.parentPath ?? e.path, e.name)).filter((p) => !kRecordingFiles.some((f) => p.endsWith('/' + f)));
  const packed = files.reduce((n, p) => n + gzipSync(readFileSync(p), {level: 9}).length, 0);
  assert.ok(packed < 600000, `the page without the recording library is ${packed} bytes gzipped`);
  assert.deepEqual(errors, []);
  await page.close();
});

test('record() refuses what it cannot record, in one clear line', async () => {
  const {page, errors} = await open();
  const cases = [
    [{start: 5, end: 2}, /^end: 2 is not after the start, 5$/],
    [{start: 'tv', end: 'tv'}, /^end: tv is not after the start/],
    [{start: 70, end: 500}, /^end: 500 is past the show's end$/],
    [{start: 'noon'}, /^start: cannot read noon$/],
    [{type: 'video/avi'}, /^type: video\/avi is not one the page records/],
    [{width: 1601}, /^width: 1601 cannot be recorded/],
    [{look: 'vhs'}, /^look: vhs is not a look of the page/],
  ];
  for (const [options, message] of cases) {
    const r = await record(page, options);
    assert.match(r.error ?? '(it recorded)', message, JSON.stringify(options));
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('a recording cancelled by its signal rejects, whenever it is cancelled, and the next one records',
     async () => {
  const {page, errors} = await open();
  for (const when of ['at once', 'while it starts', 'while it records']) {
    const r = await page.evaluate(async (when) => {
      const c = new AbortController();
      let recording = null;
      const started = new Promise((resolve) => (recording = resolve));
      const made = window.talvemor.record({start: 1, end: 20, signal: c.signal, onprogress: recording});
      if (when === 'while it starts') await Promise.resolve();
      else if (when === 'while it records') await started;
      c.abort();
      return made.then(() => 'recorded', (e) => e.message);
    }, when);
    assert.equal(r, 'the recording was cancelled', when);
  }
  assert.equal((await record(page, {start: 1, end: 1.5, width: 320, height: 200})).error, undefined);
  assert.deepEqual(errors, []);
  await page.close();
});

test('without WebCodecs the Record control says so, and record() rejects', async () => {
  const {page, errors} = await open('', undefined, () => {
    delete window.VideoEncoder;
  });
  assert.match(await page.$eval('#record', (e) => e.title), /^Recording needs WebCodecs/);
  await page.click('#record');
  assert.match(await page.$eval('#record-missing', (e) => (e.hidden ? '' : e.textContent)), /WebCodecs \(VideoEncoder\)/);
  assert.equal(await page.$eval('#record-form', (e) => e.getClientRects().length), 0, 'nothing offers to record');
  assert.match((await record(page, {})).error, /^recording needs WebCodecs \(VideoEncoder\)/);
  assert.deepEqual(errors, []);
  await page.close();
});

for (const [name, viewport] of [['desktop', {width: 1280, height: 800}], ['phone', {width: 390, height: 844}]]) {
  test(`the Record control records from the moment on show and offers the file (${name})`, async () => {
    const {page, errors} = await open('', viewport);
    await page.waitForFunction(() => window.talvemor.refreshesShown > 0, {timeout: 20000});
    await page.evaluate(() => window.talvemor.pause());
    await page.evaluate(() => window.talvemor.seek(20));
    await page.click('#record');
    await page.waitForFunction(() => document.querySelector('#record-type').options.length > 0, {timeout: 20000});
    assert.equal(await page.$eval('#record-from', (e) => e.textContent), '0:20.0');
    await page.click('input[value=stretch]');
    await page.click('#record-end', {clickCount: 3});
    await page.keyboard.type('21.5');
    assert.equal((await page.evaluate(() => window.talvemor.state())).paused, true, 'the keys typed are the field\'s');
    await page.keyboard.press('Enter');
    const pageWidth = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(pageWidth <= viewport.width, `the page fits ${viewport.width} px (${pageWidth})`);
    await page.click('#record-start');
    await page.waitForSelector('#record-save', {timeout: 60000});
    const save = await page.$eval('#record-save', (a) => ({name: a.download, text: a.textContent}));
    assert.equal(save.name, 'talvemor-20.0-21.5.webm');
    assert.match(save.text, /^Save talvemor-20\.0-21\.5\.webm$/);
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true, 'no control keeps the keys');
    await page.keyboard.press(' ');
    assert.equal((await page.evaluate(() => window.talvemor.state())).paused, false, 'Space resumes the show');
    // A whole show started, then cancelled while it records.
    await page.click('input[value=show]');
    await page.click('#record-start');
    assert.equal(await page.$eval('#record-form', (e) => e.getClientRects().length), 0, 'the form makes way');
    await page.waitForFunction(() => /[1-9][0-9]* %/.test(document.querySelector('#record-percent').textContent),
                               {timeout: 60000});
    await page.click('#record-cancel');
    await page.waitForFunction(() => !document.querySelector('#record-result').hidden, {timeout: 10000});
    assert.equal(await page.$eval('#record-result', (e) => e.textContent), 'The recording was cancelled.');
    assert.ok(await page.$eval('#record-form', (e) => e.getClientRects().length), 'it offers to record again');
    assert.deepEqual(errors, []);
    await page.close();
  });
}

test('once opened, the page records offline too, though it never recorded online', async () => {
  // A server of its own, closed once the page has its service worker.
  const own = await serve(site);
  const {page, errors} = await openPage(session.browser);
  await page.goto(own.url, {waitUntil: 'load'});
  await page.evaluate(() => window.talvemor.ready);
  await page.evaluate(() => navigator.serviceWorker.ready);
  // Reloaded once under the service worker, so that the page's files went through it.
  await page.reload({waitUntil: 'load'});
  await page.evaluate(() => window.talvemor.ready);
  await page.waitForFunction(() => window.talvemor.refreshesShown > 0, {timeout: 20000});
  await page.evaluate(() => new Promise((resolve) => {
    if (navigator.serviceWorker.controller) resolve();
    else navigator.serviceWorker.addEventListener('controllerchange', resolve);
  }));
  own.close();
  const r = await record(page, {start: 1, end: 1.5, width: 320, height: 200});
  assert.equal(r.error, undefined);
  assert.ok(r.bytes.length > 0);
  // The network's refusals before the kept copy answers.
  assert.deepEqual(errors.filter((e) => !/ERR_CONNECTION_REFUSED|Failed to fetch/.test(e)), []);
  await page.close();
});
