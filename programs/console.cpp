// SPDX-License-Identifier: MIT
#include "console.hpp"

#include "system.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#ifdef _WIN32
#  define WIN32_LEAN_AND_MEAN
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <io.h>
#  include <windows.h>
#else
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace scrnconv::program {

namespace system = files::system;

namespace {

constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

// Standard output as the program found it, looked at once.
struct StandardOutput {
    // False when descriptor 1 is closed: a file opened later may get it.
    bool open = false;
    // A terminal (a console on Windows), which shows each line as it comes;
    // other outputs, /dev/null among them, take the messages in one write
    // at the end.
    bool shows_at_once = false;
    std::optional<system::FileIdentity> identity;
};

#ifdef _WIN32
StandardOutput look_at_standard_output() {
    StandardOutput output;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(1));
    if (handle == INVALID_HANDLE_VALUE || handle == reinterpret_cast<HANDLE>(-2)) return output;
    output.open = true;
    DWORD console_mode = 0;
    output.shows_at_once = GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &console_mode) != 0;
    output.identity = system::identity_of_handle(handle);
    return output;
}
#else
StandardOutput look_at_standard_output() {
    StandardOutput output;
    const auto status = system::status_of(1);
    if (!status) return output;
    output.open = true;
    output.shows_at_once = S_ISCHR(status->mode) && ::isatty(1) != 0;
    output.identity = status->identity;
    return output;
}
#endif

const StandardOutput& standard_output() noexcept {
    static const StandardOutput found = look_at_standard_output();
    return found;
}

} // namespace

// Standard output is looked at before any file is opened: were it closed,
// the output could take its descriptor, and the messages its place.
Console::Console(const char* output_name) noexcept : output_name_(output_name) {
    if (!standard_output().open) destination_ = kNowhere;
}

Console::~Console() { flush(); }

void Console::say(const char* line) noexcept {
    const std::size_t size = std::strlen(line);
    if (!standard_output().shows_at_once && used_ + size <= sizeof text_) {
        std::memcpy(text_ + used_, line, size);
        used_ += size;
        return;
    }
    flush();
    write_out(line, size);
}

int Console::fail_naming(const char* line, const char* word) noexcept {
    char text[sizeof text_];
    std::snprintf(text, sizeof text, line, word);
    return fail(text);
}

void Console::warn(const char* line) noexcept {
    flush();
    system::write_all(kStandardError, reinterpret_cast<const std::uint8_t*>(line), std::strlen(line));
}

void Console::flush() noexcept {
    write_out(text_, used_);
    used_ = 0;
}

void Console::write_out(const char* text, std::size_t size) noexcept {
    if (size > 0 && destination() != kNowhere) {
        system::write_all(destination(), reinterpret_cast<const std::uint8_t*>(text), size);
    }
}

void Console::output_opened(bool output_is_standard_output) noexcept {
    if (destination_ == kUndecided) destination_ = output_is_standard_output ? kStandardError : kStandardOutput;
}

int Console::destination() noexcept {
    if (destination_ == kUndecided) {
        const auto& output = standard_output();
        const bool same = output.identity && system::identity_of(output_name_) == output.identity;
        destination_ = same ? kStandardError : kStandardOutput;
    }
    return destination_;
}

} // namespace scrnconv::program
