/* unpack: a screen file into the BMP file that "scrnconv -b" writes, with the
   library's C interface. Prints the library's message and ends with status 1
   when the files can't be read or written.

     unpack SCREEN_FILE OUT.bmp */
#include <scrnconv/scrnconv.h>

#include <stdio.h>
#include <stdlib.h>

/* The whole file in a block of its own; NULL when it can't be read. */
static unsigned char *read_whole(const char *name, size_t *size) {
    FILE *file = fopen(name, "rb");
    unsigned char *bytes = NULL;
    size_t capacity = 0;
    int complete = 0;
    *size = 0;
    if (file == NULL) return NULL;
    while (!complete) {
        unsigned char *grown = realloc(bytes, capacity + 65536);
        if (grown == NULL) break;
        bytes = grown;
        capacity += 65536;
        *size += fread(bytes + *size, 1, capacity - *size, file);
        complete = *size < capacity;
    }
    if (!complete || ferror(file)) {
        free(bytes);
        bytes = NULL;
    }
    fclose(file);
    return bytes;
}

int main(int argc, char **argv) {
    static unsigned char bmp[SCRNCONV_BMP_SIZE];
    size_t screen_size = 0;
    size_t bmp_size = 0;
    unsigned char *screen;
    scrnconv_status status;
    FILE *out;
    int written;
    if (argc != 3) {
        fputs("Use: unpack SCREEN_FILE OUT.bmp\n", stderr);
        return 1;
    }
    screen = read_whole(argv[1], &screen_size);
    if (screen == NULL) {
        fputs("Cannot open input file for reading!\n", stdout);
        return 1;
    }
    status = scrnconv_screen_to_bmp(screen, screen_size, bmp, sizeof bmp, &bmp_size);
    free(screen);
    if (status != SCRNCONV_OK) {
        printf("%s\n", scrnconv_status_text(status));
        return 1;
    }
    out = fopen(argv[2], "wb");
    if (out == NULL) return 1;
    written = fwrite(bmp, 1, bmp_size, out) == bmp_size;
    return (fclose(out) == 0 && written) ? 0 : 1;
}
