// SPDX-License-Identifier: MIT
// No memory is a result: every function that takes working memory answers
// SCRNCONV_NO_MEMORY (a reader, none) when it can't have it, and writes
// nothing; what needs none still works. The library's allocations are made
// to fail by wrapping malloc where this test is linked (-Wl,--wrap=malloc),
// so nothing in the library knows of the test.
#include "scrnconv/scrnconv.hpp"

#include "bmp_builder.hpp"
#include "sources.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

extern "C" void* __real_malloc(std::size_t size);

namespace {
std::atomic<bool> g_no_memory{false};
}

extern "C" void* __wrap_malloc(std::size_t size) { return g_no_memory ? nullptr : __real_malloc(size); }

namespace scrnconv {
namespace {

using testing::Bytes;

// Allocations fail while it lives.
class NoMemory {
public:
    NoMemory() { g_no_memory = true; }
    ~NoMemory() { g_no_memory = false; }
    NoMemory(const NoMemory&) = delete;
    NoMemory& operator=(const NoMemory&) = delete;
};

TEST(NoMemory, IsTheResultOfEveryFunctionThatNeedsWorkingMemory) {
    const Bytes screen = testing::read_file(testing::example_screen_file());
    const Bytes bmp = screen_to_bmp(screen).value;
    const Bytes colours = unpack(screen).value;
    ASSERT_EQ(bmp.size(), kBmpSize);
    Bytes out(2 * kRgbSize, 0xEE);
    const Bytes untouched = out;
    std::size_t size = 0;
    {
        NoMemory none;
        EXPECT_EQ(scrnconv_screen_to_bmp(screen.data(), screen.size(), out.data(), kBmpSize, &size),
                  SCRNCONV_NO_MEMORY);
        EXPECT_EQ(scrnconv_bmp_to_screen(bmp.data(), bmp.size(), out.data(), kScreenMaxSize, &size),
                  SCRNCONV_NO_MEMORY);
        EXPECT_EQ(scrnconv_unpack(screen.data(), screen.size(), out.data()), SCRNCONV_NO_MEMORY);
        EXPECT_EQ(scrnconv_pack(colours.data(), out.data(), kScreenMaxSize, &size), SCRNCONV_NO_MEMORY);
        EXPECT_EQ(scrnconv_bmp_to_pixels(bmp.data(), bmp.size(), out.data()), SCRNCONV_NO_MEMORY);
        const Bytes rgba(4 * 640 * 400, 0x80);
        EXPECT_EQ(scrnconv_picture_to_pixels(rgba.data(), 640, 400, 4 * 640, nullptr, out.data()), SCRNCONV_NO_MEMORY);
        EXPECT_EQ(scrnconv_screen_reader_create(), nullptr);
        EXPECT_EQ(scrnconv_bmp_reader_create(), nullptr);
        EXPECT_EQ(out, untouched);

        // The C++ forms say so too.
        EXPECT_EQ(screen_to_bmp(screen).status, Status::no_memory);
        EXPECT_EQ(bmp_to_screen(bmp).status, Status::no_memory);
        testing::PipeSource pipe(screen, 100);
        ScreenReader reader(pipe);
        EXPECT_EQ(reader.read_size_field(), Status::no_memory);
        EXPECT_EQ(reader.read_bmp(BmpOut(out.data(), kBmpSize)), Status::no_memory);
        testing::PipeSource bmp_pipe(bmp, 100);
        EXPECT_EQ(bmp_to_screen(bmp_pipe, ScreenOut(out.data(), kScreenMaxSize), size), Status::no_memory);
    }
    // Refusals on the headers, and conversions that need no working memory,
    // still answer as ever.
    NoMemory none;
    const Bytes eight_bits = testing::standard_file({.width = 320, .height = 200, .bpp = 8}, {});
    EXPECT_EQ(scrnconv_bmp_to_screen(eight_bits.data(), eight_bits.size(), out.data(), kScreenMaxSize, &size),
              SCRNCONV_NOT_16_COLOUR_BMP);
    const Bytes other_size = testing::header_only_bmp(321, 200);
    EXPECT_EQ(scrnconv_bmp_to_pixels(other_size.data(), other_size.size(), out.data()), SCRNCONV_WRONG_SIZE);
    EXPECT_EQ(scrnconv_pixels_to_bmp(colours.data(), out.data(), kBmpSize, &size), SCRNCONV_OK);
    Bytes reordered = bmp;
    std::swap_ranges(reordered.begin() + 54 + 4, reordered.begin() + 54 + 8, reordered.begin() + 54 + 16);
    EXPECT_EQ(scrnconv_bmp_palette_changes(reordered.data(), reordered.size()), 1);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + kBmpSize), bmp);
    Bytes rgb(kRgbSize, 0);
    std::size_t changed = 1;
    EXPECT_EQ(scrnconv_rgb_to_pixels(rgb.data(), 0, out.data(), &changed), SCRNCONV_OK);
    EXPECT_EQ(changed, 0u);
    // Numbers over their own colours, further in than the order allows,
    // are made apart: that takes memory.
    EXPECT_EQ(scrnconv_rgb_to_pixels(rgb.data(), 0, rgb.data() + 1000, &changed), SCRNCONV_NO_MEMORY);
    // So does a BMP file over its own colour numbers.
    Bytes shared = colours;
    EXPECT_EQ(scrnconv_pixels_to_bmp(shared.data(), shared.data(), kBmpSize, &size), SCRNCONV_NO_MEMORY);
    EXPECT_EQ(shared, colours);
}

} // namespace
} // namespace scrnconv
