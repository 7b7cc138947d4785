# SPDX-License-Identifier: MIT
"""The Pillow plugin: screen files open as indexed images and any image
saves as a screen file by its colours."""
import io
import struct

import numpy
import pytest
from PIL import Image, UnidentifiedImageError

import scrnconv
import scrnconv.pillow
from conftest import ROOT, SCREEN_FILES, bmp_pixels, png_file

TESTCARD = ROOT / "examples" / "testcard.qz1"


def indexed(pixels, palette=scrnconv.PALETTE):
    image = Image.frombytes("P", (320, 200), bytes(pixels))
    image.putpalette(palette)
    return image


def test_a_screen_file_opens_as_an_indexed_image_of_its_colour_numbers(program, tmp_path):
    data = TESTCARD.read_bytes()
    with Image.open(TESTCARD) as image:
        assert (image.format, image.mode, image.size) == ("SCRNCONV", "P", (320, 200))
        assert image.get_format_mimetype() == "image/x-scrnconv-screen"
        assert bytes(image.getpalette()[:48]) == scrnconv.PALETTE
        assert image.tobytes() == bmp_pixels(program.unpack(data))
    # By its size field alone, whatever its name.
    unnamed = tmp_path / "no-extension"
    unnamed.write_bytes(data)
    with Image.open(unnamed) as image:
        assert image.format == "SCRNCONV"


@pytest.mark.parametrize("path", [path for path in SCREEN_FILES
                                  if not path.read_bytes().startswith(b"\x00\x80\x00\x00")],
                         ids=lambda path: path.name)
def test_any_file_opens_as_a_screen_file_by_its_name_or_through_open_screen(program, path):
    if path.suffix == ".qz1":
        opened = Image.open(path)
    else:
        with pytest.raises(UnidentifiedImageError):
            Image.open(path)
        opened = scrnconv.pillow.open_screen(path)
    with opened as image:
        assert image.format == "SCRNCONV"
        assert image.tobytes() == bmp_pixels(program.unpack(path.read_bytes()))


OTHER_SIZE_FIELD = (ROOT / "tests" / "regressions" / "screen" / "size-0-literal-128.qz1").read_bytes()


def _damaged_png():
    png = bytearray(png_file(320, 200, 8, 0, [bytes(320)] * 200))
    png[12:16] = b"I\0DR"  # the first chunk's type
    return bytes(png)


@pytest.mark.parametrize("name, content, formats, expected", [
    ("finale.qz1", OTHER_SIZE_FIELD, None, "SCRNCONV"),
    ("FINALE.QZ9", OTHER_SIZE_FIELD, None, "SCRNCONV"),
    ("finale.qz1 as a file object", OTHER_SIZE_FIELD, None, "SCRNCONV"),
    ("finale.qz0", OTHER_SIZE_FIELD, None, None),
    ("finale", OTHER_SIZE_FIELD, None, None),
    (None, OTHER_SIZE_FIELD, None, None),
    ("screen.dat", TESTCARD.read_bytes(), None, "SCRNCONV"),
    (None, TESTCARD.read_bytes(), None, "SCRNCONV"),
    (None, TESTCARD.read_bytes(), ["PNG", "SCRNCONV"], "SCRNCONV"),
    (None, b"hello", ["PNG", "SCRNCONV"], None),
    (None, _damaged_png(), ["PNG", "SCRNCONV"], None),
    ("damaged.png", _damaged_png(), ["PNG", "SCRNCONV"], None),
    ("card.qz1", "a BMP file", None, "BMP"),
], ids=["qz1, another size field", "QZ9", "qz1 file object", "qz0", "no extension", "no name",
        "dat, the size field", "no name, the size field", "no name, the size field, formats",
        "hello, formats", "damaged PNG, formats", "damaged.png, formats", "qz1, a BMP file"])
def test_a_screen_file_is_known_by_its_name_or_its_size_field(program, tmp_path, name, content, formats, expected):
    if content == "a BMP file":
        content = program.unpack(TESTCARD.read_bytes())
    if name is None:
        source = io.BytesIO(content)  # no name
    else:
        path = tmp_path / name.split(" ")[0]
        path.write_bytes(content)
        source = open(path, "rb") if name.endswith("as a file object") else path
    try:
        if expected is None:
            with pytest.raises(UnidentifiedImageError):
                Image.open(source, formats=formats)
            return
        with Image.open(source, formats=formats) as image:
            assert image.format == expected
            if expected == "SCRNCONV":
                assert image.tobytes() == bmp_pixels(program.unpack(content))
    finally:
        if hasattr(source, "close"):
            source.close()


def test_a_screen_file_cut_short_opens_with_the_rest_colour_0(program, tmp_path):
    data = TESTCARD.read_bytes()[:5000]
    path = tmp_path / "cut.qz1"
    path.write_bytes(data)
    with Image.open(path) as image:
        assert image.tobytes() == bmp_pixels(program.unpack(data))


def test_other_formats_open_as_before(program, tmp_path):
    bmp = tmp_path / "card.bmp"
    bmp.write_bytes(program.unpack(TESTCARD.read_bytes()))
    for path, format in [(ROOT / "docs" / "testcard.png", "PNG"), (bmp, "BMP")]:
        with Image.open(path) as image:
            assert image.format == format


def reordered(pixels, order):
    """The same picture with its palette in another order: entry i of the
    new palette is colour order[i]."""
    inverse = bytes(numpy.argsort(order).astype(numpy.uint8))
    palette = b"".join(scrnconv.PALETTE[3 * n:3 * n + 3] for n in order)
    return indexed(bytes(pixels).translate(inverse.ljust(256, b"\0")), palette)


def test_any_mode_saves_by_its_colours_as_the_program_packs(program, tmp_path):
    data = TESTCARD.read_bytes()
    pixels = scrnconv.unpack(data)
    expected = program.pack(program.unpack(data))
    order = [15 - n for n in range(16)]
    images = {
        "P": indexed(pixels),
        "P, palette reversed": reordered(pixels, order),
        "RGB": indexed(pixels).convert("RGB"),
        "RGBA": indexed(pixels).convert("RGBA"),
        "P, from a PNG with 8 bits": Image.open(io.BytesIO(_png(indexed(pixels), bits=8))),
    }
    for name, image in images.items():
        path = tmp_path / f"{name}.qz1"
        image.save(path)
        assert path.read_bytes() == expected, name
    buffer = io.BytesIO()
    images["RGB"].save(buffer, format="SCRNCONV")
    assert buffer.getvalue() == expected


def _png(image, bits):
    buffer = io.BytesIO()
    image.save(buffer, format="PNG", bits=bits)
    return buffer.getvalue()


def test_foreign_colours_are_refused_leaving_no_file_unless_nearest(tmp_path):
    image = indexed(scrnconv.unpack(TESTCARD.read_bytes())).convert("RGB")
    for x in range(10):
        image.putpixel((x, 0), (0x10, 0x20, 0x30))
    path = tmp_path / "foreign.qz1"
    with pytest.raises(scrnconv.Error, match="10 of the 64000 pixels are none of the 16 colours"):
        image.save(path)
    assert not path.exists()
    image.save(path, nearest=True)
    pixels, changed = scrnconv.rgb_to_pixels(image.tobytes(), nearest=True)
    assert changed == 10
    assert path.read_bytes() == scrnconv.pack(pixels)


def test_a_picture_of_another_size_is_refused_leaving_no_file(tmp_path):
    path = tmp_path / "big.qz1"
    with pytest.raises(scrnconv.Error, match="640 x 400"):
        Image.new("RGB", (640, 400)).save(path)
    assert not path.exists()


def test_save_through_the_plugin_keeps_an_old_file_when_it_is_refused(tmp_path):
    path = tmp_path / "old.qz1"
    path.write_bytes(b"old bytes")
    foreign = Image.new("RGB", (320, 200), (1, 2, 3))
    with pytest.raises(scrnconv.Error, match="64000 of the 64000 pixels"):
        scrnconv.pillow.save(foreign, path)
    assert path.read_bytes() == b"old bytes"
    scrnconv.pillow.save(foreign, path, nearest=True)
    assert path.read_bytes() == scrnconv.pack(bytes(64000))
    assert [child.name for child in tmp_path.iterdir()] == ["old.qz1"]


def _columns(values, pack_format):
    """320 x 200 of the values repeated along each row, as bytes."""
    row = struct.pack(pack_format % 320, *(values * 80))
    return row * 200


def _image_of(mode, values, pack_format):
    return Image.frombytes(mode, (320, 200), _columns(values, pack_format))


def _opened(data):
    return Image.open(io.BytesIO(data))


def _tiff_of(image):
    buffer = io.BytesIO()
    image.save(buffer, format="TIFF")
    return _opened(buffer.getvalue())


GREYS = [0, 0x5555, 0xAAAA, 0xFFFF]
LOW_BYTES_SET = [0x00FF, 0x55FF, 0xAAFF, 0xFF00]  # rounding, not the top 8 bits, would make 0x56 and 0xAB


@pytest.mark.parametrize("picture, expected", [
    (lambda: _opened(png_file(320, 200, 16, 0, [struct.pack(">320H", *(GREYS * 80))] * 200)), [0, 8, 7, 15]),
    (lambda: _opened(png_file(320, 200, 16, 2, [struct.pack(">960H", *([0, 0, 0, 0x55FF, 0x5555, 0x5500,
                                                                        0xAAFF, 0x5555, 0x0000, 0xFFFF, 0xFFFF, 0xFFFF]
                                                                       * 80))] * 200)), [0, 8, 6, 15]),
    (lambda: _image_of("I;16", LOW_BYTES_SET, "<%dH"), [0, 8, 7, 15]),
    (lambda: _image_of("I;16L", LOW_BYTES_SET, "<%dH"), [0, 8, 7, 15]),
    (lambda: _image_of("I;16B", LOW_BYTES_SET, ">%dH"), [0, 8, 7, 15]),
    (lambda: _tiff_of(_image_of("I;16", LOW_BYTES_SET, "<%dH")), [0, 8, 7, 15]),
    (lambda: _image_of("I", [-5, 0x55FF, 0xAA00, 70000], "<%di"), [0, 8, 7, 15]),
    (lambda: _image_of("F", [-0.5, 0x55FF + 0.9, 0xAAAA, 1e9], "<%df"), [0, 8, 7, 15]),
], ids=["16-bit grey PNG", "16-bit RGB PNG", "I;16", "I;16L", "I;16B", "I;16 TIFF", "I, clamped", "F, clamped"])
def test_more_than_8_bits_a_channel_are_read_by_their_top_8_bits(tmp_path, picture, expected):
    image = picture()
    assert scrnconv.pillow.image_to_pixels(image) == (bytes(expected * 16000), 0)
    image.save(tmp_path / "deep.qz1")
    assert (tmp_path / "deep.qz1").read_bytes() == scrnconv.pack(bytes(expected * 16000))


def _halves(mode, left, right, info=None):
    """A 320 x 200 image of mode, its left half the value left and its right
    half right, with info (transparency) set."""
    image = Image.new(mode, (320, 200), left)
    image.paste(right, (160, 0, 320, 200))
    image.info.update(info or {})
    return image


def _indexed_halves(left, right, info=None, palette_mode="RGB"):
    """A "P" image of entries 1 (left half) and 2 (right half)."""
    image = _halves("P", 1, 2, info)
    entries = [0] * len(palette_mode) + list(left) + list(right)
    image.putpalette(entries, palette_mode)
    return image


def _saved_png(image):
    return _opened(_png(image, 8))


def _grey_png_16_bits(left, right, transparent):
    row = struct.pack(">320H", *([left] * 160 + [right] * 160))
    return _opened(png_file(320, 200, 16, 0, [row] * 200, chunks=[(b"tRNS", struct.pack(">H", transparent))]))


BRIGHT_RED = (0xFC, 0x54, 0x54)  # colour 12, which a transparent pixel shows if alpha is dropped
BLUE = (0, 0, 0xA8)


def _pa_halves():
    image = _halves("PA", (1, 255), (2, 0))
    image.putpalette(bytes(3) + bytes(BLUE) + bytes(BRIGHT_RED))
    return image


# Each picture: its left half the colour numbered left; its right half
# transparent over a colour of the 16.
TRANSPARENT_HALVES = [
    ("RGBA", lambda: _halves("RGBA", BLUE + (255,), BRIGHT_RED + (0,)), 1),
    ("LA", lambda: _halves("LA", (255, 255), (0x55, 0)), 15),
    ("PA", _pa_halves, 1),
    ("P, an index transparent", lambda: _indexed_halves(BLUE, BRIGHT_RED, {"transparency": 2}), 1),
    ("P, alpha of each entry", lambda: _indexed_halves(BLUE, BRIGHT_RED, {"transparency": b"\xff\xff\x00"}), 1),
    ("P, an RGBA palette", lambda: _indexed_halves(BLUE + (255,), BRIGHT_RED + (0,), palette_mode="RGBA"), 1),
    ("P, a PNG file's tRNS", lambda: _saved_png(_indexed_halves(BLUE, BRIGHT_RED, {"transparency": 2})), 1),
    ("L, a transparent grey", lambda: _halves("L", 255, 0x55, {"transparency": 0x55}), 15),
    ("RGB, a transparent colour", lambda: _halves("RGB", BLUE, BRIGHT_RED, {"transparency": BRIGHT_RED}), 1),
    ("RGBa", lambda: _halves("RGBa", BLUE + (255,), (0, 0, 0, 0)), 1),
    ("16-bit grey PNG, tRNS", lambda: _grey_png_16_bits(0x5500, 0x55AA, 0x55AA), 8),
]


@pytest.mark.parametrize("name, picture, left", TRANSPARENT_HALVES, ids=[case[0] for case in TRANSPARENT_HALVES])
def test_transparency_is_the_librarys_rule_through_every_save(tmp_path, name, picture, left):
    expected = bytes(([left] * 160 + [9] * 160) * 200)
    image = picture()
    assert scrnconv.pillow.image_to_pixels(image, background=9) == (expected, 0)
    assert scrnconv.pillow.image_to_rgba(image).mode == "RGBA"
    scrnconv.pillow.save(image, tmp_path / "save.qz1", background=9)
    image.save(tmp_path / "image-save.qz1", background=9)
    scrnconv.pillow.save(image, tmp_path / "nearest.qz1", nearest=True, background=9)
    for saved in ("save.qz1", "image-save.qz1", "nearest.qz1"):
        assert (tmp_path / saved).read_bytes() == scrnconv.pack(expected), saved


def test_a_partly_transparent_pixel_is_none_of_the_16_unless_nearest(tmp_path):
    image = _halves("RGBA", BLUE + (255,), BLUE + (200,))
    with pytest.raises(scrnconv.PaletteError, match="32000 of the 64000 pixels"):
        scrnconv.pillow.save(image, tmp_path / "half.qz1")
    rgba = scrnconv.pillow.image_to_rgba(image).tobytes()
    image.save(tmp_path / "half.qz1", nearest=True, background=14)
    assert (tmp_path / "half.qz1").read_bytes() == \
        scrnconv.pack(scrnconv.rgba_to_pixels(rgba, nearest=True, background=14)[0])


def _palette_of(entries, pixels, info=None):
    image = Image.frombytes("P", (320, 200), bytes(pixels))
    image.putpalette(b"".join(bytes(entry) for entry in entries))
    image.info.update(info or {})
    return image


TESTCARD_PIXELS = scrnconv.unpack(TESTCARD.read_bytes())
COLOURS = [tuple(scrnconv.PALETTE[3 * n:3 * n + 3]) for n in range(16)]
FULL_RANGE = [tuple(c | c >> 6 for c in colour) for colour in COLOURS]
SOME_PIXELS = bytes(n % 12 for n in range(64000))  # entries 12 to 255 unused

PALETTE_PICTURES = [
    ("the 16 in order", lambda: indexed(TESTCARD_PIXELS), True),
    ("reversed", lambda: reordered(TESTCARD_PIXELS, [15 - n for n in range(16)]), True),
    ("in full range", lambda: _palette_of(FULL_RANGE, TESTCARD_PIXELS), True),
    ("256 entries, the unused foreign", lambda: _palette_of(COLOURS[:12] + [(1, 2, 3)] * 244, SOME_PIXELS), True),
    ("a used entry foreign", lambda: _palette_of(COLOURS[:11] + [(1, 2, 3)], SOME_PIXELS), False),
    ("an unused entry transparent", lambda: _palette_of(COLOURS, SOME_PIXELS, {"transparency": 13}), True),
    ("a used entry transparent", lambda: _palette_of(COLOURS, SOME_PIXELS, {"transparency": 3}), False),
    ("a used entry partly transparent",
     lambda: _palette_of(COLOURS, SOME_PIXELS, {"transparency": b"\xff\xff\x80"}), False),
    ("trimmed, 4 entries", lambda: _palette_of(COLOURS[:4], bytes(n % 4 for n in range(64000))), True),
    ("grey, the four greys", lambda: _halves("L", 0x55, 0xFC), True),
    ("grey, another grey", lambda: _halves("L", 0x55, 0x56), False),
    ("grey, a transparent grey", lambda: _halves("L", 0x55, 0xFF, {"transparency": 0xFF}), False),
]


@pytest.mark.parametrize("name, picture, by_palette", PALETTE_PICTURES, ids=[case[0] for case in PALETTE_PICTURES])
def test_a_palette_mapped_by_its_entries_gives_what_the_general_way_gives(name, picture, by_palette):
    image = picture()
    rgba = scrnconv.pillow.image_to_rgba(image).tobytes()
    general = scrnconv.rgba_to_pixels(rgba, nearest=True, background=5)
    assert scrnconv.pillow.image_to_pixels(image, nearest=True, background=5) == general
    fast = scrnconv.pillow._by_palette(image)
    assert (fast is not None) == by_palette
    if fast is not None:
        assert (fast, 0) == general


SAVE_CHOICES = [
    {"fit": "pad"},
    {"dither": "atkinson"},
    {"fit": "crop", "dither": "bayer8", "light": "srgb", "background": 3},
    {"fit": "stretch", "nearest": True},
]


@pytest.mark.parametrize("choices", SAVE_CHOICES, ids=lambda choices: ", ".join(f"{k}={v}" for k, v in choices.items()))
def test_fit_or_dither_saves_a_picture_of_any_size_through_the_pipeline(tmp_path, choices):
    picture = numpy.random.default_rng(4).integers(0, 256, size=(477, 720, 4), dtype=numpy.uint8)
    picture[:100, :, 3] = 0
    image = Image.fromarray(picture, "RGBA")
    options = dict(choices)
    nearest = options.pop("nearest", False)
    options.setdefault("dither", "none" if nearest else "floyd-steinberg")
    expected = scrnconv.pack(scrnconv.picture_to_pixels(picture, 720, 477, **options))
    scrnconv.pillow.save(image, tmp_path / "save.qz1", **choices)
    image.save(tmp_path / "image-save.qz1", **choices)
    assert (tmp_path / "save.qz1").read_bytes() == expected
    assert (tmp_path / "image-save.qz1").read_bytes() == expected


@pytest.mark.parametrize("fit, dither", [("auto", dither) for dither in scrnconv.DITHERS]
                         + [("crop", "none"), ("pad", "bayer4")])
def test_an_exact_picture_saved_through_the_pipeline_is_the_pipelines(tmp_path, fit, dither):
    image = reordered(TESTCARD_PIXELS, [15 - n for n in range(16)])
    pixels = scrnconv.picture_to_pixels(scrnconv.pillow.image_to_rgba(image).tobytes(), 320, 200, fit=fit,
                                        dither=dither, light="srgb")
    assert (pixels == TESTCARD_PIXELS) == (fit == "auto")  # as it is, every dither keeping the 16
    scrnconv.pillow.save(image, tmp_path / "card.qz1", fit=fit, dither=dither, light="srgb")
    assert (tmp_path / "card.qz1").read_bytes() == scrnconv.pack(pixels)


@pytest.mark.parametrize("choices, named", [
    ({"nearest": True, "dither": "atkinson"}, "nearest=True is dither='none'"),
    ({"fit": "fill"}, "fit must be one of"),
    ({"light": "gamma"}, "light must be one of"),
    ({"background": 16}, "background must be a colour number"),
    ({"dither": "none", "background": 16}, "background must be a colour number"),
], ids=["nearest and a dither", "fit", "light", "background", "background, pipeline"])
def test_a_wrong_choice_is_a_value_error_and_leaves_the_old_file(tmp_path, choices, named):
    path = tmp_path / "old.qz1"
    path.write_bytes(b"old bytes")
    with pytest.raises(ValueError, match=named):
        scrnconv.pillow.save(indexed(TESTCARD_PIXELS), path, **choices)
    assert path.read_bytes() == b"old bytes"


def _picture_file(kind):
    buffer = io.BytesIO()
    indexed(TESTCARD_PIXELS).convert("RGB").save(buffer, format=kind)
    return buffer.getvalue()


@pytest.mark.parametrize("kind, pillow_format", [("PNG", "PNG"), ("GIF", "GIF"), ("JPEG", "JPEG"), ("WebP", "WEBP"),
                                                 ("TIFF", "TIFF"), ("BMP", "BMP")])
def test_a_picture_file_named_as_a_screen_file_opens_as_itself_and_open_screen_refuses_it(tmp_path, kind,
                                                                                          pillow_format):
    path = tmp_path / "card.qz3"
    path.write_bytes(_picture_file(pillow_format))
    with Image.open(path) as image:
        assert image.format == pillow_format
    with pytest.raises(ValueError, match=f"^Input file is a {kind} file, not a screen file!$"):
        scrnconv.pillow.open_screen(path)
