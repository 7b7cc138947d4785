// Converting between the packed form (two pixels a byte) and the planar form
// (four planes, eight pixels a byte), 64 pixels a block: 32 packed bytes to
// 8 bytes of each plane. The _portable functions use 64-bit operations and
// run everywhere; the _x2 ones convert two blocks at once, with SSE2 where the
// compiler targets it (all of x86-64). They give the same bytes.
//
// Number the 256 bits by word (2 bits) and position in the word (6 bits,
// from the low end), the packed bytes read as four big-endian words in
// reverse order. Bit p of pixel i of packed word w then sits in word 3 - w at
// position 4 (15 - i) + p, and in the planar form it belongs in word p (plane
// p, pixel 0 in the top bit) at position 16 (3 - w) + 15 - i. Every index bit
// moves two places up, round the top: six exchanges of an index bit of the
// word with one of the position, each a merge of two pairs of words. Each
// exchange is its own inverse, so running them backwards converts back.
#pragma once

#include "io/endian.hpp"

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) && !defined(SCRNCONV_NO_SIMD)
#include <emmintrin.h>
#endif

namespace scrnconv {
namespace transpose_detail {

// Exchanges the bits of x at the positions in mask with the bits of y that
// lie `shift` places lower.
inline void merge(std::uint64_t& x, std::uint64_t& y, std::uint64_t mask, unsigned shift) {
    const std::uint64_t t = ((y << shift) ^ x) & mask;
    x ^= t;
    y ^= t >> shift;
}

// The six exchanges: word index bit 1 (words 0-2, 1-3) with position bits 5,
// 3, 1, then word index bit 0 (words 0-1, 2-3) with position bits 4, 2, 0.
// The three of a group share an index bit, so they are undone in reverse.
constexpr std::uint64_t kMasks[] = {0xFFFFFFFF00000000, 0xFF00FF00FF00FF00, 0xCCCCCCCCCCCCCCCC,
                                    0xFFFF0000FFFF0000, 0xF0F0F0F0F0F0F0F0, 0xAAAAAAAAAAAAAAAA};
constexpr unsigned kShifts[] = {32, 8, 2, 16, 4, 1};

inline void exchange(std::uint64_t (&w)[4], int step) {
    if (step < 3) {
        merge(w[0], w[2], kMasks[step], kShifts[step]);
        merge(w[1], w[3], kMasks[step], kShifts[step]);
    } else {
        merge(w[0], w[1], kMasks[step], kShifts[step]);
        merge(w[2], w[3], kMasks[step], kShifts[step]);
    }
}

} // namespace transpose_detail

// 32 packed bytes -> 8 bytes of each plane, plane p at planes + p x stride.
inline void packed_to_planar_portable(const std::uint8_t* packed, std::uint8_t* planes, std::ptrdiff_t stride) {
    std::uint64_t w[4];
    for (int i = 0; i < 4; ++i) w[3 - i] = load_big_endian64(packed + 8 * i);
    for (int step = 0; step < 6; ++step) transpose_detail::exchange(w, step);
    for (int p = 0; p < 4; ++p) store_big_endian64(planes + p * stride, w[p]);
}

// The reverse: 8 bytes of each plane -> 32 packed bytes.
inline void planar_to_packed_portable(const std::uint8_t* planes, std::ptrdiff_t stride, std::uint8_t* packed) {
    std::uint64_t w[4];
    for (int p = 0; p < 4; ++p) w[p] = load_big_endian64(planes + p * stride);
    for (int step = 5; step >= 0; --step) transpose_detail::exchange(w, step);
    for (int i = 0; i < 4; ++i) store_big_endian64(packed + 8 * i, w[3 - i]);
}

#if defined(__SSE2__) && !defined(SCRNCONV_NO_SIMD)
namespace transpose_detail {

// The same exchanges, the given steps in order, on registers x and y that
// hold the words each step pairs, one pair in each 64-bit half.
template <int... Steps>
inline void steps(__m128i& x, __m128i& y) {
    const auto one = [&x, &y]<int Step>() {
        const __m128i m = _mm_set1_epi64x(static_cast<long long>(kMasks[Step]));
        const __m128i t = _mm_and_si128(_mm_xor_si128(_mm_slli_epi64(y, kShifts[Step]), x), m);
        x = _mm_xor_si128(x, t);
        y = _mm_xor_si128(y, _mm_srli_epi64(t, kShifts[Step]));
    };
    (one.template operator()<Steps>(), ...);
}
inline void first_three(__m128i& x, __m128i& y) { steps<0, 1, 2>(x, y); }
inline void last_three(__m128i& x, __m128i& y) { steps<3, 4, 5>(x, y); }
inline void first_three_undone(__m128i& x, __m128i& y) { steps<2, 1, 0>(x, y); }
inline void last_three_undone(__m128i& x, __m128i& y) { steps<5, 4, 3>(x, y); }
// Swaps the byte order of both 64-bit halves.
inline __m128i swap_bytes(__m128i x) {
    x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0x1B), 0x1B);
    return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}
inline __m128i load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store(std::uint8_t* p, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }

// Two blocks side by side: the first in the low half of each register, the
// second in the high half, so that the exchanges of the two blocks run as
// independent chains and each plane's 16 bytes are one store.
inline void all_six(__m128i (&w)[4]) {
    first_three(w[0], w[2]);
    first_three(w[1], w[3]);
    last_three(w[0], w[1]);
    last_three(w[2], w[3]);
}
inline void all_six_undone(__m128i (&w)[4]) {
    last_three_undone(w[0], w[1]);
    last_three_undone(w[2], w[3]);
    first_three_undone(w[0], w[2]);
    first_three_undone(w[1], w[3]);
}

} // namespace transpose_detail

// 64 packed bytes (two blocks) -> 16 bytes of each plane.
inline void packed_to_planar_x2(const std::uint8_t* packed, std::uint8_t* planes, std::ptrdiff_t stride) {
    using namespace transpose_detail;
    __m128i w[4];
    for (int half = 0; half < 2; ++half) {
        // Packed words 2 half and 2 half + 1 of both blocks.
        const __m128i first = load(packed + 16 * half);
        const __m128i second = load(packed + 32 + 16 * half);
        w[3 - 2 * half] = swap_bytes(_mm_unpacklo_epi64(first, second));
        w[2 - 2 * half] = swap_bytes(_mm_unpackhi_epi64(first, second));
    }
    all_six(w);
    for (int p = 0; p < 4; ++p) store(planes + p * stride, swap_bytes(w[p]));
}

// 16 bytes of each plane -> 64 packed bytes (two blocks).
inline void planar_to_packed_x2(const std::uint8_t* planes, std::ptrdiff_t stride, std::uint8_t* packed) {
    using namespace transpose_detail;
    __m128i w[4];
    for (int p = 0; p < 4; ++p) w[p] = swap_bytes(load(planes + p * stride));
    all_six_undone(w);
    for (int half = 0; half < 2; ++half) {
        const __m128i low = swap_bytes(w[3 - 2 * half]);
        const __m128i high = swap_bytes(w[2 - 2 * half]);
        store(packed + 16 * half, _mm_unpacklo_epi64(low, high));
        store(packed + 32 + 16 * half, _mm_unpackhi_epi64(low, high));
    }
}
#else
inline void packed_to_planar_x2(const std::uint8_t* packed, std::uint8_t* planes, std::ptrdiff_t stride) {
    packed_to_planar_portable(packed, planes, stride);
    packed_to_planar_portable(packed + 32, planes + 8, stride);
}
inline void planar_to_packed_x2(const std::uint8_t* planes, std::ptrdiff_t stride, std::uint8_t* packed) {
    planar_to_packed_portable(planes, stride, packed);
    planar_to_packed_portable(planes + 8, stride, packed + 32);
}
#endif

// AVX2, four blocks at a time, where the compiler can build it and the
// processor has it: have_avx2() tells; the two functions convert the whole
// multiples of 32 bytes of each plane (plane_bytes rounded down).
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(SCRNCONV_NO_SIMD)
#define SCRNCONV_HAVE_AVX2_TRANSPOSE 1
bool have_avx2() noexcept;
void packed_to_planar_avx2(const std::uint8_t* packed, std::uint8_t* planes, std::ptrdiff_t stride,
                           std::int64_t plane_bytes);
void planar_to_packed_avx2(const std::uint8_t* planes, std::ptrdiff_t stride, std::uint8_t* packed,
                           std::int64_t plane_bytes);
#else
#define SCRNCONV_HAVE_AVX2_TRANSPOSE 0
#endif

} // namespace scrnconv
