// Which bytes of a plane equal the byte after them, as a bitmask: bit i of
// the mask (word i / 64, bit i % 64) is set when plane[i] == plane[i + 1].
// The last byte has no byte after it, so its bit is clear. Built in bulk,
// so that the run search then finds where every stretch of equal bytes
// begins and ends with a few word operations per 64 bytes.
#pragma once

#include "screen/screen_format.hpp"

#include <array>
#include <cstdint>

namespace scrnconv {

constexpr std::size_t kMaskWords = (kPlaneBytes + 63) / 64;
// One more word, always of no bits, so that a window of 64 bits can be read
// from any bit of the plane.
using NeighbourMask = std::array<std::uint64_t, kMaskWords + 1>;

// With 64-bit operations only; runs everywhere.
void neighbour_mask_portable(const std::uint8_t* plane, NeighbourMask& mask);
// The fastest this machine has: SSE2 where the compiler targets it (all of
// x86-64), else the portable one. Both give the same mask.
void neighbour_mask(const std::uint8_t* plane, NeighbourMask& mask);

} // namespace scrnconv
