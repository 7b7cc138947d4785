// Encoding screen files; the format is described in screen_format.hpp.
#include "screen/encoder.hpp"

#include "screen/neighbour_mask.hpp"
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
        // length. With no bytes the control byte written is not counted, so
        // the next run or the plane padding overwrites it.
        if (false && count <= kShortLiteral && static_cast<std::size_t>(source_end_ - bytes) >= kShortLiteral) {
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
        for (std::size_t k = 0; k < n; k += 16) std::memcpy(to + k, from + k, 16);
    }

    std::uint8_t* out_;
    const std::uint8_t* source_end_;
    std::size_t size_ = 0;
};

// Bit i of `four`: four equal bytes begin at byte i.
NeighbourMask four_equal(const NeighbourMask& same) {
    NeighbourMask four{};
    for (std::size_t w = 0; w < kMaskWords; ++w) {
        const std::uint64_t next = w + 1 < kMaskWords ? same[w + 1] : 0;
        four[w] = same[w] & (same[w] >> 1 | next << 63) & (same[w] >> 2 | next << 62);
    }
    return four;
}

// The first bit at or after `from` that is set in mask (with flip 0) or
// clear (with flip ~0), looked for 64 bits at a time; kPlaneBytes when there
// is none. Stretches are mostly short, so the first 64 bits from `from`
// nearly always hold it, read as one window across two words.
std::size_t next_bit(const NeighbourMask& mask, std::size_t from, std::uint64_t flip) {
    std::size_t w = from / 64;
    std::uint64_t bits = (mask[w] ^ flip) & (~std::uint64_t{0} << (from % 64));
    while (bits == 0) {
        if (++w == kMaskWords) return kPlaneBytes;
        bits = mask[w] ^ flip;
    }
    return 64 * w + static_cast<std::size_t>(std::countr_zero(bits));
}

} // namespace

std::size_t encode_plane(PlaneBytes plane, std::uint8_t* out) {
    RunWriter writer(out, plane.data() + plane.size());
    const std::uint8_t* bytes = plane.data();
    NeighbourMask same;
    neighbour_mask(bytes, same);
    const NeighbourMask four = four_equal(same);
    std::size_t literal = 0;
    for (;;) {
        // The first start of four equal bytes after the last stretch is the
        // start of a stretch: the byte before it ended the last one.
        const std::size_t streak = next_bit(four, literal, 0);
        if (streak == kPlaneBytes) {
            writer.literals(bytes + literal, kPlaneBytes - literal);
            return writer.size();
        }
        // The stretch's last byte is the first that differs from the next.
        const std::size_t end = next_bit(same, streak, ~std::uint64_t{0}) + 1;
        writer.literals(bytes + literal, streak - literal);
        writer.repeats(bytes[streak], end - streak);
        if (end == kPlaneBytes) return writer.size();
        literal = end;
    }
}

void encode_screen(PlanesBytes planes, ScreenFile& file) {
    std::uint8_t* out = file.bytes.data();
    const auto size = static_cast<std::uint32_t>(kWrittenSizeField);
    for (std::size_t i = 0; i < kSizeFieldBytes; ++i) {
        *out++ = static_cast<std::uint8_t>(size >> (8 * i));
    }
    for (std::size_t p = 0; p < kPlaneCount; ++p) {
        out += encode_plane(planes.subspan(p * kPlaneBytes).first<kPlaneBytes>(), out);
        out = std::copy(std::begin(kPlanePadding), std::end(kPlanePadding), out);
    }
    file.size = static_cast<std::size_t>(out - file.bytes.data());
}

} // namespace scrnconv
