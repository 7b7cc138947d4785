// SPDX-License-Identifier: MIT
// The 4-bit BMP files that the converter reads and writes.
//
// Layout, all numbers little-endian:
//
//   offset  size  field                     written      checked on reading
//        0     2  signature "BM"            "BM"         must be "BM"
//        2     4  file size                 32118        -
//       10     4  pixel data offset         118          rows are read from here
//       14     4  information header size   40           - (only 40 bytes used)
//       18     4  width, signed             320          must be 320
//       22     4  height, signed            200          must be 200 (bottom-up)
//       26     2  colour planes             1            must be 1
//       28     2  bits per pixel            4            must be 4
//       30     4  compression               0            must be 0
//       34     4  image size                32000        -
//    38-53        resolutions, colour counts 0           -
//       54    64  palette, 16 x (B, G, R, 0) fixed       never read
//      118        pixel rows, bottom row first, 160 bytes each
//
// The palette of a file is ignored: a pixel value is the colour number.
#pragma once

#include "bmp/bmp_palette.hpp"
#include "scrnconv/scrnconv.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace scrnconv {

constexpr std::size_t kBmpHeadersBytes = 54;
constexpr std::size_t kBmpPixelOffset = 118;
// The 320 x 200 picture's rows: 160 bytes each, two pixels a byte, no padding.
constexpr std::size_t kBmpRowBytes = SCRNCONV_WIDTH / 2;
constexpr std::size_t kBmpRowsBytes = kBmpRowBytes * SCRNCONV_HEIGHT;
static_assert(kBmpPixelOffset + kBmpRowsBytes == SCRNCONV_BMP_SIZE);

// The palette written into every file, entry 0 first: blue, green, red, 0.
inline constexpr std::array<std::uint8_t, 64> kBmpPalette = {
    0x00, 0x00, 0x00, 0, 0xA8, 0x00, 0x00, 0, 0x00, 0xA8, 0x00, 0, 0xA8, 0xA8, 0x00, 0,
    0x00, 0x00, 0xA8, 0, 0xA8, 0x00, 0xA8, 0, 0x00, 0x54, 0xA8, 0, 0xA8, 0xA8, 0xA8, 0,
    0x54, 0x54, 0x54, 0, 0xFC, 0x54, 0x54, 0, 0x54, 0xFC, 0x54, 0, 0xFC, 0xFC, 0x54, 0,
    0x54, 0x54, 0xFC, 0, 0xFC, 0x54, 0xFC, 0, 0x54, 0xFC, 0xFC, 0, 0xFC, 0xFC, 0xFC, 0,
};
// The same colours as red, green, blue.
inline constexpr std::array<std::uint8_t, SCRNCONV_PALETTE_SIZE> kPaletteRgb = [] {
    std::array<std::uint8_t, SCRNCONV_PALETTE_SIZE> rgb{};
    for (std::size_t i = 0; i < 16; ++i) {
        for (std::size_t c = 0; c < 3; ++c) rgb[3 * i + c] = kBmpPalette[4 * i + 2 - c];
    }
    return rgb;
}();

// Checks the first kBmpHeadersBytes of a file as -f does, on the headers
// alone: SCRNCONV_OK, with the pixel data offset, for an uncompressed 4-bit
// picture of 320 x 200 stored bottom row first; else the refusal.
scrnconv_status check_bmp_headers(const std::uint8_t* headers, std::uint32_t& pixel_offset) noexcept;
// Why, of the first kBmpHeadersBytes: the first rule the file breaks.
scrnconv_bmp_refusal bmp_refusal(const std::uint8_t* headers) noexcept;

// The headers and palette that -b writes: kBmpPixelOffset bytes.
void write_bmp_headers(std::uint8_t* out) noexcept;

// "BM" and an information header size that BMP files have (scrnconv_is_bmp).
bool is_bmp(const std::uint8_t* bytes, std::size_t size) noexcept;

// A BMP file fed in pieces of any size, read as far as its rows.
class BmpRowReader {
public:
    // The rows are gathered into rows, bottom row first.
    explicit BmpRowReader(std::array<std::uint8_t, kBmpRowsBytes>& rows) noexcept : rows_(rows) {}

    // Takes the next bytes of the file; returns how many it used: all of
    // them until it is done.
    std::size_t feed(const std::uint8_t* bytes, std::size_t size) noexcept;
    // Refused by its headers, every row is in, or the input has ended.
    [[nodiscard]] bool done() const noexcept { return ended_ || status_ != SCRNCONV_OK || rows_got_ == kBmpRowsBytes; }
    // SCRNCONV_OK until the headers show a refusal.
    [[nodiscard]] scrnconv_status status() const noexcept { return status_; }
    // Ends the input: a file that ended in its headers is refused, and rows
    // that it lacks (at the top of the picture) are colour 0. Later calls
    // give the same answer.
    scrnconv_status finish() noexcept;
    [[nodiscard]] bool ended() const noexcept { return ended_; }
    // The palette entries the file held before its rows, as far as fed.
    [[nodiscard]] const BmpPalette& palette() const noexcept { return palette_; }

private:
    // The headers are in: checked, and the rows located.
    void headers_complete() noexcept;

    std::array<std::uint8_t, kBmpRowsBytes>& rows_;
    std::uint8_t headers_[kBmpHeadersBytes] = {};
    std::size_t headers_got_ = 0;
    // Bytes between the headers and the rows, still to be passed over, and
    // those passed over so far.
    std::uint64_t to_skip_ = 0;
    std::uint64_t skipped_ = 0;
    BmpPalette palette_;
    std::size_t rows_got_ = 0;
    scrnconv_status status_ = SCRNCONV_OK;
    bool ended_ = false;
};

} // namespace scrnconv
