// The program's output: replaced whole or not at all. A regular file (or a
// name where nothing is yet) is written to a new file beside it, which takes
// the output's name only once every byte and the close have succeeded; any
// failure, or SIGINT, SIGTERM or SIGHUP meanwhile, removes the new file and
// leaves the old output as it was. Where a replacement couldn't keep what
// writing in place keeps, the output is written in place, as it always was.
#pragma once

#include "files.hpp"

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
    // Removes the new file unless it was committed.
    ~OutputFile();

    // False once any write has failed; later writes are then dropped.
    bool write(ByteSpan bytes) noexcept;
    // Closes the file and, when it is a new one, puts it in the output's
    // place. True only when every write, the close and the replacement
    // succeeded; otherwise the new file is gone.
    bool commit() noexcept;

    // True when the output is the file that standard output writes to.
    [[nodiscard]] bool is_standard_output() const noexcept { return standard_output_; }

    // Tells the new file's name apart from the user's files.
    static constexpr const char* kNewFileMark = ".scrnconv-unfinished-";

private:
    OutputFile(Descriptor file, bool new_file, bool standard_output, bool failed = false) noexcept
        : file_(std::move(file)), new_file_(new_file), standard_output_(standard_output), failed_(failed) {}
    void discard() noexcept;

    friend struct OutputOpening;
    Descriptor file_;
    // A new file that is still to be committed or removed.
    bool new_file_;
    bool standard_output_;
    bool failed_;
};

} // namespace scrnconv::program
