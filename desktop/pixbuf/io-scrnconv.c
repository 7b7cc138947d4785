/* SPDX-License-Identifier: MIT */
/* The gdk-pixbuf loader of screen files, libpixbufloader-scrnconv.so: GTK
   image viewers open them, and gdk-pixbuf-thumbnailer draws their
   thumbnails. The file is fed to the library's screen reader as it arrives
   (incremental loading), so a file of any length costs the reader's memory
   only; the picture is the 16 colours as "scrnconv -b" writes them, exactly
   as the program unpacks the file. It is handed to gdk-pixbuf as soon as
   the fourth plane ends, and gdk-pixbuf is told that it is complete, so a
   thumbnail reads no further than that. */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <string.h>

#include <scrnconv/scrnconv.h>

/* ---- The picture, complete ---------------------------------------------- */

/* A still picture that says it is complete. A picture handed over alone,
   gdk-pixbuf wraps in an animation of its own whose frame is always "still
   loading", and gdk_pixbuf_new_from_file_at_size (which the thumbnailer
   uses) then feeds the loader to the end of the file: gigabytes, for a
   long file, after the picture's last byte. This one's frame is never
   still loading, and gdk-pixbuf stops reading as soon as it has it. */
typedef struct {
    GdkPixbufAnimation parent;
    GdkPixbuf *pixbuf;
} ScrnconvPicture;
typedef struct {
    GdkPixbufAnimationClass parent;
} ScrnconvPictureClass;
typedef struct {
    GdkPixbufAnimationIter parent;
    GdkPixbuf *pixbuf;
} ScrnconvPictureIter;
typedef struct {
    GdkPixbufAnimationIterClass parent;
} ScrnconvPictureIterClass;

G_DEFINE_TYPE(ScrnconvPicture, scrnconv_picture, GDK_TYPE_PIXBUF_ANIMATION)
G_DEFINE_TYPE(ScrnconvPictureIter, scrnconv_picture_iter, GDK_TYPE_PIXBUF_ANIMATION_ITER)

static void scrnconv_picture_init(ScrnconvPicture *picture) { picture->pixbuf = NULL; }

static void picture_finalize(GObject *object) {
    g_clear_object(&((ScrnconvPicture *)object)->pixbuf);
    G_OBJECT_CLASS(scrnconv_picture_parent_class)->finalize(object);
}

static gboolean picture_is_static_image(GdkPixbufAnimation *animation) {
    (void)animation;
    return TRUE;
}

static GdkPixbuf *picture_get_static_image(GdkPixbufAnimation *animation) {
    return ((ScrnconvPicture *)animation)->pixbuf;
}

static void picture_get_size(GdkPixbufAnimation *animation, int *width, int *height) {
    (void)animation;
    if (width != NULL) *width = SCRNCONV_WIDTH;
    if (height != NULL) *height = SCRNCONV_HEIGHT;
}

/* gdk-pixbuf's interface still passes times as GTimeVal, which GLib
   deprecates. */
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
static GdkPixbufAnimationIter *picture_get_iter(GdkPixbufAnimation *animation, const GTimeVal *start_time) {
    (void)start_time;
    ScrnconvPictureIter *iter = g_object_new(scrnconv_picture_iter_get_type(), NULL);
    iter->pixbuf = g_object_ref(((ScrnconvPicture *)animation)->pixbuf);
    return &iter->parent;
}

static gboolean iter_advance(GdkPixbufAnimationIter *iter, const GTimeVal *current_time) {
    (void)iter;
    (void)current_time;
    return FALSE;
}
G_GNUC_END_IGNORE_DEPRECATIONS

static void scrnconv_picture_class_init(ScrnconvPictureClass *klass) {
    G_OBJECT_CLASS(klass)->finalize = picture_finalize;
    klass->parent.is_static_image = picture_is_static_image;
    klass->parent.get_static_image = picture_get_static_image;
    klass->parent.get_size = picture_get_size;
    klass->parent.get_iter = picture_get_iter;
}

static void scrnconv_picture_iter_init(ScrnconvPictureIter *iter) { iter->pixbuf = NULL; }

static void iter_finalize(GObject *object) {
    g_clear_object(&((ScrnconvPictureIter *)object)->pixbuf);
    G_OBJECT_CLASS(scrnconv_picture_iter_parent_class)->finalize(object);
}

static int iter_get_delay_time(GdkPixbufAnimationIter *iter) {
    (void)iter;
    return -1; /* shown for ever */
}

static GdkPixbuf *iter_get_pixbuf(GdkPixbufAnimationIter *iter) { return ((ScrnconvPictureIter *)iter)->pixbuf; }

static gboolean iter_on_currently_loading_frame(GdkPixbufAnimationIter *iter) {
    (void)iter;
    return FALSE; /* the picture is made only once it is complete */
}

static void scrnconv_picture_iter_class_init(ScrnconvPictureIterClass *klass) {
    G_OBJECT_CLASS(klass)->finalize = iter_finalize;
    klass->parent.get_delay_time = iter_get_delay_time;
    klass->parent.get_pixbuf = iter_get_pixbuf;
    klass->parent.on_currently_loading_frame = iter_on_currently_loading_frame;
    klass->parent.advance = iter_advance;
}

/* ---- Loading ------------------------------------------------------------ */

typedef enum { PICTURE_PENDING, PICTURE_DONE, PICTURE_FAILED } PictureState;

typedef struct {
    GdkPixbufModuleSizeFunc size_func;
    GdkPixbufModulePreparedFunc prepared_func;
    GdkPixbufModuleUpdatedFunc updated_func;
    gpointer user_data;
    scrnconv_screen_reader *reader;
    PictureState picture;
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
    loading->picture = PICTURE_PENDING;
    if (loading->reader == NULL) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                            scrnconv_status_text(SCRNCONV_NO_MEMORY));
        loading_free(loading);
        return NULL;
    }
    return loading;
}

/* The colour numbers as red, green, blue, row 0 first. */
static void paint(GdkPixbuf *pixbuf, const unsigned char *pixels) {
    const unsigned char *palette = scrnconv_palette();
    guchar *row = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < SCRNCONV_HEIGHT; ++y, row += stride)
        for (int x = 0; x < SCRNCONV_WIDTH; ++x) memcpy(row + 3 * x, palette + 3 * pixels[y * SCRNCONV_WIDTH + x], 3);
}

/* The picture of what the reader was fed, complete. gdk-pixbuf sets the
   original size on a picture only when it wraps the picture itself. */
static GdkPixbufAnimation *new_picture(scrnconv_screen_reader *reader, scrnconv_status *status) {
    unsigned char *pixels = g_try_malloc(SCRNCONV_PIXELS);
    GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, SCRNCONV_WIDTH, SCRNCONV_HEIGHT);
    *status = pixels == NULL || pixbuf == NULL ? SCRNCONV_NO_MEMORY : scrnconv_screen_reader_pixels(reader, pixels);
    ScrnconvPicture *picture = NULL;
    if (*status == SCRNCONV_OK) {
        paint(pixbuf, pixels);
        gdk_pixbuf_set_option(pixbuf, "original-width", G_STRINGIFY(SCRNCONV_WIDTH));
        gdk_pixbuf_set_option(pixbuf, "original-height", G_STRINGIFY(SCRNCONV_HEIGHT));
        picture = g_object_new(scrnconv_picture_get_type(), NULL);
        picture->pixbuf = g_object_ref(pixbuf);
    }
    if (pixbuf != NULL) g_object_unref(pixbuf);
    g_free(pixels);
    return picture == NULL ? NULL : &picture->parent;
}

/* Tells gdk-pixbuf the size and, unless it asked for the size only, hands
   it the picture: once, as soon as the reader is done or else when the file
   has ended. */
static gboolean give_picture(Loading *loading, GError **error) {
    int width = SCRNCONV_WIDTH;
    int height = SCRNCONV_HEIGHT;
    loading->picture = PICTURE_DONE;
    if (loading->size_func != NULL) {
        loading->size_func(&width, &height, loading->user_data);
        if (width == 0 || height == 0) return TRUE; /* only the size was asked for */
    }
    scrnconv_status status = SCRNCONV_OK;
    GdkPixbufAnimation *picture = new_picture(loading->reader, &status);
    if (picture == NULL) {
        loading->picture = PICTURE_FAILED;
        g_set_error_literal(
            error, GDK_PIXBUF_ERROR,
            status == SCRNCONV_NO_MEMORY ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY : GDK_PIXBUF_ERROR_FAILED,
            scrnconv_status_text(status));
        return FALSE;
    }
    GdkPixbuf *pixbuf = gdk_pixbuf_animation_get_static_image(picture);
    if (loading->prepared_func != NULL) loading->prepared_func(pixbuf, picture, loading->user_data);
    if (loading->updated_func != NULL)
        loading->updated_func(pixbuf, 0, 0, SCRNCONV_WIDTH, SCRNCONV_HEIGHT, loading->user_data);
    g_object_unref(picture);
    return TRUE;
}

static gboolean load_increment(gpointer context, const guchar *piece, guint size, GError **error) {
    Loading *loading = context;
    /* A viewer may go on writing the file's bytes after its picture: they
       are none of it, and the reader, whose result was taken, takes none. */
    if (loading->picture != PICTURE_PENDING) return TRUE;
    scrnconv_status status = scrnconv_screen_reader_feed(loading->reader, piece, size, NULL);
    if (status != SCRNCONV_OK) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, scrnconv_status_text(status));
        return FALSE;
    }
    if (loading->picture == PICTURE_PENDING && scrnconv_screen_reader_done(loading->reader))
        return give_picture(loading, error);
    return TRUE;
}

static gboolean stop_load(gpointer context, GError **error) {
    Loading *loading = context;
    /* A file cut short: the picture is what it holds, the rest colour 0. */
    const gboolean done =
        loading->picture == PICTURE_PENDING ? give_picture(loading, error) : loading->picture == PICTURE_DONE;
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
    info->license = "MIT";
}
