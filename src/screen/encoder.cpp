// SPDX-License-Identifier: MIT
// Encoding screen files; the format is described in screen_format.hpp.
#include "screen/encoder.hpp"

#include "io/little_endian.hpp"
#include "screen/short_copy.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace scrnconv {
namespace {

// Literals up to this long are copied in one fixed-size move.
constexpr std::size_t kShortLiteral = 32;
static_assert(kEncoderSlack >= kShortLiteral + 1);

class RunWriter {
public:
    // out has kEncoderSlack bytes of room beyond the longest output, and the
    // bytes to copy end at source_end.
    RunWriter(std::uint8_t* out, const std::uint8_t* source_end) : out_(out), source_end_(source_end) {}

    void literals(const std::uint8_t* bytes, std::size_t count) {
        // Most literals are short: one fixed-size move, and no branch on the
        // length. What lands past the run, and with no bytes the control
        // byte too, is not counted: the runs after it or the plane padding
        // overwrite it, or it lies in the slack past the end of the file.
        if (count <= kShortLiteral && static_cast<std::size_t>(source_end_ - bytes) >= kShortLiteral) {
            out_[size_] = static_cast<std::uint8_t>(kLiteralFlag + count - 1);
            std::memcpy(out_ + size_ + 1, bytes, kShortLiteral);
            size_ += count + (count != 0);
            return;
        }
        while (count > 0) {
            const std::size_t n = std::min(count, kMaxLiteralRun);
            out_[size_++] = static_cast<std::uint8_t>(kLiteralFlag + (n - 1));
            copy_literal(out_ + size_, bytes, n);
            size_ += n;
            bytes += n;
            count -= n;
        }
    }

    // A repeat run carries three copies at least, so a rest of one or two
    // copies is taken from the run before it: 131 copies are 128 + 3.
    void repeats(std::uint8_t value, std::size_t count) {
        if (count <= kMaxRepeatRun) {
            out_[size_] = static_cast<std::uint8_t>(count - kMinRepeatRun);
            out_[size_ + 1] = value;
            size_ += 2;
            return;
        }
        while (count > 0) {
            std::size_t n = std::min(count, kMaxRepeatRun);
            if (count - n > 0 && count - n < kMinRepeatRun) n = count - kMinRepeatRun;
            out_[size_++] = static_cast<std::uint8_t>(n - kMinRepeatRun);
            out_[size_++] = value;
            count -= n;
        }
    }

    [[nodiscard]] std::size_t size() const { return size_; }

private:
    // Whole 16-byte moves where the source has the bytes: what lands past the
    // run in the output is overwritten by the runs after it, or lies in the
    // slack, and short literals then take no branches on their length.
    void copy_literal(std::uint8_t* to, const std::uint8_t* from, std::size_t n) const {
        if (static_cast<std::size_t>(source_end_ - from) < (n + 15) / 16 * 16) {
            copy_run(to, from, n);
            return;
        }
        copy_run_with_slack(to, from, n);
    }

    std::uint8_t* out_;
    const std::uint8_t* source_end_;
    std::size_t size_ = 0;
};

// Where four equal bytes start, in a word of the mask (bytes equal to the
// next), with the word after it.
std::uint64_t starts_of_four(std::uint64_t same, std::uint64_t next) {
    return same & (same >> 1 | next << 63) & (same >> 2 | next << 62);
}

// The stretches' ends in a word, as bits, from where four equal bytes start
// in it and in the word before: where four start at i, they start at i - 1
// too unless byte i - 1 differs, so the first byte of a stretch is a start
// whose bit before is clear, and its last byte j ends the four that start at
// j - 3 while those at j - 2 aren't equal.
std::uint64_t stretch_ends(std::uint64_t four, std::uint64_t before) {
    const std::uint64_t first = four & ~(four << 1 | before >> 63);
    const std::uint64_t last = (four << 3 | before >> 61) & ~(four << 2 | before >> 62);
    return first | last;
}

// The lowest set bit's place; bits is not 0.
std::size_t lowest_bit(std::uint64_t bits) {
    // The top bit added lets the compiler drop its answer for 0.
    return static_cast<std::size_t>(std::countr_zero(bits | std::uint64_t{1} << 63));
}

} // namespace

// The runs in the order of the plane's bytes, straight from the mask, 64
// bytes at a time: a stretch's first and last bytes alternate (no byte is
// both, a stretch being four bytes at least), so each end either closes the
// literal stretch before a stretch or the stretch itself.
std::size_t encode_plane(const Kernels& kernels, PlaneBytes plane, std::uint8_t* out,
                         EncoderScratch& scratch) noexcept {
    RunWriter writer(out, plane.data() + plane.size());
    const std::uint8_t* bytes = plane.data();
    StretchMask& same = scratch.same;
    kernels.stretch_mask(bytes, same);
    same[kMaskWords] = 0;
    std::size_t literal = 0; // the first byte of the literal stretch being gathered
    std::size_t first = 0;   // the first byte of the stretch being gathered
    bool in_stretch = false;
    std::uint64_t before = 0; // where four equal bytes start in the word before
    for (std::size_t w = 0; w < kMaskWords; ++w) {
        // A word that continues the one before and the one after it, all
        // bytes equal to the next or none: no stretch begins or ends in it,
        // nor in the words after it that are the same (a flat or a noisy
        // stretch of the plane), which are passed over at once.
        const bool uniform = same[w] == 0 || same[w] == ~std::uint64_t{0};
        if (uniform && same[w] == before && same[w] == same[w + 1]) {
            while (w + 1 < kMaskWords && same[w + 2] == before) ++w;
            continue;
        }
        const std::uint64_t four = starts_of_four(same[w], same[w + 1]);
        for (std::uint64_t ends = stretch_ends(four, before); ends != 0; ends &= ends - 1) {
            const std::size_t at = 64 * w + lowest_bit(ends);
            if (in_stretch) {
                writer.repeats(bytes[first], at + 1 - first);
                literal = at + 1;
            } else {
                writer.literals(bytes + literal, at - literal);
                first = at;
            }
            in_stretch = !in_stretch;
        }
        before = four;
    }
    writer.literals(bytes + literal, kPlaneBytes - literal);
    return writer.size();
}

std::size_t encode_screen(const Kernels& kernels, PlanesBytes planes, std::span<std::uint8_t> out,
                          EncoderScratch& scratch) noexcept {
    std::size_t size = 0;
    // Every part is written where it fits in full; a size past the end of
    // out is still counted, so that the caller learns what it needs.
    auto put = [&](const std::uint8_t* bytes, std::size_t count) {
        if (size + count <= out.size()) std::memcpy(out.data() + size, bytes, count);
        size += count;
    };
    std::uint8_t size_field[kSizeFieldBytes];
    store_u32(size_field, static_cast<std::uint32_t>(kWrittenSizeField));
    put(size_field, sizeof size_field);
    for (std::size_t p = 0; p < kPlaneCount; ++p) {
        const PlaneBytes plane = planes.subspan(p * kPlaneBytes).first<kPlaneBytes>();
        // The encoder writes past its runs (kEncoderSlack): straight into out
        // where out has room for that, else through the scratch plane.
        if (size <= out.size() && out.size() - size >= kMaxPlaneRunBytes + kEncoderSlack) {
            size += encode_plane(kernels, plane, out.data() + size, scratch);
        } else {
            put(scratch.plane_runs.data(), encode_plane(kernels, plane, scratch.plane_runs.data(), scratch));
        }
        put(kPlanePadding, sizeof kPlanePadding);
    }
    return size;
}

} // namespace scrnconv
