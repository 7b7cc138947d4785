// SPDX-License-Identifier: MIT
// The planar <-> packed conversion with AVX2, 256 pixels at a time: 32
// bytes of each plane, four blocks of packed bytes. Compiled for AVX2 on
// its own and used only where the processor has it.
//
// Number the 1024 bits of the four plane registers by register (2 index
// bits), lane (1), byte in the lane (4) and bit in the byte (3). Pixel n of
// the 256 (bits n7..n0) and its colour bit c then sit at register c, lane
// n7, byte (n6 n5 n4 n3), bit (~n2 ~n1 ~n0). Packed, the 16-byte piece
// (n7 n6 n5) holds them at byte (n4 n3 n2 n1), bit (~n0 c1 c0). Only three
// exchanges of an index bit of the byte's bits with one of the register
// move bits inside bytes, each a merge of two pairs of registers: bit 0
// with register bit 0 (c0 in, ~n0 out), bit 2 with register bit 0 (~n0
// to its place, ~n2 out), bit 1 with register bit 1 (c1 in, ~n1 out).
// The rest moves whole bytes: a 4 x 4 transpose of 32-bit words between
// the registers (n6 n5 to the register), a byte shuffle in each register
// (n2 n1 below n4 n3), and the lanes put together into blocks. The other
// way, the same steps undone in reverse order; each is its own inverse but
// the shuffle.
#include "planes/plane_transpose.hpp"

#if SCRNCONV_HAVE_AVX2_TRANSPOSE
#  include "planes/flat_rows_avx2.hpp"
#  include "planes/screen_rows.hpp"

#  include <immintrin.h>

namespace scrnconv {
namespace {

#  define SCRNCONV_AVX2 __attribute__((target("avx2")))
#  define SCRNCONV_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

SCRNCONV_AVX2_INLINE __m256i load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
SCRNCONV_AVX2_INLINE void store(std::uint8_t* p, __m256i x) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x); }

// x's bits under the mask change places with y's bits Shift places lower,
// in every byte (the mask keeps bits from crossing into the next byte).
template <int Shift>
SCRNCONV_AVX2_INLINE void exchange(__m256i& x, __m256i& y, char mask) {
    const __m256i t = _mm256_and_si256(_mm256_xor_si256(_mm256_slli_epi16(y, Shift), x), _mm256_set1_epi8(mask));
    x = _mm256_xor_si256(x, t);
    y = _mm256_xor_si256(y, _mm256_srli_epi16(t, Shift));
}

// The three exchanges inside bytes; the registers are the planes 0 to 3,
// and afterwards register r holds the pixels whose n1 is not r1 and n2 not
// r0.
SCRNCONV_AVX2_INLINE void exchange_bits(__m256i (&r)[4]) {
    exchange<1>(r[0], r[1], static_cast<char>(0xAA));
    exchange<1>(r[2], r[3], static_cast<char>(0xAA));
    exchange<4>(r[0], r[1], static_cast<char>(0xF0));
    exchange<4>(r[2], r[3], static_cast<char>(0xF0));
    exchange<2>(r[0], r[2], static_cast<char>(0xCC));
    exchange<2>(r[1], r[3], static_cast<char>(0xCC));
}
SCRNCONV_AVX2_INLINE void exchange_bits_undone(__m256i (&r)[4]) {
    exchange<2>(r[0], r[2], static_cast<char>(0xCC));
    exchange<2>(r[1], r[3], static_cast<char>(0xCC));
    exchange<4>(r[0], r[1], static_cast<char>(0xF0));
    exchange<4>(r[2], r[3], static_cast<char>(0xF0));
    exchange<1>(r[0], r[1], static_cast<char>(0xAA));
    exchange<1>(r[2], r[3], static_cast<char>(0xAA));
}

// In each lane, 32-bit word j of register i <-> word i of register j.
SCRNCONV_AVX2_INLINE void transpose_words(__m256i (&r)[4]) {
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
    const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
    const __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    r[0] = _mm256_unpacklo_epi64(t0, t2);
    r[1] = _mm256_unpackhi_epi64(t0, t2);
    r[2] = _mm256_unpacklo_epi64(t1, t3);
    r[3] = _mm256_unpackhi_epi64(t1, t3);
}

// Packed, byte (n4 n3 n2 n1) of a lane to byte 4 r + (2 n4 + n3), r the
// register that the word transpose takes it to (n1 not r1, n2 not r0).
SCRNCONV_AVX2_INLINE __m256i from_packed_order(__m256i x) {
    const __m256i order = _mm256_setr_epi8(3, 7, 11, 15, 1, 5, 9, 13, 2, 6, 10, 14, 0, 4, 8, 12, 3, 7, 11, 15, 1, 5, 9,
                                           13, 2, 6, 10, 14, 0, 4, 8, 12);
    return _mm256_shuffle_epi8(x, order);
}

using Blocks = screen_rows::Blocks<4>;

SCRNCONV_AVX2_INLINE void planes_to_blocks(const std::uint8_t* planes, std::ptrdiff_t stride, std::uint8_t* packed,
                                           const Blocks& blocks) {
    __m256i r[4] = {load(planes), load(planes + stride), load(planes + 2 * stride), load(planes + 3 * stride)};
    exchange_bits(r);
    // Bytes interleaved from the registers with n2 = 0 and 1, then with n1
    // = 0 and 1: each takes a register bit into the bottom of the byte's
    // place and the top of the lane's half into the register, which leaves
    // (n4 n3 n2 n1) in place, the same steps as a word transpose and the
    // shuffle after it.
    const __m256i n1_set_low = _mm256_unpacklo_epi8(r[1], r[0]);
    const __m256i n1_set_high = _mm256_unpackhi_epi8(r[1], r[0]);
    const __m256i n1_clear_low = _mm256_unpacklo_epi8(r[3], r[2]);
    const __m256i n1_clear_high = _mm256_unpackhi_epi8(r[3], r[2]);
    // Register j, lane l: the 16 packed bytes 16 (4 l + j) on.
    const __m256i q[4] = {
        _mm256_unpacklo_epi8(n1_clear_low, n1_set_low), _mm256_unpackhi_epi8(n1_clear_low, n1_set_low),
        _mm256_unpacklo_epi8(n1_clear_high, n1_set_high), _mm256_unpackhi_epi8(n1_clear_high, n1_set_high)};
    store(packed + blocks.at[0], _mm256_permute2x128_si256(q[0], q[1], 0x20));
    store(packed + blocks.at[1], _mm256_permute2x128_si256(q[2], q[3], 0x20));
    store(packed + blocks.at[2], _mm256_permute2x128_si256(q[0], q[1], 0x31));
    store(packed + blocks.at[3], _mm256_permute2x128_si256(q[2], q[3], 0x31));
}

SCRNCONV_AVX2_INLINE void blocks_to_planes(const std::uint8_t* packed, const Blocks& blocks, std::uint8_t* planes,
                                           std::ptrdiff_t stride) {
    const __m256i b[4] = {load(packed + blocks.at[0]), load(packed + blocks.at[1]), load(packed + blocks.at[2]),
                          load(packed + blocks.at[3])};
    __m256i r[4] = {_mm256_permute2x128_si256(b[0], b[2], 0x20), _mm256_permute2x128_si256(b[0], b[2], 0x31),
                    _mm256_permute2x128_si256(b[1], b[3], 0x20), _mm256_permute2x128_si256(b[1], b[3], 0x31)};
    for (__m256i& x : r) x = from_packed_order(x);
    transpose_words(r);
    exchange_bits_undone(r);
    for (std::ptrdiff_t p = 0; p < 4; ++p) store(planes + p * stride, r[p]);
}

template <bool ToPacked>
SCRNCONV_AVX2_INLINE void convert_group(const std::uint8_t* from, std::uint8_t* to, std::ptrdiff_t plane_at,
                                        std::ptrdiff_t stride, const Blocks& blocks) {
    if constexpr (ToPacked) {
        planes_to_blocks(from + plane_at, stride, to, blocks);
    } else {
        blocks_to_planes(from, blocks, to + plane_at, stride);
    }
}

template <bool ToPacked, int... K>
SCRNCONV_AVX2_INLINE void convert_four_rows(const std::uint8_t* from, std::uint8_t* to, std::ptrdiff_t plane_at,
                                            std::ptrdiff_t stride, std::ptrdiff_t top_row_at,
                                            std::integer_sequence<int, K...>) {
    // The packed side of the groups is offset by the top row's place.
    if constexpr (ToPacked) {
        (convert_group<true>(from, to + top_row_at, plane_at + 32 * K, stride, screen_rows::group<4>(K)), ...);
    } else {
        (convert_group<false>(from + top_row_at, to, plane_at + 32 * K, stride, screen_rows::group<4>(K)), ...);
    }
}

template <bool ToPacked>
SCRNCONV_AVX2_INLINE void convert(const std::uint8_t* from, std::uint8_t* to, const PackedLayout& layout) {
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(layout.plane_bytes);
    const std::ptrdiff_t whole = stride / 32 * 32;
    if (screen_rows::fits(layout)) {
        // Four rows of one colour are filled instead (flat_rows_avx2.hpp).
        const std::ptrdiff_t rows = 4 * stride / screen_rows::kRowBytes;
        for (std::ptrdiff_t plane_at = 0, row = 0; plane_at < stride; plane_at += flat_rows::kPlaneBytes, row += 4) {
            const std::ptrdiff_t top_row_at = screen_rows::top_row_at(rows, row);
            if (flat_rows::convert<ToPacked>(from, to, plane_at, stride, top_row_at)) continue;
            convert_four_rows<ToPacked>(from, to, plane_at, stride, top_row_at,
                                        std::make_integer_sequence<int, screen_rows::kGroups>{});
        }
        return;
    }
    if (!layout.bottom_up) {
        for (std::ptrdiff_t i = 0; i < whole; i += 32) {
            const std::ptrdiff_t at = 4 * i;
            convert_group<ToPacked>(from, to, i, stride, Blocks{{at, at + 32, at + 64, at + 96}});
        }
        return;
    }
    BlockWalk walk(layout, 0);
    for (std::ptrdiff_t i = 0; i < whole; i += 32)
        convert_group<ToPacked>(from, to, i, stride, screen_rows::next_blocks<4>(walk));
}

} // namespace

SCRNCONV_AVX2 void packed_to_planar_avx2(const std::uint8_t* packed, const PackedLayout& layout,
                                         std::uint8_t* planes) noexcept {
    convert<false>(packed, planes, layout);
}

SCRNCONV_AVX2 void planar_to_packed_avx2(const std::uint8_t* planes, std::uint8_t* packed,
                                         const PackedLayout& layout) noexcept {
    convert<true>(planes, packed, layout);
}

} // namespace scrnconv
#endif
