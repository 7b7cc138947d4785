// SPDX-License-Identifier: MIT
// Helpers shared by the tests: scratch folders, whole-file reads and writes,
// running the built scrnconv (or a Windows build of it under Wine) and other
// programs as real processes, and finding the peer tools some tests use.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace scrnconv::testing {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    // The path of a file in the folder, as a string for command lines.
    [[nodiscard]] std::string file(const std::string& name) const;

private:
    std::filesystem::path path_;
};

Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const Bytes& bytes);

struct ProcessResult {
    int exit_status = -1;     // -1 when the process did not exit normally
    int signal = 0;           // the signal that ended it, if one did
    std::string out;          // everything written to standard output
    std::string err;          // everything written to standard error
    bool timed_out = false;   // killed after RunOptions::time_limit_seconds
    long peak_memory_kib = 0; // the child's peak resident memory
};

struct RunOptions {
    std::string stdin_path = "/dev/null";
    // When set, standard input is a pipe fed these bytes and then closed:
    // "/dev/stdin" as a file name then names an input that can't seek.
    const Bytes* input = nullptr;
    // Words run in front of the program, e.g. a shell that sets a limit and
    // execs the rest ("$0" is the program).
    std::vector<std::string> prefix;
    // Words run in front of everything, the launcher too: a limit or another
    // user that the launcher then runs under as well.
    std::vector<std::string> wrapper;
    // Standard output: this file, created or emptied as a shell's ">" does
    // (out then stays empty), or a pipe read as it fills; else a file.
    std::string stdout_path;
    bool stdout_pipe = false;
    // A run still going after this long is killed and reported as timed out,
    // so a hang fails the test rather than blocking the suite.
    int time_limit_seconds = 60;
    // The scrnconv to run, when not scrnconv_executable() (an installed copy).
    std::string program;
};

// A program started and not yet waited for; killed and waited for when
// dropped unfinished.
class Process {
public:
    Process() = default;
    Process(Process&& other) noexcept;
    Process& operator=(Process&&) = delete;
    ~Process();

    [[nodiscard]] pid_t pid() const { return pid_; }
    // True until the program has ended (it is not waited for here).
    [[nodiscard]] bool running() const;
    // Waits for the end (killing the program after the time limit) and
    // collects what it wrote.
    ProcessResult finish();

private:
    friend Process start_program(const std::vector<std::string>& command, const RunOptions& options);
    pid_t pid_ = -1;
    int time_limit_seconds_ = 60;
    int out_pipe_ = -1;
    bool capture_out_ = true;
    std::unique_ptr<ScratchFolder> capture_;
};

// Starts a program with these words after its name; a name without a slash
// is looked up on PATH. No launcher: this is for the peer tools.
Process start_program(const std::vector<std::string>& command, const RunOptions& options = {});
ProcessResult run_program(const std::vector<std::string>& command, const RunOptions& options = {});

// Runs scrnconv with these words after its name: the built one, or the
// program that the environment variable SCRNCONV_TEST_EXECUTABLE names (for
// example a Windows scrnconv.exe). The environment variable
// SCRNCONV_TEST_LAUNCHER, when set, holds words run in front of it (for
// example a memory checker, or wine).
ProcessResult run_scrnconv(const std::vector<std::string>& words, const RunOptions& options);
Process start_scrnconv(const std::vector<std::string>& words, const RunOptions& options);
ProcessResult run_scrnconv(const std::vector<std::string>& words, const std::string& stdin_path = "/dev/null");
ProcessResult run_scrnconv_fed(const std::vector<std::string>& words, const Bytes& input);

// The words of SCRNCONV_TEST_LAUNCHER: what runs in front of every program
// built here (a memory checker, wine, qemu).
std::vector<std::string> launcher_words();
// True when the programs run under a launcher, whose own memory use and
// speed then show in every measurement.
bool runs_under_launcher();

// The program that run_scrnconv runs.
std::string scrnconv_executable();
// True when that program is a Windows one (its file starts with "MZ"): its
// messages then end in "\r\n", and Unix device files mean nothing to it.
bool runs_windows_program();
// A console text as the program prints it on its platform: each "\n" becomes
// "\r\n" for a Windows program, whose standard output is in text mode.
std::string console(const std::string& text);

// Peer tools (netpbm, ImageMagick, Pillow). Each returns why the tool can't
// be used here, or an empty text when it can.
std::string missing_program(const std::string& name, const std::string& debian_package);
std::string missing_imagemagick();
std::string missing_pillow();
// The Python that has Pillow: python3 on PATH, or else Debian's own, which
// is where python3-pil installs it when PATH leads to another Python first.
std::string pillow_python();
// True when SCRNCONV_REQUIRE_PEERS=1: a missing peer tool then fails a test
// instead of skipping it, so that CI can't pass by skipping.
bool peers_required();

// Skips the test, or fails it where peers are required, when `missing` (one of
// the missing_... texts) is not empty.
#define SCRNCONV_NEED_PEER(missing)                                \
  do {                                                             \
    const std::string why_missing = (missing);                     \
    if (!why_missing.empty()) {                                    \
      if (::scrnconv::testing::peers_required()) {                 \
        FAIL() << why_missing << ", and SCRNCONV_REQUIRE_PEERS=1"; \
      }                                                            \
      GTEST_SKIP() << why_missing;                                 \
    }                                                              \
  } while (false)

// Skips a test whose cases can't exist for a Windows program.
#define SCRNCONV_SKIP_FOR_WINDOWS_PROGRAM(reason)                              \
  do {                                                                         \
    if (::scrnconv::testing::runs_windows_program()) GTEST_SKIP() << (reason); \
  } while (false)

// The bundled example screen file.
std::filesystem::path example_screen_file();
// A file in tests/fixtures.
std::filesystem::path fixture_file(const std::string& name);

} // namespace scrnconv::testing
