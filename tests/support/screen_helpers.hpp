// SPDX-License-Identifier: MIT
// Screen files for tests: planes encoded into a file's bytes, files decoded
// into planes and colour numbers, through the library's units.
#pragma once

#include "bitmap.hpp"
#include "bytes.hpp"
#include "screen/decoder.hpp"
#include "simd/kernels.hpp"

#include <array>
#include <span>
#include <cstdint>
#include <cstddef>

namespace scrnconv::testing {

using Colours = std::array<std::uint8_t, 320 * 200>;

// The screen file the encoder writes for these planes.
Bytes encode_to_file(const ScreenPlanes& planes);
// The runs the encoder writes for one plane of 8000 bytes.
Bytes encode_plane_runs(const Bytes& plane, const Kernels& kernels = scrnconv::kernels());

struct Decoded {
    bool fourth_plane = false; // ended where the fourth plane did, not at the end of the file
    std::size_t bytes_read = 0;
    ScreenPlanes planes{};
    Colours colours{};
};
// Decodes a file into planes that hold `stale` in every byte before, as
// reused working memory would: fed whole, or in pieces of `piece` bytes.
Decoded decode_file(const Bytes& file, std::uint8_t stale = 0xA5, std::size_t piece = SIZE_MAX);

// A packed 320 x 200 bitmap of the planes' picture, and its colour numbers.
BitmapPtr picture_of(const ScreenPlanes& planes);
Colours colours_of(const Bitmap& picture);

// A picture's files as the plain models write them, none of the library's
// fast paths between: the Bitmap's BMP writer, and its planes (pixel by
// pixel) packed by the byte-at-a-time run search.
Bytes plain_bmp_file(std::span<const std::uint8_t> colours);
Bytes plain_screen_file(std::span<const std::uint8_t> colours);

} // namespace scrnconv::testing
