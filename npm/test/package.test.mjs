// SPDX-License-Identifier: MIT
// The package as a user installs it, against the native program on the
// shared test files (web/test/test-files.mjs). tools/test-npm installs the
// tarball into an empty project and runs this file from there, so that
// "scrnconv" is the installed package.
//
// Environment: SCRNCONV_REPOSITORY (the checkout), SCRNCONV_TARBALL (the
// tarball that was installed), SCRNCONV_PROGRAM (the native program; by
// default build/scrnconv in the checkout).
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, describe, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";
import vm from "node:vm";
import * as scrnconv from "scrnconv";
import {
  BmpRefusal, bmpReader, bmpRefusal, bmpToScreen, fileKind, pack, pictureToPixels, PIXELS, ready, rgbaToPixels, screenReader,
  screenToBmp, Status, statusText, unpack,
} from "scrnconv";

function setting(name) {
  if (!process.env[name]) throw new Error(`${name} is not set: run these tests through tools/test-npm`);
  return process.env[name];
}
const repository = setting("SCRNCONV_REPOSITORY");
const tarball = setting("SCRNCONV_TARBALL");
const program = process.env.SCRNCONV_PROGRAM ?? join(repository, "build", "scrnconv");
if (!existsSync(program)) {
  throw new Error(`The native program ${program} is missing: build it ` +
    "(cmake -S . -B build && cmake --build build --target scrnconv) or set SCRNCONV_PROGRAM");
}
const here = dirname(fileURLToPath(import.meta.url));
const project = join(here, "..");
const { bmpFile, bmpHeaderFacts, testFiles, regressionFiles, moreRandomScreenFiles } =
  await import(pathToFileURL(join(repository, "web", "test", "test-files.mjs")).href);

const same = (a, b) => a !== undefined && b !== undefined && Buffer.compare(Buffer.from(a), Buffer.from(b)) === 0;

// ---- what the program does with each file ---------------------------------
const work = mkdtempSync(join(tmpdir(), "scrnconv-npm-test-"));
after(() => rmSync(work, { recursive: true, force: true }));

// The program runs within 256 MiB, so that a BMP file declaring a huge
// picture would be refused the same way by a program that took its memory.
const MEMORY_CEILING_KIB = 262144;

// What the program writes for these bytes, { bytes } or { message }, and
// whether it warned that the palette changes the colours (-f).
function runProgram(option, bytes) {
  const input = join(work, "input");
  const output = join(work, "output");
  writeFileSync(input, bytes);
  rmSync(output, { force: true });
  const run = spawnSync("bash", ["-c", `ulimit -v ${MEMORY_CEILING_KIB}; exec "$0" "$@"`, program, option, input, output],
    { encoding: "latin1" });
  if (run.status === 0) {
    return { bytes: new Uint8Array(readFileSync(output)), paletteWarning: run.stderr.includes("palette is not the 16 colours") };
  }
  const message = run.stdout.split("\n").filter((line) => line !== "").at(-1);
  if (run.status !== 1 || !message) throw new Error(`${program} ${option} exited ${run.status}: ${run.stderr}`);
  return { message };
}

// The colour numbers of a BMP file that -b writes: 4-bit rows, bottom up.
function pixelsOfBmp(bmp) {
  const pixels = new Uint8Array(PIXELS);
  for (let i = 0; i < PIXELS; ++i) {
    const x = i % 320;
    const byte = bmp[118 + (199 - Math.floor(i / 320)) * 160 + (x >> 1)];
    pixels[i] = x % 2 ? byte & 15 : byte >> 4;
  }
  return pixels;
}

const files = [...testFiles(repository), ...regressionFiles(repository), ...moreRandomScreenFiles(150)];
const screens = files.filter((file) => file.kind === "screen");
const bmps = files.filter((file) => file.kind === "bmp");
for (const file of screens) {
  const { bytes: bmp, message } = runProgram("-b", file.bytes);
  if (bmp === undefined) throw new Error(`${file.name}: the program does not unpack it: ${message}`);
  file.expected = { bmp, pixels: pixelsOfBmp(bmp), packed: runProgram("-f", bmp).bytes };
}
for (const file of bmps) {
  const { bytes, message } = runProgram("-f", file.bytes);
  file.expected = { screen: bytes, message };
}
const example = screens.find((file) => file.name === "testcard.qz1");
// The 16 colours as -b writes them, red, green, blue (the file holds blue, green, red, 0).
const writtenPalette = Array.from({ length: 16 }, (_, n) => [2, 1, 0].map((k) => example.expected.bmp[54 + 4 * n + k]));

// The call's result, or what it throws as { message, status, fileKind }.
function outcome(call) {
  try {
    return { bytes: call() };
  } catch (error) {
    return { message: error.message, status: error.status, fileKind: error.fileKind, isError: error instanceof Error };
  }
}

// A refusal as the program gives it: an Error with its message, and a status whose text that is.
function refusedAsProgram(got, message) {
  return got.bytes === undefined && got.isError && got.message === message && statusText(got.status) === message;
}

await ready;

describe("screen files, against the program's -b", () => {
  const failures = (check) => screens.filter((file) => !check(file)).map((file) => `${file.name} (${file.what})`);

  test("screenToBmp is the BMP file that -b writes", () => {
    assert.deepEqual(failures((file) => same(screenToBmp(file.bytes), file.expected.bmp)), []);
  });
  test("unpack is that BMP file's colour numbers", () => {
    assert.deepEqual(failures((file) => same(unpack(file.bytes), file.expected.pixels)), []);
  });
  test("pack(unpack(file)) is what -f writes of that BMP file", () => {
    assert.deepEqual(failures((file) => same(pack(unpack(file.bytes)), file.expected.packed)), []);
  });
});

describe("BMP files, against the program's -f", () => {
  test("bmpToScreen is the screen file -f writes, or throws the program's message with its status", () => {
    const wrong = bmps.filter((file) => {
      const got = outcome(() => bmpToScreen(file.bytes));
      return file.expected.screen ? !same(got.bytes, file.expected.screen) : !refusedAsProgram(got, file.expected.message);
    });
    assert.deepEqual(wrong.map((file) => `${file.name} (${file.what})`), []);
  });
  test("a refusal's status is the library's for it", () => {
    const refusal = (name) => outcome(() => bmpToScreen(bmps.find((file) => file.name === name).bytes)).status;
    assert.equal(refusal("8-bits.bmp"), Status.NOT_16_COLOUR_BMP);
    assert.equal(refusal("640x400.bmp"), Status.WRONG_SIZE);
  });

  const refusalName = (bytes) => Object.keys(BmpRefusal).find((name) => BmpRefusal[name] === bmpRefusal(bytes).refusal);
  // What the program does with a file of that refusal.
  const programDoes = (name) =>
    name === "TAKEN" ? "packs it" : statusText(name === "OTHER_SIZE" ? Status.WRONG_SIZE : Status.NOT_16_COLOUR_BMP);
  const startsWithBm = bmps.filter((file) => file.bytes[0] === 0x42 && file.bytes[1] === 0x4d);
  const cuts = startsWithBm.flatMap((file) => [0, 1, 2, 20, 29, 53].filter((cut) => cut < file.bytes.length)
    .map((cut) => ({ name: `${file.name} cut to ${cut} bytes`, bytes: file.bytes.subarray(0, cut), cut })));

  test("bmpRefusal is why -f refuses each file, TAKEN for one it packs, the same from the first 64 bytes alone", () => {
    const wrong = bmps.filter((file) => {
      const got = refusalName(file.bytes);
      return programDoes(got) !== (file.expected.message ?? "packs it") || (file.refusal !== undefined && got !== file.refusal) ||
        refusalName(file.bytes.subarray(0, 64)) !== got;
    });
    assert.deepEqual(wrong.map((file) => `${file.name}: ${refusalName(file.bytes)}, the program: ${file.expected.message ?? "packs it"}`), []);
  });

  test("a file cut inside its headers is HEADERS_CUT, or NO_SIGNATURE before its \"BM\" ends", () => {
    const wrong = cuts.filter(({ bytes, cut }) => refusalName(bytes) !== (cut < 2 ? "NO_SIGNATURE" : "HEADERS_CUT"));
    assert.deepEqual(wrong.map(({ name, bytes }) => `${name}: ${refusalName(bytes)}`), []);
  });

  test("bmpRefusal gives what the headers declare, as far as the bytes hold them", () => {
    const wrong = [];
    for (const { name, bytes } of [...bmps, ...cuts]) {
      const { refusal, ...facts } = bmpRefusal(bytes);
      const expected = bmpHeaderFacts(bytes);
      if (JSON.stringify(facts) !== JSON.stringify(expected)) wrong.push(`${name}: ${JSON.stringify(facts)}, not ${JSON.stringify(expected)}`);
    }
    assert.deepEqual(wrong, []);
    assert.ok(bmps.some(({ bytes }) => bmpRefusal(bytes).height < 0), "a height declared negative (rows top-down)");
  });

  test("bmpRefusal of a file past the memory's 512 MiB: only its headers are read", () => {
    const long = new Uint8Array(600_000_000);
    long.set(bmps.find((file) => file.name === "two-planes.bmp").bytes.subarray(0, 54));
    assert.equal(bmpRefusal(long).refusal, BmpRefusal.PLANES);
    assert.throws(() => bmpRefusal("BM"), TypeError);
  });
});

describe("inputs", () => {
  const padded = new Uint8Array(example.bytes.length + 8);
  padded.set(example.bytes, 3);
  const forms = [
    ["an ArrayBuffer", example.bytes.slice().buffer],
    ["a Buffer that starts inside a larger one", Buffer.from(padded.buffer, 3, example.bytes.length)],
    ["a DataView at an offset", new DataView(padded.buffer, 3, example.bytes.length)],
    ["an Int8Array", new Int8Array(padded.buffer, 3, example.bytes.length)],
    ["an array of numbers", Array.from(example.bytes)],
  ];
  for (const [what, input] of forms) {
    test(`${what} is read as its bytes`, () => {
      assert.ok(same(screenToBmp(input), example.expected.bmp));
    });
  }

  test("misuse is refused with the right error", () => {
    assert.throws(() => pack(new Uint8Array(PIXELS - 1)), RangeError);
    assert.throws(() => screenToBmp("testcard.qz1"), TypeError);
  });
});

describe("values that are no colour numbers, RGBA values or bytes", () => {
  const picture = example.expected.pixels;
  const rgba = new Uint8Array(4 * PIXELS).map((_, i) => (i % 4 === 3 ? 255 : writtenPalette[picture[i >> 2]][i % 4]));
  // The values, as an array or a typed array, with one value put in at index.
  const withValue = (values, index, value) => {
    const copy = values.slice();
    copy[index] = value;
    return copy;
  };
  const plain = (values) => Array.from(values);

  // [call, what, input, the class it throws, the index it names, status]
  const refusals = [
    ...[256, 271, -241, 3.9, -0.5, NaN, Infinity, 16].map((value) =>
      [pack, `a colour number ${value} in an array`, withValue(plain(picture), 5, value), RangeError, 5, Status.BAD_PIXEL]),
    ...["7", null, undefined, 7n, {}, true].map((value) =>
      [pack, `${typeof value} ${String(value)} in an array`, withValue(plain(picture), 6, value), TypeError, 6, undefined]),
    [pack, "a hole in an array", (() => { const a = plain(picture); delete a[9]; return a; })(), TypeError, 9, undefined],
    [pack, "16 in a Uint8Array", withValue(picture, 123, 16), RangeError, 123, Status.BAD_PIXEL],
    [pack, "255 last in a Uint8Array", withValue(picture, PIXELS - 1, 255), RangeError, PIXELS - 1, Status.BAD_PIXEL],
    [pack, "16 in a Uint8ClampedArray", withValue(Uint8ClampedArray.from(picture), 7, 16), RangeError, 7, Status.BAD_PIXEL],
    [pack, "-1 in an Int8Array", withValue(Int8Array.from(picture), 8, -1), RangeError, 8, Status.BAD_PIXEL],
    [pack, "256 in a Uint16Array", withValue(Uint16Array.from(picture), 9, 256), RangeError, 9, Status.BAD_PIXEL],
    [pack, "3.5 in a Float64Array", withValue(Float64Array.from(picture), 10, 3.5), RangeError, 10, Status.BAD_PIXEL],
    [pack, "a BigInt64Array", new BigInt64Array(PIXELS), TypeError, 0, undefined],
    ...[256, -1, 1.5, NaN].map((value) =>
      [rgbaToPixels, `an RGBA value ${value} in an array`, withValue(plain(rgba), 3, value), RangeError, 3, undefined]),
    ...["1", null].map((value) =>
      [rgbaToPixels, `${typeof value} ${String(value)} in an array`, withValue(plain(rgba), 4, value), TypeError, 4, undefined]),
    [rgbaToPixels, "300 in a Uint16Array", withValue(Uint16Array.from(rgba), 11, 300), RangeError, 11, undefined],
    [rgbaToPixels, "-1 in an Int16Array", withValue(Int16Array.from(rgba), 12, -1), RangeError, 12, undefined],
    [rgbaToPixels, "254.5 in a Float32Array", withValue(Float32Array.from(rgba), 13, 254.5), RangeError, 13, undefined],
    [screenToBmp, "a byte 256 in an array", withValue(plain(example.bytes), 14, 256), RangeError, 14, undefined],
    [bmpToScreen, "a byte \"66\" in an array", withValue(plain(example.expected.bmp), 0, "66"), TypeError, 0, undefined],
  ];

  test("each is refused with its class, naming its index", () => {
    const wrong = [];
    for (const [call, what, input, errorClass, index, status] of refusals) {
      let thrown;
      try {
        call(input);
      } catch (error) {
        thrown = error;
      }
      const right = thrown?.constructor === errorClass && thrown.index === index &&
        thrown.message.includes(`at index ${index} `) && thrown.status === status;
      if (!right) wrong.push(`${call.name}, ${what}: ${thrown ? `${thrown.constructor.name} ${thrown.message} (status ${thrown.status})` : "no error"}`);
    }
    assert.deepEqual(wrong, []);
  });

  test("values in any typed array or array are taken by their value", () => {
    const packed = example.expected.packed;
    for (const Form of [Array, Int8Array, Uint16Array, Float64Array, Uint8ClampedArray]) {
      assert.ok(same(pack(Form.from(picture)), packed), Form.name);
    }
    for (const values of [Array.from(rgba), Float32Array.from(rgba), Uint16Array.from(rgba), Uint8ClampedArray.from(rgba)]) {
      assert.ok(same(rgbaToPixels(values).pixels, picture), values.constructor.name);
    }
  });
});

describe("long inputs, read only as far as the program reads them", () => {
  // 540 MB: past the 512 MiB that the package's memory may grow to (for a
  // picture given to pictureToPixels), so only a file fed to the library's
  // readers a piece at a time fits.
  const LONG = 540_000_000;
  const long = new Uint8Array(LONG);

  test("a screen file whose fourth plane ends past 520 MB: screenToBmp and unpack are the program's", () => {
    // Literal runs of 128 bytes, 1 MiB of them over and over; each plane 130 MB long.
    let seed = 7;
    const block = new Uint8Array(1 << 20);
    for (let i = 0; i < block.length; ++i) block[i] = i % 129 === 0 ? 0xff : (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) >>> 24;
    for (let at = 0; at < LONG; at += block.length) long.set(block.subarray(0, LONG - at), at);
    new DataView(long.buffer).setInt32(0, 4 * 130_000_000, true);
    const { bytes: bmp, message } = runProgram("-b", long);
    assert.ok(bmp, message);
    assert.ok(same(screenToBmp(long), bmp), "screenToBmp");
    assert.ok(same(unpack(long), pixelsOfBmp(bmp)), "unpack");
  });

  test("BMP files of 540 MB: bmpToScreen is what -f writes, or its refusal", () => {
    const wrong = [];
    const compare = (what, packs) => {
      const expected = runProgram("-f", long);
      assert.equal(expected.bytes !== undefined, packs, `${what}: ${expected.message}`);
      const got = outcome(() => bmpToScreen(long));
      const right = packs ? same(got.bytes, expected.bytes) : refusedAsProgram(got, expected.message);
      if (!right) wrong.push(`${what}: ${got.message ?? "other bytes"}, not ${expected.message ?? "the program's bytes"}`);
    };
    long.fill(0);
    compare("zero bytes", false);
    // The headers, then nothing until the rows, 32000 bytes before the end.
    const bmp = bmpFile({ offset: LONG - 32000 });
    long.set(bmp.subarray(0, 118));
    long.set(bmp.subarray(118), LONG - 32000);
    compare("rows at the end", true);
    assert.deepEqual(wrong, []);
  });
});

describe("rgbaToPixels", () => {
  const asWritten = writtenPalette;
  const fullRange = asWritten.map((colour) => colour.map((c) => c | (c >> 6)));
  const picture = example.expected.pixels;

  // RGBA of colour numbers through a palette; alpha anything, as it is ignored.
  function rgbaOf(pixels, palette) {
    const rgba = new Uint8Array(4 * PIXELS);
    pixels.forEach((n, i) => rgba.set([...palette[n], (i * 37) & 255], 4 * i));
    return rgba;
  }

  for (const [what, palette] of [["as -b writes them (00, 54, A8, FC)", asWritten], ["in full range (00, 55, AA, FF)", fullRange]]) {
    test(`the 16 colours ${what} are their colour numbers, unchanged`, () => {
      for (const nearest of [false, true]) {
        const { pixels, changed } = rgbaToPixels(rgbaOf(picture, palette), { nearest });
        assert.ok(same(pixels, picture), `nearest: ${nearest}`);
        assert.equal(changed, 0);
      }
    });
  }

  test("other colours are refused without nearest, saying how many pixels have them", () => {
    const rgba = rgbaOf(picture, asWritten);
    for (let i = 0; i < 37; ++i) rgba.set([1, 2, 3], 4 * i * 1700);
    assert.throws(() => rgbaToPixels(rgba), (error) => error instanceof Error && error.status === 8 &&
      error.status === Status.NOT_IN_PALETTE && error.changed === 37 && /\b37\b/.test(error.message));
  });

  test("with nearest, other colours become the nearest of the 16 as -b writes them, the lower on a tie", () => {
    const nearestByHand = (colour) => {
      let best = 0;
      let bestDistance = Infinity;
      asWritten.forEach((entry, n) => {
        const distance = entry.reduce((sum, c, k) => sum + (c - colour[k]) ** 2, 0);
        if (distance < bestDistance) [best, bestDistance] = [n, distance];
      });
      return best;
    };
    // Halfway between black and grey, grey and light grey, red and light red; then a fixed spread.
    const foreign = [[0x2a, 0x2a, 0x2a], [0x7e, 0x7e, 0x7e], [0xd2, 0x2a, 0x2a], [0xff, 0x00, 0x80], [0x01, 0x00, 0x00]];
    const exact = new Set([...asWritten, ...fullRange].map(String));
    for (let i = 0; foreign.length < 60; ++i) {
      const colour = [(i * 97) % 256, (i * 181 + 40) % 256, (i * 59 + 200) % 256];
      if (!exact.has(String(colour))) foreign.push(colour);
    }
    const rgba = rgbaOf(picture, asWritten);
    const expected = picture.slice();
    foreign.forEach((colour, k) => {
      const i = (k * 1063) % PIXELS;
      rgba.set(colour, 4 * i);
      expected[i] = nearestByHand(colour);
    });
    const { pixels, changed } = rgbaToPixels(rgba, { nearest: true });
    assert.deepEqual([...pixels].flatMap((n, i) => (n === expected[i] ? [] : [`pixel ${i}: ${n}, not ${expected[i]}`])), []);
    assert.equal(changed, foreign.length);
  });
});

// Bytes that start as each kind of picture file, and bytes that only look
// like one, filled to 40 bytes so that no signature is cut short unless the
// case says so: what unpacks a screen file refuses the first kind with the
// program's message, and unpacks the second as -b does.
const ascii = (text) => Uint8Array.from(text, (c) => c.charCodeAt(0));
function startingWith(start, length = 40) {
  const bytes = new Uint8Array(length).fill(0x41);
  bytes.set(start.subarray(0, length));
  return bytes;
}
const bmpStart = (infoSize) => {
  const bytes = startingWith(ascii("BM"));
  new DataView(bytes.buffer).setUint32(14, infoSize, true);
  return bytes;
};
const PNG_SIGNATURE = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const FILE_KINDS = [
  // [what, bytes, the kind fileKind tells]
  ["a BMP file", bmpStart(40), "BMP"],
  ["a BMP file with a 124-byte information header", bmpStart(124), "BMP"],
  ["a PNG file", startingWith(PNG_SIGNATURE), "PNG"],
  ["a GIF87a file", startingWith(ascii("GIF87a")), "GIF"],
  ["a GIF89a file", startingWith(ascii("GIF89a")), "GIF"],
  ["a JPEG file", startingWith(Uint8Array.from([0xff, 0xd8, 0xff, 0xe0])), "JPEG"],
  ["a WebP file", startingWith(ascii("RIFF\x10\x00\x00\x00WEBPVP8 ")), "WebP"],
  ["a little-endian TIFF file", startingWith(ascii("II*\x00")), "TIFF"],
  ["a big-endian TIFF file", startingWith(ascii("MM\x00*")), "TIFF"],
  ["a PNG signature in a file of 8 bytes", PNG_SIGNATURE, "PNG"],
  ["\"BM\" with an information header size of 41", bmpStart(41), "screen"],
  ["a BMP file's first 17 bytes, short of its header size", bmpStart(40).subarray(0, 17), "screen"],
  ["a RIFF file that is no WebP", startingWith(ascii("RIFF\x10\x00\x00\x00WAVEfmt ")), "screen"],
  ["\"GIF88a\"", startingWith(ascii("GIF88a")), "screen"],
  ["a PNG signature after the first 18 bytes", (() => {
    const bytes = new Uint8Array(40);
    bytes.set(PNG_SIGNATURE, 18);
    return bytes;
  })(), "screen"],
  ["the example", null, "screen"],
];

describe("picture files given as screen files", () => {
  const cases = FILE_KINDS.map(([what, bytes, kind]) => {
    const file = bytes ?? example.bytes;
    return { what, bytes: file, kind, expected: runProgram("-b", file) };
  });

  test("the program refuses the picture files and unpacks the others", () => {
    const wrong = cases.filter(({ kind, expected }) => (kind === "screen") !== (expected.bytes !== undefined));
    assert.deepEqual(wrong.map(({ what, expected }) => `${what}: ${expected.message ?? "unpacked"}`), []);
  });

  test("fileKind tells each kind, by the name in the program's message", () => {
    const wrong = cases.filter(({ bytes, kind, expected }) => fileKind(bytes) !== kind ||
      (expected.message !== undefined && !expected.message.startsWith(`Input file is a ${kind} file`)));
    assert.deepEqual(wrong.map(({ what, bytes }) => `${what}: ${fileKind(bytes)}`), []);
  });

  // Each way of unpacking, whole or fed in pieces of 1 byte or all at once.
  const fedInPieces = (size, result) => (bytes) => {
    const reader = screenReader();
    try {
      for (let at = 0; at < bytes.length; at += size) reader.feed(bytes.subarray(at, at + size));
      return reader[result]();
    } finally {
      reader.free();
    }
  };
  const ways = [
    ["screenToBmp", screenToBmp, (expected) => expected],
    ["unpack", unpack, pixelsOfBmp],
    ["a screen reader fed byte by byte, bmp()", fedInPieces(1, "bmp"), (expected) => expected],
    ["a screen reader fed at once, pixels()", fedInPieces(1 << 20, "pixels"), pixelsOfBmp],
  ];
  for (const [way, call, expectedOf] of ways) {
    test(`${way}: a picture file is refused with the program's message, naming its kind; any other is unpacked`, () => {
      const wrong = [];
      for (const { what, bytes, kind, expected } of cases) {
        const got = outcome(() => call(bytes));
        const right = expected.bytes !== undefined ? same(got.bytes, expectedOf(expected.bytes))
          : got.isError && got.message === expected.message && got.fileKind === kind && got.status === undefined;
        if (!right) wrong.push(`${what}: ${got.message ?? "unpacked"}`);
      }
      assert.deepEqual(wrong, []);
    });
  }

  test("a screen reader refuses as soon as the first 18 bytes show the kind, and keeps refusing", () => {
    const reader = screenReader();
    const png = startingWith(PNG_SIGNATURE);
    assert.equal(reader.feed(png.subarray(0, 17)), false);
    assert.throws(() => reader.feed(png.subarray(17, 18)), { message: "Input file is a PNG file, not a screen file!" });
    assert.throws(() => reader.feed(png.subarray(18)), { message: "Input file is a PNG file, not a screen file!" });
    assert.throws(() => reader.pixels(), { message: "Input file is a PNG file, not a screen file!" });
    reader.free();
  });
});

describe("a BMP file's palette", () => {
  // The example's BMP file with its palette's entries e0 and e1 swapped, or
  // entry 15's red changed by one, and the colour numbers as they were.
  const swapped = (bmp, e0, e1) => {
    const copy = bmp.slice();
    copy.set(bmp.subarray(54 + 4 * e0, 58 + 4 * e0), 54 + 4 * e1);
    copy.set(bmp.subarray(54 + 4 * e1, 58 + 4 * e1), 54 + 4 * e0);
    return copy;
  };
  const exampleBmp = example.expected.bmp;
  const withEntry = (bmp, entry, bgr) => {
    const copy = bmp.slice();
    copy.set(bgr, 54 + 4 * entry);
    return copy;
  };
  const crafted = [
    ["the example with blue and red swapped", swapped(exampleBmp, 1, 4)],
    ["the example with white one step redder", withEntry(exampleBmp, 15, [0xfc, 0xfc, 0xfd])],
    ["the example in full range", exampleBmp.map((byte, i) => (i >= 54 && i < 118 && i % 4 !== 1 ? byte | (byte >> 6) : byte))],
    ["a picture of colour 1 with red and green swapped, unused", withEntry(withEntry(bmpFile({ pixel: () => 1 }), 4, [0, 0xa8, 0]), 2, [0, 0, 0xa8])],
  ];
  test("paletteChanges is whether the program warns that -f changes the colours", () => {
    const wrong = [];
    for (const [what, bytes] of [...crafted, ...bmps.filter((file) => file.expected.screen).map((file) => [file.name, file.bytes])]) {
      const expected = runProgram("-f", bytes);
      const reader = bmpReader();
      reader.feed(bytes);
      const screen = reader.screen();
      if (!same(screen, expected.bytes) || reader.paletteChanges() !== expected.paletteWarning) {
        wrong.push(`${what}: ${reader.paletteChanges()}, the program ${expected.paletteWarning ? "warns" : "doesn't warn"}`);
      }
      reader.free();
    }
    assert.deepEqual(wrong, []);
    assert.ok(crafted.some(([, bytes]) => runProgram("-f", bytes).paletteWarning), "a crafted palette the program warns of");
  });
});

describe("pictureToPixels", () => {
  // A picture of 123 x 77 with every kind of alpha, a gradient the dithers
  // make differently of.
  const width = 123;
  const height = 77;
  const picture = new Uint8Array(4 * width * height).map((_, i) => {
    const pixel = i >> 2;
    return [(pixel % width) * 2, Math.floor(pixel / width) * 3, (pixel * 7) % 256, (pixel % 3) * 127][i % 4];
  });
  const key = (pixels) => Buffer.from(pixels).toString("base64");

  test("the defaults are auto, floyd-steinberg, linear and colour 0, and each word of each option has an effect of its own", () => {
    const explicit = pictureToPixels(picture, width, height, { fit: "auto", dither: "floyd-steinberg", light: "linear", background: 0 });
    for (const options of [undefined, {}, { fit: undefined, dither: undefined, light: undefined, background: undefined }]) {
      assert.ok(same(pictureToPixels(picture, width, height, options), explicit), JSON.stringify(options));
    }
    const choices = {
      fit: ["auto", "crop", "pad", "stretch"],
      dither: ["floyd-steinberg", "none", "atkinson", "bayer4", "bayer8"],
      light: ["linear", "srgb"],
      background: [0, 7, 15],
    };
    // Padded, so that the background shows.
    for (const [option, values] of Object.entries(choices)) {
      const results = values.map((value) => key(pictureToPixels(picture, width, height, { fit: "pad", [option]: value })));
      assert.equal(new Set(results).size, option === "fit" ? 3 : values.length, `the ${option} words give distinct pictures`);
      // auto crops a picture of this size.
      if (option === "fit") assert.equal(results[0], results[1], "auto is crop for a picture of 123 x 77");
    }
  });

  test("the RGBA in any form gives what a Uint8Array gives", () => {
    const expected = pictureToPixels(picture, width, height);
    const padded = new Uint8Array(picture.length + 5);
    padded.set(picture, 5);
    for (const [what, rgba] of [
      ["a Uint8ClampedArray", Uint8ClampedArray.from(picture)],
      ["an ArrayBuffer", picture.slice().buffer],
      ["a DataView at an offset", new DataView(padded.buffer, 5, picture.length)],
      ["a Float32Array", Float32Array.from(picture)],
      ["an array of numbers", Array.from(picture)],
    ]) {
      assert.ok(same(pictureToPixels(rgba, width, height), expected), what);
    }
  });

  // [what, rgba, width, height, options, the class it throws, what it names, words of its message]
  const rgba = picture;
  const refusals = [
    ["an unknown fit", rgba, width, height, { fit: "cover" }, RangeError, "fit", "not one of auto, crop, pad, stretch"],
    ["a fit in capitals", rgba, width, height, { fit: "Pad" }, RangeError, "fit", "the string \"Pad\""],
    ["a fit by its number", rgba, width, height, { fit: 2 }, TypeError, "fit", "the number 2"],
    ["an unknown dither", rgba, width, height, { dither: "floyd" }, RangeError, "dither", "floyd-steinberg, none, atkinson, bayer4, bayer8"],
    ["a dither of null", rgba, width, height, { dither: null }, TypeError, "dither", "null"],
    ["an unknown light", rgba, width, height, { light: "sRGB" }, RangeError, "light", "not one of linear, srgb"],
    ["a light of true", rgba, width, height, { light: true }, TypeError, "light", "a boolean"],
    ...[16, -1, 1.5, NaN, Infinity].map((value) =>
      [`a background of ${value}`, rgba, width, height, { background: value }, RangeError, "background", `is ${value}, not an integer from 0 to 15`]),
    ["a background as a string", rgba, width, height, { background: "3" }, TypeError, "background", "the string \"3\""],
    ["an option that doesn't exist", rgba, width, height, { dithering: "none" }, TypeError, "dithering", "the options are fit, dither, light, background"],
    ["options that are a string", rgba, width, height, "pad", TypeError, undefined, "The options must be an object"],
    ["a width of 0", new Uint8Array(0), 0, height, {}, RangeError, undefined, "width is 0"],
    ["a height of 1.5", rgba, width, 1.5, {}, RangeError, undefined, "height is 1.5"],
    ["a width as a string", rgba, "123", height, {}, TypeError, undefined, "width is the string \"123\""],
    ["a pixel too few", rgba.subarray(4), width, height, {}, RangeError, undefined, `= ${rgba.length} RGBA values, not ${rgba.length - 4}`],
    ["a height too many", rgba, width, height + 1, {}, RangeError, undefined, `not ${rgba.length}`],
    ["no RGBA at all", "pixels", width, height, {}, TypeError, undefined, "must be in a Uint8Array"],
    ["an RGBA value of 256", Array.from(rgba, (v, i) => (i === 9 ? 256 : v)), width, height, {}, RangeError, undefined, "at index 9 is 256"],
  ];
  test("bad options, sides, lengths and values are refused with their class, naming what is wrong", () => {
    const wrong = [];
    for (const [what, values, w, h, options, errorClass, option, words] of refusals) {
      let thrown;
      try {
        pictureToPixels(values, w, h, options);
      } catch (error) {
        thrown = error;
      }
      if (thrown?.constructor !== errorClass || thrown.option !== option || !thrown.message.includes(words)) {
        wrong.push(`${what}: ${thrown ? `${thrown.constructor.name} (${thrown.option}) ${thrown.message}` : "no error"}`);
      }
    }
    assert.deepEqual(wrong, []);
  });

  const tooLarge = (error) => error.status === Status.PICTURE_TOO_LARGE && error.message === statusText(Status.PICTURE_TOO_LARGE);
  test("more than 100 megapixels, or a side over 32768, is the library's refusal, before any value is copied", () => {
    // A value that would be refused as it is copied: the size is refused first.
    const side = new Float32Array(4 * 32769).fill(300);
    assert.throws(() => pictureToPixels(side, 32769, 1), tooLarge);
    assert.throws(() => pictureToPixels(new Uint8Array(4 * 10001 * 10000), 10001, 10000), tooLarge);
  });

  test("at the limit, 100 megapixels of one of the 16 colours are that colour", { timeout: 120000 }, () => {
    const [red, green, blue] = writtenPalette[9];
    const limit = new Uint32Array(10000 * 10000).fill(new Uint32Array(Uint8Array.from([red, green, blue, 255]).buffer)[0]);
    const pixels = pictureToPixels(new Uint8Array(limit.buffer), 10000, 10000, { fit: "crop" });
    assert.deepEqual(new Set(pixels), new Set([9]));
  });
});

// The pictures of tests/fixtures/picture-cases.txt, made by the rule of
// tests/support/picture_cases.hpp: every build of the library must give the
// digest the native one gave.
describe("the pictures every build turns into the same colour numbers", () => {
  const cases = readFileSync(join(repository, "tests", "fixtures", "picture-cases.txt"), "utf8")
    .split("\n").filter((line) => line.trim() !== "" && !line.startsWith("#"));

  // Rows of stride bytes from xorshift32, each byte the top 8 bits of the
  // next number; the gradient and alpha set on them; the picture's rows
  // then taken without the bytes past each row's end, which the library
  // never reads.
  function pictureOf({ width, height, stride, seed, content, alpha }) {
    const bytes = new Uint8Array(stride * height);
    let x = seed;
    for (let i = 0; i < bytes.length; ++i) {
      x ^= x << 13;
      x ^= x >>> 17;
      x ^= x << 5;
      bytes[i] = x >>> 24;
    }
    const rgba = new Uint8Array(4 * width * height);
    for (let row = 0; row < height; ++row) {
      for (let column = 0; column < width; ++column) {
        const at = row * stride + 4 * column;
        if (content === "gradient") {
          bytes[at] = width > 1 ? Math.floor((column * 255) / (width - 1)) : 0;
          bytes[at + 1] = height > 1 ? Math.floor((row * 255) / (height - 1)) : 0;
          bytes[at + 2] = (column + row) % 256;
        }
        if (alpha === "opaque") bytes[at + 3] = 255;
        if (alpha === "binary") bytes[at + 3] = bytes[at + 3] & 1 ? 255 : 0;
      }
      rgba.set(bytes.subarray(row * stride, row * stride + 4 * width), 4 * width * row);
    }
    return rgba;
  }

  function fnv1a(bytes) {
    let hash = 2166136261;
    for (const byte of bytes) hash = Math.imul(hash ^ byte, 16777619) >>> 0;
    return hash;
  }

  test(`each of the ${cases.length} cases gives its digest`, () => {
    assert.ok(cases.length > 0, "no cases read");
    const wrong = [];
    for (const line of cases) {
      const [width, height, stride, seed, content, alpha, fit, dither, light, background, digest] = line.trim().split(/\s+/);
      const picture = { width: Number(width), height: Number(height), stride: Number(stride), seed: Number(seed), content, alpha };
      const pixels = pictureToPixels(pictureOf(picture), picture.width, picture.height,
        { fit, dither, light, background: Number(background) });
      const got = fnv1a(pixels).toString(16).padStart(8, "0");
      if (got !== digest) wrong.push(`${line}: ${got}`);
    }
    assert.deepEqual(wrong, []);
  });
});

describe("readers fed in pieces", () => {
  function feedInPieces(reader, bytes, size) {
    for (let at = 0; at < bytes.length; at += size) {
      if (reader.feed(bytes.subarray(at, at + size))) return;
    }
  }
  const pieceSizes = [1, 7, 4096];

  test("screenReader gives what -b writes and its colour numbers", () => {
    const wrong = [];
    for (const file of screens) {
      for (const size of file.name.startsWith("more-") ? [333] : pieceSizes) {
        const reader = screenReader();
        feedInPieces(reader, file.bytes, size);
        if (!same(reader.bmp(), file.expected.bmp) || !same(reader.pixels(), file.expected.pixels)) wrong.push(`${file.name} in ${size}s`);
        reader.free();
      }
    }
    assert.deepEqual(wrong, []);
  });

  test("bmpReader gives what -f writes, or the program's refusal", () => {
    const wrong = [];
    for (const file of bmps) {
      for (const size of pieceSizes) {
        const reader = bmpReader();
        const got = outcome(() => {
          feedInPieces(reader, file.bytes, size);
          return reader.screen();
        });
        const right = file.expected.screen
          ? same(got.bytes, file.expected.screen) && same(reader.pixels(), unpack(file.expected.screen))
          : refusedAsProgram(got, file.expected.message);
        if (!right) wrong.push(`${file.name} in ${size}s`);
        reader.free();
      }
    }
    assert.deepEqual(wrong, []);
  });
});

describe("the package", () => {
  const installed = (name) => createRequire(join(project, "package.json")).resolve(`scrnconv/${name}`);
  const header = readFileSync(join(repository, "include", "scrnconv", "scrnconv.h"), "utf8");
  const libraryVersion = ["MAJOR", "MINOR", "PATCH"]
    .map((part) => new RegExp(`#define SCRNCONV_VERSION_${part} (\\d+)`).exec(header)[1]).join(".");

  test("the tarball holds the module, its types, README.md, LICENSE and package.json only, in under 200 KB", () => {
    const list = spawnSync("tar", ["-tzf", tarball], { encoding: "utf8" });
    assert.equal(list.status, 0, list.stderr);
    assert.deepEqual(list.stdout.split("\n").filter(Boolean).sort(),
      ["package/LICENSE", "package/README.md", "package/dist/index.d.ts", "package/dist/scrnconv.js", "package/package.json"]);
    assert.ok(statSync(tarball).size < 200000, `${statSync(tarball).size} bytes`);
    assert.equal(readFileSync(join(dirname(installed("package.json")), "LICENSE"), "utf8"), readFileSync(join(repository, "LICENSE"), "utf8"));
  });

  test("version is the library's and the package's", () => {
    assert.equal(scrnconv.version, libraryVersion);
    assert.equal(JSON.parse(readFileSync(installed("package.json"), "utf8")).version, libraryVersion);
  });

  test("palette is the one in the BMP files -b writes", () => {
    assert.deepEqual([...scrnconv.palette], writtenPalette.flat());
  });

  const types = () => readFileSync(join(dirname(installed("package.json")), "dist", "index.d.ts"), "utf8");
  test("index.d.ts declares exactly the values the module exports", () => {
    const declared = [...types().matchAll(/^export declare (?:const|let|function) (\w+)/gm)].map((match) => match[1]);
    assert.deepEqual(declared.sort(), Object.keys(scrnconv).sort());
  });

  test("the numbers are the header's, as the C compiler reads it, in the module and in its types", () => {
    const compiler = spawnSync("cc", ["-dM", "-E", "-x", "c", join(repository, "include", "scrnconv", "scrnconv.h")], { encoding: "utf8" });
    assert.equal(compiler.status, 0, compiler.stderr);
    const macros = Object.fromEntries([...compiler.stdout.matchAll(/^#define SCRNCONV_(\w+) (\d+)$/gm)].map(([, name, value]) => [name, Number(value)]));
    const numbers = Object.entries(scrnconv).filter(([, value]) => typeof value === "number");
    assert.ok(numbers.length > 0, "the module exports no numbers");
    assert.deepEqual(numbers.filter(([name, value]) => macros[name] !== value), []);
    // Each number, and each member of Status and BmpRefusal, as the types declare it.
    const declared = {};
    for (const [, name, value] of types().matchAll(/^export declare const (\w+): (\d+);$/gm)) declared[name] = Number(value);
    for (const [, name, body] of types().matchAll(/^export declare const (\w+): Readonly<\{\n([\s\S]*?)\n\}>;$/gm)) {
      declared[name] = Object.fromEntries([...body.matchAll(/^ {2}(\w+): (\d+);$/gm)].map(([, member, value]) => [member, Number(value)]));
    }
    assert.deepEqual(declared, Object.fromEntries([...numbers, ["Status", { ...Status }], ["BmpRefusal", { ...BmpRefusal }]]));
  });

  test("imported on its own: calls refuse and version and palette are undefined until ready, then set", () => {
    const script = `
      const scrnconv = await import("scrnconv");
      const before = [typeof scrnconv.version, typeof scrnconv.palette];
      let refusal = "none";
      try { scrnconv.unpack(new Uint8Array(0)); } catch (error) { refusal = error.message; }
      await scrnconv.ready;
      console.log(JSON.stringify({ before, refusal, version: scrnconv.version, palette: scrnconv.palette.length }));`;
    const run = spawnSync(process.execPath, ["--input-type=module", "-e", script], { cwd: project, encoding: "utf8" });
    assert.equal(run.status, 0, run.stderr);
    assert.deepEqual(JSON.parse(run.stdout), {
      before: ["undefined", "undefined"],
      refusal: "scrnconv is not ready yet: await ready first",
      version: libraryVersion,
      palette: 48,
    });
  });

  const consumer = join(here, "consumer.mts");

  test("a strict TypeScript user of every export compiles against index.d.ts", () => {
    const tsc = spawnSync("tsc", ["--noEmit", "--strict", "--target", "es2020", "--module", "node16",
      "--moduleResolution", "node16", consumer], { encoding: "utf8" });
    assert.equal(tsc.error, undefined, "tsc is missing: install Debian's node-typescript");
    assert.equal(tsc.status, 0, tsc.stdout + tsc.stderr);
  });

  test("bundled by esbuild for the browser, it runs with no Node, fetch or file system, leaving a page's module and define alone", { timeout: 60000 }, () => {
    const bundle = join(work, "consumer.js");
    const esbuild = spawnSync("esbuild", [consumer, "--bundle", "--format=iife", "--platform=browser", "--target=es2020",
      "--log-level=warning", `--outfile=${bundle}`], { encoding: "utf8" });
    assert.equal(esbuild.error, undefined, "esbuild is missing: install Debian's esbuild");
    assert.equal(esbuild.status, 0, esbuild.stderr);
    assert.equal(esbuild.stderr, "", "esbuild warns");

    // A browser's globals that the package may use: no process, require,
    // Buffer or fetch. And what a page's other scripts may have left about:
    // a CommonJS-looking module and exports, an AMD loader's define. The
    // package must touch none of them.
    let defined = false;
    const sandbox = {
      atob, TextDecoder, module: {}, exports: {}, define: Object.assign(() => { defined = true; }, { amd: {} }),
    };
    return new Promise((resolve, reject) => {
      sandbox.report = (result) => {
        try {
          assert.deepEqual([Object.keys(sandbox.module), Object.keys(sandbox.exports), defined], [[], [], false]);
          const { screen } = result;
          const bytes = (name) => Uint8Array.from(result[name]);
          assert.equal(result.version, scrnconv.version);
          assert.ok(same(bytes("bmp"), screenToBmp(Uint8Array.from(screen))), "bmp");
          assert.ok(same(bytes("back"), screen), "back");
          assert.ok(same(bytes("unpacked"), unpack(Uint8Array.from(screen))), "unpacked");
          assert.ok(same(bytes("nearest"), unpack(Uint8Array.from(screen))), "nearest");
          assert.equal(result.changed, PIXELS);
          assert.equal(result.read.done, true);
          assert.ok(same(Uint8Array.from(result.read.bmp), result.bmp), "read.bmp");
          assert.ok(same(Uint8Array.from(result.read.pixels), result.unpacked), "read.pixels");
          assert.ok(same(bytes("readScreen"), screen), "readScreen");
          assert.equal(result.paletteChanges, false);
          const rgba = new Uint8Array(4 * PIXELS);
          unpack(Uint8Array.from(screen)).forEach((n, i) =>
            rgba.set([scrnconv.palette[3 * n], scrnconv.palette[3 * n + 1], scrnconv.palette[3 * n + 2] + 1, 255], 4 * i));
          const fitted = pictureToPixels(rgba, 320, 200, { fit: "pad", dither: "atkinson", light: "srgb", background: 4 });
          assert.ok(same(bytes("fitted"), fitted), "fitted");
          assert.equal(result.kind, "BMP");
          assert.deepEqual({ ...result.facts }, bmpRefusal(bytes("bmp").subarray(0, 40)));
          assert.equal(result.facts.refusal, BmpRefusal.HEADERS_CUT);
          assert.equal(result.taken, true);
          assert.deepEqual({ ...result.notScreen }, { message: "Input file is a BMP file, use -f to pack it!", fileKind: "BMP" });
          assert.deepEqual({ ...result.optionError }, { name: "RangeError", option: "background" });
          assert.equal(result.isBmp, true);
          const { message, status } = outcome(() => bmpToScreen(new Uint8Array(10)));
          assert.deepEqual({ ...result.refusal }, { message, status });
          assert.deepEqual({ ...result.valueError }, { name: "RangeError", index: 77 });
          assert.equal(result.statusText, statusText(Status.NOT_IN_PALETTE));
          resolve();
        } catch (error) {
          reject(error);
        }
      };
      vm.runInNewContext(readFileSync(bundle, "utf8"), sandbox);
    });
  });
});
