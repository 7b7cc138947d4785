// SPDX-License-Identifier: MIT
// Whether a BMP file's palette keeps the 16 colours in order. -f takes pixel
// values as colour numbers and never the palette, so an editor that sorted
// or trimmed the palette changes the colours unseen: this tells when it
// did, for a warning, without changing what is packed.
//
// The entries are the 4-byte (blue, green, red, reserved) ones at 14 + the
// information header's size; there are as many as the colours-used field
// (offset 46) says when it is 1 to 16, else 16; an entry counts only when
// the file holds it whole before the pixel data. Entry v is colour v when
// its red, green and blue are colour v's as -b writes them, or all three in
// full range (c | c >> 6).
#pragma once

#include <cstddef>
#include <cstdint>

namespace scrnconv {

class BmpPalette {
public:
    // Where the entries lie, from the first 54 bytes of the file.
    void locate(const std::uint8_t* headers) noexcept;
    // Bytes of the file from this position on: the entries among them are
    // kept.
    void take(std::uint64_t position, const std::uint8_t* bytes, std::size_t size) noexcept;
    // A bit for each pixel value whose entry the file holds and is not its
    // colour.
    [[nodiscard]] std::uint16_t wrong_entries() const noexcept;

private:
    std::uint64_t start_ = 0;
    std::uint64_t end_ = 0; // the end of the last whole entry held
    std::uint8_t entries_[16 * 4] = {};
};

// A bit for each pixel value that these bytes of rows use.
std::uint16_t pixel_values_used(const std::uint8_t* rows, std::size_t size) noexcept;

} // namespace scrnconv
