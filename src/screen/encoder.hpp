// SPDX-License-Identifier: MIT
// Encoding four planes as a screen file.
//
// Every stretch of four or more equal bytes that can't be made longer becomes
// repeat runs; everything between such stretches becomes literal runs. Each
// plane is searched on its own and followed by its plane padding.
#pragma once

#include "screen/screen_format.hpp"
#include "screen/stretch_mask.hpp"
#include "simd/kernels.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace scrnconv {

using PlaneBytes = std::span<const std::uint8_t, kPlaneBytes>;
using PlanesBytes = std::span<const std::uint8_t, kPlanesBytes>;

// Room the encoder needs beyond the end of what it writes: it copies literal
// bytes in whole moves of 16 and 32 bytes.
constexpr std::size_t kEncoderSlack = 48;

// The encoder's working memory, kept out of the stack (about 9 KiB).
struct EncoderScratch {
    StretchMask same;
    std::array<std::uint8_t, kMaxPlaneRunBytes + kEncoderSlack> plane_runs;
};

// Writes the runs of one plane to out, which has room for kMaxPlaneRunBytes
// + kEncoderSlack; returns how many bytes of runs it wrote.
std::size_t encode_plane(const Kernels& kernels, PlaneBytes plane, std::uint8_t* out, EncoderScratch& scratch) noexcept;
// The size field, then each plane's runs and its padding, into out. Returns
// the size of the file; where that is more than out holds, out holds only
// the parts that fitted.
std::size_t encode_screen(const Kernels& kernels, PlanesBytes planes, std::span<std::uint8_t> out,
                          EncoderScratch& scratch) noexcept;

} // namespace scrnconv
