// SPDX-License-Identifier: MIT
// The picture pipeline (scrnconv_picture_to_pixels) as its users rely on
// it: the pictures every build must agree on; pictures already in the 16
// colours, and exact enlargements of them, coming back exactly under every
// dither, light and background; transparency laid over the background in
// linear light; a circle staying a circle on the 4:3 screen; and the
// refusals.
#include "scrnconv/scrnconv.h"

#include "picture_cases.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace scrnconv {
namespace {

using testing::Bytes;

// The tests build RGBA pictures in memory, run them through the C interface and compare the
// resulting colour numbers with known pixels, digests or measured shapes. Most go through
// convert(), which fills in the stride and checks the status, while the colour rule and the
// refusals call the interface directly to see error codes and buffers left alone. Output buffers
// start as 0xEE, which is no colour number, so a pixel left unwritten shows up in a comparison.
// The tests share no state in memory; the digest test alone may rewrite a file, the fixture named
// here.
const std::string kCases = std::string(SCRNCONV_SOURCE_DIR) + "/tests/fixtures/picture-cases.txt";

// A stride of 0 means rows packed without a gap, 4 * width bytes each. The status is checked with
// EXPECT because ASSERT can't be used in a function that returns a value; after a failure the
// caller still gets the buffer and goes on to its own comparisons.
Bytes convert(const Bytes& rgba, std::size_t width, std::size_t height, const scrnconv_picture_options& options,
              std::size_t stride = 0) {
    Bytes pixels(SCRNCONV_PIXELS, 0xEE);
    const scrnconv_status status = scrnconv_picture_to_pixels(
        rgba.data(), width, height, stride != 0 ? stride : 4 * width, &options, pixels.data());
    EXPECT_EQ(status, SCRNCONV_OK);
    return pixels;
}

// Every option there is, but the fit.
std::vector<scrnconv_picture_options> every_dither_light_and_background() {
    std::vector<scrnconv_picture_options> all;
    // Both loops count through the enumerators as integers, so a new dither or light is covered
    // only if it lies between the two ends named here.
    for (int dither = SCRNCONV_DITHER_FLOYD_STEINBERG; dither <= SCRNCONV_DITHER_BAYER8; ++dither) {
        for (int light = SCRNCONV_LIGHT_LINEAR; light <= SCRNCONV_LIGHT_SRGB; ++light) {
            // The backgrounds are a sample: the two ends of the range and one between. The fit is
            // a placeholder that callers overwrite in their own copy.
            for (int background : {0, 7, 15}) all.push_back({SCRNCONV_FIT_AUTO, dither, light, background});
        }
    }
    return all;
}

std::string describe(const scrnconv_picture_options& options) {
    return "fit " + std::to_string(options.fit) + ", dither " + std::to_string(options.dither) + ", light " +
           std::to_string(options.light) + ", background " + std::to_string(options.background);
}

// The example's colour numbers as a picture, each colour in one of the
// colour rule's two forms (as -b writes it, or in full range) by its place,
// each pixel a block of a x b.
Bytes exact_picture(const Bytes& pixels, std::size_t a, std::size_t b) {
    const unsigned char* palette = scrnconv_palette();
    const std::size_t width = SCRNCONV_WIDTH * a;
    Bytes rgba(width * SCRNCONV_HEIGHT * b * 4);
    for (std::size_t y = 0; y < SCRNCONV_HEIGHT * b; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            // Integer division maps a whole block to one source pixel: with a = 2 and b = 3, x =
            // 5, y = 4 comes from column 2 of row 1.
            const std::size_t source = (y / b) * SCRNCONV_WIDTH + x / a;
            // The form changes after each run of seven source pixels. It depends on the source
            // pixel and not on x and y, so all the pixels of a block stay identical and the
            // enlargement remains exact.
            const bool full_range = (source / 7) % 2 == 1;
            std::uint8_t* pixel = rgba.data() + 4 * (y * width + x);
            for (std::size_t c = 0; c < 3; ++c) {
                const std::uint8_t level = palette[3 * pixels[source] + c];
                // The shift binds before the or, so the top two bits are copied into the lowest
                // two: 0xA8 becomes 0xAA, 0x54 becomes 0x55, 0xFC becomes 0xFF, and 0 stays 0.
                pixel[c] = full_range ? static_cast<std::uint8_t>(level | level >> 6) : level;
            }
            pixel[3] = 255;
        }
    }
    return rgba;
}

// The packed example screen is the source of known colour numbers, so these tests also depend on
// scrnconv_unpack and on the example file being readable.
Bytes testcard_pixels() {
    const Bytes screen = testing::read_file(std::string(SCRNCONV_SOURCE_DIR) + "/examples/testcard.qz1");
    Bytes pixels(SCRNCONV_PIXELS);
    EXPECT_EQ(scrnconv_unpack(screen.data(), screen.size(), pixels.data()), SCRNCONV_OK);
    return pixels;
}

TEST(Picture, CasesGiveTheDigestsEveryBuildAgreesOn) {
    const auto cases = testing::read_picture_cases(kCases);
    // Without this an empty fixture would pass with nothing checked, and in write mode would lose
    // its cases.
    ASSERT_FALSE(cases.empty());
    // The variable counts as set whatever its value, even an empty one. In that mode digests are
    // recorded and not compared.
    const bool write = std::getenv("SCRNCONV_WRITE_PICTURE_DIGESTS") != nullptr;
    std::vector<std::string> written;
    for (const auto& picture : cases) {
        SCOPED_TRACE(picture.line);
        const Bytes rgba = testing::picture_of(picture);
        const Bytes pixels = convert(rgba, picture.width, picture.height, picture.options, picture.stride);
        // ASSERT leaves the test at once, so a picture that yields anything above 15 also keeps
        // write mode from reaching the fixture.
        ASSERT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](std::uint8_t n) { return n < 16; }));
        const std::uint32_t digest = testing::fnv1a(pixels.data(), pixels.size());
        // Eight hexadecimal digits and the terminating zero.
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", digest);
        // Everything up to and including the last space is kept and the new digest put after it,
        // so the digest has to stay the last field of a case line.
        written.push_back(picture.line.substr(0, picture.line.rfind(' ') + 1) + hex);
        if (!write) {
            EXPECT_EQ(digest, picture.digest) << "now " << hex;
        }
    }
    if (write) {
        // The heading, meaning the blank and # lines before the first case, is read before the
        // output stream below truncates the same file. Comments further down among the cases are
        // not carried over.
        std::ifstream in(kCases);
        std::string text, line;
        while (std::getline(in, line) && (line.empty() || line[0] == '#')) text += line + "\n";
        for (const auto& each : written) text += each + "\n";
        std::ofstream(kCases) << text;
    }
}

TEST(Picture, ExactPicturesAndEnlargementsComeBackUnderEveryOption) {
    const Bytes pixels = testcard_pixels();
    struct Block {
        std::size_t a, b;
    };
    // The blocks include uneven ones: 3 x 1 makes a 960 x 200 picture, far from 4:3, which the
    // automatic fit must still recognise as an enlargement and neither pad nor crop.
    for (const Block block : {Block{1, 1}, Block{2, 3}, Block{8, 8}, Block{3, 1}}) {
        const Bytes rgba = exact_picture(pixels, block.a, block.b);
        for (auto options : every_dither_light_and_background()) {
            for (const int fit : {SCRNCONV_FIT_AUTO, SCRNCONV_FIT_STRETCH}) {
                options.fit = fit;
                SCOPED_TRACE(std::to_string(block.a) + " x " + std::to_string(block.b) + " blocks, " +
                             describe(options));
                EXPECT_EQ(convert(rgba, SCRNCONV_WIDTH * block.a, SCRNCONV_HEIGHT * block.b, options), pixels);
            }
        }
    }
}

// Transparent pixels are the background exactly, whatever colour they hide,
// on every path; half-transparent white over black is half the light, as
// the eye mixes the dithered pixels, not half the gamma-encoded value.
double linear_of(std::uint8_t srgb) {
    const double c = srgb / 255.0;
    // The sRGB decoding curve, with its straight piece near black. Level 128 gives about 0.216,
    // against 0.502 for 128/255 taken as light.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

TEST(Picture, TransparencyIsLaidOverTheBackgroundInLinearLight) {
    // 500 x 300 is no whole multiple of the screen, so these pictures have to be resampled and
    // can't come back by the route for exact enlargements.
    const std::size_t width = 500, height = 300;
    Bytes hidden(width * height * 4);
    for (std::size_t i = 0; i < width * height; ++i) {
        // The products wrap at 256, which scatters the hidden colours; any of them leaking into
        // the result would move a pixel off the background.
        hidden[4 * i] = static_cast<std::uint8_t>(i * 7);
        hidden[4 * i + 1] = static_cast<std::uint8_t>(i * 13);
        hidden[4 * i + 2] = static_cast<std::uint8_t>(i * 31);
        hidden[4 * i + 3] = 0;
    }
    for (int fit = SCRNCONV_FIT_AUTO; fit <= SCRNCONV_FIT_STRETCH; ++fit) {
        for (auto options : every_dither_light_and_background()) {
            options.fit = fit;
            SCOPED_TRACE(describe(options));
            // One expectation serves all the fits, since padding is the background too.
            EXPECT_EQ(convert(hidden, width, height, options),
                      Bytes(SCRNCONV_PIXELS, static_cast<std::uint8_t>(options.background)));
        }
    }
    Bytes half(SCRNCONV_WIDTH * SCRNCONV_HEIGHT * 4);
    for (std::size_t i = 0; i < SCRNCONV_PIXELS; ++i) {
        half[4 * i] = half[4 * i + 1] = half[4 * i + 2] = 255;
        half[4 * i + 3] = 128;
    }
    // Empty braces set each option to 0, so the background is colour 0, black.
    const Bytes dithered = convert(half, SCRNCONV_WIDTH, SCRNCONV_HEIGHT, {});
    // The light the dithered pixels give, on average: that of the palette
    // as -b writes it. 128/255 of white's; half of the gamma-encoded value
    // would be 0.216 of it.
    const unsigned char* palette = scrnconv_palette();
    double light = 0;
    // One channel is enough, as the picture is grey and its three channels should average the
    // same. The sum is of decoded light, because averaging the encoded levels would give a
    // different figure.
    for (const std::uint8_t n : dithered) light += linear_of(palette[3 * n + 1]);
    EXPECT_NEAR(light / SCRNCONV_PIXELS, 128.0 / 255.0, 0.01);
}

// A white disc on black, fitted: on the screen, whose pixels are 5 wide to
// 6 tall, its width and height look the same.
struct Extent {
    std::size_t columns = 0, rows = 0;
};
// Finds the box around all pixels of colour 15. There must be at least one: with none, left is
// still 320 and right 0, and the unsigned subtraction wraps to a huge number.
Extent extent_of_white(const Bytes& pixels) {
    // The lower bounds start past the last index and the upper ones at 0, so the first white pixel
    // found sets all four.
    std::size_t left = SCRNCONV_WIDTH, right = 0, top = SCRNCONV_HEIGHT, bottom = 0;
    for (std::size_t y = 0; y < SCRNCONV_HEIGHT; ++y) {
        for (std::size_t x = 0; x < SCRNCONV_WIDTH; ++x) {
            if (pixels[y * SCRNCONV_WIDTH + x] != 15) continue;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    return {right + 1 - left, bottom + 1 - top};
}

Bytes disc(std::size_t width, std::size_t height, double radius) {
    Bytes rgba(width * height * 4);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            // Distances are taken from pixel centres, which makes the disc symmetric: in a width
            // of 50, columns 24 and 25 both lie 0.5 from the middle.
            const double dx = static_cast<double>(x) + 0.5 - static_cast<double>(width) / 2;
            const double dy = static_cast<double>(y) + 0.5 - static_cast<double>(height) / 2;
            const std::uint8_t level = dx * dx + dy * dy <= radius * radius ? 255 : 0;
            std::uint8_t* pixel = rgba.data() + 4 * (y * width + x);
            pixel[0] = pixel[1] = pixel[2] = level;
            pixel[3] = 255;
        }
    }
    return rgba;
}

TEST(Picture, ACircleStaysACircleOnTheScreen) {
    struct Case {
        const char* what;
        std::size_t width, height;
        double radius;
        int fit;
        double looks; // width / height as the screen shows it
    };
    // A padded 600 x 600 square covers 240 x 200 screen pixels, so a disc 560 across becomes about
    // 224 x 187, and 224 * 5 equals 186.7 * 6. Stretched, it is about 299 columns by the same
    // rows, which looks 4/3 as wide as tall.
    const Case cases[] = {
        {"a square, padded", 600, 600, 280, SCRNCONV_FIT_PAD, 1.0},
        {"a tall picture, padded", 300, 900, 140, SCRNCONV_FIT_PAD, 1.0},
        {"a wide picture, cropped", 1600, 700, 300, SCRNCONV_FIT_CROP, 1.0},
        {"4:3, by auto", 800, 600, 250, SCRNCONV_FIT_AUTO, 1.0},
        {"a small square, padded", 50, 50, 20, SCRNCONV_FIT_PAD, 1.0},
        {"a square, stretched", 600, 600, 280, SCRNCONV_FIT_STRETCH, 4.0 / 3.0},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        // Without dithering the disc's edge is a clean boundary, with no scattered white pixels to
        // widen the measured box.
        const Bytes pixels = convert(disc(each.width, each.height, each.radius), each.width, each.height,
                                     {each.fit, SCRNCONV_DITHER_NONE, SCRNCONV_LIGHT_LINEAR, 0});
        const Extent white = extent_of_white(pixels);
        const double looks = (static_cast<double>(white.columns) * 5) / (static_cast<double>(white.rows) * 6);
        // The tolerance is relative, 3 percent of the expected ratio, to allow for edges rounded
        // to whole rows and columns.
        EXPECT_NEAR(looks, each.looks, 0.03 * each.looks) << white.columns << " x " << white.rows;
    }
}

// Padding is the background; what is padded is the whole picture, centred.
TEST(Picture, PaddingIsTheBackgroundAroundTheWholePicture) {
    Bytes white(600 * 600 * 4, 255);
    const Bytes pixels = convert(white, 600, 600, {SCRNCONV_FIT_PAD, SCRNCONV_DITHER_FLOYD_STEINBERG, 0, 9});
    const Extent inside = extent_of_white(pixels);
    // At the full 200 rows a square needs 200 * 6 / 5 = 240 columns, leaving 40 on either side.
    // The first white pixel of the top row is therefore number 40, and error diffusion must not
    // disturb any of the 80 * 200 padding pixels.
    EXPECT_EQ(inside.columns, 240u);
    EXPECT_EQ(inside.rows, 200u);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 9), static_cast<std::ptrdiff_t>(80 * 200));
    EXPECT_EQ(pixels[0], 9);
    EXPECT_EQ(pixels[40], 15);
}

// The colour rule with alpha: an opaque picture as the rule takes its red,
// green and blue; transparent pixels the background; partly transparent
// ones blends, none of the 16, refused unless mapped.
TEST(Picture, TheColourRuleWithAlphaLaysPixelsOverTheBackground) {
    const Bytes pixels = testcard_pixels();
    const Bytes exact = exact_picture(pixels, 1, 1);
    Bytes rgb(SCRNCONV_RGB_SIZE);
    for (std::size_t i = 0; i < SCRNCONV_PIXELS; ++i) {
        for (std::size_t c = 0; c < 3; ++c) rgb[3 * i + c] = exact[4 * i + c];
    }
    Bytes out(SCRNCONV_PIXELS, 0xEE);
    // Starts off zero so that the 0 expected below proves the count was written.
    std::size_t changed = 7;
    EXPECT_EQ(scrnconv_rgba_to_pixels(exact.data(), 0, 0, out.data(), &changed), SCRNCONV_OK);
    EXPECT_EQ(out, pixels);
    EXPECT_EQ(changed, 0u);

    // Foreign colours, transparent pixels hiding anything, and a few partly
    // transparent ones.
    Bytes mixed = exact;
    // The same foreign colours go into both pictures, so the RGB conversion can serve as the
    // reference for the opaque RGBA one.
    for (std::size_t i = 0; i < SCRNCONV_PIXELS; i += 97) {
        mixed[4 * i] = static_cast<std::uint8_t>(i * 7);
        mixed[4 * i + 1] = 0x33;
        rgb[3 * i] = mixed[4 * i];
        rgb[3 * i + 1] = mixed[4 * i + 1];
    }
    Bytes by_rgb(SCRNCONV_PIXELS);
    std::size_t rgb_changed = 0;
    ASSERT_EQ(scrnconv_rgb_to_pixels(rgb.data(), 1, by_rgb.data(), &rgb_changed), SCRNCONV_OK);
    EXPECT_EQ(scrnconv_rgba_to_pixels(mixed.data(), 1, 0, out.data(), &changed), SCRNCONV_OK);
    EXPECT_EQ(out, by_rgb) << "opaque, the nearest is the colour rule's";
    EXPECT_EQ(changed, rgb_changed);
    std::size_t transparent = 0, partly = 0;
    for (std::size_t i = 0; i < SCRNCONV_PIXELS; i += 89) {
        // The step is odd, so the two kinds alternate: pixel 0 is transparent, 89 partly so, 178
        // transparent again.
        mixed[4 * i + 3] = i % 2 == 0 ? 0 : 100;
        (i % 2 == 0 ? transparent : partly) += 1;
    }
    out.assign(SCRNCONV_PIXELS, 0xEE);
    EXPECT_EQ(scrnconv_rgba_to_pixels(mixed.data(), 0, 12, out.data(), &changed), SCRNCONV_NOT_IN_PALETTE);
    EXPECT_EQ(out, Bytes(SCRNCONV_PIXELS, 0xEE)) << "a refusal writes nothing";
    EXPECT_EQ(scrnconv_rgba_to_pixels(mixed.data(), 1, 12, out.data(), &changed), SCRNCONV_OK);
    for (std::size_t i = 0; i < SCRNCONV_PIXELS; i += 89) {
        if (i % 2 == 0) {
            EXPECT_EQ(out[i], 12) << i;
        }
    }
    // A range and not a sum, because the steps of 97 and 89 meet, at pixels 0 and 8633 for
    // instance, and a pixel that was already foreign can't be counted twice. Counting the
    // transparent pixels as changed would overshoot the upper bound.
    EXPECT_GT(changed, rgb_changed);
    EXPECT_LE(changed, rgb_changed + partly);
    EXPECT_EQ(scrnconv_rgba_to_pixels(mixed.data(), 1, 16, out.data(), &changed), SCRNCONV_INVALID_ARGUMENT);

    // A palette's entries, mapped once by the same rule: each of the 16 in
    // either form, opaque; anything else none.
    const unsigned char* palette = scrnconv_palette();
    Bytes entries;
    Bytes expected;
    // Each entry pushed gets one expected number, keeping the two lists in step: 32 entries here
    // and five more below. Where a level is 0 its two forms are the same byte.
    for (std::uint8_t n = 0; n < 16; ++n) {
        for (const bool full : {false, true}) {
            for (std::size_t c = 0; c < 3; ++c) {
                const std::uint8_t level = palette[3 * n + c];
                entries.push_back(full ? static_cast<std::uint8_t>(level | level >> 6) : level);
            }
            entries.push_back(255);
            expected.push_back(n);
        }
    }
    // Two equal levels with no blue, a mix of the short form (0x54) with the full range (0xFF),
    // black one step short of opaque, black fully transparent, and a colour near black. No
    // background is involved here, so transparency alone rules an entry out.
    const Bytes others[] = {
        {0xA8, 0xA8, 0x00, 255}, {0x54, 0x54, 0xFF, 255}, {0, 0, 0, 254}, {0, 0, 0, 0}, {1, 2, 3, 255}};
    for (const Bytes& other : others) {
        entries.insert(entries.end(), other.begin(), other.end());
        expected.push_back(SCRNCONV_NO_COLOUR_NUMBER);
    }
    Bytes numbers(expected.size(), 0xEE);
    // The count is of entries, four bytes each, not of bytes.
    EXPECT_EQ(scrnconv_exact_colour_numbers(entries.data(), expected.size(), numbers.data()), SCRNCONV_OK);
    EXPECT_EQ(numbers, expected);
    EXPECT_EQ(scrnconv_exact_colour_numbers(nullptr, 1, numbers.data()), SCRNCONV_INVALID_ARGUMENT);
    EXPECT_EQ(scrnconv_rgba_to_pixels(nullptr, 1, 0, out.data(), &changed), SCRNCONV_INVALID_ARGUMENT);
}

TEST(Picture, RefusesWhatItCantTake) {
    // The buffer holds 10 x 10 pixels only. The oversized cases below claim far more, so they have
    // to be refused before any pixel is read.
    Bytes rgba(4 * 10 * 10, 255);
    Bytes pixels(SCRNCONV_PIXELS, 0xEE);
    const scrnconv_picture_options fine{};
    struct Case {
        const char* what;
        const unsigned char* rgba;
        std::size_t width, height, stride;
        scrnconv_picture_options options;
        unsigned char* pixels;
        scrnconv_status status;
    };
    // Each case spoils one thing in an otherwise good call, and the limits are passed by the least
    // possible: 39 bytes for a row of 40, 32769 for 32768, 10001 x 10000 for 100 million. SIZE_MAX
    // / 4 overflows once multiplied by the ten rows.
    const Case cases[] = {
        {"no picture", nullptr, 10, 10, 40, fine, pixels.data(), SCRNCONV_INVALID_ARGUMENT},
        {"no room for the result", rgba.data(), 10, 10, 40, fine, nullptr, SCRNCONV_INVALID_ARGUMENT},
        {"no width", rgba.data(), 0, 10, 40, fine, pixels.data(), SCRNCONV_INVALID_ARGUMENT},
        {"no height", rgba.data(), 10, 0, 40, fine, pixels.data(), SCRNCONV_INVALID_ARGUMENT},
        {"rows shorter than their pixels", rgba.data(), 10, 10, 39, fine, pixels.data(), SCRNCONV_INVALID_ARGUMENT},
        {"rows beyond the address space", rgba.data(), 10, 10, SIZE_MAX / 4, fine, pixels.data(),
         SCRNCONV_INVALID_ARGUMENT},
        {"wider than 32768", rgba.data(), 32769, 1, 4 * 32769, fine, pixels.data(), SCRNCONV_PICTURE_TOO_LARGE},
        {"taller than 32768", rgba.data(), 1, 32769, 4, fine, pixels.data(), SCRNCONV_PICTURE_TOO_LARGE},
        {"more than 100 megapixels", rgba.data(), 10001, 10000, 40004, fine, pixels.data(), SCRNCONV_PICTURE_TOO_LARGE},
        {"a fit that isn't one", rgba.data(), 10, 10, 40, {4, 0, 0, 0}, pixels.data(), SCRNCONV_INVALID_ARGUMENT},
        {"a dither that isn't one", rgba.data(), 10, 10, 40, {0, -1, 0, 0}, pixels.data(), SCRNCONV_INVALID_ARGUMENT},
        {"a light that isn't one", rgba.data(), 10, 10, 40, {0, 0, 2, 0}, pixels.data(), SCRNCONV_INVALID_ARGUMENT},
        {"a background above 15", rgba.data(), 10, 10, 40, {0, 0, 0, 16}, pixels.data(), SCRNCONV_INVALID_ARGUMENT},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        EXPECT_EQ(
            scrnconv_picture_to_pixels(each.rgba, each.width, each.height, each.stride, &each.options, each.pixels),
            each.status);
        // The cases share one buffer that is never refilled, so a write by one would also fail
        // those after it.
        EXPECT_EQ(pixels, Bytes(SCRNCONV_PIXELS, 0xEE)) << "the result was touched";
    }
    // 100 megapixels exactly are not too many: the rows' stride is the
    // next thing refused.
    EXPECT_EQ(scrnconv_picture_to_pixels(rgba.data(), 10000, 10000, 0, &fine, pixels.data()),
              SCRNCONV_INVALID_ARGUMENT);
    // Null options are accepted. This call succeeds and fills the buffer, so it must come after
    // the checks that expect 0xEE.
    EXPECT_EQ(scrnconv_picture_to_pixels(rgba.data(), 10, 10, 40, nullptr, pixels.data()), SCRNCONV_OK);
}

} // namespace
} // namespace scrnconv
