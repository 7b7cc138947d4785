// Whole pictures between packed rows and planes, block by block.
#include "planes/planes.hpp"

#include <array>

namespace scrnconv {
namespace {

constexpr int kPlaneCount = 4;

// For each packed byte (two pixels), the bit of each in every plane: plane p
// in byte p of the word, the even pixel in bit 1, the odd one in bit 0.
constexpr std::array<std::uint32_t, 256> make_gather_table() {
    std::array<std::uint32_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        for (unsigned plane = 0; plane < kPlaneCount; ++plane) {
            const unsigned even = (byte >> (4 + plane)) & 1u;
            const unsigned odd = (byte >> plane) & 1u;
            table[byte] |= (even << 1 | odd) << (8 * plane);
        }
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> kGather = make_gather_table();

// Plane bytes from i on that make no whole block: four packed bytes each.
void packed_to_planes_tail(const std::uint8_t* packed, std::int64_t i, std::int64_t plane_bytes,
                           std::uint8_t* planes) {
    for (; i < plane_bytes; ++i) {
        const std::uint8_t* four = packed + 4 * i;
        const std::uint32_t gathered =
            kGather[four[0]] << 6 | kGather[four[1]] << 4 | kGather[four[2]] << 2 | kGather[four[3]];
        for (int plane = 0; plane < kPlaneCount; ++plane) {
            planes[plane * plane_bytes + i] = static_cast<std::uint8_t>(gathered >> (8 * plane));
        }
    }
}

// Where the AVX2 code leaves off: the plane bytes it converted.
std::int64_t avx2_part(std::int64_t plane_bytes) {
#if SCRNCONV_HAVE_AVX2_TRANSPOSE
    if (have_avx2()) return plane_bytes / 32 * 32;
#endif
    (void)plane_bytes;
    return 0;
}

} // namespace

void packed_to_planes(const std::uint8_t* packed, const PackedLayout& layout, std::uint8_t* planes) noexcept {
    const std::int64_t plane_bytes = layout.plane_bytes;
    std::int64_t i = avx2_part(plane_bytes);
#if SCRNCONV_HAVE_AVX2_TRANSPOSE
    if (i > 0) packed_to_planar_avx2(packed, layout, planes);
#endif
    constexpr std::int64_t kStep = 8 * kTransposeBlocks;
    for (; i + kStep <= plane_bytes; i += kStep) {
        const std::uint8_t* blocks[kTransposeBlocks];
        for (std::size_t b = 0; b < kTransposeBlocks; ++b) {
            blocks[b] = packed + layout.block_offset(i / 8 + static_cast<std::int64_t>(b));
        }
        packed_to_planar(blocks, planes + i, plane_bytes);
    }
    for (; i + 8 <= plane_bytes; i += 8) {
        const std::uint8_t* block[1] = {packed + layout.block_offset(i / 8)};
        packed_to_planar(block, planes + i, plane_bytes);
    }
    packed_to_planes_tail(packed, i, plane_bytes, planes);
}

void planes_to_packed(const std::uint8_t* planes, std::uint8_t* packed, const PackedLayout& layout) noexcept {
    const std::int64_t plane_bytes = layout.plane_bytes;
    std::int64_t i = avx2_part(plane_bytes);
#if SCRNCONV_HAVE_AVX2_TRANSPOSE
    if (i > 0) planar_to_packed_avx2(planes, packed, layout);
#endif
    constexpr std::int64_t kStep = 8 * kTransposeBlocks;
    for (; i + kStep <= plane_bytes; i += kStep) {
        std::uint8_t* blocks[kTransposeBlocks];
        for (std::size_t b = 0; b < kTransposeBlocks; ++b) {
            blocks[b] = packed + layout.block_offset(i / 8 + static_cast<std::int64_t>(b));
        }
        planar_to_packed(planes + i, plane_bytes, blocks);
    }
    for (; i + 8 <= plane_bytes; i += 8) {
        std::uint8_t* block[1] = {packed + layout.block_offset(i / 8)};
        planar_to_packed(planes + i, plane_bytes, block);
    }
}

} // namespace scrnconv
