// SPDX-License-Identifier: MIT
// The planar <-> packed conversion with GFNI on AVX2 registers, four blocks
// (256 pixels) at a time. Compiled for AVX2 and GFNI on its own and used
// only where the processor has both.
//
// gf2p8affineqb multiplies each byte of one operand, as a vector of 8 bits,
// by an 8 x 8 bit matrix held in the matching 64-bit word of the other:
// bit k of result byte i is the parity of (matrix byte 7 - k) AND (byte i).
// With the data as the matrix and a byte that has one bit s set, result
// byte i gathers bit s of all eight data bytes, byte 7 - k landing in bit k:
// a whole column of an 8 x 8 bit transpose in one step.
//
// Planes to packed: the eight data bytes of a word are the four plane bytes
// of eight pixels and the same four shifted one pixel on (a byte added to
// itself), so that one column holds a pixel's colour bits in the low nibble
// and its left neighbour's in the high one: a packed byte. Every other
// column is such a pair; the others are left out by a selector byte of 0.
//
// Packed to planes: the data bytes are four packed bytes (eight pixels),
// each once as it is and once shifted up a nibble, so that the even and the
// odd pixels alike have their bit of plane p at bit 4 + p: column 4 + p is
// the plane byte.
#include "planes/plane_transpose.hpp"

#if SCRNCONV_HAVE_GFNI_TRANSPOSE
#  include "planes/flat_rows_avx2.hpp"
#  include "planes/screen_rows.hpp"

#  include <immintrin.h>

#  include <utility>

namespace scrnconv {
namespace {

#  define SCRNCONV_GFNI __attribute__((target("avx2,gfni")))
#  define SCRNCONV_GFNI_INLINE __attribute__((target("avx2,gfni"), always_inline)) inline

SCRNCONV_GFNI_INLINE __m256i load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
SCRNCONV_GFNI_INLINE void store(std::uint8_t* p, __m256i x) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x); }

// Plane bytes j of the four planes, 32 of each, to words of
// [P3, P2, P1, P0][j] and the same shifted a pixel on, then to packed bytes:
// out[k] holds packed bytes 16 k to 16 k + 15 of lane 0 and 64 + 16 k on of
// lane 1.
SCRNCONV_GFNI_INLINE void planes_to_packed_lanes(const __m256i (&plane)[4], __m256i (&out)[4]) {
    const __m256i select = _mm256_set1_epi64x(0x0002000800200080);
    const __m256i low32 = _mm256_unpacklo_epi8(plane[3], plane[2]);
    const __m256i high32 = _mm256_unpackhi_epi8(plane[3], plane[2]);
    const __m256i low10 = _mm256_unpacklo_epi8(plane[1], plane[0]);
    const __m256i high10 = _mm256_unpackhi_epi8(plane[1], plane[0]);
    const __m256i groups[4] = {_mm256_unpacklo_epi16(low32, low10), _mm256_unpackhi_epi16(low32, low10),
                               _mm256_unpacklo_epi16(high32, high10), _mm256_unpackhi_epi16(high32, high10)};
    for (int g = 0; g < 4; ++g) {
        const __m256i next = _mm256_add_epi8(groups[g], groups[g]);
        const __m256i first = _mm256_gf2p8affine_epi64_epi8(select, _mm256_unpacklo_epi32(groups[g], next), 0);
        const __m256i second = _mm256_gf2p8affine_epi64_epi8(select, _mm256_unpackhi_epi32(groups[g], next), 0);
        out[g] = _mm256_packus_epi16(first, second);
    }
}

using Blocks = screen_rows::Blocks<4>;

SCRNCONV_GFNI_INLINE void planar_to_packed_4(const std::uint8_t* planes, std::int64_t plane_bytes, std::uint8_t* packed,
                                             const Blocks& blocks) {
    const __m256i plane[4] = {load(planes), load(planes + plane_bytes), load(planes + 2 * plane_bytes),
                              load(planes + 3 * plane_bytes)};
    __m256i lanes[4];
    planes_to_packed_lanes(plane, lanes);
    const __m256i lanes_in_order[4] = {
        _mm256_permute2x128_si256(lanes[0], lanes[1], 0x20), _mm256_permute2x128_si256(lanes[2], lanes[3], 0x20),
        _mm256_permute2x128_si256(lanes[0], lanes[1], 0x31), _mm256_permute2x128_si256(lanes[2], lanes[3], 0x31)};
    for (int b = 0; b < 4; ++b) store(packed + blocks.at[b], lanes_in_order[b]);
}

// 32 packed bytes (eight groups of four, pixels 8 j to 8 j + 7) to the
// plane bytes j of the four planes, as 16-bit words whose low byte is plane
// p of group j: two registers of four groups each.
SCRNCONV_GFNI_INLINE void packed_to_plane_words(__m256i packed, __m256i& first, __m256i& second) {
    const __m256i select = _mm256_set1_epi64x(0x0080004000200010);
    const __m256i high = _mm256_and_si256(_mm256_slli_epi16(packed, 4), _mm256_set1_epi8(static_cast<char>(0xF0)));
    first = _mm256_gf2p8affine_epi64_epi8(select, _mm256_unpacklo_epi8(packed, high), 0);
    second = _mm256_gf2p8affine_epi64_epi8(select, _mm256_unpackhi_epi8(packed, high), 0);
}

SCRNCONV_GFNI_INLINE void packed_to_planar_4(const std::uint8_t* packed, const Blocks& blocks, std::int64_t plane_bytes,
                                             std::uint8_t* planes) {
    // Per lane, after packing the words to bytes: [P0 P1 P2 P3] for four
    // groups j, then reordered to P0 of the four, P1 of the four, and so on.
    const __m256i by_plane = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5,
                                              9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    __m256i groups[4];
    for (int b = 0; b < 4; ++b) {
        __m256i first;
        __m256i second;
        packed_to_plane_words(load(packed + blocks.at[b]), first, second);
        // Lane 0: groups 0, 1 (first) and 2, 3 (second)... of this block's
        // eight, lane 1 the other four.
        groups[b] = _mm256_shuffle_epi8(_mm256_packus_epi16(first, second), by_plane);
    }
    // groups[b], lane l: the four planes' bytes of groups 4 l to 4 l + 3 of
    // block b, as four 32-bit words (P0, P1, P2, P3). Gather each plane's
    // words of all blocks in order: a 4 x 4 transpose of 32-bit words per
    // lane, then the lanes put in order.
    const __m256i t0 = _mm256_unpacklo_epi32(groups[0], groups[1]);
    const __m256i t1 = _mm256_unpackhi_epi32(groups[0], groups[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(groups[2], groups[3]);
    const __m256i t3 = _mm256_unpackhi_epi32(groups[2], groups[3]);
    const __m256i by_lane[4] = {_mm256_unpacklo_epi64(t0, t2), _mm256_unpackhi_epi64(t0, t2),
                                _mm256_unpacklo_epi64(t1, t3), _mm256_unpackhi_epi64(t1, t3)};
    // by_lane[p]: plane p, lane l holding group words 4 l .. 4 l + 3 of
    // blocks 0..3 in turn; each block's 8 bytes are lane 0's word then lane
    // 1's word of its place.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (int p = 0; p < 4; ++p) store(planes + p * plane_bytes, _mm256_permutevar8x32_epi32(by_lane[p], order));
}

// 32 bytes of each plane from plane byte i; the packed side's blocks from
// packed_at.
template <bool ToPacked>
SCRNCONV_GFNI_INLINE void convert_group(const std::uint8_t* from, std::uint8_t* to, std::int64_t i, std::int64_t stride,
                                        std::ptrdiff_t packed_at, const Blocks& blocks) {
    if constexpr (ToPacked) {
        planar_to_packed_4(from + i, stride, to + packed_at, blocks);
    } else {
        packed_to_planar_4(from + packed_at, blocks, stride, to + i);
    }
}

// The five groups of four rows; the groups' places are constants.
template <bool ToPacked, int... K>
SCRNCONV_GFNI_INLINE void convert_four_rows(const std::uint8_t* from, std::uint8_t* to, std::int64_t i,
                                            std::int64_t stride, std::ptrdiff_t top_row_at,
                                            std::integer_sequence<int, K...>) {
    (convert_group<ToPacked>(from, to, i + 32 * K, stride, top_row_at, screen_rows::group<4>(K)), ...);
}

template <bool ToPacked>
SCRNCONV_GFNI_INLINE void convert(const std::uint8_t* from, std::uint8_t* to, const PackedLayout& layout) {
    const std::int64_t stride = layout.plane_bytes;
    if (screen_rows::fits(layout)) {
        // Four rows of one colour are filled instead (flat_rows_avx2.hpp).
        const std::int64_t rows = 4 * stride / screen_rows::kRowBytes;
        for (std::int64_t i = 0, row = 0; i < stride; i += flat_rows::kPlaneBytes, row += 4) {
            const std::ptrdiff_t top_row_at = screen_rows::top_row_at(rows, row);
            if (flat_rows::convert<ToPacked>(from, to, i, stride, top_row_at)) continue;
            convert_four_rows<ToPacked>(from, to, i, stride, top_row_at,
                                        std::make_integer_sequence<int, screen_rows::kGroups>{});
        }
        return;
    }
    BlockWalk walk(layout, 0);
    for (std::int64_t i = 0; i + 32 <= stride; i += 32) {
        convert_group<ToPacked>(from, to, i, stride, 0, screen_rows::next_blocks<4>(walk));
    }
}

} // namespace

SCRNCONV_GFNI void packed_to_planar_gfni(const std::uint8_t* packed, const PackedLayout& layout,
                                         std::uint8_t* planes) noexcept {
    convert<false>(packed, planes, layout);
}

SCRNCONV_GFNI void planar_to_packed_gfni(const std::uint8_t* planes, std::uint8_t* packed,
                                         const PackedLayout& layout) noexcept {
    convert<true>(planes, packed, layout);
}

} // namespace scrnconv
#endif
