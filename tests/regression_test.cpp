// SPDX-License-Identifier: MIT
// Every input kept in tests/regressions/ (the reproducers of what fuzzing
// found, and hostile inputs made by hand) and every seed in fuzz/corpus/
// passes the property its fuzz target checks; see tests/support/properties.hpp.
#include "properties.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace scrnconv {
namespace {

TEST(Regression, EveryKeptInputPassesItsCheck) {
    struct Folder {
        const char* name;
        std::string (*check)(ByteSpan);
    };
    // The fuzz targets' seeds too: the properties then also hold on ordinary
    // files in every build, with or without a fuzzer.
    const Folder folders[] = {
        {"tests/regressions/screen", fuzzing::check_screen_decoder},
        {"tests/regressions/bmp", fuzzing::check_bmp_loader},
        {"tests/regressions/round_trip", fuzzing::check_round_trip},
        {"tests/regressions/picture", fuzzing::check_picture},
        {"fuzz/corpus/screen_decoder", fuzzing::check_screen_decoder},
        {"fuzz/corpus/bmp_loader", fuzzing::check_bmp_loader},
        {"fuzz/corpus/round_trip", fuzzing::check_round_trip},
        {"fuzz/corpus/picture", fuzzing::check_picture},
        {"fuzz/corpus/run_skipping", fuzzing::check_run_skipping},
    };
    for (const Folder& folder : folders) {
        const std::filesystem::path path = std::filesystem::path(SCRNCONV_SOURCE_DIR) / folder.name;
        SCOPED_TRACE(path.string());
        // A folder that is missing or empty would check nothing and pass.
        ASSERT_TRUE(std::filesystem::is_directory(path));
        ASSERT_FALSE(std::filesystem::is_empty(path));
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            const testing::Bytes bytes = testing::read_file(entry.path());
            EXPECT_EQ(folder.check(bytes), "") << entry.path().filename().string();
        }
    }
}

} // namespace
} // namespace scrnconv
