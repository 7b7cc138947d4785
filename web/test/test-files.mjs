// SPDX-License-Identifier: MIT
// The files the browser test gives the page, made here from a fixed seed:
// screen files (the example, cut short, random runs under every range of the
// size field) and BMP files (every shape the program reads, every shape it
// refuses, hostile headers), plus the repository's own fixtures and
// regression files. Each is { name, kind: "screen" | "bmp", bytes, what };
// a BMP file made here in a shape of its own has its refusal too, the name
// of why the program's -f refuses it (scrnconv_bmp_refusal: "TAKEN" when it
// packs it, or the first reason that applies).
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

export const WIDTH = 320;
export const HEIGHT = 200;

// The program's palette: red, green, blue of colours 0-15. A BMP file holds
// each colour the other way round, blue first (bgr below).
const PALETTE = [
  [0x00, 0x00, 0x00], [0x00, 0x00, 0xa8], [0x00, 0xa8, 0x00], [0x00, 0xa8, 0xa8],
  [0xa8, 0x00, 0x00], [0xa8, 0x00, 0xa8], [0xa8, 0x54, 0x00], [0xa8, 0xa8, 0xa8],
  [0x54, 0x54, 0x54], [0x54, 0x54, 0xfc], [0x54, 0xfc, 0x54], [0x54, 0xfc, 0xfc],
  [0xfc, 0x54, 0x54], [0xfc, 0x54, 0xfc], [0xfc, 0xfc, 0x54], [0xfc, 0xfc, 0xfc],
];

const bgr = ([red, green, blue]) => [blue, green, red];

// A small fixed-seed generator (mulberry32), so a failure can be replayed.
function random(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  next.below = (n) => Math.floor(next() * n);
  return next;
}

function int32(value) {
  const bytes = new Uint8Array(4);
  new DataView(bytes.buffer).setInt32(0, value, true);
  return bytes;
}

function concat(...parts) {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

// Runs of every kind: literals of 1-128 bytes, repeats of 3-130, some the
// longest and shortest, with a random tail that may cut the last one short.
function randomRuns(next, count) {
  const bytes = [];
  for (let i = 0; i < count; ++i) {
    const choice = next();
    if (choice < 0.45) {
      const length = next() < 0.1 ? 128 : 1 + next.below(128);
      bytes.push(0x80 | (length - 1));
      for (let j = 0; j < length; ++j) bytes.push(next.below(256));
    } else {
      const control = next() < 0.1 ? 0x7f : next.below(0x80);
      bytes.push(control, next.below(256));
    }
  }
  return Uint8Array.from(bytes);
}

function screenFiles(repository) {
  const next = random(13);
  const example = readFileSync(join(repository, "examples", "testcard.qz1"));
  const files = [{ name: "testcard.qz1", bytes: new Uint8Array(example), what: "the example" }];
  for (const cut of [0, 1, 3, 4, 5, 6, 100, Math.floor(example.length / 2), example.length - 1]) {
    files.push({ name: `testcard-cut-${cut}.qz1`, bytes: example.subarray(0, cut), what: `the example cut to ${cut} bytes` });
  }
  const sizeFields = [
    -2147483648, -32768, -1, 0, 1, 2, 3, 4, 7, 8, 100, 4000, 31999, 32000, 32001, 32767, 32768, 32769, 40000,
    65536, 1 << 20, (1 << 30) - 1, 1 << 30, (1 << 30) + 1, 2147483647,
  ];
  for (const size of sizeFields) {
    files.push({ name: `size-${size}.qz1`, bytes: concat(int32(size), randomRuns(next, 300)), what: `size field ${size}, random runs` });
  }
  for (let i = 0; i < 8; ++i) {
    const runs = randomRuns(next, 50 + next.below(2000));
    const cut = next() < 0.5 ? runs.length : next.below(runs.length);
    files.push({ name: `random-${i}.qz2`, bytes: concat(int32(32768), runs.subarray(0, cut)), what: "random runs, size field 32768" });
  }
  // Repeats only: long runs that cross every plane's end.
  files.push({ name: "repeats.qz1", bytes: concat(int32(32768), new Uint8Array(700).map((_, i) => (i % 2 ? i : 0x7f))), what: "repeat runs only" });
  return files;
}

// A BMP file; every field can be set, whatever it makes of the file.
export function bmpFile({
  width = WIDTH,
  height = HEIGHT,
  bits = 4,
  planes = 1,
  compression = 0,
  infoSize = 40,
  paletteEntries = 16,
  coloursUsed = 0,
  signature = "BM",
  offset, // the pixel data offset; by default where the rows begin
  gap = 0, // bytes between the palette and the rows
  pixel = (x, y) => (x + 3 * y) % 16, // colour number of (x, y), y = 0 the top row
  rows = true, // false: the headers and palette only
  cut, // cut the file to this many bytes
} = {}) {
  const stride = Math.floor((Math.abs(width) * bits + 31) / 32) * 4;
  const count = Math.abs(height);
  let pixelBytes = new Uint8Array(0);
  if (rows) {
    pixelBytes = new Uint8Array(stride * count);
    for (let row = 0; row < count; ++row) {
      const y = height > 0 ? count - 1 - row : row;
      for (let x = 0; x < Math.abs(width); ++x) {
        const colour = pixel(x, y) & 15;
        const at = row * stride;
        if (bits === 4) pixelBytes[at + (x >> 1)] |= x % 2 ? colour : colour << 4;
        else if (bits === 8) pixelBytes[at + x] = colour;
        else if (bits === 24) pixelBytes.set(bgr(PALETTE[colour]), at + 3 * x);
        else if (bits === 1) pixelBytes[at + (x >> 3)] |= (colour & 1) << (7 - (x % 8));
      }
    }
  }
  const palette = new Uint8Array(4 * paletteEntries);
  for (let i = 0; i < paletteEntries; ++i) palette.set(bgr(PALETTE[i % 16]), 4 * i);
  const info = new Uint8Array(infoSize);
  const view = new DataView(info.buffer);
  view.setUint32(0, infoSize, true);
  view.setInt32(4, width, true);
  view.setInt32(8, height, true);
  view.setUint16(12, planes, true);
  view.setUint16(14, bits, true);
  view.setUint32(16, compression, true);
  view.setUint32(20, pixelBytes.length, true);
  view.setInt32(24, 2835, true);
  view.setInt32(28, 2835, true);
  view.setUint32(32, coloursUsed, true);
  const start = 14 + infoSize + palette.length + gap;
  const header = new Uint8Array(14);
  const fileView = new DataView(header.buffer);
  header[0] = signature.charCodeAt(0);
  header[1] = signature.charCodeAt(1);
  fileView.setUint32(2, start + pixelBytes.length, true);
  fileView.setUint32(10, offset ?? start, true);
  const file = concat(header, info, palette, new Uint8Array(gap), pixelBytes);
  return cut === undefined ? file : file.subarray(0, cut);
}

// What a BMP file's headers declare, read here from the bytes as far as they
// hold them, the rest 0: the information header's width, height, planes,
// bits a pixel and compression (offsets 18, 22, 26, 28 and 30 of the file).
export function bmpHeaderFacts(bytes) {
  const headers = new Uint8Array(54);
  headers.set(bytes.subarray(0, headers.length));
  const view = new DataView(headers.buffer);
  return {
    width: view.getInt32(18, true),
    height: view.getInt32(22, true),
    planes: view.getUint16(26, true),
    bitsPerPixel: view.getUint16(28, true),
    compression: view.getUint32(30, true),
  };
}

function bmpFiles(repository) {
  const next = random(42);
  const noise = new Uint8Array(WIDTH * HEIGHT).map(() => next.below(16));
  const shapes = [
    ["plain", {}],
    ["noise", { pixel: (x, y) => noise[y * WIDTH + x] }],
    ["one-colour", { pixel: () => 9 }],
    ["info40-2colours", { paletteEntries: 2, coloursUsed: 2, pixel: (x, y) => (x ^ y) & 1 }],
    ["info108-16colours", { infoSize: 108, coloursUsed: 16 }],
    ["info108-5colours", { infoSize: 108, paletteEntries: 5, coloursUsed: 5, pixel: (x, y) => (x + y) % 5 }],
    ["info124-16colours", { infoSize: 124, coloursUsed: 16 }],
    ["info124-3colours", { infoSize: 124, paletteEntries: 3, coloursUsed: 3, pixel: (x) => x % 3 }],
    ["no-palette", { paletteEntries: 0 }],
    ["colours-used-says-256", { coloursUsed: 256 }],
    ["gap-before-rows", { gap: 37 }],
    ["offset-inside-headers", { offset: 30 }],
    ["offset-past-the-end", { offset: 1 << 20 }],
    ["rows-cut-short", { cut: 54 + 64 + 12345 }],
    ["headers-only", { rows: false }],
  ];
  const files = shapes.map(([name, shape]) => ({ name: `${name}.bmp`, bytes: bmpFile(shape), what: `read: ${name}`, refusal: "TAKEN" }));
  files.push({
    name: "bytes-after-rows.bmp", bytes: concat(bmpFile(), new Uint8Array(1000).fill(0xff)), what: "read: bytes after the rows", refusal: "TAKEN",
  });

  // [name, shape, why -f refuses it]
  const refused = [
    ["8-bits", { bits: 8, paletteEntries: 256 }, "BITS_PER_PIXEL"],
    ["24-bits", { bits: 24, paletteEntries: 0 }, "BITS_PER_PIXEL"],
    ["1-bit", { bits: 1, paletteEntries: 2 }, "BITS_PER_PIXEL"],
    ["rle4", { compression: 2 }, "COMPRESSED"],
    // The bits are looked at before the compression.
    ["rle8", { bits: 8, compression: 1, paletteEntries: 256 }, "BITS_PER_PIXEL"],
    ["bitfields", { compression: 3 }, "COMPRESSED"],
    ["top-down", { height: -HEIGHT }, "TOP_DOWN"],
    ["two-planes", { planes: 2 }, "PLANES"],
    ["no-signature", { signature: "MB" }, "NO_SIGNATURE"],
    ["cut-in-headers", { cut: 53 }, "HEADERS_CUT"],
    ["cut-in-file-header", { cut: 10 }, "HEADERS_CUT"],
    ["empty", { cut: 0 }, "NO_SIGNATURE"],
    ["321x200", { width: 321 }, "OTHER_SIZE"],
    ["319x200", { width: 319 }, "OTHER_SIZE"],
    ["320x201", { height: 201 }, "OTHER_SIZE"],
    ["320x199", { height: 199 }, "OTHER_SIZE"],
    ["640x400", { width: 640, height: 400 }, "OTHER_SIZE"],
    ["0x0", { width: 0, height: 0 }, "OTHER_SIZE"],
    ["0x200", { width: 0 }, "OTHER_SIZE"],
    ["320x0", { height: 0 }, "OTHER_SIZE"],
    // No storage has a negative length.
    ["negative-width", { width: -320 }, "TOO_LARGE"],
    ["minus-2-by-200", { width: -2 }, "TOO_LARGE"],
    ["1024x768", { width: 1024, height: 768 }, "OTHER_SIZE"],
  ];
  for (const [name, shape, refusal] of refused) {
    files.push({ name: `${name}.bmp`, bytes: bmpFile(shape), what: `refused: ${name}`, refusal });
  }

  // Headers that declare huge pictures, in a 118-byte file.
  const hostile = [
    [0, 2147483647], [1, 2147483647], [2147483647, 1], [65535, 65535], [2147483647, 2147483647], [8192, 8192],
    [-2147483648, 1], [320, 2147483647],
    // 128 and 300 MiB: within the page's 256 MiB, and beyond it.
    [32000, 8388], [32000, 19660],
  ];
  for (const [width, height] of hostile) {
    files.push({ name: `declares-${width}x${height}.bmp`, bytes: bmpFile({ width, height, rows: false }), what: `hostile: declares ${width} x ${height}` });
  }
  const fixtures = join(repository, "tests", "fixtures");
  for (const name of readdirSync(fixtures).filter((n) => n.endsWith(".bmp")).sort()) {
    files.push({ name, bytes: new Uint8Array(readFileSync(join(fixtures, name))), what: `fixture ${name}` });
  }
  return files;
}

// The repository's regression files, through the scripting interface only.
export function regressionFiles(repository) {
  const files = [];
  for (const [folder, kind] of [["screen", "screen"], ["round_trip", "screen"], ["bmp", "bmp"]]) {
    const path = join(repository, "tests", "regressions", folder);
    for (const name of readdirSync(path).sort()) {
      files.push({ name: `${folder}-${name}`, kind, bytes: new Uint8Array(readFileSync(join(path, name))), what: `tests/regressions/${folder}/${name}` });
    }
  }
  return files;
}

// More random screen files, for the scripting interface.
export function moreRandomScreenFiles(count) {
  const next = random(7);
  const files = [];
  for (let i = 0; i < count; ++i) {
    const size = [32768, 32000, next.below(70000) - 1000, (next.below(4) + 1) << 28][next.below(4)];
    files.push({ name: `more-${i}.qz1`, kind: "screen", bytes: concat(int32(size), randomRuns(next, next.below(1500))), what: `random, size field ${size}` });
  }
  return files;
}

export function testFiles(repository) {
  return [
    ...screenFiles(repository).map((file) => ({ ...file, kind: "screen" })),
    ...bmpFiles(repository).map((file) => ({ ...file, kind: "bmp" })),
  ];
}

export { PALETTE as BMP_PALETTE };
