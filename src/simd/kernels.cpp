// SPDX-License-Identifier: MIT
#include "simd/kernels.hpp"

#include "simd/x86.hpp"

#include <atomic>
#include <cstring>

namespace scrnconv {
namespace {

// Builds one constant table of function pointers per instruction set and decides which one
// conversions use. available_kernels() lists the tables that can run here in rising order of
// speed, kernels() keeps the last of them in g_chosen on first use, and
// choose_kernels_for_measurement() overwrites that same pointer, so it affects later kernels()
// calls but not references already handed out.
constexpr Kernels kPlain{"plain", nullptr, nullptr, stretch_mask_portable};
#if SCRNCONV_HAVE_SSE2_STRETCH_MASK
constexpr Kernels kSse2{"sse2", nullptr, nullptr, stretch_mask_sse2};
#endif
#if SCRNCONV_WASM_SIMD
constexpr Kernels kWasm{"wasm_simd128", packed_to_planar_wasm, planar_to_packed_wasm, stretch_mask_wasm};
#endif
#if SCRNCONV_X86_SIMD
constexpr Kernels kAvx2{"avx2", packed_to_planar_avx2, planar_to_packed_avx2, stretch_mask_avx2};
constexpr Kernels kGfni{"gfni", packed_to_planar_gfni, planar_to_packed_gfni, stretch_mask_avx2};
#endif

} // namespace

KernelList available_kernels() noexcept {
    KernelList found;
    // The order of these appends is the ranking, since kernels() takes the last entry. Plain,
    // SSE2, AVX2 and GFNI together fill the array's four places.
    found.tables[found.count++] = &kPlain;
#if SCRNCONV_HAVE_SSE2_STRETCH_MASK
    found.tables[found.count++] = &kSse2;
#endif
#if SCRNCONV_WASM_SIMD
    found.tables[found.count++] = &kWasm;
#endif
#if SCRNCONV_X86_SIMD
    const X86Features features = x86_features();
    if (features.avx2) found.tables[found.count++] = &kAvx2;
    if (features.gfni) found.tables[found.count++] = &kGfni;
#endif
    return found;
}

namespace {

// Threads that meet it unset each find the same answer and store it.
std::atomic<const Kernels*> g_chosen{nullptr};
static_assert(std::atomic<const Kernels*>::is_always_lock_free);

} // namespace

const Kernels& kernels() noexcept {
    const Kernels* chosen = g_chosen.load(std::memory_order_relaxed);
    if (chosen == nullptr) {
        const KernelList found = available_kernels();
        chosen = found.tables[found.count - 1];
        // Relaxed order is enough: the tables are compile-time constants, so the pointer publishes
        // no other data.
        g_chosen.store(chosen, std::memory_order_relaxed);
    }
    return *chosen;
}

const Kernels& plain_kernels() noexcept { return kPlain; }

bool choose_kernels_for_measurement(const char* name) noexcept {
    for (const Kernels* table : available_kernels()) {
        if (std::strcmp(table->name, name) == 0) {
            g_chosen.store(table, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

} // namespace scrnconv
