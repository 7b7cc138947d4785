// The two conversions, by file name. They are the only code that prints:
// one line of progress or failure on standard output, and the exit status as
// their result (0 done, 1 failed).
#pragma once

namespace scrnconv {

// Screen file -> 4-bit BMP file ("-b").
int decompress_screen(const char* input_name, const char* output_name);
// 320 x 200 4-bit BMP file -> screen file ("-f").
int compress_screen(const char* input_name, const char* output_name);

} // namespace scrnconv
