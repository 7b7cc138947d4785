// The properties that the fuzz targets check, kept apart from libFuzzer and
// GoogleTest so that the regression test runs them too, on the inputs kept in
// tests/regressions/. Each takes any bytes and returns an empty string when
// the property holds for them, and otherwise what broke.
#pragma once

#include "io/byte_stream.hpp"

#include <string>

namespace scrnconv::fuzzing {

// The bytes as a screen file. Decoded from memory, and through a source that
// hands them out in small chunks and can't seek, they give the same planes,
// the picture of the plain per-bit decoder, and stop where it stops reading.
// The picture saves as a 32118-byte BMP file that loads back the same.
std::string check_screen_decoder(ByteSpan bytes);

// The bytes as a BMP file. Loading it from memory and through chunked
// sources, seekable or not, agrees (only an offset inside the headers fails
// where the input can't seek); the file is loaded exactly when its headers
// are acceptable, with the rows from its pixel data offset. A small picture
// saved again loads back the same.
std::string check_bmp_loader(ByteSpan bytes);

// The bytes as a 320 x 200 picture. Its planes packed into a screen file of
// 516 to 32272 bytes, with runs that stay within each plane and repeat runs
// exactly where four or more equal bytes are, unpack to the same planes and
// picture; packing those again gives the identical file.
std::string check_round_trip(ByteSpan bytes);

}  // namespace scrnconv::fuzzing
