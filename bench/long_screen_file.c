/* SPDX-License-Identifier: MIT */
/* A long screen file for bench/long_input: the size field 2147483647, whose
   planes of 2^32 bits the picture ends long before, then random runs (a
   fixed generator, so every run of the benchmark reads the same bytes) to
   the given number of MiB.

     long_screen_file MIB OUT */
#include <stdio.h>
#include <stdlib.h>

static unsigned state = 5;
static unsigned next_byte(void) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0xFF;
}

int main(int argc, char **argv) {
    static unsigned char run[1 + 128];
    unsigned long long want;
    unsigned long long written = 4;
    FILE *out;
    if (argc != 3) return 2;
    want = 4 + (strtoull(argv[1], NULL, 10) << 20);
    out = fopen(argv[2], "wb");
    if (out == NULL) return 1;
    fwrite("\xFF\xFF\xFF\x7F", 1, 4, out);
    while (written < want) {
        const unsigned control = next_byte();
        const unsigned data = (control & 0x80) ? (control & 0x7F) + 1 : 1;
        run[0] = (unsigned char)control;
        for (unsigned k = 0; k < data; ++k) run[1 + k] = (unsigned char)next_byte();
        fwrite(run, 1, 1 + data, out);
        written += 1 + data;
    }
    return fclose(out) == 0 ? 0 : 1;
}
