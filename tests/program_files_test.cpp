// The program's named files: inputs that are no readable file, read errors
// kept apart from the end, chunks handed over as the system reads them, and
// outputs that take the place of the old file only once committed, whose
// failures show up to the end.
#include "files.hpp"
#include "output_file.hpp"

#include "bytes.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace scrnconv::program {
namespace {

using testing::Bytes;

Bytes read_all(InputFile& file) {
    Bytes bytes;
    for (ByteSpan chunk = file.next_chunk(); !chunk.empty(); chunk = file.next_chunk()) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    }
    return bytes;
}

TEST(InputFile, NamesThatAreNoReadableFileGiveNone) {
    testing::ScratchFolder folder;
    EXPECT_FALSE(InputFile::open(folder.path().string().c_str()));
    EXPECT_FALSE(InputFile::open(folder.file("missing.bmp").c_str()));
    EXPECT_FALSE(InputFile::open(""));
}

TEST(InputFile, ReadsTheWholeFileAndSeeks) {
    testing::ScratchFolder folder;
    Bytes contents(100000);
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<std::uint8_t>(i * 7);
    testing::write_file(folder.path() / "in", contents);
    auto file = InputFile::open(folder.file("in").c_str());
    ASSERT_TRUE(file);
    EXPECT_EQ(read_all(*file), contents);
    EXPECT_FALSE(file->failed());
    ASSERT_TRUE(file->seek(99990));
    EXPECT_EQ(read_all(*file), Bytes(contents.end() - 10, contents.end()));
}

TEST(InputFile, PeekedBytesBeginTheFirstChunk) {
    // A pipe that brings the file a byte at a time: peeking waits for as
    // many as it is asked for, and the first chunk still holds them.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string name = "/proc/self/fd/" + std::to_string(ends[0]);
    auto file = InputFile::open(name.c_str());
    if (!file) GTEST_SKIP() << "no /proc/self/fd here";
    std::thread writer([&] {
        for (const char byte : std::string("BM0123456789abcdefghij")) {
            EXPECT_EQ(write(ends[1], &byte, 1), 1);
        }
        close(ends[1]);
    });
    EXPECT_EQ(Bytes(file->peek(2).begin(), file->peek(2).end()), (Bytes{'B', 'M'}));
    const ByteSpan head = file->peek(18);
    EXPECT_EQ(std::string(head.begin(), head.end()), "BM0123456789abcdef");
    writer.join();
    EXPECT_EQ(read_all(*file), Bytes({'B', 'M', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd',
                                      'e', 'f', 'g', 'h', 'i', 'j'}));
    close(ends[0]);
    // At the end of a short file, all it has.
    testing::ScratchFolder folder;
    testing::write_file(folder.path() / "short", {'B', 'M', 1});
    auto short_file = InputFile::open(folder.file("short").c_str());
    ASSERT_TRUE(short_file);
    EXPECT_EQ(short_file->peek(18).size(), 3u);
    EXPECT_EQ(read_all(*short_file), (Bytes{'B', 'M', 1}));
}

TEST(InputFile, ReadErrorIsNotTheEnd) {
    SCRNCONV_SKIP_FOR_WINDOWS_PROGRAM("a Linux test");
    // /proc/self/mem opens, then fails on the first read at offset 0.
    auto file = InputFile::open("/proc/self/mem");
    if (!file) GTEST_SKIP() << "no /proc/self/mem here";
    EXPECT_TRUE(file->next_chunk().empty());
    EXPECT_TRUE(file->failed());
}

TEST(InputFile, AChunkIsWhatOneReadHandsOver) {
    // A pipe that holds four bytes for now: they come at once, without
    // waiting for a full buffer or the end of the input.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string name = "/proc/self/fd/" + std::to_string(ends[0]);
    auto file = InputFile::open(name.c_str());
    if (!file) GTEST_SKIP() << "no /proc/self/fd here";
    ASSERT_EQ(write(ends[1], "\x00\x80\x00\x00", 4), 4);
    EXPECT_EQ(file->next_chunk().size(), 4u);
    close(ends[1]);
    EXPECT_TRUE(file->next_chunk().empty());
    EXPECT_FALSE(file->failed());
    close(ends[0]);
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(OutputFile, ReplacesTheOutputOnlyWithItsNewBytes) {
    testing::ScratchFolder folder;
    const std::string out = folder.file("out");
    const Bytes old{'o', 'l', 'd'};
    const Bytes fresh{'n', 'e', 'w', '!'};
    testing::write_file(out, old);
    std::filesystem::permissions(out, std::filesystem::perms(0640));
    {
        // Opened and dropped: the new file goes, the old output stays.
        auto file = OutputFile::create(out.c_str());
        ASSERT_TRUE(file);
        EXPECT_FALSE(file->is_standard_output());
        EXPECT_EQ(testing::read_file(out), old);
    }
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"out"});
    EXPECT_EQ(testing::read_file(out), old);

    auto file = OutputFile::create(out.c_str());
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->replace_with(fresh));
    EXPECT_EQ(testing::read_file(out), fresh);
    EXPECT_EQ(std::filesystem::status(out).permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"out"});
    EXPECT_FALSE(file->replace_with(old)) << "replaced twice";
    EXPECT_EQ(testing::read_file(out), fresh);
}

// Where the output is written in place (here: a file with another name),
// the old bytes stay until the new ones fit, whether the new file is longer
// or shorter than the old one.
TEST(OutputFile, InPlaceKeepsTheOldBytesUntilTheNewOnesFit) {
    testing::ScratchFolder folder;
    const std::string out = folder.file("out");
    const std::string other = folder.file("other");
    for (const std::size_t old_size : {std::size_t{0}, std::size_t{10}, std::size_t{5000}}) {
        for (const std::size_t new_size : {std::size_t{0}, std::size_t{7}, std::size_t{3000}}) {
            SCOPED_TRACE(::testing::Message() << old_size << " bytes replaced by " << new_size);
            std::filesystem::remove(out);
            std::filesystem::remove(other);
            testing::write_file(out, Bytes(old_size, 'o'));
            std::filesystem::create_hard_link(out, other);
            auto file = OutputFile::create(out.c_str());
            ASSERT_TRUE(file);
            const Bytes fresh(new_size, 'n');
            EXPECT_TRUE(file->replace_with(fresh));
            EXPECT_EQ(testing::read_file(out), fresh);
            EXPECT_EQ(testing::read_file(other), fresh);
        }
    }
}

TEST(OutputFile, ReportsFailuresUpToTheReplacement) {
    testing::ScratchFolder folder;
    const Bytes bytes{'x'};
    EXPECT_FALSE(OutputFile::create(folder.file("missing/out").c_str()));
    EXPECT_FALSE(OutputFile::create(folder.path().string().c_str()));
    if (std::filesystem::exists("/dev/full")) {
        auto full = OutputFile::create("/dev/full");
        ASSERT_TRUE(full);
        EXPECT_FALSE(full->replace_with(bytes));
    }
}

} // namespace
} // namespace scrnconv::program
