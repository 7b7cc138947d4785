# SPDX-License-Identifier: MIT
"""Full-screen 320 x 200, 16-colour pictures: the screen file, the 4-bit BMP
file that ``scrnconv -b`` writes, and colour numbers, converted by the
scrnconv library itself, so that every result is the program's to the byte;
and any picture made into the screen's colour numbers by the library's
pipeline (picture_to_pixels).

Inputs are any bytes-like object (bytes, bytearray, memoryview, a numpy
array); they are handed to the library as they lie, without a copy, unless
they are not contiguous. Results are bytes (or a numpy array from
unpack_array). A refusal raises Error, whose text is the program's message.
"""
import sys

import _signal  # signal's core, loaded with the interpreter: importing signal takes milliseconds


def _started_as_the_batch():
    """Whether "python3 -m scrnconv" is loading the package to run its
    __main__: while -m looks for its module, sys.argv[0] is "-m", and the
    name given to -m is the word of the interpreter's own command line where
    sys.argv begins."""
    argv = getattr(sys, "argv", [])
    words = getattr(sys, "orig_argv", None)  # Python 3.10 and later
    if argv[:1] != ["-m"] or words is None or len(words) < len(argv):
        return False
    word = words[len(words) - len(argv)]
    return word == __name__ or (word.startswith("-") and word.endswith("m" + __name__))


# The batch command ends with "stopped" at a stop however early it comes, so
# its handlers are the package's first step, and until they are in place the
# stop signals wait (blocked), for every importer alike.
_ctrl_c = False
try:
    _stops = (_signal.SIGINT, _signal.SIGTERM, _signal.SIGHUP)
    _mask = _signal.pthread_sigmask(_signal.SIG_BLOCK, _stops)
except AttributeError:  # no signal masks (Windows)
    _mask = ()
except KeyboardInterrupt:  # a Ctrl+C that came before this step, which Python raises at it
    _mask, _ctrl_c = None, True
if _mask != ():
    try:
        if _started_as_the_batch():
            from scrnconv import files

            files.hold_stops()
            if _ctrl_c:
                files.stop_when_done(_signal.SIGINT, None)
                _ctrl_c = False
    finally:
        if _mask is None:
            _signal.pthread_sigmask(_signal.SIG_UNBLOCK, _stops)
        else:
            _signal.pthread_sigmask(_signal.SIG_SETMASK, _mask)
    if _ctrl_c:  # another importer's, raised as Python raised it
        raise KeyboardInterrupt
    del _stops
del _ctrl_c, _mask

import math  # noqa: E402
import operator  # noqa: E402
from _thread import _local  # noqa: E402 (threading.local itself, without importing threading)

from scrnconv._scrnconv import ffi as _ffi, lib as _lib  # noqa: E402

WIDTH = _lib.SCRNCONV_WIDTH
HEIGHT = _lib.SCRNCONV_HEIGHT
PIXELS = _lib.SCRNCONV_PIXELS
BMP_SIZE = _lib.SCRNCONV_BMP_SIZE
SCREEN_MAX_SIZE = _lib.SCRNCONV_SCREEN_MAX_SIZE
RGB_SIZE = _lib.SCRNCONV_RGB_SIZE
RGBA_SIZE = _lib.SCRNCONV_RGBA_SIZE
PICTURE_MAX_SIDE = _lib.SCRNCONV_PICTURE_MAX_SIDE
PICTURE_MAX_PIXELS = _lib.SCRNCONV_PICTURE_MAX_PIXELS
PALETTE = bytes(_ffi.buffer(_lib.scrnconv_palette(), _lib.SCRNCONV_PALETTE_SIZE))
__version__ = _ffi.string(_lib.scrnconv_version()).decode("ascii")

# The words of picture_to_pixels's options, each tuple in the order of the
# library's values, the default first.
FITS = ("auto", "crop", "pad", "stretch")
DITHERS = ("floyd-steinberg", "none", "atkinson", "bayer4", "bayer8")
LIGHTS = ("linear", "srgb")

__all__ = ["WIDTH", "HEIGHT", "PIXELS", "BMP_SIZE", "SCREEN_MAX_SIZE", "RGB_SIZE", "RGBA_SIZE", "PALETTE",
           "PICTURE_MAX_SIDE", "PICTURE_MAX_PIXELS", "FITS", "DITHERS", "LIGHTS",
           "Error", "PaletteError", "screen_to_bmp", "bmp_to_screen", "unpack", "pack", "rgb_to_pixels",
           "rgba_to_pixels", "picture_to_pixels", "unpack_array"]

# Every output is written whole by the library before it is read, so its
# memory needn't be cleared first.
_new = _ffi.new_allocator(should_clear_after_alloc=False)


class _Scratch(_local):
    """Each thread's memory for the library's results, made once: a block of
    64 KB made and freed for every call costs more than the call (the C
    library hands it back to the system and takes it again), so results are
    written here and copied out."""

    def __init__(self):
        self.output = _new("unsigned char[]", max(PIXELS, BMP_SIZE, SCREEN_MAX_SIZE))
        self.size = _new("size_t *")
        self.options = _new("scrnconv_picture_options *")


_scratch = _Scratch()


class Error(ValueError):
    """A conversion the library refused. ``status`` is the library's status
    number; the text is the library's, which for a refused BMP file is the
    program's message."""

    def __init__(self, status, message=None):
        self.status = int(status)
        super().__init__(message if message is not None else _status_text(status))

    def __reduce__(self):
        # An exception pickles as its class called with its args, here only
        # the text; made again from what it was made of, a refusal in a
        # worker process arrives in the parent as itself.
        return type(self), (self.status, str(self)), self.__dict__


class PaletteError(Error):
    """Pixels whose colour is none of the 16, counted in ``changed``."""

    def __init__(self, changed):
        self.changed = changed
        super().__init__(_lib.SCRNCONV_NOT_IN_PALETTE,
                         f"{changed} of the {PIXELS} pixels are none of the 16 colours; "
                         "nearest=True maps them to the nearest")

    def __reduce__(self):
        return type(self), (self.changed,), self.__dict__


def _status_text(status):
    return _ffi.string(_lib.scrnconv_status_text(status)).decode("utf-8")


def _check(status):
    if status != _lib.SCRNCONV_OK:
        raise Error(status)


def _file_out(status):
    """The file a call wrote into this thread's scratch memory, of the size
    it gave, as a buffer over that memory: valid until the thread's next
    conversion."""
    _check(status)
    return _ffi.buffer(_scratch.output, _scratch.size[0])


def _pixels_out(status):
    """The colour numbers a call wrote into this thread's scratch memory."""
    _check(status)
    return _ffi.buffer(_scratch.output, PIXELS)[:]


def _input(data):
    """The bytes of a bytes-like object as the library reads them: the
    object's own memory when it is contiguous, else a contiguous copy."""
    try:
        return _ffi.from_buffer("unsigned char[]", data)
    except (BufferError, ValueError):
        return _ffi.from_buffer("unsigned char[]", memoryview(data).tobytes())


def _picture_input(data, shape, what):
    """The bytes of a whole picture: a bytes-like object of the picture's
    size, or an array of one-byte items of its shape, or flat. An array of
    another shape (its transpose, say) or of another dtype would be read as
    bytes in the wrong places, so it is a ValueError that names what it is."""
    view = memoryview(data)
    size = view.nbytes
    if view.itemsize != 1 or view.format not in _BYTE_FORMATS:
        dtype = getattr(data, "dtype", None)
        raise ValueError(f"{what} must be one byte each (uint8), "
                         f"not {dtype if dtype is not None else repr(view.format)}")
    if view.ndim > 1 and view.shape != shape:
        raise ValueError(f"{what} must be an array of shape {shape} or flat, not of shape {view.shape}")
    expected = math.prod(shape)
    if size != expected:
        raise ValueError(f"{what} must be {expected} bytes, not {size}")
    return _input(view)


# The formats of a buffer whose items are bytes: unsigned, signed (a value
# above 127 is refused by the library as above 15) and characters.
_BYTE_FORMATS = frozenset(("B", "b", "c", "<B", ">B", "=B", "<b", ">b", "=b"))


def screen_to_bmp(data):
    """The BMP file that ``scrnconv -b`` writes for a screen file's bytes."""
    return _screen_to_bmp_buffer(data)[:]


def _screen_to_bmp_buffer(data):
    """screen_to_bmp in this thread's scratch memory, for writing out without
    a copy; valid until the thread's next conversion."""
    screen = _input(data)
    return _file_out(_lib.scrnconv_screen_to_bmp(screen, len(screen), _scratch.output, BMP_SIZE, _scratch.size))


def bmp_to_screen(data):
    """The screen file that ``scrnconv -f`` writes for a BMP file's bytes;
    Error with the program's message for a BMP file that it refuses."""
    bmp = _input(data)
    return _file_out(_lib.scrnconv_bmp_to_screen(bmp, len(bmp), _scratch.output, SCREEN_MAX_SIZE, _scratch.size))[:]


def unpack(data):
    """A screen file's picture: PIXELS colour numbers (0-15), row 0 (top)
    first."""
    screen = _input(data)
    return _pixels_out(_lib.scrnconv_unpack(screen, len(screen), _scratch.output))


def unpack_array(data):
    """unpack as a numpy array of shape (HEIGHT, WIDTH) and dtype uint8,
    written by the library in place."""
    import numpy

    screen = _input(data)
    array = numpy.empty((HEIGHT, WIDTH), dtype=numpy.uint8)
    _check(_lib.scrnconv_unpack(screen, len(screen), _ffi.from_buffer(array, require_writable=True)))
    return array


def pack(pixels):
    """PIXELS colour numbers (bytes-like, or a uint8 array of shape
    (HEIGHT, WIDTH) or flat) as the screen file that ``scrnconv -f`` writes.
    ValueError for another length, shape or dtype; Error for a value above
    15."""
    colours = _picture_input(pixels, (HEIGHT, WIDTH), "pixels (colour numbers, row 0 first)")
    return _file_out(_lib.scrnconv_pack(colours, _scratch.output, SCREEN_MAX_SIZE, _scratch.size))[:]


def rgb_to_pixels(rgb, nearest=False):
    """PIXELS colours as red, green, blue bytes (RGB_SIZE bytes, or a uint8
    array of shape (HEIGHT, WIDTH, 3) or flat) to colour numbers, by the
    library's rule: each of the 16 colours, as ``-b`` writes them or in full
    range, becomes its number. Returns (pixels, changed), where changed
    counts the pixels whose colour was none of the 16: with nearest=False
    any such pixel raises PaletteError (an Error); with nearest=True each
    becomes the nearest of the 16."""
    colours = _picture_input(rgb, (HEIGHT, WIDTH, 3), "rgb (red, green, blue of each pixel, row 0 first)")
    status = _lib.scrnconv_rgb_to_pixels(colours, 1 if nearest else 0, _scratch.output, _scratch.size)
    if status == _lib.SCRNCONV_NOT_IN_PALETTE:
        raise PaletteError(_scratch.size[0])
    return _pixels_out(status), _scratch.size[0]


def _exact_colour_numbers(rgba):
    """For colours of red, green, blue, alpha (4 bytes each): the bytes of
    the colour number each is exactly (opaque, one of the 16), else 255, by
    the library's rule."""
    colours = _input(rgba)
    numbers = _new("unsigned char[]", len(colours) // 4)
    _check(_lib.scrnconv_exact_colour_numbers(colours, len(colours) // 4, numbers))
    return _ffi.buffer(numbers)[:]


def rgba_to_pixels(rgba, nearest=False, background=0):
    """rgb_to_pixels for PIXELS colours with alpha (RGBA_SIZE bytes of red,
    green, blue, alpha, not premultiplied, or a uint8 array of shape
    (HEIGHT, WIDTH, 4) or flat). Each pixel is first laid over the colour
    numbered background, as the library's pipeline lays it: a fully
    transparent pixel is exactly the background, a partly transparent one a
    blend, counted as none of the 16. Returns (pixels, changed)."""
    colours = _picture_input(rgba, (HEIGHT, WIDTH, 4), "rgba (red, green, blue, alpha of each pixel, row 0 first)")
    status = _lib.scrnconv_rgba_to_pixels(colours, 1 if nearest else 0, _colour_number(background, "background"),
                                          _scratch.output, _scratch.size)
    if status == _lib.SCRNCONV_NOT_IN_PALETTE:
        raise PaletteError(_scratch.size[0])
    return _pixels_out(status), _scratch.size[0]


def picture_to_pixels(rgba, width, height, *, fit="auto", dither="floyd-steinberg", light="linear", background=0):
    """Any picture, width x height pixels of red, green, blue and alpha
    (sRGB, not premultiplied; bytes-like, or a uint8 array of shape
    (height, width, 4) or flat), made into the screen's PIXELS colour
    numbers by the library's pipeline: laid over the colour numbered
    background in linear light, fitted to the screen (fit: one of FITS),
    resampled and dithered (dither: one of DITHERS; light: one of LIGHTS,
    where the error is diffused and colours matched). ValueError for an
    option, size or length that is wrong, naming it; Error for a picture
    larger than the library takes (PICTURE_MAX_SIDE, PICTURE_MAX_PIXELS)."""
    options = _picture_options(fit, dither, light, background)
    width, height = _side(width, "width"), _side(height, "height")
    _check_picture_size(width, height)
    picture = _picture_input(rgba, (height, width, 4), "rgba (red, green, blue, alpha of each pixel, row 0 first)")
    return _pixels_out(_lib.scrnconv_picture_to_pixels(picture, width, height, 4 * width, options, _scratch.output))


def _picture_options(fit, dither, light, background):
    """The pipeline's options as the library takes them, in this thread's
    scratch memory; ValueError naming one that is wrong."""
    options = _scratch.options
    options.fit = _option(fit, FITS, "fit")
    options.dither = _option(dither, DITHERS, "dither")
    options.light = _option(light, LIGHTS, "light")
    options.background = _colour_number(background, "background")
    return options


def _option(word, words, name):
    if isinstance(word, str) and word in words:
        return words.index(word)
    raise ValueError(f"{name} must be one of {', '.join(words)}, not {word!r}")


def _colour_number(value, name):
    if not isinstance(value, bool):
        try:
            number = operator.index(value)
        except TypeError:
            pass
        else:
            if 0 <= number <= 15:
                return number
    raise ValueError(f"{name} must be a colour number from 0 to 15, not {value!r}")


def _side(value, name):
    if not isinstance(value, bool):
        try:
            pixels = operator.index(value)
        except TypeError:
            pass
        else:
            if pixels >= 1:
                return pixels
    raise ValueError(f"{name} must be a whole number of pixels from 1 up, not {value!r}")


def _check_picture_size(width, height):
    """Error for a picture larger than the pipeline takes, told before its
    pixels are read or converted."""
    if width > PICTURE_MAX_SIDE or height > PICTURE_MAX_SIDE or width * height > PICTURE_MAX_PIXELS:
        raise Error(_lib.SCRNCONV_PICTURE_TOO_LARGE,
                    f"The picture is {width} x {height}; the most the pipeline takes is "
                    f"{PICTURE_MAX_SIDE} a side and {PICTURE_MAX_PIXELS} pixels")


class _ScreenReader:
    """A screen file read piece by piece: memory stays small whatever the
    file's length, and nothing past the fourth plane's end is read."""

    def __init__(self):
        reader = _lib.scrnconv_screen_reader_create()
        if reader == _ffi.NULL:
            raise MemoryError(_status_text(_lib.SCRNCONV_NO_MEMORY))
        self._reader = _ffi.gc(reader, _lib.scrnconv_screen_reader_free)

    def feed(self, piece):
        data = _input(piece)
        _check(_lib.scrnconv_screen_reader_feed(self._reader, data, len(data), _ffi.NULL))
        return bool(_lib.scrnconv_screen_reader_done(self._reader))

    def bmp(self):
        return _file_out(_lib.scrnconv_screen_reader_bmp(self._reader, _scratch.output, BMP_SIZE, _scratch.size))[:]

    def pixels(self):
        return _pixels_out(_lib.scrnconv_screen_reader_pixels(self._reader, _scratch.output))


_PIECE = 1 << 16


def _read_piece(file):
    """Up to _PIECE bytes, fewer only at the end of the file."""
    piece = file.read(_PIECE)
    if len(piece) == _PIECE or not piece:
        return piece
    parts = [piece]
    size = len(piece)
    while size < _PIECE:
        more = file.read(_PIECE - size)
        if not more:
            break
        parts.append(more)
        size += len(more)
    return piece if len(parts) == 1 else b"".join(parts)


def _read_screen(file, result, first=None):
    """A screen file from a binary file object, as "bmp" or "pixels" (bytes,
    or for "bmp" possibly a buffer of the library's memory); first is its
    first piece where the caller has read it. A file that fits in one piece
    is converted from memory; a longer one is fed to a reader, and read only
    as far as its fourth plane."""
    piece = _read_piece(file) if first is None else first
    if len(piece) < _PIECE:
        return _screen_to_bmp_buffer(piece) if result == "bmp" else unpack(piece)
    reader = _ScreenReader()
    while piece and not reader.feed(piece):
        piece = _read_piece(file)
    return reader.bmp() if result == "bmp" else reader.pixels()


def _file_kind(data):
    """The kind of picture file the bytes begin, by its signature, as the
    program's -b tells it ("BMP", "PNG", "GIF", "JPEG", "WebP", "TIFF"), or
    None for a screen file (any other bytes)."""
    start = _input(data)
    kind = _lib.scrnconv_file_kind_of(start, len(start))
    if kind == _lib.SCRNCONV_FILE_SCREEN:
        return None
    return _ffi.string(_lib.scrnconv_file_kind_name(kind)).decode("ascii")


def _not_a_screen_file(kind):
    """What the program's -b says of a picture file given as a screen file."""
    return f"Input file is a {kind} file, not a screen file!"


def _bmp_palette_changes(data):
    """Whether a BMP file's palette gives a pixel value it uses another
    colour than that value's (scrnconv_bmp_palette_changes)."""
    bmp = _input(data)
    return bool(_lib.scrnconv_bmp_palette_changes(bmp, len(bmp)))
