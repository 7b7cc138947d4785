// SPDX-License-Identifier: MIT
// OutputFile's own steps on Windows: the new file put in place by
// MoveFileEx; for the writer that asks, console events (Ctrl+C,
// Ctrl+Break, the console closing) caught to remove it; attributes or other
// names of a file telling when to write in place instead; and the lock of an
// output written in place.
#include "output_opening.hpp"
#include "system.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#  define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

namespace scrnconv::files {

namespace {

// The names of the one writer whose new file a console event removes.
// Static, so that the event's thread may read them at any moment.
NewFile g_guarded_names;
std::atomic<bool> g_guard_taken{false};

// Console events arrive on a thread of their own, while the conversion goes
// on: whichever of the two moves the state first owns the new file, and an
// event waits while the new file is being made or put in place, or an
// output is being written over in place.
BOOL WINAPI on_console_event(DWORD) {
    for (;;) {
        int state = g_guarded_names.state.load();
        if (state == NewFile::kCreating || state == NewFile::kCommitting || state == NewFile::kInPlace) {
            Sleep(1);
            continue;
        }
        if (state == NewFile::kExists && g_guarded_names.state.compare_exchange_strong(state, NewFile::kIdle)) {
            DeleteFileA(g_guarded_names.name);
        }
        // The next handler, the system's, ends the program as before.
        return FALSE;
    }
}

void guard_against_console_events() {
    static bool guarded = false;
    if (!guarded) guarded = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

// Bits that differ between writers at once: a counter, the process number
// and where the writer's names lie.
std::uint64_t differing_bits(const NewFile& names) {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return static_cast<std::uint64_t>(counter.QuadPart) ^ (std::uint64_t{GetCurrentProcessId()} << 40) ^
           reinterpret_cast<std::uintptr_t>(&names);
}

// errno for the few errors of Windows' own calls that a host reports.
int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    default: return EIO;
    }
}

// Creates names.name for names.target, exclusively; -1 and the error
// otherwise.
int create_new_file(NewFile& names, DWORD& error) {
    for (unsigned attempt = 0; attempt < OutputFile::kNewFileAttempts; ++attempt) {
        if (!names.name_for_target(differing_bits(names), attempt)) {
            error = ERROR_FILENAME_EXCED_RANGE;
            return -1;
        }
        names.state.store(NewFile::kCreating);
        // Deleting is shared so that a console event can remove it while
        // it is still open.
        const HANDLE handle = CreateFileA(names.name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        error = GetLastError();
        if (handle == INVALID_HANDLE_VALUE) {
            names.state.store(NewFile::kIdle);
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return -1;
        }
        const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(handle);
            DeleteFileA(names.name);
            names.state.store(NewFile::kIdle);
            error = ERROR_TOO_MANY_OPEN_FILES;
            return -1;
        }
        names.state.store(NewFile::kExists);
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

// Opened as the C runtime opens a file for writing, letting others read,
// write and delete: asking for more would lock out other programs' readers
// meanwhile.
HANDLE open_for_writing(const char* name, DWORD disposition) {
    return CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

using Kind = OutputOpening::Kind;

// A name where nothing can be opened yet.
bool fresh(OutputFile& output, const char* name) {
    // Something is there that can't be opened: a link to no file yet, which
    // gets the file created through it; nothing old to keep.
    if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) {
        const HANDLE handle = open_for_writing(name, CREATE_ALWAYS);
        if (handle == INVALID_HANDLE_VALUE) {
            errno = errno_of(GetLastError());
            return false;
        }
        Descriptor file = descriptor_of(handle);
        if (!file.valid()) return false;
        OutputOpening::set(output, std::move(file), Kind::as_it_is);
        return true;
    }
    NewFile& names = OutputOpening::names_of(output);
    if (!NewFile::copy_path(names.target, name)) {
        errno = ENAMETOOLONG;
        return false;
    }
    DWORD error = 0;
    Descriptor made(create_new_file(names, error));
    if (!made.valid()) {
        errno = errno_of(error);
        return false;
    }
    OutputOpening::set(output, std::move(made), Kind::new_file);
    return true;
}

HANDLE handle_of(Descriptor& file) { return reinterpret_cast<HANDLE>(::_get_osfhandle(file.get())); }

} // namespace

bool OutputOpening::take_stop_guard() noexcept {
    bool taken = false;
    if (!g_guard_taken.compare_exchange_strong(taken, true)) return false;
    guard_against_console_events();
    return true;
}

void OutputOpening::release_stop_guard() noexcept { g_guard_taken.store(false); }

NewFile& OutputOpening::guarded_names() noexcept { return g_guarded_names; }

bool OutputOpening::open(OutputFile& output, const char* name) noexcept {
    const HANDLE handle = open_for_writing(name, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return fresh(output, name);
        errno = errno_of(error);
        return false;
    }
    NewFile& names = names_of(output);
    BY_HANDLE_FILE_INFORMATION information;
    const bool on_disk = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information);
    const auto identity = system::identity_of_handle(handle);
    Descriptor file = descriptor_of(handle);
    if (!file.valid()) return false;
    const auto standard_output_file = system::standard_output_identity(file.get());
    const bool standard_output = identity && standard_output_file && identity == standard_output_file;
    // What the name leads to, through any link: that file is replaced, the
    // link stays. It must still be the file that was opened.
    const DWORD final_path = on_disk ? GetFinalPathNameByHandleA(handle, names.target, NewFile::kPathBytes,
                                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)
                                     : 0;
    const bool target_known =
        final_path > 0 && final_path < NewFile::kPathBytes && system::identity_of(names.target) == identity;
    // NUL, a console, a pipe: written as they are.
    if (!on_disk) {
        set(output, std::move(file), Kind::as_it_is, standard_output);
        return true;
    }
    const bool plain = target_known && information.nNumberOfLinks == 1 && !standard_output &&
                       (information.dwFileAttributes & ~kPlainAttributes) == 0;
    if (plain) {
        DWORD error = 0;
        Descriptor made(create_new_file(names, error));
        // The output is closed as this returns: it has to be, to be replaced.
        if (made.valid()) {
            set(output, std::move(made), Kind::new_file);
            return true;
        }
        // Any failure but a folder that takes no new file leaves the old
        // output alone, and the replacement fails as a write does.
        if (error != ERROR_ACCESS_DENIED && error != ERROR_WRITE_PROTECT && error != ERROR_FILENAME_EXCED_RANGE &&
            error != ERROR_INVALID_NAME) {
            set(output, Descriptor(), Kind::unwritable);
            return true;
        }
    }
    set(output, std::move(file), Kind::in_place, standard_output);
    return true;
}

bool OutputOpening::commit_new_file(OutputFile& output, ByteSpan contents) noexcept {
    Descriptor& file = file_of(output);
    NewFile& names = names_of(output);
    const bool wrote = system::write_all(file.get(), contents.data(), contents.size());
    const bool closed = file.close();
    int state = NewFile::kExists;
    if (!names.state.compare_exchange_strong(state, NewFile::kCommitting)) return false; // a console event removed it
    bool moved = false;
    DWORD error = 0;
    // Windows replaces no file that anyone holds open (another program
    // writing or reading it, a virus scanner); such a hold is short.
    for (int attempt = 0; wrote && closed && attempt < kReplaceAttempts && !moved; ++attempt) {
        if (attempt > 0) Sleep(kReplacePauseMs);
        moved = MoveFileExA(names.name, names.target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        error = moved ? 0 : GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) break;
    }
    if (!moved) {
        DeleteFileA(names.name);
        if (wrote && closed) errno = errno_of(error);
    }
    names.state.store(NewFile::kIdle);
    return moved;
}

void OutputOpening::discard_new_file(OutputFile& output) noexcept {
    file_of(output).close();
    NewFile& names = names_of(output);
    int state = NewFile::kExists;
    if (names.state.compare_exchange_strong(state, NewFile::kCommitting)) {
        DeleteFileA(names.name);
        names.state.store(NewFile::kIdle);
    }
}

bool OutputOpening::lock(Descriptor& file) noexcept {
    OVERLAPPED from_the_start{};
    // The whole file, as far as it may ever grow; waits for other writers.
    if (LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &from_the_start)) return true;
    const DWORD error = GetLastError();
    // A file system that keeps no locks is written as before, unlocked.
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) return true;
    errno = errno_of(error);
    return false;
}

void OutputOpening::unlock(Descriptor& file) noexcept {
    OVERLAPPED from_the_start{};
    UnlockFileEx(handle_of(file), 0, MAXDWORD, MAXDWORD, &from_the_start);
}

void OutputOpening::hold_stops(OutputFile& output, bool held) noexcept {
    NewFile& names = names_of(output);
    if (&names != &g_guarded_names) return;
    names.state.store(held ? NewFile::kInPlace : NewFile::kIdle);
}

} // namespace scrnconv::files
