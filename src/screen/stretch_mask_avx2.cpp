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

__attribute__((target("avx2"))) void stretch_mask_avx2(const std::uint8_t* plane, StretchMask& mask) noexcept {
    for (std::size_t w = 0; w < kWholeMaskWords; ++w) {
        const std::uint8_t* at = plane + 64 * w;
        const auto low = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load(at), load(at + 1))));
        const auto high =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load(at + 32), load(at + 33))));
        mask[w] = std::uint64_t{high} << 32 | low;
    }
    mask[kWholeMaskWords] = last_mask_word(plane);
}

} // namespace scrnconv
#endif
