// SPDX-License-Identifier: MIT
// The dithers. Everything is integer arithmetic, so the native and
// WebAssembly builds, with vector instructions or without, give the same
// pixels.
#include "picture/dither.hpp"

#include "bmp/bmp.hpp"
#include "colours/colour_rule.hpp"
#include "memory/working_memory.hpp"
#include "picture/linear_light.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#if defined(__SSE2__) && !defined(SCRNCONV_NO_SIMD)
#  include <emmintrin.h>
#endif

namespace scrnconv::picture {
namespace {

constexpr int kWidth = SCRNCONV_WIDTH;
constexpr int kHeight = SCRNCONV_HEIGHT;

// A colour in the space the dither works in: linear light, or the
// gamma-encoded values, 16 bits a component, and a fourth lane, always 0;
// error diffusion takes it a little beyond either end. Where the compiler
// has vector types, the four lanes are one: whole integers either way, so
// the same numbers.
#if defined(__GNUC__) || defined(__clang__)
using Lanes = std::int32_t __attribute__((vector_size(16)));
#endif

// Kept as plain integers, aligned as an int, so that the working memory
// that holds rows of them needs no more than malloc gives on every
// platform; worked on as one vector where the compiler has them.
struct Colour {
    std::int32_t c[4];

#if defined(__GNUC__) || defined(__clang__)
    static Colour of(Lanes lanes) {
        Colour colour;
        std::memcpy(colour.c, &lanes, sizeof lanes);
        return colour;
    }
    static Colour of_array(const std::int32_t (&four)[4]) {
        Colour colour;
        std::memcpy(colour.c, four, sizeof four);
        return colour;
    }
    [[nodiscard]] Lanes lanes() const {
        Lanes lanes;
        std::memcpy(&lanes, c, sizeof lanes);
        return lanes;
    }
    Colour& operator+=(const Colour& other) { return *this = of(lanes() + other.lanes()); }
    Colour operator-(const Colour& other) const { return of(lanes() - other.lanes()); }
    // times / 2^bits, rounded down; the small multiples by shifts and adds,
    // quicker than a multiplication of four lanes where there is none.
    template <std::int32_t Times>
    [[nodiscard]] Colour share(int bits) const {
        const Lanes x = lanes();
        if constexpr (Times == 1) return of(x >> bits);
        if constexpr (Times == 3) return of(((x << 1) + x) >> bits);
        if constexpr (Times == 5) return of(((x << 2) + x) >> bits);
        if constexpr (Times == 7) return of(((x << 3) - x) >> bits);
        return of((x * Times) >> bits);
    }
    [[nodiscard]] Colour clamped(std::int32_t lowest, std::int32_t highest) const {
        const Lanes all = lanes();
        const Lanes outside = (all < lowest) | (all > highest);
        std::uint64_t halves[2];
        std::memcpy(halves, &outside, sizeof halves);
        // Mostly inside: a test that the processor foresees, where the
        // clamp would be steps that the next pixel waits on.
        if ((halves[0] | halves[1]) == 0) [[likely]]
            return *this;
        const Lanes low = all < lowest ? Lanes{} + lowest : all;
        return of(low > highest ? Lanes{} + highest : low);
    }
#else
    Colour& operator+=(const Colour& other) {
        for (std::size_t i = 0; i < 4; ++i) c[i] += other.c[i];
        return *this;
    }
    Colour operator-(const Colour& other) const {
        Colour difference{};
        for (std::size_t i = 0; i < 4; ++i) difference.c[i] = c[i] - other.c[i];
        return difference;
    }
    template <std::int32_t Times>
    [[nodiscard]] Colour share(int bits) const {
        Colour part{};
        for (std::size_t i = 0; i < 4; ++i) part.c[i] = (c[i] * Times) >> bits;
        return part;
    }
    [[nodiscard]] Colour clamped(std::int32_t lowest, std::int32_t highest) const {
        Colour inside{};
        for (std::size_t i = 0; i < 4; ++i) inside.c[i] = std::clamp(c[i], lowest, highest);
        return inside;
    }
#endif
};

// The 16 colours as -b writes them, in the dither's space.
using Palette = std::array<Colour, 16>;

Palette palette_in(scrnconv_light light) {
    Palette palette{};
    for (std::size_t n = 0; n < 16; ++n) {
        for (std::size_t c = 0; c < 3; ++c) {
            const std::uint8_t byte = kPaletteRgb[3 * n + c];
            palette[n].c[c] = light == SCRNCONV_LIGHT_SRGB ? byte * 257 : kLinearOfSrgb[byte];
        }
    }
    return palette;
}

Colour colour_at(const ScreenColours& screen, std::size_t i, scrnconv_light light) {
    const std::uint16_t* linear = screen.linear.data() + kLanes * i;
    Colour colour{};
    if (light == SCRNCONV_LIGHT_SRGB) {
        for (std::size_t c = 0; c < 3; ++c) colour.c[c] = srgb16_of_linear(linear[c]);
        return colour;
    }
#if defined(__GNUC__) || defined(__clang__)
    using Shorts = std::uint16_t __attribute__((vector_size(8)));
    Shorts four;
    std::memcpy(&four, linear, sizeof four);
    colour = Colour::of(__builtin_convertvector(four, Lanes));
#else
    for (std::size_t c = 0; c < 3; ++c) colour.c[c] = linear[c];
#endif
    return colour;
}

// How the dither measures colours in each light. The distance between two
// colours is the sum of the components' squared differences, each weighted.
// In linear light plain, as light adds up. In the gamma-encoded values
// weighted 2, 4 and 1 for red, green and blue, as the eye tells them apart
// (green most, blue least), with the error held closer to the ends: there
// the dithered pixels keep more of a photo's structure for colours as true
// as the usual tools'. Both chosen by measuring the photos of
// docs/pictures.md (bench/pictures.py).
struct Measure {
    std::int32_t weights[3];
    // So far beyond the ends of a component the error may take a colour: a
    // picture beyond what the 16 can show stops piling error up.
    std::int32_t error_room;
};

constexpr Measure measure_in(scrnconv_light light) {
    return light == SCRNCONV_LIGHT_SRGB ? Measure{{2, 4, 1}, 10240} : Measure{{1, 1, 1}, 16384};
}

// Distances are taken on 1/32 of the dither's steps, so that a distance and
// the colour's number fit 32 bits as one key; a step of 1/2048 is far below
// what tells two of the 16 apart.
constexpr int kDistanceShift = 5;

std::int32_t distance(const Colour& a, const Colour& b, const Measure& measure) {
    std::int32_t sum = 0;
    for (std::size_t c = 0; c < 3; ++c) {
        const std::int32_t d = (a.c[c] >> kDistanceShift) - (b.c[c] >> kDistanceShift);
        sum += measure.weights[c] * d * d;
    }
    return sum;
}

// A colour's distance with its number in the lowest four bits: the least
// key is the nearest colour, the lower number on a tie. Components stay
// within -512 to 2559 after the shift, so a distance (weights adding up to
// at most 7) is below 2^26.
std::int32_t key_of(std::int32_t distance, std::uint8_t number) { return distance << 4 | number; }

// The 16 colours are two cubes: 0-7 of two levels a component (0x00 and
// 0xA8 as -b writes them; bit 0 of the number is blue, bit 1 green, bit 2
// red), but for 6, brown, where the cube's dark yellow would be; 8-15 of
// two others (0x54 and 0xFC). In a cube the nearest corner is found a
// component at a time (the distance is a sum over the components); the
// search takes that of each cube, and brown, and where the first cube's
// nearest corner is the missing dark yellow, the three corners beside it,
// one of which is then the nearest of the seven there are: the nearest of
// all 16 in a few steps, the same answer as comparing all 16. Each pixel's
// choice waits on the one before (its error), so the few steps matter more
// than how many comparisons there are: comparing all 16 at once with SSE2
// measured twice as slow.
constexpr bool palette_is_two_cubes() {
    for (std::size_t n = 0; n < 16; ++n) {
        for (std::size_t c = 0; c < 3; ++c) {
            const bool up = (n >> (2 - c) & 1) != 0;
            const std::uint8_t expected = n < 8 ? (up ? 0xA8 : 0x00) : (up ? 0xFC : 0x54);
            const bool brown_green = n == 6 && c == 1;
            if (kPaletteRgb[3 * n + c] != (brown_green ? 0x54 : expected)) return false;
        }
    }
    return true;
}
static_assert(palette_is_two_cubes(), "the search for the nearest colour counts on the palette's shape");

constexpr std::uint8_t kBrown = 6;

// For one light, whose weights are then constants of the search.
template <scrnconv_light Light>
class NearestSearch {
public:
    explicit NearestSearch(const Palette& palette) {
        for (std::size_t n = 0; n < 16; ++n) {
            for (std::size_t c = 0; c < 3; ++c) reduced_[n][c] = palette[n].c[c] >> kDistanceShift;
        }
        for (std::size_t c = 0; c < 3; ++c) {
            // Twice the midpoints between each cube's two levels.
            low_middle_[c] = reduced_[0][c] + reduced_[7][c];
            high_middle_[c] = reduced_[8][c] + reduced_[15][c];
        }
        for (std::size_t c = 0; c < 3; ++c) {
            low_middle_bgr_[c] = low_middle_[2 - c];
            high_middle_bgr_[c] = high_middle_[2 - c];
        }
    }

    std::uint8_t nearest(const Colour& colour) const {
#if defined(__SSE2__) && !defined(SCRNCONV_NO_SIMD)
        // The corners' bits of all three components in one comparison each,
        // red in the lowest bit of the mask: the number's bits the other way.
        const __m128i reduced = _mm_srai_epi32(load(colour.c), kDistanceShift);
        const __m128i twice = _mm_add_epi32(reduced, reduced);
        const __m128i blue_first = _mm_shuffle_epi32(twice, _MM_SHUFFLE(3, 0, 1, 2));
        const int low_mask = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(blue_first, load(low_middle_bgr_))));
        const int high_mask = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(blue_first, load(high_middle_bgr_))));
        alignas(16) std::int32_t wanted[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(wanted), reduced);
        return nearest_by_cubes(wanted, static_cast<std::uint8_t>(low_mask & 7),
                                static_cast<std::uint8_t>(8 | (high_mask & 7)));
#elif defined(__GNUC__) || defined(__clang__)
        // The corners' bits of all three components in one comparison each.
        const Lanes reduced = colour.lanes() >> kDistanceShift;
        const Lanes twice = reduced + reduced;
        const Lanes bits = {4, 2, 1, 0};
        const Lanes low_up = (twice > Colour::of_array(low_middle_).lanes()) & bits;
        const Lanes high_up = (twice > Colour::of_array(high_middle_).lanes()) & bits;
        const std::int32_t wanted[3] = {reduced[0], reduced[1], reduced[2]};
        return nearest_by_cubes(wanted, static_cast<std::uint8_t>(low_up[0] | low_up[1] | low_up[2]),
                                static_cast<std::uint8_t>(8 | high_up[0] | high_up[1] | high_up[2]));
#else
        const std::int32_t wanted[3] = {colour.c[0] >> kDistanceShift, colour.c[1] >> kDistanceShift,
                                        colour.c[2] >> kDistanceShift};
        return nearest_by_cubes(wanted, corner(wanted, low_middle_),
                                static_cast<std::uint8_t>(8 | corner(wanted, high_middle_)));
#endif
    }

private:
    std::int32_t distance_to(std::uint8_t n, const std::int32_t* wanted) const {
        const std::int32_t dr = wanted[0] - reduced_[n][0], dg = wanted[1] - reduced_[n][1],
                           db = wanted[2] - reduced_[n][2];
        constexpr Measure kMeasure = measure_in(Light);
        return kMeasure.weights[0] * dr * dr + kMeasure.weights[1] * dg * dg + kMeasure.weights[2] * db * db;
    }

    // The least key of the candidates: distances are below 2^26, so a
    // key is below 2^30, and the lower number wins a tie.
    std::uint8_t nearest_by_cubes(const std::int32_t* wanted, std::uint8_t low, std::uint8_t high) const {
        std::int32_t best = key_of(distance_to(high, wanted), high);
        best = std::min(best, key_of(distance_to(kBrown, wanted), kBrown));
        if (low != kBrown) {
            best = std::min(best, key_of(distance_to(low, wanted), low));
        } else {
            for (const std::uint8_t beside : {std::uint8_t{2}, std::uint8_t{4}, std::uint8_t{7}}) {
                best = std::min(best, key_of(distance_to(beside, wanted), beside));
            }
        }
        return static_cast<std::uint8_t>(best & 15);
    }

    // The nearest corner of a cube, the lower level on a tie.
    static std::uint8_t corner(const std::int32_t* wanted, const std::int32_t* middle) {
        return static_cast<std::uint8_t>((2 * wanted[0] > middle[0] ? 4 : 0) | (2 * wanted[1] > middle[1] ? 2 : 0) |
                                         (2 * wanted[2] > middle[2] ? 1 : 0));
    }

#if defined(__SSE2__) && !defined(SCRNCONV_NO_SIMD)
    static __m128i load(const std::int32_t* four) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(four)); }
    // A corner from the mask of its components (red the lowest bit).
    static constexpr std::uint8_t kCornerOfMask[8] = {0, 4, 2, 6, 1, 5, 3, 7};
#endif
    std::int32_t reduced_[16][3];
    std::int32_t low_middle_[4] = {};
    std::int32_t high_middle_[4] = {};
    std::int32_t low_middle_bgr_[4] = {};
    std::int32_t high_middle_bgr_[4] = {};
};

// The nearest of the 16 and the next nearest; lower numbers first on ties.
struct TwoNearest {
    std::uint8_t first;
    std::uint8_t second;
};

TwoNearest two_nearest(const Palette& palette, const Measure& measure, const Colour& colour) {
    std::int32_t first = INT32_MAX, second = INT32_MAX;
    for (std::uint8_t n = 0; n < 16; ++n) {
        const std::int32_t key = key_of(distance(palette[n], colour, measure), n);
        if (key < first) {
            second = first;
            first = key;
        } else if (key < second) {
            second = key;
        }
    }
    return {static_cast<std::uint8_t>(first & 15), static_cast<std::uint8_t>(second & 15)};
}

// The colour rule's own nearest colour, on the sRGB bytes of each pixel.
void nearest_by_the_rule(const ScreenColours& screen, std::uint8_t* pixels) {
    std::uint8_t last_rgb[3] = {};
    std::uint8_t last_number = kMixed;
    for (std::size_t i = 0; i < SCRNCONV_PIXELS; ++i) {
        if (screen.code[i] != kMixed) {
            pixels[i] = screen.code[i];
            continue;
        }
        std::uint8_t rgb[3];
        for (std::size_t c = 0; c < 3; ++c) rgb[c] = srgb8_of_linear(screen.linear[kLanes * i + c]);
        // Pictures have areas of one colour: the last answer is kept.
        if (last_number == kMixed || std::memcmp(rgb, last_rgb, 3) != 0) {
            const std::uint8_t exact = exact_colour_number(rgb);
            last_number = exact != kNoColourNumber ? exact : nearest_colour_number(rgb);
            std::memcpy(last_rgb, rgb, 3);
        }
        pixels[i] = last_number;
    }
}

// Error diffusion: where the error of a pixel goes, in shares of
// 1 << kShareBits: to the next one or two pixels along the row, to the
// pixels behind, under and ahead of it in the row below, and under it two
// rows down, in the direction the row is walked. Floyd and Steinberg's pass
// it all on; Atkinson's three quarters of it.
struct FloydSteinberg {
    static constexpr int kShareBits = 4;
    static constexpr std::int32_t kAhead[2] = {7, 0};
    static constexpr std::int32_t kBelowBehind = 3, kBelowUnder = 5, kBelowAhead = 1, kTwoBelow = 0;
};
struct Atkinson {
    static constexpr int kShareBits = 3;
    static constexpr std::int32_t kAhead[2] = {1, 1};
    static constexpr std::int32_t kBelowBehind = 1, kBelowUnder = 1, kBelowAhead = 1, kTwoBelow = 1;
};

// Where the diffusion reads each screen pixel's code and colour. A picture
// of the screen's own size read where it lies, with no screen made of it
// first, measured slower: making the screen is a loop of its own that the
// processor runs apace, where the diffusion's loop waits on each pixel.
class ScreenSource {
public:
    explicit ScreenSource(const ScreenColours& screen) : screen_(screen) {}
    [[nodiscard]] std::uint8_t code(int y, int x) const { return screen_.code[index(y, x)]; }
    template <scrnconv_light Light>
    [[nodiscard]] Colour colour(int y, int x) const {
        return colour_at(screen_, index(y, x), Light);
    }

private:
    static std::size_t index(int y, int x) { return static_cast<std::size_t>(y * kWidth + x); }
    const ScreenColours& screen_;
};

// Rows of error from above: the two rows being walked and the two below,
// each with two columns of margin either side, which take what falls off
// the edges and are never read; what falls below the last row lands in rows
// never read either.
constexpr int kMargin = 2;
constexpr int kErrorRows = 4;
constexpr int kErrorWidth = kWidth + 2 * kMargin;
using ErrorRows = std::array<std::array<Colour, kErrorWidth>, kErrorRows>;

// What one row's walk carries along: the error for the next pixel and the
// one after, and what the row below has from this row so far, for the
// pixels behind and under this one (each pixel of the row below is written
// once, when the last of its three shares is known).
struct Carried {
    Colour ahead[2] = {};
    Colour below_behind{};
    Colour below_under{};
};

// The row below takes error from its row above only (Floyd and
// Steinberg's): it is written, not added to, and never needs clearing.
// Where it also takes error from two rows up (Atkinson's), it is added to,
// and cleared as it is read.
template <class Kernel>
void put(Colour& below, const Colour& share) {
    if constexpr (Kernel::kTwoBelow != 0) {
        below += share;
    } else {
        below = share;
    }
}

// One pixel of a row's walk, at x, which then moves on.
template <class Kernel, scrnconv_light Light, class Source>
inline void diffuse_pixel(const Source& source, const Palette& palette, const NearestSearch<Light>& search,
                          Colour* const* rows, int y, int& x, int forwards, Carried& carried, std::uint8_t* pixels) {
    constexpr Measure measure = measure_in(Light);
    const auto i = static_cast<std::size_t>(y * kWidth + x);
    Colour& from_above = rows[0][x];
    const Colour from_behind = carried.ahead[0];
    carried.ahead[0] = carried.ahead[1];
    carried.ahead[1] = Colour{};
    if (const std::uint8_t code = source.code(y, x); code != kMixed) {
        // Exactly one of the 16: it stays, and takes no error.
        pixels[i] = code;
        if constexpr (Kernel::kTwoBelow != 0) from_above = Colour{};
        put<Kernel>(rows[1][x - forwards], carried.below_behind);
        carried.below_behind = carried.below_under;
        carried.below_under = Colour{};
        x += forwards;
        return;
    }
    Colour wanted = source.template colour<Light>(y, x);
    wanted += from_above;
    wanted += from_behind;
    wanted = wanted.clamped(-measure.error_room, 65535 + measure.error_room);
    if constexpr (Kernel::kTwoBelow != 0) from_above = Colour{};
    const std::uint8_t chosen = search.nearest(wanted);
    pixels[i] = chosen;
    const Colour left = wanted - palette[chosen];
    constexpr int kBits = Kernel::kShareBits;
    carried.ahead[0] += left.template share<Kernel::kAhead[0]>(kBits);
    if constexpr (Kernel::kAhead[1] != 0) carried.ahead[1] += left.template share<Kernel::kAhead[1]>(kBits);
    carried.below_behind += left.template share<Kernel::kBelowBehind>(kBits);
    put<Kernel>(rows[1][x - forwards], carried.below_behind);
    carried.below_behind = carried.below_under;
    carried.below_behind += left.template share<Kernel::kBelowUnder>(kBits);
    carried.below_under = left.template share<Kernel::kBelowAhead>(kBits);
    if constexpr (Kernel::kTwoBelow != 0) rows[2][x] += left.template share<Kernel::kTwoBelow>(kBits);
    x += forwards;
}

// The last two pixels' shares: under the last pixel, and in the margin
// beyond it.
template <class Kernel>
void finish_row(Colour* const* rows, int x, int forwards, const Carried& carried) {
    put<Kernel>(rows[1][x - forwards], carried.below_behind);
    put<Kernel>(rows[1][x], carried.below_under);
}

// Rows are walked two at a time, the second two pixels behind the first, in
// one direction, and every other pair the other way (serpentine, so that
// the error doesn't drift one way). Each pixel waits on the one before it
// for its error; two rows at once give the processor two such chains to
// work on side by side (a quarter quicker, measured), and the second row
// still finds all the error the first sends it.
template <class Kernel, scrnconv_light Light, class Source>
void diffuse(const Source& source, ErrorRows& error, std::uint8_t* pixels) {
    constexpr int kLag = 2;
    const Palette palette = palette_in(Light);
    const NearestSearch<Light> search(palette);
    for (auto& row : error) row.fill(Colour{});
    const auto ring = [&](int y) { return error[static_cast<std::size_t>(y % kErrorRows)].data() + kMargin; };
    for (int y = 0; y < kHeight; y += 2) {
        const bool leftwards = (y / 2) % 2 == 1;
        const int forwards = leftwards ? -1 : 1;
        Colour* const first_rows[3] = {ring(y), ring(y + 1), ring(y + 2)};
        Colour* const second_rows[3] = {ring(y + 1), ring(y + 2), ring(y + 3)};
        int first_x = leftwards ? kWidth - 1 : 0;
        int second_x = first_x;
        Carried first, second;
        const auto first_pixel = [&] {
            diffuse_pixel<Kernel>(source, palette, search, first_rows, y, first_x, forwards, first, pixels);
        };
        const auto second_pixel = [&] {
            diffuse_pixel<Kernel>(source, palette, search, second_rows, y + 1, second_x, forwards, second, pixels);
        };
        for (int step = 0; step < kLag; ++step) first_pixel();
        for (int step = kLag; step < kWidth; ++step) {
            first_pixel();
            second_pixel();
        }
        // The first row's last shares before the second row reads them.
        finish_row<Kernel>(first_rows, first_x, forwards, first);
        for (int step = 0; step < kLag; ++step) second_pixel();
        finish_row<Kernel>(second_rows, second_x, forwards, second);
    }
}

// The Bayer threshold matrix of size n (a power of two), values 0 to n*n-1.
template <std::size_t N>
constexpr std::array<std::array<std::uint8_t, N>, N> bayer() {
    std::array<std::array<std::uint8_t, N>, N> matrix{};
    for (std::size_t y = 0; y < N; ++y) {
        for (std::size_t x = 0; x < N; ++x) {
            // Bits of x ^ y and y interleaved, reversed.
            std::size_t value = 0;
            for (std::size_t bit = N / 2, shift = 0; bit > 0; bit /= 2, shift += 2) {
                value |= (((x ^ y) & bit) ? 1u : 0u) << (shift + 1) | ((y & bit) ? 1u : 0u) << shift;
            }
            matrix[y][x] = static_cast<std::uint8_t>(value);
        }
    }
    return matrix;
}

// Ordered: each pixel between its two nearest colours, the second where the
// pixel's place along the way from the first passes the matrix's threshold,
// so that a pixel at the first colour is always the first.
template <std::size_t N>
void ordered(const ScreenColours& screen, scrnconv_light light, std::uint8_t* pixels) {
    constexpr auto kMatrix = bayer<N>();
    const Palette palette = palette_in(light);
    const Measure measure = measure_in(light);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const auto i = static_cast<std::size_t>(y * kWidth + x);
            if (screen.code[i] != kMixed) {
                pixels[i] = screen.code[i];
                continue;
            }
            const Colour wanted = colour_at(screen, i, light);
            const TwoNearest pair = two_nearest(palette, measure, wanted);
            const Colour& a = palette[pair.first];
            const Colour& b = palette[pair.second];
            // Measured as the distance is.
            std::int64_t along = 0, span = 0;
            for (std::size_t c = 0; c < 3; ++c) {
                const std::int64_t way = b.c[c] - a.c[c];
                along += measure.weights[c] * (wanted.c[c] - a.c[c]) * way;
                span += measure.weights[c] * way * way;
            }
            const std::int64_t threshold =
                2 * kMatrix[static_cast<std::size_t>(y) % N][static_cast<std::size_t>(x) % N] + 1;
            const auto cells = static_cast<std::int64_t>(N * N);
            pixels[i] = 2 * along * cells > threshold * span ? pair.second : pair.first;
        }
    }
}

template <class Source>
scrnconv_status diffused(const Source& source, scrnconv_dither method, scrnconv_light light, std::uint8_t* pixels) {
    const WorkingMemory<ErrorRows> error = allocate_working_memory<ErrorRows>();
    if (!error) return SCRNCONV_NO_MEMORY;
    const bool srgb = light == SCRNCONV_LIGHT_SRGB;
    if (method == SCRNCONV_DITHER_ATKINSON) {
        if (srgb) {
            diffuse<Atkinson, SCRNCONV_LIGHT_SRGB>(source, *error, pixels);
        } else {
            diffuse<Atkinson, SCRNCONV_LIGHT_LINEAR>(source, *error, pixels);
        }
    } else if (srgb) {
        diffuse<FloydSteinberg, SCRNCONV_LIGHT_SRGB>(source, *error, pixels);
    } else {
        diffuse<FloydSteinberg, SCRNCONV_LIGHT_LINEAR>(source, *error, pixels);
    }
    return SCRNCONV_OK;
}

} // namespace

scrnconv_status dither(const ScreenColours& screen, scrnconv_dither method, scrnconv_light light,
                       std::uint8_t* pixels) noexcept {
    switch (method) {
    case SCRNCONV_DITHER_NONE: nearest_by_the_rule(screen, pixels); return SCRNCONV_OK;
    case SCRNCONV_DITHER_BAYER4: ordered<4>(screen, light, pixels); return SCRNCONV_OK;
    case SCRNCONV_DITHER_BAYER8: ordered<8>(screen, light, pixels); return SCRNCONV_OK;
    default: break;
    }
    return diffused(ScreenSource(screen), method, light, pixels);
}

} // namespace scrnconv::picture
