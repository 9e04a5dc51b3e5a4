// The look's worker: the program's own numbers for the monitor's look
// (show.wasm's talvemor_crt_*), for web/look.js to draw with, and the CPU
// form of the look to check that drawing against. It never plays the show.
//
// Messages from the page:
//   {type: 'start', module}                 the compiled show.wasm
//   {type: 'tables', id, width, height}     crt's tables at that size
//   {type: 'render', id, width, height, vram, shown}  the CPU form of crt
// Messages to the page:
//   {type: 'ready', encode, linear}         the encoding table (65,536 bytes) and the
//                                           8-bit components in linear light (256)
//   {type: 'tables', id, width, height, dest, rowsPerLine, cols, rows, maskEven, maskOdd, note}
//                                           note: what to say when it draws sharp
//   {type: 'render', id, rgba, beams}
//   {type: 'failed', message}
'use strict';

let lookModule = null;

function lookFailed(e) {
  postMessage({type: 'failed', message: String(e && e.message ? e.message : e)});
}

var Module = {
  noInitialRun: true,
  print: (text) => console.log(text),
  printErr: (text) => console.warn(text),
  instantiateWasm(imports, receive) {
    WebAssembly.instantiate(lookModule, imports).then((instance) => receive(instance), lookFailed);
    return {};
  },
  onRuntimeInitialized() {
    const encode = Module._talvemor_crt_encode_table();
    const linear = Module._talvemor_crt_linear_table() >> 1;
    postMessage({type: 'ready', encode: HEAPU8.slice(encode, encode + 65536),
                 linear: HEAPU16.slice(linear, linear + 256)});
    for (const m of waiting) answer(m);
    waiting = null;
  },
  onAbort: lookFailed,
};
let waiting = [];

function answer(m) {
  try {
    if (m.type === 'tables') {
      const t = Module._talvemor_crt_tables(m.width, m.height) >> 2;
      const [x, y, w, h, rowsPerLine, cols, rows] = HEAP32.subarray(t, t + 7);
      const mask = HEAP32.subarray(t + 7, t + 13);
      const note = rowsPerLine < 3
          ? Module.ccall('talvemor_crt_fallback_note', 'string', ['number', 'number'], [m.width, m.height]) : '';
      postMessage({type: 'tables', id: m.id, width: m.width, height: m.height, dest: [x, y, w, h], rowsPerLine,
                   cols: HEAPU16.slice(cols >> 1, (cols >> 1) + 4 * w),
                   rows: HEAPU16.slice(rows >> 1, (rows >> 1) + 4 * h),
                   maskEven: Array.from(mask.subarray(0, 3)), maskOdd: Array.from(mask.subarray(3, 6)), note});
    } else if (m.type === 'render') {
      const n = m.width * m.height * 4;
      const vram = Module._malloc(64000), shown = Module._malloc(768), out = Module._malloc(n);
      HEAPU8.set(m.vram, vram);
      HEAPU8.set(m.shown, shown);
      const beams = Module._talvemor_crt_render(vram, shown, m.width, m.height, out);
      const rgba = HEAPU8.slice(out, out + n);
      Module._free(vram);
      Module._free(shown);
      Module._free(out);
      postMessage({type: 'render', id: m.id, rgba, beams: beams === 1}, [rgba.buffer]);
    }
  } catch (e) {
    lookFailed(e);
  }
}

onmessage = (e) => {
  const m = e.data;
  if (m.type === 'start') {
    if (lookModule) return;
    lookModule = m.module;
    try {
      importScripts('show.js');
    } catch (err) {
      lookFailed(err);
    }
  } else if (waiting) {
    waiting.push(m);
  } else {
    answer(m);
  }
};
