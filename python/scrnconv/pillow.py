# SPDX-License-Identifier: MIT
"""The screen file as a Pillow format: ``import scrnconv.pillow``, then
``Image.open("finale.qz1")`` and ``image.save("card.qz1")``.

A screen file opens as a "P" image of 320 x 200 whose pixel values are the
colour numbers and whose palette is the 16 colours. Any image saves as a
screen file by its colours, through the library's colour rule: an indexed
image by its palette's colours, never by its index numbers, so an editor
that reordered or trimmed the palette can't change the picture, and
transparent pixels by the library's rule, over the background colour.
Colours outside the 16 are refused unless ``save(..., nearest=True)``; with
``fit`` or ``dither`` a picture of any size goes through the library's
pipeline.

Image.save opens (and so empties) its file before the plugin runs, as for
every format; scrnconv.pillow.save(image, path) converts first and replaces
the file whole or not at all.
"""
import os
import re

from PIL import Image, ImageFile, ImagePalette

import scrnconv
from scrnconv.files import replace_whole

FORMAT = "SCRNCONV"
MIME = "image/x-scrnconv-screen"
EXTENSIONS = [f".qz{digit}" for digit in range(1, 10)]

# The format has no signature. A screen file is known by its name, as the
# program and the desktop know it, or, whatever its name, by the size field
# that "scrnconv -f" writes, 32768.
_SCREEN_NAME = re.compile(r"\.qz[1-9]$", re.IGNORECASE)
_SIZE_FIELD = (32768).to_bytes(4, "little")


class ScreenImageFile(ImageFile.ImageFile):
    """A screen file as a "P" image. Pillow hands its formats' checks only
    the file's first bytes, so the check is here, where the name is known:
    _open declines (SyntaxError, as Pillow's plugin interface asks) what is
    not a screen file, and Pillow tries the next format."""

    format = FORMAT
    format_description = "scrnconv screen file"

    def _open(self):
        if not self._is_screen_file():
            raise SyntaxError("not a screen file (no .qz1 to .qz9 name, and no size field 32768)")
        try:
            self.mode = "P"
        except AttributeError:  # Pillow 10.1 and later keep the mode read-only
            self._mode = "P"
        self._size = (scrnconv.WIDTH, scrnconv.HEIGHT)
        self.palette = ImagePalette.raw("RGB", scrnconv.PALETTE)
        self.tile = [(FORMAT, (0, 0) + self._size, 0, None)]

    def _is_screen_file(self):
        start = self._start()
        if start[:4] == _SIZE_FIELD:
            return True
        # By its name, unless it is another kind of picture file (a BMP or
        # PNG file saved under a screen file's name, say), which the program
        # refuses to unpack and Pillow opens as the picture it is.
        return _SCREEN_NAME.search(self._name()) is not None and scrnconv.file_kind(start) == "screen"

    def _start(self):
        """The first bytes, enough to tell the kind of a picture file."""
        start = self.fp.read(scrnconv.SIGNATURE_SIZE)
        self.fp.seek(0)
        return start

    def _name(self):
        """The file's name: the path Image.open was given, else that of the
        file object, if it has one."""
        name = self.filename or getattr(self.fp, "name", "")
        return os.fsdecode(name) if isinstance(name, (str, bytes)) else ""


class _AnyScreenFile(ScreenImageFile):
    def _is_screen_file(self):
        kind = scrnconv.file_kind(self._start())
        if kind != "screen":
            raise scrnconv.NotScreenFileError(kind)
        return True


def open_screen(file):
    """Any file (a path or a binary file object) as a screen file, whatever
    its name, as "scrnconv -b" unpacks any file: ValueError, with the
    program's words, for another kind of picture file (BMP, PNG, GIF, JPEG,
    WebP, TIFF), which -b refuses: scrnconv.NotScreenFileError, a
    ValueError."""
    return _AnyScreenFile(file)


class ScreenDecoder(ImageFile.PyDecoder):
    """Reads the file itself: a screen file cut short is no error (the rest
    of the picture is colour 0), which Pillow's feeding of decoders would
    call a truncated image."""

    _pulls_fd = True

    def decode(self, buffer):
        self.set_as_raw(scrnconv.read_screen(self.fd).pixels())
        return -1, 0


def image_to_pixels(image, nearest=False, background=0):
    """An image's colour numbers by its colours (see rgba_to_pixels):
    (pixels, changed). Error for an image that is not 320 x 200."""
    if image.size != (scrnconv.WIDTH, scrnconv.HEIGHT):
        raise scrnconv.Error(scrnconv.Status.WRONG_SIZE,
                             f"The picture is {image.width} x {image.height}; "
                             f"a screen file holds {scrnconv.WIDTH} x {scrnconv.HEIGHT}")
    scrnconv.check_picture_options(background=background)
    pixels = _by_palette(image)
    if pixels is not None:
        return pixels, 0
    return scrnconv.rgba_to_pixels(image_to_rgba(image).tobytes(), nearest, background)


def _by_palette(image):
    """The colour numbers of an indexed or grey image whose every pixel's
    entry is one of the 16 colours, opaque, found by mapping its 256
    entries rather than its 64000 pixels; None for any other image, which
    goes the general way (image_to_rgba, then the library's rule), giving
    the same numbers. The entries are read through image_to_rgba itself."""
    if image.mode not in ("P", "L"):
        return None
    entries = image.crop((0, 0, 256, 1))  # the same palette and transparency
    entries.frombytes(_ALL_ENTRIES)
    numbers = _entry_numbers(image_to_rgba(entries).tobytes())
    pixels = image.tobytes().translate(numbers)
    return None if _NOT_EXACT in pixels else pixels


_ALL_ENTRIES = bytes(range(256))
_NOT_EXACT = bytes((scrnconv.NO_COLOUR_NUMBER,))


_entry_tables = {}


def _entry_numbers(rgba):
    """For 256 entries of red, green, blue, alpha: a table of each one's
    colour number where it is one of the 16, opaque, else _NOT_EXACT, by the
    library's rule. The pictures of a batch mostly share a palette, so
    tables are kept."""
    numbers = _entry_tables.get(rgba)
    if numbers is None:
        numbers = scrnconv.exact_colour_numbers(rgba)
        if len(_entry_tables) >= 64:
            _entry_tables.clear()
        _entry_tables[rgba] = numbers
    return numbers


def image_to_rgba(image):
    """An image of any mode as 8 bits a channel of red, green, blue and
    alpha: the one way a picture's colours are read, alpha kept (an indexed
    or grey image's transparent entry or grey too), for the library to lay
    over the background. A channel of more than 8 bits is reduced to its top
    8 bits, so that a grey of 0xAAAA is 0xAA, as the page and GIMP read it
    (Pillow's own convert clips such a value to 0xFF). Modes "I" and "F"
    hold 16-bit values (Pillow reads a 16-bit grey PNG file as "I", and
    converts "I;16" to both by value); a value outside 0 to 65535 is
    clamped."""
    if image.mode == "RGBA":
        return image
    return _eight_bits_a_channel(image).convert("RGBA")


def _eight_bits_a_channel(image):
    """The image in a mode of 8 bits a channel: a deeper grey becomes "L" by
    its top 8 bits ("LA" where it has a transparent grey); any other mode is
    left to convert."""
    if image.mode.startswith("I;"):  # "I;16", "I;16B", "I;16L": exactly, as "I"
        image = image.convert("I")
    if image.mode not in ("I", "F"):
        return image
    # value / 256, truncated (a value that is whole, below 65536, loses its
    # low 8 bits); convert then clamps to 0 and 255.
    grey = image.point(lambda value: value * (1 / 256)).convert("L")
    transparent = image.info.get("transparency")
    if not isinstance(transparent, int):
        return grey
    # A 16-bit grey PNG file's transparent grey is one whole value, which
    # its top 8 bits alone can't tell from its neighbours.
    from PIL import ImageMath

    opaque = ImageMath.eval("convert((grey != transparent) * 255, 'L')", grey=image, transparent=transparent)
    grey.putalpha(opaque)
    return grey


def pixels_to_image(pixels):
    """Colour numbers as a "P" image with the 16 colours as its palette."""
    image = Image.frombytes("P", (scrnconv.WIDTH, scrnconv.HEIGHT), bytes(pixels))
    image.putpalette(scrnconv.PALETTE)
    return image


def save(image, path, nearest=False, *, fit=None, dither=None, light="linear", background=0):
    """Saves an image as a screen file, replaced whole or not at all: the
    picture is converted first, so a refused save leaves an old file at path
    as it was (Image.save has emptied it before any plugin runs). Given fit
    or dither (see scrnconv.picture_to_pixels), a picture of any size goes
    through the library's pipeline, nearest=True being dither="none"; else
    by the colour rule, exact or with nearest=True the nearest, at 320 x 200
    only. Transparent pixels show the colour numbered background."""
    pixels = screen_pixels(image, nearest, fit=fit, dither=dither, light=light, background=background)
    replace_whole(os.fspath(path), scrnconv.pack(pixels))


def screen_pixels(image, nearest=False, *, fit=None, dither=None, light="linear", background=0):
    """The colour numbers that save writes for an image (its options are
    save's): scrnconv.PIXELS bytes, row 0 first. ValueError for a wrong option,
    scrnconv.Error for a picture that the colour rule or the pipeline
    refuses."""
    scrnconv.check_picture_options(light=light)
    if fit is None and dither is None:
        return image_to_pixels(image, nearest, background)[0]
    if nearest and dither not in (None, "none"):
        raise ValueError(f"nearest=True is dither='none', not dither={dither!r}")
    fit = "auto" if fit is None else fit
    dither = dither if dither is not None else "none" if nearest else "floyd-steinberg"
    scrnconv.check_picture_options(fit=fit, dither=dither, light=light, background=background)  # before reading
    if fit == "auto" and image.size == (scrnconv.WIDTH, scrnconv.HEIGHT):
        # Auto takes the screen's size as it is, and every dither keeps a
        # pixel that is one of the 16.
        pixels = _by_palette(image)
        if pixels is not None:
            return pixels
    scrnconv.check_picture_size(image.width, image.height)
    return scrnconv.picture_to_pixels(image_to_rgba(image).tobytes(), image.width, image.height,
                                      fit=fit, dither=dither, light=light, background=background)


def _save(image, file, filename):
    choices = {name: image.encoderinfo[name] for name in ("fit", "dither", "light", "background")
               if name in image.encoderinfo}
    file.write(scrnconv.pack(screen_pixels(image, bool(image.encoderinfo.get("nearest", False)), **choices)))


Image.register_open(FORMAT, ScreenImageFile)
Image.register_decoder(FORMAT, ScreenDecoder)
Image.register_save(FORMAT, _save)
Image.register_extensions(FORMAT, EXTENSIONS)
Image.register_mime(FORMAT, MIME)
