// SPDX-License-Identifier: MIT
// Decoding a screen file's runs into its four planes, from pieces of the
// file as they come.
//
// The decoder's cost follows the bytes it reads, not the bits a size field
// announces: a run that lands outside the picture (plane padding, rows 200 and
// on) only moves the stream position, and a run inside it is copied a byte at
// a time, never a bit at a time.
#pragma once

#include "screen/screen_format.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace scrnconv {

// Four planes of 320 x 200, plane 0 first, 8000 bytes each.
using ScreenPlanes = std::array<std::uint8_t, kPlanesBytes>;

// Places the bits of the unpacked stream, run by run, in the picture part
// of the four planes (decoder.cpp).
class PlaneWriter {
public:
    // For the planes that this size field describes, from the first bit.
    void start(std::int32_t size_field, std::uint8_t* planes) noexcept;
    // Decodes the complete runs at the start of [in, end) until the fourth
    // plane ends; returns where it stopped: at end, at a run that the bytes
    // cut short, or after the run in which the fourth plane ended.
    const std::uint8_t* add_runs(const std::uint8_t* in, const std::uint8_t* end) noexcept;
    // True once the fourth plane has ended: later bits change nothing.
    [[nodiscard]] bool finished() const noexcept { return 8 * stream_byte_ >= end_bit_; }
    // Clears the picture bytes that no run reached.
    void clear_the_rest() noexcept;

private:
    void place(const std::uint8_t* bytes, std::size_t count);
    // Sets the window and the skip limit for the plane the stream is in or
    // comes to next.
    void aim();

    std::uint8_t* planes_ = nullptr;
    std::int64_t plane_bits_ = 1;   // at least 1: a size field <= 0 makes each bit a plane
    std::int64_t picture_bits_ = 1; // bits of each plane that fall on the picture
    std::int64_t end_bit_ = 0;      // where the fourth plane ends
    std::int64_t stream_byte_ = 0;
    std::int64_t skip_until_ = 0; // runs ending by here touch no picture
    std::int64_t window_begin_ = 0;
    std::int64_t window_end_ = 0;
    std::uint8_t* window_ = nullptr;
};

// A screen file fed in pieces of any size, decoded into its planes.
class ScreenDecoder {
public:
    explicit ScreenDecoder(ScreenPlanes& planes) noexcept : planes_(planes) {}

    // Takes the next bytes of the file; returns how many it used: all of
    // them, unless the fourth plane ends within them.
    std::size_t feed(const std::uint8_t* bytes, std::size_t size) noexcept;
    // True once the fourth plane has ended: the rest of the file changes
    // nothing and need not be read.
    [[nodiscard]] bool done() const noexcept { return size_field_got_ == kSizeFieldBytes && writer_.finished(); }
    // Ends the input and writes every byte of the planes: a run that the end
    // cut short counts for what it holds (a literal as the shorter literal it
    // is, a repeat run without its value byte not at all), and bits that no
    // run reached are 0, whatever the planes held before. Later calls change
    // nothing.
    void finish() noexcept;
    [[nodiscard]] bool ended() const noexcept { return finished_; }

private:
    // Adds bytes to the run begun in the last piece; decodes it once it is whole.
    const std::uint8_t* complete_pending(const std::uint8_t* in, const std::uint8_t* end) noexcept;

    ScreenPlanes& planes_;
    PlaneWriter writer_;
    std::uint8_t size_field_[kSizeFieldBytes] = {};
    std::size_t size_field_got_ = 0;
    // A run that the last piece cut short: its control byte and what came.
    std::uint8_t pending_[1 + kMaxLiteralRun] = {};
    std::size_t pending_size_ = 0;
    bool finished_ = false;
};

} // namespace scrnconv
