// SPDX-License-Identifier: MIT
// The in-memory 16-colour picture.
//
// A Bitmap is born packed: two pixels a byte, the even column in the high
// half, rows top to bottom, the layout of a 4-bit BMP file's rows. It can be
// turned once, in place, into the planar form: four planes, plane p holding
// bit p of every colour number, eight pixels a byte with the leftmost pixel in
// bit 7, plane 0 first, all in one block. The planar form is what the screen
// file stores; it has no pixel operations and is read through `pixels`.
//
// Nothing here prints; failures are results (none, -1, false).
#pragma once

#include "zeroed_block.hpp"

#include <cstdint>
#include <memory>

namespace scrnconv {

struct Bitmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Bytes per row: ceil(width / 2) packed, ceil(width / 8) planar.
    std::int32_t row_bytes = 0;
    std::int32_t planar = 0;
    // All pixel storage, rows back to back: height rows packed, 4 x height
    // rows planar (plane by plane).
    ZeroedBlock pixels;

    // Entry i of the row table. The rows lie back to back, so the table is
    // computed rather than stored: a header that declares two thousand
    // million empty rows then costs nothing.
    [[nodiscard]] std::uint8_t* rows(std::int64_t i) const { return pixels.data() + i * row_bytes; }
};

using BitmapPtr = std::unique_ptr<Bitmap>;

// A packed bitmap of colour 0; none for a negative width or height, or when
// the storage can't be had.
BitmapPtr bitmap_create(std::int32_t width, std::int32_t height) noexcept;
// Releases the bitmap now, in either form; none is fine.
void bitmap_destroy(BitmapPtr& bitmap) noexcept;

// The colour number at (x, y), or -1 outside the picture or when planar.
int bitmap_get_pixel(const Bitmap& bitmap, std::int32_t x, std::int32_t y) noexcept;
// Stores the low 4 bits of colour and returns colour unchanged; -1, storing
// nothing, outside the picture or when planar.
int bitmap_set_pixel(Bitmap& bitmap, std::int32_t x, std::int32_t y, int colour) noexcept;
// Sets every pixel of the rectangle x0..x1, y0..y1 (both ends included) that
// lies in a packed bitmap to the low 4 bits of colour.
void bitmap_fill(Bitmap& bitmap, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                 int colour) noexcept;
// Turns a packed bitmap into the planar form. False, with the bitmap still
// packed and unchanged, when the planar storage can't be had. A bitmap that is
// already planar is left as it is.
bool bitmap_to_planes(Bitmap& bitmap) noexcept;

// Packed-form row length for a width: floor((2 x width + 3) / 4), which is
// ceil(width / 2) for every width >= 0.
std::int64_t packed_row_bytes(std::int64_t width) noexcept;

} // namespace scrnconv
