// SPDX-License-Identifier: MIT
// The messages of a conversion, one line each, on standard output; on
// standard error instead when the output is the very file standard output
// writes to (/dev/stdout, or standard output sent to the output's name), so
// that no message ever lands in the picture.
#pragma once

#include <cstddef>

namespace scrnconv::program {

class Console {
public:
    explicit Console(const char* output_name) noexcept;
    // Writes what is still gathered.
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // A terminal shows the line at once; any other standard output gets all
    // lines in one write at the end, as a buffered stream would give them.
    void say(const char* line) noexcept;
    int fail(const char* line) noexcept {
        say(line);
        return 1;
    }
    // fail with a word in place of the line's one %s.
    int fail_naming(const char* line, const char* word) noexcept;
    // A line on standard error, after what standard output has been told.
    void warn(const char* line) noexcept;
    // Where the messages go, once the output is open and it is known.
    void output_opened(bool output_is_standard_output) noexcept;

private:
    static constexpr int kUndecided = -2;
    static constexpr int kNowhere = -1;
    // Standard output or standard error; decided by the output's name when
    // no open output has told yet.
    int destination() noexcept;
    void flush() noexcept;
    void write_out(const char* text, std::size_t size) noexcept;

    const char* output_name_;
    int destination_ = kUndecided;
    char text_[128];
    std::size_t used_ = 0;
};

} // namespace scrnconv::program
