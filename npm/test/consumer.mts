// SPDX-License-Identifier: MIT
// A TypeScript user of every export, checked by tsc --strict against the
// package's index.d.ts, then bundled by esbuild for the browser and run
// where there is no Node, no fetch and no file system. What it gets goes to
// report(), for the test to compare with the same calls made directly.
import {
  type BmpFacts,
  BmpRefusal,
  bmpReader,
  bmpRefusal,
  BMP_SIZE,
  bmpToScreen,
  fileKind,
  type FileKind,
  HEIGHT,
  isBmp,
  type NotScreenFileError,
  type OptionError,
  pack,
  palette,
  pictureToPixels,
  type PictureOptions,
  PIXELS,
  ready,
  rgbaToPixels,
  type ScrnconvError,
  screenReader,
  screenToBmp,
  Status,
  statusText,
  unpack,
  type ValueError,
  version,
  WIDTH,
} from "scrnconv";

declare function report(result: Record<string, unknown>): void;

ready.then(() => {
  const pixels = new Uint8Array(PIXELS).map((_, i) => ((i % WIDTH) + 3 * Math.floor(i / WIDTH)) % 16);
  const screen: Uint8Array = pack(pixels);
  const bmp = screenToBmp(screen.buffer);

  const colours: Uint8Array = palette ?? new Uint8Array(48);
  const rgba = new Uint8Array(4 * WIDTH * HEIGHT);
  pixels.forEach((n, i) => rgba.set([colours[3 * n], colours[3 * n + 1], colours[3 * n + 2] + 1, 255], 4 * i));
  const { pixels: nearest, changed } = rgbaToPixels(rgba, { nearest: true });

  const reader = screenReader();
  const done: boolean = reader.feed(screen.subarray(0, 100)) || reader.feed(Array.from(screen.subarray(100)));
  const read = { done, bmp: reader.bmp(), pixels: reader.pixels() };
  reader.free();
  const fromBmp = bmpReader();
  fromBmp.feed(bmp);
  const readScreen = fromBmp.screen();
  const paletteChanges: boolean = fromBmp.paletteChanges();
  fromBmp.free();

  const options: PictureOptions = { fit: "pad", dither: "atkinson", light: "srgb", background: 4 };
  const fitted: Uint8Array = pictureToPixels(new Uint8ClampedArray(rgba), WIDTH, HEIGHT, options);
  const kind: FileKind = fileKind(bmp);
  const facts: BmpFacts = bmpRefusal(bmp.subarray(0, 40));
  const taken: boolean = bmpRefusal(bmp).refusal === BmpRefusal.TAKEN && bmp.length === BMP_SIZE;
  let notScreen: Pick<NotScreenFileError, "message" | "fileKind"> | undefined;
  try {
    unpack(bmp);
  } catch (error) {
    const { message, fileKind: named } = error as NotScreenFileError;
    notScreen = { message, fileKind: named };
  }
  let optionError: Pick<OptionError, "name" | "option"> | undefined;
  try {
    pictureToPixels(rgba, WIDTH, HEIGHT, { background: 16 });
  } catch (error) {
    const { name, option } = error as OptionError;
    optionError = { name, option };
  }

  let refusal: Pick<ScrnconvError, "message" | "status"> | undefined;
  try {
    bmpToScreen(new Uint8Array(10));
  } catch (error) {
    const { message, status } = error as ScrnconvError;
    refusal = { message, status };
  }
  let valueError: Pick<ValueError, "name" | "index"> | undefined;
  try {
    pack(Array.from(pixels, (n, i) => (i === 77 ? 16 : n)));
  } catch (error) {
    const { name, index } = error as ValueError;
    valueError = { name, index };
  }
  report({
    version,
    screen,
    bmp,
    back: bmpToScreen(bmp),
    unpacked: unpack(new DataView(screen.buffer)),
    nearest,
    changed,
    read,
    readScreen,
    paletteChanges,
    fitted,
    kind,
    facts,
    taken,
    notScreen,
    optionError,
    isBmp: isBmp(bmp),
    refusal,
    valueError,
    statusText: statusText(Status.NOT_IN_PALETTE),
  });
});
