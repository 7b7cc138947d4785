// SPDX-License-Identifier: MIT
// The few calls of the operating system that the hosts' files need, the
// same on POSIX systems and Windows. Each retries when a signal
// interrupts it and reports failure as its result.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>

#ifndef _WIN32
#  include <sys/types.h>
#endif

namespace scrnconv::files::system {

// A call of the system made again for as long as a signal interrupts it
// (-1 and EINTR); its result otherwise.
template <class Call>
auto retried(Call call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

// A descriptor, or -1.
int open_for_reading(const char* name) noexcept;
bool is_folder(int fd) noexcept;
// What one read hands over: up to size bytes, 0 at the end, -1 on an error.
long read_some(int fd, std::uint8_t* bytes, std::size_t size) noexcept;
bool seek_to(int fd, std::uint64_t offset) noexcept;
// True when every byte was written: from the file's position, or from an
// offset (which leaves the position alone on POSIX systems).
bool write_all(int fd, const std::uint8_t* bytes, std::size_t size) noexcept;
bool write_all_at(int fd, const std::uint8_t* bytes, std::size_t size, std::uint64_t offset) noexcept;
// The file's length now.
std::optional<std::uint64_t> size_of(int fd) noexcept;
// Makes the file this long, cutting it or extending it with zeros.
bool set_size(int fd, std::uint64_t size) noexcept;
// The longest file this process may write (ulimit -f), where there is a limit.
std::optional<std::uint64_t> file_size_limit() noexcept;
bool close_file(int fd) noexcept;

// What tells one file from another whatever its name: the device and the
// inode (on Windows the volume and the file index).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};

#ifndef _WIN32
// What the program needs to know of a file.
struct FileStatus {
    mode_t mode = 0; // the type and the permission bits, as in st_mode
    std::uint64_t size = 0;
    nlink_t links = 0;
    uid_t owner = 0;
    gid_t group = 0;
    FileIdentity identity;
    // Another file is mounted over this one's name, where the system says.
    bool mount_root = false;
};
// Of an open file and of a name, through links: with statx where the system
// has it (Linux), which also tells a file mounted over its name; else fstat
// and stat.
std::optional<FileStatus> status_of(int fd) noexcept;
std::optional<FileStatus> status_of(const char* name) noexcept;
#endif

// The file that standard output writes to now, unless descriptor 1 is
// closed or is `opened` itself (then a file opened while it was closed took
// its number, and the program's messages don't go there).
std::optional<FileIdentity> standard_output_identity(int opened) noexcept;
// The file a name leads to (through links), or none.
std::optional<FileIdentity> identity_of(const char* name) noexcept;

#ifdef _WIN32
// The file behind a handle, when it is a file on a disk.
std::optional<FileIdentity> identity_of_handle(void* handle) noexcept;
#endif

} // namespace scrnconv::files::system
