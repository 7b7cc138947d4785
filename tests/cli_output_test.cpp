// SPDX-License-Identifier: MIT
// The output file as its user meets it: replaced whole or not at all. A
// full disk, a file-size limit, programs writing one file at once,
// -b and -f crossing each other's files, a conversion stopped by a signal
// at any moment: afterwards the output is the old file or the new one,
// whole, and nothing else is left beside it. Standard output as the output
// gets exactly the picture's bytes. Links, permission bits, read-only files
// and folders are as they were, and a small stack is enough. Part of
// cli_test: every run is the program in a process of its own.
#include "scrnconv/scrnconv.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using scrnconv::testing::Bytes;
using scrnconv::testing::console;
using scrnconv::testing::Process;
using scrnconv::testing::ProcessResult;
using scrnconv::testing::read_file;
using scrnconv::testing::run_scrnconv;
using scrnconv::testing::RunOptions;
using scrnconv::testing::runs_under_launcher;
using scrnconv::testing::runs_windows_program;
using scrnconv::testing::ScratchFolder;
using scrnconv::testing::start_scrnconv;
using scrnconv::testing::write_file;

// What a new file left behind by SIGKILL is called after: its output.
const std::string kNewFileMark = ".scrnconv-unfinished-";

// A picture as both files.
struct Picture {
    Bytes screen;
    Bytes bmp;
};

Picture picture_of_screen(Bytes screen) {
    const auto bmp = scrnconv::screen_to_bmp(screen);
    EXPECT_TRUE(bmp);
    return {std::move(screen), bmp.value};
}

Picture picture_of_pixels(const Bytes& pixels) {
    const auto screen = scrnconv::pack(pixels);
    EXPECT_TRUE(screen);
    return picture_of_screen(screen.value);
}

const Picture& card() {
    static const Picture picture = picture_of_screen(read_file(scrnconv::testing::example_screen_file()));
    return picture;
}

// Random colours: the largest screen file there is, about 32 KiB.
const Picture& noise() {
    static const Picture picture = [] {
        std::mt19937 random(1);
        Bytes pixels(scrnconv::kPixels);
        for (auto& pixel : pixels) pixel = static_cast<std::uint8_t>(random() % 16);
        return picture_of_pixels(pixels);
    }();
    return picture;
}

// One colour: the smallest, 516 bytes.
const Picture& black() {
    static const Picture picture = picture_of_pixels(Bytes(scrnconv::kPixels, 0));
    return picture;
}

struct Direction {
    std::string option;
    std::string done;
    std::string cant_write;
    std::string cant_open;
    Bytes Picture::*input;
    Bytes Picture::*output;
};

const Direction kUnpack{"-b",
                        "Decompressing...\nDone!\n",
                        "Decompressing...\nCan't save bitmap file!\n",
                        "Decompressing...\nCan't save bitmap file!\n",
                        &Picture::screen,
                        &Picture::bmp};
const Direction kPack{"-f",
                      "Compressing...\nDone.\n",
                      "Compressing...\nCan't write output file!\n",
                      "Can't open output file for writing!\n",
                      &Picture::bmp,
                      &Picture::screen};
const Direction kDirections[] = {kUnpack, kPack};

std::string text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// A descriptor of the test's own, closed when it goes.
class OwnedFd {
public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Exactly these bytes; else their sizes and the first difference.
::testing::AssertionResult same_bytes(const std::string& actual, const Bytes& expected) {
    if (actual == text(expected)) return ::testing::AssertionSuccess();
    const auto at = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                         << " were expected; first difference at offset "
                                         << (at.first - actual.begin());
}
::testing::AssertionResult same_bytes(const Bytes& actual, const Bytes& expected) {
    return same_bytes(text(actual), expected);
}

// Everything in a folder: each file's bytes, where each link leads, and a
// mark for anything else.
using Entries = std::map<std::string, std::string>;

Entries entries_of(const fs::path& folder) {
    Entries entries;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_symlink()) {
            entries[name] = "a link to " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            entries[name] = text(read_file(entry.path()));
        } else {
            entries[name] = "(not a file)";
        }
    }
    return entries;
}

// The names whose entries differ, and how.
std::string changes(const Entries& before, const Entries& after) {
    std::string names;
    for (const auto& [name, entry] : before) {
        const auto found = after.find(name);
        if (found == after.end()) {
            names += " " + name + " (gone)";
        } else if (found->second != entry) {
            names += " " + name + " (changed, " + std::to_string(found->second.size()) + " bytes)";
        }
    }
    for (const auto& [name, entry] : after) {
        if (!before.contains(name)) names += " " + name + " (appeared)";
    }
    return names;
}

std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) line += " " + word;
    return line;
}

bool on_path(const std::string& program) {
    return scrnconv::testing::run_program({"/bin/sh", "-c", "command -v \"$0\" >/dev/null", program}).exit_status == 0;
}

// A shell that sets a limit and runs the rest under it, launcher included.
std::vector<std::string> under_limit(const std::string& limit) {
    return {"/bin/sh", "-c", "ulimit " + limit + " && exec \"$0\" \"$@\""};
}

// Why strace can't be used to trace the program here, or "".
std::string strace_missing() {
    if (runs_under_launcher()) return "strace would trace the launcher too";
    if (!on_path("strace")) return "strace is not installed (Debian package strace)";
    if (scrnconv::testing::run_program({"strace", "-o", "/dev/null", "true"}).exit_status != 0) {
        return "strace can't trace here (ptrace is not allowed)";
    }
    return "";
}

// Words that run the rest under strace with these options. LeakSanitizer
// can't work under ptrace: in a sanitized build it is turned off there,
// the other checks stay.
std::vector<std::string> under_strace(const std::vector<std::string>& options) {
    std::vector<std::string> words;
#ifdef SCRNCONV_SANITIZED
    const char* asan = std::getenv("ASAN_OPTIONS");
    words = {"env", std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0"};
#endif
    words.push_back("strace");
    words.insert(words.end(), options.begin(), options.end());
    return words;
}

// Expects the run to have failed with the message, to have left the folder
// as it was, and the program to have lived to say so.
void expect_failed(const ProcessResult& run, const std::string& message, const Entries& before,
                   const fs::path& folder) {
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, console(message));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(changes(before, entries_of(folder)), "");
}

// ---- Full disks and file-size limits ---------------------------------------

// A small tmpfs mounted on a scratch folder, unmounted on every path.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& size) {
        if (geteuid() != 0) {
            why_not_ = "mounting a small tmpfs needs root (CI runs as root)";
            return;
        }
        if (mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) != 0) {
            why_not_ = std::string("can't mount a tmpfs here: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk() {
        if (mounted_) umount2(folder_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    [[nodiscard]] const std::string& why_not() const { return why_not_; }
    [[nodiscard]] const fs::path& path() const { return folder_.path(); }

    void clear() {
        for (const auto& entry : fs::directory_iterator(path())) fs::remove_all(entry.path());
    }
    // Fills the disk up, then gives back this many bytes.
    void fill_leaving(std::size_t free_bytes) {
        const OwnedFd filler(open((path() / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        ASSERT_GE(filler.get(), 0);
        const std::vector<char> block(4096, 'f');
        off_t size = 0;
        for (ssize_t wrote; (wrote = ::write(filler.get(), block.data(), block.size())) > 0;) size += wrote;
        ASSERT_EQ(errno, ENOSPC);
        ASSERT_EQ(ftruncate(filler.get(), std::max<off_t>(0, size - static_cast<off_t>(free_bytes))), 0);
    }

private:
    ScratchFolder folder_;
    bool mounted_ = false;
    std::string why_not_;
};

// On a full disk, or one with room for only part of the new file, a
// conversion fails with its message, and an existing output keeps its
// bytes: the new file needs room beside it, and it is removed. An output
// written in place (here it has a second name, which a replacement would
// leave with the old bytes) keeps them too, under both names: the part
// beyond the old end is written first, and the file goes back to its old
// length when that fails; its old bytes are fewer than the new ones (every
// BMP file -b writes is as long as any other), so the new ones need the
// room. With room, the same conversion works.
TEST(FullDisks, LeaveTheOldOutputAsItWasAndNothingBeside) {
    SmallDisk disk("256k");
    if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
    ScratchFolder inputs;
    enum class Old { none, replaced, in_place };
    for (const Direction& direction : kDirections) {
        const std::string input = inputs.file("in" + direction.option);
        write_file(input, noise().*direction.input);
        for (const Old old : {Old::none, Old::replaced, Old::in_place}) {
            for (const std::size_t free_bytes : {std::size_t{0}, std::size_t{8192}}) {
                SCOPED_TRACE(direction.option +
                             (old == Old::none       ? " to a new output"
                              : old == Old::replaced ? " over an old output"
                                                     : " over an old output in place") +
                             ", " + std::to_string(free_bytes) + " bytes free");
                disk.clear();
                const fs::path output = disk.path() / "out";
                if (old == Old::replaced) write_file(output, card().*direction.output);
                if (old == Old::in_place) {
                    write_file(output, Bytes(1000, 'o'));
                    fs::create_hard_link(output, disk.path() / "other");
                }
                disk.fill_leaving(free_bytes);
                const Entries before = entries_of(disk.path());
                expect_failed(run_scrnconv({direction.option, input, output.string()}), direction.cant_write, before,
                              disk.path());

                fs::remove(disk.path() / "filler");
                const ProcessResult room = run_scrnconv({direction.option, input, output.string()});
                EXPECT_EQ(room.out, console(direction.done));
                EXPECT_TRUE(same_bytes(read_file(output), noise().*direction.output));
                if (old == Old::in_place) {
                    EXPECT_TRUE(same_bytes(read_file(disk.path() / "other"), noise().*direction.output));
                }
            }
        }
    }
}

// ulimit -f: the write that crosses the limit fails, with its message;
// the program is not killed by SIGXFSZ, and the old output stays, also
// where it is written in place: the limit is looked at before its first
// byte changes.
TEST(FileSizeLimits, AreWriteFailuresThatLeaveTheOldOutput) {
    SCRNCONV_SKIP_FOR_WINDOWS_PROGRAM("a file-size limit is Unix's: Wine itself dies of SIGXFSZ");
    ScratchFolder folder;
    RunOptions limited;
    // 16 blocks, of 512 bytes for /bin/sh: both outputs are larger.
    limited.wrapper = under_limit("-f 16");
    for (const Direction& direction : kDirections) {
        write_file(folder.path() / ("in" + direction.option), noise().*direction.input);
        for (const char* old : {"an old output", "an old output in place", "no output"}) {
            SCOPED_TRACE(direction.option + " over " + old);
            fs::remove(folder.path() / "out");
            fs::remove(folder.path() / "other");
            if (old != std::string("no output")) write_file(folder.path() / "out", card().*direction.output);
            if (old == std::string("an old output in place")) {
                fs::create_hard_link(folder.path() / "out", folder.path() / "other");
            }
            const Entries before = entries_of(folder.path());
            const ProcessResult run =
                run_scrnconv({direction.option, folder.file("in" + direction.option), folder.file("out")}, limited);
            expect_failed(run, direction.cant_write, before, folder.path());
        }
    }
}

// ---- Programs at once ----------------------------------------------------

// Programs write one output at once, half from one input and half from
// another, round after round: the output is always one whole result, and
// every run reports success. A file of its own is replaced by renames; one
// with a second name is written in place, where each writer holds the lock
// from its first byte to its last.
TEST(Concurrency, WritersAtOnceLeaveOneWholeResult) {
    struct Kind {
        const char* name;
        int writers;
        int rounds;
        bool second_name;
    };
    // Under a launcher (valgrind, Wine) every run is slow; a few rounds
    // still take each run through its memory checks.
    const bool slow = runs_under_launcher();
    const Kind kinds[] = {
        {"a file of its own", 20, slow ? 3 : 15, false},
        {"a file with a second name", 8, slow ? 3 : 40, true},
    };
    for (const Kind& kind : kinds) {
        for (const Direction& direction : kDirections) {
            ScratchFolder folder;
            write_file(folder.path() / "noise", noise().*direction.input);
            write_file(folder.path() / "black", black().*direction.input);
            // The writers wait at a gate, a FIFO that each reads a line from
            // before it runs the program, and are let through at once.
            ScratchFolder gate_folder;
            const fs::path gate = gate_folder.path() / "gate";
            ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
            const OwnedFd gate_fd(open(gate.c_str(), O_RDWR | O_CLOEXEC));
            ASSERT_GE(gate_fd.get(), 0);
            RunOptions at_gate;
            at_gate.wrapper = {"/bin/sh", "-c", "read -r go < '" + gate.string() + "' && exec \"$0\" \"$@\""};
            std::map<std::string, int> outcomes;
            for (int round = 0; round < kind.rounds; ++round) {
                SCOPED_TRACE(std::string(kind.name) + ", " + direction.option + " round " + std::to_string(round));
                fs::remove(folder.path() / "race");
                fs::remove(folder.path() / "other name");
                write_file(folder.path() / "race", card().*direction.output);
                if (kind.second_name) fs::create_hard_link(folder.path() / "race", folder.path() / "other name");
                std::vector<Process> writers;
                for (int writer = 0; writer < kind.writers; ++writer) {
                    const std::string input = folder.file(writer % 2 == 0 ? "noise" : "black");
                    writers.push_back(start_scrnconv({direction.option, input, folder.file("race")}, at_gate));
                }
                const std::string lines(static_cast<std::size_t>(kind.writers), '\n');
                ASSERT_EQ(::write(gate_fd.get(), lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
                for (auto& writer : writers) {
                    const ProcessResult run = writer.finish();
                    EXPECT_EQ(run.exit_status, 0);
                    EXPECT_EQ(run.out, console(direction.done));
                    EXPECT_EQ(run.err, "");
                }
                const std::string race = text(read_file(folder.path() / "race"));
                const std::string outcome = race == text(noise().*direction.output)   ? "noise"
                                            : race == text(black().*direction.output) ? "black"
                                                                                      : "neither";
                ++outcomes[outcome];
                EXPECT_NE(outcome, "neither") << race.size() << " bytes";
                if (kind.second_name) {
                    EXPECT_EQ(text(read_file(folder.path() / "other name")), race);
                }
                EXPECT_EQ(entries_of(folder.path()).size(), kind.second_name ? 4u : 3u)
                    << "a file was left beside the output";
            }
            std::printf("[ figures  ] %s, %s: %d rounds of %d writers: noise %d, black %d, neither %d\n", kind.name,
                        direction.option.c_str(), kind.rounds, kind.writers, outcomes["noise"], outcomes["black"],
                        outcomes["neither"]);
        }
    }
}

// -b a.qz1 b.bmp beside -f b.bmp a.qz1: each reads the file the other
// writes, and must find it whole, old or new. Ten folders at a time.
TEST(Concurrency, UnpackingAndPackingEachOthersFilesReadWholeFiles) {
    constexpr int kFolders = 10;
    const int kRounds = runs_under_launcher() ? 3 : 10;
    // a.qz1 starts as the noise and b.bmp as the card; each file ends as one
    // of the two pictures.
    const std::vector<std::string> screens = {text(noise().screen), text(card().screen)};
    const std::vector<std::string> bmps = {text(noise().bmp), text(card().bmp)};
    std::vector<std::unique_ptr<ScratchFolder>> folders;
    for (int i = 0; i < kFolders; ++i) folders.push_back(std::make_unique<ScratchFolder>());
    int trials = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<Process> runs;
        for (const auto& folder : folders) {
            write_file(folder->path() / "a.qz1", noise().screen);
            write_file(folder->path() / "b.bmp", card().bmp);
            runs.push_back(start_scrnconv({"-b", folder->file("a.qz1"), folder->file("b.bmp")}, RunOptions{}));
            runs.push_back(start_scrnconv({"-f", folder->file("b.bmp"), folder->file("a.qz1")}, RunOptions{}));
        }
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const ProcessResult run = runs[i].finish();
            EXPECT_EQ(run.exit_status, 0);
            EXPECT_EQ(run.out, console(i % 2 == 0 ? kUnpack.done : kPack.done));
        }
        for (const auto& folder : folders) {
            SCOPED_TRACE("round " + std::to_string(round) + " in " + folder->path().string());
            Entries after = entries_of(folder->path());
            EXPECT_EQ(after.size(), 2u) << "a file was left beside the outputs";
            EXPECT_NE(std::find(screens.begin(), screens.end(), after["a.qz1"]), screens.end());
            EXPECT_NE(std::find(bmps.begin(), bmps.end(), after["b.bmp"]), bmps.end());
            ++trials;
        }
    }
    std::printf("[ figures  ] -b and -f crossing: %d pairs\n", trials);
}

// ---- Signals -------------------------------------------------------------

// An output's new file appearing in its folder, and going.
class NewFileWatch {
public:
    explicit NewFileWatch(const fs::path& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_DELETE);
    }
    ~NewFileWatch() {
        if (fd_ >= 0) close(fd_);
    }
    NewFileWatch(const NewFileWatch&) = delete;
    NewFileWatch& operator=(const NewFileWatch&) = delete;

    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    // Waits for the next event about a new file while the program runs:
    // true when one came.
    bool next(const Process& program) {
        while (seen_ == taken_) {
            if (!program.running()) {
                read_events();
                if (seen_ == taken_) return false;
                break;
            }
            struct pollfd ready {
                fd_, POLLIN, 0
            };
            if (poll(&ready, 1, 10) > 0) read_events();
        }
        ++taken_;
        return true;
    }
    // Reads what has come; the counts then tell all that happened.
    void catch_up() { read_events(); }

    bool created = false;
    bool removed = false;

private:
    bool read_events() {
        alignas(inotify_event) char buffer[4096];
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got <= 0) return false;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->len == 0 || std::string(event->name).find(kNewFileMark) == std::string::npos) continue;
            ++seen_;
            created |= (event->mask & IN_CREATE) != 0;
            removed |= (event->mask & IN_DELETE) != 0;
        }
        return true;
    }

    int fd_;
    int seen_ = 0;
    int taken_ = 0;
};

void spin_for(std::chrono::microseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
    }
}

// Opens a FIFO for writing once the program has opened it for reading.
int open_fifo_for_writing(const fs::path& fifo, const Process* reader = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(reader != nullptr ? 15 : 30);
    for (;;) {
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, 0);
            return fd;
        }
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return -1;
        // A reader that has ended will never open it.
        if (reader != nullptr && !reader->running()) return -1;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

const char* signal_name(int signal_number) {
    switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "SIGKILL";
    }
}

// What a stopped conversion left: the output (old or new) and what was
// seen of its new file.
enum class Outcome { new_output, old_output_no_new_file, old_output_new_file_removed, old_output_new_file_left };

struct Trial {
    const Direction* direction;
    int signal_number;
    std::uint32_t seed;
    // The output has a second name, so it is written in place.
    bool in_place;
};

// strace stretches the output's steps to 2 ms each: creating the new file
// (its return), writing it and renaming it (their start), and writing in
// place and cutting the rest off (their start). Stops at random moments
// then land while the new file exists, or the old output is being written
// over, not only before or after. -D keeps the program the test's own
// child, so the signal goes to it.
const std::vector<std::string> kSlowOutput = {"-D",
                                              "-f",
                                              "--seccomp-bpf",
                                              "-o",
                                              "/dev/null",
                                              "-e",
                                              "trace=openat,write,pwrite64,ftruncate,rename",
                                              "-e",
                                              "inject=openat:delay_exit=2000",
                                              "-e",
                                              "inject=write,pwrite64,ftruncate,rename:delay_enter=2000"};

// What a trial says when its program never began reading: nothing was
// stopped, so the trial is run again (under an emulator's load a program
// has been seen not to start).
constexpr const char* kNeverOpened = "the program never opened its input";

// One conversion fed through a FIFO in pieces with pauses between them, and
// stopped at a random moment: after one of the pieces, or within a few
// milliseconds of its new file's creation. Returns the outcome, or a text
// saying what went wrong.
std::pair<std::optional<Outcome>, std::string> stop_a_conversion(const Trial& trial, bool slowed) {
    constexpr int kPieces = 6;
    std::mt19937 random(trial.seed);
    const Direction& direction = *trial.direction;
    ScratchFolder folder;
    const fs::path fifo = folder.path() / "in";
    const std::string new_output = text(noise().*direction.output);
    if (mkfifo(fifo.c_str(), 0600) != 0) return {std::nullopt, "can't make a FIFO"};
    // In place, a shorter old output, so that its end moves both ways.
    const Bytes& old_bytes = trial.in_place ? black().*direction.output : card().*direction.output;
    const std::string old_output = text(old_bytes);
    write_file(folder.path() / "out", old_bytes);
    if (trial.in_place) fs::create_hard_link(folder.path() / "out", folder.path() / "other");
    NewFileWatch watch(folder.path());
    if (!watch.valid()) return {std::nullopt, "no inotify"};

    RunOptions options;
    if (slowed) options.wrapper = under_strace(kSlowOutput);
    Process program = start_scrnconv({direction.option, fifo.string(), folder.file("out")}, options);
    OwnedFd feed(open_fifo_for_writing(fifo, &program));
    if (feed.get() < 0) {
        const ProcessResult ended = program.finish();
        return {std::nullopt, std::string(kNeverOpened) + " (exit status " + std::to_string(ended.exit_status) +
                                  ", signal " + std::to_string(ended.signal) + "): " + ended.err};
    }
    const Bytes& input = noise().*direction.input;
    // Half the stops come while the input arrives, half around the output.
    const bool at_output = random() % 2 == 0;
    const int last_piece = at_output ? kPieces - 1 : std::uniform_int_distribution<int>(0, kPieces - 1)(random);
    std::size_t fed = 0;
    for (int piece = 0; piece <= last_piece; ++piece) {
        if (piece > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::size_t end = input.size() * static_cast<std::size_t>(piece + 1) / kPieces;
        for (ssize_t wrote; fed < end && (wrote = ::write(feed.get(), input.data() + fed, end - fed)) > 0;) {
            fed += static_cast<std::size_t>(wrote);
        }
    }
    int wait_us = std::uniform_int_distribution<int>(0, 500)(random);
    if (at_output) {
        feed.reset();
        // A new file tells when the output's steps begin; in place, none
        // comes, and the stop lands within the time they take.
        if (!trial.in_place) watch.next(program);
        wait_us = std::uniform_int_distribution<int>(0, slowed ? 8000 : 100)(random);
    }
    spin_for(std::chrono::microseconds(wait_us));
    kill(program.pid(), trial.signal_number);
    feed.reset();
    const ProcessResult run = program.finish();
    watch.catch_up();

    std::ostringstream problem;
    const bool killed = run.signal == trial.signal_number;
    if (!killed && run.exit_status != 0) {
        problem << "ended with status " << run.exit_status << ", signal " << run.signal << "; ";
    }
    const Entries after = entries_of(folder.path());
    const bool is_new = after.contains("out") && after.at("out") == new_output;
    const bool is_old = after.contains("out") && after.at("out") == old_output;
    if (!is_new && !is_old) problem << "the output is neither the old file nor the new one; ";
    if (trial.in_place && (!after.contains("other") || after.at("other") != after.at("out"))) {
        problem << "the output's other name sees other bytes; ";
    }
    if (run.exit_status == 0 && !is_new) problem << "done, but the output is not the new file; ";
    std::size_t left = 0;
    for (const auto& [name, entry] : after) {
        if (name == "in" || name == "out" || (trial.in_place && name == "other")) continue;
        if (name.find("out" + kNewFileMark) != 0) problem << name << " appeared; ";
        ++left;
    }
    const bool may_leave = trial.signal_number == SIGKILL;
    if (left > (may_leave ? 1u : 0u)) problem << left << " files left beside the output; ";
    if (!problem.str().empty()) return {std::nullopt, problem.str()};
    if (is_new) return {Outcome::new_output, ""};
    if (left > 0) return {Outcome::old_output_new_file_left, ""};
    if (watch.created && watch.removed) return {Outcome::old_output_new_file_removed, ""};
    return {Outcome::old_output_no_new_file, ""};
}

// SIGINT, SIGTERM, SIGHUP and SIGKILL at random moments of conversions
// slowed by an input that arrives in pieces: the output is always the old
// file or the new one, whole; the first three also remove the new file and
// the program still dies of the signal. Only SIGKILL may leave the new file
// behind, and then its name says what it is. The first three also where the
// output is written in place: it is still the old file or the new one.
TEST(Signals, StoppedConversionsLeaveTheOldOutputOrTheNewOneWhole) {
    SCRNCONV_SKIP_FOR_WINDOWS_PROGRAM("a Windows program has no POSIX signals; its console events can't be sent here");
    const int kTrialsEach = runs_under_launcher() ? 4 : 12;
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    // A program killed while it is being fed must not take the test along.
    sigaction(SIGPIPE, &ignore, &before);
    const std::string why_not_slowed = strace_missing();
    std::vector<Trial> trials;
    std::random_device seeds;
    for (const Direction& direction : kDirections) {
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
            for (int i = 0; i < kTrialsEach; ++i) {
                trials.push_back({&direction, signal_number, seeds(), false});
                // SIGKILL runs no code: in place it may leave the two mixed.
                if (signal_number != SIGKILL) trials.push_back({&direction, signal_number, seeds(), true});
            }
        }
    }
    std::vector<std::pair<std::optional<Outcome>, std::string>> results(trials.size());
    std::atomic<std::size_t> next{0};
    std::atomic<int> started_again{0};
    std::vector<std::thread> workers;
    // Under a launcher (valgrind, an emulator) one trial at a time: a dozen
    // emulated programs at once beside the rest of the suite have been seen
    // not to start for half a minute.
    const unsigned worker_count = runs_under_launcher() ? 1u : std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    for (unsigned worker = 0; worker < worker_count; ++worker) {
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < trials.size();) {
                for (int attempt = 0; attempt < 3; ++attempt) {
                    results[i] = stop_a_conversion(trials[i], why_not_slowed.empty());
                    if (results[i].first || !results[i].second.starts_with(kNeverOpened)) break;
                    ++started_again;
                }
            }
        });
    }
    for (auto& worker : workers) worker.join();
    sigaction(SIGPIPE, &before, nullptr);

    if (!why_not_slowed.empty())
        std::printf("[ figures  ] the output's steps not slowed: %s\n", why_not_slowed.c_str());
    if (started_again > 0)
        std::printf("[ figures  ] %d trials run again: their program never began reading\n", started_again.load());
    std::map<std::string, std::map<Outcome, int>> figures;
    for (std::size_t i = 0; i < trials.size(); ++i) {
        const Trial& trial = trials[i];
        const std::string what =
            trial.direction->option + " " + signal_name(trial.signal_number) + (trial.in_place ? " in place" : "");
        EXPECT_TRUE(results[i].first) << what << " (seed " << trial.seed << "): " << results[i].second;
        if (results[i].first) ++figures[what][*results[i].first];
    }
    for (auto& [what, outcomes] : figures) {
        std::printf("[ figures  ] %s: new output %d, old output %d (new file removed %d, left %d, not made %d)\n",
                    what.c_str(), outcomes[Outcome::new_output],
                    outcomes[Outcome::old_output_no_new_file] + outcomes[Outcome::old_output_new_file_removed] +
                        outcomes[Outcome::old_output_new_file_left],
                    outcomes[Outcome::old_output_new_file_removed], outcomes[Outcome::old_output_new_file_left],
                    outcomes[Outcome::old_output_no_new_file]);
    }
}

// ---- Whom the program runs as ---------------------------------------------

// The user the program runs as where a folder's or a file's permissions
// should refuse it something: where the tests run as root (as in CI),
// nobody (65534) through setpriv; otherwise the tester.
struct RunAs {
    std::vector<std::string> wrapper;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string why_not; // when no such user can be had here
};

RunAs unprivileged() {
    if (geteuid() != 0) return {{}, geteuid(), getegid(), ""};
    if (runs_windows_program()) return {{}, 0, 0, "Wine refuses to run as another user in root's Wine prefix"};
    if (!on_path("setpriv")) return {{}, 0, 0, "setpriv is not installed (Debian package util-linux)"};
    return {{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"}, 65534, 65534, ""};
}

// ---- Standard output as the output -----------------------------------------

struct StandardOutputCase {
    std::vector<std::string> words; // "@name" is a file of the folder
    std::string stdin_name;         // a file of the folder, or /dev/null
    std::string stdout_name;        // a file of the folder (as "> name"), or "" for a pipe
    const Bytes* output;            // what standard output gets, if the run succeeds
    std::string err;                // the messages, on standard error
};

// Where the output is standard output's own file, it gets exactly the
// picture's bytes, and the messages go to standard error: no message is
// ever written into the picture. Where the tests are root, the program runs
// as another user, whom the system would stop from ever replacing
// /dev/stdout itself.
TEST(StandardOutput, GetsExactlyThePictureAndTheMessagesGoToStandardError) {
    SCRNCONV_SKIP_FOR_WINDOWS_PROGRAM(
        "a Windows program has no /dev/stdout, and Wine tells it nothing about a standard output a Unix shell opened");
    const RunAs user = unprivileged();
    if (!user.why_not.empty()) GTEST_SKIP() << user.why_not;
    const std::vector<StandardOutputCase> cases = {
        {{"-b", "@card.qz1", "/dev/stdout"}, "/dev/null", "out.bmp", &card().bmp, kUnpack.done},
        {{"-b", "@card.qz1", "/dev/stdout"}, "/dev/null", "", &card().bmp, kUnpack.done},
        {{"-b", "@card.qz1", "/proc/self/fd/1"}, "/dev/null", "out.bmp", &card().bmp, kUnpack.done},
        {{"-b", "@card.qz1", "@x.bmp"}, "/dev/null", "x.bmp", &card().bmp, kUnpack.done},
        {{"-f", "@card.bmp", "/dev/stdout"}, "/dev/null", "out.qz1", &card().screen, kPack.done},
        {{"-f", "@card.bmp", "/dev/stdout"}, "/dev/null", "", &card().screen, kPack.done},
        {{"-f", "/dev/stdin", "/dev/stdout"}, "card.bmp", "out.qz1", &card().screen, kPack.done},
        {{"-f", "@card.bmp", "@x.qz1"}, "/dev/null", "x.qz1", &card().screen, kPack.done},
        {{"-b", "@missing", "/dev/stdout"}, "/dev/null", "", nullptr, "Cannot open input file for reading!\n"},
    };
    for (const auto& c : cases) {
        ScratchFolder folder;
        write_file(folder.path() / "card.qz1", card().screen);
        write_file(folder.path() / "card.bmp", card().bmp);
        std::vector<std::string> words;
        for (const auto& word : c.words) words.push_back(word.starts_with('@') ? folder.file(word.substr(1)) : word);
        RunOptions options;
        options.wrapper = user.wrapper;
        options.stdin_path = c.stdin_name.starts_with('/') ? c.stdin_name : folder.file(c.stdin_name);
        options.stdout_pipe = c.stdout_name.empty();
        if (!c.stdout_name.empty()) {
            options.stdout_path = folder.file(c.stdout_name);
            // Something there already, as when a shell opens it with ">".
            write_file(options.stdout_path, {'o', 'l', 'd'});
        }
        if (geteuid() == 0) {
            for (const auto& entry : fs::directory_iterator(folder.path()))
                chown(entry.path().c_str(), user.uid, user.gid);
            chown(folder.path().c_str(), user.uid, user.gid);
        }
        SCOPED_TRACE("scrnconv" + joined(words) + (c.stdout_name.empty() ? " | ..." : " > " + c.stdout_name));
        const ProcessResult run = run_scrnconv(words, options);
        EXPECT_EQ(run.exit_status, c.output != nullptr ? 0 : 1);
        EXPECT_EQ(run.err, console(c.err));
        const std::string written = c.stdout_name.empty() ? run.out : text(read_file(options.stdout_path));
        EXPECT_TRUE(same_bytes(written, c.output != nullptr ? *c.output : Bytes{}));
        EXPECT_EQ(entries_of(folder.path()).size(), c.stdout_name.empty() ? 2u : 3u)
            << "a file was left beside the output";
    }
}

// ---- What the output keeps ---------------------------------------------------

struct Kept {
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

Kept kept(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return {status.st_mode & 07777, status.st_uid, status.st_gid};
}

// A replaced output keeps its permission bits, which differ from a new
// file's (0666 less the umask), and, where root can give the new file
// them, its owner and group.
TEST(OutputsKeep, TheirPermissionBitsOwnerAndGroup) {
    SCRNCONV_SKIP_FOR_WINDOWS_PROGRAM("a Windows program keeps Windows attributes, not Unix permission bits");
    for (const Direction& direction : kDirections) {
        for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}, mode_t{0664}}) {
            SCOPED_TRACE(direction.option + " over a file of mode " + std::to_string(mode));
            ScratchFolder folder;
            write_file(folder.path() / "in", noise().*direction.input);
            write_file(folder.path() / "out", card().*direction.output);
            chmod(folder.file("out").c_str(), mode);
            const ProcessResult run = run_scrnconv({direction.option, folder.file("in"), folder.file("out")});
            EXPECT_EQ(run.out, console(direction.done));
            EXPECT_TRUE(same_bytes(read_file(folder.path() / "out"), noise().*direction.output));
            EXPECT_EQ(kept(folder.path() / "out").mode, mode);
            EXPECT_EQ(entries_of(folder.path()).size(), 2u);
        }
    }
    // Root can give the new file another user's ownership: the output
    // keeps its owner and group.
    if (geteuid() == 0) {
        ScratchFolder folder;
        write_file(folder.path() / "in", noise().bmp);
        write_file(folder.path() / "out", card().screen);
        ASSERT_EQ(chown(folder.file("out").c_str(), 65534, 65534), 0);
        const ProcessResult run = run_scrnconv({"-f", folder.file("in"), folder.file("out")});
        EXPECT_EQ(run.out, console(kPack.done));
        EXPECT_EQ(kept(folder.path() / "out").uid, 65534u);
        EXPECT_EQ(kept(folder.path() / "out").gid, 65534u);
        EXPECT_TRUE(same_bytes(read_file(folder.path() / "out"), noise().screen));
    }
}

// An access ACL as Linux keeps it: version 2, then (tag, permissions, id)
// entries: the owner rw-, user 65534 r--, the group r--, the mask r--,
// others ---.
Bytes access_acl() {
    Bytes acl = {2, 0, 0, 0};
    const std::uint32_t nobody = 65534;
    const std::uint32_t none = 0xFFFFFFFF;
    const std::pair<std::uint16_t, std::uint16_t> entries[] = {{0x01, 6}, {0x02, 4}, {0x04, 4}, {0x10, 4}, {0x20, 0}};
    for (const auto& [tag, permissions] : entries) {
        const std::uint32_t id = tag == 0x02 ? nobody : none;
        for (const std::uint32_t value : {std::uint32_t{tag} | std::uint32_t{permissions} << 16, id}) {
            for (int i = 0; i < 4; ++i) acl.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
    return acl;
}

// A mount of one file over another name, undone on every path.
class FileMount {
public:
    FileMount(const fs::path& file, const fs::path& over) : over_(over) {
        mounted_ = mount(file.c_str(), over.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~FileMount() {
        if (mounted_) umount2(over_.c_str(), MNT_DETACH);
    }
    FileMount(const FileMount&) = delete;
    FileMount& operator=(const FileMount&) = delete;
    [[nodiscard]] bool mounted() const { return mounted_; }

private:
    fs::path over_;
    bool mounted_ = false;
};

// Two things a new file couldn't take over, so such an output is written in
// place: an access ACL (the output keeps it), and a file mounted over the
// output's name (root only), which no rename could replace.
TEST(OutputsKeep, AnAccessAclAndAFileMountedOverTheirName) {
    SCRNCONV_SKIP_FOR_WINDOWS_PROGRAM("ACLs and mounts of a Unix file are Unix's");
    ScratchFolder folder;
    write_file(folder.path() / "in", noise().bmp);
    write_file(folder.path() / "out", card().screen);
    const Bytes acl = access_acl();
    if (setxattr(folder.file("out").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        GTEST_SKIP() << "this file system takes no ACL: " << std::strerror(errno);
    }
    EXPECT_EQ(run_scrnconv({"-f", folder.file("in"), folder.file("out")}).out, console(kPack.done));
    EXPECT_TRUE(same_bytes(read_file(folder.path() / "out"), noise().screen));
    Bytes kept(acl.size() + 64);
    const ssize_t size = getxattr(folder.file("out").c_str(), "system.posix_acl_access", kept.data(), kept.size());
    ASSERT_GE(size, 0) << "the ACL is gone";
    kept.resize(static_cast<std::size_t>(size));
    EXPECT_EQ(kept, acl);
    EXPECT_EQ(entries_of(folder.path()).size(), 2u);

    if (geteuid() != 0) return;
    write_file(folder.path() / "mounted", card().screen);
    write_file(folder.path() / "name", black().screen);
    const FileMount mount(folder.path() / "mounted", folder.path() / "name");
    ASSERT_TRUE(mount.mounted()) << std::strerror(errno);
    EXPECT_EQ(run_scrnconv({"-f", folder.file("in"), folder.file("name")}).out, console(kPack.done));
    EXPECT_TRUE(same_bytes(read_file(folder.path() / "name"), noise().screen));
    EXPECT_EQ(entries_of(folder.path()).size(), 4u);
}

// Cases that need a user whom the files' permissions refuse something.
struct RefusalCase {
    std::string what;
    mode_t folder_mode; // of the output's folder, which the user owns
    mode_t output_mode; // of the old output
    bool output_owned;  // by the user; else by root (needs root to set up)
    bool group_owned;   // in the user's group; else root's group
    bool done;          // the conversion succeeds (in place), or fails before writing
};

TEST(OutputsKeep, WhatTheirFolderAndPermissionsRefuse) {
    const RunAs user = unprivileged();
    if (!user.why_not.empty()) GTEST_SKIP() << user.why_not;
    const std::vector<RefusalCase> cases = {
        {"a read-only output", 0755, 0444, true, true, false},
        {"a folder that isn't writable, with a writable output", 0555, 0644, true, true, true},
        {"an output of another owner that the user may write", 0755, 0666, false, false, true},
        {"an output of the user in a group the user isn't in", 0755, 0664, true, false, true},
    };
    for (const auto& c : cases) {
        const bool needs_root = !c.output_owned || !c.group_owned;
        if (needs_root && geteuid() != 0) continue; // no file of another owner can be made
        for (const Direction& direction : kDirections) {
            SCOPED_TRACE(direction.option + " over " + c.what);
            ScratchFolder scratch;
            chmod(scratch.path().c_str(), 0755);
            const fs::path folder = scratch.path() / "folder";
            fs::create_directory(folder);
            write_file(scratch.path() / "in", noise().*direction.input);
            write_file(folder / "out", card().*direction.output);
            ASSERT_EQ(chown(folder.c_str(), user.uid, user.gid), 0);
            ASSERT_EQ(chown((folder / "out").c_str(), c.output_owned ? user.uid : 0, c.group_owned ? user.gid : 0), 0);
            chmod((folder / "out").c_str(), c.output_mode);
            chmod(folder.c_str(), c.folder_mode);
            const Kept old = kept(folder / "out");
            RunOptions options;
            options.wrapper = user.wrapper;
            const ProcessResult run =
                run_scrnconv({direction.option, (scratch.path() / "in").string(), (folder / "out").string()}, options);
            chmod(folder.c_str(), 0755);
            EXPECT_EQ(run.exit_status, c.done ? 0 : 1);
            EXPECT_EQ(run.out, console(c.done ? direction.done : direction.cant_open));
            const Kept now = kept(folder / "out");
            EXPECT_TRUE(same_bytes(read_file(folder / "out"), (c.done ? noise() : card()).*direction.output));
            EXPECT_EQ(now.mode, old.mode);
            EXPECT_EQ(now.uid, old.uid);
            EXPECT_EQ(now.gid, old.gid);
            EXPECT_EQ(entries_of(folder).size(), 1u) << "a file was left beside the output";
        }
    }
}

// A symbolic link named as the output still leads where it did, and the
// file it leads to is the one replaced; the other name of a hard link sees
// the new bytes, as before; an output that is a link to the input replaces
// the input, read completely first.
TEST(OutputsKeep, TheirLinks) {
    struct LinkCase {
        std::string what;
        std::string link;   // where "out" leads ("" for a hard link to sub/target)
        std::string target; // the file that gets the new bytes
        bool target_exists; // else Wine shows a Windows program nothing there
    };
    const std::vector<LinkCase> cases = {
        {"a relative link", "sub/target", "sub/target", true},
        {"a link to a link", "sub/link", "sub/target", true},
        {"a link to a missing file", "sub/target", "sub/target", false},
        {"a hard link", "", "sub/target", true},
    };
    for (const Direction& direction : kDirections) {
        for (const auto& c : cases) {
            if (!c.target_exists && runs_windows_program()) continue;
            SCOPED_TRACE(direction.option + " over " + c.what);
            ScratchFolder folder;
            fs::create_directory(folder.path() / "sub");
            write_file(folder.path() / "in", noise().*direction.input);
            if (c.target_exists) write_file(folder.path() / "sub" / "target", card().*direction.output);
            fs::create_symlink("target", folder.path() / "sub" / "link");
            if (c.link.empty()) {
                fs::create_hard_link(folder.path() / "sub" / "target", folder.path() / "out");
            } else {
                fs::create_symlink(c.link, folder.path() / "out");
            }
            const ProcessResult run = run_scrnconv({direction.option, folder.file("in"), folder.file("out")});
            EXPECT_EQ(run.out, console(direction.done));
            EXPECT_TRUE(same_bytes(read_file(folder.path() / c.target), noise().*direction.output));
            EXPECT_TRUE(same_bytes(read_file(folder.path() / "out"), noise().*direction.output));
            if (!c.link.empty()) {
                ASSERT_TRUE(fs::is_symlink(folder.path() / "out"));
                EXPECT_EQ(fs::read_symlink(folder.path() / "out"), c.link);
            }
            EXPECT_TRUE(fs::is_symlink(folder.path() / "sub" / "link"));
            EXPECT_EQ(entries_of(folder.path()).size(), 3u) << "a file was left beside the output";
            EXPECT_EQ(entries_of(folder.path() / "sub").size(), 2u) << "a file was left beside the target";
        }
        SCOPED_TRACE(direction.option + " over a link to its input");
        ScratchFolder folder;
        write_file(folder.path() / "in", noise().*direction.input);
        fs::create_symlink("in", folder.path() / "out");
        EXPECT_EQ(run_scrnconv({direction.option, folder.file("in"), folder.file("out")}).out, console(direction.done));
        EXPECT_TRUE(same_bytes(read_file(folder.path() / "in"), noise().*direction.output));
        EXPECT_TRUE(fs::is_symlink(folder.path() / "out"));
        EXPECT_EQ(entries_of(folder.path()).size(), 2u);
    }
}

// Outputs that are no regular file are written as they are: a FIFO's
// reader gets exactly the bytes.
TEST(OutputsKeep, FifosAreWrittenAsTheyAre) {
    for (const Direction& direction : kDirections) {
        SCOPED_TRACE(direction.option);
        ScratchFolder folder;
        write_file(folder.path() / "in", card().*direction.input);
        ASSERT_EQ(mkfifo(folder.file("out").c_str(), 0600), 0);
        std::string got;
        std::thread reader([&] {
            std::ifstream fifo(folder.file("out"), std::ios::binary);
            got.assign(std::istreambuf_iterator<char>(fifo), std::istreambuf_iterator<char>());
        });
        const ProcessResult run = run_scrnconv({direction.option, folder.file("in"), folder.file("out")});
        reader.join();
        EXPECT_EQ(run.out, console(direction.done));
        EXPECT_TRUE(same_bytes(got, card().*direction.output));
        EXPECT_EQ(entries_of(folder.path()).size(), 2u);
    }
}

// ---- A small stack, and a read error after the size field -------------------

// Both directions run with a 16 KiB stack: no large buffer lives on the
// stack. The system starts the stack at a random offset that takes up to
// 8 KiB of the limit (a static program that does nothing then fails about
// once in a hundred runs), so the offset is turned off: then that program
// and scrnconv both need 12 KiB. The environment is emptied so that only
// the program's own needs count.
TEST(SmallStack, IsEnoughForBothDirections) {
    if (runs_under_launcher()) GTEST_SKIP() << "a launcher needs a stack of its own";
    if (scrnconv::testing::run_program({"setarch", "-R", "true"}).exit_status != 0) {
        GTEST_SKIP() << "setarch -R can't turn the random stack offset off here (Debian package util-linux)";
    }
    ScratchFolder folder;
    write_file(folder.path() / "card.qz1", card().screen);
    write_file(folder.path() / "card.bmp", card().bmp);
    write_file(folder.path() / "old", noise().bmp);
    fs::create_symlink("old", folder.path() / "link");
    RunOptions small;
    small.wrapper = {"setarch", "-R", "/bin/sh", "-c", "ulimit -s 16 && exec env -i \"$0\" \"$@\""};
    const ProcessResult unpacked = run_scrnconv({"-b", folder.file("card.qz1"), folder.file("new.bmp")}, small);
    EXPECT_EQ(unpacked.signal, 0);
    EXPECT_EQ(unpacked.out, kUnpack.done);
    EXPECT_TRUE(same_bytes(read_file(folder.path() / "new.bmp"), card().bmp));
    const ProcessResult packed = run_scrnconv({"-f", folder.file("card.bmp"), folder.file("link")}, small);
    EXPECT_EQ(packed.signal, 0);
    EXPECT_EQ(packed.out, kPack.done);
    EXPECT_TRUE(same_bytes(read_file(folder.path() / "old"), card().screen));
}

// The number, among all of a traced run's reads, of the second read of the
// input: the read after the first one that succeeded.
std::optional<int> second_read_of(const std::string& trace, const std::string& input) {
    std::istringstream lines(trace);
    std::string descriptor;
    int reads = 0;
    int of_input = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("openat(") && line.find("\"" + input + "\"") != std::string::npos) {
            descriptor = line.substr(line.rfind("= ") + 2);
        } else if (line.starts_with("read(")) {
            ++reads;
            if (!descriptor.empty() && line.starts_with("read(" + descriptor + ",") && ++of_input == 2) return reads;
        }
    }
    return std::nullopt;
}

// A read error after the first read that succeeded (strace injects it)
// comes after "Decompressing...", for a file shorter than the input's
// buffer as for a longer one: the size field is there once read.
TEST(ReadErrors, AfterTheSizeFieldComeAfterDecompressing) {
    const std::string why_not = strace_missing();
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    // A file cut short, whose runs end before the picture does, and a long
    // one: a huge size field, then more runs than one read takes.
    Bytes cut(card().screen.begin(), card().screen.begin() + 3000);
    Bytes long_file = {0xFF, 0xFF, 0xFF, 0x7F};
    for (int i = 0; i < 20000; ++i) long_file.insert(long_file.end(), {0x7F, static_cast<std::uint8_t>(i)});
    for (const Bytes* input : {&cut, &long_file}) {
        SCOPED_TRACE(std::to_string(input->size()) + " bytes");
        ScratchFolder folder;
        write_file(folder.path() / "in.qz1", *input);
        write_file(folder.path() / "out.bmp", card().bmp);
        const std::string in = folder.file("in.qz1");
        const std::string trace = folder.file("trace");
        const std::vector<std::string> words = {"-b", in, folder.file("out.bmp")};
        RunOptions traced;
        traced.wrapper = under_strace({"-o", trace, "-e", "trace=openat,read"});
        ASSERT_EQ(run_scrnconv(words, traced).out, kUnpack.done);
        const auto read_number = second_read_of(text(read_file(trace)), in);
        ASSERT_TRUE(read_number) << "no second read of the input in the trace";
        write_file(folder.path() / "out.bmp", card().bmp);
        fs::remove(trace);
        const Entries before = entries_of(folder.path());

        RunOptions failing;
        failing.wrapper = under_strace({"-o", "/dev/null", "-e", "trace=read", "-e",
                                        "inject=read:error=EIO:when=" + std::to_string(*read_number)});
        expect_failed(run_scrnconv(words, failing), "Decompressing...\nCan't read input file!\n", before,
                      folder.path());
    }
}

} // namespace
