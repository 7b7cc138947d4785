/* SPDX-License-Identifier: MIT */
/* unpack: a screen file into the BMP file that "scrnconv -b" writes, with the
   library's C interface, reading the file piece by piece: a file of any
   length, or an endless one, takes no more memory than the reader. Prints
   the library's message and ends with status 1 when the files can't be read
   or written.

     unpack SCREEN_FILE OUT.bmp */
#include <scrnconv/scrnconv.h>

#include <stdio.h>

/* Feeds the file to the reader until it is done or the file ends; 0 when a
   read fails. */
static int feed_file(FILE *file, scrnconv_screen_reader *reader) {
    static unsigned char piece[65536];
    while (!scrnconv_screen_reader_done(reader)) {
        size_t got = fread(piece, 1, sizeof piece, file);
        if (got == 0) return !ferror(file);
        scrnconv_screen_reader_feed(reader, piece, got, NULL);
    }
    return 1;
}

int main(int argc, char **argv) {
    static unsigned char bmp[SCRNCONV_BMP_SIZE];
    size_t bmp_size = 0;
    scrnconv_screen_reader *reader;
    FILE *in;
    FILE *out;
    int read;
    int written;
    if (argc != 3) {
        fputs("Use: unpack SCREEN_FILE OUT.bmp\n", stderr);
        return 1;
    }
    in = fopen(argv[1], "rb");
    if (in == NULL) {
        fputs("Cannot open input file for reading!\n", stdout);
        return 1;
    }
    reader = scrnconv_screen_reader_create();
    if (reader == NULL) {
        fclose(in);
        printf("%s\n", scrnconv_status_text(SCRNCONV_NO_MEMORY));
        return 1;
    }
    read = feed_file(in, reader);
    fclose(in);
    if (read) scrnconv_screen_reader_bmp(reader, bmp, sizeof bmp, &bmp_size);
    scrnconv_screen_reader_free(reader);
    if (!read) {
        printf("%s\n", scrnconv_status_text(SCRNCONV_READ_ERROR));
        return 1;
    }
    out = fopen(argv[2], "wb");
    if (out == NULL) return 1;
    written = fwrite(bmp, 1, bmp_size, out) == bmp_size;
    return (fclose(out) == 0 && written) ? 0 : 1;
}
