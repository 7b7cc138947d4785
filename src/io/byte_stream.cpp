// The reader shared by all byte sources.
#include "io/byte_stream.hpp"

#include <algorithm>
#include <cstring>

namespace scrnconv {

// Called only once the old chunk is used up, since any unread rest would be lost. False covers
// both the end and an error; failed() tells them apart.
bool ByteReader::refill() {
    chunk_ = source_.next_chunk();
    pos_ = 0;
    return !chunk_.empty();
}

std::size_t ByteReader::read_across(std::uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        if (pos_ == chunk_.size() && !refill()) break;
        const std::size_t take = std::min(n - done, chunk_.size() - pos_);
        std::memcpy(out + done, chunk_.data() + pos_, take);
        pos_ += take;
        done += take;
    }
    offset_ += done;
    return done;
}

std::uint64_t ByteReader::skip(std::uint64_t n) {
    std::uint64_t done = 0;
    while (done < n) {
        if (pos_ == chunk_.size() && !refill()) break;
        const std::size_t take = static_cast<std::size_t>(
            std::min<std::uint64_t>(n - done, chunk_.size() - pos_));
        pos_ += take;
        done += take;
    }
    offset_ += done;
    return done;
}

bool ByteReader::seek(std::uint64_t offset) {
    if (!source_.seek(offset)) return false;
    // The old chunk belongs to the old place: emptied, it makes the next read refill from the new
    // one.
    chunk_ = {};
    pos_ = 0;
    offset_ = offset;
    return true;
}

bool BlockWriter::write_on(ByteSpan bytes) {
    // Earlier bytes go first, to keep the order. With 30000 gathered, a write of 5000 sends the
    // 30000 on and starts the block again with the 5000.
    if (!flush()) return false;
    if (bytes.size() > block_.size()) {
        ok_ = sink_.write(bytes);
        return ok_;
    }
    std::memcpy(block_.data(), bytes.data(), bytes.size());
    used_ = bytes.size();
    return ok_;
}

bool BlockWriter::flush() {
    if (ok_ && used_ > 0) ok_ = sink_.write({block_.data(), used_});
    // Emptied after a failure too, so the block never overfills.
    used_ = 0;
    return ok_;
}

} // namespace scrnconv
