// SPDX-License-Identifier: MIT
// The library's C interface (include/scrnconv/scrnconv.h) on Uint8Arrays,
// over the library compiled to WebAssembly (wasm/): the one JavaScript layer
// of the npm package, which the page (web/) inlines as it is built.
//
//   createScrnconv(wasmBytes, createModule, header) -> the interface; its
//   promise `ready` resolves once the WebAssembly is compiled. createModule
//   is emscripten's loader (createScrnconvModule), header what npm/header.mjs
//   read from scrnconv.h at build time: its macros, enumerations and the
//   layout of its structures, so that no number of the library is copied here.
//
//   pictureToPixels(rgba, width, height, { fit, dither, light, background })
//                            any picture, width x height x 4 bytes of RGBA
//                            as a canvas gives them, fitted to the screen
//                            and dithered: its 64000 colour numbers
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
//   fileKind(bytes)          what kind of file bytes begin: "screen", or
//                            "BMP", "PNG", "GIF", "JPEG", "WebP", "TIFF"
//   bmpRefusal(bytes)        why -f would refuse bytes as a BMP file (a
//                            BmpRefusal, TAKEN if it wouldn't), with what
//                            the headers declare
//   palette, version, statusText(status), Status, BmpRefusal, and the sizes
//   and limits: WIDTH, HEIGHT, PIXELS, RGBA_SIZE, BMP_SIZE, SCREEN_MAX_SIZE,
//   PALETTE_SIZE, PICTURE_MAX_SIDE, PICTURE_MAX_PIXELS
//
// What unpacks a screen file refuses another kind of picture file, as the
// program's -b does, with its message.
//
// The files go to the library's readers a piece at a time, whatever their
// length. Colour numbers and RGBA values are taken by their values from any
// typed array or an array: one out of range is a RangeError, one that is no
// number a TypeError, each naming its index.
// eslint-disable-next-line no-unused-vars
function createScrnconv(wasmBytes, createModule, header) {
  "use strict";
  const { macros, enums, words, structs } = header;
  // A macro of scrnconv.h; one that is gone is a fault of this build.
  const macro = (name) => {
    if (macros[`SCRNCONV_${name}`] === undefined) throw new Error(`scrnconv.h has no SCRNCONV_${name}`);
    return macros[`SCRNCONV_${name}`];
  };
  // The sizes and limits the interface gives, by their names in scrnconv.h.
  const SIZES = Object.fromEntries(["WIDTH", "HEIGHT", "PIXELS", "RGBA_SIZE", "BMP_SIZE", "SCREEN_MAX_SIZE",
    "PALETTE_SIZE", "PICTURE_MAX_SIDE", "PICTURE_MAX_PIXELS"].map((name) => [name, macro(name)]));
  const { WIDTH, HEIGHT, PIXELS, BMP_SIZE, SCREEN_MAX_SIZE, PALETTE_SIZE } = SIZES;
  const RGB_SIZE = macro("RGB_SIZE");
  // The largest piece a reader copies into the instance at a time.
  const PIECE = 1 << 17;
  // A size_t, which the library returns sizes through, in wasm32.
  const SIZE_T_BYTES = 4;
  const Status = Object.freeze({ ...enums.scrnconv_status });
  const BmpRefusal = Object.freeze({ ...enums.scrnconv_bmp_refusal });
  // scrnconv_file_kind: the kinds of file that a screen file must not be.
  const FileKinds = enums.scrnconv_file_kind;
  // Enough of a file's start to tell its kind (scrnconv_file_kind_of: "18
  // bytes are enough").
  const SIGNATURE_BYTES = 18;

  // The compiled module, and the instance the calls go to. An instance whose
  // memory grew is dropped after the call, so that the memory goes back to
  // the browser and every file meets the same empty heap (no call needs more
  // than its first memory, as files are fed in pieces). A call that traps
  // leaves its instance unusable, and is dropped too. A reader keeps the
  // instance it was made in.
  let compiled = null;
  let current = null;

  // An instance with its buffers, allocated once: the outputs, a size_t for
  // the sizes returned, the picture options, a BMP file's facts, and an input
  // buffer that grows to the largest input. initialMemory is what its memory
  // starts with: ordinary conversions and readers fed in pieces never grow it.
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
      initialMemory: module.HEAPU8.length,
      output: malloc(PIXELS),
      size: malloc(SIZE_T_BYTES),
      options: malloc(structs.scrnconv_picture_options.size),
      facts: malloc(structs.scrnconv_bmp_facts.size),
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
    const bytes = bytesOfValues(value, kind);
    return bytes ?? checkedCopy(value, kind);
  }

  // The values' bytes where they are bytes already (a Uint8Array or
  // Uint8ClampedArray, an ArrayBuffer or DataView); null for a typed array
  // or an array that is taken by its elements.
  function bytesOfValues(value, kind) {
    if (value instanceof Uint8Array) return value;
    if (value instanceof Uint8ClampedArray || value instanceof DataView) {
      return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    }
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value) || Array.isArray(value)) return null;
    throw new TypeError(`${kind.what} must be in a Uint8Array or an array of numbers`);
  }

  const checkedCopy = (values, kind) => checkedInto(values, kind, new Uint8Array(values.length), 0);

  // The values written as bytes into target from at on; one that is no
  // integer from 0 to kind.max throws, naming its index. (v & max) === v
  // holds for exactly those integers, and for no fraction, NaN or infinity.
  function checkedInto(values, kind, target, at) {
    const { max } = kind;
    for (let i = 0; i < values.length; ++i) {
      const value = values[i];
      if (typeof value !== "number" || (value & max) !== value) throw valueError(values, i, kind);
      target[at + i] = value;
    }
    return target;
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
    if (typeof value === "number") return `the number ${value}`;
    if (value === null || value === undefined) return String(value);
    return `${/^[aeiou]/.test(typeof value) ? "an" : "a"} ${typeof value}`;
  }

  // The library's text of each status and name of each file kind, read
  // once: a trapped instance is not called again, not even for its message.
  const statusTexts = [];
  const kindNames = [];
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
      if (current === state && state.module.HEAPU8.length > state.initialMemory) current = null;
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

  // A structure of scrnconv.h in the instance's memory, field by field as
  // header.structs lays it out.
  function structIn(state, layout, pointer) {
    const { HEAP32, HEAPU32 } = state.module;
    return Object.fromEntries(Object.entries(layout.fields).map(([name, { offset, view }]) =>
      [name, (view === "u32" ? HEAPU32 : HEAP32)[(pointer + offset) >>> 2]]));
  }

  function structOut(state, layout, pointer, values) {
    for (const [name, { offset }] of Object.entries(layout.fields)) state.module.HEAP32[(pointer + offset) >>> 2] = values[name];
  }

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

  // The kind of file bytes begin, by scrnconv_file_kind_of on their first
  // SIGNATURE_BYTES.
  function kindOf(bytes) {
    const start = bytes.subarray(0, SIGNATURE_BYTES);
    return withInput(start, (state, input, size) => state.module._scrnconv_file_kind_of(input, size));
  }

  function fileKind(bytes) {
    return kindNames[kindOf(bytesOf(bytes, "The file"))];
  }

  // Why -f would refuse the bytes as a BMP file, by scrnconv_bmp_refusal_of,
  // with what its headers declare (scrnconv_bmp_facts, 0 where the bytes end
  // first). The library reads the headers alone: a piece is more than enough.
  function bmpRefusal(bytes) {
    const start = bytesOf(bytes, "The bytes").subarray(0, PIECE);
    return withInput(start, (state, input, size) => {
      const refusal = state.module._scrnconv_bmp_refusal_of(input, size, state.facts);
      const facts = structIn(state, structs.scrnconv_bmp_facts, state.facts);
      return {
        refusal,
        width: facts.width,
        height: facts.height,
        planes: facts.planes,
        bitsPerPixel: facts.bits_per_pixel,
        compression: facts.compression,
      };
    });
  }

  // What -b says of a picture file given as a screen file, in the program's
  // words (programs/convert.cpp); error.fileKind is the kind's name.
  function notScreenFile(kind) {
    const name = kindNames[kind];
    const error = new Error(kind === FileKinds.BMP ? "Input file is a BMP file, use -f to pack it!"
      : `Input file is a ${name} file, not a screen file!`);
    error.fileKind = name;
    return error;
  }

  // A screen file's bytes, refused before anything is converted when their
  // start is another kind of picture file.
  function screenBytes(screen) {
    const bytes = bytesOf(screen, "The screen file");
    const kind = kindOf(bytes);
    if (kind !== FileKinds.SCREEN) throw notScreenFile(kind);
    return bytes;
  }

  // The same for a screen file fed in pieces: its first bytes kept until
  // they tell (or the input ends short of them), and then the refusal, if
  // any, thrown by every call.
  function screenStart() {
    let start = new Uint8Array(0);
    let refusal = null;
    const decide = () => {
      const kind = kindOf(start);
      if (kind !== FileKinds.SCREEN) refusal = notScreenFile(kind);
    };
    return {
      fed(piece) {
        if (refusal === null && start.length < SIGNATURE_BYTES) {
          const longer = new Uint8Array(Math.min(SIGNATURE_BYTES, start.length + piece.length));
          longer.set(start);
          longer.set(piece.subarray(0, longer.length - start.length), start.length);
          start = longer;
          if (start.length === SIGNATURE_BYTES) decide();
        }
        if (refusal !== null) throw refusal;
      },
      ended() {
        if (refusal === null && start.length < SIGNATURE_BYTES) decide();
        if (refusal !== null) throw refusal;
      },
    };
  }

  function screenToBmp(screen) {
    return throughReader("screen", screenBytes(screen), (state, call, handle) =>
      fileOut(state, call("bmp", handle, state.output, BMP_SIZE, state.size)));
  }

  function bmpToScreen(bmp) {
    return throughReader("bmp", bytesOf(bmp, "The BMP file"), (state, call, handle) =>
      fileOut(state, call("screen", handle, state.output, SCREEN_MAX_SIZE, state.size)));
  }

  function unpack(screen) {
    return throughReader("screen", screenBytes(screen), (state, call, handle) =>
      pixelsOut(state, call("pixels", handle, state.output)));
  }

  function pack(pixels) {
    const numbers = valuesOf(pixels, COLOUR_NUMBERS);
    if (numbers.length !== PIXELS) throw new RangeError(`pack takes ${PIXELS} colour numbers, not ${numbers.length}`);
    return withInput(numbers, (state, input) => {
      const status = state.module._scrnconv_pack(input, state.output, SCREEN_MAX_SIZE, state.size);
      // The library checks the numbers of a Uint8Array as it packs them:
      // only a refusal needs to find the index.
      if (status === Status.BAD_PIXEL) throw valueError(numbers, numbers.findIndex((n) => n > COLOUR_NUMBERS.max), COLOUR_NUMBERS);
      return fileOut(state, status);
    });
  }

  function rgbaToPixels(rgba, { nearest = false } = {}) {
    const bytes = valuesOf(rgba, RGBA_VALUES);
    if (bytes.length !== SIZES.RGBA_SIZE) {
      throw new RangeError(`rgbaToPixels takes ${SIZES.RGBA_SIZE} bytes (${WIDTH} x ${HEIGHT} x 4), not ${bytes.length}`);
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

  // The words of pictureToPixels's options, each list in the order of its
  // enumeration in scrnconv.h (scrnconv_fit, scrnconv_dither,
  // scrnconv_light), so that a word's place is its value; the first is the
  // default.
  const PICTURE_CHOICES = {
    fit: words.scrnconv_fit,
    dither: words.scrnconv_dither,
    light: words.scrnconv_light,
  };
  const PICTURE_OPTIONS = [...Object.keys(PICTURE_CHOICES), "background"];

  function optionError(ErrorClass, option, message) {
    const error = new ErrorClass(message);
    error.option = option;
    return error;
  }

  // The options as scrnconv_picture_options's fields; a word that is none of
  // its option's, a value of the wrong type, a background that is no colour
  // number or an option that doesn't exist throws, naming it.
  function pictureOptions(options = {}) {
    if (options === null || typeof options !== "object") {
      throw new TypeError(`The options must be an object, not ${describe(options)}`);
    }
    for (const name of Object.keys(options)) {
      if (!PICTURE_OPTIONS.includes(name)) {
        throw optionError(TypeError, name, `There is no option ${JSON.stringify(name)}: the options are ${PICTURE_OPTIONS.join(", ")}`);
      }
    }
    const values = Object.entries(PICTURE_CHOICES).map(([name, choices]) => {
      const word = options[name] === undefined ? choices[0] : options[name];
      const value = choices.indexOf(word);
      if (value >= 0) return [name, value];
      const message = `The ${name} option is ${describe(word)}, not one of ${choices.join(", ")}`;
      throw optionError(typeof word === "string" ? RangeError : TypeError, name, message);
    });
    const { background = 0 } = options;
    if (typeof background !== "number") {
      throw optionError(TypeError, "background", `The background option is ${describe(background)}, not a colour number`);
    }
    if ((background & 15) !== background) {
      throw optionError(RangeError, "background", `The background option is ${background}, not an integer from 0 to 15`);
    }
    return { ...Object.fromEntries(values), background };
  }

  function pictureSide(value, name) {
    if (typeof value !== "number") throw new TypeError(`The picture's ${name} is ${describe(value)}, not a number`);
    if (!Number.isSafeInteger(value) || value < 1) {
      throw new RangeError(`The picture's ${name} is ${value}, not a whole number of pixels from 1 up`);
    }
  }

  // Any picture to the screen's colour numbers through the library's
  // pipeline. The RGBA is copied into the instance once, straight from the
  // caller's bytes (or checked value by value into it), and freed after the
  // call; a picture the library refuses as too large is refused before
  // anything is copied.
  function pictureToPixels(rgba, width, height, options) {
    pictureSide(width, "width");
    pictureSide(height, "height");
    const chosen = pictureOptions(options);
    const bytes = bytesOfValues(rgba, RGBA_VALUES);
    const length = bytes?.length ?? rgba.length;
    const size = 4 * width * height;
    if (length !== size) {
      throw new RangeError(`pictureToPixels takes 4 x ${width} x ${height} = ${size} RGBA values, not ${length}`);
    }
    return withInstance((state) => {
      structOut(state, structs.scrnconv_picture_options, state.options, chosen);
      // With a stride too short to read by, the library gives its verdict
      // on the size (too large) or the stride, reading none of the picture;
      // its sides are size_t, and any side past 32 bits is too large too.
      const side = (n) => Math.min(n, 0xffffffff);
      const verdict = state.module._scrnconv_picture_to_pixels(state.output, side(width), side(height), 0,
        state.options, state.output);
      if (verdict === Status.PICTURE_TOO_LARGE) throw refusal(verdict);
      const room = state.module._malloc(size);
      if (room === 0) throw refusal(Status.NO_MEMORY);
      try {
        // The heap as it is after the malloc, which may have grown it.
        if (bytes !== null) state.module.HEAPU8.set(bytes, room);
        else checkedInto(rgba, RGBA_VALUES, state.module.HEAPU8, room);
        return pixelsOut(state, state.module._scrnconv_picture_to_pixels(room, width, height, 4 * width,
          state.options, state.output));
      } finally {
        state.module._free(room);
      }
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
  // reader needs no more; a refusal (a BMP file's headers, a picture file
  // given as a screen file) throws. The results: the converted file (named
  // fileName, at most capacity bytes) and pixels(). start, if given, sees
  // each piece first and the end of the input; each of answers is a method
  // that gives whether the reader's call of that name says 1.
  function reader(kind, fileName, capacity, { start = null, answers = {} } = {}) {
    const state = instance();
    const call = readerCalls(state, kind);
    const handle = call("create");
    if (handle === 0) throw refusal(Status.NO_MEMORY);
    let freed = false;
    const alive = () => {
      if (freed) throw new Error(`The ${kind} reader was freed`);
    };
    const methods = {
      feed(piece) {
        alive();
        const bytes = bytesOf(piece, "The piece");
        start?.fed(bytes);
        return feedReader(state, call, handle, bytes);
      },
      done() {
        alive();
        return call("done", handle) !== 0;
      },
      [fileName]() {
        alive();
        start?.ended();
        return fileOut(state, call(fileName, handle, state.output, capacity, state.size));
      },
      pixels() {
        alive();
        start?.ended();
        return pixelsOut(state, call("pixels", handle, state.output));
      },
      free() {
        if (!freed) call("free", handle);
        freed = true;
      },
    };
    for (const [method, name] of Object.entries(answers)) {
      methods[method] = () => {
        alive();
        return call(name, handle) !== 0;
      };
    }
    return methods;
  }

  const screenReader = () => reader("screen", "bmp", BMP_SIZE, { start: screenStart() });
  // paletteChanges(): once the result is given, whether the file's palette
  // changes the colours of the pixel values it uses, which -f packs.
  const bmpReader = () => reader("bmp", "screen", SCREEN_MAX_SIZE, { answers: { paletteChanges: "palette_changes" } });

  function isBmp(bytes) {
    const start = bytesOf(bytes, "The bytes").subarray(0, SIGNATURE_BYTES);
    return withInput(start, (state, input, size) => state.module._scrnconv_is_bmp(input, size) !== 0);
  }

  const api = {
    ...SIZES,
    Status,
    BmpRefusal,
    version: undefined,
    palette: undefined,
    screenToBmp,
    bmpToScreen,
    unpack,
    pack,
    rgbaToPixels,
    pictureToPixels,
    screenReader,
    bmpReader,
    isBmp,
    fileKind,
    bmpRefusal,
    statusText,
  };

  api.ready = WebAssembly.compile(wasmBytes).then((module) => {
    compiled = module;
    const { module: first } = newInstance();
    api.version = cString(first, first._scrnconv_version());
    for (const status of Object.values(Status)) statusTexts[status] = cString(first, first._scrnconv_status_text(status));
    for (const kind of Object.values(FileKinds)) kindNames[kind] = cString(first, first._scrnconv_file_kind_name(kind));
    api.palette = first.HEAPU8.slice(first._scrnconv_palette(), first._scrnconv_palette() + PALETTE_SIZE);
    return api;
  });
  return api;
}
