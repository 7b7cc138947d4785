// SPDX-License-Identifier: MIT
#include "picture/linear_light.hpp"

#include <array>

namespace scrnconv::picture {
namespace {

// For each 16th step of linear light, the last byte at or below it. The
// bytes' points are at least 19 steps apart, so from there at most one
// more byte can be at or below any step in between.
constexpr int kCoarseBits = 4;
constexpr std::array<std::uint8_t, (65536 >> kCoarseBits)> kByteBelow = [] {
    std::array<std::uint8_t, (65536 >> kCoarseBits)> table{};
    unsigned byte = 0;
    for (unsigned step = 0; step < table.size(); ++step) {
        while (byte < 255 && kLinearOfSrgb[byte + 1] <= step << kCoarseBits) ++byte;
        table[step] = static_cast<std::uint8_t>(byte);
    }
    return table;
}();

// The last byte whose linear light is at most this.
unsigned byte_at_or_below(std::uint16_t linear) {
    unsigned byte = kByteBelow[linear >> kCoarseBits];
    if (byte < 255 && kLinearOfSrgb[byte + 1] <= linear) ++byte;
    return byte;
}

} // namespace

std::uint8_t srgb8_of_linear(std::uint16_t linear) noexcept {
    const unsigned below = byte_at_or_below(linear);
    if (below == 255) return 255;
    const unsigned to_below = linear - kLinearOfSrgb[below];
    const unsigned to_above = kLinearOfSrgb[below + 1] - linear;
    return static_cast<std::uint8_t>(to_above < to_below ? below + 1 : below);
}

std::uint16_t srgb16_of_linear(std::uint16_t linear) noexcept {
    const unsigned below = byte_at_or_below(linear);
    if (below == 255) return 65535;
    const unsigned step = kLinearOfSrgb[below + 1] - kLinearOfSrgb[below];
    const unsigned along = (linear - kLinearOfSrgb[below]) * 257u / step;
    return static_cast<std::uint16_t>(below * 257u + along);
}

} // namespace scrnconv::picture
