// The planar <-> packed transpose with AVX2, four blocks (256 pixels) at a
// time, one block in each 64-bit quarter of a register. Compiled for AVX2 on
// its own and used only where the processor has it.
#include "bitmap/plane_transpose.hpp"

#if SCRNCONV_HAVE_AVX2_TRANSPOSE
#include <immintrin.h>

namespace scrnconv {
namespace {

#define SCRNCONV_AVX2 __attribute__((target("avx2")))

// The exchanges of plane_transpose.hpp, the given steps in order.
template <int... Steps>
SCRNCONV_AVX2 inline void steps(__m256i& x, __m256i& y) {
    using transpose_detail::kMasks;
    using transpose_detail::kShifts;
    const auto one = [&x, &y]<int Step>() SCRNCONV_AVX2 {
        const __m256i m = _mm256_set1_epi64x(static_cast<long long>(kMasks[Step]));
        const __m256i t = _mm256_and_si256(_mm256_xor_si256(_mm256_slli_epi64(y, kShifts[Step]), x), m);
        x = _mm256_xor_si256(x, t);
        y = _mm256_xor_si256(y, _mm256_srli_epi64(t, kShifts[Step]));
    };
    (one.template operator()<Steps>(), ...);
}
SCRNCONV_AVX2 inline void first_three(__m256i& x, __m256i& y) { steps<0, 1, 2>(x, y); }
SCRNCONV_AVX2 inline void last_three(__m256i& x, __m256i& y) { steps<3, 4, 5>(x, y); }
SCRNCONV_AVX2 inline void first_three_undone(__m256i& x, __m256i& y) { steps<2, 1, 0>(x, y); }
SCRNCONV_AVX2 inline void last_three_undone(__m256i& x, __m256i& y) { steps<5, 4, 3>(x, y); }
SCRNCONV_AVX2 inline __m256i swap_bytes(__m256i x) {
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4,
                                             3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    return _mm256_shuffle_epi8(x, reverse);
}
SCRNCONV_AVX2 inline __m256i load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
SCRNCONV_AVX2 inline void store(std::uint8_t* p, __m256i x) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x);
}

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

SCRNCONV_AVX2 void packed_to_planar_4(const std::uint8_t* packed, std::uint8_t* planes, std::ptrdiff_t stride) {
    __m256i v[4];
    for (int b = 0; b < 4; ++b) v[b] = load(packed + 32 * b);
    transpose_words(v);  // v[w]: word w of each block
    __m256i w[4];
    for (int s = 0; s < 4; ++s) w[s] = swap_bytes(v[3 - s]);
    first_three(w[0], w[2]);
    first_three(w[1], w[3]);
    last_three(w[0], w[1]);
    last_three(w[2], w[3]);
    for (int p = 0; p < 4; ++p) store(planes + p * stride, swap_bytes(w[p]));
}

SCRNCONV_AVX2 void planar_to_packed_4(const std::uint8_t* planes, std::ptrdiff_t stride, std::uint8_t* packed) {
    __m256i w[4];
    for (int p = 0; p < 4; ++p) w[p] = swap_bytes(load(planes + p * stride));
    last_three_undone(w[0], w[1]);
    last_three_undone(w[2], w[3]);
    first_three_undone(w[0], w[2]);
    first_three_undone(w[1], w[3]);
    __m256i v[4];
    for (int s = 0; s < 4; ++s) v[3 - s] = swap_bytes(w[s]);
    transpose_words(v);  // v[b]: the four words of block b
    for (int b = 0; b < 4; ++b) store(packed + 32 * b, v[b]);
}

} // namespace

bool have_avx2() noexcept {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

SCRNCONV_AVX2 void packed_to_planar_avx2(const std::uint8_t* packed, std::uint8_t* planes, std::ptrdiff_t stride,
                                         std::int64_t plane_bytes) {
    for (std::int64_t i = 0; i + 32 <= plane_bytes; i += 32) packed_to_planar_4(packed + 4 * i, planes + i, stride);
}

SCRNCONV_AVX2 void planar_to_packed_avx2(const std::uint8_t* planes, std::ptrdiff_t stride, std::uint8_t* packed,
                                         std::int64_t plane_bytes) {
    for (std::int64_t i = 0; i + 32 <= plane_bytes; i += 32) planar_to_packed_4(planes + i, stride, packed + 4 * i);
}

} // namespace scrnconv
#endif
