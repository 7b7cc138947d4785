// What the processor offers beyond what the compiler may assume, asked once.
// The code that has a faster form for such a processor (planes/planes.cpp,
// screen/stretch_mask.cpp) asks here, and a plain C++ build
// (SCRNCONV_NO_SIMD) or another compiler or processor has none of it.
#pragma once

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(SCRNCONV_NO_SIMD)
#define SCRNCONV_X86_SIMD 1
#else
#define SCRNCONV_X86_SIMD 0
#endif

namespace scrnconv {

#if SCRNCONV_X86_SIMD
bool cpu_has_avx2() noexcept;
// GFNI with AVX2 registers: both.
bool cpu_has_gfni() noexcept;
#endif

} // namespace scrnconv
