// SPDX-License-Identifier: MIT
#include "screen_helpers.hpp"

#include "bmp_model.hpp"
#include "reference_encoder.hpp"

#include "planes/planes.hpp"
#include "screen/encoder.hpp"

#include <algorithm>
#include <memory>

namespace scrnconv::testing {

// Builds screen and BMP files for tests, and decodes files back to planes and colour numbers. The
// encoder's output is trimmed to the length it reports; decoding feeds the bytes piecewise, then
// turns the planes into a packed bitmap and reads that pixel by pixel. The plain writers start
// from colour numbers instead, giving expected bytes to compare with.
Bytes encode_to_file(const ScreenPlanes& planes) {
    const auto scratch = std::make_unique<EncoderScratch>();
    Bytes file(kMaxScreenFileBytes);
    file.resize(encode_screen(kernels(), planes, file, *scratch));
    return file;
}

Bytes encode_plane_runs(const Bytes& plane, const Kernels& kernels) {
    const auto scratch = std::make_unique<EncoderScratch>();
    Bytes out(kMaxPlaneRunBytes + kEncoderSlack);
    // The plane must hold kPlaneBytes bytes; its own size isn't consulted. The encoder writes
    // before resize cuts the buffer to the returned length.
    out.resize(encode_plane(kernels, PlaneBytes(plane.data(), kPlaneBytes), out.data(), *scratch));
    return out;
}

Decoded decode_file(const Bytes& file, std::uint8_t stale, std::size_t piece) {
    Decoded result;
    result.planes.fill(stale);
    ScreenDecoder decoder(result.planes);
    // A piece must be at least 1, or the loop wouldn't advance. Ten bytes with a piece of 4 go in
    // as 4, 4 and 2.
    for (std::size_t at = 0; at < file.size() && !decoder.done(); at += piece) {
        const std::size_t n = std::min(piece, file.size() - at);
        result.bytes_read += decoder.feed(file.data() + at, n);
    }
    // Asked before finish(), so it tells what the fed bytes alone reached.
    result.fourth_plane = decoder.done();
    decoder.finish();
    result.colours = colours_of(*picture_of(result.planes));
    return result;
}

BitmapPtr picture_of(const ScreenPlanes& planes) {
    BitmapPtr picture = bitmap_create(320, 200);
    planes_to_packed(plain_kernels(), planes.data(), picture->pixels.data(), kScreenRowsTopDown);
    return picture;
}

Colours colours_of(const Bitmap& picture) {
    Colours colours{};
    for (std::int32_t y = 0; y < 200; ++y) {
        for (std::int32_t x = 0; x < 320; ++x) {
            // Row by row from the top: pixel (5, 2) lands at 2 * 320 + 5 = 645.
            colours[static_cast<std::size_t>(y * 320 + x)] = static_cast<std::uint8_t>(bitmap_get_pixel(picture, x, y));
        }
    }
    return colours;
}

namespace {

BitmapPtr bitmap_of(std::span<const std::uint8_t> colours) {
    BitmapPtr bitmap = bitmap_create(320, 200);
    for (std::int32_t y = 0; y < 200; ++y) {
        for (std::int32_t x = 0; x < 320; ++x)
            bitmap_set_pixel(*bitmap, x, y, colours[static_cast<std::size_t>(y * 320 + x)]);
    }
    return bitmap;
}

} // namespace

Bytes plain_bmp_file(std::span<const std::uint8_t> colours) {
    Bytes file;
    bitmap_write_bmp(*bitmap_of(colours), file);
    return file;
}

Bytes plain_screen_file(std::span<const std::uint8_t> colours) {
    BitmapPtr bitmap = bitmap_of(colours);
    // Rearranges the pixels in place: from here they are read as four planes of 8000 bytes end to
    // end, so plane 2 starts at byte 16000.
    bitmap_to_planes(*bitmap);
    Bytes file = with_size_field(32768, {});
    for (std::size_t p = 0; p < 4; ++p) {
        const Bytes runs = reference_encode_plane(bitmap->pixels.data() + p * 8000, 8000);
        file.insert(file.end(), runs.begin(), runs.end());
        file.insert(file.end(), {0x7D, 0x00, 0x3D, 0x00});
    }
    return file;
}

} // namespace scrnconv::testing
