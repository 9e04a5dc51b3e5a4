// The recording library as the page loads it (record-lib.js in the site,
// bundled by the build): only what the worker's recording path uses of
// mediabunny, loaded only when a recording is asked for.
export {BufferTarget, EncodedPacket, EncodedVideoPacketSource, Mp4OutputFormat, Output, WebMOutputFormat}
    from 'mediabunny';
