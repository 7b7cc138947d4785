// SPDX-License-Identifier: MIT
#include "picture_model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace scrnconv::model {
namespace {

constexpr int kWidth = SCRNCONV_WIDTH;
constexpr int kHeight = SCRNCONV_HEIGHT;
// One source pixel in the 16.16 fixed point of Axis positions and of the distances given to cubic.
constexpr std::int64_t kOne = 65536;
// What the weights of one screen pixel add up to, 2^14; the shifts by 14 in resampled rely on it.
constexpr std::int64_t kWeightOne = 16384;
// Codes 0 to 15 are palette numbers. kMixed marks a pixel that is not purely one of them and so
// has its colour chosen later; kUnset is only the start value for merged.
constexpr std::uint8_t kMixed = 0xFF;
constexpr std::uint8_t kUnset = 0xFE;

// ---- Light --------------------------------------------------------------

std::array<std::int64_t, 256> linear_table() {
    std::array<std::int64_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const double v = c / 255.0;
        const double light = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        // The sRGB decoding curve scaled to 0..65535. The entries strictly increase (0, 20, 40,
        // ...), which byte_below needs for its binary search and srgb16 for a divisor that is
        // never 0.
        table[static_cast<std::size_t>(c)] = std::llround(65535 * light);
    }
    return table;
}
const std::array<std::int64_t, 256> kLinear = linear_table();

std::uint8_t palette(std::size_t n, std::size_t c) { return scrnconv_palette()[3 * n + c]; }

// The last byte whose light is at most this.
int byte_below(std::int64_t light) {
    // Entry 0 is 0, so a light of 0 or more gives at least 0; a negative one would give -1,
    // outside the table. Callers pass light already clamped to 0..65535. Light 30 lies between
    // entries 20 and 40 and gives 1.
    return static_cast<int>(std::upper_bound(kLinear.begin(), kLinear.end(), light) - kLinear.begin()) - 1;
}

// The byte whose light is nearest, the lower on a tie.
std::uint8_t srgb8(std::int64_t light) {
    const int below = byte_below(light);
    if (below == 255) return 255;
    // Light 30 is 10 away from both 20 and 40; the strict comparison keeps the lower byte, 1.
    const bool above =
        kLinear[static_cast<std::size_t>(below + 1)] - light < light - kLinear[static_cast<std::size_t>(below)];
    return static_cast<std::uint8_t>(above ? below + 1 : below);
}

// Gamma-encoded in 16 bits, along the straight line between the bytes.
std::int64_t srgb16(std::int64_t light) {
    const int below = byte_below(light);
    if (below == 255) return 65535;
    const std::int64_t step = kLinear[static_cast<std::size_t>(below + 1)] - kLinear[static_cast<std::size_t>(below)];
    // Byte c stands at c * 257, so 255 reaches 65535. Light 30 gives 257 + 10 * 257 / 20 = 385.
    return below * 257 + (light - kLinear[static_cast<std::size_t>(below)]) * 257 / step;
}

// The colour rule: exactly one of the 16 in either form, or none.
int exact_colour(const std::uint8_t* rgb) {
    for (int n = 0; n < 16; ++n) {
        // All three components must match in the same form; a mix of written and full-range levels
        // is no match.
        bool written = true, full = true;
        for (std::size_t c = 0; c < 3; ++c) {
            const std::uint8_t level = palette(static_cast<std::size_t>(n), c);
            written = written && rgb[c] == level;
            // The top two bits are copied into the lowest two, so a level of 0xFC has the full
            // form 0xFF.
            full = full && rgb[c] == (level | level >> 6);
        }
        if (written || full) return n;
    }
    return -1;
}

int nearest_by_the_rule(const std::uint8_t* rgb) {
    int best = 0;
    // -1 means that nothing has been measured yet. The strict comparison below leaves a tie with
    // the lower number.
    long best_distance = -1;
    for (int n = 0; n < 16; ++n) {
        long distance = 0;
        for (std::size_t c = 0; c < 3; ++c) {
            const long d = long{rgb[c]} - palette(static_cast<std::size_t>(n), c);
            distance += d * d;
        }
        if (best_distance < 0 || distance < best_distance) {
            best = n;
            best_distance = distance;
        }
    }
    return best;
}

// ---- Where the picture goes ---------------------------------------------

struct Axis {
    // source counts the picture's pixels along this axis. start and length are the part of them
    // that is read, in units of 1/kOne pixel; screen_start and screen_size are whole screen
    // pixels.
    std::int64_t source = 0, start = 0, length = 0, screen_start = 0, screen_size = 0;
};

// To the nearest, halves up, for n of 0 or more: 5 / 2 gives 12 / 4 = 3.
std::int64_t rounded(std::int64_t n, std::int64_t d) { return (2 * n + d) / (2 * d); }

Axis whole(std::int64_t source, std::int64_t screen) { return {source, 0, source * kOne, 0, screen}; }
// Keeps length units and cuts the rest equally from both ends. place calls it on the axis that is
// too long for the shape, so the start can't be negative.
Axis middle(std::int64_t source, std::int64_t length, std::int64_t screen) {
    return {source, (source * kOne - length) / 2, length, 0, screen};
}
Axis centred(std::int64_t source, std::int64_t filled, std::int64_t screen) {
    // At least one screen pixel stays, or a very long thin picture would round to 0 and vanish.
    filled = std::clamp<std::int64_t>(filled, 1, screen);
    return {source, 0, source * kOne, (screen - filled) / 2, filled};
}

void place(std::int64_t w, std::int64_t h, int fit, Axis& x, Axis& y) {
    // Exact multiples of the screen, 1 to 8 times, with the two factors free to differ: 640 x 200
    // counts. Stretching these makes each screen pixel the average of one whole block.
    const bool enlargement = w % kWidth == 0 && w / kWidth <= 8 && h % kHeight == 0 && h / kHeight <= 8;
    if (fit == SCRNCONV_FIT_AUTO) fit = enlargement ? SCRNCONV_FIT_STRETCH : SCRNCONV_FIT_CROP;
    x = whole(w, kWidth);
    y = whole(h, kHeight);
    if (fit == SCRNCONV_FIT_CROP) {
        // Shapes are compared with 4:3, not with the screen's own pixel counts. 1920 x 1080 is
        // wider (5760 > 4320), so the crop keeps 4 * 1080 / 3 = 1440 columns, from column 240.
        if (3 * w > 4 * h) {
            x = middle(w, 4 * h * kOne / 3, kWidth);
        } else {
            y = middle(h, 3 * w * kOne / 4, kHeight);
        }
    } else if (fit == SCRNCONV_FIT_PAD) {
        // 1920 x 1080 fills 864000 / 5760 = 150 rows, from row 25. The other way round, 1080 x
        // 1920 fills 240 * 1080 / 1920 = 135 columns, from column 92.
        if (3 * w > 4 * h) {
            y = centred(h, rounded(200 * 4 * h, 3 * w), kHeight);
        } else {
            x = centred(w, rounded(240 * w, h), kWidth);
        }
    }
}

// ---- Weights --------------------------------------------------------------

struct Tap {
    std::int64_t source;
    std::int64_t weight;
};

// The Mitchell-Netravali cubic (B = C = 1/3) at 18 times its size, for t of 0 or more: 16 at
// distance 0, 1 at distance 1, 0 from 2 on, and below 0 between 1 and 2. The factor drops out when
// taps divides by the total.
std::int64_t cubic(std::int64_t t) {
    const std::int64_t t2 = (t * t) >> 16;
    const std::int64_t t3 = (t2 * t) >> 16;
    if (t < kOne) return 21 * t3 - 36 * t2 + 16 * kOne;
    if (t < 2 * kOne) return -7 * t3 + 36 * t2 - 60 * t + 32 * kOne;
    return 0;
}

// To the nearest, halves away from zero, so that negative weights round as positive ones do: 7 / 2
// gives 4 and -7 / 2 gives -4. b must be positive.
std::int64_t divided(std::int64_t a, std::int64_t b) { return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b); }

// Each source pixel's raw weight for screen pixel j, over the whole source.
std::vector<Tap> taps(const Axis& axis, std::int64_t j) {
    std::vector<std::int64_t> raw(static_cast<std::size_t>(axis.source), 0);
    // The first and last source pixels that the part being read touches. The cubic's taps are held
    // to them, so pixels cut off by a crop don't bleed in at its edges.
    const std::int64_t lowest = axis.start / kOne;
    const std::int64_t highest = std::min((axis.start + axis.length - 1) / kOne, axis.source - 1);
    std::vector<std::int64_t> order; // sources in the order the weights are met
    // Shrinking, or the same size, averages the area covered; enlarging interpolates with the
    // cubic.
    if (axis.length >= axis.screen_size * kOne) {
        // One pixel's end and the next one's start come from the same formula, so no part of the
        // source is skipped or counted twice. From 640 to 320, j = 1 covers sources 2 and 3 fully,
        // for weights of 8192 each.
        const std::int64_t from = axis.start + j * axis.length / axis.screen_size;
        const std::int64_t to = axis.start + (j + 1) * axis.length / axis.screen_size;
        for (std::int64_t i = 0; i < axis.source; ++i) {
            const std::int64_t covered = std::min(to, (i + 1) * kOne) - std::max(from, i * kOne);
            if (covered > 0) {
                raw[static_cast<std::size_t>(i)] += covered;
                order.push_back(i);
            }
        }
    } else {
        // The middle of screen pixel j, less the half pixel by which source i's own middle lies
        // beyond i. From 160 to 320, j = 0 gives 16384 - 32768 = -16384, a quarter pixel before
        // source 0's middle.
        const std::int64_t centre = axis.start + (2 * j + 1) * axis.length / (2 * axis.screen_size) - kOne / 2;
        // Rounded down, where plain division would round towards zero: -16384 must give -1, or the
        // four taps would sit one pixel too far right.
        const std::int64_t below = centre >= 0 ? centre / kOne : -((-centre + kOne - 1) / kOne);
        for (std::int64_t i = below - 1; i <= below + 2; ++i) {
            const std::int64_t weight = cubic(std::llabs(i * kOne - centre));
            if (weight == 0) continue;
            const std::int64_t source = std::clamp(i, lowest, highest);
            // i only rises, so clamped sources repeat only next to each other and the last entry
            // is enough to check. Their weights pile up on the edge pixel, which must stand in
            // order once or the total would count it twice.
            if (order.empty() || order.back() != source) order.push_back(source);
            raw[static_cast<std::size_t>(source)] += weight;
        }
    }
    std::int64_t total = 0;
    for (const std::int64_t i : order) total += raw[static_cast<std::size_t>(i)];
    std::vector<Tap> result;
    std::int64_t sum = 0;
    std::size_t largest = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::int64_t r = raw[static_cast<std::size_t>(order[k])];
        result.push_back({order[k], divided(r * kWeightOne, total)});
        sum += result.back().weight;
        if (r > raw[static_cast<std::size_t>(order[largest])]) largest = k;
    }
    // Rounding can leave the sum off kWeightOne, so the largest weight, the first of equals, takes
    // the difference. Three equal sources get 5461 each, 16383 in all, and the first becomes 5462.
    // With an exact sum a flat area keeps its light unchanged.
    result[largest].weight += kWeightOne - sum;
    // A tap with no weight adds no light, but its code would still go through merged and could
    // turn a pure pixel into kMixed.
    std::erase_if(result, [](const Tap& tap) { return tap.weight == 0; });
    return result;
}

// Once two codes differ the result is kMixed, and it stays so whatever follows.
std::uint8_t merged(std::uint8_t a, std::uint8_t b) { return a == kUnset ? b : (a == b ? a : kMixed); }

// ---- The screen before its colours ----------------------------------------

struct Screen {
    // Linear light, 0 to 65535 for each component, whatever light the dithering works in.
    std::vector<std::array<std::int64_t, 3>> light = std::vector<std::array<std::int64_t, 3>>(SCRNCONV_PIXELS);
    std::vector<std::uint8_t> code = std::vector<std::uint8_t>(SCRNCONV_PIXELS);
};

struct Source {
    // Borrowed: the caller's picture must outlive the Source.
    const std::uint8_t* rgba;
    std::size_t stride;
    std::array<std::int64_t, 3> background;
    std::uint8_t background_code;

    void pixel(std::int64_t x, std::int64_t y, std::array<std::int64_t, 3>& light, std::uint8_t& code) const {
        const std::uint8_t* p = rgba + static_cast<std::size_t>(y) * stride + 4 * static_cast<std::size_t>(x);
        const std::int64_t alpha = p[3];
        for (std::size_t c = 0; c < 3; ++c) {
            // The blend is made in linear light, and adding 127 rounds it to the nearest. White at
            // alpha 128 over black gives (65535 * 128 + 127) / 255 = 32896.
            light[c] = alpha == 255 ? kLinear[p[c]]
                       : alpha == 0 ? background[c]
                                    : (kLinear[p[c]] * alpha + background[c] * (255 - alpha) + 127) / 255;
        }
        const int exact = exact_colour(p);
        // A partly transparent pixel is always mixed, even where the blend happens to land on a
        // palette colour.
        code = alpha == 255 ? (exact < 0 ? kMixed : static_cast<std::uint8_t>(exact))
               : alpha == 0 ? background_code
                            : kMixed;
    }
};

Screen resampled(const Source& source, std::int64_t width, std::int64_t height, const Axis& ax, const Axis& ay) {
    // Every source pixel's light and code, once.
    std::vector<std::array<std::int64_t, 3>> light(static_cast<std::size_t>(width * height));
    std::vector<std::uint8_t> codes(light.size());
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            const auto i = static_cast<std::size_t>(y * width + x);
            source.pixel(x, y, light[i], codes[i]);
        }
    }
    std::vector<std::vector<Tap>> columns;
    for (std::int64_t j = 0; j < ax.screen_size; ++j) columns.push_back(taps(ax, j));
    Screen screen;
    for (std::size_t i = 0; i < SCRNCONV_PIXELS; ++i) {
        // Screen pixels outside the padded picture are not written again, so they keep the
        // background and its code, and no dithering touches them.
        screen.light[i] = source.background;
        screen.code[i] = source.background_code;
    }
    for (std::int64_t k = 0; k < ay.screen_size; ++k) {
        const std::vector<Tap> down = taps(ay, k);
        for (std::int64_t j = 0; j < ax.screen_size; ++j) {
            std::array<std::int64_t, 3> sum{};
            std::uint8_t code = kUnset;
            for (const Tap& row : down) {
                // Across first, rounded to whole steps, then down. The order is part of the
                // result, as rounding in the other order could give other numbers.
                std::array<std::int64_t, 3> row_sum{};
                for (const Tap& column : columns[static_cast<std::size_t>(j)]) {
                    const auto i = static_cast<std::size_t>(row.source * width + column.source);
                    for (std::size_t c = 0; c < 3; ++c) row_sum[c] += column.weight * light[i][c];
                    // A palette number survives only if every source pixel with a weight here
                    // carries it.
                    code = merged(code, codes[i]);
                }
                for (std::size_t c = 0; c < 3; ++c) {
                    // The cubic's negative weights can overshoot black or white. The sum across
                    // may go 8192 beyond either end, so that the sum down still sees it; only the
                    // final value is cut to 0..65535, the range byte_below needs.
                    const std::int64_t value =
                        std::clamp<std::int64_t>((row_sum[c] + kWeightOne / 2) >> 14, -8192, 65535 + 8192);
                    sum[c] += row.weight * value;
                }
            }
            const auto at = static_cast<std::size_t>((ay.screen_start + k) * kWidth + ax.screen_start + j);
            for (std::size_t c = 0; c < 3; ++c)
                screen.light[at][c] = std::clamp<std::int64_t>((sum[c] + kWeightOne / 2) >> 14, 0, 65535);
            screen.code[at] = code;
        }
    }
    return screen;
}

// ---- Colours ----------------------------------------------------------------

using Colour = std::array<std::int64_t, 3>;

Colour in_space(const Colour& light, int space) {
    if (space == SCRNCONV_LIGHT_LINEAR) return light;
    return {srgb16(light[0]), srgb16(light[1]), srgb16(light[2])};
}

Colour palette_in(std::size_t n, int space) {
    Colour colour{};
    for (std::size_t c = 0; c < 3; ++c) {
        // 257 is the scale of srgb16, so a light that is exactly a table entry comes out equal to
        // its palette level in either space.
        colour[c] = space == SCRNCONV_LIGHT_SRGB ? palette(n, c) * 257 : kLinear[palette(n, c)];
    }
    return colour;
}

// The weights of the components' squared differences, and how far beyond
// the ends the error may take a colour, in each light.
const std::int64_t kLinearWeights[3] = {1, 1, 1};
const std::int64_t kSrgbWeights[3] = {2, 4, 1};
const std::int64_t* weights_in(int space) { return space == SCRNCONV_LIGHT_SRGB ? kSrgbWeights : kLinearWeights; }
std::int64_t error_room_in(int space) { return space == SCRNCONV_LIGHT_SRGB ? 10240 : 16384; }

// Squared distances, weighted, on 1/32 of the steps; sorted, nearest first,
// the lower number first on a tie.
std::vector<int> by_distance(const Colour& colour, int space) {
    std::vector<std::pair<std::int64_t, int>> all;
    for (int n = 0; n < 16; ++n) {
        const Colour p = palette_in(static_cast<std::size_t>(n), space);
        std::int64_t d = 0;
        for (std::size_t c = 0; c < 3; ++c) {
            // Both sides drop their low five bits before subtracting, so colours a few steps apart
            // may tie.
            const std::int64_t e = (colour[c] >> 5) - (p[c] >> 5);
            d += weights_in(space)[c] * e * e;
        }
        all.push_back({d, n});
    }
    // Pairs compare by distance and then by number, which settles the ties.
    std::sort(all.begin(), all.end());
    std::vector<int> order;
    for (const auto& [distance, n] : all) order.push_back(n);
    return order;
}

void diffuse(const Screen& screen, int space, bool atkinson, std::vector<std::uint8_t>& pixels) {
    struct Share {
        int dx, dy;
        std::int64_t share;
    };
    // Offsets for a row going right, with shares in 1/16 for Floyd-Steinberg, which add up to 16,
    // and in 1/8 for Atkinson, whose six pass on only three quarters of the error.
    const std::vector<Share> shares =
        atkinson ? std::vector<Share>{{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}}
                 : std::vector<Share>{{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}};
    const int bits = atkinson ? 3 : 4;
    std::vector<Colour> error(SCRNCONV_PIXELS, Colour{});
    for (int y = 0; y < kHeight; ++y) {
        // Serpentine by pairs of rows: rows 0 and 1 left to right, 2 and 3
        // right to left, and so on.
        const bool leftwards = (y / 2) % 2 == 1;
        for (int step = 0; step < kWidth; ++step) {
            const int x = leftwards ? kWidth - 1 - step : step;
            const auto i = static_cast<std::size_t>(y * kWidth + x);
            // A pure pixel keeps its number. Error that reached it is dropped, not passed on, so
            // flat palette areas stay free of dots.
            if (screen.code[i] != kMixed) {
                pixels[i] = screen.code[i];
                continue;
            }
            Colour wanted = in_space(screen.light[i], space);
            const std::int64_t room = error_room_in(space);
            // Without this limit, error could build up across an area whose colour no palette
            // entry comes near, and smear into what follows.
            for (std::size_t c = 0; c < 3; ++c)
                wanted[c] = std::clamp<std::int64_t>(wanted[c] + error[i][c], -room, 65535 + room);
            const int chosen = by_distance(wanted, space)[0];
            pixels[i] = static_cast<std::uint8_t>(chosen);
            const Colour p = palette_in(static_cast<std::size_t>(chosen), space);
            for (const Share& to : shares) {
                // Mirrored on leftward rows, so that the share for the next pixel goes to one not
                // yet visited.
                const int tx = x + (leftwards ? -to.dx : to.dx);
                const int ty = y + to.dy;
                // Shares that fall off the sides or the bottom are lost. No offset points upwards,
                // so ty needs no lower check.
                if (tx < 0 || tx >= kWidth || ty >= kHeight) continue;
                for (std::size_t c = 0; c < 3; ++c) {
                    // The shift rounds down, for negative error too: 100 * 7 >> 4 is 43, but -100
                    // * 7 >> 4 is -44.
                    error[static_cast<std::size_t>(ty * kWidth + tx)][c] += ((wanted[c] - p[c]) * to.share) >> bits;
                }
            }
        }
    }
}

int bayer(int n, int x, int y) {
    // The recursive matrix: each cell of the half-size one, times 4, plus
    // 0, 2, 3, 1 by the quarter.
    if (n == 1) return 0;
    // n must be a power of two. The values are 0 to n * n - 1, each once: bayer(4, 1, 0) is 4 *
    // bayer(2, 1, 0) + 0 = 8.
    const int half = n / 2;
    const int quarter[2][2] = {{0, 2}, {3, 1}};
    return 4 * bayer(half, x % half, y % half) + quarter[(y / half) % 2][(x / half) % 2];
}

void ordered(const Screen& screen, int space, int n, std::vector<std::uint8_t>& pixels) {
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const auto i = static_cast<std::size_t>(y * kWidth + x);
            if (screen.code[i] != kMixed) {
                pixels[i] = screen.code[i];
                continue;
            }
            const Colour wanted = in_space(screen.light[i], space);
            const std::vector<int> order = by_distance(wanted, space);
            const Colour a = palette_in(static_cast<std::size_t>(order[0]), space);
            const Colour b = palette_in(static_cast<std::size_t>(order[1]), space);
            const std::int64_t* weights = weights_in(space);
            // along / span is how far the wanted colour lies on the way from the nearest colour a
            // to the second nearest b, measured with the same weights as the distances.
            std::int64_t along = 0, span = 0;
            for (std::size_t c = 0; c < 3; ++c) {
                along += weights[c] * (wanted[c] - a[c]) * (b[c] - a[c]);
                span += weights[c] * (b[c] - a[c]) * (b[c] - a[c]);
            }
            const std::int64_t threshold = 2 * bayer(n, x % n, y % n) + 1;
            // Tests along / span > threshold / (2 * n * n) without dividing. With n = 4 and a
            // quarter of the way, 8 exceeds the thresholds 1, 3, 5 and 7, so 4 cells of 16 take b.
            // If a and b were equal, both sides would be 0 and a would stay.
            pixels[i] = static_cast<std::uint8_t>(2 * along * n * n > threshold * span ? order[1] : order[0]);
        }
    }
}

void nearest(const Screen& screen, std::vector<std::uint8_t>& pixels) {
    for (std::size_t i = 0; i < SCRNCONV_PIXELS; ++i) {
        if (screen.code[i] != kMixed) {
            pixels[i] = screen.code[i];
            continue;
        }
        // Chosen on sRGB bytes with plain distances, so the light option plays no part without
        // dithering.
        const std::uint8_t rgb[3] = {srgb8(screen.light[i][0]), srgb8(screen.light[i][1]), srgb8(screen.light[i][2])};
        const int exact = exact_colour(rgb);
        pixels[i] = static_cast<std::uint8_t>(exact >= 0 ? exact : nearest_by_the_rule(rgb));
    }
}

} // namespace

scrnconv_status picture_to_pixels(const std::uint8_t* rgba, std::size_t width, std::size_t height, std::size_t stride,
                                  const scrnconv_picture_options& options, std::vector<std::uint8_t>& pixels) {
    // A refusal returns before pixels is touched. Arguments are checked first, then size, then
    // stride, so a picture that is too large and also has a short stride is reported as too large.
    if (rgba == nullptr || width == 0 || height == 0 || options.fit < 0 || options.fit > 3 || options.dither < 0 ||
        options.dither > 4 || options.light < 0 || options.light > 1 || options.background < 0 ||
        options.background > 15) {
        return SCRNCONV_INVALID_ARGUMENT;
    }
    // The sides are tested before their product, which is then at most 2^30 and can't overflow,
    // nor can 4 * width below.
    if (width > 32768 || height > 32768 || width * height > 100000000) return SCRNCONV_PICTURE_TOO_LARGE;
    if (stride < 4 * width) return SCRNCONV_INVALID_ARGUMENT;
    Axis ax, ay;
    place(static_cast<std::int64_t>(width), static_cast<std::int64_t>(height), options.fit, ax, ay);
    const auto background = static_cast<std::size_t>(options.background);
    // The background is taken in linear light because Source::pixel blends there; in_space
    // converts later, once the picture is resampled.
    Source source{rgba, stride, palette_in(background, SCRNCONV_LIGHT_LINEAR), static_cast<std::uint8_t>(background)};
    const Screen screen =
        resampled(source, static_cast<std::int64_t>(width), static_cast<std::int64_t>(height), ax, ay);
    pixels.assign(SCRNCONV_PIXELS, 0);
    switch (options.dither) {
    case SCRNCONV_DITHER_NONE: nearest(screen, pixels); break;
    case SCRNCONV_DITHER_BAYER4: ordered(screen, options.light, 4, pixels); break;
    case SCRNCONV_DITHER_BAYER8: ordered(screen, options.light, 8, pixels); break;
    // Floyd-Steinberg and Atkinson; the range check above lets no other value get here.
    default: diffuse(screen, options.light, options.dither == SCRNCONV_DITHER_ATKINSON, pixels); break;
    }
    return SCRNCONV_OK;
}

} // namespace scrnconv::model
