// SPDX-License-Identifier: MIT
// Files that lie about their size or never end: scrnconv must answer each
// with its usual message and status, create nothing, and neither run out of
// memory nor hang on what a header declares.
#include "bmp_builder.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

namespace scrnconv {
namespace {

using testing::Bytes;
using testing::ProcessResult;
using testing::RunOptions;
using testing::ScratchFolder;

const std::string kNoBitmap = "Can't find input bitmap, or not 16 colours!\n";
const std::string kWrongSize = "Input bitmap should be 320x200 16 colours!\n";
// A sanitizer's allocator and its shadow memory take their share too.
#ifdef SCRNCONV_SANITIZED
constexpr long kMemoryCeilingKib = 128 * 1024;
#else
constexpr long kMemoryCeilingKib = 64 * 1024;
#endif
#ifdef SCRNCONV_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

using testing::header_only_bmp;

struct HostileHeader {
    std::int32_t width;
    std::int32_t height;
    // Decided on the header alone: the same on every machine, under any cap.
    std::string message;
};

// Not a 16-colour file where the declared rows or row table would take more
// than 2^31 - 1 bytes; of the wrong size otherwise.
const HostileHeader kHostileHeaders[] = {
    {0, INT32_MAX, kNoBitmap},
    {1, INT32_MAX, kNoBitmap},
    {INT32_MAX, 1, kWrongSize},
    {65535, 65535, kWrongSize},
    {INT32_MAX, INT32_MAX, kNoBitmap},
    {-1, 200, kWrongSize},
    {-2, 200, kNoBitmap},
    {-3, 200, kNoBitmap},
    {-320, 200, kNoBitmap},
    {INT32_MIN, 1, kNoBitmap},
};

// A sanitized build warns on standard error about each allocation it
// refuses; the program itself writes nothing there.
std::string without_sanitizer_warnings(const std::string& err) {
#ifdef SCRNCONV_SANITIZED
    std::string kept;
    std::size_t start = 0;
    while (start < err.size()) {
        const std::size_t end = std::min(err.find('\n', start), err.size() - 1) + 1;
        const std::string line = err.substr(start, end - start);
        if (line.find("Sanitizer failed to allocate") == std::string::npos) kept += line;
        start = end;
    }
    return kept;
#else
    return err;
#endif
}

// The header, and the file as long as `length` (holes that cost no disk).
ProcessResult pack(const HostileHeader& header, const RunOptions& options, std::uintmax_t length = 0) {
    ScratchFolder folder;
    testing::write_file(folder.path() / "in.bmp", header_only_bmp(header.width, header.height));
    if (length > 0) std::filesystem::resize_file(folder.path() / "in.bmp", length);
    ProcessResult run = testing::run_scrnconv({"-f", folder.file("in.bmp"), folder.file("out.qz1")}, options);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "out.qz1"));
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(without_sanitizer_warnings(run.err), "");
    return run;
}

TEST(HostileHeaders, CostNothingForWhatTheyDeclare) {
    for (const HostileHeader& header : kHostileHeaders) {
        SCOPED_TRACE(::testing::Message() << header.width << " x " << header.height);
        const ProcessResult run = pack(header, {});
        EXPECT_EQ(run.out, testing::console(header.message));
        if (!testing::runs_under_launcher()) {
            EXPECT_GT(run.peak_memory_kib, 0);
            EXPECT_LT(run.peak_memory_kib, kMemoryCeilingKib);
        }
    }
    // 2 GiB of rows behind a header of 65535 x 65535 are never read.
    const ProcessResult long_file = pack({65535, 65535, kWrongSize}, {}, std::uintmax_t{2} << 30);
    EXPECT_EQ(long_file.out, testing::console(kWrongSize));
    if (!testing::runs_under_launcher()) {
        EXPECT_LT(long_file.peak_memory_kib, kMemoryCeilingKib);
    }
}

TEST(HostileHeaders, EndProperlyWithTheAddressSpaceCappedAt256MiB) {
    if (kSanitized) GTEST_SKIP() << "sanitizers reserve far more address space than the cap";
    if (testing::runs_under_launcher()) GTEST_SKIP() << "a launcher needs its own address space";
    RunOptions capped;
    capped.prefix = {"/bin/sh", "-c", "ulimit -v 262144 && exec \"$0\" \"$@\""};
    for (const HostileHeader& header : kHostileHeaders) {
        SCOPED_TRACE(::testing::Message() << header.width << " x " << header.height);
        EXPECT_EQ(pack(header, capped).out, testing::console(header.message));
    }
    // The cap leaves room for real work.
    ScratchFolder folder;
    const ProcessResult unpacked =
        testing::run_scrnconv({"-b", testing::example_screen_file().string(), folder.file("card.bmp")}, capped);
    EXPECT_EQ(unpacked.out, testing::console("Decompressing...\nDone!\n"));
}

TEST(EndlessInputs, Finish) {
    SCRNCONV_SKIP_FOR_WINDOWS_PROGRAM("a Windows program has no /dev/zero or /dev/urandom");
    for (const char* endless : {"/dev/zero", "/dev/urandom"}) {
        SCOPED_TRACE(endless);
        ScratchFolder folder;
        const ProcessResult run = testing::run_scrnconv({"-b", endless, folder.file("out.bmp")}, RunOptions{});
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.out, "Decompressing...\nDone!\n");
        EXPECT_EQ(std::filesystem::file_size(folder.path() / "out.bmp"), 32118u);
    }
}

} // namespace
} // namespace scrnconv
