// SPDX-License-Identifier: MIT
// The one place that allocates with calloc: a block of bytes that reads as
// zero. Large blocks come as fresh pages from the system, which cost neither
// memory nor time until they are written, so a file header that declares a
// huge picture costs nothing for the rows the file never fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace scrnconv {

class ZeroedBlock {
public:
    // None when the size is negative or the memory can't be had.
    static std::optional<ZeroedBlock> allocate(std::int64_t size) noexcept;
    // An empty block, of size 0.
    ZeroedBlock() = default;

    [[nodiscard]] std::uint8_t* data() const { return bytes_.get(); }
    [[nodiscard]] std::int64_t size() const { return size_; }

private:
    struct Release {
        void operator()(std::uint8_t* bytes) const noexcept;
    };
    ZeroedBlock(std::uint8_t* bytes, std::int64_t size) : bytes_(bytes), size_(size) {}

    std::unique_ptr<std::uint8_t, Release> bytes_;
    std::int64_t size_ = 0;
};

} // namespace scrnconv
