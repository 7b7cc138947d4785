// The neighbour mask with AVX2, 32 bytes a compare. Compiled for AVX2 on its
// own and used only where the processor has it.
#include "screen/neighbour_mask.hpp"

#if SCRNCONV_X86_SIMD
#include <immintrin.h>

namespace scrnconv {

__attribute__((target("avx2"))) void neighbour_mask_avx2(const std::uint8_t* plane, NeighbourMask& mask) noexcept {
    for (std::size_t w = 0; w < kWholeMaskWords; ++w) {
        std::uint64_t same = 0;
        for (unsigned half = 0; half < 2; ++half) {
            const std::uint8_t* at = plane + 64 * w + 32 * half;
            const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
            const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
            const auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here, next)));
            same |= std::uint64_t{bits} << (32 * half);
        }
        mask[w] = same;
    }
    finish_neighbour_mask(plane, mask);
}

} // namespace scrnconv
#endif
