// The program's named files: inputs that are no readable file, read errors
// kept apart from the end, chunks handed over as the system reads them, and
// outputs whose failures show, at the close too.
#include "files.hpp"

#include "bytes.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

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

TEST(OutputFile, WritesAndReportsFailuresUpToTheClose) {
    testing::ScratchFolder folder;
    const Bytes bytes{'n', 'e', 'w'};
    {
        auto file = OutputFile::create(folder.file("out").c_str());
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->write(bytes));
        EXPECT_TRUE(file->close());
        EXPECT_EQ(testing::read_file(folder.path() / "out"), bytes);
    }
    EXPECT_FALSE(OutputFile::create(folder.file("missing/out").c_str()));
    EXPECT_FALSE(OutputFile::create(folder.path().string().c_str()));
    if (std::filesystem::exists("/dev/full")) {
        auto full = OutputFile::create("/dev/full");
        ASSERT_TRUE(full);
        EXPECT_FALSE(full->write(bytes));
        EXPECT_FALSE(full->close());
    }
}

} // namespace
} // namespace scrnconv::program
