// SPDX-License-Identifier: MIT
// Packed pixels <-> bit-planes: the transpose kernels bit by bit against
// where each colour bit belongs, the whole-picture conversions top down and
// bottom up against a per-pixel model with every kernel table this
// processor runs (the plain one on every machine), and the AVX2 and GFNI
// code against the plain C++ kernels.
#include "planes/planes.hpp"
#include "simd/kernels.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace scrnconv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Colour bit `plane` of pixel n of packed bytes, and the same bit in planes
// of `stride` bytes, each read the slow way.
int packed_bit(const std::uint8_t* packed, std::size_t n, int plane) {
    return (packed[n / 2] >> ((n % 2 == 0 ? 4 : 0) + plane)) & 1;
}
int planar_bit(const std::uint8_t* planes, std::ptrdiff_t stride, std::size_t n, int plane) {
    return (planes[plane * stride + static_cast<std::ptrdiff_t>(n / 8)] >> (7 - n % 8)) & 1;
}

Bytes random_bytes(std::mt19937& random, std::size_t size) {
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

template <std::size_t Blocks, std::ptrdiff_t PlaneStep, std::ptrdiff_t PackedStep>
void check_kernels(std::mt19937& random) {
    // Planes a little further apart than their bytes, to catch a mix-up of
    // the stride and the block size; blocks apart from each other, and in
    // the packed rows backwards, as the rows of a BMP file go.
    constexpr std::ptrdiff_t kStride = PlaneStep * static_cast<std::ptrdiff_t>(Blocks) + 3;
    constexpr std::ptrdiff_t kPackedBytes =
        (PackedStep < 0 ? -PackedStep : PackedStep) * static_cast<std::ptrdiff_t>(Blocks);
    const Bytes packed = random_bytes(random, kPackedBytes);
    const std::ptrdiff_t first = PackedStep < 0 ? kPackedBytes + PackedStep : 0;
    const auto block = [&](const auto& bytes, std::size_t b) {
        return bytes.data() + first + PackedStep * static_cast<std::ptrdiff_t>(b);
    };
    std::array<std::uint8_t, static_cast<std::size_t>(4 * kStride)> planes{};
    packed_to_planar<Blocks, PlaneStep, PackedStep>(block(packed, 0), planes.data(), kStride);
    for (std::size_t b = 0; b < Blocks; ++b) {
        for (std::size_t n = 0; n < 64; ++n) {
            for (int plane = 0; plane < 4; ++plane) {
                const auto plane_at = static_cast<std::size_t>(PlaneStep) * b + n / 8;
                const int got = (planes[static_cast<std::size_t>(plane * kStride) + plane_at] >> (7 - n % 8)) & 1;
                ASSERT_EQ(got, packed_bit(block(packed, b), n, plane))
                    << "pixel " << n << " of block " << b << ", plane " << plane << " of " << Blocks << " blocks";
            }
        }
    }
    Bytes back(packed.size(), 0);
    planar_to_packed<Blocks, PlaneStep, PackedStep>(planes.data(), kStride, back.data() + first);
    for (std::size_t b = 0; b < Blocks; ++b) {
        ASSERT_TRUE(std::equal(block(back, b), block(back, b) + 32, block(packed, b))) << "block " << b;
    }
}

TEST(PlaneKernels, BlocksConvertBitForBitBothWays) {
    // One block and as many as the plain C++ conversion takes at a time,
    // side by side, and a row apart in BMP order.
    std::mt19937 random(17);
    for (int trial = 0; trial < 100; ++trial) {
        check_kernels<1, 8, 32>(random);
        check_kernels<kTransposeBlocks, 8, 32>(random);
        check_kernels<3, 8, 32>(random);
        check_kernels<2, 40, -160>(random);
    }
}

// Where pixel n of the picture (rows top down) lies in packed rows laid out
// as `layout` says: the slow model of the whole-picture conversions.
std::size_t packed_byte_of(const PackedLayout& layout, std::size_t n) {
    const std::size_t top_down = n / 2;
    if (!layout.bottom_up) return top_down;
    const auto row_bytes = static_cast<std::size_t>(layout.row_bytes);
    const std::size_t rows = 4 * static_cast<std::size_t>(layout.plane_bytes) / row_bytes;
    return (rows - 1 - top_down / row_bytes) * row_bytes + top_down % row_bytes;
}

void expect_planes_of(const Bytes& packed, const PackedLayout& layout, const Bytes& planes) {
    const auto plane_bytes = static_cast<std::size_t>(layout.plane_bytes);
    for (std::size_t n = 0; n < 8 * plane_bytes; ++n) {
        const std::uint8_t byte = packed[packed_byte_of(layout, n)];
        for (int p = 0; p < 4; ++p) {
            const int expected = (byte >> ((n % 2 == 0 ? 4 : 0) + p)) & 1;
            ASSERT_EQ(planar_bit(planes.data(), layout.plane_bytes, n, p), expected)
                << "pixel " << n << ", plane " << p;
        }
    }
}

TEST(WholePictures, TopDownAndBottomUpRowsMatchThePerPixelModel) {
    const PackedLayout layouts[] = {kScreenRowsTopDown,
                                    kScreenRowsBottomUp,
                                    // Any number of plane bytes top down, a whole block short or not.
                                    {7, 0, false},
                                    {8, 0, false},
                                    {37, 0, false},
                                    {1001, 0, false},
                                    // Rows of 64 and 128 pixels, bottom up: 2 and 3 rows, 3 rows.
                                    {16, 32, true},
                                    {24, 32, true},
                                    {48, 64, true}};
    for (const Kernels* kernels : available_kernels()) {
        std::mt19937 random(29);
        for (const PackedLayout& layout : layouts) {
            SCOPED_TRACE(::testing::Message()
                         << kernels->name << ": " << layout.plane_bytes << " bytes a plane, rows of "
                         << layout.row_bytes << (layout.bottom_up ? " bottom up" : " top down"));
            const auto plane_bytes = static_cast<std::size_t>(layout.plane_bytes);
            const Bytes packed = random_bytes(random, 4 * plane_bytes);
            Bytes planes(4 * plane_bytes, 0xEE);
            packed_to_planes(*kernels, packed.data(), layout, planes.data());
            expect_planes_of(packed, layout, planes);
            if (plane_bytes % 8 != 0) continue;
            Bytes back(4 * plane_bytes, 0xEE);
            planes_to_packed(*kernels, planes.data(), back.data(), layout);
            EXPECT_EQ(back, packed);
        }
    }
}

// The screen's rows in bands of four, each one colour or nearly: a band
// filled as one colour where it is not, or transposed where it could have
// been filled, shows here against the per-pixel model, both ways.
TEST(WholePictures, BandsOfOneColourConvertAsAnyOther) {
    constexpr std::size_t kBand = 640; // packed bytes of four rows
    const auto one_pixel_changed = [](Bytes band, std::size_t at, std::uint8_t to) {
        band[at] = to;
        return band;
    };
    const Bytes bands[] = {
        Bytes(kBand, 0x55),                                     // colour 5
        Bytes(kBand, 0x00),                                     // colour 0
        Bytes(kBand, 0xFF),                                     // colour 15
        one_pixel_changed(Bytes(kBand, 0xAA), 333, 0xA2),       // one pixel in the middle, one plane apart
        one_pixel_changed(Bytes(kBand, 0x77), 0, 0x7F),         // the first pixel
        one_pixel_changed(Bytes(kBand, 0x33), kBand - 1, 0x30), // the last
        Bytes(kBand, 0x5A),                                     // two colours in turn: planes of 0x55 or 0xAA bytes
        Bytes(kBand, 0x12),
    };
    Bytes packed;
    std::mt19937 random(31);
    for (std::size_t band = 0; packed.size() < 4 * kScreenRowsBottomUp.plane_bytes; ++band) {
        const Bytes noise = random_bytes(random, kBand);
        const Bytes& next = band % 3 == 2 ? noise : bands[band % std::size(bands)];
        packed.insert(packed.end(), next.begin(), next.end());
    }
    for (const Kernels* kernels : available_kernels()) {
        SCOPED_TRACE(kernels->name);
        Bytes planes(packed.size(), 0xEE);
        packed_to_planes(*kernels, packed.data(), kScreenRowsBottomUp, planes.data());
        expect_planes_of(packed, kScreenRowsBottomUp, planes);
        Bytes back(packed.size(), 0xEE);
        planes_to_packed(*kernels, planes.data(), back.data(), kScreenRowsBottomUp);
        EXPECT_EQ(back, packed);
    }
}

// A wide conversion of whole groups of four blocks against the plain
// kernels, both ways: five groups and one plane byte more, which it leaves
// for the caller, and the screen's rows both ways up.
void expect_wide_agrees(const Kernels& kernels) {
    const PackedLayout layouts[] = {{5 * 32 + 1, 0, false}, kScreenRowsTopDown, kScreenRowsBottomUp};
    std::mt19937 random(23);
    for (const PackedLayout& layout : layouts) {
        SCOPED_TRACE(::testing::Message()
                     << layout.plane_bytes << " bytes a plane" << (layout.bottom_up ? ", bottom up" : ""));
        const auto plane_bytes = static_cast<std::size_t>(layout.plane_bytes);
        const std::size_t whole = plane_bytes / 32 * 32;
        for (int trial = 0; trial < 10; ++trial) {
            const Bytes packed = random_bytes(random, 4 * plane_bytes);
            Bytes fast(4 * plane_bytes, 0xEE);
            Bytes plain(4 * plane_bytes, 0xEE);
            kernels.packed_to_planar_wide(packed.data(), layout, fast.data());
            for (std::size_t i = 0; i < whole; i += 8) {
                packed_to_planar<1>(packed.data() + packed_byte_of(layout, 8 * i), plain.data() + i,
                                    layout.plane_bytes);
            }
            ASSERT_EQ(fast, plain);

            Bytes back(4 * plane_bytes, 0xEE);
            kernels.planar_to_packed_wide(fast.data(), back.data(), layout);
            for (std::size_t n = 0; n < 8 * whole; n += 2) {
                const std::size_t at = packed_byte_of(layout, n);
                ASSERT_EQ(back[at], packed[at]) << "packed byte " << at;
                back[at] = 0xEE;
            }
            ASSERT_EQ(back, Bytes(4 * plane_bytes, 0xEE)) << "a byte beyond the blocks was written";
        }
    }
}

TEST(WholePictures, WideConversionsAgreeWithThePlainKernels) {
    int wide = 0;
    for (const Kernels* kernels : available_kernels()) {
        if (kernels->packed_to_planar_wide == nullptr) continue;
        SCOPED_TRACE(kernels->name);
        ++wide;
        expect_wide_agrees(*kernels);
    }
    if (wide == 0) GTEST_SKIP() << "this build or processor has no AVX2 or GFNI conversion";
}

} // namespace
} // namespace scrnconv
