// SPDX-License-Identifier: MIT
// The library's reading of BMP files, whole or piece by piece: refusals on
// the headers alone (another size by the storage it declares, the same on
// every machine), pieces of any size from any pixel data offset, read
// errors, where reading stops, and what counts as a BMP file at all.
#include "scrnconv/scrnconv.hpp"

#include "bmp_builder.hpp"
#include "sources.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace scrnconv {
namespace {

using testing::BmpFields;
using testing::Bytes;
using testing::joined;
using testing::make_bmp_header;
using testing::random_rows;
using testing::standard_file;
using testing::standard_palette;

Bytes screen_file_of(const Bytes& bmp) {
    const Result<Bytes> screen = bmp_to_screen(bmp);
    EXPECT_TRUE(screen) << status_text(screen.status);
    return screen.value;
}

// A reader fed the bytes in one piece, and what it took.
struct Fed {
    scrnconv_status status;
    std::size_t used;
    bool done;
};
Fed feed_whole(const Bytes& bytes) {
    scrnconv_bmp_reader* reader = scrnconv_bmp_reader_create();
    EXPECT_NE(reader, nullptr);
    Fed fed{};
    fed.status = scrnconv_bmp_reader_feed(reader, bytes.data(), bytes.size(), &fed.used);
    fed.done = scrnconv_bmp_reader_done(reader) != 0;
    scrnconv_bmp_reader_free(reader);
    return fed;
}

TEST(BmpReading, OtherSizesAreRefusedOnTheirHeadersByTheStorageTheyDeclare) {
    // Not a 16-colour file where the rows, floor((2 w + 3) / 4) bytes each,
    // or a 4-byte start for each row, would take more than 2^31 - 1 bytes;
    // of the wrong size otherwise. The edges of both.
    const struct {
        std::int32_t width, height;
        Status status;
    } cases[] = {
        {321, 200, Status::wrong_size},
        {200, 320, Status::wrong_size},
        {320, 0, Status::wrong_size},
        {-1, 2, Status::wrong_size}, // rows of no bytes
        {-2, 2, Status::not_16_colour_bmp},
        {65535, 65535, Status::wrong_size},        // 2147450880 bytes
        {65537, 65535, Status::not_16_colour_bmp}, // 2147516415 bytes
        {INT32_MAX, 1, Status::wrong_size},
        {0, 536870911, Status::wrong_size},        // a row table of 2^31 - 4 bytes
        {0, 536870912, Status::not_16_colour_bmp}, // and of 2^31
        {1, INT32_MAX, Status::not_16_colour_bmp},
        {INT32_MAX, INT32_MAX, Status::not_16_colour_bmp},
        {INT32_MIN, 1, Status::not_16_colour_bmp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        // The headers, then a megabyte that is never looked at.
        const Bytes file = joined({testing::header_only_bmp(c.width, c.height), Bytes(1 << 20, 0x11)});
        EXPECT_EQ(bmp_to_screen(file).status, c.status);
        Bytes pixels(kPixels);
        EXPECT_EQ(bmp_to_pixels(file, PixelsOut(pixels.data(), kPixels)), c.status);
        const Fed fed = feed_whole(file);
        EXPECT_EQ(static_cast<Status>(fed.status), c.status);
        EXPECT_EQ(fed.used, 54u) << "read past the headers";
        EXPECT_TRUE(fed.done);
    }
}

TEST(BmpReading, PiecesOfAnySizeFromAnyPixelDataOffsetGiveTheSameFile) {
    // The rows where the header says: inside the headers themselves, right
    // after them, after the palette, or after more.
    const Bytes rows = random_rows(320, 200, 13);
    for (const std::uint32_t offset : {0u, 14u, 53u, 54u, 118u, 300u}) {
        const Bytes headers = make_bmp_header({.width = 320, .height = 200, .offset = offset});
        Bytes between = standard_palette();
        between.resize(offset > 54 ? offset - 54 : 0, 0xEE);
        // Below 54, the rows begin on the headers themselves, which are then
        // their first bytes; the file is offset + 32000 bytes either way.
        const std::size_t on_headers = offset < 54 ? 54 - offset : 0;
        const Bytes file = joined(
            {headers, between, Bytes(rows.begin() + static_cast<std::ptrdiff_t>(on_headers), rows.begin() + 32000)});
        ASSERT_EQ(file.size(), offset + 32000u);
        const Bytes expected = screen_file_of(file);
        ASSERT_FALSE(expected.empty());
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{54}, std::size_t{4096}}) {
            SCOPED_TRACE(::testing::Message() << "offset " << offset << ", pieces of " << chunk);
            testing::PipeSource pipe(file, chunk);
            Bytes screen(kScreenMaxSize);
            std::size_t size = 0;
            ASSERT_EQ(bmp_to_screen(pipe, ScreenOut(screen.data(), kScreenMaxSize), size), Status::ok);
            screen.resize(size);
            EXPECT_EQ(screen, expected);
        }
    }
}

TEST(BmpReading, StopsAfterTheRowsAndTellsAReadErrorFromTheEnd) {
    const Bytes file = standard_file({.width = 320, .height = 200}, random_rows(320, 200, 9));
    // Bytes after the rows are not taken.
    const Fed fed = feed_whole(joined({file, Bytes(1000, 0x22)}));
    EXPECT_EQ(fed.status, SCRNCONV_OK);
    EXPECT_EQ(fed.used, file.size());
    EXPECT_TRUE(fed.done);
    // A read error in the headers or the rows is one; once the rows are in,
    // nothing more is read, so a failure after them never shows.
    for (const std::size_t good : {std::size_t{0}, std::size_t{53}, std::size_t{54}, std::size_t{118},
                                   std::size_t{118 + 100 * 160 + 7}, file.size() - 1, file.size()}) {
        SCOPED_TRACE(::testing::Message() << "fails after " << good << " bytes");
        testing::FailingSource failing(file, good, 100);
        Bytes screen(kScreenMaxSize);
        std::size_t size = 0;
        EXPECT_EQ(bmp_to_screen(failing, ScreenOut(screen.data(), kScreenMaxSize), size),
                  good == file.size() ? Status::ok : Status::read_error);
        // The same bytes with a clean end are a file cut short: refused
        // within the headers, the missing rows colour 0 after them.
        const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(good));
        EXPECT_EQ(bmp_to_screen(cut).status, good >= 54 ? Status::ok : Status::not_16_colour_bmp);
    }
    // A refusal in the headers needs nothing after them.
    const Bytes eight_bits = standard_file({.width = 320, .height = 200, .bpp = 8}, {});
    testing::FailingSource refused(eight_bits, 54);
    Bytes screen(kScreenMaxSize);
    std::size_t size = 0;
    EXPECT_EQ(bmp_to_screen(refused, ScreenOut(screen.data(), kScreenMaxSize), size), Status::not_16_colour_bmp);
}

TEST(BmpReading, ReaderResultsEndTheInputAndRepeat) {
    const Bytes file = standard_file({.width = 320, .height = 200}, random_rows(320, 200, 2));
    scrnconv_bmp_reader* reader = scrnconv_bmp_reader_create();
    ASSERT_NE(reader, nullptr);
    // The first half of the file, then its end: the rows it lacks are colour 0.
    const std::size_t half = file.size() / 2;
    std::size_t used = 0;
    ASSERT_EQ(scrnconv_bmp_reader_feed(reader, file.data(), half, &used), SCRNCONV_OK);
    EXPECT_EQ(used, half);
    EXPECT_EQ(scrnconv_bmp_reader_done(reader), 0);
    Bytes pixels(kPixels);
    ASSERT_EQ(scrnconv_bmp_reader_pixels(reader, pixels.data()), SCRNCONV_OK);
    Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(half));
    Bytes expected(kPixels);
    ASSERT_EQ(bmp_to_pixels(cut, PixelsOut(expected.data(), kPixels)), Status::ok);
    EXPECT_EQ(pixels, expected);
    Bytes screen(kScreenMaxSize);
    std::size_t size = 0;
    ASSERT_EQ(scrnconv_bmp_reader_screen(reader, screen.data(), screen.size(), &size), SCRNCONV_OK);
    screen.resize(size);
    EXPECT_EQ(screen, bmp_to_screen(cut).value);
    EXPECT_EQ(scrnconv_bmp_reader_feed(reader, file.data() + half, file.size() - half, &used),
              SCRNCONV_INVALID_ARGUMENT);
    EXPECT_EQ(scrnconv_bmp_reader_feed(nullptr, file.data(), 1, &used), SCRNCONV_INVALID_ARGUMENT);
    EXPECT_EQ(scrnconv_bmp_reader_done(nullptr), 0);
    scrnconv_bmp_reader_free(reader);
    scrnconv_bmp_reader_free(nullptr);
}

TEST(BmpReading, IsBmpKnowsTheInformationHeaderSizesOfBmpFiles) {
    const auto head = [](std::array<std::uint8_t, 2> signature, std::uint32_t info_size) {
        Bytes bytes = make_bmp_header({.info_size = info_size, .signature = signature});
        bytes.resize(18);
        return bytes;
    };
    for (const std::uint32_t size : {12u, 40u, 52u, 56u, 64u, 108u, 124u}) {
        EXPECT_TRUE(is_bmp(head({'B', 'M'}, size))) << size;
    }
    for (const std::uint32_t size : {0u, 11u, 13u, 41u, 128u, 0x28000000u}) {
        EXPECT_FALSE(is_bmp(head({'B', 'M'}, size))) << size;
    }
    EXPECT_FALSE(is_bmp(head({'M', 'B'}, 40)));
    EXPECT_FALSE(is_bmp(head({'b', 'm'}, 40)));
    const Bytes bmp = head({'B', 'M'}, 40);
    EXPECT_FALSE(is_bmp(ByteSpan(bmp).first(17))) << "17 bytes can't tell";
    EXPECT_EQ(scrnconv_is_bmp(nullptr, 18), 0);
}

} // namespace
} // namespace scrnconv

namespace scrnconv {
namespace {

// Why a file is refused, for a host's advice: the first rule it breaks, in
// the order -f checks them, and its status the program's; what the headers
// declare, even of a file cut short.
TEST(BmpReading, RefusalsSayWhyAndWhatTheHeadersDeclare) {
    const Bytes rows = random_rows(320, 200, 5);
    struct Case {
        const char* what;
        BmpFields fields;
        scrnconv_bmp_refusal why;
        scrnconv_status status;
    };
    const Case cases[] = {
        {"a file -f packs", {.width = 320, .height = 200}, SCRNCONV_BMP_TAKEN, SCRNCONV_OK},
        {"no signature",
         {.width = 320, .height = 200, .signature = {'M', 'B'}},
         SCRNCONV_BMP_NO_SIGNATURE,
         SCRNCONV_NOT_16_COLOUR_BMP},
        {"2 planes", {.width = 320, .height = 200, .planes = 2}, SCRNCONV_BMP_PLANES, SCRNCONV_NOT_16_COLOUR_BMP},
        {"8 bits, compressed",
         {.width = 320, .height = 200, .bpp = 8, .compression = 1},
         SCRNCONV_BMP_BITS_PER_PIXEL,
         SCRNCONV_NOT_16_COLOUR_BMP},
        {"4-bit run-length",
         {.width = 320, .height = 200, .compression = 2},
         SCRNCONV_BMP_COMPRESSED,
         SCRNCONV_NOT_16_COLOUR_BMP},
        {"top row first", {.width = 320, .height = -200}, SCRNCONV_BMP_TOP_DOWN, SCRNCONV_NOT_16_COLOUR_BMP},
        {"a picture of 2^31 bytes",
         {.width = 65536, .height = 65536},
         SCRNCONV_BMP_TOO_LARGE,
         SCRNCONV_NOT_16_COLOUR_BMP},
        {"another size", {.width = 321, .height = 200}, SCRNCONV_BMP_OTHER_SIZE, SCRNCONV_WRONG_SIZE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = standard_file(c.fields, c.why == SCRNCONV_BMP_TAKEN ? rows : Bytes{});
        scrnconv_bmp_facts facts{};
        EXPECT_EQ(scrnconv_bmp_refusal_of(file.data(), file.size(), &facts), c.why);
        EXPECT_EQ(facts.width, c.fields.width);
        EXPECT_EQ(facts.height, c.fields.height);
        EXPECT_EQ(facts.bits_per_pixel, c.fields.bpp);
        EXPECT_EQ(facts.compression, c.fields.compression);
        Bytes screen(kScreenMaxSize);
        std::size_t size = 0;
        EXPECT_EQ(scrnconv_bmp_to_screen(file.data(), file.size(), screen.data(), screen.size(), &size), c.status);
    }
    const Bytes whole = standard_file({.width = 320, .height = 200, .bpp = 8}, rows);
    scrnconv_bmp_facts facts{};
    EXPECT_EQ(scrnconv_bmp_refusal_of(whole.data(), 28, &facts), SCRNCONV_BMP_HEADERS_CUT);
    EXPECT_EQ(facts.width, 320);
    EXPECT_EQ(facts.bits_per_pixel, 0) << "the bits a pixel lie beyond the 28 bytes";
    EXPECT_EQ(scrnconv_bmp_refusal_of(whole.data(), 1, nullptr), SCRNCONV_BMP_NO_SIGNATURE);
    EXPECT_EQ(scrnconv_bmp_refusal_of(nullptr, 0, nullptr), SCRNCONV_BMP_NO_SIGNATURE);
}

} // namespace
} // namespace scrnconv
