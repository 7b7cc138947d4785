// Decoding screen files; the format is described in screen_format.hpp.
#include "screen/decoder.hpp"

#include <algorithm>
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

// For each plane byte, its 8 pixels' bits placed where bit 0 of each
// pixel's colour number sits in 4 packed bytes (little-endian in the word).
constexpr std::array<std::uint32_t, 256> make_spread_table() {
    std::array<std::uint32_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        for (unsigned pixel = 0; pixel < 8; ++pixel) {
            if ((byte >> (7 - pixel)) & 1u) {
                table[byte] |= 1u << (8 * (pixel / 2) + (pixel % 2 == 0 ? 4 : 0));
            }
        }
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> kSpread = make_spread_table();

} // namespace

PlaneWriter::PlaneWriter(std::int32_t size_field, ScreenPlanes& planes)
    : planes_(planes),
      plane_bits_(std::max<std::int64_t>(1, 2 * std::int64_t{size_field})),
      picture_bits_(std::min(plane_bits_, kPlanePictureBits)),
      end_bit_(kPlaneCount * plane_bits_) {}

bool PlaneWriter::touches_picture(std::size_t count) const {
    const std::int64_t end = stream_bit_ + 8 * static_cast<std::int64_t>(count);
    for (int plane = 0; plane < kPlaneCount; ++plane) {
        const std::int64_t start = plane * plane_bits_;
        if (std::max(start, stream_bit_) < std::min(start + picture_bits_, end)) return true;
    }
    return false;
}

void PlaneWriter::place(const std::uint8_t* bytes, std::size_t count) {
    const std::int64_t end = stream_bit_ + 8 * static_cast<std::int64_t>(count);
    for (int plane = 0; plane < kPlaneCount; ++plane) {
        const std::int64_t start = plane * plane_bits_;
        const std::int64_t low = std::max(start, stream_bit_);
        const std::int64_t high = std::min(start + picture_bits_, end);
        if (low < high) {
            copy_bits(planes_.data() + static_cast<std::size_t>(plane) * kPlaneBytes, low - start, bytes, low - stream_bit_,
                      high - low);
        }
    }
    stream_bit_ = end;
}

void PlaneWriter::add_literal(const std::uint8_t* bytes, std::size_t count) { place(bytes, count); }

void PlaneWriter::add_repeat(std::uint8_t value, std::size_t count) {
    if (!touches_picture(count)) {
        stream_bit_ += 8 * static_cast<std::int64_t>(count);
        return;
    }
    std::uint8_t run[kMaxRunBytes];
    std::memset(run, value, count);
    place(run, count);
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
    std::uint8_t run[kMaxRunBytes];
    while (!writer.finished()) {
        const int control = reader.get();
        if (control < 0) break;
        if (control & kLiteralFlag) {
            const std::size_t length = static_cast<std::size_t>(control & 0x7F) + 1;
            const std::size_t got = reader.read(run, length);
            writer.add_literal(run, got);
            if (got < length) break;
        } else {
            const int value = reader.get();
            if (value < 0) break;
            writer.add_repeat(static_cast<std::uint8_t>(value),
                              static_cast<std::size_t>(control) + kMinRepeatRun);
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
    for (std::size_t y = 0; y < kScreenHeight; ++y) {
        std::uint8_t* row = bitmap.rows(static_cast<std::int64_t>(y));
        for (std::size_t column = 0; column < kPlaneRowBytes; ++column) {
            const std::size_t at = y * kPlaneRowBytes + column;
            const std::uint32_t word = kSpread[planes[at]] | kSpread[planes[kPlaneBytes + at]] << 1 |
                                       kSpread[planes[2 * kPlaneBytes + at]] << 2 |
                                       kSpread[planes[3 * kPlaneBytes + at]] << 3;
            for (std::size_t i = 0; i < 4; ++i) {
                row[4 * column + i] = static_cast<std::uint8_t>(word >> (8 * i));
            }
        }
    }
    return true;
}

} // namespace scrnconv
