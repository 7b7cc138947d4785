/* SPDX-License-Identifier: MIT */
/* Writes the 16 colours of the library's palette, in their order, as
   palette files for editors, so that a user keeps colour numbers right in
   any of them:

     make_palettes FOLDER

   FOLDER/scrnconv.gpl (GIMP, Inkscape, Krita), FOLDER/scrnconv.pal (JASC,
   Paint Shop Pro and many others) and FOLDER/scrnconv.act (an Adobe colour
   table: 256 colours of 3 bytes, the 16 first and the rest black). */
#include <stdio.h>
#include <string.h>

#include <scrnconv/scrnconv.h>

static const char *const kNames[16] = {
    "black",     "blue",        "green",        "cyan",        "red",        "magenta",        "brown",  "light grey",
    "dark grey", "bright blue", "bright green", "bright cyan", "bright red", "bright magenta", "yellow", "white"};

static FILE *open_in(const char *folder, const char *name) {
    char path[4096];
    if (snprintf(path, sizeof path, "%s/%s", folder, name) >= (int)sizeof path) return NULL;
    FILE *file = fopen(path, "wb");
    if (file == NULL) perror(path);
    return file;
}

static int closed(FILE *file) {
    int ok = !ferror(file);
    return fclose(file) == 0 && ok;
}

static int write_gpl(const char *folder, const unsigned char *palette) {
    FILE *file = open_in(folder, "scrnconv.gpl");
    if (file == NULL) return 0;
    fputs("GIMP Palette\nName: scrnconv\nColumns: 8\n#\n", file);
    for (int n = 0; n < 16; ++n)
        fprintf(file, "%3d %3d %3d\t%d %s\n", palette[3 * n], palette[3 * n + 1], palette[3 * n + 2], n, kNames[n]);
    return closed(file);
}

static int write_pal(const char *folder, const unsigned char *palette) {
    FILE *file = open_in(folder, "scrnconv.pal");
    if (file == NULL) return 0;
    fputs("JASC-PAL\r\n0100\r\n16\r\n", file);
    for (int n = 0; n < 16; ++n) fprintf(file, "%d %d %d\r\n", palette[3 * n], palette[3 * n + 1], palette[3 * n + 2]);
    return closed(file);
}

static int write_act(const char *folder, const unsigned char *palette) {
    unsigned char table[768];
    memset(table, 0, sizeof table);
    memcpy(table, palette, SCRNCONV_PALETTE_SIZE);
    FILE *file = open_in(folder, "scrnconv.act");
    if (file == NULL) return 0;
    fwrite(table, 1, sizeof table, file);
    return closed(file);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fputs("use: make_palettes FOLDER\n", stderr);
        return 2;
    }
    const unsigned char *palette = scrnconv_palette();
    return write_gpl(argv[1], palette) && write_pal(argv[1], palette) && write_act(argv[1], palette) ? 0 : 1;
}
