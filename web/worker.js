// The show's worker: runs the show (show.js and show.wasm, built from
// hosts/web) and hands the page what the display shows. The page starts a
// fresh worker for every run and ends a run by terminating it.
//
// Messages from the page:
//   {type: 'start', module, files: [{name, bytes}], machine, frames, watch, dump, start, reduceFlashing}
//                                start: a moment as --start-at takes it, or null
//   {type: 'plan', module, files, machine, frames, flashes}   find the show's timeline only
//                                (and, with flashes, where it flashes over the limit)
//   {type: 'record', ...}       record a video, unseen (record-worker.js)
//   {type: 'shown', count}      the page has used up `count` refreshes
// Messages to the page:
//   {type: 'stages', names, version}    the stages' dump names, in show order
//   {type: 'frame', t, stage, vram, shown, colours}  vram null when unchanged; shown:
//                                the display's 8-bit colour for each pixel value;
//                                colours: the colour table in 8 bits
//   {type: 'dump', stage, name, t, vram, colours, shown}  t: show time at the stage's end;
//                                colours here the 6-bit table, as --dump keeps it
//   {type: 'report', line, file}        file: the picture being read, or ''
//   {type: 'refused', line}             the start cannot be played
//   {type: 'timeline', stages, end}     scene starts and the end, ms of show time (plan)
//   {type: 'flashes', where}            "tv and floor, 27.04-37.17 s", '' when nowhere (plan)
//   {type: 'end', code, ms}             ms: how long the run took here
//   {type: 'failed', message}
'use strict';

// Refreshes the page may hold showUnshown: about a tenth of a second of show.
const kShowAhead = 8;
let showUnshown = 0;
let showWake = null;
let showStart = null;
let showModule = null;  // WebAssembly.Module from the page

function showFailed(e) {
  postMessage({type: 'failed', message: String(e && e.message ? e.message : e)});
}

var Module = {
  noInitialRun: true,
  print: (text) => console.log(text),
  printErr: (text) => console.warn(text),
  // The page showModule show.wasm already; instantiate that.
  instantiateWasm(imports, receive) {
    WebAssembly.instantiate(showModule, imports).then((instance) => receive(instance), showFailed);
    return {};
  },
  onRuntimeInitialized() {
    playShow(showStart);
  },
  onAbort: showFailed,

  talvemorFrame(vramPtr, shownPtr, coloursPtr, showMs, stage) {
    if (!vramPtr) {
      postMessage({type: 'frame', t: showMs, stage, vram: null});
    } else {
      const vram = HEAPU8.slice(vramPtr, vramPtr + 64000);
      const shown = HEAPU8.slice(shownPtr, shownPtr + 768);
      const colours = HEAPU8.slice(coloursPtr, coloursPtr + 768);
      postMessage({type: 'frame', t: showMs, stage, vram, shown, colours},
                  [vram.buffer, shown.buffer, colours.buffer]);
    }
    ++showUnshown;
  },
  talvemorHasRoom: () => showUnshown < kShowAhead,
  talvemorRoom: () =>
    new Promise((resolve) => {
      if (showUnshown < kShowAhead) resolve();
      else showWake = resolve;
    }),
  talvemorDump(stage, name, vramPtr, coloursPtr, shownPtr, showMs) {
    const vram = HEAPU8.slice(vramPtr, vramPtr + 64000);
    const colours = HEAPU8.slice(coloursPtr, coloursPtr + 768);
    const shown = HEAPU8.slice(shownPtr, shownPtr + 768);
    postMessage({type: 'dump', stage, name, t: showMs, vram, colours, shown},
                [vram.buffer, colours.buffer, shown.buffer]);
  },
  talvemorReport(line, file) {
    postMessage({type: 'report', line, file});
  },
  talvemorRefused(line) {
    postMessage({type: 'refused', line});
  },
};

async function playShow(opts) {
  try {
    postMessage({type: 'stages', names: Module.ccall('talvemor_stage_names', 'string', [], []).split(' '),
                 version: Module.ccall('talvemor_version', 'string', [], [])});
    for (const f of opts.files) {
      const ptr = Module._malloc(f.bytes.length || 1);
      HEAPU8.set(f.bytes, ptr);
      Module.ccall('talvemor_add_file', null, ['string', 'number', 'number'], [f.name, ptr, f.bytes.length]);
      Module._free(ptr);
    }
    let counts = 0;
    if (opts.frames) {
      counts = Module._malloc(4 * 7);
      HEAPU32.set(opts.frames, counts >> 2);
    }
    const machine = opts.machine === 'pentium' ? 1 : 0;
    if (opts.type === 'plan') {
      const text = Module.ccall('talvemor_plan', 'string', ['number', 'number'], [machine, counts]);
      const ms = text ? text.split(' ').map(Number) : [];
      postMessage({type: 'timeline', stages: ms.slice(0, -1), end: ms.length ? ms[ms.length - 1] : null});
      if (opts.flashes && ms.length) {
        const where = Module.ccall('talvemor_flash_stretches', 'string', ['number', 'number'], [machine, counts]);
        postMessage({type: 'flashes', where});
      }
      return;
    }
    if (opts.type === 'record') {
      await recordShow(opts, machine, counts);
      return;
    }
    const t0 = performance.now();
    const code = await Module.ccall('talvemor_play', 'number',
                                    ['number', 'number', 'number', 'number', 'string', 'number'],
                                    [machine, counts, opts.watch ? 1 : 0, opts.dump ? 1 : 0, opts.start || '',
                                     opts.reduceFlashing ? 1 : 0], {async: true});
    postMessage({type: 'end', code, ms: performance.now() - t0});
  } catch (e) {
    showFailed(e);
  }
}

onmessage = (e) => {
  const m = e.data;
  if ((m.type === 'start' || m.type === 'plan' || m.type === 'record') && !showStart) {
    showStart = m;
    showModule = m.module;
    try {
      if (m.type === 'record') importScripts('record-worker.js');
      importScripts('show.js');
    } catch (err) {
      showFailed(err);
    }
  } else if (m.type === 'shown') {
    showUnshown -= m.count;
    if (showWake && showUnshown < kShowAhead) {
      const w = showWake;
      showWake = null;
      w();
    }
  }
};
