// Encoding screen files; the format is described in screen_format.hpp.
#include "screen/encoder.hpp"

#include <algorithm>
#include <cstring>

namespace scrnconv {
namespace {

// Streaks shorter than this stay among the literal bytes.
constexpr std::size_t kMinStreak = 4;

class RunWriter {
public:
    explicit RunWriter(std::uint8_t* out) : out_(out) {}

    void literals(const std::uint8_t* bytes, std::size_t count) {
        while (count > 0) {
            const std::size_t n = std::min(count, kMaxLiteralRun);
            out_[size_++] = static_cast<std::uint8_t>(kLiteralFlag + (n - 1));
            std::memcpy(out_ + size_, bytes, n);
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
    std::uint8_t* out_;
    std::size_t size_ = 0;
};

} // namespace

std::size_t encode_plane(PlaneBytes plane, std::uint8_t* out) {
    RunWriter writer(out);
    const std::size_t last = plane.size() - 1;
    std::size_t literal = 0;
    std::size_t streak = 0;
    std::size_t scan = 0;
    for (;;) {
        while (scan - streak < kMinStreak - 1 && scan < last) {
            ++scan;
            if (plane[scan] != plane[streak]) streak = scan;
        }
        if (scan - streak < kMinStreak - 1) {
            writer.literals(plane.data() + literal, plane.size() - literal);
            return writer.size();
        }
        std::size_t end = scan + 1;
        while (end <= last && plane[end] == plane[streak]) ++end;
        writer.literals(plane.data() + literal, streak - literal);
        writer.repeats(plane[streak], end - streak);
        if (end > last) return writer.size();
        literal = streak = scan = end;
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
