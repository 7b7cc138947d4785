// SPDX-License-Identifier: MIT
// What an x86-64 processor offers beyond what the compiler may assume. Only
// simd/kernels.cpp asks, once; a plain C++ build (SCRNCONV_NO_SIMD), another
// compiler or another processor has none of it.
#pragma once

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__)) && !defined(SCRNCONV_NO_SIMD)
#  define SCRNCONV_X86_SIMD 1
#else
#  define SCRNCONV_X86_SIMD 0
#endif

namespace scrnconv {

#if SCRNCONV_X86_SIMD
struct X86Features {
    bool avx2 = false; // AVX2, with the system saving its registers
    bool gfni = false; // GFNI on AVX2 registers: both
};
X86Features x86_features() noexcept;
#endif

} // namespace scrnconv
