// SPDX-License-Identifier: MIT
// What kind of picture file bytes begin, by its signature: -b refuses the
// other kinds a user may give it by mistake, rather than unpack them as
// noise. The screen file has no signature of its own, so any other bytes
// are one.
#pragma once

#include "scrnconv/scrnconv.h"

#include <cstddef>
#include <cstdint>

namespace scrnconv {

scrnconv_file_kind file_kind_of(const std::uint8_t* bytes, std::size_t size) noexcept;
const char* file_kind_name(scrnconv_file_kind kind) noexcept;

} // namespace scrnconv
