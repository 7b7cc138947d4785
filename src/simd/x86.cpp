// SPDX-License-Identifier: MIT
// The processor's features as the C library found them when the process
// started, where it tells (glibc 2.33 and later): in a virtual machine each
// cpuid instruction traps to the host, and the ten a check took cost about
// 9 us a run. Elsewhere (MinGW, other C libraries) from cpuid itself, three
// leaves once. Not from __builtin_cpu_supports, which needs the compiler's
// runtime.
#include "simd/x86.hpp"

#if SCRNCONV_X86_SIMD
#  include <cstdint> // defines __GLIBC__ where that is the C library

// The header's inline functions are written with C's _Bool, which GCC takes
// in C++ and clang doesn't: clang builds (the fuzz targets) ask cpuid.
#  if defined(__GLIBC__) && __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#    define SCRNCONV_FEATURES_FROM_GLIBC 1
#    include <sys/platform/x86.h>
#  else
#    define SCRNCONV_FEATURES_FROM_GLIBC 0
#    include <cpuid.h>
#  endif

namespace scrnconv {

#  if SCRNCONV_FEATURES_FROM_GLIBC

// "Active" is glibc's word for usable: for AVX2, the system saves the
// registers too.
X86Features x86_features() noexcept {
    X86Features found;
    found.avx2 = CPU_FEATURE_ACTIVE(AVX2);
    found.gfni = found.avx2 && CPU_FEATURE_ACTIVE(GFNI);
    return found;
}

#  else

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

} // namespace

X86Features x86_features() noexcept {
    X86Features found;
    if (__get_cpuid_max(0, nullptr) < 7) return found;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(1, a, b, c, d);
    if ((c & (kOsSavesState | kAvx)) != (kOsSavesState | kAvx)) return found;
    if ((extended_control_register_0() & kSseAndAvxState) != kSseAndAvxState) return found;
    __cpuid_count(7, 0, a, b, c, d);
    found.avx2 = (b & kAvx2) != 0;
    found.gfni = found.avx2 && (c & kGfni) != 0;
    return found;
}

#  endif

} // namespace scrnconv
#endif
