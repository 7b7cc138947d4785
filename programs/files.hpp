// SPDX-License-Identifier: MIT
// The program's input, read as it arrives (the output is the file writer's,
// files/). Only the program and the hosts open files by name; the library
// reads from a ByteSource and writes into memory.
#pragma once

#include "descriptor.hpp"
#include "scrnconv/scrnconv.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace scrnconv::program {

using files::Descriptor;

// A file opened for binary reading. Each chunk is what one read of the
// system hands over, so the first bytes are there as soon as the system has
// them, and a read error after them comes only when the next chunk is asked
// for.
class InputFile final : public ByteSource {
public:
    // None when the file can't be opened, is a folder (reading a folder only
    // fails later, and it is no more a readable file than a missing one), or
    // its buffer can't be had.
    static std::optional<InputFile> open(const char* name) noexcept;

    ByteSpan next_chunk() noexcept override;
    [[nodiscard]] bool failed() const noexcept override { return failed_; }
    bool seek(std::uint64_t offset) noexcept override;
    void close() noexcept { file_ = Descriptor(); }
    // The file's first n bytes (fewer at its end or after a read error),
    // read as far as needed and kept: the first chunk begins with them.
    // Before any chunk has been handed out only.
    ByteSpan peek(std::size_t n) noexcept;

    static constexpr std::size_t kBufferBytes = 32 * 1024;
    // An input that has filled the buffer this many times is long (a
    // screen file is at most 32 272 bytes): -b must read it to its end,
    // where its runs are only counted, and from then on it is read in
    // reads of kLongReadBytes, a system call for 32 times the bytes.
    static constexpr int kFullReadsOfALongInput = 2;
    static constexpr std::size_t kLongReadBytes = 1024 * 1024;
    // The buffer the chunks are read into. Once the input has been read as
    // far as it is read, the conversion's output is built here: the pages
    // are already the process's, and a run costs no fresh ones.
    [[nodiscard]] std::span<std::uint8_t, kBufferBytes> buffer() const noexcept {
        return std::span<std::uint8_t, kBufferBytes>(buffer_.get(), kBufferBytes);
    }

    // Memory the program frees stays its own until it ends, where the C
    // library allows that: a short run gains nothing from handing it back.
    static void keep_freed_memory() noexcept;

private:
    InputFile(Descriptor file, std::unique_ptr<std::uint8_t[]> buffer)
        : file_(std::move(file)), buffer_(std::move(buffer)) {}

    Descriptor file_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    // For the reads of a long input; none until it shows itself long, or
    // where it can't be had.
    std::unique_ptr<std::uint8_t[]> long_buffer_;
    int full_reads_ = 0;
    // Bytes at the start of the buffer that peek read and no chunk has yet
    // handed out.
    std::size_t held_ = 0;
    bool failed_ = false;
};

} // namespace scrnconv::program
