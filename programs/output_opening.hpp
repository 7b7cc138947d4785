// The parts of OutputFile that each platform does its own way, and what
// they share: the new file beside the output, named where a signal handler
// (or, on Windows, a console event) can reach it.
#pragma once

#include "output_file.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace scrnconv::program {

struct OutputOpening {
    using Kind = OutputFile::Kind;
    static OutputFile make(Descriptor file, Kind kind, bool standard_output = false, std::uint64_t old_size = 0) noexcept {
        return OutputFile(std::move(file), kind, standard_output, old_size);
    }
    static Descriptor& file_of(OutputFile& output) noexcept { return output.file_; }

    // OutputFile::create.
    static std::optional<OutputFile> create(const char* name) noexcept;
    // Writes the new file, closes it and puts it in the output's place;
    // removes it on any failure.
    static bool commit_new_file(OutputFile& output, ByteSpan contents) noexcept;
    // Removes the new file of an output never replaced.
    static void discard_new_file(OutputFile& output) noexcept;
    // Holds SIGINT, SIGTERM and SIGHUP (on Windows, console events) back,
    // or lets them through again: a stop then lands before or after the
    // few system calls that write over an output in place, never among them.
    static void hold_stops(bool held) noexcept;
};

// The new file and the output it replaces, off the stack, named before the
// file exists.
namespace new_file {

// Room for any path the system takes, with the mark and the tag added.
constexpr std::size_t kPathBytes = 4096 + 64;
extern char g_name[kPathBytes];
extern char g_target[kPathBytes];
// Names tried before giving up: a name already taken costs an attempt.
constexpr unsigned kAttempts = 100;

// kCreating: the new file may or may not exist yet; a stop waits for the
// answer. kCommitting (Windows): the new file is being put in place or
// removed; kInPlace: an output is being written over; a stop waits for those
// too.
enum State : int { kIdle, kCreating, kExists, kCommitting, kInPlace };
extern std::atomic<int> g_state;

// False when the path is too long to hold.
bool copy_path(char* to, const char* path) noexcept;
// Sets g_name for the output g_target, with a tag made from bits that
// differ between programs and attempts (a clock, a process number). False
// when the output's name has no file part or the result is too long.
bool name_for_target(std::uint64_t differing, unsigned attempt) noexcept;

} // namespace new_file

} // namespace scrnconv::program
