// The page: plays the show (run by worker.js) in the canvas, paced to show
// time, and lets you drop your own pictures on it.
//
//   ?machine=pentium             the emulated Pentium instead of the 486
//   ?frames=P,C,T,F,S1,S2,E      the scripted clock, as --frames
//   ?dump=1                      run as fast as possible and keep the screen
//                                and colour table after each stage (as --dump)
//                                in window.talvemor.dumps, for scripts
'use strict';

const kWidth = 320, kHeight = 200;
const kPictures = ['urvo.dat', 'presents.dat', 'credits.dat', 'tv.dat', 'pic.dat'];
const kScenes = ['presents picture', 'title sprites', 'credits picture', 'TV screen', 'perspective floor',
                 'first swarm', 'second swarm', 'final picture'];
// Further behind show time than this (a slow machine, a hidden tab), the
// page starts again from the refresh it has rather than racing to catch up.
const kMaxLagMs = 250;

const $ = (id) => document.getElementById(id);
const screenBox = $('screen'), display = $('display'), statusLine = $('status'), reportLine = $('report');
const params = new URLSearchParams(location.search);

// What scripts and tests read.
const state = window.talvemor = {
  machine: params.get('machine') === 'pentium' ? 'pentium' : '486',
  frames: null,
  dumpMode: params.has('dump') && params.get('dump') !== '0',
  dumps: {},         // stage file name -> {vram: Uint8Array, colours: Uint8Array}
  stageFiles: [],    // every stage's file name, in show order, as the show names them
  done: null,        // {code, ms, report} once a run is over
  report: null,
  error: null,
  firstFrameMs: null,  // since the page's navigation began
  refreshesShown: 0,
  stage: -1,
  stagesShown: [],   // the scenes of this run in the order they were shown
  showMs: 0,
  running: false,
  runs: 0,           // runs started
};

function fail(message) {
  state.error = message;
  statusLine.textContent = message;
}

// --frames accepts seven counts of at least 1.
function parseFrames(text) {
  const parts = text.split(',');
  if (parts.length !== 7) return null;
  const counts = parts.map((p) => (/^[0-9]+$/.test(p) ? Number(p) : NaN));
  return counts.every((n) => Number.isInteger(n) && n >= 1 && n <= 0xffffffff) ? counts : null;
}

const badFrames = params.has('frames') && !(state.frames = parseFrames(params.get('frames')));
if (badFrames) fail('frames wants seven counts of at least 1, as P,C,T,F,S1,S2,E');
$('machine').value = state.machine;

// ---- Drawing: whole factors with nearest-neighbour, then one smooth step.
const source = document.createElement('canvas');
source.width = kWidth;
source.height = kHeight;
const sourceCtx = source.getContext('2d');
const enlarged = document.createElement('canvas');
const enlargedCtx = enlarged.getContext('2d');
const displayCtx = display.getContext('2d', {alpha: false});
let picture = null;  // ImageData of the refresh on show, or null for a dark screen

function fitDisplay() {
  const ratio = window.devicePixelRatio || 1;
  const boxW = screenBox.clientWidth, boxH = screenBox.clientHeight;
  let w = boxW, h = Math.round(boxW * 3 / 4);
  if (h > boxH) {
    h = boxH;
    w = Math.round(boxH * 4 / 3);
  }
  display.style.width = w + 'px';
  display.style.height = h + 'px';
  display.width = Math.max(1, Math.round(w * ratio));
  display.height = Math.max(1, Math.round(h * ratio));
  draw();
}

function draw() {
  const w = display.width, h = display.height;
  if (!picture) {
    displayCtx.fillStyle = '#000';
    displayCtx.fillRect(0, 0, w, h);
    return;
  }
  sourceCtx.putImageData(picture, 0, 0);
  // The smallest whole factors that reach the output, then down to it.
  const fx = Math.max(1, Math.ceil(w / kWidth)), fy = Math.max(1, Math.ceil(h / kHeight));
  if (enlarged.width !== kWidth * fx || enlarged.height !== kHeight * fy) {
    enlarged.width = kWidth * fx;
    enlarged.height = kHeight * fy;
  }
  enlargedCtx.imageSmoothingEnabled = false;
  enlargedCtx.drawImage(source, 0, 0, enlarged.width, enlarged.height);
  displayCtx.imageSmoothingEnabled = true;
  displayCtx.imageSmoothingQuality = 'low';  // bilinear
  displayCtx.drawImage(enlarged, 0, 0, w, h);
}

new ResizeObserver(fitDisplay).observe(screenBox);

// ---- Status line.
function sceneName(stage) {
  return stage < 0 ? 'start-up' : kScenes[stage];
}

function showStatus() {
  const pc = state.machine === 'pentium' ? 'Pentium' : '486';
  const clock = state.frames ? `, scripted clock ${state.frames.join(',')}` : '';
  statusLine.textContent =
      `${sceneName(state.stage)} · show time ${(state.showMs / 1000).toFixed(1)} s · ${pc}${clock}`;
}

// ---- Runs.
let worker = null;
let compiled = null;
let ownPictures = null;   // name -> Uint8Array, fetched with the page
let userPictures = {};    // name -> Uint8Array, dropped or chosen
let queue = [];           // refreshes not yet shown, and the run's end
let anchor = null;        // performance.now() - show time of the refresh on show
let lastQueued = 0;       // show time of the last refresh queued
let runId = 0;

function pictureFiles() {
  return kPictures.map((name) => ({name, bytes: userPictures[name] || ownPictures[name]}))
      .filter((f) => f.bytes);
}

async function loadOwn() {
  const got = await Promise.all(kPictures.map(async (name) => {
    const r = await fetch('dat/' + name);
    if (!r.ok) throw new Error(`cannot load dat/${name}: ${r.status} ${r.statusText}`);
    return [name, new Uint8Array(await r.arrayBuffer())];
  }));
  ownPictures = Object.fromEntries(got);
}

function stopRun() {
  if (worker) worker.terminate();
  worker = null;
  queue = [];
  anchor = null;
  lastQueued = 0;
  state.running = false;
}

function startRun() {
  stopRun();
  if (badFrames) return;
  const id = ++runId;
  ++state.runs;
  state.dumps = {};
  state.done = null;
  state.report = null;
  state.stage = -1;
  state.stagesShown = [];
  state.showMs = 0;
  state.running = true;
  reportLine.hidden = true;
  reportLine.textContent = '';
  picture = null;
  draw();
  showStatus();
  worker = new Worker('worker.js');
  worker.onmessage = (e) => {
    if (id === runId) onWorkerMessage(e.data);
  };
  worker.onerror = (e) => {
    if (id === runId) fail('the show stopped: ' + (e.message || 'error in the worker'));
  };
  worker.postMessage({
    type: 'start',
    module: compiled,
    files: pictureFiles(),
    machine: state.machine,
    frames: state.frames,
    watch: !state.dumpMode,
    dump: state.dumpMode,
  });
}

function onWorkerMessage(m) {
  switch (m.type) {
    case 'frame':
      queue.push(m);
      lastQueued = m.t;
      break;
    case 'stages':
      state.stageFiles = m.names;
      break;
    case 'dump': {
      state.dumps[m.name] = {vram: m.vram, colours: m.colours};
      // Shown as it comes: the screen at the end of the stage.
      const img = new ImageData(kWidth, kHeight);
      for (let i = 0; i < 64000; ++i) {
        const c = 3 * m.vram[i];
        img.data[4 * i] = (m.colours[c] * 255 + 31) / 63;
        img.data[4 * i + 1] = (m.colours[c + 1] * 255 + 31) / 63;
        img.data[4 * i + 2] = (m.colours[c + 2] * 255 + 31) / 63;
        img.data[4 * i + 3] = 255;
      }
      picture = img;
      state.stage = m.stage;
      state.showMs = m.t;
      noteFirstFrame();
      draw();
      showStatus();
      break;
    }
    case 'report':
    case 'end':
      // In turn after the refreshes before them.
      if (state.dumpMode) {
        if (m.type === 'report') showReport(m.line);
        else endRun(m);
      } else {
        queue.push({...m, t: lastQueued});
      }
      break;
    case 'failed':
      fail('the show stopped: ' + m.message);
      stopRun();
      break;
  }
}

function showReport(line) {
  state.report = line.trim();
  reportLine.textContent = state.report;
  reportLine.hidden = false;
}

function endRun(m) {
  state.done = {code: m.code, ms: m.ms, report: state.report};
  state.running = false;
  if (worker) worker.terminate();
  worker = null;
  if (m.code === 0 && !state.dumpMode) {
    // The display goes back to the text mode: nothing of the show remains.
    picture = null;
    draw();
  }
  statusLine.textContent = m.code === 0 ? `The show has ended (${sceneName(state.stage)}, show time ` +
      `${(state.showMs / 1000).toFixed(1)} s).` : 'The show ended with a run-time error.';
}

// Esc: ends the show as its own end does.
function endByUser() {
  if (document.fullscreenElement) document.exitFullscreen();
  if (!state.running) return;
  stopRun();
  endRun({code: 0, ms: 0});
}

function noteFirstFrame() {
  if (state.firstFrameMs === null) state.firstFrameMs = performance.now();
}

// ---- Pacing: each refresh is shown when its moment of show time comes.
function tick(now) {
  requestAnimationFrame(tick);
  if (!queue.length) return;
  if (anchor === null || now - anchor - queue[0].t > kMaxLagMs) anchor = now - queue[0].t;
  const showNow = now - anchor;
  let used = 0, latest = null;
  while (queue.length && queue[0].t <= showNow) {
    const m = queue.shift();
    if (m.type === 'frame') {
      ++used;
      if (m.stage !== state.stage) state.stagesShown.push(m.stage);
      state.stage = m.stage;
      state.showMs = m.t;
      if (m.pixels) latest = m.pixels;
    } else if (m.type === 'report') {
      showReport(m.line);
    } else if (m.type === 'end') {
      endRun(m);
      return;
    }
  }
  if (used) {
    state.refreshesShown += used;
    if (worker) worker.postMessage({type: 'shown', count: used});
    if (latest) {
      picture = new ImageData(new Uint8ClampedArray(latest.buffer), kWidth, kHeight);
      noteFirstFrame();
      draw();
    }
    showStatus();
  }
}

// ---- Controls.
function toggleFullscreen() {
  if (document.fullscreenElement) document.exitFullscreen();
  else screenBox.requestFullscreen().catch((e) => console.warn('no full screen: ' + e.message));
}

// In full screen a browser takes Esc to leave it; where it can hand Esc to
// the page instead (holding it still leaves), Esc ends the show there too,
// as in the window.
document.addEventListener('fullscreenchange', () => {
  const keyboard = navigator.keyboard;
  if (!keyboard || !keyboard.lock) return;
  if (document.fullscreenElement) keyboard.lock(['Escape']).catch(() => {});
  else keyboard.unlock();
});

$('fullscreen').addEventListener('click', toggleFullscreen);
$('play').addEventListener('click', startRun);
$('machine').addEventListener('change', (e) => {
  state.machine = e.target.value;
  startRun();
});

document.addEventListener('keydown', (e) => {
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  if (e.key === 'f' || e.key === 'F') {
    e.preventDefault();
    toggleFullscreen();
  } else if (e.key === 'Escape') {
    endByUser();
  }
});

// Your own pictures: each file takes the place of the show's file of the
// same name; the others stay the page's own.
async function usePictures(fileList) {
  const files = Array.from(fileList);
  const unknown = files.filter((f) => !kPictures.includes(f.name.toLowerCase()));
  if (unknown.length) {
    fail(`not a picture of the show: ${unknown.map((f) => f.name).join(', ')} ` +
         `(the show loads ${kPictures.join(', ')})`);
    return;
  }
  if (!files.length) return;
  const read = await Promise.all(files.map(async (f) => [f.name.toLowerCase(),
                                                          new Uint8Array(await f.arrayBuffer())]));
  for (const [name, bytes] of read) userPictures[name] = bytes;
  state.error = null;
  startRun();
}

$('pictures').addEventListener('change', (e) => {
  usePictures(e.target.files);
  e.target.value = '';
});
document.addEventListener('dragover', (e) => {
  e.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (e) => {
  e.preventDefault();
  document.body.classList.remove('dragging');
  usePictures(e.dataTransfer.files);
});

// ---- Start: compile the show while the pictures load, then play.
(async () => {
  try {
    const wasm = WebAssembly.compileStreaming(fetch('show.wasm'));
    await loadOwn();
    compiled = await wasm;
  } catch (e) {
    fail('cannot load the show: ' + e.message);
    return;
  }
  requestAnimationFrame(tick);
  startRun();
})();
