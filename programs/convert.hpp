// SPDX-License-Identifier: MIT
// The two conversions by file name, as the command line runs them: each
// prints its progress and its failures, one line each, and returns the exit
// status (0 done, 1 failed).
#pragma once

namespace scrnconv::program {

// Screen file -> 4-bit BMP file ("-b").
int decompress_screen(const char* input_name, const char* output_name);
// 320 x 200 4-bit BMP file -> screen file ("-f").
int compress_screen(const char* input_name, const char* output_name);

} // namespace scrnconv::program
