// Decoding screen files; the format is described in screen_format.hpp.
#include "screen/decoder.hpp"

#include "bitmap/plane_transpose.hpp"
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
void set_bit(std::uint8_t* bytes, std::int64_t i, unsigned bit) {
    bytes[i / 8] = static_cast<std::uint8_t>(bytes[i / 8] | bit << (7 - i % 8));
}
// The 8 bits that start at bit i; they must all lie inside the array.
std::uint8_t byte_at(const std::uint8_t* bytes, std::int64_t i) {
    const std::int64_t k = i % 8;
    if (k == 0) return bytes[i / 8];
    return static_cast<std::uint8_t>(bytes[i / 8] << k | bytes[i / 8 + 1] >> (8 - k));
}

// ORs count bits from src (from bit src_bit) into dst (from bit dst_bit).
// The destination bits are still zero: every plane bit is written once.
void copy_bits(std::uint8_t* dst, std::int64_t dst_bit, const std::uint8_t* src,
               std::int64_t src_bit, std::int64_t count) {
    if (dst_bit % 8 == 0 && src_bit % 8 == 0) {
        const auto whole = static_cast<std::size_t>(count / 8);
        std::memcpy(dst + dst_bit / 8, src + src_bit / 8, whole);
        dst_bit += count / 8 * 8;
        src_bit += count / 8 * 8;
        count %= 8;
    }
    for (; count > 0 && dst_bit % 8 != 0; ++dst_bit, ++src_bit, --count) {
        set_bit(dst, dst_bit, bit_at(src, src_bit));
    }
    for (; count >= 8; dst_bit += 8, src_bit += 8, count -= 8) {
        dst[dst_bit / 8] = static_cast<std::uint8_t>(dst[dst_bit / 8] | byte_at(src, src_bit));
    }
    for (; count > 0; ++dst_bit, ++src_bit, --count) set_bit(dst, dst_bit, bit_at(src, src_bit));
}

} // namespace

PlaneWriter::PlaneWriter(std::int32_t size_field, ScreenPlanes& planes)
    : planes_(planes),
      plane_bits_(std::max<std::int64_t>(1, 2 * std::int64_t{size_field})),
      picture_bits_(std::min(plane_bits_, kPlanePictureBits)),
      end_bit_(kPlaneCount * plane_bits_) {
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
        window_ = planes_.data() + static_cast<std::size_t>(plane) * kPlaneBytes;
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
            copy_bits(planes_.data() + static_cast<std::size_t>(plane) * kPlaneBytes, low - start, bytes,
                      low - first, high - low);
        }
    }
    stream_byte_ += static_cast<std::int64_t>(count);
    aim();
}

namespace {

// The writer's aim, copied into locals for the hot loop: byte stores into
// the planes may alias any member, so members would be reloaded after each.
struct Aim {
    std::int64_t skip_until;
    std::int64_t window_begin;
    std::int64_t window_end;
    std::uint8_t* window;
};

} // namespace

const std::uint8_t* PlaneWriter::add_runs(const std::uint8_t* in, const std::uint8_t* end) {
    const std::int64_t end_byte = (end_bit_ + 7) / 8;
    std::int64_t at = stream_byte_;
    Aim aim{skip_until_, window_begin_, window_end_, window_};
    std::uint8_t run[kMaxRunBytes];
    while (at < end_byte && in != end) {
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
            bytes = in + 1;  // the value
            in += 2;
        }
        const std::int64_t stop = at + static_cast<std::int64_t>(count);
        if (stop <= aim.skip_until) {
            at = stop;
        } else if (at >= aim.window_begin && stop <= aim.window_end) {
            std::uint8_t* to = aim.window + (at - aim.window_begin);
            if (control & kLiteralFlag) {
                copy_run(to, bytes, count);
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

bool read_size_field(ByteReader& reader, std::int32_t& size_field) {
    std::uint8_t bytes[kSizeFieldBytes] = {};
    reader.read(bytes, sizeof bytes);
    size_field = static_cast<std::int32_t>(std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                           std::uint32_t{bytes[2]} << 16 |
                                           std::uint32_t{bytes[3]} << 24);
    return !reader.failed();
}

DecodeEnd decode_runs(ByteReader& reader, PlaneWriter& writer) {
    while (!writer.finished()) {
        // Whole runs straight from the reader's chunk...
        const ByteSpan chunk = reader.peek();
        if (chunk.empty()) break;
        const std::uint8_t* stop = writer.add_runs(chunk.data(), chunk.data() + chunk.size());
        reader.consume(static_cast<std::size_t>(stop - chunk.data()));
        if (writer.finished() || stop == chunk.data() + chunk.size()) continue;
        // ...and the one that goes on in the next chunk, or that the end of
        // the input cuts short, gathered through copying reads and decoded
        // the same way: a literal cut short as the shorter literal it holds.
        std::uint8_t run[1 + kMaxLiteralRun];
        const int control = reader.get();
        if (control & kLiteralFlag) {
            const std::size_t length = static_cast<std::size_t>(control & 0x7F) + 1;
            const std::size_t got = reader.read(run + 1, length);
            if (got == 0) break;
            run[0] = static_cast<std::uint8_t>(kLiteralFlag + (got - 1));
            writer.add_runs(run, run + 1 + got);
            if (got < length) break;
        } else {
            const int value = reader.get();
            if (value < 0) break;
            run[0] = static_cast<std::uint8_t>(control);
            run[1] = static_cast<std::uint8_t>(value);
            writer.add_runs(run, run + 2);
        }
    }
    if (reader.failed()) return DecodeEnd::read_error;
    return writer.finished() ? DecodeEnd::fourth_plane : DecodeEnd::end_of_input;
}

DecodeEnd decode_screen(ByteSource& source, ScreenPlanes& planes) {
    ByteReader reader(source);
    std::int32_t size_field = 0;
    if (!read_size_field(reader, size_field)) return DecodeEnd::read_error;
    PlaneWriter writer(size_field, planes);
    return decode_runs(reader, writer);
}

bool planes_to_pixels(const ScreenPlanes& planes, Bitmap& bitmap) {
    if (bitmap.planar != 0 || bitmap.width != kScreenWidth || bitmap.height != kScreenHeight) {
        return false;
    }
    // A plane row is 40 bytes and a packed row 160, both without gaps, so
    // the blocks of 8 bytes of each plane follow each other throughout.
    constexpr std::size_t kStep = 8 * kTransposeBlocks;
    static_assert(kPlaneBytes % kStep == 0);
    std::uint8_t* out = bitmap.pixels.data();
    std::size_t i = 0;
#if SCRNCONV_HAVE_AVX2_TRANSPOSE
    if (have_avx2()) {
        planar_to_packed_avx2(planes.data(), kPlaneBytes, out, kPlaneBytes);
        i = kPlaneBytes / 32 * 32;
    }
#endif
    for (; i < kPlaneBytes; i += kStep) {
        planar_to_packed<kTransposeBlocks>(planes.data() + i, kPlaneBytes, out + 4 * i);
    }
    return true;
}

} // namespace scrnconv
