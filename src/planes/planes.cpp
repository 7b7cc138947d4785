// SPDX-License-Identifier: MIT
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
void packed_to_planes_tail(const std::uint8_t* packed, std::int64_t i, std::int64_t plane_bytes, std::uint8_t* planes) {
    for (; i < plane_bytes; ++i) {
        const std::uint8_t* four = packed + 4 * i;
        const std::uint32_t gathered =
            kGather[four[0]] << 6 | kGather[four[1]] << 4 | kGather[four[2]] << 2 | kGather[four[3]];
        for (int plane = 0; plane < kPlaneCount; ++plane) {
            planes[plane * plane_bytes + i] = static_cast<std::uint8_t>(gathered >> (8 * plane));
        }
    }
}

// The whole groups of four blocks, where the table has a wide form;
// returns the plane bytes done.
std::int64_t wide_packed_to_planes(const Kernels& kernels, const std::uint8_t* packed, const PackedLayout& layout,
                                   std::uint8_t* planes) {
    if (kernels.packed_to_planar_wide == nullptr) return 0;
    kernels.packed_to_planar_wide(packed, layout, planes);
    return layout.plane_bytes / 32 * 32;
}

std::int64_t wide_planes_to_packed(const Kernels& kernels, const std::uint8_t* planes, std::uint8_t* packed,
                                   const PackedLayout& layout) {
    if (kernels.planar_to_packed_wide == nullptr) return 0;
    kernels.planar_to_packed_wide(planes, packed, layout);
    return layout.plane_bytes / 32 * 32;
}

// The screen's rows bottom up, two rows at a time: the five blocks of a row
// lie side by side in both forms, and the next row is 40 plane bytes on and
// one packed row back.
constexpr std::ptrdiff_t kScreenPlaneRow = 40;
constexpr std::ptrdiff_t kScreenPackedRow = 160;
bool is_screen_bottom_up(const PackedLayout& layout) {
    return layout.bottom_up && layout.row_bytes == kScreenPackedRow &&
           4 * layout.plane_bytes % (2 * kScreenPackedRow) == 0;
}

template <bool ToPlanes>
void convert_screen_bottom_up(const std::uint8_t* from, std::uint8_t* to, std::int64_t plane_bytes) {
    const auto stride = static_cast<std::ptrdiff_t>(plane_bytes);
    const std::ptrdiff_t rows = 4 * stride / kScreenPackedRow;
    for (std::ptrdiff_t r = 0; r < rows; r += 2) {
        for (std::ptrdiff_t c = 0; c < 5; ++c) {
            const std::ptrdiff_t plane_at = kScreenPlaneRow * r + 8 * c;
            const std::ptrdiff_t packed_at = (rows - 1 - r) * kScreenPackedRow + 32 * c;
            if constexpr (ToPlanes) {
                packed_to_planar<2, kScreenPlaneRow, -kScreenPackedRow>(from + packed_at, to + plane_at, stride);
            } else {
                planar_to_packed<2, kScreenPlaneRow, -kScreenPackedRow>(from + plane_at, stride, to + packed_at);
            }
        }
    }
}

} // namespace

void packed_to_planes(const Kernels& kernels, const std::uint8_t* packed, const PackedLayout& layout,
                      std::uint8_t* planes) noexcept {
    const std::int64_t plane_bytes = layout.plane_bytes;
    const auto stride = static_cast<std::ptrdiff_t>(plane_bytes);
    std::int64_t i = wide_packed_to_planes(kernels, packed, layout, planes);
    if (i == 0 && is_screen_bottom_up(layout)) {
        convert_screen_bottom_up<true>(packed, planes, plane_bytes);
        return;
    }
    BlockWalk walk(layout, i / 8);
    if (!layout.bottom_up) {
        constexpr std::int64_t kStep = 8 * kTransposeBlocks;
        for (; i + kStep <= plane_bytes; i += kStep) {
            packed_to_planar<kTransposeBlocks>(packed + 4 * i, planes + i, stride);
        }
        walk = BlockWalk(layout, i / 8);
    }
    for (; i + 8 <= plane_bytes; i += 8, walk.next()) packed_to_planar<1>(packed + walk.offset(), planes + i, stride);
    packed_to_planes_tail(packed, i, plane_bytes, planes);
}

void planes_to_packed(const Kernels& kernels, const std::uint8_t* planes, std::uint8_t* packed,
                      const PackedLayout& layout) noexcept {
    const std::int64_t plane_bytes = layout.plane_bytes;
    const auto stride = static_cast<std::ptrdiff_t>(plane_bytes);
    std::int64_t i = wide_planes_to_packed(kernels, planes, packed, layout);
    if (i == 0 && is_screen_bottom_up(layout)) {
        convert_screen_bottom_up<false>(planes, packed, plane_bytes);
        return;
    }
    BlockWalk walk(layout, i / 8);
    if (!layout.bottom_up) {
        constexpr std::int64_t kStep = 8 * kTransposeBlocks;
        for (; i + kStep <= plane_bytes; i += kStep) {
            planar_to_packed<kTransposeBlocks>(planes + i, stride, packed + 4 * i);
        }
        walk = BlockWalk(layout, i / 8);
    }
    for (; i + 8 <= plane_bytes; i += 8, walk.next()) planar_to_packed<1>(planes + i, stride, packed + walk.offset());
}

} // namespace scrnconv
