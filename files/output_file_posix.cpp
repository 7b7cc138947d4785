// SPDX-License-Identifier: MIT
// OutputFile's own steps on POSIX systems: the new file put in place by
// rename(2); for the writer that asks, SIGINT, SIGTERM and SIGHUP caught to
// remove it; what a replacement would lose (other names, an access ACL, a
// file mounted over the name) telling when to write in place instead; and
// the lock of an output written in place.
#include "output_opening.hpp"
#include "system.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#  include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>

namespace scrnconv::files {

using system::retried;

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The dispositions found when the handlers were installed: the system
// writes them here before the handler can first run.
struct sigaction g_before[std::size(kStopSignals)];
std::atomic<int> g_deferred{0};
// The names of the one writer whose new file a stop removes. Static, so
// that a handler may read them at any moment.
NewFile g_guarded_names;
std::atomic<bool> g_guard_taken{false};
// The signal mask a writer had before it held the stops back.
sigset_t g_mask_before;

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
    switch (g_guarded_names.state.load()) {
    case NewFile::kCreating:
        g_deferred.store(signal_number);
        errno = saved_errno;
        return;
    case NewFile::kExists: ::unlink(g_guarded_names.name); break;
    default: break;
    }
    die_of(signal_number);
    errno = saved_errno;
}

// One sigaction each, the first time: the stops, and SIGXFSZ ignored, so
// that a file-size limit (ulimit -f) fails a write, with its message,
// instead of killing the program.
void install_stop_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction handler {};
    handler.sa_handler = on_stop_signal;
    sigemptyset(&handler.sa_mask);
    for (const int signal_number : kStopSignals) sigaddset(&handler.sa_mask, signal_number);
    handler.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &handler, &g_before[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

// Bits that differ between writers at once: the clock's, the process's
// number and where the writer's names lie.
std::uint64_t differing_bits(const NewFile& names) {
    struct timespec clock {};
    clock_gettime(CLOCK_REALTIME, &clock);
    const auto nanoseconds =
        static_cast<std::uint64_t>(clock.tv_sec) * 1000000000u + static_cast<std::uint64_t>(clock.tv_nsec);
    return nanoseconds ^ (static_cast<std::uint64_t>(::getpid()) << 40) ^ reinterpret_cast<std::uintptr_t>(&names);
}

// Creates names.name for names.target, exclusively, with the permission
// bits a new output gets (0666 less the umask); -1 and errno otherwise.
int create_new_file(NewFile& names) {
    for (unsigned attempt = 0; attempt < OutputFile::kNewFileAttempts; ++attempt) {
        if (!names.name_for_target(differing_bits(names), attempt)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        names.state.store(NewFile::kCreating);
        const int fd = retried([&] { return ::open(names.name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); });
        const int error = errno;
        names.state.store(fd >= 0 ? NewFile::kExists : NewFile::kIdle);
        if (&names == &g_guarded_names) {
            if (const int signal_number = g_deferred.exchange(0); signal_number != 0) {
                if (fd >= 0) ::unlink(names.name);
                die_of(signal_number);
            }
        }
        if (fd >= 0 || error != EEXIST) {
            errno = error;
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

void remove_new_file(Descriptor& file, NewFile& names) {
    const int error = errno;
    file.close();
    ::unlink(names.name);
    names.state.store(NewFile::kIdle);
    errno = error;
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

// names.target set to where a symbolic link leads, if it still leads to the
// file that was opened.
bool resolve_link(NewFile& names, const char* name, system::FileIdentity opened) {
    char* resolved = ::realpath(name, nullptr);
    if (resolved == nullptr) return false;
    const bool copied = NewFile::copy_path(names.target, resolved);
    std::free(resolved);
    return copied && system::identity_of(names.target) == opened;
}

using Kind = OutputOpening::Kind;

// An output that exists and was opened for writing, through a link or not.
bool existing(OutputFile& output, const char* name, Descriptor file, bool through_link) {
    const auto old = system::status_of(file.get());
    if (!old) return false;
    const auto standard_output_file = system::standard_output_identity(file.get());
    const bool standard_output = standard_output_file && *standard_output_file == old->identity;
    // A device, a FIFO, a terminal: written as they are.
    if (!S_ISREG(old->mode)) {
        OutputOpening::set(output, std::move(file), Kind::as_it_is, standard_output);
        return true;
    }
    // Other names of the file would keep the old bytes; standard output
    // would keep writing to the old file; an ACL would be lost; no rename
    // replaces a file mounted over its name.
    if (old->links != 1 || standard_output || old->mount_root || has_access_acl(file.get())) {
        OutputOpening::set(output, std::move(file), Kind::in_place, standard_output);
        return true;
    }
    NewFile& names = OutputOpening::names_of(output);
    const bool target_known =
        through_link ? resolve_link(names, name, old->identity) : NewFile::copy_path(names.target, name);
    if (!target_known) {
        OutputOpening::set(output, std::move(file), Kind::in_place);
        return true;
    }
    Descriptor made(create_new_file(names));
    if (!made.valid()) {
        // A folder that takes no new file (not writable though the file is,
        // or a name too long for it): in place.
        if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENAMETOOLONG) {
            OutputOpening::set(output, std::move(file), Kind::in_place);
            return true;
        }
        // The old output is untouched, but no replacement can be written
        // (no room for a second file, a failing disk): the replacement fails
        // as a write does.
        OutputOpening::set(output, Descriptor(), Kind::unwritable);
        return true;
    }
    if (!take_over(made.get(), *old)) {
        remove_new_file(made, names);
        OutputOpening::set(output, std::move(file), Kind::in_place);
        return true;
    }
    OutputOpening::set(output, std::move(made), Kind::new_file);
    return true;
}

// Created where nothing is yet, through a link to no file yet, or with a
// name too long for a new file beside it: nothing old to keep.
bool created_in_place(OutputFile& output, const char* name) {
    Descriptor file(retried([&] { return ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }));
    if (!file.valid()) return false;
    OutputOpening::set(output, std::move(file), Kind::as_it_is);
    return true;
}

// A name where nothing is yet.
bool fresh(OutputFile& output, const char* name) {
    NewFile& names = OutputOpening::names_of(output);
    if (!NewFile::copy_path(names.target, name)) {
        errno = ENAMETOOLONG;
        return false;
    }
    Descriptor made(create_new_file(names));
    if (made.valid()) {
        OutputOpening::set(output, std::move(made), Kind::new_file);
        return true;
    }
    if (errno != ENAMETOOLONG) return false;
    return created_in_place(output, name);
}

} // namespace

bool OutputOpening::take_stop_guard() noexcept {
    bool taken = false;
    if (!g_guard_taken.compare_exchange_strong(taken, true)) return false;
    install_stop_handlers();
    return true;
}

void OutputOpening::release_stop_guard() noexcept { g_guard_taken.store(false); }

NewFile& OutputOpening::guarded_names() noexcept { return g_guarded_names; }

bool OutputOpening::open(OutputFile& output, const char* name) noexcept {
    // Opened for writing without emptying it: an output that can't be opened
    // fails here, untouched.
    Descriptor file(retried([&] { return ::open(name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (file.valid()) return existing(output, name, std::move(file), false);
    if (errno == ENOENT) return fresh(output, name);
    if (errno != ELOOP) return false;
    // A symbolic link: the file it leads to is the output.
    file = Descriptor(retried([&] { return ::open(name, O_WRONLY | O_CLOEXEC); }));
    if (file.valid()) return existing(output, name, std::move(file), true);
    if (errno != ENOENT) return false;
    return created_in_place(output, name);
}

bool OutputOpening::commit_new_file(OutputFile& output, ByteSpan contents) noexcept {
    Descriptor& file = file_of(output);
    NewFile& names = names_of(output);
    const bool wrote = system::write_all(file.get(), contents.data(), contents.size());
    const int write_error = errno;
    const bool closed = file.close();
    if (!wrote) errno = write_error;
    if (!wrote || !closed || retried([&] { return ::rename(names.name, names.target); }) != 0) {
        remove_new_file(file, names);
        return false;
    }
    names.state.store(NewFile::kIdle);
    return true;
}

void OutputOpening::discard_new_file(OutputFile& output) noexcept {
    remove_new_file(file_of(output), names_of(output));
}

bool OutputOpening::lock(Descriptor& file) noexcept {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0; // to the end, however long the file grows
    int locked = -1;
#ifdef F_OFD_SETLKW
    // A lock of the open file itself, not of the process: two writers in one
    // process (threads of a host) exclude each other too, and closing some
    // other descriptor of the file lets go of nothing.
    locked = retried([&] { return ::fcntl(file.get(), F_OFD_SETLKW, &whole); });
    if (locked != 0 && errno == EINVAL) locked = retried([&] { return ::fcntl(file.get(), F_SETLKW, &whole); });
#else
    locked = retried([&] { return ::fcntl(file.get(), F_SETLKW, &whole); });
#endif
    // A file system that keeps no locks is written as before, unlocked.
    return locked == 0 || errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOTSUP;
}

void OutputOpening::unlock(Descriptor&) noexcept {
    // The close that follows lets go of the lock.
}

void OutputOpening::hold_stops(OutputFile& output, bool held) noexcept {
    if (&names_of(output) != &g_guarded_names) return;
    if (!held) {
        sigprocmask(SIG_SETMASK, &g_mask_before, nullptr);
        return;
    }
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal_number : kStopSignals) sigaddset(&stops, signal_number);
    sigprocmask(SIG_BLOCK, &stops, &g_mask_before);
}

} // namespace scrnconv::files
