// SPDX-License-Identifier: MIT
#include "picture/picture.hpp"

#include "memory/working_memory.hpp"
#include "picture/dither.hpp"
#include "picture/fit.hpp"
#include "picture/resample.hpp"

#include <algorithm>
#include <cstdint>

namespace scrnconv::picture {
namespace {

// The fields are range-checked as plain numbers before picture_to_pixels casts them to their
// enumerations, so the code after the casts meets no value outside these ranges. The background
// must be 0 to 15 because resample looks it up in the palette.
bool options_valid(const scrnconv_picture_options& options) {
    return options.fit >= SCRNCONV_FIT_AUTO && options.fit <= SCRNCONV_FIT_STRETCH &&
           options.dither >= SCRNCONV_DITHER_FLOYD_STEINBERG && options.dither <= SCRNCONV_DITHER_BAYER8 &&
           options.light >= SCRNCONV_LIGHT_LINEAR && options.light <= SCRNCONV_LIGHT_SRGB && options.background >= 0 &&
           options.background <= 15;
}

// The last row's last byte must be addressable: (height - 1) * stride +
// 4 * width fits a size_t.
bool rows_fit(std::size_t width, std::size_t height, std::size_t stride) {
    // Testing by division keeps the check itself from overflowing. A single row has no next row to
    // reach, and the height == 1 test also keeps the division from being by zero. The caller has
    // already refused empty sizes and sides over the limit.
    return stride >= 4 * width && (height == 1 || stride <= (SIZE_MAX - 4 * width) / (height - 1));
}

} // namespace

scrnconv_status picture_to_pixels(const std::uint8_t* rgba, std::size_t width, std::size_t height, std::size_t stride,
                                  const scrnconv_picture_options* given, std::uint8_t* pixels) noexcept {
    const scrnconv_picture_options options = given != nullptr ? *given : scrnconv_picture_options{};
    if (rgba == nullptr || pixels == nullptr || width == 0 || height == 0 || !options_valid(options)) {
        return SCRNCONV_INVALID_ARGUMENT;
    }
    // Multiplied in 64 bits, so the product cannot wrap where size_t has 32.
    if (width > SCRNCONV_PICTURE_MAX_SIDE || height > SCRNCONV_PICTURE_MAX_SIDE ||
        std::uint64_t{width} * height > SCRNCONV_PICTURE_MAX_PIXELS) {
        return SCRNCONV_PICTURE_TOO_LARGE;
    }
    if (!rows_fit(width, height, stride)) return SCRNCONV_INVALID_ARGUMENT;
    const auto method = static_cast<scrnconv_dither>(options.dither);
    const auto light = static_cast<scrnconv_light>(options.light);
    const auto background = static_cast<std::uint8_t>(options.background);
    const WorkingMemory<ScreenColours> screen = allocate_working_memory<ScreenColours>();
    if (!screen) return SCRNCONV_NO_MEMORY;
    const Placement placement = place(width, height, static_cast<scrnconv_fit>(options.fit));
    if (const scrnconv_status status = resample(rgba, stride, placement, background, *screen); status != SCRNCONV_OK) {
        return status;
    }
    // The pixels may lie on the picture: it has been read whole by now.
    return dither(*screen, method, light, pixels);
}

scrnconv_status rgba_to_pixels(const std::uint8_t* rgba, bool nearest, int background, std::uint8_t* pixels,
                               std::size_t* changed) noexcept {
    if (rgba == nullptr || pixels == nullptr || background < 0 || background > 15) return SCRNCONV_INVALID_ARGUMENT;
    const WorkingMemory<ScreenColours> screen = allocate_working_memory<ScreenColours>();
    if (!screen) return SCRNCONV_NO_MEMORY;
    // At the screen's own size place picks the stretch fit with both axes whole, and resample then
    // copies the pixels without filtering.
    const Placement placement = place(SCRNCONV_WIDTH, SCRNCONV_HEIGHT, SCRNCONV_FIT_AUTO);
    if (const scrnconv_status status =
            resample(rgba, 4 * SCRNCONV_WIDTH, placement, static_cast<std::uint8_t>(background), *screen);
        status != SCRNCONV_OK) {
        return status;
    }
    // A partly transparent pixel counts here too, even if its blend happens to land on a palette
    // colour; a fully transparent one carries the background's number and does not.
    const auto foreign = static_cast<std::size_t>(std::count(screen->code.begin(), screen->code.end(), kMixed));
    // Stored before the refusal below, so the caller learns the count along with
    // SCRNCONV_NOT_IN_PALETTE; pixels is then left unwritten.
    if (changed != nullptr) *changed = foreign;
    if (foreign != 0 && !nearest) return SCRNCONV_NOT_IN_PALETTE;
    return dither(*screen, SCRNCONV_DITHER_NONE, SCRNCONV_LIGHT_LINEAR, pixels);
}

} // namespace scrnconv::picture
