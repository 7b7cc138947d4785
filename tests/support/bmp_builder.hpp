// SPDX-License-Identifier: MIT
// BMP files built byte by byte for tests: headers with any field set, the
// fixed palette, rows of noise; and files on disk read into a Bitmap.
#pragma once

#include "bytes.hpp"

#include "bitmap.hpp"

#include <array>
#include <cstdint>
#include <filesystem>

namespace scrnconv::testing {

struct BmpFields {
    std::int32_t width = 4;
    std::int32_t height = 2;
    std::uint16_t bpp = 4;
    std::uint32_t compression = 0;
    std::uint16_t planes = 1;
    std::uint32_t offset = 118;
    std::uint32_t info_size = 40;
    std::array<std::uint8_t, 2> signature{'B', 'M'};
};

// The 14-byte file header and the first 40 bytes of the information header.
Bytes make_bmp_header(const BmpFields& fields);
// The 64 bytes of the palette that -b writes.
Bytes standard_palette();
// Bytes a row takes in a file: two pixels a byte, padded to 4 bytes.
std::size_t stride_of(std::int32_t width);
// Pixel rows as a file holds them, every byte (padding too) non-zero so that
// a byte left 0 stands out.
Bytes random_rows(std::int32_t width, std::int32_t height, unsigned seed);
// A complete file: headers, the fixed palette, then the rows at 118.
Bytes standard_file(const BmpFields& fields, const Bytes& rows);
// Headers and palette only, 118 bytes, of a file declaring this size.
Bytes header_only_bmp(std::int32_t width, std::int32_t height);

// The picture of a BMP file on disk, as the library reads it; none when it
// refuses the file or there is none.
BitmapPtr load_bmp_file(const std::filesystem::path& path);

} // namespace scrnconv::testing
