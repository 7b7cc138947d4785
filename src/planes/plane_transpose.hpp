// SPDX-License-Identifier: MIT
// The kernels of the planar <-> packed conversion (planes.hpp has the whole
// pictures): between the packed form (two pixels a byte, the first in the
// high nibble) and the planar form (four planes, eight pixels a byte, the
// first in the top bit), 64 pixels a block: 32 packed bytes to 8 bytes of
// each plane.
//
// Read a block as four little-endian words and number its 256 bits by word
// (2 index bits) and position in the word (6 index bits). Colour bit p of
// pixel n, in bits n5..n0 and p1 p0, then sits in word (n5 n4) at position
// (n3 n2 n1 ~n0 p1 p0). Planar, with plane p as the little-endian word 3 - p,
// it belongs in word (~p1 ~p0) at position (n5 n4 n3 ~n2 ~n1 ~n0). So every
// index bit moves two places down, round the bottom, and four are inverted
// on the way: six exchanges of an index bit of the word with one of the
// position, each a merge of two pairs of words. An exchange may invert the
// two bits it swaps at no extra cost. Each exchange is its own inverse, and
// the three of one word-index bit never meet the three of the other, so
// running them backwards converts back.
//
// The kernels convert Blocks blocks side by side, each step written once
// for all of them, so that compilers turn the steps into vector operations
// where the machine has them (SSE2 on x86-64, NEON on ARM) from plain C++.
#pragma once

#include "simd/wasm_simd.hpp"
#include "simd/x86.hpp"
#include "io/little_endian.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace scrnconv {
namespace transpose_detail {

struct Exchange {
    bool pairs_far;     // words 0-2 and 1-3 (word-index bit 1), else 0-1 and 2-3
    bool inverts;       // (0, 0) <-> (1, 1) instead of (0, 1) <-> (1, 0)
    std::uint64_t mask; // positions in the first word of each pair that move
    unsigned shift;     // how far they move
};

constexpr Exchange kExchanges[] = {
    {true, false, 0xFFFFFFFF00000000, 32},  {true, false, 0xFF00FF00FF00FF00, 8}, {true, true, 0x3333333333333333, 2},
    {false, false, 0xFFFF0000FFFF0000, 16}, {false, true, 0x0F0F0F0F0F0F0F0F, 4}, {false, true, 0x5555555555555555, 1},
};
constexpr int kExchangeCount = 6;

template <std::size_t Blocks>
using Words = std::uint64_t[4][Blocks];

// The bits of x at the mask positions change places with the bits of y that
// lie `shift` places lower, or higher where the exchange inverts.
template <int Step, std::size_t Blocks>
inline void merge(std::uint64_t (&x)[Blocks], std::uint64_t (&y)[Blocks]) {
    constexpr Exchange e = kExchanges[Step];
    for (std::size_t b = 0; b < Blocks; ++b) {
        const std::uint64_t t = ((e.inverts ? y[b] >> e.shift : y[b] << e.shift) ^ x[b]) & e.mask;
        x[b] ^= t;
        y[b] ^= e.inverts ? t << e.shift : t >> e.shift;
    }
}

template <int Step, std::size_t Blocks>
inline void exchange(Words<Blocks>& w) {
    if constexpr (kExchanges[Step].pairs_far) {
        merge<Step>(w[0], w[2]);
        merge<Step>(w[1], w[3]);
    } else {
        merge<Step>(w[0], w[1]);
        merge<Step>(w[2], w[3]);
    }
}

template <std::size_t Blocks, int... Steps>
inline void exchanges(Words<Blocks>& w, std::integer_sequence<int, Steps...>) {
    (exchange<Steps>(w), ...);
}

template <std::size_t Blocks, int... Steps>
inline void exchanges_undone(Words<Blocks>& w, std::integer_sequence<int, Steps...>) {
    (exchange<kExchangeCount - 1 - Steps>(w), ...);
}

} // namespace transpose_detail

// Where the 32 packed bytes of each block lie: rows of packed pixels one
// after the other, top row first, or bottom row first as in a BMP file. Block
// b holds the packed bytes 32 b to 32 b + 31 of the picture in top-down
// order; rows bottom up need a row length that is a multiple of 32, so that
// no block is split between two rows.
struct PackedLayout {
    std::int64_t plane_bytes = 0; // bytes of each plane, the four back to back
    std::int64_t row_bytes = 0;   // packed bytes a row (bottom up only)
    bool bottom_up = false;
};

// The packed offset of each block in turn, from a first block on: a step of
// 32 bytes, and bottom up back two rows at the end of each row, so that the
// blocks' places cost no division.
class BlockWalk {
public:
    BlockWalk(const PackedLayout& layout, std::int64_t first_block) {
        const std::int64_t top_down = 32 * first_block;
        if (!layout.bottom_up) {
            offset_ = top_down;
            return;
        }
        const std::int64_t last_row = 4 * layout.plane_bytes / layout.row_bytes - 1;
        offset_ = (last_row - top_down / layout.row_bytes) * layout.row_bytes + top_down % layout.row_bytes;
        left_in_row_ = (layout.row_bytes - top_down % layout.row_bytes) / 32;
        row_back_ = 2 * layout.row_bytes;
    }
    [[nodiscard]] std::int64_t offset() const { return offset_; }
    void next() {
        offset_ += 32;
        if (--left_in_row_ == 0) {
            offset_ -= row_back_;
            left_in_row_ = row_back_ / 64;
        }
    }

private:
    std::int64_t offset_ = 0;
    // Top down the rows never end: no block is the last of its row.
    std::int64_t left_in_row_ = INT64_MAX;
    std::int64_t row_back_ = 0;
};

// Blocks blocks side by side, PlaneStep bytes apart in the planes and
// PackedStep apart in the packed rows: 32 packed bytes a block -> 8 bytes of
// each plane, plane p at planes + p x stride. The steps are constants, so
// that compilers see where every word of the blocks lies and vectorise.
template <std::size_t Blocks, std::ptrdiff_t PlaneStep = 8, std::ptrdiff_t PackedStep = 32>
inline void packed_to_planar(const std::uint8_t* packed, std::uint8_t* planes, std::ptrdiff_t stride) {
    using namespace transpose_detail;
    Words<Blocks> w;
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t b = 0; b < Blocks; ++b) {
            w[i][b] =
                load_u64(packed + PackedStep * static_cast<std::ptrdiff_t>(b) + 8 * static_cast<std::ptrdiff_t>(i));
        }
    }
    exchanges(w, std::make_integer_sequence<int, kExchangeCount>{});
    for (std::size_t p = 0; p < 4; ++p) {
        for (std::size_t b = 0; b < Blocks; ++b) {
            store_u64(planes + static_cast<std::ptrdiff_t>(p) * stride + PlaneStep * static_cast<std::ptrdiff_t>(b),
                      w[3 - p][b]);
        }
    }
}

// The reverse: 8 bytes of each plane a block -> 32 packed bytes.
template <std::size_t Blocks, std::ptrdiff_t PlaneStep = 8, std::ptrdiff_t PackedStep = 32>
inline void planar_to_packed(const std::uint8_t* planes, std::ptrdiff_t stride, std::uint8_t* packed) {
    using namespace transpose_detail;
    Words<Blocks> w;
    for (std::size_t p = 0; p < 4; ++p) {
        for (std::size_t b = 0; b < Blocks; ++b) {
            w[3 - p][b] =
                load_u64(planes + static_cast<std::ptrdiff_t>(p) * stride + PlaneStep * static_cast<std::ptrdiff_t>(b));
        }
    }
    exchanges_undone(w, std::make_integer_sequence<int, kExchangeCount>{});
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t b = 0; b < Blocks; ++b) {
            store_u64(packed + PackedStep * static_cast<std::ptrdiff_t>(b) + 8 * static_cast<std::ptrdiff_t>(i),
                      w[i][b]);
        }
    }
}

// How many blocks the plain C++ conversion takes at a time: two fill the
// 128-bit vectors of SSE2 and NEON.
constexpr std::size_t kTransposeBlocks = 2;

// AVX2, four blocks in one register, where the compiler can build it and the
// processor has it (x86_features); the two functions convert the whole
// multiples of 32 bytes of each plane (plane_bytes rounded down).
#if SCRNCONV_X86_SIMD
#  define SCRNCONV_HAVE_AVX2_TRANSPOSE 1
void packed_to_planar_avx2(const std::uint8_t* packed, const PackedLayout& layout, std::uint8_t* planes) noexcept;
void planar_to_packed_avx2(const std::uint8_t* planes, std::uint8_t* packed, const PackedLayout& layout) noexcept;
#else
#  define SCRNCONV_HAVE_AVX2_TRANSPOSE 0
#endif

// GFNI on AVX2 registers, where the processor has both (x86_features). The
// same whole multiples of 32 bytes of each plane, in half the steps
// (plane_transpose_gfni.cpp).
#if SCRNCONV_X86_SIMD
#  define SCRNCONV_HAVE_GFNI_TRANSPOSE 1
void packed_to_planar_gfni(const std::uint8_t* packed, const PackedLayout& layout, std::uint8_t* planes) noexcept;
void planar_to_packed_gfni(const std::uint8_t* planes, std::uint8_t* packed, const PackedLayout& layout) noexcept;
#else
#  define SCRNCONV_HAVE_GFNI_TRANSPOSE 0
#endif

// WebAssembly's 128-bit vectors, where the build targets them: the same
// whole multiples of 32 bytes of each plane (plane_transpose_wasm.cpp).
#if SCRNCONV_WASM_SIMD
#  define SCRNCONV_HAVE_WASM_TRANSPOSE 1
void packed_to_planar_wasm(const std::uint8_t* packed, const PackedLayout& layout, std::uint8_t* planes) noexcept;
void planar_to_packed_wasm(const std::uint8_t* planes, std::uint8_t* packed, const PackedLayout& layout) noexcept;
#else
#  define SCRNCONV_HAVE_WASM_TRANSPOSE 0
#endif

} // namespace scrnconv
