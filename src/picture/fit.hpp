// SPDX-License-Identifier: MIT
// Where a picture goes on the screen: for each axis, the part of the source
// that is shown (in 1/65536 of a pixel, so that a crop to 4:3 needs no
// rounding) and the screen pixels it fills.
#pragma once

#include "scrnconv/scrnconv.h"

#include <cstddef>
#include <cstdint>

namespace scrnconv::picture {

struct Axis {
    std::size_t source_size = 0;    // pixels in the source
    std::int64_t window_start = 0;  // the first source position shown, 1/65536 px
    std::int64_t window_length = 0; // how much of the source is shown, 1/65536 px
    std::size_t screen_start = 0;   // the first screen pixel filled
    std::size_t screen_size = 0;    // screen pixels filled
};

struct Placement {
    Axis x;
    Axis y;
};

inline constexpr int kFixedBits = 16;

// The screen shows 320 x 200 pixels on a 4:3 display: each is 5 wide to 6
// tall. width and height are at least 1 and at most SCRNCONV_PICTURE_MAX_SIDE.
Placement place(std::size_t width, std::size_t height, scrnconv_fit fit) noexcept;

} // namespace scrnconv::picture
