// SPDX-License-Identifier: MIT
// Creating, reading, writing and converting the Bitmap: the plain model of
// a 16-colour picture that the tests hold the library's fast paths to.
#include "bitmap.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace scrnconv {
namespace {

constexpr int kPlaneCount = 4;

bool is_inside(const Bitmap& bitmap, std::int32_t x, std::int32_t y) {
    return bitmap.planar == 0 && x >= 0 && x < bitmap.width && y >= 0 && y < bitmap.height;
}

int shift_of(std::int64_t x) { return (x % 2 == 0) ? 4 : 0; }

void put_nibble(std::uint8_t& byte, int shift, std::uint8_t colour) {
    byte = static_cast<std::uint8_t>((byte & ~(0x0F << shift)) | (colour << shift));
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

BitmapPtr make_bitmap() noexcept {
    try {
        return std::make_unique<Bitmap>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Packs the colour bit of one plane for the pixels of one packed row.
void pack_plane_row(const std::uint8_t* packed, std::int32_t width, int plane, std::uint8_t* plane_row) {
    unsigned accumulator = 0;
    std::int32_t out = 0;
    for (std::int32_t x = 0; x < width; ++x) {
        const unsigned colour = static_cast<unsigned>(packed[x / 2] >> shift_of(x)) & 0x0Fu;
        accumulator = (accumulator << 1) | ((colour >> plane) & 1u);
        if (x % 8 == 7) {
            plane_row[out++] = static_cast<std::uint8_t>(accumulator);
            accumulator = 0;
        }
    }
    // A last group of fewer than eight pixels sits in the low bits.
    if (width % 8 != 0) plane_row[out] = static_cast<std::uint8_t>(accumulator);
}

void pack_planes_row_by_row(const Bitmap& bitmap, std::int32_t plane_row_bytes, std::uint8_t* planes) {
    const std::int64_t plane_bytes = std::int64_t{plane_row_bytes} * bitmap.height;
    for (int plane = 0; plane < kPlaneCount; ++plane) {
        std::uint8_t* plane_start = planes + plane * plane_bytes;
        for (std::int64_t y = 0; y < bitmap.height; ++y) {
            pack_plane_row(bitmap.rows(y), bitmap.width, plane, plane_start + y * plane_row_bytes);
        }
    }
}

} // namespace

std::int64_t packed_row_bytes(std::int64_t width) noexcept { return floor_div(2 * width + 3, 4); }

BitmapPtr bitmap_create(std::int32_t width, std::int32_t height) noexcept {
    // A negative width of -1 would give rows of 0 bytes and so look valid.
    if (width < 0 || height < 0) return nullptr;
    const std::int64_t row_bytes = packed_row_bytes(width);
    auto pixels = ZeroedBlock::allocate(row_bytes * height);
    if (!pixels) return nullptr;
    BitmapPtr bitmap = make_bitmap();
    if (!bitmap) return nullptr;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->row_bytes = static_cast<std::int32_t>(row_bytes);
    bitmap->planar = 0;
    bitmap->pixels = std::move(*pixels);
    return bitmap;
}

void bitmap_destroy(BitmapPtr& bitmap) noexcept { bitmap.reset(); }

int bitmap_get_pixel(const Bitmap& bitmap, std::int32_t x, std::int32_t y) noexcept {
    if (!is_inside(bitmap, x, y)) return -1;
    return (bitmap.rows(y)[x / 2] >> shift_of(x)) & 0x0F;
}

int bitmap_set_pixel(Bitmap& bitmap, std::int32_t x, std::int32_t y, int colour) noexcept {
    if (!is_inside(bitmap, x, y)) return -1;
    put_nibble(bitmap.rows(y)[x / 2], shift_of(x), static_cast<std::uint8_t>(colour & 0x0F));
    return colour;
}

void bitmap_fill(Bitmap& bitmap, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                 int colour) noexcept {
    if (bitmap.planar != 0) return;
    const std::int64_t left = std::max<std::int64_t>(x0, 0);
    const std::int64_t right = std::min<std::int64_t>(x1, std::int64_t{bitmap.width} - 1);
    const std::int64_t top = std::max<std::int64_t>(y0, 0);
    const std::int64_t bottom = std::min<std::int64_t>(y1, std::int64_t{bitmap.height} - 1);
    if (left > right || top > bottom) return;

    const auto nibble = static_cast<std::uint8_t>(colour & 0x0F);
    const auto pair = static_cast<std::uint8_t>(nibble << 4 | nibble);
    // Whole bytes between a possibly odd first column and a possibly even
    // last one are set at once.
    const std::int64_t first_whole = (left + 1) / 2;
    const std::int64_t end_whole = (right + 1) / 2;
    for (std::int64_t y = top; y <= bottom; ++y) {
        std::uint8_t* row = bitmap.rows(y);
        if (left % 2 != 0) put_nibble(row[left / 2], 0, nibble);
        if (end_whole > first_whole) {
            std::memset(row + first_whole, pair, static_cast<std::size_t>(end_whole - first_whole));
        }
        if (right % 2 == 0) put_nibble(row[right / 2], 4, nibble);
    }
}

bool bitmap_to_planes(Bitmap& bitmap) noexcept {
    if (bitmap.planar != 0) return true;
    const auto plane_row_bytes = static_cast<std::int32_t>((std::int64_t{bitmap.width} + 7) / 8);
    const std::int64_t plane_bytes = std::int64_t{plane_row_bytes} * bitmap.height;
    auto planes = ZeroedBlock::allocate(kPlaneCount * plane_bytes);
    if (!planes) return false;
    // Pixel by pixel: the plain model that the library's transposes are
    // checked against.
    pack_planes_row_by_row(bitmap, plane_row_bytes, planes->data());
    bitmap.pixels = std::move(*planes);
    bitmap.row_bytes = plane_row_bytes;
    bitmap.planar = 1;
    return true;
}

} // namespace scrnconv
