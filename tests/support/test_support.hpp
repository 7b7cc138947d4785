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
};

// Runs the built scrnconv with these words after its name, standard input
// read from stdin_path (default: /dev/null).
ProcessResult run_scrnconv(const std::vector<std::string>& words,
                           const std::string& stdin_path = "/dev/null");

// The same, with standard input a pipe that is fed these bytes and then
// closed: "/dev/stdin" as a file name then names an input that can only be
// read forward, never seeked.
ProcessResult run_scrnconv_fed(const std::vector<std::string>& words, const Bytes& input);

// The bundled example screen file.
std::filesystem::path example_screen_file();

} // namespace scrnconv::testing
