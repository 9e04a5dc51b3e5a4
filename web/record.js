// Recording in the page: window.talvemor.record() and the bar's Record
// control. A worker of its own plays the show unseen, as fast as it runs,
// apart from the one being watched (worker.js with record-worker.js); the
// frames are the program's own (hosts/web/page_record.cpp) and WebCodecs'
// VideoEncoder encodes them, at their show times, into a file muxed by
// mediabunny (record-lib.js, fetched only when a recording starts).
//
// It uses what page.js declares at the top level: state, $, compiled,
// lookProblem(), pictureFiles(), secondsText(), timeText(), download().
'use strict';

const kRecordTypes = {
  'video/webm': {ext: 'webm', name: 'WebM (VP9)', bitrateMode: 'quantizer', quantizer: 36,
                 codecs: ['vp09.00.41.08', 'vp09.00.51.08']},
  // High, Main, then Constrained Baseline: what the browser's H.264 encoder takes.
  'video/mp4': {ext: 'mp4', name: 'MP4 (H.264)', bitrateMode: 'quantizer', quantizer: 20,
                codecs: ['avc1.640033', 'avc1.4d0033', 'avc1.42e033']},
};
// Without a quantizer mode, a bit rate that keeps the pictures sharp.
const kRecordBitrate = 16e6;
const kRecordMaxSide = 4096;

const hasEncoder = () => typeof VideoEncoder === 'function' && typeof VideoFrame === 'function';
const kNoEncoder = 'recording needs WebCodecs (VideoEncoder), which this browser does not have';

// The encoder configuration for `type` at this size, or null when the
// browser cannot encode it.
const recordConfigs = new Map();
async function recordConfig(type, width, height) {
  const key = `${type} ${width}x${height}`;
  if (recordConfigs.has(key)) return recordConfigs.get(key);
  const t = kRecordTypes[type];
  let found = null;
  for (const codec of t.codecs) {
    for (const mode of [t.bitrateMode, 'variable']) {
      const config = {codec, width, height, framerate: 125875 / 1796, latencyMode: 'quality'};
      if (mode === 'quantizer') config.bitrateMode = 'quantizer';
      else config.bitrate = kRecordBitrate;
      if (type === 'video/mp4') config.avc = {format: 'avc'};
      try {
        const r = await VideoEncoder.isConfigSupported(config);
        if (r.supported) {
          found = {config, quantizer: mode === 'quantizer' ? t.quantizer : null};
          break;
        }
      } catch {
        // A codec string this browser does not know.
      }
    }
    if (found) break;
  }
  recordConfigs.set(key, found);
  return found;
}

// The types this browser can record at 1600 x 1200.
async function recordTypes() {
  if (!hasEncoder()) return [];
  const out = [];
  for (const type of Object.keys(kRecordTypes))
    if (await recordConfig(type, 1600, 1200)) out.push(type);
  return out;
}

// A moment as the worker reads it, or the line saying what is wrong.
function recordMoment(name, v) {
  if (v === undefined || v === null || v === '') return {text: null};
  if (typeof v === 'number') {
    if (!(v >= 0 && v < 1e6)) return {bad: `${name}: ${v} is not a show time`};
    return {text: secondsText(v).replace(/\.?0+$/, ''), seconds: v};
  }
  if (typeof v === 'string') return {text: v, seconds: /^[0-9]+(\.[0-9]+)?$/.test(v) ? Number(v) : undefined};
  return {bad: `${name}: ${v} is not a moment of the show`};
}

let recording = null;  // the recording under way: {worker, reject}

function record(o = {}) {
  const bad = (line) => Promise.reject(new Error(line));
  if (!hasEncoder()) return bad(kNoEncoder);
  const type = o.type ?? 'video/webm';
  if (!kRecordTypes[type]) return bad(`type: ${type} is not one the page records (video/webm, video/mp4)`);
  const width = o.width ?? 1600, height = o.height ?? 1200;
  for (const [name, v] of [['width', width], ['height', height]])
    if (!Number.isInteger(v) || v < 2 || v > kRecordMaxSide || v % 2)
      return bad(`${name}: ${v} cannot be recorded (an even number of pixels, 2 to ${kRecordMaxSide})`);
  const look = o.look ?? state.state().look;
  const lookBad = lookProblem(look);
  if (lookBad) return bad(lookBad);
  const from = recordMoment('start', o.start), to = recordMoment('end', o.end);
  if (from.bad || to.bad) return bad(from.bad || to.bad);
  if (from.seconds !== undefined && to.seconds !== undefined && to.seconds <= from.seconds)
    return bad(`end: ${to.seconds} is not after the start, ${from.seconds}`);
  if (o.onprogress !== undefined && typeof o.onprogress !== 'function') return bad('onprogress: not a function');
  if (recording) return bad('a recording is under way: one at a time');
  if (o.signal?.aborted) return bad('the recording was cancelled');

  return new Promise((resolve, reject) => {
    const done = (f, v) => {
      if (recording?.reject !== fail) return;
      recording.worker?.terminate();
      recording = null;
      o.signal?.removeEventListener('abort', cancel);
      f(v);
    };
    const fail = (line) => done(reject, new Error(line));
    const cancel = () => fail('the recording was cancelled');
    recording = {worker: null, reject: fail};
    o.signal?.addEventListener('abort', cancel);
    (async () => {
      await state.ready;
      const chosen = await recordConfig(type, width, height);
      if (!chosen) throw new Error(`this browser cannot encode ${kRecordTypes[type].name} at ${width}x${height}`);
      if (recording?.reject !== fail) return;
      const worker = new Worker('worker.js');
      recording.worker = worker;
      let range = null;
      worker.onmessage = (e) => {
        const m = e.data;
        if (m.type === 'range') {
          range = m;
        } else if (m.type === 'progress') {
          if (range && o.onprogress) o.onprogress(Math.min(1, Math.max(0, (m.t - range.first) / (range.end - range.first))));
        } else if (m.type === 'recorded') {
          state.lastRecording = {type, frames: m.frames, ms: m.ms, first: range?.first, end: range?.end,
                                 bytes: m.bytes.byteLength};
          if (o.onprogress) o.onprogress(1);
          done(resolve, new Blob([m.bytes], {type}));
        } else if (m.type === 'refused') {
          fail(m.line);
        } else if (m.type === 'report') {
          fail(`the show stopped: ${m.line.trim()}${m.file ? ` (reading ${m.file})` : ''}`);
        } else if (m.type === 'failed') {
          fail('the recording failed: ' + m.message);
        } else if (m.type === 'end' && m.code !== 0) {
          fail('the recording ended early');
        }
      };
      worker.onerror = (e) => fail('the recording failed: ' + (e.message || 'error in its worker'));
      worker.postMessage({type: 'record', module: compiled, files: pictureFiles(), machine: state.machine,
                          frames: state.frames, start: from.text, end: to.text, look, width, height, mime: type,
                          config: chosen.config, quantizer: chosen.quantizer});
    })().catch((e) => fail(e.message));
  });
}

state.record = record;
state.recordTypes = recordTypes;

// ---- The bar's Record control and its panel.
const recordButton = document.createElement('button');
recordButton.type = 'button';
recordButton.id = 'record';
recordButton.textContent = 'Record…';
recordButton.title = 'Record a video of the show';
if (!hasEncoder()) recordButton.title = 'Recording needs WebCodecs (VideoEncoder), which this browser does not have';
recordButton.setAttribute('aria-expanded', 'false');
recordButton.setAttribute('aria-controls', 'recorder');
$('shot').after(recordButton);

const panel = document.createElement('section');
panel.id = 'recorder';
panel.hidden = true;
panel.setAttribute('aria-label', 'Record a video');
panel.innerHTML = `
  <p id="record-missing" hidden></p>
  <div id="record-form">
    <label><input type="radio" name="record-what" value="show" checked> The whole show</label>
    <label><input type="radio" name="record-what" value="stretch"> From <span id="record-from">0:00.0</span>
      to <input id="record-end" type="number" min="0" step="0.1" inputmode="decimal" aria-label="End, in seconds"> s</label>
    <label>as <select id="record-type"></select></label>
    <button id="record-start" type="button">Record</button>
  </div>
  <p id="record-progress" hidden><span id="record-percent" aria-live="polite">0 %</span>
    <button id="record-cancel" type="button">Cancel</button></p>
  <p id="record-result" hidden></p>`;
$('chips').after(panel);

let recordFrom = 0;  // seconds: where a stretch starts, the moment on show when the panel opened
let recordAbort = null;

function recordSays(text) {
  const p = $('record-result');
  p.textContent = text;
  p.hidden = !text;
}

async function openRecorder() {
  panel.hidden = !panel.hidden;
  recordButton.setAttribute('aria-expanded', String(!panel.hidden));
  if (panel.hidden || recordAbort) return;
  if (!hasEncoder()) {
    $('record-missing').textContent = `Recording needs WebCodecs (VideoEncoder), which this browser does not have.`;
    $('record-missing').hidden = false;
    $('record-form').hidden = true;
    return;
  }
  recordFrom = Math.round(state.showMs / 100) / 10;
  $('record-from').textContent = timeText(recordFrom * 1000);
  const end = state.timeline ? state.timeline.end / 1000 : null;
  const input = $('record-end');
  input.min = String(recordFrom + 0.1);
  if (end) input.max = (Math.floor(end * 10) / 10).toFixed(1);
  if (!input.value || Number(input.value) <= recordFrom)
    input.value = (end ? Math.min(end, recordFrom + 10) : recordFrom + 10).toFixed(1);
  const select = $('record-type');
  if (!select.options.length) {
    const types = await recordTypes();
    for (const t of types) select.add(new Option(kRecordTypes[t].name, t));
    if (!types.length) {
      $('record-missing').textContent = 'This browser cannot encode WebM or MP4 video.';
      $('record-missing').hidden = false;
      $('record-form').hidden = true;
    }
  }
}

function secondsName(s) {
  return (Math.round(s * 10) / 10).toFixed(1);
}

async function startRecording() {
  const type = $('record-type').value;
  const whole = panel.querySelector('input[name=record-what]:checked').value === 'show';
  const start = whole ? undefined : recordFrom;
  const end = whole ? undefined : Number($('record-end').value);
  if (!whole && !(end > recordFrom)) {
    recordSays(`The end must be after the start, ${timeText(recordFrom * 1000)}.`);
    return;
  }
  recordAbort = new AbortController();
  $('record-form').hidden = true;
  $('record-progress').hidden = false;
  $('record-percent').textContent = 'Recording… 0 %';
  recordSays('');
  try {
    const blob = await record({type, start, end, signal: recordAbort.signal,
                               onprogress: (f) => ($('record-percent').textContent = `Recording… ${Math.floor(f * 100)} %`)});
    const r = state.lastRecording;
    const name = `talvemor-${secondsName(r.first / 1000)}-${secondsName(r.end / 1000)}.${kRecordTypes[type].ext}`;
    const p = $('record-result');
    p.textContent = '';
    const a = document.createElement('a');
    a.id = 'record-save';
    a.href = URL.createObjectURL(blob);
    a.download = name;
    a.textContent = `Save ${name}`;
    a.addEventListener('click', () => a.blur());
    p.append(a, ` (${(blob.size / 1e6).toFixed(1)} MB, ${(r.ms / 1000).toFixed(1)} s to record)`);
    p.hidden = false;
  } catch (e) {
    recordSays(e.message[0].toUpperCase() + e.message.slice(1) + '.');
  } finally {
    recordAbort = null;
    $('record-progress').hidden = true;
    $('record-form').hidden = false;
  }
}

recordButton.addEventListener('click', (e) => {
  e.currentTarget.blur();
  openRecorder();
});
$('record-start').addEventListener('click', (e) => {
  e.currentTarget.blur();
  startRecording();
});
$('record-cancel').addEventListener('click', (e) => {
  e.currentTarget.blur();
  recordAbort?.abort();
});
// The end's field keeps the keys it is typed with; Enter or Esc hands them back.
$('record-end').addEventListener('keydown', (e) => {
  if (e.key === 'Enter' || e.key === 'Escape') {
    e.preventDefault();
    e.target.blur();
  }
  e.stopPropagation();
});
$('record-end').addEventListener('focus', () => (panel.querySelector('input[value=stretch]').checked = true));
for (const el of [...panel.querySelectorAll('input[type=radio]'), $('record-type')])
  el.addEventListener('change', (e) => e.target.blur());
