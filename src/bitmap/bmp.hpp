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
inline constexpr std::array<std::uint8_t, 64> kBmpPalette = {
    0x00, 0x00, 0x00, 0, 0xA8, 0x00, 0x00, 0, 0x00, 0xA8, 0x00, 0, 0xA8, 0xA8, 0x00, 0,
    0x00, 0x00, 0xA8, 0, 0xA8, 0x00, 0xA8, 0, 0x00, 0x54, 0xA8, 0, 0xA8, 0xA8, 0xA8, 0,
    0x54, 0x54, 0x54, 0, 0xFC, 0x54, 0x54, 0, 0x54, 0xFC, 0x54, 0, 0xFC, 0xFC, 0x54, 0,
    0x54, 0x54, 0xFC, 0, 0xFC, 0x54, 0xFC, 0, 0x54, 0xFC, 0xFC, 0, 0xFC, 0xFC, 0xFC, 0,
};

// Why a file is not read as a picture. The converter reports them all alike
// ("Can't find input bitmap, or not 16 colours!"); tests tell them apart.
enum class BmpRefusal {
    none,
    cut_in_headers,      // fewer than 54 bytes
    no_signature,        // not "BM"
    not_one_plane,       // colour planes other than 1
    not_four_bits,       // bits per pixel other than 4
    compressed,          // any compression: run-length coding, bit fields
    top_down,            // a negative height: rows top row first
    negative_width,
    no_memory,           // the declared picture's storage can't be had
    offset_unreachable,  // the pixel data lies inside the headers and the input can't seek back
    read_error,
};

struct BmpHeader {
    std::uint32_t pixel_offset = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Reads the file and information headers (54 bytes) and checks them.
BmpRefusal read_bmp_header(ByteReader& reader, BmpHeader& header) noexcept;
// Moves the reader to the pixel data, by reading forward where it can, so
// that inputs which can't seek (pipes) still work; only an offset inside the
// headers needs a seek back.
BmpRefusal reach_pixel_data(ByteReader& reader, std::uint32_t pixel_offset) noexcept;

// The headers and palette that -b writes, for a picture of this size whose
// rows take image_bytes.
void write_bmp_headers(std::uint8_t* out, std::int32_t width, std::int32_t height,
                       std::uint32_t image_bytes) noexcept;

// Bytes a pixel row takes in the file: the packed row padded to 4 bytes.
std::int64_t bmp_row_stride(const Bitmap& bitmap) noexcept;

// A new packed bitmap with the picture of a BMP file of any size, or the
// reason there is none. Rows that the file does not hold stay colour 0.
BmpRefusal bitmap_read_bmp(ByteSource& source, BitmapPtr& bitmap) noexcept;
// The same, the headers read: the picture they describe.
BmpRefusal read_bmp_picture(ByteReader& reader, const BmpHeader& header, BitmapPtr& bitmap) noexcept;
// Writes a packed bitmap as a BMP file; false when it is planar, too large
// for the format, or a write failed.
bool bitmap_write_bmp(const Bitmap& bitmap, ByteSink& sink) noexcept;

} // namespace scrnconv
