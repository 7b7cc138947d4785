/*
 * Asks the processor about its vector instructions on the first call and answers from a static
 * afterwards.
 */
#include "cpu/cpu_features.hpp"

namespace scrnconv {

#if SCRNCONV_X86_SIMD
bool cpu_has_avx2() noexcept {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

bool cpu_has_gfni() noexcept {
    static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("gfni");
    return available;
}
#endif

} // namespace scrnconv
