// Screen files for tests: planes encoded into a file's bytes, files decoded
// into planes and colour numbers, through the library's units.
#pragma once

#include "bitmap/bitmap.hpp"
#include "bytes.hpp"
#include "screen/decoder.hpp"

#include <array>
#include <cstdint>

namespace scrnconv::testing {

using Colours = std::array<std::uint8_t, 320 * 200>;

// The screen file the encoder writes for these planes.
Bytes encode_to_file(const ScreenPlanes& planes);
// The runs the encoder writes for one plane of 8000 bytes.
Bytes encode_plane_runs(const Bytes& plane);

struct Decoded {
    DecodeEnd end = DecodeEnd::read_error;
    std::size_t bytes_read = 0;
    ScreenPlanes planes{};
    Colours colours{};
};
// Decodes a file from memory into planes that hold `stale` in every byte
// before, as reused working memory would.
Decoded decode_file(const Bytes& file, std::uint8_t stale = 0xA5);

// A packed 320 x 200 bitmap of the planes' picture, and its colour numbers.
BitmapPtr picture_of(const ScreenPlanes& planes);
Colours colours_of(const Bitmap& picture);

} // namespace scrnconv::testing
