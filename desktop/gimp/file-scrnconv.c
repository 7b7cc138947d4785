/* The GIMP 2.10 file plug-in for screen files, file-scrnconv:
 *
 *   file-scrnconv-load  a screen file as an indexed image of the 16 colours,
 *                       its pixel values the colour numbers, as "scrnconv -b"
 *                       unpacks it;
 *   file-scrnconv-save  any RGB, grey or indexed image of 320 x 200 as the
 *                       screen file that "scrnconv -f" writes, by its
 *                       colours (never by index numbers) through the
 *                       library's colour rule: exact, or refused with the
 *                       count of pixels that are none of the 16, unless
 *                       they are to be mapped to the nearest.
 *
 * The save procedure takes a sixth argument, nearest (0 or 1, 0 when it is
 * left out); run interactively, it asks when there are colours to map. The
 * file is replaced whole or not at all. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <glib/gstdio.h>
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <scrnconv/scrnconv.h>

#define LOAD_PROC "file-scrnconv-load"
#define SAVE_PROC "file-scrnconv-save"
#define PLUG_IN_BINARY "file-scrnconv"
#define EXTENSIONS "qz1,qz2,qz3,qz4,qz5,qz6,qz7,qz8,qz9"
#define MIME_TYPE "image/x-scrnconv-screen"
/* The size field that "scrnconv -f" writes, 32768 little-endian (00 80 00
   00), read as GIMP reads a "long": big-endian. The format has no
   signature; this is a hint. */
#define MAGIC "0,long,8388608"

static void query(void);
static void run(const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals,
                GimpParam **return_vals);

const GimpPlugInInfo PLUG_IN_INFO = {NULL, NULL, query, run};

MAIN()

static void query(void) {
    static const GimpParamDef load_arguments[] = {
        {GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
        {GIMP_PDB_STRING, "filename", "The name of the file to load"},
        {GIMP_PDB_STRING, "raw-filename", "The name entered"}};
    static const GimpParamDef load_results[] = {{GIMP_PDB_IMAGE, "image", "The image loaded"}};
    static const GimpParamDef save_arguments[] = {
        {GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
        {GIMP_PDB_IMAGE, "image", "The image"},
        {GIMP_PDB_DRAWABLE, "drawable", "The drawable to save"},
        {GIMP_PDB_STRING, "filename", "The name of the file to save"},
        {GIMP_PDB_STRING, "raw-filename", "The name entered"},
        {GIMP_PDB_INT32, "nearest",
         "1: map colours that are none of the 16 to the nearest; 0 (or left out): refuse them"}};

    gimp_install_procedure(LOAD_PROC, "Loads scrnconv screen files",
                           "Loads a screen file (320 x 200, 16 colours) as an indexed image whose pixel "
                           "values are the colour numbers, as scrnconv -b unpacks it.",
                           "scrnconv", "scrnconv", "2026", "scrnconv screen file", NULL, GIMP_PLUGIN,
                           G_N_ELEMENTS(load_arguments), G_N_ELEMENTS(load_results), load_arguments,
                           load_results);
    gimp_register_file_handler_mime(LOAD_PROC, MIME_TYPE);
    gimp_register_magic_load_handler(LOAD_PROC, EXTENSIONS, "", MAGIC);

    gimp_install_procedure(SAVE_PROC, "Saves scrnconv screen files",
                           "Saves a 320 x 200 image as the screen file that scrnconv -f writes, by its "
                           "colours: each of the 16 colours (as scrnconv -b writes them, or in full range) "
                           "becomes its number; other colours are refused, or mapped to the nearest.",
                           "scrnconv", "scrnconv", "2026", "scrnconv screen file", "RGB*, GRAY*, INDEXED*",
                           GIMP_PLUGIN, G_N_ELEMENTS(save_arguments), 0, save_arguments, NULL);
    gimp_register_file_handler_mime(SAVE_PROC, MIME_TYPE);
    gimp_register_save_handler(SAVE_PROC, EXTENSIONS, "");
}

/* ---- Loading ------------------------------------------------------------ */

/* The colour numbers of the screen file at path, read piece by piece as far
   as its fourth plane. */
static gboolean read_screen(const gchar *path, unsigned char *pixels, GError **error) {
    FILE *file = g_fopen(path, "rb");
    if (file == NULL) {
        g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(errno), "Could not open '%s' for reading: %s",
                    gimp_filename_to_utf8(path), g_strerror(errno));
        return FALSE;
    }
    scrnconv_screen_reader *reader = scrnconv_screen_reader_create();
    unsigned char piece[65536];
    scrnconv_status status = reader == NULL ? SCRNCONV_NO_MEMORY : SCRNCONV_OK;
    while (status == SCRNCONV_OK && !scrnconv_screen_reader_done(reader)) {
        size_t got = fread(piece, 1, sizeof piece, file);
        if (got == 0) break;
        status = scrnconv_screen_reader_feed(reader, piece, got, NULL);
    }
    gboolean failed_read = ferror(file) != 0;
    fclose(file);
    if (status == SCRNCONV_OK && failed_read) status = SCRNCONV_READ_ERROR;
    if (status == SCRNCONV_OK) status = scrnconv_screen_reader_pixels(reader, pixels);
    scrnconv_screen_reader_free(reader);
    if (status != SCRNCONV_OK) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "%s: %s", gimp_filename_to_utf8(path),
                    scrnconv_status_text(status));
        return FALSE;
    }
    return TRUE;
}

static gint32 load_image(const gchar *path, GError **error) {
    static unsigned char pixels[SCRNCONV_PIXELS];
    gimp_progress_init_printf("Opening '%s'", gimp_filename_to_utf8(path));
    if (!read_screen(path, pixels, error)) return -1;

    gint32 image = gimp_image_new(SCRNCONV_WIDTH, SCRNCONV_HEIGHT, GIMP_INDEXED);
    gimp_image_set_filename(image, path);
    gimp_image_set_colormap(image, scrnconv_palette(), SCRNCONV_PALETTE_SIZE / 3);
    gint32 layer = gimp_layer_new(image, "Background", SCRNCONV_WIDTH, SCRNCONV_HEIGHT, GIMP_INDEXED_IMAGE, 100,
                                  gimp_image_get_default_new_layer_mode(image));
    gimp_image_insert_layer(image, layer, -1, 0);
    GeglBuffer *buffer = gimp_drawable_get_buffer(layer);
    /* The layer's own format: the pixel values are colour numbers. */
    gegl_buffer_set(buffer, GEGL_RECTANGLE(0, 0, SCRNCONV_WIDTH, SCRNCONV_HEIGHT), 0, NULL, pixels,
                    GEGL_AUTO_ROWSTRIDE);
    g_object_unref(buffer);
    gimp_progress_update(1.0);
    return image;
}

/* ---- Saving ------------------------------------------------------------- */

/* Asks whether to map the pixels that are none of the 16; TRUE to map. */
static gboolean ask_to_map(size_t changed) {
    gimp_ui_init(PLUG_IN_BINARY, FALSE);
    GtkWidget *dialog = gimp_export_dialog_new("scrnconv screen file", PLUG_IN_BINARY, SAVE_PROC);
    GtkWidget *text = gtk_label_new(NULL);
    gchar *message = g_strdup_printf(
        "%" G_GSIZE_FORMAT " of the %d pixels are none of the 16 colours of a screen file.\n\n"
        "Export maps each of them to the nearest of the 16. To choose the colours yourself, cancel, "
        "and use Image ▸ Mode ▸ Indexed with the scrnconv palette (share/scrnconv/palettes/scrnconv.gpl), "
        "dithering None.",
        changed, SCRNCONV_PIXELS);
    gtk_label_set_text(GTK_LABEL(text), message);
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    /* A wrapped label in GTK 2 asks for no width of its own. */
    gtk_widget_set_size_request(text, 440, -1);
    GtkWidget *content = gimp_export_dialog_get_content_area(dialog);
    gtk_container_set_border_width(GTK_CONTAINER(content), 12);
    gtk_box_pack_start(GTK_BOX(content), text, TRUE, TRUE, 0);
    gtk_widget_show(text);
    gboolean map = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
    gtk_widget_destroy(dialog);
    g_free(message);
    return map;
}

/* The drawable's colours as red, green, blue: an indexed drawable by its
   colour map's colours, a grey one by its greys; alpha is not read. */
static gboolean drawable_rgb(gint32 drawable, unsigned char *rgb, GError **error) {
    const gint width = gimp_drawable_width(drawable);
    const gint height = gimp_drawable_height(drawable);
    if (width != SCRNCONV_WIDTH || height != SCRNCONV_HEIGHT) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
                    "The picture is %d x %d; a screen file holds %d x %d. Crop or scale it first.", width, height,
                    SCRNCONV_WIDTH, SCRNCONV_HEIGHT);
        return FALSE;
    }
    GeglBuffer *buffer = gimp_drawable_get_buffer(drawable);
    gegl_buffer_get(buffer, GEGL_RECTANGLE(0, 0, width, height), 1.0, babl_format("R'G'B' u8"), rgb,
                    GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    return TRUE;
}

static gboolean save_image(const gchar *path, gint32 drawable, gboolean nearest, gboolean interactive,
                           GError **error) {
    static unsigned char rgb[SCRNCONV_RGB_SIZE];
    static unsigned char pixels[SCRNCONV_PIXELS];
    static unsigned char screen[SCRNCONV_SCREEN_MAX_SIZE];
    if (!drawable_rgb(drawable, rgb, error)) return FALSE;
    size_t changed = 0;
    scrnconv_status status = scrnconv_rgb_to_pixels(rgb, nearest, pixels, &changed);
    if (status == SCRNCONV_NOT_IN_PALETTE && interactive && ask_to_map(changed))
        status = scrnconv_rgb_to_pixels(rgb, 1, pixels, &changed);
    if (status == SCRNCONV_NOT_IN_PALETTE) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
                    "%" G_GSIZE_FORMAT " of the %d pixels are none of the 16 colours of a screen file, so "
                    "'%s' was not saved. Map them to the nearest (the save procedure's argument nearest = 1, "
                    "or Export from the dialog), or use Image ▸ Mode ▸ Indexed with the scrnconv palette.",
                    changed, SCRNCONV_PIXELS, gimp_filename_to_utf8(path));
        return FALSE;
    }
    size_t size = 0;
    if (status == SCRNCONV_OK) status = scrnconv_pack(pixels, screen, sizeof screen, &size);
    if (status != SCRNCONV_OK) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "%s", scrnconv_status_text(status));
        return FALSE;
    }
    /* A new file beside the old one, renamed over it once it is written. */
    return g_file_set_contents(path, (const gchar *)screen, (gssize)size, error);
}

/* ---- The procedures ----------------------------------------------------- */

static void run(const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals,
                GimpParam **return_vals) {
    static GimpParam values[2];
    GError *error = NULL;
    GimpPDBStatusType status = GIMP_PDB_SUCCESS;
    const GimpRunMode run_mode = (GimpRunMode)param[0].data.d_int32;

    gegl_init(NULL, NULL);
    *nreturn_vals = 1;
    *return_vals = values;
    values[0].type = GIMP_PDB_STATUS;

    if (strcmp(name, LOAD_PROC) == 0 && nparams >= 3) {
        gint32 image = load_image(param[1].data.d_string, &error);
        if (image != -1) {
            *nreturn_vals = 2;
            values[1].type = GIMP_PDB_IMAGE;
            values[1].data.d_image = image;
        } else {
            status = GIMP_PDB_EXECUTION_ERROR;
        }
    } else if (strcmp(name, SAVE_PROC) == 0 && nparams >= 5) {
        const gboolean nearest = nparams >= 6 && param[5].data.d_int32 != 0;
        gint32 image = param[1].data.d_image;
        gint32 drawable = param[2].data.d_drawable;
        GimpExportReturn export = GIMP_EXPORT_IGNORE;
        if (run_mode != GIMP_RUN_NONINTERACTIVE) {
            /* What the user sees: layers merged, alpha dropped. */
            gimp_ui_init(PLUG_IN_BINARY, FALSE);
            export = gimp_export_image(&image, &drawable, "scrnconv screen file",
                                       GIMP_EXPORT_CAN_HANDLE_RGB | GIMP_EXPORT_CAN_HANDLE_GRAY |
                                           GIMP_EXPORT_CAN_HANDLE_INDEXED);
        }
        if (export == GIMP_EXPORT_CANCEL)
            status = GIMP_PDB_CANCEL;
        else if (!save_image(param[3].data.d_string, drawable, nearest, run_mode == GIMP_RUN_INTERACTIVE, &error))
            status = GIMP_PDB_EXECUTION_ERROR;
        if (export == GIMP_EXPORT_EXPORT) gimp_image_delete(image);
    } else {
        status = GIMP_PDB_CALLING_ERROR;
    }

    if (status != GIMP_PDB_SUCCESS && error != NULL) {
        *nreturn_vals = 2;
        values[1].type = GIMP_PDB_STRING;
        values[1].data.d_string = error->message;
    }
    values[0].data.d_status = status;
}
