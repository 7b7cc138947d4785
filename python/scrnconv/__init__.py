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

A file that arrives in pieces, or is too long to hold, is read by the
library's readers: ScreenReader and BmpReader, fed piece by piece, or
read_screen and read_bmp on a binary file object, which read only as far as
the file's end (a screen file ends where its fourth plane does).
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
import os  # noqa: E402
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

# What exact_colour_numbers gives a colour that is none of the 16, opaque.
NO_COLOUR_NUMBER = _lib.SCRNCONV_NO_COLOUR_NUMBER
# How many of a file's first bytes tell its kind (file_kind).
SIGNATURE_SIZE = 18
# Why -f refuses a BMP file (BmpRefusal.reason), in the order of the
# library's values from 1.
BMP_REFUSALS = ("no-signature", "headers-cut", "planes", "bits-per-pixel", "compressed", "top-down", "too-large",
                "other-size")


class Status:
    """The library's status values (scrnconv_status), which are fixed:
    Error.status is one of them."""

    OK = _lib.SCRNCONV_OK
    NOT_16_COLOUR_BMP = _lib.SCRNCONV_NOT_16_COLOUR_BMP
    WRONG_SIZE = _lib.SCRNCONV_WRONG_SIZE
    NO_MEMORY = _lib.SCRNCONV_NO_MEMORY
    BUFFER_TOO_SMALL = _lib.SCRNCONV_BUFFER_TOO_SMALL
    BAD_PIXEL = _lib.SCRNCONV_BAD_PIXEL
    INVALID_ARGUMENT = _lib.SCRNCONV_INVALID_ARGUMENT
    READ_ERROR = _lib.SCRNCONV_READ_ERROR
    NOT_IN_PALETTE = _lib.SCRNCONV_NOT_IN_PALETTE
    PICTURE_TOO_LARGE = _lib.SCRNCONV_PICTURE_TOO_LARGE


__all__ = ["WIDTH", "HEIGHT", "PIXELS", "BMP_SIZE", "SCREEN_MAX_SIZE", "RGB_SIZE", "RGBA_SIZE", "PALETTE",
           "PICTURE_MAX_SIDE", "PICTURE_MAX_PIXELS", "FITS", "DITHERS", "LIGHTS", "NO_COLOUR_NUMBER",
           "SIGNATURE_SIZE", "BMP_REFUSALS", "Status", "Error", "PaletteError", "NotScreenFileError",
           "screen_to_bmp", "bmp_to_screen", "unpack", "pack", "rgb_to_pixels", "rgba_to_pixels",
           "picture_to_pixels", "unpack_array", "check_picture_options", "check_picture_size",
           "exact_colour_numbers", "file_kind", "BmpRefusal", "bmp_refusal", "bmp_palette_changes",
           "ScreenReader", "BmpReader", "read_screen", "read_bmp", "write_file"]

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
        self.facts = _new("scrnconv_bmp_facts *")


_scratch = _Scratch()


class Error(ValueError):
    """A conversion the library refused. ``status`` is the library's status
    number (one of Status); the text is the library's, which for a refused
    BMP file is the program's message."""

    def __init__(self, status, message=None):
        self.status = None if status is None else int(status)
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
        super().__init__(Status.NOT_IN_PALETTE,
                         f"{changed} of the {PIXELS} pixels are none of the 16 colours; "
                         "nearest=True maps them to the nearest")

    def __reduce__(self):
        return type(self), (self.changed,), self.__dict__


class NotScreenFileError(Error):
    """Another kind of picture file read as a screen file (a BMP, PNG, GIF,
    JPEG, WebP or TIFF file, told by its first bytes), which the program's
    -b refuses rather than unpack as noise: ``kind`` is its name, as
    file_kind gives it. ``status`` is None: the library unpacks any bytes,
    and the refusal is the readers' own, as it is the program's."""

    def __init__(self, kind):
        self.kind = kind
        super().__init__(None, f"Input file is a {kind} file, not a screen file!")

    def __reduce__(self):
        return type(self), (self.kind,), self.__dict__


def _status_text(status):
    return _ffi.string(_lib.scrnconv_status_text(status)).decode("utf-8")


def _check(status):
    if status != Status.OK:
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
    except TypeError:
        if isinstance(data, str):  # cffi's own words are of its "unicode object"
            raise TypeError("a bytes-like object is required, not 'str'") from None
        raise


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
    """screen_to_bmp in this thread's scratch memory; valid until the
    thread's next conversion."""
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
    if status == Status.NOT_IN_PALETTE:
        raise PaletteError(_scratch.size[0])
    return _pixels_out(status), _scratch.size[0]


def exact_colour_numbers(rgba):
    """For colours of red, green, blue and alpha (4 bytes each, any number
    of them): bytes of the colour number that each is exactly, opaque and
    one of the 16 by the colour rule, else NO_COLOUR_NUMBER. What
    rgba_to_pixels gives such colours: for mapping a palette's entries once
    rather than each pixel."""
    colours = _input(rgba)
    if len(colours) % 4:
        raise ValueError(f"rgba must be 4 bytes a colour, not {len(colours)} bytes")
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
    if status == Status.NOT_IN_PALETTE:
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
    check_picture_size(width, height)
    picture = _picture_input(rgba, (height, width, 4), "rgba (red, green, blue, alpha of each pixel, row 0 first)")
    return _pixels_out(_lib.scrnconv_picture_to_pixels(picture, width, height, 4 * width, options, _scratch.output))


def check_picture_options(*, fit="auto", dither="floyd-steinberg", light="linear", background=0):
    """The options of picture_to_pixels checked as it checks them, for a
    caller that would refuse a wrong one before it reads the picture:
    ValueError naming the first that is wrong."""
    _picture_options(fit, dither, light, background)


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


def check_picture_size(width, height):
    """Error (Status.PICTURE_TOO_LARGE) for a picture larger than the
    pipeline takes, as picture_to_pixels refuses it: told from its size
    alone, so that a caller can refuse it before making its pixels."""
    if width > PICTURE_MAX_SIDE or height > PICTURE_MAX_SIDE or width * height > PICTURE_MAX_PIXELS:
        raise Error(Status.PICTURE_TOO_LARGE,
                    f"The picture is {width} x {height}; the most the pipeline takes is "
                    f"{PICTURE_MAX_SIDE} a side and {PICTURE_MAX_PIXELS} pixels")


def file_kind(data):
    """The kind of picture file that bytes begin, by its signature in the
    first SIGNATURE_SIZE bytes, as the program's -b tells it: "BMP", "PNG",
    "GIF", "JPEG", "WebP" or "TIFF", or "screen" for any other bytes (a
    screen file has no signature)."""
    start = _input(data)
    return _kind_name(_lib.scrnconv_file_kind_of(start, min(len(start), SIGNATURE_SIZE)))


def _kind_name(kind):
    return _ffi.string(_lib.scrnconv_file_kind_name(kind)).decode("ascii")


class BmpRefusal:
    """Why ``scrnconv -f`` refuses a BMP file (see bmp_refusal): ``reason``
    is one of BMP_REFUSALS, ``status`` the Status that -f's message is
    (WRONG_SIZE for "other-size", else NOT_16_COLOUR_BMP), and ``width``,
    ``height`` (negative for rows stored top row first), ``planes``,
    ``bits_per_pixel`` and ``compression`` what its headers declare, as far
    as the bytes hold them (0 beyond)."""

    __slots__ = ("reason", "status", "width", "height", "planes", "bits_per_pixel", "compression")

    def __init__(self, reason, width, height, planes, bits_per_pixel, compression):
        self.reason = reason
        self.status = Status.WRONG_SIZE if reason == "other-size" else Status.NOT_16_COLOUR_BMP
        self.width, self.height, self.planes = width, height, planes
        self.bits_per_pixel, self.compression = bits_per_pixel, compression

    def __repr__(self):
        return (f"BmpRefusal({self.reason!r}, width={self.width}, height={self.height}, planes={self.planes}, "
                f"bits_per_pixel={self.bits_per_pixel}, compression={self.compression})")


def bmp_refusal(data):
    """Why ``scrnconv -f`` would refuse bytes as a BMP file: a BmpRefusal,
    or None when it packs them. The first 54 bytes (the headers) decide, so
    they are all that need be given. For advice beyond the program's
    message, which is the same for most reasons."""
    bmp = _input(data)
    facts = _scratch.facts
    refusal = _lib.scrnconv_bmp_refusal_of(bmp, len(bmp), facts)
    if refusal == _lib.SCRNCONV_BMP_TAKEN:
        return None
    return BmpRefusal(BMP_REFUSALS[refusal - 1], facts.width, facts.height, facts.planes, facts.bits_per_pixel,
                      facts.compression)


def bmp_palette_changes(data):
    """Whether a BMP file that -f packs has a palette entry that isn't the
    colour of its pixel value, for a value its pixels use: -f packs the
    values, so an editor that reordered or trimmed the palette has changed
    the colours (scrnconv_bmp_palette_changes)."""
    bmp = _input(data)
    return bool(_lib.scrnconv_bmp_palette_changes(bmp, len(bmp)))


def _new_reader(create, free):
    reader = create()
    if reader == _ffi.NULL:
        raise Error(Status.NO_MEMORY)
    return _ffi.gc(reader, free)


def _ended_input(kind):
    return Error(Status.INVALID_ARGUMENT, f"The {kind} reader's input has ended (its result was taken); "
                                          "a new file needs a new reader")


class ScreenReader:
    """A screen file fed piece by piece, in pieces of any size (any
    bytes-like objects), as it arrives or because it is too long to hold:
    the reader keeps only what the picture needs, and reads nothing past the
    end of the fourth plane, where the file ends (``done``). Its result,
    pixels() or bmp(), is what unpack and screen_to_bmp give for all the
    bytes fed; asking for it ends the input, and either may be asked again.
    Like the program's -b, and unlike unpack, it refuses another kind of
    picture file by its first bytes (NotScreenFileError). One thread at a
    time."""

    __slots__ = ("_reader", "_start", "_kind", "_ended", "_whole")

    def __init__(self):
        self._reader = _new_reader(_lib.scrnconv_screen_reader_create, _lib.scrnconv_screen_reader_free)
        self._start = b""  # the first bytes, until they tell the file's kind
        self._kind = None
        self._ended = False
        self._whole = None  # a whole file, for a reader made by read_screen

    @classmethod
    def _of_whole_file(cls, data):
        """A reader whose input was the whole of data and has ended: a short
        file is converted from memory, which costs less than making a
        reader of the library's."""
        reader = cls.__new__(cls)
        reader._reader, reader._start, reader._kind, reader._ended, reader._whole = None, b"", "screen", True, data
        return reader

    def feed(self, piece):
        """Takes the next piece of the file; returns how many of its bytes
        the reader took: all of them until it is done, then only those up
        to the file's end (0 once done). NotScreenFileError once the first
        bytes show another kind of picture file; Error
        (Status.INVALID_ARGUMENT) once the result has been asked."""
        if self._ended:
            raise _ended_input("screen")
        data = _input(piece)
        if self._kind is None:
            self._start += _ffi.buffer(data, min(len(data), SIGNATURE_SIZE - len(self._start)))[:]
            if len(self._start) == SIGNATURE_SIZE:
                self._kind = file_kind(self._start)
        if self._kind not in (None, "screen"):
            raise NotScreenFileError(self._kind)
        _check(_lib.scrnconv_screen_reader_feed(self._reader, data, len(data), _scratch.size))
        return _scratch.size[0]

    @property
    def done(self):
        """Whether the reader needs no more: the fourth plane is whole."""
        return self._whole is not None or bool(_lib.scrnconv_screen_reader_done(self._reader))

    def _end(self):
        if self._kind is None:  # a file shorter than a signature: told by what there is
            self._kind = file_kind(self._start)
        if self._kind != "screen":
            raise NotScreenFileError(self._kind)
        self._ended = True

    def pixels(self):
        """The picture's PIXELS colour numbers (0-15), row 0 (top) first:
        what unpack gives for the bytes fed."""
        self._end()
        if self._whole is not None:
            return unpack(self._whole)
        return _pixels_out(_lib.scrnconv_screen_reader_pixels(self._reader, _scratch.output))

    def bmp(self):
        """The BMP file that ``scrnconv -b`` writes for the bytes fed."""
        self._end()
        if self._whole is not None:
            return screen_to_bmp(self._whole)
        return _file_out(_lib.scrnconv_screen_reader_bmp(self._reader, _scratch.output, BMP_SIZE, _scratch.size))[:]


class BmpReader:
    """A BMP file fed piece by piece, as ScreenReader is: its result,
    screen() or pixels(), is what bmp_to_screen gives for all the bytes fed,
    or its refusal. feed raises the refusal (Error, Status.NOT_16_COLOUR_BMP
    or WRONG_SIZE, with the program's message) as soon as the headers show
    it, and the reader is then done; the bytes before the pixels are passed
    over, not kept. One thread at a time."""

    __slots__ = ("_reader", "_ended")

    def __init__(self):
        self._reader = _new_reader(_lib.scrnconv_bmp_reader_create, _lib.scrnconv_bmp_reader_free)
        self._ended = False

    def feed(self, piece):
        """Takes the next piece of the file; returns how many of its bytes
        the reader took: all of them until it is done. Error for a refusal;
        Error (Status.INVALID_ARGUMENT) once the result has been asked."""
        if self._ended:
            raise _ended_input("BMP")
        data = _input(piece)
        _check(_lib.scrnconv_bmp_reader_feed(self._reader, data, len(data), _scratch.size))
        return _scratch.size[0]

    @property
    def done(self):
        """Whether the reader needs no more: the pixels are whole, or the
        headers were refused."""
        return bool(_lib.scrnconv_bmp_reader_done(self._reader))

    def screen(self):
        """The screen file that ``scrnconv -f`` writes for the bytes fed;
        Error with the program's message for a file it refuses."""
        self._ended = True
        return _file_out(_lib.scrnconv_bmp_reader_screen(self._reader, _scratch.output, SCREEN_MAX_SIZE,
                                                         _scratch.size))[:]

    def pixels(self):
        """The picture's PIXELS pixel values, row 0 (top) first, which -f
        takes as the colour numbers whatever the palette says; refused as
        screen() is."""
        self._ended = True
        return _pixels_out(_lib.scrnconv_bmp_reader_pixels(self._reader, _scratch.output))

    def palette_changes(self):
        """bmp_palette_changes for the bytes fed, once screen() or pixels()
        has given the result: whether a palette entry of a pixel value the
        picture uses is not that value's colour."""
        if not self._ended:
            raise Error(Status.INVALID_ARGUMENT, "palette_changes() answers once screen() or pixels() has given "
                                                 "the result")
        return bool(_lib.scrnconv_bmp_reader_palette_changes(self._reader))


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


def _read_until_done(reader, file, piece):
    """Feeds the reader piece by piece until it needs no more or the file
    ends: nothing past what the result needs is read."""
    while piece:
        reader.feed(piece)
        if reader.done:
            break
        piece = _read_piece(file)
    reader._ended = True
    return reader


def read_screen(file):
    """A screen file read from a binary file object (anything with
    read(size) giving bytes), as far as its end: the file's ScreenReader,
    its input ended, whose pixels() and bmp() give the picture.
    NotScreenFileError for another kind of picture file, told by its first
    bytes, as the program's -b refuses it."""
    piece = _read_piece(file)
    kind = file_kind(piece)
    if kind != "screen":
        raise NotScreenFileError(kind)
    if len(piece) < _PIECE:  # the whole file
        return ScreenReader._of_whole_file(piece)
    return _read_until_done(ScreenReader(), file, piece)


def read_bmp(file):
    """A BMP file read from a binary file object as far as its pixels'
    end: the file's BmpReader, its input ended, whose screen(), pixels()
    and palette_changes() give the result, what -f gives for the file
    (one cut short included). Error as soon as its headers are refused."""
    return _read_until_done(BmpReader(), file, _read_piece(file))


def write_file(path, data):
    """Writes data (any bytes-like object) as the file at path, whole or not
    at all, through the file writer that the program and every host of the
    library use: the new bytes go to a new file beside the output, which
    takes its name only once completely written; a file keeps its mode,
    owner and group; links, other names of a file, FIFOs and devices are
    written through; a folder is refused. OSError, with the system's error
    where there is one, when the output can't be written; the old file is
    then as it was."""
    bytes_in = _input(data)
    system_error = _ffi.new("int *")
    status = _lib.scrnconv_write_file(os.fsencode(path), bytes_in, len(bytes_in), 0, system_error)
    if status == _lib.SCRNCONV_WRITE_OK:
        return
    error = system_error[0]
    if error:
        raise OSError(error, os.strerror(error), os.fspath(path))
    raise OSError(_ffi.string(_lib.scrnconv_write_status_text(status)).decode("utf-8"))
