// SPDX-License-Identifier: MIT
// The picture onto the screen: each source pixel laid over the background
// in linear light, then resampled to where place() puts it, one axis after
// the other, with the screen pixels outside that the background.
#pragma once

#include "picture/fit.hpp"
#include "picture/screen_colours.hpp"

#include <cstddef>
#include <cstdint>

namespace scrnconv::picture {

// SCRNCONV_OK, or SCRNCONV_NO_MEMORY for the working arrays that the
// picture's size asks for.
scrnconv_status resample(const std::uint8_t* rgba, std::size_t stride, const Placement& placement,
                         std::uint8_t background, ScreenColours& screen) noexcept;

// The weights of the source pixels that make each screen pixel of one axis:
// area averaging where the source has more pixels than the screen (each
// source pixel by the share of it that the screen pixel covers), the
// Mitchell-Netravali cubic (B = C = 1/3) where it has fewer. Each screen
// pixel's weights sum to exactly kWeightOne, so that a source of one value
// gives that value exactly; no weight is 0.
inline constexpr std::int32_t kWeightBits = 14;
inline constexpr std::int32_t kWeightOne = 1 << kWeightBits;

struct Tap {
    std::uint32_t source; // the source pixel
    std::int32_t weight;  // of kWeightOne
};

// The most taps one screen pixel of the axis has, and all of them have.
std::size_t max_taps_per_pixel(const Axis& axis) noexcept;
std::size_t max_taps(const Axis& axis) noexcept;
// Writes the taps of every screen pixel of the axis, in order, into taps,
// and where each one's taps begin into first (screen_size + 1 entries);
// raw is room for max_taps_per_pixel() numbers.
void make_taps(const Axis& axis, Tap* taps, std::uint32_t* first, std::int64_t* raw) noexcept;

} // namespace scrnconv::picture
