// Which bytes of a plane equal the byte after them, as a bitmask: bit i of
// the mask (word i / 64, bit i % 64) is set when plane[i] == plane[i + 1].
// The last byte has no byte after it, so its bit is clear. Built in bulk,
// so that the run search then finds where every stretch of equal bytes
// begins and ends with a few word operations per 64 bytes.
#pragma once

#include "cpu/cpu_features.hpp"
#include "screen/screen_format.hpp"

#include <array>
#include <cstdint>

namespace scrnconv {

constexpr std::size_t kMaskWords = (kPlaneBytes + 63) / 64;
// One more word, always of no bits, so that a window of 64 bits can be read
// from any bit of the plane.
using NeighbourMask = std::array<std::uint64_t, kMaskWords + 1>;

// Words of the mask whose 64 bytes all have a byte after them; the last
// byte of the plane has none.
constexpr std::size_t kWholeMaskWords = (kPlaneBytes - 1) / 64;

// With 64-bit operations only; runs everywhere.
void neighbour_mask_portable(const std::uint8_t* plane, NeighbourMask& mask) noexcept;
// The fastest this machine has: AVX2 where the processor has it, SSE2 where
// the compiler targets it (all of x86-64), else the portable one. All give
// the same mask.
void neighbour_mask(const std::uint8_t* plane, NeighbourMask& mask) noexcept;
// The words from kWholeMaskWords on, a byte at a time, and the spare word.
void finish_neighbour_mask(const std::uint8_t* plane, NeighbourMask& mask) noexcept;

#if defined(__SSE2__) && !defined(SCRNCONV_NO_SIMD)
#define SCRNCONV_HAVE_SSE2_NEIGHBOUR_MASK 1
// 16 bytes at a time, where the compiler targets SSE2.
void neighbour_mask_sse2(const std::uint8_t* plane, NeighbourMask& mask) noexcept;
#else
#define SCRNCONV_HAVE_SSE2_NEIGHBOUR_MASK 0
#endif
#if SCRNCONV_X86_SIMD
// 32 bytes at a time (neighbour_mask_avx2.cpp); only where cpu_has_avx2().
void neighbour_mask_avx2(const std::uint8_t* plane, NeighbourMask& mask) noexcept;
#endif

} // namespace scrnconv
