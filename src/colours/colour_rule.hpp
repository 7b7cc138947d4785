// SPDX-License-Identifier: MIT
// The rule that maps a picture from any editor onto the 16 colours: every
// tool built on the library (the bindings, the plug-ins, the page) uses this
// one, so that the same picture gives the same colour numbers everywhere.
#pragma once

#include "colours/exact_colour.hpp"
#include "scrnconv/scrnconv.h"

#include <cstddef>
#include <cstdint>

namespace scrnconv {

// SCRNCONV_PIXELS colours of red, green, blue to colour numbers, as
// scrnconv_rgb_to_pixels says; pixels may lie anywhere on rgb. changed is
// the number of colours that were none of the 16.
// The colour of least squared distance to the palette as -b writes it; the
// lower number on a tie.
std::uint8_t nearest_colour_number(const std::uint8_t* rgb) noexcept;

scrnconv_status rgb_to_pixels(const std::uint8_t* rgb, bool nearest, std::uint8_t* pixels,
                              std::size_t& changed) noexcept;

} // namespace scrnconv
