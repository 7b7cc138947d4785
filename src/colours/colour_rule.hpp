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
scrnconv_status rgb_to_pixels(const std::uint8_t* rgb, bool nearest, std::uint8_t* pixels,
                              std::size_t& changed) noexcept;

} // namespace scrnconv
