// Encoding screen files; the format is described in screen_format.hpp.
#include "screen/encoder.hpp"

#include "io/endian.hpp"
#include "screen/decoder.hpp"  // copy_run

#include <algorithm>
#include <bit>
#include <cstring>

namespace scrnconv {
namespace {

// Streaks shorter than this stay among the literal bytes.
constexpr std::size_t kMinStreak = 4;

class RunWriter {
public:
    // out has kEncoderSlack bytes of room beyond the longest output, and the
    // bytes to copy end at source_end.
    RunWriter(std::uint8_t* out, const std::uint8_t* source_end) : out_(out), source_end_(source_end) {}

    void literals(const std::uint8_t* bytes, std::size_t count) {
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

// The search looks at 8 bytes at a time: one 64-bit load, XOR and a count
// of trailing zeros find where a stretch of equal bytes ends, and a zero-byte
// test finds where four equal bytes begin.

constexpr std::uint64_t kEveryByte = 0x0101010101010101;
constexpr std::uint64_t kLow7Bits = 0x7F7F7F7F7F7F7F7F;

// 0x80 in every byte of value that is zero, and nothing else: exact, with no
// carries between bytes.
std::uint64_t zero_bytes(std::uint64_t value) {
    return ~(((value & kLow7Bits) + kLow7Bits) | value | kLow7Bits);
}

// The first position at or after `from` where four equal bytes begin; size
// when there is none. Positions are tried in order, so the one found also
// starts its stretch: the byte before it is the end of an earlier stretch.
std::size_t find_streak(const std::uint8_t* bytes, std::size_t from, std::size_t size) {
    std::size_t i = from;
    while (i + 9 <= size) {
        // Byte k (0-7): bytes[i + k] equals bytes[i + k + 1].
        const std::uint64_t same =
            zero_bytes(load_little_endian64(bytes + i) ^ load_little_endian64(bytes + i + 1));
        // Without two equal neighbours no four equal bytes begin here.
        if (same == 0) {
            i += 8;
            continue;
        }
        // Byte k (0-5): four equal bytes begin at i + k.
        const std::uint64_t four = same & (same >> 8) & (same >> 16) & 0x0000808080808080;
        if (four != 0) return i + static_cast<std::size_t>(std::countr_zero(four)) / 8;
        i += 6;
    }
    for (; i + kMinStreak <= size; ++i) {
        if (bytes[i] == bytes[i + 1] && bytes[i] == bytes[i + 2] && bytes[i] == bytes[i + 3]) return i;
    }
    return size;
}

// Where the stretch of bytes equal to bytes[start] ends.
std::size_t streak_end(const std::uint8_t* bytes, std::size_t start, std::size_t size) {
    const std::uint64_t pattern = kEveryByte * bytes[start];
    std::size_t i = start;
    for (; i + 8 <= size; i += 8) {
        const std::uint64_t differ = load_little_endian64(bytes + i) ^ pattern;
        if (differ != 0) return i + static_cast<std::size_t>(std::countr_zero(differ)) / 8;
    }
    while (i < size && bytes[i] == bytes[start]) ++i;
    return i;
}

} // namespace

std::size_t encode_plane(PlaneBytes plane, std::uint8_t* out) {
    RunWriter writer(out, plane.data() + plane.size());
    const std::uint8_t* bytes = plane.data();
    const std::size_t size = plane.size();
    std::size_t literal = 0;
    for (;;) {
        const std::size_t streak = find_streak(bytes, literal, size);
        if (streak == size) {
            writer.literals(bytes + literal, size - literal);
            return writer.size();
        }
        const std::size_t end = streak_end(bytes, streak, size);
        writer.literals(bytes + literal, streak - literal);
        writer.repeats(bytes[streak], end - streak);
        if (end == size) return writer.size();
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
