// The types of the scrnconv package (dist/scrnconv.js).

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
  status?: 5;
}

/** The library's results, as the `status` of the errors it throws. */
export declare const Status: Readonly<{
  OK: 0;
  NOT_16_COLOUR_BMP: 1;
  WRONG_SIZE: 2;
  NO_MEMORY: 3;
  BUFFER_TOO_SMALL: 4;
  BAD_PIXEL: 5;
  INVALID_ARGUMENT: 6;
  READ_ERROR: 7;
  NOT_IN_PALETTE: 8;
}>;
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

/** Pixels across and down a picture, and in all. */
export declare const WIDTH: 320;
export declare const HEIGHT: 200;
export declare const PIXELS: 64000;

/**
 * Resolves once the WebAssembly is compiled; every call below throws until
 * then. `version` and `palette` are set by the time it resolves.
 */
export declare const ready: Promise<void>;

/** The library's version, e.g. "2.0.0"; undefined until `ready` resolves. */
export declare let version: string | undefined;

/**
 * The 16 colours as red, green, blue, 48 bytes, as the BMP files that
 * screenToBmp writes hold them; undefined until `ready` resolves.
 */
export declare let palette: Uint8Array | undefined;

/** The BMP file (32118 bytes) that "scrnconv -b" writes for a screen file. */
export declare function screenToBmp(screen: Bytes): Uint8Array;

/**
 * The screen file that "scrnconv -f" writes for a BMP file; throws a
 * ScrnconvError with the program's message when it refuses the file.
 */
export declare function bmpToScreen(bmp: Bytes): Uint8Array;

/** The 64000 colour numbers (0-15, row by row from the top) of a screen file. */
export declare function unpack(screen: Bytes): Uint8Array;

/**
 * 64000 colour numbers as a screen file. Throws a RangeError unless there are
 * 64000, and a ValueError for a number that is no integer from 0 to 15.
 */
export declare function pack(pixels: Values): Uint8Array;

export interface RgbaOptions {
  /** Map colours that are none of the 16 to the nearest of them (default false). */
  nearest?: boolean;
}

export interface RgbaResult {
  /** 64000 colour numbers. */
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

/** A file fed in pieces; free() it when finished with it. */
export interface Reader {
  /** Takes the next piece; true once the reader needs no more. */
  feed(piece: Bytes): boolean;
  /** Whether the reader needs no more. */
  done(): boolean;
  free(): void;
}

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
  /** The picture's 64000 pixel values, which are its colour numbers. */
  pixels(): Uint8Array;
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

/** The library's text for a status, e.g. the program's message. */
export declare function statusText(status: number): string;
