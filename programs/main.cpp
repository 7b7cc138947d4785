// SPDX-License-Identifier: MIT
// scrnconv: converts 320 x 200, 16-colour pictures between screen files and
// 4-bit BMP files. The front end only checks the words, picks the conversion
// and passes its result on as the exit status.
#include "convert.hpp"

#include <cstdio>

namespace {

constexpr const char* kUsage =
    "Use: SCRNCONV -b finale.qz? output.bmp\n"
    "  or SCRNCONV -f input.bmp finale.qz?\n"
    "\n"
    "You can also use this util for changing\n"
    "preview1.qz1 and preview2.qz1\n"
    "\n";

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whole-word comparison in which only the letters A-Z ignore case.
bool is_option(const char* word, const char* option) {
    for (; *word != '\0' && *option != '\0'; ++word, ++option) {
        if (lower_ascii(*word) != lower_ascii(*option)) return false;
    }
    return *word == '\0' && *option == '\0';
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs(kUsage, stdout);
        return 1;
    }
    const bool unpack = is_option(argv[1], "-b");
    if (!unpack && !is_option(argv[1], "-f")) {
        std::printf("Invalid parameter %s!\n", argv[1]);
        return 1;
    }
    // A word too many is a slip that would cost a file: a pattern the shell
    // turned into several names (the usage's own finale.qz?), or a name
    // with an unquoted space, whose first half would be taken as the input
    // and the second as the output.
    if (argc > 4) {
        std::fputs("Too many parameters, give one input and one output!\n", stdout);
        return 1;
    }
    return unpack ? scrnconv::program::decompress_screen(argv[2], argv[3])
                  : scrnconv::program::compress_screen(argv[2], argv[3]);
}
