// SPDX-License-Identifier: MIT
// The screen's colours made of the 16: a pixel that is exactly one of them
// stays it; the others by the dither, in linear light or in the
// gamma-encoded values.
#pragma once

#include "picture/screen_colours.hpp"

#include <cstddef>
#include <cstdint>

namespace scrnconv::picture {

// SCRNCONV_OK, or SCRNCONV_NO_MEMORY.
scrnconv_status dither(const ScreenColours& screen, scrnconv_dither method, scrnconv_light light,
                       std::uint8_t* pixels) noexcept;

} // namespace scrnconv::picture
