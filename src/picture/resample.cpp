// SPDX-License-Identifier: MIT
#include "picture/resample.hpp"

#include "bmp/bmp.hpp"
#include "colours/colour_rule.hpp"
#include "memory/working_memory.hpp"
#include "picture/linear_light.hpp"

#include <algorithm>

namespace scrnconv::picture {
namespace {

constexpr std::int64_t kOne = std::int64_t{1} << kFixedBits;

// a / b rounded to the nearest, halves away from zero; b > 0.
std::int64_t divided(std::int64_t a, std::int64_t b) { return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b); }

// The cubic at a distance t (1/65536 px), times 18 << 16.
std::int64_t mitchell(std::int64_t t) {
    // t must not be negative. Both pieces give 1 at one pixel and the second reaches 0 at two, so
    // the curve has no jump. On a pixel's centre the weights are 16 for it and 1 for either
    // neighbour, 18 together. Between one and two pixels the result can be negative.
    const std::int64_t t2 = (t * t) >> kFixedBits;
    const std::int64_t t3 = (t2 * t) >> kFixedBits;
    if (t < kOne) return 21 * t3 - 36 * t2 + 16 * kOne;
    if (t < 2 * kOne) return -7 * t3 + 36 * t2 - 60 * t + 32 * kOne;
    return 0;
}

// Raw weights scaled so that they sum to exactly kWeightOne: each rounded,
// and what the rounding lost given to the largest; zeros dropped.
std::size_t normalised(Tap* taps, const std::int64_t* raw, std::size_t count) {
    // Needs at least one raw weight and a positive total, since divided takes only a positive
    // divisor.
    std::int64_t total = 0;
    for (std::size_t i = 0; i < count; ++i) total += raw[i];
    std::int64_t sum = 0;
    std::size_t largest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        taps[i].weight = static_cast<std::int32_t>(divided(raw[i] * kWeightOne, total));
        sum += taps[i].weight;
        if (raw[i] > raw[largest]) largest = i;
    }
    // The correction can be negative: three equal weights may all round up, and the first of them
    // then gives one back. An exact sum keeps a flat area at its own value instead of drifting a
    // little.
    taps[largest].weight += static_cast<std::int32_t>(kWeightOne - sum);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Packing in place is sound because kept never runs ahead of i. The order of the sources
        // stays.
        if (taps[i].weight != 0) taps[kept++] = taps[i];
    }
    return kept;
}

} // namespace

// Its share of the source and a pixel either side, or the cubic's four.
std::size_t max_taps_per_pixel(const Axis& axis) noexcept {
    // A span of 2.5 source pixels starting at 0.9 ends at 3.4 and touches pixels 0 to 3: the whole
    // part 2, plus 2. The cubic reads four pixels whatever the scale.
    const auto share =
        static_cast<std::size_t>(axis.window_length / kOne / static_cast<std::int64_t>(axis.screen_size));
    return std::max<std::size_t>(share + 2, 4);
}

std::size_t max_taps(const Axis& axis) noexcept { return max_taps_per_pixel(axis) * axis.screen_size; }

// Writes the taps of all screen pixels end to end: those of pixel j are taps[first[j]] up to, not
// including, taps[first[j + 1]]. So first needs screen_size + 1 entries, taps needs max_taps, and
// raw, reused for each pixel, needs max_taps_per_pixel.
void make_taps(const Axis& axis, Tap* taps, std::uint32_t* first, std::int64_t* raw) noexcept {
    const auto screen = static_cast<std::int64_t>(axis.screen_size);
    const std::int64_t start = axis.window_start;
    const std::int64_t length = axis.window_length;
    // The source pixels the window touches.
    const std::int64_t lowest = start >> kFixedBits;
    // The window's end is exclusive, hence the - 1: a window of two pixels from 0 ends at 131072,
    // and 131071 >> 16 gives pixel 1.
    const std::int64_t highest =
        std::min<std::int64_t>((start + length - 1) >> kFixedBits, static_cast<std::int64_t>(axis.source_size) - 1);
    // With at least one source pixel to a screen pixel, the weights are the covered lengths; an
    // enlargement uses the cubic instead.
    const bool area = length >= screen * kOne;
    std::size_t at = 0;
    for (std::int64_t j = 0; j < screen; ++j) {
        first[j] = static_cast<std::uint32_t>(at);
        Tap* mine = taps + at;
        std::size_t count = 0;
        if (area) {
            // The end of one span is computed just as the start of the next, so rounding leaves no
            // gap or overlap. Three source pixels onto two: the first span is 0 to 98304, covering
            // 65536 of pixel 0 and 32768 of pixel 1, so weights of two thirds and one third.
            const std::int64_t from = start + j * length / screen;
            const std::int64_t to = start + (j + 1) * length / screen;
            for (std::int64_t i = from >> kFixedBits; i <= (to - 1) >> kFixedBits && i <= highest; ++i) {
                const std::int64_t covered = std::min(to, (i + 1) * kOne) - std::max(from, i * kOne);
                if (covered <= 0) continue;
                mine[count] = {static_cast<std::uint32_t>(i), 0};
                raw[count++] = covered;
            }
        } else {
            // Half a pixel is taken off so that i * kOne stands for the centre of source pixel i.
            // Doubling from position 0, the first screen pixel lies at 16384 - 32768 = -16384, a
            // quarter pixel before the centre of pixel 0; the shift below rounds down, giving -1.
            const std::int64_t centre = start + (2 * j + 1) * length / (2 * screen) - kOne / 2;
            const std::int64_t nearest_below = centre >> kFixedBits;
            for (std::int64_t i = nearest_below - 1; i <= nearest_below + 2; ++i) {
                const std::int64_t distance = i * kOne > centre ? i * kOne - centre : centre - i * kOne;
                const std::int64_t weight = mitchell(distance);
                if (weight == 0) continue;
                // Beyond the window's edge, its edge pixel again.
                const auto source = static_cast<std::uint32_t>(std::clamp(i, lowest, highest));
                // Clamped neighbours follow one another, so comparing with the last tap is enough
                // to add them up. In the doubling example pixels -2, -1 and 0 become one tap on
                // pixel 0, beside one on pixel 1.
                if (count > 0 && mine[count - 1].source == source) {
                    raw[count - 1] += weight;
                } else {
                    mine[count] = {source, 0};
                    raw[count++] = weight;
                }
            }
        }
        // Moves on by the taps kept, so the next pixel overwrites the slots of dropped ones.
        at += normalised(mine, raw, count);
    }
    first[screen] = static_cast<std::uint32_t>(at);
}

namespace {

// One source row, each pixel over the background, as linear light and code.
struct LinearRow {
    std::uint16_t* linear; // red, green, blue
    std::uint8_t* code;
};

// Converts columns from to to, both included, and stores them at their own column number, not
// counted from the first.
void linearise(const std::uint8_t* row, std::size_t from, std::size_t to, const std::uint16_t* background,
               std::uint8_t background_code, LinearRow out) {
    for (std::size_t x = from; x <= to; ++x) {
        const std::uint8_t* pixel = row + 4 * x;
        std::uint16_t* linear = out.linear + kLanes * x;
        linear[3] = 0;
        const unsigned alpha = pixel[3];
        if (alpha == 255) {
            for (std::size_t c = 0; c < 3; ++c) linear[c] = kLinearOfSrgb[pixel[c]];
            const std::uint8_t exact = exact_colour_number(pixel);
            out.code[x] = exact == kNoColourNumber ? kMixed : exact;
        } else if (alpha == 0) {
            // The colour stored under full transparency is ignored.
            for (std::size_t c = 0; c < 3; ++c) linear[c] = background[c];
            out.code[x] = background_code;
        } else {
            for (std::size_t c = 0; c < 3; ++c) {
                // Blended in linear light; 127 rounds to nearest. Alpha 128 with linear 65535 over
                // 0 gives 32896. The largest sum, 65535 * 255 + 127, fits 32 bits.
                linear[c] = static_cast<std::uint16_t>(
                    (kLinearOfSrgb[pixel[c]] * alpha + background[c] * (255 - alpha) + 127) / 255);
            }
            out.code[x] = kMixed;
        }
    }
}

// What the vertical pass adds up, for the screen pixels the picture fills.
struct Sums {
    WorkingArray<std::int32_t> linear;
    WorkingArray<std::uint8_t> code;
};

// Intermediate values stay where the sums can't overflow: the cubic rings
// a little beyond 0 and 65535, never this far.
constexpr std::int32_t kLowest = -8192;
// The bounds are wider than 16 bits so that the vertical pass can still cancel overshoot from the
// horizontal one; the cut to 0..65535 comes when the screen is written.
constexpr std::int32_t kHighest = 65535 + 8192;

} // namespace

namespace {

bool is_identity(const Axis& axis, std::size_t screen) {
    return axis.source_size == screen && axis.window_start == 0 &&
           axis.window_length == static_cast<std::int64_t>(screen) * kOne && axis.screen_size == screen;
}

// A picture of the screen's size: each pixel as it is.
void copy_linearised(const std::uint8_t* rgba, std::size_t stride, const std::uint16_t* background_linear,
                     std::uint8_t background, ScreenColours& screen) {
    for (std::size_t y = 0; y < SCRNCONV_HEIGHT; ++y) {
        const std::size_t at = y * SCRNCONV_WIDTH;
        linearise(rgba + y * stride, 0, SCRNCONV_WIDTH - 1, background_linear, background,
                  {screen.linear.data() + kLanes * at, screen.code.data() + at});
    }
}

} // namespace

// Filters across and then down, holding one converted source row at a time and adding it into sums
// for the filled rectangle. The screen is written after the last allocation, so running out of
// memory leaves it untouched. background must be a valid palette number.
scrnconv_status resample(const std::uint8_t* rgba, std::size_t stride, const Placement& placement,
                         std::uint8_t background, ScreenColours& screen) noexcept {
    std::uint16_t background_linear[3];
    for (std::size_t c = 0; c < 3; ++c) background_linear[c] = kLinearOfSrgb[kPaletteRgb[3 * background + c]];
    if (is_identity(placement.x, SCRNCONV_WIDTH) && is_identity(placement.y, SCRNCONV_HEIGHT)) {
        copy_linearised(rgba, stride, background_linear, background, screen);
        return SCRNCONV_OK;
    }
    const Axis& ax = placement.x;
    const Axis& ay = placement.y;
    auto taps_x = allocate_working_array<Tap>(max_taps(ax));
    auto first_x = allocate_working_array<std::uint32_t>(ax.screen_size + 1);
    auto taps_y = allocate_working_array<Tap>(max_taps(ay));
    auto first_y = allocate_working_array<std::uint32_t>(ay.screen_size + 1);
    // Scratch for both make_taps calls, hence the larger of the two needs.
    auto raw = allocate_working_array<std::int64_t>(std::max(max_taps_per_pixel(ax), max_taps_per_pixel(ay)));
    if (!taps_x || !first_x || !taps_y || !first_y || !raw) return SCRNCONV_NO_MEMORY;
    make_taps(ax, taps_x.get(), first_x.get(), raw.get());
    make_taps(ay, taps_y.get(), first_y.get(), raw.get());

    // The source rows and columns that any screen pixel reads.
    std::size_t row_from = ay.source_size, row_to = 0, column_from = ax.source_size, column_to = 0;
    // Limits the work to what the taps name, so rows and columns cropped away are not converted.
    for (std::size_t t = 0; t < first_y[ay.screen_size]; ++t) {
        row_from = std::min<std::size_t>(row_from, taps_y[t].source);
        row_to = std::max<std::size_t>(row_to, taps_y[t].source);
    }
    for (std::size_t t = 0; t < first_x[ax.screen_size]; ++t) {
        column_from = std::min<std::size_t>(column_from, taps_x[t].source);
        column_to = std::max<std::size_t>(column_to, taps_x[t].source);
    }
    // Each source row's share of each screen row, the taps turned round.
    const std::size_t rows = row_to - row_from + 1;
    auto by_row_first = allocate_working_array<std::uint32_t>(rows + 1);
    auto by_row = allocate_working_array<Tap>(first_y[ay.screen_size]);
    auto linear_row = allocate_working_array<std::uint16_t>(kLanes * ax.source_size);
    auto code_row = allocate_working_array<std::uint8_t>(ax.source_size);
    auto across = allocate_working_array<std::int32_t>(3 * ax.screen_size);
    auto across_code = allocate_working_array<std::uint8_t>(ax.screen_size);
    const std::size_t filled = ax.screen_size * ay.screen_size;
    Sums sums{allocate_working_array<std::int32_t>(3 * filled), allocate_working_array<std::uint8_t>(filled)};
    if (!by_row_first || !by_row || !linear_row || !code_row || !across || !across_code || !sums.linear || !sums.code) {
        return SCRNCONV_NO_MEMORY;
    }
    std::fill_n(by_row_first.get(), rows + 1, 0u);
    // Counts go one slot late so that the running sum turns them into starts: rows with 1, 2 and 1
    // taps give 0, 1, 2, 1, then 0, 1, 3, 4.
    for (std::size_t t = 0; t < first_y[ay.screen_size]; ++t) ++by_row_first[taps_y[t].source - row_from + 1];
    for (std::size_t r = 0; r < rows; ++r) by_row_first[r + 1] += by_row_first[r];
    {
        // A separate copy serves as write positions, because the starts are needed again in the
        // main loop.
        auto next = allocate_working_array<std::uint32_t>(rows);
        if (!next) return SCRNCONV_NO_MEMORY;
        std::copy_n(by_row_first.get(), rows, next.get());
        for (std::uint32_t k = 0; k < ay.screen_size; ++k) {
            for (std::uint32_t t = first_y[k]; t < first_y[k + 1]; ++t) {
                // In by_row the source field holds the screen row that receives the share, not a
                // source row.
                by_row[next[taps_y[t].source - row_from]++] = {k, taps_y[t].weight};
            }
        }
    }
    std::fill_n(sums.linear.get(), 3 * filled, 0);
    std::fill_n(sums.code.get(), filled, kUnset);

    const LinearRow row_out{linear_row.get(), code_row.get()};
    for (std::size_t y = row_from; y <= row_to; ++y) {
        linearise(rgba + y * stride, column_from, column_to, background_linear, background, row_out);
        // Across: each screen column from its taps.
        for (std::size_t j = 0; j < ax.screen_size; ++j) {
            std::int32_t sum[3] = {0, 0, 0};
            std::uint8_t code = kUnset;
            for (std::uint32_t t = first_x[j]; t < first_x[j + 1]; ++t) {
                const Tap tap = taps_x[t];
                const std::uint16_t* linear = linear_row.get() + kLanes * tap.source;
                for (std::size_t c = 0; c < 3; ++c) sum[c] += tap.weight * linear[c];
                // The code takes in every pixel with a tap, however small or negative its weight.
                code = merged(code, code_row[tap.source]);
            }
            for (std::size_t c = 0; c < 3; ++c) {
                across[3 * j + c] = std::clamp((sum[c] + kWeightOne / 2) >> kWeightBits, kLowest, kHighest);
            }
            across_code[j] = code;
        }
        // Down: this row's share of each screen row it reaches.
        for (std::uint32_t t = by_row_first[y - row_from]; t < by_row_first[y - row_from + 1]; ++t) {
            const Tap share = by_row[t];
            std::int32_t* sum = sums.linear.get() + 3 * ax.screen_size * share.source;
            std::uint8_t* code = sums.code.get() + ax.screen_size * share.source;
            for (std::size_t j = 0; j < ax.screen_size; ++j) {
                // Kept at full weight scale until all rows are in, so the vertical pass rounds
                // once.
                for (std::size_t c = 0; c < 3; ++c) sum[3 * j + c] += share.weight * across[3 * j + c];
                code[j] = merged(code[j], across_code[j]);
            }
        }
    }

    // Background goes everywhere first; where the picture is padded, the margins keep it.
    for (std::size_t i = 0; i < SCRNCONV_PIXELS; ++i) {
        for (std::size_t c = 0; c < 3; ++c) screen.linear[kLanes * i + c] = background_linear[c];
        screen.linear[kLanes * i + 3] = 0;
        screen.code[i] = background;
    }
    for (std::size_t k = 0; k < ay.screen_size; ++k) {
        for (std::size_t j = 0; j < ax.screen_size; ++j) {
            const std::size_t from = k * ax.screen_size + j;
            // The sums cover just the filled rectangle. With 160 rows filled from screen row 20,
            // sum 0 goes to screen pixel 20 * 320 = 6400.
            const std::size_t to = (ay.screen_start + k) * SCRNCONV_WIDTH + ax.screen_start + j;
            for (std::size_t c = 0; c < 3; ++c) {
                const std::int32_t value = (sums.linear[3 * from + c] + kWeightOne / 2) >> kWeightBits;
                screen.linear[kLanes * to + c] = static_cast<std::uint16_t>(std::clamp(value, 0, 65535));
            }
            screen.code[to] = sums.code[from];
        }
    }
    return SCRNCONV_OK;
}

} // namespace scrnconv::picture
