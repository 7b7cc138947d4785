// SPDX-License-Identifier: MIT
// The page's scripting interface, globalThis.scrnconv: the npm package's
// interface, whose module (with the WebAssembly inside it) is inlined just
// before this in the same script, so nothing is fetched. The page uses it,
// and so can anyone from the browser's console:
//
//   await scrnconv.ready;
//   scrnconv.screenToBmp(bytes)  the BMP file that "scrnconv -b" writes
//   scrnconv.bmpToScreen(bytes)  the screen file that "scrnconv -f" writes, or
//                                an Error whose message is the program's
//   scrnconv.unpack(bytes)       the 64000 colour numbers of a screen file
//   scrnconv.pack(pixels)        64000 colour numbers as a screen file
//   scrnconv.rgbaToPixels(rgba, { nearest })
//                                a canvas's 320 x 200 RGBA to { pixels, changed }
//                                by the library's colour rule
//   scrnconv.pictureToPixels(rgba, width, height, { fit, dither, light, background })
//                                any picture's RGBA fitted to the screen and
//                                dithered: its 64000 colour numbers
//   scrnconv.screenReader(), scrnconv.bmpReader()
//                                a file fed in pieces: feed(bytes) -> done
//   scrnconv.fileKind(bytes)     "screen", or the kind of picture file bytes begin
//   scrnconv.bmpRefusal(bytes)   why -f would refuse a BMP file, and what its
//                                headers declare
//   scrnconv.palette             the 16 colours, red, green, blue (48 bytes)
//   scrnconv.version             the library's version, e.g. "2.1.0"
globalThis.scrnconv = scrnconv;
