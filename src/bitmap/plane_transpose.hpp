// Converting 64 pixels at a time between the packed form (32 bytes, two
// pixels a byte) and the planar form (8 bytes of each of four planes),
// with 64-bit operations only.
//
// Number the 256 bits by word (2 bits) and position in the word (6 bits,
// from the low end), the packed bytes read as four big-endian words in
// reverse order. Bit p of pixel i of packed word w then sits in word 3 - w at
// position 4 (15 - i) + p, and in the planar form it belongs in word p (plane
// p, pixel 0 in the top bit) at position 16 (3 - w) + 15 - i. Every index bit
// moves two places up, round the top: six exchanges of an index bit of the
// word with one of the position, each a merge of two pairs of words. Each
// exchange is its own inverse, so running them backwards converts back.
#pragma once

#include "io/endian.hpp"

#include <cstdint>

namespace scrnconv {
namespace transpose_detail {

// Exchanges the bits of x at the positions in mask with the bits of y that
// lie `shift` places lower.
inline void merge(std::uint64_t& x, std::uint64_t& y, std::uint64_t mask, unsigned shift) {
    const std::uint64_t t = ((y << shift) ^ x) & mask;
    x ^= t;
    y ^= t >> shift;
}

// Word index bit 1 (words 0-2, 1-3) with position bits 5, 3, 1; word index
// bit 0 (words 0-1, 2-3) with position bits 4, 2, 0.
inline void exchange(std::uint64_t (&w)[4], int step) {
    constexpr std::uint64_t kMasks[] = {0xFFFFFFFF00000000, 0xFF00FF00FF00FF00, 0xCCCCCCCCCCCCCCCC,
                                        0xFFFF0000FFFF0000, 0xF0F0F0F0F0F0F0F0, 0xAAAAAAAAAAAAAAAA};
    constexpr unsigned kShifts[] = {32, 8, 2, 16, 4, 1};
    if (step < 3) {
        merge(w[0], w[2], kMasks[step], kShifts[step]);
        merge(w[1], w[3], kMasks[step], kShifts[step]);
    } else {
        merge(w[0], w[1], kMasks[step], kShifts[step]);
        merge(w[2], w[3], kMasks[step], kShifts[step]);
    }
}

} // namespace transpose_detail

// 32 packed bytes -> one 64-bit word of each plane, pixel 0 in the top bit.
inline void packed_to_planar_64(const std::uint8_t* packed, std::uint64_t (&planes)[4]) {
    for (int w = 0; w < 4; ++w) planes[3 - w] = load_big_endian64(packed + 8 * w);
    for (int step = 0; step < 6; ++step) transpose_detail::exchange(planes, step);
}

// The reverse: one 64-bit word of each plane -> 32 packed bytes.
inline void planar_to_packed_64(std::uint64_t (&planes)[4], std::uint8_t* packed) {
    for (int step = 5; step >= 0; --step) transpose_detail::exchange(planes, step);
    for (int w = 0; w < 4; ++w) store_big_endian64(packed + 8 * w, planes[3 - w]);
}

} // namespace scrnconv
