// SPDX-License-Identifier: MIT
// The screen file: one 320 x 200, 16-colour picture as four bit-planes,
// run-length coded.
//
//   offset 0, 4 bytes   size field: signed 32-bit little-endian, the number of
//                       bytes that the runs unpack to; each plane is a quarter
//                       of it (2 x size bits). Written as 32768.
//   offset 4 ...        runs, to the end of the file; no count, no end marker:
//     0x80-0xFF  literal run: (control & 0x7F) + 1 bytes follow (1-128)
//     0x00-0x7F  repeat run:  one value byte follows, repeated control + 3
//                             times (3-130)
//
// The unpacked bytes form one bit stream, bit 7 of each byte first. Plane p
// (bit p of every colour number) is bits p x 2 x size up to (p + 1) x 2 x size
// of it. Bit k of a plane is pixel (k mod 320, k div 320): the first 64000
// bits (8000 bytes, 40 a row) are the picture, the rest is plane padding
// below it. Runs may cross plane boundaries. A size field of 0 or less makes
// every bit a plane of its own.
//
// As written: size 32768, and for each plane its 8000 bytes as runs that
// begin and end within it, then the padding 0x7D 0x00 0x3D 0x00 (128 and 64
// zero bytes) to make the plane 8192 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scrnconv {

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 200;
constexpr int kPlaneCount = 4;
constexpr std::size_t kPlaneRowBytes = kScreenWidth / 8;
constexpr std::size_t kPlaneBytes = kPlaneRowBytes * kScreenHeight; // 8000
constexpr std::size_t kPlanesBytes = kPlaneBytes * kPlaneCount;     // 32000
constexpr std::int64_t kPlanePictureBits = std::int64_t{kPlaneBytes} * 8;

constexpr std::size_t kSizeFieldBytes = 4;
constexpr std::int32_t kWrittenSizeField = 32768;

constexpr std::uint8_t kLiteralFlag = 0x80;
constexpr std::size_t kMaxLiteralRun = 128;
constexpr std::size_t kMinRepeatRun = 3;
constexpr std::size_t kMaxRepeatRun = 130;
constexpr std::size_t kMaxRunBytes = kMaxRepeatRun;

constexpr std::uint8_t kPlanePadding[] = {0x7D, 0x00, 0x3D, 0x00};

// The longest file the encoder writes: every plane as literal runs only.
constexpr std::size_t kMaxPlaneRunBytes = kPlaneBytes + (kPlaneBytes + kMaxLiteralRun - 1) / kMaxLiteralRun; // 8063
constexpr std::size_t kMaxScreenFileBytes =
    kSizeFieldBytes + kPlaneCount * (kMaxPlaneRunBytes + sizeof kPlanePadding); // 32272

} // namespace scrnconv
