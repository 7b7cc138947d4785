// OutputFile's own steps on Windows: the new file put in place by
// MoveFileEx, console events (Ctrl+C, Ctrl+Break, the console closing)
// caught to remove it, and attributes or other names of a file telling when
// to write in place instead.
#include "output_opening.hpp"
#include "system.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace scrnconv::program {

using new_file::g_name;
using new_file::g_state;
using new_file::g_target;

namespace {

// Console events arrive on a thread of their own, while the conversion goes
// on: whichever of the two moves the state first owns the new file, and an
// event waits while the new file is being made or put in place, or an
// output is being written over in place.
BOOL WINAPI on_console_event(DWORD) {
    for (;;) {
        int state = g_state.load();
        if (state == new_file::kCreating || state == new_file::kCommitting || state == new_file::kInPlace) {
            Sleep(1);
            continue;
        }
        if (state == new_file::kExists && g_state.compare_exchange_strong(state, new_file::kIdle)) {
            DeleteFileA(g_name);
        }
        // The next handler, the system's, ends the program as before.
        return FALSE;
    }
}

void guard_against_console_events() {
    static const bool guarded = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    (void)guarded;
}

// Bits that differ between programs running at once: a counter and the
// process number.
std::uint64_t clock_bits() {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return static_cast<std::uint64_t>(counter.QuadPart) ^ (std::uint64_t{GetCurrentProcessId()} << 40);
}

// Creates g_name for g_target, exclusively; -1 and the error otherwise.
int create_new_file(DWORD& error) {
    guard_against_console_events();
    for (unsigned attempt = 0; attempt < new_file::kAttempts; ++attempt) {
        if (!new_file::name_for_target(clock_bits(), attempt)) {
            error = ERROR_FILENAME_EXCED_RANGE;
            return -1;
        }
        g_state.store(new_file::kCreating);
        // Deleting is shared so that a console event can remove it while
        // it is still open.
        const HANDLE handle = CreateFileA(g_name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        error = GetLastError();
        if (handle == INVALID_HANDLE_VALUE) {
            g_state.store(new_file::kIdle);
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return -1;
        }
        const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(handle);
            DeleteFileA(g_name);
            g_state.store(new_file::kIdle);
            error = ERROR_TOO_MANY_OPEN_FILES;
            return -1;
        }
        g_state.store(new_file::kExists);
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
std::optional<OutputFile> fresh(const char* name) {
    // Something is there that can't be opened: a link to no file yet, which
    // gets the file created through it; nothing old to keep.
    if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) {
        const HANDLE handle = open_for_writing(name, CREATE_ALWAYS);
        if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
        Descriptor file = descriptor_of(handle);
        if (!file.valid()) return std::nullopt;
        return OutputOpening::make(std::move(file), Kind::as_it_is);
    }
    if (!new_file::copy_path(g_target, name)) return std::nullopt;
    DWORD error = 0;
    Descriptor made(create_new_file(error));
    if (!made.valid()) return std::nullopt;
    return OutputOpening::make(std::move(made), Kind::new_file);
}

} // namespace

std::optional<OutputFile> OutputOpening::create(const char* name) noexcept {
    if (g_state.load() != new_file::kIdle) return std::nullopt;
    const HANDLE handle = open_for_writing(name, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return fresh(name);
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information;
    const bool on_disk = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information);
    const auto identity = system::identity_of_handle(handle);
    const bool standard_output = identity && identity == system::standard_output().identity;
    // What the name leads to, through any link: that file is replaced, the
    // link stays. It must still be the file that was opened.
    const DWORD final_path =
        on_disk ? GetFinalPathNameByHandleA(handle, g_target, new_file::kPathBytes, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)
                : 0;
    const bool target_known = final_path > 0 && final_path < new_file::kPathBytes && system::identity_of(g_target) == identity;
    Descriptor file = descriptor_of(handle);
    if (!file.valid()) return std::nullopt;
    // NUL, a console, a pipe: written as they are.
    if (!on_disk) return make(std::move(file), Kind::as_it_is, standard_output);
    const bool plain = target_known && information.nNumberOfLinks == 1 && !standard_output &&
                       (information.dwFileAttributes & ~kPlainAttributes) == 0;
    if (plain) {
        DWORD error = 0;
        Descriptor made(create_new_file(error));
        // The output is closed as this returns: it has to be, to be replaced.
        if (made.valid()) return make(std::move(made), Kind::new_file);
        // Any failure but a folder that takes no new file leaves the old
        // output alone, and the conversion fails as a write does.
        if (error != ERROR_ACCESS_DENIED && error != ERROR_WRITE_PROTECT && error != ERROR_FILENAME_EXCED_RANGE &&
            error != ERROR_INVALID_NAME) {
            return make(Descriptor(), Kind::unwritable);
        }
    }
    const std::uint64_t old_size = std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
    return make(std::move(file), Kind::in_place, standard_output, old_size);
}

bool OutputOpening::commit_new_file(OutputFile& output, ByteSpan contents) noexcept {
    Descriptor& file = file_of(output);
    const bool wrote = system::write_all(file.get(), contents.data(), contents.size());
    const bool closed = file.close();
    int state = new_file::kExists;
    if (!g_state.compare_exchange_strong(state, new_file::kCommitting)) return false;  // a console event removed it
    bool moved = false;
    // Windows replaces no file that anyone holds open (another program
    // writing or reading it, a virus scanner); such a hold is short.
    for (int attempt = 0; wrote && closed && attempt < kReplaceAttempts && !moved; ++attempt) {
        if (attempt > 0) Sleep(kReplacePauseMs);
        moved = MoveFileExA(g_name, g_target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        const DWORD error = moved ? 0 : GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) break;
    }
    if (!moved) DeleteFileA(g_name);
    g_state.store(new_file::kIdle);
    return moved;
}

void OutputOpening::discard_new_file(OutputFile& output) noexcept {
    file_of(output).close();
    int state = new_file::kExists;
    if (g_state.compare_exchange_strong(state, new_file::kCommitting)) {
        DeleteFileA(g_name);
        g_state.store(new_file::kIdle);
    }
}

void OutputOpening::hold_stops(bool held) noexcept {
    guard_against_console_events();
    g_state.store(held ? new_file::kInPlace : new_file::kIdle);
}

} // namespace scrnconv::program
