/* SPDX-License-Identifier: MIT */
/* The desktop tests' oracle for GIMP's export of pictures: the screen file
 * that the library makes of a picture as netpbm reads it, so that the pixels
 * GIMP hands the library are held to netpbm's.
 *
 *   pam_to_screen IN.pam OUT.qz1 picture FIT DITHER LIGHT BACKGROUND
 *       scrnconv_picture_to_pixels, then scrnconv_pack; FIT auto, crop, pad
 *       or stretch, DITHER floyd-steinberg, none, atkinson, bayer4 or bayer8,
 *       LIGHT linear or srgb, BACKGROUND 0-15
 *   pam_to_screen IN.pam OUT.qz1 exact NEAREST BACKGROUND
 *       scrnconv_rgba_to_pixels (a 320 x 200 picture), then scrnconv_pack;
 *       refused, it prints the count of pixels that are none of the 16,
 *       writes nothing and exits with 2
 *
 * IN.pam is what "pngtopam -alphapam" writes: a PAM file of depth 4 (red,
 * green, blue, alpha) or 3, maxval 255. Exits with 1 on any other failure. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <scrnconv/scrnconv.h>

enum { REFUSED = 2 };

typedef struct {
    size_t width;
    size_t height;
    unsigned char *rgba;
} Picture;

static int fail(const char *what, const char *detail) {
    fprintf(stderr, "pam_to_screen: %s%s%s\n", what, detail != NULL ? ": " : "", detail != NULL ? detail : "");
    return 1;
}

/* The header's fields up to ENDHDR; 0 when it is not a PAM file this
   reads. */
static int read_header(FILE *file, size_t *width, size_t *height, size_t *depth) {
    char line[256];
    unsigned long maxval = 0;
    if (fgets(line, sizeof line, file) == NULL || strcmp(line, "P7\n") != 0) return 0;
    *width = *height = *depth = 0;
    while (fgets(line, sizeof line, file) != NULL) {
        unsigned long value = 0;
        if (strcmp(line, "ENDHDR\n") == 0)
            return *width != 0 && *height != 0 && maxval == 255 && (*depth == 3 || *depth == 4);
        if (sscanf(line, "WIDTH %lu", &value) == 1)
            *width = value;
        else if (sscanf(line, "HEIGHT %lu", &value) == 1)
            *height = value;
        else if (sscanf(line, "DEPTH %lu", &value) == 1)
            *depth = value;
        else if (sscanf(line, "MAXVAL %lu", &value) == 1)
            maxval = value;
    }
    return 0;
}

/* The picture as red, green, blue, alpha; a picture of depth 3 opaque. */
static int read_pam(const char *path, Picture *picture) {
    FILE *file = fopen(path, "rb");
    if (file == NULL) return fail("can't open", path);
    size_t depth = 0;
    int read = read_header(file, &picture->width, &picture->height, &depth);
    const size_t pixels = picture->width * picture->height;
    picture->rgba = read ? malloc(4 * pixels) : NULL;
    for (size_t pixel = 0; picture->rgba != NULL && read && pixel < pixels; ++pixel) {
        unsigned char *to = picture->rgba + 4 * pixel;
        to[3] = 255;
        read = fread(to, 1, depth, file) == depth;
    }
    fclose(file);
    if (read && picture->rgba != NULL) return 0;
    free(picture->rgba);
    return fail("not a PAM file of depth 3 or 4, maxval 255", path);
}

/* The index of word in names, or -1. */
static int named(const char *word, const char *const *names, int count) {
    for (int n = 0; n < count; ++n)
        if (strcmp(word, names[n]) == 0) return n;
    return -1;
}

static int background_of(const char *word) {
    char *end = NULL;
    const long colour = strtol(word, &end, 10);
    return *word != '\0' && *end == '\0' && colour >= 0 && colour <= 15 ? (int)colour : -1;
}

/* The library's options from their names, in the order of its enumerations. */
static int picture_options(char **words, scrnconv_picture_options *options) {
    static const char *const fits[] = {"auto", "crop", "pad", "stretch"};
    static const char *const dithers[] = {"floyd-steinberg", "none", "atkinson", "bayer4", "bayer8"};
    static const char *const lights[] = {"linear", "srgb"};
    options->fit = named(words[0], fits, 4);
    options->dither = named(words[1], dithers, 5);
    options->light = named(words[2], lights, 2);
    options->background = background_of(words[3]);
    return options->fit >= 0 && options->dither >= 0 && options->light >= 0 && options->background >= 0;
}

static int write_screen(const unsigned char *pixels, const char *path) {
    unsigned char screen[SCRNCONV_SCREEN_MAX_SIZE];
    size_t size = 0;
    const scrnconv_status status = scrnconv_pack(pixels, screen, sizeof screen, &size);
    if (status != SCRNCONV_OK) return fail("scrnconv_pack", scrnconv_status_text(status));
    FILE *file = fopen(path, "wb");
    if (file == NULL) return fail("can't create", path);
    const int written = fwrite(screen, 1, size, file) == size;
    if (fclose(file) != 0 || !written) return fail("can't write", path);
    return 0;
}

static int convert(const Picture *picture, int argc, char **argv, unsigned char *pixels) {
    scrnconv_status status = SCRNCONV_INVALID_ARGUMENT;
    if (argc == 8 && strcmp(argv[3], "picture") == 0) {
        scrnconv_picture_options options;
        if (!picture_options(argv + 4, &options)) return fail("unknown options", NULL);
        status = scrnconv_picture_to_pixels(picture->rgba, picture->width, picture->height, 4 * picture->width,
                                            &options, pixels);
    } else if (argc == 6 && strcmp(argv[3], "exact") == 0) {
        if (picture->width != SCRNCONV_WIDTH || picture->height != SCRNCONV_HEIGHT) return fail("not 320 x 200", NULL);
        size_t changed = 0;
        status =
            scrnconv_rgba_to_pixels(picture->rgba, strcmp(argv[4], "1") == 0, background_of(argv[5]), pixels, &changed);
        if (status == SCRNCONV_NOT_IN_PALETTE) {
            printf("%zu\n", changed);
            return REFUSED;
        }
    } else {
        return fail(
            "usage: pam_to_screen IN.pam OUT.qz1 picture FIT DITHER LIGHT BACKGROUND | exact NEAREST "
            "BACKGROUND",
            NULL);
    }
    return status == SCRNCONV_OK ? 0 : fail("the library refused the picture", scrnconv_status_text(status));
}

int main(int argc, char **argv) {
    if (argc < 4) return convert(NULL, argc, argv, NULL);
    Picture picture;
    if (read_pam(argv[1], &picture) != 0) return 1;
    static unsigned char pixels[SCRNCONV_PIXELS];
    int result = convert(&picture, argc, argv, pixels);
    free(picture.rgba);
    if (result == 0) result = write_screen(pixels, argv[2]);
    return result;
}
