// SPDX-License-Identifier: MIT
// The types of the scrnconv package (dist/scrnconv.js). tools/build-npm
// writes dist/index.d.ts from this file, with the numbers of
// include/scrnconv/scrnconv.h in place of its markers (npm/header.mjs's
// fillTypes says which): a macro's or an enumerator's value, an enumeration
// as an object type, a picture option's words.

/**
 * A file's bytes as the calls take them: a Uint8Array, or anything a
 * Uint8Array wraps without copying (an ArrayBuffer, any typed array or
 * DataView, whose bytes are read as they lie in memory), or an array of
 * numbers 0-255 (any other value throws a ValueError). A file of any length
 * is fed to the library's reader a piece at a time, and read only as far as
 * the program reads it.
 */
export type Bytes = ArrayBuffer | ArrayBufferView | readonly number[];

/**
 * Numbers taken by their values (colour numbers; red, green, blue and
 * alpha): a Uint8Array or Uint8ClampedArray, an ArrayBuffer or DataView as
 * its bytes, or any other typed array or an array of numbers by its
 * elements. A value out of range, or a fraction, throws a ValueError.
 */
export type Values = ArrayBuffer | ArrayBufferView | readonly number[];

/**
 * What a value out of range throws: a RangeError, or a TypeError for one
 * that is no number, whose message names its index.
 */
export interface ValueError extends Error {
  /** Where the value is in the input. */
  index: number;
  /** BAD_PIXEL for a colour number out of range. */
  status?: (typeof Status)["BAD_PIXEL"];
}

/** The library's results, as the `status` of the errors it throws. */
export declare const Status: @enum scrnconv_status@;
export type StatusCode = (typeof Status)[keyof typeof Status];

/**
 * What a refused conversion throws: an Error whose message is the one the
 * scrnconv program prints for the same file, e.g. "Can't find input bitmap,
 * or not 16 colours!".
 */
export interface ScrnconvError extends Error {
  status: StatusCode;
  /** From rgbaToPixels without nearest: how many pixels are none of the 16 colours. */
  changed?: number;
}

/** The kinds of file that fileKind tells apart by their first bytes. */
export type FileKind = "screen" | "BMP" | "PNG" | "GIF" | "JPEG" | "WebP" | "TIFF";

/**
 * What screenToBmp, unpack and a screen reader throw for a file that begins
 * as another kind of picture file, before converting anything: an Error
 * whose message is the program's ("Input file is a BMP file, use -f to pack
 * it!", "Input file is a PNG file, not a screen file!").
 */
export interface NotScreenFileError extends Error {
  fileKind: Exclude<FileKind, "screen">;
}

/** Pixels across and down a screen's picture, and in all. */
export declare const WIDTH: @SCRNCONV_WIDTH@;
export declare const HEIGHT: @SCRNCONV_HEIGHT@;
export declare const PIXELS: @SCRNCONV_PIXELS@;
/** The values of a 320 x 200 picture's red, green, blue and alpha (rgbaToPixels). */
export declare const RGBA_SIZE: @SCRNCONV_RGBA_SIZE@;
/** The bytes of the BMP file that screenToBmp gives ("scrnconv -b" writes). */
export declare const BMP_SIZE: @SCRNCONV_BMP_SIZE@;
/** The most bytes of a screen file that bmpToScreen and pack give ("scrnconv -f" writes). */
export declare const SCREEN_MAX_SIZE: @SCRNCONV_SCREEN_MAX_SIZE@;
/** The bytes of palette: 16 colours of red, green, blue. */
export declare const PALETTE_SIZE: @SCRNCONV_PALETTE_SIZE@;
/** The longest side, and the most pixels, of a picture that pictureToPixels takes. */
export declare const PICTURE_MAX_SIDE: @SCRNCONV_PICTURE_MAX_SIDE@;
export declare const PICTURE_MAX_PIXELS: @SCRNCONV_PICTURE_MAX_PIXELS@;

/**
 * Resolves once the WebAssembly is compiled; every call below throws until
 * then. `version` and `palette` are set by the time it resolves.
 */
export declare const ready: Promise<void>;

/** The library's version, e.g. "2.0.0"; undefined until `ready` resolves. */
export declare let version: string | undefined;

/**
 * The 16 colours as red, green, blue, {@link PALETTE_SIZE} bytes, as the BMP files that
 * screenToBmp writes hold them; undefined until `ready` resolves.
 */
export declare let palette: Uint8Array | undefined;

/**
 * The BMP file ({@link BMP_SIZE} bytes) that "scrnconv -b" writes for a screen file;
 * throws a NotScreenFileError for a file that begins as another kind of
 * picture file, as the program refuses it.
 */
export declare function screenToBmp(screen: Bytes): Uint8Array;

/**
 * The screen file that "scrnconv -f" writes for a BMP file; throws a
 * ScrnconvError with the program's message when it refuses the file.
 */
export declare function bmpToScreen(bmp: Bytes): Uint8Array;

/**
 * The {@link PIXELS} colour numbers (0-15, row by row from the top) of a screen file;
 * refuses another kind of picture file as screenToBmp does.
 */
export declare function unpack(screen: Bytes): Uint8Array;

/**
 * {@link PIXELS} colour numbers as a screen file. Throws a RangeError unless there
 * are PIXELS, and a ValueError for a number that is no integer from 0 to 15.
 */
export declare function pack(pixels: Values): Uint8Array;

export interface RgbaOptions {
  /** Map colours that are none of the 16 to the nearest of them (default false). */
  nearest?: boolean;
}

export interface RgbaResult {
  /** {@link PIXELS} colour numbers. */
  pixels: Uint8Array;
  /** How many pixels were none of the 16 colours, and so became the nearest. */
  changed: number;
}

/**
 * 320 x 200 x 4 values of red, green, blue and alpha, as a canvas gives them,
 * to colour numbers; alpha is ignored, but like the others must be an
 * integer from 0 to 255 (else a ValueError). Each of the 16 colours is known
 * with its channels as screenToBmp writes them (0x00, 0x54, 0xa8, 0xfc) or at
 * full range (0x00, 0x55, 0xaa, 0xff). Without nearest, any other colour
 * throws a ScrnconvError (NOT_IN_PALETTE) saying how many pixels have one.
 */
export declare function rgbaToPixels(rgba: Values, options?: RgbaOptions): RgbaResult;

export interface PictureOptions {
  /**
   * How the picture is fitted to the screen, 320 x 200 on a 4:3 display
   * (default "auto"): "crop", its pixels square, its largest centred 4:3
   * part filling the screen; "pad", the whole picture centred, the rest the
   * background colour; "stretch", the whole picture onto 320 x 200; "auto",
   * 320 x 200 as it is, an exact enlargement (320 a x 200 b, a and b whole
   * from 1 to 8) reduced block by block, anything else cropped.
   */
  fit?: @words scrnconv_fit@;
  /**
   * How colours that are none of the 16 are made of them (default
   * "floyd-steinberg"); "none" is the nearest colour. A pixel that is
   * exactly one of the 16 stays that colour under every dither.
   */
  dither?: @words scrnconv_dither@;
  /**
   * Where the error is diffused and colours matched (default "linear"): in
   * linear light, as the eye mixes dithered pixels, or in the gamma-encoded
   * values, as most editors do.
   */
  light?: @words scrnconv_light@;
  /** The colour number (0-15, default 0) that transparent pixels and padding show. */
  background?: number;
}

/**
 * What pictureToPixels throws for a bad option: a RangeError for a word
 * that is none of the option's or a background out of range, a TypeError
 * for a value of the wrong type or an option that doesn't exist.
 */
export interface OptionError extends Error {
  /** The option's name. */
  option: string;
}

/**
 * Any picture to the screen's {@link PIXELS} colour numbers: width x height
 * pixels of red, green, blue and alpha (sRGB, not premultiplied, as a
 * canvas's getImageData gives them), row by row from the top. Each pixel is
 * laid over the background colour in linear light, the picture fitted to the
 * screen, resampled and its colours made of the 16 by the dither; every build
 * of the library gives the same numbers. Throws a RangeError unless there are
 * 4 x width x height values, a ValueError for a value that is no integer from
 * 0 to 255, an OptionError for a bad option, and a ScrnconvError
 * (PICTURE_TOO_LARGE) for more than {@link PICTURE_MAX_PIXELS} pixels or a
 * side over {@link PICTURE_MAX_SIDE}, before anything is copied.
 */
export declare function pictureToPixels(rgba: Values, width: number, height: number,
  options?: PictureOptions): Uint8Array;

/** A file fed in pieces; free() it when finished with it. */
export interface Reader {
  /** Takes the next piece; true once the reader needs no more. */
  feed(piece: Bytes): boolean;
  /** Whether the reader needs no more. */
  done(): boolean;
  free(): void;
}

/**
 * A screen file fed in pieces. feed() throws a NotScreenFileError once the
 * first 18 bytes show another kind of picture file; bmp() and pixels() throw
 * it for a shorter one.
 */
export interface ScreenReader extends Reader {
  /** What screenToBmp gives for the bytes fed so far. */
  bmp(): Uint8Array;
  /** What unpack gives for the bytes fed so far. */
  pixels(): Uint8Array;
}

export interface BmpReader extends Reader {
  /**
   * What bmpToScreen gives for the bytes fed so far. feed() throws as soon
   * as the headers are refused; this throws if the file is refused later.
   */
  screen(): Uint8Array;
  /** The picture's {@link PIXELS} pixel values, which are its colour numbers. */
  pixels(): Uint8Array;
  /**
   * Once screen() or pixels() has given the result: whether a pixel value
   * the picture uses has a palette entry that is not that colour, so that an
   * editor that reordered or trimmed the palette changed the colours that
   * "scrnconv -f" packs (it packs the values, whatever the palette says).
   */
  paletteChanges(): boolean;
}

/** A screen file fed in pieces, e.g. as a stream delivers them. */
export declare function screenReader(): ScreenReader;

/** A BMP file fed in pieces. */
export declare function bmpReader(): BmpReader;

/**
 * Whether the bytes start as a BMP file does ("BM", then a known information
 * header size): how the program tells a BMP file given in place of a screen
 * file. The first 18 bytes are enough.
 */
export declare function isBmp(bytes: Bytes): boolean;

/**
 * What kind of file bytes begin, by its signature in the first 18 bytes:
 * "screen" for any bytes that are no picture file's (a screen file has no
 * signature).
 */
export declare function fileKind(bytes: Bytes): FileKind;

/**
 * Why "scrnconv -f" refuses a BMP file, the first that applies, as the
 * `refusal` of bmpRefusal; TAKEN when it packs the file. Its message is
 * still NOT_16_COLOUR_BMP's, or WRONG_SIZE's for OTHER_SIZE: this says why,
 * for a host's advice.
 */
export declare const BmpRefusal: @enum scrnconv_bmp_refusal@;
export type BmpRefusalCode = (typeof BmpRefusal)[keyof typeof BmpRefusal];

/** What bmpRefusal finds: why, and what the headers declare (0 past the bytes' end). */
export interface BmpFacts {
  refusal: BmpRefusalCode;
  /** Pixels across. */
  width: number;
  /** Rows; negative for rows stored top row first. */
  height: number;
  planes: number;
  bitsPerPixel: number;
  /** The compression method: 0 none, 1 and 2 run-length coding. */
  compression: number;
}

/**
 * Why "scrnconv -f" would refuse the bytes as a BMP file (TAKEN if it
 * wouldn't), and what their headers declare, from the first 54 bytes: what
 * the program's one rule says of a file's signature, headers, planes, bits a
 * pixel, compression, row order and size.
 */
export declare function bmpRefusal(bytes: Bytes): BmpFacts;

/** The library's text for a status, e.g. the program's message. */
export declare function statusText(status: number): string;
