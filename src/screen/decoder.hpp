// Decoding a screen file's runs into its four planes.
//
// The decoder's cost follows the bytes it reads, not the bits a size field
// announces: a run that lands outside the picture (plane padding, rows 200 and
// on) only moves the stream position, and a run inside it is copied a byte at
// a time, never a bit at a time.
#pragma once

#include "io/byte_stream.hpp"
#include "screen/screen_format.hpp"

#include <array>
#include <cstdint>

namespace scrnconv {

// Four planes of 320 x 200, plane 0 first, 8000 bytes each.
using ScreenPlanes = std::array<std::uint8_t, kPlanesBytes>;

enum class DecodeEnd { fourth_plane, end_of_input, read_error };

// Reads the size field. False only on a read error; a file too short for the
// field holds no run either, so its value then never matters.
bool read_size_field(ByteReader& reader, std::int32_t& size_field) noexcept;
// Decodes runs until the fourth plane ends or the input does, and writes
// every byte of the planes: bits that no run reached are 0, whatever the
// planes held before. A literal run cut short by the end sets only the bits
// it holds; a repeat run without its value byte is dropped.
DecodeEnd decode_runs(ByteReader& reader, std::int32_t size_field, ScreenPlanes& planes) noexcept;
// Both of the above: a whole screen file into planes.
DecodeEnd decode_screen(ByteSource& source, ScreenPlanes& planes) noexcept;

} // namespace scrnconv
