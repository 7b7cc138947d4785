// Helpers shared by the tests: scratch folders, whole-file reads and writes,
// and running the built scrnconv as a real process.
#pragma once

#include <cstdint>
#include <filesystem>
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
    int exit_status = -1;  // -1 when the process did not exit normally
    std::string out;       // everything written to standard output
    std::string err;       // everything written to standard error
    bool timed_out = false;        // killed after RunOptions::time_limit_seconds
    long peak_memory_kib = 0;      // the child's peak resident memory
};

struct RunOptions {
    std::string stdin_path = "/dev/null";
    // When set, standard input is a pipe fed these bytes and then closed:
    // "/dev/stdin" as a file name then names an input that can't seek.
    const Bytes* input = nullptr;
    // Words run in front of the program, e.g. a shell that sets a limit and
    // execs the rest ("$0" is the program).
    std::vector<std::string> prefix;
    // A run still going after this long is killed and reported as timed out,
    // so a hang fails the test rather than blocking the suite.
    int time_limit_seconds = 60;
};

// Runs the built scrnconv with these words after its name. The environment
// variable SCRNCONV_TEST_LAUNCHER, when set, holds words run in front of
// every program (for example a memory checker).
ProcessResult run_scrnconv(const std::vector<std::string>& words, const RunOptions& options);
ProcessResult run_scrnconv(const std::vector<std::string>& words,
                           const std::string& stdin_path = "/dev/null");
ProcessResult run_scrnconv_fed(const std::vector<std::string>& words, const Bytes& input);

// True when the programs run under a launcher, whose own memory use and
// speed then show in every measurement.
bool runs_under_launcher();

// The bundled example screen file.
std::filesystem::path example_screen_file();

} // namespace scrnconv::testing
