// SPDX-License-Identifier: MIT
// The readers of scrnconv.h: a file fed piece by piece.
#include "api/conversion_work.hpp"
#include "planes/planes.hpp"

using namespace scrnconv;

namespace {

// Gives C callers readers that live from call to call: create hands over a raw pointer, feed takes
// the file in pieces, and the output functions finish the input and convert what the reader's own
// work has gathered. Feeding is refused once the input has ended. A screen reader has no refusal
// of its own to report, while a BMP reader passes on the status of its rows. The caller owns the
// reader until it goes to the matching free function.
template <class Reader>
Reader* create() {
    return allocate_working_memory<Reader>().release();
}

// Takes the pointer back into the owning type, whose destructor frees it on return; Reader must
// therefore be the type that create was called with.
template <class Reader>
void release(Reader* reader) {
    WorkingMemory<Reader> owned(reader);
}

} // namespace

extern "C" {

scrnconv_screen_reader* scrnconv_screen_reader_create(void) { return create<scrnconv_screen_reader>(); }
void scrnconv_screen_reader_free(scrnconv_screen_reader* reader) { release(reader); }

scrnconv_status scrnconv_screen_reader_feed(scrnconv_screen_reader* reader, const unsigned char* piece, size_t size,
                                            size_t* used) {
    // A null piece is accepted when size is 0. On a refusal used is not written.
    if (reader == nullptr || input_missing(piece, size) || reader->decoder.ended()) return SCRNCONV_INVALID_ARGUMENT;
    const std::size_t taken = reader->decoder.feed(piece, size);
    if (used != nullptr) *used = taken;
    return SCRNCONV_OK;
}

int scrnconv_screen_reader_done(const scrnconv_screen_reader* reader) {
    return reader != nullptr && reader->decoder.done() ? 1 : 0;
}

// Doesn't ask whether the file is done: what has been fed so far is finished and written as a full
// BMP file.
scrnconv_status scrnconv_screen_reader_bmp(scrnconv_screen_reader* reader, unsigned char* bmp, size_t bmp_capacity,
                                           size_t* bmp_size) {
    if (reader == nullptr || bmp == nullptr || bmp_size == nullptr) return SCRNCONV_INVALID_ARGUMENT;
    // Tested before the size is stored, since a bmp_size inside the output would be overwritten by
    // the picture.
    if (size_in_output(bmp_size, bmp, bmp_capacity)) return SCRNCONV_INVALID_ARGUMENT;
    *bmp_size = SCRNCONV_BMP_SIZE;
    // The needed size is already stored and the decoder not yet finished, so the caller can come
    // back with a larger buffer, or go on feeding.
    if (bmp_capacity < SCRNCONV_BMP_SIZE) return SCRNCONV_BUFFER_TOO_SMALL;
    reader->decoder.finish();
    write_screen_bmp(kernels(), reader->work.planes, bmp);
    return SCRNCONV_OK;
}

// No capacity is passed: pixels must have room for SCRNCONV_PIXELS bytes, one for each pixel.
scrnconv_status scrnconv_screen_reader_pixels(scrnconv_screen_reader* reader, unsigned char* pixels) {
    if (reader == nullptr || pixels == nullptr) return SCRNCONV_INVALID_ARGUMENT;
    reader->decoder.finish();
    planes_to_pixels(kernels(), reader->work, pixels);
    return SCRNCONV_OK;
}

scrnconv_bmp_reader* scrnconv_bmp_reader_create(void) { return create<scrnconv_bmp_reader>(); }
void scrnconv_bmp_reader_free(scrnconv_bmp_reader* reader) { release(reader); }

scrnconv_status scrnconv_bmp_reader_feed(scrnconv_bmp_reader* reader, const unsigned char* piece, size_t size,
                                         size_t* used) {
    if (reader == nullptr || input_missing(piece, size) || reader->rows.ended()) return SCRNCONV_INVALID_ARGUMENT;
    const std::size_t taken = reader->rows.feed(piece, size);
    // Stored before the status is returned, so the caller learns how much was taken even when this
    // piece gets the file refused.
    if (used != nullptr) *used = taken;
    return reader->rows.status();
}

int scrnconv_bmp_reader_done(const scrnconv_bmp_reader* reader) {
    return reader != nullptr && reader->rows.done() ? 1 : 0;
}

scrnconv_status scrnconv_bmp_reader_screen(scrnconv_bmp_reader* reader, unsigned char* screen, size_t screen_capacity,
                                           size_t* screen_size) {
    if (reader == nullptr || screen == nullptr || screen_size == nullptr) return SCRNCONV_INVALID_ARGUMENT;
    if (size_in_output(screen_size, screen, screen_capacity)) return SCRNCONV_INVALID_ARGUMENT;
    // A refused file leaves screen and screen_size untouched.
    if (const scrnconv_status status = reader->rows.finish(); status != SCRNCONV_OK) return status;
    const Kernels& chosen = kernels();
    // The planes are made anew from the rows at each call, bottom row first as the file held them.
    packed_to_planes(chosen, reader->work.rows.data(), kScreenRowsBottomUp, reader->work.planes.data());
    // Stores the file's full size also when the buffer is too small, so the caller knows what to
    // allocate.
    return encode_planes(chosen, reader->work, screen, screen_capacity, *screen_size);
}

scrnconv_status scrnconv_bmp_reader_pixels(scrnconv_bmp_reader* reader, unsigned char* pixels) {
    if (reader == nullptr || pixels == nullptr) return SCRNCONV_INVALID_ARGUMENT;
    if (const scrnconv_status status = reader->rows.finish(); status != SCRNCONV_OK) return status;
    bmp_rows_to_pixels(reader->work.rows.data(), pixels);
    return SCRNCONV_OK;
}

int scrnconv_bmp_reader_palette_changes(const scrnconv_bmp_reader* reader) {
    // Gives 0 as well while the file is still being read or after it was refused, so 0 alone
    // doesn't tell that the palette matches.
    if (reader == nullptr || !reader->rows.ended() || reader->rows.status() != SCRNCONV_OK) return 0;
    const std::uint16_t wrong = reader->rows.palette().wrong_entries();
    // The rows are looked at only where an entry is wrong: never for the
    // files -b writes.
    return wrong != 0 && (wrong & pixel_values_used(reader->work.rows.data(), kBmpRowsBytes)) != 0 ? 1 : 0;
}

} // extern "C"
