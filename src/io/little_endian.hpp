// SPDX-License-Identifier: MIT
// Multi-byte numbers in little-endian order, the order of both file formats,
// on any machine: one memcpy (a single load or store) and, where the
// machine's own order differs, a byte swap that compilers emit as one
// instruction.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace scrnconv {

template <class Word>
constexpr Word byte_swap(Word v) {
    Word swapped = 0;
    for (unsigned i = 0; i < sizeof(Word); ++i) {
        swapped = static_cast<Word>(swapped << 8 | (v & 0xFF));
        v = static_cast<Word>(v >> 8);
    }
    return swapped;
}

// p[0] in the low byte.
template <class Word>
inline Word load_little_endian(const std::uint8_t* p) {
    Word v = 0;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native != std::endian::little) v = byte_swap(v);
    return v;
}

// The low byte to p[0].
template <class Word>
inline void store_little_endian(std::uint8_t* p, Word v) {
    if constexpr (std::endian::native != std::endian::little) v = byte_swap(v);
    std::memcpy(p, &v, sizeof v);
}

inline std::uint16_t load_u16(const std::uint8_t* p) { return load_little_endian<std::uint16_t>(p); }
inline std::uint32_t load_u32(const std::uint8_t* p) { return load_little_endian<std::uint32_t>(p); }
inline std::uint64_t load_u64(const std::uint8_t* p) { return load_little_endian<std::uint64_t>(p); }
inline void store_u16(std::uint8_t* p, std::uint16_t v) { store_little_endian(p, v); }
inline void store_u32(std::uint8_t* p, std::uint32_t v) { store_little_endian(p, v); }
inline void store_u64(std::uint8_t* p, std::uint64_t v) { store_little_endian(p, v); }

} // namespace scrnconv
