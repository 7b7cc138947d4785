// SPDX-License-Identifier: MIT
// Byte sources that behave as awkward inputs do: a pipe that hands bytes
// out a few at a time and can't seek, chunks whose ends the bytes
// themselves decide, and a disk that fails part-way.
#pragma once

#include "scrnconv/scrnconv.hpp"

#include <cstddef>
#include <vector>

namespace scrnconv::testing {

// Hands the bytes out a few at a time and can't seek, as a pipe does.
class PipeSource final : public ByteSource {
public:
    PipeSource(ByteSpan bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}
    ByteSpan next_chunk() noexcept override;
    [[nodiscard]] bool failed() const noexcept override { return false; }
    bool seek(std::uint64_t) noexcept override { return false; }

private:
    ByteSpan bytes_;
    std::size_t chunk_;
    std::size_t position_ = 0;
};

// Hands the bytes out in chunks of 1 to 16, the length of each taken from its
// first byte, so that the input itself decides where the chunks end. Each
// chunk is a fresh copy freed by the next call: a reader that uses a chunk
// after asking for the next one reads freed memory, which the address
// sanitizer reports.
class ChunkedSource final : public ByteSource {
public:
    ChunkedSource(ByteSpan bytes, bool seekable) : bytes_(bytes), seekable_(seekable) {}
    ByteSpan next_chunk() noexcept override;
    [[nodiscard]] bool failed() const noexcept override { return false; }
    bool seek(std::uint64_t offset) noexcept override;

private:
    ByteSpan bytes_;
    bool seekable_;
    std::size_t position_ = 0;
    std::vector<std::uint8_t> chunk_;
};

// Hands out the first `good` bytes in chunks of `chunk`, then fails as a
// failing disk does. It seeks within those bytes until it has failed.
class FailingSource final : public ByteSource {
public:
    FailingSource(ByteSpan bytes, std::size_t good, std::size_t chunk = 16)
        : bytes_(bytes.first(good)), chunk_(chunk) {}
    ByteSpan next_chunk() noexcept override;
    [[nodiscard]] bool failed() const noexcept override { return failed_; }
    bool seek(std::uint64_t offset) noexcept override;

private:
    ByteSpan bytes_;
    std::size_t chunk_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

} // namespace scrnconv::testing
