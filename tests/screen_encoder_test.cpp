// SPDX-License-Identifier: MIT
// Encoding screen files: the exact runs for the format's example, the
// shortest and longest files, the limits where streaks and literal stretches
// are cut into runs, plane edges, and that everything decodes back.
#include "reference_decoder.hpp"
#include "reference_encoder.hpp"
#include "screen_helpers.hpp"

#include "screen/decoder.hpp"
#include "screen/encoder.hpp"
#include "screen/stretch_mask.hpp"
#include "simd/kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

namespace scrnconv {
namespace {

using testing::Bytes;

Bytes encode(const Bytes& plane) {
    EXPECT_EQ(plane.size(), kPlaneBytes);
    return testing::encode_plane_runs(plane);
}

// The control bytes of a plane's runs, in order.
Bytes control_bytes(const Bytes& runs) {
    Bytes controls;
    for (std::size_t i = 0; i < runs.size();) {
        controls.push_back(runs[i]);
        i += (runs[i] & 0x80) ? (runs[i] & 0x7Fu) + 2 : 2;
    }
    return controls;
}

Bytes unpack(const Bytes& runs) {
    Bytes bytes;
    for (std::size_t i = 0; i < runs.size();) {
        if (runs[i] & 0x80) {
            const std::size_t n = (runs[i] & 0x7Fu) + 1;
            bytes.insert(bytes.end(), runs.begin() + static_cast<std::ptrdiff_t>(i + 1),
                         runs.begin() + static_cast<std::ptrdiff_t>(i + 1 + n));
            i += n + 1;
        } else {
            bytes.insert(bytes.end(), runs[i] + 3u, runs[i + 1]);
            i += 2;
        }
    }
    return bytes;
}

// A plane with no four equal bytes in a row anywhere.
Bytes streakless_plane() {
    Bytes plane(kPlaneBytes);
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<std::uint8_t>(i % 2);
    return plane;
}

TEST(ScreenEncoder, WritesTheWorkedExample) {
    Bytes plane(kPlaneBytes, 0xFF);
    const Bytes start{0, 0, 0, 0, 0, 0x12, 0x34, 0x34, 0x34, 0x56};
    std::copy(start.begin(), start.end(), plane.begin());
    Bytes expected{0x02, 0x00, 0x84, 0x12, 0x34, 0x34, 0x34, 0x56};
    for (int i = 0; i < 61; ++i) expected.insert(expected.end(), {0x7F, 0xFF});
    expected.insert(expected.end(), {0x39, 0xFF});
    EXPECT_EQ(encode(plane), expected);
}

TEST(ScreenEncoder, ShortestAndLongestFiles) {
    ScreenPlanes planes{};
    Bytes file = testing::encode_to_file(planes);
    ASSERT_EQ(file.size(), 516u);
    Bytes expected{0x00, 0x80, 0x00, 0x00};
    for (int plane = 0; plane < 4; ++plane) {
        for (int i = 0; i < 61; ++i) expected.insert(expected.end(), {0x7F, 0x00});
        expected.insert(expected.end(), {0x43, 0x00, 0x7D, 0x00, 0x3D, 0x00});
    }
    EXPECT_EQ(file, expected);

    // One repeated byte per plane, whatever the byte: still the shortest file.
    for (std::size_t p = 0; p < 4; ++p) {
        std::fill_n(planes.begin() + static_cast<std::ptrdiff_t>(p * kPlaneBytes), kPlaneBytes,
                    static_cast<std::uint8_t>(0x11 * (p + 1)));
    }
    file = testing::encode_to_file(planes);
    EXPECT_EQ(file.size(), 516u);

    const Bytes plane = streakless_plane();
    const Bytes streakless = encode(plane);
    EXPECT_EQ(streakless.size(), 8063u);
    Bytes controls(62, 0xFF);
    controls.push_back(0xBF);
    EXPECT_EQ(control_bytes(streakless), controls);
    for (std::size_t p = 0; p < 4; ++p) {
        std::copy(plane.begin(), plane.end(), planes.begin() + static_cast<std::ptrdiff_t>(p * kPlaneBytes));
    }
    file = testing::encode_to_file(planes);
    EXPECT_EQ(file.size(), kMaxScreenFileBytes);
    EXPECT_EQ(file.size(), 32272u);
}

TEST(ScreenEncoder, CutsStreaksAndLiteralStretchesAtTheRunLimits) {
    // A streak of `length` 0xAA bytes between two stretches of alternating
    // bytes; `expected` is the control bytes of the plane's first runs.
    struct Case {
        std::size_t length;
        Bytes expected;
    };
    const Case cases[] = {
        {3, {0xFF}}, // too short for a repeat run: stays among the literal bytes
        {4, {0x80, 0x01, 0xFF}},
        {130, {0x80, 0x7F, 0xFF}},
        {131, {0x80, 0x7D, 0x00, 0xFF}}, // 128 + 3, never a run of one copy
        {132, {0x80, 0x7E, 0x00, 0xFF}}, // 129 + 3
        {133, {0x80, 0x7F, 0x00, 0xFF}},
        {134, {0x80, 0x7F, 0x01, 0xFF}},
        {260, {0x80, 0x7F, 0x7F, 0xFF}},
        {261, {0x80, 0x7F, 0x7D, 0x00, 0xFF}},
        {262, {0x80, 0x7F, 0x7E, 0x00, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "streak of " << c.length);
        Bytes plane = streakless_plane();
        std::fill_n(plane.begin() + 1, c.length, 0xAA);
        const Bytes runs = encode(plane);
        const Bytes controls = control_bytes(runs);
        ASSERT_GE(controls.size(), c.expected.size());
        EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), controls.begin()));
        EXPECT_EQ(unpack(runs), plane);
    }
}

TEST(ScreenEncoder, LiteralStretchesOf128And129Bytes) {
    for (const std::size_t pending : {128u, 129u}) {
        Bytes plane(kPlaneBytes, 0x00);
        for (std::size_t i = 0; i < pending; ++i) plane[i] = static_cast<std::uint8_t>(1 + i % 2);
        const Bytes controls = control_bytes(encode(plane));
        ASSERT_GE(controls.size(), 2u);
        EXPECT_EQ(controls[0], 0xFF);
        EXPECT_EQ(controls[1], pending == 128 ? 0x7F : 0x80);
    }
}

TEST(ScreenEncoder, PlaneEdges) {
    struct Case {
        const char* what;
        std::size_t first; // how many bytes at the start equal 0x55
        std::size_t last;  // how many bytes at the end equal 0x66
        std::uint8_t first_control;
        std::uint8_t last_control;
    };
    const Case cases[] = {
        {"starts with a streak: no empty literal run before it", 4, 1, 0x01, 0x80 + 0},
        {"ends with 2 equal bytes: in the last literal run", 1, 2, 0xFF, 0x80 + 2},
        {"ends with 3 equal bytes: in the last literal run", 1, 3, 0xFF, 0x80 + 3},
        {"ends with a streak that stops at the last byte", 1, 5, 0xFF, 0x02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes plane = streakless_plane();
        std::fill_n(plane.begin(), c.first, 0x55);
        std::fill_n(plane.end() - static_cast<std::ptrdiff_t>(c.last), c.last, 0x66);
        // The byte before the last ones differs from them.
        plane[kPlaneBytes - c.last - 1] = 0x01;
        const Bytes runs = encode(plane);
        const Bytes controls = control_bytes(runs);
        EXPECT_EQ(controls.front(), c.first_control);
        // In the literal cases the last run also holds the 0x01 and the
        // alternating bytes before it; only its shape matters here.
        if (c.last_control & 0x80) {
            EXPECT_TRUE(controls.back() & 0x80);
        } else {
            EXPECT_EQ(controls.back(), c.last_control);
        }
        EXPECT_EQ(unpack(runs), plane);
    }
}

TEST(ScreenEncoder, EveryPictureDecodesBackToItsPlanes) {
    std::mt19937 random(3);
    for (int trial = 0; trial < 40; ++trial) {
        // From pure noise to long streaks: each byte repeats the previous one
        // with a probability that grows with the trial.
        std::bernoulli_distribution repeat(trial / 40.0);
        std::uniform_int_distribution<int> byte(0, trial % 2 == 0 ? 255 : 2);
        ScreenPlanes planes{};
        for (std::size_t i = 0; i < planes.size(); ++i) {
            planes[i] = (i > 0 && repeat(random)) ? planes[i - 1] : static_cast<std::uint8_t>(byte(random));
        }
        const Bytes file = testing::encode_to_file(planes);
        const testing::Decoded decoded = testing::decode_file(file);
        EXPECT_TRUE(decoded.fourth_plane);
        EXPECT_EQ(decoded.bytes_read, file.size());
        EXPECT_EQ(decoded.planes, planes);
        EXPECT_EQ(testing::reference_decode(file).bytes_read, file.size());
    }
}

TEST(ScreenEncoder, WritesTheSameIntoAnyRoomAndCountsWhatDoesNotFit) {
    // The encoder writes past its runs where it has room; with less, a plane
    // goes through its scratch. The longest file is the tightest case.
    ScreenPlanes planes{};
    std::mt19937 random(4);
    for (auto& b : planes) b = static_cast<std::uint8_t>(random());
    const Bytes file = testing::encode_to_file(planes);
    ASSERT_EQ(file.size(), kMaxScreenFileBytes);
    const auto scratch = std::make_unique<EncoderScratch>();
    for (const std::size_t room :
         {kMaxScreenFileBytes, kMaxScreenFileBytes + 1, kMaxScreenFileBytes + kEncoderSlack, std::size_t{100000}}) {
        Bytes out(room + 16, 0xEE);
        EXPECT_EQ(encode_screen(kernels(), planes, std::span(out.data(), room), *scratch), file.size()) << room;
        EXPECT_TRUE(std::equal(file.begin(), file.end(), out.begin())) << room;
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(room), out.end(),
                                [](std::uint8_t b) { return b == 0xEE; }))
            << "written past the room of " << room;
    }
    for (const std::size_t room : {std::size_t{0}, std::size_t{3}, std::size_t{8000}, kMaxScreenFileBytes - 1}) {
        Bytes out(room + 16, 0xEE);
        EXPECT_EQ(encode_screen(kernels(), planes, std::span(out.data(), room), *scratch), file.size()) << room;
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(room), out.end(),
                                [](std::uint8_t b) { return b == 0xEE; }))
            << "written past the room of " << room;
    }
}

TEST(ScreenEncoder, WritesExactlyWhatThePlainByteAtATimeSearchWrites) {
    // Stretches of every length around the limits (streak of 4, repeat runs
    // of 130, literal runs of 128), starting at every offset within 8 bytes,
    // with equal or different neighbours, and planes of noise and of a few
    // values only.
    const std::size_t lengths[] = {1,   2,   3,   4,   5,   6,   7,   8,   9,   15,  16,  17,  127, 128, 129,
                                   130, 131, 132, 133, 134, 259, 260, 261, 262, 263, 389, 390, 391, 392, 1000};
    std::mt19937 random(9);
    std::vector<Bytes> planes;
    for (std::size_t offset = 0; offset < 8; ++offset) {
        for (const std::uint8_t neighbour : {std::uint8_t{0x00}, std::uint8_t{0xAA}}) {
            Bytes plane(kPlaneBytes, neighbour);
            std::size_t at = offset;
            std::uint8_t value = 1;
            for (std::size_t round = 0; at < kPlaneBytes; ++round) {
                const std::size_t length = lengths[(round * 7 + offset) % std::size(lengths)];
                const std::size_t n = std::min(length, kPlaneBytes - at);
                std::fill_n(plane.begin() + static_cast<std::ptrdiff_t>(at), n, value);
                at += n + (round % 3); // sometimes a neighbour byte between
                value = static_cast<std::uint8_t>(value % 3 + 1);
            }
            planes.push_back(plane);
        }
    }
    // As many stretches as a plane holds, one every four bytes, and then one
    // every five: many stretch ends in every 64 bytes.
    for (const std::size_t length : {std::size_t{4}, std::size_t{5}}) {
        Bytes plane(kPlaneBytes);
        for (std::size_t i = 0; i < kPlaneBytes; ++i) plane[i] = static_cast<std::uint8_t>(i / length % 2);
        planes.push_back(plane);
    }
    for (int trial = 0; trial < 20; ++trial) {
        std::uniform_int_distribution<int> byte(0, trial < 10 ? 255 : 1 + trial % 3);
        Bytes plane(kPlaneBytes);
        for (auto& b : plane) b = static_cast<std::uint8_t>(byte(random));
        planes.push_back(plane);
    }
    for (const Kernels* kernels : available_kernels()) {
        for (std::size_t i = 0; i < planes.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << kernels->name << ", plane " << i);
            EXPECT_EQ(testing::encode_plane_runs(planes[i], *kernels),
                      testing::reference_encode_plane(planes[i].data(), kPlaneBytes));
        }
    }
}

TEST(ScreenEncoder, EveryFormOfTheStretchMaskMatchesTheBytes) {
    // Machines without SSE2 (ARM among them) build the mask the portable
    // way, so every form this processor runs is checked here, against the
    // bytes themselves:
    // noise, two values (stretches of every length, ending anywhere) and
    // stretches that reach the plane's last bytes.
    std::mt19937 random(21);
    for (int trial = 0; trial < 30; ++trial) {
        std::uniform_int_distribution<int> byte(0, trial % 3 == 0 ? 255 : 1);
        Bytes plane(kPlaneBytes);
        for (auto& b : plane) b = static_cast<std::uint8_t>(byte(random));
        if (trial % 5 == 4) std::fill(plane.end() - 3 - trial % 4, plane.end(), 7);
        StretchMask portable{};
        stretch_mask_portable(plane.data(), portable);
        for (std::size_t i = 0; i < kPlaneBytes; ++i) {
            const bool same_as_next = i + 1 < kPlaneBytes && plane[i] == plane[i + 1];
            ASSERT_EQ((portable[i / 64] >> (i % 64)) & 1u, same_as_next ? 1u : 0u) << "byte " << i;
        }
        for (const Kernels* kernels : available_kernels()) {
            StretchMask mask{};
            kernels->stretch_mask(plane.data(), mask);
            EXPECT_EQ(mask, portable) << kernels->name;
        }
    }
}

} // namespace
} // namespace scrnconv
