// SPDX-License-Identifier: MIT
// What the conversions of scrnconv.h share: their working memory, the two
// readers' state, and the steps between the planes, packed rows and the
// caller's buffers.
#pragma once

#include "bmp/bmp.hpp"
#include "memory/working_memory.hpp"
#include "screen/decoder.hpp"
#include "screen/encoder.hpp"
#include "simd/kernels.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace scrnconv {

// One block per conversion, for all it needs beside the caller's buffers.
struct ConversionWork {
    ScreenPlanes planes;
    // Packed pixel rows: a BMP file's gathered from its pieces, or colour
    // numbers two to a byte.
    std::array<std::uint8_t, kBmpRowsBytes> rows;
    EncoderScratch encoder;
};

// The planes as the BMP file -b writes, SCRNCONV_BMP_SIZE bytes.
void write_screen_bmp(const Kernels& kernels, const ScreenPlanes& planes, std::uint8_t* bmp) noexcept;
// The planes as colour numbers, through the work's rows.
void planes_to_pixels(const Kernels& kernels, ConversionWork& work, std::uint8_t* pixels) noexcept;
// A BMP file's rows, bottom row first, as colour numbers.
void bmp_rows_to_pixels(const std::uint8_t* rows, std::uint8_t* pixels) noexcept;
// Colour numbers two to a byte, the first in the high nibble: rows top row
// first, or bottom row first as a BMP file holds them.
void pack_pixel_pairs(const std::uint8_t* pixels, std::uint8_t* rows, bool bottom_up) noexcept;
// True when every one of the SCRNCONV_PIXELS bytes is 0-15.
bool are_colour_numbers(const std::uint8_t* pixels) noexcept;
// The arguments of scrnconv.h: an input is needed unless it is empty; a
// size written through a pointer inside the output would land in the
// result, or the result on it.
inline bool input_missing(const unsigned char* bytes, std::size_t size) noexcept {
    return bytes == nullptr && size != 0;
}
inline bool size_in_output(const std::size_t* size, const unsigned char* out, std::size_t capacity) noexcept {
    return overlap(size, sizeof *size, out, capacity);
}

// The work's planes packed into out; size is the file's size, also when it
// doesn't fit (SCRNCONV_BUFFER_TOO_SMALL).
scrnconv_status encode_planes(const Kernels& kernels, ConversionWork& work, std::uint8_t* out, std::size_t capacity,
                              std::size_t& size) noexcept;

} // namespace scrnconv

// The readers of scrnconv.h: the state of a file read so far, and the work
// it is read into.
struct scrnconv_screen_reader {
    scrnconv::ConversionWork work;
    scrnconv::ScreenDecoder decoder{work.planes};
};

struct scrnconv_bmp_reader {
    scrnconv::ConversionWork work;
    scrnconv::BmpRowReader rows{work.rows};
};
