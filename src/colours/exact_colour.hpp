// SPDX-License-Identifier: MIT
// The colour rule's first half: which of the 16 colours a colour is
// exactly, in either of the two forms editors give them.
#pragma once

#include "bmp/bmp.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace scrnconv {

// What exact_colour_number gives for a colour that is none of the 16.
inline constexpr std::uint8_t kNoColourNumber = 0xFF;

// Each palette component is one of four levels, written as -b writes it
// (0x00, 0x54, 0xA8, 0xFC) or in full range (0x00, 0x55, 0xAA, 0xFF).
struct ComponentTable {
    std::array<std::uint8_t, 256> level{}; // 0-3
    std::array<std::uint8_t, 256> forms{}; // kWritten, kFullRange, both for 0x00, or none
};
inline constexpr std::uint8_t kWritten = 1;
inline constexpr std::uint8_t kFullRange = 2;

inline constexpr ComponentTable kComponents = [] {
    ComponentTable table{};
    constexpr std::uint8_t kLevels[] = {0x00, 0x54, 0xA8, 0xFC};
    for (std::uint8_t level = 0; level < 4; ++level) {
        const std::uint8_t written = kLevels[level];
        const auto full = static_cast<std::uint8_t>(written | written >> 6);
        table.level[written] = table.level[full] = level;
        table.forms[written] |= kWritten;
        table.forms[full] |= kFullRange;
    }
    return table;
}();

// The colour number of each combination of three levels, red first.
inline constexpr std::array<std::uint8_t, 64> kColourOfLevels = [] {
    std::array<std::uint8_t, 64> table{};
    table.fill(kNoColourNumber);
    for (std::uint8_t n = 0; n < 16; ++n) {
        unsigned key = 0;
        for (std::size_t c = 0; c < 3; ++c) key = key * 4 + kComponents.level[kPaletteRgb[3 * n + c]];
        table[key] = n;
    }
    return table;
}();

// The colour number of red, green, blue that is exactly one of the 16 (as
// -b writes it or in full range, all three in one form: 0x54 beside 0xFF is
// neither), else kNoColourNumber. Inline: the picture pipeline asks it of
// every pixel.
inline std::uint8_t exact_colour_number(const std::uint8_t* rgb) noexcept {
    const unsigned forms = kComponents.forms[rgb[0]] & kComponents.forms[rgb[1]] & kComponents.forms[rgb[2]];
    if (forms == 0) return kNoColourNumber;
    const unsigned key = kComponents.level[rgb[0]] * 16u + kComponents.level[rgb[1]] * 4u + kComponents.level[rgb[2]];
    return kColourOfLevels[key];
}

} // namespace scrnconv
