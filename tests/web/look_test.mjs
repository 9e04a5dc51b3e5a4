// The monitor's look in the page, in headless Chromium with SwiftShader's
// WebGL2: what the window's shader draws on the canvas against the
// program's CPU form of the same frame at the same size (every channel
// within 2), the fallbacks (too small for beam lines; no WebGL2), and the
// look as a setting of the player (address, control, key, link).
// Usage: node --test look_test.mjs (TALVEMOR_SITE: the page's folder).
import assert from 'node:assert/strict';
import {test} from 'node:test';
import {readScreenPng} from './browser.mjs';
import {pageSession} from './session.mjs';

const session = pageSession('look');
const kDesktop = {width: 1280, height: 800};

// Pages asked for without WebGL2 get no context of that kind.
const withoutWebgl2 = (page) => page.evaluateOnNewDocument(() => {
  const real = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
    return kind === 'webgl2' ? null : real.call(this, kind, ...rest);
  };
});

async function open(query, viewport = kDesktop, prepare = undefined) {
  const {page, errors} = await session.open(query, viewport, prepare);
  await page.waitForFunction(() => window.talvemor.refreshesShown > 0, {timeout: 20000});
  return {page, errors};
}

// Plays from `start`, holds, and waits until the look has drawn what is on show.
async function holdAt(page, start) {
  await page.evaluate(async (s) => {
    await window.talvemor.play({start: s});
    window.talvemor.pause();
  }, start);
  await page.waitForFunction(() => window.talvemor.lookDrawn === 'crt', {timeout: 20000});
}

// The WebGL2 canvas read back against the CPU form at the canvas's size.
function compareWithCpu(page) {
  return page.evaluate(async () => {
    const c = document.getElementById('crt');
    const gl = c.getContext('webgl2');
    const w = c.width, h = c.height;
    const gpu = new Uint8Array(w * h * 4);
    gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, gpu);
    const cpu = await window.talvemor.crtPicture(w, h);
    let worst = 0, differ = 0, light = 0;
    for (let y = 0; y < h; ++y)
      for (let x = 0; x < w; ++x)
        for (let k = 0; k < 3; ++k) {
          // WebGL's rows run from the bottom.
          const a = gpu[4 * ((h - 1 - y) * w + x) + k], b = cpu.rgba[4 * (y * w + x) + k];
          worst = Math.max(worst, Math.abs(a - b));
          differ += a !== b ? 1 : 0;
          light += b;
        }
    const box = c.getBoundingClientRect();
    return {w, h, worst, differ, beams: cpu.beams, light: light / (w * h * 3), css: [box.width, box.height],
            ratio: window.devicePixelRatio, message: document.getElementById('message').textContent,
            sharpHidden: document.getElementById('display').hidden};
  });
}

// name, viewport, moment held at, whether beam lines are drawn there.
const cases = [
  ['desktop, the title', kDesktop, 'title+1', true],
  ['twice the pixels, the floor', {...kDesktop, deviceScaleFactor: 2}, 'floor+2', true],
  ['a phone, the first swarm', {width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true},
   'swarm1+3', true],
  ['too small for beam lines, the credits', {width: 700, height: 520}, 'credits+1', false],
];
for (const [name, viewport, moment, beams] of cases) {
  test(`crt on WebGL2 is the CPU form within 2: ${name}`, async () => {
    const {page, errors} = await open('?look=crt', viewport);
    await holdAt(page, moment);
    const r = await compareWithCpu(page);
    assert.ok(r.worst <= 2, `${r.w}x${r.h}: a channel ${r.worst} off (${r.differ} differ)`);
    assert.ok(r.light > 10, `a picture, not black: mean ${r.light}`);
    assert.equal(r.beams, beams, `beam lines at ${r.w}x${r.h}`);
    assert.ok(r.sharpHidden, 'the 2D canvas is hidden');
    // The canvas's pixels are the device's: its size on the page times their ratio, at 4:3.
    assert.equal(r.w, Math.round(r.css[0] * r.ratio));
    assert.equal(r.h, Math.round(r.css[1] * r.ratio));
    assert.ok(Math.abs(r.w / r.h - 4 / 3) < 0.01, `${r.w}x${r.h} is 4:3`);
    if (beams) {
      assert.equal(r.message, '');
    } else {
      // The program's own note, once.
      assert.match(r.message, new RegExp(`^the crt look needs at least 600 rows .* at ${r.w}x${r.h} the picture is ` +
                                         'drawn sharp$'));
    }
    // What is shown is only a look: the screenshot stays the exact indexed frame.
    const png = await page.evaluate(async () => {
      const b = new Uint8Array(await (await window.talvemor.screenshot()).arrayBuffer());
      return Array.from(b);
    });
    assert.doesNotThrow(() => readScreenPng(Buffer.from(png)));
    if (!beams) {
      // Grown large enough, the beam lines are drawn and the note goes.
      await page.setViewport(kDesktop);
      await page.waitForFunction(() => document.getElementById('message').hidden, {timeout: 20000});
      assert.equal((await compareWithCpu(page)).beams, true);
    }
    assert.deepEqual(errors, []);
    await page.close();
  });
}

test('crt chosen while the show is held is drawn as soon as the look is ready', async () => {
  const {page, errors} = await open('?frames=2,2,30,3,2,2,2');
  await page.evaluate(() => window.talvemor.pause());
  // The look's worker starts only now, with no new picture to come.
  await page.keyboard.press('c');
  await page.waitForFunction(() => window.talvemor.lookDrawn === 'crt', {timeout: 20000});
  const r = await compareWithCpu(page);
  assert.ok(r.worst <= 2, `${r.w}x${r.h}: a channel ${r.worst} off`);
  assert.deepEqual(errors, []);
  await page.close();
});

test('without WebGL2 crt says so in one line and the picture is drawn sharp', async () => {
  const {page, errors} = await open('?look=crt', kDesktop, withoutWebgl2);
  await page.waitForFunction(() => !document.getElementById('message').hidden, {timeout: 20000});
  const s = await page.evaluate(() => ({
    message: document.getElementById('message').textContent, error: window.talvemor.error,
    drawn: window.talvemor.lookDrawn, look: window.talvemor.state().look,
    sharp: !document.getElementById('display').hidden, crt: !document.getElementById('crt').hidden}));
  assert.deepEqual(s, {message: 'this browser has no WebGL2: the picture is drawn sharp', error: null, drawn: 'sharp',
                       look: 'crt', sharp: true, crt: false});
  assert.deepEqual(errors, []);
  await page.close();
});

test('the look is a setting: the address, play(), the control, the c key and the link', async () => {
  const {page, errors} = await open('?look=crt&frames=2,2,30,3,2,2,2');
  const look = () => page.evaluate(() => [window.talvemor.state().look, document.getElementById('look').value]);
  assert.deepEqual(await look(), ['crt', 'crt']);
  assert.match(await page.evaluate(() => window.talvemor.link()), /[?&]look=crt(&|$)/);
  await page.keyboard.press('c');
  assert.deepEqual(await look(), ['sharp', 'sharp']);
  assert.equal(await page.evaluate(() => window.talvemor.lookDrawn), 'sharp');
  assert.doesNotMatch(await page.evaluate(() => window.talvemor.link()), /look=/);
  await page.keyboard.press('c');
  assert.deepEqual(await look(), ['crt', 'crt']);
  await page.select('#look', 'sharp');
  assert.deepEqual(await look(), ['sharp', 'sharp']);
  assert.equal(await page.evaluate(() => document.activeElement === document.body), true, 'the control lets go');
  await page.evaluate(() => window.talvemor.play({look: 'crt'}));
  await page.waitForFunction(() => window.talvemor.lookDrawn === 'crt', {timeout: 20000});
  assert.deepEqual(await look(), ['crt', 'crt']);
  await assert.rejects(page.evaluate(() => window.talvemor.play({look: 'vhs'})),
                       /look: vhs is not a look of the page \(sharp or crt\)/);
  // The keys the page lists name it.
  assert.match(await page.$eval('#about', (e) => e.textContent), /c the next look \(sharp, crt\)/);
  assert.deepEqual(errors, []);
  await page.close();
});
