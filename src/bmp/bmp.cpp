// SPDX-License-Identifier: MIT
// Reading and writing 4-bit BMP files; the layout is described in bmp.hpp.
#include "bmp/bmp.hpp"

#include "io/little_endian.hpp"

#include <algorithm>
#include <cstring>

namespace scrnconv {
namespace {

constexpr std::uint32_t kInfoHeaderBytes = 40;
// The storage a picture could have on the 32-bit system the format comes
// from: each block's size is a signed 32-bit number.
constexpr std::int64_t kMostStorage = INT32_MAX;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A file of another size is refused on what it declares: as not a 16-colour
// file when the declared picture's storage could not be had there (its
// pixel block, rows of floor((2 x width + 3) / 4) bytes, or its table of a
// 4-byte start for each row), else as of the wrong size. The same answer on
// every machine, and nothing reserved for it.
scrnconv_bmp_refusal refusal_of_size(std::int32_t width, std::int32_t height) {
    const std::int64_t pixel_block = floor_div(2 * std::int64_t{width} + 3, 4) * height;
    const std::int64_t row_table = 4 * std::int64_t{height};
    if (pixel_block < 0 || pixel_block > kMostStorage || row_table > kMostStorage) return SCRNCONV_BMP_TOO_LARGE;
    return SCRNCONV_BMP_OTHER_SIZE;
}

} // namespace

scrnconv_bmp_refusal bmp_refusal(const std::uint8_t* h) noexcept {
    if (h[0] != 'B' || h[1] != 'M') return SCRNCONV_BMP_NO_SIGNATURE;
    const auto width = static_cast<std::int32_t>(load_u32(h + 18));
    const auto height = static_cast<std::int32_t>(load_u32(h + 22));
    if (load_u16(h + 26) != 1) return SCRNCONV_BMP_PLANES;
    if (load_u16(h + 28) != 4) return SCRNCONV_BMP_BITS_PER_PIXEL;
    if (load_u32(h + 30) != 0) return SCRNCONV_BMP_COMPRESSED;
    if (height < 0) return SCRNCONV_BMP_TOP_DOWN;
    if (width != SCRNCONV_WIDTH || height != SCRNCONV_HEIGHT) return refusal_of_size(width, height);
    return SCRNCONV_BMP_TAKEN;
}

scrnconv_status check_bmp_headers(const std::uint8_t* h, std::uint32_t& pixel_offset) noexcept {
    switch (bmp_refusal(h)) {
    case SCRNCONV_BMP_TAKEN: break;
    case SCRNCONV_BMP_OTHER_SIZE: return SCRNCONV_WRONG_SIZE;
    default: return SCRNCONV_NOT_16_COLOUR_BMP;
    }
    pixel_offset = load_u32(h + 10);
    return SCRNCONV_OK;
}

void write_bmp_headers(std::uint8_t* h) noexcept {
    std::memset(h, 0, kBmpHeadersBytes);
    h[0] = 'B';
    h[1] = 'M';
    store_u32(h + 2, SCRNCONV_BMP_SIZE);
    store_u32(h + 10, kBmpPixelOffset);
    store_u32(h + 14, kInfoHeaderBytes);
    store_u32(h + 18, SCRNCONV_WIDTH);
    store_u32(h + 22, SCRNCONV_HEIGHT);
    store_u16(h + 26, 1);
    store_u16(h + 28, 4);
    store_u32(h + 34, kBmpRowsBytes);
    std::memcpy(h + kBmpHeadersBytes, kBmpPalette.data(), kBmpPalette.size());
}

bool is_bmp(const std::uint8_t* bytes, std::size_t size) noexcept {
    // The sizes of the information headers BMP files have had: OS/2 1.x,
    // Windows 3, the two unofficial ones with bit masks, OS/2 2.x, 4 and 5.
    constexpr std::uint32_t kInfoSizes[] = {12, 40, 52, 56, 64, 108, 124};
    if (size < 18 || bytes[0] != 'B' || bytes[1] != 'M') return false;
    const std::uint32_t info = load_u32(bytes + 14);
    return std::find(std::begin(kInfoSizes), std::end(kInfoSizes), info) != std::end(kInfoSizes);
}

std::size_t BmpRowReader::feed(const std::uint8_t* bytes, std::size_t size) noexcept {
    std::size_t used = 0;
    if (headers_got_ < kBmpHeadersBytes) {
        const std::size_t take = std::min(kBmpHeadersBytes - headers_got_, size);
        if (take > 0) std::memcpy(headers_ + headers_got_, bytes, take);
        headers_got_ += take;
        used = take;
        if (headers_got_ < kBmpHeadersBytes) return used;
        headers_complete();
    }
    if (done()) return used;
    const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(to_skip_, size - used));
    palette_.take(kBmpHeadersBytes + skipped_, bytes + used, skipped);
    to_skip_ -= skipped;
    skipped_ += skipped;
    used += skipped;
    const std::size_t take = std::min(kBmpRowsBytes - rows_got_, size - used);
    if (take > 0) std::memcpy(rows_.data() + rows_got_, bytes + used, take);
    rows_got_ += take;
    return used + take;
}

void BmpRowReader::headers_complete() noexcept {
    std::uint32_t pixel_offset = 0;
    status_ = check_bmp_headers(headers_, pixel_offset);
    if (status_ != SCRNCONV_OK) return;
    palette_.locate(headers_);
    palette_.take(0, headers_, kBmpHeadersBytes);
    if (pixel_offset >= kBmpHeadersBytes) {
        to_skip_ = pixel_offset - kBmpHeadersBytes;
        return;
    }
    // Rows that begin inside the headers: their first bytes are already
    // here, so no input needs to seek back.
    rows_got_ = kBmpHeadersBytes - pixel_offset;
    std::memcpy(rows_.data(), headers_ + pixel_offset, rows_got_);
}

scrnconv_status BmpRowReader::finish() noexcept {
    if (!ended_) {
        ended_ = true;
        if (headers_got_ < kBmpHeadersBytes) status_ = SCRNCONV_NOT_16_COLOUR_BMP;
        if (status_ == SCRNCONV_OK) std::memset(rows_.data() + rows_got_, 0, kBmpRowsBytes - rows_got_);
    }
    return status_;
}

} // namespace scrnconv
