// SPDX-License-Identifier: MIT
// The steps the conversions share.
#include "api/conversion_work.hpp"

#include <cstring>

#include "planes/planes.hpp"
#include "simd/wasm_simd.hpp"

#if SCRNCONV_WASM_SIMD
#  include <wasm_simd128.h>
#endif

namespace scrnconv {
namespace {

#if defined(__wasm__) && !defined(__wasm_simd128__)
// Bit 7 - k of a byte to byte k of a word: the eight pixels of a plane byte,
// the leftmost first, one colour bit each.
constexpr std::uint64_t spread_bits(std::uint64_t byte) noexcept {
    return (byte * 0x8040201008040201ull >> 7) & 0x0101010101010101ull;
}

// Byte k of a 32-bit word to byte 2k of a 64-bit one.
constexpr std::uint64_t spread_bytes(std::uint64_t word) noexcept {
    word = (word | word << 16) & 0x0000FFFF0000FFFFull;
    return (word | word << 8) & 0x00FF00FF00FF00FFull;
}
#endif

// Packed bytes (two pixels each, the left one in the high nibble) to one
// colour number a byte.
void split_pixel_pairs(const std::uint8_t* in, std::size_t count, std::uint8_t* out) noexcept {
    std::size_t i = 0;
#if defined(__wasm__) && !defined(__wasm_simd128__)
    // Scalar WebAssembly has no vector unit for the compiler to split with:
    // eight bytes at a time in 64-bit words, little-endian as both are.
    for (; i + 8 <= count; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, in + i, sizeof word);
        const std::uint64_t high = word >> 4 & 0x0F0F0F0F0F0F0F0Full;
        const std::uint64_t low = word & 0x0F0F0F0F0F0F0F0Full;
        const std::uint64_t halves[2] = {spread_bytes(high & 0xFFFFFFFFull) | spread_bytes(low & 0xFFFFFFFFull) << 8,
                                         spread_bytes(high >> 32) | spread_bytes(low >> 32) << 8};
        std::memcpy(out + 2 * i, halves, sizeof halves);
    }
#elif SCRNCONV_WASM_SIMD
    // The compiler's own vectors for this loop go byte by byte: 16 bytes
    // at a time, the nibbles interleaved by two shuffles.
    for (; i + 16 <= count; i += 16) {
        const v128_t pairs = wasm_v128_load(in + i);
        const v128_t left = wasm_u8x16_shr(pairs, 4);
        const v128_t right = wasm_v128_and(pairs, wasm_u8x16_splat(0x0F));
        wasm_v128_store(out + 2 * i,
                        wasm_i8x16_shuffle(left, right, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
        wasm_v128_store(out + 2 * i + 16,
                        wasm_i8x16_shuffle(left, right, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31));
    }
#endif
    for (; i < count; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(in[i] >> 4);
        out[2 * i + 1] = static_cast<std::uint8_t>(in[i] & 0x0F);
    }
}

} // namespace

void write_screen_bmp(const Kernels& kernels, const ScreenPlanes& planes, std::uint8_t* bmp) noexcept {
    write_bmp_headers(bmp);
    planes_to_packed(kernels, planes.data(), bmp + kBmpPixelOffset, kScreenRowsBottomUp);
}

void planes_to_pixels(const Kernels& kernels, ConversionWork& work, std::uint8_t* pixels) noexcept {
#if defined(__wasm__) && !defined(__wasm_simd128__)
    // Scalar WebAssembly: straight from the planes, eight pixels a word,
    // which costs half of a transpose to packed rows and their split there.
    static_cast<void>(kernels);
    const std::uint8_t* plane = work.planes.data();
    for (std::size_t i = 0; i < kPlaneBytes; ++i, ++plane) {
        const std::uint64_t eight = spread_bits(plane[0]) | spread_bits(plane[kPlaneBytes]) << 1 |
                                    spread_bits(plane[2 * kPlaneBytes]) << 2 | spread_bits(plane[3 * kPlaneBytes]) << 3;
        std::memcpy(pixels + 8 * i, &eight, sizeof eight);
    }
#else
    planes_to_packed(kernels, work.planes.data(), work.rows.data(), kScreenRowsTopDown);
    split_pixel_pairs(work.rows.data(), kBmpRowsBytes, pixels);
#endif
}

void bmp_rows_to_pixels(const std::uint8_t* rows, std::uint8_t* pixels) noexcept {
    for (std::size_t y = 0; y < SCRNCONV_HEIGHT; ++y) {
        split_pixel_pairs(rows + (SCRNCONV_HEIGHT - 1 - y) * kBmpRowBytes, kBmpRowBytes, pixels + y * SCRNCONV_WIDTH);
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
