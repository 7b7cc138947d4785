// The scripting interface, globalThis.scrnconv: the C interface of
// include/scrnconv/scrnconv.h on Uint8Arrays, over the library compiled to
// WebAssembly. The page uses it, and so can anyone from the browser's console:
//
//   await scrnconv.ready;
//   scrnconv.screenToBmp(bytes)  the BMP file that "scrnconv -b" writes
//   scrnconv.bmpToScreen(bytes)  the screen file that "scrnconv -f" writes, or
//                                an Error whose message is the program's
//   scrnconv.unpack(bytes)       the 64000 colour numbers of a screen file
//   scrnconv.pack(pixels)        64000 colour numbers as a screen file
//   scrnconv.palette             the 16 colours, red, green, blue (48 bytes)
//   scrnconv.version             the library's version, e.g. "2.0.0"
//
// The WebAssembly comes from the page itself (the element #scrnconv-wasm,
// in base64), so nothing is fetched.
"use strict";

(() => {
  const WIDTH = 320;
  const HEIGHT = 200;
  const PIXELS = 64000;
  const BMP_SIZE = 32118;
  const SCREEN_MAX_SIZE = 32272;
  const PALETTE_SIZE = 48;
  // The memory an instance starts with (tools/build-web: INITIAL_MEMORY);
  // ordinary conversions never need more.
  const INITIAL_MEMORY = 1 << 20;
  const Status = Object.freeze({
    OK: 0,
    NOT_16_COLOUR_BMP: 1,
    WRONG_SIZE: 2,
    NO_MEMORY: 3,
    BUFFER_TOO_SMALL: 4,
    BAD_PIXEL: 5,
    INVALID_ARGUMENT: 6,
    READ_ERROR: 7,
  });

  // The compiled module, and the instance the calls go to. An instance whose
  // memory grew (a large input copied into it) is dropped after the call, so
  // that the memory goes back to the browser and every file meets the same
  // empty heap. A call that traps leaves its instance unusable, and is
  // dropped too.
  let compiled = null;
  let instance = null;
  // Buffers inside the instance, allocated once: the outputs, a size_t for
  // the sizes returned, and an input buffer that grows to the largest input.
  let buffers = null;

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
    createScrnconvModule(module);
    instance = module;
    const malloc = (size) => {
      const pointer = module._malloc(size);
      if (pointer === 0) throw new Error("The page could not reserve its working memory");
      return pointer;
    };
    buffers = {
      bmp: malloc(BMP_SIZE),
      screen: malloc(SCREEN_MAX_SIZE),
      pixels: malloc(PIXELS),
      size: malloc(4),
      input: 0,
      inputCapacity: 0,
    };
    return module;
  }

  function wasmBytes() {
    const text = document.getElementById("scrnconv-wasm").textContent.trim();
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // A NUL-terminated string in the instance's memory (ASCII only here).
  function cString(module, pointer) {
    const heap = module.HEAPU8;
    let end = pointer;
    while (heap[end] !== 0) ++end;
    return new TextDecoder().decode(heap.subarray(pointer, end));
  }

  function bytesOf(value, what) {
    if (value instanceof Uint8Array) return value;
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    throw new TypeError(`${what} must be a Uint8Array`);
  }

  // The library's text of each status, read once: a trapped instance is not
  // called again, not even for its message.
  const statusTexts = [];
  function statusText(status) {
    return statusTexts[status] ?? `Unknown status ${status}`;
  }

  function refusal(status) {
    const error = new Error(statusText(status));
    error.status = status;
    return error;
  }

  // Copies the input into the instance and runs call(inputPointer, size) on
  // it; a trap becomes the program's "no memory" message.
  function withInput(bytes, call) {
    if (instance === null) {
      if (compiled === null) throw new Error("scrnconv is not ready yet: await scrnconv.ready first");
      newInstance();
    }
    const module = instance;
    try {
      if (bytes.length > buffers.inputCapacity) {
        if (buffers.input !== 0) module._free(buffers.input);
        buffers.input = 0;
        buffers.inputCapacity = 0;
        const pointer = module._malloc(bytes.length);
        if (pointer === 0) throw refusal(Status.NO_MEMORY);
        buffers.input = pointer;
        buffers.inputCapacity = bytes.length;
      }
      module.HEAPU8.set(bytes, buffers.input);
      return call(buffers.input, bytes.length);
    } catch (error) {
      if (!(error instanceof WebAssembly.RuntimeError)) throw error;
      instance = null;
      buffers = null;
      throw refusal(Status.NO_MEMORY);
    } finally {
      if (instance === module && module.HEAPU8.length > INITIAL_MEMORY) {
        instance = null;
        buffers = null;
      }
    }
  }

  function copyOut(pointer, size) {
    return instance.HEAPU8.slice(pointer, pointer + size);
  }

  function sizeOut() {
    return instance.HEAPU32[buffers.size >>> 2];
  }

  function screenToBmp(screen) {
    const bytes = bytesOf(screen, "The screen file");
    return withInput(bytes, (input, size) => {
      const status = instance._scrnconv_screen_to_bmp(input, size, buffers.bmp, BMP_SIZE, buffers.size);
      if (status !== Status.OK) throw refusal(status);
      return copyOut(buffers.bmp, sizeOut());
    });
  }

  function bmpToScreen(bmp) {
    const bytes = bytesOf(bmp, "The BMP file");
    return withInput(bytes, (input, size) => {
      const status = instance._scrnconv_bmp_to_screen(input, size, buffers.screen, SCREEN_MAX_SIZE, buffers.size);
      if (status !== Status.OK) throw refusal(status);
      return copyOut(buffers.screen, sizeOut());
    });
  }

  function unpack(screen) {
    const bytes = bytesOf(screen, "The screen file");
    return withInput(bytes, (input, size) => {
      const status = instance._scrnconv_unpack(input, size, buffers.pixels);
      if (status !== Status.OK) throw refusal(status);
      return copyOut(buffers.pixels, PIXELS);
    });
  }

  function pack(pixels) {
    const bytes = bytesOf(pixels, "The pixels");
    if (bytes.length !== PIXELS) throw new RangeError(`pack takes ${PIXELS} colour numbers, not ${bytes.length}`);
    return withInput(bytes, (input) => {
      const status = instance._scrnconv_pack(input, buffers.screen, SCREEN_MAX_SIZE, buffers.size);
      if (status !== Status.OK) throw refusal(status);
      return copyOut(buffers.screen, sizeOut());
    });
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
    statusText,
  };

  api.ready = WebAssembly.compile(wasmBytes()).then((module) => {
    compiled = module;
    newInstance();
    api.version = cString(instance, instance._scrnconv_version());
    for (const status of Object.values(Status)) statusTexts[status] = cString(instance, instance._scrnconv_status_text(status));
    const palette = instance._scrnconv_palette();
    api.palette = copyOut(palette, PALETTE_SIZE);
    return api;
  });

  globalThis.scrnconv = api;
})();
