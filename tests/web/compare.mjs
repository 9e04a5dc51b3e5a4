// Compares two folders of dumps: equal means equal screen memory and colour
// table, not equal bytes. Usage: node compare.mjs WANT_DIR GOT_DIR
// Every dump in either folder (NN-name.png, as the show names them) is
// compared; one missing from the other folder differs. Exits 0 when all are
// equal, 1 naming every stage that differs.
import {readdir, readFile} from 'node:fs/promises';
import {join} from 'node:path';
import {readScreenPng} from './browser.mjs';

const [want, got] = process.argv.slice(2);
const dumpsIn = async (dir) => (await readdir(dir)).filter((n) => /^[0-9]{2}-.*\.png$/.test(n));
const names = [...new Set([...(await dumpsIn(want)), ...(await dumpsIn(got))])].sort().map((n) => n.slice(0, -4));
let bad = 0;
if (!names.length) {
  console.error(`no dumps in ${want} or ${got}`);
  ++bad;
}
for (const name of names) {
  let a, b;
  try {
    a = readScreenPng(await readFile(join(want, name + '.png')));
    b = readScreenPng(await readFile(join(got, name + '.png')));
  } catch (e) {
    console.error(`${name}: ${e.message}`);
    ++bad;
    continue;
  }
  let pixels = 0, first = -1, colours = 0;
  for (let i = 0; i < 64000; ++i) {
    if (a.vram[i] !== b.vram[i]) {
      if (first < 0) first = i;
      ++pixels;
    }
  }
  for (let i = 0; i < 256; ++i) {
    if (a.colours[3 * i] !== b.colours[3 * i] || a.colours[3 * i + 1] !== b.colours[3 * i + 1] ||
        a.colours[3 * i + 2] !== b.colours[3 * i + 2])
      ++colours;
  }
  if (pixels || colours) {
    ++bad;
    const at = first < 0 ? '' : ` (first at ${first % 320},${Math.floor(first / 320)}: ${a.vram[first]} vs ${b.vram[first]})`;
    console.error(`${name}: ${pixels} pixels${at} and ${colours} colours differ`);
  }
}
if (bad) process.exit(1);
console.error(`all ${names.length} dumps are equal`);
