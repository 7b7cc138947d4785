// SPDX-License-Identifier: MIT
// Any picture into the screen's colour numbers: checked, laid over the
// background, fitted, resampled and dithered (scrnconv_picture_to_pixels).
#pragma once

#include "scrnconv/scrnconv.h"

#include <cstddef>
#include <cstdint>

namespace scrnconv::picture {

scrnconv_status picture_to_pixels(const std::uint8_t* rgba, std::size_t width, std::size_t height, std::size_t stride,
                                  const scrnconv_picture_options* options, std::uint8_t* pixels) noexcept;

scrnconv_status rgba_to_pixels(const std::uint8_t* rgba, bool nearest, int background, std::uint8_t* pixels,
                               std::size_t* changed) noexcept;

} // namespace scrnconv::picture
