#include "screen_helpers.hpp"

#include "planes/planes.hpp"
#include "screen/encoder.hpp"

#include <memory>

namespace scrnconv::testing {

Bytes encode_to_file(const ScreenPlanes& planes) {
    const auto scratch = std::make_unique<EncoderScratch>();
    Bytes file(kMaxScreenFileBytes);
    file.resize(encode_screen(planes, file, *scratch));
    return file;
}

Bytes encode_plane_runs(const Bytes& plane) {
    const auto scratch = std::make_unique<EncoderScratch>();
    Bytes out(kMaxPlaneRunBytes + kEncoderSlack);
    out.resize(encode_plane(PlaneBytes(plane.data(), kPlaneBytes), out.data(), *scratch));
    return out;
}

Decoded decode_file(const Bytes& file, std::uint8_t stale) {
    Decoded result;
    result.planes.fill(stale);
    MemorySource source(file);
    ByteReader reader(source);
    std::int32_t size_field = 0;
    if (!read_size_field(reader, size_field)) return result;
    result.end = decode_runs(reader, size_field, result.planes);
    result.bytes_read = static_cast<std::size_t>(reader.offset());
    result.colours = colours_of(*picture_of(result.planes));
    return result;
}

BitmapPtr picture_of(const ScreenPlanes& planes) {
    BitmapPtr picture = bitmap_create(320, 200);
    planes_to_packed(planes.data(), picture->pixels.data(), kScreenRowsTopDown);
    return picture;
}

Colours colours_of(const Bitmap& picture) {
    Colours colours{};
    for (std::int32_t y = 0; y < 200; ++y) {
        for (std::int32_t x = 0; x < 320; ++x) {
            colours[static_cast<std::size_t>(y * 320 + x)] = static_cast<std::uint8_t>(bitmap_get_pixel(picture, x, y));
        }
    }
    return colours;
}

} // namespace scrnconv::testing
