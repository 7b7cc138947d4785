// SPDX-License-Identifier: MIT
// The functions of scrnconv.h: the conversions in memory, the colour rule,
// the texts and the version.
#include "api/conversion_work.hpp"
#include "bmp/file_kind.hpp"
#include "colours/colour_rule.hpp"
#include "io/little_endian.hpp"
#include "memory/working_memory.hpp"
#include "picture/picture.hpp"
#include "planes/planes.hpp"

#include <algorithm>
#include <cstring>

// The # operator takes its argument unexpanded, so the outer macro is needed to expand it first;
// with one step the version text would hold the macro's name instead of its number.
#define SCRNCONV_STRINGIZE_(x) #x
#define SCRNCONV_STRINGIZE(x) SCRNCONV_STRINGIZE_(x)

using namespace scrnconv;

namespace {

// Version 1.2.3 has to be numbered 10203. Minor and patch need to stay below 100, or two versions
// could share a number.
static_assert(SCRNCONV_VERSION_NUMBER ==
              SCRNCONV_VERSION_MAJOR * 10000 + SCRNCONV_VERSION_MINOR * 100 + SCRNCONV_VERSION_PATCH);

// Sizes are written last, so that one that lies in the input can't change it.
scrnconv_status bmp_too_small(std::size_t* bmp_size) {
    *bmp_size = SCRNCONV_BMP_SIZE;
    // The size needed is already stored, so the caller can come back with a buffer that fits.
    return SCRNCONV_BUFFER_TOO_SMALL;
}

// A BMP file in memory, refused on its headers before any memory is taken;
// else the work to convert it in, and its rows, bottom row first: where they
// lie in the input when it holds them all, else gathered into the work by
// the reader, those the file lacks colour 0.
scrnconv_status read_bmp(const unsigned char* bmp, std::size_t size, WorkingMemory<scrnconv_bmp_reader>& reader,
                         const std::uint8_t*& rows) {
    std::uint32_t pixel_offset = 0;
    // check_bmp_headers is given no size, so the length has to be tested before it.
    if (size < kBmpHeadersBytes) return SCRNCONV_NOT_16_COLOUR_BMP;
    if (const scrnconv_status refusal = check_bmp_headers(bmp, pixel_offset); refusal != SCRNCONV_OK) return refusal;
    reader = allocate_working_memory<scrnconv_bmp_reader>();
    if (!reader) return SCRNCONV_NO_MEMORY;
    // The offset comes from the file and may point past its end. It is compared first because the
    // subtraction is unsigned: size 200 less offset 300 would wrap to a huge number and pass as
    // enough.
    if (pixel_offset <= size && size - pixel_offset >= kBmpRowsBytes) {
        // No copy is made: these rows last only as long as the caller's input, and must be read
        // before an output that overlaps it is written.
        rows = bmp + pixel_offset;
        return SCRNCONV_OK;
    }
    // The file lacks some of its rows. The reader takes what there is in one piece, and the result
    // of finish decides whether the rows may be used. They lie in the reader, which must outlive
    // them.
    reader->rows.feed(bmp, size);
    rows = reader->work.rows.data();
    return reader->rows.finish();
}

// A screen file in memory decoded into a reader's planes.
WorkingMemory<scrnconv_screen_reader> decoded(const unsigned char* screen, std::size_t size) {
    // Empty when memory runs out, which each caller has to test. That is the one failure passed
    // on: a screen file cut short brings no status of its own.
    WorkingMemory<scrnconv_screen_reader> reader = allocate_working_memory<scrnconv_screen_reader>();
    if (reader) {
        reader->decoder.feed(screen, size);
        reader->decoder.finish();
    }
    return reader;
}

} // namespace

extern "C" {

// The input is decoded in full into the reader's planes before the first byte of the BMP is
// written, so the two buffers may overlap.
scrnconv_status scrnconv_screen_to_bmp(const unsigned char* screen, size_t screen_size, unsigned char* bmp,
                                       size_t bmp_capacity, size_t* bmp_size) {
    if (input_missing(screen, screen_size) || bmp == nullptr || bmp_size == nullptr) return SCRNCONV_INVALID_ARGUMENT;
    // A count stored inside the output would overwrite bytes of the finished file.
    if (size_in_output(bmp_size, bmp, bmp_capacity)) return SCRNCONV_INVALID_ARGUMENT;
    // The BMP has one fixed size, so a short buffer is refused before memory is taken or anything
    // is decoded.
    if (bmp_capacity < SCRNCONV_BMP_SIZE) return bmp_too_small(bmp_size);
    const auto reader = decoded(screen, screen_size);
    if (!reader) return SCRNCONV_NO_MEMORY;
    write_screen_bmp(kernels(), reader->work.planes, bmp);
    *bmp_size = SCRNCONV_BMP_SIZE;
    return SCRNCONV_OK;
}

// The length of a screen file isn't known beforehand, so the capacity isn't tested here:
// encode_planes receives it, along with the place for the size, and its status is the result. By
// then the picture is in the planes, so the output may overlap the input.
scrnconv_status scrnconv_bmp_to_screen(const unsigned char* bmp, size_t bmp_size, unsigned char* screen,
                                       size_t screen_capacity, size_t* screen_size) {
    if (input_missing(bmp, bmp_size) || screen == nullptr || screen_size == nullptr) return SCRNCONV_INVALID_ARGUMENT;
    if (size_in_output(screen_size, screen, screen_capacity)) return SCRNCONV_INVALID_ARGUMENT;
    WorkingMemory<scrnconv_bmp_reader> reader;
    const std::uint8_t* rows = nullptr;
    if (const scrnconv_status status = read_bmp(bmp, bmp_size, reader, rows); status != SCRNCONV_OK) return status;
    const Kernels& chosen = kernels();
    // BMP rows come bottom row first, and the constant tells packed_to_planes so; with the one
    // scrnconv_pack uses, the picture would be upside down.
    packed_to_planes(chosen, rows, kScreenRowsBottomUp, reader->work.planes.data());
    return encode_planes(chosen, reader->work, screen, screen_capacity, *screen_size);
}

// No capacity is passed for pixels: the caller must have room for SCRNCONV_PIXELS bytes, one for
// each pixel.
scrnconv_status scrnconv_unpack(const unsigned char* screen, size_t screen_size, unsigned char* pixels) {
    if (input_missing(screen, screen_size) || pixels == nullptr) return SCRNCONV_INVALID_ARGUMENT;
    const auto reader = decoded(screen, screen_size);
    if (!reader) return SCRNCONV_NO_MEMORY;
    planes_to_pixels(kernels(), reader->work, pixels);
    return SCRNCONV_OK;
}

scrnconv_status scrnconv_pack(const unsigned char* pixels, unsigned char* screen, size_t screen_capacity,
                              size_t* screen_size) {
    if (pixels == nullptr || screen == nullptr || screen_size == nullptr) return SCRNCONV_INVALID_ARGUMENT;
    if (size_in_output(screen_size, screen, screen_capacity)) return SCRNCONV_INVALID_ARGUMENT;
    // Two numbers are packed into one byte, 4 bits each, so one above 15 wouldn't fit its half.
    // All are checked before anything is packed or written.
    if (!are_colour_numbers(pixels)) return SCRNCONV_BAD_PIXEL;
    const auto work = allocate_working_memory<ConversionWork>();
    if (!work) return SCRNCONV_NO_MEMORY;
    const Kernels& chosen = kernels();
    // The last argument and the row order on the next line belong together: false packs the top
    // row first, true the bottom row first as a BMP has it. Change one only with the other.
    pack_pixel_pairs(pixels, work->rows.data(), false);
    packed_to_planes(chosen, work->rows.data(), kScreenRowsTopDown, work->planes.data());
    return encode_planes(chosen, *work, screen, screen_capacity, *screen_size);
}

scrnconv_status scrnconv_pixels_to_bmp(const unsigned char* pixels, unsigned char* bmp, size_t bmp_capacity,
                                       size_t* bmp_size) {
    if (pixels == nullptr || bmp == nullptr || bmp_size == nullptr) return SCRNCONV_INVALID_ARGUMENT;
    if (size_in_output(bmp_size, bmp, bmp_capacity)) return SCRNCONV_INVALID_ARGUMENT;
    // Tested before the colour numbers, so a call with both faults reports the buffer and the size
    // it needs.
    if (bmp_capacity < SCRNCONV_BMP_SIZE) return bmp_too_small(bmp_size);
    if (!are_colour_numbers(pixels)) return SCRNCONV_BAD_PIXEL;
    // With the buffers apart, the rows are packed straight into the file and no memory is needed,
    // so this path can't fail any more.
    if (!overlap(pixels, SCRNCONV_PIXELS, bmp, SCRNCONV_BMP_SIZE)) {
        write_bmp_headers(bmp);
        pack_pixel_pairs(pixels, bmp + kBmpPixelOffset, true);
        *bmp_size = SCRNCONV_BMP_SIZE;
        return SCRNCONV_OK;
    }
    // The file on its own colour numbers: its headers and rows would
    // overwrite numbers still to be read, so the rows are made apart first.
    const auto work = allocate_working_memory<ConversionWork>();
    if (!work) return SCRNCONV_NO_MEMORY;
    // The numbers must all be read here, before the headers are written, since the headers may
    // already land on some of them.
    pack_pixel_pairs(pixels, work->rows.data(), true);
    write_bmp_headers(bmp);
    std::memcpy(bmp + kBmpPixelOffset, work->rows.data(), kBmpRowsBytes);
    *bmp_size = SCRNCONV_BMP_SIZE;
    return SCRNCONV_OK;
}

scrnconv_status scrnconv_bmp_to_pixels(const unsigned char* bmp, size_t bmp_size, unsigned char* pixels) {
    if (input_missing(bmp, bmp_size) || pixels == nullptr) return SCRNCONV_INVALID_ARGUMENT;
    WorkingMemory<scrnconv_bmp_reader> reader;
    const std::uint8_t* rows = nullptr;
    if (const scrnconv_status status = read_bmp(bmp, bmp_size, reader, rows); status != SCRNCONV_OK) return status;
    // Only rows left in the input can meet pixels; rows gathered by the reader lie in its own
    // memory, so the copy never runs onto itself.
    if (overlap(rows, kBmpRowsBytes, pixels, SCRNCONV_PIXELS)) {
        // Colour numbers over their own file: the rows are taken aside first.
        std::memcpy(reader->work.rows.data(), rows, kBmpRowsBytes);
        rows = reader->work.rows.data();
    }
    bmp_rows_to_pixels(rows, pixels);
    return SCRNCONV_OK;
}

// The number of changed pixels is optional. Its place may lie in the input, as it is written after
// the conversion, but not in the pixels, where it would overwrite results.
scrnconv_status scrnconv_rgb_to_pixels(const unsigned char* rgb, int nearest, unsigned char* pixels, size_t* changed) {
    if (rgb == nullptr || pixels == nullptr) return SCRNCONV_INVALID_ARGUMENT;
    if (changed != nullptr && overlap(changed, sizeof *changed, pixels, SCRNCONV_PIXELS)) {
        return SCRNCONV_INVALID_ARGUMENT;
    }
    std::size_t count = 0;
    const scrnconv_status status = rgb_to_pixels(rgb, nearest != 0, pixels, count);
    // Set whatever the status, so after a failure it holds the count as rgb_to_pixels left it.
    // Arguments refused above leave it untouched.
    if (changed != nullptr) *changed = count;
    return status;
}

int scrnconv_is_bmp(const unsigned char* data, size_t size) { return data != nullptr && is_bmp(data, size) ? 1 : 0; }

// Tells whether the file's own palette matters to the picture: 1 when at least one pixel uses an
// entry that differs from the fixed palette. A file refused on its headers gives 0, the same
// answer as one with nothing to change.
int scrnconv_bmp_palette_changes(const unsigned char* bmp, size_t size) {
    std::uint32_t pixel_offset = 0;
    if (bmp == nullptr || size < kBmpHeadersBytes || check_bmp_headers(bmp, pixel_offset) != SCRNCONV_OK) return 0;
    BmpPalette palette;
    // locate comes first, as it finds the palette from the headers; take is then handed the whole
    // file as one piece that starts at offset 0.
    palette.locate(bmp);
    palette.take(0, bmp, size);
    const std::uint16_t wrong = palette.wrong_entries();
    if (wrong == 0) return 0;
    // The rows the file holds; those it lacks are colour 0, as -f reads them.
    const std::size_t held = pixel_offset < size ? std::min<std::size_t>(size - pixel_offset, kBmpRowsBytes) : 0;
    std::uint16_t used = pixel_values_used(bmp + pixel_offset, held);
    // Missing rows are read as colour 0, so bit 0 counts as used even if no stored pixel has it.
    if (held < kBmpRowsBytes) used |= 1;
    // Each mask has one bit for a colour. Wrong entries 3 and 7 make 0x0088, pixels of colours 0
    // and 3 make 0x0009; bit 3 is in both, so the answer is 1.
    return (wrong & used) != 0 ? 1 : 0;
}

scrnconv_bmp_refusal scrnconv_bmp_refusal_of(const unsigned char* bmp, size_t size, scrnconv_bmp_facts* facts) {
    // The headers as far as the bytes hold them, the rest 0: what they
    // declare is said even of a file cut short.
    std::uint8_t headers[kBmpHeadersBytes] = {};
    // A null pointer counts as an empty file, whatever size says.
    const std::size_t held = bmp == nullptr ? 0 : std::min(size, kBmpHeadersBytes);
    if (held > 0) std::memcpy(headers, bmp, held);
    // Filled in before the verdict, so the facts are there for each refusal as well. Fields beyond
    // the end of a short file read as 0, or as the part of their low bytes that it holds.
    if (facts != nullptr) {
        facts->width = static_cast<std::int32_t>(load_u32(headers + 18));
        // Signed, because a BMP stored top row first declares a negative height: 0xFFFFFF38 is
        // -200.
        facts->height = static_cast<std::int32_t>(load_u32(headers + 22));
        facts->planes = load_u16(headers + 26);
        facts->bits_per_pixel = load_u16(headers + 28);
        facts->compression = load_u32(headers + 30);
    }
    // The signature is judged before the length: an empty or one-byte file has none, while the two
    // bytes BM alone count as headers cut short.
    if (held < 2 || headers[0] != 'B' || headers[1] != 'M') return SCRNCONV_BMP_NO_SIGNATURE;
    if (held < kBmpHeadersBytes) return SCRNCONV_BMP_HEADERS_CUT;
    return bmp_refusal(headers);
}

scrnconv_file_kind scrnconv_file_kind_of(const unsigned char* data, size_t size) {
    // No data counts as a screen file, so file_kind_of never gets a null pointer from here.
    return data == nullptr ? SCRNCONV_FILE_SCREEN : file_kind_of(data, size);
}

const char* scrnconv_file_kind_name(scrnconv_file_kind kind) { return file_kind_name(kind); }

// The library's own table, not a copy: the caller must not free it.
const unsigned char* scrnconv_palette(void) { return kPaletteRgb.data(); }

scrnconv_status scrnconv_picture_to_pixels(const unsigned char* rgba, size_t width, size_t height, size_t stride,
                                           const scrnconv_picture_options* options, unsigned char* pixels) {
    return picture::picture_to_pixels(rgba, width, height, stride, options, pixels);
}

scrnconv_status scrnconv_exact_colour_numbers(const unsigned char* rgba, size_t count, unsigned char* numbers) {
    // The loop below stores the internal constant, while callers compare with the public one.
    static_assert(SCRNCONV_NO_COLOUR_NUMBER == kNoColourNumber);
    // Null pointers are allowed when there is nothing to convert.
    if (count != 0 && (rgba == nullptr || numbers == nullptr)) return SCRNCONV_INVALID_ARGUMENT;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* colour = rgba + 4 * i;
        // Anything not fully opaque has no number, even alpha 254 on an exact colour. Each pixel
        // is read before its number is written, and number i never lies past byte 4 * i, so
        // numbers may start at the same address as rgba.
        numbers[i] = colour[3] == 255 ? exact_colour_number(colour) : kNoColourNumber;
    }
    return SCRNCONV_OK;
}

scrnconv_status scrnconv_rgba_to_pixels(const unsigned char* rgba, int nearest, int background, unsigned char* pixels,
                                        size_t* changed) {
    return picture::rgba_to_pixels(rgba, nearest != 0, background, pixels, changed);
}

const char* scrnconv_status_text(scrnconv_status status) {
    // A new status needs its line here, or it is reported as unknown. Values outside the
    // enumeration, which a C caller can pass, also end at the last return.
    switch (status) {
    case SCRNCONV_OK: return "OK";
    case SCRNCONV_NOT_16_COLOUR_BMP: return "Can't find input bitmap, or not 16 colours!";
    case SCRNCONV_WRONG_SIZE: return "Input bitmap should be 320x200 16 colours!";
    case SCRNCONV_NO_MEMORY: return "Can't create bitmap!";
    case SCRNCONV_BUFFER_TOO_SMALL: return "The output buffer is too small";
    case SCRNCONV_BAD_PIXEL: return "A pixel value is above 15";
    case SCRNCONV_INVALID_ARGUMENT: return "An invalid argument";
    case SCRNCONV_READ_ERROR: return "Can't read input file!";
    case SCRNCONV_NOT_IN_PALETTE: return "A colour is none of the 16";
    case SCRNCONV_PICTURE_TOO_LARGE: return "The picture is too large";
    case SCRNCONV_STATUS_MAX_: break;
    }
    return "Unknown status";
}

const char* scrnconv_version(void) {
    // Adjacent literals are joined when compiled, so 1, 2 and 3 give the constant text 1.2.3 that
    // needs no freeing.
    return SCRNCONV_STRINGIZE(SCRNCONV_VERSION_MAJOR) "." SCRNCONV_STRINGIZE(
        SCRNCONV_VERSION_MINOR) "." SCRNCONV_STRINGIZE(SCRNCONV_VERSION_PATCH);
}

// The number compiled into the library, which a program can compare with the macro in the header
// it was built with.
unsigned long scrnconv_version_number(void) { return SCRNCONV_VERSION_NUMBER; }

} // extern "C"
