// SPDX-License-Identifier: MIT
// The screen's rows bottom up, as the AVX2 and GFNI conversions take them:
// four rows at a time, 160 bytes of each plane and 640 packed bytes in one
// piece (the last of the four rows first), five groups of four blocks whose
// places from the top row's start are the same for every four rows.
#pragma once

#include "planes/plane_transpose.hpp"

#include <cstddef>

namespace scrnconv::four_rows {

constexpr std::ptrdiff_t kRowBytes = 160;
constexpr std::ptrdiff_t kPlaneBytes = 160; // of each plane
constexpr std::ptrdiff_t kPackedBytes = 4 * kRowBytes;
constexpr int kGroups = 5;

// Where the four blocks of a group lie, from the packed rows' start (or the
// top row's, for the groups of four rows).
struct Blocks {
    std::ptrdiff_t at[4];
};

// Group k of the four rows' five, from the top row's start.
constexpr Blocks group(int k) {
    Blocks blocks{};
    for (int b = 0; b < 4; ++b) {
        const int block = 4 * k + b; // of the four rows' 20, top down
        blocks.at[b] = -kRowBytes * (block / 5) + 32 * (block % 5);
    }
    return blocks;
}

// Whether the layout is the screen's rows bottom up in whole fours.
constexpr bool fits(const PackedLayout& layout) {
    return layout.bottom_up && layout.row_bytes == kRowBytes && layout.plane_bytes % kPlaneBytes == 0;
}

} // namespace scrnconv::four_rows
