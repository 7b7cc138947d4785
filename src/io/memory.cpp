// Byte streams over memory.
#include "io/memory.hpp"

#include <algorithm>
#include <new>

namespace scrnconv {

ByteSpan MemorySource::next_chunk() noexcept {
    const ByteSpan rest = bytes_.subspan(position_);
    // Everything left goes out as one chunk, so the next call returns an empty one, the end,
    // unless a seek moves back.
    position_ = bytes_.size();
    return rest;
}

bool MemorySource::seek(std::uint64_t offset) noexcept {
    // Held to the size, as subspan needs; compared in 64 bits before narrowing.
    position_ = static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes_.size()));
    return true;
}

bool MemorySink::write(ByteSpan bytes) {
    if (failed_) return false;
    try {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    } catch (const std::bad_alloc&) {
        failed_ = true;
    }
    return !failed_;
}

} // namespace scrnconv
