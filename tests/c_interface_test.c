/* SPDX-License-Identifier: MIT */
/* The C interface used from C: the header compiles as C99 and every call
   answers as scrnconv.h says. Each check returns NULL when it holds, or what
   broke; interface_test.cpp runs them. */
#include "scrnconv/scrnconv.h"

#include <stdlib.h>
#include <string.h>

/* The example's bytes to a BMP file and back, through C. */
const char *c_round_trip(const unsigned char *screen, size_t screen_size) {
    const char *broken = NULL;
    unsigned char *bmp = malloc(SCRNCONV_BMP_SIZE);
    unsigned char *again = malloc(SCRNCONV_SCREEN_MAX_SIZE);
    size_t bmp_size = 0;
    size_t again_size = 0;
    if (bmp == NULL || again == NULL) {
        broken = "no memory for the test";
    } else if (scrnconv_screen_to_bmp(screen, screen_size, bmp, SCRNCONV_BMP_SIZE, &bmp_size) != SCRNCONV_OK) {
        broken = "scrnconv_screen_to_bmp failed";
    } else if (bmp_size != SCRNCONV_BMP_SIZE) {
        broken = "the BMP file is not SCRNCONV_BMP_SIZE bytes";
    } else if (scrnconv_bmp_to_screen(bmp, bmp_size, again, SCRNCONV_SCREEN_MAX_SIZE, &again_size) != SCRNCONV_OK) {
        broken = "scrnconv_bmp_to_screen failed";
    } else if (again_size != screen_size || memcmp(again, screen, screen_size) != 0) {
        broken = "the BMP file does not pack back to the example";
    }
    free(bmp);
    free(again);
    return broken;
}

/* Null pointers, small buffers, bad pixels and the texts. */
const char *c_refusals(void) {
    static unsigned char pixels[SCRNCONV_PIXELS];
    static unsigned char out[SCRNCONV_BMP_SIZE];
    size_t size = 12345;
    memset(pixels, 15, sizeof pixels);
    if (scrnconv_unpack(NULL, 0, pixels) != SCRNCONV_OK) return "an empty screen file, given as null, was refused";
    if (pixels[0] != 0 || pixels[SCRNCONV_PIXELS - 1] != 0) return "an empty screen file is not all colour 0";
    if (scrnconv_unpack(NULL, 1, pixels) != SCRNCONV_INVALID_ARGUMENT) return "a null input of 1 byte was taken";
    if (scrnconv_unpack(out, 1, NULL) != SCRNCONV_INVALID_ARGUMENT) return "null pixels were taken";
    if (scrnconv_screen_to_bmp(out, 0, out, sizeof out, NULL) != SCRNCONV_INVALID_ARGUMENT) {
        return "a null size was taken";
    }
    if (scrnconv_screen_to_bmp(out, 0, out, SCRNCONV_BMP_SIZE - 1, &size) != SCRNCONV_BUFFER_TOO_SMALL ||
        size != SCRNCONV_BMP_SIZE) {
        return "a BMP buffer one byte short was taken, or the size needed not told";
    }
    if (scrnconv_pack(pixels, out, 515, &size) != SCRNCONV_BUFFER_TOO_SMALL || size != 516) {
        return "a screen buffer one byte short of the shortest file was taken, or the size needed not told";
    }
    if (scrnconv_pack(pixels, out, 516, &size) != SCRNCONV_OK || size != 516) return "the shortest file did not fit";
    pixels[100] = 16;
    if (scrnconv_pack(pixels, out, sizeof out, &size) != SCRNCONV_BAD_PIXEL) return "a pixel of 16 was packed";
    if (scrnconv_pixels_to_bmp(pixels, out, sizeof out, &size) != SCRNCONV_BAD_PIXEL)
        return "a pixel of 16 was written";
    if (scrnconv_bmp_to_screen(out, 10, out, sizeof out, &size) != SCRNCONV_NOT_16_COLOUR_BMP) {
        return "ten bytes were taken for a BMP file";
    }
    if (strcmp(scrnconv_status_text(SCRNCONV_WRONG_SIZE), "Input bitmap should be 320x200 16 colours!") != 0) {
        return "the text of SCRNCONV_WRONG_SIZE is not the program's message";
    }
    if (strcmp(scrnconv_status_text((scrnconv_status)99), "Unknown status") != 0 ||
        strcmp(scrnconv_status_text((scrnconv_status)-1), "Unknown status") != 0 ||
        strcmp(scrnconv_status_text(SCRNCONV_STATUS_MAX_), "Unknown status") != 0) {
        return "a value that is no status has a text of its own";
    }
    if (sizeof(scrnconv_status) < sizeof(int)) return "scrnconv_status is narrower than an int";
    if (scrnconv_palette()[3 * 6 + 1] != 0x54) return "colour 6 of the palette is not brown";
    if (scrnconv_version_number() != SCRNCONV_VERSION_NUMBER) return "the version number is not the header's";
    return NULL;
}

/* The colour rule from C: the palette's own colours in, their numbers out;
   a colour that is none of them refused, or mapped to the nearest. */
const char *c_colour_rule(void) {
    static unsigned char rgb[SCRNCONV_RGB_SIZE];
    static unsigned char pixels[SCRNCONV_PIXELS];
    const unsigned char *palette = scrnconv_palette();
    size_t changed = 12345;
    size_t i;
    for (i = 0; i < SCRNCONV_PIXELS; ++i) memcpy(rgb + 3 * i, palette + 3 * (i % 16), 3);
    if (scrnconv_rgb_to_pixels(rgb, 0, pixels, &changed) != SCRNCONV_OK || changed != 0) {
        return "the palette's colours were not taken as they are";
    }
    for (i = 0; i < SCRNCONV_PIXELS; ++i) {
        if (pixels[i] != i % 16) return "a palette colour did not give its number";
    }
    rgb[3 * 5] = 0xA7; /* pixel 5, colour 5 (A8 00 A8), its red one step off */
    memset(pixels, 0x77, sizeof pixels);
    if (scrnconv_rgb_to_pixels(rgb, 0, pixels, &changed) != SCRNCONV_NOT_IN_PALETTE || changed != 1) {
        return "a colour that is none of the 16 was taken, or not counted";
    }
    if (pixels[0] != 0x77) return "a refused mapping wrote pixels";
    if (scrnconv_rgb_to_pixels(rgb, 1, pixels, NULL) != SCRNCONV_OK || pixels[5] != 5) {
        return "A7 00 A8 is nearest to colour 5, but was not mapped there";
    }
    if (scrnconv_rgb_to_pixels(NULL, 1, pixels, NULL) != SCRNCONV_INVALID_ARGUMENT) return "null colours were taken";
    return NULL;
}
