/* SPDX-License-Identifier: MIT */
/* What "python3 -m scrnconv pack -o DIR PICTURE..." does, in C through the
   library, to time the Python package against (bench/python): for each
   picture, read it, convert it and write the screen file as a new file
   beside DIR/NAME and rename it over that name. A BMP file is packed by the
   library itself (scrnconv_bmp_to_screen); a PNG file is decoded by libpng
   into red, green, blue and alpha and packed by the colour rule
   (scrnconv_rgba_to_pixels, then scrnconv_pack). NAME is the picture's name
   with its last extension dropped, and .qz1 added unless what remains ends
   in .qz and a digit, as the package names it.

     batch_pack DIR PICTURE... */
#include <ctype.h>
#include <fcntl.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <scrnconv/scrnconv.h>

#include "batch_files.h"

enum { kMostInput = 1 << 20 };

static unsigned char input[kMostInput];
static unsigned char rgba[SCRNCONV_RGBA_SIZE];
static unsigned char pixels[SCRNCONV_PIXELS];
static unsigned char screen[SCRNCONV_SCREEN_MAX_SIZE];

struct memory_source {
    const unsigned char *bytes;
    size_t size, at;
};

static void read_from_memory(png_structp png, png_bytep into, size_t size) {
    struct memory_source *source = png_get_io_ptr(png);
    if (size > source->size - source->at) png_error(png, "the file ends too soon");
    memcpy(into, source->bytes + source->at, size);
    source->at += size;
}

/* A 320 x 200 PNG file's red, green, blue and alpha, into rgba: libpng's
   own reading, every kind of pixel expanded to 8 bits of each. */
static int decode_png(size_t size) {
    struct memory_source source = {input, size, 0};
    png_bytep rows[SCRNCONV_HEIGHT];
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png ? png_create_info_struct(png) : NULL;
    if (info == NULL || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, NULL);
        return 0;
    }
    png_set_read_fn(png, &source, read_from_memory);
    png_read_info(png, info);
    if (png_get_image_width(png, info) != SCRNCONV_WIDTH || png_get_image_height(png, info) != SCRNCONV_HEIGHT ||
        png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
        png_error(png, "not a picture of the screen's size");
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    for (int row = 0; row < SCRNCONV_HEIGHT; ++row) rows[row] = rgba + (size_t)row * 4 * SCRNCONV_WIDTH;
    png_read_image(png, rows);
    png_destroy_read_struct(&png, &info, NULL);
    return 1;
}

/* The screen file of the picture of `size` bytes in input, into screen. */
static int pack(size_t size, size_t *screen_size) {
    switch (scrnconv_file_kind_of(input, size)) {
    case SCRNCONV_FILE_BMP:
        return scrnconv_bmp_to_screen(input, size, screen, sizeof screen, screen_size) == SCRNCONV_OK;
    case SCRNCONV_FILE_PNG:
        return decode_png(size) && scrnconv_rgba_to_pixels(rgba, 0, 0, pixels, NULL) == SCRNCONV_OK &&
               scrnconv_pack(pixels, screen, sizeof screen, screen_size) == SCRNCONV_OK;
    default: return 0;
    }
}

/* DIR/NAME for the picture `name`: card.png -> card.qz1, finale.qz1.png -> finale.qz1. */
static int packed_name(char *output, size_t capacity, const char *folder, const char *name) {
    const char *dot = strrchr(name, '.');
    int stem = (int)(dot != NULL && dot != name ? (size_t)(dot - name) : strlen(name));
    int screen_name = stem >= 4 && name[stem - 4] == '.' && tolower((unsigned char)name[stem - 3]) == 'q' &&
                      tolower((unsigned char)name[stem - 2]) == 'z' && isdigit((unsigned char)name[stem - 1]);
    return snprintf(output, capacity, "%s/%.*s%s", folder, stem, name, screen_name ? "" : ".qz1") < (int)capacity;
}

int main(int argc, char **argv) {
    int failed = 0;
    if (argc < 3) {
        fputs("use: batch_pack DIR PICTURE...\n", stderr);
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const char *name = strrchr(argv[i], '/');
        name = name ? name + 1 : argv[i];
        char output[4096];
        size_t screen_size = 0;
        int in = open(argv[i], O_RDONLY | O_CLOEXEC);
        ssize_t got = in >= 0 ? read_fully(in, input, sizeof input) : -1;
        if (in >= 0) close(in);
        int ok = got > 0 && pack((size_t)got, &screen_size) && packed_name(output, sizeof output, argv[1], name) &&
                 replace(output, screen, screen_size);
        if (!ok) {
            fprintf(stderr, "batch_pack: %s failed\n", argv[i]);
            failed = 1;
        }
    }
    return failed;
}
