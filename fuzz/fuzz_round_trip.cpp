// SPDX-License-Identifier: MIT
// libFuzzer target: check_round_trip (see tests/support/properties.hpp) on every input.
#include "properties.hpp"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string broken = scrnconv::fuzzing::check_round_trip({data, size});
    if (!broken.empty()) {
        std::fprintf(stderr, "check_round_trip: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
