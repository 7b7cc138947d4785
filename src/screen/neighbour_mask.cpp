#include "screen/neighbour_mask.hpp"

#include "io/endian.hpp"

#if defined(__SSE2__) && !defined(SCRNCONV_NO_SIMD)
#include <emmintrin.h>
#endif

namespace scrnconv {
namespace {

constexpr std::uint64_t kLow7Bits = 0x7F7F7F7F7F7F7F7F;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// 0x80 in every byte of value that is not zero, and nothing else.
std::uint64_t nonzero_bytes(std::uint64_t value) {
    return (((value & kLow7Bits) + kLow7Bits) | value) & kHighBits;
}

// Bit k set where byte k of the eight at `at` differs from the byte after
// it. The top bit of each byte, gathered by one product: every term lands on
// a bit of its own, so nothing carries.
std::uint64_t differ_bits(const std::uint8_t* at) {
    const std::uint64_t differ = nonzero_bytes(load_little_endian64(at) ^ load_little_endian64(at + 1));
    return (differ * (0x0102040810204080 >> 7)) >> 56;
}

// Bits from `from` to the end, one byte at a time.
void finish_mask(const std::uint8_t* plane, std::size_t from, NeighbourMask& mask) {
    for (std::size_t i = from; i + 1 < kPlaneBytes; ++i) {
        if (plane[i] == plane[i + 1]) mask[i / 64] |= std::uint64_t{1} << (i % 64);
    }
}

} // namespace

void neighbour_mask_portable(const std::uint8_t* plane, NeighbourMask& mask) {
    // Each word is gathered in a register, eight bytes at a time, and stored
    // once; the last eight bytes have no ninth to compare with.
    constexpr std::size_t kWholeWords = (kPlaneBytes - 1) / 64;
    for (std::size_t w = 0; w < kWholeWords; ++w) {
        std::uint64_t differ = 0;
        for (std::size_t k = 0; k < 8; ++k) differ |= differ_bits(plane + 64 * w + 8 * k) << (8 * k);
        mask[w] = ~differ;
    }
    for (std::size_t w = kWholeWords; w < mask.size(); ++w) mask[w] = 0;
    finish_mask(plane, 64 * kWholeWords, mask);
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
