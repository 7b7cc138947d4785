"""The Pillow plugin: screen files open as indexed images and any image
saves as a screen file by its colours."""
import io

import numpy
import pytest
from PIL import Image, UnidentifiedImageError

import scrnconv
import scrnconv.pillow
from conftest import ROOT, SCREEN_FILES, bmp_pixels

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


@pytest.mark.parametrize("path", [path for path in SCREEN_FILES if not path.read_bytes().startswith(b"\x00\x80\x00\x00")],
                         ids=lambda path: path.name)
def test_any_file_opens_as_a_screen_file_when_the_format_is_named(program, path):
    with pytest.raises(UnidentifiedImageError):
        Image.open(path)
    with Image.open(path, formats=["SCRNCONV"]) as image:
        assert image.tobytes() == bmp_pixels(program.unpack(path.read_bytes()))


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
