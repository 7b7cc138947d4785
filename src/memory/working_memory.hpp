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
            return std::make_unique_for_overwrite<T>();
        } else {
            return std::make_unique<T>(std::forward<Args>(args)...);
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace scrnconv
