/* SPDX-License-Identifier: MIT */
/* The least that -b does with a long input, to time it against: open the
   input and read it to its end as scrnconv reads it (three reads of 32 KiB,
   then reads of LARGE bytes, 1 MiB unless given), then end. bench/long_input
   builds it as scrnconv is built, linked statically.

     read_floor IN [LARGE] */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv) {
    const size_t small = 32768;
    size_t large = 1048576;
    unsigned char *buffer;
    int in;
    int reads = 0;
    ssize_t got;
    if (argc < 2 || argc > 3) return 2;
    if (argc == 3) large = (size_t)strtoul(argv[2], NULL, 10);
    buffer = malloc(large > small ? large : small);
    if (buffer == NULL) return 1;
    in = open(argv[1], O_RDONLY);
    if (in < 0) return 1;
    while ((got = read(in, buffer, reads < 3 ? small : large)) > 0) ++reads;
    free(buffer);
    return got == 0 && close(in) == 0 ? 0 : 1;
}
