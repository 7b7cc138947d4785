// cmake --install: the program, its manual page, the library, its headers,
// its CMake package and its pkg-config file land in the GNU layout under the
// prefix; the installed program works on its own; and programs in C and C++
// built against the installed library, through CMake and through
// pkg-config, give what the program gives, for the example and for files it
// refuses.
#include "bmp_builder.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

namespace scrnconv {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ProcessResult;
using testing::read_file;
using testing::run_program;
using testing::ScratchFolder;

constexpr bool kShared = SCRNCONV_SHARED_BUILD;
// A library built with the sanitizers needs their runtime in what links it.
#ifdef SCRNCONV_SANITIZED
const std::string kConsumerFlags = "-fsanitize=address,undefined";
#else
const std::string kConsumerFlags;
#endif

// The prefix with this build installed, once for all the tests here.
const fs::path& installed_prefix() {
    static ScratchFolder prefix;
    static const bool installed = [] {
        const ProcessResult install = run_program(
            {SCRNCONV_CMAKE_COMMAND, "--install", SCRNCONV_BINARY_DIR, "--prefix", prefix.path().string()});
        EXPECT_EQ(install.exit_status, 0) << install.out << install.err;
        return install.exit_status == 0;
    }();
    EXPECT_TRUE(installed);
    return prefix.path();
}

// The library's folder under the prefix: lib, or lib/<multiarch> where
// GNUInstallDirs picks that.
fs::path library_folder() {
    for (const auto& entry : fs::recursive_directory_iterator(installed_prefix())) {
        if (entry.path().filename() == "scrnconv.pc") return entry.path().parent_path().parent_path();
    }
    return installed_prefix() / "lib";
}

TEST(Install, PutsEverythingUnderThePrefix) {
    const fs::path& prefix = installed_prefix();
    const fs::path program = prefix / "bin" / "scrnconv";
    ASSERT_TRUE(fs::is_regular_file(program));
    EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
    for (const char* page : {"man1/scrnconv.1", "man3/scrnconv.3"}) {
        const fs::path manual = prefix / "share" / "man" / page;
        ASSERT_TRUE(fs::is_regular_file(manual)) << page;
        EXPECT_EQ(read_file(manual), read_file(fs::path(SCRNCONV_SOURCE_DIR) / "docs" / fs::path(page).filename()));
    }
    for (const char* header : {"scrnconv.h", "scrnconv.hpp"}) {
        EXPECT_EQ(read_file(prefix / "include" / "scrnconv" / header),
                  read_file(fs::path(SCRNCONV_SOURCE_DIR) / "include" / "scrnconv" / header));
    }
    EXPECT_EQ(read_file(prefix / "share" / "scrnconv" / "palette.ppm"),
              read_file(fs::path(SCRNCONV_SOURCE_DIR) / "examples" / "palette.ppm"));
    const fs::path lib = library_folder();
    EXPECT_TRUE(fs::is_regular_file(lib / "pkgconfig" / "scrnconv.pc"));
    EXPECT_TRUE(fs::is_regular_file(lib / "cmake" / "scrnconv" / "scrnconvConfig.cmake"));
    EXPECT_TRUE(fs::is_regular_file(lib / "cmake" / "scrnconv" / "scrnconvConfigVersion.cmake"));
    if (!kShared) {
        EXPECT_TRUE(fs::is_regular_file(lib / "libscrnconv.a"));
        return;
    }
    // The shared library by its SONAME, exporting the interface only.
    ASSERT_TRUE(fs::exists(lib / "libscrnconv.so.1"));
    const ProcessResult soname = run_program({"readelf", "-d", (lib / "libscrnconv.so").string()});
    EXPECT_NE(soname.out.find("Library soname: [libscrnconv.so.1]"), std::string::npos) << soname.out;
    const ProcessResult symbols =
        run_program({"nm", "-D", "--defined-only", "--demangle", (lib / "libscrnconv.so").string()});
    std::size_t exported = 0;
    std::istringstream lines(symbols.out);
    for (std::string line; std::getline(lines, line);) {
        const std::string name = line.substr(line.rfind(' ') + 1);
        if (line.find(" T ") == std::string::npos && line.find(" W ") == std::string::npos &&
            line.find(" D ") == std::string::npos && line.find(" V ") == std::string::npos &&
            line.find(" R ") == std::string::npos) {
            continue;
        }
        ++exported;
        EXPECT_TRUE(line.find("scrnconv") != std::string::npos) << "exported: " << line;
    }
    EXPECT_GT(exported, 0u);
}

TEST(Install, InstalledProgramWorksOnItsOwn) {
    // It runs under the launcher, if any, like every other scrnconv of the
    // tests.
    testing::RunOptions installed;
    installed.program = (installed_prefix() / "bin" / "scrnconv").string();
    if (kShared) installed.prefix = {"env", "LD_LIBRARY_PATH=" + library_folder().string()};
    const auto run_installed = [&installed](const std::vector<std::string>& words) {
        return testing::run_scrnconv(words, installed);
    };
    const ProcessResult usage = run_installed({});
    EXPECT_EQ(usage.exit_status, 1);
    EXPECT_TRUE(usage.out.starts_with("Use: SCRNCONV -b finale.qz? output.bmp\n")) << usage.out;

    ScratchFolder work;
    const ProcessResult unpacked = run_installed({"-b", testing::example_screen_file().string(), work.file("card.bmp")});
    EXPECT_EQ(unpacked.exit_status, 0);
    EXPECT_EQ(unpacked.out, "Decompressing...\nDone!\n");
    const ProcessResult packed = run_installed({"-f", work.file("card.bmp"), work.file("card.qz1")});
    EXPECT_EQ(packed.exit_status, 0);
    EXPECT_EQ(packed.out, "Compressing...\nDone.\n");
    EXPECT_EQ(read_file(work.path() / "card.qz1"), read_file(testing::example_screen_file()));
}

// Runs the consumer programs `unpack` (C) and `pack` (C++) of examples/ on
// the example and on files the program refuses, against the program.
void expect_consumers_agree(const fs::path& unpack, const fs::path& pack) {
    ScratchFolder work;
    // Built for the machine the tests run on, so under the launcher too.
    std::vector<std::string> environment = testing::launcher_words();
    if (kShared) environment.insert(environment.begin(), {"env", "LD_LIBRARY_PATH=" + library_folder().string()});
    const auto run = [&environment](const fs::path& program, const std::vector<std::string>& words) {
        std::vector<std::string> command = environment;
        command.push_back(program.string());
        command.insert(command.end(), words.begin(), words.end());
        return run_program(command);
    };
    const std::string example = testing::example_screen_file().string();
    ASSERT_EQ(run(unpack, {example, work.file("library.bmp")}).exit_status, 0);
    ASSERT_EQ(testing::run_scrnconv({"-b", example, work.file("program.bmp")}).exit_status, 0);
    EXPECT_EQ(read_file(work.path() / "library.bmp"), read_file(work.path() / "program.bmp"));
    ASSERT_EQ(run(pack, {work.file("library.bmp"), work.file("library.qz1")}).exit_status, 0);
    EXPECT_EQ(read_file(work.path() / "library.qz1"), read_file(example));

    const Bytes rows = testing::random_rows(320, 200, 1);
    const struct {
        const char* name;
        Bytes file;
    } refused[] = {
        {"top-down.bmp", testing::standard_file({.width = 320, .height = -200}, rows)},
        {"wrong-size.bmp", testing::standard_file({.width = 320, .height = 199}, rows)},
        {"huge.bmp", testing::header_only_bmp(INT32_MAX, INT32_MAX)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        testing::write_file(work.path() / c.name, c.file);
        const ProcessResult library = run(pack, {work.file(c.name), work.file("out.qz1")});
        const ProcessResult program = testing::run_scrnconv({"-f", work.file(c.name), work.file("out.qz1")});
        EXPECT_EQ(library.exit_status, 1);
        EXPECT_EQ(program.exit_status, 1);
        EXPECT_EQ(library.out, program.out);
        EXPECT_FALSE(fs::exists(work.path() / "out.qz1"));
    }
}

TEST(Install, ProgramsBuildAgainstTheLibraryWithCMake) {
    ScratchFolder build;
    const ProcessResult configure = run_program(
        {SCRNCONV_CMAKE_COMMAND, "-S", std::string(SCRNCONV_SOURCE_DIR) + "/examples/consumer", "-B",
         build.path().string(), "-DCMAKE_PREFIX_PATH=" + installed_prefix().string(),
         "-DCMAKE_C_COMPILER=" SCRNCONV_C_COMPILER, "-DCMAKE_CXX_COMPILER=" SCRNCONV_CXX_COMPILER,
         "-DCMAKE_C_FLAGS=" + kConsumerFlags, "-DCMAKE_CXX_FLAGS=" + kConsumerFlags});
    ASSERT_EQ(configure.exit_status, 0) << configure.out << configure.err;
    const ProcessResult built = run_program({SCRNCONV_CMAKE_COMMAND, "--build", build.path().string()});
    ASSERT_EQ(built.exit_status, 0) << built.out << built.err;
    expect_consumers_agree(build.path() / "unpack", build.path() / "pack");
}

TEST(Install, ProgramsBuildAgainstTheLibraryWithPkgConfig) {
    SCRNCONV_NEED_PEER(testing::missing_program("pkg-config", "pkgconf"));
    ScratchFolder build;
    // A static library also needs what the C++ runtime brings, which only
    // --static names; a shared one brings it itself.
    const std::string flags = std::string("PKG_CONFIG_PATH=") + (library_folder() / "pkgconfig").string() +
                              " pkg-config --cflags --libs" + (kShared ? "" : " --static") + " scrnconv";
    const std::string examples = std::string(SCRNCONV_SOURCE_DIR) + "/examples/";
    const std::string unpack = (build.path() / "unpack").string();
    const std::string pack = (build.path() / "pack").string();
    for (const std::string& command :
         {std::string(SCRNCONV_C_COMPILER) + " -std=c99 " + kConsumerFlags + " " + examples + "unpack.c -o " + unpack +
              " $(" + flags + ")",
          std::string(SCRNCONV_CXX_COMPILER) + " -std=c++20 " + kConsumerFlags + " " + examples + "pack.cpp -o " + pack +
              " $(" + flags + ")"}) {
        const ProcessResult compiled = run_program({"/bin/sh", "-c", command});
        ASSERT_EQ(compiled.exit_status, 0) << command << "\n" << compiled.out << compiled.err;
    }
    expect_consumers_agree(unpack, pack);
}

} // namespace
} // namespace scrnconv
