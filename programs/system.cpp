// The system calls, POSIX and Windows.
#include "system.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace scrnconv::program::system {
namespace {

#ifdef _WIN32
// Without O_BINARY the Windows C runtime works in text mode: a written byte 10 becomes 13 10, and
// the sizes and contents of binary files no longer hold.
constexpr int kBinary = O_BINARY;
constexpr int kCloseOnExec = O_NOINHERIT;
// Windows counts bytes of one read or write in an unsigned int.
constexpr std::size_t kMostAtOnce = INT_MAX;
#else
constexpr int kBinary = 0;
constexpr int kCloseOnExec = O_CLOEXEC;
constexpr std::size_t kMostAtOnce = SSIZE_MAX;
#endif

// The call must be one that can be made again unchanged. errno counts only after a negative
// result, since a success leaves an older value in it.
template <class Call>
auto retried(Call call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

} // namespace

int open_for_reading(const char* name) noexcept {
    return retried([&] { return ::open(name, O_RDONLY | kBinary | kCloseOnExec); });
}

int create_for_writing(const char* name) noexcept {
    return retried([&] { return ::open(name, O_WRONLY | O_CREAT | O_TRUNC | kBinary | kCloseOnExec, 0666); });
}

bool is_folder(int fd) noexcept {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

// Fewer bytes than asked for are no sign of the end; only 0 is, so a size of 0 looks like the end
// too.
long read_some(int fd, std::uint8_t* bytes, std::size_t size) noexcept {
    const std::size_t asked = std::min(size, kMostAtOnce);
#ifdef _WIN32
    return retried([&] { return ::_read(fd, bytes, static_cast<unsigned>(asked)); });
#else
    return static_cast<long>(retried([&] { return ::read(fd, bytes, asked); }));
#endif
}

bool seek_to(int fd, std::uint64_t offset) noexcept {
#ifdef _WIN32
    // A larger offset would turn negative in the signed type of the system call.
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    return ::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) >= 0;
#else
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
#endif
}

// A size of 0 succeeds without touching the descriptor. After a failure, part of the bytes may
// already be written.
bool write_all(int fd, const std::uint8_t* bytes, std::size_t size) noexcept {
    while (size > 0) {
        const std::size_t asked = std::min(size, kMostAtOnce);
#ifdef _WIN32
        const long wrote = retried([&] { return ::_write(fd, bytes, static_cast<unsigned>(asked)); });
#else
        const long wrote = static_cast<long>(retried([&] { return ::write(fd, bytes, asked); }));
#endif
        // 0 counts as a failure as well: with no progress the loop would never end.
        if (wrote <= 0) return false;
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

bool close_file(int fd) noexcept {
#ifdef _WIN32
    return ::_close(fd) == 0;
#else
    // After an interrupted close the descriptor is gone on Linux: no retry.
    return ::close(fd) == 0;
#endif
}

} // namespace scrnconv::program::system
