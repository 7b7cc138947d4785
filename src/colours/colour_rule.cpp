// SPDX-License-Identifier: MIT
#include "colours/colour_rule.hpp"

#include "colours/exact_colour.hpp"

#include "bmp/bmp.hpp"
#include "memory/working_memory.hpp"

#include <array>
#include <cstring>

namespace scrnconv {
namespace {

constexpr std::uint8_t kNone = kNoColourNumber;

// The entry of least squared distance to the palette as -b writes it; the
// lower number on a tie.
std::uint8_t nearest_colour(const std::uint8_t* rgb) {
    std::uint8_t best = 0;
    long best_distance = -1;
    for (std::uint8_t n = 0; n < 16; ++n) {
        long distance = 0;
        for (std::size_t c = 0; c < 3; ++c) {
            const long d = long{rgb[c]} - long{kPaletteRgb[3 * n + c]};
            distance += d * d;
        }
        if (best_distance < 0 || distance < best_distance) {
            best = n;
            best_distance = distance;
        }
    }
    return best;
}

std::size_t count_changed(const std::uint8_t* rgb) {
    std::size_t changed = 0;
    for (std::size_t i = 0; i < SCRNCONV_PIXELS; ++i)
        changed += exact_colour_number(rgb + 3 * i) == kNone ? std::size_t{1} : std::size_t{0};
    return changed;
}

// Pixel i reads colour i, at three times its place, before it is written:
// in order, an output that starts no more than two bytes after the colours
// never overwrites a colour still to be read.
void map_in_order(const std::uint8_t* rgb, std::uint8_t* pixels) {
    std::uint8_t last_colour[3] = {};
    std::uint8_t last_number = kNone;
    for (std::size_t i = 0; i < SCRNCONV_PIXELS; ++i) {
        const std::uint8_t* colour = rgb + 3 * i;
        std::uint8_t number = exact_colour_number(colour);
        if (number == kNone) {
            // Pictures that need it have areas of one colour: the last
            // answer is kept.
            if (last_number == kNone || colour[0] != last_colour[0] || colour[1] != last_colour[1] ||
                colour[2] != last_colour[2]) {
                last_number = nearest_colour(colour);
                last_colour[0] = colour[0];
                last_colour[1] = colour[1];
                last_colour[2] = colour[2];
            }
            number = last_number;
        }
        pixels[i] = number;
    }
}

} // namespace

std::uint8_t nearest_colour_number(const std::uint8_t* rgb) noexcept { return nearest_colour(rgb); }

scrnconv_status rgb_to_pixels(const std::uint8_t* rgb, bool nearest, std::uint8_t* pixels,
                              std::size_t& changed) noexcept {
    changed = count_changed(rgb);
    if (!nearest && changed != 0) return SCRNCONV_NOT_IN_PALETTE;
    const auto rgb_at = reinterpret_cast<std::uintptr_t>(rgb);
    const auto pixels_at = reinterpret_cast<std::uintptr_t>(pixels);
    if (!overlap(rgb, SCRNCONV_RGB_SIZE, pixels, SCRNCONV_PIXELS) || pixels_at <= rgb_at + 2) {
        map_in_order(rgb, pixels);
        return SCRNCONV_OK;
    }
    // Further inside the colours, the numbers are made apart first.
    struct Numbers {
        std::array<std::uint8_t, SCRNCONV_PIXELS> bytes;
    };
    const WorkingMemory<Numbers> numbers = allocate_working_memory<Numbers>();
    if (!numbers) return SCRNCONV_NO_MEMORY;
    map_in_order(rgb, numbers->bytes.data());
    std::memcpy(pixels, numbers->bytes.data(), SCRNCONV_PIXELS);
    return SCRNCONV_OK;
}

} // namespace scrnconv
