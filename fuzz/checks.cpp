#include "checks.hpp"

#include "reference_decoder.hpp"

#include "bitmap/bitmap.hpp"
#include "bitmap/bmp.hpp"
#include "io/memory.hpp"
#include "screen/decoder.hpp"
#include "screen/encoder.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace scrnconv::fuzzing {
namespace {

using std::to_string;

// Hands the bytes out in chunks of 1 to 16, the length of each taken from its
// first byte, so that the input itself decides where ByteReader's chunks
// end. Each chunk is a fresh copy freed by the next call: a reader that uses
// a chunk after asking for the next one reads freed memory, which the address
// sanitizer reports.
class ChunkedSource final : public ByteSource {
public:
    ChunkedSource(ByteSpan bytes, bool seekable) : bytes_(bytes), seekable_(seekable) {}

    ByteSpan next_chunk() override {
        chunk_.reset();
        if (pos_ >= bytes_.size()) return {};
        const std::size_t n = std::min<std::size_t>(1u + bytes_[pos_] % 16u, bytes_.size() - pos_);
        chunk_ = std::make_unique<std::uint8_t[]>(n);
        std::memcpy(chunk_.get(), bytes_.data() + pos_, n);
        pos_ += n;
        return {chunk_.get(), n};
    }
    [[nodiscard]] bool failed() const override { return false; }
    bool seek(std::uint64_t offset) override {
        if (!seekable_) return false;
        pos_ = static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes_.size()));
        return true;
    }

private:
    ByteSpan bytes_;
    bool seekable_;
    std::size_t pos_ = 0;
    std::unique_ptr<std::uint8_t[]> chunk_;
};

std::uint32_t u32_at(ByteSpan bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}
std::uint16_t u16_at(ByteSpan bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// "" when the two are equal, else where they first differ.
std::string compare_bytes(const char* what, ByteSpan got, ByteSpan expected) {
    const auto [g, e] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    if (g == got.end() && e == expected.end()) return "";
    if (g == got.end() || e == expected.end()) {
        return std::string(what) + ": " + to_string(got.size()) + " bytes, expected " +
               to_string(expected.size());
    }
    return std::string(what) + ": byte " + to_string(g - got.begin()) + " is " + to_string(*g) +
           ", expected " + to_string(*e);
}

ByteSpan storage_of(const Bitmap& bitmap) {
    return {bitmap.pixels.data(), static_cast<std::size_t>(bitmap.pixels.size())};
}

}  // namespace

// ------------------------------------------------------------ screen files

std::string check_screen_decoder(ByteSpan bytes) {
    const testing::ReferencePicture expected = testing::reference_decode({bytes.begin(), bytes.end()});

    ScreenPlanes planes{};
    MemorySource memory(bytes);
    const DecodeEnd end = decode_screen(memory, planes);
    if (end == DecodeEnd::read_error) return "decoding from memory reported a read error";

    ScreenPlanes chunked_planes{};
    ChunkedSource chunked(bytes, false);
    ByteReader reader(chunked);
    std::int32_t size_field = 0;
    if (!read_size_field(reader, size_field)) return "reading the size field in chunks failed";
    PlaneWriter writer(size_field, chunked_planes);
    const DecodeEnd chunked_end = decode_runs(reader, writer);
    const std::uint64_t stopped = reader.offset();

    if (chunked_end != end) return "decoding in chunks ended otherwise than from memory";
    if (std::string broken = compare_bytes("planes decoded in chunks", chunked_planes, planes);
        !broken.empty()) {
        return broken;
    }
    if (stopped != expected.bytes_read) {
        return "decoding stopped after byte " + to_string(stopped) + ", the plain decoder after " +
               to_string(expected.bytes_read);
    }
    if (stopped < bytes.size() && end != DecodeEnd::fourth_plane) {
        return "decoding stopped before the end of the input without the fourth plane ending";
    }

    BitmapPtr picture = bitmap_create(kScreenWidth, kScreenHeight);
    if (!picture) return "no 320 x 200 bitmap";
    if (!planes_to_pixels(planes, *picture)) return "planes_to_pixels refused a 320 x 200 bitmap";
    const ByteSpan pixels = storage_of(*picture);
    if (pixels.size() != expected.colours.size() / 2) return "the bitmap is not 32000 bytes";
    for (std::size_t i = 0; i < expected.colours.size(); ++i) {
        const int got = (pixels[i / 2] >> (i % 2 == 0 ? 4 : 0)) & 0x0F;
        if (got != expected.colours[i]) {
            return "pixel (" + to_string(i % kScreenWidth) + ", " + to_string(i / kScreenWidth) + ") is " +
                   to_string(got) + ", the plain decoder has " + to_string(expected.colours[i]);
        }
    }

    MemorySink sink;
    if (!bitmap_write_bmp(*picture, sink)) return "saving the picture as a BMP file failed";
    if (sink.bytes().size() != 32118) return "the BMP file has " + to_string(sink.bytes().size()) + " bytes";
    MemorySource saved(sink.bytes());
    const BitmapPtr loaded = bitmap_read_bmp(saved);
    if (!loaded || loaded->width != kScreenWidth || loaded->height != kScreenHeight) {
        return "the saved BMP file does not load as 320 x 200";
    }
    return compare_bytes("the saved BMP file's picture", storage_of(*loaded), storage_of(*picture));
}

// ------------------------------------------------------------ BMP files

namespace {

// What the first 54 bytes say, read here independently of the loader.
struct BmpHeader {
    bool acceptable = false;  // a complete header of an uncompressed bottom-up 4-bit BMP
    std::uint32_t pixel_offset = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Two pixels a byte, and in the file each row padded to 4 bytes.
    [[nodiscard]] std::int64_t row_bytes() const { return (std::int64_t{width} + 1) / 2; }
    [[nodiscard]] std::int64_t stride() const { return (row_bytes() + 3) / 4 * 4; }
};

BmpHeader header_of(ByteSpan bytes) {
    BmpHeader h;
    if (bytes.size() < static_cast<std::size_t>(kBmpHeadersBytes)) return h;
    h.pixel_offset = u32_at(bytes, 10);
    h.width = static_cast<std::int32_t>(u32_at(bytes, 18));
    h.height = static_cast<std::int32_t>(u32_at(bytes, 22));
    h.acceptable = bytes[0] == 'B' && bytes[1] == 'M' && u16_at(bytes, 26) == 1 && u16_at(bytes, 28) == 4 &&
                   u32_at(bytes, 30) == 0 && h.width >= 0 && h.height >= 0;
    return h;
}

// Pictures small enough to read, compare and save whole, row by row. Larger
// ones are allocated lazily and only the rows a file reaches may be touched.
constexpr std::int64_t kSmallBytes = std::int64_t{1} << 20;
constexpr std::int64_t kSmallRows = std::int64_t{1} << 16;
bool is_small(std::int64_t row_bytes, std::int64_t height) {
    return row_bytes * height <= kSmallBytes && height <= kSmallRows;
}

// The same size and the same pixels: every row of a small picture; of a
// large one the bytes that a file of file_size bytes can have set, from the
// bottom row up.
std::string compare_pictures(const char* what, const Bitmap& got, const Bitmap& expected,
                             std::size_t file_size) {
    if (got.width != expected.width || got.height != expected.height || got.row_bytes != expected.row_bytes ||
        got.planar != expected.planar) {
        return std::string(what) + ": " + to_string(got.width) + " x " + to_string(got.height) +
               ", expected " + to_string(expected.width) + " x " + to_string(expected.height);
    }
    if (got.row_bytes == 0) return "";
    std::uint64_t budget = is_small(got.row_bytes, got.height) ? UINT64_MAX : file_size;
    for (std::int64_t y = std::int64_t{got.height} - 1; y >= 0 && budget > 0; --y) {
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(got.row_bytes), budget));
        if (std::memcmp(got.rows(y), expected.rows(y), n) != 0) {
            return std::string(what) + ": row " + to_string(y) + " differs";
        }
        budget -= n;
    }
    return "";
}

// Row y of the picture is file row height - 1 - y from the pixel data
// offset; bytes past the end of the file are colour 0.
std::string compare_with_file_rows(const Bitmap& bitmap, ByteSpan bytes, const BmpHeader& header) {
    const auto row_bytes = static_cast<std::size_t>(header.row_bytes());
    const auto stride = static_cast<std::size_t>(header.stride());
    for (std::int32_t y = 0; y < bitmap.height; ++y) {
        const std::size_t start =
            header.pixel_offset + static_cast<std::size_t>(bitmap.height - 1 - y) * stride;
        for (std::size_t i = 0; i < row_bytes; ++i) {
            const std::uint8_t want = start + i < bytes.size() ? bytes[start + i] : 0;
            if (bitmap.rows(y)[i] != want) {
                return "row " + to_string(y) + " byte " + to_string(i) + " is " +
                       to_string(bitmap.rows(y)[i]) + ", the file has " + to_string(want);
            }
        }
    }
    return "";
}

}  // namespace

std::string check_bmp_loader(ByteSpan bytes) {
    const BmpHeader header = header_of(bytes);
    MemorySource memory(bytes);
    const BitmapPtr loaded = bitmap_read_bmp(memory);

    // The loader is compared with itself one other source at a time, so that
    // no more than two huge lazily allocated pictures exist at once.
    for (const bool seekable : {true, false}) {
        ChunkedSource chunked(bytes, seekable);
        const BitmapPtr other = bitmap_read_bmp(chunked);
        const bool must_fail = !seekable && header.pixel_offset < kBmpHeadersBytes;
        const char* what = seekable ? "loaded in chunks" : "loaded in chunks without seeking";
        if (!loaded || must_fail) {
            if (other) return std::string(what) + ": a picture, where there should be none";
            continue;
        }
        if (!other) return std::string(what) + ": no picture, where memory gives one";
        if (std::string broken = compare_pictures(what, *other, *loaded, bytes.size()); !broken.empty()) {
            return broken;
        }
    }

    if (!loaded) {
        if (header.acceptable && is_small(header.row_bytes(), header.height)) {
            return "no picture from an acceptable header of " + to_string(header.width) + " x " +
                   to_string(header.height);
        }
        return "";
    }
    if (!header.acceptable) return "a picture from a header that is not an uncompressed bottom-up 4-bit BMP";
    if (loaded->width != header.width || loaded->height != header.height || loaded->planar != 0 ||
        loaded->row_bytes != header.row_bytes()) {
        return "the picture's size is not the header's";
    }
    if (!is_small(loaded->row_bytes, loaded->height)) return "";

    if (std::string broken = compare_with_file_rows(*loaded, bytes, header); !broken.empty()) {
        return broken;
    }
    MemorySink sink;
    if (!bitmap_write_bmp(*loaded, sink)) return "saving the loaded picture failed";
    const std::int64_t expected_size = kBmpPixelOffset + header.stride() * header.height;
    if (static_cast<std::int64_t>(sink.bytes().size()) != expected_size) {
        return "the saved file has " + to_string(sink.bytes().size()) + " bytes, expected " +
               to_string(expected_size);
    }
    MemorySource saved(sink.bytes());
    const BitmapPtr reloaded = bitmap_read_bmp(saved);
    if (!reloaded) return "the saved file does not load";
    return compare_pictures("the saved file", *reloaded, *loaded, sink.bytes().size());
}

// ------------------------------------------------------------ round trip

namespace {

using Colours = std::array<std::uint8_t, std::size_t{kScreenWidth} * kScreenHeight>;

// The input as (count, colours) pairs, taken again from the start until the
// picture is full. A count below 0x80 gives 1-128 pixels, above it 256-32768,
// so that both noise and long streaks are a few bytes away; the two colours
// of the second byte alternate (the same twice make a plain streak), which
// gives plane bytes such as 0x55 as well as 0x00 and 0xFF.
Colours picture_from(ByteSpan bytes) {
    Colours colours{};
    if (bytes.empty()) return colours;
    std::size_t at = 0;
    for (std::size_t i = 0; at < colours.size(); i += 2) {
        const std::uint8_t count = bytes[i % bytes.size()];
        const std::uint8_t pair = bytes[(i + 1) % bytes.size()];
        const std::size_t length = count < 0x80 ? count + 1u : (count - 0x7Fu) * 256u;
        for (std::size_t k = 0; k < length && at < colours.size(); ++k, ++at) {
            colours[at] = static_cast<std::uint8_t>(k % 2 == 0 ? pair & 0x0F : pair >> 4);
        }
    }
    return colours;
}

// The runs of each plane begin and end within it, carry its bytes, and are
// followed by its padding; repeat runs cover exactly the stretches of four or
// more equal bytes, and a run is split only where it has reached its longest
// (a literal run 128 bytes, a repeat run 128 to 130: 131 copies are 128 + 3).
std::string check_layout(ByteSpan file, const ScreenPlanes& planes) {
    if (file.size() < kSizeFieldBytes || static_cast<std::int32_t>(u32_at(file, 0)) != kWrittenSizeField) {
        return "the size field is not 32768";
    }
    std::size_t pos = kSizeFieldBytes;
    for (std::size_t p = 0; p < kPlaneCount; ++p) {
        const std::uint8_t* plane = planes.data() + p * kPlaneBytes;
        // The length of the stretch of equal bytes that each byte belongs to.
        std::array<std::size_t, kPlaneBytes> streak{};
        for (std::size_t i = 0; i < kPlaneBytes;) {
            std::size_t end = i + 1;
            while (end < kPlaneBytes && plane[end] == plane[i]) ++end;
            std::fill(streak.begin() + static_cast<std::ptrdiff_t>(i),
                      streak.begin() + static_cast<std::ptrdiff_t>(end), end - i);
            i = end;
        }
        const std::string where = "plane " + to_string(p) + ", file byte ";
        bool previous_literal = false;
        std::size_t previous_length = 0;
        for (std::size_t done = 0; done < kPlaneBytes;) {
            if (pos >= file.size()) return where + to_string(pos) + ": the file ends inside the plane";
            const std::size_t run_at = pos;
            const std::uint8_t control = file[pos++];
            const bool literal = (control & kLiteralFlag) != 0;
            const std::size_t length = literal ? (control & 0x7Fu) + 1u : control + kMinRepeatRun;
            if (done + length > kPlaneBytes) {
                return where + to_string(run_at) + ": a run crosses the plane's end";
            }
            if (pos + (literal ? length : 1) > file.size()) {
                return where + to_string(run_at) + ": a run is cut short";
            }
            for (std::size_t i = 0; i < length; ++i) {
                if (file[literal ? pos + i : pos] != plane[done + i]) {
                    return where + to_string(run_at) + ": a run does not carry the plane's bytes";
                }
                if ((streak[done + i] >= 4) == literal) {
                    return where + to_string(run_at) +
                           (literal ? ": four or more equal bytes in a literal run"
                                    : ": a repeat run outside a stretch of four");
                }
            }
            const bool continues =
                done > 0 && literal == previous_literal && (literal || plane[done] == plane[done - 1]);
            if (continues && previous_length < (literal ? kMaxLiteralRun : kMaxRepeatRun - 2)) {
                return where + to_string(run_at) + ": a run split before it reached its longest";
            }
            pos += literal ? length : 1;
            done += length;
            previous_literal = literal;
            previous_length = length;
        }
        for (const std::uint8_t padding : kPlanePadding) {
            if (pos >= file.size() || file[pos] != padding) {
                return where + to_string(pos) + ": no plane padding";
            }
            ++pos;
        }
    }
    if (pos != file.size()) return "bytes after the fourth plane's padding";
    return "";
}

}  // namespace

std::string check_round_trip(ByteSpan bytes) {
    const Colours colours = picture_from(bytes);
    BitmapPtr picture = bitmap_create(kScreenWidth, kScreenHeight);
    if (!picture) return "no 320 x 200 bitmap";
    // Packed by hand, two pixels a byte, the left one in the high half: the
    // fuzz targets spend their time in the code under test.
    std::vector<std::uint8_t> packed(colours.size() / 2);
    for (std::size_t i = 0; i < packed.size(); ++i) {
        packed[i] = static_cast<std::uint8_t>(colours[2 * i] << 4 | colours[2 * i + 1]);
    }
    if (picture->pixels.size() != static_cast<std::int64_t>(packed.size())) {
        return "the bitmap is not 32000 bytes";
    }
    std::memcpy(picture->pixels.data(), packed.data(), packed.size());
    if (!bitmap_to_planes(*picture) || picture->planar == 0) return "bitmap_to_planes failed";
    if (picture->pixels.size() != static_cast<std::int64_t>(kPlanesBytes)) {
        return "the planes take " + to_string(picture->pixels.size()) + " bytes";
    }
    ScreenPlanes planes{};
    std::memcpy(planes.data(), picture->pixels.data(), planes.size());
    for (std::size_t i = 0; i < colours.size(); ++i) {
        for (std::size_t p = 0; p < kPlaneCount; ++p) {
            const unsigned bit = (unsigned{planes[p * kPlaneBytes + i / 8]} >> (7 - i % 8)) & 1u;
            if (bit != ((unsigned{colours[i]} >> p) & 1u)) {
                return "plane " + to_string(p) + " bit " + to_string(i) + " is not bit " + to_string(p) +
                       " of the pixel's colour";
            }
        }
    }

    ScreenFile file;
    encode_screen(planes, file);
    if (file.size < 516 || file.size > kMaxScreenFileBytes) {
        return "the screen file has " + to_string(file.size) + " bytes";
    }
    if (std::string broken = check_layout(file.view(), planes); !broken.empty()) return broken;

    ScreenPlanes decoded{};
    MemorySource source(file.view());
    ByteReader reader(source);
    std::int32_t size_field = 0;
    if (!read_size_field(reader, size_field)) return "reading the size field failed";
    PlaneWriter writer(size_field, decoded);
    if (decode_runs(reader, writer) != DecodeEnd::fourth_plane) return "the fourth plane did not end";
    if (reader.offset() != file.size) {
        return "decoding read " + to_string(reader.offset()) + " of the file's " + to_string(file.size) +
               " bytes";
    }
    if (std::string broken = compare_bytes("the decoded planes", decoded, planes); !broken.empty()) {
        return broken;
    }

    BitmapPtr unpacked = bitmap_create(kScreenWidth, kScreenHeight);
    if (!unpacked || !planes_to_pixels(decoded, *unpacked)) return "planes_to_pixels failed";
    if (std::string broken = compare_bytes("the decoded picture", storage_of(*unpacked), packed);
        !broken.empty()) {
        return broken;
    }

    ScreenFile again;
    encode_screen(decoded, again);
    return compare_bytes("the file packed again", again.view(), file.view());
}

}  // namespace scrnconv::fuzzing
