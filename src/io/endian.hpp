// Loading and storing multi-byte words in a fixed byte order, on any
// machine: one memcpy (a single load or store) and, where the machine's own
// order differs, a byte swap written so that compilers emit one instruction.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace scrnconv {

constexpr std::uint64_t byte_swap64(std::uint64_t v) {
    v = (v & 0x00000000FFFFFFFF) << 32 | (v & 0xFFFFFFFF00000000) >> 32;
    v = (v & 0x0000FFFF0000FFFF) << 16 | (v & 0xFFFF0000FFFF0000) >> 16;
    return (v & 0x00FF00FF00FF00FF) << 8 | (v & 0xFF00FF00FF00FF00) >> 8;
}

// p[0] in the low byte.
inline std::uint64_t load_little_endian64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return std::endian::native == std::endian::little ? v : byte_swap64(v);
}

// The low byte to p[0].
inline void store_little_endian64(std::uint8_t* p, std::uint64_t v) {
    if constexpr (std::endian::native != std::endian::little) v = byte_swap64(v);
    std::memcpy(p, &v, sizeof v);
}

} // namespace scrnconv
