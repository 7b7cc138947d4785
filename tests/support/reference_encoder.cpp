// SPDX-License-Identifier: MIT
#include "reference_encoder.hpp"

#include <algorithm>

namespace scrnconv::testing {
namespace {

// Packs a plane into literal runs of up to 128 bytes and repeat runs of 3 to 130. The scan looks
// for four equal bytes and writes what stands before them as literals. The whole equal stretch
// follows as repeats, and the scan starts again after it.
void put_literals(std::vector<std::uint8_t>& out, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const std::size_t n = std::min<std::size_t>(count, 128);
        out.push_back(static_cast<std::uint8_t>(0x80 + n - 1));
        out.insert(out.end(), bytes, bytes + n);
        bytes += n;
        count -= n;
    }
}

void put_repeats(std::vector<std::uint8_t>& out, std::uint8_t value, std::size_t count) {
    while (count > 0) {
        std::size_t n = std::min<std::size_t>(count, 130);
        // A repeat run can't hold 1 or 2 bytes, so this one is shortened to leave 3: 131 splits
        // into 128 and 3.
        if (count - n == 1 || count - n == 2) n = count - 3;
        out.push_back(static_cast<std::uint8_t>(n - 3));
        out.push_back(value);
        count -= n;
    }
}

} // namespace

std::vector<std::uint8_t> reference_encode_plane(const std::uint8_t* plane, std::size_t size) {
    std::vector<std::uint8_t> out;
    // The plane must hold at least one byte, since a size of zero would wrap here.
    const std::size_t last = size - 1;
    std::size_t literal = 0;
    std::size_t streak = 0;
    std::size_t scan = 0;
    for (;;) {
        while (scan - streak < 3 && scan < last) {
            ++scan;
            if (plane[scan] != plane[streak]) streak = scan;
        }
        if (scan - streak < 3) {
            put_literals(out, plane + literal, size - literal);
            return out;
        }
        std::size_t end = scan + 1;
        while (end <= last && plane[end] == plane[streak]) ++end;
        put_literals(out, plane + literal, streak - literal);
        put_repeats(out, plane[streak], end - streak);
        if (end > last) return out;
        literal = streak = scan = end;
    }
}

} // namespace scrnconv::testing
