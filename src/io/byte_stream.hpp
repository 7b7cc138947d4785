// Byte streams: where the codecs get their input and put their output.
//
// The decoders and encoders work on these interfaces only (ByteSource is the
// public one, in scrnconv.hpp), so the same code reads a file, a pipe or a
// buffer in memory, and a test or a fuzz target can hand it any bytes, or a
// source that fails part-way, without touching a disk.
#pragma once

#include "scrnconv/scrnconv.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace scrnconv {

// An output that remembers whether anything went wrong.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // False once any write has failed; later writes are then dropped.
    virtual bool write(ByteSpan bytes) = 0;
};

// Gathers many small writes into blocks, so that the sink (a file: a system
// call each) sees few large ones. A write larger than the block passes
// straight through.
class BlockWriter {
public:
    explicit BlockWriter(ByteSink& sink) : sink_(sink) {}
    bool write(ByteSpan bytes) {
        if (bytes.size() > block_.size() - used_) return write_on(bytes);
        std::memcpy(block_.data() + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
        return ok_;
    }
    // Hands on what is gathered; false once any write has failed.
    bool flush();

private:
    // A write that doesn't fit in what is left of the block.
    bool write_on(ByteSpan bytes);

    ByteSink& sink_;
    // Only the bytes gathered are ever read, so the block is not cleared.
    std::array<std::uint8_t, 32 * 1024> block_;
    std::size_t used_ = 0;
    bool ok_ = true;
};

// Reads bytes one at a time or in blocks from a ByteSource, without copying
// more than needed. Tracks the offset for sources that are skipped or seeked.
class ByteReader {
public:
    explicit ByteReader(ByteSource& source) noexcept : source_(source) {}

    // The next byte, 0-255, or -1 at the end of the input or on an error.
    int get() {
        if (pos_ == chunk_.size() && !refill()) return -1;
        ++offset_;
        return chunk_[pos_++];
    }
    // The unread rest of the current chunk, in place (reading the next chunk
    // when it is used up); empty at the end of the input or on an error.
    // Nothing is consumed until consume() says how much was used.
    ByteSpan peek() {
        if (pos_ == chunk_.size() && !refill()) return {};
        return chunk_.subspan(pos_);
    }
    void consume(std::size_t n) {
        pos_ += n;
        offset_ += n;
    }
    // Copies up to n bytes to out; fewer only at the end or on an error.
    std::size_t read(std::uint8_t* out, std::size_t n) {
        if (n > chunk_.size() - pos_) return read_across(out, n);
        std::memcpy(out, chunk_.data() + pos_, n);
        pos_ += n;
        offset_ += n;
        return n;
    }
    // Drops up to n bytes; returns how many were there to drop.
    std::uint64_t skip(std::uint64_t n);
    // Moves to an absolute offset of the source; false where it can't seek.
    bool seek(std::uint64_t offset);

    [[nodiscard]] std::uint64_t offset() const { return offset_; }
    [[nodiscard]] bool failed() const { return source_.failed(); }

private:
    // A read that goes on past the current chunk.
    std::size_t read_across(std::uint8_t* out, std::size_t n);
    bool refill();

    ByteSource& source_;
    ByteSpan chunk_;
    std::size_t pos_ = 0;
    std::uint64_t offset_ = 0;
};

} // namespace scrnconv
