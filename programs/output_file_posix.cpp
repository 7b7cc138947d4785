// OutputFile's own steps on POSIX systems: the new file put in place by
// rename(2), SIGINT, SIGTERM and SIGHUP caught to remove it, and what a
// replacement would lose (other names, an access ACL, a file mounted over
// the name) telling when to write in place instead.
#include "output_opening.hpp"
#include "system.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <iterator>

namespace scrnconv::program {

using new_file::g_name;
using new_file::g_state;
using new_file::g_target;
using system::retried;

namespace {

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
    case new_file::kCreating:
        g_deferred.store(signal_number);
        errno = saved_errno;
        return;
    case new_file::kExists:
        ::unlink(g_name);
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

// Bits that differ between programs running at once: the clock's.
std::uint64_t clock_bits() {
    struct timespec clock {};
    clock_gettime(CLOCK_REALTIME, &clock);
    return static_cast<std::uint64_t>(clock.tv_sec) * 1000000000u + static_cast<std::uint64_t>(clock.tv_nsec);
}

// Creates g_name for g_target, exclusively, with the permission bits a new
// output gets (0666 less the umask); -1 and errno otherwise.
int create_new_file() {
    guard_new_files();
    for (unsigned attempt = 0; attempt < new_file::kAttempts; ++attempt) {
        if (!new_file::name_for_target(clock_bits(), attempt)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        g_state.store(new_file::kCreating);
        const int fd = retried([] { return ::open(g_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); });
        const int error = errno;
        g_state.store(fd >= 0 ? new_file::kExists : new_file::kIdle);
        if (const int signal_number = g_deferred.exchange(0); signal_number != 0) {
            if (fd >= 0) ::unlink(g_name);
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
    ::unlink(g_name);
    g_state.store(new_file::kIdle);
}

// An access ACL would be lost with the old file (Linux keeps it as an
// extended attribute; other systems are not asked).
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
    const bool copied = new_file::copy_path(g_target, resolved);
    std::free(resolved);
    return copied && system::identity_of(g_target) == opened;
}

using Kind = OutputOpening::Kind;

std::optional<OutputFile> in_place(Descriptor file, const system::FileStatus& old, bool standard_output) {
    return OutputOpening::make(std::move(file), Kind::in_place, standard_output, old.size);
}

// An output that exists and was opened for writing, through a link or not.
std::optional<OutputFile> existing(const char* name, Descriptor file, bool through_link) {
    const auto old = system::status_of(file.get());
    if (!old) return std::nullopt;
    const bool standard_output = system::standard_output().identity == old->identity;
    // A device, a FIFO, a terminal: written as they are.
    if (!S_ISREG(old->mode)) return OutputOpening::make(std::move(file), Kind::as_it_is, standard_output);
    // Other names of the file would keep the old bytes; standard output
    // would keep writing to the old file; an ACL would be lost; no rename
    // replaces a file mounted over its name.
    if (old->links != 1 || standard_output || old->mount_root || has_access_acl(file.get())) {
        return in_place(std::move(file), *old, standard_output);
    }
    const bool target_known = through_link ? resolve_link(name, old->identity) : new_file::copy_path(g_target, name);
    if (!target_known) return in_place(std::move(file), *old, false);
    Descriptor made(create_new_file());
    if (!made.valid()) {
        // A folder that takes no new file (not writable though the file is,
        // or a name too long for it): in place.
        if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENAMETOOLONG) {
            return in_place(std::move(file), *old, false);
        }
        // The old output is untouched, but no replacement can be written
        // (no room for a second file, a failing disk): the conversion fails
        // as a write does.
        return OutputOpening::make(Descriptor(), Kind::unwritable);
    }
    if (!take_over(made.get(), *old)) {
        remove_new_file(made);
        return in_place(std::move(file), *old, false);
    }
    return OutputOpening::make(std::move(made), Kind::new_file);
}

// Created where nothing is yet, through a link to no file yet, or with a
// name too long for a new file beside it: nothing old to keep.
std::optional<OutputFile> created_in_place(const char* name) {
    Descriptor file(retried([&] { return ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }));
    if (!file.valid()) return std::nullopt;
    return OutputOpening::make(std::move(file), Kind::as_it_is);
}

// A name where nothing is yet.
std::optional<OutputFile> fresh(const char* name) {
    if (!new_file::copy_path(g_target, name)) return std::nullopt;
    Descriptor made(create_new_file());
    if (made.valid()) return OutputOpening::make(std::move(made), Kind::new_file);
    if (errno != ENAMETOOLONG) return std::nullopt;
    return created_in_place(name);
}

} // namespace

std::optional<OutputFile> OutputOpening::create(const char* name) noexcept {
    if (g_state.load() != new_file::kIdle) return std::nullopt;
    survive_file_size_limits();
    // Opened for writing without emptying it: an output that can't be opened
    // fails here, untouched.
    Descriptor file(retried([&] { return ::open(name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (file.valid()) return existing(name, std::move(file), false);
    if (errno == ENOENT) return fresh(name);
    if (errno != ELOOP) return std::nullopt;
    // A symbolic link: the file it leads to is the output.
    file = Descriptor(retried([&] { return ::open(name, O_WRONLY | O_CLOEXEC); }));
    if (file.valid()) return existing(name, std::move(file), true);
    if (errno != ENOENT) return std::nullopt;
    return created_in_place(name);
}

bool OutputOpening::commit_new_file(OutputFile& output, ByteSpan contents) noexcept {
    Descriptor& file = file_of(output);
    const bool wrote = system::write_all(file.get(), contents.data(), contents.size());
    const bool closed = file.close();
    if (!wrote || !closed || retried([] { return ::rename(g_name, g_target); }) != 0) {
        remove_new_file(file);
        return false;
    }
    g_state.store(new_file::kIdle);
    return true;
}

void OutputOpening::discard_new_file(OutputFile& output) noexcept { remove_new_file(file_of(output)); }

void OutputOpening::hold_stops(bool held) noexcept {
    // The mask the program had before, restored as it was.
    static sigset_t before;
    if (!held) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return;
    }
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal_number : kStopSignals) sigaddset(&stops, signal_number);
    sigprocmask(SIG_BLOCK, &stops, &before);
}

} // namespace scrnconv::program
