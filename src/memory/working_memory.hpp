// SPDX-License-Identifier: MIT
// Working memory: one block for a conversion or a reader, from malloc and
// back to free. Never operator new, so that the compiled library needs no
// C++ runtime; the bytes are not cleared (every byte is written before it is
// read); none when the memory can't be had.
#pragma once

#include <cstdlib>
#include <memory>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace scrnconv {

template <class T>
struct ReleaseWorkingMemory {
    void operator()(T* object) const noexcept {
        object->~T();
        std::free(object);
    }
};
template <class T>
using WorkingMemory = std::unique_ptr<T, ReleaseWorkingMemory<T>>;

// A T made in a fresh block: default-initialised (arrays hold what the block
// held) unless arguments are given.
template <class T, class... Args>
WorkingMemory<T> allocate_working_memory(Args&&... args) noexcept {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    void* block = std::malloc(sizeof(T));
    if (block == nullptr) return nullptr;
    if constexpr (sizeof...(Args) == 0) {
        return WorkingMemory<T>(::new (block) T);
    } else {
        return WorkingMemory<T>(::new (block) T(std::forward<Args>(args)...));
    }
}

struct FreeBlock {
    void operator()(void* block) const noexcept { std::free(block); }
};
// An array of plain values whose length the input decides, from malloc: none
// when the memory can't be had or the length in bytes doesn't fit a size_t.
// Its values are what the block held.
template <class T>
using WorkingArray = std::unique_ptr<T[], FreeBlock>;

template <class T>
WorkingArray<T> allocate_working_array(std::size_t count) noexcept {
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= alignof(std::max_align_t));
    if (count > SIZE_MAX / sizeof(T)) return nullptr;
    return WorkingArray<T>(static_cast<T*>(std::malloc(count == 0 ? 1 : count * sizeof(T))));
}

// True when the two byte ranges share a byte. Compared as addresses, which
// is defined for any two pointers, unlike comparing the pointers.
inline bool overlap(const void* a, std::size_t a_size, const void* b, std::size_t b_size) noexcept {
    const auto a_at = reinterpret_cast<std::uintptr_t>(a);
    const auto b_at = reinterpret_cast<std::uintptr_t>(b);
    return a_size != 0 && b_size != 0 && a_at < b_at + b_size && b_at < a_at + a_size;
}

} // namespace scrnconv
