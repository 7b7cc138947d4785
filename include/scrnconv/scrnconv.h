/* SPDX-License-Identifier: MIT */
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
 * This header is the library's whole binary interface. The compiled library
 * needs only the C library: link it from C, or from any language that calls C.
 *
 * Memory: the caller owns every buffer. Besides them, a conversion allocates
 * about 80 KiB of working memory for the length of the call (a reader, below,
 * as long as it lives); when it can't have it, the result is
 * SCRNCONV_NO_MEMORY. A BMP file is refused on its headers alone, so what a
 * file declares costs nothing. No function prints, exits, throws or keeps
 * state between calls: any number of threads may convert at once.
 *
 * Buffers may overlap: an output may lie on its input, in part or whole, and
 * every function still gives the right result; only a size pointer
 * (bmp_size, screen_size, changed) that lies inside an output buffer is
 * refused, with SCRNCONV_INVALID_ARGUMENT.
 *
 * Colour numbers are 0-15: bit 0 blue, bit 1 green, bit 2 red, bit 3
 * intensity.
 *
 * The screen file, in short (all numbers little-endian):
 *
 *   size field   4 bytes, signed: the bytes the runs unpack to ("-f" writes
 *                32768); twice it, in 64 bits, is where the planes lie
 *   runs         to the end of the file: a control byte 0x80-0xFF is
 *                followed by (control & 0x7F) + 1 bytes taken as they are; a
 *                control byte 0x00-0x7F by one byte repeated control + 3
 *                times
 *   planes       what the runs unpack to: four bit-planes, plane p holding
 *                bit p of every pixel's colour number, 40 bytes a row (the
 *                leftmost pixel in bit 7), rows top to bottom, 8000 bytes a
 *                plane; decoding ends in the run where the fourth plane ends
 *
 * The BMP file that "-b" writes: a 14-byte file header, a 40-byte
 * information header (320 x 200, 1 plane, 4 bits a pixel, no compression),
 * the 16-entry palette (blue, green, red, 0) and 200 rows of 160 bytes,
 * bottom row first, two pixels a byte, the left one in the high nibble.
 * "-f" reads any uncompressed 4-bit BMP file of 320 x 200 stored bottom row
 * first, whatever its information header's length, and takes each pixel's
 * value as its colour number, never the palette's colour.
 */
#ifndef SCRNCONV_H
#define SCRNCONV_H

#include <stddef.h>

#define SCRNCONV_VERSION_MAJOR 2
#define SCRNCONV_VERSION_MINOR 1
#define SCRNCONV_VERSION_PATCH 0
/* MAJOR * 10000 + MINOR * 100 + PATCH, for comparisons in the preprocessor;
   scrnconv_version_number() gives it for the library that runs. */
#define SCRNCONV_VERSION_NUMBER 20100

#define SCRNCONV_WIDTH 320
#define SCRNCONV_HEIGHT 200
#define SCRNCONV_PIXELS 64000          /* one byte per pixel, colour number 0-15, row 0 (top) first, x = 0 first */
#define SCRNCONV_RGB_SIZE 192000       /* SCRNCONV_PIXELS colours of red, green, blue */
#define SCRNCONV_RGBA_SIZE 256000      /* SCRNCONV_PIXELS colours of red, green, blue, alpha */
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

/* The values are fixed: bindings and stored results may rely on them. */
typedef enum scrnconv_status {
    SCRNCONV_OK = 0,
    SCRNCONV_NOT_16_COLOUR_BMP = 1, /* -f: "Can't find input bitmap, or not 16 colours!"
                                       (scrnconv_bmp_refusal_of says why) */
    SCRNCONV_WRONG_SIZE = 2,        /* -f: "Input bitmap should be 320x200 16 colours!" */
    SCRNCONV_NO_MEMORY = 3,         /* "Can't create bitmap!" */
    SCRNCONV_BUFFER_TOO_SMALL = 4,  /* the output buffer can't hold the result; nothing useful written */
    SCRNCONV_BAD_PIXEL = 5,         /* a colour number above 15 */
    SCRNCONV_INVALID_ARGUMENT = 6,  /* a null pointer where data is needed, a size pointer inside an output
                                       buffer, or a reader fed after its result was taken */
    SCRNCONV_READ_ERROR = 7,        /* -b: "Can't read input file!"; only reading from a byte source
                                       (the C++ interface) reports it, never a function here */
    SCRNCONV_NOT_IN_PALETTE = 8,    /* scrnconv_rgb_to_pixels: a colour that is none of the 16 */
    SCRNCONV_PICTURE_TOO_LARGE = 9, /* scrnconv_picture_to_pixels: more than SCRNCONV_PICTURE_MAX_PIXELS
                                       pixels, or wider or taller than SCRNCONV_PICTURE_MAX_SIDE */
    /* New statuses are added above this one; it gives the type the range of an int,
       so that any value a caller holds is a status (scrnconv_status_text answers it). */
    SCRNCONV_STATUS_MAX_ = 0x7fffffff
} scrnconv_status;

/*
 * Every function below answers SCRNCONV_INVALID_ARGUMENT, writing nothing,
 * when a pointer it needs is null. An input of size 0 may be null. Where a
 * size is returned through a pointer and the output buffer is too small, the
 * result is SCRNCONV_BUFFER_TOO_SMALL and *size is the size that is needed.
 */

/* What -b does, in memory: the bytes of a screen file in, the BMP file's bytes out.
 *bmp_size is always SCRNCONV_BMP_SIZE. */
SCRNCONV_API scrnconv_status scrnconv_screen_to_bmp(const unsigned char *screen, size_t screen_size, unsigned char *bmp,
                                                    size_t bmp_capacity, size_t *bmp_size);

/* What -f does, in memory: the bytes of a BMP file in, the screen file's bytes out.
   A screen_capacity of SCRNCONV_SCREEN_MAX_SIZE is always enough. */
SCRNCONV_API scrnconv_status scrnconv_bmp_to_screen(const unsigned char *bmp, size_t bmp_size, unsigned char *screen,
                                                    size_t screen_capacity, size_t *screen_size);

/* A screen file's picture as SCRNCONV_PIXELS colour numbers. */
SCRNCONV_API scrnconv_status scrnconv_unpack(const unsigned char *screen, size_t screen_size, unsigned char *pixels);

/* SCRNCONV_PIXELS colour numbers packed as -f packs them. SCRNCONV_BAD_PIXEL for a value above 15. */
SCRNCONV_API scrnconv_status scrnconv_pack(const unsigned char *pixels, unsigned char *screen, size_t screen_capacity,
                                           size_t *screen_size);

/* SCRNCONV_PIXELS colour numbers as the BMP file that -b writes: scrnconv_unpack,
   then this, is scrnconv_screen_to_bmp. SCRNCONV_BAD_PIXEL for a value above 15. */
SCRNCONV_API scrnconv_status scrnconv_pixels_to_bmp(const unsigned char *pixels, unsigned char *bmp,
                                                    size_t bmp_capacity, size_t *bmp_size);

/* A BMP file's picture as -f reads it, as SCRNCONV_PIXELS colour numbers: this, then
   scrnconv_pack, is scrnconv_bmp_to_screen, with the same refusals. The file's own
   palette is not consulted: its pixel values are the colour numbers. */
SCRNCONV_API scrnconv_status scrnconv_bmp_to_pixels(const unsigned char *bmp, size_t bmp_size, unsigned char *pixels);

/* SCRNCONV_PIXELS colours as red, green, blue bytes (SCRNCONV_RGB_SIZE bytes, row 0 first) to
   colour numbers: the rule for a picture from any editor. A colour equal to entry n of
   scrnconv_palette() -- as -b writes it (components 0x00, 0x54, 0xA8, 0xFC) or in full range
   (each component c as c | c >> 6: 0x00, 0x55, 0xAA, 0xFF) -- becomes n. Any other colour:
   with nearest == 0 the result is SCRNCONV_NOT_IN_PALETTE, and pixels is left as it was; with
   nearest != 0 it becomes the entry of least squared distance to the palette as -b writes it,
   the lower number on a tie. *changed (may be null) is the number of pixels whose colour was
   none of the 16, in both cases. */
SCRNCONV_API scrnconv_status scrnconv_rgb_to_pixels(const unsigned char *rgb, int nearest, unsigned char *pixels,
                                                    size_t *changed);

/* Why -f refuses a BMP file, from its first 54 bytes, for a host's advice (the program's message
   stays SCRNCONV_NOT_16_COLOUR_BMP's or SCRNCONV_WRONG_SIZE's): the first of these that applies.
   The values are fixed. */
typedef enum scrnconv_bmp_refusal {
    SCRNCONV_BMP_TAKEN = 0,          /* -f packs it */
    SCRNCONV_BMP_NO_SIGNATURE = 1,   /* it doesn't begin with "BM" */
    SCRNCONV_BMP_HEADERS_CUT = 2,    /* it ends before its 54 bytes of headers */
    SCRNCONV_BMP_PLANES = 3,         /* not 1 colour plane */
    SCRNCONV_BMP_BITS_PER_PIXEL = 4, /* not 4 bits a pixel (facts->bits_per_pixel says how many) */
    SCRNCONV_BMP_COMPRESSED = 5,     /* compressed (facts->compression: 1 and 2 are run-length coding) */
    SCRNCONV_BMP_TOP_DOWN = 6,       /* rows stored top row first (a negative height) */
    SCRNCONV_BMP_TOO_LARGE = 7,      /* declares a picture whose storage the 32-bit system of the format
                                        couldn't have: SCRNCONV_NOT_16_COLOUR_BMP */
    SCRNCONV_BMP_OTHER_SIZE = 8      /* a 4-bit picture of another size: SCRNCONV_WRONG_SIZE */
} scrnconv_bmp_refusal;

/* What a BMP file's headers declare, as far as the bytes hold them (0 beyond). */
typedef struct scrnconv_bmp_facts {
    long width;
    long height; /* negative for rows stored top row first */
    int planes;
    int bits_per_pixel;
    unsigned long compression;
} scrnconv_bmp_facts;

/* Why -f would refuse these bytes as a BMP file, or SCRNCONV_BMP_TAKEN; facts (may be null) gets
   what the headers declare. Needs no more than the first 54 bytes. */
SCRNCONV_API scrnconv_bmp_refusal scrnconv_bmp_refusal_of(const unsigned char *bmp, size_t size,
                                                          scrnconv_bmp_facts *facts);

/* How scrnconv_picture_to_pixels fits a picture to the screen, 320 x 200 on a 4:3 display
   (each pixel 5 wide to 6 tall). */
typedef enum scrnconv_fit {
    /* 320 x 200 as it is; an exact enlargement (320 a x 200 b, a and b whole from 1 to 8)
       reduced block by block, so that a block-replicated picture comes back exact; anything
       else cropped. */
    SCRNCONV_FIT_AUTO = 0,
    SCRNCONV_FIT_CROP = 1,   /* the source's pixels square, its largest centred 4:3 part fills the screen */
    SCRNCONV_FIT_PAD = 2,    /* the whole source, centred, the rest of the screen the background colour */
    SCRNCONV_FIT_STRETCH = 3 /* the whole source onto 320 x 200 */
} scrnconv_fit;

/* How colours that are none of the 16 are made of them. A pixel that is exactly one of the
   16 (either form of the colour rule) stays that colour under every dither. */
typedef enum scrnconv_dither {
    SCRNCONV_DITHER_FLOYD_STEINBERG = 0, /* error diffusion, serpentine */
    SCRNCONV_DITHER_NONE = 1,            /* the nearest colour, the colour rule's own */
    SCRNCONV_DITHER_ATKINSON = 2,        /* error diffusion, three quarters of the error kept */
    SCRNCONV_DITHER_BAYER4 = 3,          /* ordered, 4 x 4, between the two nearest colours */
    SCRNCONV_DITHER_BAYER8 = 4           /* ordered, 8 x 8, between the two nearest colours */
} scrnconv_dither;

/* Where the error is diffused and colours matched. */
typedef enum scrnconv_light {
    SCRNCONV_LIGHT_LINEAR = 0, /* in linear light, as the eye mixes dithered pixels */
    SCRNCONV_LIGHT_SRGB = 1    /* in the gamma-encoded values, as most editors do */
} scrnconv_light;

/* All zero is the default: fit auto, Floyd-Steinberg, linear light, background colour 0. */
typedef struct scrnconv_picture_options {
    int fit;        /* a scrnconv_fit */
    int dither;     /* a scrnconv_dither */
    int light;      /* a scrnconv_light */
    int background; /* the colour number, 0-15, that transparent pixels and padding show */
} scrnconv_picture_options;

#define SCRNCONV_PICTURE_MAX_SIDE 32768
#define SCRNCONV_PICTURE_MAX_PIXELS 100000000

/* Any picture into the screen's SCRNCONV_PIXELS colour numbers: width x height pixels of red,
   green, blue, alpha bytes (sRGB, alpha not premultiplied), each row stride bytes after the one
   before (at least 4 * width), row 0 (top) first. Each pixel is laid over the background colour
   in linear light (a fully transparent one is exactly the background), the picture fitted to
   the screen, resampled in linear light (area averaging down, Mitchell-Netravali up) and its
   colours made of the 16 by the dither. options may be null for the defaults. The result is
   the same on every platform. SCRNCONV_INVALID_ARGUMENT for a null pointer, a side of 0 or an
   option out of range; then SCRNCONV_PICTURE_TOO_LARGE, from the sides alone; then
   SCRNCONV_INVALID_ARGUMENT for a stride too short; SCRNCONV_NO_MEMORY. In that order, so that a
   host may ask whether a size is taken (with any stride) before it copies the picture. */
SCRNCONV_API scrnconv_status scrnconv_picture_to_pixels(const unsigned char *rgba, size_t width, size_t height,
                                                        size_t stride, const scrnconv_picture_options *options,
                                                        unsigned char *pixels);

/* The colour rule for a 320 x 200 picture with alpha: SCRNCONV_RGBA_SIZE bytes of red, green,
   blue, alpha (not premultiplied), row 0 first. Each pixel is first laid over the background
   colour (0-15) in linear light, as scrnconv_picture_to_pixels lays it: a fully transparent one is
   exactly the background, a partly transparent one a blend, counted as none of the 16. Then as
   scrnconv_rgb_to_pixels: *changed (may be null) counts the pixels whose colour is none of the 16;
   with nearest == 0 any such pixel gives SCRNCONV_NOT_IN_PALETTE and pixels is left as it was;
   with nearest != 0 it becomes the nearest, as the dither "none" makes it. An opaque picture gives
   what scrnconv_rgb_to_pixels gives for its red, green and blue. SCRNCONV_INVALID_ARGUMENT for a
   null pointer or a background out of range. */
SCRNCONV_API scrnconv_status scrnconv_rgba_to_pixels(const unsigned char *rgba, int nearest, int background,
                                                     unsigned char *pixels, size_t *changed);

/* For count colours of red, green, blue, alpha (4 bytes each): the colour number that each is
   exactly -- opaque, and one of the 16 in either form of the colour rule -- else
   SCRNCONV_NO_COLOUR_NUMBER. For a host that maps a palette's entries once rather than each pixel:
   the numbers are those scrnconv_rgba_to_pixels gives such colours. SCRNCONV_INVALID_ARGUMENT
   for a null pointer where count is not 0. */
#define SCRNCONV_NO_COLOUR_NUMBER 255
SCRNCONV_API scrnconv_status scrnconv_exact_colour_numbers(const unsigned char *rgba, size_t count,
                                                           unsigned char *numbers);

/* 1 when the bytes are a BMP file, as the program's -b refuses it: "BM", and at offset 14 a
   32-bit little-endian information header size of 12, 40, 52, 56, 64, 108 or 124; else 0.
   18 bytes are enough to tell. */
SCRNCONV_API int scrnconv_is_bmp(const unsigned char *data, size_t size);

/* 1 when the bytes are a BMP file that -f packs and a pixel value it uses has a palette entry that
   is not that colour, else 0: -f packs pixel values, so an editor that reordered or trimmed the
   palette has changed the colours. The entries are the 4-byte (blue, green, red, reserved) ones at
   14 + the information header's size, as many as the colours-used field (offset 46) says when it is
   1 to 16, else 16, each counted only when the file holds it whole before the pixel data; entry v is
   colour v when its red, green and blue are colour v's as -b writes them, or all three in full range
   (c | c >> 6). What is packed is the same either way. */
SCRNCONV_API int scrnconv_bmp_palette_changes(const unsigned char *bmp, size_t size);

/* What kind of picture file bytes begin, by its signature: a file -b refuses rather than unpack as
   noise. Any other bytes are a screen file (the format has no signature). 18 bytes are enough. */
typedef enum scrnconv_file_kind {
    SCRNCONV_FILE_SCREEN = 0,
    SCRNCONV_FILE_BMP = 1,  /* as scrnconv_is_bmp */
    SCRNCONV_FILE_PNG = 2,  /* 89 50 4E 47 0D 0A 1A 0A */
    SCRNCONV_FILE_GIF = 3,  /* "GIF87a", "GIF89a" */
    SCRNCONV_FILE_JPEG = 4, /* FF D8 FF */
    SCRNCONV_FILE_WEBP = 5, /* "RIFF", 4 bytes, "WEBP" */
    SCRNCONV_FILE_TIFF = 6  /* "II*\0", "MM\0*" */
} scrnconv_file_kind;
SCRNCONV_API scrnconv_file_kind scrnconv_file_kind_of(const unsigned char *data, size_t size);
/* The kind's name as messages give it: "screen", "BMP", "PNG", "GIF", "JPEG", "WebP", "TIFF";
   "unknown" for a value that is no kind. */
SCRNCONV_API const char *scrnconv_file_kind_name(scrnconv_file_kind kind);

/* The 16 colours of the palette that -b writes, for showing colour numbers on a
   screen: SCRNCONV_PALETTE_SIZE bytes, red, green and blue of colour 0 first. */
SCRNCONV_API const unsigned char *scrnconv_palette(void);

/* For the statuses the program reports, its message without the line end; a short text for
   the others, and for a value that is no status. */
SCRNCONV_API const char *scrnconv_status_text(scrnconv_status status);

/* The version of the library that runs, e.g. "2.0.0", and as SCRNCONV_VERSION_NUMBER:
   MAJOR * 10000 + MINOR * 100 + PATCH. */
SCRNCONV_API const char *scrnconv_version(void);
SCRNCONV_API unsigned long scrnconv_version_number(void);

/*
 * Reading a file piece by piece, for inputs that arrive in parts (a pipe, a
 * file read in slices, a network) or that are too long to hold: a reader
 * takes the file's bytes in order, in pieces of any size, keeps only what it
 * needs, and gives the result once the input has ended. It reads nothing past
 * what the result needs: once scrnconv_..._reader_done() says 1, the rest of
 * the input may be left unread (a screen file ends where its fourth plane
 * does; an endless input such as /dev/zero is no problem).
 *
 * _create gives a new reader, or NULL when its memory (about 80 KiB) can't be
 * had; _free releases one (NULL is fine). _feed takes the next piece; *used
 * (may be null) is how many of its bytes the reader took: all of them until
 * it is done. A result function ends the input: what was fed is the whole
 * file. It may be called again, for the same result in either form; feeding
 * after it is SCRNCONV_INVALID_ARGUMENT. A reader is used by one thread at a
 * time.
 */

/* A screen file piece by piece: the result is what scrnconv_screen_to_bmp and
   scrnconv_unpack give for all the bytes fed. _feed gives SCRNCONV_OK. */
typedef struct scrnconv_screen_reader scrnconv_screen_reader;
SCRNCONV_API scrnconv_screen_reader *scrnconv_screen_reader_create(void);
SCRNCONV_API void scrnconv_screen_reader_free(scrnconv_screen_reader *reader);
SCRNCONV_API scrnconv_status scrnconv_screen_reader_feed(scrnconv_screen_reader *reader, const unsigned char *piece,
                                                         size_t size, size_t *used);
SCRNCONV_API int scrnconv_screen_reader_done(const scrnconv_screen_reader *reader);
SCRNCONV_API scrnconv_status scrnconv_screen_reader_bmp(scrnconv_screen_reader *reader, unsigned char *bmp,
                                                        size_t bmp_capacity, size_t *bmp_size);
SCRNCONV_API scrnconv_status scrnconv_screen_reader_pixels(scrnconv_screen_reader *reader, unsigned char *pixels);

/* A BMP file piece by piece: the result is what scrnconv_bmp_to_screen and
   scrnconv_bmp_to_pixels give for all the bytes fed. _feed gives SCRNCONV_OK, or
   the refusal as soon as the headers show it (SCRNCONV_NOT_16_COLOUR_BMP,
   SCRNCONV_WRONG_SIZE), and the reader is then done. Bytes before the pixel data
   are passed over, not kept. */
typedef struct scrnconv_bmp_reader scrnconv_bmp_reader;
SCRNCONV_API scrnconv_bmp_reader *scrnconv_bmp_reader_create(void);
SCRNCONV_API void scrnconv_bmp_reader_free(scrnconv_bmp_reader *reader);
SCRNCONV_API scrnconv_status scrnconv_bmp_reader_feed(scrnconv_bmp_reader *reader, const unsigned char *piece,
                                                      size_t size, size_t *used);
SCRNCONV_API int scrnconv_bmp_reader_done(const scrnconv_bmp_reader *reader);
SCRNCONV_API scrnconv_status scrnconv_bmp_reader_screen(scrnconv_bmp_reader *reader, unsigned char *screen,
                                                        size_t screen_capacity, size_t *screen_size);
SCRNCONV_API scrnconv_status scrnconv_bmp_reader_pixels(scrnconv_bmp_reader *reader, unsigned char *pixels);
/* scrnconv_bmp_palette_changes for the bytes fed, once _screen or _pixels has given the result;
   0 before. */
SCRNCONV_API int scrnconv_bmp_reader_palette_changes(const scrnconv_bmp_reader *reader);

#ifdef __cplusplus
}
#endif

#endif /* SCRNCONV_H */
