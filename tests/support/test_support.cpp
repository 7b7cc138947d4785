// SPDX-License-Identifier: MIT
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <fstream>
#include <iterator>
#include <random>
#include <utility>

// Runs programs as real child processes and gathers what they print, how they end and the memory
// they use. A start wires up the child's standard streams, spawns it and feeds any input; finish()
// then waits under a time limit and collects the output from a pipe or from files in a scratch
// folder that the Process owns. The scrnconv runners put wrapper, launcher and prefix words in
// front of the program and go the same way, as do the probes for peer tools.
extern char** environ;

namespace scrnconv::testing {

ScratchFolder::ScratchFolder() {
    std::random_device seed;
    const auto base = std::filesystem::temp_directory_path();
    // create_directory returns false when the name is already taken, which leads to another
    // number. Other errors throw, so an unwritable temporary folder can't keep the loop going.
    do {
        path_ = base / ("scrnconv-test-" + std::to_string(seed()));
    } while (!std::filesystem::create_directory(path_));
}

ScratchFolder::~ScratchFolder() {
    // With an error_code the removal reports failure without throwing, which a destructor must not
    // do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchFolder::file(const std::string& name) const { return (path_ / name).string(); }

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value. An
    // unreadable file fails the test and gives empty bytes.
    EXPECT_TRUE(in.good()) << "can't read " << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "can't write " << path;
}

namespace {

// Writes all of input to fd, then closes it. A child that stops reading early
// must not take this process with it, so SIGPIPE is ignored meanwhile.
void feed_and_close(int fd, const Bytes& input) {
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    std::size_t fed = 0;
    while (fed < input.size()) {
        // A pipe may take only part of what is offered, so fed counts what went in and the next
        // round carries on from there.
        const ssize_t wrote = write(fd, input.data() + fed, input.size() - fed);
        if (wrote < 0 && errno == EINTR) continue;
        // With SIGPIPE ignored, a reader that has gone shows up here as an error, and the rest of
        // the input is dropped.
        if (wrote <= 0) break;
        fed += static_cast<std::size_t>(wrote);
    }
    close(fd);
    sigaction(SIGPIPE, &previous, nullptr);
}

} // namespace

// Splits at white space only: quotes have no meaning, so a word can't contain a space. An unset or
// blank variable gives no words.
std::vector<std::string> launcher_words() {
    std::vector<std::string> words;
    const char* launcher = std::getenv("SCRNCONV_TEST_LAUNCHER");
    std::istringstream split(launcher != nullptr ? launcher : "");
    for (std::string word; split >> word;) words.push_back(word);
    return words;
}

namespace {

// Appends until the end of the file or an error other than an interruption. On a non-blocking
// pipe, "nothing there yet" is such an error, so the call returns at once; on a blocking one it
// stays until the writers have closed.
void read_what_is_there(int fd, std::string& into) {
    char block[4096];
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got > 0) {
            into.append(block, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            return;
        }
    }
}

} // namespace

// The source is left with -1 for both the process and the pipe, so its destructor neither kills
// the child nor closes the descriptor that now belong to the new object.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      time_limit_seconds_(other.time_limit_seconds_),
      out_pipe_(std::exchange(other.out_pipe_, -1)),
      capture_out_(other.capture_out_),
      capture_(std::move(other.capture_)) {}

Process::~Process() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        // The killed child must still be waited for, or it would stay behind as a zombie.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (out_pipe_ >= 0) close(out_pipe_);
}

bool Process::running() const {
    siginfo_t info{};
    // WNOWAIT leaves the child to be waited for, so finish() can still get its status and memory
    // use. While the child runs, waitid succeeds but leaves si_pid at 0.
    return pid_ > 0 && waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

// Waits for the child, killing it once the time limit has passed, and reads
// standard output meanwhile when it is a pipe.
ProcessResult Process::finish() {
    ProcessResult result;
    // Not started, or already finished: the result keeps its defaults, with an exit status of -1.
    if (pid_ <= 0) return result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(time_limit_seconds_);
    int status = 0;
    struct rusage usage {};
    for (;;) {
        // Emptied on each round, because a child that fills the pipe would block on its next write
        // and never end.
        if (out_pipe_ >= 0) read_what_is_there(out_pipe_, result.out);
        // wait4 also gives the child's resource usage, from which the peak memory comes. It
        // returns 0 while the child is still running.
        const pid_t done = wait4(pid_, &status, WNOHANG, &usage);
        if (done == pid_) break;
        if (done < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            // This wait may block, since SIGKILL can't be caught or ignored. The status then shows
            // the signal, so exit_status stays -1.
            wait4(pid_, &status, 0, &usage);
            result.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The child has been waited for and its number may be given to another process; clearing it
    // keeps the destructor from killing that one.
    pid_ = -1;
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.peak_memory_kib = usage.ru_maxrss;
    if (out_pipe_ >= 0) {
        // The program is gone; whatever it wrote is in the pipe, unless it
        // handed the pipe on to a process that is still writing.
        fcntl(out_pipe_, F_SETFL, 0);
        // Now that the pipe blocks again, this reads to the end of the file instead of stopping at
        // the first empty moment.
        read_what_is_there(out_pipe_, result.out);
        close(out_pipe_);
        out_pipe_ = -1;
    }
    if (capture_out_) {
        const Bytes out = read_file(capture_->path() / "stdout");
        result.out.assign(out.begin(), out.end());
    }
    const Bytes err = read_file(capture_->path() / "stderr");
    result.err.assign(err.begin(), err.end());
    return result;
}

Process start_program(const std::vector<std::string>& command_words, const RunOptions& options) {
    Process process;
    process.capture_ = std::make_unique<ScratchFolder>();
    process.time_limit_seconds_ = options.time_limit_seconds;
    const std::string out_path = process.capture_->file("stdout");
    const std::string err_path = process.capture_->file("stderr");

    // Both ends close on exec, so the child holds only its copy on fd 0 and
    // sees the end of the input once this process closes the writing end.
    int pipe_ends[2] = {-1, -1};
    if (options.input != nullptr && pipe2(pipe_ends, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "can't make a pipe";
        return process;
    }
    int out_ends[2] = {-1, -1};
    if (options.stdout_pipe && pipe2(out_ends, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "can't make a pipe";
        return process;
    }
    // A program run as another user (through a wrapper) may then open it
    // again by /dev/stdout, as it could a pipe its own shell made.
    if (options.stdout_pipe) fchmod(out_ends[1], 0666);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.input != nullptr) {
        // The copy that dup2 makes doesn't close on exec, so fd 0 stays open in the program while
        // both original ends go.
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, options.stdin_path.c_str(), O_RDONLY, 0);
    }
    if (options.stdout_pipe) {
        posix_spawn_file_actions_adddup2(&actions, out_ends[1], 1);
    } else {
        const std::string& stdout_path = options.stdout_path.empty() ? out_path : options.stdout_path;
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // Only output sent to the scratch file is read back by finish(); a file the caller named is
    // left for the caller to read.
    process.capture_out_ = options.stdout_path.empty() && !options.stdout_pipe;
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child gets the usual SIGPIPE whatever this process ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    // An ignored signal stays ignored across exec, so it has to be reset for the child explicitly.
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    // argv needs writable char pointers, so they point into this copy, which must stay unchanged
    // until the spawn is done.
    std::vector<std::string> command = command_words;
    std::vector<char*> argv;
    for (auto& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (options.stdout_pipe) {
        // While this process held a writing end, reading the pipe would never come to its end.
        close(out_ends[1]);
        // Lets finish() look for output and still get back to checking the time limit. The child's
        // writing end is unaffected and goes on blocking.
        fcntl(out_ends[0], F_SETFL, O_NONBLOCK);
        process.out_pipe_ = out_ends[0];
    }
    // After a failed start pid_ stays -1, so finish() returns at once and the destructor has
    // nothing to kill.
    if (spawned == 0) process.pid_ = pid;
    if (options.input != nullptr) {
        // Must go before feeding: with a reading end still open here, a child that quits early
        // would leave the write blocked on a full pipe instead of failing.
        close(pipe_ends[0]);
        if (spawned == 0) {
            feed_and_close(pipe_ends[1], *options.input);
        } else {
            close(pipe_ends[1]);
        }
    }
    EXPECT_EQ(spawned, 0) << "can't start " << argv[0];
    return process;
}

ProcessResult run_program(const std::vector<std::string>& command, const RunOptions& options) {
    return start_program(command, options).finish();
}

Process start_scrnconv(const std::vector<std::string>& words, const RunOptions& options) {
    // The order is wrapper, launcher, prefix, program, words. With a launcher of "wine" and the
    // words "a b", and nothing else set, the command is wine, the executable, a, b.
    std::vector<std::string> command = options.wrapper;
    const std::vector<std::string> launcher = launcher_words();
    command.insert(command.end(), launcher.begin(), launcher.end());
    command.insert(command.end(), options.prefix.begin(), options.prefix.end());
    command.push_back(options.program.empty() ? scrnconv_executable() : options.program);
    command.insert(command.end(), words.begin(), words.end());
    return start_program(command, options);
}

ProcessResult run_scrnconv(const std::vector<std::string>& words, const RunOptions& options) {
    return start_scrnconv(words, options).finish();
}

ProcessResult run_scrnconv(const std::vector<std::string>& words, const std::string& stdin_path) {
    RunOptions options;
    options.stdin_path = stdin_path;
    return run_scrnconv(words, options);
}

ProcessResult run_scrnconv_fed(const std::vector<std::string>& words, const Bytes& input) {
    RunOptions options;
    // Only a pointer is kept; the caller's bytes outlast it because the run is over before this
    // returns.
    options.input = &input;
    return run_scrnconv(words, options);
}

bool runs_under_launcher() { return !launcher_words().empty(); }

std::string scrnconv_executable() {
    const char* chosen = std::getenv("SCRNCONV_TEST_EXECUTABLE");
    // A variable set to an empty text counts as unset, and the path fixed at build time is used.
    return (chosen != nullptr && *chosen != '\0') ? chosen : SCRNCONV_EXECUTABLE;
}

bool runs_windows_program() {
    // Worked out once and kept, so changing the environment variable later in the same process has
    // no effect here.
    static const bool windows = [] {
        std::ifstream program(scrnconv_executable(), std::ios::binary);
        char signature[2] = {};
        program.read(signature, 2);
        // A file that can't be opened or has fewer than two bytes leaves the stream not good, and
        // so counts as no Windows program.
        return program.good() && signature[0] == 'M' && signature[1] == 'Z';
    }();
    return windows;
}

std::string console(const std::string& text) {
    if (!runs_windows_program()) return text;
    std::string converted;
    for (const char c : text) {
        // "a\nb" becomes "a\r\nb". The text must come with bare "\n": an existing "\r\n" would
        // turn into "\r\r\n".
        if (c == '\n') converted += '\r';
        converted += c;
    }
    return converted;
}

namespace {

bool on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

} // namespace

std::string missing_program(const std::string& name, const std::string& debian_package) {
    if (on_path(name)) return "";
    return name + " is not installed (Debian package " + debian_package + ")";
}

std::string missing_imagemagick() {
    // Only ImageMagick's own convert will do; a stand-in of the same name
    // says otherwise in its version text.
    const std::string why = missing_program("convert", "imagemagick");
    if (!why.empty()) return why;
    const ProcessResult version = run_program({"convert", "-version"});
    if (version.exit_status == 0 && version.out.starts_with("Version: ImageMagick")) return "";
    return "convert is not ImageMagick's (Debian package imagemagick)";
}

namespace {

bool has_pillow(const std::string& python) { return run_program({python, "-c", "import PIL.Image"}).exit_status == 0; }

} // namespace

std::string pillow_python() {
    static const std::string python = [] {
        // on_path comes first because start_program reports a program it can't start as a test
        // failure, and a missing Python should only lead to the next choice.
        if (on_path("python3") && has_pillow("python3")) return std::string("python3");
        if (access("/usr/bin/python3", X_OK) == 0 && has_pillow("/usr/bin/python3")) {
            return std::string("/usr/bin/python3");
        }
        return std::string();
    }();
    return python;
}

std::string missing_pillow() {
    if (!pillow_python().empty()) return "";
    return "Python's Pillow is not installed (Debian package python3-pil)";
}

bool peers_required() {
    const char* required = std::getenv("SCRNCONV_REQUIRE_PEERS");
    // Only the exact text "1" counts; "true" or "yes" leaves peers optional.
    return required != nullptr && std::string(required) == "1";
}

std::filesystem::path example_screen_file() {
    return std::filesystem::path(SCRNCONV_SOURCE_DIR) / "examples" / "testcard.qz1";
}

std::filesystem::path fixture_file(const std::string& name) {
    // The name must be relative: joining an absolute path would replace everything before it.
    return std::filesystem::path(SCRNCONV_SOURCE_DIR) / "tests" / "fixtures" / name;
}

} // namespace scrnconv::testing
