// SPDX-License-Identifier: MIT
// The one place that calls calloc and free (see zeroed_block.hpp).
#include "zeroed_block.hpp"

#include <cstdint>
#include <cstdlib>

namespace scrnconv {

std::optional<ZeroedBlock> ZeroedBlock::allocate(std::int64_t size) noexcept {
    if (size < 0 || static_cast<std::uint64_t>(size) > PTRDIFF_MAX) return std::nullopt;
    if (size == 0) return ZeroedBlock(nullptr, 0);
    void* bytes = std::calloc(static_cast<std::size_t>(size), 1);
    if (bytes == nullptr) return std::nullopt;
    return ZeroedBlock(static_cast<std::uint8_t*>(bytes), size);
}

void ZeroedBlock::Release::operator()(std::uint8_t* bytes) const noexcept { std::free(bytes); }

} // namespace scrnconv
