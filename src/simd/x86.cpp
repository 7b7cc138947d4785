// SPDX-License-Identifier: MIT
// The processor's features from the cpuid instruction itself, not from the
// compiler's runtime (which __builtin_cpu_supports needs).
#include "simd/x86.hpp"

#if SCRNCONV_X86_SIMD
#  include <cpuid.h>

#  include <cstdint>

namespace scrnconv {
namespace {

constexpr unsigned kOsSavesState = 1u << 27; // leaf 1, ecx: OSXSAVE
constexpr unsigned kAvx = 1u << 28;          // leaf 1, ecx
constexpr unsigned kAvx2 = 1u << 5;          // leaf 7, ebx
constexpr unsigned kGfni = 1u << 8;          // leaf 7, ecx
// XCR0: the system saves the SSE and the AVX registers on a switch.
constexpr std::uint64_t kSseAndAvxState = 0x6;

std::uint64_t extended_control_register_0() {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return std::uint64_t{high} << 32 | low;
}

bool os_saves_avx_state() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    if ((c & (kOsSavesState | kAvx)) != (kOsSavesState | kAvx)) return false;
    return (extended_control_register_0() & kSseAndAvxState) == kSseAndAvxState;
}

// Leaf 7's ebx and ecx, or zeros.
void leaf_7(unsigned& ebx, unsigned& ecx) {
    unsigned a = 0, d = 0;
    ebx = ecx = 0;
    if (__get_cpuid_count(7, 0, &a, &ebx, &ecx, &d) == 0) ebx = ecx = 0;
}

} // namespace

bool cpu_has_avx2() noexcept {
    unsigned ebx = 0, ecx = 0;
    leaf_7(ebx, ecx);
    return (ebx & kAvx2) != 0 && os_saves_avx_state();
}

bool cpu_has_gfni() noexcept {
    unsigned ebx = 0, ecx = 0;
    leaf_7(ebx, ecx);
    return (ecx & kGfni) != 0 && cpu_has_avx2();
}

} // namespace scrnconv
#endif
