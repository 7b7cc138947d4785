// The page: files in, pictures and downloads out, all through the scripting
// interface (api.js), so that the page gives what a script would.
const { WIDTH, HEIGHT, Status } = scrnconv;

// What to do about each refusal, shown under the program's message.
const WHAT_TO_DO = {
  [Status.NOT_16_COLOUR_BMP]:
    "Save the picture as a 4-bit (16-colour) uncompressed BMP file, 320 x 200, bottom row first: " +
    "in your editor choose indexed colour with 16 colours (no dithering) and turn off RLE compression.",
  [Status.WRONG_SIZE]:
    "The picture must be exactly 320 x 200 pixels: crop or scale it in your editor, keeping 16 colours.",
  [Status.NO_MEMORY]: "The browser could not give the page the memory it needs: close other tabs, reload the page and try again.",
};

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
  scale: document.getElementById("scale"),
  chooseScreen: document.getElementById("choose-screen"),
  chooseBmp: document.getElementById("choose-bmp"),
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

function scaleFactor() {
  if (view.scale !== "fit") return Number(view.scale);
  // The width inside a card: its padding and border are 2 x 17 pixels.
  const width = elements.cards.clientWidth - 34;
  return Math.max(1, Math.min(6, Math.floor(width / WIDTH)));
}

function shownSize() {
  const k = scaleFactor();
  return { width: WIDTH * k, height: (view.shape === "screen" ? SCREEN_SHAPE_HEIGHT : HEIGHT) * k };
}

function applyView() {
  const { width, height } = shownSize();
  document.documentElement.style.setProperty("--picture-width", `${width}px`);
  document.documentElement.style.setProperty("--picture-ratio", `${width} / ${height}`);
  for (const card of elements.cards.children) card.pngShownButton?.update();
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

// The picture scaled to the size shown, by repeating pixels (nearest neighbour).
function scaledCanvas(pixels, width, height) {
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
  elements.removeAll.hidden = count === 0;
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

// The picture on the card's canvas, the pointer read-out, and the PNG downloads.
function showPicture(card, pixels, name) {
  const canvas = card.querySelector("canvas");
  canvas.getContext("2d").putImageData(imageDataOf(pixels), 0, 0);
  canvas.setAttribute("aria-label", `The picture of ${name}, 320 by 200 pixels`);
  card.querySelector(".picture").hidden = false;
  followPointer(card, canvas, pixels);

  const png = baseName(name);
  addButton(card, "PNG, 320 × 200", async () => downloadNow(await pngOf(canvas), `${png}.png`)).classList.add("png");
  const shown = addButton(card, "", async () => {
    const { width, height } = shownSize();
    downloadNow(await pngOf(scaledCanvas(pixels, width, height)), `${png}-${width}x${height}.png`);
  });
  shown.classList.add("png-shown");
  shown.update = () => {
    const { width, height } = shownSize();
    shown.textContent = `PNG as shown, ${width} × ${height}`;
  };
  shown.update();
  card.pngShownButton = shown;
}

function followPointer(card, canvas, pixels) {
  const readout = card.querySelector(".pointer");
  const cursor = card.querySelector(".cursor");
  let at = { x: 0, y: 0 };
  const show = (x, y, withCursor) => {
    at = { x, y };
    const n = pixels[y * WIDTH + x];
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
  canvas.addEventListener("focus", () => show(at.x, at.y, true));
  canvas.addEventListener("blur", () => (cursor.hidden = true));
  const steps = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
  canvas.addEventListener("keydown", (event) => {
    const step = steps[event.key];
    if (!step) return;
    event.preventDefault();
    const by = event.shiftKey ? 10 : 1;
    const clamp = (value, size) => Math.min(size - 1, Math.max(0, value));
    show(clamp(at.x + step[0] * by, WIDTH), clamp(at.y + step[1] * by, HEIGHT), true);
  });
}

function otherWayButton(card, file, label, asBmp) {
  const button = card.querySelector(".other-way");
  button.textContent = label;
  button.addEventListener("click", () => {
    const replacement = newCard(file);
    card.replaceWith(replacement);
    (asBmp ? packBmp : unpackScreen)(replacement, file, performance.now()).then(() =>
      replacement.querySelector("h3").focus());
  });
}

async function unpackScreen(card, file, given) {
  card.dataset.kind = "screen";
  const bytes = new Uint8Array(await file.arrayBuffer());
  const read = performance.now();
  const pixels = scrnconv.unpack(bytes);
  showPicture(card, pixels, file.name);
  // For the speed figures (docs/web.md), and for anyone's performance panel.
  performance.measure("scrnconv: file to picture", { start: given, detail: file.name });
  performance.measure("scrnconv: reading the file", { start: given, end: read, detail: file.name });
  performance.measure("scrnconv: unpacking and drawing", { start: read, detail: file.name });

  card.querySelector(".summary").textContent = `Screen file, ${bytesText(bytes.length)}: unpacked as scrnconv -b does.`;
  const bmp = scrnconv.screenToBmp(bytes);
  const bmpLink = addLink(card, bmp, `${baseName(file.name)}.bmp`, `BMP file (${bytesText(bmp.length)})`, "image/bmp");
  bmpLink.classList.add("bmp");
  card.downloads.insertBefore(bmpLink, card.downloads.firstChild);
  otherWayButton(card, file, "Read it as a BMP file instead", true);
  if (bytes[0] === 0x42 && bytes[1] === 0x4d) {
    card.querySelector(".summary").textContent +=
      " It starts with “BM”, as BMP files do: if it is one, read it as a BMP file instead.";
  }
  card.dataset.state = "done";
}

async function packBmp(card, file) {
  card.dataset.kind = "bmp";
  const bytes = new Uint8Array(await file.arrayBuffer());
  let screen;
  try {
    screen = scrnconv.bmpToScreen(bytes);
  } catch (error) {
    if (error.status === undefined) throw error;
    card.querySelector(".summary").textContent = `BMP file, ${bytesText(bytes.length)}: not packed.`;
    card.querySelector(".message").textContent = error.message;
    card.querySelector(".what-to-do").textContent = WHAT_TO_DO[error.status] ?? "";
    card.querySelector(".refusal").hidden = false;
    if (bytes[0] !== 0x42 || bytes[1] !== 0x4d) {
      card.querySelector(".what-to-do").textContent +=
        " This file does not start with “BM”, as every BMP file does: if it is a screen file, read it as a screen file instead.";
    }
    otherWayButton(card, file, "Read it as a screen file instead", false);
    card.dataset.state = "refused";
    return;
  }
  showPicture(card, scrnconv.unpack(screen), file.name);
  card.querySelector(".summary").textContent =
    `BMP file, ${bytesText(bytes.length)}: packed as scrnconv -f does into a screen file of ${bytesText(screen.length)}.`;

  const name = document.createElement("input");
  name.type = "text";
  name.value = `${baseName(file.name)}.qz1`;
  name.spellcheck = false;
  name.id = `${card.id}-name`;
  const label = document.createElement("label");
  label.htmlFor = name.id;
  label.textContent = "Save the screen file as ";
  const link = addLink(card, screen, name.value, `Screen file (${bytesText(screen.length)})`, "application/octet-stream");
  link.classList.add("screen");
  name.addEventListener("input", () => (link.download = name.value.trim() || "screen.qz1"));
  const field = document.createElement("span");
  field.className = "save-as";
  field.append(label, name);
  card.downloads.insertBefore(field, card.downloads.firstChild);
  card.downloads.insertBefore(link, field.nextSibling);
  otherWayButton(card, file, "Read it as a screen file instead", false);
  card.dataset.state = "done";
}

function isBmpName(name) {
  return /\.bmp$/i.test(name);
}

// kind: "screen", "bmp", or null to decide by each file's name.
async function openFiles(files, kind) {
  const list = [...files];
  if (list.length === 0) return;
  updateStatus(`Opening ${list.length} file${list.length === 1 ? "" : "s"}…`);
  for (const file of list) {
    const given = performance.now();
    const card = newCard(file);
    elements.cards.append(card);
    const asBmp = kind === null ? isBmpName(file.name) : kind === "bmp";
    try {
      await (asBmp ? packBmp : unpackScreen)(card, file, given);
    } catch (error) {
      card.querySelector(".summary").textContent = `Could not read this file: ${error.message}`;
      card.dataset.state = "failed";
    }
  }
  updateStatus();
}

function setUpOpening() {
  for (const [input, kind] of [[elements.chooseScreen, "screen"], [elements.chooseBmp, "bmp"]]) {
    input.addEventListener("change", async () => {
      await openFiles(input.files, kind);
      input.value = "";
    });
  }
  // The file inputs stay hidden: buttons open them, for the keyboard as for the mouse.
  document.getElementById("open-screen").addEventListener("click", () => elements.chooseScreen.click());
  document.getElementById("open-bmp").addEventListener("click", () => elements.chooseBmp.click());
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

await scrnconv.ready;
elements.version.textContent = scrnconv.version;
showPalette();
setUpOpening();
setUpView();
applyView();
document.documentElement.dataset.ready = "true";
