/* The GIMP 2.10 file plug-in for screen files, file-scrnconv:
 *
 *   file-scrnconv-load  a screen file as an indexed image of the 16 colours,
 *                       its pixel values the colour numbers, as "scrnconv -b"
 *                       unpacks it;
 *   file-scrnconv-save  any RGB, grey or indexed image of 320 x 200, as it
 *                       is seen (its visible layers merged, transparent
 *                       pixels black), as the screen file that
 *                       "scrnconv -f" writes, by its colours (never by
 *                       index numbers) through the library's colour rule:
 *                       exact, or refused with the count of pixels that
 *                       are none of the 16, unless they are to be mapped
 *                       to the nearest.
 *
 * The save procedure takes a sixth argument, nearest (0 or 1, 0 when it is
 * left out); run interactively on a display, it asks when there are
 * colours to map. The file is replaced whole or not at all. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <glib/gstdio.h>
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <scrnconv/file_writer.h>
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
        {GIMP_PDB_DRAWABLE, "drawable", "Not used: the image is saved as it is seen"},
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
                           "Saves a 320 x 200 image as it is seen (its visible layers merged, transparent "
                           "pixels black) as the screen file that scrnconv -f writes, by its colours: each "
                           "of the 16 colours (as scrnconv -b writes them, or in full range) becomes its "
                           "number; other colours are refused, or mapped to the nearest.",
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

/* Starts GTK as gimp_ui_init does (on GIMP's display, with the time of
   the user's action, so that the dialog comes to the front), and says
   whether it could. gimp_ui_init itself ends the plug-in where there is no
   display, as under GIMP's console (gimp-console, gimp -i); once GTK has
   started here, it doesn't start again there. */
static gboolean start_gtk(void) {
    g_set_prgname(PLUG_IN_BINARY);
    const gchar *display = gimp_display_name();
#if defined(GDK_WINDOWING_X11)
    if (display != NULL) g_setenv("DISPLAY", display, TRUE);
#else
    if (display != NULL) g_setenv("GDK_DISPLAY", display, TRUE);
#endif
    if (gimp_user_time() != 0) {
        gchar *startup_id = g_strdup_printf("_TIME%u", gimp_user_time());
        g_setenv("DESKTOP_STARTUP_ID", startup_id, TRUE);
        g_free(startup_id);
    }
    return gtk_init_check(NULL, NULL);
}

static gboolean has_visible_layer(gint32 image) {
    gint count = 0;
    gint *layers = gimp_image_get_layers(image, &count);
    gboolean visible = FALSE;
    for (gint i = 0; i < count && !visible; ++i) visible = gimp_item_get_visible(layers[i]);
    g_free(layers);
    return visible;
}

/* The visible layers as GIMP merges them, at the image's size and with
   their offsets, as red, green, blue, alpha; transparent where no layer
   covers the image. They are merged in a copy, and the image is left as it
   is. An indexed copy is made RGB first: GIMP fills what no layer covers
   with the background colour where the lowest layer of an indexed image
   has no alpha. */
static gboolean visible_rgba(gint32 image, unsigned char *rgba, GError **error) {
    memset(rgba, 0, 4 * SCRNCONV_PIXELS);
    if (!has_visible_layer(image)) return TRUE;
    gint32 copy = gimp_image_duplicate(image);
    gimp_image_undo_disable(copy);
    if (gimp_image_base_type(copy) == GIMP_INDEXED) gimp_image_convert_rgb(copy);
    gint32 merged = gimp_image_merge_visible_layers(copy, GIMP_CLIP_TO_IMAGE);
    if (merged != -1) {
        gint x = 0;
        gint y = 0;
        gimp_drawable_offsets(merged, &x, &y);
        GeglBuffer *buffer = gimp_drawable_get_buffer(merged);
        /* The image's rectangle in the layer's coordinates; beyond the
           layer, GEGL_ABYSS_NONE gives transparent pixels. */
        gegl_buffer_get(buffer, GEGL_RECTANGLE(-x, -y, SCRNCONV_WIDTH, SCRNCONV_HEIGHT), 1.0,
                        babl_format("R'G'B'A u8"), rgba, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
        g_object_unref(buffer);
    } else {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "GIMP could not merge the visible layers: %s",
                    gimp_get_pdb_error());
    }
    gimp_image_delete(copy);
    return merged != -1;
}

/* The image as it is seen, as red, green, blue: an indexed image by its
   colour map's colours, a grey one by its greys. A transparent pixel is
   colour 0, black, whatever colour it hides; any other keeps its colour,
   whatever its alpha, as the page in the browser takes pictures. */
static gboolean image_rgb(gint32 image, unsigned char *rgb, GError **error) {
    static unsigned char rgba[4 * SCRNCONV_PIXELS];
    const gint width = gimp_image_width(image);
    const gint height = gimp_image_height(image);
    if (width != SCRNCONV_WIDTH || height != SCRNCONV_HEIGHT) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
                    "The image is %d x %d; a screen file holds %d x %d. Crop or scale it first.", width, height,
                    SCRNCONV_WIDTH, SCRNCONV_HEIGHT);
        return FALSE;
    }
    if (!visible_rgba(image, rgba, error)) return FALSE;
    for (size_t pixel = 0; pixel < SCRNCONV_PIXELS; ++pixel) {
        const unsigned char *from = rgba + 4 * pixel;
        for (size_t component = 0; component < 3; ++component)
            rgb[3 * pixel + component] = from[3] == 0 ? 0 : from[component];
    }
    return TRUE;
}

/* Through the file writer every host of scrnconv uses: replaced whole or not
   at all, a regular file with its mode, owner and group, links and other
   names written through, FIFOs and devices as they are, a folder refused. */
static gboolean write_file(const gchar *path, const unsigned char *bytes, size_t size, GError **error) {
    int system_error = 0;
    const scrnconv_write_status status = scrnconv_write_file(path, bytes, size, 0, &system_error);
    if (status == SCRNCONV_WRITE_OK) return TRUE;
    const GFileError code = system_error != 0 ? g_file_error_from_errno(system_error) : G_FILE_ERROR_FAILED;
    g_set_error(error, G_FILE_ERROR, (gint)code,
                "Could not write '%s': %s", gimp_filename_to_utf8(path),
                system_error != 0 ? g_strerror(system_error) : scrnconv_write_status_text(status));
    return FALSE;
}

static gboolean save_image(const gchar *path, gint32 image, gboolean nearest, gboolean ask, GError **error) {
    static unsigned char rgb[SCRNCONV_RGB_SIZE];
    static unsigned char pixels[SCRNCONV_PIXELS];
    static unsigned char screen[SCRNCONV_SCREEN_MAX_SIZE];
    if (!image_rgb(image, rgb, error)) return FALSE;
    size_t changed = 0;
    scrnconv_status status = scrnconv_rgb_to_pixels(rgb, nearest, pixels, &changed);
    if (status == SCRNCONV_NOT_IN_PALETTE && ask && ask_to_map(changed))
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
    return write_file(path, screen, size, error);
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
        /* With no display, saved as a script saves. */
        const gboolean ask = run_mode == GIMP_RUN_INTERACTIVE && start_gtk();
        if (!save_image(param[3].data.d_string, param[1].data.d_image, nearest, ask, &error))
            status = GIMP_PDB_EXECUTION_ERROR;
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
