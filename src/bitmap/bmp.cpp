// Reading and writing 4-bit BMP files; the layout is described in bmp.hpp.
#include "bitmap/bmp.hpp"

#include "io/little_endian.hpp"

#include <cstring>

namespace scrnconv {

namespace {

// Reads BMP files of any size into packed bitmaps and writes them back. Reading goes in a fixed
// order through one ByteReader: the headers are checked, the reader is moved to the pixel data,
// and the rows are read bottom row first. Each step that can refuse returns its reason, and the
// caller's bitmap is set only when all have passed. Writing builds the headers and palette in
// memory, then sends the rows out through a BlockWriter.
constexpr std::uint32_t kInfoHeaderBytes = 40;

void read_rows(ByteReader& reader, Bitmap& bitmap) {
    const auto row_bytes = static_cast<std::size_t>(bitmap.row_bytes);
    // Without this, a picture of width 0 would still loop over its declared height.
    if (row_bytes == 0) return;
    const auto padding = static_cast<std::uint64_t>(bmp_row_stride(bitmap)) - row_bytes;
    for (std::int64_t y = std::int64_t{bitmap.height} - 1; y >= 0; --y) {
        // Stops without a word on a short read: the rows not reached, the upper ones of the
        // picture, keep what the new bitmap held. The caller tells a failed read from a short file
        // with reader.failed().
        if (reader.read(bitmap.rows(y), row_bytes) < row_bytes) return;
        if (padding > 0) reader.skip(padding);
    }
}

} // namespace

BmpRefusal read_bmp_header(ByteReader& reader, BmpHeader& header) noexcept {
    std::uint8_t h[kBmpHeadersBytes];
    if (reader.read(h, sizeof h) < sizeof h) {
        return reader.failed() ? BmpRefusal::read_error : BmpRefusal::cut_in_headers;
    }
    if (h[0] != 'B' || h[1] != 'M') return BmpRefusal::no_signature;
    header.pixel_offset = load_u32(h + 10);
    // The cast brings the sign back: 0xFFFFFFFF becomes -1, which the checks below can refuse.
    header.width = static_cast<std::int32_t>(load_u32(h + 18));
    header.height = static_cast<std::int32_t>(load_u32(h + 22));
    if (load_u16(h + 26) != 1) return BmpRefusal::not_one_plane;
    if (load_u16(h + 28) != 4) return BmpRefusal::not_four_bits;
    if (load_u32(h + 30) != 0) return BmpRefusal::compressed;
    if (header.height < 0) return BmpRefusal::top_down;
    // A width of -1 would give rows of 0 bytes and so look valid.
    if (header.width < 0) return BmpRefusal::negative_width;
    return BmpRefusal::none;
}

BmpRefusal reach_pixel_data(ByteReader& reader, std::uint32_t pixel_offset) noexcept {
    // After the headers the reader stands at 54, so an offset of 118 skips the 64 palette bytes,
    // while one of 40 needs the seek. An offset past the end isn't noticed here.
    if (pixel_offset >= reader.offset()) {
        reader.skip(pixel_offset - reader.offset());
        return BmpRefusal::none;
    }
    return reader.seek(pixel_offset) ? BmpRefusal::none : BmpRefusal::offset_unreachable;
}

void write_bmp_headers(std::uint8_t* h, std::int32_t width, std::int32_t height,
                       std::uint32_t image_bytes) noexcept {
    // Clears the fields not set below, such as the compression. The buffer must hold
    // kBmpPixelOffset bytes: 54 of headers and 64 of palette.
    std::memset(h, 0, kBmpHeadersBytes);
    h[0] = 'B';
    h[1] = 'M';
    store_u32(h + 2, static_cast<std::uint32_t>(kBmpPixelOffset) + image_bytes);
    store_u32(h + 10, static_cast<std::uint32_t>(kBmpPixelOffset));
    store_u32(h + 14, kInfoHeaderBytes);
    store_u32(h + 18, static_cast<std::uint32_t>(width));
    store_u32(h + 22, static_cast<std::uint32_t>(height));
    store_u16(h + 26, 1);
    store_u16(h + 28, 4);
    store_u32(h + 34, image_bytes);
    std::memcpy(h + kBmpHeadersBytes, kBmpPalette.data(), kBmpPalette.size());
}

std::int64_t bmp_row_stride(const Bitmap& bitmap) noexcept {
    // Rounds up to a multiple of 4: 5 gives 8 / 4 * 4 = 8, and 8 gives 11 / 4 * 4 = 8. The sum is
    // made in 64 bits, so it can't overflow.
    return (std::int64_t{bitmap.row_bytes} + 3) / 4 * 4;
}

BmpRefusal bitmap_read_bmp(ByteSource& source, BitmapPtr& bitmap) noexcept {
    ByteReader reader(source);
    BmpHeader header;
    if (const BmpRefusal refusal = read_bmp_header(reader, header); refusal != BmpRefusal::none) {
        bitmap.reset();
        return refusal;
    }
    return read_bmp_picture(reader, header, bitmap);
}

BmpRefusal read_bmp_picture(ByteReader& reader, const BmpHeader& header, BitmapPtr& bitmap) noexcept {
    // The old picture goes first, so any refusal leaves bitmap empty.
    bitmap.reset();
    BitmapPtr read = bitmap_create(header.width, header.height);
    if (!read) return BmpRefusal::no_memory;
    if (const BmpRefusal refusal = reach_pixel_data(reader, header.pixel_offset); refusal != BmpRefusal::none) {
        return refusal;
    }
    read_rows(reader, *read);
    if (reader.failed()) return BmpRefusal::read_error;
    bitmap = std::move(read);
    return BmpRefusal::none;
}

bool bitmap_write_bmp(const Bitmap& bitmap, ByteSink& sink) noexcept {
    if (bitmap.planar != 0) return false;
    const std::int64_t stride = bmp_row_stride(bitmap);
    const std::int64_t image_bytes = stride * bitmap.height;
    // The file size field has 32 bits and counts the 118 bytes before the rows too.
    if (image_bytes > std::int64_t{UINT32_MAX} - kBmpPixelOffset) return false;

    std::uint8_t headers[kBmpPixelOffset];
    write_bmp_headers(headers, bitmap.width, bitmap.height, static_cast<std::uint32_t>(image_bytes));
    BlockWriter out(sink);
    bool ok = out.write(headers);
    const auto row_bytes = static_cast<std::size_t>(bitmap.row_bytes);
    const std::uint8_t zeros[3] = {};
    // The stride exceeds the row by at most 3 bytes, so three zeros are enough.
    const ByteSpan padding(zeros, static_cast<std::size_t>(stride) - row_bytes);
    // Rows of no bytes write nothing, however many a header declared.
    for (std::int64_t y = std::int64_t{bitmap.height} - 1; ok && stride > 0 && y >= 0; --y) {
        ok = out.write({bitmap.rows(y), row_bytes}) && (padding.empty() || out.write(padding));
    }
    // flush() stands first so that it runs even after a failed write.
    return out.flush() && ok;
}

} // namespace scrnconv
