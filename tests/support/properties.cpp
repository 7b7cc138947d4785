#include "properties.hpp"

#include "bytes.hpp"
#include "reference_decoder.hpp"
#include "screen_helpers.hpp"
#include "sources.hpp"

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

using testing::ChunkedSource;
using testing::u16_at;
using testing::u32_at;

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

std::string status_name(Status status) { return status_text(status); }

// A status and, where it is ok, the bytes it came with.
std::string compare_outcome(const char* what, Status got, ByteSpan got_bytes, Status expected,
                            ByteSpan expected_bytes) {
    if (got != expected) {
        return std::string(what) + ": \"" + status_name(got) + "\", expected \"" + status_name(expected) + "\"";
    }
    return got == Status::ok ? compare_bytes(what, got_bytes, expected_bytes) : "";
}

// The BMP file and the colour numbers of a 320 x 200 picture, as the plain
// units make them.
struct Expected {
    testing::Bytes bmp;
    testing::Bytes colours;
};
Expected expected_of(const Bitmap& picture) {
    Expected e;
    MemorySink sink;
    bitmap_write_bmp(picture, sink);
    e.bmp = sink.bytes();
    const testing::Colours colours = testing::colours_of(picture);
    e.colours.assign(colours.begin(), colours.end());
    return e;
}

}  // namespace

// ------------------------------------------------------------ screen files

std::string check_screen_decoder(ByteSpan bytes) {
    const testing::ReferencePicture expected = testing::reference_decode({bytes.begin(), bytes.end()});

    // Working memory is reused: the planes hold stale bytes before.
    ScreenPlanes planes;
    planes.fill(0xA5);
    MemorySource memory(bytes);
    const DecodeEnd end = decode_screen(memory, planes);
    if (end == DecodeEnd::read_error) return "decoding from memory reported a read error";

    ScreenPlanes chunked_planes;
    chunked_planes.fill(0x5A);
    ChunkedSource chunked(bytes, false);
    ByteReader reader(chunked);
    std::int32_t size_field = 0;
    if (!read_size_field(reader, size_field)) return "reading the size field in chunks failed";
    const DecodeEnd chunked_end = decode_runs(reader, size_field, chunked_planes);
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

    const BitmapPtr picture = testing::picture_of(planes);
    const testing::Colours colours = testing::colours_of(*picture);
    for (std::size_t i = 0; i < expected.colours.size(); ++i) {
        if (colours[i] != expected.colours[i]) {
            return "pixel (" + to_string(i % kScreenWidth) + ", " + to_string(i / kScreenWidth) + ") is " +
                   to_string(colours[i]) + ", the plain decoder has " + to_string(expected.colours[i]);
        }
    }

    const Expected wanted = expected_of(*picture);
    if (wanted.bmp.size() != 32118) return "the BMP file has " + to_string(wanted.bmp.size()) + " bytes";
    MemorySource saved(wanted.bmp);
    BitmapPtr loaded;
    if (bitmap_read_bmp(saved, loaded) != BmpRefusal::none || loaded->width != kScreenWidth ||
        loaded->height != kScreenHeight) {
        return "the saved BMP file does not load as 320 x 200";
    }
    if (std::string broken = compare_bytes("the saved BMP file's picture", storage_of(*loaded), storage_of(*picture));
        !broken.empty()) {
        return broken;
    }

    // The public interface, from memory and from the chunks.
    const Result<Bytes> bmp = screen_to_bmp(bytes);
    if (std::string broken = compare_outcome("screen_to_bmp", bmp.status, bmp.value, Status::ok, wanted.bmp);
        !broken.empty()) {
        return broken;
    }
    const Result<Bytes> unpacked = unpack(bytes);
    if (std::string broken =
            compare_outcome("unpack", unpacked.status, unpacked.value, Status::ok, wanted.colours);
        !broken.empty()) {
        return broken;
    }
    ChunkedSource pieces(bytes, false);
    ScreenReader screen_reader(pieces);
    Bytes from_pieces(kBmpSize);
    const Status status = screen_reader.read_bmp(BmpOut(from_pieces.data(), kBmpSize));
    return compare_outcome("ScreenReader::read_bmp in chunks", status, from_pieces, Status::ok, wanted.bmp);
}

// ------------------------------------------------------------ BMP files

namespace {

// What the first 54 bytes say, read here independently of the loader.
struct DeclaredHeader {
    bool acceptable = false;  // a complete header of an uncompressed bottom-up 4-bit BMP
    std::uint32_t pixel_offset = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Two pixels a byte, and in the file each row padded to 4 bytes.
    [[nodiscard]] std::int64_t row_bytes() const { return (std::int64_t{width} + 1) / 2; }
    [[nodiscard]] std::int64_t stride() const { return (row_bytes() + 3) / 4 * 4; }
};

DeclaredHeader header_of(ByteSpan bytes) {
    DeclaredHeader h;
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
std::string compare_with_file_rows(const Bitmap& bitmap, ByteSpan bytes, const DeclaredHeader& header) {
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

// What -f and bmp_to_pixels must give for a file that the loader read as
// `loaded` (none when it refused it): refused alike, refused for its size,
// or the picture's planes packed and its colour numbers.
std::string check_public_bmp_reading(ByteSpan bytes, const Bitmap* loaded) {
    Status expected_status = Status::not_16_colour_bmp;
    Bytes expected_screen;
    Bytes expected_pixels;
    if (loaded != nullptr && (loaded->width != kScreenWidth || loaded->height != kScreenHeight)) {
        expected_status = Status::wrong_size;
    } else if (loaded != nullptr) {
        expected_status = Status::ok;
        expected_pixels = expected_of(*loaded).colours;
        BitmapPtr planar = bitmap_create(kScreenWidth, kScreenHeight);
        std::memcpy(planar->pixels.data(), loaded->pixels.data(), static_cast<std::size_t>(loaded->pixels.size()));
        if (!bitmap_to_planes(*planar)) return "bitmap_to_planes failed";
        ScreenPlanes planes;
        std::memcpy(planes.data(), planar->pixels.data(), planes.size());
        expected_screen = testing::encode_to_file(planes);
    }
    const Result<Bytes> screen = bmp_to_screen(bytes);
    if (std::string broken =
            compare_outcome("bmp_to_screen", screen.status, screen.value, expected_status, expected_screen);
        !broken.empty()) {
        return broken;
    }
    Bytes pixels(kPixels);
    const Status pixels_status = bmp_to_pixels(bytes, PixelsOut(pixels.data(), kPixels));
    if (std::string broken =
            compare_outcome("bmp_to_pixels", pixels_status, pixels, expected_status, expected_pixels);
        !broken.empty()) {
        return broken;
    }
    // From chunks that can't seek: the same, but where the pixel data lies
    // inside the headers.
    ChunkedSource pieces(bytes, false);
    Bytes from_pieces(kScreenMaxSize);
    std::size_t size = 0;
    const Status status = bmp_to_screen(pieces, ScreenOut(from_pieces.data(), kScreenMaxSize), size);
    from_pieces.resize(status == Status::ok ? size : 0);
    const bool offset_in_headers = bytes.size() >= 14 && u32_at(bytes, 10) < kBmpHeadersBytes;
    if (offset_in_headers && loaded != nullptr) {
        return status == Status::not_16_colour_bmp
                   ? ""
                   : "bmp_to_screen in chunks that can't seek: the pixel data inside the headers was reached";
    }
    return compare_outcome("bmp_to_screen in chunks", status, from_pieces, expected_status, expected_screen);
}

}  // namespace

std::string check_bmp_loader(ByteSpan bytes) {
    const DeclaredHeader header = header_of(bytes);
    MemorySource memory(bytes);
    BitmapPtr loaded;
    bitmap_read_bmp(memory, loaded);
    if (std::string broken = check_public_bmp_reading(bytes, loaded.get()); !broken.empty()) return broken;

    // The loader is compared with itself one other source at a time, so that
    // no more than two huge lazily allocated pictures exist at once.
    for (const bool seekable : {true, false}) {
        ChunkedSource chunked(bytes, seekable);
        BitmapPtr other;
        bitmap_read_bmp(chunked, other);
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
    BitmapPtr reloaded;
    if (bitmap_read_bmp(saved, reloaded) != BmpRefusal::none) return "the saved file does not load";
    return compare_pictures("the saved file", *reloaded, *loaded, sink.bytes().size());
}

// ------------------------------------------------------------ round trip

namespace {

using testing::Colours;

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
    const Expected wanted = expected_of(*picture);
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

    const Bytes file = testing::encode_to_file(planes);
    if (file.size() < 516 || file.size() > kMaxScreenFileBytes) {
        return "the screen file has " + to_string(file.size()) + " bytes";
    }
    if (std::string broken = check_layout(file, planes); !broken.empty()) return broken;

    const testing::Decoded decoded = testing::decode_file(file);
    if (decoded.end != DecodeEnd::fourth_plane) return "the fourth plane did not end";
    if (decoded.bytes_read != file.size()) {
        return "decoding read " + to_string(decoded.bytes_read) + " of the file's " + to_string(file.size()) +
               " bytes";
    }
    if (std::string broken = compare_bytes("the decoded planes", decoded.planes, planes); !broken.empty()) {
        return broken;
    }
    if (std::string broken = compare_bytes("the decoded picture", decoded.colours, colours); !broken.empty()) {
        return broken;
    }
    if (std::string broken = compare_bytes("the file packed again", testing::encode_to_file(decoded.planes), file);
        !broken.empty()) {
        return broken;
    }

    // The public interface agrees with all of it.
    const Result<Bytes> packed_file = pack(colours);
    if (std::string broken = compare_outcome("pack", packed_file.status, packed_file.value, Status::ok, file);
        !broken.empty()) {
        return broken;
    }
    const Result<Bytes> unpacked = unpack(file);
    if (std::string broken = compare_outcome("unpack", unpacked.status, unpacked.value, Status::ok, wanted.colours);
        !broken.empty()) {
        return broken;
    }
    Bytes bmp(kBmpSize);
    const Status bmp_status = pixels_to_bmp(PixelsIn(colours.data(), kPixels), BmpOut(bmp.data(), kBmpSize));
    if (std::string broken = compare_outcome("pixels_to_bmp", bmp_status, bmp, Status::ok, wanted.bmp);
        !broken.empty()) {
        return broken;
    }
    const Result<Bytes> packed_bmp = bmp_to_screen(wanted.bmp);
    return compare_outcome("bmp_to_screen", packed_bmp.status, packed_bmp.value, Status::ok, file);
}

}  // namespace scrnconv::fuzzing
