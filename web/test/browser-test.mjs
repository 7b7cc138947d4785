// SPDX-License-Identifier: MIT
// The browser test of web/scrnconv.html: headless Chromium, driven through
// the DevTools protocol (puppeteer-core), opens the page from file:// and is
// given the example and the files of test-files.mjs through the page's own
// controls; what the page offers for download must be the bytes that the
// native program writes for the same file, its messages the program's, its
// canvas the unpacked picture. Any request beyond the page's own file and
// its downloads, and any error in the console, fails the test.
//
// Use: node web/test/browser-test.mjs --program build/scrnconv --timing NATIVE_TIMING
//        [--page web/scrnconv.html] [--screenshot docs/web.png] [--chromium PATH] [--keep]
// The last line is "N passed, N failed".
import { execFileSync, spawnSync } from "node:child_process";
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync, writeFileSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { parseArgs } from "node:util";
import { unzipSync } from "fflate";
import puppeteer from "puppeteer-core";

import { HEIGHT, WIDTH, bmpFile, bmpHeaderFacts, moreRandomScreenFiles, regressionFiles, testFiles } from "./test-files.mjs";


const repository = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const { values: options } = parseArgs({
  options: {
    program: { type: "string", default: join(repository, "build", "scrnconv") },
    timing: { type: "string" },
    page: { type: "string", default: join(repository, "web", "scrnconv.html") },
    screenshot: { type: "string" },
    chromium: { type: "string", default: process.env.CHROMIUM ?? "chromium" },
    keep: { type: "boolean", default: false }, // keep the files made, the downloads and a 200 % screenshot
  },
});

const WHAT_TO_DO = {
  "Can't find input bitmap, or not 16 colours!":
    "Save the picture as a PNG file (or a 24-bit BMP file) and give it to this page: a picture of 320 x 200 " +
    "in the 16 colours is packed by its colours, whatever order a palette has, and any other is fitted to the screen.",
  "Input bitmap should be 320x200 16 colours!":
    "This page fits a picture of any size to the screen, but the browser can't read this one: " +
    "if your editor opens it, save it as a PNG file and give that to this page.",
};
const TOO_LARGE_TO_DO = "Scale the picture down in your editor to 100 megapixels or fewer, each side at most " +
  "32768 pixels, and give it to this page: it is fitted to the screen.";

// Whether a picture is beyond what the library takes (more than 100
// megapixels, or a side over 32768), and what the page says of its headers.
const isTooLarge = ({ width, height }) => width * height > 100_000_000 || width > 32768 || height > 32768;
const declaredText = ({ width, height }) => `The picture declares ${width} × ${height} pixels, ` +
  `${width * height > 100_000_000 ? "more than 100 megapixels" : "wider or taller than 32768"}: it is refused without being decoded.`;
// What the advice on a refused BMP file says of why -f refuses it (the
// library's reason, scrnconv.bmpRefusal), from what its headers declare.
const REASON_WORDS = {
  TAKEN: () => "",
  NO_SIGNATURE: () => "does not start with “BM”",
  HEADERS_CUT: () => "cut short",
  PLANES: ({ planes }) => `${planes} colour planes`,
  BITS_PER_PIXEL: ({ bitsPerPixel }) => `${bitsPerPixel} bits a pixel`,
  COMPRESSED: () => "It is compressed",
  TOP_DOWN: () => "top row first",
  TOO_LARGE: ({ width, height }) => `${width} × ${height} pixels`,
  OTHER_SIZE: ({ width, height }) => `${width} × ${Math.abs(height)} pixels`,
};

// The size a BMP file's headers declare.
function bmpDeclares(bytes) {
  if (bytes.length < 26) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return { width: view.getInt32(18, true), height: Math.abs(view.getInt32(22, true)) };
}
// The page's memory ends at 256 MiB: for a BMP file whose declared picture
// can't be had within that, it says what the program says with the same
// ceiling (see docs/web.md).
const MEMORY_CEILING_KIB = 262144;

// ---- checks -------------------------------------------------------------
let passed = 0;
let failed = 0;
function check(what, ok, detail = "") {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    console.log(`FAIL: ${what}${detail ? `: ${detail}` : ""}`);
  }
  return ok;
}
const same = (a, b) => a !== undefined && b !== undefined && a.length === b.length && Buffer.from(a).equals(Buffer.from(b));
function firstDifference(a, b) {
  if (a.length !== b.length) return `${a.length} bytes instead of ${b.length}`;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return `byte ${i} is ${a[i]}, not ${b[i]}`;
  return "";
}
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const base64 = (bytes) => Buffer.from(bytes).toString("base64");

// ---- the native program -------------------------------------------------
const work = mkdtempSync(join(tmpdir(), "scrnconv-web-test-"));
const program = resolve(options.program);

function runProgram(option, input, output, ceilingKiB) {
  const command = ceilingKiB === undefined ? [program, option, input, output]
    : ["bash", "-c", `ulimit -v ${ceilingKiB}; exec "$0" "$@"`, program, option, input, output];
  rmSync(output, { force: true });
  const run = spawnSync(command[0], command.slice(1), { encoding: "latin1" });
  const lines = run.stdout.split("\n").filter((line) => line !== "");
  let bytes;
  try {
    bytes = run.status === 0 ? new Uint8Array(readFileSync(output)) : undefined;
  } catch {
    bytes = undefined;
  }
  // -f warns when the palette changes the colours of the pixel values it packs.
  return { status: run.status, message: lines.at(-1), bytes, paletteWarning: run.stderr.includes("palette is not the 16 colours") };
}

// The picture of the BMP file that -b writes: colour numbers, and RGBA through its palette.
function pictureOfBmp(bmp) {
  const pixels = new Uint8Array(WIDTH * HEIGHT);
  const rgba = new Uint8Array(4 * WIDTH * HEIGHT);
  for (let y = 0; y < HEIGHT; ++y) {
    for (let x = 0; x < WIDTH; ++x) {
      const byte = bmp[118 + (HEIGHT - 1 - y) * 160 + (x >> 1)];
      const n = x % 2 ? byte & 15 : byte >> 4;
      pixels[y * WIDTH + x] = n;
      rgba.set([bmp[54 + 4 * n + 2], bmp[54 + 4 * n + 1], bmp[54 + 4 * n], 255], 4 * (y * WIDTH + x));
    }
  }
  return { pixels, rgba };
}

// What the program does with each file: for a screen file the BMP file and
// its picture; for a BMP file the screen file (and the picture it unpacks
// to) or the message, with the memory ceiling too.
function expectations(files) {
  mkdirSync(join(work, "in"));
  for (const file of files) {
    const input = join(work, "in", file.name);
    writeFileSync(input, file.bytes);
    file.path = input;
    if (file.kind === "screen") {
      const run = runProgram("-b", input, join(work, "out.bmp"));
      if (!check(`${file.name}: the program unpacks it`, run.status === 0, run.message)) continue;
      file.expected = { bmp: run.bytes, ...pictureOfBmp(run.bytes) };
    } else {
      const run = runProgram("-f", input, join(work, "out.qz1"));
      const capped = runProgram("-f", input, join(work, "out.qz1"), MEMORY_CEILING_KIB);
      if (run.status === 0) {
        check(`${file.name}: the program packs it the same within ${MEMORY_CEILING_KIB} KiB`, same(run.bytes, capped.bytes), capped.message);
        const back = runProgram("-b", join(work, "out.qz1"), join(work, "back.bmp"));
        file.expected = { screen: run.bytes, paletteWarning: run.paletteWarning, ...pictureOfBmp(back.bytes) };
      } else {
        file.expected = { message: capped.message, unbounded: run.message };
      }
    }
  }
}

// ---- the browser --------------------------------------------------------
const chromiumPath = options.chromium.includes("/") ? options.chromium
  : execFileSync("sh", ["-c", `command -v ${options.chromium}`], { encoding: "utf8" }).trim();
const pageUrl = pathToFileURL(resolve(options.page)).href;
const downloads = join(work, "downloads");
mkdirSync(downloads);

const browser = await puppeteer.launch({
  executablePath: chromiumPath,
  headless: true,
  userDataDir: join(work, "profile"),
  args: [
    // Chromium refuses to start as root with its sandbox on; users aren't root.
    ...(process.getuid?.() === 0 ? ["--no-sandbox"] : []),
    "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--no-first-run", "--disable-quic", "--disable-extensions",
  ],
});
const session = await browser.target().createCDPSession();
await session.send("Browser.setDownloadBehavior", { behavior: "allowAndName", downloadPath: downloads, eventsEnabled: true });
const started = new Map();
let onBegin = null;
let onComplete = null;
session.on("Browser.downloadWillBegin", (event) => {
  started.set(event.guid, event.suggestedFilename);
  onBegin?.();
});
session.on("Browser.downloadProgress", (event) => {
  if (event.state === "completed") onComplete?.(event.guid);
});
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
let downloadRetries = 0;

// Clicks (or presses a key) and returns the file downloaded. Chromium drops
// a download that follows others too closely (about ten a second): if none
// begins within a second, the same action is done again, up to three times.
async function download(act) {
  for (let attempt = 1; attempt <= 3; ++attempt) {
    let begun = false;
    onBegin = () => (begun = true);
    const completed = new Promise((resolve) => (onComplete = resolve));
    await act();
    for (let waited = 0; !begun && waited < 1000; waited += 10) await sleep(10);
    if (!begun) {
      ++downloadRetries;
      continue;
    }
    const guid = await Promise.race([completed, sleep(10_000).then(() => null)]);
    if (guid === null) throw new Error("a download began but did not complete within 10 s");
    return { name: started.get(guid), bytes: new Uint8Array(readFileSync(join(downloads, guid))) };
  }
  throw new Error("no download began after three tries");
}

const unexpected = [];
async function openPage({ width = 1280, height = 900, scale = 1 } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width, height, deviceScaleFactor: scale });
  page.on("request", (request) => {
    const url = request.url();
    if (url !== pageUrl && !url.startsWith("blob:file://")) unexpected.push(`request for ${url}`);
  });
  page.on("console", (message) => {
    if (message.type() === "error") unexpected.push(`console error: ${message.text()}`);
  });
  page.on("pageerror", (error) => unexpected.push(`page error: ${error.message}`));
  await page.goto(pageUrl, { waitUntil: "load" });
  await page.waitForFunction(() => document.documentElement.dataset.ready === "true", { timeout: 10_000 });
  // Helpers for moving bytes between this process and the page.
  await page.evaluate(() => {
    globalThis.testBytes = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
    globalThis.testBase64 = (bytes) => {
      let binary = "";
      for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(binary);
    };
  });
  return page;
}

// A real click (a user's gesture, which downloads need) on the element under root.
const click = (root, selector) => async () => (await root.$(selector)).click();

const cardCount = (page) => page.$$eval("#cards .card", (cards) => cards.length);

// Gives the files to the page through one of its file choosers and returns their cards.
async function open(page, chooser, paths) {
  const before = await cardCount(page);
  const input = await page.$(chooser);
  await input.uploadFile(...paths);
  await page.waitForFunction((count) => {
    const cards = document.querySelectorAll("#cards .card");
    return cards.length === count && [...cards].every((card) => card.dataset.state);
  }, { timeout: 20_000 }, before + paths.length);
  return (await page.$$("#cards .card")).slice(before);
}

// The first difference between a card's canvas and the expected RGBA, or "".
function canvasDifference(card, rgba) {
  return card.evaluate((element, expected) => {
    const canvas = element.querySelector("canvas.screen");
    if (element.querySelector(".picture").hidden) return "no picture shown";
    if (canvas.width !== 320 || canvas.height !== 200) return `canvas ${canvas.width} x ${canvas.height}`;
    const got = canvas.getContext("2d").getImageData(0, 0, 320, 200).data;
    const want = testBytes(expected);
    for (let i = 0; i < want.length; ++i) {
      if (got[i] !== want[i]) return `pixel (${(i >> 2) % 320}, ${Math.floor((i >> 2) / 320)}) differs`;
    }
    return "";
  }, base64(rgba));
}

// The first difference between a PNG file's pixels and the expected RGBA, or "".
function pngDifference(page, png, rgba, width, height) {
  return page.evaluate(async (pngText, expected, w, h) => {
    const bitmap = await createImageBitmap(new Blob([testBytes(pngText)], { type: "image/png" }));
    if (bitmap.width !== w || bitmap.height !== h) return `${bitmap.width} x ${bitmap.height}, not ${w} x ${h}`;
    const canvas = new OffscreenCanvas(w, h);
    const context = canvas.getContext("2d");
    context.drawImage(bitmap, 0, 0);
    const got = context.getImageData(0, 0, w, h).data;
    const want = testBytes(expected);
    for (let i = 0; i < want.length; ++i) if (got[i] !== want[i]) return `pixel ${i >> 2} differs`;
    return "";
  }, base64(png), base64(rgba), width, height);
}

// The picture scaled by repeating pixels: output pixel (x, y) is source pixel
// (floor(x * 320 / width), floor(y * 200 / height)).
function scaled(rgba, width, height) {
  const out = new Uint8Array(4 * width * height);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const from = 4 * (Math.floor((y * HEIGHT) / height) * WIDTH + Math.floor((x * WIDTH) / width));
      out.set(rgba.subarray(from, from + 4), 4 * (y * width + x));
    }
  }
  return out;
}

// ---- the tests ----------------------------------------------------------
const files = testFiles(repository);
const example = files[0];
expectations(files);
const screens = files.filter((file) => file.kind === "screen" && file.expected);
const bmps = files.filter((file) => file.kind === "bmp" && file.expected);

async function testScreenFiles(page) {
  // Several at once, in groups.
  for (let i = 0; i < screens.length; i += 8) {
    const group = screens.slice(i, i + 8);
    const cards = await open(page, "#choose-screen", group.map((file) => file.path));
    for (const [index, file] of group.entries()) {
      const card = cards[index];
      check(`${file.name}: shown as a screen file`, (await card.evaluate((c) => c.dataset.kind + c.dataset.state)) === "screendone");
      const got = await download(click(card, "a.bmp"));
      check(`${file.name}: the BMP download is the program's (${file.what})`, same(got.bytes, file.expected.bmp), firstDifference(got.bytes, file.expected.bmp));
      check(`${file.name}: the BMP download's name`, got.name === file.name.replace(/\.[^.]*$/, "") + ".bmp", got.name);
      const difference = await canvasDifference(card, file.expected.rgba);
      check(`${file.name}: the canvas is the unpacked picture`, difference === "", difference);
    }
  }
}

async function testBmpFiles(page) {
  for (let i = 0; i < bmps.length; i += 8) {
    const group = bmps.slice(i, i + 8);
    const cards = await open(page, "#choose-picture", group.map((file) => file.path));
    for (const [index, file] of group.entries()) {
      const card = cards[index];
      const state = await card.evaluate((c) => c.dataset.state);
      if (file.expected.screen && !file.expected.paletteWarning) {
        if (!check(`${file.name}: packed (${file.what})`, state === "done", `state ${state}`)) continue;
        const got = await download(click(card, "a.screen"));
        check(`${file.name}: the screen file download is the program's`, same(got.bytes, file.expected.screen), firstDifference(got.bytes, file.expected.screen));
        const difference = await canvasDifference(card, file.expected.rgba);
        check(`${file.name}: the canvas is the packed picture`, difference === "", difference);
      } else if (state !== "refused") {
        // -f refuses it (or packs pixel values the palette gives other
        // colours), but the browser reads it as a picture: packed by its
        // colours, or fitted and dithered.
        await checkPackedByColour(page, card, file, state);
      } else {
        // Refused only when the browser can't read it, or it is too large.
        const declared = bmpDeclares(file.bytes);
        const tooLarge = declared !== null && isTooLarge(declared);
        if (!tooLarge) check(`${file.name}: refused only when the browser can't read it`, (await browserDecoding(page, file.bytes)) === null);
        const shown = await card.evaluate((c) => ({
          message: c.querySelector(".message").textContent,
          todo: c.querySelector(".what-to-do").textContent,
          downloads: c.querySelectorAll("a[download]").length,
        }));
        check(`${file.name}: the program's message`, shown.message === file.expected.message, `"${shown.message}", not "${file.expected.message}"`);
        if (tooLarge) {
          check(`${file.name}: what to do about it`, shown.todo === `${declaredText(declared)} ${TOO_LARGE_TO_DO}`, shown.todo);
        } else {
          check(`${file.name}: what to do about it`, shown.todo.includes(WHAT_TO_DO[file.expected.message]), shown.todo);
          const reason = file.refusal && REASON_WORDS[file.refusal](bmpHeaderFacts(file.bytes));
          if (reason) check(`${file.name}: says why -f refuses it (${file.refusal})`, shown.todo.includes(reason), shown.todo);
        }
        check(`${file.name}: nothing to download`, shown.downloads === 0);
      }
    }
  }
}

const NOT_16 = "Can't find input bitmap, or not 16 colours!";

// The browser's own decoding of a file, { width, height, rgba }, or null.
async function browserDecoding(page, bytes) {
  const decoded = await page.evaluate(async (text) => {
    try {
      const bitmap = await createImageBitmap(new Blob([testBytes(text)]), { colorSpaceConversion: "none", premultiplyAlpha: "none" });
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext("2d");
      context.drawImage(bitmap, 0, 0);
      return { width: bitmap.width, height: bitmap.height, rgba: testBase64(context.getImageData(0, 0, bitmap.width, bitmap.height).data) };
    } catch {
      return null;
    }
  }, base64(bytes));
  return decoded && { ...decoded, rgba: new Uint8Array(Buffer.from(decoded.rgba, "base64")) };
}

// The colour numbers the library makes of a picture with these options
// (pictureToPixels, through the page's scripting interface).
async function fittedPixels(page, { width, height, rgba }, options = {}) {
  const text = await page.evaluate((picture, w, h, chosen) =>
    testBase64(scrnconv.pictureToPixels(testBytes(picture), w, h, chosen)), base64(rgba), width, height, options);
  return new Uint8Array(Buffer.from(text, "base64"));
}

// A picture packed by its colours: its screen file, unpacked by the
// program, is the browser's picture of the file; or fitted and dithered:
// its screen file is what -f writes for the colour numbers the library
// makes of the browser's picture, with the pixels outside the 16 of a
// picture of 320 x 200 counted and marked.
async function checkPackedByColour(page, card, file, state) {
  const decoded = await browserDecoding(page, file.bytes);
  if (!check(`${file.name}: read by the browser (${file.what})`, decoded !== null, state)) return;
  if (state === "done") {
    const got = await download(click(card, "a.screen"));
    writeFileSync(join(work, "by-colour.qz1"), got.bytes);
    const back = runProgram("-b", join(work, "by-colour.qz1"), join(work, "by-colour.bmp"));
    check(`${file.name}: packed by its colours (${file.what})`, same(pictureOfBmp(back.bytes).rgba, decoded.rgba));
  } else if (check(`${file.name}: packed, or fitted and dithered (${file.what})`, state === "fitted", `state ${state}`)) {
    const expected = programPack(await fittedPixels(page, decoded));
    const got = await download(click(card, "a.screen"));
    check(`${file.name}: fitted and dithered as the library does it (${file.what})`, same(got.bytes, expected), firstDifference(got.bytes, expected));
    if (decoded.width === WIDTH && decoded.height === HEIGHT) {
      const shown = await card.evaluate((c) => ({
        count: Number(c.querySelector(".count").textContent.split(" ")[0].replaceAll(",", "")),
        marked: Number(c.querySelector("canvas.marks").dataset.marked),
        foreign: c.querySelector(".foreign").checkVisibility(),
      }));
      check(`${file.name}: its pixels outside the 16 counted and marked`, !shown.foreign || (shown.count > 0 && shown.count === shown.marked), JSON.stringify(shown));
    }
  }
}

// The scripting interface on every file, and on more of them.
async function testScriptingInterface(page) {
  const header = readFileSync(join(repository, "include", "scrnconv", "scrnconv.h"), "utf8");
  const version = ["MAJOR", "MINOR", "PATCH"].map((p) => new RegExp(`SCRNCONV_VERSION_${p} (\\d+)`).exec(header)[1]).join(".");
  const shown = await page.evaluate(() => ({ version: scrnconv.version, text: document.getElementById("version").textContent }));
  check("scrnconv.version is the library's", shown.version === version && shown.text === version, JSON.stringify(shown));

  const extra = [...regressionFiles(repository), ...moreRandomScreenFiles(150)];
  mkdirSync(join(work, "extra"));
  for (const file of extra) {
    file.path = join(work, "extra", file.name);
    writeFileSync(file.path, file.bytes);
    if (file.kind === "screen") {
      const run = runProgram("-b", file.path, join(work, "out.bmp"));
      file.expected = { bmp: run.bytes, ...pictureOfBmp(run.bytes) };
      const pack = runProgram("-f", join(work, "out.bmp"), join(work, "out.qz1"));
      file.expected.packed = pack.bytes;
    } else {
      const run = runProgram("-f", file.path, join(work, "out.qz1"), MEMORY_CEILING_KIB);
      file.expected = run.status === 0 ? { screen: run.bytes } : { message: run.message };
    }
  }
  for (const file of [...files.filter((f) => f.expected), ...extra]) {
    const result = await page.evaluate((text, kind) => {
      const bytes = testBytes(text);
      if (kind === "screen") {
        const pixels = scrnconv.unpack(bytes);
        return { bmp: testBase64(scrnconv.screenToBmp(bytes)), pixels: testBase64(pixels), packed: testBase64(scrnconv.pack(pixels)) };
      }
      try {
        return { screen: testBase64(scrnconv.bmpToScreen(bytes)) };
      } catch (error) {
        return { message: error.message, isError: error instanceof Error };
      }
    }, base64(file.bytes), file.kind);
    const { expected } = file;
    if (file.kind === "screen") {
      check(`scrnconv.screenToBmp(${file.name})`, same(Buffer.from(result.bmp, "base64"), expected.bmp));
      check(`scrnconv.unpack(${file.name})`, same(Buffer.from(result.pixels, "base64"), expected.pixels));
      if (expected.packed) check(`scrnconv.pack(unpack(${file.name})) is -f of the -b file`, same(Buffer.from(result.packed, "base64"), expected.packed));
    } else if (expected.screen) {
      check(`scrnconv.bmpToScreen(${file.name})`, result.screen !== undefined && same(Buffer.from(result.screen, "base64"), expected.screen), result.message);
    } else {
      check(`scrnconv.bmpToScreen(${file.name}) throws the program's message`, result.isError && result.message === expected.message, `${result.message} / ${expected.message}`);
    }
  }
  // A huge declared picture after another: each meets the same empty heap.
  const sizes = [200, 250, 200, 250];
  const sequence = await page.evaluate((list) => list.map((text) => {
    try {
      scrnconv.bmpToScreen(testBytes(text));
      return "packed";
    } catch (error) {
      return error.message;
    }
  }), sizes.map((mib) => base64(bmpFile({ width: 32000, height: Math.floor((mib * 1048576) / 16000), rows: false }))));
  check("declared pictures of 200 and 250 MiB, one after the other: each the wrong size",
    sequence.every((message) => message === "Input bitmap should be 320x200 16 colours!"), sequence.join(" | "));

  const misuse = await page.evaluate(() => {
    const attempt = (call) => {
      try {
        call();
        return "no error";
      } catch (error) {
        return `${error.constructor.name}: ${error.message}`;
      }
    };
    const pixels = new Uint8Array(64000);
    pixels[123] = 16;
    return {
      badPixel: attempt(() => scrnconv.pack(pixels)),
      shortPixels: attempt(() => scrnconv.pack(new Uint8Array(10))),
      notBytes: attempt(() => scrnconv.screenToBmp("testcard.qz1")),
      empty: scrnconv.screenToBmp(new Uint8Array(0)).length,
    };
  });
  check("scrnconv.pack refuses a colour number above 15, naming its index",
    misuse.badPixel === "RangeError: The colour number at index 123 is 16, not an integer from 0 to 15", misuse.badPixel);
  check("scrnconv.pack takes 64000 colour numbers only", misuse.shortPixels.startsWith("RangeError"), misuse.shortPixels);
  check("a string is not a file", misuse.notBytes.startsWith("TypeError"), misuse.notBytes);
  check("an empty screen file is a picture of colour 0", misuse.empty === 32118);

  const rule = await page.evaluate((text) => {
    const rgba = testBytes(text);
    const exact = scrnconv.rgbaToPixels(rgba);
    rgba.set([1, 2, 3], 4 * 777);
    let refusal;
    try {
      scrnconv.rgbaToPixels(rgba);
    } catch (error) {
      refusal = { message: error.message, status: error.status, changed: error.changed };
    }
    const nearest = scrnconv.rgbaToPixels(rgba, { nearest: true });
    return { exact: testBase64(exact.pixels), changed: exact.changed, refusal, nearestChanged: nearest.changed, at777: nearest.pixels[777] };
  }, base64(example.expected.rgba));
  check("scrnconv.rgbaToPixels: the example's colours are its colour numbers", rule.changed === 0 &&
    same(Buffer.from(rule.exact, "base64"), example.expected.pixels));
  check("scrnconv.rgbaToPixels: a colour outside the 16 throws, with the count", rule.refusal?.status === 8 &&
    rule.refusal.changed === 1 && rule.refusal.message.startsWith("1 of the 64000 pixels are none of the 16 colours"), JSON.stringify(rule.refusal));
  check("scrnconv.rgbaToPixels with nearest: mapped", rule.nearestChanged === 1 && rule.at777 === 0, JSON.stringify(rule));
}

// Drops files of these names and bytes on the page, as a file manager would;
// their cards, once each is read.
async function drop(page, list) {
  const before = await cardCount(page);
  await page.evaluate((items) => {
    const transfer = new DataTransfer();
    for (const { name, text } of items) transfer.items.add(new File([testBytes(text)], name));
    document.body.dispatchEvent(new DragEvent("dragover", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, list.map(({ name, bytes }) => ({ name, text: base64(bytes) })));
  await page.waitForFunction((count) => {
    const cards = document.querySelectorAll("#cards .card");
    return cards.length === count && [...cards].every((card) => card.dataset.state);
  }, {}, before + list.length);
  return (await page.$$("#cards .card")).slice(before);
}

// Dropped files: the kind by the name, and the button that reads a file the other way.
async function testDropAndOtherWay(page) {
  const plain = bmps.find((file) => file.name === "plain.bmp");
  const cards = await drop(page, [
    { name: "dropped.qz1", bytes: example.bytes },
    { name: "dropped.BMP", bytes: plain.bytes },
    { name: "not-really.bmp", bytes: example.bytes },
  ]);
  const kinds = await Promise.all(cards.map((card) => card.evaluate((c) => `${c.dataset.kind} ${c.dataset.state}`)));
  check("dropped files: decided by the name", kinds.join(", ") === "screen done, bmp done, picture refused", kinds.join(", "));
  const bmp = await download(click(cards[0], "a.bmp"));
  check("dropped screen file: the BMP download is the program's", same(bmp.bytes, example.expected.bmp));
  const screen = await download(click(cards[1], "a.screen"));
  check("dropped BMP file: the screen file download is the program's", same(screen.bytes, plain.expected.screen));
  check("dropped BMP file: the screen file is named after it", screen.name === "dropped.qz1", screen.name);

  const refusal = await cards[2].evaluate((c) => c.querySelector(".what-to-do").textContent);
  check("a .bmp that isn't one: says it doesn't start with BM", refusal.includes("does not start with “BM”"), refusal);
  await click(cards[2], "button.other-way")();
  await page.waitForFunction(() => document.querySelector("#cards .card:last-child")?.dataset.state === "done");
  const again = await page.$("#cards .card:last-child");
  check("read the other way: now a screen file", (await again.evaluate((c) => c.dataset.kind)) === "screen");
  const other = await download(click(again, "a.bmp"));
  check("read the other way: the BMP download is the program's", same(other.bytes, example.expected.bmp));
  check("read the other way: the canvas is the picture", (await canvasDifference(again, example.expected.rgba)) === "");
}

// Names as a drop may give them, and what the downloads and the ZIP file's
// entries are called: the last part alone, without control characters or
// leading dots and spaces, so that nothing is saved or unzipped outside the
// folder chosen, or hidden in it. A name given for a BMP file (its download
// a screen file) gets the example BMP file, any other the example.
const HOSTILE_NAMES = [
  ["..\\..\\evil.bmp", "evil.qz1"],
  ["../../up.bmp", "up.qz1"],
  ["/etc/passwd.bmp", "passwd.qz1"],
  ["C:\\Users\\me\\card.bmp", "card.qz1"],
  ["\u0000evil.qz1", "evil.bmp"],
  ["tab\there\u007f\u0007\u009b.qz1", "tabhere.bmp"],
  [" . .hidden.qz1", "hidden.bmp"],
  ["", "picture.bmp"],
  ["...", "picture.bmp"],
  ["folder/", "picture.bmp"],
];

async function testHostileNames(page) {
  await page.click("#remove-all");
  const plain = bmps.find((file) => file.name === "plain.bmp");
  const packs = (saved) => saved.endsWith(".qz1");
  const cards = await drop(page, HOSTILE_NAMES.map(([name, saved]) => ({ name, bytes: packs(saved) ? plain.bytes : example.bytes })));
  for (const [index, [name, saved]] of HOSTILE_NAMES.entries()) {
    const got = await download(click(cards[index], packs(saved) ? "a.screen" : "a.bmp"));
    check(`the name ${JSON.stringify(name)}: downloaded as ${saved}`, got.name === saved, JSON.stringify(got.name));
  }
  const png = await download(click(cards[1], "button.png"));
  check("the name \"../../up.bmp\": its PNG downloaded as up.png", png.name === "up.png", JSON.stringify(png.name));

  const zip = await download(click(page, "#download-all"));
  const names = Object.keys(unzipSync(zip.bytes)).sort();
  const wanted = ["card.qz1", "evil.bmp", "evil.qz1", "hidden.bmp", "passwd.qz1", "picture (2).bmp", "picture (3).bmp",
    "picture.bmp", "tabhere.bmp", "up.qz1"];
  check("hostile names: the ZIP file's entries", names.join(" | ") === wanted.join(" | "), names.map((n) => JSON.stringify(n)).join(" "));

  // A name typed for the screen file is held to the same rule.
  const field = await cards[1].$("input[type=text]");
  await field.click({ clickCount: 3 });
  await page.keyboard.type("../..\\typed.qz1");
  const typed = await download(click(cards[1], "a.screen"));
  check("a typed name \"../..\\typed.qz1\": downloaded as typed.qz1", typed.name === "typed.qz1", JSON.stringify(typed.name));
  await page.click("#remove-all");
}

// The PNG downloads, the pixel shapes and sizes, and the pointer read-out.
async function testPicture(page) {
  const [card] = await open(page, "#choose-screen", [example.path]);
  const png = await download(click(card, "button.png"));
  check("PNG, 320 x 200: named after the file", png.name === "testcard.png", png.name);
  const difference = await pngDifference(page, png.bytes, example.expected.rgba, WIDTH, HEIGHT);
  check("PNG, 320 x 200: pixel for pixel the picture", difference === "", difference);

  await page.click("input[name=shape][value=screen]");
  await page.select("#scale", "2");
  const box = await card.$eval("canvas.screen", (canvas) => canvas.getBoundingClientRect().toJSON());
  check("4:3 at 2 x: the picture is 640 x 480", Math.round(box.width) === 640 && Math.round(box.height) === 480, JSON.stringify(box));
  const shown = await download(click(card, "button.png-shown"));
  const shownDifference = await pngDifference(page, shown.bytes, scaled(example.expected.rgba, 640, 480), 640, 480);
  check("PNG as shown, 4:3 at 2 x: 640 x 480, each pixel repeated", shownDifference === "", shownDifference);
  await page.click("input[name=shape][value=square]");
  await page.select("#scale", "3");
  const square = await card.$eval("canvas.screen", (canvas) => {
    canvas.scrollIntoView();
    return canvas.getBoundingClientRect().toJSON();
  });
  check("square pixels at 3 x: the picture is 960 x 600", Math.round(square.width) === 960 && Math.round(square.height) === 600, JSON.stringify(square));

  // The pointer over pixel (100, 50), and the shape nearest neighbour gives it.
  await page.mouse.move(square.left + 100 * 3 + 1.5, square.top + 50 * 3 + 1.5);
  const readout = await card.$eval(".pointer", (p) => p.textContent);
  const colour = example.expected.pixels[50 * WIDTH + 100];
  check("the pointer's pixel and colour", readout.startsWith(`x 100, y 50: colour ${colour} (`), readout);
  const legend = await page.$$eval("#palette li", (items) => items.map((item) => item.textContent.trim()));
  check("the 16 colours with their numbers", legend.length === 16 && legend.every((text, n) => text.startsWith(`${n}: `)), legend.join(" | "));
  const swatches = await page.$$eval("#palette .swatch", (items) => items.map((item) => getComputedStyle(item).backgroundColor));
  const bmpPalette = example.expected.bmp;
  const paletteRgb = Array.from({ length: 16 }, (_, n) => `rgb(${bmpPalette[54 + 4 * n + 2]}, ${bmpPalette[54 + 4 * n + 1]}, ${bmpPalette[54 + 4 * n]})`);
  check("the swatches are the BMP file's palette", swatches.join() === paletteRgb.join(), swatches.join(" "));
  await page.select("#scale", "fit");
}

// Keyboard alone: choose a file, move over the picture, download the BMP file.
async function testKeyboard(page) {
  const reach = async (test, what) => {
    for (let i = 0; i < 60; ++i) {
      await page.keyboard.press("Tab");
      if (await page.evaluate(test)) return true;
    }
    return check(`keyboard: ${what} can be reached with Tab`, false);
  };
  if (!(await reach(() => document.activeElement?.textContent.startsWith("Choose screen files"), "the screen file chooser"))) return;
  // puppeteer turns on catching the file chooser with a message of its own,
  // which a key pressed at once can overtake: then the chooser opens
  // uncaught and headless Chromium closes it. So Enter is pressed again.
  let chooser = null;
  for (let attempt = 1; attempt <= 3 && chooser === null; ++attempt) {
    const waiting = page.waitForFileChooser({ timeout: 2000 }).catch(() => null);
    await sleep(50);
    await page.keyboard.press("Enter");
    chooser = await waiting;
  }
  if (!check("keyboard: Enter on the button opens the file chooser", chooser !== null)) return;
  await chooser.accept([example.path]);
  await page.waitForFunction(() => document.querySelector("#cards .card:last-child")?.dataset.state === "done");
  if (!(await reach(() => document.activeElement === document.querySelector("#cards .card:last-child canvas.screen"), "the picture"))) return;
  for (const key of ["ArrowRight", "ArrowRight", "ArrowRight", "ArrowDown", "ArrowDown"]) await page.keyboard.press(key);
  await page.keyboard.down("Shift");
  await page.keyboard.press("ArrowRight");
  await page.keyboard.up("Shift");
  const readout = await page.$eval("#cards .card:last-child .pointer", (p) => p.textContent);
  const colour = example.expected.pixels[2 * WIDTH + 13];
  check("keyboard: the arrow keys move over the picture", readout.startsWith(`x 13, y 2: colour ${colour} (`), readout);
  const cursor = await page.$eval("#cards .card:last-child .cursor", (c) => c.hidden);
  check("keyboard: the pixel is marked on the picture", cursor === false);
  if (!(await reach(() => document.activeElement?.matches("a.bmp"), "the BMP download"))) return;
  const got = await download(() => page.keyboard.press("Enter"));
  check("keyboard: the BMP download is the program's", same(got.bytes, example.expected.bmp));
}

// 200 % zoom: a 1280-pixel window is 640 CSS pixels wide.
// A browser that can't compile the page's WebAssembly (one without
// WebAssembly's vectors, as Safari before 16.4) refuses WebAssembly.compile,
// as made here: the page says what it needs instead of staying dead, and
// the error still reaches the console.
async function testWithoutTheWebAssembly() {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.evaluateOnNewDocument(() => {
    WebAssembly.compile = () => Promise.reject(new WebAssembly.CompileError("no vectors in this browser"));
  });
  await page.goto(pageUrl, { waitUntil: "load" });
  const said = await page
    .waitForFunction(() => document.getElementById("status").textContent.includes("WebAssembly"), { timeout: 10_000 })
    .then(() => true, () => false);
  const status = await page.$eval("#status", (element) => element.textContent);
  check("without its WebAssembly the page says what it needs", said &&
    status === "This browser can't run the page's WebAssembly: it needs Chrome or Edge 97, Firefox 102, Safari 16.4 or later.",
    status);
  check("without its WebAssembly the compiler's error reaches the console",
    errors.some((message) => message.includes("no vectors in this browser")), errors.join("; "));
  check("without its WebAssembly the page is not ready",
    (await page.evaluate(() => document.documentElement.dataset.ready)) === undefined);
  await page.close();
}

async function testZoom() {
  const page = await openPage({ width: 640, height: 900, scale: 2 });
  const [card] = await open(page, "#choose-screen", [example.path]);
  const layout = await page.evaluate(() => ({
    scrollWidth: document.documentElement.scrollWidth,
    width: innerWidth,
    font: parseFloat(getComputedStyle(document.body).fontSize),
  }));
  check("200 % zoom: nothing wider than the window", layout.scrollWidth <= layout.width, JSON.stringify(layout));
  check("200 % zoom: text at 16 CSS pixels or more", layout.font >= 16, JSON.stringify(layout));
  const box = await card.$eval("canvas.screen", (canvas) => canvas.getBoundingClientRect().toJSON());
  check("200 % zoom: the picture fits, at a whole factor", box.right <= layout.width && Math.round(box.width) === 320, JSON.stringify(box));
  await page.screenshot({ path: join(work, "zoom-200.png"), fullPage: true });
  await page.close();
}

// The package's module as the page inlines it, up to where it makes its
// interface (npm/src/scrnconv.template.js): emscripten's loader and the
// WebAssembly, as a script that hands them to the test.
function loaderAndWasm() {
  const html = readFileSync(options.page, "utf8");
  const start = html.indexOf("\nconst createScrnconvModule = ");
  const end = html.indexOf("\nconst createScrnconv = (function", start);
  if (start < 0 || end < 0) throw new Error(`${options.page} does not inline the package's module as npm/ builds it`);
  return `(() => {${html.slice(start, end)}\nglobalThis.testAlone = { createScrnconvModule, wasm: fromBase64(WASM_BASE64) };\n})();`;
}

// Speed: the example from file given to picture drawn, the scripting
// interface's calls, and the WebAssembly calls alone (a second instance of
// the page's own WebAssembly, made with the page's own loader, called on
// bytes already in its memory), against the same C calls natively. The
// machine may be shared: the native and the browser's batches take turns,
// round after round, and the medians are over all the batches of each.
async function testSpeed(page) {
  const rounds = 9;
  const batches = 7;
  const calls = 200;
  await page.addScriptTag({ content: loaderAndWasm() });
  await page.evaluate(async (text) => {
    const bytes = testBytes(text);
    const bmp = scrnconv.screenToBmp(bytes);
    const m = await testAlone.createScrnconvModule({ wasmBinary: testAlone.wasm });
    const input = m._malloc(bytes.length);
    const bmpIn = m._malloc(bmp.length);
    const out = m._malloc(64000);
    const size = m._malloc(4);
    m.HEAPU8.set(bytes, input);
    m.HEAPU8.set(bmp, bmpIn);
    globalThis.testCalls = {
      api: {
        screenToBmp: () => scrnconv.screenToBmp(bytes),
        unpack: () => scrnconv.unpack(bytes),
        bmpToScreen: () => scrnconv.bmpToScreen(bmp),
      },
      alone: {
        screenToBmp: () => m._scrnconv_screen_to_bmp(input, bytes.length, out, 32118, size),
        unpack: () => m._scrnconv_unpack(input, bytes.length, out),
        bmpToScreen: () => m._scrnconv_bmp_to_screen(bmpIn, bmp.length, out, 32272, size),
      },
    };
  }, base64(example.bytes));
  // Chromium runs WebAssembly first as its baseline compiler makes it, and
  // the optimised code only once a function has run for a while: warm up.
  await page.evaluate((callCount) => {
    for (const calls of Object.values(testCalls)) for (const call of Object.values(calls)) for (let i = 0; i < callCount; ++i) call();
  }, 3000);
  const names = ["screenToBmp", "unpack", "bmpToScreen"];
  const samples = { native: {}, alone: {}, api: {} };
  for (const side of Object.values(samples)) for (const name of names) side[name] = [];
  for (let round = 0; round < rounds; ++round) {
    if (options.timing) {
      const native = JSON.parse(execFileSync(options.timing, [example.path, String(batches), String(calls)], { encoding: "utf8" }));
      for (const name of names) samples.native[name].push(...native[name]);
    }
    const inPage = await page.evaluate((batchCount, callCount) => {
      const perBatch = (call) => {
        for (let i = 0; i < callCount; ++i) call();
        const times = [];
        for (let b = 0; b < batchCount; ++b) {
          const start = performance.now();
          for (let i = 0; i < callCount; ++i) call();
          times.push(((performance.now() - start) * 1000) / callCount);
        }
        return times;
      };
      const result = {};
      for (const [kind, calls] of Object.entries(testCalls)) {
        result[kind] = Object.fromEntries(Object.entries(calls).map(([name, call]) => [name, perBatch(call)]));
      }
      return result;
    }, batches, calls);
    for (const kind of ["alone", "api"]) for (const name of names) samples[kind][name].push(...inPage[kind][name]);
  }

  await page.click("#remove-all");
  await page.evaluate(() => performance.clearMeasures());
  const opens = 30;
  for (let i = 0; i < opens; ++i) await open(page, "#choose-screen", [example.path]);
  const measures = await page.evaluate(() => Object.fromEntries(
    ["file to picture", "reading the file", "unpacking and drawing"].map((name) =>
      [name, performance.getEntriesByName(`scrnconv: ${name}`).map((entry) => entry.duration * 1000)])));
  check("a measure of file to picture for each file", measures["file to picture"].length === opens, `${measures["file to picture"].length}`);

  const nativeUs = (name) => (options.timing ? median(samples.native[name]) : undefined);
  const ratio = (us, base) => (base ? `${(us / base).toFixed(2)} x` : "");
  const line = (what, us, base) => console.log(`  ${what.padEnd(34)} ${us.toFixed(1).padStart(8)} µs ${ratio(us, base).padStart(9)}`);
  console.log(`Speed on the example, medians (calls: ${rounds} rounds of ${batches} batches of ${calls}, ` +
    `native and browser in turn; files: ${opens - 5} after 5 more):`);
  for (const [name, what] of [["screenToBmp", "-b, screen file to BMP file"], ["unpack", "unpack, to colour numbers"], ["bmpToScreen", "-f, BMP file to screen file"]]) {
    console.log(` ${what}:`);
    if (options.timing) line("native C call", nativeUs(name), nativeUs(name));
    line("WebAssembly call alone", median(samples.alone[name]), nativeUs(name));
    line(`scrnconv.${name}() in the page`, median(samples.api[name]), nativeUs(name));
  }
  console.log(" a screen file given to the page, to its picture drawn:");
  for (const [name, values] of Object.entries(measures)) line(name, median(values.slice(5)), name === "file to picture" ? nativeUs("unpack") : undefined);
}

// What is shown on the page, not only what is in it.
const visible = (page, selector) => page.$eval(selector, (element) => element.checkVisibility());

async function testNothingToRemoveWhenEmpty(page) {
  for (const selector of ["#remove-all", "#download-all"]) {
    check(`an empty page shows no ${selector}`, !(await visible(page, selector)));
  }
  await open(page, "#choose-screen", [example.path]);
  check("with a file, Remove all is shown", await visible(page, "#remove-all"));
  check("with a file, Download all is shown", await visible(page, "#download-all"));
  await page.click("#remove-all");
  check("Remove all empties the list", (await cardCount(page)) === 0);
  check("emptied again, no Remove all shown", !(await visible(page, "#remove-all")));
}

// A PNG of the given RGBA, made by the browser.
async function pngOfRgba(page, rgba) {
  const text = await page.evaluate(async (expected) => {
    const canvas = new OffscreenCanvas(320, 200);
    canvas.getContext("2d").putImageData(new ImageData(new Uint8ClampedArray(testBytes(expected)), 320, 200), 0, 0);
    const blob = await canvas.convertToBlob({ type: "image/png" });
    return testBase64(new Uint8Array(await blob.arrayBuffer()));
  }, base64(rgba));
  return Buffer.from(text, "base64");
}

// The nearest of the 16 colours, as the library's rule has it: least
// squared distance to the palette as -b writes it, the lower number on a tie.
function nearestColour(palette, r, g, b) {
  let best = 0;
  let bestDistance = Infinity;
  for (let n = 0; n < 16; ++n) {
    const distance = (r - palette[3 * n]) ** 2 + (g - palette[3 * n + 1]) ** 2 + (b - palette[3 * n + 2]) ** 2;
    if (distance < bestDistance) [best, bestDistance] = [n, distance];
  }
  return best;
}

// What -f writes for these colour numbers.
function programPack(pixels) {
  const bmp = join(work, "numbers.bmp");
  writeFileSync(bmp, bmpFile({ pixel: (x, y) => pixels[y * WIDTH + x] }));
  return runProgram("-f", bmp, join(work, "numbers.qz1")).bytes;
}

// The captions under a card's pictures: the original's and the screen file's.
const captions = (card) => card.evaluate((c) => ({
  original: c.querySelector("figure.original").checkVisibility() ? c.querySelector("figure.original .caption").textContent : null,
  screen: c.querySelector("figure.picture .caption").textContent,
}));

async function testPicturesByColour(page) {
  const palette = Uint8Array.from({ length: 48 }, (_, i) => example.expected.bmp[54 + 4 * Math.floor(i / 3) + 2 - (i % 3)]);
  const fullRange = example.expected.rgba.map((value, i) => (i % 4 === 3 ? value : value | (value >> 6)));
  const foreign = new Uint8Array(example.expected.rgba);
  const odd = [[1, 2, 3], [0xff, 0x80, 0x00], [0x2a, 0x2a, 0x2a], [0x60, 0x60, 0xf0]];
  for (let i = 0; i < 20; ++i) foreign.set(odd[i % odd.length], 4 * (i * 3171));
  // Two pixels in three a step off their colour, as a lossy file makes them.
  const mostlyForeign = example.expected.rgba.map((value, i) => (i % 4 === 2 && (i >> 2) % 3 ? value ^ 4 : value));
  const pictures = [["card.png", example.expected.rgba], ["full-range.png", fullRange], ["foreign.qz3.png", foreign],
    ["mostly-foreign.png", mostlyForeign]];
  for (const [name, rgba] of pictures) writeFileSync(join(work, name), await pngOfRgba(page, rgba));
  const cards = await open(page, "#choose-picture", pictures.map(([name]) => join(work, name)));

  for (const [index, name] of ["card.png", "full-range.png"].entries()) {
    const state = await cards[index].evaluate((c) => c.dataset.state);
    if (!check(`${name}: packed by its colours`, state === "done", `state ${state}`)) continue;
    const got = await download(click(cards[index], "a.screen"));
    check(`${name}: the screen file is the program's`, same(got.bytes, example.bytes), firstDifference(got.bytes, example.bytes));
    const { original, screen } = await captions(cards[index]);
    check(`${name}: one picture, its caption saying what it is`, original === null &&
      screen === "The screen file's picture: the picture's own colours, pixel for pixel.", `${original} / ${screen}`);
  }

  const card = cards[2];
  const shown = await card.evaluate((c) => ({
    state: c.dataset.state,
    count: c.querySelector(".count").textContent,
    marked: c.querySelector("canvas.marks").dataset.marked,
    marks: c.querySelector("canvas.marks").checkVisibility(),
  }));
  check("foreign colours: fitted and dithered", shown.state === "fitted", shown.state);
  check("foreign colours: counted", shown.count.startsWith("20 of the 64,000 pixels are none of the 16 colours"), shown.count);
  check("foreign colours: marked on the original", shown.marked === "20" && shown.marks, JSON.stringify(shown));
  const caption = (await captions(card)).original;
  check("foreign colours: the original's caption says they are marked",
    caption === "The original, 320 × 200, as the file holds it. Marked: its 20 pixels whose colours are none of the 16.", caption);
  const dithered = programPack(await fittedPixels(page, { width: WIDTH, height: HEIGHT, rgba: foreign }));
  const first = await download(click(card, "a.screen"));
  check("foreign colours: the screen file is dithered as the library does it", same(first.bytes, dithered), firstDifference(first.bytes, dithered));
  await card.$eval("select.dither", (select) => select.scrollIntoView());
  await (await card.$("select.dither")).select("none");
  const mapped = Uint8Array.from({ length: WIDTH * HEIGHT }, (_, i) =>
    nearestColour(palette, foreign[4 * i], foreign[4 * i + 1], foreign[4 * i + 2]));
  const expected = programPack(mapped);
  const got = await download(click(card, "a.screen"));
  check("foreign colours, no dither: the nearest colours, as the program packs them", same(got.bytes, expected), firstDifference(got.bytes, expected));
  check("foreign colours: the name drops the picture's extension", got.name === "foreign.qz3.qz1", got.name);
  const preview = pictureOfBmp(runProgram("-b", join(work, "numbers.qz1"), join(work, "numbers.bmp")).bytes).rgba;
  const difference = await canvasDifference(card, preview);
  check("foreign colours, no dither: the picture shown is the screen file's", difference === "", difference);
  await click(card, "input.show-marks")();
  const unmarked = await card.evaluate((c) => ({
    marks: c.querySelector("canvas.marks").checkVisibility(),
    caption: c.querySelector("figure.original .caption").textContent,
  }));
  check("foreign colours: the marks turned off, and the caption says so", !unmarked.marks &&
    unmarked.caption.endsWith("Its 20 pixels whose colours are none of the 16 are not marked."), JSON.stringify(unmarked));

  const mostly = await cards[3].evaluate((c) => ({
    count: c.querySelector(".count").textContent,
    marks: c.querySelector("canvas.marks").checkVisibility(),
    ticked: c.querySelector("input.show-marks").checked,
    caption: c.querySelector("figure.original .caption").textContent,
  }));
  check("most pixels foreign: counted, and not marked at first", mostly.count.startsWith("42,666 of the 64,000 pixels") &&
    !mostly.marks && !mostly.ticked && mostly.caption.endsWith("Its 42,666 pixels whose colours are none of the 16 are not marked."),
  JSON.stringify(mostly));
}

// ---- pictures by their headers ---------------------------------------------

const ascii = (text) => Uint8Array.from(text, (c) => c.charCodeAt(0));
const uint32le = (value) => Uint8Array.from([0, 8, 16, 24], (shift) => (value >>> shift) & 255);

// A WebP file of these chunks: [fourcc, data] each.
function webpFile(chunks) {
  const body = concatBytes(ascii("WEBP"), ...chunks.flatMap(([fourcc, data]) =>
    [ascii(fourcc), uint32le(data.length), data, new Uint8Array(data.length % 2)]));
  return concatBytes(ascii("RIFF"), uint32le(body.length), body);
}

// A WebP file's chunks, as [fourcc, data].
function webpChunks(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const chunks = [];
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = view.getUint32(at + 4, true);
    chunks.push([String.fromCharCode(...bytes.subarray(at, at + 4)), bytes.slice(at + 8, at + 8 + size)]);
    at += 8 + size + (size % 2);
  }
  return chunks;
}

// A lossless WebP file of width x height pixels in 28 bytes, which the
// browser decodes whole: every colour's code has one symbol, so that each
// pixel takes no bits at all.
function losslessWebpBomb(width, height) {
  const bits = [];
  const put = (value, count) => {
    for (let i = 0; i < count; ++i) bits.push((value >>> i) & 1);
  };
  put(width - 1, 14);
  put(height - 1, 14);
  put(0, 4); // no alpha, version 0
  put(0, 3); // no transform, no colour cache, one group of codes
  for (let code = 0; code < 5; ++code) put(0b0001, 4); // a simple code of one symbol, 0
  const data = [0x2f];
  for (let i = 0; i < bits.length; i += 8) data.push(bits.slice(i, i + 8).reduce((byte, bit, k) => byte | (bit << k), 0));
  return webpFile([["VP8L", Uint8Array.from(data)]]);
}

function concatBytes(...parts) {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

// Where a JPEG file's segment with this marker code starts (its 0xFF).
function jpegSegment(bytes, code) {
  let at = 2;
  while (bytes[at + 1] !== code) at += 2 + ((bytes[at + 2] << 8) | bytes[at + 3]);
  return at;
}

// A JPEG file declaring width x height in its frame header, behind more than
// a window of metadata: a segment of 65,535 bytes holding what looks like a
// 320 x 200 frame header, stray bytes and fill bytes, as decoders pass over.
function jpegBomb(jpeg, width, height, code = 0xc0) {
  const frame = jpegSegment(jpeg, 0xc0);
  const bytes = jpeg.slice();
  bytes[frame + 1] = code;
  bytes.set([height >> 8, height & 255, width >> 8, width & 255], frame + 5);
  const decoy = new Uint8Array(65535 + 2).fill(0xff);
  decoy.set([0xff, 0xef, 0xff, 0xff]);
  decoy.set([0xff, 0xc0, 0x00, 0x11, 0x08, 0x00, 0xc8, 0x01, 0x40], 100);
  return concatBytes(bytes.subarray(0, frame), decoy, Uint8Array.from([0x00, 0x12, 0x34, 0xff, 0xff]), bytes.subarray(frame));
}

// The JPEG file with an orientation (EXIF) that turns it a quarter round,
// so that the browser decodes it with its width and height swapped.
function jpegTurned(jpeg) {
  const tiff = [0x4d, 0x4d, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0];
  const exif = [0xff, 0xe1, 0, 2 + 6 + tiff.length, ...ascii("Exif"), 0, 0, ...tiff];
  return concatBytes(jpeg.subarray(0, 2), Uint8Array.from(exif), jpeg.subarray(2));
}

// A PNG file whose header (IHDR) declares width x height.
function pngDeclaring(png, width, height) {
  const bytes = png.slice();
  const view = new DataView(bytes.buffer);
  view.setUint32(16, width);
  view.setUint32(20, height);
  return bytes;
}

// Pictures made by the browser: the example's picture at 320 x 200, and one
// of 321 x 199, as PNG, JPEG and WebP (lossy and lossless, which Chromium
// writes as extended files, VP8X); and a JPEG of 200 x 320.
function browserPictures(page) {
  return page.evaluate(async (rgbaText) => {
    const encode = async (width, height, type, quality) => {
      const canvas = new OffscreenCanvas(width, height);
      const context = canvas.getContext("2d");
      context.fillStyle = "#a85400";
      context.fillRect(0, 0, width, height);
      context.putImageData(new ImageData(new Uint8ClampedArray(testBytes(rgbaText)), 320, 200), 0, 0);
      return testBase64(new Uint8Array(await (await canvas.convertToBlob({ type, quality })).arrayBuffer()));
    };
    const made = { turned: await encode(200, 320, "image/jpeg", 0.9) };
    for (const [width, height] of [[320, 200], [321, 199]]) {
      made[`${width}x${height}`] = {
        png: await encode(width, height, "image/png"),
        jpeg: await encode(width, height, "image/jpeg", 0.9),
        lossy: await encode(width, height, "image/webp", 0.8),
        lossless: await encode(width, height, "image/webp", 1),
      };
    }
    return made;
  }, base64(example.expected.rgba));
}

// Sizes read from the headers before decoding: a picture of 320 x 200 in
// each form is read, one of 321 x 199 refused with its size, and headers
// declaring more than 100 megapixels refused at once, so that a few bytes
// can't make the browser decode a huge picture. Damaged files are called so.
async function testPictureHeaders(page) {
  await page.click("#remove-all");
  const { turned, ...sizes } = await browserPictures(page);
  const decoded = (text) => new Uint8Array(Buffer.from(text, "base64"));
  // Each size in five forms, as [file name, bytes].
  const forms = Object.fromEntries(Object.entries(sizes).map(([size, pictures]) => {
    const [png, jpeg, lossy, lossless] = [pictures.png, pictures.jpeg, pictures.lossy, pictures.lossless].map(decoded);
    const chunk = (webp, fourcc) => webpChunks(webp).find(([name]) => name === fourcc)[1];
    return [size, [
      [`${size}.png`, png],
      [`${size}.jpg`, jpeg],
      [`${size}.vp8x.webp`, lossy],
      [`${size}.vp8.webp`, webpFile([["VP8 ", chunk(lossy, "VP8 ")]])],
      [`${size}.vp8l.webp`, webpFile([["VP8L", chunk(lossless, "VP8L")]])],
    ]];
  }));
  const [[, png], [, jpeg], [, extended], [, lossyFile]] = forms["320x200"];
  const firstChunks = forms["320x200"].slice(2).map(([, bytes]) => webpChunks(bytes)[0][0]);
  check("the WebP files are of each kind", firstChunks.join() === "VP8X,VP8 ,VP8L", firstChunks.join());

  const write = (name, bytes) => {
    const path = join(work, name);
    writeFileSync(path, bytes);
    return path;
  };
  const readable = [...forms["320x200"], ["200x320-turned-by-its-orientation.jpg", jpegTurned(decoded(turned))]];
  const read = await open(page, "#choose-picture", readable.map(([name, bytes]) => write(name, bytes)));
  for (const [index, [name]] of readable.entries()) {
    const state = await read[index].evaluate((c) => c.dataset.state);
    // Lossy forms change some colours: fitted and dithered for them, but read.
    const lossless = /\.(png|vp8l\.webp)$/.test(name);
    check(`${name} made by the browser: read`, lossless ? state === "done" : ["done", "fitted"].includes(state), state);
  }
  const refusedMessages = async (cards) => Promise.all(cards.map((card) => card.evaluate((c) =>
    `${c.dataset.state}: ${c.querySelector(".message").textContent}`)));
  const other = await open(page, "#choose-picture", forms["321x199"].map(([name, bytes]) => write(name, bytes)));
  for (const [index, message] of (await refusedMessages(other)).entries()) {
    check(`${forms["321x199"][index][0]} made by the browser: fitted to the screen`, message.startsWith("fitted: "), message);
  }

  const vp8 = webpChunks(lossyFile)[0][1];
  const vp8x = webpChunks(extended);
  const declaring = (width, height) => `refused: ${declaredText({ width, height })}`;
  const bombs = [
    ["bomb.vp8l.webp", losslessWebpBomb(16383, 16383), declaring(16383, 16383)],
    ["bomb.vp8.webp", webpFile([["VP8 ", Uint8Array.from([...vp8.subarray(0, 6), 0xff, 0x3f, 0xff, 0x3f, ...vp8.subarray(10)])]]),
      declaring(16383, 16383)],
    ["bomb.vp8x.webp", webpFile([["VP8X", Uint8Array.from([...vp8x[0][1].subarray(0, 4), 255, 255, 255, 255, 255, 255])], ...vp8x.slice(1)]),
      declaring(16777216, 16777216)],
    ["bomb.jpg", jpegBomb(jpeg, 65535, 65535), declaring(65535, 65535)],
    ["bomb-progressive.jpg", jpegBomb(jpeg, 20000, 5001, 0xc2), declaring(20000, 5001)],
    ["bomb.png", pngDeclaring(png, 100000, 100000), declaring(100000, 100000)],
    ["bomb-just-over.png", pngDeclaring(png, 10001, 10000), declaring(10001, 10000)],
    // Not refused on its headers: decoded, and its rows found wanting.
    ["at-the-limit.png", pngDeclaring(png, 10000, 10000), "refused: This PNG file is damaged: the browser can't decode its picture."],
  ];
  const times = [];
  for (const [name, bytes, expected] of bombs) {
    const path = write(name, bytes);
    const start = performance.now();
    const [card] = await open(page, "#choose-picture", [path]);
    const time = performance.now() - start;
    times.push(`${name} ${bytes.length} bytes: ${time.toFixed(0)} ms`);
    const [message] = await refusedMessages([card]);
    check(`${name}: ${name.startsWith("bomb") ? "refused on its headers" : "read past its headers"}`, message === expected, message);
    check(`${name}: refused in under a second`, time < 1000, `${time.toFixed(0)} ms`);
  }
  console.log(`Pictures refused on their headers, from the file given to its message: ${times.join("; ")}`);

  const damaged = (bytes, at) => {
    const copy = bytes.slice();
    copy[at] ^= 0xff;
    return copy;
  };
  const damages = [
    ["cut.png", png.subarray(0, png.length >> 1), "PNG"],
    ["changed.png", damaged(png, png.length >> 1), "PNG"],
    ["cut.jpg", jpeg.subarray(0, jpeg.length >> 1), "JPEG"],
  ];
  const cards = await open(page, "#choose-picture", damages.map(([name, bytes]) => write(name, bytes)));
  for (const [index, message] of (await refusedMessages(cards)).entries()) {
    const [name, , format] = damages[index];
    check(`${name}: called a damaged ${format} file`,
      message === `refused: This ${format} file is damaged: the browser can't decode its picture.`, message);
  }
}

// A screen file far longer than the page's memory, read slice by slice.
async function testLongScreenFile(page) {
  const path = join(work, "long.qz1");
  const next = (() => {
    let state = 7;
    return () => (state = (Math.imul(state, 1103515245) + 12345) >>> 0) >>> 24;
  })();
  // Literal runs of 128 bytes, 1 MiB of them over and over; each plane 70 MB
  // long, so that the picture's last plane begins past 210 MB.
  const block = new Uint8Array(1 << 20);
  for (let i = 0; i < block.length; i += 129) {
    block[i] = 0xff;
    for (let j = 1; j < 129 && i + j < block.length; ++j) block[i + j] = next();
  }
  const file = openSync(path, "w");
  const size = new Uint8Array(4);
  new DataView(size.buffer).setInt32(0, 4 * 70_000_000, true);
  writeSync(file, size);
  for (let mib = 0; mib < 300; ++mib) writeSync(file, block);
  closeSync(file);
  const run = runProgram("-b", path, join(work, "long.bmp"));
  if (!check("a 300 MB screen file: the program unpacks it", run.status === 0, run.message)) return;
  const [card] = await open(page, "#choose-screen", [path]);
  check("a 300 MB screen file: shown", (await card.evaluate((c) => c.dataset.state)) === "done");
  const got = await download(click(card, "a.bmp"));
  check("a 300 MB screen file: the BMP download is the program's", same(got.bytes, run.bytes), firstDifference(got.bytes, run.bytes));
  const difference = await canvasDifference(card, pictureOfBmp(run.bytes).rgba);
  check("a 300 MB screen file: the canvas is the picture", difference === "", difference);
  rmSync(path);
}

// "Download all": one ZIP file of every result, with the program's bytes.
async function testDownloadAll(page) {
  await page.click("#remove-all");
  const plain = bmps.find((file) => file.name === "plain.bmp");
  await open(page, "#choose-screen", [example.path, screens[1].path]);
  await open(page, "#choose-picture", [plain.path, join(work, "card.png")]);
  const zip = await download(click(page, "#download-all"));
  check("Download all: one ZIP file", zip.name === "scrnconv.zip", zip.name);
  const entries = unzipSync(zip.bytes);
  const wanted = {
    "testcard.bmp": example.expected.bmp,
    [`${screens[1].name.replace(/\.[^.]*$/, "")}.bmp`]: screens[1].expected.bmp,
    "plain.qz1": plain.expected.screen,
    "card.qz1": example.bytes,
  };
  check("Download all: the results' names", Object.keys(entries).sort().join() === Object.keys(wanted).sort().join(), Object.keys(entries).join());
  for (const [name, bytes] of Object.entries(wanted)) {
    check(`Download all: ${name} is the program's`, same(entries[name], bytes), entries[name] ? firstDifference(entries[name], bytes) : "missing");
  }
  await page.select("#zip-kind", "png");
  const pngs = unzipSync((await download(click(page, "#download-all"))).bytes);
  const difference = pngs["testcard.png"] ? await pngDifference(page, pngs["testcard.png"], example.expected.rgba, WIDTH, HEIGHT) : "missing";
  check("Download all as PNG files: testcard.png is the picture", difference === "", difference);
  await page.select("#zip-kind", "bmp");
  await page.click("#remove-all");
}

// ---- pictures fitted to the screen -------------------------------------------

// A photo-like picture made by the browser: a sky, a sun, hills, a
// transparent corner if asked (PNG only), as a file of this type.
async function photo(page, width, height, type, { transparent = false } = {}) {
  const text = await page.evaluate(async (w, h, kind, clear) => {
    const canvas = new OffscreenCanvas(w, h);
    const context = canvas.getContext("2d");
    const sky = context.createLinearGradient(0, 0, 0, h);
    sky.addColorStop(0, "#1d4f9a");
    sky.addColorStop(0.6, "#f3a65a");
    sky.addColorStop(1, "#7a3b1c");
    context.fillStyle = sky;
    context.fillRect(0, 0, w, h);
    const sun = context.createRadialGradient(0.68 * w, 0.55 * h, 0.01 * w, 0.68 * w, 0.55 * h, 0.14 * w);
    sun.addColorStop(0, "#fff7d0");
    sun.addColorStop(0.3, "#ffd27a");
    sun.addColorStop(1, "rgba(255, 160, 80, 0)");
    context.fillStyle = sun;
    context.fillRect(0, 0, w, h);
    context.fillStyle = "#2d3b2a";
    context.beginPath();
    context.moveTo(0, 0.78 * h);
    for (let x = 0; x <= w; x += w / 30) context.lineTo(x, h * (0.72 + 0.06 * Math.sin(x / (0.08 * w)) + 0.02 * Math.sin(x / (0.02 * w))));
    context.lineTo(w, h);
    context.lineTo(0, h);
    context.fill();
    if (clear) {
      // A quarter fully transparent, a strip beside it half so.
      context.clearRect(0, 0, w / 2, h / 2);
      context.fillStyle = "rgba(252, 84, 84, 0.5)";
      context.clearRect(w / 2, 0, w / 8, h / 2);
      context.fillRect(w / 2, 0, w / 8, h / 2);
    }
    return testBase64(new Uint8Array(await (await canvas.convertToBlob({ type: `image/${kind}`, quality: 0.9 })).arrayBuffer()));
  }, width, height, type, transparent);
  return new Uint8Array(Buffer.from(text, "base64"));
}

// The screen file a fitted card offers, and whether it is what -f writes
// for the colour numbers the library makes of the browser's picture with
// these options, on the card's canvas too.
async function checkFitted(page, card, what, decoded, options) {
  const pixels = await fittedPixels(page, decoded, options);
  const expected = programPack(pixels);
  const got = await download(click(card, "a.screen"));
  check(`${what}: the screen file is what the library makes with ${JSON.stringify(options)}`, same(got.bytes, expected),
    firstDifference(got.bytes, expected));
  const rgba = pictureOfBmp(runProgram("-b", join(work, "numbers.qz1"), join(work, "numbers.bmp")).bytes).rgba;
  const difference = await canvasDifference(card, rgba);
  check(`${what}: the picture shown is the screen file's`, difference === "", difference);
  return { screen: got.bytes, pixels };
}

const choose = async (card, name, value) => {
  const select = await card.$(`select.${name}`);
  await select.evaluate((element) => element.scrollIntoView());
  await select.select(value);
};

// A photo of 1000 x 700 as a JPEG: fitted and dithered with the defaults
// beside the original, the choices redrawing it at once, each with its
// caption, and Download all taking the screen file as it is.
async function testFitting(page) {
  await page.click("#remove-all");
  const path = join(work, "sunset.jpg");
  const bytes = await photo(page, 1000, 700, "jpeg");
  writeFileSync(path, bytes);
  const decoded = await browserDecoding(page, bytes);
  const [card] = await open(page, "#choose-picture", [path]);
  if (!check("a photo of 1000 x 700: fitted and dithered", (await card.evaluate((c) => c.dataset.state)) === "fitted")) return;
  const shown = await card.evaluate((c) => ({
    summary: c.querySelector(".summary").textContent,
    original: c.querySelector("figure.original").checkVisibility(),
    foreign: c.querySelector(".foreign").checkVisibility(),
    background: c.querySelector(".background-choice").checkVisibility(),
  }));
  check("a photo: beside its original, with no count of foreign pixels, no background to choose", shown.original &&
    !shown.foreign && !shown.background && shown.summary.includes("1000 × 700 pixels: fitted to the screen and dithered"), JSON.stringify(shown));
  const first = await captions(card);
  check("a photo: the original's caption", first.original === "The original, 1000 × 700, as the file holds it, scaled to fit.", first.original);
  check("a photo: the screen file's caption, with the defaults", first.screen === "The screen file's picture, with square pixels: " +
    "its sides cropped so that it fills the 4:3 screen; dithered by Floyd-Steinberg in linear light.", first.screen);
  let previous = (await checkFitted(page, card, "a photo, the defaults", decoded, {})).screen;

  // Each choice, one after another: [select, value, the options by then, words of the caption, background shown].
  const steps = [
    ["dither", "atkinson", { dither: "atkinson" }, "; dithered by Atkinson in linear light.", false],
    ["light", "srgb", { dither: "atkinson", light: "srgb" }, "; dithered by Atkinson in sRGB values.", false],
    ["fit", "pad", { dither: "atkinson", light: "srgb", fit: "pad" }, "the whole picture on the 4:3 screen, colour 0 (black) above and below;", true],
    ["background", "9", { dither: "atkinson", light: "srgb", fit: "pad", background: 9 }, "colour 9 (light blue) above and below", true],
    ["fit", "stretch", { dither: "atkinson", light: "srgb", fit: "stretch", background: 9 }, "the whole picture stretched onto 320 × 200;", false],
    ["dither", "none", { dither: "none", light: "srgb", fit: "stretch", background: 9 }, "; each pixel the nearest of the 16 colours.", false],
    ["dither", "bayer8", { dither: "bayer8", light: "srgb", fit: "stretch", background: 9 }, "dithered by an ordered pattern of 8 × 8 in sRGB values.", false],
    ["dither", "bayer4", { dither: "bayer4", light: "srgb", fit: "stretch", background: 9 }, "dithered by an ordered pattern of 4 × 4", false],
    ["fit", "crop", { dither: "bayer4", light: "srgb", fit: "crop", background: 9 }, "its sides cropped so that it fills the 4:3 screen;", false],
  ];
  for (const [name, value, options, words, background] of steps) {
    await choose(card, name, value);
    const what = `a photo, ${name} ${value}`;
    const { screen } = await checkFitted(page, card, what, decoded, options);
    check(`${what}: the picture changed`, !same(screen, previous));
    previous = screen;
    const state = await card.evaluate((c) => ({
      caption: c.querySelector("figure.picture .caption").textContent,
      background: c.querySelector(".background-choice").checkVisibility(),
      light: c.querySelector("select.light").disabled,
    }));
    check(`${what}: the caption says what it shows`, state.caption.includes(words), state.caption);
    check(`${what}: the background offered only with padding`, state.background === background, JSON.stringify(state));
    check(`${what}: light offered except with no dither`, state.light === (options.dither === "none"), JSON.stringify(state));
  }
  await page.click("input[name=shape][value=screen]");
  const turned = (await captions(card)).screen;
  check("a photo: the caption follows the pixel shape", turned.startsWith("The screen file's picture, as on a 4:3 screen: "), turned);
  await page.click("input[name=shape][value=square]");

  const zip = unzipSync((await download(click(page, "#download-all"))).bytes);
  check("Download all: the photo's screen file as it is shown", same(zip["sunset.qz1"], previous), Object.keys(zip).join());
}

// A picture with transparency: the background chosen shows through it, as
// the library lays it over, however fitted; the page composites nothing.
async function testTransparency(page) {
  await page.click("#remove-all");
  const path = join(work, "clear.png");
  const bytes = await photo(page, 400, 250, "png", { transparent: true });
  writeFileSync(path, bytes);
  const decoded = await browserDecoding(page, bytes);
  const [card] = await open(page, "#choose-picture", [path]);
  if (!check("a picture with transparency: fitted", (await card.evaluate((c) => c.dataset.state)) === "fitted")) return;
  const offered = await card.evaluate((c) => c.querySelector(".background-choice").checkVisibility());
  check("a picture with transparency: its background offered, fit auto", offered);
  const { original, screen } = await captions(card);
  check("a picture with transparency: the original's caption says how it shows", original.endsWith("Its transparent parts show the squares behind it."), original);
  check("a picture with transparency: the screen file's caption names the background", screen.endsWith("; its transparent parts colour 0 (black)."), screen);
  await checkFitted(page, card, "transparency, background 0", decoded, {});
  await choose(card, "background", "14");
  const { pixels } = await checkFitted(page, card, "transparency, background 14", decoded, { background: 14 });
  // 400 x 250 is cropped at its sides: the screen's left columns and top
  // rows show only the fully transparent quarter.
  const wrong = [];
  for (let y = 0; y < 90; ++y) for (let x = 0; x < 150; ++x) if (pixels[y * WIDTH + x] !== 14) wrong.push(`(${x}, ${y}) ${pixels[y * WIDTH + x]}`);
  check("transparency: fully transparent pixels are the background chosen", wrong.length === 0, wrong.slice(0, 5).join(" "));
  const caption = (await captions(card)).screen;
  check("transparency: the caption names the background chosen", caption.endsWith("; its transparent parts colour 14 (yellow)."), caption);
}

// A 4-bit BMP file whose palette is not the 16 colours in order, as editors
// that sort or trim it save it: packed by its colours, saying that -f
// packs its pixel values instead; with a colour outside the 16, fitted.
async function testPaletteOrder(page) {
  await page.click("#remove-all");
  // The example's BMP file with its colours in another order, each pixel
  // value moved with them: the same picture.
  const order = [0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15];
  const bmp = example.expected.bmp.slice();
  for (let value = 0; value < 16; ++value) bmp.set(example.expected.bmp.subarray(54 + 4 * order[value], 58 + 4 * order[value]), 54 + 4 * value);
  for (let at = 118; at < bmp.length; ++at) {
    const byte = example.expected.bmp[at];
    bmp[at] = (order.indexOf(byte >> 4) << 4) | order.indexOf(byte & 15);
  }
  const withForeign = bmp.slice();
  withForeign.set([0x10, 0x80, 0x30, 0], 54 + 4 * 3);
  const cases = [
    ["sorted-palette.bmp", bmp, "done"],
    ["sorted-palette-odd-colour.bmp", withForeign, "fitted"],
  ];
  const paths = cases.map(([name, bytes]) => {
    writeFileSync(join(work, name), bytes);
    return join(work, name);
  });
  const cards = await open(page, "#choose-picture", paths);
  for (const [index, [name, bytes, state]] of cases.entries()) {
    const program = runProgram("-f", paths[index], join(work, "palette.qz1"));
    check(`${name}: -f packs it with its warning`, program.status === 0 && program.paletteWarning, program.message);
    const shown = await cards[index].evaluate((c) => ({ state: c.dataset.state, summary: c.querySelector(".summary").textContent }));
    check(`${name}: ${state === "done" ? "packed by its colours" : "fitted"}`, shown.state === state, shown.state);
    check(`${name}: says that -f packs its pixel values instead`, shown.summary.includes("Its palette is not the 16 colours in order, " +
      "so its colours are packed: scrnconv -f packs its pixel values instead, which gives other colours."), shown.summary);
    const got = await download(click(cards[index], "a.screen"));
    if (state === "done") {
      check(`${name}: the screen file is the example's, not -f's`, same(got.bytes, example.bytes) && !same(got.bytes, program.bytes),
        firstDifference(got.bytes, example.bytes));
    } else {
      const expected = programPack(await fittedPixels(page, await browserDecoding(page, bytes)));
      check(`${name}: the screen file is the library's fitting of its colours`, same(got.bytes, expected), firstDifference(got.bytes, expected));
    }
  }
}

// Picture files given as screen files: refused with the program's message,
// nothing to download, and a button that packs them instead; a screen file
// that merely starts with "BM" is unpacked.
async function testNotScreenFiles(page) {
  await page.click("#remove-all");
  const plain = bmps.find((file) => file.name === "plain.bmp");
  const startsBm = example.bytes.slice();
  startsBm.set([0x42, 0x4d]);
  const cases = [
    ["card.png.qz1", readFileSync(join(work, "card.png"))],
    ["sunset.jpg.qz1", readFileSync(join(work, "sunset.jpg"))],
    ["plain.bmp.qz1", plain.bytes],
    ["tiff.qz1", concatBytes(ascii("II*\0"), new Uint8Array(100))],
    ["starts-bm.qz1", startsBm],
  ];
  const paths = cases.map(([name, bytes]) => {
    writeFileSync(join(work, name), bytes);
    return join(work, name);
  });
  const cards = await open(page, "#choose-screen", paths);
  for (const [index, [name]] of cases.entries()) {
    const program = runProgram("-b", paths[index], join(work, "not-screen.bmp"));
    const shown = await cards[index].evaluate((c) => ({
      state: c.dataset.state,
      message: c.querySelector(".message").textContent,
      downloads: c.querySelectorAll("a[download]").length,
      summary: c.querySelector(".summary").textContent,
    }));
    if (program.status === 0) {
      const got = await download(click(cards[index], "a.bmp"));
      check(`${name}: unpacked as -b does`, shown.state === "done" && same(got.bytes, program.bytes), shown.state);
      check(`${name}: the note that it starts as BMP files do`, shown.summary.includes("It starts with “BM”"), shown.summary);
    } else {
      check(`${name}: refused with the program's message`, shown.state === "refused" && shown.message === program.message,
        `${shown.state}: "${shown.message}", not "${program.message}"`);
      check(`${name}: nothing to download`, shown.downloads === 0);
    }
  }
  await click(cards[0], "button.other-way")();
  // The card is replaced where it is.
  await page.waitForFunction(() => document.querySelector("#cards .card:first-child")?.dataset.kind === "picture" &&
    document.querySelector("#cards .card:first-child").dataset.state === "done");
  const again = await page.$("#cards .card:first-child");
  const got = await download(click(again, "a.screen"));
  check("a PNG given as a screen file, read the other way: packed by its colours", same(got.bytes, example.bytes));
}

// The page with a photo fitted and dithered beside its original, as on a
// 4:3 screen.
async function takeScreenshot(path) {
  // Tall enough for the whole card, so that the pointer can be over its picture.
  const page = await openPage({ width: 1100, height: 1560 });
  const sunset = join(work, "screenshot", "sunset.jpg");
  mkdirSync(dirname(sunset), { recursive: true });
  writeFileSync(sunset, await photo(page, 1200, 800, "jpeg"));
  await page.click("input[name=shape][value=screen]");
  const [card] = await open(page, "#choose-picture", [sunset]);
  await page.evaluate(() => document.activeElement?.blur());
  // The pointer over the picture, so that the read-out shows.
  const box = await card.$eval("canvas.screen", (canvas) => canvas.getBoundingClientRect().toJSON());
  await page.mouse.move(box.left + (box.width * 210) / WIDTH, box.top + (box.height * 110) / HEIGHT);
  await page.screenshot({ path, fullPage: true });
  await page.close();
  console.log(`screenshot: ${path}`);
}

try {
  const page = await openPage();
  await testNothingToRemoveWhenEmpty(page);
  await testScreenFiles(page);
  await testBmpFiles(page);
  await testScriptingInterface(page);
  await page.click("#remove-all");
  check("Remove all empties the list", (await cardCount(page)) === 0);
  await testDropAndOtherWay(page);
  await testHostileNames(page);
  await testPicture(page);
  await page.click("#remove-all");
  await testPicturesByColour(page);
  await testPictureHeaders(page);
  await testFitting(page);
  await testTransparency(page);
  await testPaletteOrder(page);
  await testNotScreenFiles(page);
  await testDownloadAll(page);
  await testLongScreenFile(page);
  await page.click("#remove-all");
  await testKeyboard(page);
  await testSpeed(page);
  await page.close();
  await testZoom();
  await testWithoutTheWebAssembly();
  if (options.screenshot) await takeScreenshot(resolve(options.screenshot));
} catch (error) {
  check("the test ran to its end", false, error.stack);
} finally {
  await browser.close();
}
const memoryBound = files.filter((file) => file.expected?.message && file.expected.message !== file.expected.unbounded);
for (const file of memoryBound) {
  console.log(`note: ${file.name}: the page says "${file.expected.message}", as the program does within ` +
    `${MEMORY_CEILING_KIB} KiB; without a ceiling the program says "${file.expected.unbounded}"`);
}
for (const problem of unexpected) check("no request and no console error", false, problem);
check("no request and no console error", unexpected.length === 0);
console.log(`files: ${screens.length} screen files and ${bmps.length} BMP files through the page` +
  (downloadRetries ? ` (${downloadRetries} downloads tried again after Chromium dropped them)` : ""));
if (failed === 0 && !options.keep) rmSync(work, { recursive: true, force: true });
else console.log(`kept for a look: ${work}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
