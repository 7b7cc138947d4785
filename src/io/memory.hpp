// Byte streams over memory: for tests, fuzzing and benchmarks, and for
// building a whole output before it is written in one go.
#pragma once

#include "io/byte_stream.hpp"

#include <vector>

namespace scrnconv {

// Hands out a buffer that the caller keeps alive.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(ByteSpan bytes) : bytes_(bytes) {}
    ByteSpan next_chunk() override;
    [[nodiscard]] bool failed() const override { return false; }
    bool seek(std::uint64_t offset) override;

private:
    ByteSpan bytes_;
    std::size_t pos_ = 0;
};

// Collects everything written; a failed allocation counts as a failed write.
class MemorySink final : public ByteSink {
public:
    bool write(ByteSpan bytes) override;
    [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    // Empties the sink for reuse, keeping its storage.
    void clear() {
        bytes_.clear();
        failed_ = false;
    }

private:
    std::vector<std::uint8_t> bytes_;
    bool failed_ = false;
};

} // namespace scrnconv
