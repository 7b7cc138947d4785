// scrnconv for C++: the conversions of scrnconv.h on spans, with result
// types, and from a byte source for files and pipes that arrive in pieces.
//
// Same rules as the C interface: the results are the scrnconv program's to
// the byte; nothing prints, exits or keeps state between calls, and no
// exception leaves a function: a failure is a Status. The caller owns the
// buffers; besides them a conversion allocates only its working memory
// (about 80 KiB), and the forms that return a Result allocate the vector
// they return. No memory gives Status::no_memory.
#pragma once

#include "scrnconv/scrnconv.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace scrnconv {

inline constexpr int kWidth = SCRNCONV_WIDTH;
inline constexpr int kHeight = SCRNCONV_HEIGHT;
inline constexpr std::size_t kPixels = SCRNCONV_PIXELS;
inline constexpr std::size_t kBmpSize = SCRNCONV_BMP_SIZE;
inline constexpr std::size_t kScreenMaxSize = SCRNCONV_SCREEN_MAX_SIZE;
inline constexpr std::size_t kPaletteSize = SCRNCONV_PALETTE_SIZE;

// The statuses of scrnconv.h, value for value.
enum class Status : int {
    ok = SCRNCONV_OK,
    not_16_colour_bmp = SCRNCONV_NOT_16_COLOUR_BMP,
    wrong_size = SCRNCONV_WRONG_SIZE,
    no_memory = SCRNCONV_NO_MEMORY,
    buffer_too_small = SCRNCONV_BUFFER_TOO_SMALL,
    bad_pixel = SCRNCONV_BAD_PIXEL,
    invalid_argument = SCRNCONV_INVALID_ARGUMENT,
    read_error = SCRNCONV_READ_ERROR,
};

inline const char* status_text(Status status) noexcept {
    return scrnconv_status_text(static_cast<scrnconv_status>(status));
}
inline const char* version() noexcept { return scrnconv_version(); }

using ByteSpan = std::span<const std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;

// Fixed-size views of the buffers the conversions fill.
using PixelsOut = std::span<std::uint8_t, kPixels>;
using PixelsIn = std::span<const std::uint8_t, kPixels>;
using BmpOut = std::span<std::uint8_t, kBmpSize>;
using ScreenOut = std::span<std::uint8_t, kScreenMaxSize>;

// A conversion's outcome and, when the status is ok, its bytes.
template <class T>
struct Result {
    Status status = Status::ok;
    T value{};
    explicit operator bool() const noexcept { return status == Status::ok; }
};

// ---- In memory, into the caller's buffers ----------------------------------

// -b: a screen file's bytes to the BMP file's.
SCRNCONV_API Status screen_to_bmp(ByteSpan screen, BmpOut bmp) noexcept;
// -f: a BMP file's bytes to the screen file's; size is how many of screen's
// bytes it is.
SCRNCONV_API Status bmp_to_screen(ByteSpan bmp, ScreenOut screen, std::size_t& size) noexcept;
// A screen file's picture as colour numbers, and colour numbers packed.
SCRNCONV_API Status unpack(ByteSpan screen, PixelsOut pixels) noexcept;
SCRNCONV_API Status pack(PixelsIn pixels, ScreenOut screen, std::size_t& size) noexcept;
// Colour numbers as the BMP file -b writes, and a BMP file as -f reads it.
SCRNCONV_API Status pixels_to_bmp(PixelsIn pixels, BmpOut bmp) noexcept;
SCRNCONV_API Status bmp_to_pixels(ByteSpan bmp, PixelsOut pixels) noexcept;

// ---- In memory, returning the bytes -----------------------------------------

SCRNCONV_API Result<Bytes> screen_to_bmp(ByteSpan screen) noexcept;
SCRNCONV_API Result<Bytes> bmp_to_screen(ByteSpan bmp) noexcept;
SCRNCONV_API Result<Bytes> unpack(ByteSpan screen) noexcept;
// invalid_argument unless pixels holds kPixels bytes.
SCRNCONV_API Result<Bytes> pack(ByteSpan pixels) noexcept;

// The palette of the BMP files -b writes: red, green, blue of colour 0 first.
SCRNCONV_API std::span<const std::uint8_t, kPaletteSize> palette() noexcept;

// ---- From a byte source -------------------------------------------------------

// An input read in chunks: a file, a pipe, a buffer. A read error is kept
// apart from the end of the input, so that a failing disk is never taken for
// a short file.
class SCRNCONV_API ByteSource {
public:
    virtual ~ByteSource() = default;
    // The next bytes of the input, valid until the next call; empty at the
    // end of the input and after a read error. A source should hand out what
    // it has as soon as it has it, not wait to fill a buffer.
    virtual ByteSpan next_chunk() noexcept = 0;
    // True once a read has failed for any reason other than the end.
    [[nodiscard]] virtual bool failed() const noexcept = 0;
    // Goes to an absolute offset; false where the input can't seek (a pipe).
    virtual bool seek(std::uint64_t offset) noexcept = 0;
};

// The bytes of a buffer that the caller keeps alive, in one chunk.
class SCRNCONV_API MemorySource final : public ByteSource {
public:
    explicit MemorySource(ByteSpan bytes) noexcept : bytes_(bytes) {}
    ByteSpan next_chunk() noexcept override;
    [[nodiscard]] bool failed() const noexcept override { return false; }
    bool seek(std::uint64_t offset) noexcept override;

private:
    ByteSpan bytes_;
    std::size_t position_ = 0;
};

// -f from a source: reads the BMP file's headers and rows and nothing after
// them (a pipe works; only a pixel data offset inside the headers needs a
// source that seeks). A read error gives read_error. The output may lie in
// the source's own buffer: the rows are read in full before it is written.
SCRNCONV_API Status bmp_to_screen(ByteSource& bmp, ScreenOut screen, std::size_t& size) noexcept;
SCRNCONV_API Status bmp_to_pixels(ByteSource& bmp, PixelsOut pixels) noexcept;

// -b from a source, in two steps, for a front end that reports between them
// (the program prints "Decompressing..." once the size field is read). The
// reader reads nothing past the run in which the picture's fourth plane
// ends, so an endless input (/dev/zero) is no problem.
class SCRNCONV_API ScreenReader {
public:
    explicit ScreenReader(ByteSource& source) noexcept;
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    // Takes the working memory (no_memory), then reads the four bytes of the
    // size field, fewer at the end of the input (read_error).
    Status read_size_field() noexcept;
    // The rest of the file (after the size field, read first if it wasn't),
    // as the BMP file's bytes or as colour numbers: ok, no_memory or
    // read_error. One of them, once: a second call is invalid_argument. The
    // output may lie in the source's own buffer: the source is read no more
    // once the output is written.
    Status read_bmp(BmpOut bmp) noexcept;
    Status read_pixels(PixelsOut pixels) noexcept;

private:
    struct Work;
    Status decode() noexcept;

    ByteSource& source_;
    std::unique_ptr<Work> work_;
    Status status_ = Status::ok;
    bool size_field_read_ = false;
    bool runs_read_ = false;
};

} // namespace scrnconv
