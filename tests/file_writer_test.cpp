// SPDX-License-Identifier: MIT
// The file writer that every host writes its outputs with, through its C
// interface: an output replaced only by its whole new bytes, never twice;
// the old bytes of an output written in place kept until the new ones fit;
// failures and their system errors reported up to the replacement; one
// writer at a time whose new file a stop removes; writers in one process at
// once each leaving one whole result; and an archive that C hosts link with
// the C library alone. The output kinds as each host meets them are in
// cli_output_test.cpp (the program) and the hosts' own tests.
#include "scrnconv/file_writer.h"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace scrnconv::files {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

struct FreeWriter {
    void operator()(scrnconv_file_writer* writer) const noexcept { scrnconv_file_writer_free(writer); }
};
using Writer = std::unique_ptr<scrnconv_file_writer, FreeWriter>;

Writer open_writer(const std::string& name, unsigned flags = 0) {
    scrnconv_file_writer* writer = nullptr;
    int error = -1;
    const scrnconv_write_status status = scrnconv_file_writer_open(name.c_str(), flags, &writer, &error);
    EXPECT_EQ(status, SCRNCONV_WRITE_OK) << name << ": " << std::strerror(error);
    EXPECT_EQ(error, 0);
    return Writer(writer);
}

scrnconv_write_status replace(const Writer& writer, const Bytes& bytes, int* error = nullptr) {
    return scrnconv_file_writer_replace(writer.get(), bytes.data(), bytes.size(), error);
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileWriter, ReplacesTheOutputOnlyWithItsNewBytes) {
    testing::ScratchFolder folder;
    const std::string out = folder.file("out");
    const Bytes old{'o', 'l', 'd'};
    const Bytes fresh{'n', 'e', 'w', '!'};
    testing::write_file(out, old);
    fs::permissions(out, fs::perms(0640));
    {
        // Opened and dropped: the new file goes, the old output stays.
        const Writer writer = open_writer(out);
        ASSERT_TRUE(writer);
        EXPECT_EQ(scrnconv_file_writer_is_standard_output(writer.get()), 0);
        EXPECT_EQ(testing::read_file(out), old);
        EXPECT_EQ(names_in(folder.path()).size(), 2u) << "no new file beside the output";
    }
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"out"});
    EXPECT_EQ(testing::read_file(out), old);

    const Writer writer = open_writer(out);
    ASSERT_TRUE(writer);
    EXPECT_EQ(replace(writer, fresh), SCRNCONV_WRITE_OK);
    EXPECT_EQ(testing::read_file(out), fresh);
    EXPECT_EQ(fs::status(out).permissions(), fs::perms(0640));
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"out"});
    EXPECT_EQ(replace(writer, old), SCRNCONV_WRITE_CANT_WRITE) << "replaced twice";
    EXPECT_EQ(testing::read_file(out), fresh);

    EXPECT_EQ(scrnconv_write_file(folder.file("new").c_str(), fresh.data(), fresh.size(), 0, nullptr),
              SCRNCONV_WRITE_OK);
    EXPECT_EQ(testing::read_file(folder.file("new")), fresh);
}

// Where the output is written in place (here: a file with another name),
// the old bytes stay until the new ones fit, whether the new file is longer
// or shorter than the old one.
TEST(FileWriter, InPlaceKeepsTheOldBytesUntilTheNewOnesFit) {
    testing::ScratchFolder folder;
    const std::string out = folder.file("out");
    const std::string other = folder.file("other");
    for (const std::size_t old_size : {std::size_t{0}, std::size_t{10}, std::size_t{5000}}) {
        for (const std::size_t new_size : {std::size_t{0}, std::size_t{7}, std::size_t{3000}}) {
            SCOPED_TRACE(::testing::Message() << old_size << " bytes replaced by " << new_size);
            fs::remove(out);
            fs::remove(other);
            testing::write_file(out, Bytes(old_size, 'o'));
            fs::create_hard_link(out, other);
            const Writer writer = open_writer(out);
            ASSERT_TRUE(writer);
            const Bytes fresh(new_size, 'n');
            EXPECT_EQ(replace(writer, fresh), SCRNCONV_WRITE_OK);
            EXPECT_EQ(testing::read_file(out), fresh);
            EXPECT_EQ(testing::read_file(other), fresh);
        }
    }
}

// Each failure with the status that says whether anything was touched, and
// the system's own error for the host's message.
TEST(FileWriter, ReportsFailuresWithTheSystemsError) {
    testing::ScratchFolder folder;
    const Bytes bytes{'x'};
    struct Case {
        std::string name;
        scrnconv_write_status status;
        int error;
    };
    std::vector<Case> cases = {
        {folder.file("missing/out"), SCRNCONV_WRITE_CANT_OPEN, ENOENT},
        {folder.path().string(), SCRNCONV_WRITE_CANT_OPEN, EISDIR},
        {std::string(5000, 'n'), SCRNCONV_WRITE_CANT_OPEN, ENAMETOOLONG},
    };
    if (fs::exists("/dev/full")) cases.push_back({"/dev/full", SCRNCONV_WRITE_CANT_WRITE, ENOSPC});
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name.substr(0, 40));
        int error = 0;
        EXPECT_EQ(scrnconv_write_file(each.name.c_str(), bytes.data(), bytes.size(), 0, &error), each.status);
        EXPECT_EQ(error, each.error) << std::strerror(error);
    }
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{});
    scrnconv_file_writer* writer = nullptr;
    EXPECT_EQ(scrnconv_file_writer_open(nullptr, 0, &writer, nullptr), SCRNCONV_WRITE_INVALID_ARGUMENT);
    EXPECT_EQ(scrnconv_file_writer_open(folder.file("out").c_str(), 2, &writer, nullptr),
              SCRNCONV_WRITE_INVALID_ARGUMENT);
    EXPECT_EQ(writer, nullptr);
    for (int status = SCRNCONV_WRITE_OK; status <= SCRNCONV_WRITE_INVALID_ARGUMENT + 1; ++status) {
        EXPECT_NE(scrnconv_write_status_text(static_cast<scrnconv_write_status>(status)), nullptr);
    }
}

// The new file that a stop removes is named where a signal handler finds
// it: one such writer at a time; writers without it, any number.
TEST(FileWriter, OneWriterAtATimeHasItsNewFileRemovedOnAStop) {
    testing::ScratchFolder folder;
    Writer first = open_writer(folder.file("a"), SCRNCONV_WRITE_REMOVE_ON_STOP);
    ASSERT_TRUE(first);
    scrnconv_file_writer* second = nullptr;
    EXPECT_EQ(scrnconv_file_writer_open(folder.file("b").c_str(), SCRNCONV_WRITE_REMOVE_ON_STOP, &second, nullptr),
              SCRNCONV_WRITE_BUSY);
    EXPECT_EQ(second, nullptr);
    std::vector<Writer> others;
    for (const char* name : {"c", "d", "e"}) others.push_back(open_writer(folder.file(name)));
    for (const Writer& other : others) EXPECT_EQ(replace(other, Bytes{'o'}), SCRNCONV_WRITE_OK);
    first.reset();
    EXPECT_TRUE(open_writer(folder.file("b"), SCRNCONV_WRITE_REMOVE_ON_STOP));
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"c", "d", "e"}));
}

// Threads of one host writing one output in place at once (it has a second
// name): each takes the lock in turn, so every round leaves one whole
// result, of whichever length, under both names.
TEST(FileWriter, ThreadsWritingInPlaceAtOnceLeaveOneWholeResult) {
    testing::ScratchFolder folder;
    const std::string out = folder.file("out");
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    std::vector<Bytes> contents;
    for (int thread = 0; thread < kThreads; ++thread) {
        contents.emplace_back(static_cast<std::size_t>(20000 + 3001 * thread), static_cast<std::uint8_t>('a' + thread));
    }
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        fs::remove(out);
        fs::remove(folder.file("other"));
        testing::write_file(out, Bytes(70000, 'o'));
        fs::create_hard_link(out, folder.file("other"));
        std::vector<std::thread> writers;
        std::vector<int> statuses(kThreads, -1);
        for (int thread = 0; thread < kThreads; ++thread) {
            writers.emplace_back([&, thread] {
                const Bytes& mine = contents[static_cast<std::size_t>(thread)];
                statuses[static_cast<std::size_t>(thread)] =
                    scrnconv_write_file(out.c_str(), mine.data(), mine.size(), 0, nullptr);
            });
        }
        for (auto& writer : writers) writer.join();
        for (const int status : statuses) EXPECT_EQ(status, SCRNCONV_WRITE_OK);
        const Bytes result = testing::read_file(out);
        EXPECT_NE(std::find(contents.begin(), contents.end(), result), contents.end())
            << "none of the results: " << result.size() << " bytes";
        EXPECT_EQ(testing::read_file(folder.file("other")), result);
    }
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// C hosts (the GIMP plug-in, Python's module) link the archive alone: it
// leaves nothing to the C++ runtime.
TEST(FileWriter, ArchiveNeedsOnlyTheCLibrary) {
    SCRNCONV_NEED_PEER(testing::missing_program("nm", "binutils"));
    const testing::ProcessResult undefined = testing::run_program({"nm", "-u", SCRNCONV_FILES_ARCHIVE});
    ASSERT_EQ(undefined.exit_status, 0) << undefined.err;
    std::set<std::string> defined;
    for (const std::string& line :
         lines_of(testing::run_program({"nm", "--defined-only", SCRNCONV_FILES_ARCHIVE}).out)) {
        if (line.find(':') == std::string::npos) defined.insert(line.substr(line.rfind(' ') + 1));
    }
    bool any = false;
    for (const std::string& line : lines_of(undefined.out)) {
        if (line.empty() || line.find(':') != std::string::npos) continue;
        const std::string symbol = line.substr(line.rfind(' ') + 1);
        any = true;
        if (defined.count(symbol) != 0) continue;
        EXPECT_FALSE(symbol.starts_with("_Z") || symbol.starts_with("__cxa_") || symbol.starts_with("__gxx_") ||
                     symbol.starts_with("_Unwind_"))
            << symbol;
    }
    EXPECT_TRUE(any) << "nm listed nothing";
}

} // namespace
} // namespace scrnconv::files
