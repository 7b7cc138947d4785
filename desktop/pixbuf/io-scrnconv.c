/* The gdk-pixbuf loader of screen files, libpixbufloader-scrnconv.so: GTK
   image viewers open them, and gdk-pixbuf-thumbnailer draws their
   thumbnails. The file is fed to the library's screen reader as it arrives
   (incremental loading), so a file of any length costs the reader's memory
   only; the picture is the 16 colours as "scrnconv -b" writes them, exactly
   as the program unpacks the file. */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <string.h>

#include <scrnconv/scrnconv.h>

typedef struct {
    GdkPixbufModuleSizeFunc size_func;
    GdkPixbufModulePreparedFunc prepared_func;
    GdkPixbufModuleUpdatedFunc updated_func;
    gpointer user_data;
    scrnconv_screen_reader *reader;
} Loading;

static void loading_free(Loading *loading) {
    scrnconv_screen_reader_free(loading->reader);
    g_free(loading);
}

static gpointer begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                           GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError **error) {
    Loading *loading = g_new0(Loading, 1);
    loading->size_func = size_func;
    loading->prepared_func = prepared_func;
    loading->updated_func = updated_func;
    loading->user_data = user_data;
    loading->reader = scrnconv_screen_reader_create();
    if (loading->reader == NULL) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                            scrnconv_status_text(SCRNCONV_NO_MEMORY));
        loading_free(loading);
        return NULL;
    }
    return loading;
}

static gboolean load_increment(gpointer context, const guchar *piece, guint size, GError **error) {
    Loading *loading = context;
    /* Once the fourth plane has ended, the reader takes nothing more. */
    scrnconv_status status = scrnconv_screen_reader_feed(loading->reader, piece, size, NULL);
    if (status != SCRNCONV_OK) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, scrnconv_status_text(status));
        return FALSE;
    }
    return TRUE;
}

/* The colour numbers as red, green, blue, row 0 first. */
static void paint(GdkPixbuf *pixbuf, const unsigned char *pixels) {
    const unsigned char *palette = scrnconv_palette();
    guchar *row = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < SCRNCONV_HEIGHT; ++y, row += stride)
        for (int x = 0; x < SCRNCONV_WIDTH; ++x)
            memcpy(row + 3 * x, palette + 3 * pixels[y * SCRNCONV_WIDTH + x], 3);
}

static gboolean stop_load(gpointer context, GError **error) {
    Loading *loading = context;
    gboolean done = FALSE;
    int width = SCRNCONV_WIDTH;
    int height = SCRNCONV_HEIGHT;
    if (loading->size_func != NULL) {
        loading->size_func(&width, &height, loading->user_data);
        if (width == 0 || height == 0) { /* only the size was asked for */
            loading_free(loading);
            return TRUE;
        }
    }
    unsigned char *pixels = g_try_malloc(SCRNCONV_PIXELS);
    GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, SCRNCONV_WIDTH, SCRNCONV_HEIGHT);
    scrnconv_status status = pixels == NULL || pixbuf == NULL
                                 ? SCRNCONV_NO_MEMORY
                                 : scrnconv_screen_reader_pixels(loading->reader, pixels);
    if (status == SCRNCONV_OK) {
        paint(pixbuf, pixels);
        if (loading->prepared_func != NULL) loading->prepared_func(pixbuf, NULL, loading->user_data);
        if (loading->updated_func != NULL)
            loading->updated_func(pixbuf, 0, 0, SCRNCONV_WIDTH, SCRNCONV_HEIGHT, loading->user_data);
        done = TRUE;
    } else {
        g_set_error_literal(error, GDK_PIXBUF_ERROR,
                            status == SCRNCONV_NO_MEMORY ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY
                                                         : GDK_PIXBUF_ERROR_FAILED,
                            scrnconv_status_text(status));
    }
    if (pixbuf != NULL) g_object_unref(pixbuf);
    g_free(pixels);
    loading_free(loading);
    return done;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info);

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module) {
    module->begin_load = begin_load;
    module->stop_load = stop_load;
    module->load_increment = load_increment;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info) {
    /* The format has no signature: the size field that "scrnconv -f"
       writes (00 80 00 00; "z" is a zero byte) is a hint of low relevance. */
    static GdkPixbufModulePattern signature[] = {{"x\x80xx", "z zz", 20}, {NULL, NULL, 0}};
    static gchar *mime_types[] = {"image/x-scrnconv-screen", NULL};
    static gchar *extensions[] = {"qz1", "qz2", "qz3", "qz4", "qz5", "qz6", "qz7", "qz8", "qz9", NULL};
    info->name = "scrnconv";
    info->signature = signature;
    info->description = "scrnconv screen file (320 x 200, 16 colours)";
    info->mime_types = mime_types;
    info->extensions = extensions;
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = NULL;
}
