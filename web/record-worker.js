// The recording path of the show's worker: web/worker.js loads it for a
// {type: 'record'} run. The show plays unseen as fast as the worker runs
// (hosts/web/page_record.cpp), hands each picture it presents here as a
// yuv420p frame with its show time, and this encodes it with WebCodecs'
// VideoEncoder and muxes it with mediabunny (record-lib.js, loaded now).
//
// The message from the page:
//   {type: 'record', module, files, machine, frames, start, end, look, width, height, mime, config, quantizer}
//       start, end: moments as --start-at takes them, or null; look: 'sharp' or 'crt';
//       config: the VideoEncoder configuration the page found supported; quantizer:
//       each frame's, when config.bitrateMode is 'quantizer' (else null)
// Messages to the page, besides worker.js's 'report', 'refused' and 'failed':
//   {type: 'range', first, end}     the show time recorded, ms: from the first refresh to the end
//   {type: 'progress', t}           ms of show time recorded so far
//   {type: 'recorded', bytes, frames, ms}  the whole file (an ArrayBuffer), its frames, the time it took here
//   {type: 'end', code}             2: refused, 1: a run-time error (both said before)
'use strict';

// Frames the encoder may hold before the show waits for it.
const kEncodeAhead = 3;
// A keyframe at least this often, in microseconds of show time, so that
// players can seek.
const kKeyEveryUs = 5e6;
// The display's refresh rate, to which the muxer keeps the timestamps.
const kRefreshHz = 125875 / 1796;
// Progress reports at most this often, ms of wall time.
const kProgressMs = 100;

async function recordShow(opts, machine, counts) {
  const t0 = performance.now();
  const lib = await import('./record-lib.js');
  const {width, height, config} = opts;
  const target = new lib.BufferTarget();
  const output = new lib.Output({
    format: opts.mime === 'video/mp4' ? new lib.Mp4OutputFormat({fastStart: 'in-memory'}) : new lib.WebMOutputFormat(),
    target,
  });
  const source = new lib.EncodedVideoPacketSource(opts.mime === 'video/mp4' ? 'avc' : 'vp9');
  output.addVideoTrack(source, {frameRate: kRefreshHz});
  await output.start();

  let failure = null;
  let muxing = Promise.resolve();
  let frames = 0;
  let lastKeyUs = -Infinity;
  let wake = null;
  let lastProgress = 0;
  const encoder = new VideoEncoder({
    output(chunk, meta) {
      const packet = lib.EncodedPacket.fromEncodedChunk(chunk);
      muxing = muxing.then(() => source.add(packet, meta));
      muxing.catch((e) => (failure ??= e));
    },
    error(e) {
      failure ??= e;
      if (wake) wake();
    },
  });
  encoder.configure(config);
  encoder.addEventListener('dequeue', () => {
    if (wake && encoder.encodeQueueSize < kEncodeAhead) {
      const w = wake;
      wake = null;
      w();
    }
  });
  const options = opts.quantizer === null ? {}
      : opts.mime === 'video/mp4' ? {avc: {quantizer: opts.quantizer}} : {vp9: {quantizer: opts.quantizer}};

  Module.talvemorRecordRange = (first, end) => postMessage({type: 'range', first, end});
  Module.talvemorRecordFrame = (ptr, bytes, timestamp, duration) => {
    if (failure) throw failure;
    const frame = new VideoFrame(HEAPU8.subarray(ptr, ptr + bytes), {
      format: 'I420', codedWidth: width, codedHeight: height, timestamp, duration,
      colorSpace: {primaries: 'bt709', transfer: 'bt709', matrix: 'bt709', fullRange: false},
    });
    const keyFrame = timestamp - lastKeyUs >= kKeyEveryUs;
    if (keyFrame) lastKeyUs = timestamp;
    encoder.encode(frame, {...options, keyFrame});
    frame.close();
    ++frames;
  };
  Module.talvemorRecordBusy = () => failure !== null || encoder.encodeQueueSize >= kEncodeAhead;
  Module.talvemorRecordRoom = () => new Promise((resolve) => {
    if (failure || encoder.encodeQueueSize < kEncodeAhead) resolve();
    else wake = resolve;
  });
  Module.talvemorRecordProgress = (t) => {
    const now = performance.now();
    if (now - lastProgress < kProgressMs) return;
    lastProgress = now;
    postMessage({type: 'progress', t});
  };

  const code = await Module.ccall('talvemor_record', 'number',
                                  ['number', 'number', 'string', 'string', 'number', 'number', 'number'],
                                  [machine, counts, opts.start || '', opts.end || '', opts.look === 'crt' ? 1 : 0,
                                   width, height], {async: true});
  if (failure) throw failure;
  if (code !== 0) {
    encoder.close();
    postMessage({type: 'end', code});
    return;
  }
  await encoder.flush();
  await muxing;
  if (failure) throw failure;
  encoder.close();
  source.close();
  await output.finalize();
  const bytes = target.buffer;
  postMessage({type: 'recorded', bytes, frames, ms: performance.now() - t0}, [bytes]);
}
