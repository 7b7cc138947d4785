// SPDX-License-Identifier: MIT
#include "sources.hpp"

#include <algorithm>

namespace scrnconv::testing {

// Hands out a byte span through sources that differ in chunk length, seeking and failure. Each
// keeps a position that next_chunk() advances and a successful seek moves; an empty chunk means
// that nothing is left or that reading failed, which failed() tells apart.
ByteSpan PipeSource::next_chunk() noexcept {
    const ByteSpan piece = bytes_.subspan(position_, std::min(chunk_, bytes_.size() - position_));
    position_ += piece.size();
    return piece;
}

ByteSpan ChunkedSource::next_chunk() noexcept {
    chunk_ = {};
    if (position_ >= bytes_.size()) return {};
    // A first byte of 37 gives 1 + 37 % 16 = 6 bytes, or fewer when the input ends sooner.
    const std::size_t n = std::min<std::size_t>(1u + bytes_[position_] % 16u, bytes_.size() - position_);
    const auto from = bytes_.begin() + static_cast<std::ptrdiff_t>(position_);
    chunk_ = std::vector<std::uint8_t>(from, from + static_cast<std::ptrdiff_t>(n));
    position_ += n;
    return chunk_;
}

bool ChunkedSource::seek(std::uint64_t offset) noexcept {
    if (!seekable_) return false;
    // Clamped while still 64 bits wide, so a huge offset can't wrap when narrowed; the next chunk
    // is then empty.
    position_ = static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes_.size()));
    return true;
}

ByteSpan FailingSource::next_chunk() noexcept {
    // bytes_ holds only the good part, so its end is the point of failure.
    if (position_ == bytes_.size()) {
        failed_ = true;
        return {};
    }
    const ByteSpan piece = bytes_.subspan(position_, std::min(chunk_, bytes_.size() - position_));
    position_ += piece.size();
    return piece;
}

bool FailingSource::seek(std::uint64_t offset) noexcept {
    if (failed_) return false;
    position_ = static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes_.size()));
    return true;
}

} // namespace scrnconv::testing
