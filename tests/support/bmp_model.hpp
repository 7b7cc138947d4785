// SPDX-License-Identifier: MIT
// 4-bit BMP files of any size read into and written from the Bitmap, the
// plain way: the model that the library's BMP reading is held to. Layout
// and checks as the converter has them: "BM", colour planes 1, 4 bits a
// pixel, no compression, rows bottom row first and padded to 4 bytes, read
// from the pixel data offset; the file's palette is ignored.
#pragma once

#include "bitmap.hpp"
#include "bytes.hpp"

#include <cstdint>
#include <span>

namespace scrnconv {

// Why a file is not read as a picture. The converter reports them all alike
// ("Can't find input bitmap, or not 16 colours!"); tests tell them apart.
enum class BmpRefusal {
    none,
    cut_in_headers, // fewer than 54 bytes
    no_signature,   // not "BM"
    not_one_plane,  // colour planes other than 1
    not_four_bits,  // bits per pixel other than 4
    compressed,     // any compression: run-length coding, bit fields
    top_down,       // a negative height: rows top row first
    negative_width,
    no_memory, // the declared picture's storage can't be had
};

// A new packed bitmap with the picture of a BMP file of any size, or the
// reason there is none. Rows that the file does not hold stay colour 0.
BmpRefusal bitmap_read_bmp(std::span<const std::uint8_t> file, BitmapPtr& bitmap);
// The file -b would write for this packed bitmap, rows padded to 4 bytes;
// false when it is planar or too large for the format's size fields.
bool bitmap_write_bmp(const Bitmap& bitmap, testing::Bytes& file);

} // namespace scrnconv
