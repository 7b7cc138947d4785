// Working memory for a conversion: one block, allocated once per call,
// whose bytes are not cleared (every byte is written before it is read), and
// none instead of an exception when the memory can't be had.
#pragma once

#include <memory>
#include <new>
#include <utility>

namespace scrnconv {

template <class T, class... Args>
std::unique_ptr<T> allocate_working_memory(Args&&... args) noexcept {
    try {
        if constexpr (sizeof...(Args) == 0) {
#if defined(__cpp_lib_smart_ptr_for_overwrite)
            return std::make_unique_for_overwrite<T>();
#else
            // Standard libraries without make_unique_for_overwrite (the
            // WebAssembly toolchain's): the same default-initialisation.
            return std::unique_ptr<T>(new T);
#endif
        } else {
            return std::make_unique<T>(std::forward<Args>(args)...);
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace scrnconv
