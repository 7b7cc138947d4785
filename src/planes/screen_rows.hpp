// SPDX-License-Identifier: MIT
// The screen's rows bottom up, as the wide conversions take them: N rows at
// a time (four with AVX2 and GFNI, two in WebAssembly), N x 40 bytes of each
// plane and N x 160 packed bytes in one piece (the last of the N rows
// first), five groups of N blocks whose places from the top row's start are
// the same for every N rows.
#pragma once

#include "planes/plane_transpose.hpp"

#include <cstddef>

namespace scrnconv::screen_rows {

constexpr std::ptrdiff_t kRowBytes = 160;     // packed
constexpr std::ptrdiff_t kRowPlaneBytes = 40; // of each plane
constexpr int kGroups = 5;

// Where the N blocks of a group lie, from the packed rows' start (or the top
// row's, for the groups of N rows).
template <std::size_t N>
struct Blocks {
    std::ptrdiff_t at[N];
};

// Group k of the five of N rows, from the top row's start.
template <std::size_t N>
constexpr Blocks<N> group(int k) {
    Blocks<N> blocks{};
    for (std::size_t b = 0; b < N; ++b) {
        const auto block = static_cast<std::ptrdiff_t>(N * static_cast<std::size_t>(k) + b); // of the 5 N, top down
        blocks.at[b] = -kRowBytes * (block / 5) + 32 * (block % 5);
    }
    return blocks;
}

// The next N blocks of a walk, for layouts that don't fit.
template <std::size_t N>
Blocks<N> next_blocks(BlockWalk& walk) {
    Blocks<N> blocks{};
    for (std::ptrdiff_t& at : blocks.at) {
        at = static_cast<std::ptrdiff_t>(walk.offset());
        walk.next();
    }
    return blocks;
}

// Whether the layout is the screen's rows bottom up in whole fours: 160
// bytes of each plane, a whole number of 32-byte groups.
constexpr bool fits(const PackedLayout& layout) {
    return layout.bottom_up && layout.row_bytes == kRowBytes && layout.plane_bytes % (4 * kRowPlaneBytes) == 0;
}

// The top row's start of the N rows from `row` on (top down), of `rows`.
constexpr std::ptrdiff_t top_row_at(std::ptrdiff_t rows, std::ptrdiff_t row) { return (rows - 1 - row) * kRowBytes; }

} // namespace scrnconv::screen_rows
