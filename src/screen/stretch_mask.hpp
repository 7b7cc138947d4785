// SPDX-License-Identifier: MIT
// Where stretches of equal bytes can start, as a bitmask: bit i of the mask
// (word i / 64, bit i % 64) is set when plane[i] to plane[i + 3] are equal.
// Bits 7997 to 7999 are clear: fewer than four bytes are left there. Built
// in bulk, so that the run search then finds where every stretch of four or
// more equal bytes begins and ends with a few word operations per 64 bytes.
#pragma once

#include "simd/x86.hpp"
#include "screen/screen_format.hpp"

#include <array>
#include <cstdint>

namespace scrnconv {

constexpr std::size_t kMaskWords = (kPlaneBytes + 63) / 64;
using StretchMask = std::array<std::uint64_t, kMaskWords>;

// The bulk of each form covers the words whose bytes, and the bytes they
// are compared with, all lie in the plane; the last word is done apart.
constexpr std::size_t kWholeMaskWords = (kPlaneBytes - 3) / 64;

// With 64-bit operations only; runs everywhere. The forms below give the
// same mask; simd/kernels.hpp picks one.
void stretch_mask_portable(const std::uint8_t* plane, StretchMask& mask) noexcept;
// The mask's last word, for a form that does the others.
std::uint64_t last_stretch_word(const std::uint8_t* plane) noexcept;

#if defined(__SSE2__) && !defined(SCRNCONV_NO_SIMD)
#  define SCRNCONV_HAVE_SSE2_STRETCH_MASK 1
// 16 bytes at a time, where the compiler targets SSE2.
void stretch_mask_sse2(const std::uint8_t* plane, StretchMask& mask) noexcept;
#else
#  define SCRNCONV_HAVE_SSE2_STRETCH_MASK 0
#endif
#if SCRNCONV_X86_SIMD
// 32 bytes at a time (stretch_mask_avx2.cpp); only where cpu_has_avx2().
void stretch_mask_avx2(const std::uint8_t* plane, StretchMask& mask) noexcept;
#endif

} // namespace scrnconv
