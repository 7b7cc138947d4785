// SPDX-License-Identifier: MIT
// The parts of OutputFile that each platform does its own way.
#pragma once

#include "output_file.hpp"

namespace scrnconv::files {

struct OutputOpening {
    using Kind = OutputFile::Kind;
    static void set(OutputFile& output, Descriptor file, Kind kind, bool standard_output = false) noexcept {
        output.set(static_cast<Descriptor&&>(file), kind, standard_output);
    }
    static Descriptor& file_of(OutputFile& output) noexcept { return output.file_; }
    static NewFile& names_of(OutputFile& output) noexcept { return *output.names_; }

    // OutputFile::open, once the writer's names are chosen: false, with
    // errno, when the output can't be opened.
    static bool open(OutputFile& output, const char* name) noexcept;
    // Makes the new files of the one writer that a stop removes its own,
    // with the handlers that do it; false while another one has them.
    static bool take_stop_guard() noexcept;
    static void release_stop_guard() noexcept;
    static NewFile& guarded_names() noexcept;
    // Writes the new file, closes it and puts it in the output's place;
    // removes it on any failure.
    static bool commit_new_file(OutputFile& output, ByteSpan contents) noexcept;
    // Removes the new file of an output never replaced.
    static void discard_new_file(OutputFile& output) noexcept;
    // Holds an exclusive lock on the whole file, waiting for other writers
    // to let go of theirs; released when the file is closed.
    static bool lock(Descriptor& file) noexcept;
    static void unlock(Descriptor& file) noexcept;
    // For a writer whose new file a stop removes: holds SIGINT, SIGTERM
    // and SIGHUP (on Windows, console events) back, or lets them through
    // again, so that a stop lands before or after the few system calls that
    // write over an output in place, never among them.
    static void hold_stops(OutputFile& output, bool held) noexcept;
};

} // namespace scrnconv::files
