// SPDX-License-Identifier: MIT
// scrnconv as its user meets it: the words on its command line, the messages
// and exit status it ends with, and the files it leaves behind. Every run is
// the built program in a process of its own; with SCRNCONV_TEST_EXECUTABLE
// and SCRNCONV_TEST_LAUNCHER the same tests run a Windows build under Wine,
// expecting its console's line ends and skipping only what Unix alone has.
#include "scrnconv/scrnconv.hpp"

#include "bitmap.hpp"
#include "bmp_model.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using scrnconv::Bitmap;
using scrnconv::bitmap_create;
using scrnconv::bitmap_fill;
using scrnconv::bitmap_read_bmp;
using scrnconv::bitmap_set_pixel;
using scrnconv::bitmap_write_bmp;
using scrnconv::BitmapPtr;
using scrnconv::testing::Bytes;
using scrnconv::testing::console;
using scrnconv::testing::example_screen_file;
using scrnconv::testing::ProcessResult;
using scrnconv::testing::read_file;
using scrnconv::testing::run_scrnconv;
using scrnconv::testing::run_scrnconv_fed;
using scrnconv::testing::ScratchFolder;
using scrnconv::testing::write_file;

const std::string kUsage =
    "Use: SCRNCONV -b finale.qz? output.bmp\n"
    "  or SCRNCONV -f input.bmp finale.qz?\n"
    "\n"
    "You can also use this util for changing\n"
    "preview1.qz1 and preview2.qz1\n"
    "\n";
const std::string kUnpacked = "Decompressing...\nDone!\n";
const std::string kPacked = "Compressing...\nDone.\n";
const std::string kCantOpenScreen = "Cannot open input file for reading!\n";
const std::string kCantReadScreen = "Can't read input file!\n";
const std::string kCantSaveBitmap = "Decompressing...\nCan't save bitmap file!\n";
const std::string kNoBitmap = "Can't find input bitmap, or not 16 colours!\n";
const std::string kWrongSize = "Input bitmap should be 320x200 16 colours!\n";
const std::string kCantOpenOutput = "Can't open output file for writing!\n";
const std::string kCantWriteOutput = "Compressing...\nCan't write output file!\n";
const std::string kTooMany = "Too many parameters, give one input and one output!\n";
const std::string kBmpInput = "Input file is a BMP file, use -f to pack it!\n";
std::string not_a_screen_file(const std::string& kind) {
    return "Input file is a " + kind + " file, not a screen file!\n";
}
const std::string kPaletteWarning = "Warning: the palette is not the 16 colours in order, colours may have changed!\n";

// A file that begins with these bytes, then 40 of a picture's.
Bytes signed_file(const std::string& signature) {
    Bytes file(signature.begin(), signature.end());
    for (std::size_t i = 0; i < 40; ++i) file.push_back(static_cast<std::uint8_t>(i * 37));
    return file;
}

// 118 bytes of headers and palette, then 200 rows of 160 bytes.
constexpr std::size_t kScreenBmpBytes = 118 + 160 * 200;

::testing::AssertionResult same_bytes(const Bytes& actual, const Bytes& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    const auto at = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                         << " were expected; first difference at offset "
                                         << (at.first - actual.begin());
}

std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) line += " '" + word + "'";
    return line;
}

Bytes bmp_of(const Bitmap& bitmap) {
    Bytes file;
    EXPECT_TRUE(bitmap_write_bmp(bitmap, file));
    return file;
}

Bytes blank_bmp(std::int32_t width, std::int32_t height) {
    const BitmapPtr bitmap = bitmap_create(width, height);
    EXPECT_TRUE(bitmap);
    return bitmap ? bmp_of(*bitmap) : Bytes{};
}

// Blocks of colour give long streaks and a band of noise gives stretches
// without four equal bytes, so a packed picture holds both kinds of run.
Bytes drawn_bmp(std::uint32_t seed) {
    const BitmapPtr picture = bitmap_create(320, 200);
    EXPECT_TRUE(picture);
    if (!picture) return {};
    std::mt19937 random(seed);
    auto below = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    for (int block = 0; block < 40; ++block) {
        const int x = below(320);
        const int y = below(200);
        bitmap_fill(*picture, x, y, x + below(120), y + below(80), below(16));
    }
    const int band = below(150);
    for (int y = band; y < band + 40; ++y) {
        for (int x = 0; x < 320; ++x) bitmap_set_pixel(*picture, x, y, below(16));
    }
    return bmp_of(*picture);
}

void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint32_t get_u32(const Bytes& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
    return value;
}

// A proper 320 x 200 BMP with 8 bits a pixel and a 256-entry palette: a
// real picture, just not one of 16 colours.
Bytes eight_bit_bmp() {
    Bytes bmp(54 + 256 * 4 + 320 * 200, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    put_u32(bmp, 2, static_cast<std::uint32_t>(bmp.size()));
    put_u32(bmp, 10, 54 + 256 * 4);
    put_u32(bmp, 14, 40);
    put_u32(bmp, 18, 320);
    put_u32(bmp, 22, 200);
    bmp[26] = 1;
    bmp[28] = 8;
    put_u32(bmp, 34, 320 * 200);
    put_u32(bmp, 46, 256);
    for (std::size_t i = 0; i < 256; ++i)
        bmp[54 + 4 * i] = bmp[55 + 4 * i] = bmp[56 + 4 * i] = static_cast<std::uint8_t>(i);
    for (std::size_t i = 0; i < 320 * 200; ++i) bmp[54 + 256 * 4 + i] = static_cast<std::uint8_t>(i % 16);
    return bmp;
}

// The same picture with gap bytes between the palette and the pixel rows;
// the pixel data offset says where the rows begin.
Bytes with_gap(const Bytes& bmp, std::size_t gap) {
    const std::uint32_t offset = get_u32(bmp, 10);
    Bytes moved(bmp.begin(), bmp.begin() + offset);
    moved.insert(moved.end(), gap, 0xEE);
    moved.insert(moved.end(), bmp.begin() + offset, bmp.end());
    put_u32(moved, 2, static_cast<std::uint32_t>(moved.size()));
    put_u32(moved, 10, offset + static_cast<std::uint32_t>(gap));
    return moved;
}

// The example as the program unpacks it; ExampleUnpacksAndPacksBack holds
// it to the example screen file.
const Bytes& unpacked_example() {
    static const Bytes bytes = [] {
        ScratchFolder folder;
        const std::string bmp = folder.file("testcard.bmp");
        const ProcessResult run = run_scrnconv({"-b", example_screen_file().string(), bmp});
        EXPECT_EQ(run.out, console(kUnpacked));
        return fs::exists(bmp) ? read_file(bmp) : Bytes{};
    }();
    return bytes;
}

const Bytes& example_bytes() {
    static const Bytes bytes = read_file(example_screen_file());
    return bytes;
}

// Everything in a folder: each file with its bytes, each folder as none.
using Contents = std::map<std::string, std::optional<Bytes>>;

// The names whose entries differ between two folder listings.
std::string differences(const Contents& expected, const Contents& actual) {
    std::string names;
    for (const auto& [name, entry] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end()) {
            names += " " + name + " (gone)";
        } else if (found->second != entry) {
            names += " " + name + " (changed)";
        }
    }
    for (const auto& [name, entry] : actual) {
        if (!expected.contains(name)) names += " " + name + " (appeared)";
    }
    return names;
}

// A scratch folder for a table of runs. A word "@name" stands for the path
// of name in the folder, whether or not it exists; every other word goes to
// the program as it is.
class Workspace {
public:
    void add_file(const std::string& name, const Bytes& bytes) { write_file(folder_.path() / name, bytes); }
    void add_folder(const std::string& name) { fs::create_directory(folder_.path() / name); }

    [[nodiscard]] std::vector<std::string> words(const std::vector<std::string>& tokens) const {
        std::vector<std::string> words;
        for (const auto& token : tokens) {
            words.push_back(token.starts_with('@') ? folder_.file(token.substr(1)) : token);
        }
        return words;
    }

    [[nodiscard]] Contents contents() const {
        Contents contents;
        for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
            const std::string name = fs::relative(entry.path(), folder_.path()).string();
            contents[name] = entry.is_directory() ? std::nullopt : std::optional<Bytes>(read_file(entry.path()));
        }
        return contents;
    }

private:
    ScratchFolder folder_;
};

const Bytes kSentinel = {'l', 'e', 'a', 'v', 'e', ' ', 'm', 'e', '\n'};

struct FailureCase {
    std::vector<std::string> words;
    std::string out;
};

// Every failure ends with one message on standard output and status 1, and
// touches no file: nothing is created, and an existing output file keeps its
// bytes.
void expect_failures(const std::vector<FailureCase>& cases) {
    Workspace workspace;
    workspace.add_file("screen", example_bytes());
    workspace.add_file("picture", drawn_bmp(7));
    workspace.add_file("8bit", eight_bit_bmp());
    workspace.add_file("tall", blank_bmp(320, 201));
    workspace.add_file("rotated", blank_bmp(200, 320));
    // An OS/2 1.x file: its information header is 12 bytes.
    Bytes os2 = eight_bit_bmp();
    put_u32(os2, 14, 12);
    workspace.add_file("os2", os2);
    for (const auto& [name, signature] :
         std::initializer_list<std::pair<const char*, std::string>>{{"png", std::string("\x89PNG\r\n\x1A\n", 8)},
                                                                    {"gif87", "GIF87a"},
                                                                    {"gif89", "GIF89a"},
                                                                    {"jpeg", "\xFF\xD8\xFF"},
                                                                    {"webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)},
                                                                    {"tiff-ii", std::string("II*\0", 4)},
                                                                    {"tiff-mm", std::string("MM\0*", 4)}}) {
        workspace.add_file(name, signed_file(signature));
    }
    workspace.add_file("out", kSentinel);
    workspace.add_folder("folder");
    const Contents before = workspace.contents();

    for (const auto& c : cases) {
        const auto words = workspace.words(c.words);
        SCOPED_TRACE("scrnconv" + joined(words));
        const ProcessResult run = run_scrnconv(words);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, console(c.out));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(differences(before, workspace.contents()), "");
    }
}

TEST(Failures, ReportOneMessageAndLeaveFilesAlone) {
    auto invalid = [](const std::string& option, const std::string& input) {
        return FailureCase{{option, input, "@out"}, "Invalid parameter " + option + "!\n"};
    };
    expect_failures({
        // Too few words: the usage text, whatever the words are.
        {{}, kUsage},
        {{"-b"}, kUsage},
        {{"-b", "@screen"}, kUsage},
        {{"-f", "@picture"}, kUsage},
        {{"-x", "@screen"}, kUsage},
        // The option must be a whole word; it is echoed exactly, never used
        // as a format.
        invalid("-x", "@screen"),
        invalid("-bx", "@screen"),
        invalid("b", "@screen"),
        invalid("--b", "@screen"),
        invalid("-b ", "@screen"),
        invalid("", "@screen"),
        invalid("-fb", "@picture"),
        invalid("-%s%n%d", "@picture"),
        invalid("100%", "@picture"),
        // A word too many: a pattern the shell expanded into several names,
        // or a name with a space in it. The option is looked at first.
        {{"-b", "@screen", "@new.bmp", "@out"}, kTooMany},
        {{"-f", "@picture", "@new.qz1", "@out", "more"}, kTooMany},
        {{"-B", "@screen", "@out", ""}, kTooMany},
        {{"-x", "@screen", "@out", "more"}, "Invalid parameter -x!\n"},
        // The names the wrong way round: a BMP file given to -b, whatever
        // kind of BMP file, is refused before anything is read or written.
        {{"-b", "@picture", "@out"}, kBmpInput},
        {{"-b", "@picture", "@new.qz1"}, kBmpInput},
        {{"-b", "@8bit", "@out"}, kBmpInput},
        {{"-b", "@os2", "@out"}, kBmpInput},
        // Other kinds of picture file, by their signatures, would unpack as
        // noise: refused before anything is written.
        {{"-b", "@png", "@out"}, not_a_screen_file("PNG")},
        {{"-b", "@png", "@new.bmp"}, not_a_screen_file("PNG")},
        {{"-b", "@gif87", "@out"}, not_a_screen_file("GIF")},
        {{"-b", "@gif89", "@out"}, not_a_screen_file("GIF")},
        {{"-b", "@jpeg", "@out"}, not_a_screen_file("JPEG")},
        {{"-b", "@webp", "@out"}, not_a_screen_file("WebP")},
        {{"-b", "@tiff-ii", "@out"}, not_a_screen_file("TIFF")},
        {{"-b", "@tiff-mm", "@out"}, not_a_screen_file("TIFF")},
        // Unpacking.
        {{"-b", "@missing", "@new.bmp"}, kCantOpenScreen},
        {{"-b", "@missing", "@out"}, kCantOpenScreen},
        {{"-b", "@folder", "@new.bmp"}, kCantOpenScreen},
        {{"-b", "@screen", "@missing/new.bmp"}, kCantSaveBitmap},
        {{"-b", "@screen", "@folder"}, kCantSaveBitmap},
        // Packing.
        {{"-f", "@missing", "@out"}, kNoBitmap},
        {{"-f", "@folder", "@out"}, kNoBitmap},
        {{"-f", "@screen", "@out"}, kNoBitmap},
        {{"-f", "@8bit", "@out"}, kNoBitmap},
        {{"-f", "@8bit", "@new.qz1"}, kNoBitmap},
        {{"-f", "@tall", "@out"}, kWrongSize},
        {{"-f", "@tall", "@new.qz1"}, kWrongSize},
        {{"-f", "@rotated", "@out"}, kWrongSize},
        {{"-f", "@picture", "@missing/new.qz1"}, kCantOpenOutput},
        {{"-f", "@picture", "@folder"}, kCantOpenOutput},
    });
}

TEST(Failures, ReadErrorsAndFullDisksOfUnixDevices) {
    SCRNCONV_SKIP_FOR_WINDOWS_PROGRAM("a Windows program has no /proc/self/mem or /dev/full");
    expect_failures({
        // Reading this from offset 0 fails: a read error, not an empty file.
        {{"-b", "/proc/self/mem", "@new.bmp"}, kCantReadScreen},
        {{"-b", "/proc/self/mem", "@out"}, kCantReadScreen},
        {{"-f", "/proc/self/mem", "@out"}, kNoBitmap},
        {{"-b", "@screen", "/dev/full"}, kCantSaveBitmap},
        {{"-f", "@picture", "/dev/full"}, kCantWriteOutput},
    });
}

struct ConversionCase {
    std::vector<std::string> words;
    std::string out;
    std::string written; // the one file that changes
    const Bytes* bytes;  // what it holds afterwards
};

// A conversion that succeeds prints its two lines, exits with 0 and creates
// or replaces exactly one file: the output.
void expect_conversions(const std::vector<ConversionCase>& cases) {
    for (const auto& c : cases) {
        Workspace workspace;
        workspace.add_file("screen", example_bytes());
        workspace.add_file("picture", unpacked_example());
        workspace.add_file("out", kSentinel);
        Contents expected = workspace.contents();
        expected[c.written] = *c.bytes;

        const auto words = workspace.words(c.words);
        SCOPED_TRACE("scrnconv" + joined(words));
        const ProcessResult run = run_scrnconv(words);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.out, console(c.out));
        EXPECT_EQ(run.err, "");
        const Contents after = workspace.contents();
        EXPECT_EQ(differences(expected, after), "");
        if (after.contains(c.written) && after.at(c.written)) {
            EXPECT_TRUE(same_bytes(*after.at(c.written), *c.bytes));
        }
    }
}

TEST(Conversions, WriteTheOutputAndNothingElse) {
    expect_conversions({
        {{"-b", "@screen", "@new.bmp"}, kUnpacked, "new.bmp", &unpacked_example()},
        {{"-B", "@screen", "@new.bmp"}, kUnpacked, "new.bmp", &unpacked_example()},
        {{"-b", "@screen", "@out"}, kUnpacked, "out", &unpacked_example()},
        {{"-b", "@screen", "@screen"}, kUnpacked, "screen", &unpacked_example()},
        {{"-f", "@picture", "@new.qz1"}, kPacked, "new.qz1", &example_bytes()},
        {{"-F", "@picture", "@new.qz1"}, kPacked, "new.qz1", &example_bytes()},
        {{"-f", "@picture", "@out"}, kPacked, "out", &example_bytes()},
        {{"-f", "@picture", "@picture"}, kPacked, "picture", &example_bytes()},
    });
}

// Only another kind of file's own marks make -b refuse a file: a screen
// file that begins with "BM", or with what is nearly another signature, is
// unpacked as any other, and so is one too short to tell (the 18 bytes that
// would say a BMP file is one are not there). A BMP file that comes through
// a pipe is refused like one on disk.
TEST(Conversions, OnlyAnotherKindsMarksMakeUnpackingRefuseIt) {
    Bytes begins_bm = example_bytes();
    begins_bm[0] = 'B';
    begins_bm[1] = 'M';
    put_u32(begins_bm, 14, 41); // no information header is 41 bytes
    const Bytes short_bm = {'B', 'M', 0, 0, 0x85, 1, 2, 3, 4, 5, 6, 0, 0, 0, 40, 0, 0};
    const Bytes files[] = {begins_bm,
                           short_bm,
                           signed_file("GIF88a"),
                           signed_file(std::string("RIFF\x10\0\0\0WAVEfmt ", 16)),
                           Bytes{0xFF, 0xD8},
                           signed_file(std::string("\x89PNG\r\n\x1A", 7)),
                           signed_file(std::string("II+\0", 4))};
    for (const Bytes& file : files) {
        SCOPED_TRACE(std::to_string(file.size()) + " bytes, first " + std::to_string(file[0]));
        const Bytes expected = scrnconv::screen_to_bmp(file).value;
        ScratchFolder folder;
        write_file(folder.path() / "in.qz1", file);
        const ProcessResult run = run_scrnconv({"-b", folder.file("in.qz1"), folder.file("out.bmp")});
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.out, console(kUnpacked));
        ASSERT_TRUE(fs::exists(folder.path() / "out.bmp"));
        EXPECT_TRUE(same_bytes(read_file(folder.path() / "out.bmp"), expected));
    }
}

TEST(Conversions, UnpackingRefusesABmpFileThroughAPipe) {
    SCRNCONV_SKIP_FOR_WINDOWS_PROGRAM("a pipe as /dev/stdin is Unix only");
    ScratchFolder folder;
    const ProcessResult piped = run_scrnconv_fed({"-b", "/dev/stdin", folder.file("out.bmp")}, unpacked_example());
    EXPECT_EQ(piped.exit_status, 1);
    EXPECT_EQ(piped.out, console(kBmpInput));
    EXPECT_FALSE(fs::exists(folder.path() / "out.bmp"));
}

TEST(Conversions, EndlessZerosUnpackToABlankPicture) {
    SCRNCONV_SKIP_FOR_WINDOWS_PROGRAM("a Windows program has no /dev/zero");
    const Bytes blank = blank_bmp(320, 200);
    // A size field of 0 makes every bit a plane of its own: the first run
    // of zero bytes ends the fourth plane and leaves the picture colour 0.
    expect_conversions({{{"-b", "/dev/zero", "@new.bmp"}, kUnpacked, "new.bmp", &blank}});
}

TEST(RoundTrips, ExampleUnpacksAndPacksBack) {
    const Bytes& bmp = unpacked_example();
    ASSERT_EQ(bmp.size(), kScreenBmpBytes);
    BitmapPtr picture;
    ASSERT_EQ(bitmap_read_bmp(bmp, picture), scrnconv::BmpRefusal::none);
    EXPECT_EQ(picture->width, 320);
    EXPECT_EQ(picture->height, 200);

    ScratchFolder folder;
    write_file(folder.path() / "testcard.bmp", bmp);
    const ProcessResult run = run_scrnconv({"-f", folder.file("testcard.bmp"), folder.file("testcard.qz1")});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, console(kPacked));
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(same_bytes(read_file(folder.path() / "testcard.qz1"), example_bytes()));
}

// Packing, unpacking and packing again: the screen file must unpack to the
// very picture it was packed from, and pack the same way twice.
TEST(RoundTrips, DrawnPictureSurvivesPackUnpackPack) {
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ScratchFolder folder;
        const Bytes drawn = drawn_bmp(seed);
        write_file(folder.path() / "drawn.bmp", drawn);

        const std::vector<std::vector<std::string>> steps = {
            {"-f", folder.file("drawn.bmp"), folder.file("first.qz1")},
            {"-b", folder.file("first.qz1"), folder.file("back.bmp")},
            {"-f", folder.file("back.bmp"), folder.file("second.qz1")},
        };
        for (const auto& words : steps) {
            const ProcessResult run = run_scrnconv(words);
            EXPECT_EQ(run.exit_status, 0) << joined(words);
            EXPECT_EQ(run.out, console(words[0] == "-f" ? kPacked : kUnpacked)) << joined(words);
            EXPECT_EQ(run.err, "") << joined(words);
        }
        ASSERT_TRUE(fs::exists(folder.path() / "second.qz1"));
        EXPECT_TRUE(same_bytes(read_file(folder.path() / "back.bmp"), drawn));
        EXPECT_TRUE(same_bytes(read_file(folder.path() / "second.qz1"), read_file(folder.path() / "first.qz1")));
    }
}

// -f packs pixel values, whatever the palette says; when a value the
// picture uses has an entry that is not its colour (an editor sorted or
// trimmed the palette), it warns on standard error, after "Done.", and the
// screen file is the same.
TEST(Conversions, PackingWarnsOfAPaletteOutOfOrder) {
    constexpr std::size_t kPalette = 54;
    const auto entry = [](Bytes& bmp, std::size_t v, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        bmp[kPalette + 4 * v] = blue;
        bmp[kPalette + 4 * v + 1] = green;
        bmp[kPalette + 4 * v + 2] = red;
    };
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
        bool warns;
    };
    const std::vector<Case> cases = {
        {"the palette -b writes", [](Bytes&) {}, false},
        {"in full range",
         [&](Bytes& bmp) {
             for (std::size_t i = 0; i < 64; ++i) {
                 if (i % 4 != 3)
                     bmp[kPalette + i] = static_cast<std::uint8_t>(bmp[kPalette + i] | bmp[kPalette + i] >> 6);
             }
         },
         false},
        {"two entries swapped",
         [&](Bytes& bmp) {
             entry(bmp, 1, 0xA8, 0, 0);
             entry(bmp, 4, 0, 0, 0xA8);
         },
         true},
        {"an entry with its forms mixed", [&](Bytes& bmp) { entry(bmp, 9, 0x54, 0x54, 0xFF); }, true},
        {"an entry of a value no pixel uses", [&](Bytes& bmp) { entry(bmp, 5, 1, 2, 3); }, false},
        {"an entry beyond the colours used",
         [&](Bytes& bmp) {
             put_u32(bmp, 46, 2);
             entry(bmp, 4, 0, 0, 0xA8);
         },
         false},
        {"an entry cut by the pixel data",
         [&](Bytes& bmp) {
             put_u32(bmp, 10, static_cast<std::uint32_t>(kPalette + 4 * 4 + 2));
             entry(bmp, 4, 0, 0, 0xA8);
         },
         false},
    };
    // The example's picture without colour 5, so that its entry is one no
    // pixel uses.
    Bytes pixels(SCRNCONV_PIXELS);
    const Bytes& screen = example_bytes();
    ASSERT_EQ(scrnconv_unpack(screen.data(), screen.size(), pixels.data()), SCRNCONV_OK);
    std::replace(pixels.begin(), pixels.end(), std::uint8_t{5}, std::uint8_t{13});
    ASSERT_NE(std::count(pixels.begin(), pixels.end(), 4), 0);
    Bytes bmp(SCRNCONV_BMP_SIZE);
    std::size_t size = 0;
    ASSERT_EQ(scrnconv_pixels_to_bmp(pixels.data(), bmp.data(), bmp.size(), &size), SCRNCONV_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes changed = bmp;
        c.change(changed);
        ScratchFolder folder;
        write_file(folder.path() / "in.bmp", changed);
        const ProcessResult run = run_scrnconv({"-f", folder.file("in.bmp"), folder.file("out.qz1")});
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.out, console(kPacked));
        EXPECT_EQ(run.err, c.warns ? console(kPaletteWarning) : "");
        EXPECT_TRUE(same_bytes(read_file(folder.path() / "out.qz1"), scrnconv::bmp_to_screen(changed).value));
    }
}

// Through a pipe the pixel rows can only be reached by reading forward, also
// across bytes between the palette and the rows.
TEST(Conversions, PackABitmapReadThroughAPipe) {
    SCRNCONV_SKIP_FOR_WINDOWS_PROGRAM("a pipe as /dev/stdin is Unix only");
    for (const std::size_t gap : {std::size_t{0}, std::size_t{37}}) {
        SCOPED_TRACE("gap of " + std::to_string(gap) + " bytes before the rows");
        ScratchFolder folder;
        const Bytes bmp = with_gap(unpacked_example(), gap);
        write_file(folder.path() / "picture.bmp", bmp);

        const ProcessResult direct = run_scrnconv({"-f", folder.file("picture.bmp"), folder.file("direct.qz1")});
        EXPECT_EQ(direct.exit_status, 0);
        EXPECT_EQ(direct.out, console(kPacked));
        const ProcessResult piped = run_scrnconv_fed({"-f", "/dev/stdin", folder.file("piped.qz1")}, bmp);
        EXPECT_EQ(piped.exit_status, 0);
        EXPECT_EQ(piped.out, console(kPacked));
        EXPECT_EQ(piped.err, "");

        ASSERT_TRUE(fs::exists(folder.path() / "piped.qz1"));
        EXPECT_TRUE(same_bytes(read_file(folder.path() / "piped.qz1"), read_file(folder.path() / "direct.qz1")));
        EXPECT_TRUE(same_bytes(read_file(folder.path() / "piped.qz1"), example_bytes()));
    }
}

} // namespace
