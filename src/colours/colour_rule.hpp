// The rule that maps a picture from any editor onto the 16 colours: every
// tool built on the library (the bindings, the plug-ins, the page) uses this
// one, so that the same picture gives the same colour numbers everywhere.
#pragma once

#include "scrnconv/scrnconv.h"

#include <cstddef>
#include <cstdint>

namespace scrnconv {

// SCRNCONV_PIXELS colours of red, green, blue to colour numbers, as
// scrnconv_rgb_to_pixels says; pixels may lie anywhere on rgb. changed is
// the number of colours that were none of the 16.
// What exact_colour_number gives for a colour that is none of the 16.
inline constexpr std::uint8_t kNoColourNumber = 0xFF;
// The colour number of red, green, blue that is exactly one of the 16 (as
// -b writes it or in full range, all three in one form), else
// kNoColourNumber.
std::uint8_t exact_colour_number(const std::uint8_t* rgb) noexcept;
// The colour of least squared distance to the palette as -b writes it; the
// lower number on a tie.
std::uint8_t nearest_colour_number(const std::uint8_t* rgb) noexcept;

scrnconv_status rgb_to_pixels(const std::uint8_t* rgb, bool nearest, std::uint8_t* pixels,
                              std::size_t& changed) noexcept;

} // namespace scrnconv
