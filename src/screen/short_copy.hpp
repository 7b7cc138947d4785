// SPDX-License-Identifier: MIT
// Copying and filling the short stretches that runs are made of.
#pragma once

#include "screen/screen_format.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace scrnconv {

// Copies or fills a run of 0 to 130 bytes with fixed-size moves that overlap
// at the end and never touch a byte outside the run. Runs are short, and a
// variable-length memcpy or memset is often compiled into a string
// instruction whose start-up costs more than the whole run.
inline void copy_run(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
    if (count >= 16) {
        for (std::size_t i = 0; i + 16 < count; i += 16) std::memcpy(to + i, from + i, 16);
        std::memcpy(to + count - 16, from + count - 16, 16);
    } else if (count >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + count - 8, from + count - 8, 8);
    } else if (count >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + count - 4, from + count - 4, 4);
    } else if (count > 0) {
        to[0] = from[0];
        to[count / 2] = from[count / 2];
        to[count - 1] = from[count - 1];
    }
}
inline void fill_run(std::uint8_t* to, std::uint8_t value, std::size_t count) {
    std::uint8_t pattern[16];
    std::memset(pattern, value, sizeof pattern);
    if (count >= 16) {
        for (std::size_t i = 0; i + 16 < count; i += 16) std::memcpy(to + i, pattern, 16);
        std::memcpy(to + count - 16, pattern, 16);
    } else {
        copy_run(to, pattern, count);
    }
}

// The same with slack: whole moves up to the run's end rounded up to 16
// bytes for a copy and 32 for a fill, with no branch on the length but the
// loop's. The caller has that room after `to` (kCopySlack, kFillSlack), and
// for a copy the bytes after `from`; what lands past the run is overwritten
// or cleared later.
// The longest literal run, all of a noisy stretch, is one move of its fixed
// size instead.
constexpr std::size_t kCopySlack = 16;
constexpr std::size_t kFillSlack = 32;
inline void copy_run_with_slack(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
    if (count == kMaxLiteralRun) {
        std::memcpy(to, from, kMaxLiteralRun);
        return;
    }
    for (std::size_t i = 0; i < count; i += 16) std::memcpy(to + i, from + i, 16);
}
inline void fill_run_with_slack(std::uint8_t* to, std::uint8_t value, std::size_t count) {
    // A word, not a byte array: it stays in a register across the stores.
    const std::uint64_t word = 0x0101010101010101u * value;
    for (std::size_t i = 0; i < count; i += 32) {
        std::memcpy(to + i, &word, 8);
        std::memcpy(to + i + 8, &word, 8);
        std::memcpy(to + i + 16, &word, 8);
        std::memcpy(to + i + 24, &word, 8);
    }
}

// A fill of any length with the slack of fill_run_with_slack: a long one by
// memset, which the C library does in the widest stores the processor has.
constexpr std::size_t kLongFill = 256;
inline void fill_with_slack(std::uint8_t* to, std::uint8_t value, std::size_t count) {
    if (count >= kLongFill) {
        std::memset(to, value, count);
    } else {
        fill_run_with_slack(to, value, count);
    }
}

} // namespace scrnconv
