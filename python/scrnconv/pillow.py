"""The screen file as a Pillow format: ``import scrnconv.pillow``, then
``Image.open("finale.qz1")`` and ``image.save("card.qz1")``.

A screen file opens as a "P" image of 320 x 200 whose pixel values are the
colour numbers and whose palette is the 16 colours. Any image saves as a
screen file by its colours, through the library's colour rule: an indexed
image by its palette's colours, never by its index numbers, so an editor
that reordered or trimmed the palette can't change the picture. Colours
outside the 16 are refused unless ``save(..., nearest=True)``.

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
        start = self.fp.read(18)
        self.fp.seek(0)
        if start[:4] == _SIZE_FIELD:
            return True
        # By its name, unless it is a BMP file, which the program refuses
        # to unpack and Pillow opens as the BMP file it is.
        return _SCREEN_NAME.search(self._name()) is not None and not scrnconv._is_bmp(start)

    def _name(self):
        """The file's name: the path Image.open was given, else that of the
        file object, if it has one."""
        name = self.filename or getattr(self.fp, "name", "")
        return os.fsdecode(name) if isinstance(name, (str, bytes)) else ""


class _AnyScreenFile(ScreenImageFile):
    def _is_screen_file(self):
        return True


def open_screen(file):
    """Any file (a path or a binary file object) as a screen file, whatever
    its name and first bytes, as "scrnconv -b" unpacks any file."""
    return _AnyScreenFile(file)


class ScreenDecoder(ImageFile.PyDecoder):
    """Reads the file itself: a screen file cut short is no error (the rest
    of the picture is colour 0), which Pillow's feeding of decoders would
    call a truncated image."""

    _pulls_fd = True

    def decode(self, buffer):
        self.set_as_raw(scrnconv._read_screen(self.fd, "pixels"))
        return -1, 0


def image_to_pixels(image, nearest=False):
    """An image's colour numbers by its colours (see rgb_to_pixels):
    (pixels, changed). Error for an image that is not 320 x 200."""
    if image.size != (scrnconv.WIDTH, scrnconv.HEIGHT):
        raise scrnconv.Error(scrnconv._lib.SCRNCONV_WRONG_SIZE,
                             f"The picture is {image.width} x {image.height}; "
                             f"a screen file holds {scrnconv.WIDTH} x {scrnconv.HEIGHT}")
    return scrnconv.rgb_to_pixels(image_to_rgb(image).tobytes(), nearest)


def image_to_rgb(image):
    """An image of any mode as 8 bits a channel of red, green and blue: the
    one way a picture's colours are read. A channel of more than 8 bits is
    reduced to its top 8 bits, so that a grey of 0xAAAA is 0xAA, as the page
    and GIMP read it (Pillow's own convert clips such a value to 0xFF).
    Modes "I" and "F" hold 16-bit values (Pillow reads a 16-bit grey PNG
    file as "I", and converts "I;16" to both by value); a value outside 0 to
    65535 is clamped. Alpha is ignored."""
    if image.mode == "RGB":
        return image
    return _eight_bits_a_channel(image).convert("RGB")


def _eight_bits_a_channel(image):
    """The image in a mode of 8 bits a channel: a deeper grey becomes "L" by
    its top 8 bits; any other mode is left to convert."""
    if image.mode.startswith("I;"):  # "I;16", "I;16B", "I;16L": exactly, as "I"
        image = image.convert("I")
    if image.mode in ("I", "F"):
        # value / 256, truncated (a value that is whole, below 65536, loses
        # its low 8 bits); convert then clamps to 0 and 255.
        return image.point(lambda value: value * (1 / 256)).convert("L")
    return image


def pixels_to_image(pixels):
    """Colour numbers as a "P" image with the 16 colours as its palette."""
    image = Image.frombytes("P", (scrnconv.WIDTH, scrnconv.HEIGHT), bytes(pixels))
    image.putpalette(scrnconv.PALETTE)
    return image


def save(image, path, nearest=False):
    """Saves an image as a screen file, replaced whole or not at all: the
    picture is converted first, so a refused save leaves an old file at path
    as it was (Image.save has emptied it before any plugin runs)."""
    pixels, _ = image_to_pixels(image, nearest)
    replace_whole(os.fspath(path), scrnconv.pack(pixels))


def _save(image, file, filename):
    pixels, _ = image_to_pixels(image, bool(image.encoderinfo.get("nearest", False)))
    file.write(scrnconv.pack(pixels))


Image.register_open(FORMAT, ScreenImageFile)
Image.register_decoder(FORMAT, ScreenDecoder)
Image.register_save(FORMAT, _save)
Image.register_extensions(FORMAT, EXTENSIONS)
Image.register_mime(FORMAT, MIME)
