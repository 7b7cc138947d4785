// SPDX-License-Identifier: MIT
// scrnconv's BMP files and other programs', both ways. What netpbm's
// ppmtobmp and ImageMagick write in 4 bits a pixel loads with the colours
// their palettes give, and packs; their other shapes (8 and 24 bits a pixel,
// run-length coding, rows stored top row first) are refused with the
// program's message. What scrnconv -b writes reads back exactly in netpbm's
// bmptopnm, in ImageMagick and in Python's Pillow, and the README's picture
// is that file as a PNG.
//
// A test whose tool is missing is skipped, or fails when
// SCRNCONV_REQUIRE_PEERS=1 (as in CI, which installs the tools). Each test's
// group is named for the Debian packages it needs (python3_pil for
// python3-pil), so that the list of skipped tests that ctest prints says
// what to install.
#include "bitmap.hpp"
#include "bmp_builder.hpp"
#include "bytes.hpp"
#include "reference_decoder.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace scrnconv {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::console;
using testing::ProcessResult;
using testing::read_file;
using testing::run_program;
using testing::run_scrnconv;
using testing::ScratchFolder;
using testing::write_file;

using Rgb = std::array<std::uint8_t, 3>;

// Red, green and blue of each colour number, as the palette that -b writes
// must give them: 0xA8 for each of bits 2 (red), 1 (green) and 0 (blue),
// 0x54 more for bit 3, and brown rather than dark yellow for colour 6.
const std::array<Rgb, 16> kColours = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xA8},
    {0x00, 0xA8, 0x00},
    {0x00, 0xA8, 0xA8},
    {0xA8, 0x00, 0x00},
    {0xA8, 0x00, 0xA8},
    {0xA8, 0x54, 0x00},
    {0xA8, 0xA8, 0xA8},
    {0x54, 0x54, 0x54},
    {0x54, 0x54, 0xFC},
    {0x54, 0xFC, 0x54},
    {0x54, 0xFC, 0xFC},
    {0xFC, 0x54, 0x54},
    {0xFC, 0x54, 0xFC},
    {0xFC, 0xFC, 0x54},
    {0xFC, 0xFC, 0xFC},
}};

const std::string kPacked = "Compressing...\nDone.\n";
const std::string kUnpacked = "Decompressing...\nDone!\n";
const std::string kNoBitmap = "Can't find input bitmap, or not 16 colours!\n";

// A picture as colour numbers, row by row from the top.
struct Picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> colours;
    [[nodiscard]] int at(std::int32_t x, std::int32_t y) const {
        return colours[static_cast<std::size_t>(y * width + x)];
    }
};

// A picture as colours, row by row from the top.
struct RgbPicture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<Rgb> pixels;
};

// The example screen file, unpacked by the plain reference decoder rather
// than by the program under test. It uses all 16 colours.
Picture test_card() {
    const testing::ReferencePicture decoded = testing::reference_decode(read_file(testing::example_screen_file()));
    return {320, 200, {decoded.colours.begin(), decoded.colours.end()}};
}

// 13 pixels a row make 7 bytes, padded to 8 in a BMP file.
Picture small_picture() {
    Picture picture{13, 7, {}};
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            picture.colours.push_back(static_cast<std::uint8_t>((3 * x + 5 * y) % 16));
        }
    }
    return picture;
}

RgbPicture in_colours(const Picture& picture) {
    RgbPicture rgb{picture.width, picture.height, {}};
    for (const std::uint8_t colour : picture.colours) rgb.pixels.push_back(kColours[colour]);
    return rgb;
}

Bytes ppm_of(const RgbPicture& picture) {
    const std::string header =
        "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
    Bytes ppm(header.begin(), header.end());
    for (const Rgb& pixel : picture.pixels) ppm.insert(ppm.end(), pixel.begin(), pixel.end());
    return ppm;
}

// A binary PPM with 8-bit samples, as the readers write it; none otherwise.
std::optional<RgbPicture> parse_ppm(const std::string& ppm) {
    std::size_t pos = 0;
    auto skip_space = [&] {
        while (pos < ppm.size()) {
            if (ppm[pos] == '#') {
                while (pos < ppm.size() && ppm[pos] != '\n') ++pos;
            } else if (std::isspace(static_cast<unsigned char>(ppm[pos])) != 0) {
                ++pos;
            } else {
                break;
            }
        }
    };
    auto number = [&]() -> long {
        skip_space();
        long value = -1;
        for (; pos < ppm.size() && std::isdigit(static_cast<unsigned char>(ppm[pos])) != 0; ++pos) {
            value = (value < 0 ? 0 : value * 10) + (ppm[pos] - '0');
        }
        return value;
    };
    if (!ppm.starts_with("P6")) return std::nullopt;
    pos = 2;
    const long width = number();
    const long height = number();
    const long maxval = number();
    if (width <= 0 || height <= 0 || maxval != 255 || pos >= ppm.size()) return std::nullopt;
    ++pos; // the one whitespace byte before the samples
    const auto count = static_cast<std::size_t>(width * height);
    if (ppm.size() - pos != 3 * count) return std::nullopt;
    RgbPicture picture{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), {}};
    for (std::size_t i = 0; i < count; ++i, pos += 3) {
        picture.pixels.push_back({static_cast<std::uint8_t>(ppm[pos]), static_cast<std::uint8_t>(ppm[pos + 1]),
                                  static_cast<std::uint8_t>(ppm[pos + 2])});
    }
    return picture;
}

std::string describe(const Rgb& rgb) {
    std::ostringstream text;
    text << "(" << int{rgb[0]} << ", " << int{rgb[1]} << ", " << int{rgb[2]} << ")";
    return text.str();
}

::testing::AssertionResult same_pixels(const std::optional<RgbPicture>& got, const RgbPicture& expected) {
    if (!got) return ::testing::AssertionFailure() << "no binary PPM with 8-bit samples";
    if (got->width != expected.width || got->height != expected.height) {
        return ::testing::AssertionFailure() << got->width << " x " << got->height << " where " << expected.width
                                             << " x " << expected.height << " was expected";
    }
    std::size_t wrong = 0;
    std::size_t first = 0;
    for (std::size_t i = expected.pixels.size(); i-- > 0;) {
        if (got->pixels[i] != expected.pixels[i]) {
            ++wrong;
            first = i;
        }
    }
    if (wrong == 0) return ::testing::AssertionSuccess();
    const auto width = static_cast<std::size_t>(expected.width);
    return ::testing::AssertionFailure() << wrong << " pixels differ; the first, " << first % width << ", "
                                         << first / width << ", is " << describe(got->pixels[first]) << " where "
                                         << describe(expected.pixels[first]) << " was expected";
}

using testing::put_u32;
using testing::u16_at;
using testing::u32_at;

// The header fields of a BMP file that decide whether the program reads it.
struct BmpShape {
    std::uint32_t info_size = 0;
    std::int32_t height = 0;
    std::uint16_t bits = 0;
    std::uint32_t compression = 0;
};

BmpShape shape_of(const Bytes& bmp) {
    if (bmp.size() < 54) return {};
    return {u32_at(bmp, 14), static_cast<std::int32_t>(u32_at(bmp, 22)), u16_at(bmp, 28), u32_at(bmp, 30)};
}

// The palette of a BMP file as its readers take it: the entries after the
// information header, as many as "colours used" says, all 2^bits for 0.
std::vector<Rgb> palette_of(const Bytes& bmp) {
    const BmpShape shape = shape_of(bmp);
    std::uint32_t entries = u32_at(bmp, 46);
    if (entries == 0) entries = 1u << shape.bits;
    std::vector<Rgb> palette;
    for (std::size_t i = 0, at = 14 + shape.info_size; i < entries && at + 4 <= bmp.size(); ++i, at += 4) {
        palette.push_back({bmp[at + 2], bmp[at + 1], bmp[at]});
    }
    return palette;
}

// Each pixel of a loaded bitmap in the colour that the file's own palette
// gives its pixel value: what the writer meant the picture to look like.
RgbPicture through_palette(const Bitmap& bitmap, const std::vector<Rgb>& palette) {
    RgbPicture rgb{bitmap.width, bitmap.height, {}};
    for (std::int32_t y = 0; y < bitmap.height; ++y) {
        for (std::int32_t x = 0; x < bitmap.width; ++x) {
            const auto value = static_cast<std::size_t>(bitmap_get_pixel(bitmap, x, y));
            rgb.pixels.push_back(value < palette.size() ? palette[value] : Rgb{1, 2, 3});
        }
    }
    return rgb;
}

Picture colour_numbers(const Bitmap& bitmap) {
    Picture picture{bitmap.width, bitmap.height, {}};
    for (std::int32_t y = 0; y < bitmap.height; ++y) {
        for (std::int32_t x = 0; x < bitmap.width; ++x) {
            picture.colours.push_back(static_cast<std::uint8_t>(bitmap_get_pixel(bitmap, x, y)));
        }
    }
    return picture;
}

// A written BMP file, taken from the tool's standard output.
Bytes written_by(const std::vector<std::string>& command) {
    const ProcessResult run = run_program(command);
    EXPECT_EQ(run.exit_status, 0) << command[0] << ": " << run.err;
    return Bytes(run.out.begin(), run.out.end());
}

std::string netpbm_missing() {
    std::string why = testing::missing_program("ppmtobmp", "netpbm");
    return why.empty() ? testing::missing_program("bmptopnm", "netpbm") : why;
}

// The 16 colours in order, one pixel each: as ppmtobmp's -mapfile, the
// palette it writes, so that its pixel values are the colour numbers.
Bytes colour_map() { return ppm_of({16, 1, {kColours.begin(), kColours.end()}}); }

// A tool that writes 4-bit BMP files, and the shape it writes.
struct Writer {
    std::string name;
    std::function<std::string()> missing;
    // The command that writes the BMP file of a PPM file to standard output,
    // given the PPM file and the colour map.
    std::function<std::vector<std::string>(const std::string&, const std::string&)> command;
    std::uint32_t info_size;
    // True when its pixel values are the colour numbers.
    bool keeps_colour_numbers;
};

const std::vector<Writer>& four_bit_writers() {
    static const std::vector<Writer> writers = {
        {"ppmtobmp -bpp 4", netpbm_missing,
         [](const std::string& ppm, const std::string&) {
             return std::vector<std::string>{"ppmtobmp", "-bpp", "4", ppm};
         },
         40, false},
        {"ppmtobmp -bpp 4 -mapfile", netpbm_missing,
         [](const std::string& ppm, const std::string& map) {
             return std::vector<std::string>{"ppmtobmp", "-bpp", "4", "-mapfile=" + map, ppm};
         },
         40, true},
        {"convert -type Palette -colors 16 BMP3:", testing::missing_imagemagick,
         [](const std::string& ppm, const std::string&) {
             return std::vector<std::string>{"convert", ppm, "-type", "Palette", "-colors", "16", "BMP3:-"};
         },
         40, false},
        {"convert -type Palette -colors 16 BMP:", testing::missing_imagemagick,
         [](const std::string& ppm, const std::string&) {
             return std::vector<std::string>{"convert", ppm, "-type", "Palette", "-colors", "16", "BMP:-"};
         },
         124, false},
    };
    return writers;
}

// Writes the picture as a PPM file and has the writer turn it into a BMP file.
Bytes bmp_from_writer(const Writer& writer, const Picture& picture, const ScratchFolder& folder) {
    write_file(folder.path() / "picture.ppm", ppm_of(in_colours(picture)));
    write_file(folder.path() / "map.ppm", colour_map());
    return written_by(writer.command(folder.file("picture.ppm"), folder.file("map.ppm")));
}

void expect_loads_as(const Bytes& bmp, const Writer& writer, const Picture& picture, const ScratchFolder& folder) {
    const BmpShape shape = shape_of(bmp);
    ASSERT_EQ(shape.bits, 4);
    ASSERT_EQ(shape.compression, 0u);
    ASSERT_EQ(shape.info_size, writer.info_size);
    write_file(folder.path() / "written.bmp", bmp);
    const BitmapPtr loaded = testing::load_bmp_file(folder.file("written.bmp"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(same_pixels(through_palette(*loaded, palette_of(bmp)), in_colours(picture)));
    if (writer.keeps_colour_numbers) {
        EXPECT_EQ(colour_numbers(*loaded).colours, picture.colours);
    }
}

// The writers that are installed; why the others are not usable goes to
// `missing`, for the test to skip (or fail) once the rest have run.
std::vector<Writer> available_writers(std::string& missing) {
    std::vector<Writer> available;
    for (const Writer& writer : four_bit_writers()) {
        const std::string why = writer.missing();
        if (why.empty()) {
            available.push_back(writer);
        } else if (missing.find(why) == std::string::npos) {
            missing += (missing.empty() ? "" : "; ") + why;
        }
    }
    return available;
}

TEST(netpbm_imagemagick, FourBitFilesLoadInTheColoursOfTheirPalettes) {
    std::string missing;
    for (const Writer& writer : available_writers(missing)) {
        SCOPED_TRACE(writer.name);
        ScratchFolder folder;
        const Picture picture = small_picture();
        expect_loads_as(bmp_from_writer(writer, picture, folder), writer, picture, folder);
    }
    SCRNCONV_NEED_PEER(missing);
}

// Packed and unpacked again, each pixel keeps its pixel value, so the
// writer's palette still gives it its colour; where the values are the colour
// numbers, the packed file is the example itself.
TEST(netpbm_imagemagick, FourBitScreenPicturesPackWithTheirPixelValues) {
    std::string missing;
    for (const Writer& writer : available_writers(missing)) {
        SCOPED_TRACE(writer.name);
        ScratchFolder folder;
        const Picture card = test_card();
        const Bytes bmp = bmp_from_writer(writer, card, folder);
        expect_loads_as(bmp, writer, card, folder);

        const ProcessResult packed = run_scrnconv({"-f", folder.file("written.bmp"), folder.file("card.qz1")});
        EXPECT_EQ(packed.exit_status, 0);
        EXPECT_EQ(packed.out, console(kPacked));
        const ProcessResult unpacked = run_scrnconv({"-b", folder.file("card.qz1"), folder.file("back.bmp")});
        EXPECT_EQ(unpacked.out, console(kUnpacked));
        const BitmapPtr back = testing::load_bmp_file(folder.file("back.bmp"));
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(same_pixels(through_palette(*back, palette_of(bmp)), in_colours(card)));
        if (writer.keeps_colour_numbers) {
            EXPECT_EQ(read_file(folder.path() / "card.qz1"), read_file(testing::example_screen_file()));
        }
    }
    SCRNCONV_NEED_PEER(missing);
}

// The rows of a bottom-up BMP file stored top row first: the same picture to
// every reader.
Bytes top_down(const Bytes& bmp) {
    const std::size_t offset = u32_at(bmp, 10);
    const auto height = static_cast<std::size_t>(shape_of(bmp).height);
    const std::size_t stride = (bmp.size() - offset) / height;
    Bytes flipped(bmp.begin(), bmp.begin() + static_cast<std::ptrdiff_t>(offset));
    for (std::size_t row = height; row-- > 0;) {
        const auto start = bmp.begin() + static_cast<std::ptrdiff_t>(offset + row * stride);
        flipped.insert(flipped.end(), start, start + static_cast<std::ptrdiff_t>(stride));
    }
    put_u32(flipped, 22, static_cast<std::uint32_t>(-static_cast<std::int32_t>(height)));
    return flipped;
}

// The picture as a 4-bit run-length BMP file (compression 2), with the
// headers and palette of an uncompressed one whose values are the colour
// numbers: each row as runs of one colour, then "end of line"; at the end
// "end of bitmap".
Bytes run_length_coded(const Bytes& bmp, const Picture& picture) {
    Bytes coded(bmp.begin(), bmp.begin() + static_cast<std::ptrdiff_t>(u32_at(bmp, 10)));
    for (std::int32_t y = picture.height; y-- > 0;) {
        for (std::int32_t x = 0; x < picture.width;) {
            const int colour = picture.at(x, y);
            std::int32_t run = 1;
            while (x + run < picture.width && run < 255 && picture.at(x + run, y) == colour) ++run;
            coded.push_back(static_cast<std::uint8_t>(run));
            coded.push_back(static_cast<std::uint8_t>(colour * 0x11));
            x += run;
        }
        coded.insert(coded.end(), {0, 0});
    }
    coded.insert(coded.end(), {0, 1});
    put_u32(coded, 2, static_cast<std::uint32_t>(coded.size()));
    put_u32(coded, 30, 2);
    put_u32(coded, 34, static_cast<std::uint32_t>(coded.size() - u32_at(bmp, 10)));
    return coded;
}

// Readers' view of a BMP file, through netpbm and ImageMagick.
std::optional<RgbPicture> read_by_bmptopnm(const std::string& bmp) {
    return parse_ppm(run_program({"bmptopnm", bmp}).out);
}
std::optional<RgbPicture> read_by_imagemagick(const std::string& bmp) {
    return parse_ppm(run_program({"convert", bmp, "-depth", "8", "PPM:-"}).out);
}

TEST(netpbm_imagemagick, OtherShapesAreRefused) {
    SCRNCONV_NEED_PEER(netpbm_missing());
    SCRNCONV_NEED_PEER(testing::missing_imagemagick());
    struct Case {
        std::string what;
        // The file, made from the picture's PPM file, or from the 4-bit file
        // that ppmtobmp writes of it with the colour map.
        std::function<Bytes(const std::string&, const Bytes&, const Picture&)> make;
        std::function<bool(const BmpShape&)> has_shape;
        // Made here from a file ppmtobmp wrote, rather than by a tool.
        bool made_here = false;
    };
    const std::vector<Case> cases = {
        {"ppmtobmp -bpp 8",
         [](const std::string& ppm, const Bytes&, const Picture&) {
             return written_by({"ppmtobmp", "-bpp", "8", ppm});
         },
         [](const BmpShape& s) { return s.bits == 8 && s.compression == 0; }},
        {"ppmtobmp -bpp 24",
         [](const std::string& ppm, const Bytes&, const Picture&) {
             return written_by({"ppmtobmp", "-bpp", "24", ppm});
         },
         [](const BmpShape& s) { return s.bits == 24; }},
        // ImageMagick codes 16-colour pictures in 8 bits when asked for runs.
        {"convert -compress RLE BMP3:",
         [](const std::string& ppm, const Bytes&, const Picture&) {
             return written_by({"convert", ppm, "-type", "Palette", "-colors", "16", "-compress", "RLE", "BMP3:-"});
         },
         [](const BmpShape& s) { return s.compression != 0; }},
        // Neither tool writes these two; both read them, as checked below.
        {"4-bit run-length coding",
         [](const std::string&, const Bytes& bmp, const Picture& picture) { return run_length_coded(bmp, picture); },
         [](const BmpShape& s) { return s.bits == 4 && s.compression == 2; }, true},
        {"rows stored top row first",
         [](const std::string&, const Bytes& bmp, const Picture&) { return top_down(bmp); },
         [](const BmpShape& s) { return s.bits == 4 && s.height < 0; }, true},
    };

    for (const Picture& picture : {test_card(), small_picture()}) {
        ScratchFolder folder;
        write_file(folder.path() / "picture.ppm", ppm_of(in_colours(picture)));
        write_file(folder.path() / "map.ppm", colour_map());
        const Bytes four_bit =
            written_by({"ppmtobmp", "-bpp", "4", "-mapfile=" + folder.file("map.ppm"), folder.file("picture.ppm")});
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what + ", " + std::to_string(picture.width) + " x " + std::to_string(picture.height));
            const Bytes bmp = c.make(folder.file("picture.ppm"), four_bit, picture);
            EXPECT_TRUE(c.has_shape(shape_of(bmp)));
            const std::string name = folder.file("refused.bmp");
            write_file(name, bmp);
            if (c.made_here) {
                // A proper file of its kind: both readers see the picture in it.
                EXPECT_TRUE(same_pixels(read_by_bmptopnm(name), in_colours(picture)));
                EXPECT_TRUE(same_pixels(read_by_imagemagick(name), in_colours(picture)));
            }

            EXPECT_EQ(testing::load_bmp_file(name), nullptr);
            if (picture.width == 320 && picture.height == 200) {
                const ProcessResult run = run_scrnconv({"-f", name, folder.file("out.qz1")});
                EXPECT_EQ(run.exit_status, 1);
                EXPECT_EQ(run.out, console(kNoBitmap));
                EXPECT_FALSE(fs::exists(folder.path() / "out.qz1"));
            }
        }
    }
}

// The example as scrnconv -b writes it, and the colours each pixel must have.
struct Unpacked {
    ScratchFolder folder;
    std::string bmp = folder.file("testcard.bmp");
    Picture card = test_card();
};

std::unique_ptr<Unpacked> unpack_example() {
    auto unpacked = std::make_unique<Unpacked>();
    const ProcessResult run = run_scrnconv({"-b", testing::example_screen_file().string(), unpacked->bmp});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, console(kUnpacked));
    return unpacked;
}

TEST(netpbm, ReadsOurBmpExactly) {
    SCRNCONV_NEED_PEER(netpbm_missing());
    const auto unpacked = unpack_example();
    EXPECT_TRUE(same_pixels(read_by_bmptopnm(unpacked->bmp), in_colours(unpacked->card)));
}

TEST(imagemagick, ReadsOurBmpExactly) {
    SCRNCONV_NEED_PEER(testing::missing_imagemagick());
    const auto unpacked = unpack_example();
    EXPECT_TRUE(same_pixels(read_by_imagemagick(unpacked->bmp), in_colours(unpacked->card)));
    // It takes the file for a 40-byte-header BMP of 320 x 200 in 4 bits with 16 colours.
    const ProcessResult identify = run_program({"identify", "-format", "%m %w %h %[colors] %z\n", unpacked->bmp});
    EXPECT_EQ(identify.out, "BMP3 320 200 16 4\n");
}

// Pillow says what it sees: the format, mode and size, the palette, and each
// pixel's value, in hex.
constexpr const char* kPillowReport = R"(
import sys
from PIL import Image
with Image.open(sys.argv[1]) as picture:
    print(picture.format, picture.mode, *picture.size)
    print(bytes(picture.getpalette()).hex())
    print(picture.tobytes().hex())
)";

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

TEST(python3_pil, SeesThePaletteAndTheColourNumbers) {
    SCRNCONV_NEED_PEER(testing::missing_pillow());
    const auto unpacked = unpack_example();
    const ProcessResult report = run_program({testing::pillow_python(), "-c", kPillowReport, unpacked->bmp});
    ASSERT_EQ(report.exit_status, 0) << report.err;
    std::vector<std::uint8_t> palette;
    for (const Rgb& colour : kColours) palette.insert(palette.end(), colour.begin(), colour.end());
    std::istringstream lines(report.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "BMP P 320 200");
    std::getline(lines, line);
    EXPECT_EQ(line, hex(palette));
    std::getline(lines, line);
    EXPECT_TRUE(line == hex(unpacked->card.colours)) << "the pixel values differ from the colour numbers";
}

// docs/testcard.png, which the README shows, is the example as it unpacks:
// remade by docs/make-picture whenever the example changes.
TEST(imagemagick, ReadmePictureIsTheExample) {
    SCRNCONV_NEED_PEER(testing::missing_imagemagick());
    const std::string png = (fs::path(SCRNCONV_SOURCE_DIR) / "docs" / "testcard.png").string();
    EXPECT_TRUE(same_pixels(read_by_imagemagick(png), in_colours(test_card())));
}

// ---------------------------------------------------------------- recipes

// The commands of docs/editing.md for turning an edited picture into a BMP
// file that packs with the right colours, run exactly as it gives them, from
// a folder that holds the file, the way a user runs them from the project's
// folder.
void expect_readme_recipe_gives_the_example(const std::string& command, const std::string& edited,
                                            const std::vector<std::string>& make_edited) {
    const Bytes page = read_file(fs::path(SCRNCONV_SOURCE_DIR) / "docs" / "editing.md");
    const std::string text(page.begin(), page.end());
    EXPECT_NE(text.find("    " + command + "\n"), std::string::npos) << "docs/editing.md no longer gives: " << command;

    ScratchFolder folder;
    fs::create_directory(folder.path() / "examples");
    fs::copy_file(fs::path(SCRNCONV_SOURCE_DIR) / "examples" / "palette.ppm",
                  folder.path() / "examples" / "palette.ppm");
    ASSERT_EQ(run_scrnconv({"-b", testing::example_screen_file().string(), folder.file("card.bmp")}).exit_status, 0);
    // The picture as an editor saves it: the colours kept, the palette not.
    std::string make = "cd '" + folder.path().string() + "' &&";
    for (const std::string& word : make_edited) make += " " + word;
    ASSERT_EQ(run_program({"/bin/sh", "-c", make}).exit_status, 0) << make;
    ASSERT_TRUE(fs::exists(folder.path() / edited));

    const ProcessResult converted = run_program({"/bin/sh", "-c", "cd '" + folder.path().string() + "' && " + command});
    ASSERT_EQ(converted.exit_status, 0) << converted.err;
    const ProcessResult packed = run_scrnconv({"-f", folder.file("ready.bmp"), folder.file("card.qz1")});
    EXPECT_EQ(packed.out, console(kPacked));
    EXPECT_EQ(read_file(folder.path() / "card.qz1"), read_file(testing::example_screen_file()))
        << "the colours came back as other colour numbers";
}

TEST(netpbm, EditingRecipeKeepsTheColourNumbers) {
    SCRNCONV_NEED_PEER(netpbm_missing());
    // As Windows Paint saves it when told to keep 24 bits a pixel.
    expect_readme_recipe_gives_the_example(
        "bmptopnm edited.bmp | pnmremap -nofloyd -mapfile=examples/palette.ppm | ppmtobmp -bpp 4 "
        "-mapfile=examples/palette.ppm > ready.bmp",
        "edited.bmp", {"bmptopnm card.bmp | ppmtobmp -bpp 24 > edited.bmp"});
}

TEST(netpbm_imagemagick, EditingRecipeKeepsTheColourNumbers) {
    SCRNCONV_NEED_PEER(netpbm_missing());
    SCRNCONV_NEED_PEER(testing::missing_imagemagick());
    // A PNG of the picture in true colour, as most editors save it.
    expect_readme_recipe_gives_the_example(
        "convert edited.png -dither None -remap examples/palette.ppm ppm:- | ppmtobmp -bpp 4 "
        "-mapfile=examples/palette.ppm > ready.bmp",
        "edited.png", {"convert card.bmp -type TrueColor PNG24:edited.png"});
}

} // namespace
} // namespace scrnconv
