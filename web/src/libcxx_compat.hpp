// Emscripten 3.1.6's libc++ lacks std::make_unique_for_overwrite (C++20),
// which the library's working memory uses so that its 50 KiB block is not
// cleared before every conversion. The page's build force-includes this
// header (-include) instead of changing the library; with a libc++ that has
// the function, it adds nothing.
#pragma once

#include <memory>

#if !defined(__cpp_lib_smart_ptr_for_overwrite)
#include <type_traits>

namespace std {
template <class T>
    requires(!is_array_v<T>)
unique_ptr<T> make_unique_for_overwrite() {
    return unique_ptr<T>(new T);
}
} // namespace std
#endif
