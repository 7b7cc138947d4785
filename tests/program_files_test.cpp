// SPDX-License-Identifier: MIT
// The program's input files: names that are no readable file, read errors
// kept apart from the end, and chunks handed over as the system reads them.
// The outputs are the file writer's (file_writer_test.cpp).
#include "files.hpp"

#include "bytes.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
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
    EXPECT_EQ(read_all(*file), Bytes({'B', 'M', '0', '1', '2', '3', '4', '5', '6', '7', '8',
                                      '9', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'}));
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

// An input that has filled the buffer twice is read in larger reads: its
// bytes still come whole and in order, also after a seek, and a read that
// fails after the switch is a failure, not the end.
TEST(InputFile, LongInputsComeWholeInLargerReads) {
    testing::ScratchFolder folder;
    Bytes contents(3 * InputFile::kLongReadBytes + 12345);
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<std::uint8_t>(i * 7 + i / 4093);
    testing::write_file(folder.path() / "in", contents);
    auto file = InputFile::open(folder.file("in").c_str());
    ASSERT_TRUE(file);
    EXPECT_EQ(read_all(*file), contents);
    EXPECT_FALSE(file->failed());
    ASSERT_TRUE(file->seek(10));
    EXPECT_EQ(read_all(*file), Bytes(contents.begin() + 10, contents.end()));

    // A regular file hands over as many bytes as a read asks for.
    auto again = InputFile::open(folder.file("in").c_str());
    ASSERT_TRUE(again);
    for (int full = 0; full < InputFile::kFullReadsOfALongInput; ++full) {
        EXPECT_EQ(again->next_chunk().size(), InputFile::kBufferBytes);
    }
    EXPECT_EQ(again->next_chunk().size(), InputFile::kLongReadBytes);
}

TEST(InputFile, ReadErrorInALargerReadIsNotTheEnd) {
    SCRNCONV_SKIP_FOR_WINDOWS_PROGRAM("a Linux test");
    // This process's memory through /proc/self/mem, a regular file: a
    // mapping of readable pages, then a hole, where reading fails.
    const std::size_t readable = 4 * InputFile::kBufferBytes + 5000;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t mapped = (readable + page - 1) / page * page;
    void* pages = mmap(nullptr, mapped + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    auto* bytes = static_cast<std::uint8_t*>(pages);
    for (std::size_t i = 0; i < mapped; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
    ASSERT_EQ(munmap(bytes + mapped, page), 0);
    auto file = InputFile::open("/proc/self/mem");
    if (!file) GTEST_SKIP() << "no /proc/self/mem here";
    ASSERT_TRUE(file->seek(reinterpret_cast<std::uintptr_t>(bytes)));
    EXPECT_EQ(read_all(*file), Bytes(bytes, bytes + mapped));
    EXPECT_TRUE(file->failed());
    munmap(bytes, mapped);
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

} // namespace
} // namespace scrnconv::program
