// SPDX-License-Identifier: MIT
// The page: files in, pictures and downloads out, all through the scripting
// interface (api.js), so that the page gives what a script would.
const { WIDTH, HEIGHT, PIXELS, Status, BmpRefusal, PICTURE_MAX_PIXELS, PICTURE_MAX_SIDE } = scrnconv;

// Files are read in slices of this size, through the library's readers, so
// that a file of any length costs the page the same memory.
const SLICE = 1 << 20;
// Names of files that are packed when dropped; all others are unpacked.
const PICTURE_NAME = /\.(bmp|png|gif|webp|jpe?g)$/i;

// A picture larger than the library takes (PICTURE_MAX_PIXELS, or a side
// over PICTURE_MAX_SIDE) is refused on its headers, before the browser would
// decode it whole (a WebP file of 28 bytes can declare 16383 x 16383, which
// costs the browser seconds and gigabytes).
// The start of a picture file that its headers are read from: a BMP file's
// 54 bytes (the library's reason for refusing one), WebP's first chunk.
const HEAD_BYTES = 64;

// What to do about each refusal, shown under the program's message. Every
// picture the browser reads is packed or fitted, so these are for files it
// can't read.
const WHAT_TO_DO = {
  [Status.NOT_16_COLOUR_BMP]:
    "Save the picture as a PNG file (or a 24-bit BMP file) and give it to this page: a picture of 320 x 200 " +
    "in the 16 colours is packed by its colours, whatever order a palette has, and any other is fitted to the screen.",
  [Status.WRONG_SIZE]:
    "This page fits a picture of any size to the screen, but the browser can't read this one: " +
    "if your editor opens it, save it as a PNG file and give that to this page.",
  [Status.NO_MEMORY]: "The browser could not give the page the memory it needs: close other tabs, reload the page and try again.",
};
const WHAT_TO_DO_DAMAGED =
  "The file may have been cut short or changed on its way here: save it again from your editor, " +
  "or copy it again, and give the new file to this page.";
const WHAT_TO_DO_TOO_LARGE =
  `Scale the picture down in your editor to ${PICTURE_MAX_PIXELS / 1e6} megapixels or fewer, ` +
  `each side at most ${PICTURE_MAX_SIDE} pixels, and give it to this page: it is fitted to the screen.`;
const WHAT_TO_DO_UNREADABLE = "Save the picture as a PNG file in your editor and give that to this page.";
const WHAT_TO_DO_NOT_SCREEN = "Read it as a picture to pack instead (the button below).";

// Names of the classic 16 colours, for people who can't tell them apart on screen.
const COLOUR_NAMES = [
  "black", "blue", "green", "cyan", "red", "magenta", "brown", "light grey",
  "dark grey", "light blue", "light green", "light cyan", "light red", "light magenta", "yellow", "white",
];

// A pixel is 1.2 times as tall as wide on a 4:3 screen: 320 x 200 fills 4:3 as 320 x 240.
const SCREEN_SHAPE_HEIGHT = 240;

const elements = {
  version: document.getElementById("version"),
  palette: document.getElementById("palette"),
  status: document.getElementById("status"),
  cards: document.getElementById("cards"),
  removeAll: document.getElementById("remove-all"),
  all: document.getElementById("all"),
  downloadAll: document.getElementById("download-all"),
  zipKind: document.getElementById("zip-kind"),
  progress: document.getElementById("progress"),
  scale: document.getElementById("scale"),
  chooseScreen: document.getElementById("choose-screen"),
  choosePicture: document.getElementById("choose-picture"),
  template: document.getElementById("card-template"),
};

const view = { shape: "square", scale: "fit" };
let rgba = null; // colour number -> RGBA as one 32-bit word in the canvas's byte order
let cardCount = 0;

const hex = (value) => value.toString(16).padStart(2, "0");
const bytesText = (count) => `${count.toLocaleString("en")} byte${count === 1 ? "" : "s"}`;

function colourCss(number) {
  const p = scrnconv.palette;
  return `#${hex(p[3 * number])}${hex(p[3 * number + 1])}${hex(p[3 * number + 2])}`;
}

function showPalette() {
  const p = scrnconv.palette;
  const words = new Uint32Array(16);
  const bytes = new Uint8Array(words.buffer);
  for (let n = 0; n < 16; ++n) {
    bytes.set([p[3 * n], p[3 * n + 1], p[3 * n + 2], 255], 4 * n);
    const item = document.createElement("li");
    const swatch = document.createElement("span");
    swatch.className = "swatch";
    swatch.style.backgroundColor = colourCss(n);
    item.append(swatch, ` ${n}: ${COLOUR_NAMES[n]} `);
    const code = document.createElement("code");
    code.textContent = colourCss(n);
    item.append(code);
    elements.palette.append(item);
  }
  rgba = words;
}

// The picture's colour numbers as canvas pixels.
function imageDataOf(pixels) {
  const image = new ImageData(WIDTH, HEIGHT);
  const out = new Uint32Array(image.data.buffer);
  for (let i = 0; i < pixels.length; ++i) out[i] = rgba[pixels[i]];
  return image;
}

// The whole factor a picture is shown at; a picture beside its original
// (pair) has half the card for it.
function scaleFactor(pair) {
  if (view.scale !== "fit") return Number(view.scale);
  // The width inside a card: its padding and border are 2 x 17 pixels, and
  // the gap between a pair 24.
  const width = elements.cards.clientWidth - 34;
  const room = pair ? (width - 24) / 2 : width;
  return Math.max(1, Math.min(6, Math.floor(room / WIDTH)));
}

function shownSize(pair = false) {
  const k = scaleFactor(pair);
  return { width: WIDTH * k, height: (view.shape === "screen" ? SCREEN_SHAPE_HEIGHT : HEIGHT) * k };
}

const isPair = (card) => card.classList.contains("pair");

function applyView() {
  const { width, height } = shownSize();
  const pair = shownSize(true);
  const style = document.documentElement.style;
  style.setProperty("--picture-width", `${width}px`);
  style.setProperty("--picture-ratio", `${width} / ${height}`);
  style.setProperty("--pair-width", `${pair.width}px`);
  style.setProperty("--pair-height", `${pair.height}px`);
  for (const card of elements.cards.children) {
    card.pngShownButton?.update();
    card.describe?.();
  }
}

// A download of bytes made now, under the given name.
function downloadNow(blob, name) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
}

function baseName(name) {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

// A name to save under, from a name given with the file: its last part
// (after any "/" or "\"), without control characters, leading dots or
// spaces, so that no download or ZIP entry lands in another folder or hides
// as a dot file; "picture" when nothing is left.
function safeName(name) {
  const last = name.slice(Math.max(name.lastIndexOf("/"), name.lastIndexOf("\\")) + 1);
  return last.replace(/\p{Cc}/gu, "").replace(/^[.\s]+/u, "") || "picture";
}

// The name of a file's results, before their extension.
const resultName = (file) => baseName(safeName(file.name));

// The picture scaled to the size shown, by repeating pixels (nearest neighbour).
function scaledCanvas(pixels, { width, height }) {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const image = new ImageData(width, height);
  const out = new Uint32Array(image.data.buffer);
  for (let y = 0; y < height; ++y) {
    const row = Math.floor((y * HEIGHT) / height) * WIDTH;
    for (let x = 0; x < width; ++x) out[y * width + x] = rgba[pixels[row + Math.floor((x * WIDTH) / width)]];
  }
  canvas.getContext("2d").putImageData(image, 0, 0);
  return canvas;
}

function pngOf(canvas) {
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("The browser could not make the PNG"))), "image/png"));
}

function newCard(file) {
  const card = elements.template.content.firstElementChild.cloneNode(true);
  card.id = `file-${++cardCount}`;
  card.querySelector(".name").textContent = file.name;
  card.querySelector(".name").tabIndex = -1; // focus lands here when a card before it goes
  card.downloads = card.querySelector(".downloads");
  card.querySelector(".remove").addEventListener("click", () => removeCard(card));
  return card;
}

function removeCard(card) {
  const next = card.nextElementSibling ?? card.previousElementSibling;
  for (const link of card.querySelectorAll("a[href^='blob:']")) URL.revokeObjectURL(link.href);
  card.remove();
  updateStatus();
  (next?.querySelector("h3") ?? document.getElementById("open-screen")).focus();
}

function updateStatus(text) {
  const count = elements.cards.children.length;
  elements.all.hidden = count === 0;
  elements.status.textContent = text ?? (count === 0 ? "No files yet." : `${count} file${count === 1 ? "" : "s"}.`);
}

function addLink(card, bytes, name, label, type) {
  const link = document.createElement("a");
  link.className = "button";
  link.href = URL.createObjectURL(new Blob([bytes], { type }));
  link.download = name;
  link.textContent = label;
  card.querySelector(".downloads").append(link);
  return link;
}

function addButton(card, label, onClick) {
  const button = document.createElement("button");
  button.type = "button";
  button.textContent = label;
  button.addEventListener("click", onClick);
  card.querySelector(".downloads").append(button);
  return button;
}

// The picture on the card's canvas with its caption, the pointer read-out,
// and the PNG downloads; drawPicture draws another in its place.
function showPicture(card, pixels, file, caption) {
  const canvas = card.querySelector("canvas.screen");
  canvas.setAttribute("aria-label", `The picture of ${file.name}, 320 by 200 pixels`);
  card.querySelector(".picture").hidden = false;
  drawPicture(card, pixels, caption);
  followPointer(card, canvas);

  const png = resultName(file);
  addButton(card, "PNG, 320 × 200", async () => downloadNow(await pngOf(canvas), `${png}.png`)).classList.add("png");
  const shown = addButton(card, "", async () => {
    const size = shownSize(isPair(card));
    downloadNow(await pngOf(scaledCanvas(card.pixels, size)), `${png}-${size.width}x${size.height}.png`);
  });
  shown.classList.add("png-shown");
  shown.update = () => {
    const { width, height } = shownSize(isPair(card));
    shown.textContent = `PNG as shown, ${width} × ${height}`;
  };
  shown.update();
  card.pngShownButton = shown;
}

function drawPicture(card, pixels, caption) {
  card.pixels = pixels;
  card.querySelector("canvas.screen").getContext("2d").putImageData(imageDataOf(pixels), 0, 0);
  card.querySelector(".picture .caption").textContent = caption;
  card.showPointer?.();
}

function followPointer(card, canvas) {
  const readout = card.querySelector(".pointer");
  const cursor = card.querySelector(".cursor");
  let at = null;
  const show = (x, y, withCursor) => {
    at = { x, y };
    const n = card.pixels[y * WIDTH + x];
    readout.textContent = `x ${x}, y ${y}: colour ${n} (${COLOUR_NAMES[n]})`;
    readout.style.setProperty("--colour", colourCss(n));
    readout.classList.add("has-colour");
    cursor.hidden = !withCursor;
    if (withCursor) {
      cursor.style.left = `${(100 * x) / WIDTH}%`;
      cursor.style.top = `${(100 * y) / HEIGHT}%`;
    }
  };
  canvas.addEventListener("pointermove", (event) => {
    const box = canvas.getBoundingClientRect();
    const x = Math.floor(((event.clientX - box.left) / box.width) * WIDTH);
    const y = Math.floor(((event.clientY - box.top) / box.height) * HEIGHT);
    if (x >= 0 && x < WIDTH && y >= 0 && y < HEIGHT) show(x, y, false);
  });
  // A picture drawn again shows the pixel pointed at, in its new colour.
  card.showPointer = () => at && show(at.x, at.y, !cursor.hidden);
  canvas.addEventListener("focus", () => show(at?.x ?? 0, at?.y ?? 0, true));
  canvas.addEventListener("blur", () => (cursor.hidden = true));
  const steps = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
  canvas.addEventListener("keydown", (event) => {
    const step = steps[event.key];
    if (!step) return;
    event.preventDefault();
    const by = event.shiftKey ? 10 : 1;
    const clamp = (value, size) => Math.min(size - 1, Math.max(0, value));
    show(clamp((at?.x ?? 0) + step[0] * by, WIDTH), clamp((at?.y ?? 0) + step[1] * by, HEIGHT), true);
  });
}

function otherWayButton(card, file, label, asPicture) {
  const button = card.querySelector(".other-way");
  button.textContent = label;
  button.addEventListener("click", () => {
    const replacement = newCard(file);
    card.replaceWith(replacement);
    (asPicture ? packPicture : unpackScreen)(replacement, file, performance.now()).then(() =>
      replacement.querySelector("h3").focus());
  });
}

// ---- Reading files, slice by slice ---------------------------------------

// Feeds the file to a reader until it needs no more; the reader's results.
async function readThrough(file, reader, results) {
  try {
    for (let at = 0; at < file.size; at += SLICE) {
      const piece = new Uint8Array(await file.slice(at, at + SLICE).arrayBuffer());
      if (reader.feed(piece)) break;
    }
    return results(reader);
  } finally {
    reader.free();
  }
}

const readScreen = (file) => readThrough(file, scrnconv.screenReader(), (r) => ({ pixels: r.pixels(), bmp: r.bmp() }));
const readBmp = (file) => readThrough(file, scrnconv.bmpReader(), (r) =>
  ({ pixels: r.pixels(), screen: r.screen(), paletteChanges: r.paletteChanges() }));
const startOf = async (file, size) => new Uint8Array(await file.slice(0, size).arrayBuffer());
// Whether the bytes start as every BMP file does, with "BM".
const startsAsBmp = (head) => scrnconv.bmpRefusal(head).refusal !== BmpRefusal.NO_SIGNATURE;

// ---- Screen files ----------------------------------------------------------

async function unpackScreen(card, file, given) {
  card.dataset.kind = "screen";
  const head = await startOf(file, 2);
  let read;
  try {
    read = await readScreen(file);
  } catch (error) {
    // A picture file given as a screen file: the program's refusal.
    if (error.fileKind === undefined) throw error;
    card.querySelector(".summary").textContent = `${error.fileKind} file, ${bytesText(file.size)}: not unpacked.`;
    showMessage(card, error.message, WHAT_TO_DO_NOT_SCREEN);
    otherWayButton(card, file, "Read it as a picture to pack instead", true);
    card.dataset.state = "refused";
    return;
  }
  const { pixels, bmp } = read;
  const readAt = performance.now();
  showPicture(card, pixels, file, "The screen file's picture, as scrnconv -b unpacks it.");
  // For the speed figures (docs/web.md), and for anyone's performance panel.
  performance.measure("scrnconv: file to picture", { start: given, detail: file.name });
  performance.measure("scrnconv: reading the file", { start: given, end: readAt, detail: file.name });
  performance.measure("scrnconv: unpacking and drawing", { start: readAt, detail: file.name });

  card.querySelector(".summary").textContent = `Screen file, ${bytesText(file.size)}: unpacked as scrnconv -b does.`;
  const bmpLink = addLink(card, bmp, `${resultName(file)}.bmp`, `BMP file (${bytesText(bmp.length)})`, "image/bmp");
  bmpLink.classList.add("bmp");
  card.downloads.insertBefore(bmpLink, card.downloads.firstChild);
  const canvas = card.querySelector("canvas.screen");
  card.zipEntry = async (kind) => ({
    name: `${resultName(file)}.${kind}`,
    bytes: kind === "png" ? new Uint8Array(await (await pngOf(canvas)).arrayBuffer()) : bmp,
  });
  otherWayButton(card, file, "Read it as a picture to pack instead", true);
  if (startsAsBmp(head)) {
    card.querySelector(".summary").textContent +=
      " It starts with “BM”, as BMP files do: if it is one, read it as a picture to pack instead.";
  }
  card.dataset.state = "done";
}

// ---- Pictures --------------------------------------------------------------

const isTooLarge = ({ width, height }) =>
  width * height > PICTURE_MAX_PIXELS || width > PICTURE_MAX_SIDE || height > PICTURE_MAX_SIDE;

// Why a picture of this size is refused, in words.
function tooLargeText({ width, height }, declared) {
  const size = `${width} × ${height}`;
  const why = width * height > PICTURE_MAX_PIXELS ? `more than ${PICTURE_MAX_PIXELS / 1e6} megapixels`
    : `wider or taller than ${PICTURE_MAX_SIDE}`;
  return declared ? `The picture declares ${size} pixels, ${why}: it is refused without being decoded.`
    : `The picture is ${size} pixels, ${why}: too large to fit to the screen.`;
}

// The size a picture's headers declare, read before the browser decodes it,
// so that a picture too large is refused without decoding: null when the
// headers don't say (the browser then decodes it, or finds it damaged).
// head is the file's first HEAD_BYTES, kind the library's name for its kind,
// bmp what the library finds in a BMP file's headers (bmpRefusal).
async function declaredSize(file, head, kind, bmp) {
  const view = new DataView(head.buffer, head.byteOffset, head.byteLength);
  if (bmp.refusal !== BmpRefusal.NO_SIGNATURE && bmp.refusal !== BmpRefusal.HEADERS_CUT) {
    return { width: bmp.width, height: Math.abs(bmp.height) };
  }
  if (kind === "PNG" && head.length >= 24) return { width: view.getUint32(16), height: view.getUint32(20) };
  if (kind === "GIF" && head.length >= 10) return { width: view.getUint16(6, true), height: view.getUint16(8, true) };
  if (kind === "WebP") return webpSize(head, view);
  if (kind === "JPEG") return jpegSize(file);
  return null;
}

// A WebP file's size from its first chunk: the canvas of an extended file
// (VP8X), or the frame of a lossless (VP8L) or lossy (VP8) one.
function webpSize(head, view) {
  const chunk = String.fromCharCode(...head.subarray(12, 16));
  const uint24 = (at) => view.getUint16(at, true) | (head[at + 2] << 16);
  if (chunk === "VP8X" && head.length >= 30) return { width: 1 + uint24(24), height: 1 + uint24(27) };
  if (chunk === "VP8L" && head.length >= 25 && head[20] === 0x2f) {
    const bits = view.getUint32(21, true);
    return { width: 1 + (bits & 0x3fff), height: 1 + ((bits >>> 14) & 0x3fff) };
  }
  // A key frame's start code, then its width and height (14 bits each).
  if (chunk === "VP8 " && head.length >= 30 && head[23] === 0x9d && head[24] === 0x01 && head[25] === 0x2a) {
    return { width: view.getUint16(26, true) & 0x3fff, height: view.getUint16(28, true) & 0x3fff };
  }
  return null;
}

// The frame markers (SOF) of every kind of JPEG coding.
const JPEG_FRAMES = new Set([0xc0, 0xc1, 0xc2, 0xc3, 0xc5, 0xc6, 0xc7, 0xc9, 0xca, 0xcb, 0xcd, 0xce, 0xcf]);
const JPEG_WINDOW = 1 << 16;

// A JPEG file's size from its frame header, found as a decoder finds it:
// marker by marker, each segment passed over by its length, stray bytes
// between them skipped, so that no amount of metadata before the frame
// header hides it. The file is read a window at a time, only as far as the
// frame header.
async function jpegSize(file) {
  let start = 0;
  let bytes = new Uint8Array(0);
  // Whether the count bytes from at on are in the window (kept a test, not
  // a promise, while they are: stray bytes are skipped one at a time).
  const inWindow = (at, count) => at >= start && at + count <= start + bytes.length;
  // The window moved to at: whether the count bytes from at on are there.
  const read = async (at, count) => {
    bytes = new Uint8Array(await file.slice(at, at + Math.max(count, JPEG_WINDOW)).arrayBuffer());
    start = at;
    return bytes.length >= count;
  };
  const byte = (at) => bytes[at - start];
  let at = 2; // after the start of image
  for (;;) {
    if (!inWindow(at, 2) && !(await read(at, 2))) return null;
    // A marker is 0xFF (and any more 0xFF before it) and a code other than 0.
    if (byte(at) !== 0xff || byte(at + 1) === 0xff) {
      at += 1;
      continue;
    }
    const code = byte(at + 1);
    at += 2;
    if (code === 0) continue;
    if (JPEG_FRAMES.has(code)) {
      // Length, precision, then height and width.
      if (!inWindow(at, 7) && !(await read(at, 7))) return null;
      return { width: (byte(at + 5) << 8) | byte(at + 6), height: (byte(at + 3) << 8) | byte(at + 4) };
    }
    // The end of the picture, or its data, before any frame header: nothing to read a size from.
    if (code === 0xd9 || code === 0xda) return null;
    // Markers without a segment: restarts, a second start of image, TEM.
    if ((code >= 0xd0 && code <= 0xd8) || code === 0x01) continue;
    if (!inWindow(at, 2) && !(await read(at, 2))) return null;
    const length = (byte(at) << 8) | byte(at + 1);
    if (length < 2) return null;
    at += length;
  }
}

// The most pixels of a preview of the original across or down: enough for
// the largest view, at a fraction of a photo's.
const PREVIEW_SIDE = 1280;

// The picture as the browser decodes it: { width, height, rgba, preview },
// the RGBA as the canvas gives it, alpha and all, with no colour management,
// and a preview of at most PREVIEW_SIDE a side (an ImageBitmap);
// { width, height, undecoded } for a picture whose headers declare it too
// large, and { width, height } alone for one decoded too large;
// { width, height, unsupplied } for one the browser decodes but won't hand
// over; { unreadable: kind } for a file of a known kind that the browser
// can't decode; null for any other file the browser can't read.
async function decodePicture(file, head, kind, bmp) {
  const declared = await declaredSize(file, head, kind, bmp);
  if (declared !== null && isTooLarge(declared)) return { ...declared, undecoded: true };
  let bitmap;
  try {
    bitmap = await createImageBitmap(file, { colorSpaceConversion: "none", premultiplyAlpha: "none" });
  } catch {
    return kind === "screen" ? null : { unreadable: kind };
  }
  const { width, height } = bitmap;
  let preview = null;
  try {
    if (isTooLarge(bitmap)) return { width, height };
    const canvas = typeof OffscreenCanvas === "undefined" ? document.createElement("canvas") : new OffscreenCanvas(width, height);
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext("2d", { willReadFrequently: true });
    context.drawImage(bitmap, 0, 0);
    const rgba = context.getImageData(0, 0, width, height).data;
    const scale = Math.min(1, PREVIEW_SIDE / Math.max(width, height));
    preview = scale === 1 ? bitmap : await createImageBitmap(bitmap, {
      resizeWidth: Math.max(1, Math.round(width * scale)),
      resizeHeight: Math.max(1, Math.round(height * scale)),
      resizeQuality: "high",
    });
    return { width, height, rgba, preview };
  } catch {
    // A canvas as large as the picture is more than this browser gives.
    return { width, height, unsupplied: true };
  } finally {
    if (preview !== bitmap) bitmap.close?.();
  }
}

// A refusal: the message (the program's, or the page's own) and what to do.
function showMessage(card, message, whatToDo) {
  card.querySelector(".message").textContent = message;
  card.querySelector(".what-to-do").textContent = whatToDo;
  card.querySelector(".refusal").hidden = false;
}

// Why scrnconv -f refuses a BMP file, in words: the library's reason
// (bmpRefusal, the rule the program's refusals come from) with what the
// headers declare; "" for a file it takes.
function bmpReasonText({ refusal, width, height, planes, bitsPerPixel, compression }) {
  switch (refusal) {
    case BmpRefusal.NO_SIGNATURE:
      return "It does not start with “BM”, as every BMP file does.";
    case BmpRefusal.HEADERS_CUT:
      return "It ends inside its headers: the file was cut short.";
    case BmpRefusal.PLANES:
      return `Its headers declare ${planes} colour planes, where a BMP file has 1.`;
    case BmpRefusal.BITS_PER_PIXEL:
      return `It has ${bitsPerPixel} bits a pixel: scrnconv -f takes only 4-bit files, of 16 colours.`;
    case BmpRefusal.COMPRESSED:
      return `It is compressed (${compression === 1 || compression === 2 ? "run-length coding" : `method ${compression}`}): ` +
        "scrnconv -f takes only uncompressed files.";
    case BmpRefusal.TOP_DOWN:
      return "Its rows are stored top row first: scrnconv -f takes them bottom row first.";
    case BmpRefusal.TOO_LARGE:
      return `Its headers declare ${width} × ${height} pixels, which no BMP file can hold.`;
    case BmpRefusal.OTHER_SIZE:
      return `It is ${width} × ${Math.abs(height)} pixels: scrnconv -f takes only ${WIDTH} × ${HEIGHT}.`;
    default:
      return "";
  }
}

// Sentences one after another, leaving out those that are empty.
const sentences = (...texts) => texts.filter(Boolean).join(" ");

function showRefusal(card, file, message, whatToDo, head) {
  card.querySelector(".summary").textContent = `${kindOf(file, head)}, ${bytesText(file.size)}: not packed.`;
  showMessage(card, message, whatToDo);
  otherWayButton(card, file, "Read it as a screen file instead", false);
  card.dataset.state = "refused";
}

// What the file is, by the library's kinds, or by the type the browser gives it.
function kindOf(file, head) {
  if (startsAsBmp(head)) return "BMP file";
  const kind = scrnconv.fileKind(head);
  if (kind !== "screen") return `${kind} file`;
  const type = /^image\/(\w+)/.exec(file.type)?.[1];
  return type ? `${type.toUpperCase()} picture` : "File";
}

// The screen file's download, with its name to save it as, and its place in
// the ZIP file; set(screen) puts another screen file in its place.
function screenDownload(card, file, screen) {
  const name = document.createElement("input");
  name.type = "text";
  name.value = `${resultName(file)}.qz1`;
  name.spellcheck = false;
  name.id = `${card.id}-name`;
  const label = document.createElement("label");
  label.htmlFor = name.id;
  label.textContent = "Save the screen file as ";
  const link = addLink(card, screen, name.value, "", "application/octet-stream");
  link.classList.add("screen");
  name.addEventListener("input", () => {
    const typed = name.value.trim();
    link.download = typed ? safeName(typed) : "screen.qz1";
  });
  const field = document.createElement("span");
  field.className = "save-as";
  field.append(label, name);
  card.downloads.insertBefore(field, card.downloads.firstChild);
  card.downloads.insertBefore(link, field.nextSibling);
  let current = screen;
  const set = (bytes) => {
    if (bytes !== current) {
      URL.revokeObjectURL(link.href);
      link.href = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
    }
    current = bytes;
    link.textContent = `Screen file (${bytesText(bytes.length)})`;
  };
  set(screen);
  card.zipEntry = async () => ({ name: link.download, bytes: current });
  return { set };
}

// The screen file made, with its picture, and its download.
function showPacked(card, file, screen, pixels, summary, caption) {
  showPicture(card, pixels, file, caption);
  card.querySelector(".summary").textContent = summary;
  screenDownload(card, file, screen);
  otherWayButton(card, file, "Read it as a screen file instead", false);
  card.dataset.state = "done";
}

// Whether the colour is colour n as -b writes it or in full range: the two
// forms the library's colour rule takes (scrnconv_rgb_to_pixels).
function isColour(rgba, at, n) {
  const p = scrnconv.palette;
  for (let c = 0; c < 3; ++c) {
    const value = rgba[at + c];
    if (value !== p[3 * n + c] && value !== (p[3 * n + c] | (p[3 * n + c] >> 6))) return false;
  }
  return true;
}

function isOpaque(rgba) {
  for (let i = 3; i < rgba.length; i += 4) if (rgba[i] !== 255) return false;
  return true;
}

const colourText = (n) => `colour ${n} (${COLOUR_NAMES[n]})`;

// The sides of a picture that the library takes as an exact enlargement,
// each 1 to 8 times the screen's (SCRNCONV_FIT_AUTO in scrnconv.h).
const isEnlargement = (size, screen) => size % screen === 0 && size / screen >= 1 && size / screen <= 8;

// What the fit makes of the picture, in words: auto as what it did.
function fitText({ width, height }, { fit, background }) {
  if (fit === "auto") {
    if (width === WIDTH && height === HEIGHT) return "the picture pixel for pixel";
    if (isEnlargement(width, WIDTH) && isEnlargement(height, HEIGHT)) {
      return `each ${width / WIDTH} × ${height / HEIGHT} block of the picture made one pixel`;
    }
    fit = "crop";
  }
  const wider = 3 * width - 4 * height;
  if (fit === "stretch") return "the whole picture stretched onto 320 × 200";
  if (wider === 0) return "the whole picture, whose shape is the screen's, 4:3";
  if (fit === "crop") return `its ${wider > 0 ? "sides" : "top and bottom"} cropped so that it fills the 4:3 screen`;
  return `the whole picture on the 4:3 screen, ${colourText(background)} ${wider > 0 ? "above and below" : "either side"}`;
}

const DITHER_TEXTS = {
  "floyd-steinberg": "dithered by Floyd-Steinberg",
  atkinson: "dithered by Atkinson",
  bayer4: "dithered by an ordered pattern of 4 × 4",
  bayer8: "dithered by an ordered pattern of 8 × 8",
  none: "each pixel the nearest of the 16 colours",
};
const LIGHT_TEXTS = { linear: "in linear light", srgb: "in sRGB values" };
const shapeText = () => (view.shape === "screen" ? "as on a 4:3 screen" : "with square pixels");

function fittedCaption(picture, options) {
  const dither = DITHER_TEXTS[options.dither] + (options.dither === "none" ? "" : ` ${LIGHT_TEXTS[options.light]}`);
  const transparent = picture.transparent ? `; its transparent parts ${colourText(options.background)}` : "";
  return `The screen file's picture, ${shapeText()}: ${fitText(picture, options)}; ${dither}${transparent}.`;
}

// The pixels of a picture of 320 x 200 whose colours are none of the 16,
// marked black and white by turns, seen on any colour.
function drawMarks(marks, rgba) {
  const { pixels: nearest } = scrnconv.rgbaToPixels(rgba, { nearest: true });
  const image = new ImageData(WIDTH, HEIGHT);
  let marked = 0;
  for (let i = 0; i < PIXELS; ++i) {
    if (isColour(rgba, 4 * i, nearest[i])) continue;
    const shade = ((i % WIDTH) + Math.floor(i / WIDTH)) % 2 ? 255 : 0;
    image.data.set([shade, shade, shade, 255], 4 * i);
    ++marked;
  }
  marks.getContext("2d").putImageData(image, 0, 0);
  marks.dataset.marked = String(marked);
}

// The original beside the screen file's picture: as the file holds it, over
// squares where it is transparent; a picture of 320 x 200 pixel for pixel,
// with the pixels whose colours are none of the 16 counted and marked (not
// at first where they are most of the picture), any other smoothed to fit.
function showOriginal(card, picture) {
  const figure = card.querySelector("figure.original");
  const canvas = figure.querySelector("canvas.original");
  const screenSized = picture.width === WIDTH && picture.height === HEIGHT;
  canvas.width = picture.preview.width;
  canvas.height = picture.preview.height;
  canvas.getContext("2d").drawImage(picture.preview, 0, 0);
  picture.preview.close?.();
  figure.classList.toggle("own-shape", !screenSized);
  if (!screenSized) figure.style.setProperty("--original-aspect", String(picture.width / picture.height));
  figure.hidden = false;
  const caption = figure.querySelector(".caption");
  const transparent = picture.transparent ? " Its transparent parts show the squares behind it." : "";
  const size = `${picture.width} × ${picture.height}`;
  if (!screenSized || picture.foreign === 0) {
    caption.textContent = `The original, ${size}, as the file holds it${screenSized ? "" : ", scaled to fit"}.${transparent}`;
    return;
  }
  const count = picture.foreign.toLocaleString("en");
  card.querySelector(".count").textContent = `${count} of the ${PIXELS.toLocaleString("en")} pixels are none of ` +
    "the 16 colours: the screen file holds them dithered, as shown.";
  card.querySelector(".foreign").hidden = false;
  const marks = figure.querySelector("canvas.marks");
  drawMarks(marks, picture.rgba);
  const showMarks = card.querySelector(".show-marks");
  showMarks.checked = picture.foreign <= PIXELS / 2;
  const describe = () => {
    marks.hidden = !showMarks.checked;
    caption.textContent = `The original, ${size}, as the file holds it. ` + (showMarks.checked
      ? `Marked: its ${count} pixels whose colours are none of the 16.`
      : `Its ${count} pixels whose colours are none of the 16 are not marked.`) + transparent;
  };
  showMarks.addEventListener("change", describe);
  describe();
}

// Any picture but an exact one: fitted to the screen and dithered with the
// defaults, beside the original, and again at once whenever a choice of
// how changes. picture: { width, height, rgba, preview, transparent,
// foreign (at 320 x 200, the pixels of colours none of the 16) }.
function showFitted(card, file, picture, summary) {
  card.classList.add("pair");
  const controls = card.querySelector(".fitting");
  const choice = (name) => controls.querySelector(`select.${name}`);
  for (let n = 0; n < 16; ++n) choice("background").add(new Option(`${n}: ${COLOUR_NAMES[n]}`, String(n)));
  controls.hidden = false;
  showOriginal(card, picture);
  card.querySelector(".summary").textContent = summary;

  let download = null;
  const redraw = () => {
    const options = {
      fit: choice("fit").value,
      dither: choice("dither").value,
      light: choice("light").value,
      background: Number(choice("background").value),
    };
    // Light decides nothing where each pixel is the nearest colour, and the
    // background shows only through transparency or padding.
    choice("light").disabled = options.dither === "none";
    controls.querySelector(".background-choice").hidden = !(picture.transparent || options.fit === "pad");
    const pixels = scrnconv.pictureToPixels(picture.rgba, picture.width, picture.height, options);
    const screen = scrnconv.pack(pixels);
    card.describe = () => (card.querySelector(".picture .caption").textContent = fittedCaption(picture, options));
    if (download === null) {
      showPicture(card, pixels, file, "");
      download = screenDownload(card, file, screen);
    } else {
      drawPicture(card, pixels, "");
      download.set(screen);
    }
    card.describe();
  };
  for (const name of ["fit", "dither", "light", "background"]) choice(name).addEventListener("change", redraw);
  redraw();
  otherWayButton(card, file, "Read it as a screen file instead", false);
  card.dataset.state = "fitted";
}

// A decoded picture: packed by its colours when it is exact (320 x 200,
// opaque, each pixel one of the 16 colours), else fitted and dithered.
function packByColour(card, file, decoded, what, note) {
  const { width, height, rgba } = decoded;
  const transparent = !isOpaque(rgba);
  let foreign = null;
  if (width === WIDTH && height === HEIGHT) {
    try {
      const { pixels } = scrnconv.rgbaToPixels(rgba);
      foreign = 0;
      if (!transparent) {
        decoded.preview.close?.();
        const screen = scrnconv.pack(pixels);
        showPacked(card, file, screen, pixels,
          `${what}: packed by its colours into a screen file of ${bytesText(screen.length)}.${note}`,
          "The screen file's picture: the picture's own colours, pixel for pixel.");
        return;
      }
    } catch (error) {
      if (error.status !== Status.NOT_IN_PALETTE) throw error;
      foreign = error.changed;
    }
  }
  showFitted(card, file, { ...decoded, transparent, foreign },
    `${what}, ${width} × ${height} pixels: fitted to the screen and dithered into the 16 colours, beside the original.${note}`);
}

// A 4-bit BMP file as -f packs it, by its pixel values, unless its palette
// changes their colours; any other picture the browser decodes, and such a
// BMP file, by its colours, or fitted and dithered.
async function packPicture(card, file) {
  card.dataset.kind = "picture";
  const head = await startOf(file, HEAD_BYTES);
  const kind = scrnconv.fileKind(head);
  // Why -f would refuse it as a BMP file, and what its headers declare.
  const bmp = scrnconv.bmpRefusal(head);
  const what = `${kindOf(file, head)}, ${bytesText(file.size)}`;
  let refusal = null;
  let packed = null;
  if (scrnconv.isBmp(head)) {
    card.dataset.kind = "bmp";
    try {
      packed = await readBmp(file);
    } catch (error) {
      if (error.status === undefined) throw error;
      refusal = error;
    }
    if (packed && !packed.paletteChanges) {
      showPacked(card, file, packed.screen, packed.pixels,
        `BMP file, ${bytesText(file.size)}: packed as scrnconv -f does into a screen file of ${bytesText(packed.screen.length)}.`,
        "The screen file's picture: the BMP file's pixel values as colour numbers, as scrnconv -f packs them.");
      return;
    }
  }
  const decoded = await decodePicture(file, head, kind, bmp);
  if (decoded?.rgba) {
    const note = packed ? " Its palette is not the 16 colours in order, so its colours are packed: " +
      "scrnconv -f packs its pixel values instead, which gives other colours."
      : refusal && bmpReasonText(bmp) ? ` ${bmpReasonText(bmp)}` : "";
    packByColour(card, file, decoded, what, note);
  } else if (packed) {
    // A palette the browser can't show: what -f packs, with the warning it gives.
    showPacked(card, file, packed.screen, packed.pixels,
      `${what}: packed as scrnconv -f does into a screen file of ${bytesText(packed.screen.length)}. ` +
      "Its palette is not the 16 colours in order, so the colours may have changed.",
      "The screen file's picture: the BMP file's pixel values as colour numbers, as scrnconv -f packs them.");
  } else if (refusal) {
    const whatToDo = decoded?.undecoded ? `${tooLargeText(decoded, true)} ${WHAT_TO_DO_TOO_LARGE}`
      : sentences(bmpReasonText(bmp), WHAT_TO_DO[refusal.status]);
    showRefusal(card, file, refusal.message, whatToDo, head);
  } else if (decoded?.undecoded) {
    showRefusal(card, file, tooLargeText(decoded, true), WHAT_TO_DO_TOO_LARGE, head);
  } else if (decoded?.unsupplied) {
    showRefusal(card, file, `This browser decodes the picture, ${decoded.width} × ${decoded.height}, ` +
      "but can't give the page its pixels.", WHAT_TO_DO_TOO_LARGE, head);
  } else if (decoded?.width !== undefined) {
    showRefusal(card, file, tooLargeText(decoded, false), WHAT_TO_DO_TOO_LARGE, head);
  } else if (decoded?.unreadable === "TIFF") {
    showRefusal(card, file, "This browser can't read TIFF files.", WHAT_TO_DO_UNREADABLE, head);
  } else if (decoded?.unreadable) {
    showRefusal(card, file, `This ${decoded.unreadable} file is damaged: the browser can't decode its picture.`,
      WHAT_TO_DO_DAMAGED, head);
  } else {
    // Neither a BMP file nor a picture the browser reads: what -f says of it.
    showRefusal(card, file, scrnconv.statusText(Status.NOT_16_COLOUR_BMP),
      sentences(bmpReasonText(bmp), WHAT_TO_DO[Status.NOT_16_COLOUR_BMP], "This file is no picture the browser can read" +
        (bmp.refusal === BmpRefusal.NO_SIGNATURE ? ": if it is a screen file, read it as a screen file instead." : ".")), head);
  }
}

// ---- Many files --------------------------------------------------------------

// The progress bar, for batches and for the ZIP file.
const progress = {
  start(total) {
    elements.progress.max = total;
    elements.progress.value = 0;
    elements.progress.hidden = total < 2;
  },
  step(done) {
    elements.progress.value = done;
  },
  end() {
    elements.progress.hidden = true;
  },
};
const nextFrame = () => new Promise((resolve) => setTimeout(resolve, 0));

// kind: "screen", "picture", or null to decide by each file's name.
async function openFiles(files, kind) {
  const list = [...files];
  if (list.length === 0) return;
  progress.start(list.length);
  for (const [index, file] of list.entries()) {
    updateStatus(`Opening ${list.length} file${list.length === 1 ? "" : "s"}: ${index + 1} of ${list.length}…`);
    const given = performance.now();
    const card = newCard(file);
    elements.cards.append(card);
    const asPicture = kind === null ? PICTURE_NAME.test(file.name) : kind === "picture";
    try {
      await (asPicture ? packPicture : unpackScreen)(card, file, given);
    } catch (error) {
      card.querySelector(".summary").textContent = `Could not read this file: ${error.message}`;
      card.dataset.state = "failed";
    }
    progress.step(index + 1);
  }
  progress.end();
  updateStatus();
}

// A name not yet in the ZIP file: "name (2).ext" after "name.ext".
function uniqueName(name, taken) {
  let candidate = name;
  for (let n = 2; taken.has(candidate.toLowerCase()); ++n) {
    const dot = name.lastIndexOf(".");
    candidate = dot > 0 ? `${name.slice(0, dot)} (${n})${name.slice(dot)}` : `${name} (${n})`;
  }
  taken.add(candidate.toLowerCase());
  return candidate;
}

// Every result, in one ZIP file: the BMP files (or PNG files) of the screen
// files, and the screen files packed. Stored, not compressed: the files are
// small and mostly compressed already, and storing is instant.
async function downloadAll() {
  const cards = [...elements.cards.children].filter((card) => card.zipEntry && ["done", "fitted"].includes(card.dataset.state));
  if (cards.length === 0) {
    updateStatus("Nothing to download yet: no file has been converted.");
    return;
  }
  const kind = elements.zipKind.value;
  const entries = {};
  const taken = new Set();
  progress.start(cards.length);
  for (const [index, card] of cards.entries()) {
    const { name, bytes } = await card.zipEntry(kind);
    entries[uniqueName(name, taken)] = bytes;
    progress.step(index + 1);
    if (index % 16 === 15) await nextFrame(); // the bar is drawn
  }
  const zip = fflate.zipSync(entries, { level: 0 });
  progress.end();
  downloadNow(new Blob([zip], { type: "application/zip" }), "scrnconv.zip");
  updateStatus(`${cards.length} file${cards.length === 1 ? "" : "s"} in scrnconv.zip.`);
}

function setUpOpening() {
  for (const [input, kind] of [[elements.chooseScreen, "screen"], [elements.choosePicture, "picture"]]) {
    input.addEventListener("change", async () => {
      await openFiles(input.files, kind);
      input.value = "";
    });
  }
  // The file inputs stay hidden: buttons open them, for the keyboard as for the mouse.
  document.getElementById("open-screen").addEventListener("click", () => elements.chooseScreen.click());
  document.getElementById("open-picture").addEventListener("click", () => elements.choosePicture.click());
  const zone = document.body;
  zone.addEventListener("dragover", (event) => {
    if (![...event.dataTransfer.types].includes("Files")) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
    zone.classList.add("dragging");
  });
  zone.addEventListener("dragleave", (event) => {
    if (event.relatedTarget === null) zone.classList.remove("dragging");
  });
  zone.addEventListener("drop", (event) => {
    event.preventDefault();
    zone.classList.remove("dragging");
    openFiles(event.dataTransfer.files, null);
  });
  elements.removeAll.addEventListener("click", () => {
    for (const card of [...elements.cards.children]) removeCard(card);
  });
  elements.downloadAll.addEventListener("click", downloadAll);
}

function setUpView() {
  for (const radio of document.querySelectorAll("input[name=shape]")) {
    radio.addEventListener("change", () => {
      view.shape = radio.value;
      applyView();
    });
  }
  elements.scale.addEventListener("change", () => {
    view.scale = elements.scale.value;
    applyView();
  });
  window.addEventListener("resize", applyView);
}

try {
  await scrnconv.ready;
} catch (error) {
  // The WebAssembly uses WebAssembly's vectors, which a browser older than
  // those the page supports (Safari before 16.4) can't compile: say so
  // rather than leave the page dead.
  elements.status.textContent = "This browser can't run the page's WebAssembly: " +
    "it needs Chrome or Edge 97, Firefox 102, Safari 16.4 or later.";
  throw error;
}
elements.version.textContent = scrnconv.version;
showPalette();
setUpOpening();
setUpView();
applyView();
document.documentElement.dataset.ready = "true";
