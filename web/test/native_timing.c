/* SPDX-License-Identifier: MIT */
/*
 * The native side of the page's speed figures: the same C interface calls
 * that the page makes, on the same file, timed the same way (batches of
 * calls, the median of the batches' time per call), so that the browser test
 * can put the two side by side in one run.
 *
 * Use: native_timing SCREEN_FILE BATCHES CALLS_PER_BATCH
 * Prints one JSON object: for screen_to_bmp, unpack and bmp_to_screen (of
 * the BMP file that screen_to_bmp gives), each batch's microseconds per call.
 * The browser test runs it between its own batches and takes the medians.
 */
#define _POSIX_C_SOURCE 199309L
#include <scrnconv/scrnconv.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { MAX_INPUT = 1 << 20, MAX_BATCHES = 1001 };

static unsigned char input[MAX_INPUT];
static unsigned char bmp[SCRNCONV_BMP_SIZE];
static unsigned char pixels[SCRNCONV_PIXELS];
static unsigned char screen[SCRNCONV_SCREEN_MAX_SIZE];
static size_t input_size;

static double now_us(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static int call_screen_to_bmp(void) {
    size_t size;
    return scrnconv_screen_to_bmp(input, input_size, bmp, sizeof bmp, &size);
}
static int call_unpack(void) { return scrnconv_unpack(input, input_size, pixels); }
static int call_bmp_to_screen(void) {
    size_t size;
    return scrnconv_bmp_to_screen(bmp, sizeof bmp, screen, sizeof screen, &size);
}

/* Prints "name": [each batch's microseconds per call]; 0 if a call fails. */
static int print_batches(const char *name, int (*call)(void), int batches, int calls) {
    printf("\"%s\": [", name);
    for (int b = 0; b < batches; ++b) {
        const double start = now_us();
        for (int i = 0; i < calls; ++i) {
            if (call() != SCRNCONV_OK) return 0;
        }
        printf("%s%.3f", b == 0 ? "" : ", ", (now_us() - start) / calls);
    }
    printf("]");
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fputs("Use: native_timing SCREEN_FILE BATCHES CALLS_PER_BATCH\n", stderr);
        return 2;
    }
    const int batches = atoi(argv[2]), calls = atoi(argv[3]);
    if (batches < 1 || batches > MAX_BATCHES || calls < 1) {
        fputs("native_timing: BATCHES must be 1-1001 and CALLS_PER_BATCH at least 1\n", stderr);
        return 2;
    }
    FILE *file = fopen(argv[1], "rb");
    if (file == NULL) {
        perror(argv[1]);
        return 1;
    }
    input_size = fread(input, 1, sizeof input, file);
    fclose(file);

    /* bmp_to_screen reads what screen_to_bmp wrote: make it once first. */
    if (call_screen_to_bmp() != SCRNCONV_OK) return 1;
    printf("{");
    if (!print_batches("screenToBmp", call_screen_to_bmp, batches, calls)) return 1;
    printf(", ");
    if (!print_batches("unpack", call_unpack, batches, calls)) return 1;
    printf(", ");
    if (!print_batches("bmpToScreen", call_bmp_to_screen, batches, calls)) return 1;
    printf("}\n");
    return 0;
}
