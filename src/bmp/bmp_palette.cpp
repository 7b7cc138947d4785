// SPDX-License-Identifier: MIT
#include "bmp/bmp_palette.hpp"

#include "bmp/bmp.hpp"
#include "io/little_endian.hpp"

#include <algorithm>
#include <cstring>

namespace scrnconv {

// Tells which entries of a BMP file's palette differ from the 16 colours without holding the whole
// file. The headers give the range start_ to end_, take() keeps what falls in it from each piece,
// and wrong_entries() compares the result. locate() must run first: while both ends are 0, nothing
// is kept and no entry is wrong.
void BmpPalette::locate(const std::uint8_t* headers) noexcept {
    const std::uint32_t colours_used = load_u32(headers + 46);
    const std::uint64_t count = colours_used >= 1 && colours_used <= 16 ? colours_used : 16;
    start_ = 14 + std::uint64_t{load_u32(headers + 14)};
    const std::uint64_t pixels = load_u32(headers + 10);
    // The test keeps the unsigned subtraction from wrapping. Only whole entries count: start 54
    // and pixels at 100 give 46 / 4 = 11.
    const std::uint64_t held = pixels > start_ ? std::min(count, (pixels - start_) / 4) : 0;
    end_ = start_ + 4 * held;
}

void BmpPalette::take(std::uint64_t position, const std::uint8_t* bytes, std::size_t size) noexcept {
    const std::uint64_t from = std::max(position, start_);
    // With at most 16 entries held, this clip also keeps the copy inside entries_.
    const std::uint64_t to = std::min(position + size, end_);
    if (from >= to) return;
    std::memcpy(entries_ + (from - start_), bytes + (from - position), static_cast<std::size_t>(to - from));
}

std::uint16_t BmpPalette::wrong_entries() const noexcept {
    std::uint16_t wrong = 0;
    const std::uint64_t held = (end_ - start_) / 4;
    for (std::size_t v = 0; v < held; ++v) {
        const std::uint8_t* entry = entries_ + 4 * v;
        const std::uint8_t rgb[3] = {entry[2], entry[1], entry[0]};
        bool written = true, full_range = true;
        for (std::size_t c = 0; c < 3; ++c) {
            const std::uint8_t colour = kPaletteRgb[3 * v + c];
            written = written && rgb[c] == colour;
            full_range = full_range && rgb[c] == (colour | colour >> 6);
        }
        // One form must fit all three components, so 0xA8 beside 0xFF is wrong.
        if (!written && !full_range) wrong = static_cast<std::uint16_t>(wrong | 1u << v);
    }
    return wrong;
}

std::uint16_t pixel_values_used(const std::uint8_t* rows, std::size_t size) noexcept {
    // Which byte values occur, then their two nibbles.
    bool seen[256] = {};
    for (std::size_t i = 0; i < size; ++i) seen[rows[i]] = true;
    std::uint16_t used = 0;
    for (unsigned byte = 0; byte < 256; ++byte) {
        // Byte 0x3A sets bits 3 and 10.
        if (seen[byte]) used = static_cast<std::uint16_t>(used | 1u << (byte >> 4) | 1u << (byte & 15));
    }
    return used;
}

} // namespace scrnconv
