// SPDX-License-Identifier: MIT
// Decoding screen files; the format is described in screen_format.hpp.
#include "screen/decoder.hpp"

#include "io/little_endian.hpp"
#include "screen/run_skipping.hpp"
#include "screen/short_copy.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace scrnconv {
namespace {

// Bit i of a byte array, bit 7 of byte 0 first.
unsigned bit_at(const std::uint8_t* bytes, std::int64_t i) {
    return static_cast<unsigned>(bytes[i / 8] >> (7 - i % 8)) & 1u;
}
// A plane is written from its first bit on, in order, so the first bit of a
// byte is the first write to it: it clears what the byte held before, and
// the planes need not be cleared first.
void put_bit(std::uint8_t* bytes, std::int64_t i, unsigned bit) {
    const auto shifted = static_cast<std::uint8_t>(bit << (7 - i % 8));
    bytes[i / 8] = i % 8 == 0 ? shifted : static_cast<std::uint8_t>(bytes[i / 8] | shifted);
}
// The 8 bits that start at bit i; they must all lie inside the array.
std::uint8_t byte_at(const std::uint8_t* bytes, std::int64_t i) {
    const std::int64_t k = i % 8;
    if (k == 0) return bytes[i / 8];
    return static_cast<std::uint8_t>(bytes[i / 8] << k | bytes[i / 8 + 1] >> (8 - k));
}

// Writes count bits from src (from bit src_bit) to dst (from bit dst_bit),
// the next bits of a plane that is written in order.
void copy_bits(std::uint8_t* dst, std::int64_t dst_bit, const std::uint8_t* src, std::int64_t src_bit,
               std::int64_t count) {
    if (dst_bit % 8 == 0 && src_bit % 8 == 0) {
        const auto whole = static_cast<std::size_t>(count / 8);
        std::memcpy(dst + dst_bit / 8, src + src_bit / 8, whole);
        dst_bit += count / 8 * 8;
        src_bit += count / 8 * 8;
        count %= 8;
    }
    for (; count > 0 && dst_bit % 8 != 0; ++dst_bit, ++src_bit, --count) {
        put_bit(dst, dst_bit, bit_at(src, src_bit));
    }
    for (; count >= 8; dst_bit += 8, src_bit += 8, count -= 8) dst[dst_bit / 8] = byte_at(src, src_bit);
    for (; count > 0; ++dst_bit, ++src_bit, --count) put_bit(dst, dst_bit, bit_at(src, src_bit));
}

// The most a move with slack writes past a run...
constexpr auto kWriteSlack = static_cast<std::int64_t>(std::max(kCopySlack, kFillSlack));
// ...and reads past a literal.
constexpr auto kReadSlack = static_cast<std::int64_t>(kCopySlack);

// The writer's aim, copied into locals for the hot loop: byte stores into
// the planes may alias any member, so members would be reloaded after each.
struct Aim {
    std::int64_t skip_until;
    std::int64_t window_begin;
    std::int64_t window_end;
    std::uint8_t* window;
};

// The room in the window that any run, moved with slack, fits in.
constexpr std::int64_t kWindowRoom = kMaxRunBytes + kWriteSlack;

// The bulk of a plane: while any run fits in the window's room, and while
// the input holds the run and the slack of a literal, runs are placed with
// no other test. Starts at a stream byte inside the window with that room;
// returns the stream byte it came to, and moves in past the runs it placed.
std::int64_t add_window_runs(const std::uint8_t*& in, const std::uint8_t* end, const Aim& aim, std::int64_t at) {
    std::uint8_t* to = aim.window + (at - aim.window_begin);
    std::uint8_t* const last_to = aim.window + (aim.window_end - aim.window_begin - kWindowRoom);
    const std::uint8_t* p = in;
    while (to <= last_to && end - p >= 2) {
        const unsigned control = *p;
        if (control & kLiteralFlag) {
            const std::size_t count = (control & 0x7Fu) + 1;
            if (end - p < static_cast<std::ptrdiff_t>(1 + count) + kReadSlack) break;
            copy_run_with_slack(to, p + 1, count);
            p += count + 1;
            to += count;
        } else {
            const std::uint8_t value = p[1];
            std::size_t count = control + kMinRepeatRun;
            p += 2;
            // A flat stretch longer than one run holds comes as runs of the
            // most copies, then the rest, all of one value: one fill, while
            // the next run would still fit in the window's room.
            if (control == kMaxRepeatRun - kMinRepeatRun) {
                while (to + count <= last_to && end - p >= 2 && p[0] < kLiteralFlag && p[1] == value) {
                    count += p[0] + kMinRepeatRun;
                    p += 2;
                }
                fill_with_slack(to, value, count);
            } else {
                fill_run_with_slack(to, value, count);
            }
            to += count;
        }
    }
    in = p;
    return aim.window_begin + (to - aim.window);
}

// The bytes of a whole run that begins with this control byte.
std::size_t run_bytes(std::uint8_t control) { return run_size(control).step; }

} // namespace

// Runs are whole bytes, so the stream position is kept in bytes. Most runs
// either lie inside the picture bytes of the current plane (the window),
// where they are one memcpy or memset, or before the next plane's picture
// (plane padding), where they only move the position. The few that cross a
// boundary, or planes that start inside a byte, take the general path that
// copies bit ranges.
void PlaneWriter::start(std::int32_t size_field, std::uint8_t* planes) noexcept {
    planes_ = planes;
    plane_bits_ = std::max<std::int64_t>(1, 2 * std::int64_t{size_field});
    picture_bits_ = std::min(plane_bits_, kPlanePictureBits);
    end_bit_ = kPlaneCount * plane_bits_;
    stream_byte_ = 0;
    aim();
}

void PlaneWriter::aim() {
    const std::int64_t bit = 8 * stream_byte_;
    int plane = 0;
    while (plane < kPlaneCount && plane * plane_bits_ + picture_bits_ <= bit) ++plane;
    window_begin_ = window_end_ = 0;
    if (plane == kPlaneCount) {
        skip_until_ = INT64_MAX;
        return;
    }
    const std::int64_t start = plane * plane_bits_;
    skip_until_ = start / 8;
    // Only a plane that starts on a byte boundary maps stream bytes to its
    // bytes one for one.
    if (start % 8 == 0) {
        window_begin_ = start / 8;
        window_end_ = (start + picture_bits_) / 8;
        window_ = planes_ + static_cast<std::size_t>(plane) * kPlaneBytes;
    }
}

void PlaneWriter::clear_the_rest() noexcept {
    const std::int64_t reached_bit = 8 * stream_byte_;
    for (int plane = 0; plane < kPlaneCount; ++plane) {
        const std::int64_t written = std::clamp<std::int64_t>(reached_bit - plane * plane_bits_, 0, picture_bits_);
        const auto from = static_cast<std::size_t>((written + 7) / 8);
        std::memset(planes_ + static_cast<std::size_t>(plane) * kPlaneBytes + from, 0, kPlaneBytes - from);
    }
}

void PlaneWriter::place(const std::uint8_t* bytes, std::size_t count) {
    const std::int64_t first = 8 * stream_byte_;
    const std::int64_t end = first + 8 * static_cast<std::int64_t>(count);
    for (int plane = 0; plane < kPlaneCount; ++plane) {
        const std::int64_t start = plane * plane_bits_;
        const std::int64_t low = std::max(start, first);
        const std::int64_t high = std::min(start + picture_bits_, end);
        if (low < high) {
            copy_bits(planes_ + static_cast<std::size_t>(plane) * kPlaneBytes, low - start, bytes, low - first,
                      high - low);
        }
    }
    stream_byte_ += static_cast<std::int64_t>(count);
    aim();
}

const std::uint8_t* PlaneWriter::add_runs(const std::uint8_t* in, const std::uint8_t* end) noexcept {
    const std::int64_t end_byte = (end_bit_ + 7) / 8;
    std::int64_t at = stream_byte_;
    Aim aim{skip_until_, window_begin_, window_end_, window_};
    std::uint8_t run[kMaxRunBytes];
    while (at < end_byte && in != end) {
        if (at >= aim.window_begin && aim.window_end - at >= kWindowRoom) {
            at = add_window_runs(in, end, aim, at);
            if (in == end) break;
        } else if (aim.skip_until - at >= static_cast<std::int64_t>(kMaxRunBytes)) {
            at = skip_runs(in, end, at, std::min(aim.skip_until, end_byte));
            if (in == end || at >= end_byte) break;
        }
        const unsigned control = *in;
        const std::uint8_t* bytes = nullptr;
        std::size_t count = 0;
        if (control & kLiteralFlag) {
            count = (control & 0x7Fu) + 1;
            if (static_cast<std::size_t>(end - in) <= count) break;
            bytes = in + 1;
            in += count + 1;
        } else {
            count = control + kMinRepeatRun;
            if (end - in < 2) break;
            bytes = in + 1; // the value
            in += 2;
        }
        const std::int64_t stop = at + static_cast<std::int64_t>(count);
        if (stop <= aim.skip_until) {
            at = stop;
        } else if (at >= aim.window_begin && stop <= aim.window_end) {
            std::uint8_t* to = aim.window + (at - aim.window_begin);
            // Moves past the run's end where the plane and the input have
            // the room: the next runs overwrite those bytes, or the plane's
            // unreached rest is cleared at the end.
            const bool slack = stop + kWriteSlack <= aim.window_end;
            if (control & kLiteralFlag) {
                if (slack && end - in >= kReadSlack) {
                    copy_run_with_slack(to, bytes, count);
                } else {
                    copy_run(to, bytes, count);
                }
            } else if (slack) {
                fill_run_with_slack(to, *bytes, count);
            } else {
                fill_run(to, *bytes, count);
            }
            at = stop;
        } else {
            if (!(control & kLiteralFlag)) {
                fill_run(run, *bytes, count);
                bytes = run;
            }
            stream_byte_ = at;
            place(bytes, count);
            at = stream_byte_;
            aim = {skip_until_, window_begin_, window_end_, window_};
        }
    }
    stream_byte_ = at;
    return in;
}

std::size_t ScreenDecoder::feed(const std::uint8_t* bytes, std::size_t size) noexcept {
    const std::uint8_t* in = bytes;
    const std::uint8_t* const end = bytes + size;
    if (size_field_got_ < kSizeFieldBytes) {
        const std::size_t take = std::min(kSizeFieldBytes - size_field_got_, size);
        for (std::size_t i = 0; i < take; ++i) size_field_[size_field_got_++] = *in++;
        if (size_field_got_ < kSizeFieldBytes) return size;
        writer_.start(static_cast<std::int32_t>(load_u32(size_field_)), planes_.data());
    }
    if (pending_size_ > 0 && in != end) in = complete_pending(in, end);
    if (pending_size_ == 0 && !writer_.finished() && in != end) {
        // Whole runs straight from the piece; the one it cuts short waits
        // for the next.
        in = writer_.add_runs(in, end);
        if (!writer_.finished() && in != end) {
            pending_size_ = static_cast<std::size_t>(end - in);
            std::memcpy(pending_, in, pending_size_);
            in = end;
        }
    }
    return static_cast<std::size_t>(in - bytes);
}

const std::uint8_t* ScreenDecoder::complete_pending(const std::uint8_t* in, const std::uint8_t* end) noexcept {
    const std::size_t whole = run_bytes(pending_[0]);
    const std::size_t take = std::min(whole - pending_size_, static_cast<std::size_t>(end - in));
    std::memcpy(pending_ + pending_size_, in, take);
    pending_size_ += take;
    if (pending_size_ == whole) {
        writer_.add_runs(pending_, pending_ + whole);
        pending_size_ = 0;
    }
    return in + take;
}

void ScreenDecoder::finish() noexcept {
    if (finished_) return;
    finished_ = true;
    if (size_field_got_ < kSizeFieldBytes) {
        // Too short for the size field, so no run either.
        planes_.fill(0);
        return;
    }
    if (pending_size_ >= 2 && (pending_[0] & kLiteralFlag) != 0 && !writer_.finished()) {
        pending_[0] = static_cast<std::uint8_t>(kLiteralFlag + (pending_size_ - 2));
        writer_.add_runs(pending_, pending_ + pending_size_);
    }
    pending_size_ = 0;
    writer_.clear_the_rest();
}

} // namespace scrnconv
