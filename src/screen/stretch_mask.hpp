// SPDX-License-Identifier: MIT
// Which bytes of a plane equal the byte after them, as a bitmask: bit i of
// the mask (word i / 64, bit i % 64) is set when plane[i] == plane[i + 1].
// Bit 7999 is clear: no byte follows the last. Built in bulk, one compare
// for 16 or 32 bytes where the processor has vectors, so that the run
// search then finds where every stretch of four or more equal bytes begins
// and ends with a few word operations per 64 bytes (encoder.cpp).
#pragma once

#include "simd/wasm_simd.hpp"
#include "simd/x86.hpp"
#include "screen/screen_format.hpp"

#include <array>
#include <cstdint>

namespace scrnconv {

constexpr std::size_t kMaskWords = (kPlaneBytes + 63) / 64;
// The mask's words, and one more that the run search keeps 0 for the word
// after the plane.
using StretchMask = std::array<std::uint64_t, kMaskWords + 1>;

// The bulk of each form covers the words whose bytes, and the byte after
// each, all lie in the plane; the last word is done apart.
constexpr std::size_t kWholeMaskWords = (kPlaneBytes - 1) / 64;

// With 64-bit operations only; runs everywhere. The forms below give the
// same words 0 to kMaskWords - 1; simd/kernels.hpp picks one.
void stretch_mask_portable(const std::uint8_t* plane, StretchMask& mask) noexcept;
// The mask's last word, for a form that does the others.
std::uint64_t last_mask_word(const std::uint8_t* plane) noexcept;

#if defined(__SSE2__) && !defined(SCRNCONV_NO_SIMD)
#  define SCRNCONV_HAVE_SSE2_STRETCH_MASK 1
// 16 bytes at a time, where the compiler targets SSE2.
void stretch_mask_sse2(const std::uint8_t* plane, StretchMask& mask) noexcept;
#else
#  define SCRNCONV_HAVE_SSE2_STRETCH_MASK 0
#endif
#if SCRNCONV_WASM_SIMD
// 16 bytes at a time, in WebAssembly's vectors.
void stretch_mask_wasm(const std::uint8_t* plane, StretchMask& mask) noexcept;
#endif
#if SCRNCONV_X86_SIMD
// 32 bytes at a time (stretch_mask_avx2.cpp); only where x86_features() has AVX2.
void stretch_mask_avx2(const std::uint8_t* plane, StretchMask& mask) noexcept;
#endif

} // namespace scrnconv
