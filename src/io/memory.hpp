// A byte sink over memory, for building a whole output before it is handed
// on (MemorySource, its twin, is public: scrnconv.hpp).
#pragma once

#include "io/byte_stream.hpp"

#include <vector>

namespace scrnconv {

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
