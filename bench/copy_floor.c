/* SPDX-License-Identifier: MIT */
/* The least that a converting process does, to time scrnconv against: open
   the input, read it, create (or empty) the output and write as many bytes
   as the conversion writes, then end. bench/process builds it as scrnconv is
   built, linked statically.

     copy_floor IN OUT SIZE */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

static unsigned char buffer[65536];

int main(int argc, char **argv) {
    size_t size;
    ssize_t got;
    int in;
    int out;
    if (argc != 4) return 2;
    size = (size_t)strtoul(argv[3], NULL, 10);
    if (size > sizeof buffer) return 2;
    in = open(argv[1], O_RDONLY);
    if (in < 0) return 1;
    while ((got = read(in, buffer, sizeof buffer)) > 0) {
    }
    close(in);
    out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) return 1;
    if (write(out, buffer, size) != (ssize_t)size) return 1;
    return close(out) == 0 ? 0 : 1;
}
