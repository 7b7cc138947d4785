// Decoding a screen file's runs into four planes, and planes into pixels.
//
// The decoder's cost follows the bytes it reads, not the bits a size field
// announces: a run that lands outside the picture (plane padding, rows 200 and
// on) only moves the stream position, and a run inside it is copied a byte at
// a time, never a bit at a time.
#pragma once

#include "bitmap/bitmap.hpp"
#include "io/byte_stream.hpp"
#include "screen/screen_format.hpp"

#include <array>
#include <cstdint>

namespace scrnconv {

// Four planes of 320 x 200, plane 0 first, 8000 bytes each.
using ScreenPlanes = std::array<std::uint8_t, kPlanesBytes>;

// Places the bits of the unpacked stream, run by run, in the picture part
// of the four planes. The planes must start out zero.
//
// Runs are whole bytes, so the stream position is kept in bytes. Most runs
// either lie inside the picture bytes of the current plane (the window),
// where they are one memcpy or memset, or before the next plane's picture
// (plane padding), where they only move the position. The few that cross a
// boundary, or planes that start inside a byte, take the general path that
// copies bit ranges.
class PlaneWriter {
public:
    PlaneWriter(std::int32_t size_field, ScreenPlanes& planes);

    // Decodes the complete runs at the start of [in, end) until the fourth
    // plane ends; returns where it stopped: at end, at a run that the bytes
    // cut short, or after the run in which the fourth plane ended.
    const std::uint8_t* add_runs(const std::uint8_t* in, const std::uint8_t* end);
    // True once the fourth plane has ended: later bits change nothing.
    [[nodiscard]] bool finished() const { return 8 * stream_byte_ >= end_bit_; }

private:
    void place(const std::uint8_t* bytes, std::size_t count);
    // Sets the window and the skip limit for the plane the stream is in or
    // comes to next.
    void aim();

    ScreenPlanes& planes_;
    std::int64_t plane_bits_;    // at least 1: a size field <= 0 makes each bit a plane
    std::int64_t picture_bits_;  // bits of each plane that fall on the picture
    std::int64_t end_bit_;       // where the fourth plane ends
    std::int64_t stream_byte_ = 0;
    std::int64_t skip_until_ = 0;  // runs ending by here touch no picture
    std::int64_t window_begin_ = 0;
    std::int64_t window_end_ = 0;
    std::uint8_t* window_ = nullptr;
};

enum class DecodeEnd { fourth_plane, end_of_input, read_error };

// Reads the size field. False only on a read error; a file too short for the
// field holds no run either, so its value then never matters.
bool read_size_field(ByteReader& reader, std::int32_t& size_field);
// Decodes runs until the fourth plane ends or the input does. A literal run
// cut short by the end sets only the bits it holds; a repeat run without its
// value byte is dropped.
DecodeEnd decode_runs(ByteReader& reader, PlaneWriter& writer);
// Both of the above: a whole screen file into planes that start out zero.
DecodeEnd decode_screen(ByteSource& source, ScreenPlanes& planes);

// Writes the picture of the planes into a packed 320 x 200 bitmap; false,
// changing nothing, for a bitmap of another size or form.
bool planes_to_pixels(const ScreenPlanes& planes, Bitmap& bitmap);

} // namespace scrnconv
