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
#ifndef _WIN32
#  include <condition_variable>
#  include <csignal>
#  include <mutex>
#  include <pthread.h>
#  include <sys/stat.h>
#  include <thread>
#endif

namespace scrnconv::program {

namespace system = files::system;

#ifndef _WIN32
// Two buffers: the thread reads into one while the chunk in the other is
// decoded. Each read's result is handed over as the thread got it, in
// order, and the thread ends after the end of the file or a failed read.
class ReadAhead {
public:
    explicit ReadAhead(int fd) : fd_(fd) {
        for (Slot& slot : slots_) slot.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kSlotBytes);
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (reader_.joinable()) reader_.join();
    }

    // False where the thread can't be had. It takes no signal: they all
    // go to the main thread, whose handlers remove a new output.
    bool start() noexcept {
        sigset_t all;
        sigset_t before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        try {
            reader_ = std::thread([this] { read_all(); });
        } catch (...) {
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return reader_.joinable();
    }

    // What the next read gave: its bytes, or its result where it got none
    // (0 at the end, -1 on an error). The chunk before is given back.
    ByteSpan next(long& result) noexcept {
        std::unique_lock lock(mutex_);
        if (handed_out_) {
            slots_[next_ ^ 1].full = false;
            lock.unlock();
            changed_.notify_all();
            lock.lock();
        }
        changed_.wait(lock, [this] { return slots_[next_].full; });
        Slot& slot = slots_[next_];
        handed_out_ = true;
        next_ ^= 1;
        result = slot.got;
        return {slot.bytes.get(), slot.got > 0 ? static_cast<std::size_t>(slot.got) : 0};
    }

private:
    static constexpr std::size_t kSlotBytes = InputFile::kReadAheadBytes;
    struct Slot {
        std::unique_ptr<std::uint8_t[]> bytes;
        long got = 0;
        bool full = false;
    };

    void read_all() noexcept {
        for (std::size_t i = 0;; i ^= 1) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || !slots_[i].full; });
                if (stopping_) return;
            }
            const long got = system::read_some(fd_, slots_[i].bytes.get(), kSlotBytes);
            {
                const std::lock_guard lock(mutex_);
                slots_[i].got = got;
                slots_[i].full = true;
            }
            changed_.notify_all();
            if (got <= 0) return;
        }
    }

    int fd_;
    Slot slots_[2];
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread reader_;
    std::size_t next_ = 0; // the slot the next chunk comes from
    bool handed_out_ = false;
    bool stopping_ = false;
};

void EndReadAhead::operator()(ReadAhead* read_ahead) const noexcept { std::default_delete<ReadAhead>()(read_ahead); }

void InputFile::start_reading_ahead() noexcept {
    struct stat status {};
    if (fstat(file_.get(), &status) != 0 || !S_ISREG(status.st_mode)) return;
    try {
        auto read_ahead = std::make_unique<ReadAhead>(file_.get());
        if (read_ahead->start()) read_ahead_.reset(read_ahead.release());
    } catch (...) {
    }
}
#else
// Windows reads every chunk in turn.
class ReadAhead {
public:
    ByteSpan next(long& result) noexcept {
        result = 0;
        return {};
    }
};
void EndReadAhead::operator()(ReadAhead*) const noexcept {}
void InputFile::start_reading_ahead() noexcept {}
#endif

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
    if (read_ahead_ != nullptr) {
        long got = 0;
        const ByteSpan chunk = read_ahead_->next(got);
        failed_ = got < 0;
        // The thread has ended: a later call reads on in turn, as it would
        // without it.
        if (got <= 0) read_ahead_.reset();
        return chunk;
    }
    const long got = system::read_some(file_.get(), buffer_.get(), kBufferBytes);
    if (got < 0) {
        failed_ = true;
        return {};
    }
    if (static_cast<std::size_t>(got) == kBufferBytes && ++full_reads_ == kFullReadsOfALongFile) start_reading_ahead();
    return {buffer_.get(), static_cast<std::size_t>(got)};
}

bool InputFile::seek(std::uint64_t offset) noexcept {
    held_ = 0;
    read_ahead_.reset();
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
