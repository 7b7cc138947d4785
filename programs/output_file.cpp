// OutputFile: the output replaced whole or not at all, on POSIX systems by
// rename(2) over the output's name, on Windows by MoveFileEx, and written in
// place wherever a replacement would change what the user sees.
//
// The new file's name is the output's own (cut short when long) with
// kNewFileMark and a tag of random letters, in the output's folder, created
// exclusively: it can only be left behind by a death that runs no code
// (SIGKILL, a power cut), and then it says what it is.
#include "output_file.hpp"

#include "system.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#endif

namespace scrnconv::program {

namespace {

// Room for any path the system takes, with the mark and the tag added.
constexpr std::size_t kPathBytes = 4096 + 64;
// So much of the output's name goes into the new file's, so that the whole
// stays well within what any file system takes for a name.
constexpr std::size_t kNameBytesKept = 100;
constexpr std::size_t kTagLetters = 8;
// Letters and digits only, in one case: the same on every file system.
constexpr char kTagAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned kAttempts = 100;

// The new file and the output it replaces, where the handlers of SIGINT,
// SIGTERM and SIGHUP (or Windows' console events) can reach them: off the
// stack, and named before the file exists.
char g_new_file[kPathBytes];
char g_target[kPathBytes];

// kCreating: the new file may or may not exist yet; a stop waits for the
// answer. kCommitting (Windows): the new file is being put in place or
// removed; a stop waits for that too.
enum State : int { kIdle, kCreating, kExists, kCommitting };
std::atomic<int> g_state{kIdle};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free state");

bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

bool copy_path(char* to, const char* path) {
    const std::size_t size = std::strlen(path) + 1;
    if (size > kPathBytes) return false;
    std::memcpy(to, path, size);
    return true;
}

// SplitMix64: spreads a clock's few changing bits over the whole tag.
std::uint64_t mixed(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

// A tag that differs between programs running at once and between attempts.
// It needs no secrecy: the new file is created exclusively, so a name taken
// only costs another attempt.
std::uint64_t new_tag(unsigned attempt) {
#ifdef _WIN32
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    const auto now = static_cast<std::uint64_t>(counter.QuadPart) ^ (std::uint64_t{GetCurrentProcessId()} << 40);
#else
    struct timespec clock {};
    clock_gettime(CLOCK_REALTIME, &clock);
    const auto now = static_cast<std::uint64_t>(clock.tv_sec) * 1000000000u + static_cast<std::uint64_t>(clock.tv_nsec);
#endif
    return mixed(now + attempt * 0x632BE59BD9B4E019u);
}

// Sets g_new_file for the output g_target. False when the output's name has
// no file part or the result is too long.
bool name_new_file(std::uint64_t tag) {
    const std::size_t length = std::strlen(g_target);
    std::size_t folder = length;
    while (folder > 0 && !is_separator(g_target[folder - 1])) --folder;
    const std::size_t name = length - folder;
    if (name == 0) return false;
    std::size_t kept = std::min(name, kNameBytesKept);
    // Never cut a UTF-8 sequence in two.
    while (kept > 0 && kept < name && (static_cast<unsigned char>(g_target[folder + kept]) & 0xC0) == 0x80) --kept;
    const std::size_t mark = std::strlen(OutputFile::kNewFileMark);
    if (folder + kept + mark + kTagLetters + 1 > kPathBytes) return false;
    char* at = g_new_file;
    std::memcpy(at, g_target, folder + kept);
    at += folder + kept;
    std::memcpy(at, OutputFile::kNewFileMark, mark);
    at += mark;
    for (std::size_t i = 0; i < kTagLetters; ++i) {
        *at++ = kTagAlphabet[tag % (sizeof kTagAlphabet - 1)];
        tag /= sizeof kTagAlphabet - 1;
    }
    *at = '\0';
    return true;
}

} // namespace

// The steps of OutputFile::create that need its private constructor.
struct OutputOpening {
    static std::optional<OutputFile> in_place(Descriptor file, bool standard_output) noexcept {
        return OutputFile(std::move(file), false, standard_output);
    }
    static std::optional<OutputFile> new_file(Descriptor file) noexcept {
        return OutputFile(std::move(file), true, false);
    }
    // The old output is still there and untouched, but its replacement
    // can't be written (no room for a second file, a failing disk): the
    // conversion then fails as a write does, and the old output stays.
    static std::optional<OutputFile> failed() noexcept { return OutputFile(Descriptor(), false, false, true); }

#ifndef _WIN32
    static std::optional<OutputFile> existing(const char* name, Descriptor file, bool through_link) noexcept;
#endif
    static std::optional<OutputFile> fresh(const char* name) noexcept;
};

OutputFile::OutputFile(OutputFile&& other) noexcept
    : file_(std::move(other.file_)), new_file_(std::exchange(other.new_file_, false)),
      standard_output_(other.standard_output_), failed_(other.failed_) {}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::write(ByteSpan bytes) noexcept {
    if (failed_ || !file_.valid()) return false;
    failed_ = !system::write_all(file_.get(), bytes.data(), bytes.size());
    return !failed_;
}

#ifdef _WIN32

namespace {

// Console events (Ctrl+C, Ctrl+Break, the console closing) arrive on a
// thread of their own, while the conversion goes on: whichever of the two
// moves the state first owns the new file.
BOOL WINAPI on_console_event(DWORD) {
    for (;;) {
        int state = g_state.load();
        if (state == kCreating || state == kCommitting) {
            Sleep(1);
            continue;
        }
        if (state == kExists && g_state.compare_exchange_strong(state, kIdle)) DeleteFileA(g_new_file);
        // The next handler, the system's, ends the program as before.
        return FALSE;
    }
}

// Creates g_new_file for g_target, exclusively; -1 and the error otherwise.
int create_new_file(DWORD& error) {
    static const bool guarded = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    (void)guarded;
    for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
        if (!name_new_file(new_tag(attempt))) {
            error = ERROR_FILENAME_EXCED_RANGE;
            return -1;
        }
        g_state.store(kCreating);
        // Deleting is shared so that a console event can remove it while
        // it is still open.
        const HANDLE handle = CreateFileA(g_new_file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        error = GetLastError();
        if (handle == INVALID_HANDLE_VALUE) {
            g_state.store(kIdle);
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return -1;
        }
        const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(handle);
            DeleteFileA(g_new_file);
            g_state.store(kIdle);
            error = ERROR_TOO_MANY_OPEN_FILES;
            return -1;
        }
        g_state.store(kExists);
        return fd;
    }
    error = ERROR_FILE_EXISTS;
    return -1;
}

// A second in all, to wait for others to let go of the output.
constexpr int kReplaceAttempts = 100;
constexpr DWORD kReplacePauseMs = 10;

// Attributes that a new file would not get: such an output is written in
// place, so that they stay.
constexpr DWORD kPlainAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

Descriptor descriptor_of(HANDLE handle) {
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) CloseHandle(handle);
    return Descriptor(fd);
}

} // namespace

std::optional<OutputFile> OutputFile::create(const char* name) noexcept {
    if (g_state.load() != kIdle) return std::nullopt;
    // Opened as the C runtime opens it for writing, letting others read,
    // write and delete: asking for more would lock out other programs'
    // readers meanwhile.
    const HANDLE handle = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return OutputOpening::fresh(name);
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information;
    const bool on_disk = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information);
    const auto identity = system::identity_of_handle(handle);
    const bool standard_output = identity && identity == system::standard_output().identity;
    // What the name leads to, through any link: that file is replaced, the
    // link stays. It must still be the file that was opened.
    const DWORD final_path =
        on_disk ? GetFinalPathNameByHandleA(handle, g_target, kPathBytes, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS) : 0;
    const bool target_known = final_path > 0 && final_path < kPathBytes && system::identity_of(g_target) == identity;
    Descriptor file = descriptor_of(handle);
    if (!file.valid()) return std::nullopt;
    // NUL, a console, a pipe: written as they are.
    if (!on_disk) return OutputOpening::in_place(std::move(file), standard_output);
    const bool plain = target_known && information.nNumberOfLinks == 1 && !standard_output &&
                       (information.dwFileAttributes & ~kPlainAttributes) == 0;
    if (plain) {
        DWORD error = 0;
        Descriptor made(create_new_file(error));
        // The output is closed as this returns: it has to be, to be replaced.
        if (made.valid()) return OutputOpening::new_file(std::move(made));
        // Any failure but a folder that takes no new file leaves the old
        // output alone.
        if (error != ERROR_ACCESS_DENIED && error != ERROR_WRITE_PROTECT && error != ERROR_FILENAME_EXCED_RANGE &&
            error != ERROR_INVALID_NAME) {
            return OutputOpening::failed();
        }
    }
    // Emptied now, as opening it for writing did before.
    if (!SetEndOfFile(reinterpret_cast<HANDLE>(::_get_osfhandle(file.get())))) return std::nullopt;
    return OutputOpening::in_place(std::move(file), standard_output);
}

std::optional<OutputFile> OutputOpening::fresh(const char* name) noexcept {
    // Something is there that can't be opened: a link to no file yet, which
    // gets the file created through it, as before.
    if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) {
        const HANDLE handle = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
        Descriptor file = descriptor_of(handle);
        if (!file.valid()) return std::nullopt;
        return in_place(std::move(file), false);
    }
    if (!copy_path(g_target, name)) return std::nullopt;
    DWORD error = 0;
    Descriptor made(create_new_file(error));
    if (!made.valid()) return std::nullopt;
    return new_file(std::move(made));
}

bool OutputFile::commit() noexcept {
    if (!new_file_) {
        const bool closed = file_.close();
        return closed && !failed_;
    }
    const bool closed = file_.close();
    int state = kExists;
    if (failed_ || !closed || !g_state.compare_exchange_strong(state, kCommitting)) {
        discard();
        return false;
    }
    // Windows replaces no file that anyone holds open (another program
    // writing or reading it, a virus scanner); such a hold is short.
    bool moved = false;
    for (int attempt = 0; attempt < kReplaceAttempts && !moved; ++attempt) {
        if (attempt > 0) Sleep(kReplacePauseMs);
        moved = MoveFileExA(g_new_file, g_target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        const DWORD error = moved ? 0 : GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) break;
    }
    if (!moved) {
        DeleteFileA(g_new_file);
    }
    g_state.store(kIdle);
    new_file_ = false;
    return moved;
}

void OutputFile::discard() noexcept {
    if (!new_file_) return;
    new_file_ = false;
    file_.close();
    int state = kExists;
    if (g_state.compare_exchange_strong(state, kCommitting)) {
        DeleteFileA(g_new_file);
        g_state.store(kIdle);
    }
}

#else // POSIX

namespace {

template <class Call>
auto retried(Call call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The dispositions found at the start: the system writes them here before
// the handler can first run.
struct sigaction g_before[std::size(kStopSignals)];
std::atomic<int> g_deferred{0};

void die_of(int signal_number) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal_number, &standard, nullptr);
    // Delivered once the handler returns (or at once, outside it): the
    // program dies of the signal, as it would have without the handler.
    raise(signal_number);
}

void on_stop_signal(int signal_number) {
    const int saved_errno = errno;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
        // Ignored when the program started (nohup, a background job): still.
        if (kStopSignals[i] == signal_number && g_before[i].sa_handler == SIG_IGN) {
            errno = saved_errno;
            return;
        }
    }
    switch (g_state.load()) {
    case kCreating:
        g_deferred.store(signal_number);
        errno = saved_errno;
        return;
    case kExists:
        ::unlink(g_new_file);
        break;
    default:
        break;
    }
    die_of(signal_number);
    errno = saved_errno;
}

// One sigaction each, the first time a new file is made.
void guard_new_files() {
    static bool guarded = false;
    if (guarded) return;
    guarded = true;
    struct sigaction handler {};
    handler.sa_handler = on_stop_signal;
    sigemptyset(&handler.sa_mask);
    for (const int signal_number : kStopSignals) sigaddset(&handler.sa_mask, signal_number);
    handler.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &handler, &g_before[i]);
}

// A file-size limit (ulimit -f) then fails the write, with its message,
// instead of killing the program.
void survive_file_size_limits() {
    static bool done = false;
    if (done) return;
    done = true;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

// Creates g_new_file for g_target, exclusively, with the permission bits a
// new output gets (0666 less the umask); -1 and errno otherwise.
int create_new_file() {
    guard_new_files();
    for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
        if (!name_new_file(new_tag(attempt))) {
            errno = ENAMETOOLONG;
            return -1;
        }
        g_state.store(kCreating);
        const int fd = retried([] { return ::open(g_new_file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); });
        const int error = errno;
        g_state.store(fd >= 0 ? kExists : kIdle);
        if (const int signal_number = g_deferred.exchange(0); signal_number != 0) {
            if (fd >= 0) ::unlink(g_new_file);
            die_of(signal_number);
        }
        if (fd >= 0 || error != EEXIST) {
            errno = error;
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

void remove_new_file(Descriptor& file) {
    file.close();
    ::unlink(g_new_file);
    g_state.store(kIdle);
}

// An access ACL would be lost with the old file (Linux keeps it as an
// extended attribute).
bool has_access_acl(int fd) {
#ifdef __linux__
    return ::fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0;
#else
    (void)fd;
    return false;
#endif
}

// Gives the new file the old one's owner, group and permission bits; false
// where that can't be done, or where the new file couldn't take the old
// one's place (a file mounted over its name, from another file system).
bool take_over(int fd, const system::FileStatus& old) {
    const auto made = system::status_of(fd);
    if (!made || made->identity.device != old.identity.device) return false;
    const bool owner_differs = made->owner != old.owner || made->group != old.group;
    if (owner_differs && ::fchown(fd, old.owner, old.group) != 0) return false;
    // After fchown, which may clear the set-ID bits.
    const mode_t bits = old.mode & 07777;
    return (!owner_differs && (made->mode & 07777) == bits) || ::fchmod(fd, bits) == 0;
}

// g_target set to where a symbolic link leads, if it still leads to the file
// that was opened.
bool resolve_link(const char* name, system::FileIdentity opened) {
    char* resolved = ::realpath(name, nullptr);
    if (resolved == nullptr) return false;
    const bool copied = copy_path(g_target, resolved);
    std::free(resolved);
    return copied && system::identity_of(g_target) == opened;
}

std::optional<OutputFile> emptied_in_place(Descriptor file, bool standard_output) {
    if (retried([&] { return ::ftruncate(file.get(), 0); }) != 0) return std::nullopt;
    return OutputOpening::in_place(std::move(file), standard_output);
}

} // namespace

std::optional<OutputFile> OutputFile::create(const char* name) noexcept {
    if (g_state.load() != kIdle) return std::nullopt;
    survive_file_size_limits();
    // Opened for writing without emptying it: an output that can't be opened
    // fails here, untouched, as it always did.
    Descriptor file(retried([&] { return ::open(name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (file.valid()) return OutputOpening::existing(name, std::move(file), false);
    if (errno == ENOENT) return OutputOpening::fresh(name);
    if (errno != ELOOP) return std::nullopt;
    // A symbolic link: the file it leads to is the output.
    file = Descriptor(retried([&] { return ::open(name, O_WRONLY | O_CLOEXEC); }));
    if (file.valid()) return OutputOpening::existing(name, std::move(file), true);
    if (errno != ENOENT) return std::nullopt;
    // A link to nothing yet: the file is created through it, as before.
    file = Descriptor(retried([&] { return ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }));
    if (!file.valid()) return std::nullopt;
    return OutputOpening::in_place(std::move(file), false);
}

std::optional<OutputFile> OutputOpening::existing(const char* name, Descriptor file, bool through_link) noexcept {
    const auto old = system::status_of(file.get());
    if (!old) return emptied_in_place(std::move(file), false);
    const bool standard_output = system::standard_output().identity == old->identity;
    // A device, a FIFO, a terminal: written as they are.
    if (!S_ISREG(old->mode)) return in_place(std::move(file), standard_output);
    // Other names of the file would keep the old bytes; standard output
    // would keep writing to the old file; an ACL would be lost; no rename
    // replaces a file mounted over its name.
    if (old->links != 1 || standard_output || old->mount_root || has_access_acl(file.get())) {
        return emptied_in_place(std::move(file), standard_output);
    }
    const bool target_known = through_link ? resolve_link(name, old->identity) : copy_path(g_target, name);
    if (!target_known) return emptied_in_place(std::move(file), false);
    Descriptor made(create_new_file());
    if (!made.valid()) {
        // A folder that takes no new file (not writable though the file is,
        // or a name too long for it): in place, as before.
        if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENAMETOOLONG) {
            return emptied_in_place(std::move(file), false);
        }
        return failed();
    }
    if (!take_over(made.get(), *old)) {
        remove_new_file(made);
        return emptied_in_place(std::move(file), false);
    }
    return new_file(std::move(made));
}

std::optional<OutputFile> OutputOpening::fresh(const char* name) noexcept {
    if (!copy_path(g_target, name)) return std::nullopt;
    Descriptor made(create_new_file());
    if (made.valid()) return new_file(std::move(made));
    if (errno != ENAMETOOLONG) return std::nullopt;
    // A name that fits where the new file's doesn't: created in place.
    Descriptor file(retried([&] { return ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }));
    if (!file.valid()) return std::nullopt;
    return in_place(std::move(file), false);
}

bool OutputFile::commit() noexcept {
    if (!new_file_) {
        const bool closed = file_.close();
        return closed && !failed_;
    }
    const bool closed = file_.close();
    if (failed_ || !closed || retried([] { return ::rename(g_new_file, g_target); }) != 0) {
        discard();
        return false;
    }
    g_state.store(kIdle);
    new_file_ = false;
    return true;
}

void OutputFile::discard() noexcept {
    if (!new_file_) return;
    new_file_ = false;
    remove_new_file(file_);
}

#endif

} // namespace scrnconv::program
