/* SPDX-License-Identifier: MIT */
/* What "python3 -m scrnconv unpack -o DIR FILE..." does, in C through the
   library, to time the Python package against (bench/python): for each
   screen file, read it, convert it, write the BMP file as a new file beside
   DIR/NAME.bmp and rename it over that name. A screen file longer than one
   read is fed to a reader, as the package does.

     batch_unpack DIR FILE... */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <scrnconv/scrnconv.h>

#include "batch_files.h"

enum { kPiece = 1 << 16 };

static unsigned char piece[kPiece];
static unsigned char bmp[SCRNCONV_BMP_SIZE];

/* The BMP file of the screen file open as `in`, into bmp. */
static int unpack(int in) {
    size_t size;
    ssize_t got = read_fully(in, piece, kPiece);
    if (got < 0) return 0;
    if (got < kPiece) return scrnconv_screen_to_bmp(piece, (size_t)got, bmp, sizeof bmp, &size) == SCRNCONV_OK;
    scrnconv_screen_reader *reader = scrnconv_screen_reader_create();
    if (reader == NULL) return 0;
    while (got > 0 && scrnconv_screen_reader_feed(reader, piece, (size_t)got, NULL) == SCRNCONV_OK &&
           !scrnconv_screen_reader_done(reader))
        got = read_fully(in, piece, kPiece);
    int ok = got >= 0 && scrnconv_screen_reader_bmp(reader, bmp, sizeof bmp, &size) == SCRNCONV_OK;
    scrnconv_screen_reader_free(reader);
    return ok;
}

int main(int argc, char **argv) {
    int failed = 0;
    if (argc < 3) {
        fputs("use: batch_unpack DIR FILE...\n", stderr);
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const char *name = strrchr(argv[i], '/');
        name = name ? name + 1 : argv[i];
        char output[4096];
        int in = open(argv[i], O_RDONLY | O_CLOEXEC);
        int ok = in >= 0 && unpack(in);
        if (in >= 0) close(in);
        ok = ok && snprintf(output, sizeof output, "%s/%s.bmp", argv[1], name) < (int)sizeof output &&
             replace(output, bmp, sizeof bmp);
        if (!ok) {
            fprintf(stderr, "batch_unpack: %s failed\n", argv[i]);
            failed = 1;
        }
    }
    return failed;
}
