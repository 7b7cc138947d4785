#include "screen/neighbour_mask.hpp"

#include "io/endian.hpp"

#if defined(__SSE2__) && !defined(SCRNCONV_NO_SIMD)
#include <emmintrin.h>
#endif

namespace scrnconv {
namespace {

constexpr std::uint64_t kLow7Bits = 0x7F7F7F7F7F7F7F7F;

// 0x80 in every byte of value that is zero, and nothing else.
std::uint64_t zero_bytes(std::uint64_t value) {
    return ~(((value & kLow7Bits) + kLow7Bits) | value | kLow7Bits);
}

// Bits from `from` to the end, one byte at a time.
void finish_mask(const std::uint8_t* plane, std::size_t from, NeighbourMask& mask) {
    for (std::size_t i = from; i + 1 < kPlaneBytes; ++i) {
        if (plane[i] == plane[i + 1]) mask[i / 64] |= std::uint64_t{1} << (i % 64);
    }
}

} // namespace

void neighbour_mask_portable(const std::uint8_t* plane, NeighbourMask& mask) {
    mask.fill(0);
    std::size_t i = 0;
    for (; i + 9 <= kPlaneBytes; i += 8) {
        const std::uint64_t same = zero_bytes(load_little_endian64(plane + i) ^ load_little_endian64(plane + i + 1));
        // The top bit of each byte, gathered into 8 bits: every product term
        // lands on a bit of its own, so nothing carries.
        const std::uint64_t bits = ((same >> 7) * 0x0102040810204080) >> 56;
        mask[i / 64] |= bits << (i % 64);
    }
    finish_mask(plane, i, mask);
}

void neighbour_mask(const std::uint8_t* plane, NeighbourMask& mask) {
#if defined(__SSE2__) && !defined(SCRNCONV_NO_SIMD)
    mask.fill(0);
    std::size_t i = 0;
    for (; i + 17 <= kPlaneBytes; i += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(plane + i + 1));
        const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, next)));
        mask[i / 64] |= std::uint64_t{bits} << (i % 64);
    }
    finish_mask(plane, i, mask);
#else
    neighbour_mask_portable(plane, mask);
#endif
}

} // namespace scrnconv
