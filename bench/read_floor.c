/* SPDX-License-Identifier: MIT */
/* The least that -b does with a long input, to time it against: open the
   input and read it to its end in reads of the size scrnconv makes, then
   end. bench/long_input builds it as scrnconv is built, linked statically.

     read_floor IN [READ_BYTES] */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv) {
    size_t size = 32768;
    unsigned char *buffer;
    int in;
    ssize_t got;
    if (argc < 2 || argc > 3) return 2;
    if (argc == 3) size = (size_t)strtoul(argv[2], NULL, 10);
    buffer = malloc(size);
    if (buffer == NULL) return 1;
    in = open(argv[1], O_RDONLY);
    if (in < 0) return 1;
    while ((got = read(in, buffer, size)) > 0) {
    }
    free(buffer);
    return got == 0 && close(in) == 0 ? 0 : 1;
}
