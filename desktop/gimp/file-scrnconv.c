/* SPDX-License-Identifier: MIT */
/* The GIMP 2.10 file plug-in for screen files, file-scrnconv:
 *
 *   file-scrnconv-load  a screen file as an indexed image of the 16 colours,
 *                       its pixel values the colour numbers, as "scrnconv -b"
 *                       unpacks it, at a resolution whose pixels are 5 wide
 *                       to 6 tall, as the screen shows them;
 *   file-scrnconv-save  any image, as it is seen (its visible layers merged
 *                       at the image's size), as a screen file: fitted to
 *                       the screen and dithered by the library's picture
 *                       pipeline, or by the library's colour rule as
 *                       "scrnconv -f" writes it, by its colours (never by
 *                       index numbers): exact, or refused with the count of
 *                       pixels that are none of the 16, unless they are to
 *                       be mapped to the nearest. On either path the
 *                       library lays transparent pixels over the background
 *                       colour; the plug-in hands it the pixels as they are.
 *
 * The save procedure's arguments after raw-filename are nearest, fit,
 * dither, light and background (SaveOptions), each 0 when left out: all 0
 * is the colour rule, exact. Run interactively on a display, an image that
 * the colour rule takes exactly is saved with no question, and any other is
 * exported with the options chosen in a dialog. The file is replaced whole
 * or not at all. */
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

/* The screen is 320 x 200 shown at 4:3, each pixel 5 wide to 6 tall: dots
   per inch across and down in the ratio 6 : 5, so that 320 / 72 inches by
   200 / 60 inches is 4:3 when GIMP shows the image at its resolution. */
#define SCREEN_DPI_ACROSS 72.0
#define SCREEN_DPI_DOWN 60.0

static void query(void);
static void run(const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals, GimpParam **return_vals);

const GimpPlugInInfo PLUG_IN_INFO = {NULL, NULL, query, run};

MAIN()

/* ---- The save's options ------------------------------------------------- */

/* The save procedure's arguments after raw-filename, numbered as the
   procedure takes them. Fit and dither both 0 is the colour rule, for a
   picture of 320 x 200: exact, or each colour the nearest of the 16 when
   nearest is 1. Either of them not 0 is the picture pipeline, a 0 in the
   other its default: fit auto; the nearest colour (dither none) when
   nearest is 1, else Floyd-Steinberg. Light is the pipeline's alone. */
typedef struct {
    gint32 nearest;
    gint32 fit;
    gint32 dither;
    gint32 light;
    gint32 background;
} SaveOptions;

/* One value of an option: its name in the dialog, what it does, and the
   library's value for it. */
typedef struct {
    const gchar *name;
    const gchar *help;
    int library;
} Choice;

/* The arguments' numbers that the code names. */
enum {
    FIT_RULE = 0,
    FIT_AUTO = 1,
    FIT_PAD = 3,
    DITHER_RULE = 0,
    DITHER_NONE = 1,
    DITHER_FLOYD_STEINBERG = 2,
    LIGHT_LINEAR = 0
};

/* Each table by the argument's numbers. Their 0, the colour rule, is no
   choice in the dialog; beside a dither, fit 0 is auto, and beside a fit,
   dither 0 is none or Floyd-Steinberg, as nearest says (picture_options). */
static const Choice kFits[] = {
    {NULL, NULL, SCRNCONV_FIT_AUTO},
    {"Auto", "320 x 200 as it is; a picture enlarged whole times over reduced block by block; anything else cropped",
     SCRNCONV_FIT_AUTO},
    {"Crop", "The largest centred 4:3 part of the picture fills the screen", SCRNCONV_FIT_CROP},
    {"Pad", "The whole picture, centred; the rest of the screen the background colour", SCRNCONV_FIT_PAD},
    {"Stretch", "The whole picture onto 320 x 200", SCRNCONV_FIT_STRETCH}};
static const Choice kDithers[] = {
    {NULL, NULL, SCRNCONV_DITHER_FLOYD_STEINBERG},
    {"None", "Each colour the nearest of the 16", SCRNCONV_DITHER_NONE},
    {"Floyd-Steinberg", "The error spread to the neighbours, the rows taken in alternate directions",
     SCRNCONV_DITHER_FLOYD_STEINBERG},
    {"Atkinson", "Three quarters of the error spread: crisper, less true", SCRNCONV_DITHER_ATKINSON},
    {"Bayer 4 x 4", "An ordered pattern between the two nearest colours", SCRNCONV_DITHER_BAYER4},
    {"Bayer 8 x 8", "An ordered pattern between the two nearest colours, finer", SCRNCONV_DITHER_BAYER8}};
static const Choice kLights[] = {
    {"Linear", "The error spread and colours matched in linear light, as the eye mixes dithered pixels",
     SCRNCONV_LIGHT_LINEAR},
    {"sRGB", "In the gamma-encoded values, as most editors dither", SCRNCONV_LIGHT_SRGB}};
/* As the palette files name them. */
static const gchar *const kColourNames[16] = {
    "black",     "blue",        "green",        "cyan",        "red",        "magenta",        "brown",  "light grey",
    "dark grey", "bright blue", "bright green", "bright cyan", "bright red", "bright magenta", "yellow", "white"};

/* The dialog's defaults: fit auto, Floyd-Steinberg, linear light, black. */
static const SaveOptions kDialogDefaults = {0, FIT_AUTO, DITHER_FLOYD_STEINBERG, LIGHT_LINEAR, 0};

static gboolean uses_pipeline(const SaveOptions *options) {
    return options->fit != FIT_RULE || options->dither != DITHER_RULE;
}

static scrnconv_picture_options picture_options(const SaveOptions *options) {
    gint32 dither = options->dither;
    if (dither == DITHER_RULE) dither = options->nearest ? DITHER_NONE : DITHER_FLOYD_STEINBERG;
    const scrnconv_picture_options picture = {kFits[options->fit].library, kDithers[dither].library,
                                              kLights[options->light].library, (int)options->background};
    return picture;
}

static gboolean option_in_range(const gchar *name, gint32 value, gint32 last, const gchar *values, GError **error) {
    if (value >= 0 && value <= last) return TRUE;
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, "The argument %s is %d; it takes %s.", name, value, values);
    return FALSE;
}

static gboolean options_valid(const SaveOptions *options, GError **error) {
    return option_in_range("fit", options->fit, (gint32)G_N_ELEMENTS(kFits) - 1,
                           "0 (exact), 1 (auto), 2 (crop), 3 (pad) or 4 (stretch)", error) &&
           option_in_range("dither", options->dither, (gint32)G_N_ELEMENTS(kDithers) - 1,
                           "0 (exact), 1 (none), 2 (Floyd-Steinberg), 3 (Atkinson), 4 (Bayer 4 x 4) or 5 (Bayer 8 x 8)",
                           error) &&
           option_in_range("light", options->light, (gint32)G_N_ELEMENTS(kLights) - 1, "0 (linear) or 1 (sRGB)",
                           error) &&
           option_in_range("background", options->background, 15, "a colour number, 0 to 15", error);
}

static void query(void) {
    static const GimpParamDef load_arguments[] = {
        {GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
        {GIMP_PDB_STRING, "filename", "The name of the file to load"},
        {GIMP_PDB_STRING, "raw-filename", "The name entered"}};
    static const GimpParamDef load_results[] = {{GIMP_PDB_IMAGE, "image", "The image loaded"}};
    static const GimpParamDef save_arguments[] = {
        {GIMP_PDB_INT32, "run-mode",
         "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), RUN-WITH-LAST-VALS (2) }"},
        {GIMP_PDB_IMAGE, "image", "The image"},
        {GIMP_PDB_DRAWABLE, "drawable", "Not used: the image is saved as it is seen"},
        {GIMP_PDB_STRING, "filename", "The name of the file to save"},
        {GIMP_PDB_STRING, "raw-filename", "The name entered"},
        {GIMP_PDB_INT32, "nearest",
         "With fit and dither 0: 1 maps colours that are none of the 16 to the nearest; 0: refuses them"},
        {GIMP_PDB_INT32, "fit",
         "0: exact, a 320 x 200 image as it is; fitted to the screen: 1 auto, 2 crop, 3 pad, 4 stretch"},
        {GIMP_PDB_INT32, "dither",
         "0: exact (or the nearest, when nearest is 1); 1 none, 2 Floyd-Steinberg, 3 Atkinson, 4 Bayer 4 x 4, "
         "5 Bayer 8 x 8"},
        {GIMP_PDB_INT32, "light", "Where a fitted picture is dithered: 0 linear light, 1 sRGB"},
        {GIMP_PDB_INT32, "background", "The colour number, 0-15, that transparent pixels and padding show"}};

    gimp_install_procedure(LOAD_PROC, "Loads scrnconv screen files",
                           "Loads a screen file (320 x 200, 16 colours) as an indexed image whose pixel "
                           "values are the colour numbers, as scrnconv -b unpacks it, at 72 x 60 dpi: pixels "
                           "5 wide to 6 tall, as the screen shows them.",
                           "the scrnconv developers", "Copyright 2026 the scrnconv developers, MIT licence", "2026",
                           "scrnconv screen file", NULL, GIMP_PLUGIN, G_N_ELEMENTS(load_arguments),
                           G_N_ELEMENTS(load_results), load_arguments, load_results);
    gimp_register_file_handler_mime(LOAD_PROC, MIME_TYPE);
    gimp_register_magic_load_handler(LOAD_PROC, EXTENSIONS, "", MAGIC);

    gimp_install_procedure(SAVE_PROC, "Saves scrnconv screen files",
                           "Saves an image as it is seen (its visible layers merged) as a screen file. Fitted "
                           "(fit 1-4) or dithered (dither 1-5), any picture is laid over the background colour, "
                           "fitted to the screen and made of the 16 colours by the library's picture pipeline. "
                           "With fit and dither 0, a 320 x 200 image is saved as scrnconv -f writes it, by its "
                           "colours: each of the 16 colours (as scrnconv -b writes them, or in full range) becomes "
                           "its number, a fully transparent pixel the background; other colours, and partly "
                           "transparent pixels, are refused, or mapped to the nearest.",
                           "the scrnconv developers", "Copyright 2026 the scrnconv developers, MIT licence", "2026",
                           "scrnconv screen file", "RGB*, GRAY*, INDEXED*", GIMP_PLUGIN, G_N_ELEMENTS(save_arguments),
                           0, save_arguments, NULL);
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
    gimp_image_set_resolution(image, SCREEN_DPI_ACROSS, SCREEN_DPI_DOWN);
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

/* ---- The image as it is seen -------------------------------------------- */

/* The image's visible layers, merged at its size, as red, green, blue,
   alpha (not premultiplied), row 0 first. */
typedef struct {
    gint width;
    gint height;
    unsigned char *rgba;
} Picture;

static gboolean has_visible_layer(gint32 image) {
    gint count = 0;
    gint *layers = gimp_image_get_layers(image, &count);
    gboolean visible = FALSE;
    for (gint i = 0; i < count && !visible; ++i) visible = gimp_item_get_visible(layers[i]);
    g_free(layers);
    return visible;
}

/* The visible layers as GIMP merges them, at the image's size and with
   their offsets; transparent where no layer covers the image. They are
   merged in a copy, and the image is left as it is. An indexed copy is made
   RGB first: GIMP fills what no layer covers with the background colour
   where the lowest layer of an indexed image has no alpha. */
static gboolean merge_visible(gint32 image, Picture *picture, GError **error) {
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
        gegl_buffer_get(buffer, GEGL_RECTANGLE(-x, -y, picture->width, picture->height), 1.0, babl_format("R'G'B'A u8"),
                        picture->rgba, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
        g_object_unref(buffer);
    } else {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "GIMP could not merge the visible layers: %s",
                    gimp_get_pdb_error());
    }
    gimp_image_delete(copy);
    return merged != -1;
}

/* The image as it is seen: an indexed image by its colour map's colours, a
   grey one by its greys, each pixel with its alpha, for the library to lay
   over the background. No larger than the pipeline takes, so that the
   refusal costs no memory. */
static gboolean read_picture(gint32 image, Picture *picture, GError **error) {
    picture->width = gimp_image_width(image);
    picture->height = gimp_image_height(image);
    const guint64 pixels = (guint64)picture->width * (guint64)picture->height;
    if (picture->width > SCRNCONV_PICTURE_MAX_SIDE || picture->height > SCRNCONV_PICTURE_MAX_SIDE ||
        pixels > SCRNCONV_PICTURE_MAX_PIXELS) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
                    "The image is %d x %d; a screen file is made of pictures up to %d pixels a side and %d "
                    "megapixels. Scale it down first.",
                    picture->width, picture->height, SCRNCONV_PICTURE_MAX_SIDE, SCRNCONV_PICTURE_MAX_PIXELS / 1000000);
        return FALSE;
    }
    picture->rgba = g_try_malloc0((gsize)(4 * pixels));
    if (picture->rgba == NULL) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_NOMEM, "Not enough memory for the %d x %d image.", picture->width,
                    picture->height);
        return FALSE;
    }
    return merge_visible(image, picture, error);
}

static gboolean is_screen_size(const Picture *picture) {
    return picture->width == SCRNCONV_WIDTH && picture->height == SCRNCONV_HEIGHT;
}

/* Pixels neither opaque nor fully transparent: blends with the background,
   which the colour rule counts as none of the 16. */
static size_t partly_transparent(const Picture *picture) {
    size_t count = 0;
    const size_t pixels = (size_t)picture->width * (size_t)picture->height;
    for (size_t pixel = 0; pixel < pixels; ++pixel) {
        const unsigned char alpha = picture->rgba[4 * pixel + 3];
        count += alpha != 0 && alpha != 255;
    }
    return count;
}

static gboolean has_transparency(const Picture *picture) {
    const size_t pixels = (size_t)picture->width * (size_t)picture->height;
    for (size_t pixel = 0; pixel < pixels; ++pixel)
        if (picture->rgba[4 * pixel + 3] != 255) return TRUE;
    return FALSE;
}

/* ---- The dialog --------------------------------------------------------- */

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

/* A row of the dialog: the choice's help beside it follows the choice. */
typedef struct {
    const Choice *choices;
    GtkWidget *help;
} ChoiceRow;

/* The background row is offered where it shows: the picture has
   transparency, or it is padded. */
typedef struct {
    gboolean transparent;
    GtkWidget *label;
    GtkWidget *combo;
} BackgroundRow;

static void show_help(GtkWidget *combo, ChoiceRow *row) {
    gint value = 0;
    if (gimp_int_combo_box_get_active(GIMP_INT_COMBO_BOX(combo), &value))
        gtk_label_set_text(GTK_LABEL(row->help), row->choices[value].help);
}

static void offer_background(GtkWidget *fit, BackgroundRow *row) {
    gint value = 0;
    gimp_int_combo_box_get_active(GIMP_INT_COMBO_BOX(fit), &value);
    const gboolean offered = row->transparent || value == FIT_PAD;
    gtk_widget_set_sensitive(row->label, offered);
    gtk_widget_set_sensitive(row->combo, offered);
}

static GtkWidget *wrapped_label(const gchar *text, gint width) {
    GtkWidget *label = gtk_label_new(text);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
    /* A wrapped label in GTK 2 asks for no width of its own. */
    gtk_widget_set_size_request(label, width, -1);
    return label;
}

/* An option's values from the first the dialog offers, its help beside
   it. */
static GtkWidget *choice_row(GtkTable *table, gint at, const gchar *title, const Choice *choices, gint first,
                             gint count, gint active, ChoiceRow *row) {
    GtkListStore *store = gimp_int_store_new();
    for (gint value = first; value < count; ++value)
        gtk_list_store_insert_with_values(store, NULL, -1, GIMP_INT_STORE_VALUE, value, GIMP_INT_STORE_LABEL,
                                          choices[value].name, -1);
    GtkWidget *combo = g_object_new(GIMP_TYPE_INT_COMBO_BOX, "model", store, NULL);
    g_object_unref(store);
    gimp_table_attach_aligned(table, 0, at, title, 0.0, 0.5, combo, 1, TRUE);
    row->choices = choices;
    row->help = wrapped_label(NULL, 300);
    gtk_table_attach(table, row->help, 2, 3, (guint)at, (guint)at + 1, GTK_FILL, GTK_FILL, 0, 0);
    gtk_widget_show(row->help);
    gimp_int_combo_box_connect(GIMP_INT_COMBO_BOX(combo), active, G_CALLBACK(show_help), row);
    return combo;
}

/* The 16 colours, each with a swatch, its number and its name. */
static GtkWidget *background_combo(gint active) {
    GtkListStore *store = gimp_int_store_new();
    const unsigned char *palette = scrnconv_palette();
    for (gint colour = 0; colour < 16; ++colour) {
        GdkPixbuf *swatch = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 16, 12);
        const unsigned char *rgb = palette + 3 * colour;
        gdk_pixbuf_fill(swatch, (guint32)rgb[0] << 24 | (guint32)rgb[1] << 16 | (guint32)rgb[2] << 8 | 0xff);
        gchar *label = g_strdup_printf("%d %s", colour, kColourNames[colour]);
        gtk_list_store_insert_with_values(store, NULL, -1, GIMP_INT_STORE_VALUE, colour, GIMP_INT_STORE_LABEL, label,
                                          GIMP_INT_STORE_PIXBUF, swatch, -1);
        g_free(label);
        g_object_unref(swatch);
    }
    GtkWidget *combo = g_object_new(GIMP_TYPE_INT_COMBO_BOX, "model", store, NULL);
    g_object_unref(store);
    gimp_int_combo_box_set_active(GIMP_INT_COMBO_BOX(combo), active);
    return combo;
}

/* Why the picture is asked about: its size, or its colours. */
static gchar *dialog_message(const Picture *picture, size_t changed, size_t blends) {
    if (!is_screen_size(picture))
        return g_strdup_printf(
            "The image is %d x %d; a screen file holds %d x %d, shown at 4:3 (each pixel 5 wide "
            "to 6 tall). Export fits the picture to the screen and makes its colours of the 16.",
            picture->width, picture->height, SCRNCONV_WIDTH, SCRNCONV_HEIGHT);
    gchar *of_them =
        blends != 0 ? g_strdup_printf(" (%" G_GSIZE_FORMAT " of them partly transparent)", blends) : g_strdup("");
    gchar *message = g_strdup_printf(
        "%" G_GSIZE_FORMAT
        " of the %d pixels are none of the 16 colours of a screen file%s. Export makes them of "
        "the 16: dither None maps each to the nearest. To choose the colours yourself, cancel, and use Image ▸ "
        "Mode ▸ Indexed with the scrnconv palette (share/scrnconv/palettes/scrnconv.gpl), dithering None.",
        changed, SCRNCONV_PIXELS, of_them);
    g_free(of_them);
    return message;
}

/* The dialog's choices, and what their callbacks share. */
typedef struct {
    GtkWidget *fit;
    GtkWidget *dither;
    GtkWidget *light;
    ChoiceRow fit_row;
    ChoiceRow dither_row;
    ChoiceRow light_row;
    BackgroundRow background_row;
} OptionWidgets;

/* A row for each option, from the options given. Fit and dither from 1:
   their 0, the colour rule, is not a choice here. */
static GtkWidget *options_table(const Picture *picture, const SaveOptions *options, OptionWidgets *widgets) {
    GtkTable *table = GTK_TABLE(gtk_table_new(4, 3, FALSE));
    gtk_table_set_row_spacings(table, 6);
    gtk_table_set_col_spacings(table, 6);
    widgets->fit =
        choice_row(table, 0, "_Fit:", kFits, FIT_AUTO, (gint)G_N_ELEMENTS(kFits), options->fit, &widgets->fit_row);
    widgets->dither = choice_row(table, 1, "_Dither:", kDithers, DITHER_NONE, (gint)G_N_ELEMENTS(kDithers),
                                 options->dither, &widgets->dither_row);
    widgets->light = choice_row(table, 2, "_Light:", kLights, LIGHT_LINEAR, (gint)G_N_ELEMENTS(kLights), options->light,
                                &widgets->light_row);
    BackgroundRow *background = &widgets->background_row;
    background->transparent = has_transparency(picture);
    background->combo = background_combo(options->background);
    background->label = gimp_table_attach_aligned(table, 0, 3, "_Background:", 0.0, 0.5, background->combo, 1, TRUE);
    GtkWidget *help = wrapped_label("What transparent pixels and the padding show", 300);
    gtk_table_attach(table, help, 2, 3, 3, 4, GTK_FILL, GTK_FILL, 0, 0);
    gtk_widget_show(help);
    g_signal_connect(widgets->fit, "changed", G_CALLBACK(offer_background), background);
    offer_background(widgets->fit, background);
    return GTK_WIDGET(table);
}

static void chosen_options(const OptionWidgets *widgets, SaveOptions *options) {
    gimp_int_combo_box_get_active(GIMP_INT_COMBO_BOX(widgets->fit), &options->fit);
    gimp_int_combo_box_get_active(GIMP_INT_COMBO_BOX(widgets->dither), &options->dither);
    gimp_int_combo_box_get_active(GIMP_INT_COMBO_BOX(widgets->light), &options->light);
    gimp_int_combo_box_get_active(GIMP_INT_COMBO_BOX(widgets->background_row.combo), &options->background);
}

/* Asks how to export the picture, from the options given; TRUE to export. */
static gboolean ask_options(const Picture *picture, size_t changed, SaveOptions *options) {
    gimp_ui_init(PLUG_IN_BINARY, FALSE);
    GtkWidget *dialog = gimp_export_dialog_new("scrnconv screen file", PLUG_IN_BINARY, SAVE_PROC);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    /* A box of its own for the margin: GtkDialog sets its content area's
       border from the theme when it is shown. */
    GtkWidget *content = gtk_vbox_new(FALSE, 12);
    gtk_container_set_border_width(GTK_CONTAINER(content), 12);
    gtk_box_pack_start(GTK_BOX(gimp_export_dialog_get_content_area(dialog)), content, TRUE, TRUE, 0);
    gtk_widget_show(content);

    gchar *message = dialog_message(picture, changed, partly_transparent(picture));
    GtkWidget *text = wrapped_label(message, 480);
    g_free(message);
    gtk_box_pack_start(GTK_BOX(content), text, FALSE, FALSE, 0);
    gtk_widget_show(text);
    OptionWidgets widgets;
    GtkWidget *table = options_table(picture, options, &widgets);
    gtk_box_pack_start(GTK_BOX(content), table, FALSE, FALSE, 0);
    gtk_widget_show(table);

    const gboolean export = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
    if (export) chosen_options(&widgets, options);
    gtk_widget_destroy(dialog);
    return export;
}

/* ---- Saving ------------------------------------------------------------- */

/* Where the save takes its options from. */
typedef enum {
    FROM_ARGUMENTS,  /* non-interactive, or interactive with no display: as a script saves */
    FROM_DIALOG,     /* interactive on a display */
    FROM_LAST_VALUES /* File ▸ Export to and Overwrite: the dialog's last choice, with no question */
} OptionsSource;

/* The colour rule as "scrnconv -f" takes a picture, with transparency laid
   over the background by the library. */
static GimpPDBStatusType exact_pixels(const Picture *picture, const SaveOptions *options, const gchar *path,
                                      unsigned char *pixels, GError **error) {
    if (!is_screen_size(picture)) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
                    "The image is %d x %d; a screen file holds %d x %d. It exports fitted to the screen and "
                    "dithered with the save procedure's fit 1 to 4 (1 auto, 2 crop, 3 pad, 4 stretch), as File "
                    "▸ Export As offers; or crop or scale it to %d x %d first.",
                    picture->width, picture->height, SCRNCONV_WIDTH, SCRNCONV_HEIGHT, SCRNCONV_WIDTH, SCRNCONV_HEIGHT);
        return GIMP_PDB_EXECUTION_ERROR;
    }
    size_t changed = 0;
    const scrnconv_status status =
        scrnconv_rgba_to_pixels(picture->rgba, options->nearest != 0, options->background, pixels, &changed);
    if (status == SCRNCONV_NOT_IN_PALETTE) {
        const size_t blends = partly_transparent(picture);
        gchar *of_them =
            blends != 0 ? g_strdup_printf(" (%" G_GSIZE_FORMAT " of them partly transparent)", blends) : g_strdup("");
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
                    "%" G_GSIZE_FORMAT
                    " of the %d pixels are none of the 16 colours of a screen file%s, so '%s' "
                    "was not saved. The %d x %d image exports with each mapped to the nearest (the save "
                    "procedure's nearest 1), or dithered (dither 1 to 5), as File ▸ Export As offers; or use "
                    "Image ▸ Mode ▸ Indexed with the scrnconv palette.",
                    changed, SCRNCONV_PIXELS, of_them, gimp_filename_to_utf8(path), picture->width, picture->height);
        g_free(of_them);
        return GIMP_PDB_EXECUTION_ERROR;
    }
    if (status != SCRNCONV_OK) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "%s", scrnconv_status_text(status));
        return GIMP_PDB_EXECUTION_ERROR;
    }
    return GIMP_PDB_SUCCESS;
}

/* The picture pipeline: laid over the background, fitted, dithered. */
static GimpPDBStatusType fitted_pixels(const Picture *picture, const SaveOptions *options, unsigned char *pixels,
                                       GError **error) {
    const scrnconv_picture_options chosen = picture_options(options);
    const scrnconv_status status = scrnconv_picture_to_pixels(
        picture->rgba, (size_t)picture->width, (size_t)picture->height, 4 * (size_t)picture->width, &chosen, pixels);
    if (status != SCRNCONV_OK) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "%s", scrnconv_status_text(status));
        return GIMP_PDB_EXECUTION_ERROR;
    }
    return GIMP_PDB_SUCCESS;
}

/* The options the picture is exported with. A picture that the colour rule
   takes exactly, as from the menus (black behind transparent pixels), is
   saved so with no question; any other, from the menus, with the dialog's
   choice, and with Export to its last choice (or the arguments, when there
   is none). */
static GimpPDBStatusType choose_options(const Picture *picture, OptionsSource source, SaveOptions *options) {
    if (source == FROM_ARGUMENTS) return GIMP_PDB_SUCCESS;
    size_t changed = 0;
    static unsigned char exact[SCRNCONV_PIXELS];
    if (is_screen_size(picture) && scrnconv_rgba_to_pixels(picture->rgba, 0, 0, exact, &changed) == SCRNCONV_OK) {
        const SaveOptions rule = {0, FIT_RULE, DITHER_RULE, LIGHT_LINEAR, 0};
        *options = rule;
        return GIMP_PDB_SUCCESS;
    }
    SaveOptions last = kDialogDefaults;
    const gboolean has_last = gimp_get_data_size(SAVE_PROC) == (gint)sizeof last && gimp_get_data(SAVE_PROC, &last);
    if (source == FROM_LAST_VALUES) {
        if (has_last) *options = last;
        return GIMP_PDB_SUCCESS;
    }
    if (!ask_options(picture, changed, &last)) return GIMP_PDB_CANCEL;
    gimp_set_data(SAVE_PROC, &last, sizeof last);
    *options = last;
    return GIMP_PDB_SUCCESS;
}

/* Through the file writer every host of scrnconv uses: replaced whole or not
   at all, a regular file with its mode, owner and group, links and other
   names written through, FIFOs and devices as they are, a folder refused. */
static gboolean write_file(const gchar *path, const unsigned char *bytes, size_t size, GError **error) {
    int system_error = 0;
    const scrnconv_write_status status = scrnconv_write_file(path, bytes, size, 0, &system_error);
    if (status == SCRNCONV_WRITE_OK) return TRUE;
    const GFileError code = system_error != 0 ? g_file_error_from_errno(system_error) : G_FILE_ERROR_FAILED;
    g_set_error(error, G_FILE_ERROR, (gint)code, "Could not write '%s': %s", gimp_filename_to_utf8(path),
                system_error != 0 ? g_strerror(system_error) : scrnconv_write_status_text(status));
    return FALSE;
}

static GimpPDBStatusType write_screen(const gchar *path, const unsigned char *pixels, GError **error) {
    static unsigned char screen[SCRNCONV_SCREEN_MAX_SIZE];
    size_t size = 0;
    const scrnconv_status status = scrnconv_pack(pixels, screen, sizeof screen, &size);
    if (status != SCRNCONV_OK) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "%s", scrnconv_status_text(status));
        return GIMP_PDB_EXECUTION_ERROR;
    }
    return write_file(path, screen, size, error) ? GIMP_PDB_SUCCESS : GIMP_PDB_EXECUTION_ERROR;
}

static GimpPDBStatusType save_image(const gchar *path, gint32 image, OptionsSource source, SaveOptions options,
                                    GError **error) {
    static unsigned char pixels[SCRNCONV_PIXELS];
    Picture picture = {0, 0, NULL};
    GimpPDBStatusType status = read_picture(image, &picture, error) ? GIMP_PDB_SUCCESS : GIMP_PDB_EXECUTION_ERROR;
    if (status == GIMP_PDB_SUCCESS) status = choose_options(&picture, source, &options);
    if (status == GIMP_PDB_SUCCESS) {
        gimp_progress_init_printf("Exporting '%s'", gimp_filename_to_utf8(path));
        status = uses_pipeline(&options) ? fitted_pixels(&picture, &options, pixels, error)
                                         : exact_pixels(&picture, &options, path, pixels, error);
    }
    g_free(picture.rgba);
    if (status == GIMP_PDB_SUCCESS) status = write_screen(path, pixels, error);
    if (status == GIMP_PDB_SUCCESS) gimp_progress_update(1.0);
    return status;
}

/* ---- The procedures ----------------------------------------------------- */

/* The arguments after raw-filename, 0 where they are left out. */
static SaveOptions save_arguments(gint nparams, const GimpParam *param) {
    gint32 given[5] = {0, 0, 0, 0, 0};
    for (gint n = 0; n < 5 && 5 + n < nparams; ++n) given[n] = param[5 + n].data.d_int32;
    const SaveOptions options = {given[0], given[1], given[2], given[3], given[4]};
    return options;
}

static OptionsSource options_source(GimpRunMode run_mode) {
    if (run_mode == GIMP_RUN_WITH_LAST_VALS) return FROM_LAST_VALUES;
    /* With no display, saved as a script saves. */
    if (run_mode == GIMP_RUN_INTERACTIVE && start_gtk()) return FROM_DIALOG;
    return FROM_ARGUMENTS;
}

static void run(const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals, GimpParam **return_vals) {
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
        const SaveOptions options = save_arguments(nparams, param);
        if (options_valid(&options, &error))
            status =
                save_image(param[3].data.d_string, param[1].data.d_image, options_source(run_mode), options, &error);
        else
            status = GIMP_PDB_CALLING_ERROR;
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
