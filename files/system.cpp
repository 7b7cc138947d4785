// SPDX-License-Identifier: MIT
// The system calls for files, POSIX and Windows.
#include "system.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#ifdef _WIN32
#  define WIN32_LEAN_AND_MEAN
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <io.h>
#  include <windows.h>
#else
#  include <sys/resource.h>
#  include <unistd.h>
#  ifdef __linux__
#    include <sys/sysmacros.h>
#  endif
#endif

namespace scrnconv::files::system {
namespace {

#ifdef _WIN32
// Stops the C runtime from translating line ends and from taking Ctrl+Z for the end of the file.
constexpr int kBinary = O_BINARY;
constexpr int kCloseOnExec = O_NOINHERIT;
// Windows counts bytes of one read or write in an unsigned int.
constexpr std::size_t kMostAtOnce = INT_MAX;
#else
// POSIX has no text mode, so a zero leaves the open flags as they are.
constexpr int kBinary = 0;
constexpr int kCloseOnExec = O_CLOEXEC;
// read and write return a signed count, so no single request may exceed what that type holds.
constexpr std::size_t kMostAtOnce = SSIZE_MAX;
#endif

} // namespace

// Gives -1 with errno on failure. POSIX opens a folder for reading without complaint, so success
// doesn't yet mean a file; is_folder tells the two apart.
int open_for_reading(const char* name) noexcept {
    return retried([&] { return ::open(name, O_RDONLY | kBinary | kCloseOnExec); });
}

// False also when fstat fails, so false alone doesn't prove that the descriptor is a file.
bool is_folder(int fd) noexcept {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

// One read, not a loop: the count may be less than size before the end of the file. 0 means the
// end (or a size of 0), -1 an error with errno.
long read_some(int fd, std::uint8_t* bytes, std::size_t size) noexcept {
    const std::size_t asked = std::min(size, kMostAtOnce);
#ifdef _WIN32
    return retried([&] { return ::_read(fd, bytes, static_cast<unsigned>(asked)); });
#else
    return static_cast<long>(retried([&] { return ::read(fd, bytes, asked); }));
#endif
}

// The system takes a signed offset: 2^63 would turn negative in the cast, so anything above
// INT64_MAX is refused before the call, without setting errno.
bool seek_to(int fd, std::uint64_t offset) noexcept {
#ifdef _WIN32
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    return ::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) >= 0;
#else
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
#endif
}

// Goes on after a short write: if 4 of 10 bytes are taken, the next turn asks for the remaining 6
// from bytes + 4. Size 0 succeeds without any call. On failure, what was already written stays in
// the file.
bool write_all(int fd, const std::uint8_t* bytes, std::size_t size) noexcept {
    while (size > 0) {
        const std::size_t asked = std::min(size, kMostAtOnce);
#ifdef _WIN32
        const long wrote = retried([&] { return ::_write(fd, bytes, static_cast<unsigned>(asked)); });
#else
        const long wrote = static_cast<long>(retried([&] { return ::write(fd, bytes, asked); }));
#endif
        // Zero counts as failure too: with no progress the loop would never end.
        if (wrote <= 0) return false;
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

// On Windows this moves the file position and writes on from there; pwrite leaves the position
// alone. Code for both can't rely on where the position is afterwards.
bool write_all_at(int fd, const std::uint8_t* bytes, std::size_t size, std::uint64_t offset) noexcept {
#ifdef _WIN32
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    return ::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) >= 0 && write_all(fd, bytes, size);
#else
    while (size > 0) {
        // Checked on each turn, because offset grows with every partial write.
        if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
        const std::size_t asked = std::min(size, kMostAtOnce);
        const long wrote =
            static_cast<long>(retried([&] { return ::pwrite(fd, bytes, asked, static_cast<off_t>(offset)); }));
        if (wrote <= 0) return false;
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
        offset += static_cast<std::uint64_t>(wrote);
    }
    return true;
#endif
}

// An empty file gives 0, which differs from no value, the sign of a failed call.
std::optional<std::uint64_t> size_of(int fd) noexcept {
#ifdef _WIN32
    const __int64 size = ::_filelengthi64(fd);
    if (size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(size);
#else
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
#endif
}

// Cuts the file or extends it; the file position doesn't move, so a later write at the old
// position may land past the new end.
bool set_size(int fd, std::uint64_t size) noexcept {
    if (size > static_cast<std::uint64_t>(INT64_MAX)) return false;
#ifdef _WIN32
    return ::_chsize_s(fd, static_cast<__int64>(size)) == 0;
#else
    return retried([&] { return ::ftruncate(fd, static_cast<off_t>(size)); }) == 0;
#endif
}

// The soft limit, in bytes. No value means either no limit or one that couldn't be read.
std::optional<std::uint64_t> file_size_limit() noexcept {
#ifdef _WIN32
    return std::nullopt;
#else
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::uint64_t>(limit.rlim_cur);
#endif
}

// The result matters after writing: some file systems, NFS among them, report a failed write only
// at close.
bool close_file(int fd) noexcept {
#ifdef _WIN32
    return ::_close(fd) == 0;
#else
    // After an interrupted close the descriptor is gone on Linux: no retry.
    return ::close(fd) == 0;
#endif
}

#ifdef _WIN32

std::optional<FileIdentity> identity_of_handle(void* handle) noexcept {
    BY_HANDLE_FILE_INFORMATION information;
    // Pipes and consoles have no file index, so they get no identity.
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle, &information)) {
        return std::nullopt;
    }
    // The index is widened to 64 bits before the shift: high 1 and low 2 give 2^32 + 2. It is
    // unique only within a volume, hence the serial number beside it.
    return FileIdentity{information.dwVolumeSerialNumber,
                        std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
}

std::optional<FileIdentity> standard_output_identity(int opened) noexcept {
    // A file opened while standard output was closed can itself get descriptor 1; it would then
    // match itself.
    if (opened == 1) return std::nullopt;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(1));
    // The runtime gives -2 when descriptor 1 exists but has no stream behind it.
    if (handle == INVALID_HANDLE_VALUE || handle == reinterpret_cast<HANDLE>(-2)) return std::nullopt;
    return identity_of_handle(handle);
}

std::optional<FileIdentity> identity_of(const char* name) noexcept {
    // No access asked for: only the file's information is read.
    const HANDLE handle = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    const auto identity = identity_of_handle(handle);
    CloseHandle(handle);
    return identity;
}

#else

namespace {

FileStatus from_stat(const struct stat& status) {
    FileStatus found;
    found.mode = status.st_mode;
    found.size = static_cast<std::uint64_t>(status.st_size);
    found.links = status.st_nlink;
    found.owner = status.st_uid;
    found.group = status.st_gid;
    // Inode numbers repeat across file systems, so only the pair identifies a file.
    found.identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    return found;
}

#  ifdef STATX_ATTR_MOUNT_ROOT
// Linux's statx, which alone tells whether a file is mounted over its name;
// none where the kernel lacks it (ENOSYS), so that fstat and stat answer.
std::optional<FileStatus> extended_status(int folder, const char* name, int flags, bool& unsupported) {
    struct statx extended {};
    unsupported = false;
    constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_NLINK | STATX_UID | STATX_GID | STATX_INO;
    if (::statx(folder, name, flags, kWanted, &extended) != 0) {
        // Only ENOSYS sends the caller on to fstat or stat; any other error is the final answer.
        unsupported = errno == ENOSYS;
        return std::nullopt;
    }
    FileStatus found;
    found.mode = extended.stx_mode;
    found.size = extended.stx_size;
    found.links = extended.stx_nlink;
    found.owner = extended.stx_uid;
    found.group = extended.stx_gid;
    found.identity = {makedev(extended.stx_dev_major, extended.stx_dev_minor), extended.stx_ino};
    // The mask tells which attributes are reported at all; a bit missing there counts as not
    // mounted.
    found.mount_root = (extended.stx_attributes & extended.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
    return found;
}
#  endif

} // namespace

std::optional<FileStatus> status_of(int fd) noexcept {
#  ifdef STATX_ATTR_MOUNT_ROOT
    bool unsupported = false;
    // The empty name with AT_EMPTY_PATH asks about fd itself. A bad descriptor returns no value
    // here, without a second try through fstat.
    if (auto found = extended_status(fd, "", AT_EMPTY_PATH, unsupported); found || !unsupported) return found;
#  endif
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::nullopt;
    return from_stat(status);
}

std::optional<FileStatus> status_of(const char* name) noexcept {
#  ifdef STATX_ATTR_MOUNT_ROOT
    bool unsupported = false;
    // Flags of 0 follow symbolic links, as stat does below, so both ways describe the file a link
    // leads to.
    if (auto found = extended_status(AT_FDCWD, name, 0, unsupported); found || !unsupported) return found;
#  endif
    struct stat status {};
    if (::stat(name, &status) != 0) return std::nullopt;
    return from_stat(status);
}

// Unlike on Windows, a pipe or terminal gets an identity here too. A closed standard output gives
// none, so no file matches it.
std::optional<FileIdentity> standard_output_identity(int opened) noexcept {
    if (opened == 1) return std::nullopt;
    const auto status = status_of(1);
    if (!status) return std::nullopt;
    return status->identity;
}

std::optional<FileIdentity> identity_of(const char* name) noexcept {
    const auto status = status_of(name);
    if (!status) return std::nullopt;
    return status->identity;
}

#endif

} // namespace scrnconv::files::system
