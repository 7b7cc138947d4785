// SPDX-License-Identifier: MIT
// cmake --install: the program, its manual page, both libraries, their
// headers, the CMake package and the pkg-config file land in the GNU layout
// under the prefix; the libraries need nothing but the C library and export
// the C interface alone; the installed program works on its own; and
// programs built against the installed library give what the program gives,
// for the example and for files it refuses: in C alone, with a C compiler,
// through pkg-config (shared and --static) and through CMake (both
// targets), and in C and C++.
#include "bmp_builder.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <scrnconv/scrnconv.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace scrnconv {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ProcessResult;
using testing::read_file;
using testing::run_program;
using testing::ScratchFolder;

constexpr bool kShared = SCRNCONV_SHARED_BUILT;
constexpr bool kStatic = SCRNCONV_STATIC_BUILT;
// A library built with the sanitizers needs their runtime in what links it.
#ifdef SCRNCONV_SANITIZED
const std::string kConsumerFlags = "-fsanitize=address,undefined";
#else
const std::string kConsumerFlags;
#endif

// The prefix with this build installed, once for all the tests here: all
// but the desktop's hosts, whose folders the configuration may have made
// absolute (a user's own GIMP profile); the desktop tests install those.
const fs::path& installed_prefix() {
    static ScratchFolder prefix;
    static const bool installed = [] {
        const ProcessResult install = run_program({SCRNCONV_CMAKE_COMMAND, "--install", SCRNCONV_BINARY_DIR, "--prefix",
                                                   prefix.path().string(), "--component", "Unspecified"});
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

// The words of a command's output, one line each.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The shared libraries a program or library records that it needs.
std::vector<std::string> needed_by(const fs::path& file) {
    std::vector<std::string> needed;
    for (const std::string& line : lines_of(run_program({"readelf", "-d", file.string()}).out)) {
        const std::size_t open = line.find("Shared library: [");
        if (open != std::string::npos) needed.push_back(line.substr(open + 17, line.find(']') - open - 17));
    }
    return needed;
}

bool is_cxx_runtime(const std::string& symbol) {
    return symbol.starts_with("_Z") || symbol.starts_with("__cxa_") || symbol.starts_with("__gxx_") ||
           symbol.starts_with("_Unwind_");
}

TEST(Install, PutsEverythingUnderThePrefix) {
    const fs::path& prefix = installed_prefix();
    const fs::path program = prefix / "bin" / "scrnconv";
    ASSERT_TRUE(fs::is_regular_file(program));
    EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
    for (const char* page : {"man1/scrnconv.1", "man3/scrnconv.3"}) {
        const fs::path manual = prefix / "share" / "man" / page;
        ASSERT_TRUE(fs::is_regular_file(manual)) << page;
        // The page as written, with the library's version in its title.
        const Bytes source = read_file(fs::path(SCRNCONV_SOURCE_DIR) / "docs" / fs::path(page).filename());
        std::string expected(source.begin(), source.end());
        const std::string placeholder = "@PROJECT_VERSION@";
        const std::size_t at = expected.find(placeholder);
        ASSERT_NE(at, std::string::npos) << page;
        expected.replace(at, placeholder.size(), scrnconv_version());
        const Bytes installed = read_file(manual);
        EXPECT_EQ(std::string(installed.begin(), installed.end()), expected);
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
    EXPECT_EQ(fs::exists(lib / "libscrnconv.a"), kStatic);
    EXPECT_EQ(fs::exists(lib / "libscrnconv.so.2"), kShared);
}

// pkg-config names no library beside scrnconv itself, for either link.
TEST(Install, PkgConfigNamesNothingButTheLibrary) {
    SCRNCONV_NEED_PEER(testing::missing_program("pkg-config", "pkgconf"));
    const std::string pkg_config =
        "PKG_CONFIG_PATH=" + (library_folder() / "pkgconfig").string() + " pkg-config --libs ";
    for (const char* flags : {"", "--static "}) {
        const ProcessResult libs = run_program({"/bin/sh", "-c", pkg_config + flags + "scrnconv"});
        ASSERT_EQ(libs.exit_status, 0) << libs.err;
        std::istringstream words(libs.out);
        for (std::string word; words >> word;) {
            EXPECT_TRUE(word == "-lscrnconv" || word.starts_with("-L")) << flags << "names " << word;
        }
    }
}

// The archive leaves nothing to the C++ runtime (no operator new,
// exceptions, type information or guarded statics); the shared library
// records neither the C++ runtime nor libgcc_s and exports the C functions
// alone, under its major version's name.
TEST(Install, LibrariesNeedOnlyTheCLibraryAndExportTheCInterface) {
    SCRNCONV_NEED_PEER(testing::missing_program("nm", "binutils"));
    const fs::path lib = library_folder();
    if (kStatic) {
        const std::string archive = (lib / "libscrnconv.a").string();
        std::set<std::string> defined;
        for (const std::string& line : lines_of(run_program({"nm", "--defined-only", archive}).out)) {
            const std::size_t last = line.rfind(' ');
            if (last != std::string::npos && line.find(':') == std::string::npos) defined.insert(line.substr(last + 1));
        }
        const ProcessResult undefined = run_program({"nm", "-u", archive});
        ASSERT_EQ(undefined.exit_status, 0) << undefined.err;
        for (const std::string& line : lines_of(undefined.out)) {
            const std::string symbol = line.substr(line.rfind(' ') + 1);
            if (line.empty() || line.find(':') != std::string::npos || defined.count(symbol) != 0) continue;
            EXPECT_FALSE(is_cxx_runtime(symbol)) << "the archive needs " << symbol;
        }
    }
    if (!kShared) return;
    const fs::path shared = lib / "libscrnconv.so";
    const ProcessResult dynamic = run_program({"readelf", "-d", shared.string()});
    EXPECT_NE(dynamic.out.find("Library soname: [libscrnconv.so.2]"), std::string::npos) << dynamic.out;
    for (const std::string& needed : needed_by(shared)) {
        EXPECT_EQ(needed.find("libstdc++"), std::string::npos) << needed;
        EXPECT_EQ(needed.find("libgcc_s"), std::string::npos) << needed;
    }
    std::size_t exported = 0;
    for (const std::string& line : lines_of(run_program({"nm", "-D", "--defined-only", shared.string()}).out)) {
        const std::string symbol = line.substr(line.rfind(' ') + 1);
        // Sections and the version script's own names carry no code.
        if (line.find(" A ") != std::string::npos) continue;
        ++exported;
        EXPECT_TRUE(symbol.starts_with("scrnconv_")) << "exported: " << line;
    }
    EXPECT_GT(exported, 20u);
}

TEST(Install, InstalledProgramWorksOnItsOwn) {
    // It runs under the launcher, if any, like every other scrnconv of the
    // tests.
    testing::RunOptions installed;
    installed.program = (installed_prefix() / "bin" / "scrnconv").string();
    if (kShared) installed.wrapper = {"env", "LD_LIBRARY_PATH=" + library_folder().string()};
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

// Runs a program built for the machine the tests run on (under the
// launcher too), finding the installed shared library.
ProcessResult run_consumer(const fs::path& program, const std::vector<std::string>& words) {
    std::vector<std::string> command = testing::launcher_words();
    if (kShared) command.insert(command.begin(), {"env", "LD_LIBRARY_PATH=" + library_folder().string()});
    command.push_back(program.string());
    command.insert(command.end(), words.begin(), words.end());
    return run_program(command);
}

// `unpack` of examples/ on the example gives what the program gives.
void expect_unpack_agrees(const fs::path& unpack) {
    ScratchFolder work;
    const std::string example = testing::example_screen_file().string();
    const ProcessResult unpacked = run_consumer(unpack, {example, work.file("library.bmp")});
    ASSERT_EQ(unpacked.exit_status, 0) << unpacked.out << unpacked.err;
    ASSERT_EQ(testing::run_scrnconv({"-b", example, work.file("program.bmp")}).exit_status, 0);
    EXPECT_EQ(read_file(work.path() / "library.bmp"), read_file(work.path() / "program.bmp"));
}

// `pack` of examples/ packs the unpacked example back, and refuses what the
// program refuses, with its message.
void expect_pack_agrees(const fs::path& pack) {
    ScratchFolder work;
    const std::string example = testing::example_screen_file().string();
    ASSERT_EQ(testing::run_scrnconv({"-b", example, work.file("card.bmp")}).exit_status, 0);
    ASSERT_EQ(run_consumer(pack, {work.file("card.bmp"), work.file("library.qz1")}).exit_status, 0);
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
        const ProcessResult library = run_consumer(pack, {work.file(c.name), work.file("out.qz1")});
        const ProcessResult program = testing::run_scrnconv({"-f", work.file(c.name), work.file("out.qz1")});
        EXPECT_EQ(library.exit_status, 1);
        EXPECT_EQ(program.exit_status, 1);
        EXPECT_EQ(library.out, program.out);
        EXPECT_FALSE(fs::exists(work.path() / "out.qz1"));
    }
}

// Whether a program links the library dynamically, and that it needs no
// C++ runtime where it is C.
void expect_links(const fs::path& program, bool shared_library, bool c_program) {
    bool found = false;
    for (const std::string& needed : needed_by(program)) {
        found = found || needed.starts_with("libscrnconv.so");
        if (c_program) {
            EXPECT_EQ(needed.find("libstdc++"), std::string::npos) << program << " needs " << needed;
        }
    }
    EXPECT_EQ(found, shared_library) << program;
}

ProcessResult configure_consumer(const std::string& folder, const fs::path& build) {
    return run_program({SCRNCONV_CMAKE_COMMAND, "-S", std::string(SCRNCONV_SOURCE_DIR) + "/examples/" + folder, "-B",
                        build.string(), "-DCMAKE_PREFIX_PATH=" + installed_prefix().string(),
                        "-DCMAKE_C_COMPILER=" SCRNCONV_C_COMPILER, "-DCMAKE_CXX_COMPILER=" SCRNCONV_CXX_COMPILER,
                        "-DCMAKE_C_FLAGS=" + kConsumerFlags, "-DCMAKE_CXX_FLAGS=" + kConsumerFlags});
}

TEST(Install, CProgramsBuildAgainstBothTargetsWithCMake) {
    ScratchFolder build;
    const ProcessResult configure = configure_consumer("consumer-c", build.path());
    ASSERT_EQ(configure.exit_status, 0) << configure.out << configure.err;
    const ProcessResult built = run_program({SCRNCONV_CMAKE_COMMAND, "--build", build.path().string()});
    ASSERT_EQ(built.exit_status, 0) << built.out << built.err;
    expect_unpack_agrees(build.path() / "unpack");
    expect_links(build.path() / "unpack", kShared, true);
    if (!kStatic) return;
    expect_unpack_agrees(build.path() / "unpack_static");
    expect_links(build.path() / "unpack_static", false, true);
}

TEST(Install, ProgramsInCAndCxxBuildAgainstTheLibraryWithCMake) {
    ScratchFolder build;
    const ProcessResult configure = configure_consumer("consumer", build.path());
    ASSERT_EQ(configure.exit_status, 0) << configure.out << configure.err;
    const ProcessResult built = run_program({SCRNCONV_CMAKE_COMMAND, "--build", build.path().string()});
    ASSERT_EQ(built.exit_status, 0) << built.out << built.err;
    expect_unpack_agrees(build.path() / "unpack");
    expect_pack_agrees(build.path() / "pack");
}

TEST(Install, ProgramsBuildAgainstTheLibraryWithPkgConfig) {
    SCRNCONV_NEED_PEER(testing::missing_program("pkg-config", "pkgconf"));
    ScratchFolder build;
    const std::string pkg_config = "PKG_CONFIG_PATH=" + (library_folder() / "pkgconfig").string() + " pkg-config";
    const std::string cflags = "$(" + pkg_config + " --cflags scrnconv)";
    const std::string libs = "$(" + pkg_config + " --libs scrnconv)";
    // Where both are installed, the linker takes the shared library unless
    // told to take archives: that is how the archive is linked.
    const std::string static_libs = "-Wl,-Bstatic $(" + pkg_config + " --libs --static scrnconv) -Wl,-Bdynamic";
    const std::string examples = std::string(SCRNCONV_SOURCE_DIR) + "/examples/";
    const struct {
        std::string command;
        fs::path program;
        bool shared_library;
        bool c_program;
    } builds[] = {
        {std::string(SCRNCONV_C_COMPILER) + " -std=c99 " + kConsumerFlags + " " + cflags + " " + examples +
             "unpack.c -o " + build.file("unpack") + " " + libs,
         build.path() / "unpack", kShared, true},
        {std::string(SCRNCONV_C_COMPILER) + " -std=c99 " + kConsumerFlags + " " + cflags + " " + examples +
             "unpack.c -o " + build.file("unpack_static") + " " + static_libs,
         build.path() / "unpack_static", false, true},
        {std::string(SCRNCONV_CXX_COMPILER) + " -std=c++20 " + kConsumerFlags + " " + cflags + " " + examples +
             "pack.cpp -o " + build.file("pack") + " " + libs,
         build.path() / "pack", kShared, false},
    };
    for (const auto& b : builds) {
        if (b.program.filename() == "unpack_static" && !kStatic) continue;
        SCOPED_TRACE(b.command);
        const ProcessResult compiled = run_program({"/bin/sh", "-c", b.command});
        ASSERT_EQ(compiled.exit_status, 0) << compiled.out << compiled.err;
        expect_links(b.program, b.shared_library, b.c_program);
        if (b.c_program) {
            expect_unpack_agrees(b.program);
        } else {
            expect_pack_agrees(b.program);
        }
    }
}

} // namespace
} // namespace scrnconv
