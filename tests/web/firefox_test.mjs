// The page in Firefox (Debian's firefox-esr, or FIREFOX), driven over
// WebDriver BiDi: it loads without an error, plays, a seek lands on the
// frame --start-at starts with, and crt is drawn by WebGL2 as the CPU form
// draws it, or, where Firefox has no WebGL2 (headless it has none; under
// Xvfb it has Mesa's), said in one line with the sharp picture shown.
// Skipped when Firefox is not installed.
// Usage: node --test firefox_test.mjs (TALVEMOR_SITE, TALVEMOR_BINARY).
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {existsSync, mkdirSync} from 'node:fs';
import {join} from 'node:path';
import {test} from 'node:test';
import puppeteer from 'puppeteer-core';
import {readScreenPng} from './browser.mjs';
import {pageSession} from './session.mjs';

const firefox = process.env.FIREFOX || '/usr/bin/firefox-esr';
const skip = existsSync(firefox) ? false : `no Firefox at ${firefox}`;
// With a display (the test runs under xvfb-run where there is one) it
// runs as a window, which is where Firefox offers WebGL.
const start = () => puppeteer.launch({browser: 'firefox', executablePath: firefox, headless: !process.env.DISPLAY,
                                      extraPrefsFirefox: {'webgl.force-enabled': true}});
const session = skip ? null : pageSession('firefox', start);
const kFrames = '2,2,30,3,2,2,2';

// Screen memory through a 6-bit colour table, in 8 bits as the program shows it.
function rgbOf({vram, colours}) {
  const out = Buffer.alloc(64000 * 3);
  for (let i = 0; i < 64000; ++i)
    for (let c = 0; c < 3; ++c) out[3 * i + c] = Math.floor((colours[3 * vram[i] + c] * 255 + 31) / 63);
  return out;
}

test('Firefox plays the page, seeks to the frame --start-at shows, and draws crt', {skip}, async () => {
  const {page, errors} = await session.open('?frames=' + kFrames, {width: 1280, height: 800});
  await page.waitForFunction(() => window.talvemor.refreshesShown > 0, {timeout: 20000});
  const at = 3.25;
  await page.evaluate(() => window.talvemor.pause());
  await page.evaluate((t) => window.talvemor.seek(t), at);
  const s = await page.evaluate(() => window.talvemor.state());
  assert.ok(s.paused && s.time <= at && s.time > at - 1 / 70, `held at ${at} s: ${JSON.stringify(s)}`);
  if (session.binary) {
    const dir = join(session.scratch, 'seek');
    mkdirSync(dir, {recursive: true});
    const video = join(dir, 'from.mkv');
    execFileSync(session.binary, ['--frames', kFrames, '--start-at', String(at), '--record', video, '--size',
                                  '320x200', '--data', session.site], {stdio: 'ignore'});
    const first = execFileSync('ffmpeg', ['-v', 'error', '-i', video, '-frames:v', '1', '-f', 'rawvideo',
                                          '-pix_fmt', 'rgb24', '-']);
    const png = await page.evaluate(async () =>
      Array.from(new Uint8Array(await (await window.talvemor.screenshot()).arrayBuffer())));
    assert.ok(rgbOf(readScreenPng(Buffer.from(png))).equals(first), 'the screenshot is --start-at\'s first frame');
  }
  await page.keyboard.press('c');
  await page.waitForFunction(() => window.talvemor.lookDrawn === 'crt' ||
                             !document.getElementById('message').hidden, {timeout: 20000});
  const r = await page.evaluate(async () => {
    const c = document.getElementById('crt');
    const message = document.getElementById('message').textContent;
    if (window.talvemor.lookDrawn !== 'crt') return {message, drawn: window.talvemor.lookDrawn};
    const gl = c.getContext('webgl2');
    const w = c.width, h = c.height;
    const gpu = new Uint8Array(w * h * 4);
    gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, gpu);
    const cpu = await window.talvemor.crtPicture(w, h);
    let worst = 0;
    for (let y = 0; y < h; ++y)
      for (let x = 0; x < w; ++x)
        for (let k = 0; k < 3; ++k)
          worst = Math.max(worst, Math.abs(gpu[4 * ((h - 1 - y) * w + x) + k] - cpu.rgba[4 * (y * w + x) + k]));
    return {message, drawn: 'crt', worst, w, h};
  });
  const webgl2 = await page.evaluate(() => !!document.createElement('canvas').getContext('webgl2'));
  if (webgl2) {
    assert.equal(r.drawn, 'crt');
    assert.ok(r.worst <= 2, `${r.w}x${r.h}: a channel ${r.worst} off`);
  } else {
    assert.deepEqual(r, {message: 'this browser has no WebGL2: the picture is drawn sharp', drawn: 'sharp'});
  }
  assert.deepEqual(errors, []);
  await page.close();
});
