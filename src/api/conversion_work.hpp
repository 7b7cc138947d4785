// What the conversions of scrnconv.hpp share: their working memory, and the
// steps between its parts, the caller's buffers and the byte streams.
#pragma once

#include "io/byte_stream.hpp"
#include "screen/decoder.hpp"
#include "screen/encoder.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace scrnconv {

// One block per conversion, for all it needs beside the caller's buffers.
struct ConversionWork {
    ScreenPlanes planes;
    // Packed pixel rows: a BMP file's gathered from a source, or colour
    // numbers two to a byte.
    std::array<std::uint8_t, kPlanesBytes> rows;
    EncoderScratch encoder;
};
using ConversionWorkPtr = std::unique_ptr<ConversionWork>;
ConversionWorkPtr allocate_conversion_work() noexcept;

// The planes as the BMP file -b writes.
void write_screen_bmp(const ScreenPlanes& planes, BmpOut bmp) noexcept;
// The planes as colour numbers, through the packed rows of the work.
void planes_to_pixels(ConversionWork& work, PixelsOut pixels) noexcept;

// Reads a BMP file as -f does, up to its 320 x 200 packed rows, bottom row
// first: in place in the source's chunk where it holds them all, else
// gathered into work.rows. Takes the working memory once the headers pass.
// Statuses: ok, not_16_colour_bmp, wrong_size, no_memory, read_error.
Status read_screen_bmp_rows(ByteSource& source, ConversionWorkPtr& work, const std::uint8_t*& rows) noexcept;

// The planes packed into out; size is the file's size, also when it doesn't
// fit (buffer_too_small).
Status encode_planes(ConversionWork& work, std::span<std::uint8_t> out, std::size_t& size) noexcept;

// The in-memory -f and pack into an output of any size, for the C interface.
Status bmp_to_screen_bytes(ByteSpan bmp, std::span<std::uint8_t> screen, std::size_t& size) noexcept;
Status pack_bytes(PixelsIn pixels, std::span<std::uint8_t> screen, std::size_t& size) noexcept;

} // namespace scrnconv
