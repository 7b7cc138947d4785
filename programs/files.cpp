// SPDX-License-Identifier: MIT
// The program's input, on the system's own calls: no stdio buffer between
// the bytes and the file, and every failure kept.
#include "files.hpp"

#include "system.hpp"

#include <algorithm>
#include <cerrno>
#include <new>

#if defined(__GLIBC__)
#  include <malloc.h>
#endif

namespace scrnconv::program {

namespace system = files::system;

std::optional<InputFile> InputFile::open(const char* name) noexcept {
    Descriptor file(system::open_for_reading(name));
    if (!file.valid() || system::is_folder(file.get())) return std::nullopt;
    std::unique_ptr<std::uint8_t[]> buffer;
    try {
        buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferBytes);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return InputFile(std::move(file), std::move(buffer));
}

ByteSpan InputFile::peek(std::size_t n) noexcept {
    n = std::min(n, kBufferBytes);
    while (held_ < n && !failed_ && file_.valid()) {
        const long got = system::read_some(file_.get(), buffer_.get() + held_, kBufferBytes - held_);
        if (got <= 0) {
            failed_ = got < 0;
            break;
        }
        held_ += static_cast<std::size_t>(got);
    }
    return {buffer_.get(), std::min(held_, n)};
}

ByteSpan InputFile::next_chunk() noexcept {
    if (held_ > 0 && !failed_) {
        const ByteSpan held(buffer_.get(), held_);
        held_ = 0;
        return held;
    }
    if (failed_ || !file_.valid()) return {};
    std::uint8_t* into = buffer_.get();
    std::size_t size = kBufferBytes;
    if (long_buffer_ != nullptr) {
        into = long_buffer_.get();
        size = kLongReadBytes;
    }
    const long got = system::read_some(file_.get(), into, size);
    if (got < 0) {
        failed_ = true;
        return {};
    }
    if (static_cast<std::size_t>(got) == kBufferBytes && long_buffer_ == nullptr &&
        ++full_reads_ == kFullReadsOfALongInput) {
        try {
            long_buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kLongReadBytes);
        } catch (const std::bad_alloc&) {
        }
    }
    return {into, static_cast<std::size_t>(got)};
}

bool InputFile::seek(std::uint64_t offset) noexcept {
    held_ = 0;
    return !failed_ && file_.valid() && system::seek_to(file_.get(), offset);
}

void InputFile::keep_freed_memory() noexcept {
#if defined(__GLIBC__)
    // The default hands the top of the heap back as soon as 128 KiB of it
    // are free: twice in a run (the working memory, then the input buffer),
    // two system calls for memory that the end of the process frees anyway.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

} // namespace scrnconv::program
