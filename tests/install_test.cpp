// cmake --install: the program and its man page land in the GNU layout under
// the prefix, and the installed program works on its own.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace scrnconv {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::read_file;
using testing::run_program;
using testing::ScratchFolder;

TEST(Install, PutsTheProgramAndItsManPageUnderThePrefix) {
    ScratchFolder prefix;
    const ProcessResult install = run_program(
        {SCRNCONV_CMAKE_COMMAND, "--install", SCRNCONV_BINARY_DIR, "--prefix", prefix.path().string()});
    ASSERT_EQ(install.exit_status, 0) << install.out << install.err;

    const fs::path program = prefix.path() / "bin" / "scrnconv";
    const fs::path manual = prefix.path() / "share" / "man" / "man1" / "scrnconv.1";
    ASSERT_TRUE(fs::is_regular_file(program));
    EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
    ASSERT_TRUE(fs::is_regular_file(manual));
    EXPECT_EQ(read_file(manual), read_file(fs::path(SCRNCONV_SOURCE_DIR) / "docs" / "scrnconv.1"));

    // The installed program, away from the build: usage, and a round trip
    // of the example back to its own bytes. It runs under the launcher, if
    // any, like every other scrnconv of the tests.
    testing::RunOptions installed;
    installed.program = program.string();
    const auto run_installed = [&installed](const std::vector<std::string>& words) {
        return testing::run_scrnconv(words, installed);
    };
    const ProcessResult usage = run_installed({});
    EXPECT_EQ(usage.exit_status, 1);
    EXPECT_TRUE(usage.out.starts_with("Use: SCRNCONV -b finale.qz? output.bmp\n")) << usage.out;

    ScratchFolder work;
    const ProcessResult unpacked =
        run_installed({"-b", testing::example_screen_file().string(), work.file("card.bmp")});
    EXPECT_EQ(unpacked.exit_status, 0);
    EXPECT_EQ(unpacked.out, "Decompressing...\nDone!\n");
    const ProcessResult packed = run_installed({"-f", work.file("card.bmp"), work.file("card.qz1")});
    EXPECT_EQ(packed.exit_status, 0);
    EXPECT_EQ(packed.out, "Compressing...\nDone.\n");
    EXPECT_EQ(read_file(work.path() / "card.qz1"), read_file(testing::example_screen_file()));
}

} // namespace
} // namespace scrnconv
