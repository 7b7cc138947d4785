// SPDX-License-Identifier: MIT
#include "bmp/file_kind.hpp"

#include "bmp/bmp.hpp"

#include <cstring>

namespace scrnconv {
namespace {

// Names a file's kind by comparing its first bytes with known signatures in turn: the first match
// decides, and what matches none, even input too short for a signature, is a screen file.
bool begins(const std::uint8_t* bytes, std::size_t size, const char* signature, std::size_t length,
            std::size_t at = 0) {
    return size >= at + length && std::memcmp(bytes + at, signature, length) == 0;
}

} // namespace

scrnconv_file_kind file_kind_of(const std::uint8_t* bytes, std::size_t size) noexcept {
    if (is_bmp(bytes, size)) return SCRNCONV_FILE_BMP;
    if (begins(bytes, size, "\x89PNG\r\n\x1A\n", 8)) return SCRNCONV_FILE_PNG;
    if (begins(bytes, size, "GIF87a", 6) || begins(bytes, size, "GIF89a", 6)) return SCRNCONV_FILE_GIF;
    if (begins(bytes, size, "\xFF\xD8\xFF", 3)) return SCRNCONV_FILE_JPEG;
    // RIFF holds other formats too, so the name at offset 8, after the 4-byte size, decides.
    if (begins(bytes, size, "RIFF", 4) && begins(bytes, size, "WEBP", 4, 8)) return SCRNCONV_FILE_WEBP;
    // The length is passed because these signatures contain a zero byte, where strlen would stop.
    if (begins(bytes, size, "II*\0", 4) || begins(bytes, size, "MM\0*", 4)) return SCRNCONV_FILE_TIFF;
    return SCRNCONV_FILE_SCREEN;
}

const char* file_kind_name(scrnconv_file_kind kind) noexcept {
    switch (kind) {
    case SCRNCONV_FILE_SCREEN: return "screen";
    case SCRNCONV_FILE_BMP: return "BMP";
    case SCRNCONV_FILE_PNG: return "PNG";
    case SCRNCONV_FILE_GIF: return "GIF";
    case SCRNCONV_FILE_JPEG: return "JPEG";
    case SCRNCONV_FILE_WEBP: return "WebP";
    case SCRNCONV_FILE_TIFF: return "TIFF";
    }
    // For a value that no case names, so the result is never null.
    return "unknown";
}

} // namespace scrnconv
