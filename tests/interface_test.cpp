// SPDX-License-Identifier: MIT
// The public interface against the plain models of tests/support (the
// per-bit decoder, the Bitmap's BMP writer, the byte-at-a-time run search),
// in every form: C and C++, into buffers and returning them, from memory
// and piece by piece; the program's refusals with its messages; buffers
// that overlap; the colour rule; the C interface from C; the statuses,
// texts, palette and version it promises; and many threads at once.
#include "scrnconv/scrnconv.hpp"

#include "bmp_builder.hpp"
#include "bytes.hpp"
#include "reference_decoder.hpp"
#include "screen_helpers.hpp"
#include "sources.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>

// Defined in C and declared outside the namespaces, so that their linker names stay plain. The
// tests take a null answer as success; for any other, EXPECT_EQ prints the text it points to.
extern "C" const char* c_round_trip(const unsigned char* screen, size_t screen_size);
extern "C" const char* c_refusals(void);
extern "C" const char* c_colour_rule(void);

namespace scrnconv {
namespace {

using testing::Bytes;
using testing::ProcessResult;
using testing::ScratchFolder;

Bytes example() { return testing::read_file(testing::example_screen_file()); }

// What the program writes, and prints, for an input.
struct ProgramRun {
    ProcessResult run;
    // Stays empty where the program left no output file, as after a refusal.
    Bytes output;
};
// Gives the program the same bytes a test gives the library, through files in a scratch folder.
// The output is read back before the folder goes out of scope, so the result stands without it.
ProgramRun run_program(const char* option, const Bytes& input) {
    ScratchFolder folder;
    testing::write_file(folder.path() / "in", input);
    ProgramRun result;
    result.run = testing::run_scrnconv({option, folder.file("in"), folder.file("out")});
    if (std::filesystem::exists(folder.path() / "out")) result.output = testing::read_file(folder.path() / "out");
    return result;
}

// The program's last line, without its line end.
std::string last_message(const std::string& out) {
    // Line ends at the tail go first, or the last line would be the empty one after them.
    // "Compressing...\nDone.\n" gives "Done."; in a text of one line find_last_of gives npos, and
    // npos + 1 wraps to 0, so the whole text is kept.
    std::string text = out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.substr(text.find_last_of('\n') + 1);
}

// The same seed gives the same picture. Rows of 320 pixels alternate between noise, which hardly
// packs, and long runs of one colour, which do. The flat colour steps up every 4000 pixels, so the
// 64000 pixels go through 0 to 15, and some steps fall inside a row: pixel 12000 is column 160 of
// row 37.
Bytes random_pixels(unsigned seed) {
    std::mt19937 random(seed);
    Bytes pixels(kPixels);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<std::uint8_t>(i % 640 < 320 ? random() % 16 : (i / 4000) % 16);
    }
    return pixels;
}

// The picture of a screen file as the per-bit decoder reads it.
Bytes colours_of(const Bytes& screen) {
    const auto colours = testing::reference_decode(screen).colours;
    return Bytes(colours.begin(), colours.end());
}

// What is expected comes from the plain models and not from the library, so a mistake made alike
// in packing and unpacking can't cancel itself out.
TEST(Interface, ExampleGivesThePlainModelsFilesInEveryForm) {
    const Bytes screen = example();
    const Bytes colours = colours_of(screen);
    const Bytes bmp = testing::plain_bmp_file(colours);
    // The buffers and whole-file comparisons below rest on this length: 118 bytes of headers and
    // palette and 200 rows of 160 bytes, 32118 in all.
    ASSERT_EQ(bmp.size(), kBmpSize);
    // The example was packed by -f, as the run search packs it.
    ASSERT_EQ(testing::plain_screen_file(colours), screen);

    // Returning the bytes.
    EXPECT_EQ(screen_to_bmp(screen).value, bmp);
    EXPECT_EQ(bmp_to_screen(bmp).value, screen);
    EXPECT_EQ(unpack(screen).value, colours);
    EXPECT_EQ(pack(colours).value, screen);

    // Into the caller's buffers.
    Bytes out(kBmpSize);
    ASSERT_EQ(screen_to_bmp(screen, BmpOut(out.data(), kBmpSize)), Status::ok);
    EXPECT_EQ(out, bmp);
    ASSERT_EQ(pixels_to_bmp(PixelsIn(colours.data(), kPixels), BmpOut(out.data(), kBmpSize)), Status::ok);
    EXPECT_EQ(out, bmp);
    Bytes pixels(kPixels);
    ASSERT_EQ(unpack(screen, PixelsOut(pixels.data(), kPixels)), Status::ok);
    EXPECT_EQ(pixels, colours);
    // Wipes the picture that unpack left here with a value no colour number has, so that a call
    // writing nothing can't pass.
    std::fill(pixels.begin(), pixels.end(), 0xEE);
    ASSERT_EQ(bmp_to_pixels(bmp, PixelsOut(pixels.data(), kPixels)), Status::ok);
    EXPECT_EQ(pixels, colours);
    Bytes packed(kScreenMaxSize);
    // The buffer has room for the longest screen file; `size` says how many of its bytes are the
    // file, and the rest must stay out of the comparison.
    std::size_t size = 0;
    ASSERT_EQ(bmp_to_screen(bmp, ScreenOut(packed.data(), kScreenMaxSize), size), Status::ok);
    EXPECT_EQ(Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size)), screen);
    size = 0;
    ASSERT_EQ(pack(PixelsIn(colours.data(), kPixels), ScreenOut(packed.data(), kScreenMaxSize), size), Status::ok);
    EXPECT_EQ(Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size)), screen);

    EXPECT_EQ(c_round_trip(screen.data(), screen.size()), nullptr);
}

// None of these counts as an error: whatever the plain decoder makes of the bytes is the picture
// the library must give.
TEST(Interface, ScreenFilesOfAnyShapeGiveThePlainDecodersPicture) {
    const Bytes screen = example();
    // In turn: nothing at all, a file that ends inside its four-byte size field, one cut in its
    // runs, then size fields that are negative, one more than the 32000 bytes of a whole picture,
    // or far beyond the data that follows, and last a long file of one repeated byte.
    const std::vector<Bytes> files = {
        {},
        {0x00, 0x80},
        Bytes(screen.begin(), screen.begin() + 5000),
        testing::with_size_field(-1, {0x7F, 0xFF}),
        testing::with_size_field(32001, Bytes(screen.begin() + 4, screen.end())),
        testing::with_size_field(INT32_MAX, {0x85, 1, 2, 3}),
        Bytes(40000, 0xFF),
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "file " << i);
        const Bytes colours = colours_of(files[i]);
        EXPECT_EQ(screen_to_bmp(files[i]).value, testing::plain_bmp_file(colours));
        EXPECT_EQ(unpack(files[i]).value, colours);
    }
}

// For each file the table, the library and the program itself must agree: on the status and
// message of a refusal, or on the packed bytes.
TEST(Interface, BmpFilesAreRefusedWithTheProgramsMessage) {
    const Bytes rows = testing::random_rows(320, 200, 3);
    // The size is judged after the format: 321 x 200 is a proper 16-colour file and gets
    // wrong_size, while a negative height is refused as not a 16-colour file though it also
    // differs from 200. Rows that break off are no error, so that file is packed.
    const struct {
        const char* what;
        Bytes file;
        Status status;
    } cases[] = {
        {"8 bits per pixel", testing::standard_file({.width = 320, .height = 200, .bpp = 8}, rows),
         Status::not_16_colour_bmp},
        {"run-length coded", testing::standard_file({.width = 320, .height = 200, .compression = 2}, rows),
         Status::not_16_colour_bmp},
        {"top row first", testing::standard_file({.width = 320, .height = -200}, rows), Status::not_16_colour_bmp},
        {"cut in its headers", Bytes(rows.begin(), rows.begin() + 53), Status::not_16_colour_bmp},
        {"321 x 200", testing::standard_file({.width = 321, .height = 200}, rows), Status::wrong_size},
        {"200 x 320", testing::standard_file({.width = 200, .height = 320}, rows), Status::wrong_size},
        {"declares 2^31 - 1 x 2^31 - 1", testing::header_only_bmp(INT32_MAX, INT32_MAX), Status::not_16_colour_bmp},
        {"cut in its rows",
         testing::standard_file({.width = 320, .height = 200}, Bytes(rows.begin(), rows.begin() + 999)), Status::ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<Bytes> packed = bmp_to_screen(c.file);
        EXPECT_EQ(packed.status, c.status) << status_text(packed.status);
        const ProgramRun program = run_program("-f", c.file);
        if (c.status == Status::ok) {
            EXPECT_EQ(packed.value, program.output);
        } else {
            // The program may print other lines before its message, so the last one alone is
            // compared with the library's text.
            EXPECT_EQ(last_message(program.run.out), status_text(c.status));
            EXPECT_TRUE(packed.value.empty());
        }
        // The way to colour numbers must judge the file as packing does, although it makes no
        // screen file.
        Bytes pixels(kPixels);
        EXPECT_EQ(bmp_to_pixels(c.file, PixelsOut(pixels.data(), kPixels)), c.status);
    }
}

TEST(Interface, CInterfaceAnswersAsItsHeaderSays) {
    EXPECT_EQ(c_refusals(), nullptr);
    EXPECT_EQ(c_colour_rule(), nullptr);
}

TEST(Interface, StatusesTextsPaletteAndVersion) {
    EXPECT_STREQ(status_text(Status::not_16_colour_bmp), "Can't find input bitmap, or not 16 colours!");
    EXPECT_STREQ(status_text(Status::wrong_size), "Input bitmap should be 320x200 16 colours!");
    EXPECT_STREQ(status_text(Status::no_memory), "Can't create bitmap!");
    EXPECT_STREQ(status_text(Status::read_error), "Can't read input file!");
    // The wording of these is left open; they need some text, and not the one that stands for a
    // number outside the list.
    for (const Status other :
         {Status::ok, Status::buffer_too_small, Status::bad_pixel, Status::invalid_argument, Status::not_in_palette}) {
        EXPECT_GT(std::strlen(status_text(other)), 0u);
        EXPECT_STRNE(status_text(other), "Unknown status");
    }

    // The palette is the one in every BMP file -b writes, as red, green, blue.
    const Bytes bmp_palette = testing::standard_palette();
    const auto rgb = palette();
    for (std::size_t i = 0; i < 16; ++i) {
        // A BMP palette entry is four bytes, blue, green, red and a spare one, so 2 - c turns the
        // order round. For colour 6, bytes 18 to 20 of the palette (A8 54 00) are compared with
        // bytes 26, 25 and 24 of the BMP's.
        for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(rgb[3 * i + c], bmp_palette[4 * i + 2 - c]) << i << ", " << c;
    }
    EXPECT_EQ(std::string(version()), std::to_string(SCRNCONV_VERSION_MAJOR) + "." +
                                          std::to_string(SCRNCONV_VERSION_MINOR) + "." +
                                          std::to_string(SCRNCONV_VERSION_PATCH));
    // Two decimal digits each for minor and patch: 1.2.3 would give 10203.
    EXPECT_EQ(version_number(),
              SCRNCONV_VERSION_MAJOR * 10000ul + SCRNCONV_VERSION_MINOR * 100ul + SCRNCONV_VERSION_PATCH);
    // A span carries its length only at run time, so the wrong length has to come back as a
    // status. The temporary lives until the whole expression ends, so the span stays valid during
    // the call.
    EXPECT_EQ(pack(ByteSpan(example())).status, Status::invalid_argument) << "pack takes 64000 colour numbers only";
}

TEST(Interface, PaletteFileOfTheExamplesIsTheLibrarysPalette) {
    // examples/palette.ppm, which the recipes map the colours onto: 16 x 1
    // pixels, colour number n in column n.
    const Bytes file = testing::read_file(std::filesystem::path(SCRNCONV_SOURCE_DIR) / "examples" / "palette.ppm");
    const std::string header = "P6\n16 1\n255\n";
    // Three bytes for each of the 16 colours. Checked first, because the comparisons below read
    // that many bytes without looking for the end.
    ASSERT_EQ(file.size(), header.size() + 48);
    EXPECT_EQ(std::string(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(header.size())), header);
    const auto rgb = palette();
    EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), file.begin() + static_cast<std::ptrdiff_t>(header.size())));
}

TEST(Interface, ScreenReaderReadsAsTheInputArrives) {
    const Bytes screen = example();
    const Bytes expected = screen_to_bmp(screen).value;
    // A pipe handing out a byte at a time gives the same picture.
    testing::PipeSource pipe(screen, 1);
    ScreenReader reader(pipe);
    // The size field can be read as a step of its own, before there is any buffer for the picture;
    // read_bmp then goes on from the first run.
    EXPECT_EQ(reader.read_size_field(), Status::ok);
    Bytes bmp(kBmpSize);
    EXPECT_EQ(reader.read_bmp(BmpOut(bmp.data(), kBmpSize)), Status::ok);
    EXPECT_EQ(bmp, expected);
    // The reader has used up its source and keeps no picture for a second call, unlike the C
    // reader tested below.
    EXPECT_EQ(reader.read_bmp(BmpOut(bmp.data(), kBmpSize)), Status::invalid_argument) << "the runs are gone";

    // A read error after the size field comes from the second step, one
    // inside the size field from the first.
    for (const std::size_t good : {std::size_t{2}, std::size_t{4}, std::size_t{1000}}) {
        // With 2 good bytes the error falls inside the four-byte size field, with 4 right behind
        // it, and with 1000 among the runs.
        testing::FailingSource failing(screen, good, 4);
        ScreenReader failing_reader(failing);
        EXPECT_EQ(failing_reader.read_size_field(), good < 4 ? Status::read_error : Status::ok) << good;
        Bytes pixels(kPixels);
        // Holds for 2 good bytes as well, where the first step has already failed: going on after
        // an error must report it again rather than give a picture.
        EXPECT_EQ(failing_reader.read_pixels(PixelsOut(pixels.data(), kPixels)), Status::read_error) << good;
    }

    // -f from a pipe, and a read error in the rows.
    const Bytes file = testing::standard_file({.width = 320, .height = 200}, testing::random_rows(320, 200, 5));
    // 7 does not divide the 160 bytes of a row, so rows are split between chunks and must be put
    // together again.
    testing::PipeSource bmp_pipe(file, 7);
    Bytes packed(kScreenMaxSize);
    std::size_t size = 0;
    ASSERT_EQ(bmp_to_screen(bmp_pipe, ScreenOut(packed.data(), kScreenMaxSize), size), Status::ok);
    packed.resize(size);
    EXPECT_EQ(packed, bmp_to_screen(file).value);
    // Byte 20000 lies behind the 118 bytes of headers and palette and well before the end at
    // 32118, so the failure comes while rows are being read. It must not be taken for a file that
    // merely ends early, which is accepted.
    testing::FailingSource cut(file, 20000);
    EXPECT_EQ(bmp_to_screen(cut, ScreenOut(packed.data(), kScreenMaxSize), size), Status::read_error);
}

// A source that reads its input into a buffer of its own, chunk by chunk,
// as the program's input file does.
class BufferedSource final : public ByteSource {
public:
    // Keeps a span and no copy, so the bytes must outlive the source. A chunk may be at most the
    // buffer's 32768 bytes, since next_chunk copies without checking that.
    BufferedSource(ByteSpan bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}
    // Each call writes over the buffer from its start, so the chunk handed out before is lost. At
    // the end of the input n is 0 and the empty span says so; position_ grows by no more than what
    // is left, so the subtraction can't wrap.
    ByteSpan next_chunk() noexcept override {
        const std::size_t n = std::min(chunk_, bytes_.size() - position_);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), n, buffer.begin());
        position_ += n;
        return {buffer.data(), n};
    }
    [[nodiscard]] bool failed() const noexcept override { return false; }
    bool seek(std::uint64_t) noexcept override { return false; }

    // Public so that a test can pass it as the output too. A whole BMP file of 32118 bytes fits.
    std::array<std::uint8_t, 32768> buffer{};

private:
    ByteSpan bytes_;
    std::size_t chunk_;
    std::size_t position_ = 0;
};

TEST(Interface, OutputMayLieInTheSourcesOwnBuffer) {
    // The program builds its output in its input's buffer.
    const Bytes screen = example();
    const Bytes bmp = screen_to_bmp(screen).value;
    // With 32768 the BMP file is in the buffer as one chunk, and the output goes over input still
    // in use. With 1000 each new chunk lands on the first 1000 bytes, so output put there before
    // the last read would be destroyed.
    for (const std::size_t chunk : {std::size_t{32768}, std::size_t{1000}}) {
        SCOPED_TRACE(::testing::Message() << "chunks of " << chunk);
        BufferedSource screen_source(screen, chunk);
        ScreenReader reader(screen_source);
        // read_size_field is left out here: read_bmp then has to deal with the size field itself.
        ASSERT_EQ(reader.read_bmp(BmpOut(screen_source.buffer.data(), kBmpSize)), Status::ok);
        EXPECT_TRUE(std::equal(bmp.begin(), bmp.end(), screen_source.buffer.begin()));

        BufferedSource bmp_source(bmp, chunk);
        std::size_t size = 0;
        ASSERT_EQ(bmp_to_screen(bmp_source, ScreenOut(bmp_source.buffer.data(), kScreenMaxSize), size), Status::ok);
        EXPECT_EQ(Bytes(bmp_source.buffer.begin(), bmp_source.buffer.begin() + static_cast<std::ptrdiff_t>(size)),
                  screen);
    }
}

// Each conversion with its output on its input, at the same place and
// shifted either way, gives what it gives into a buffer of its own.
TEST(Interface, OutputsOnTheirInputsGiveTheSameResult) {
    const Bytes screen = example();
    const Bytes colours = unpack(screen).value;
    const Bytes bmp = screen_to_bmp(screen).value;
    // The example's picture as red, green and blue, in palette colours alone, so that the exact
    // mapping takes it. A pixel of colour 6 gets the palette's bytes 18 to 20.
    Bytes rgb(kRgbSize);
    for (std::size_t i = 0; i < kPixels; ++i) {
        std::copy_n(palette().begin() + 3 * colours[i], 3, rgb.begin() + static_cast<std::ptrdiff_t>(3 * i));
    }
    // Input starts in the middle, at 384000. The furthest output begins 160 bytes before the end
    // of the 192000 bytes of RGB and takes 64000, ending at 639840 of 768000; the lowest starts at
    // 288000. So no shift leaves the buffer.
    constexpr std::size_t kRoom = 4 * kRgbSize;
    struct Conversion {
        const char* name;
        // A reference: the vectors above have to live as long as the table.
        const Bytes& input;
        Bytes expected;
        // Runs on input at `in`, output at `out`, in one buffer; returns the
        // output's bytes.
        std::function<scrnconv_status(const std::uint8_t* in, std::uint8_t* out, std::size_t& size)> run;
    };
    std::size_t changed = 0;
    const Conversion conversions[] = {
        {"screen_to_bmp", screen, bmp,
         [&](const std::uint8_t* in, std::uint8_t* out, std::size_t& size) {
             return scrnconv_screen_to_bmp(in, screen.size(), out, kBmpSize, &size);
         }},
        {"bmp_to_screen", bmp, screen,
         [&](const std::uint8_t* in, std::uint8_t* out, std::size_t& size) {
             return scrnconv_bmp_to_screen(in, bmp.size(), out, kScreenMaxSize, &size);
         }},
        {"unpack", screen, colours,
         [&](const std::uint8_t* in, std::uint8_t* out, std::size_t& size) {
             // This call reports no size, as a picture has a fixed one; it is set here so that the
             // common check on `size` below holds for all conversions.
             size = kPixels;
             return scrnconv_unpack(in, screen.size(), out);
         }},
        {"pack", colours, screen,
         [&](const std::uint8_t* in, std::uint8_t* out, std::size_t& size) {
             return scrnconv_pack(in, out, kScreenMaxSize, &size);
         }},
        {"pixels_to_bmp", colours, bmp,
         [&](const std::uint8_t* in, std::uint8_t* out, std::size_t& size) {
             return scrnconv_pixels_to_bmp(in, out, kBmpSize, &size);
         }},
        {"bmp_to_pixels", bmp, colours,
         [&](const std::uint8_t* in, std::uint8_t* out, std::size_t& size) {
             size = kPixels;
             return scrnconv_bmp_to_pixels(in, bmp.size(), out);
         }},
        {"rgb_to_pixels", rgb, colours,
         [&](const std::uint8_t* in, std::uint8_t* out, std::size_t& size) {
             size = kPixels;
             // 0 asks for exact colours. `changed` is there because the call wants somewhere to
             // put its count; it isn't checked here.
             return scrnconv_rgb_to_pixels(in, 0, out, &changed);
         }},
    };
    for (const Conversion& c : conversions) {
        // The output from the input's start, a byte or two on, into the
        // middle of it, at its end, and before it by as much.
        for (const std::ptrdiff_t shift :
             {std::ptrdiff_t{0}, std::ptrdiff_t{1}, std::ptrdiff_t{2}, std::ptrdiff_t{3}, std::ptrdiff_t{1000},
              static_cast<std::ptrdiff_t>(c.input.size() / 2), static_cast<std::ptrdiff_t>(c.input.size()) - 160,
              std::ptrdiff_t{-1}, std::ptrdiff_t{-1000}, -static_cast<std::ptrdiff_t>(c.input.size() / 2)}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", the output " << shift << " bytes from the input");
            // Built afresh for each shift, since the conversion before may have written over its
            // own input.
            Bytes buffer(kRoom, 0xEE);
            const std::size_t in = kRoom / 2;
            std::copy(c.input.begin(), c.input.end(), buffer.begin() + static_cast<std::ptrdiff_t>(in));
            std::uint8_t* out = buffer.data() + static_cast<std::ptrdiff_t>(in) + shift;
            std::size_t size = 0;
            ASSERT_EQ(c.run(buffer.data() + in, out, size), SCRNCONV_OK);
            ASSERT_EQ(size, c.expected.size());
            EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), out));
        }
    }
}

TEST(Interface, SizesWrittenInsideTheOutputAreRefused) {
    const Bytes screen = example();
    const Bytes colours = unpack(screen).value;
    Bytes out(kRgbSize);
    // Offset 64 is inside the output of all four calls below, so storing a size there would spoil
    // the result. They must refuse rather than choose which of the two to keep.
    auto* inside = reinterpret_cast<std::size_t*>(out.data() + 64);
    EXPECT_EQ(scrnconv_screen_to_bmp(screen.data(), screen.size(), out.data(), kBmpSize, inside),
              SCRNCONV_INVALID_ARGUMENT);
    EXPECT_EQ(scrnconv_pack(colours.data(), out.data(), kScreenMaxSize, inside), SCRNCONV_INVALID_ARGUMENT);
    EXPECT_EQ(scrnconv_pixels_to_bmp(colours.data(), out.data(), kBmpSize, inside), SCRNCONV_INVALID_ARGUMENT);
    EXPECT_EQ(scrnconv_rgb_to_pixels(out.data(), 1, out.data(), inside), SCRNCONV_INVALID_ARGUMENT);
    // Inside the input, a size is written once the input has been read.
    Bytes input = screen;
    // The room added lies behind the file; the call is still given the file's own length.
    input.resize(screen.size() + 16);
    // Bytes 8 to 15 are among the runs, behind the size field. A size stored there before the runs
    // were read would change the picture, which the last check would show.
    auto* in_input = reinterpret_cast<std::size_t*>(input.data() + 8);
    std::memcpy(input.data() + 8, screen.data() + 8, sizeof(std::size_t));
    ASSERT_EQ(scrnconv_screen_to_bmp(input.data(), screen.size(), out.data(), kBmpSize, in_input), SCRNCONV_OK);
    EXPECT_EQ(*in_input, kBmpSize);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + kBmpSize), screen_to_bmp(screen).value);
}

// The palette's colours as -b writes them and in full range give their
// numbers; anything else is refused, counted, or mapped to the nearest of
// the colours as -b writes them, the lower number on a tie.
TEST(Interface, ColourRuleTakesThePaletteInBothFormsAndMapsTheRestToTheNearest) {
    // Distance is the sum of the squared differences. A8 A8 00 is 84 off brown in one component,
    // 7056, and further from the others. 00 00 54 is 84 from both 0 and 1, so 0 wins. 80 80 80 is
    // 40 per component from colour 7 but 44 from colour 8. FE FE FE is near white, yet in neither
    // form, so it counts as changed.
    const struct {
        std::uint8_t r, g, b;
        int exact;   // the number, or -1: none of the 16
        int nearest; // with nearest
    } cases[] = {
        {0x00, 0x00, 0x00, 0, 0},
        {0xA8, 0x54, 0x00, 6, 6},
        {0xAA, 0x55, 0x00, 6, 6},
        {0x54, 0xFC, 0xFC, 11, 11},
        {0x55, 0xFF, 0xFF, 11, 11},
        {0xFF, 0xFF, 0xFF, 15, 15},
        // Components of both forms in one colour are neither.
        {0x54, 0xFF, 0xFF, -1, 11},
        // Dark yellow is no palette colour; brown is nearest.
        {0xA8, 0xA8, 0x00, -1, 6},
        // Halfway between black and blue: the lower number.
        {0x00, 0x00, 0x54, -1, 0},
        {0x01, 0x00, 0x00, -1, 0},
        {0xFE, 0xFE, 0xFE, -1, 15},
        {0x80, 0x80, 0x80, -1, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int{c.r} << " " << int{c.g} << " " << int{c.b});
        // The mapping takes a whole picture, so each case is 64000 pixels of one colour, and the
        // count is either all of them or none.
        Bytes rgb(kRgbSize);
        for (std::size_t i = 0; i < kPixels; ++i) {
            rgb[3 * i] = c.r;
            rgb[3 * i + 1] = c.g;
            rgb[3 * i + 2] = c.b;
        }
        Bytes pixels(kPixels, 0xEE);
        std::size_t changed = 0;
        const Status exact =
            rgb_to_pixels(RgbIn(rgb.data(), kRgbSize), false, PixelsOut(pixels.data(), kPixels), changed);
        if (c.exact < 0) {
            EXPECT_EQ(exact, Status::not_in_palette);
            // A refusal still counts all the pixels that don't fit instead of stopping at the
            // first.
            EXPECT_EQ(changed, kPixels);
            EXPECT_EQ(pixels, Bytes(kPixels, 0xEE)) << "a refused mapping wrote pixels";
        } else {
            EXPECT_EQ(exact, Status::ok);
            EXPECT_EQ(changed, 0u);
            EXPECT_EQ(pixels, Bytes(kPixels, static_cast<std::uint8_t>(c.exact)));
        }
        ASSERT_EQ(rgb_to_pixels(RgbIn(rgb.data(), kRgbSize), true, PixelsOut(pixels.data(), kPixels), changed),
                  Status::ok);
        // The same pixels are counted as in the exact mapping: a colour in full range is not a
        // change, even though its bytes differ from the palette's.
        EXPECT_EQ(changed, c.exact < 0 ? kPixels : 0u);
        EXPECT_EQ(pixels, Bytes(kPixels, static_cast<std::uint8_t>(c.nearest)));
    }
}

TEST(Interface, NearestColoursOfAPictureFromAnEditor) {
    // Areas of a few colours off the palette, noise over all colours, and
    // palette colours between them: each pixel its nearest by the plain rule.
    std::mt19937 random(17);
    Bytes rgb(kRgbSize);
    for (std::size_t i = 0; i < kPixels; ++i) {
        // 64 areas of 1000 pixels take turns at noise, one flat colour and a palette colour. Area
        // 1 is 37, 128, 219; in area 4 the third component is 330, which the cast brings down to
        // 74.
        const std::size_t area = i / 1000;
        for (std::size_t c = 0; c < 3; ++c) {
            rgb[3 * i + c] = area % 3 == 0   ? static_cast<std::uint8_t>(random())
                             : area % 3 == 1 ? static_cast<std::uint8_t>(area * 37 + c * 91)
                                             : palette()[3 * (area % 16) + c];
        }
    }
    Bytes pixels(kPixels);
    std::size_t changed = 0;
    ASSERT_EQ(rgb_to_pixels(RgbIn(rgb.data(), kRgbSize), true, PixelsOut(pixels.data(), kPixels), changed), Status::ok);
    std::size_t expected_changed = 0;
    for (std::size_t i = 0; i < kPixels; ++i) {
        long best = LONG_MAX;
        int nearest = 0;
        bool exact = false;
        for (int n = 0; n < 16; ++n) {
            long distance = 0;
            bool full_range = true;
            for (std::size_t c = 0; c < 3; ++c) {
                const std::uint8_t written = palette()[3 * static_cast<std::size_t>(n) + c];
                const long d = long{rgb[3 * i + c]} - written;
                distance += d * d;
                // Turns a component as -b writes it into full range by copying its top two bits to
                // the bottom: A8 becomes AA, 54 becomes 55, FC becomes FF. All three components
                // must match, so a mixture of the two forms doesn't count.
                full_range = full_range && rgb[3 * i + c] == (written | written >> 6);
            }
            exact = exact || distance == 0 || full_range;
            if (distance == 0 || full_range) {
                nearest = n;
                // Below any distance, so no later colour can replace an exact match, not even one
                // that is close in plain distance.
                best = -1;
            }
            // Strictly less, so that on a tie the lower number, met first, stays.
            if (distance < best) {
                best = distance;
                nearest = n;
            }
        }
        expected_changed += exact ? 0 : 1;
        ASSERT_EQ(pixels[i], nearest) << "pixel " << i;
    }
    EXPECT_EQ(changed, expected_changed);
}

// The C reader of screen files, fed in pieces of every size, gives the
// picture of the whole file, takes nothing after its fourth plane, and
// answers twice alike.
TEST(Interface, ScreenReaderFedInPiecesGivesTheWholeFilesPicture) {
    const Bytes screen = example();
    // 5000 bytes more than the picture needs, to show where the reader stops.
    const Bytes with_more = testing::joined({screen, Bytes(5000, 0x7F)});
    const Bytes expected = screen_to_bmp(screen).value;
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{2}, std::size_t{129}, std::size_t{4096}, with_more.size()}) {
        SCOPED_TRACE(::testing::Message() << "pieces of " << piece);
        scrnconv_screen_reader* reader = scrnconv_screen_reader_create();
        ASSERT_NE(reader, nullptr);
        std::size_t taken = 0;
        // `at` moves on by the whole piece and not by `used`. That works because the reader takes
        // less than it is given only in the piece that completes the picture, and then the loop
        // ends.
        for (std::size_t at = 0; at < with_more.size() && scrnconv_screen_reader_done(reader) == 0; at += piece) {
            std::size_t used = 0;
            const std::size_t n = std::min(piece, with_more.size() - at);
            ASSERT_EQ(scrnconv_screen_reader_feed(reader, with_more.data() + at, n, &used), SCRNCONV_OK);
            taken += used;
        }
        EXPECT_EQ(taken, screen.size()) << "the reader took bytes after the fourth plane";
        Bytes bmp(kBmpSize);
        std::size_t size = 0;
        ASSERT_EQ(scrnconv_screen_reader_bmp(reader, bmp.data(), bmp.size(), &size), SCRNCONV_OK);
        EXPECT_EQ(bmp, expected);
        Bytes pixels(kPixels);
        // Asked after the BMP file: the finished reader keeps its picture and can give it in
        // either form.
        ASSERT_EQ(scrnconv_screen_reader_pixels(reader, pixels.data()), SCRNCONV_OK);
        EXPECT_EQ(pixels, unpack(screen).value);
        // Bytes offered to a finished reader are an error, not passed over in silence. The null
        // pointer shows that the count of bytes taken may be left out.
        EXPECT_EQ(scrnconv_screen_reader_feed(reader, screen.data(), 1, nullptr), SCRNCONV_INVALID_ARGUMENT);
        scrnconv_screen_reader_free(reader);
    }
    // A file that ends before its fourth plane: what was fed is the picture.
    scrnconv_screen_reader* reader = scrnconv_screen_reader_create();
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(scrnconv_screen_reader_feed(reader, screen.data(), 3000, nullptr), SCRNCONV_OK);
    EXPECT_EQ(scrnconv_screen_reader_done(reader), 0);
    Bytes bmp(kBmpSize);
    std::size_t size = 0;
    // One byte too few is refused without harm to the reader: the next call, with room enough,
    // gets the picture.
    EXPECT_EQ(scrnconv_screen_reader_bmp(reader, bmp.data(), bmp.size() - 1, &size), SCRNCONV_BUFFER_TOO_SMALL);
    ASSERT_EQ(scrnconv_screen_reader_bmp(reader, bmp.data(), bmp.size(), &size), SCRNCONV_OK);
    EXPECT_EQ(bmp, screen_to_bmp(Bytes(screen.begin(), screen.begin() + 3000)).value);
    scrnconv_screen_reader_free(reader);
    // Null is allowed in both calls: there is nothing to free, and no reader is never done.
    scrnconv_screen_reader_free(nullptr);
    EXPECT_EQ(scrnconv_screen_reader_done(nullptr), 0);
}

TEST(Interface, ManyThreadsConvertAtOnce) {
    constexpr int kThreads = 8;
    // Filled before the first thread starts and only read afterwards, so the threads can share
    // both without a lock.
    std::vector<Bytes> pictures;
    std::vector<Bytes> files;
    for (int t = 0; t < kThreads; ++t) {
        pictures.push_back(random_pixels(static_cast<unsigned>(t)));
        files.push_back(pack(pictures.back()).value);
    }
    // One slot for each thread, made beforehand: a thread writes to its own alone, and the vector
    // doesn't grow while they run.
    std::vector<std::string> broken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is copied because the loop goes on changing it while the thread runs; the rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 30; ++round) {
                const Result<Bytes> bmp = screen_to_bmp(files[static_cast<std::size_t>(t)]);
                const Result<Bytes> again = bmp_to_screen(bmp.value);
                const Result<Bytes> pixels = unpack(again.value);
                // The whole circle: unpacked to BMP, packed again to the identical file, and
                // unpacked to the picture it was made from. State shared between calls would let
                // one thread's picture show up in another's.
                if (!bmp || !again || again.value != files[static_cast<std::size_t>(t)] ||
                    pixels.value != pictures[static_cast<std::size_t>(t)]) {
                    broken[static_cast<std::size_t>(t)] = "round " + std::to_string(round);
                    return;
                }
            }
        });
    }
    // All must have ended before `broken` is read, and a std::thread destroyed without being
    // joined would end the program.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(broken[static_cast<std::size_t>(t)], "") << "thread " << t;
}

} // namespace
} // namespace scrnconv
