// SPDX-License-Identifier: MIT
// The stretch mask with AVX2, 32 bytes a compare. Compiled for AVX2 on its
// own and used only where the processor has it.
#include "screen/stretch_mask.hpp"

#if SCRNCONV_X86_SIMD
#  include <immintrin.h>

namespace scrnconv {
namespace {

__attribute__((target("avx2"))) inline __m256i load(const std::uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

} // namespace

// Each byte compared with the three after it directly: fewer steps than
// finding the bytes equal to the next and combining those.
__attribute__((target("avx2"))) void stretch_mask_avx2(const std::uint8_t* plane, StretchMask& mask) noexcept {
    for (std::size_t w = 0; w < kWholeMaskWords; ++w) {
        std::uint64_t four = 0;
        for (unsigned half = 0; half < 2; ++half) {
            const std::uint8_t* at = plane + 64 * w + 32 * half;
            const __m256i here = load(at);
            const __m256i equal = _mm256_and_si256(
                _mm256_and_si256(_mm256_cmpeq_epi8(here, load(at + 1)), _mm256_cmpeq_epi8(here, load(at + 2))),
                _mm256_cmpeq_epi8(here, load(at + 3)));
            four |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(equal))} << (32 * half);
        }
        mask[w] = four;
    }
    mask[kWholeMaskWords] = last_stretch_word(plane);
}

} // namespace scrnconv
#endif
