// SPDX-License-Identifier: MIT
#include "bmp_model.hpp"

#include "bmp_builder.hpp"

#include <algorithm>
#include <cstring>

namespace scrnconv {
namespace {

using testing::Bytes;
using testing::put_u16;
using testing::put_u32;
using testing::u16_at;
using testing::u32_at;

// 14 bytes of file header plus 40 of information header; 16 palette entries of 4 bytes then bring
// the pixels to 118.
constexpr std::size_t kHeadersBytes = 54;
constexpr std::size_t kPixelOffset = 118;

// Bytes a pixel row takes in the file: the packed row padded to 4 bytes.
std::int64_t stride_of(const Bitmap& bitmap) { return (std::int64_t{bitmap.row_bytes} + 3) / 4 * 4; }

} // namespace

BmpRefusal bitmap_read_bmp(std::span<const std::uint8_t> file, BitmapPtr& bitmap) {
    // Emptied first, so that every refusal leaves the caller with no picture.
    bitmap.reset();
    // Covers all the fixed offsets read below, the last of them bytes 30 to 33.
    if (file.size() < kHeadersBytes) return BmpRefusal::cut_in_headers;
    if (file[0] != 'B' || file[1] != 'M') return BmpRefusal::no_signature;
    const std::uint32_t pixel_offset = u32_at(file, 10);
    const auto width = static_cast<std::int32_t>(u32_at(file, 18));
    const auto height = static_cast<std::int32_t>(u32_at(file, 22));
    if (u16_at(file, 26) != 1) return BmpRefusal::not_one_plane;
    if (u16_at(file, 28) != 4) return BmpRefusal::not_four_bits;
    if (u32_at(file, 30) != 0) return BmpRefusal::compressed;
    // Both signs are checked before bitmap_create, whose null for a negative size would otherwise
    // be reported as no_memory. With both negative, top_down wins.
    if (height < 0) return BmpRefusal::top_down;
    if (width < 0) return BmpRefusal::negative_width;
    BitmapPtr read = bitmap_create(width, height);
    if (!read) return BmpRefusal::no_memory;
    const auto row_bytes = static_cast<std::uint64_t>(read->row_bytes);
    const auto stride = static_cast<std::uint64_t>(stride_of(*read));
    std::uint64_t at = pixel_offset;
    // The file's first row goes to the highest y. Width 5 copies 3 bytes and steps 4, over the
    // padding. Rows of 0 bytes skip the loop, however large the height, and an offset at or past
    // the end copies nothing.
    for (std::int64_t y = std::int64_t{height} - 1; y >= 0 && row_bytes > 0 && at < file.size(); --y, at += stride) {
        // A row cut off by the end of the file is copied in part; its remaining pixels keep colour
        // 0.
        const std::uint64_t n = std::min<std::uint64_t>(row_bytes, file.size() - at);
        std::memcpy(read->rows(y), file.data() + at, static_cast<std::size_t>(n));
    }
    bitmap = std::move(read);
    return BmpRefusal::none;
}

bool bitmap_write_bmp(const Bitmap& bitmap, Bytes& file) {
    if (bitmap.planar != 0) return false;
    const std::int64_t stride = stride_of(bitmap);
    const std::int64_t image_bytes = stride * bitmap.height;
    // The whole file's size, headers included, must fit the 32-bit field at 2.
    if (image_bytes > std::int64_t{UINT32_MAX} - static_cast<std::int64_t>(kPixelOffset)) return false;
    // Zeroes the row padding and the header fields not set below, compression among them.
    file.assign(kPixelOffset + static_cast<std::size_t>(image_bytes), 0);
    file[0] = 'B';
    file[1] = 'M';
    put_u32(file, 2, static_cast<std::uint32_t>(kPixelOffset + static_cast<std::uint64_t>(image_bytes)));
    put_u32(file, 10, kPixelOffset);
    put_u32(file, 14, 40);
    put_u32(file, 18, static_cast<std::uint32_t>(bitmap.width));
    put_u32(file, 22, static_cast<std::uint32_t>(bitmap.height));
    put_u16(file, 26, 1);
    put_u16(file, 28, 4);
    put_u32(file, 34, static_cast<std::uint32_t>(image_bytes));
    const Bytes palette = testing::standard_palette();
    std::copy(palette.begin(), palette.end(), file.begin() + kHeadersBytes);
    const auto row_bytes = static_cast<std::size_t>(bitmap.row_bytes);
    std::size_t at = kPixelOffset;
    for (std::int64_t y = std::int64_t{bitmap.height} - 1; y >= 0 && stride > 0;
         --y, at += static_cast<std::size_t>(stride)) {
        // Copies the row without its padding, as the bitmap's rows lie back to back with none.
        std::memcpy(file.data() + at, bitmap.rows(y), row_bytes);
    }
    return true;
}

} // namespace scrnconv
