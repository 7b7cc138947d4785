// SPDX-License-Identifier: MIT
// scrnconv for C++: the conversions of scrnconv.h on spans, with result
// types, and from a byte source for files and pipes that arrive in pieces.
//
// Header only: every function here is a few lines over the C interface, so
// the library's binary interface is scrnconv.h alone, whatever C++ standard
// library a program uses. Needs C++20.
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
#include <new>
#include <span>
#include <vector>

namespace scrnconv {

inline constexpr int kWidth = SCRNCONV_WIDTH;
inline constexpr int kHeight = SCRNCONV_HEIGHT;
inline constexpr std::size_t kPixels = SCRNCONV_PIXELS;
inline constexpr std::size_t kRgbSize = SCRNCONV_RGB_SIZE;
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
    // Besides the C interface's cases: pack with other than kPixels bytes,
    // and a ScreenReader asked for its picture twice.
    invalid_argument = SCRNCONV_INVALID_ARGUMENT,
    read_error = SCRNCONV_READ_ERROR,
    not_in_palette = SCRNCONV_NOT_IN_PALETTE,
};

inline const char* status_text(Status status) noexcept {
    return scrnconv_status_text(static_cast<scrnconv_status>(status));
}
inline const char* version() noexcept { return scrnconv_version(); }
inline unsigned long version_number() noexcept { return scrnconv_version_number(); }

using ByteSpan = std::span<const std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;

// Fixed-size views of the buffers the conversions fill.
using PixelsOut = std::span<std::uint8_t, kPixels>;
using PixelsIn = std::span<const std::uint8_t, kPixels>;
using RgbIn = std::span<const std::uint8_t, kRgbSize>;
using BmpOut = std::span<std::uint8_t, kBmpSize>;
using ScreenOut = std::span<std::uint8_t, kScreenMaxSize>;

// A conversion's outcome and, when the status is ok, its bytes.
template <class T>
struct Result {
    Status status = Status::ok;
    T value{};
    explicit operator bool() const noexcept { return status == Status::ok; }
};

namespace detail {

inline Status status_of(scrnconv_status status) noexcept { return static_cast<Status>(status); }

// A vector of the given size; false when it can't be had.
inline bool make_bytes(Bytes& bytes, std::size_t size) noexcept {
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)
    try {
        bytes.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
#else
    bytes.resize(size);
#endif
    return true;
}

// Runs a conversion into a vector of the largest size it can give, cut to
// the size it gave.
template <class Convert>
Result<Bytes> into_bytes(std::size_t capacity, Convert convert) noexcept {
    Result<Bytes> result;
    if (!make_bytes(result.value, capacity)) return {Status::no_memory, {}};
    std::size_t size = capacity;
    result.status = convert(result.value.data(), size);
    if (result.status != Status::ok) return {result.status, {}};
    result.value.resize(size);
    return result;
}

} // namespace detail

// ---- In memory, into the caller's buffers ----------------------------------

// -b: a screen file's bytes to the BMP file's.
inline Status screen_to_bmp(ByteSpan screen, BmpOut bmp) noexcept {
    std::size_t size = 0;
    return detail::status_of(scrnconv_screen_to_bmp(screen.data(), screen.size(), bmp.data(), bmp.size(), &size));
}
// -f: a BMP file's bytes to the screen file's; size is how many of screen's
// bytes it is.
inline Status bmp_to_screen(ByteSpan bmp, ScreenOut screen, std::size_t& size) noexcept {
    return detail::status_of(scrnconv_bmp_to_screen(bmp.data(), bmp.size(), screen.data(), screen.size(), &size));
}
// A screen file's picture as colour numbers, and colour numbers packed.
inline Status unpack(ByteSpan screen, PixelsOut pixels) noexcept {
    return detail::status_of(scrnconv_unpack(screen.data(), screen.size(), pixels.data()));
}
inline Status pack(PixelsIn pixels, ScreenOut screen, std::size_t& size) noexcept {
    return detail::status_of(scrnconv_pack(pixels.data(), screen.data(), screen.size(), &size));
}
// Colour numbers as the BMP file -b writes, and a BMP file as -f reads it.
inline Status pixels_to_bmp(PixelsIn pixels, BmpOut bmp) noexcept {
    std::size_t size = 0;
    return detail::status_of(scrnconv_pixels_to_bmp(pixels.data(), bmp.data(), bmp.size(), &size));
}
inline Status bmp_to_pixels(ByteSpan bmp, PixelsOut pixels) noexcept {
    return detail::status_of(scrnconv_bmp_to_pixels(bmp.data(), bmp.size(), pixels.data()));
}
// Red, green, blue colours to colour numbers by scrnconv_rgb_to_pixels's
// rule; changed is how many were none of the 16.
inline Status rgb_to_pixels(RgbIn rgb, bool nearest, PixelsOut pixels, std::size_t& changed) noexcept {
    return detail::status_of(scrnconv_rgb_to_pixels(rgb.data(), nearest ? 1 : 0, pixels.data(), &changed));
}
// True when the bytes begin as a BMP file (scrnconv_is_bmp).
inline bool is_bmp(ByteSpan bytes) noexcept { return scrnconv_is_bmp(bytes.data(), bytes.size()) != 0; }

// ---- In memory, returning the bytes -----------------------------------------

inline Result<Bytes> screen_to_bmp(ByteSpan screen) noexcept {
    return detail::into_bytes(kBmpSize, [&](std::uint8_t* out, std::size_t& size) {
        return detail::status_of(scrnconv_screen_to_bmp(screen.data(), screen.size(), out, kBmpSize, &size));
    });
}
inline Result<Bytes> bmp_to_screen(ByteSpan bmp) noexcept {
    return detail::into_bytes(kScreenMaxSize, [&](std::uint8_t* out, std::size_t& size) {
        return detail::status_of(scrnconv_bmp_to_screen(bmp.data(), bmp.size(), out, kScreenMaxSize, &size));
    });
}
inline Result<Bytes> unpack(ByteSpan screen) noexcept {
    return detail::into_bytes(kPixels, [&](std::uint8_t* out, std::size_t&) {
        return detail::status_of(scrnconv_unpack(screen.data(), screen.size(), out));
    });
}
// invalid_argument unless pixels holds kPixels bytes.
inline Result<Bytes> pack(ByteSpan pixels) noexcept {
    if (pixels.size() != kPixels) return {Status::invalid_argument, {}};
    return detail::into_bytes(kScreenMaxSize, [&](std::uint8_t* out, std::size_t& size) {
        return detail::status_of(scrnconv_pack(pixels.data(), out, kScreenMaxSize, &size));
    });
}

// The palette of the BMP files -b writes: red, green, blue of colour 0 first.
inline std::span<const std::uint8_t, kPaletteSize> palette() noexcept {
    return std::span<const std::uint8_t, kPaletteSize>(scrnconv_palette(), kPaletteSize);
}

// ---- From a byte source -------------------------------------------------------

// An input read in chunks: a file, a pipe, a buffer. A read error is kept
// apart from the end of the input, so that a failing disk is never taken for
// a short file.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The next bytes of the input, valid until the next call; empty at the
    // end of the input and after a read error. A source should hand out what
    // it has as soon as it has it, not wait to fill a buffer.
    virtual ByteSpan next_chunk() noexcept = 0;
    // True once a read has failed for any reason other than the end.
    [[nodiscard]] virtual bool failed() const noexcept = 0;
    // Goes to an absolute offset; false where the input can't seek. The
    // conversions read every input straight through and never call it; it
    // stays so that sources written for 1.x (CHANGELOG.md) still compile.
    virtual bool seek(std::uint64_t) noexcept { return false; }
};

// The bytes of a buffer that the caller keeps alive, in one chunk.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(ByteSpan bytes) noexcept : bytes_(bytes) {}
    ByteSpan next_chunk() noexcept override {
        const ByteSpan rest = bytes_.subspan(position_);
        position_ = bytes_.size();
        return rest;
    }
    [[nodiscard]] bool failed() const noexcept override { return false; }
    bool seek(std::uint64_t offset) noexcept override {
        position_ = offset < bytes_.size() ? static_cast<std::size_t>(offset) : bytes_.size();
        return true;
    }

private:
    ByteSpan bytes_;
    std::size_t position_ = 0;
};

namespace detail {

// Owns a reader of the C interface.
template <class Reader, void (*Free)(Reader*)>
class OwnedReader {
public:
    explicit OwnedReader(Reader* reader) noexcept : reader_(reader) {}
    ~OwnedReader() { Free(reader_); }
    OwnedReader(const OwnedReader&) = delete;
    OwnedReader& operator=(const OwnedReader&) = delete;
    [[nodiscard]] Reader* get() const noexcept { return reader_; }

private:
    Reader* reader_;
};
using OwnedScreenReader = OwnedReader<scrnconv_screen_reader, scrnconv_screen_reader_free>;
using OwnedBmpReader = OwnedReader<scrnconv_bmp_reader, scrnconv_bmp_reader_free>;

// Feeds the source's chunks to a reader until it is done, the input ends,
// or (when enough is not 0) that many bytes have been fed; read_error when
// the source fails first, else the feeding's own status.
template <class Reader, class Feed, class Done>
Status feed_from(ByteSource& source, Reader* reader, Feed feed, Done done, std::size_t* fed = nullptr,
                 std::size_t enough = 0) noexcept {
    while (done(reader) == 0 && (enough == 0 || *fed < enough)) {
        const ByteSpan chunk = source.next_chunk();
        if (chunk.empty()) return source.failed() ? Status::read_error : Status::ok;
        std::size_t used = 0;
        const Status status = status_of(feed(reader, chunk.data(), chunk.size(), &used));
        if (fed != nullptr) *fed += used;
        if (status != Status::ok) return status;
    }
    return Status::ok;
}

// A BMP file from a source, up to its rows, into a reader.
inline Status read_bmp_from(ByteSource& source, OwnedBmpReader& reader) noexcept {
    if (reader.get() == nullptr) return Status::no_memory;
    return feed_from(source, reader.get(), scrnconv_bmp_reader_feed, scrnconv_bmp_reader_done);
}

} // namespace detail

// -f from a source: reads the BMP file's headers and rows and nothing after
// them (a pipe works). A read error gives read_error. The output may lie in
// the source's own buffer: the rows are read in full before it is written.
inline Status bmp_to_screen(ByteSource& bmp, ScreenOut screen, std::size_t& size) noexcept {
    detail::OwnedBmpReader reader(scrnconv_bmp_reader_create());
    const Status status = detail::read_bmp_from(bmp, reader);
    if (status != Status::ok) return status;
    return detail::status_of(scrnconv_bmp_reader_screen(reader.get(), screen.data(), screen.size(), &size));
}
// The same, and whether the file's palette changes the colours of the pixel
// values it uses (scrnconv_bmp_palette_changes), for a warning.
inline Status bmp_to_screen(ByteSource& bmp, ScreenOut screen, std::size_t& size, bool& palette_changes) noexcept {
    palette_changes = false;
    detail::OwnedBmpReader reader(scrnconv_bmp_reader_create());
    const Status status = detail::read_bmp_from(bmp, reader);
    if (status != Status::ok) return status;
    const Status packed =
        detail::status_of(scrnconv_bmp_reader_screen(reader.get(), screen.data(), screen.size(), &size));
    palette_changes = packed == Status::ok && scrnconv_bmp_reader_palette_changes(reader.get()) != 0;
    return packed;
}
inline Status bmp_to_pixels(ByteSource& bmp, PixelsOut pixels) noexcept {
    detail::OwnedBmpReader reader(scrnconv_bmp_reader_create());
    const Status status = detail::read_bmp_from(bmp, reader);
    if (status != Status::ok) return status;
    return detail::status_of(scrnconv_bmp_reader_pixels(reader.get(), pixels.data()));
}

// -b from a source, in two steps, for a front end that reports between them
// (the program prints "Decompressing..." once the size field is read). The
// reader reads nothing past the run in which the picture's fourth plane
// ends, so an endless input (/dev/zero) is no problem.
class ScreenReader {
public:
    // Takes the working memory; read_size_field says when it couldn't.
    explicit ScreenReader(ByteSource& source) noexcept : source_(source) {}

    // no_memory when the working memory couldn't be had; else reads the
    // four bytes of the size field, fewer at the end of the input
    // (read_error).
    Status read_size_field() noexcept {
        if (size_field_read_) return status_;
        size_field_read_ = true;
        if (reader_.get() == nullptr) return status_ = Status::no_memory;
        return status_ = feed(kSizeFieldBytes);
    }
    // The rest of the file (after the size field, read first if it wasn't),
    // as the BMP file's bytes or as colour numbers: ok, no_memory or
    // read_error. One of them, once: a second call is invalid_argument. The
    // output may lie in the source's own buffer: the source is read no more
    // once the output is written.
    Status read_bmp(BmpOut bmp) noexcept {
        const Status status = read_runs();
        if (status != Status::ok) return status;
        std::size_t size = 0;
        return detail::status_of(scrnconv_screen_reader_bmp(reader_.get(), bmp.data(), bmp.size(), &size));
    }
    Status read_pixels(PixelsOut pixels) noexcept {
        const Status status = read_runs();
        if (status != Status::ok) return status;
        return detail::status_of(scrnconv_screen_reader_pixels(reader_.get(), pixels.data()));
    }

private:
    static constexpr std::size_t kSizeFieldBytes = 4;

    Status feed(std::size_t enough) noexcept {
        return detail::feed_from(source_, reader_.get(), scrnconv_screen_reader_feed, scrnconv_screen_reader_done,
                                 &fed_, enough);
    }
    Status read_runs() noexcept {
        if (const Status status = read_size_field(); status != Status::ok) return status;
        // The runs are gone once read.
        if (runs_read_) return Status::invalid_argument;
        runs_read_ = true;
        return feed(0);
    }

    ByteSource& source_;
    detail::OwnedScreenReader reader_{scrnconv_screen_reader_create()};
    std::size_t fed_ = 0;
    Status status_ = Status::ok;
    bool size_field_read_ = false;
    bool runs_read_ = false;
};

} // namespace scrnconv
