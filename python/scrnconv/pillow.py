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
import sys

from PIL import Image, ImageFile, ImagePalette

import scrnconv
from scrnconv.files import replace_whole

FORMAT = "SCRNCONV"
MIME = "image/x-scrnconv-screen"
EXTENSIONS = [f".qz{digit}" for digit in range(1, 10)]

# The format has no signature; what marks a screen file is the size field
# that "scrnconv -f" writes, 32768. Anything else is a screen file too when
# the caller names the format.
_SIZE_FIELD = (32768).to_bytes(4, "little")


def _format_named_by_caller():
    """Whether the Image.open that asks was given ``formats`` by its caller
    rather than trying every format. Pillow passes its accept functions only
    the file's first bytes, so this reads the list from the frame of the
    function that asks (PIL.Image's _open_core, since Pillow 7)."""
    frame = sys._getframe(1)
    while frame is not None:
        if frame.f_code.co_name == "_open_core" and frame.f_globals.get("__name__") == Image.__name__:
            formats = frame.f_locals.get("formats")
            return formats is not None and formats is not Image.ID
        frame = frame.f_back
    return False


def _accept(prefix):
    return prefix[:4] == _SIZE_FIELD or _format_named_by_caller()


class ScreenImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "scrnconv screen file"

    def _open(self):
        try:
            self.mode = "P"
        except AttributeError:  # Pillow 10.1 and later keep the mode read-only
            self._mode = "P"
        self._size = (scrnconv.WIDTH, scrnconv.HEIGHT)
        self.palette = ImagePalette.raw("RGB", scrnconv.PALETTE)
        self.tile = [(FORMAT, (0, 0) + self._size, 0, None)]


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
    rgb = image if image.mode == "RGB" else image.convert("RGB")
    return scrnconv.rgb_to_pixels(rgb.tobytes(), nearest)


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


Image.register_open(FORMAT, ScreenImageFile, _accept)
Image.register_decoder(FORMAT, ScreenDecoder)
Image.register_save(FORMAT, _save)
Image.register_extensions(FORMAT, EXTENSIONS)
Image.register_mime(FORMAT, MIME)
