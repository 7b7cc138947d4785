// The steps the conversions share.
#include "api/conversion_work.hpp"

#include "planes/planes.hpp"

namespace scrnconv {

void write_screen_bmp(const Kernels& kernels, const ScreenPlanes& planes, std::uint8_t* bmp) noexcept {
    write_bmp_headers(bmp);
    planes_to_packed(kernels, planes.data(), bmp + kBmpPixelOffset, kScreenRowsBottomUp);
}

void planes_to_pixels(const Kernels& kernels, ConversionWork& work, std::uint8_t* pixels) noexcept {
    planes_to_packed(kernels, work.planes.data(), work.rows.data(), kScreenRowsTopDown);
    for (std::size_t i = 0; i < kBmpRowsBytes; ++i) {
        pixels[2 * i] = static_cast<std::uint8_t>(work.rows[i] >> 4);
        pixels[2 * i + 1] = static_cast<std::uint8_t>(work.rows[i] & 0x0F);
    }
}

void bmp_rows_to_pixels(const std::uint8_t* rows, std::uint8_t* pixels) noexcept {
    for (std::size_t y = 0; y < SCRNCONV_HEIGHT; ++y) {
        const std::uint8_t* in = rows + (SCRNCONV_HEIGHT - 1 - y) * kBmpRowBytes;
        std::uint8_t* out = pixels + y * SCRNCONV_WIDTH;
        for (std::size_t i = 0; i < kBmpRowBytes; ++i) {
            out[2 * i] = static_cast<std::uint8_t>(in[i] >> 4);
            out[2 * i + 1] = static_cast<std::uint8_t>(in[i] & 0x0F);
        }
    }
}

void pack_pixel_pairs(const std::uint8_t* pixels, std::uint8_t* rows, bool bottom_up) noexcept {
    for (std::size_t y = 0; y < SCRNCONV_HEIGHT; ++y) {
        const std::uint8_t* in = pixels + y * SCRNCONV_WIDTH;
        std::uint8_t* out = rows + (bottom_up ? SCRNCONV_HEIGHT - 1 - y : y) * kBmpRowBytes;
        for (std::size_t i = 0; i < kBmpRowBytes; ++i) {
            out[i] = static_cast<std::uint8_t>(in[2 * i] << 4 | in[2 * i + 1]);
        }
    }
}

bool are_colour_numbers(const std::uint8_t* pixels) noexcept {
    std::uint8_t all = 0;
    for (std::size_t i = 0; i < SCRNCONV_PIXELS; ++i) all |= pixels[i];
    return (all & 0xF0) == 0;
}

scrnconv_status encode_planes(const Kernels& kernels, ConversionWork& work, std::uint8_t* out, std::size_t capacity,
                              std::size_t& size) noexcept {
    size = encode_screen(kernels, work.planes, {out, capacity}, work.encoder);
    return size <= capacity ? SCRNCONV_OK : SCRNCONV_BUFFER_TOO_SMALL;
}

} // namespace scrnconv
