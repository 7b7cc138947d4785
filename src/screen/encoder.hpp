// SPDX-License-Identifier: MIT
// Encoding four planes as a screen file.
//
// Every stretch of four or more equal bytes that can't be made longer becomes
// repeat runs; everything between such stretches becomes literal runs. Each
// plane is searched on its own and followed by its plane padding.
#pragma once

#include "screen/screen_format.hpp"
#include "screen/stretch_mask.hpp"
#include "simd/kernels.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace scrnconv {

using PlaneBytes = std::span<const std::uint8_t, kPlaneBytes>;
using PlanesBytes = std::span<const std::uint8_t, kPlanesBytes>;

// Room the encoder needs beyond the end of what it writes: it copies literal
// bytes in whole moves of 16 and 32 bytes.
constexpr std::size_t kEncoderSlack = 48;

// Where the stretches of a plane begin and end: a stretch is four or more
// equal bytes that can't be made longer, so the first byte of one is a byte
// that starts four equal bytes and differs from the byte before it, and the
// last byte of one ends four equal bytes and differs from the byte after it.
// They alternate, first, last, first, last, so the k-th first byte and the
// k-th last byte belong to the same stretch.
struct Stretches {
    // At most one stretch in every four bytes, and room for the positions
    // written past the count (see append_positions in encoder.cpp).
    static constexpr std::size_t kCapacity = kPlaneBytes / 4 + 4;
    std::array<std::uint16_t, kCapacity> first;
    std::array<std::uint16_t, kCapacity> last;
    std::size_t count = 0;
};

// The encoder's working memory, kept out of the stack (about 17 KiB).
struct EncoderScratch {
    StretchMask starts;
    Stretches stretches;
    std::array<std::uint8_t, kMaxPlaneRunBytes + kEncoderSlack> plane_runs;
};

// Writes the runs of one plane to out, which has room for kMaxPlaneRunBytes
// + kEncoderSlack; returns how many bytes of runs it wrote.
std::size_t encode_plane(const Kernels& kernels, PlaneBytes plane, std::uint8_t* out, EncoderScratch& scratch) noexcept;
// The size field, then each plane's runs and its padding, into out. Returns
// the size of the file; where that is more than out holds, out holds only
// the parts that fitted.
std::size_t encode_screen(const Kernels& kernels, PlanesBytes planes, std::span<std::uint8_t> out,
                          EncoderScratch& scratch) noexcept;

} // namespace scrnconv
