// The conversions of scrnconv.hpp.
#include "api/conversion_work.hpp"

#include "bitmap/bmp.hpp"
#include "planes/planes.hpp"

#include <cstring>
#include <new>

namespace scrnconv {
namespace {

// Converts a whole screen file, BMP file or pixel array in one call. The overloads that take an
// output span work on the caller's buffer; those that return a Result run the same steps on a new
// vector through into_bytes. Towards a screen file, packed rows are turned into planes and then
// encoded; from one, a ScreenReader made for the call decodes it. Working memory belongs to a
// single call, so no decoding state carries over to the next.
constexpr std::size_t kRowBytes = kWidth / 2;

// One OR over the pixels keeps every bit that is set anywhere, so a single test at the end does: 3
// and 16 give 0x13, whose high nibble is not 0.
bool are_colour_numbers(PixelsIn pixels) {
    std::uint8_t all = 0;
    for (const std::uint8_t pixel : pixels) all |= pixel;
    return (all & 0xF0) == 0;
}

// Colour numbers two to a byte, the first in the high nibble: rows top row
// first, or bottom row first as a BMP file holds them.
void pack_pixel_pairs(PixelsIn pixels, std::uint8_t* rows, bool bottom_up) {
    for (std::size_t y = 0; y < static_cast<std::size_t>(kHeight); ++y) {
        const std::uint8_t* in = pixels.data() + y * kWidth;
        std::uint8_t* out = rows + (bottom_up ? kHeight - 1 - y : y) * kRowBytes;
        // Needs values of 0-15: 3 and 10 give 0x3A, but a right pixel of 16 or more would spill
        // into the left one's nibble.
        for (std::size_t i = 0; i < kRowBytes; ++i) out[i] = static_cast<std::uint8_t>(in[2 * i] << 4 | in[2 * i + 1]);
    }
}

// Undoes pack_pixel_pairs with bottom_up set: picture row 0 comes from the last stored row, and
// 0x3A becomes 3 and 10. The rows must lie kRowBytes apart, with no padding between them.
void unpack_bmp_rows(const std::uint8_t* rows, PixelsOut pixels) {
    for (std::size_t y = 0; y < static_cast<std::size_t>(kHeight); ++y) {
        const std::uint8_t* in = rows + (kHeight - 1 - y) * kRowBytes;
        std::uint8_t* out = pixels.data() + y * kWidth;
        for (std::size_t i = 0; i < kRowBytes; ++i) {
            out[2 * i] = static_cast<std::uint8_t>(in[i] >> 4);
            out[2 * i + 1] = static_cast<std::uint8_t>(in[i] & 0x0F);
        }
    }
}

Status bmp_to_screen_in(ByteSource& bmp, std::span<std::uint8_t> screen, std::size_t& size) noexcept {
    ConversionWorkPtr work;
    const std::uint8_t* rows = nullptr;
    // work and rows count only after ok; on any other status screen and size are left as they
    // came.
    if (const Status status = read_screen_bmp_rows(bmp, work, rows); status != Status::ok) return status;
    packed_to_planes(rows, kScreenRowsBottomUp, work->planes.data());
    return encode_planes(*work, screen, size);
}

// A vector of the given size, or none when it can't be had.
bool make_bytes(Bytes& bytes, std::size_t size) noexcept {
    try {
        bytes.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Runs a conversion into a vector of the largest size it can give, cut to
// the size it gave.
template <class Convert>
Result<Bytes> into_bytes(std::size_t capacity, Convert convert) noexcept {
    Result<Bytes> result;
    if (!make_bytes(result.value, capacity)) return {Status::no_memory, {}};
    // Conversions with a fixed output size don't touch size, so it starts as the capacity and the
    // last resize then cuts nothing.
    std::size_t size = capacity;
    result.status = convert(std::span<std::uint8_t>(result.value), size);
    // A failed conversion gives an empty vector, not the bytes written so far.
    if (result.status != Status::ok) return {result.status, {}};
    result.value.resize(size);
    return result;
}

} // namespace

Status bmp_to_screen_bytes(ByteSpan bmp, std::span<std::uint8_t> screen, std::size_t& size) noexcept {
    MemorySource source(bmp);
    return bmp_to_screen_in(source, screen, size);
}
Status pack_bytes(PixelsIn pixels, std::span<std::uint8_t> screen, std::size_t& size) noexcept {
    // Tested ahead of the allocation: a bad pixel is reported as such even when memory is short.
    if (!are_colour_numbers(pixels)) return Status::bad_pixel;
    const ConversionWorkPtr work = allocate_conversion_work();
    if (!work) return Status::no_memory;
    // The row order given here and the one given to packed_to_planes must agree, or the picture
    // would be encoded upside down.
    pack_pixel_pairs(pixels, work->rows.data(), false);
    packed_to_planes(work->rows.data(), kScreenRowsTopDown, work->planes.data());
    return encode_planes(*work, screen, size);
}

Status screen_to_bmp(ByteSpan screen, BmpOut bmp) noexcept {
    MemorySource source(screen);
    ScreenReader reader(source);
    return reader.read_bmp(bmp);
}

Status bmp_to_screen(ByteSpan bmp, ScreenOut screen, std::size_t& size) noexcept {
    MemorySource source(bmp);
    return bmp_to_screen_in(source, screen, size);
}

Status bmp_to_screen(ByteSource& bmp, ScreenOut screen, std::size_t& size) noexcept {
    return bmp_to_screen_in(bmp, screen, size);
}

Status unpack(ByteSpan screen, PixelsOut pixels) noexcept {
    MemorySource source(screen);
    ScreenReader reader(source);
    return reader.read_pixels(pixels);
}

Status pack(PixelsIn pixels, ScreenOut screen, std::size_t& size) noexcept { return pack_bytes(pixels, screen, size); }

Status pixels_to_bmp(PixelsIn pixels, BmpOut bmp) noexcept {
    // Refused before the first write, so bmp keeps its old bytes.
    if (!are_colour_numbers(pixels)) return Status::bad_pixel;
    // Four planes of one bit a pixel take as many bytes as rows of two pixels a byte, so the
    // planes' size serves as the image size.
    write_bmp_headers(bmp.data(), kWidth, kHeight, static_cast<std::uint32_t>(kPlanesBytes));
    pack_pixel_pairs(pixels, bmp.data() + kBmpPixelOffset, true);
    return Status::ok;
}

Status bmp_to_pixels(ByteSource& bmp, PixelsOut pixels) noexcept {
    ConversionWorkPtr work;
    const std::uint8_t* rows = nullptr;
    if (const Status status = read_screen_bmp_rows(bmp, work, rows); status != Status::ok) return status;
    // rows is a bare pointer that owns nothing, so work has to stay in scope until the rows are
    // unpacked.
    unpack_bmp_rows(rows, pixels);
    return Status::ok;
}

Status bmp_to_pixels(ByteSpan bmp, PixelsOut pixels) noexcept {
    MemorySource source(bmp);
    return bmp_to_pixels(source, pixels);
}

Result<Bytes> screen_to_bmp(ByteSpan screen) noexcept {
    return into_bytes(kBmpSize, [&](std::span<std::uint8_t> out, std::size_t&) {
        // The fixed-size span selects the overload that fills a buffer; the vector has exactly the
        // kBmpSize bytes it asks for.
        return screen_to_bmp(screen, out.first<kBmpSize>());
    });
}

Result<Bytes> bmp_to_screen(ByteSpan bmp) noexcept {
    return into_bytes(kScreenMaxSize, [&](std::span<std::uint8_t> out, std::size_t& size) {
        return bmp_to_screen_bytes(bmp, out, size);
    });
}

Result<Bytes> unpack(ByteSpan screen) noexcept {
    return into_bytes(kPixels, [&](std::span<std::uint8_t> out, std::size_t&) {
        return unpack(screen, out.first<kPixels>());
    });
}

Result<Bytes> pack(ByteSpan pixels) noexcept {
    // first<kPixels>() below must not be called on a shorter span, so the size is settled here; a
    // longer input is refused too, not cut.
    if (pixels.size() != kPixels) return {Status::invalid_argument, {}};
    return into_bytes(kScreenMaxSize, [&](std::span<std::uint8_t> out, std::size_t& size) {
        return pack_bytes(pixels.first<kPixels>(), out, size);
    });
}

std::span<const std::uint8_t, kPaletteSize> palette() noexcept {
    // The BMP palette's entries are blue, green, red and a zero.
    static constexpr auto kRgb = [] {
        std::array<std::uint8_t, kPaletteSize> rgb{};
        for (std::size_t i = 0; i < 16; ++i) {
            // Turns each entry round and drops its fourth byte: entry 6 is 00 54 A8 in the BMP
            // palette, so c = 0 reads byte 26, A8, and the result is A8 54 00.
            for (std::size_t c = 0; c < 3; ++c) rgb[3 * i + c] = kBmpPalette[4 * i + 2 - c];
        }
        return rgb;
    }();
    // The table is static, so the span stays valid after the return.
    return kRgb;
}

} // namespace scrnconv
