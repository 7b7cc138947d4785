// SPDX-License-Identifier: MIT
// The planar <-> packed conversion with AVX2, four blocks (256 pixels) at a
// time, one block in each 64-bit quarter of a register. Compiled for AVX2 on
// its own and used only where the processor has it.
#include "planes/plane_transpose.hpp"

#if SCRNCONV_HAVE_AVX2_TRANSPOSE
#  include <immintrin.h>

namespace scrnconv {
namespace {

#  define SCRNCONV_AVX2 __attribute__((target("avx2")))

using transpose_detail::kExchangeCount;
using transpose_detail::kExchanges;

// The exchanges of plane_transpose.hpp, on registers that hold word i of
// each of the four blocks.
template <int Step>
SCRNCONV_AVX2 inline void merge(__m256i& x, __m256i& y) {
    constexpr transpose_detail::Exchange e = kExchanges[Step];
    const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(e.mask));
    const __m256i moved = e.inverts ? _mm256_srli_epi64(y, e.shift) : _mm256_slli_epi64(y, e.shift);
    const __m256i t = _mm256_and_si256(_mm256_xor_si256(moved, x), mask);
    x = _mm256_xor_si256(x, t);
    y = _mm256_xor_si256(y, e.inverts ? _mm256_slli_epi64(t, e.shift) : _mm256_srli_epi64(t, e.shift));
}

// The pairs of plane_transpose.hpp's exchange, written again: a helper
// shared with it would be compiled without AVX2, and GCC then no longer
// inlines these steps into it (the conversion runs at a third of the speed).
template <int Step>
SCRNCONV_AVX2 inline void exchange(__m256i (&w)[4]) {
    if constexpr (kExchanges[Step].pairs_far) {
        merge<Step>(w[0], w[2]);
        merge<Step>(w[1], w[3]);
    } else {
        merge<Step>(w[0], w[1]);
        merge<Step>(w[2], w[3]);
    }
}

template <int... Steps>
SCRNCONV_AVX2 inline void exchanges(__m256i (&w)[4], std::integer_sequence<int, Steps...>) {
    (exchange<Steps>(w), ...);
}

template <int... Steps>
SCRNCONV_AVX2 inline void exchanges_undone(__m256i (&w)[4], std::integer_sequence<int, Steps...>) {
    (exchange<kExchangeCount - 1 - Steps>(w), ...);
}

SCRNCONV_AVX2 inline __m256i load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
SCRNCONV_AVX2 inline void store(std::uint8_t* p, __m256i x) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x); }

// Four blocks of four words each <-> each word of the four blocks: a 4 x 4
// transpose of 64-bit words. It is its own inverse.
SCRNCONV_AVX2 inline void transpose_words(__m256i (&v)[4]) {
    const __m256i t0 = _mm256_unpacklo_epi64(v[0], v[1]);
    const __m256i t1 = _mm256_unpackhi_epi64(v[0], v[1]);
    const __m256i t2 = _mm256_unpacklo_epi64(v[2], v[3]);
    const __m256i t3 = _mm256_unpackhi_epi64(v[2], v[3]);
    v[0] = _mm256_permute2x128_si256(t0, t2, 0x20);
    v[1] = _mm256_permute2x128_si256(t1, t3, 0x20);
    v[2] = _mm256_permute2x128_si256(t0, t2, 0x31);
    v[3] = _mm256_permute2x128_si256(t1, t3, 0x31);
}

SCRNCONV_AVX2 void packed_to_planar_4(const std::uint8_t* packed, BlockWalk& walk, std::int64_t plane_bytes,
                                      std::uint8_t* planes) {
    __m256i w[4];
    for (int b = 0; b < 4; ++b, walk.next()) w[b] = load(packed + walk.offset());
    transpose_words(w); // w[i]: word i of each block
    exchanges(w, std::make_integer_sequence<int, kExchangeCount>{});
    for (int p = 0; p < 4; ++p) store(planes + p * plane_bytes, w[3 - p]);
}

SCRNCONV_AVX2 void planar_to_packed_4(const std::uint8_t* planes, std::int64_t plane_bytes, std::uint8_t* packed,
                                      BlockWalk& walk) {
    __m256i w[4];
    for (int p = 0; p < 4; ++p) w[3 - p] = load(planes + p * plane_bytes);
    exchanges_undone(w, std::make_integer_sequence<int, kExchangeCount>{});
    transpose_words(w); // w[b]: the four words of block b
    for (int b = 0; b < 4; ++b, walk.next()) store(packed + walk.offset(), w[b]);
}

} // namespace

SCRNCONV_AVX2 void packed_to_planar_avx2(const std::uint8_t* packed, const PackedLayout& layout,
                                         std::uint8_t* planes) noexcept {
    BlockWalk walk(layout, 0);
    for (std::int64_t i = 0; i + 32 <= layout.plane_bytes; i += 32) {
        packed_to_planar_4(packed, walk, layout.plane_bytes, planes + i);
    }
}

SCRNCONV_AVX2 void planar_to_packed_avx2(const std::uint8_t* planes, std::uint8_t* packed,
                                         const PackedLayout& layout) noexcept {
    BlockWalk walk(layout, 0);
    for (std::int64_t i = 0; i + 32 <= layout.plane_bytes; i += 32) {
        planar_to_packed_4(planes + i, layout.plane_bytes, packed, walk);
    }
}

} // namespace scrnconv
#endif
