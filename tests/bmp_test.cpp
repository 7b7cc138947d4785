// SPDX-License-Identifier: MIT
// 4-bit BMP files of any size through the Bitmap, the tests' plain model of
// what -f reads and -b writes: the headers, palette and row order that
// writing gives, round trips, the kinds of file that reading accepts and
// why it refuses the others, short files, row padding and headers that
// declare hostile sizes. The library's own reading is bmp_reader_test.cpp's.
#include "bitmap.hpp"
#include "bmp_builder.hpp"
#include "bmp_model.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <random>

namespace scrnconv {
namespace {

using testing::Bytes;

using testing::BmpFields;
using testing::joined;
using testing::make_bmp_header;
using testing::random_rows;
using testing::standard_file;
using testing::standard_palette;
using testing::stride_of;
using testing::u16_at;
using testing::u32_at;

// Row y of the picture is file row height - 1 - y, starting at pixel_offset.
void expect_rows_from(const Bitmap& bitmap, const Bytes& file, std::size_t pixel_offset) {
    const auto row_bytes = static_cast<std::size_t>(bitmap.row_bytes);
    const std::size_t stride = stride_of(bitmap.width);
    for (std::int32_t y = 0; y < bitmap.height; ++y) {
        const std::size_t at = pixel_offset + static_cast<std::size_t>(bitmap.height - 1 - y) * stride;
        ASSERT_LE(at + row_bytes, file.size());
        const Bytes expected(file.begin() + static_cast<std::ptrdiff_t>(at),
                             file.begin() + static_cast<std::ptrdiff_t>(at + row_bytes));
        const Bytes got(bitmap.rows(y), bitmap.rows(y) + row_bytes);
        ASSERT_EQ(got, expected) << "row " << y;
    }
}

Bytes storage_of(const Bitmap& bitmap) {
    return Bytes(bitmap.pixels.data(), bitmap.pixels.data() + bitmap.pixels.size());
}

BitmapPtr random_bitmap(std::int32_t width, std::int32_t height, unsigned seed) {
    BitmapPtr bitmap = bitmap_create(width, height);
    if (!bitmap) return bitmap;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> colour(0, 15);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) bitmap_set_pixel(*bitmap, x, y, colour(random));
    }
    return bitmap;
}

BitmapPtr read_bytes(const Bytes& file) {
    BitmapPtr bitmap;
    bitmap_read_bmp(file, bitmap);
    return bitmap;
}

BmpRefusal refusal_of(const Bytes& file) {
    BitmapPtr bitmap;
    return bitmap_read_bmp(file, bitmap);
}

Bytes written(const Bitmap& bitmap) {
    Bytes file;
    EXPECT_TRUE(bitmap_write_bmp(bitmap, file));
    return file;
}

// ---------------------------------------------------------------- saving

TEST(BmpSave, ScreenFileHasTheFixedHeadersPaletteAndBottomRowFirst) {
    BitmapPtr bitmap = random_bitmap(320, 200, 11);
    ASSERT_NE(bitmap, nullptr);
    const Bytes file = written(*bitmap);
    ASSERT_EQ(file.size(), 32118u);

    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(u32_at(file, 2), 32118u);
    EXPECT_EQ(u32_at(file, 6), 0u); // both reserved fields
    EXPECT_EQ(u32_at(file, 10), 118u);
    EXPECT_EQ(u32_at(file, 14), 40u);
    EXPECT_EQ(u32_at(file, 18), 320u);
    EXPECT_EQ(u32_at(file, 22), 200u);
    EXPECT_EQ(u16_at(file, 26), 1u);
    EXPECT_EQ(u16_at(file, 28), 4u);
    EXPECT_EQ(u32_at(file, 30), 0u);
    EXPECT_EQ(u32_at(file, 34), 32000u);
    for (std::size_t at = 38; at < 54; ++at) EXPECT_EQ(file[at], 0) << "offset " << at;

    // Red, green, blue of each entry: 0xA8 for each of bits 2, 1, 0, plus
    // 0x54 for bit 3, but a brown rather than a dark yellow for entry 6.
    const std::uint8_t rgb[16][3] = {{0x00, 0x00, 0x00}, {0x00, 0x00, 0xA8}, {0x00, 0xA8, 0x00}, {0x00, 0xA8, 0xA8},
                                     {0xA8, 0x00, 0x00}, {0xA8, 0x00, 0xA8}, {0xA8, 0x54, 0x00}, {0xA8, 0xA8, 0xA8},
                                     {0x54, 0x54, 0x54}, {0x54, 0x54, 0xFC}, {0x54, 0xFC, 0x54}, {0x54, 0xFC, 0xFC},
                                     {0xFC, 0x54, 0x54}, {0xFC, 0x54, 0xFC}, {0xFC, 0xFC, 0x54}, {0xFC, 0xFC, 0xFC}};
    for (std::size_t i = 0; i < 16; ++i) {
        const std::size_t at = 54 + 4 * i;
        EXPECT_EQ(file[at], rgb[i][2]) << "blue of entry " << i;
        EXPECT_EQ(file[at + 1], rgb[i][1]) << "green of entry " << i;
        EXPECT_EQ(file[at + 2], rgb[i][0]) << "red of entry " << i;
        EXPECT_EQ(file[at + 3], 0) << "entry " << i;
    }
    EXPECT_EQ(Bytes(file.begin() + 78, file.begin() + 82), (Bytes{0x00, 0x54, 0xA8, 0x00}));
    EXPECT_EQ(Bytes(file.begin() + 54, file.begin() + 118), standard_palette());

    EXPECT_EQ(Bytes(file.begin() + 118, file.begin() + 278), Bytes(bitmap->rows(199), bitmap->rows(199) + 160));
    expect_rows_from(*bitmap, file, 118);
}

TEST(BmpSave, RowsArePaddedToFourBytes) {
    // Expected file sizes worked out by hand: 118 + padded row x height.
    const struct {
        std::int32_t width, height;
        std::uint32_t file_size;
    } cases[] = {{3, 2, 126},  {1, 1, 122},   {8, 3, 130}, {9, 2, 134},
                 {17, 1, 130}, {320, 1, 278}, {0, 5, 118}, {7, 0, 118}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        BitmapPtr bitmap = random_bitmap(c.width, c.height, 5);
        ASSERT_NE(bitmap, nullptr);
        Bytes file;
        ASSERT_TRUE(bitmap_write_bmp(*bitmap, file));
        ASSERT_EQ(file.size(), c.file_size);
        EXPECT_EQ(u32_at(file, 2), c.file_size);
        EXPECT_EQ(u32_at(file, 34), c.file_size - 118);
        // The padding is zeros.
        const auto row_bytes = static_cast<std::size_t>(bitmap->row_bytes);
        const std::size_t stride = stride_of(c.width);
        for (std::size_t at = 118; at < file.size(); ++at) {
            if ((at - 118) % stride >= row_bytes) {
                EXPECT_EQ(file[at], 0) << "offset " << at;
            }
        }
        expect_rows_from(*bitmap, file, 118);

        BitmapPtr loaded = read_bytes(file);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->width, c.width);
        EXPECT_EQ(loaded->height, c.height);
        EXPECT_EQ(storage_of(*loaded), storage_of(*bitmap));
    }
}

TEST(BmpSave, ThreeByTwoFileLayout) {
    BitmapPtr bitmap = bitmap_create(3, 2);
    ASSERT_NE(bitmap, nullptr);
    bitmap_set_pixel(*bitmap, 0, 0, 1);
    bitmap_set_pixel(*bitmap, 1, 0, 2);
    bitmap_set_pixel(*bitmap, 2, 0, 3);
    bitmap_set_pixel(*bitmap, 0, 1, 4);
    bitmap_set_pixel(*bitmap, 2, 1, 5);
    Bytes file;
    ASSERT_TRUE(bitmap_write_bmp(*bitmap, file));
    ASSERT_EQ(file.size(), 126u);
    EXPECT_EQ(Bytes(file.begin() + 118, file.end()), (Bytes{0x40, 0x50, 0, 0, 0x12, 0x30, 0, 0}));
}

TEST(BmpSave, PictureTooLargeForTheSizeFieldsIsRefused) {
    // 4 rows of 2^30 bytes: more than a 32-bit file size can count. The
    // block is never written, so it costs no memory where it can be had.
    BitmapPtr bitmap = bitmap_create(INT32_MAX, 4);
    if (!bitmap) GTEST_SKIP() << "a 4 GiB block can't be had here";
    Bytes file;
    EXPECT_FALSE(bitmap_write_bmp(*bitmap, file));
    EXPECT_TRUE(file.empty());
}

TEST(BmpSave, PictureOfEmptyRowsIsJustTheHeaders) {
    // Two thousand million rows of no bytes: the file is the 118 bytes of
    // headers and palette, with the height as declared.
    BitmapPtr bitmap = bitmap_create(0, INT32_MAX);
    ASSERT_NE(bitmap, nullptr);
    Bytes file;
    ASSERT_TRUE(bitmap_write_bmp(*bitmap, file));
    ASSERT_EQ(file.size(), 118u);
    EXPECT_EQ(u32_at(file, 22), static_cast<std::uint32_t>(INT32_MAX));
    EXPECT_EQ(u32_at(file, 34), 0u);
}

// --------------------------------------------------------------- loading

TEST(BmpLoad, SavedPictureLoadsBackUnchanged) {
    BitmapPtr bitmap = random_bitmap(320, 200, 99);
    ASSERT_NE(bitmap, nullptr);
    BitmapPtr loaded = read_bytes(written(*bitmap));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->width, 320);
    EXPECT_EQ(loaded->height, 200);
    EXPECT_EQ(loaded->row_bytes, 160);
    EXPECT_EQ(loaded->planar, 0);
    EXPECT_EQ(storage_of(*loaded), storage_of(*bitmap));
}

TEST(BmpLoad, PaddingBytesOfTheFileStayOutOfThePicture) {
    const BmpFields fields{.width = 3, .height = 2};
    const Bytes rows{0x12, 0x30, 0xEE, 0xEE, 0x45, 0x60, 0xEE, 0xEE};
    BitmapPtr bitmap = read_bytes(standard_file(fields, rows));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(storage_of(*bitmap), (Bytes{0x45, 0x60, 0x12, 0x30}));
}

TEST(BmpLoad, PaletteOfTheFilePlaysNoPart) {
    const BmpFields fields{.width = 16, .height = 3};
    const Bytes rows = random_rows(16, 3, 8);
    const Bytes standard = standard_palette();
    Bytes reversed;
    for (std::size_t entry = 16; entry-- > 0;) {
        reversed.insert(reversed.end(), standard.begin() + static_cast<std::ptrdiff_t>(4 * entry),
                        standard.begin() + static_cast<std::ptrdiff_t>(4 * entry + 4));
    }
    for (const Bytes& palette : {reversed, Bytes(64, 0xFF), Bytes(64, 0x00)}) {
        const Bytes file = joined({make_bmp_header(fields), palette, rows});
        BitmapPtr bitmap = read_bytes(file);
        ASSERT_NE(bitmap, nullptr);
        expect_rows_from(*bitmap, file, 118);
    }
}

TEST(BmpLoad, LongerInformationHeaderOrShorterPaletteWithTheRightOffset) {
    const struct {
        std::uint32_t info_size;
        std::size_t palette_entries;
    } cases[] = {{40, 16}, {108, 16}, {124, 16}, {40, 2}, {124, 2}, {40, 0}};
    const Bytes rows = random_rows(10, 4, 21);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "header " << c.info_size << ", " << c.palette_entries << " colours");
        // What follows the first 40 bytes of a longer header is never read:
        // bytes that would wreck the picture if it were.
        const Bytes rest_of_info(c.info_size - 40, 0xEE);
        const Bytes standard = standard_palette();
        const Bytes palette(standard.begin(), standard.begin() + static_cast<std::ptrdiff_t>(4 * c.palette_entries));
        const auto offset = static_cast<std::uint32_t>(14 + c.info_size + palette.size());
        const BmpFields fields{.width = 10, .height = 4, .offset = offset, .info_size = c.info_size};
        const Bytes file = joined({make_bmp_header(fields), rest_of_info, palette, rows});
        BitmapPtr bitmap = read_bytes(file);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->width, 10);
        EXPECT_EQ(bitmap->height, 4);
        expect_rows_from(*bitmap, file, offset);
    }
}

// Files in the shapes that real writers use, made by
// tests/fixtures/make-fixtures: a 13 x 5 picture whose pixel (x, y) has colour
// number (x + 4 y) mod N, N being the number of palette entries.
TEST(BmpLoad, FixturesInEachShapeOfRealWritersLoad) {
    const struct {
        const char* name;
        std::uint32_t info_size;
        std::uint32_t entries;
    } cases[] = {{"bmp40-16colours.bmp", 40, 16}, {"bmp40-2colours.bmp", 40, 2},     {"bmp108-16colours.bmp", 108, 16},
                 {"bmp108-5colours.bmp", 108, 5}, {"bmp124-16colours.bmp", 124, 16}, {"bmp124-3colours.bmp", 124, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = testing::fixture_file(c.name).string();
        const Bytes file = testing::read_file(path);
        ASSERT_GE(file.size(), 54u);
        // The fixture is the shape it is named for.
        EXPECT_EQ(u32_at(file, 14), c.info_size);
        EXPECT_EQ(u32_at(file, 10), 14 + c.info_size + 4 * c.entries);

        BitmapPtr bitmap = read_bytes(file);
        ASSERT_NE(bitmap, nullptr);
        ASSERT_EQ(bitmap->width, 13);
        ASSERT_EQ(bitmap->height, 5);
        for (std::int32_t y = 0; y < 5; ++y) {
            for (std::int32_t x = 0; x < 13; ++x) {
                const auto expected = static_cast<int>(static_cast<std::uint32_t>(x + 4 * y) % c.entries);
                EXPECT_EQ(bitmap_get_pixel(*bitmap, x, y), expected) << "pixel " << x << ", " << y;
            }
        }
    }
}

TEST(BmpLoad, OtherKindsOfFileAreRejected) {
    const Bytes rows = random_rows(4, 2, 3);
    ASSERT_NE(read_bytes(standard_file(BmpFields{}, rows)), nullptr) << "the fixture itself loads";
    const struct {
        const char* what;
        BmpFields fields;
        BmpRefusal why;
    } cases[] = {
        {"8 bits per pixel", {.bpp = 8}, BmpRefusal::not_four_bits},
        {"1 bit per pixel", {.bpp = 1}, BmpRefusal::not_four_bits},
        {"4-bit run-length", {.compression = 2}, BmpRefusal::compressed},
        {"bit fields", {.compression = 3}, BmpRefusal::compressed},
        {"2 colour planes", {.planes = 2}, BmpRefusal::not_one_plane},
        {"0 colour planes", {.planes = 0}, BmpRefusal::not_one_plane},
        {"top row first", {.height = -2}, BmpRefusal::top_down},
        {"height -2^31", {.height = INT32_MIN}, BmpRefusal::top_down},
        {"no signature", {.signature = {'M', 'B'}}, BmpRefusal::no_signature},
        {"half a signature", {.signature = {'B', 'A'}}, BmpRefusal::no_signature},
        {"negative width", {.width = -4}, BmpRefusal::negative_width},
        // The signature is checked first, then the fields in their order.
        {"8 bits, compressed", {.bpp = 8, .compression = 1}, BmpRefusal::not_four_bits},
        {"no signature, 8 bits", {.bpp = 8, .signature = {'M', 'B'}}, BmpRefusal::no_signature},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of(standard_file(c.fields, rows)), c.why) << c.what;
    }
}

TEST(BmpLoad, FileEndingInsideItsHeadersIsNone) {
    const Bytes file = standard_file(BmpFields{}, random_rows(4, 2, 4));
    for (const std::size_t length : {0u, 1u, 2u, 14u, 30u, 53u}) {
        const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_EQ(refusal_of(cut), BmpRefusal::cut_in_headers) << length << " bytes";
    }
    // With the headers whole, the missing pixel rows are just colour 0.
    BitmapPtr headers_only = read_bytes(Bytes(file.begin(), file.begin() + 54));
    ASSERT_NE(headers_only, nullptr);
    EXPECT_EQ(storage_of(*headers_only), Bytes(4, 0));
}

TEST(BmpLoad, FileEndingInsideThePixelDataLeavesTheTopRowsZero) {
    const BmpFields fields{.width = 320, .height = 200};
    const Bytes whole = standard_file(fields, random_rows(320, 200, 6));
    // 150 whole rows (picture rows 199 to 50), then half of row 49.
    const std::size_t length = 118 + 150 * 160 + 80;
    const Bytes file(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    BitmapPtr bitmap = read_bytes(file);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_EQ(bitmap->height, 200);
    for (std::int32_t y = 0; y < 200; ++y) {
        const std::size_t at = 118 + static_cast<std::size_t>(199 - y) * 160;
        Bytes expected(160, 0);
        if (y >= 49) {
            const std::size_t held = std::min<std::size_t>(160, length - at);
            std::copy_n(whole.begin() + static_cast<std::ptrdiff_t>(at), held, expected.begin());
        }
        ASSERT_EQ(Bytes(bitmap->rows(y), bitmap->rows(y) + 160), expected) << "row " << y;
    }
}

TEST(BmpLoad, OffsetInsideTheHeadersTakesTheRowsFromThere) {
    for (const std::uint32_t offset : {0u, 14u, 53u}) {
        SCOPED_TRACE(::testing::Message() << "offset " << offset);
        const BmpFields fields{.width = 4, .height = 2, .offset = offset};
        const Bytes file = standard_file(fields, random_rows(4, 2, 1));
        BitmapPtr bitmap = read_bytes(file);
        ASSERT_NE(bitmap, nullptr);
        expect_rows_from(*bitmap, file, offset);
    }
}

TEST(BmpLoad, HeadersDeclaringHostileSizes) {
    // Either the block can be had and the rows the file lacks are 0, or none.
    const struct { std::int32_t width, height; } maybe[] = {{65535, 65535}, {INT32_MAX, 1}};
    for (const auto& size : maybe) {
        SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
        BitmapPtr bitmap = read_bytes(standard_file({.width = size.width, .height = size.height}, {}));
        if (!bitmap) continue;
        EXPECT_EQ(bitmap->width, size.width);
        EXPECT_EQ(bitmap->height, size.height);
        EXPECT_EQ(bitmap_get_pixel(*bitmap, 0, 0), 0);
        EXPECT_EQ(bitmap_get_pixel(*bitmap, size.width - 1, size.height - 1), 0);
    }

    EXPECT_EQ(refusal_of(standard_file({.width = INT32_MAX, .height = INT32_MAX}, {})), BmpRefusal::no_memory);

    const struct { std::int32_t width, height; } empty[] = {{0, INT32_MAX}, {320, 0}, {0, 0}};
    for (const auto& size : empty) {
        SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
        BitmapPtr bitmap = read_bytes(standard_file({.width = size.width, .height = size.height}, {}));
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->width, size.width);
        EXPECT_EQ(bitmap->height, size.height);
        EXPECT_EQ(bitmap->pixels.size(), 0);
    }
}

} // namespace
} // namespace scrnconv
