// SPDX-License-Identifier: MIT
// The one place that picks the library's SIMD: each conversion asks
// kernels() once and hands the table to the steps that have faster forms
// (the planes' transpose, the run search's stretch mask), so that every
// step of a conversion runs the same choice. The tests run every table this
// processor can, against the plain one.
#pragma once

#include "planes/plane_transpose.hpp"
#include "screen/stretch_mask.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace scrnconv {

struct Kernels {
    const char* name;
    // Packed rows <-> planes for the whole multiples of 32 bytes of each
    // plane; none where the plain kernels of plane_transpose.hpp do it all.
    void (*packed_to_planar_wide)(const std::uint8_t* packed, const PackedLayout& layout,
                                  std::uint8_t* planes) noexcept;
    void (*planar_to_packed_wide)(const std::uint8_t* planes, std::uint8_t* packed,
                                  const PackedLayout& layout) noexcept;
    void (*stretch_mask)(const std::uint8_t* plane, StretchMask& mask) noexcept;
};

// The fastest this processor runs: GFNI, then AVX2, then SSE2 (all of
// x86-64); WebAssembly's vectors where the module is built with them; else
// plain C++ (what every other machine and a build with SCRNCONV_NO_SIMD
// runs). Chosen on the first call; no lock needed.
const Kernels& kernels() noexcept;
// 64-bit word operations only: the same results everywhere.
const Kernels& plain_kernels() noexcept;
// Every table this processor can run, plain first and the fastest last.
struct KernelList {
    std::array<const Kernels*, 4> tables{};
    std::size_t count = 0;
    // For a range-for over the list itself, which keeps a returned list alive.
    [[nodiscard]] const Kernels* const* begin() const noexcept { return tables.data(); }
    [[nodiscard]] const Kernels* const* end() const noexcept { return tables.data() + count; }
};
KernelList available_kernels() noexcept;

// For the benchmarks alone, which reach it through the internal archive:
// from then on kernels() answers the table of this name ("plain", "sse2",
// "avx2", "gfni"), so that a processor with GFNI also measures the paths
// that processors without it take. False, and nothing changed, where this
// processor can't run that table. Not exported, and nothing in the library
// or the program calls it.
bool choose_kernels_for_measurement(const char* name) noexcept;

} // namespace scrnconv
