// Reading and writing 4-bit BMP files; the layout is described in bmp.hpp.
#include "bitmap/bmp.hpp"

#include "io/file.hpp"

#include <cstring>

namespace scrnconv {

const std::array<std::uint8_t, 64> kBmpPalette = {
    0x00, 0x00, 0x00, 0, 0xA8, 0x00, 0x00, 0, 0x00, 0xA8, 0x00, 0, 0xA8, 0xA8, 0x00, 0,
    0x00, 0x00, 0xA8, 0, 0xA8, 0x00, 0xA8, 0, 0x00, 0x54, 0xA8, 0, 0xA8, 0xA8, 0xA8, 0,
    0x54, 0x54, 0x54, 0, 0xFC, 0x54, 0x54, 0, 0x54, 0xFC, 0x54, 0, 0xFC, 0xFC, 0x54, 0,
    0x54, 0x54, 0xFC, 0, 0xFC, 0x54, 0xFC, 0, 0x54, 0xFC, 0xFC, 0, 0xFC, 0xFC, 0xFC, 0,
};

namespace {

constexpr std::uint32_t kInfoHeaderBytes = 40;

std::uint32_t read_u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
std::uint16_t read_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
void put_u32(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put_u16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

struct BmpHeader {
    std::uint32_t pixel_offset;
    std::int32_t width;
    std::int32_t height;
};

bool parse_headers(const std::uint8_t* h, BmpHeader& header) {
    if (h[0] != 'B' || h[1] != 'M') return false;
    header.pixel_offset = read_u32(h + 10);
    header.width = static_cast<std::int32_t>(read_u32(h + 18));
    header.height = static_cast<std::int32_t>(read_u32(h + 22));
    return read_u16(h + 26) == 1 && read_u16(h + 28) == 4 && read_u32(h + 30) == 0 &&
           header.height >= 0;
}

// Reaches the pixel data by reading forward where it can, so that inputs
// which can't seek (pipes) still work; only an offset inside the headers
// needs a seek back.
bool reach_pixel_data(ByteReader& reader, std::uint32_t pixel_offset) {
    if (pixel_offset >= reader.offset()) {
        reader.skip(pixel_offset - reader.offset());
        return true;
    }
    return reader.seek(pixel_offset);
}

void read_rows(ByteReader& reader, Bitmap& bitmap) {
    const auto row_bytes = static_cast<std::size_t>(bitmap.row_bytes);
    if (row_bytes == 0) return;
    const auto padding = static_cast<std::uint64_t>(bmp_row_stride(bitmap)) - row_bytes;
    for (std::int64_t y = std::int64_t{bitmap.height} - 1; y >= 0; --y) {
        if (reader.read(bitmap.rows(y), row_bytes) < row_bytes) return;
        if (padding > 0) reader.skip(padding);
    }
}

void fill_headers(const Bitmap& bitmap, std::uint32_t image_bytes, std::uint8_t* h) {
    std::memset(h, 0, kBmpPixelOffset);
    h[0] = 'B';
    h[1] = 'M';
    put_u32(h + 2, static_cast<std::uint32_t>(kBmpPixelOffset) + image_bytes);
    put_u32(h + 10, static_cast<std::uint32_t>(kBmpPixelOffset));
    put_u32(h + 14, kInfoHeaderBytes);
    put_u32(h + 18, static_cast<std::uint32_t>(bitmap.width));
    put_u32(h + 22, static_cast<std::uint32_t>(bitmap.height));
    put_u16(h + 26, 1);
    put_u16(h + 28, 4);
    put_u32(h + 34, image_bytes);
    std::memcpy(h + kBmpHeadersBytes, kBmpPalette.data(), kBmpPalette.size());
}

} // namespace

std::int64_t bmp_row_stride(const Bitmap& bitmap) noexcept {
    return (std::int64_t{bitmap.row_bytes} + 3) / 4 * 4;
}

BitmapPtr bitmap_read_bmp(ByteSource& source) noexcept {
    ByteReader reader(source);
    std::uint8_t headers[kBmpHeadersBytes];
    BmpHeader header{};
    if (reader.read(headers, sizeof headers) < sizeof headers || !parse_headers(headers, header)) {
        return nullptr;
    }
    BitmapPtr bitmap = bitmap_create(header.width, header.height);
    if (!bitmap || !reach_pixel_data(reader, header.pixel_offset)) return nullptr;
    read_rows(reader, *bitmap);
    if (reader.failed()) return nullptr;
    return bitmap;
}

bool bitmap_write_bmp(const Bitmap& bitmap, ByteSink& sink) noexcept {
    if (bitmap.planar != 0) return false;
    const std::int64_t stride = bmp_row_stride(bitmap);
    const std::int64_t image_bytes = stride * bitmap.height;
    if (image_bytes > std::int64_t{UINT32_MAX} - kBmpPixelOffset) return false;

    std::uint8_t headers[kBmpPixelOffset];
    fill_headers(bitmap, static_cast<std::uint32_t>(image_bytes), headers);
    BlockWriter out(sink);
    bool ok = out.write(headers);
    const auto row_bytes = static_cast<std::size_t>(bitmap.row_bytes);
    const std::uint8_t zeros[3] = {};
    const ByteSpan padding(zeros, static_cast<std::size_t>(stride) - row_bytes);
    // Rows of no bytes write nothing, however many a header declared.
    for (std::int64_t y = std::int64_t{bitmap.height} - 1; ok && stride > 0 && y >= 0; --y) {
        ok = out.write({bitmap.rows(y), row_bytes}) && (padding.empty() || out.write(padding));
    }
    return out.flush() && ok;
}

BitmapPtr bitmap_load_bmp(const char* name) noexcept {
    auto file = InputFile::open(name);
    if (!file) return nullptr;
    return bitmap_read_bmp(*file);
}

int bitmap_save_bmp(const Bitmap* bitmap, const char* name) noexcept {
    if (bitmap == nullptr || bitmap->planar != 0) return 0;
    auto file = OutputFile::create(name);
    if (!file) return 0;
    const bool written = bitmap_write_bmp(*bitmap, *file);
    return (file->close() && written) ? 1 : 0;
}

} // namespace scrnconv
