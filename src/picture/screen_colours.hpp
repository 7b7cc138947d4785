// SPDX-License-Identifier: MIT
// The picture fitted to the screen, before its colours are made of the 16:
// each pixel's linear light, and the colour number it is exactly, where
// every source pixel it was made of was exactly that colour (or the
// background, fully transparent).
#pragma once

#include "scrnconv/scrnconv.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace scrnconv::picture {

// Codes beside the colour numbers 0-15: a pixel made of several colours,
// and (while a pixel is being made) one that nothing has reached yet.
inline constexpr std::uint8_t kMixed = 0xFF;
inline constexpr std::uint8_t kUnset = 0xFE;

// Two codes of pixels made into one.
inline std::uint8_t merged(std::uint8_t a, std::uint8_t b) { return a == kUnset ? b : (a == b ? a : kMixed); }

// Each pixel's light takes four places, red, green, blue and a 0, so that a
// pixel is read in one go.
inline constexpr std::size_t kLanes = 4;

struct ScreenColours {
    std::array<std::uint16_t, kLanes * SCRNCONV_PIXELS> linear; // red, green, blue, 0 of pixel 0 first
    std::array<std::uint8_t, SCRNCONV_PIXELS> code;             // a colour number, or kMixed
};

} // namespace scrnconv::picture
