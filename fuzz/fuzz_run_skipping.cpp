// SPDX-License-Identifier: MIT
// libFuzzer target: check_run_skipping (see tests/support/properties.hpp) on every input.
#include "properties.hpp"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string broken = scrnconv::fuzzing::check_run_skipping({data, size});
    if (!broken.empty()) {
        std::fprintf(stderr, "check_run_skipping: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
