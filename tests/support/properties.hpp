// The properties that the fuzz targets check, kept apart from libFuzzer and
// GoogleTest so that the regression test runs them too, on the inputs kept in
// tests/regressions/. Each takes any bytes and returns an empty string when
// the property holds for them, and otherwise what broke. The fast paths of
// the public interface are checked against the plain units: the per-bit
// decoder, the Bitmap and its BMP reader and writer.
#pragma once

#include "io/byte_stream.hpp"

#include <string>

namespace scrnconv::fuzzing {

// The bytes as a screen file. Decoded from memory, and through a source that
// hands them out in small chunks and can't seek, they give the same planes
// whatever the planes held before, the picture of the plain per-bit decoder,
// and stop where it stops reading. The picture saves as a 32118-byte BMP file
// that loads back the same, and is exactly what screen_to_bmp and unpack
// give, from memory and from the chunks.
std::string check_screen_decoder(ByteSpan bytes);

// The bytes as a BMP file. Loading it from memory and through chunked
// sources, seekable or not, agrees (only an offset inside the headers fails
// where the input can't seek); the file is loaded exactly when its headers
// are acceptable, with the rows from its pixel data offset. A small picture
// saved again loads back the same. bmp_to_screen and bmp_to_pixels, from
// memory and from the chunks, refuse it exactly when the loader does or its
// size is not 320 x 200, and otherwise give the loaded picture's file and
// colour numbers.
std::string check_bmp_loader(ByteSpan bytes);

// The bytes as a 320 x 200 picture. Its planes packed into a screen file of
// 516 to 32272 bytes, with runs that stay within each plane and repeat runs
// exactly where four or more equal bytes are, unpack to the same planes and
// picture; packing those again gives the identical file. pack, unpack,
// pixels_to_bmp and bmp_to_screen agree with all of it.
std::string check_round_trip(ByteSpan bytes);

}  // namespace scrnconv::fuzzing
