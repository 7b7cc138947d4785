// SPDX-License-Identifier: MIT
#include "picture/fit.hpp"

namespace scrnconv::picture {
namespace {

constexpr std::int64_t kOne = std::int64_t{1} << kFixedBits;

Axis whole(std::size_t source, std::size_t screen) {
    return {source, 0, static_cast<std::int64_t>(source) * kOne, 0, screen};
}

// The source's middle part of this length (1/65536 px) onto the whole
// screen axis.
Axis middle(std::size_t source, std::int64_t length, std::size_t screen) {
    const std::int64_t full = static_cast<std::int64_t>(source) * kOne;
    return {source, (full - length) / 2, length, 0, screen};
}

// The whole source onto this many screen pixels in the middle of the axis.
Axis centred(std::size_t source, std::size_t filled, std::size_t screen) {
    if (filled < 1) filled = 1;
    if (filled > screen) filled = screen;
    return {source, 0, static_cast<std::int64_t>(source) * kOne, (screen - filled) / 2, filled};
}

// n / d rounded to the nearest whole number, both positive.
std::size_t rounded(std::uint64_t n, std::uint64_t d) { return static_cast<std::size_t>((2 * n + d) / (2 * d)); }

bool is_enlargement(std::size_t size, std::size_t screen) {
    return size % screen == 0 && size / screen >= 1 && size / screen <= 8;
}

} // namespace

Placement place(std::size_t width, std::size_t height, scrnconv_fit fit) noexcept {
    const std::uint64_t w = width;
    const std::uint64_t h = height;
    if (fit == SCRNCONV_FIT_AUTO) {
        fit = is_enlargement(width, SCRNCONV_WIDTH) && is_enlargement(height, SCRNCONV_HEIGHT) ? SCRNCONV_FIT_STRETCH
                                                                                               : SCRNCONV_FIT_CROP;
    }
    switch (fit) {
    case SCRNCONV_FIT_CROP:
        // The source's pixels are square: its largest 4:3 part.
        if (3 * w > 4 * h) {
            return {middle(width, static_cast<std::int64_t>(4 * h) * kOne / 3, SCRNCONV_WIDTH),
                    whole(height, SCRNCONV_HEIGHT)};
        }
        return {whole(width, SCRNCONV_WIDTH),
                middle(height, static_cast<std::int64_t>(3 * w) * kOne / 4, SCRNCONV_HEIGHT)};
    case SCRNCONV_FIT_PAD:
        // Shown at 4:3, the screen is 320 wide by 240 of the same units tall;
        // a screen row is 1.2 of them.
        if (3 * w > 4 * h) {
            return {whole(width, SCRNCONV_WIDTH), centred(height, rounded(200 * 4 * h, 3 * w), SCRNCONV_HEIGHT)};
        }
        return {centred(width, rounded(240 * w, h), SCRNCONV_WIDTH), whole(height, SCRNCONV_HEIGHT)};
    default: return {whole(width, SCRNCONV_WIDTH), whole(height, SCRNCONV_HEIGHT)};
    }
}

} // namespace scrnconv::picture
