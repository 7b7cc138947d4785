// The 4-bit BMP files that the converter reads and writes.
//
// Layout, all numbers little-endian:
//
//   offset  size  field                     written      checked on reading
//        0     2  signature "BM"            "BM"         must be "BM"
//        2     4  file size                 118 + image  -
//       10     4  pixel data offset         118          rows are read from here
//       14     4  information header size   40           - (only 40 bytes used)
//       18     4  width, signed             width        becomes the width
//       22     4  height, signed            height       must be >= 0 (bottom-up)
//       26     2  colour planes             1            must be 1
//       28     2  bits per pixel            4            must be 4
//       30     4  compression               0            must be 0
//       34     4  image size                stride x h   -
//    38-53        resolutions, colour counts 0           -
//       54    64  palette, 16 x (B, G, R, 0) fixed       never read
//      118        pixel rows, bottom row first, each padded to 4 bytes
//
// The palette of a file is ignored: a pixel value is the colour number.
#pragma once

#include "bitmap/bitmap.hpp"
#include "io/byte_stream.hpp"

#include <array>
#include <cstdint>

namespace scrnconv {

constexpr std::int64_t kBmpHeadersBytes = 54;
constexpr std::int64_t kBmpPixelOffset = 118;

// The palette written into every file, entry 0 first: blue, green, red, 0.
extern const std::array<std::uint8_t, 64> kBmpPalette;

// Bytes a pixel row takes in the file: the packed row padded to 4 bytes.
std::int64_t bmp_row_stride(const Bitmap& bitmap) noexcept;

// A new packed bitmap with the picture of a BMP file; none when the file is
// not an uncompressed bottom-up 4-bit BMP, ends inside its headers, can't
// reach its pixel data offset, fails to read, or its bitmap can't be had.
// Rows that the file does not hold stay colour 0.
BitmapPtr bitmap_read_bmp(ByteSource& source) noexcept;
// Writes a packed bitmap as a BMP file; false when it is planar, too large
// for the format, or a write failed.
bool bitmap_write_bmp(const Bitmap& bitmap, ByteSink& sink) noexcept;

// The same by file name. Saving returns 1 when the file was written
// completely and closed, 0 otherwise; a planar bitmap or none opens nothing.
BitmapPtr bitmap_load_bmp(const char* name) noexcept;
int bitmap_save_bmp(const Bitmap* bitmap, const char* name) noexcept;

} // namespace scrnconv
