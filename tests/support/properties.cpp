// SPDX-License-Identifier: MIT
#include "properties.hpp"

#include "bytes.hpp"
#include "reference_decoder.hpp"
#include "screen_helpers.hpp"
#include "sources.hpp"

#include "bitmap.hpp"
#include "bmp_model.hpp"
#include "picture_model.hpp"

#include "screen/decoder.hpp"
#include "screen/encoder.hpp"
#include "screen/run_skipping.hpp"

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
        return std::string(what) + ": " + to_string(got.size()) + " bytes, expected " + to_string(expected.size());
    }
    return std::string(what) + ": byte " + to_string(g - got.begin()) + " is " + to_string(*g) + ", expected " +
           to_string(*e);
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
    bitmap_write_bmp(picture, e.bmp);
    const testing::Colours colours = testing::colours_of(picture);
    e.colours.assign(colours.begin(), colours.end());
    return e;
}

// A picture's colours as an editor gives them, in the palette's two forms
// (as -b writes them, and in full range: c | c >> 6) one pixel after the
// other, map back onto its colour numbers exactly, none changed.
std::string check_colour_rule(const Bytes& colours) {
    const auto rgb_palette = palette();
    Bytes rgb(kRgbSize);
    for (std::size_t i = 0; i < kPixels; ++i) {
        for (std::size_t c = 0; c < 3; ++c) {
            const std::uint8_t written = rgb_palette[3 * colours[i] + c];
            rgb[3 * i + c] = i % 2 == 0 ? written : static_cast<std::uint8_t>(written | written >> 6);
        }
    }
    Bytes mapped(kPixels);
    std::size_t changed = 1;
    const Status status = rgb_to_pixels(RgbIn(rgb.data(), kRgbSize), false, PixelsOut(mapped.data(), kPixels), changed);
    if (changed != 0) return "rgb_to_pixels: " + to_string(changed) + " of the palette's colours changed";
    return compare_outcome("rgb_to_pixels", status, mapped, Status::ok, colours);
}

} // namespace

// ------------------------------------------------------------ screen files

namespace {

// Where each run begins, a run at a time, and the stream position there.
struct RunStarts {
    std::vector<std::size_t> offsets;
    std::vector<std::int64_t> at;
};
RunStarts walk_runs(const testing::Bytes& runs, std::int64_t at) {
    RunStarts starts;
    std::size_t i = 0;
    for (; i + 2 <= runs.size(); i += run_size(runs[i]).step) {
        starts.offsets.push_back(i);
        starts.at.push_back(at);
        at += run_size(runs[i]).length;
    }
    starts.offsets.push_back(i);
    starts.at.push_back(at);
    return starts;
}

std::string check_skipping(const testing::Bytes& runs) {
    constexpr std::int64_t kStart = 1000;
    constexpr std::ptrdiff_t kTwoRuns = 2 + 1 + 128;
    const RunStarts starts = walk_runs(runs, kStart);
    const std::int64_t total = starts.at.back();
    std::vector<std::int64_t> limits = {INT64_MAX, kStart + 5};
    for (int sixteenth = 1; sixteenth < 16; ++sixteenth) limits.push_back(kStart + (total - kStart) * sixteenth / 16);
    const std::uint8_t* const begin = runs.data();
    const std::uint8_t* const end = begin + runs.size();
    for (const std::int64_t limit : limits) {
        const std::uint8_t* in = begin;
        const std::int64_t at = skip_runs(in, end, kStart, limit);
        const std::string where =
            to_string(runs.size()) + " bytes, limit " + to_string(limit) + ", stopped at byte " + to_string(in - begin);
        if (in < begin || in > end) return where + ", outside the runs";
        const auto offset = static_cast<std::size_t>(in - begin);
        const auto found = std::lower_bound(starts.offsets.begin(), starts.offsets.end(), offset);
        if (found == starts.offsets.end() || *found != offset) return where + ", inside a run";
        const std::int64_t walked = starts.at[static_cast<std::size_t>(found - starts.offsets.begin())];
        if (at != walked) return where + " with position " + to_string(at) + ", a walk has " + to_string(walked);
        if (at > limit) return where + ", past the limit";
        if (end - in >= kTwoRuns) {
            // The loop's rule: a literal, or a repeat run and the run after it.
            const RunSize first = run_size(in[0]);
            const std::int64_t next = at + first.length + (first.literal_mask != 0 ? 0 : run_size(in[2]).length);
            if (next <= limit) return where + ", with room for the next step";
        }
    }
    return "";
}

} // namespace

std::string check_run_skipping(ByteSpan bytes) {
    if (bytes.size() < 2) return "";
    // Around where the long stretches' blocks begin and end: one or two
    // blocks of four 64 KiB segments and the two runs a block needs after
    // it, give or take a run, as the first byte picks. In a buffer of its
    // own size, so that a read past its end is one past the allocation.
    constexpr std::size_t kBlock = 4 * 64 * 1024;
    constexpr std::ptrdiff_t kAfter = 2 + 1 + 128;
    constexpr std::ptrdiff_t kGiveOrTake[] = {-131, -64, -1, 0, 1, 128};
    constexpr std::size_t kLengths = 2 * std::size(kGiveOrTake);
    const std::size_t pick = bytes[0] % kLengths;
    const std::size_t size = (1 + pick / std::size(kGiveOrTake)) * kBlock +
                             static_cast<std::size_t>(kAfter + kGiveOrTake[pick % std::size(kGiveOrTake)]);
    const ByteSpan piece = bytes.subspan(1);
    testing::Bytes runs;
    runs.reserve(size + piece.size());
    while (runs.size() < size) runs.insert(runs.end(), piece.begin(), piece.end());
    runs.resize(size);
    return check_skipping(runs);
}

std::string check_screen_decoder(ByteSpan bytes) {
    const testing::Bytes file(bytes.begin(), bytes.end());
    const testing::ReferencePicture expected = testing::reference_decode(file);

    // Working memory is reused: the planes hold stale bytes before. Fed
    // whole, and in pieces of 1 to 16 bytes that the input itself cuts.
    const testing::Decoded whole = testing::decode_file(file, 0xA5);
    ScreenPlanes chunked_planes;
    chunked_planes.fill(0x5A);
    ScreenDecoder chunked(chunked_planes);
    std::size_t stopped = 0;
    for (ChunkedSource pieces(bytes, false); !chunked.done();) {
        const ByteSpan piece = pieces.next_chunk();
        if (piece.empty()) break;
        stopped += chunked.feed(piece.data(), piece.size());
    }
    const bool chunked_fourth_plane = chunked.done();
    chunked.finish();
    const ScreenPlanes& planes = whole.planes;

    if (chunked_fourth_plane != whole.fourth_plane) return "decoding in pieces ended otherwise than whole";
    if (std::string broken = compare_bytes("planes decoded in pieces", chunked_planes, planes); !broken.empty()) {
        return broken;
    }
    if (stopped != expected.bytes_read || whole.bytes_read != expected.bytes_read) {
        return "decoding used " + to_string(whole.bytes_read) + " bytes whole and " + to_string(stopped) +
               " in pieces, the plain decoder " + to_string(expected.bytes_read);
    }
    if (stopped < bytes.size() && !whole.fourth_plane) {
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
    BitmapPtr loaded;
    if (bitmap_read_bmp(wanted.bmp, loaded) != BmpRefusal::none || loaded->width != kScreenWidth ||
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
    if (std::string broken = compare_outcome("unpack", unpacked.status, unpacked.value, Status::ok, wanted.colours);
        !broken.empty()) {
        return broken;
    }
    ChunkedSource pieces(bytes, false);
    ScreenReader screen_reader(pieces);
    Bytes from_pieces(kBmpSize);
    const Status status = screen_reader.read_bmp(BmpOut(from_pieces.data(), kBmpSize));
    if (std::string broken =
            compare_outcome("ScreenReader::read_bmp in chunks", status, from_pieces, Status::ok, wanted.bmp);
        !broken.empty()) {
        return broken;
    }
    // The picture's colours, as the palette gives them, map back onto it.
    return check_colour_rule(wanted.colours);
}

// ------------------------------------------------------------ BMP files

namespace {

// What the first 54 bytes say, read here independently of the library.
struct DeclaredHeader {
    bool acceptable = false; // a complete header of an uncompressed bottom-up 4-bit BMP
    std::uint32_t pixel_offset = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Two pixels a byte, and in the file each row padded to 4 bytes.
    [[nodiscard]] std::int64_t row_bytes() const { return (std::int64_t{width} + 1) / 2; }
    [[nodiscard]] std::int64_t stride() const { return (row_bytes() + 3) / 4 * 4; }
};

DeclaredHeader header_of(ByteSpan bytes) {
    DeclaredHeader h;
    if (bytes.size() < 54) return h;
    h.pixel_offset = u32_at(bytes, 10);
    h.width = static_cast<std::int32_t>(u32_at(bytes, 18));
    h.height = static_cast<std::int32_t>(u32_at(bytes, 22));
    h.acceptable = bytes[0] == 'B' && bytes[1] == 'M' && u16_at(bytes, 26) == 1 && u16_at(bytes, 28) == 4 &&
                   u32_at(bytes, 30) == 0 && h.height >= 0;
    return h;
}

// How -f refuses an acceptable header of another size: not a 16-colour
// file when the declared storage (rows of floor((2 w + 3) / 4) bytes, or a
// 4-byte row table) could not be had on a 32-bit system, else the wrong size.
Status refusal_of_size(const DeclaredHeader& h) {
    const std::int64_t doubled = 2 * std::int64_t{h.width} + 3;
    const std::int64_t row = doubled >= 0 ? doubled / 4 : -((-doubled + 3) / 4);
    const std::int64_t pixels = row * h.height;
    const bool too_much = pixels < 0 || pixels > INT32_MAX || 4 * std::int64_t{h.height} > INT32_MAX;
    return too_much ? Status::not_16_colour_bmp : Status::wrong_size;
}

// Pictures small enough for the model to read, compare and save whole.
constexpr std::int64_t kSmallBytes = std::int64_t{1} << 20;
constexpr std::int64_t kSmallRows = std::int64_t{1} << 16;
bool is_small(const DeclaredHeader& h) {
    return h.width >= 0 && h.row_bytes() * h.height <= kSmallBytes && h.height <= kSmallRows;
}

std::string compare_pictures(const char* what, const Bitmap& got, const Bitmap& expected) {
    if (got.width != expected.width || got.height != expected.height || got.row_bytes != expected.row_bytes ||
        got.planar != expected.planar) {
        return std::string(what) + ": " + to_string(got.width) + " x " + to_string(got.height) + ", expected " +
               to_string(expected.width) + " x " + to_string(expected.height);
    }
    return compare_bytes(what, storage_of(got), storage_of(expected));
}

// Row y of the picture is file row height - 1 - y from the pixel data
// offset; bytes past the end of the file are colour 0.
std::string compare_with_file_rows(const Bitmap& bitmap, ByteSpan bytes, const DeclaredHeader& header) {
    const auto row_bytes = static_cast<std::size_t>(header.row_bytes());
    const auto stride = static_cast<std::size_t>(header.stride());
    for (std::int32_t y = 0; y < bitmap.height; ++y) {
        const std::size_t start = header.pixel_offset + static_cast<std::size_t>(bitmap.height - 1 - y) * stride;
        for (std::size_t i = 0; i < row_bytes; ++i) {
            const std::uint8_t want = start + i < bytes.size() ? bytes[start + i] : 0;
            if (bitmap.rows(y)[i] != want) {
                return "row " + to_string(y) + " byte " + to_string(i) + " is " + to_string(bitmap.rows(y)[i]) +
                       ", the file has " + to_string(want);
            }
        }
    }
    return "";
}

// The model itself, on a small picture: the rows from the pixel data
// offset, and saved, the same picture back.
std::string check_model_reading(ByteSpan bytes, const DeclaredHeader& header) {
    BitmapPtr loaded;
    const BmpRefusal refusal = bitmap_read_bmp(bytes, loaded);
    const bool expected = header.acceptable && header.width >= 0;
    if ((refusal == BmpRefusal::none) != expected) {
        return expected ? "the model refused an acceptable header" : "the model read an unacceptable header";
    }
    if (!loaded) return "";
    if (loaded->width != header.width || loaded->height != header.height || loaded->row_bytes != header.row_bytes()) {
        return "the model's picture is not the header's size";
    }
    if (std::string broken = compare_with_file_rows(*loaded, bytes, header); !broken.empty()) return broken;
    testing::Bytes saved;
    if (!bitmap_write_bmp(*loaded, saved)) return "the model could not save the picture it read";
    if (static_cast<std::int64_t>(saved.size()) != 118 + header.stride() * header.height) {
        return "the model saved " + to_string(saved.size()) + " bytes";
    }
    BitmapPtr reloaded;
    if (bitmap_read_bmp(saved, reloaded) != BmpRefusal::none) return "the model's saved file does not load";
    return compare_pictures("the model's saved file", *reloaded, *loaded);
}

// Feeds a C reader in pieces that the bytes cut, to its end or until it is
// done; the first status that is not OK. A reader that leaves part of a
// piece unused before it is done breaks its promise: that is told as
// SCRNCONV_INVALID_ARGUMENT, which no feeding here can give otherwise.
scrnconv_status feed_in_pieces(scrnconv_bmp_reader* reader, ByteSpan bytes) {
    scrnconv_status status = SCRNCONV_OK;
    for (ChunkedSource pieces(bytes, false); status == SCRNCONV_OK && scrnconv_bmp_reader_done(reader) == 0;) {
        const ByteSpan piece = pieces.next_chunk();
        if (piece.empty()) break;
        std::size_t used = 0;
        status = scrnconv_bmp_reader_feed(reader, piece.data(), piece.size(), &used);
        if (used != piece.size() && scrnconv_bmp_reader_done(reader) == 0) return SCRNCONV_INVALID_ARGUMENT;
    }
    return status;
}

} // namespace

std::string check_bmp_loader(ByteSpan bytes) {
    const DeclaredHeader header = header_of(bytes);
    if (is_small(header)) {
        if (std::string broken = check_model_reading(bytes, header); !broken.empty()) return broken;
    }

    // What -f gives, worked out without the library: refused on the headers
    // alone, or the model's picture packed, and its colour numbers.
    Status expected_status = Status::not_16_colour_bmp;
    Bytes expected_screen;
    Bytes expected_pixels;
    if (header.acceptable && (header.width != kScreenWidth || header.height != kScreenHeight)) {
        expected_status = refusal_of_size(header);
    } else if (header.acceptable) {
        BitmapPtr loaded;
        if (bitmap_read_bmp(bytes, loaded) != BmpRefusal::none) return "the model refused a 320 x 200 file";
        expected_status = Status::ok;
        expected_pixels = expected_of(*loaded).colours;
        if (!bitmap_to_planes(*loaded)) return "bitmap_to_planes failed";
        ScreenPlanes planes;
        std::memcpy(planes.data(), loaded->pixels.data(), planes.size());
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
    if (std::string broken = compare_outcome("bmp_to_pixels", pixels_status, pixels, expected_status, expected_pixels);
        !broken.empty()) {
        return broken;
    }
    // From pieces, as a pipe gives them: the same, the pixel data inside the
    // headers too.
    ChunkedSource pieces(bytes, false);
    Bytes from_pieces(kScreenMaxSize);
    std::size_t size = 0;
    const Status status = bmp_to_screen(pieces, ScreenOut(from_pieces.data(), kScreenMaxSize), size);
    from_pieces.resize(status == Status::ok ? size : 0);
    if (std::string broken =
            compare_outcome("bmp_to_screen in pieces", status, from_pieces, expected_status, expected_screen);
        !broken.empty()) {
        return broken;
    }
    scrnconv_bmp_reader* reader = scrnconv_bmp_reader_create();
    if (reader == nullptr) return "no memory for a BMP reader";
    scrnconv_status fed = feed_in_pieces(reader, bytes);
    Bytes reader_pixels(kPixels);
    const scrnconv_status read = fed == SCRNCONV_OK ? scrnconv_bmp_reader_pixels(reader, reader_pixels.data()) : fed;
    scrnconv_bmp_reader_free(reader);
    return compare_outcome("the BMP reader fed in pieces", static_cast<Status>(read), reader_pixels, expected_status,
                           expected_pixels);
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

} // namespace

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
    if (!decoded.fourth_plane) return "the fourth plane did not end";
    if (decoded.bytes_read != file.size()) {
        return "decoding read " + to_string(decoded.bytes_read) + " of the file's " + to_string(file.size()) + " bytes";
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

} // namespace scrnconv::fuzzing

namespace scrnconv::fuzzing {
namespace {

struct PictureTest {
    std::size_t width = 1, height = 1, stride = 4;
    scrnconv_picture_options options{};
    std::vector<std::uint8_t> rgba;
};

PictureTest picture_test_of(ByteSpan bytes) {
    constexpr std::size_t kHeader = 11;
    std::uint8_t h[kHeader] = {};
    std::copy_n(bytes.begin(), std::min(bytes.size(), kHeader), h);
    const ByteSpan body = bytes.size() > kHeader ? bytes.subspan(kHeader) : ByteSpan{};
    PictureTest test;
    test.width = 1 + static_cast<std::size_t>((h[0] | (h[2] & 3) << 8) % 1024);
    test.height = 1 + static_cast<std::size_t>((h[1] | (h[2] >> 2 & 3) << 8) % 1024);
    test.stride = 4 * test.width + h[3] % 16;
    test.options = {h[4] % 4, h[5] % 5, h[6] % 2, h[7] % 16};
    const int alpha = h[8] % 3;
    const int colours = h[9] % 3;
    test.rgba.resize(test.stride * test.height);
    const unsigned char* palette = scrnconv_palette();
    for (std::size_t i = 0; i < test.rgba.size(); ++i) test.rgba[i] = body.empty() ? 0 : body[i % body.size()];
    for (std::size_t y = 0; y < test.height; ++y) {
        for (std::size_t x = 0; x < test.width; ++x) {
            std::uint8_t* p = test.rgba.data() + y * test.stride + 4 * x;
            if (colours == 1) {
                const std::size_t n = p[0] % 16;
                const bool full = (p[1] & 1) != 0;
                for (std::size_t c = 0; c < 3; ++c) {
                    const std::uint8_t level = palette[3 * n + c];
                    p[c] = full ? static_cast<std::uint8_t>(level | level >> 6) : level;
                }
            } else if (colours == 2) {
                p[0] = static_cast<std::uint8_t>(x * 255 / test.width ^ (p[0] & 15));
                p[1] = static_cast<std::uint8_t>(y * 255 / test.height ^ (p[1] & 15));
                p[2] = static_cast<std::uint8_t>((x + y) * 3 ^ (p[2] & 15));
            }
            if (alpha == 0) p[3] = 255;
            if (alpha == 2) p[3] = (p[3] & 1) != 0 ? 255 : 0;
        }
    }
    return test;
}

} // namespace

std::string check_picture(ByteSpan bytes) {
    const PictureTest test = picture_test_of(bytes);
    std::vector<std::uint8_t> expected;
    const scrnconv_status modelled =
        model::picture_to_pixels(test.rgba.data(), test.width, test.height, test.stride, test.options, expected);
    std::vector<std::uint8_t> pixels(SCRNCONV_PIXELS, 0xEE);
    const scrnconv_status status = scrnconv_picture_to_pixels(test.rgba.data(), test.width, test.height, test.stride,
                                                              &test.options, pixels.data());
    const std::string what = std::to_string(test.width) + " x " + std::to_string(test.height) + ", fit " +
                             std::to_string(test.options.fit) + ", dither " + std::to_string(test.options.dither) +
                             ", light " + std::to_string(test.options.light) + ": ";
    if (status != modelled)
        return what + "status " + std::to_string(status) + ", the model's " + std::to_string(modelled);
    if (status != SCRNCONV_OK) return "";
    for (std::size_t i = 0; i < SCRNCONV_PIXELS; ++i) {
        if (pixels[i] > 15) return what + "pixel " + std::to_string(i) + " is " + std::to_string(pixels[i]);
        if (pixels[i] != expected[i]) {
            return what + "pixel " + std::to_string(i) + " is " + std::to_string(pixels[i]) + ", the model's " +
                   std::to_string(expected[i]);
        }
    }
    return "";
}

} // namespace scrnconv::fuzzing
