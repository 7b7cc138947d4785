/* SPDX-License-Identifier: MIT */
/* What the two batch programs (batch_unpack.c, batch_pack.c) do with files
   as the Python package's batch does: read an input whole, and write an
   output as a new file beside it that is renamed over its name. */
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <sys/types.h>
#include <unistd.h>

/* Up to size bytes of `in`, fewer only at its end; -1 on a failed read. */
static ssize_t read_fully(int in, unsigned char *into, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t now = read(in, into + got, size - got);
        if (now < 0) return -1;
        if (now == 0) break;
        got += (size_t)now;
    }
    return (ssize_t)got;
}

/* The size bytes as the file `output`, through a new file beside it. */
static int replace(const char *output, const unsigned char *bytes, size_t size) {
    char new_file[4096];
    if (snprintf(new_file, sizeof new_file, "%s.scrnconv-unfinished-%ld", output, (long)getpid()) >=
        (int)sizeof new_file)
        return 0;
    int out = open(new_file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) return 0;
    int ok = write(out, bytes, size) == (ssize_t)size;
    ok = close(out) == 0 && ok;
    ok = ok && rename(new_file, output) == 0;
    if (!ok) unlink(new_file);
    return ok;
}
