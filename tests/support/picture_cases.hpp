// SPDX-License-Identifier: MIT
// The pictures that every build of the library (native, WebAssembly, through
// C, Python and JavaScript) must turn into the same colour numbers: made by
// a rule simple enough to write again in each language, listed with the
// options and the digest of the result in tests/fixtures/picture-cases.txt.
//
// A picture's bytes, rows of stride bytes, come from xorshift32 (x ^= x <<
// 13; x ^= x >> 17; x ^= x << 5, from the seed), each byte the top 8 bits of
// the next number. "gradient" then sets each pixel's red to x * 255 /
// (width - 1), green to y * 255 / (height - 1) (0 for a side of 1) and blue
// to (x + y) % 256; "noise" keeps the bytes. Alpha: "opaque" is 255,
// "binary" 255 where the byte is odd and 0 elsewhere, "random" the byte.
// The digest is FNV-1a (32 bits) of the 64000 colour numbers.
#pragma once

#include "scrnconv/scrnconv.h"

#include <cstdint>
#include <string>
#include <vector>

namespace scrnconv::testing {

struct PictureCase {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t stride = 0;
    std::uint32_t seed = 0;
    std::string content; // gradient, noise
    std::string alpha;   // opaque, binary, random
    scrnconv_picture_options options{};
    std::uint32_t digest = 0;
    std::string line; // as written in the file, for messages
};

std::vector<PictureCase> read_picture_cases(const std::string& path);
std::vector<std::uint8_t> picture_of(const PictureCase& picture);
std::uint32_t fnv1a(const std::uint8_t* bytes, std::size_t size);

} // namespace scrnconv::testing
