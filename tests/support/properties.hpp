// SPDX-License-Identifier: MIT
// The properties that the fuzz targets check, kept apart from libFuzzer and
// GoogleTest so that the regression test runs them too, on the inputs kept in
// tests/regressions/. Each takes any bytes and returns an empty string when
// the property holds for them, and otherwise what broke. The fast paths of
// the public interface are checked against the plain models of
// tests/support/: the per-bit decoder, the byte-at-a-time run search, the
// Bitmap and its BMP reader and writer.
#pragma once

#include "scrnconv/scrnconv.hpp"

#include <string>

namespace scrnconv::fuzzing {

// The bytes as a screen file. Fed to the decoder whole, and in small pieces
// that the bytes cut, they give the same planes whatever the planes held
// before, the picture of the plain per-bit decoder, and stop where it stops
// reading. The picture saves as a 32118-byte BMP file that loads back the
// same, and is exactly what screen_to_bmp and unpack give, from memory and
// from the pieces; its colours, as the palette gives them, map back onto it.
std::string check_screen_decoder(ByteSpan bytes);

// The bytes after the first, repeated and cut to a length around where the
// long stretches' blocks begin and end (just over 256 or 512 KiB, give or
// take a run, as the first byte picks of twelve), as the runs after a
// picture, which the decoder passes over (several chains at once over long
// stretches): passing over them stops on a run's first byte, with the
// stream position that a walk a run at a time has there, by the limit, and
// no sooner than the loop's own rule lets it; for a limit far off, one just
// past the start, and fifteen in between.
std::string check_run_skipping(ByteSpan bytes);

// The bytes as a BMP file. bmp_to_screen and bmp_to_pixels, from memory and
// from pieces, refuse it on its headers alone as they say (another size:
// by the storage it declares), and otherwise give the model's picture of it
// packed, and its colour numbers. The model reads a small picture of any
// size exactly when its headers are acceptable, with the rows from its pixel
// data offset, and saved again it loads back the same.
std::string check_bmp_loader(ByteSpan bytes);

// The bytes as a 320 x 200 picture. Its planes packed into a screen file of
// 516 to 32272 bytes, with runs that stay within each plane and repeat runs
// exactly where four or more equal bytes are, unpack to the same planes and
// picture; packing those again gives the identical file. pack, unpack,
// pixels_to_bmp and bmp_to_screen agree with all of it.
std::string check_round_trip(ByteSpan bytes);

// The bytes as a picture and its options: the first 11 bytes say the
// picture's size (up to 1024 x 1024), its rows' padding, the fit, dither,
// light and background, how its alpha is made (opaque, as the bytes say,
// or each pixel wholly on or off) and its colours (the bytes as they are,
// the 16 colours exactly in either form, or a gradient with the bytes as
// noise); the rest, repeated, are the pixels. scrnconv_picture_to_pixels
// gives the plain model's colour numbers for them, all 0-15.
std::string check_picture(ByteSpan bytes);

} // namespace scrnconv::fuzzing
