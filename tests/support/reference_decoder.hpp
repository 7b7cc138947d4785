// SPDX-License-Identifier: MIT
// The unpacking done the plain way, one bit at a time with a column, a row,
// a bit counter and a plane number, exactly as the screen-file format reads.
// Slow and obviously right: the fast decoder is checked against it.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace scrnconv::testing {

using Bytes = std::vector<std::uint8_t>;

struct ReferencePicture {
    std::array<std::uint8_t, 320 * 200> colours{}; // colour numbers, row by row
    std::size_t bytes_read = 0;                    // where decoding stopped
};

// Stops after the run in which the fourth plane ends, or at the end of the
// file; a literal run cut short sets only the bytes it holds, a repeat run
// without its value byte is dropped.
ReferencePicture reference_decode(const Bytes& file);

// A screen file with this size field followed by run_count random runs of
// both kinds and all lengths.
Bytes random_screen_file(std::mt19937& random, std::int32_t size_field, std::size_t run_count);

} // namespace scrnconv::testing
