// SPDX-License-Identifier: MIT
// WebAssembly's 128-bit vectors, where the build targets them (-msimd128).
// Unlike a processor's extensions they are not asked at run time: a module
// built with them runs only where the engine has them, so the build decides.
#pragma once

#if defined(__wasm_simd128__) && !defined(SCRNCONV_NO_SIMD)
#  define SCRNCONV_WASM_SIMD 1
#else
#  define SCRNCONV_WASM_SIMD 0
#endif
