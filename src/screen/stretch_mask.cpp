#include "screen/stretch_mask.hpp"

#include "cpu/cpu_features.hpp"
#include "io/little_endian.hpp"

#include <cstring>

#if SCRNCONV_HAVE_SSE2_STRETCH_MASK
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

// Bit 8c + r of x to bit 8r + c: the 8 x 8 bit matrix of the word's bytes,
// transposed by three exchanges.
std::uint64_t transpose_8x8(std::uint64_t x) {
    std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AA;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCC;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0;
    return x ^ t ^ (t << 28);
}

// Bit i set where byte i of the 64 at `at` differs from one of the three
// bytes after it. The flags of the eight bytes at 8k come to the top bits of
// their bytes and are shifted into bit k of each byte, which gathers byte
// 8k + r at bit 8r + k; one transpose puts it at bit 8k + r.
std::uint64_t no_stretch_word(const std::uint8_t* at) {
    std::uint64_t gathered = 0;
    for (unsigned k = 0; k < 8; ++k) {
        const std::uint64_t here = load_u64(at + 8 * k);
        const std::uint64_t differ =
            (here ^ load_u64(at + 8 * k + 1)) | (here ^ load_u64(at + 8 * k + 2)) | (here ^ load_u64(at + 8 * k + 3));
        gathered |= nonzero_bytes(differ) >> (7 - k);
    }
    return transpose_8x8(gathered);
}

} // namespace

void finish_stretch_mask(const std::uint8_t* plane, StretchMask& mask) noexcept {
    // The plane's last bytes, with room for the word form to read on; the
    // bits that would look past the plane are cleared.
    static_assert(kMaskWords == kWholeMaskWords + 1 && kPlaneBytes - 64 * kWholeMaskWords <= 64);
    constexpr std::size_t kTailBytes = kPlaneBytes - 64 * kWholeMaskWords;
    constexpr std::size_t kTailBits = kTailBytes - kStretchLookahead;
    std::uint8_t tail[64 + 8 + kStretchLookahead] = {};
    std::memcpy(tail, plane + 64 * kWholeMaskWords, kTailBytes);
    mask[kWholeMaskWords] = ~no_stretch_word(tail) & ((std::uint64_t{1} << kTailBits) - 1);
}

void stretch_mask_portable(const std::uint8_t* plane, StretchMask& mask) noexcept {
    for (std::size_t w = 0; w < kWholeMaskWords; ++w) mask[w] = ~no_stretch_word(plane + 64 * w);
    finish_stretch_mask(plane, mask);
}

#if SCRNCONV_HAVE_SSE2_STRETCH_MASK
void stretch_mask_sse2(const std::uint8_t* plane, StretchMask& mask) noexcept {
    // Each word is gathered in a register and stored once.
    for (std::size_t w = 0; w < kWholeMaskWords; ++w) {
        std::uint64_t four = 0;
        for (unsigned k = 0; k < 4; ++k) {
            const std::uint8_t* at = plane + 64 * w + 16 * k;
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const __m128i equal =
                _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(here, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1))),
                                            _mm_cmpeq_epi8(here, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2)))),
                              _mm_cmpeq_epi8(here, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 3))));
            four |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(equal))} << (16 * k);
        }
        mask[w] = four;
    }
    finish_stretch_mask(plane, mask);
}
#endif

void stretch_mask(const std::uint8_t* plane, StretchMask& mask) noexcept {
#if SCRNCONV_X86_SIMD
    if (cpu_has_avx2()) {
        stretch_mask_avx2(plane, mask);
        return;
    }
#endif
#if SCRNCONV_HAVE_SSE2_STRETCH_MASK
    stretch_mask_sse2(plane, mask);
#else
    stretch_mask_portable(plane, mask);
#endif
}

} // namespace scrnconv
