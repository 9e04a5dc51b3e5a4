// The page: plays the show (run by worker.js) in the canvas, paced to show
// time, with the window's transport (pause, step, seek, speed), and lets
// you drop your own pictures on it.
//
//   ?machine=486|pentium          the emulated PC
//   ?frames=P,C,T,F,S1,S2,E       the scripted clock, as --frames
//   ?start=SCENE|SECONDS|M:SS     where to start, as --start-at
//   ?look=sharp|crt               how the picture is drawn (crt: look.js)
//   ?dump=1                       run as fast as possible and keep the screen
//                                 and colour table after each stage (as --dump)
//                                 in window.talvemor.dumps, for scripts
//
// window.talvemor is the player's interface; the page's own controls use it.
'use strict';

const kWidth = 320, kHeight = 200;
const kPictures = ['urvo.dat', 'presents.dat', 'credits.dat', 'tv.dat', 'pic.dat'];
const kScenes = ['presents picture', 'title sprites', 'credits picture', 'TV screen', 'perspective floor',
                 'first swarm', 'second swarm', 'final picture'];
const kMachines = ['486', 'pentium'];
const kLooks = ['sharp', 'crt'];
const kSpeeds = [0.5, 1, 2, 4];
// Further behind show time than this (a slow machine, a hidden tab), the
// page starts again from the refresh it has rather than racing to catch up.
const kMaxLagMs = 250;
// [ within this long of a scene's start goes to the scene before, as in the window.
const kBackToStartMs = 1000;

const $ = (id) => document.getElementById(id);
const screenBox = $('screen'), display = $('display'), statusLine = $('status'), reportLine = $('report');
const messageLine = $('message');
const params = new URLSearchParams(location.search);

// What scripts and tests read, besides the methods below.
const state = {
  machine: '486',
  frames: null,
  start: null,       // the moment this run started at, as text, or null
  dumpMode: params.has('dump') && params.get('dump') !== '0',
  dumps: {},         // stage file name -> {vram: Uint8Array, colours: Uint8Array}
  stageFiles: [],    // every stage's file name, in show order, as the show names them
  version: null,
  done: null,        // {code, ms, report} once a run is over
  report: null,
  error: null,       // the last thing refused (a bad address, a file that is no picture)
  firstFrameMs: null,  // since the page's navigation began
  refreshesShown: 0,
  stage: -1,
  stagesShown: [],   // the scenes of this run in the order they were shown
  showMs: 0,
  firstShowMs: null, // show time of this run's first picture
  running: false,
  paused: false,
  fast: false,
  speed: 1,
  timeline: null,    // {stages: [ms], end: ms} once known
  flashes: null,     // where the show flashes over the limit, as the notice says it, once known
  reduceFlashing: false,  // what is shown damped where the show flashes over the limit
  look: 'sharp',     // as chosen; lookDrawn: what the canvas shows (crt falls back to sharp)
  lookDrawn: 'sharp',
  runs: 0,           // runs started
};
window.talvemor = state;

// ---- Messages: one line of its own, which the scene line never touches.
function fail(message) {
  state.error = message;
  messageLine.textContent = message;
  messageLine.hidden = false;
}
// A note, said once each, where no error is being said.
const notesTold = new Set();
function note(text) {
  if (notesTold.has(text)) return;
  notesTold.add(text);
  if (state.error) return;
  messageLine.textContent = text;
  messageLine.hidden = false;
}
function clearMessage() {
  state.error = null;
  messageLine.hidden = true;
  messageLine.textContent = '';
}

// --frames accepts seven counts of at least 1.
function parseFrames(text) {
  const parts = text.split(',');
  if (parts.length !== 7) return null;
  const counts = parts.map((p) => (/^[0-9]+$/.test(p) ? Number(p) : NaN));
  return counts.every((n) => Number.isInteger(n) && n >= 1 && n <= 0xffffffff) ? counts : null;
}

// A show time in seconds as a moment the show reads, exact to the nanosecond.
function secondsText(seconds) {
  const ns = BigInt(Math.round(seconds * 1e9));
  return `${ns / 1000000000n}.${String(ns % 1000000000n).padStart(9, '0')}`;
}

// ---- Drawing: whole factors with nearest-neighbour, then one smooth step.
const source = document.createElement('canvas');
source.width = kWidth;
source.height = kHeight;
const sourceCtx = source.getContext('2d');
const enlarged = document.createElement('canvas');
const enlargedCtx = enlarged.getContext('2d');
const displayCtx = display.getContext('2d', {alpha: false});
const crtCanvas = $('crt');
let picture = null;  // ImageData of the refresh on show, or null for a dark screen
let lookFrame = null;  // {vram, shown} of the refresh on show, for the look
let shownFrame = null;  // {vram, colours} of the refresh on show, for screenshots

// Screen memory drawn in the colours the program gives for each pixel
// value (Adapter::shown_rgb, 8 bits a component): a lookup, no arithmetic.
function toImage(vram, shown) {
  const img = new ImageData(kWidth, kHeight);
  const out = new Uint32Array(img.data.buffer);
  const table = new Uint32Array(256);
  const bytes = new Uint8Array(table.buffer);
  for (let i = 0; i < 256; ++i) {
    bytes[4 * i] = shown[3 * i];
    bytes[4 * i + 1] = shown[3 * i + 1];
    bytes[4 * i + 2] = shown[3 * i + 2];
    bytes[4 * i + 3] = 255;
  }
  for (let i = 0; i < 64000; ++i) out[i] = table[vram[i]];
  return img;
}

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
  for (const [k, v] of [['width', display.width], ['height', display.height]]) {
    crtCanvas.style[k] = display.style[k];
    if (crtCanvas[k] !== v) crtCanvas[k] = v;
  }
  draw();
}

function showCanvas(c) {
  display.hidden = c !== display;
  crtCanvas.hidden = c !== crtCanvas;
  state.lookDrawn = c === crtCanvas ? 'crt' : 'sharp';
}

function draw() {
  if (state.look === 'crt' && lookFrame && compiled) {
    crtLook.start(compiled, draw);
    const got = crtLook.draw(crtCanvas, lookFrame);
    if (got === 'drawn') {
      showCanvas(crtCanvas);
      const small = crtLook.note();
      if (small) note(small);
      // Grown past it, the note of a canvas too small goes.
      else if (!state.error && notesTold.has(messageLine.textContent)) messageLine.hidden = true;
      return;
    }
    // Sharp until the look is ready, or where it cannot be drawn.
    if (got !== 'later') note(`${got}: the picture is drawn sharp`);
  }
  showCanvas(display);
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

// ---- Status line, time and timeline.
function sceneName(stage) {
  return stage < 0 ? 'start-up' : kScenes[stage];
}

function timeText(ms) {
  const s = Math.max(0, ms) / 1000;
  const m = Math.floor(s / 60);
  return `${m}:${(s - 60 * m).toFixed(1).padStart(4, '0')}`;
}

function showStatus() {
  const pc = state.machine === 'pentium' ? 'Pentium' : '486';
  const clock = state.frames ? `, scripted clock ${state.frames.join(',')}` : '';
  const how = state.paused ? ' · paused' : state.fast ? ' · fast-forward' : '';
  statusLine.textContent =
      `${sceneName(state.stage)} · show time ${(state.showMs / 1000).toFixed(1)} s · ${pc}${clock}${how}`;
  $('time').textContent = timeText(state.showMs);
  const end = state.timeline?.end;
  if (end) {
    const f = Math.min(1, state.showMs / end) * 100;
    $('played').style.width = f + '%';
    $('head').style.left = f + '%';
    $('timeline').setAttribute('aria-valuenow', (state.showMs / 1000).toFixed(1));
  }
  const pp = $('playpause');
  const label = state.paused || !state.running ? 'Play' : 'Pause';
  if (pp.getAttribute('aria-label') !== label) {
    pp.setAttribute('aria-label', label);
    pp.textContent = label === 'Play' ? '▶' : '❚❚';
    pp.title = label + ' (Space)';
  }
}

function showTimeline() {
  const marks = $('marks'), chips = $('chips');
  marks.textContent = '';
  chips.textContent = '';
  const t = state.timeline;
  kScenes.forEach((name, i) => {
    const chip = document.createElement('button');
    chip.type = 'button';
    chip.textContent = name;
    chip.dataset.scene = i;
    chip.disabled = !t;
    chips.append(chip);
    if (!t) return;
    const mark = document.createElement('span');
    mark.style.left = (100 * t.stages[i] / t.end) + '%';
    mark.title = name;
    marks.append(mark);
  });
  if (t) $('timeline').setAttribute('aria-valuemax', (t.end / 1000).toFixed(1));
}

// ---- Runs.
let worker = null, planner = null;
let compiled = null;
let ownPictures = null;   // name -> Uint8Array, fetched with the page
let userPictures = {};    // name -> Uint8Array, dropped or chosen
let queue = [];           // refreshes not yet shown, and the run's end
let wallAnchor = null;    // wall time at which show time showAnchor is due
let showAnchor = 0;
let lastQueued = 0;       // show time of the last refresh queued
let runId = 0;
let stepping = false;     // show the next new picture, then hold
let firstWaiters = [];    // resolved with the first picture of a run
let planKey = null;       // the options the timeline was found for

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
  wallAnchor = null;
  lastQueued = 0;
  stepping = false;
  state.running = false;
}

function settleWaiters(ok) {
  const w = firstWaiters;
  firstWaiters = [];
  for (const f of w) f(ok);
}

// Starts a run with the current options from `start` (null: the show's start).
function startRun(start = null) {
  stopRun();
  settleWaiters(false);
  const id = ++runId;
  ++state.runs;
  state.start = start;
  state.dumps = {};
  state.done = null;
  state.report = null;
  state.stage = -1;
  state.stagesShown = [];
  state.showMs = 0;
  state.firstShowMs = null;
  state.running = true;
  reportLine.hidden = true;
  reportLine.textContent = '';
  picture = null;
  lookFrame = null;
  shownFrame = null;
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
    start,
    reduceFlashing: !!state.reduceFlashing,
  });
}

// The timeline of the show with these options, found in a worker of its
// own while the show plays.
function planTimeline() {
  const key = JSON.stringify([state.machine, state.frames, Object.keys(userPictures).sort(),
                              Object.values(userPictures).map((b) => b.length)]);
  if (key === planKey) return;
  planKey = key;
  state.timeline = null;
  showTimeline();
  if (planner) planner.terminate();
  planner = new Worker('worker.js');
  // While the flashing notice is up, the planner also finds where the show flashes.
  const flashes = !$('notice').hidden;
  planner.onmessage = (e) => {
    if (key !== planKey) return;
    if (e.data.type === 'timeline') {
      if (e.data.end !== null) {
        state.timeline = {stages: e.data.stages, end: e.data.end};
        showTimeline();
        showStatus();
      }
      if (flashes && e.data.end !== null) return;
    } else if (e.data.type === 'flashes') {
      state.flashes = e.data.where;
      // "37.17 s" kept on one line.
      $('notice-where').textContent = e.data.where ? ` (${e.data.where.replace(/ s\b/g, '\u00a0s')})` : '';
    } else {
      return;
    }
    planner.terminate();
    planner = null;
  };
  planner.postMessage({type: 'plan', module: compiled, files: pictureFiles(), machine: state.machine,
                       frames: state.frames, flashes});
}

function onWorkerMessage(m) {
  switch (m.type) {
    case 'frame':
      queue.push(m);
      lastQueued = m.t;
      break;
    case 'stages':
      state.stageFiles = m.names;
      state.version = m.version;
      $('version').textContent = m.version;
      break;
    case 'dump': {
      state.dumps[m.name] = {vram: m.vram, colours: m.colours};
      // Shown as it comes: the screen at the end of the stage.
      picture = toImage(m.vram, m.shown);
      lookFrame = {vram: m.vram, shown: m.shown};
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
        if (m.type === 'report') showReport(m);
        else endRun(m);
      } else {
        queue.push({...m, t: lastQueued});
      }
      break;
    case 'refused':
      fail(m.line);
      stopRun();
      settleWaiters(false);
      state.done = {code: 2, ms: 0, report: null};
      statusLine.textContent = 'Nothing plays.';
      break;
    case 'failed':
      fail('the show stopped: ' + m.message);
      stopRun();
      settleWaiters(false);
      break;
  }
}

function showReport(m) {
  state.report = m.line.trim();
  reportLine.textContent = state.report;
  reportLine.hidden = false;
  // A picture of yours the show could not read: said, and left out of the
  // next run, which plays the page's own in its place.
  const file = m.file;
  if (file && userPictures[file]) {
    delete userPictures[file];
    fail(`${file}, one of your pictures, is not one the show can read; Play again plays the page's own ${file}`);
  } else if (file) {
    fail(`the show stopped reading ${file}`);
  }
}

function endRun(m) {
  state.done = {code: m.code, ms: m.ms, report: state.report};
  state.running = false;
  state.paused = false;
  if (worker) worker.terminate();
  worker = null;
  settleWaiters(false);
  if (m.code === 0 && !state.dumpMode) {
    // The display goes back to the text mode: nothing of the show remains.
    picture = null;
    lookFrame = null;
    shownFrame = null;
    draw();
  }
  showStatus();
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
  if (state.paused && !stepping) return;
  let due;
  if (stepping || state.fast) {
    due = Infinity;
  } else {
    if (wallAnchor === null || (now - wallAnchor) * state.speed + showAnchor - queue[0].t > kMaxLagMs) {
      wallAnchor = now;
      showAnchor = queue[0].t;
    }
    due = (now - wallAnchor) * state.speed + showAnchor;
  }
  let used = 0, latest = null;
  while (queue.length && queue[0].t <= due) {
    const m = queue.shift();
    if (m.type === 'frame') {
      ++used;
      if (m.stage !== state.stage) state.stagesShown.push(m.stage);
      state.stage = m.stage;
      state.showMs = m.t;
      if (m.vram) {
        latest = m;
        // A step ends on the next new picture.
        if (stepping || (!picture && state.paused)) break;
      }
    } else if (m.type === 'report') {
      showReport(m);
    } else if (m.type === 'end') {
      endRun(m);
      return;
    }
  }
  if (state.fast || stepping) wallAnchor = null;
  if (used) {
    state.refreshesShown += used;
    if (worker) worker.postMessage({type: 'shown', count: used});
    if (latest) {
      picture = toImage(latest.vram, latest.shown);
      lookFrame = {vram: latest.vram, shown: latest.shown};
      shownFrame = {vram: latest.vram, colours: latest.colours};
      if (stepping) stepping = false;
      if (state.firstShowMs === null) state.firstShowMs = latest.t;
      noteFirstFrame();
      draw();
      settleWaiters(true);
      if (state.firstFrameMs !== null && !state.dumpMode) planTimeline();
    }
    showStatus();
  }
}

// ---- Screenshots: screen memory and the colour table as they are, an
// 8-bit indexed PNG as the window's F12 writes it.
const crcTable = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function pngChunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; ++i) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  let c = 0xffffffff;
  for (let i = 4; i < 8 + data.length; ++i) c = crcTable[(c ^ out[i]) & 0xff] ^ (c >>> 8);
  view.setUint32(8 + data.length, (c ^ 0xffffffff) >>> 0);
  return out;
}

async function screenPng(vram, colours) {
  const ihdr = new Uint8Array(13);
  new DataView(ihdr.buffer).setUint32(0, kWidth);
  new DataView(ihdr.buffer).setUint32(4, kHeight);
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 3;  // indexed colour
  const rows = new Uint8Array(kHeight * (kWidth + 1));
  for (let y = 0; y < kHeight; ++y) rows.set(vram.subarray(y * kWidth, (y + 1) * kWidth), y * (kWidth + 1) + 1);
  const idat = new Uint8Array(await new Response(
      new Blob([rows]).stream().pipeThrough(new CompressionStream('deflate'))).arrayBuffer());
  return new Blob([new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), pngChunk('IHDR', ihdr),
                   pngChunk('PLTE', colours), pngChunk('IDAT', idat), pngChunk('IEND', new Uint8Array(0))],
                  {type: 'image/png'});
}

// ---- The player's interface.
function firstPicture() {
  return new Promise((resolve, reject) => firstWaiters.push((ok) => (ok ? resolve() : reject(
      new Error(state.error || 'the run ended before its first picture')))));
}

// Checks the options of a run; the one line saying what is wrong, or null.
function checkOptions(o) {
  if (o.machine !== undefined && !kMachines.includes(String(o.machine)))
    return `machine: ${o.machine} is not a PC of the show (486 or pentium)`;
  if (o.frames !== undefined && o.frames !== null) {
    const f = Array.isArray(o.frames) ? o.frames.join(',') : String(o.frames);
    if (!parseFrames(f)) return 'frames wants seven counts of at least 1, as P,C,T,F,S1,S2,E';
  }
  if (o.start !== undefined && o.start !== null && o.start !== '') {
    // The worker reads it as --start-at does and says when it cannot.
    if (typeof o.start === 'number' && !(o.start >= 0 && o.start < 1e6)) return `start: ${o.start} is not a show time`;
  }
  if (o.look !== undefined && o.look !== null) return lookProblem(o.look);
  return null;
}

// The line refusing a look the page does not have, or null.
function lookProblem(look) {
  return kLooks.includes(look) ? null : `look: ${look} is not a look of the page (${kLooks.join(' or ')})`;
}

const api = {
  ready: null,
  play(o = {}) {
    const bad = checkOptions(o);
    if (bad) {
      fail(bad);
      return Promise.reject(new Error(bad));
    }
    clearMessage();
    if (o.machine !== undefined) state.machine = String(o.machine);
    if (o.frames !== undefined) {
      state.frames = o.frames === null ? null
          : parseFrames(Array.isArray(o.frames) ? o.frames.join(',') : String(o.frames));
    }
    if (o.reduceFlashing !== undefined) state.reduceFlashing = !!o.reduceFlashing;
    if (o.look !== undefined && o.look !== null) state.setLook(o.look);
    $('machine').value = state.machine;
    $('reduce').checked = !!state.reduceFlashing;
    state.paused = false;
    const start = o.start === undefined || o.start === null || o.start === '' ? null
        : typeof o.start === 'number' ? secondsText(o.start) : String(o.start);
    startRun(start);
    return firstPicture();
  },
  pause() {
    if (!state.running) return;
    state.paused = true;
    showStatus();
  },
  resume() {
    if (!state.running) return;
    state.paused = false;
    wallAnchor = null;
    showStatus();
  },
  // To the next picture the show presents, then paused.
  step() {
    if (!state.running) return Promise.resolve();
    state.paused = true;
    stepping = true;
    showStatus();
    return firstPicture();
  },
  // To show time `seconds`: the picture --start-at shows then. Resolves
  // once it is on the canvas; a paused show stays paused.
  seek(seconds) {
    const bad = checkOptions({start: seconds});
    if (bad) {
      fail(bad);
      return Promise.reject(new Error(bad));
    }
    const paused = state.paused;
    startRun(secondsText(seconds));
    state.paused = paused;
    if (paused) stepping = true;
    return firstPicture();
  },
  state() {
    return {scene: state.stage < 0 ? null : state.stageFiles[state.stage]?.replace(/^\d+-/, '') ?? null,
            sceneName: sceneName(state.stage), time: state.showMs / 1000, paused: state.paused,
            ended: state.done !== null, machine: state.machine, look: state.look,
            reduceFlashing: !!state.reduceFlashing, speed: state.speed, fast: state.fast};
  },
  screenshot() {
    if (!shownFrame) return Promise.reject(new Error('nothing of the show is on the display'));
    return screenPng(shownFrame.vram, shownFrame.colours);
  },
  // This page at this moment, with these settings.
  link() {
    const u = new URL(location.href);
    u.search = '';
    if (state.machine !== '486') u.searchParams.set('machine', state.machine);
    if (state.frames) u.searchParams.set('frames', state.frames.join(','));
    if (state.reduceFlashing) u.searchParams.set('reduce-flashing', '1');
    if (state.look !== 'sharp') u.searchParams.set('look', state.look);
    if (state.showMs > 0) u.searchParams.set('start', secondsText(state.showMs / 1000).replace(/\.?0+$/, ''));
    return u.href;
  },
  setSpeed(speed) {
    if (!kSpeeds.includes(speed)) throw new Error(`speed: ${speed} is not one of ${kSpeeds.join(', ')}`);
    state.speed = speed;
    $('speed').value = String(speed);
    wallAnchor = null;
  },
  // How the picture is drawn, at once and without a new run.
  setLook(look) {
    const problem = lookProblem(look);
    if (problem) throw new Error(problem);
    state.look = look;
    $('look').value = look;
    draw();
  },
  // The picture on show drawn by the program's CPU form of crt at width x
  // height: a Promise of {rgba, beams}, what the WebGL2 drawing is checked against.
  crtPicture(width, height) {
    if (!lookFrame) return Promise.reject(new Error('nothing of the show is on the display'));
    crtLook.start(compiled, draw);
    return crtLook.cpu(lookFrame, width, height);
  },
  toggleFast() {
    state.fast = !state.fast;
    wallAnchor = null;
    showStatus();
  },
};
Object.assign(state, api);

// ---- Controls. No control keeps the keys' focus: they belong to the show.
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

function togglePause() {
  if (!state.running) {
    state.play().catch(() => {});
  } else if (state.paused) {
    state.resume();
  } else {
    state.pause();
  }
}

function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

let shots = 0;
async function takeScreenshot() {
  try {
    const blob = await state.screenshot();
    download(blob, `talvemor-${String(++shots).padStart(4, '0')}.png`);
  } catch (e) {
    fail(e.message);
  }
}

async function copyLink() {
  const url = state.link();
  history.replaceState(null, '', url);
  try {
    await navigator.clipboard.writeText(url);
    statusLine.textContent = 'Link copied: ' + url;
  } catch {
    statusLine.textContent = 'Link: ' + url;
  }
}

// Left and Right: this far back or on, as in the window.
const kSeekStepS = 5;
function seekBy(seconds) {
  const end = state.timeline ? state.timeline.end / 1000 : Infinity;
  state.seek(Math.min(end, Math.max(0, state.showMs / 1000 + seconds))).catch(() => {});
}
// - and +: the next speed down or up.
function stepSpeed(by) {
  const i = kSpeeds.indexOf(state.speed) + by;
  if (i >= 0 && i < kSpeeds.length) state.setSpeed(kSpeeds[i]);
}

// A scene `by` on from the one playing ([ and ]).
function seekScene(by) {
  const t = state.timeline;
  if (!t) return;
  let i = Math.max(0, state.stage);
  if (by < 0 && state.showMs - t.stages[i] < kBackToStartMs) i -= 1;
  else if (by > 0) i += 1;
  if (i < 0) i = 0;
  if (i >= kScenes.length) return;
  seekScene.to(i);
}
// To a scene's first picture, as --start-at SCENE.
seekScene.to = (i) => {
  const paused = state.paused;
  startRun(state.stageFiles[i].replace(/^\d+-/, ''));
  state.paused = paused;
  if (paused) stepping = true;
  firstPicture().catch(() => {});
};

// c: the next look, as in the window.
function cycleLook() {
  state.setLook(kLooks[(kLooks.indexOf(state.look) + 1) % kLooks.length]);
}

function showKeys() {
  const about = $('about');
  about.hidden = !about.hidden;
  $('about-button').setAttribute('aria-expanded', String(!about.hidden));
}

const clicks = {
  playpause: togglePause,
  step: () => state.step().catch(() => {}),
  shot: takeScreenshot,
  link: copyLink,
  fullscreen: toggleFullscreen,
  play: () => state.play({start: null}).catch(() => {}),
  'about-button': showKeys,
};
for (const [id, f] of Object.entries(clicks)) {
  $(id).addEventListener('click', (e) => {
    e.currentTarget.blur();
    f();
  });
}
$('chips').addEventListener('click', (e) => {
  const chip = e.target.closest('button');
  if (!chip || !state.timeline) return;
  chip.blur();
  seekScene.to(Number(chip.dataset.scene));
});
$('reduce').addEventListener('change', (e) => {
  e.target.blur();
  const start = state.running && state.showMs > 0 ? state.showMs / 1000 : null;
  state.play({start, reduceFlashing: e.target.checked}).catch(() => {});
});
// The warning about the show's flashing, once for each browser.
$('notice-ok').addEventListener('click', (e) => {
  e.currentTarget.blur();
  $('notice').hidden = true;
  try {
    localStorage.setItem('talvemor-flashing-told', '1');
  } catch {}
});
try {
  $('notice').hidden = localStorage.getItem('talvemor-flashing-told') === '1';
} catch {
  $('notice').hidden = false;
}
for (const id of ['machine', 'speed', 'look']) {
  $(id).addEventListener('change', (e) => {
    e.target.blur();
    if (id === 'machine') state.play({machine: e.target.value}).catch(() => {});
    else if (id === 'look') state.setLook(e.target.value);
    else state.setSpeed(Number(e.target.value));
  });
}

// The timeline: click or drag to seek; one seek when the drag ends.
const timelineBox = $('timeline');
function timelineAt(e) {
  const r = timelineBox.getBoundingClientRect();
  return Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)) * state.timeline.end / 1000;
}
let dragging = false;
timelineBox.addEventListener('pointerdown', (e) => {
  if (!state.timeline) return;
  dragging = true;
  timelineBox.setPointerCapture(e.pointerId);
  const f = timelineAt(e) / (state.timeline.end / 1000) * 100;
  $('head').style.left = f + '%';
});
timelineBox.addEventListener('pointermove', (e) => {
  if (!dragging) return;
  const s = timelineAt(e);
  $('head').style.left = (s / (state.timeline.end / 1000) * 100) + '%';
  $('time').textContent = timeText(s * 1000);
});
timelineBox.addEventListener('pointerup', (e) => {
  if (!dragging) return;
  dragging = false;
  state.seek(timelineAt(e)).catch(() => {});
});

for (const c of [display, crtCanvas]) {
  c.addEventListener('click', togglePause);
  c.addEventListener('dblclick', toggleFullscreen);
}

document.addEventListener('keydown', (e) => {
  if (e.altKey && e.key === 'Enter') {
    e.preventDefault();
    toggleFullscreen();
    return;
  }
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  const keys = {
    ' ': togglePause,
    '.': () => state.step().catch(() => {}),
    ArrowRight: () => seekBy(kSeekStepS),
    ArrowLeft: () => seekBy(-kSeekStepS),
    Home: () => state.seek(0).catch(() => {}),
    '-': () => stepSpeed(-1),
    '+': () => stepSpeed(1),
    '=': () => stepSpeed(1),
    f: () => state.toggleFast(),
    F: () => state.toggleFast(),
    s: takeScreenshot,
    S: takeScreenshot,
    c: cycleLook,
    C: cycleLook,
    '[': () => seekScene(-1),
    ']': () => seekScene(1),
    '?': showKeys,
    F1: showKeys,
    Escape: endByUser,
  };
  const f = keys[e.key];
  if (!f) return;
  // A select with the focus keeps its own keys.
  if (e.target instanceof HTMLSelectElement && e.key !== 'Escape') return;
  e.preventDefault();
  f();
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
  clearMessage();
  state.paused = false;
  startRun();
}

$('pictures').addEventListener('change', (e) => {
  usePictures(e.target.files);
  e.target.value = '';
  e.target.blur();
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

$('scene-list').textContent = kScenes.join(', ');
showTimeline();

// ---- The address: a bad value is said in one line and nothing plays.
function fromAddress() {
  const o = {};
  const bad = [];
  for (const key of params.keys())
    if (!['machine', 'frames', 'start', 'dump', 'look', 'reduce-flashing'].includes(key))
      bad.push(`${key} is not a setting of the page (machine, frames, start, look, reduce-flashing)`);
  if (params.has('machine')) o.machine = params.get('machine');
  if (params.has('frames')) o.frames = params.get('frames');
  if (params.has('start')) o.start = params.get('start');
  if (params.has('look')) o.look = params.get('look');
  if (params.has('reduce-flashing')) {
    const v = params.get('reduce-flashing');
    if (v !== '0' && v !== '1') bad.push(`reduce-flashing: ${v} is not 0 or 1`);
    else o.reduceFlashing = v === '1';
  }
  const why = bad[0] || checkOptions(o);
  return {o, why};
}

// ---- Start: compile the show while the pictures load, then play.
state.ready = (async () => {
  const {o, why} = fromAddress();
  if (why) {
    fail(why);
    statusLine.textContent = 'Nothing plays.';
    throw new Error(why);
  }
  try {
    const wasm = WebAssembly.compileStreaming(fetch('show.wasm'));
    await loadOwn();
    compiled = await wasm;
  } catch (e) {
    fail('cannot load the show: ' + e.message);
    throw e;
  }
  requestAnimationFrame(tick);
  state.play(o).catch(() => {});
})();
state.ready.catch(() => {});

if ('serviceWorker' in navigator && location.protocol !== 'file:')
  navigator.serviceWorker.register('offline.js').catch((e) => console.warn('no offline copy: ' + e.message));
