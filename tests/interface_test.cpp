// The public interface: the same bytes and the same refusals as the program,
// for the example and for files of every shape; the C interface from C; the
// sizes, statuses, texts, palette and version it promises; reading from byte
// sources; and many threads converting at once.
#include "scrnconv/scrnconv.hpp"

#include "bmp_builder.hpp"
#include "bytes.hpp"
#include "sources.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <thread>

extern "C" const char* c_round_trip(const unsigned char* screen, size_t screen_size);
extern "C" const char* c_refusals(void);

namespace scrnconv {
namespace {

using testing::Bytes;
using testing::ProcessResult;
using testing::ScratchFolder;

Bytes example() { return testing::read_file(testing::example_screen_file()); }

// What the program writes, and prints, for an input.
struct ProgramRun {
    ProcessResult run;
    Bytes output;
};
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
    std::string text = out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.substr(text.find_last_of('\n') + 1);
}

Bytes random_pixels(unsigned seed) {
    std::mt19937 random(seed);
    Bytes pixels(kPixels);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<std::uint8_t>(i % 640 < 320 ? random() % 16 : (i / 4000) % 16);
    }
    return pixels;
}

TEST(Interface, ExampleGivesWhatTheProgramWritesBothWays) {
    const Bytes screen = example();
    const Result<Bytes> bmp = screen_to_bmp(screen);
    ASSERT_TRUE(bmp);
    const ProgramRun unpacked = run_program("-b", screen);
    EXPECT_EQ(unpacked.run.exit_status, 0);
    EXPECT_EQ(bmp.value, unpacked.output);
    EXPECT_EQ(bmp.value.size(), std::size_t{SCRNCONV_BMP_SIZE});

    const Result<Bytes> packed = bmp_to_screen(bmp.value);
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed.value, screen);
    EXPECT_EQ(packed.value, run_program("-f", bmp.value).output);

    // The steps apart give the same: unpack, then write the BMP file; read
    // the BMP file, then pack.
    const Result<Bytes> pixels = unpack(screen);
    ASSERT_TRUE(pixels);
    ASSERT_EQ(pixels.value.size(), kPixels);
    Bytes written(kBmpSize);
    ASSERT_EQ(pixels_to_bmp(PixelsIn(pixels.value.data(), kPixels), BmpOut(written.data(), kBmpSize)), Status::ok);
    EXPECT_EQ(written, bmp.value);
    Bytes read(kPixels);
    ASSERT_EQ(bmp_to_pixels(bmp.value, PixelsOut(read.data(), kPixels)), Status::ok);
    EXPECT_EQ(read, pixels.value);
    const Result<Bytes> repacked = pack(pixels.value);
    ASSERT_TRUE(repacked);
    EXPECT_EQ(repacked.value, screen);

    EXPECT_EQ(c_round_trip(screen.data(), screen.size()), nullptr);
}

TEST(Interface, ScreenFilesOfAnyShapeGiveWhatTheProgramWrites) {
    std::mt19937 random(8);
    const Bytes screen = example();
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
        const Result<Bytes> bmp = screen_to_bmp(files[i]);
        ASSERT_TRUE(bmp);
        EXPECT_EQ(bmp.value, run_program("-b", files[i]).output);
    }
}

TEST(Interface, BmpFilesAreRefusedWithTheProgramsMessage) {
    const Bytes rows = testing::random_rows(320, 200, 3);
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
        {"cut in its rows", testing::standard_file({.width = 320, .height = 200}, Bytes(rows.begin(), rows.begin() + 999)),
         Status::ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<Bytes> packed = bmp_to_screen(c.file);
        EXPECT_EQ(packed.status, c.status) << status_text(packed.status);
        const ProgramRun program = run_program("-f", c.file);
        if (c.status == Status::ok) {
            EXPECT_EQ(packed.value, program.output);
        } else {
            EXPECT_EQ(last_message(program.run.out), status_text(c.status));
            EXPECT_TRUE(packed.value.empty());
        }
        Bytes pixels(kPixels);
        EXPECT_EQ(bmp_to_pixels(c.file, PixelsOut(pixels.data(), kPixels)), c.status);
    }
}

TEST(Interface, CInterfaceAnswersAsItsHeaderSays) { EXPECT_EQ(c_refusals(), nullptr); }

TEST(Interface, StatusesTextsPaletteAndVersion) {
    EXPECT_STREQ(status_text(Status::not_16_colour_bmp), "Can't find input bitmap, or not 16 colours!");
    EXPECT_STREQ(status_text(Status::wrong_size), "Input bitmap should be 320x200 16 colours!");
    EXPECT_STREQ(status_text(Status::no_memory), "Can't create bitmap!");
    EXPECT_STREQ(status_text(Status::read_error), "Can't read input file!");
    for (const Status other : {Status::ok, Status::buffer_too_small, Status::bad_pixel, Status::invalid_argument}) {
        EXPECT_GT(std::strlen(status_text(other)), 0u);
    }

    // The palette is the one in every BMP file -b writes, as red, green, blue.
    const Bytes bmp_palette = testing::standard_palette();
    const auto rgb = palette();
    for (std::size_t i = 0; i < 16; ++i) {
        for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(rgb[3 * i + c], bmp_palette[4 * i + 2 - c]) << i << ", " << c;
    }
    EXPECT_EQ(std::string(version()), std::to_string(SCRNCONV_VERSION_MAJOR) + "." +
                                          std::to_string(SCRNCONV_VERSION_MINOR) + "." +
                                          std::to_string(SCRNCONV_VERSION_PATCH));
    EXPECT_EQ(pack(ByteSpan(example())).status, Status::invalid_argument) << "pack takes 64000 colour numbers only";
}

TEST(Interface, PaletteFileOfTheExamplesIsTheLibrarysPalette) {
    // examples/palette.ppm, which the recipes map the colours onto: 16 x 1
    // pixels, colour number n in column n.
    const Bytes file = testing::read_file(std::filesystem::path(SCRNCONV_SOURCE_DIR) / "examples" / "palette.ppm");
    const std::string header = "P6\n16 1\n255\n";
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
    EXPECT_EQ(reader.read_size_field(), Status::ok);
    Bytes bmp(kBmpSize);
    EXPECT_EQ(reader.read_bmp(BmpOut(bmp.data(), kBmpSize)), Status::ok);
    EXPECT_EQ(bmp, expected);
    EXPECT_EQ(reader.read_bmp(BmpOut(bmp.data(), kBmpSize)), Status::invalid_argument) << "the runs are gone";

    // A read error after the size field comes from the second step, one
    // inside the size field from the first.
    for (const std::size_t good : {std::size_t{2}, std::size_t{4}, std::size_t{1000}}) {
        testing::FailingSource failing(screen, good, 4);
        ScreenReader failing_reader(failing);
        EXPECT_EQ(failing_reader.read_size_field(), good < 4 ? Status::read_error : Status::ok) << good;
        Bytes pixels(kPixels);
        EXPECT_EQ(failing_reader.read_pixels(PixelsOut(pixels.data(), kPixels)), Status::read_error) << good;
    }

    // -f from a pipe, and a read error in the rows.
    const Bytes file = testing::standard_file({.width = 320, .height = 200}, testing::random_rows(320, 200, 5));
    testing::PipeSource bmp_pipe(file, 7);
    Bytes packed(kScreenMaxSize);
    std::size_t size = 0;
    ASSERT_EQ(bmp_to_screen(bmp_pipe, ScreenOut(packed.data(), kScreenMaxSize), size), Status::ok);
    packed.resize(size);
    EXPECT_EQ(packed, bmp_to_screen(file).value);
    testing::FailingSource cut(file, 20000);
    EXPECT_EQ(bmp_to_screen(cut, ScreenOut(packed.data(), kScreenMaxSize), size), Status::read_error);
}

// A source that reads its input into a buffer of its own, chunk by chunk,
// as the program's input file does.
class BufferedSource final : public ByteSource {
public:
    BufferedSource(ByteSpan bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}
    ByteSpan next_chunk() noexcept override {
        const std::size_t n = std::min(chunk_, bytes_.size() - position_);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), n, buffer.begin());
        position_ += n;
        return {buffer.data(), n};
    }
    [[nodiscard]] bool failed() const noexcept override { return false; }
    bool seek(std::uint64_t) noexcept override { return false; }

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
    for (const std::size_t chunk : {std::size_t{32768}, std::size_t{1000}}) {
        SCOPED_TRACE(::testing::Message() << "chunks of " << chunk);
        BufferedSource screen_source(screen, chunk);
        ScreenReader reader(screen_source);
        ASSERT_EQ(reader.read_bmp(BmpOut(screen_source.buffer.data(), kBmpSize)), Status::ok);
        EXPECT_TRUE(std::equal(bmp.begin(), bmp.end(), screen_source.buffer.begin()));

        BufferedSource bmp_source(bmp, chunk);
        std::size_t size = 0;
        ASSERT_EQ(bmp_to_screen(bmp_source, ScreenOut(bmp_source.buffer.data(), kScreenMaxSize), size), Status::ok);
        EXPECT_EQ(Bytes(bmp_source.buffer.begin(), bmp_source.buffer.begin() + static_cast<std::ptrdiff_t>(size)),
                  screen);
    }
}

TEST(Interface, ManyThreadsConvertAtOnce) {
    constexpr int kThreads = 8;
    std::vector<Bytes> pictures;
    std::vector<Bytes> files;
    for (int t = 0; t < kThreads; ++t) {
        pictures.push_back(random_pixels(static_cast<unsigned>(t)));
        files.push_back(pack(pictures.back()).value);
    }
    std::vector<std::string> broken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 30; ++round) {
                const Result<Bytes> bmp = screen_to_bmp(files[static_cast<std::size_t>(t)]);
                const Result<Bytes> again = bmp_to_screen(bmp.value);
                const Result<Bytes> pixels = unpack(again.value);
                if (!bmp || !again || again.value != files[static_cast<std::size_t>(t)] ||
                    pixels.value != pictures[static_cast<std::size_t>(t)]) {
                    broken[static_cast<std::size_t>(t)] = "round " + std::to_string(round);
                    return;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(broken[static_cast<std::size_t>(t)], "") << "thread " << t;
}

} // namespace
} // namespace scrnconv
