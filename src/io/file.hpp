// Files by name: an owning handle that closes itself on every path, reads
// that tell the end of a file from a read error, and writes whose failures,
// including the failure of the final close, are remembered.
#pragma once

#include "io/byte_stream.hpp"

#include <array>
#include <cstdio>
#include <memory>
#include <optional>

namespace scrnconv {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// A file opened for binary reading.
class InputFile final : public ByteSource {
public:
    // None when the file can't be opened, or is a folder: reading a folder
    // only fails later, and it is no more a readable file than a missing one.
    static std::optional<InputFile> open(const char* name) noexcept;

    ByteSpan next_chunk() override;
    [[nodiscard]] bool failed() const override { return failed_; }
    bool seek(std::uint64_t offset) override;

private:
    explicit InputFile(FileHandle file) : file_(std::move(file)) {}

    FileHandle file_;
    bool failed_ = false;
    // The file is read straight into this buffer; stdio's own is switched off.
    std::array<std::uint8_t, 32 * 1024> buffer_{};
};

// A file created, or emptied, for binary writing.
class OutputFile final : public ByteSink {
public:
    static std::optional<OutputFile> create(const char* name) noexcept;

    bool write(ByteSpan bytes) override;
    // Writes out what is buffered and closes the file. True only when every
    // write and the close succeeded: a full disk often shows only here.
    bool close();

private:
    explicit OutputFile(FileHandle file) : file_(std::move(file)) {}

    FileHandle file_;
    bool failed_ = false;
};

} // namespace scrnconv
