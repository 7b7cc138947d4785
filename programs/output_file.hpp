// The program's output: replaced whole or not at all. A regular file (or a
// name where nothing is yet) is written to a new file beside it, which takes
// the output's name only once every byte and the close have succeeded; any
// failure, or SIGINT, SIGTERM or SIGHUP meanwhile, removes the new file and
// leaves the old output as it was. Where a replacement couldn't keep what
// writing in place keeps (other names of the file, a folder the user may not
// write in, standard output's own file), the output is written in place,
// without its old bytes ever being cut before the new ones fit. Devices,
// pipes and terminals are written as they are.
#pragma once

#include "files.hpp"

#include <cstdint>
#include <optional>

namespace scrnconv::program {

class OutputFile {
public:
    // None when the output can't be opened for writing (a read-only file, a
    // folder, a missing folder): then nothing has been touched. The program
    // writes one output at a time; none, too, while another one's new file
    // exists.
    static std::optional<OutputFile> create(const char* name) noexcept;

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    // Removes the new file of an output never replaced.
    ~OutputFile();

    // Puts these bytes in the output's place, whole, once. True only when
    // every write, the close and the replacement succeeded; otherwise the
    // old output is as it was.
    bool replace_with(ByteSpan contents) noexcept;

    // True when the output is the file that standard output writes to.
    [[nodiscard]] bool is_standard_output() const noexcept { return standard_output_; }

    // Tells the new file's name apart from the user's files.
    static constexpr const char* kNewFileMark = ".scrnconv-unfinished-";

private:
    enum class Kind {
        new_file,    // a new file beside the output, to take its name
        in_place,    // a regular file, written over in place
        as_it_is,    // a device, a pipe, a terminal
        unwritable,  // the old output is untouched, but no replacement can be written
    };
    OutputFile(Descriptor file, Kind kind, bool standard_output, std::uint64_t old_size = 0) noexcept
        : file_(std::move(file)), kind_(kind), standard_output_(standard_output), old_size_(old_size) {}
    bool write_in_place(ByteSpan contents) noexcept;
    // The steps of write_in_place, with the stops held back.
    bool write_over(ByteSpan contents) noexcept;

    // The steps that differ between POSIX systems and Windows
    // (output_file_posix.cpp, output_file_windows.cpp).
    friend struct OutputOpening;
    Descriptor file_;
    Kind kind_;
    bool standard_output_;
    // In place: the length the old output had.
    std::uint64_t old_size_;
};

} // namespace scrnconv::program
