// SPDX-License-Identifier: MIT
// Whole pictures between packed pixel rows (two pixels a byte, the first in
// the high nibble) and four bit-planes (eight pixels a byte, the first in the
// top bit; plane p holds bit p of every colour number, the four planes back
// to back): the kernels' wide form where the table has one (AVX2, GFNI),
// and the plain C++ kernels of plane_transpose.hpp for the rest, which
// compilers turn into SSE2 or NEON code.
#pragma once

#include "planes/plane_transpose.hpp"
#include "simd/kernels.hpp"

#include <cstdint>

namespace scrnconv {

// The 320 x 200 picture of a screen file: 8000 bytes a plane, 160 packed
// bytes a row, top row first (a Bitmap) or bottom row first (a BMP file).
constexpr PackedLayout kScreenRowsTopDown{8000, 160, false};
constexpr PackedLayout kScreenRowsBottomUp{8000, 160, true};

// Packed rows to planes. Top down, plane_bytes may be any number; bottom up,
// it must be a multiple of 8.
void packed_to_planes(const Kernels& kernels, const std::uint8_t* packed, const PackedLayout& layout,
                      std::uint8_t* planes) noexcept;
// Planes to packed rows; plane_bytes must be a multiple of 8.
void planes_to_packed(const Kernels& kernels, const std::uint8_t* planes, std::uint8_t* packed,
                      const PackedLayout& layout) noexcept;

} // namespace scrnconv
