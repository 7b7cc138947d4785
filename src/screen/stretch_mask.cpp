// SPDX-License-Identifier: MIT
#include "screen/stretch_mask.hpp"

#include "io/little_endian.hpp"

#include <cstring>

#if SCRNCONV_HAVE_SSE2_STRETCH_MASK
#  include <emmintrin.h>
#endif
#if SCRNCONV_WASM_SIMD
#  include <wasm_simd128.h>
#endif

namespace scrnconv {
namespace {

constexpr std::uint64_t kLow7Bits = 0x7F7F7F7F7F7F7F7F;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// 0x80 in every byte of value that is not zero, and nothing else.
std::uint64_t nonzero_bytes(std::uint64_t value) { return (((value & kLow7Bits) + kLow7Bits) | value) & kHighBits; }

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

// Bit i set where byte i of the 64 at `at` differs from the byte after it.
// The flags of the eight bytes at 8k come to the top bits of their bytes and
// are shifted into bit k of each byte, which gathers byte 8k + r at bit
// 8r + k; one transpose puts it at bit 8k + r.
std::uint64_t differ_word(const std::uint8_t* at) {
    std::uint64_t gathered = 0;
    for (unsigned k = 0; k < 8; ++k) {
        const std::uint64_t here = load_u64(at + 8 * k);
        const std::uint64_t next = load_u64(at + 8 * k + 1);
        gathered |= nonzero_bytes(here ^ next) >> (7 - k);
    }
    return transpose_8x8(gathered);
}

} // namespace

// The last word's bytes equal to the next, through a copy with room for the
// word form to read on; the last byte has no next.
std::uint64_t last_mask_word(const std::uint8_t* plane) noexcept {
    static_assert(kMaskWords == kWholeMaskWords + 1 && kPlaneBytes - 64 * kWholeMaskWords <= 64);
    constexpr std::size_t kTailBytes = kPlaneBytes - 64 * kWholeMaskWords;
    std::uint8_t tail[64 + 8] = {};
    std::memcpy(tail, plane + 64 * kWholeMaskWords, kTailBytes);
    return ~differ_word(tail) & ((std::uint64_t{1} << (kTailBytes - 1)) - 1);
}

void stretch_mask_portable(const std::uint8_t* plane, StretchMask& mask) noexcept {
    for (std::size_t w = 0; w < kWholeMaskWords; ++w) mask[w] = ~differ_word(plane + 64 * w);
    mask[kWholeMaskWords] = last_mask_word(plane);
}

#if SCRNCONV_HAVE_SSE2_STRETCH_MASK
void stretch_mask_sse2(const std::uint8_t* plane, StretchMask& mask) noexcept {
    for (std::size_t w = 0; w < kWholeMaskWords; ++w) {
        const std::uint8_t* at = plane + 64 * w;
        std::uint64_t same = 0;
        for (unsigned k = 0; k < 4; ++k) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * k));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * k + 1));
            const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, next)));
            same |= std::uint64_t{bits} << (16 * k);
        }
        mask[w] = same;
    }
    mask[kWholeMaskWords] = last_mask_word(plane);
}
#endif

#if SCRNCONV_WASM_SIMD
void stretch_mask_wasm(const std::uint8_t* plane, StretchMask& mask) noexcept {
    for (std::size_t w = 0; w < kWholeMaskWords; ++w) {
        const std::uint8_t* at = plane + 64 * w;
        std::uint64_t same = 0;
        for (unsigned k = 0; k < 4; ++k) {
            const v128_t equal = wasm_i8x16_eq(wasm_v128_load(at + 16 * k), wasm_v128_load(at + 16 * k + 1));
            same |= std::uint64_t{wasm_i8x16_bitmask(equal)} << (16 * k);
        }
        mask[w] = same;
    }
    mask[kWholeMaskWords] = last_mask_word(plane);
}
#endif

} // namespace scrnconv
