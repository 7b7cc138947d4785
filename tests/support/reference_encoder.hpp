// SPDX-License-Identifier: MIT
// The run search done the plain way, a byte at a time with a literal start,
// a streak start and a scan position, as the packing describes it. The fast
// encoder must write exactly these bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace scrnconv::testing {

// The runs of one plane of any length (at least one byte).
std::vector<std::uint8_t> reference_encode_plane(const std::uint8_t* plane, std::size_t size);

} // namespace scrnconv::testing
