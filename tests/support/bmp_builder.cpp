// SPDX-License-Identifier: MIT
#include "bmp_builder.hpp"

#include "bmp_model.hpp"

#include <fstream>
#include <iterator>
#include <random>

namespace scrnconv::testing {

// Offsets 2 to 5, the file size, and 34 onward, the image size, stay 0. No field is checked, so a
// test can build a header that the reader must refuse.
Bytes make_bmp_header(const BmpFields& f) {
    Bytes h(54, 0);
    h[0] = f.signature[0];
    h[1] = f.signature[1];
    put_u32(h, 10, f.offset);
    put_u32(h, 14, f.info_size);
    put_u32(h, 18, static_cast<std::uint32_t>(f.width));
    put_u32(h, 22, static_cast<std::uint32_t>(f.height));
    put_u16(h, 26, f.planes);
    put_u16(h, 28, f.bpp);
    put_u32(h, 30, f.compression);
    return h;
}

Bytes standard_palette() {
    // Blue, green, red, 0: 0xA8 for each of bits 0, 1, 2 of the entry, 0x54
    // more for bit 3, and brown for entry 6. Written out, not computed, so
    // that it checks the library's own table.
    return {0x00, 0x00, 0x00, 0, 0xA8, 0x00, 0x00, 0, 0x00, 0xA8, 0x00, 0, 0xA8, 0xA8, 0x00, 0,
            0x00, 0x00, 0xA8, 0, 0xA8, 0x00, 0xA8, 0, 0x00, 0x54, 0xA8, 0, 0xA8, 0xA8, 0xA8, 0,
            0x54, 0x54, 0x54, 0, 0xFC, 0x54, 0x54, 0, 0x54, 0xFC, 0x54, 0, 0xFC, 0xFC, 0x54, 0,
            0x54, 0x54, 0xFC, 0, 0xFC, 0x54, 0xFC, 0, 0x54, 0xFC, 0xFC, 0, 0xFC, 0xFC, 0xFC, 0};
}

// Width 5 takes 3 bytes, padded to 4; width 9 takes 5, padded to 8.
std::size_t stride_of(std::int32_t width) { return ((static_cast<std::size_t>(width) + 1) / 2 + 3) & ~std::size_t{3}; }

// The height must not be negative, since the cast would turn it into a huge count.
Bytes random_rows(std::int32_t width, std::int32_t height, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(1, 255);
    Bytes rows(stride_of(width) * static_cast<std::size_t>(height));
    for (auto& b : rows) b = static_cast<std::uint8_t>(byte(random));
    return rows;
}

// The rows land at 54 + 64 = 118 whatever `fields.offset` says, and their length is not compared
// with the declared size.
Bytes standard_file(const BmpFields& fields, const Bytes& rows) {
    return joined({make_bmp_header(fields), standard_palette(), rows});
}

Bytes header_only_bmp(std::int32_t width, std::int32_t height) {
    Bytes bmp = standard_file({.width = width, .height = height}, {});
    // The size field gives the bytes really there, not those the declared picture would need.
    put_u32(bmp, 2, 118);
    return bmp;
}

BitmapPtr load_bmp_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    // The extra parentheses keep this from being parsed as a function declaration.
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    BitmapPtr bitmap;
    // The reason for a refusal is dropped; `bitmap` is then still null.
    bitmap_read_bmp(bytes, bitmap);
    return bitmap;
}

} // namespace scrnconv::testing
