// The steps the conversions share.
#include "api/conversion_work.hpp"

#include "bitmap/bmp.hpp"
#include "memory/working_memory.hpp"
#include "planes/planes.hpp"

#include <cstring>

namespace scrnconv {
namespace {

constexpr std::size_t kRowsBytes = kPlanesBytes;
static_assert(kBmpSize == kBmpPixelOffset + kRowsBytes);

// A file whose headers pass but which declares another size: the program
// loads it like any other (its storage reserved, its rows read, untouched
// pages costing nothing) before it looks at the size, so a picture that
// can't be had, or a read error, makes it "not a 16-colour BMP" instead.
Status refuse_other_size(ByteReader& reader, const BmpHeader& header) noexcept {
    BitmapPtr bitmap;
    const BmpRefusal refusal = read_bmp_picture(reader, header, bitmap);
    if (refusal == BmpRefusal::read_error) return Status::read_error;
    return refusal == BmpRefusal::none ? Status::wrong_size : Status::not_16_colour_bmp;
}

} // namespace

ConversionWorkPtr allocate_conversion_work() noexcept { return allocate_working_memory<ConversionWork>(); }

void write_screen_bmp(const ScreenPlanes& planes, BmpOut bmp) noexcept {
    write_bmp_headers(bmp.data(), kWidth, kHeight, static_cast<std::uint32_t>(kRowsBytes));
    planes_to_packed(planes.data(), bmp.data() + kBmpPixelOffset, kScreenRowsBottomUp);
}

void planes_to_pixels(ConversionWork& work, PixelsOut pixels) noexcept {
    planes_to_packed(work.planes.data(), work.rows.data(), kScreenRowsTopDown);
    for (std::size_t i = 0; i < kRowsBytes; ++i) {
        pixels[2 * i] = static_cast<std::uint8_t>(work.rows[i] >> 4);
        pixels[2 * i + 1] = static_cast<std::uint8_t>(work.rows[i] & 0x0F);
    }
}

Status read_screen_bmp_rows(ByteSource& source, ConversionWorkPtr& work, const std::uint8_t*& rows) noexcept {
    ByteReader reader(source);
    BmpHeader header;
    const BmpRefusal refusal = read_bmp_header(reader, header);
    if (refusal == BmpRefusal::read_error) return Status::read_error;
    if (refusal != BmpRefusal::none) return Status::not_16_colour_bmp;
    if (header.width != kWidth || header.height != kHeight) return refuse_other_size(reader, header);

    work = allocate_conversion_work();
    if (!work) return Status::no_memory;
    if (reach_pixel_data(reader, header.pixel_offset) != BmpRefusal::none) return Status::not_16_colour_bmp;
    // Rows of 160 bytes need no padding: the rows are the next 32000 bytes,
    // and those the file lacks (at the top of the picture) are colour 0.
    const ByteSpan chunk = reader.peek();
    if (chunk.size() >= kRowsBytes) {
        rows = chunk.data();
        return Status::ok;
    }
    const std::size_t got = reader.read(work->rows.data(), kRowsBytes);
    std::memset(work->rows.data() + got, 0, kRowsBytes - got);
    rows = work->rows.data();
    return reader.failed() ? Status::read_error : Status::ok;
}

Status encode_planes(ConversionWork& work, std::span<std::uint8_t> out, std::size_t& size) noexcept {
    size = encode_screen(work.planes, out, work.encoder);
    return size <= out.size() ? Status::ok : Status::buffer_too_small;
}

} // namespace scrnconv
