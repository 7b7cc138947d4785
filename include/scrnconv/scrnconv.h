/*
 * scrnconv: full-screen 320 x 200, 16-colour pictures between the compressed
 * bit-planar screen file and the uncompressed 4-bit BMP file, in memory.
 *
 * The results are those of the scrnconv program to the byte:
 * scrnconv_screen_to_bmp on the bytes of a file F gives the bytes that
 * "scrnconv -b F out.bmp" writes, and scrnconv_bmp_to_screen on the bytes of
 * a BMP file B gives the bytes that "scrnconv -f B out.qz1" writes, or the
 * status whose text is the message the program prints when it refuses B.
 *
 * A screen file is never refused: whatever its bytes, it is decoded as far as
 * it goes, and the rest of the picture is colour 0.
 *
 * Memory: the caller owns every buffer. Besides them, a conversion allocates
 * about 80 KiB of working memory for the length of the call (reading a BMP
 * file that declares another size than 320 x 200 also reserves the storage
 * that file declares, untouched, to decide between the two refusals, as the
 * program does); when it can't have it, the result is SCRNCONV_NO_MEMORY.
 * No function prints, exits, throws or keeps state between calls: any number
 * of threads may convert at once.
 *
 * Colour numbers are 0-15: bit 0 blue, bit 1 green, bit 2 red, bit 3
 * intensity.
 */
#ifndef SCRNCONV_H
#define SCRNCONV_H

#include <stddef.h>

#define SCRNCONV_VERSION_MAJOR 1
#define SCRNCONV_VERSION_MINOR 1
#define SCRNCONV_VERSION_PATCH 0
/* MAJOR * 10000 + MINOR * 100 + PATCH, for comparisons in the preprocessor. */
#define SCRNCONV_VERSION_NUMBER 10100

#define SCRNCONV_WIDTH 320
#define SCRNCONV_HEIGHT 200
#define SCRNCONV_PIXELS 64000          /* one byte per pixel, colour number 0-15, row 0 (top) first, x = 0 first */
#define SCRNCONV_BMP_SIZE 32118        /* the BMP file that -b writes */
#define SCRNCONV_SCREEN_MAX_SIZE 32272 /* the longest screen file that -f writes */
#define SCRNCONV_PALETTE_SIZE 48       /* 16 colours of red, green, blue */

#if defined(_WIN32) && defined(SCRNCONV_SHARED)
#  ifdef SCRNCONV_BUILDING
#    define SCRNCONV_API __declspec(dllexport)
#  else
#    define SCRNCONV_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) || defined(__clang__)
#  define SCRNCONV_API __attribute__((visibility("default")))
#else
#  define SCRNCONV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum scrnconv_status {
    SCRNCONV_OK = 0,
    SCRNCONV_NOT_16_COLOUR_BMP,  /* -f: "Can't find input bitmap, or not 16 colours!" */
    SCRNCONV_WRONG_SIZE,         /* -f: "Input bitmap should be 320x200 16 colours!" */
    SCRNCONV_NO_MEMORY,          /* "Can't create bitmap!" */
    SCRNCONV_BUFFER_TOO_SMALL,   /* the output buffer can't hold the result; nothing useful written */
    SCRNCONV_BAD_PIXEL,          /* pack: a pixel value above 15 */
    SCRNCONV_INVALID_ARGUMENT,   /* a null pointer where data is needed */
    SCRNCONV_READ_ERROR          /* -b: "Can't read input file!"; only reading from a byte source
                                    (the C++ interface) reports it, never a function here */
} scrnconv_status;

/*
 * Every function below answers SCRNCONV_INVALID_ARGUMENT, writing nothing,
 * when a pointer it needs is null. An input of size 0 may be null. Where a
 * size is returned through a pointer and the output buffer is too small, the
 * result is SCRNCONV_BUFFER_TOO_SMALL and *size is the size that is needed.
 */

/* What -b does, in memory: the bytes of a screen file in, the BMP file's bytes out.
   *bmp_size is always SCRNCONV_BMP_SIZE. */
SCRNCONV_API scrnconv_status scrnconv_screen_to_bmp(const unsigned char *screen, size_t screen_size,
                                                    unsigned char *bmp, size_t bmp_capacity, size_t *bmp_size);

/* What -f does, in memory: the bytes of a BMP file in, the screen file's bytes out.
   A screen_capacity of SCRNCONV_SCREEN_MAX_SIZE is always enough. */
SCRNCONV_API scrnconv_status scrnconv_bmp_to_screen(const unsigned char *bmp, size_t bmp_size,
                                                    unsigned char *screen, size_t screen_capacity,
                                                    size_t *screen_size);

/* A screen file's picture as SCRNCONV_PIXELS colour numbers. */
SCRNCONV_API scrnconv_status scrnconv_unpack(const unsigned char *screen, size_t screen_size,
                                             unsigned char *pixels);

/* SCRNCONV_PIXELS colour numbers packed as -f packs them. */
SCRNCONV_API scrnconv_status scrnconv_pack(const unsigned char *pixels,
                                           unsigned char *screen, size_t screen_capacity, size_t *screen_size);

/* SCRNCONV_PIXELS colour numbers as the BMP file that -b writes: scrnconv_unpack,
   then this, is scrnconv_screen_to_bmp. SCRNCONV_BAD_PIXEL for a value above 15. */
SCRNCONV_API scrnconv_status scrnconv_pixels_to_bmp(const unsigned char *pixels,
                                                    unsigned char *bmp, size_t bmp_capacity, size_t *bmp_size);

/* A BMP file's picture as -f reads it, as SCRNCONV_PIXELS colour numbers: this, then
   scrnconv_pack, is scrnconv_bmp_to_screen, with the same refusals. The file's own
   palette is not consulted: its pixel values are the colour numbers. */
SCRNCONV_API scrnconv_status scrnconv_bmp_to_pixels(const unsigned char *bmp, size_t bmp_size,
                                                    unsigned char *pixels);

/* The 16 colours of the palette that -b writes, for showing colour numbers on a
   screen: SCRNCONV_PALETTE_SIZE bytes, red, green and blue of colour 0 first. */
SCRNCONV_API const unsigned char *scrnconv_palette(void);

/* For the three statuses the program reports, its message without the line end; a short text for the others. */
SCRNCONV_API const char *scrnconv_status_text(scrnconv_status status);

/* The project's version, e.g. "1.1.0". */
SCRNCONV_API const char *scrnconv_version(void);

#ifdef __cplusplus
}
#endif

#endif /* SCRNCONV_H */
