// SPDX-License-Identifier: MIT
// The output of a host, replaced whole or not at all (file_writer.h says what
// each kind of output gets). A regular file (or a name where nothing is yet)
// is written to a new file beside it, which takes the output's name only
// once every byte and the close have succeeded; any failure removes the new
// file and leaves the old output as it was. Where a replacement couldn't
// keep what writing in place keeps (other names of the file, a folder the
// user may not write in, standard output's own file), the output is written
// in place, under a lock, without its old bytes ever being cut before the
// new ones fit. Devices, pipes and terminals are written as they are.
#pragma once

#include "descriptor.hpp"
#include "scrnconv/file_writer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace scrnconv::files {

using ByteSpan = std::span<const std::uint8_t>;

// The new file beside an output and the output it replaces, named before the
// file exists; for a writer that removes its new file on a stop, in static
// memory, where a signal handler (or, on Windows, a console event) can reach
// them whenever it runs.
struct NewFile {
    // Room for any path the system takes, with the mark and the tag added.
    static constexpr std::size_t kPathBytes = 4096 + 64;
    // kCreating: the new file may or may not exist yet; a stop waits for the
    // answer. kCommitting (Windows): the new file is being put in place or
    // removed; kInPlace: an output is being written over; a stop waits for
    // those too.
    enum State : int { kIdle, kCreating, kExists, kCommitting, kInPlace };

    char name[kPathBytes];
    char target[kPathBytes];
    std::atomic<int> state{kIdle};
    static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the state");

    // False when the path is too long to hold.
    static bool copy_path(char* to, const char* path) noexcept;
    // Sets name for the output target, with a tag made from bits that
    // differ between writers and attempts (a clock, a process number, an
    // address). False when the output's name has no file part or the result
    // is too long.
    bool name_for_target(std::uint64_t differing, unsigned attempt) noexcept;
};

class OutputFile {
public:
    OutputFile() noexcept = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the new file of an output never replaced.
    ~OutputFile();

    // Opens the output, touching nothing: SCRNCONV_WRITE_CANT_OPEN when it
    // can't be opened for writing (a read-only file, a folder, a missing
    // folder), with errno set. Once only.
    scrnconv_write_status open(const char* name, bool remove_on_stop) noexcept;

    // Puts these bytes in the output's place, whole, once. OK only when
    // every write, the close and the replacement succeeded (errno set
    // otherwise); then the old output is as it was.
    scrnconv_write_status replace_with(ByteSpan contents) noexcept;

    // True when the output is the file that standard output writes to.
    [[nodiscard]] bool is_standard_output() const noexcept { return standard_output_; }

    // Names tried for a new file before giving up: a name already taken
    // costs an attempt.
    static constexpr unsigned kNewFileAttempts = 100;

private:
    enum class Kind {
        unopened,
        new_file,   // a new file beside the output, to take its name
        in_place,   // a regular file, written over in place
        as_it_is,   // a device, a pipe, a terminal
        unwritable, // the old output is untouched, but no replacement can be written
    };
    bool write_in_place(ByteSpan contents) noexcept;
    // The steps of write_in_place, under the lock and with the stops held
    // back.
    bool write_over(ByteSpan contents, std::uint64_t old_size) noexcept;
    void set(Descriptor file, Kind kind, bool standard_output = false) noexcept {
        file_ = static_cast<Descriptor&&>(file);
        kind_ = kind;
        standard_output_ = standard_output;
    }

    // The steps that differ between POSIX systems and Windows
    // (output_file_posix.cpp, output_file_windows.cpp).
    friend struct OutputOpening;
    Descriptor file_;
    Kind kind_ = Kind::unopened;
    bool standard_output_ = false;
    // Whether names_ is the one writer's whose new file a stop removes.
    bool removed_on_stop_ = false;
    NewFile* names_ = &own_names_;
    NewFile own_names_;
};

} // namespace scrnconv::files
