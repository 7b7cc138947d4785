// SPDX-License-Identifier: MIT
// Four rows of the screen in one colour, both ways, for the AVX2 and GFNI
// conversions of the screen's rows bottom up. Such rows are common (a
// background, a blank screen), and their planes are bytes of 0x00 or 0xFF
// and their packed bytes one byte repeated: a compare and a fill instead of
// a transpose. Whether rows qualify is first asked of two words, so that
// rows of many colours cost a few scalar instructions and a branch that
// stays one way. Included only by files compiled for AVX2.
#pragma once

#include "io/little_endian.hpp"
#include "planes/screen_rows.hpp"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace scrnconv::flat_rows {

#define SCRNCONV_FLAT_ROWS_INLINE __attribute__((target("avx2"), always_inline)) inline

// Four rows bottom up: 640 packed bytes in one piece, the last row first;
// 160 bytes of each plane.
constexpr std::ptrdiff_t kPackedBytes = 4 * screen_rows::kRowBytes;
constexpr std::ptrdiff_t kPlaneBytes = 4 * screen_rows::kRowPlaneBytes;
constexpr std::uint64_t kEveryByte = 0x0101010101010101;

SCRNCONV_FLAT_ROWS_INLINE __m256i load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
SCRNCONV_FLAT_ROWS_INLINE void store(std::uint8_t* p, __m256i x) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x);
}

// Whether all of count bytes (a multiple of 32) equal `byte`.
SCRNCONV_FLAT_ROWS_INLINE bool all_equal(const std::uint8_t* at, std::ptrdiff_t count, std::uint8_t byte) {
    const __m256i want = _mm256_set1_epi8(static_cast<char>(byte));
    __m256i differ = _mm256_setzero_si256();
    for (std::ptrdiff_t i = 0; i < count; i += 32)
        differ = _mm256_or_si256(differ, _mm256_xor_si256(load(at + i), want));
    return _mm256_testz_si256(differ, differ) != 0;
}

SCRNCONV_FLAT_ROWS_INLINE void fill(std::uint8_t* at, std::ptrdiff_t count, std::uint8_t byte) {
    const __m256i value = _mm256_set1_epi8(static_cast<char>(byte));
    for (std::ptrdiff_t i = 0; i < count; i += 32) store(at + i, value);
}

// The packed rows at `packed` (640 bytes) to planes, where they are of one
// colour; false, and nothing written, where not.
SCRNCONV_FLAT_ROWS_INLINE bool packed_to_planes(const std::uint8_t* packed, std::uint8_t* planes,
                                                std::ptrdiff_t stride) {
    const std::uint64_t first = load_u64(packed);
    const auto byte = static_cast<std::uint8_t>(first);
    // Both pixels of the byte the same colour, and every byte of the first
    // and last words the same.
    if (byte >> 4 != (byte & 0x0F) || first != kEveryByte * byte || load_u64(packed + kPackedBytes - 8) != first) {
        return false;
    }
    if (!all_equal(packed, kPackedBytes, byte)) return false;
    for (std::ptrdiff_t p = 0; p < 4; ++p) {
        fill(planes + p * stride, kPlaneBytes, (byte >> p & 1) != 0 ? 0xFF : 0x00);
    }
    return true;
}

// The planes' 160 bytes at `planes` to the packed rows, where every plane's
// bytes are all 0x00 or all 0xFF; false, and nothing written, where not.
SCRNCONV_FLAT_ROWS_INLINE bool planes_to_packed(const std::uint8_t* planes, std::ptrdiff_t stride,
                                                std::uint8_t* packed) {
    unsigned colour = 0;
    for (std::ptrdiff_t p = 0; p < 4; ++p) {
        const std::uint64_t word = load_u64(planes + p * stride);
        if ((word != 0 && word != ~std::uint64_t{0}) || load_u64(planes + p * stride + kPlaneBytes - 8) != word) {
            return false;
        }
        colour |= static_cast<unsigned>(word & 1) << p;
    }
    for (std::ptrdiff_t p = 0; p < 4; ++p) {
        if (!all_equal(planes + p * stride, kPlaneBytes, (colour >> p & 1) != 0 ? 0xFF : 0x00)) return false;
    }
    fill(packed, kPackedBytes, static_cast<std::uint8_t>(colour * 0x11));
    return true;
}

// The four rows whose top row starts at top_row_at in the packed rows, and
// their 160 bytes of each plane from plane_at, filled the one way or the
// other where they are of one colour: false, and nothing written, where not.
template <bool ToPacked>
SCRNCONV_FLAT_ROWS_INLINE bool convert(const std::uint8_t* from, std::uint8_t* to, std::ptrdiff_t plane_at,
                                       std::ptrdiff_t stride, std::ptrdiff_t top_row_at) {
    const std::ptrdiff_t rows_at = top_row_at - 3 * screen_rows::kRowBytes;
    if constexpr (ToPacked) {
        return planes_to_packed(from + plane_at, stride, to + rows_at);
    } else {
        return packed_to_planes(from + rows_at, to + plane_at, stride);
    }
}

#undef SCRNCONV_FLAT_ROWS_INLINE

} // namespace scrnconv::flat_rows
