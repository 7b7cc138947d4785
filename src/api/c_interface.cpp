// The C interface of scrnconv.h, over the C++ one.
#include "api/conversion_work.hpp"

#define SCRNCONV_STRINGIZE_(x) #x
#define SCRNCONV_STRINGIZE(x) SCRNCONV_STRINGIZE_(x)

namespace scrnconv {
namespace {

static_assert(SCRNCONV_VERSION_NUMBER ==
              SCRNCONV_VERSION_MAJOR * 10000 + SCRNCONV_VERSION_MINOR * 100 + SCRNCONV_VERSION_PATCH);

scrnconv_status c_status(Status status) { return static_cast<scrnconv_status>(status); }

ByteSpan input(const unsigned char* bytes, std::size_t size) { return {bytes, bytes == nullptr ? 0 : size}; }

// An input is needed unless it is empty; an output always.
bool missing(const unsigned char* bytes, std::size_t size) { return bytes == nullptr && size != 0; }

} // namespace
} // namespace scrnconv

using namespace scrnconv;

extern "C" {

scrnconv_status scrnconv_screen_to_bmp(const unsigned char* screen, size_t screen_size, unsigned char* bmp,
                                       size_t bmp_capacity, size_t* bmp_size) {
    if (missing(screen, screen_size) || bmp == nullptr || bmp_size == nullptr) return SCRNCONV_INVALID_ARGUMENT;
    *bmp_size = kBmpSize;
    if (bmp_capacity < kBmpSize) return SCRNCONV_BUFFER_TOO_SMALL;
    return c_status(screen_to_bmp(input(screen, screen_size), BmpOut(bmp, kBmpSize)));
}

scrnconv_status scrnconv_bmp_to_screen(const unsigned char* bmp, size_t bmp_size, unsigned char* screen,
                                       size_t screen_capacity, size_t* screen_size) {
    if (missing(bmp, bmp_size) || screen == nullptr || screen_size == nullptr) return SCRNCONV_INVALID_ARGUMENT;
    std::size_t size = 0;
    const Status status = bmp_to_screen_bytes(input(bmp, bmp_size), {screen, screen_capacity}, size);
    if (status == Status::ok || status == Status::buffer_too_small) *screen_size = size;
    return c_status(status);
}

scrnconv_status scrnconv_unpack(const unsigned char* screen, size_t screen_size, unsigned char* pixels) {
    if (missing(screen, screen_size) || pixels == nullptr) return SCRNCONV_INVALID_ARGUMENT;
    return c_status(unpack(input(screen, screen_size), PixelsOut(pixels, kPixels)));
}

scrnconv_status scrnconv_pack(const unsigned char* pixels, unsigned char* screen, size_t screen_capacity,
                              size_t* screen_size) {
    if (pixels == nullptr || screen == nullptr || screen_size == nullptr) return SCRNCONV_INVALID_ARGUMENT;
    std::size_t size = 0;
    const Status status = pack_bytes(PixelsIn(pixels, kPixels), {screen, screen_capacity}, size);
    if (status == Status::ok || status == Status::buffer_too_small) *screen_size = size;
    return c_status(status);
}

scrnconv_status scrnconv_pixels_to_bmp(const unsigned char* pixels, unsigned char* bmp, size_t bmp_capacity,
                                       size_t* bmp_size) {
    if (pixels == nullptr || bmp == nullptr || bmp_size == nullptr) return SCRNCONV_INVALID_ARGUMENT;
    *bmp_size = kBmpSize;
    if (bmp_capacity < kBmpSize) return SCRNCONV_BUFFER_TOO_SMALL;
    return c_status(pixels_to_bmp(PixelsIn(pixels, kPixels), BmpOut(bmp, kBmpSize)));
}

scrnconv_status scrnconv_bmp_to_pixels(const unsigned char* bmp, size_t bmp_size, unsigned char* pixels) {
    if (missing(bmp, bmp_size) || pixels == nullptr) return SCRNCONV_INVALID_ARGUMENT;
    return c_status(bmp_to_pixels(input(bmp, bmp_size), PixelsOut(pixels, kPixels)));
}

const unsigned char* scrnconv_palette(void) { return palette().data(); }

const char* scrnconv_status_text(scrnconv_status status) {
    switch (status) {
    case SCRNCONV_OK: return "OK";
    case SCRNCONV_NOT_16_COLOUR_BMP: return "Can't find input bitmap, or not 16 colours!";
    case SCRNCONV_WRONG_SIZE: return "Input bitmap should be 320x200 16 colours!";
    case SCRNCONV_NO_MEMORY: return "Can't create bitmap!";
    case SCRNCONV_BUFFER_TOO_SMALL: return "The output buffer is too small";
    case SCRNCONV_BAD_PIXEL: return "A pixel value is above 15";
    case SCRNCONV_INVALID_ARGUMENT: return "A null pointer where data is needed";
    case SCRNCONV_READ_ERROR: return "Can't read input file!";
    }
    return "Unknown status";
}

const char* scrnconv_version(void) {
    return SCRNCONV_STRINGIZE(SCRNCONV_VERSION_MAJOR) "." SCRNCONV_STRINGIZE(SCRNCONV_VERSION_MINOR) "." SCRNCONV_STRINGIZE(
        SCRNCONV_VERSION_PATCH);
}

} // extern "C"
