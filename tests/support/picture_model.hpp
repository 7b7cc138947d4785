// SPDX-License-Identifier: MIT
// The picture pipeline written plainly, to hold the library's to: every
// screen pixel from every source pixel it reads, one at a time, the error
// of the diffusion in a whole picture of it, and the nearest colour by
// comparing all 16. Its numbers are the library's by definition (the same
// rounding at the same steps); its ways are the simplest, and slow.
#pragma once

#include "scrnconv/scrnconv.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace scrnconv::model {

// scrnconv_picture_to_pixels, with the same refusals.
scrnconv_status picture_to_pixels(const std::uint8_t* rgba, std::size_t width, std::size_t height, std::size_t stride,
                                  const scrnconv_picture_options& options, std::vector<std::uint8_t>& pixels);

} // namespace scrnconv::model
