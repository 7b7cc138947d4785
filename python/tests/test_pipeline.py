# SPDX-License-Identifier: MIT
"""picture_to_pixels, the library's pipeline, and rgba_to_pixels, the colour
rule with alpha: the pictures every build turns into the same colour
numbers, the options and their refusals, and transparency over the
background."""
import numpy
import pytest

import scrnconv
from conftest import ROOT

PALETTE = numpy.frombuffer(scrnconv.PALETTE, dtype=numpy.uint8).reshape(16, 3)
_BYTE_VALUES = numpy.arange(256, dtype=numpy.uint32)


def _step(numbers):
    numbers ^= numbers << numpy.uint32(13)
    numbers ^= numbers >> numpy.uint32(17)
    numbers ^= numbers << numpy.uint32(5)
    return numbers


def _apply(columns, numbers):
    """The map of the bits of a number whose value for bit j is columns[j],
    applied to every number, a byte of bits at a time."""
    result = numpy.zeros_like(numbers)
    for byte in range(4):
        table = numpy.zeros(256, dtype=numpy.uint32)
        for bit in range(8):
            table ^= ((_BYTE_VALUES >> numpy.uint32(bit)) & 1) * columns[8 * byte + bit]
        result ^= table[(numbers >> numpy.uint32(8 * byte)) & 255]
    return result


def xorshift_bytes(seed, count):
    """The top 8 bits of the first count numbers of xorshift32 from seed.
    The generator maps the bits of a number linearly, so the first n numbers
    give the next n by one map, the generator's n steps (whose own double is
    the map applied to itself): the numbers double each round, in numpy."""
    numbers = _step(numpy.array([seed], dtype=numpy.uint32))
    steps = _step(numpy.uint32(1) << numpy.arange(32, dtype=numpy.uint32))  # one step, bit by bit
    while len(numbers) < count:
        numbers = numpy.concatenate([numbers, _apply(steps, numbers)])
        steps = _apply(steps, steps)
    return (numbers[:count] >> numpy.uint32(24)).astype(numpy.uint8)


def case_picture(width, height, stride, seed, content, alpha):
    """The picture of a case as tests/support/picture_cases.hpp makes it:
    rows of stride bytes, of which the picture is each row's first 4 x width
    (a view, not contiguous where the stride is longer)."""
    rows = xorshift_bytes(seed, stride * height).reshape(height, stride)
    picture = rows[:, :4 * width].reshape(height, width, 4)
    if content == "gradient":
        columns, lines = numpy.arange(width), numpy.arange(height)
        picture[:, :, 0] = (columns * 255 // (width - 1) if width > 1 else 0)[None, :]
        picture[:, :, 1] = (lines * 255 // (height - 1) if height > 1 else 0)[:, None]
        picture[:, :, 2] = (columns[None, :] + lines[:, None]) % 256
    if alpha == "opaque":
        picture[:, :, 3] = 255
    elif alpha == "binary":
        picture[:, :, 3] = numpy.where(picture[:, :, 3] & 1, 255, 0)
    return picture


def fnv1a(data):
    digest = 2166136261
    for byte in data:
        digest = ((digest ^ byte) * 16777619) & 0xFFFFFFFF
    return digest


def _picture_cases():
    lines = (ROOT / "tests" / "fixtures" / "picture-cases.txt").read_text().splitlines()
    return [line for line in lines if line.strip() and not line.startswith("#")]


@pytest.mark.parametrize("line", _picture_cases())
def test_the_pictures_every_build_shares_give_the_native_librarys_digests(line):
    width, height, stride, seed, content, alpha, fit, dither, light, background, digest = line.split()
    width, height, stride = int(width), int(height), int(stride)
    picture = case_picture(width, height, stride, int(seed), content, alpha)
    pixels = scrnconv.picture_to_pixels(picture, width, height, fit=fit, dither=dither, light=light,
                                        background=int(background))
    assert f"{fnv1a(pixels):08x}" == digest
    assert scrnconv.picture_to_pixels(picture.tobytes(), width, height, fit=fit, dither=dither, light=light,
                                      background=int(background)) == pixels


RGBA = numpy.zeros((200, 320, 4), dtype=numpy.uint8)


@pytest.mark.parametrize("rgba, width, height, options, named", [
    (RGBA, 320, 200, {"fit": "fill"}, "fit must be one of auto, crop, pad, stretch, not 'fill'"),
    (RGBA, 320, 200, {"fit": None}, "fit must be one of"),
    (RGBA, 320, 200, {"dither": "floyd"}, "dither must be one of floyd-steinberg, none, atkinson, bayer4, bayer8"),
    (RGBA, 320, 200, {"light": "gamma"}, "light must be one of linear, srgb, not 'gamma'"),
    (RGBA, 320, 200, {"background": 16}, "background must be a colour number from 0 to 15, not 16"),
    (RGBA, 320, 200, {"background": -1}, "background must be a colour number from 0 to 15, not -1"),
    (RGBA, 320, 200, {"background": "3"}, "background must be a colour number from 0 to 15, not '3'"),
    (RGBA, 320, 200, {"background": 2.0}, "background must be a colour number"),
    (RGBA, 0, 200, {}, "width must be a whole number of pixels from 1 up, not 0"),
    (RGBA, 320, -200, {}, "height must be a whole number of pixels from 1 up, not -200"),
    (RGBA, "320", 200, {}, "width must be a whole number of pixels"),
    (RGBA.tobytes()[:-1], 320, 200, {}, r"rgba .* must be 256000 bytes, not 255999"),
    (RGBA, 640, 100, {}, r"must be an array of shape \(100, 640, 4\) or flat, not of shape \(200, 320, 4\)"),
    (RGBA.transpose(1, 0, 2), 320, 200, {}, r"not of shape \(320, 200, 4\)"),
    (RGBA[:, :, :3], 320, 200, {}, r"not of shape \(200, 320, 3\)"),
    (RGBA.astype(numpy.float32), 320, 200, {}, "must be one byte each"),
], ids=["fit", "fit None", "dither", "light", "background 16", "background -1", "background text",
        "background float", "width 0", "height negative", "width text", "a byte short", "another size",
        "transposed", "RGB", "float32"])
def test_a_wrong_option_size_or_length_is_a_value_error_naming_it(rgba, width, height, options, named):
    with pytest.raises(ValueError, match=named) as refusal:
        scrnconv.picture_to_pixels(rgba, width, height, **options)
    assert not isinstance(refusal.value, scrnconv.Error)


@pytest.mark.parametrize("width, height", [(32769, 1), (1, 32769), (10001, 10000)])
def test_a_picture_larger_than_the_library_takes_is_refused_before_its_bytes_are_read(width, height):
    with pytest.raises(scrnconv.Error, match=f"The picture is {width} x {height}; the most") as refusal:
        scrnconv.picture_to_pixels(b"", width, height)
    assert refusal.value.status == 9  # SCRNCONV_PICTURE_TOO_LARGE


def test_the_largest_side_is_taken():
    row = numpy.zeros((1, 32768, 4), dtype=numpy.uint8)
    row[..., 3] = 255
    assert scrnconv.picture_to_pixels(row, 32768, 1, background=4) == bytes(64000)


def _over(colour_number, alpha, rgb=(0xFC, 0x54, 0x54)):
    """A picture of colour_number with a band of pixels of rgb at alpha."""
    picture = numpy.empty((200, 320, 4), dtype=numpy.uint8)
    picture[..., :3] = PALETTE[colour_number]
    picture[..., 3] = 255
    picture[50:60, :, :3] = rgb
    picture[50:60, :, 3] = alpha
    return picture


@pytest.mark.parametrize("background", [0, 9, 15])
def test_transparent_pixels_are_exactly_the_background_and_partly_transparent_ones_none_of_the_16(background):
    # Bright red (12) where alpha is 0 would show if alpha were dropped.
    pixels, changed = scrnconv.rgba_to_pixels(_over(1, 0), background=background)
    assert changed == 0
    assert pixels == bytes([1] * 320 * 50 + [background] * 3200 + [1] * 320 * 140)
    assert scrnconv.picture_to_pixels(_over(1, 0), 320, 200, dither="none", background=background) == pixels

    with pytest.raises(scrnconv.PaletteError) as refusal:
        scrnconv.rgba_to_pixels(_over(1, 254), background=background)
    assert refusal.value.changed == 3200
    blended, changed = scrnconv.rgba_to_pixels(_over(1, 128), nearest=True, background=background)
    assert changed == 3200
    assert blended == scrnconv.picture_to_pixels(_over(1, 128), 320, 200, dither="none", background=background)


def test_an_opaque_picture_gives_what_rgb_to_pixels_gives():
    rgba = numpy.random.default_rng(3).integers(0, 256, size=(200, 320, 4), dtype=numpy.uint8)
    rgba[..., 3] = 255
    assert scrnconv.rgba_to_pixels(rgba, nearest=True) == scrnconv.rgb_to_pixels(rgba[..., :3].copy(), nearest=True)


@pytest.mark.parametrize("rgba, options, named", [
    (bytes(255999), {}, "rgba .* must be 256000 bytes, not 255999"),
    (RGBA[:, :, :3], {}, r"not of shape \(200, 320, 3\)"),
    (RGBA, {"background": 16}, "background must be a colour number from 0 to 15, not 16"),
], ids=["length", "RGB", "background"])
def test_rgba_to_pixels_refuses_a_wrong_length_shape_or_background(rgba, options, named):
    with pytest.raises(ValueError, match=named):
        scrnconv.rgba_to_pixels(rgba, **options)
