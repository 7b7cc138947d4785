// SPDX-License-Identifier: MIT
// Passing over runs that touch no picture: plane padding, and everything
// after the fourth plane's picture, which a long file is nearly all of.
// Only the stream position moves, by each run's length.
#pragma once

#include <cstdint>

namespace scrnconv {

struct RunSize {
    unsigned literal_mask; // all set for a literal, else 0
    unsigned length;       // the bytes it unpacks to
    unsigned step;         // the bytes it takes in the file
};
RunSize run_size(unsigned control);

// While the input holds the next two runs whole and they end by the limit:
// returns the stream byte it came to, and moves in past the runs it passed
// over.
std::int64_t skip_runs(const std::uint8_t*& in, const std::uint8_t* end, std::int64_t at, std::int64_t limit);

} // namespace scrnconv
