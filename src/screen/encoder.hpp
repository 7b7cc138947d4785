// Encoding four planes as a screen file.
//
// Every stretch of four or more equal bytes that can't be made longer becomes
// repeat runs; everything between such stretches becomes literal runs. Each
// plane is searched on its own and followed by its plane padding.
#pragma once

#include "screen/screen_format.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace scrnconv {

using PlaneBytes = std::span<const std::uint8_t, kPlaneBytes>;
using PlanesBytes = std::span<const std::uint8_t, kPlanesBytes>;

// Room the encoder needs beyond the end of what it writes: it copies literal
// bytes in whole moves of 16 and 32 bytes.
constexpr std::size_t kEncoderSlack = 48;

// A whole screen file, built in memory and written in one go.
struct ScreenFile {
    std::array<std::uint8_t, kMaxScreenFileBytes + kEncoderSlack> bytes{};
    std::size_t size = 0;
    [[nodiscard]] std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
};

// Writes the runs of one plane to out, which has room for kMaxPlaneRunBytes
// + kEncoderSlack; returns how many bytes it wrote.
std::size_t encode_plane(PlaneBytes plane, std::uint8_t* out);
// The size field, then each plane's runs and its padding.
void encode_screen(PlanesBytes planes, ScreenFile& file);

} // namespace scrnconv
