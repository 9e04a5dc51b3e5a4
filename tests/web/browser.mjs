// What the page's scripts and tests share: the page's folder served on the
// loopback address, headless Chromium, and the dumps read out of the page
// and written as --dump writes them.
import {createServer} from 'node:http';
import {mkdir, readFile, rename, writeFile} from 'node:fs/promises';
import {extname, join, normalize, resolve, sep} from 'node:path';
import {deflateSync, inflateSync} from 'node:zlib';
import puppeteer from 'puppeteer-core';

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.dat': 'application/octet-stream',
};

// Serves `dir` at http://127.0.0.1:PORT/ (a free port); resolves to
// {url, close}. Nothing outside `dir` is served.
export function serve(dir) {
  const root = resolve(dir);
  const server = createServer(async (req, res) => {
    try {
      const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
      let file = normalize(join(root, path));
      if (file !== root && !file.startsWith(root + sep)) throw new Error('outside');
      if (path.endsWith('/')) file = join(file, 'index.html');
      const body = await readFile(file);
      res.writeHead(200, {'Content-Type': kTypes[extname(file)] || 'application/octet-stream',
                          'Cache-Control': 'no-store'});
      res.end(body);
    } catch {
      res.writeHead(404, {'Content-Type': 'text/plain'});
      res.end('not found');
    }
  });
  return new Promise((ok, bad) => {
    server.once('error', bad);
    server.listen(0, '127.0.0.1', () => {
      // Closed, it answers nothing more, on connections kept open too.
      ok({url: `http://127.0.0.1:${server.address().port}/`, close: () => {
        server.close();
        server.closeAllConnections();
      }});
    });
  });
}

// Headless Chromium: Debian's, or CHROMIUM. The sandbox cannot work as
// root, so only then is it off. WebGL2 (the crt look) is SwiftShader's,
// on the CPU, asked for by name.
export async function launch() {
  const args = ['--disable-background-networking', '--disable-component-update', '--no-first-run',
                '--disable-gpu', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--mute-audio'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args,
  });
}

// A page that records everything the console and the page report as errors.
export async function openPage(browser) {
  const page = await browser.newPage();
  const errors = [];
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push('console: ' + m.text());
  });
  page.on('pageerror', (e) => errors.push('page: ' + e.message));
  // A run that is ended while its worker still loads cancels the load
  // (ERR_ABORTED, in Firefox NS_BINDING_ABORTED): the page's own doing,
  // not a failure.
  page.on('requestfailed', (r) => {
    const why = r.failure()?.errorText;
    if (why !== 'net::ERR_ABORTED' && why !== 'NS_BINDING_ABORTED') errors.push(`request: ${r.url()} ${why}`);
  });
  page.on('response', (r) => {
    if (r.status() >= 400) errors.push(`response: ${r.url()} ${r.status()}`);
  });
  return {page, errors};
}

// Chooses picture files with the page's file button; resolves once the
// page has started the run with them.
export async function choosePictures(page, files) {
  const before = await page.evaluate(() => window.talvemor.runs);
  const input = await page.$('#pictures');
  await input.uploadFile(...files);
  await page.waitForFunction((n) => window.talvemor.runs > n, {}, before);
}

// The dumps of the run the page has made, as {name: {vram, colours}}.
export async function readDumps(page) {
  const raw = await page.evaluate(() => {
    const b64 = (a) => {
      let s = '';
      for (let i = 0; i < a.length; i += 0x8000) s += String.fromCharCode.apply(null, a.subarray(i, i + 0x8000));
      return btoa(s);
    };
    const out = {};
    for (const [name, d] of Object.entries(window.talvemor.dumps)) out[name] = {vram: b64(d.vram), colours: b64(d.colours)};
    return out;
  });
  const dumps = {};
  for (const [name, d] of Object.entries(raw)) {
    dumps[name] = {vram: Buffer.from(d.vram, 'base64'), colours: Buffer.from(d.colours, 'base64')};
  }
  return dumps;
}

const crcTable = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// Screen memory and the colour table as --dump writes them: an 8-bit
// indexed PNG, each 6-bit component v as (v x 255 + 31) / 63.
export function screenPng(vram, colours) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(320, 0);
  ihdr.writeUInt32BE(200, 4);
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 3;  // indexed colour
  const plte = Buffer.alloc(768);
  for (let i = 0; i < 768; ++i) plte[i] = Math.floor((colours[i] * 255 + 31) / 63);
  const rows = Buffer.alloc(200 * 321);
  for (let y = 0; y < 200; ++y) vram.copy(rows, y * 321 + 1, y * 320, y * 320 + 320);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('PLTE', plte),
                        chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

// Reads an 8-bit indexed 320 x 200 PNG back into screen memory and the
// 6-bit colour table (v8 * 63 + 127) / 255.
export function readScreenPng(buf) {
  if (buf.subarray(0, 8).toString('latin1') !== '\x89PNG\r\n\x1a\n') throw new Error('not a PNG');
  let off = 8, ihdr = null, plte = null;
  const idat = [];
  while (off < buf.length) {
    const len = buf.readUInt32BE(off), type = buf.toString('latin1', off + 4, off + 8);
    const data = buf.subarray(off + 8, off + 8 + len);
    if (type === 'IHDR') ihdr = data;
    else if (type === 'PLTE') plte = data;
    else if (type === 'IDAT') idat.push(data);
    off += 12 + len;
  }
  if (!ihdr || ihdr.readUInt32BE(0) !== 320 || ihdr.readUInt32BE(4) !== 200 || ihdr[8] !== 8 || ihdr[9] !== 3 ||
      ihdr[12] !== 0)
    throw new Error('not an 8-bit indexed 320 x 200 PNG');
  const raw = inflateSync(Buffer.concat(idat));
  const vram = Buffer.alloc(64000);
  let prev = Buffer.alloc(320);
  for (let y = 0; y < 200; ++y) {
    const f = raw[y * 321], line = Buffer.from(raw.subarray(y * 321 + 1, y * 321 + 321));
    for (let x = 0; x < 320; ++x) {
      const a = x ? line[x - 1] : 0, b = prev[x], c = x ? prev[x - 1] : 0;
      let p = 0;
      if (f === 1) p = a;
      else if (f === 2) p = b;
      else if (f === 3) p = (a + b) >> 1;
      else if (f === 4) {
        const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[x] = (line[x] + p) & 0xff;
    }
    line.copy(vram, y * 320);
    prev = line;
  }
  const colours = Buffer.alloc(768);
  for (let i = 0; i < 768; ++i) colours[i] = plte && i < plte.length ? Math.floor((plte[i] * 63 + 127) / 255) : 0;
  return {vram, colours};
}

// Writes DIR/NN-name.png for every dump; each file appears whole or not at all.
export async function writeDumps(dir, dumps) {
  await mkdir(dir, {recursive: true});
  for (const name of Object.keys(dumps)) {
    if (!/^[0-9]{2}-[a-z0-9]+$/.test(name)) throw new Error(`the page named a dump ${JSON.stringify(name)}`);
    const path = join(dir, name + '.png');
    await writeFile(path + '.part', screenPng(dumps[name].vram, dumps[name].colours));
    await rename(path + '.part', path);
  }
}
