// SPDX-License-Identifier: MIT
// The Bitmap operations, the tests' plain model of a picture: creation and
// its size limits, pixel access at the edges and the half-byte layout,
// filling against a per-pixel model, and the one-way turn into four planes.
#include "bitmap.hpp"
#include "bmp_model.hpp"
#include "bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

namespace scrnconv {
namespace {

using testing::Bytes;

// Checks bitmaps both through their pixel calls and by their raw bytes, so that a stray write into
// a neighbouring pixel or an unused half byte shows up too. Tests paint a picture, take a copy of
// its bytes or colours, run one operation and compare with what a simple per-pixel rule predicts.
// The copies have to be taken before the operation, above all before bitmap_to_planes(), after
// which the pixel calls answer -1.
Bytes storage_of(const Bitmap& bitmap) {
    const auto* begin = bitmap.pixels.data();
    return Bytes(begin, begin + bitmap.pixels.size());
}

// Every pixel set to a colour from a fixed seed, so failures repeat.
void paint_random(Bitmap& bitmap, unsigned seed) {
    std::mt19937 random(seed);
    // The standard fixes the generator's sequence but not how the distribution maps it, so a seed
    // repeats its picture with the same library, not necessarily with another.
    std::uniform_int_distribution<int> colour(0, 15);
    for (std::int32_t y = 0; y < bitmap.height; ++y) {
        for (std::int32_t x = 0; x < bitmap.width; ++x) bitmap_set_pixel(bitmap, x, y, colour(random));
    }
}

// Goes row by row, so the colour of pixel (x, y) is at y * width + x, the index the fill and plane
// tests use.
std::vector<int> colours_of(const Bitmap& bitmap) {
    std::vector<int> colours;
    for (std::int32_t y = 0; y < bitmap.height; ++y) {
        for (std::int32_t x = 0; x < bitmap.width; ++x) colours.push_back(bitmap_get_pixel(bitmap, x, y));
    }
    return colours;
}

// ---------------------------------------------------------------- creating

TEST(BitmapCreate, ScreenSizeIsPackedTwoPixelsAByteAndAllColourZero) {
    BitmapPtr bitmap = bitmap_create(320, 200);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->width, 320);
    EXPECT_EQ(bitmap->height, 200);
    EXPECT_EQ(bitmap->row_bytes, 160);
    EXPECT_EQ(bitmap->planar, 0);
    ASSERT_EQ(bitmap->pixels.size(), 32000);
    EXPECT_EQ(bitmap->rows(0), bitmap->pixels.data());
    EXPECT_EQ(bitmap->rows(1) - bitmap->rows(0), 160);
    // 199 * 160 + 160 = 32000: the last row ends where the storage ends, with no padding between
    // or after rows.
    EXPECT_EQ(bitmap->rows(199) + 160, bitmap->pixels.data() + 32000);
    const Bytes storage = storage_of(*bitmap);
    EXPECT_EQ(storage, Bytes(32000, 0));
}

TEST(BitmapCreate, ZeroWidthOrHeightIsAValidEmptyBitmap) {
    // A width of 0 gives rows of 0 bytes, so even a height of INT32_MAX needs no storage and must
    // not be refused as too large.
    const struct { std::int32_t width, height; } cases[] = {{0, 0}, {0, 200}, {320, 0}, {0, INT32_MAX}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        BitmapPtr bitmap = bitmap_create(c.width, c.height);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->width, c.width);
        EXPECT_EQ(bitmap->height, c.height);
        EXPECT_EQ(bitmap->pixels.size(), 0);
        EXPECT_EQ(bitmap_get_pixel(*bitmap, 0, 0), -1);
    }
}

TEST(BitmapCreate, EveryNegativeWidthOrHeightFails) {
    // -1 gives rows of 0 bytes and -1 x 0 a block of 0 bytes, both of which
    // would pass for a valid empty bitmap if only the storage size counted.
    const struct {
        std::int32_t width, height;
    } cases[] = {{-1, 200},        {-2, 200}, {-3, 200}, {INT32_MIN, 200}, {320, -1},
                 {320, INT32_MIN}, {-1, -1},  {-1, 0},   {-2, 0},          {0, -1}};
    // A width of -2 gives rows of -1 byte: times 200 that is -200, but times 0 it is 0, so the
    // sign of the storage size alone would let -2 x 0 through.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        EXPECT_EQ(bitmap_create(c.width, c.height), nullptr);
    }
}

TEST(BitmapCreate, PackedRowLengthUsesFloorDivision) {
    // Division that truncates toward zero would give 0 for -2 and -3.
    const struct {
        std::int64_t width, row_bytes;
    } cases[] = {{0, 0},
                 {1, 1},
                 {2, 1},
                 {3, 2},
                 {319, 160},
                 {320, 160},
                 {INT32_MAX, 1073741824},
                 {-1, 0},
                 {-2, -1},
                 {-3, -1},
                 {-4, -2},
                 {INT32_MIN, -1073741824}};
    // The expected values are (width + 1) / 2 rounded down. For INT32_MAX the sum is 2147483648,
    // one past the 32-bit range, hence the 64-bit fields; for -4 it is -3, whose half rounds down
    // to -2.
    for (const auto& c : cases) {
        EXPECT_EQ(packed_row_bytes(c.width), c.row_bytes) << "width " << c.width;
    }
}

TEST(BitmapCreate, StorageTooLargeToHaveFailsWithoutCrashing) {
    // Rows of 1073741824 bytes times INT32_MAX rows is about 2.3e18 bytes, which still fits a
    // signed 64-bit integer, so this failure can't rely on the product overflowing.
    EXPECT_EQ(bitmap_create(INT32_MAX, INT32_MAX), nullptr);
}

// ---------------------------------------------------------- pixel access

TEST(BitmapPixel, OutsideThePictureReadsAndWritesNothing) {
    BitmapPtr bitmap = bitmap_create(320, 200);
    ASSERT_NE(bitmap, nullptr);
    paint_random(*bitmap, 1);
    const Bytes before = storage_of(*bitmap);
    // Some of these would still land inside the storage: column 320 of row 0 falls on byte 160,
    // the first byte of row 1. Each coordinate therefore needs its own bound; checking the byte
    // offset isn't enough.
    const struct {
        std::int32_t x, y;
    } outside[] = {{-1, 0},    {320, 0},  {0, -1},    {0, 200},       {-1, -1},       {320, 200},     {-1, 199},
                   {320, 199}, {319, -1}, {319, 200}, {INT32_MIN, 0}, {INT32_MAX, 0}, {0, INT32_MIN}, {0, INT32_MAX}};
    for (const auto& p : outside) {
        SCOPED_TRACE(::testing::Message() << "(" << p.x << ", " << p.y << ")");
        EXPECT_EQ(bitmap_get_pixel(*bitmap, p.x, p.y), -1);
        EXPECT_EQ(bitmap_set_pixel(*bitmap, p.x, p.y, 7), -1);
    }
    EXPECT_EQ(storage_of(*bitmap), before);
}

TEST(BitmapPixel, LastPixelOfTheScreenWorks) {
    BitmapPtr bitmap = bitmap_create(320, 200);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap_set_pixel(*bitmap, 319, 199, 7), 7);
    EXPECT_EQ(bitmap_get_pixel(*bitmap, 319, 199), 7);
    // Byte 199 * 160 + 319 / 2 = 31999. Column 319 is odd and takes the low half, while column 318
    // shares the byte and must stay 0.
    EXPECT_EQ(bitmap->pixels.data()[31999], 0x07);
    EXPECT_EQ(bitmap_get_pixel(*bitmap, 318, 199), 0);
}

TEST(BitmapPixel, EvenColumnIsTheHighHalfOddColumnTheLowHalf) {
    BitmapPtr bitmap = bitmap_create(320, 200);
    ASSERT_NE(bitmap, nullptr);
    // Starting from all ones shows that a write clears the old colour first: merely OR-ing 0x2
    // into the high half would leave 0xFF.
    std::memset(bitmap->pixels.data(), 0xFF, 32000);
    std::uint8_t* row = bitmap->rows(3);

    EXPECT_EQ(bitmap_set_pixel(*bitmap, 0, 3, 0x2), 0x2);
    EXPECT_EQ(row[0], 0x2F);
    EXPECT_EQ(bitmap_set_pixel(*bitmap, 1, 3, 0xA), 0xA);
    EXPECT_EQ(row[0], 0x2A);
    EXPECT_EQ(bitmap_get_pixel(*bitmap, 0, 3), 0x2);
    EXPECT_EQ(bitmap_get_pixel(*bitmap, 1, 3), 0xA);

    // Poked in directly, so that reading is checked without relying on bitmap_set_pixel(). Byte 5
    // holds columns 10 and 11.
    row[5] = 0x5C;
    EXPECT_EQ(bitmap_get_pixel(*bitmap, 10, 3), 0x5);
    EXPECT_EQ(bitmap_get_pixel(*bitmap, 11, 3), 0xC);

    // Nothing but byte 0 and the poked byte 5 of row 3 moved.
    Bytes expected(32000, 0xFF);
    expected[3 * 160] = 0x2A;
    expected[3 * 160 + 5] = 0x5C;
    EXPECT_EQ(storage_of(*bitmap), expected);
}

TEST(BitmapPixel, OnlyTheLowFourBitsOfTheColourAreStored) {
    BitmapPtr bitmap = bitmap_create(4, 1);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap_set_pixel(*bitmap, 0, 0, 0x13), 0x13);
    EXPECT_EQ(bitmap_set_pixel(*bitmap, 1, 0, 0x1F0), 0x1F0);
    // The call returns the colour as passed, not as stored, so this -1 looks just like the answer
    // for a pixel outside the picture. Only the read below, which gives 15, shows that the write
    // happened.
    EXPECT_EQ(bitmap_set_pixel(*bitmap, 2, 0, -1), -1);
    EXPECT_EQ(bitmap_get_pixel(*bitmap, 0, 0), 3);
    EXPECT_EQ(bitmap_get_pixel(*bitmap, 1, 0), 0);
    EXPECT_EQ(bitmap_get_pixel(*bitmap, 2, 0), 15);
    EXPECT_EQ(storage_of(*bitmap), (Bytes{0x30, 0xF0}));
}

TEST(BitmapPixel, OddWidthNeverTouchesTheLowHalfOfTheLastByte) {
    BitmapPtr bitmap = bitmap_create(5, 2);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_EQ(bitmap->row_bytes, 3);
    // A loaded bitmap may hold anything there.
    bitmap->rows(1)[2] = 0x0C;

    for (std::int32_t y = 0; y < 2; ++y) {
        for (std::int32_t x = 0; x < 5; ++x) bitmap_set_pixel(*bitmap, x, y, 0xF);
    }
    // Five pixels take two and a half bytes. The spare half stays 0 in row 0 and keeps its C in
    // row 1.
    EXPECT_EQ(storage_of(*bitmap), (Bytes{0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xFC}));
    EXPECT_EQ(bitmap_get_pixel(*bitmap, 5, 1), -1);
    EXPECT_EQ(bitmap_set_pixel(*bitmap, 5, 0, 9), -1);

    bitmap_fill(*bitmap, 0, 0, 4, 1, 0x3);
    EXPECT_EQ(storage_of(*bitmap), (Bytes{0x33, 0x33, 0x30, 0x33, 0x33, 0x3C}));
    // The right edge is cut from 100 to column 4, which is the high half of byte 2, so 0x30
    // becomes 0x00 and 0x3C becomes 0x0C.
    bitmap_fill(*bitmap, 4, 0, 100, 1, 0x0);
    EXPECT_EQ(storage_of(*bitmap), (Bytes{0x33, 0x33, 0x00, 0x33, 0x33, 0x0C}));
}

// ------------------------------------------------------------------ filling

struct Rectangle {
    // Both corners belong to the rectangle: {3, 3, 3, 3} is one pixel, and x0 > x1 or y0 > y1
    // holds none.
    std::int32_t x0, y0, x1, y1;
};

// Fills a painted bitmap and compares every pixel with a copy changed by a plain inside-or-outside
// test. The ASSERT leaves only this helper when creation fails; the calling loop goes on to its
// next case.
void expect_fill_matches_model(std::int32_t width, std::int32_t height, const Rectangle& r) {
    SCOPED_TRACE(::testing::Message() << width << " x " << height << ", fill (" << r.x0 << ", " << r.y0 << ")-(" << r.x1
                                      << ", " << r.y1 << ")");
    BitmapPtr bitmap = bitmap_create(width, height);
    ASSERT_NE(bitmap, nullptr);
    paint_random(*bitmap, 7);
    // The unused low half of an odd row's last byte must survive as well.
    if (width % 2 != 0) {
        for (std::int32_t y = 0; y < height; ++y) bitmap->rows(y)[bitmap->row_bytes - 1] |= 0x05;
    }
    const Bytes before = storage_of(*bitmap);
    std::vector<int> expected = colours_of(*bitmap);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            // Only comparisons, no widths or sums of the corners, so the model itself can't
            // overflow for rectangles that reach from INT32_MIN to INT32_MAX.
            if (r.x0 <= x && x <= r.x1 && r.y0 <= y && y <= r.y1) {
                expected[static_cast<std::size_t>(y * width + x)] = 0xC;
            }
        }
    }

    // The extra bit in 0x1C must be dropped: the model expects 0xC, its low four bits.
    bitmap_fill(*bitmap, r.x0, r.y0, r.x1, r.y1, 0x1C);

    EXPECT_EQ(colours_of(*bitmap), expected);
    // The pixel calls can't reach the spare half byte, so colours_of() wouldn't notice damage
    // there and the raw bytes are compared instead. At width 7 a row has 4 bytes, and row 1's last
    // is at 1 * 4 + 4 - 1 = 7.
    if (width % 2 != 0) {
        for (std::int32_t y = 0; y < height; ++y) {
            const auto last = static_cast<std::size_t>(y * bitmap->row_bytes + bitmap->row_bytes - 1);
            EXPECT_EQ(bitmap->pixels.data()[last] & 0x0F, before[last] & 0x0F) << "row " << y;
        }
    }
}

TEST(BitmapFill, ChangesExactlyThePixelsInsideTheRectangleAndThePicture) {
    const Rectangle rectangles[] = {
        {2, 1, 5, 3},    // inside, even to odd columns
        {1, 1, 4, 2},    // odd to even
        {1, 0, 1, 4},    // one odd column
        {2, 2, 2, 2},    // one even pixel
        {3, 3, 3, 3},    // one odd pixel
        {3, 0, 4, 0},    // odd and even side by side
        {-3, -2, 2, 1},  // over the top-left corner
        {4, 2, 40, 40},  // over the bottom-right corner
        {-5, 2, 100, 2}, // a row wider than the picture
        {0, 0, 8, 6},    // exactly the largest picture
        {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
        {-10, -10, -1, -1}, // wholly outside
        {8, 0, 20, 6},      // wholly right of a width of 8
        {5, 1, 4, 3},       // x0 > x1
        {1, 3, 4, 2},       // y0 > y1
        {INT32_MAX, 0, INT32_MIN, 6},
    };
    // The widths move the right edge across the same rectangles and cover both odd and even rows.
    // {8, 0, 20, 6}, for one, misses widths 8 and 7 but covers the last column of width 9.
    for (const std::int32_t width : {9, 8, 7}) {
        for (const Rectangle& r : rectangles) expect_fill_matches_model(width, 6, r);
    }
}

TEST(BitmapFill, WholeScreenSetsEveryPixel) {
    BitmapPtr bitmap = bitmap_create(320, 200);
    ASSERT_NE(bitmap, nullptr);
    bitmap_fill(*bitmap, 0, 0, 319, 199, 0xB);
    EXPECT_EQ(storage_of(*bitmap), Bytes(32000, 0xBB));
}

// ------------------------------------------------------------ to planes

// Plane p byte and bit of pixel (x, y): eight pixels a byte from bit 7,
// except that a last group of n < 8 pixels takes the low n bits.
struct PlaneBit {
    // Offset from the start of the whole four-plane block, not of one plane.
    std::int64_t byte;
    int bit;
};
// For width 13, height 3, plane 2 and pixel (9, 1), rows have 2 bytes and the byte is (2 * 3 + 1)
// * 2 + 1 = 15. The group runs from column 8 to 12, so its size is 5 and the bit is 5 - 1 - 1 = 3.
// In a full group the size is 8 and column 0 gets bit 7.
PlaneBit plane_bit(std::int32_t width, std::int32_t height, int plane, std::int32_t x, std::int32_t y) {
    const std::int64_t row_bytes = (width + 7) / 8;
    const std::int32_t group_end = std::min(width, (x / 8 + 1) * 8);
    const std::int32_t group_size = group_end - x / 8 * 8;
    return {(std::int64_t{plane} * height + y) * row_bytes + x / 8, group_size - 1 - x % 8};
}

TEST(BitmapToPlanes, ScreenSizeGivesFourPlanesOf8000BytesInOneBlock) {
    BitmapPtr bitmap = bitmap_create(320, 200);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_TRUE(bitmap_to_planes(*bitmap));
    EXPECT_EQ(bitmap->width, 320);
    EXPECT_EQ(bitmap->height, 200);
    EXPECT_EQ(bitmap->row_bytes, 40);
    EXPECT_EQ(bitmap->planar, 1);
    EXPECT_EQ(bitmap->pixels.size(), 4 * 8000);
    // rows() counts on through the planes: row 200 is the first row of plane 1, at 200 * 40 =
    // 8000, and row 799 is the last of plane 3.
    EXPECT_EQ(bitmap->rows(200), bitmap->pixels.data() + 8000);
    EXPECT_EQ(bitmap->rows(799) + 40, bitmap->pixels.data() + 32000);
    EXPECT_EQ(storage_of(*bitmap), Bytes(32000, 0));
}

TEST(BitmapToPlanes, ColourBitsLandInTheirPlanesLeftmostPixelInBit7) {
    BitmapPtr bitmap = bitmap_create(320, 200);
    ASSERT_NE(bitmap, nullptr);
    // 9 is binary 1001, so only planes 0 and 3 receive a bit.
    bitmap_set_pixel(*bitmap, 0, 0, 9);
    ASSERT_TRUE(bitmap_to_planes(*bitmap));
    const std::uint8_t* pixels = bitmap->pixels.data();
    EXPECT_EQ(pixels[0 * 8000], 0x80);
    EXPECT_EQ(pixels[1 * 8000], 0x00);
    EXPECT_EQ(pixels[2 * 8000], 0x00);
    EXPECT_EQ(pixels[3 * 8000], 0x80);

    BitmapPtr second = bitmap_create(320, 200);
    ASSERT_NE(second, nullptr);
    bitmap_set_pixel(*second, 9, 1, 15);
    ASSERT_TRUE(bitmap_to_planes(*second));
    Bytes expected(32000, 0);
    // Row 1 starts at byte 40 and column 9 is in its second byte, hence 41; it is the second pixel
    // of that group, bit 6 or 0x40. Colour 15 sets it in all four planes.
    for (std::size_t plane = 0; plane < 4; ++plane) expected[plane * 8000 + 41] = 0x40;
    EXPECT_EQ(storage_of(*second), expected);
}

TEST(BitmapToPlanes, RandomPicturesMatchThePerPixelModel) {
    const struct {
        // Widths 13, 7, 1 and 17 end in short groups of 5, 7, 1 and 1 pixels; the others are whole
        // multiples of 8.
        std::int32_t width, height;
    } sizes[] = {{320, 200}, {13, 3}, {8, 2}, {7, 2}, {1, 1}, {17, 4}, {24, 3}, {40, 5}, {64, 1}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
        BitmapPtr bitmap = bitmap_create(size.width, size.height);
        ASSERT_NE(bitmap, nullptr);
        paint_random(*bitmap, 42);
        const std::vector<int> colours = colours_of(*bitmap);
        ASSERT_TRUE(bitmap_to_planes(*bitmap));
        const std::int64_t row_bytes = (size.width + 7) / 8;
        ASSERT_EQ(bitmap->row_bytes, row_bytes);
        ASSERT_EQ(bitmap->pixels.size(), 4 * size.height * row_bytes);

        // Every bit that a pixel owns, set as its colour says; the rest 0.
        Bytes expected(static_cast<std::size_t>(bitmap->pixels.size()), 0);
        for (int plane = 0; plane < 4; ++plane) {
            for (std::int32_t y = 0; y < size.height; ++y) {
                for (std::int32_t x = 0; x < size.width; ++x) {
                    const int colour = colours[static_cast<std::size_t>(y * size.width + x)];
                    const PlaneBit where = plane_bit(size.width, size.height, plane, x, y);
                    // The shift binds tighter than the mask, so this tests bit number `plane` of
                    // the colour.
                    if ((colour >> plane & 1) != 0) {
                        expected[static_cast<std::size_t>(where.byte)] |= static_cast<std::uint8_t>(1u << where.bit);
                    }
                }
            }
        }
        // Comparing all the bytes also requires the unused high bits of a short last group to be
        // 0.
        EXPECT_EQ(storage_of(*bitmap), expected);
    }
}

TEST(BitmapToPlanes, ShortLastGroupSitsInTheLowBitsLastPixelInBit0) {
    BitmapPtr bitmap = bitmap_create(13, 2);
    ASSERT_NE(bitmap, nullptr);
    // Colours 1, 2 and 4 have one bit each, so each pixel appears in a single plane and plane 3
    // stays empty.
    bitmap_set_pixel(*bitmap, 12, 0, 1); // last pixel: bit 0
    bitmap_set_pixel(*bitmap, 8, 0, 2);  // first of the five left: bit 4
    bitmap_set_pixel(*bitmap, 7, 1, 4);  // last of a full group: bit 0 of byte 0
    ASSERT_TRUE(bitmap_to_planes(*bitmap));
    ASSERT_EQ(bitmap->row_bytes, 2);
    // Plane by plane, rows 0 and 1, two bytes a row.
    const Bytes expected{0x00, 0x01, 0x00, 0x00,  // plane 0
                         0x00, 0x10, 0x00, 0x00,  // plane 1
                         0x00, 0x00, 0x01, 0x00,  // plane 2
                         0x00, 0x00, 0x00, 0x00}; // plane 3
    EXPECT_EQ(storage_of(*bitmap), expected);
}

TEST(BitmapToPlanes, PlanarBitmapHasNoPixelOperationsAndIsNeverSaved) {
    BitmapPtr bitmap = bitmap_create(320, 200);
    ASSERT_NE(bitmap, nullptr);
    paint_random(*bitmap, 3);
    ASSERT_TRUE(bitmap_to_planes(*bitmap));
    const Bytes planes = storage_of(*bitmap);

    EXPECT_EQ(bitmap_get_pixel(*bitmap, 0, 0), -1);
    EXPECT_EQ(bitmap_get_pixel(*bitmap, 10, 10), -1);
    EXPECT_EQ(bitmap_set_pixel(*bitmap, 0, 0, 5), -1);
    EXPECT_EQ(bitmap_set_pixel(*bitmap, 10, 10, 5), -1);
    bitmap_fill(*bitmap, 0, 0, 319, 199, 5);
    bitmap_fill(*bitmap, 0, 0, 39, 3, 5);
    // The fills give no result to check, so unchanged bytes are the proof that both they and the
    // refused writes did nothing.
    EXPECT_EQ(storage_of(*bitmap), planes);

    Bytes file;
    EXPECT_FALSE(bitmap_write_bmp(*bitmap, file));
    // A refused save must leave the output empty, without even the start of a header.
    EXPECT_TRUE(file.empty());
}

} // namespace
} // namespace scrnconv
