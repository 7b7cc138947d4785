// SPDX-License-Identifier: MIT
// Decoding screen files: the format's own example, the size-field ranges
// against the plain per-bit decoder, truncated files, runs that cross plane
// ends, where decoding stops reading, and that neither what the planes held
// before nor the pieces a file comes in ever show.
#include "bytes.hpp"
#include "reference_decoder.hpp"
#include "properties.hpp"
#include "screen_helpers.hpp"

#include "screen/decoder.hpp"
#include "screen/run_skipping.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

namespace scrnconv {
namespace {

using testing::Bytes;

using testing::decode_file;
using testing::Decoded;
using testing::encode_to_file;
using testing::with_size_field;

Decoded decode(const Bytes& file) {
    // Stale bytes in the planes beforehand must not matter, nor where the
    // pieces the file comes in begin and end.
    const Decoded decoded = decode_file(file, 0xA5);
    const Decoded from_zero = decode_file(file, 0x00);
    EXPECT_EQ(decoded.planes, from_zero.planes) << "the planes depend on what they held before";
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{130}}) {
        const Decoded in_pieces = decode_file(file, 0x5A, piece);
        EXPECT_EQ(in_pieces.planes, decoded.planes) << "in pieces of " << piece;
        EXPECT_EQ(in_pieces.bytes_read, decoded.bytes_read) << "in pieces of " << piece;
        EXPECT_EQ(in_pieces.fourth_plane, decoded.fourth_plane) << "in pieces of " << piece;
    }
    return decoded;
}

// Runs that unpack to exactly the given bytes: literal runs only.
Bytes as_literals(const Bytes& bytes) {
    Bytes runs;
    for (std::size_t i = 0; i < bytes.size(); i += 128) {
        const std::size_t n = std::min<std::size_t>(128, bytes.size() - i);
        runs.push_back(static_cast<std::uint8_t>(0x80 + n - 1));
        runs.insert(runs.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                    bytes.begin() + static_cast<std::ptrdiff_t>(i + n));
    }
    return runs;
}

void expect_same_as_reference(const Bytes& file) {
    const testing::ReferencePicture expected = testing::reference_decode(file);
    const Decoded actual = decode(file);
    EXPECT_EQ(actual.colours, expected.colours);
    EXPECT_EQ(actual.bytes_read, expected.bytes_read);
}

TEST(ScreenDecoder, ReadsTheWorkedExample) {
    // Plane 0 starts 00 00 00 00 00 12 34 34 34 56, then 7990 x FF; planes 1-3
    // are zero. The runs are the ones the format's description walks through.
    Bytes runs{0x02, 0x00, 0x84, 0x12, 0x34, 0x34, 0x34, 0x56};
    for (int i = 0; i < 61; ++i) runs.insert(runs.end(), {0x7F, 0xFF});
    runs.insert(runs.end(), {0x39, 0xFF, 0x7D, 0x00, 0x3D, 0x00});
    for (int plane = 1; plane < 4; ++plane) {
        for (int i = 0; i < 61; ++i) runs.insert(runs.end(), {0x7F, 0x00});
        runs.insert(runs.end(), {0x43, 0x00, 0x7D, 0x00, 0x3D, 0x00});
    }
    const Bytes file = with_size_field(32768, runs);
    const Decoded decoded = decode(file);

    ScreenPlanes expected{};
    const Bytes start{0, 0, 0, 0, 0, 0x12, 0x34, 0x34, 0x34, 0x56};
    std::copy(start.begin(), start.end(), expected.begin());
    std::fill(expected.begin() + 10, expected.begin() + 8000, 0xFF);
    EXPECT_EQ(decoded.planes, expected);
    EXPECT_TRUE(decoded.fourth_plane);
    EXPECT_EQ(decoded.bytes_read, file.size());
    // Plane 0 carries the value 1: the 0x12 byte at column 40..47 of row 0.
    EXPECT_EQ(decoded.colours[43], 1);
    EXPECT_EQ(decoded.colours[42], 0);
}

TEST(ScreenDecoder, ShortestAndLongestWrittenFilesRoundTrip) {
    ScreenPlanes zero{};
    ScreenPlanes no_streaks{};
    for (std::size_t i = 0; i < no_streaks.size(); ++i) no_streaks[i] = static_cast<std::uint8_t>(i % 3);
    for (const ScreenPlanes* planes : {&zero, &no_streaks}) {
        const Bytes bytes = encode_to_file(*planes);
        const Decoded decoded = decode(bytes);
        EXPECT_EQ(decoded.planes, *planes);
        EXPECT_TRUE(decoded.fourth_plane);
        EXPECT_EQ(decoded.bytes_read, bytes.size());
    }
}

TEST(ScreenDecoder, MatchesThePlainDecoderForEverySizeFieldRange) {
    // <= 0: every bit a plane of its own; 1..31999: planes shorter than the
    // picture; not a multiple of 4: planes start inside a byte; >= 2^30:
    // twice the value no longer fits in 32 bits.
    const std::int32_t sizes[] = {
        INT32_MIN, -(1 << 30) - 1, -(1 << 30), -1,    0,     1,     2,     3,     5,       7,
        999,       31999,          32000,      32001, 32002, 32003, 32768, 40000, 1 << 30, (1 << 30) + 1,
        INT32_MAX};
    std::mt19937 random(7);
    for (const std::int32_t size : sizes) {
        for (const std::size_t runs : {1u, 5u, 200u, 1500u}) {
            SCOPED_TRACE(::testing::Message() << "size field " << size << ", " << runs << " runs");
            expect_same_as_reference(testing::random_screen_file(random, size, runs));
        }
    }
}

TEST(ScreenDecoder, SizeFieldOfZeroOrLessGivesPixelZeroItsFourBits) {
    for (const std::int32_t size : {0, -1, -(1 << 30), INT32_MIN}) {
        // 1010 0000: planes 0 and 2 set their bit; the second run is never read.
        const Decoded decoded = decode(with_size_field(size, {0x80, 0xA0, 0x80, 0xFF}));
        EXPECT_EQ(decoded.colours[0], 5);
        EXPECT_EQ(decoded.colours[1], 0);
        EXPECT_TRUE(decoded.fourth_plane);
        EXPECT_EQ(decoded.bytes_read, 6u);
    }
}

TEST(ScreenDecoder, EndsAfterTheRunInWhichTheFourthPlaneEndsHoweverManyItCrosses) {
    // With a size field of 0 one 128-byte literal run crosses 1024 plane ends.
    Bytes runs{0xFF};
    runs.insert(runs.end(), 128, 0xFF);
    runs.insert(runs.end(), {0x7F, 0x55, 0x80, 0x01});
    const Decoded decoded = decode(with_size_field(0, runs));
    EXPECT_TRUE(decoded.fourth_plane);
    EXPECT_EQ(decoded.bytes_read, 4u + 129u);
    EXPECT_EQ(decoded.colours[0], 15);
    EXPECT_EQ(decoded.colours[1], 0);
}

TEST(ScreenDecoder, BytesAfterTheFourthPlaneAreNotRead) {
    ScreenPlanes planes{};
    planes[5] = 0x81;
    Bytes file = encode_to_file(planes);
    const std::size_t length = file.size();
    file.insert(file.end(), {0x80, 0xFF, 0x7F, 0xFF});
    const Decoded decoded = decode(file);
    EXPECT_EQ(decoded.bytes_read, length);
    EXPECT_EQ(decoded.planes, planes);
}

TEST(ScreenDecoder, RunThatCrossesAPlaneEndFinishesOnePlaneAndStartsTheNext) {
    // Size field 32000: planes of exactly 8000 bytes. A repeat run of four 0xF0
    // covers the last byte of plane 0 and the first three of plane 1.
    Bytes plane0(7999, 0x00);
    plane0[0] = 0x80;
    Bytes runs = as_literals(plane0);
    runs.insert(runs.end(), {0x01, 0xF0});
    const Decoded decoded = decode(with_size_field(32000, runs));
    EXPECT_EQ(decoded.planes[7999], 0xF0);
    EXPECT_EQ(decoded.planes[8000], 0xF0);
    EXPECT_EQ(decoded.planes[8002], 0xF0);
    EXPECT_EQ(decoded.planes[8003], 0x00);
    EXPECT_EQ(decoded.colours[0], 3); // bit 7 of byte 0 in planes 0 and 1
    // Byte 7999 of plane 0 is columns 312-319 of row 199; 0xF0 sets the first four.
    EXPECT_EQ(decoded.colours[199 * 320 + 315], 1);
    EXPECT_EQ(decoded.colours[199 * 320 + 316], 0);
    EXPECT_FALSE(decoded.fourth_plane);
}

TEST(ScreenDecoder, RunsEndingAtOrAroundEveryPlaneBoundary) {
    // Runs cut so that one ends exactly at, one byte before and one byte after
    // each plane's end and each picture's end, for planes shorter than, as
    // long as, and longer than the picture.
    std::mt19937 random(13);
    for (const std::int32_t size : {4, 8, 31992, 31996, 32000, 32004, 32768}) {
        const std::size_t plane = static_cast<std::size_t>(size) / 4;
        std::vector<std::size_t> cuts;
        for (std::size_t p = 1; p <= 4; ++p) {
            for (const std::size_t edge : {p * plane, (p - 1) * plane + std::min(plane, kPlaneBytes)}) {
                for (const std::size_t near : {edge - 1, edge, edge + 1}) {
                    if (near > 0) cuts.push_back(near);
                }
            }
        }
        std::sort(cuts.begin(), cuts.end());
        for (const bool repeats : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "size field " << size << (repeats ? ", repeat runs" : ""));
            Bytes runs;
            std::size_t at = 0;
            for (const std::size_t cut : cuts) {
                while (at < cut) {
                    const std::size_t n = std::min<std::size_t>(cut - at, repeats ? 130 : 128);
                    const auto value = static_cast<std::uint8_t>(random());
                    if (repeats && n >= 3) {
                        runs.insert(runs.end(), {static_cast<std::uint8_t>(n - 3), value});
                    } else {
                        runs.push_back(static_cast<std::uint8_t>(0x80 + n - 1));
                        for (std::size_t k = 0; k < n; ++k) runs.push_back(static_cast<std::uint8_t>(random()));
                    }
                    at += n;
                }
            }
            expect_same_as_reference(with_size_field(size, runs));
        }
    }
}

// A flat stretch longer than one run is runs of 130 copies, one after the
// other, which the decoder fills as one: stretches that end inside a plane,
// at the window's end, across plane ends and past the fourth, followed by
// the same value in a shorter run, in a literal, or by another value, and
// files cut inside them.
TEST(ScreenDecoder, FlatStretchesOfManyRepeatRuns) {
    struct Case {
        std::size_t offset;  // unpacked bytes of literals before the stretch
        std::size_t repeats; // runs of 130 copies of 0x3C
        Bytes after;
    };
    const Case cases[] = {
        {0, 2, {0x05, 0x3C, 0x80, 0x3C}}, // a shorter run of the same value, then a literal of it
        {1, 61, {0x00, 0x3C, 0x00, 0xC3}},
        {7800, 3, {0x7F, 0xC3}},              // up to and over the window's end
        {7990, 3, {0x01, 0x3C}},              // across the plane's end
        {100, 250, {0x7F, 0x3C, 0x02, 0x3C}}, // over two planes and past the fourth
    };
    std::mt19937 random(17);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.repeats << " runs of 130 after " << c.offset << " bytes");
        Bytes literal_bytes(c.offset);
        for (auto& byte : literal_bytes) byte = static_cast<std::uint8_t>(random());
        Bytes runs = as_literals(literal_bytes);
        for (std::size_t k = 0; k < c.repeats; ++k) runs.insert(runs.end(), {0x7F, 0x3C});
        runs.insert(runs.end(), c.after.begin(), c.after.end());
        const Bytes file = with_size_field(32000, runs);
        expect_same_as_reference(file);
        for (const std::size_t cut : {file.size() - 1, file.size() - c.after.size() - 1, file.size() / 2}) {
            expect_same_as_reference(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
        }
    }
}

TEST(ScreenDecoder, TruncatedFiles) {
    struct Case {
        const char* what;
        Bytes runs;
        ScreenPlanes::value_type first_bytes[4];
    };
    const Case cases[] = {
        // The first run fills the run buffer with 0xFF; the cut-short second run
        // must not pick up those stale bytes for the ones the file lacks.
        {"literal run cut short", {0x83, 0xFF, 0xFF, 0xFF, 0xFF, 0x83, 0x0F}, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"repeat run without its value byte", {0x80, 0x11, 0x05}, {0x11, 0x00, 0x00, 0x00}},
        {"literal run without any of its bytes", {0x80, 0x11, 0x85}, {0x11, 0x00, 0x00, 0x00}},
        {"no run at all", {}, {0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded decoded = decode(with_size_field(32768, c.runs));
        EXPECT_TRUE(std::equal(std::begin(c.first_bytes), std::end(c.first_bytes), decoded.planes.begin()));
        EXPECT_FALSE(decoded.fourth_plane);
        expect_same_as_reference(with_size_field(32768, c.runs));
    }
    // The literal run that was cut short contributes its one byte, 0x0F, and
    // nothing after it.
    const Decoded cut = decode(with_size_field(32768, cases[0].runs));
    EXPECT_EQ(cut.planes[4], 0x0F);
    EXPECT_EQ(cut.planes[5], 0x00);
    EXPECT_EQ(cut.planes[6], 0x00);
    for (std::size_t length = 0; length <= 4; ++length) {
        expect_same_as_reference(Bytes(length, 0x7F));
    }
}

TEST(ScreenDecoder, LongPlanesCostTheBytesReadNotTheBitsAnnounced) {
    // Plane 0 alone would need 2^32 bits; a few MiB of runs end long before.
    std::mt19937 random(11);
    const Bytes file = testing::random_screen_file(random, INT32_MAX, 60000);
    const Decoded decoded = decode(file);
    EXPECT_FALSE(decoded.fourth_plane);
    EXPECT_EQ(decoded.bytes_read, file.size());
    expect_same_as_reference(file);
}

// Runs that unpack to a lot from few bytes: repeat runs of 67 to 130
// copies, each of a random value, so that a walk started on a value byte
// instead goes its own way for a while.
Bytes long_repeat_runs(std::mt19937& random, std::size_t bytes) {
    Bytes runs;
    while (runs.size() < bytes) {
        runs.push_back(static_cast<std::uint8_t>(0x40 + random() % 0x40));
        runs.push_back(static_cast<std::uint8_t>(random()));
    }
    return runs;
}

// Three bytes first, so that runs of two bytes each begin on odd bytes.
Bytes after_a_literal_of_two(Bytes runs) {
    runs.insert(runs.begin(), {0x81, 0x00, 0x00});
    return runs;
}

// Passing over long stretches of runs, against a walk a run at a time
// (fuzzing::check_run_skipping) at the edges of its blocks, which takes no
// more than 512 KiB and two runs: runs of all kinds, among them runs that
// keep walks begun on even and odd bytes apart for ever (repeat runs of zero
// bytes, or of their own control byte; literals of 128 bytes keep walks
// apart unless they begin a multiple of 129 bytes apart). A random screen
// file's size field is runs too.
TEST(RunSkipping, PassesOverLongInputsAsAWalkARunAtATime) {
    std::mt19937 random(41);
    const struct {
        const char* name;
        Bytes runs;
    } inputs[] = {
        {"random runs", testing::random_screen_file(random, 0, 20000)},
        {"long repeat runs", long_repeat_runs(random, 600 << 10)},
        {"zero bytes after a literal of two", after_a_literal_of_two(Bytes(1 << 20, 0x00))},
        {"longest literals of 0xFF", Bytes(1 << 20, 0xFF)},
        {"repeat runs of their own control byte", after_a_literal_of_two(Bytes(1 << 20, 0x05))},
        {"the longest repeat runs", Bytes{0x7F, 0x00}},
    };
    for (const auto& input : inputs) {
        // Every one of the property's twelve lengths, which the first byte picks.
        for (std::uint8_t length = 0; length < 12; ++length) {
            Bytes picked{length};
            picked.insert(picked.end(), input.runs.begin(), input.runs.end());
            EXPECT_EQ(fuzzing::check_run_skipping(picked), "") << input.name << ", length " << int{length};
        }
    }
}

// The same inside the decoder: planes so long that most of each is passed
// over in long stretches, up to the next plane's first byte exactly; in
// one piece, against pieces too short for the long stretches.
TEST(ScreenDecoder, PlanesAfterLongStretchesOfPaddingLandWhereTheyBegin) {
    std::mt19937 random(43);
    Bytes file = with_size_field(1 << 27, long_repeat_runs(random, 3000000));
    const Decoded whole = decode_file(file);
    const Decoded in_pieces = decode_file(file, 0xA5, 4096);
    EXPECT_TRUE(whole.fourth_plane);
    EXPECT_EQ(whole.bytes_read, in_pieces.bytes_read);
    EXPECT_EQ(whole.planes, in_pieces.planes);
}

} // namespace
} // namespace scrnconv
