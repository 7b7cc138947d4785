// SPDX-License-Identifier: MIT
// The planar <-> packed conversion in WebAssembly's 128-bit vectors, 128
// pixels at a time: 16 bytes of each plane, two blocks of packed bytes. The
// steps of the AVX2 conversion (plane_transpose_avx2.cpp) in one of its
// lanes: pixel n of the 128 (bits n6..n0) and its colour bit c sit at
// register c, byte (n6 n5 n4 n3), bit (~n2 ~n1 ~n0); packed, the 16-byte
// piece (n6 n5) holds them at byte (n4 n3 n2 n1), bit (~n0 c1 c0). Three
// exchanges move bits inside bytes, and whole bytes move by shuffles, which
// the engine turns into the processor's byte shuffles.
#include "planes/plane_transpose.hpp"
#include "planes/screen_rows.hpp"

#if SCRNCONV_HAVE_WASM_TRANSPOSE
#  include <wasm_simd128.h>

namespace scrnconv {
namespace {

inline v128_t load(const std::uint8_t* p) { return wasm_v128_load(p); }
inline void store(std::uint8_t* p, v128_t x) { wasm_v128_store(p, x); }

// x's bits under the mask change places with y's bits Shift places lower,
// in every byte (the mask keeps bits from crossing into the next byte).
template <int Shift>
inline void exchange(v128_t& x, v128_t& y, std::uint8_t mask) {
    const v128_t t = wasm_v128_and(wasm_v128_xor(wasm_i16x8_shl(y, Shift), x), wasm_u8x16_splat(mask));
    x = wasm_v128_xor(x, t);
    y = wasm_v128_xor(y, wasm_u16x8_shr(t, Shift));
}

// The three exchanges inside bytes; the registers are the planes 0 to 3,
// and afterwards register r holds the pixels whose n1 is not r1 and n2 not
// r0.
inline void exchange_bits(v128_t (&r)[4]) {
    exchange<1>(r[0], r[1], 0xAA);
    exchange<1>(r[2], r[3], 0xAA);
    exchange<4>(r[0], r[1], 0xF0);
    exchange<4>(r[2], r[3], 0xF0);
    exchange<2>(r[0], r[2], 0xCC);
    exchange<2>(r[1], r[3], 0xCC);
}
inline void exchange_bits_undone(v128_t (&r)[4]) {
    exchange<2>(r[0], r[2], 0xCC);
    exchange<2>(r[1], r[3], 0xCC);
    exchange<4>(r[0], r[1], 0xF0);
    exchange<4>(r[2], r[3], 0xF0);
    exchange<1>(r[0], r[1], 0xAA);
    exchange<1>(r[2], r[3], 0xAA);
}

inline v128_t interleave_low(v128_t a, v128_t b) {
    return wasm_i8x16_shuffle(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
}
inline v128_t interleave_high(v128_t a, v128_t b) {
    return wasm_i8x16_shuffle(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
}

using Blocks = screen_rows::Blocks<2>;

inline void planes_to_blocks(const std::uint8_t* planes, std::ptrdiff_t stride, std::uint8_t* packed,
                             const Blocks& blocks) {
    v128_t r[4] = {load(planes), load(planes + stride), load(planes + 2 * stride), load(planes + 3 * stride)};
    exchange_bits(r);
    // Bytes interleaved from the registers with n2 = 0 and 1, then with n1
    // = 0 and 1, as the AVX2 conversion does: piece j of the group, the 16
    // packed bytes 16 j on.
    const v128_t n1_set_low = interleave_low(r[1], r[0]);
    const v128_t n1_set_high = interleave_high(r[1], r[0]);
    const v128_t n1_clear_low = interleave_low(r[3], r[2]);
    const v128_t n1_clear_high = interleave_high(r[3], r[2]);
    store(packed + blocks.at[0], interleave_low(n1_clear_low, n1_set_low));
    store(packed + blocks.at[0] + 16, interleave_high(n1_clear_low, n1_set_low));
    store(packed + blocks.at[1], interleave_low(n1_clear_high, n1_set_high));
    store(packed + blocks.at[1] + 16, interleave_high(n1_clear_high, n1_set_high));
}

// Packed, byte (n4 n3 n2 n1) of a piece to byte 4 r + (2 n4 + n3), r the
// register that the word transpose takes it to (n1 not r1, n2 not r0).
inline v128_t from_packed_order(v128_t x) {
    return wasm_i8x16_shuffle(x, x, 3, 7, 11, 15, 1, 5, 9, 13, 2, 6, 10, 14, 0, 4, 8, 12);
}

// 32-bit word j of register i <-> word i of register j.
inline void transpose_words(v128_t (&r)[4]) {
    const v128_t t0 = wasm_i32x4_shuffle(r[0], r[1], 0, 4, 1, 5);
    const v128_t t1 = wasm_i32x4_shuffle(r[0], r[1], 2, 6, 3, 7);
    const v128_t t2 = wasm_i32x4_shuffle(r[2], r[3], 0, 4, 1, 5);
    const v128_t t3 = wasm_i32x4_shuffle(r[2], r[3], 2, 6, 3, 7);
    r[0] = wasm_i64x2_shuffle(t0, t2, 0, 2);
    r[1] = wasm_i64x2_shuffle(t0, t2, 1, 3);
    r[2] = wasm_i64x2_shuffle(t1, t3, 0, 2);
    r[3] = wasm_i64x2_shuffle(t1, t3, 1, 3);
}

inline void blocks_to_planes(const std::uint8_t* packed, const Blocks& blocks, std::uint8_t* planes,
                             std::ptrdiff_t stride) {
    v128_t r[4] = {from_packed_order(load(packed + blocks.at[0])), from_packed_order(load(packed + blocks.at[0] + 16)),
                   from_packed_order(load(packed + blocks.at[1])), from_packed_order(load(packed + blocks.at[1] + 16))};
    transpose_words(r);
    exchange_bits_undone(r);
    for (std::ptrdiff_t p = 0; p < 4; ++p) store(planes + p * stride, r[p]);
}

template <bool ToPacked>
inline void convert_group(const std::uint8_t* from, std::uint8_t* to, std::ptrdiff_t plane_at, std::ptrdiff_t stride,
                          const Blocks& blocks) {
    if constexpr (ToPacked) {
        planes_to_blocks(from + plane_at, stride, to, blocks);
    } else {
        blocks_to_planes(from, blocks, to + plane_at, stride);
    }
}

template <bool ToPacked, int... K>
inline void convert_two_rows(const std::uint8_t* from, std::uint8_t* to, std::ptrdiff_t plane_at, std::ptrdiff_t stride,
                             std::ptrdiff_t top_row_at, std::integer_sequence<int, K...>) {
    // The packed side of the groups is offset by the top row's place.
    if constexpr (ToPacked) {
        (convert_group<true>(from, to + top_row_at, plane_at + 16 * K, stride, screen_rows::group<2>(K)), ...);
    } else {
        (convert_group<false>(from + top_row_at, to, plane_at + 16 * K, stride, screen_rows::group<2>(K)), ...);
    }
}

// The whole multiples of 32 bytes of each plane, as the AVX2 conversion
// takes them (the screen's rows: all of them).
template <bool ToPacked>
inline void convert(const std::uint8_t* from, std::uint8_t* to, const PackedLayout& layout) {
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(layout.plane_bytes);
    const std::ptrdiff_t whole = stride / 32 * 32;
    if (screen_rows::fits(layout)) {
        const std::ptrdiff_t rows = 4 * stride / screen_rows::kRowBytes;
        for (std::ptrdiff_t plane_at = 0, row = 0; plane_at < stride;
             plane_at += 2 * screen_rows::kRowPlaneBytes, row += 2) {
            convert_two_rows<ToPacked>(from, to, plane_at, stride, screen_rows::top_row_at(rows, row),
                                       std::make_integer_sequence<int, screen_rows::kGroups>{});
        }
        return;
    }
    if (!layout.bottom_up) {
        for (std::ptrdiff_t i = 0; i < whole; i += 16) {
            const std::ptrdiff_t at = 4 * i;
            convert_group<ToPacked>(from, to, i, stride, Blocks{{at, at + 32}});
        }
        return;
    }
    BlockWalk walk(layout, 0);
    for (std::ptrdiff_t i = 0; i < whole; i += 16)
        convert_group<ToPacked>(from, to, i, stride, screen_rows::next_blocks<2>(walk));
}

} // namespace

void packed_to_planar_wasm(const std::uint8_t* packed, const PackedLayout& layout, std::uint8_t* planes) noexcept {
    convert<false>(packed, planes, layout);
}

void planar_to_packed_wasm(const std::uint8_t* planes, std::uint8_t* packed, const PackedLayout& layout) noexcept {
    convert<true>(planes, packed, layout);
}

} // namespace scrnconv
#endif
