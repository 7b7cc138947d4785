// The library's C interface (include/scrnconv/scrnconv.h) on Uint8Arrays,
// over the library compiled to WebAssembly: the one JavaScript layer that the
// page (api.js) and the npm package (npm/) both are.
//
//   createScrnconv(wasmBytes, createModule) -> the interface; its promise
//   `ready` resolves once the WebAssembly is compiled. createModule is
//   emscripten's loader (createScrnconvModule).
//
//   screenToBmp(bytes)       the BMP file that "scrnconv -b" writes
//   bmpToScreen(bytes)       the screen file that "scrnconv -f" writes, or an
//                            Error whose message is the program's
//   unpack(bytes)            the 64000 colour numbers of a screen file
//   pack(pixels)             64000 colour numbers as a screen file
//   rgbaToPixels(rgba, { nearest = false } = {})
//                            320 x 200 x 4 bytes as a canvas gives them
//                            (alpha ignored) to { pixels, changed }, by the
//                            library's colour rule; without nearest, colours
//                            outside the 16 throw, saying how many
//   screenReader(), bmpReader()
//                            a file fed in pieces (feed(bytes) -> done),
//                            then its result; free() when finished
//   palette, version, statusText(status), Status, WIDTH, HEIGHT, PIXELS
//
// The files go to the library's readers a piece at a time, whatever their
// length. Colour numbers and RGBA values are taken by their values from any
// typed array or an array: one out of range is a RangeError, one that is no
// number a TypeError, each naming its index.
// eslint-disable-next-line no-unused-vars
function createScrnconv(wasmBytes, createModule) {
  "use strict";
  const WIDTH = 320;
  const HEIGHT = 200;
  const PIXELS = 64000;
  const RGB_SIZE = 192000;
  const BMP_SIZE = 32118;
  const SCREEN_MAX_SIZE = 32272;
  const PALETTE_SIZE = 48;
  // The memory an instance starts with (tools/build-web: INITIAL_MEMORY);
  // ordinary conversions and readers fed in pieces never need more.
  const INITIAL_MEMORY = 1 << 20;
  // The largest piece a reader copies into the instance at a time.
  const PIECE = 1 << 17;
  const Status = Object.freeze({
    OK: 0,
    NOT_16_COLOUR_BMP: 1,
    WRONG_SIZE: 2,
    NO_MEMORY: 3,
    BUFFER_TOO_SMALL: 4,
    BAD_PIXEL: 5,
    INVALID_ARGUMENT: 6,
    READ_ERROR: 7,
    NOT_IN_PALETTE: 8,
  });

  // The compiled module, and the instance the calls go to. An instance whose
  // memory grew is dropped after the call, so that the memory goes back to
  // the browser and every file meets the same empty heap (no call needs more
  // than its first memory, as files are fed in pieces). A call that traps
  // leaves its instance unusable, and is dropped too. A reader keeps the
  // instance it was made in.
  let compiled = null;
  let current = null;

  // An instance with its buffers, allocated once: the outputs, a size_t for
  // the sizes returned, and an input buffer that grows to the largest input.
  function newInstance() {
    const module = {
      instantiateWasm(imports, receive) {
        const wasm = new WebAssembly.Instance(compiled, imports);
        receive(wasm);
        return wasm.exports;
      },
    };
    // With the instance made synchronously, the runtime is ready when the
    // factory returns; its promise is not needed.
    createModule(module);
    const malloc = (size) => {
      const pointer = module._malloc(size);
      if (pointer === 0) throw new Error("scrnconv could not reserve its working memory");
      return pointer;
    };
    current = {
      module,
      output: malloc(PIXELS),
      size: malloc(4),
      input: 0,
      inputCapacity: 0,
    };
    return current;
  }

  function instance() {
    if (current !== null) return current;
    if (compiled === null) throw new Error("scrnconv is not ready yet: await ready first");
    return newInstance();
  }

  // A NUL-terminated string in the instance's memory (ASCII only here).
  function cString(module, pointer) {
    const heap = module.HEAPU8;
    let end = pointer;
    while (heap[end] !== 0) ++end;
    return new TextDecoder().decode(heap.subarray(pointer, end));
  }

  // What the values of each kind of input are: their largest value, 2^k - 1
  // (15 or 255), and what they are called in errors; colour numbers out of
  // range are the library's BAD_PIXEL too.
  const COLOUR_NUMBERS = { max: 15, what: "The colour number", status: Status.BAD_PIXEL };
  const RGBA_VALUES = { max: 255, what: "The RGBA value" };
  const byteValues = (what) => ({ max: 255, what: `${what}'s byte` });

  // A file's bytes: a Uint8Array, or anything it wraps without copying (an
  // ArrayBuffer, any typed array or DataView, as its bytes lie in memory),
  // or an array of numbers, each an integer from 0 to 255.
  function bytesOf(value, what) {
    if (value instanceof Uint8Array) return value;
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    if (Array.isArray(value)) return checkedCopy(value, byteValues(what));
    throw new TypeError(`${what} must be a Uint8Array`);
  }

  // Numbers that are values, not bytes in memory (colour numbers; red, green,
  // blue and alpha): a Uint8Array or Uint8ClampedArray as it is, to be
  // checked by the caller, an ArrayBuffer or DataView as its bytes, and any
  // other typed array or an array by its elements, checked here.
  function valuesOf(value, kind) {
    if (value instanceof Uint8Array) return value;
    if (value instanceof Uint8ClampedArray || value instanceof DataView) {
      return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    }
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value) || Array.isArray(value)) return checkedCopy(value, kind);
    throw new TypeError(`${kind.what} must be in a Uint8Array or an array of numbers`);
  }

  // The values as bytes; one that is no integer from 0 to kind.max throws,
  // naming its index. (v & max) === v holds for exactly those integers, and
  // for no fraction, NaN or infinity.
  function checkedCopy(values, kind) {
    const { max } = kind;
    const bytes = new Uint8Array(values.length);
    for (let i = 0; i < values.length; ++i) {
      const value = values[i];
      if (typeof value !== "number" || (value & max) !== value) throw valueError(values, i, kind);
      bytes[i] = value;
    }
    return bytes;
  }

  // What is wrong with values[index]: a RangeError for a number out of range
  // (with the kind's status, if it has one), a TypeError for anything else;
  // error.index is the index.
  function valueError(values, index, { max, what, status }) {
    const value = values[index];
    let error;
    if (typeof value === "number") {
      error = new RangeError(`${what} at index ${index} is ${value}, not an integer from 0 to ${max}`);
      if (status !== undefined) error.status = status;
    } else {
      error = new TypeError(`${what} at index ${index} is ${describe(value)}, not a number`);
    }
    error.index = index;
    return error;
  }

  function describe(value) {
    if (typeof value === "string") return `the string ${JSON.stringify(value)}`;
    if (typeof value === "bigint") return `the bigint ${value}n`;
    if (value === null || value === undefined) return String(value);
    return `${/^[aeiou]/.test(typeof value) ? "an" : "a"} ${typeof value}`;
  }

  // The library's text of each status, read once: a trapped instance is not
  // called again, not even for its message.
  const statusTexts = [];
  function statusText(status) {
    return statusTexts[status] ?? `Unknown status ${status}`;
  }

  function refusal(status, message = statusText(status)) {
    const error = new Error(message);
    error.status = status;
    return error;
  }

  // The input's room in the instance, at least size bytes.
  function inputRoom(state, size) {
    if (size > state.inputCapacity) {
      if (state.input !== 0) state.module._free(state.input);
      state.input = 0;
      state.inputCapacity = 0;
      const pointer = state.module._malloc(size);
      if (pointer === 0) throw refusal(Status.NO_MEMORY);
      state.input = pointer;
      state.inputCapacity = size;
    }
    return state.input;
  }

  // Runs call(state) on the current instance; a trap becomes the program's
  // "no memory" message.
  function withInstance(call) {
    const state = instance();
    try {
      return call(state);
    } catch (error) {
      if (!(error instanceof WebAssembly.RuntimeError)) throw error;
      current = null;
      throw refusal(Status.NO_MEMORY);
    } finally {
      if (current === state && state.module.HEAPU8.length > INITIAL_MEMORY) current = null;
    }
  }

  // Copies the input into the instance and runs call(state, pointer, size).
  function withInput(bytes, call) {
    return withInstance((state) => {
      const pointer = inputRoom(state, bytes.length);
      state.module.HEAPU8.set(bytes, pointer);
      return call(state, pointer, bytes.length);
    });
  }

  function copyOut(state, pointer, size) {
    return state.module.HEAPU8.slice(pointer, pointer + size);
  }

  const sizeOut = (state) => state.module.HEAPU32[state.size >>> 2];

  function checked(status) {
    if (status !== Status.OK) throw refusal(status);
  }

  // The result of a call that wrote a file into the output and its size.
  function fileOut(state, status) {
    checked(status);
    return copyOut(state, state.output, sizeOut(state));
  }

  // The result of a call that wrote 64000 colour numbers into the output.
  function pixelsOut(state, status) {
    checked(status);
    return copyOut(state, state.output, PIXELS);
  }

  // The whole-file calls feed the file to the library's reader a piece at a
  // time, as the page reads Files: the instance never holds more than a
  // piece, so a file of any length meets the same memory, and a screen file
  // is read only as far as its fourth plane, as "scrnconv -b" reads it.
  function throughReader(kind, bytes, result) {
    return withInstance((state) => {
      const call = readerCalls(state, kind);
      const handle = call("create");
      if (handle === 0) throw refusal(Status.NO_MEMORY);
      try {
        feedReader(state, call, handle, bytes);
        return result(state, call, handle);
      } finally {
        call("free", handle);
      }
    });
  }

  function screenToBmp(screen) {
    return throughReader("screen", bytesOf(screen, "The screen file"), (state, call, handle) =>
      fileOut(state, call("bmp", handle, state.output, BMP_SIZE, state.size)));
  }

  function bmpToScreen(bmp) {
    return throughReader("bmp", bytesOf(bmp, "The BMP file"), (state, call, handle) =>
      fileOut(state, call("screen", handle, state.output, SCREEN_MAX_SIZE, state.size)));
  }

  function unpack(screen) {
    return throughReader("screen", bytesOf(screen, "The screen file"), (state, call, handle) =>
      pixelsOut(state, call("pixels", handle, state.output)));
  }

  function pack(pixels) {
    const numbers = valuesOf(pixels, COLOUR_NUMBERS);
    if (numbers.length !== PIXELS) throw new RangeError(`pack takes ${PIXELS} colour numbers, not ${numbers.length}`);
    return withInput(numbers, (state, input) => {
      const status = state.module._scrnconv_pack(input, state.output, SCREEN_MAX_SIZE, state.size);
      // The library checks the numbers of a Uint8Array as it packs them:
      // only a refusal needs to find the index.
      if (status === Status.BAD_PIXEL) throw valueError(numbers, numbers.findIndex((n) => n > 15), COLOUR_NUMBERS);
      return fileOut(state, status);
    });
  }

  function rgbaToPixels(rgba, { nearest = false } = {}) {
    const bytes = valuesOf(rgba, RGBA_VALUES);
    if (bytes.length !== 4 * PIXELS) {
      throw new RangeError(`rgbaToPixels takes ${4 * PIXELS} bytes (320 x 200 x 4), not ${bytes.length}`);
    }
    return withInstance((state) => {
      // Red, green and blue of each pixel, written straight into the instance.
      const rgb = inputRoom(state, RGB_SIZE);
      const heap = state.module.HEAPU8;
      for (let i = 0, o = rgb; i < bytes.length; i += 4, o += 3) {
        heap[o] = bytes[i];
        heap[o + 1] = bytes[i + 1];
        heap[o + 2] = bytes[i + 2];
      }
      const status = state.module._scrnconv_rgb_to_pixels(rgb, nearest ? 1 : 0, state.output, state.size);
      const changed = sizeOut(state);
      if (status === Status.NOT_IN_PALETTE) {
        const error = refusal(status, `${changed} of the ${PIXELS} pixels are none of the 16 colours; ` +
          "{ nearest: true } maps them to the nearest");
        error.changed = changed;
        throw error;
      }
      return { pixels: pixelsOut(state, status), changed };
    });
  }

  // The calls of one kind of reader in the instance: call("feed", ...) is
  // scrnconv_KIND_reader_feed(...).
  const readerCalls = (state, kind) => (name, ...args) => state.module[`_scrnconv_${kind}_reader_${name}`](...args);

  // Feeds the bytes to the reader a piece at a time, until it needs no more;
  // whether it needs no more. A refusal (a BMP file's headers) throws.
  function feedReader(state, call, handle, bytes) {
    for (let at = 0; at < bytes.length; at += PIECE) {
      const part = bytes.subarray(at, Math.min(bytes.length, at + PIECE));
      const room = inputRoom(state, PIECE);
      state.module.HEAPU8.set(part, room);
      checked(call("feed", handle, room, part.length, 0));
      if (call("done", handle)) return true;
    }
    return false;
  }

  // A file fed piece by piece to one of the library's readers, in the
  // instance where the reader was made. feed(bytes) returns whether the
  // reader needs no more; a refusal (a BMP file's headers) throws. The
  // results: the converted file (named fileName, at most capacity bytes)
  // and pixels().
  function reader(kind, fileName, capacity) {
    const state = instance();
    const call = readerCalls(state, kind);
    const handle = call("create");
    if (handle === 0) throw refusal(Status.NO_MEMORY);
    let freed = false;
    const alive = () => {
      if (freed) throw new Error(`The ${kind} reader was freed`);
    };
    return {
      feed(piece) {
        alive();
        return feedReader(state, call, handle, bytesOf(piece, "The piece"));
      },
      done() {
        alive();
        return call("done", handle) !== 0;
      },
      [fileName]() {
        alive();
        return fileOut(state, call(fileName, handle, state.output, capacity, state.size));
      },
      pixels() {
        alive();
        return pixelsOut(state, call("pixels", handle, state.output));
      },
      free() {
        if (!freed) call("free", handle);
        freed = true;
      },
    };
  }

  const screenReader = () => reader("screen", "bmp", BMP_SIZE);
  const bmpReader = () => reader("bmp", "screen", SCREEN_MAX_SIZE);

  function isBmp(bytes) {
    const start = bytesOf(bytes, "The bytes").subarray(0, 18);
    return withInput(start, (state, input, size) => state.module._scrnconv_is_bmp(input, size) !== 0);
  }

  const api = {
    WIDTH,
    HEIGHT,
    PIXELS,
    Status,
    version: undefined,
    palette: undefined,
    screenToBmp,
    bmpToScreen,
    unpack,
    pack,
    rgbaToPixels,
    screenReader,
    bmpReader,
    isBmp,
    statusText,
  };

  api.ready = WebAssembly.compile(wasmBytes).then((module) => {
    compiled = module;
    const { module: first } = newInstance();
    api.version = cString(first, first._scrnconv_version());
    for (const status of Object.values(Status)) statusTexts[status] = cString(first, first._scrnconv_status_text(status));
    api.palette = first.HEAPU8.slice(first._scrnconv_palette(), first._scrnconv_palette() + PALETTE_SIZE);
    return api;
  });
  return api;
}
