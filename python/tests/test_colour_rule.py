# SPDX-License-Identifier: MIT
"""rgb_to_pixels: the library's colour rule, against a model of it written
here with numpy."""
import numpy
import pytest

import scrnconv

PALETTE = numpy.frombuffer(scrnconv.PALETTE, dtype=numpy.uint8).reshape(16, 3)
FULL_RANGE = PALETTE | (PALETTE >> 6)


def nearest_model(rgb):
    """Each colour's entry of least squared distance to the palette as -b
    writes it; argmin takes the lower number on a tie."""
    colours = rgb.reshape(-1, 1, 3).astype(numpy.int64)
    distances = ((colours - PALETTE.astype(numpy.int64)) ** 2).sum(axis=2)
    return distances.argmin(axis=1).astype(numpy.uint8).tobytes()


def picture_of(colours):
    """A 320 x 200 picture repeating the given colours."""
    colours = numpy.asarray(colours, dtype=numpy.uint8).reshape(-1, 3)
    return numpy.resize(colours, (200, 320, 3))


def test_the_16_colours_as_written_and_in_full_range_become_their_numbers():
    numbers = numpy.resize(numpy.arange(16, dtype=numpy.uint8), 64000)
    for palette in (PALETTE, FULL_RANGE):
        pixels, changed = scrnconv.rgb_to_pixels(palette[numbers].tobytes())
        assert (pixels, changed) == (numbers.tobytes(), 0)


@pytest.mark.parametrize("colour, expected", [
    ((0x2A, 0x2A, 0x2A), 0),    # a tie between black and dark grey: the lower number
    ((0x2B, 0x2B, 0x2B), 8),
    ((0xFD, 0x55, 0x55), 12),   # off by one from bright red
    ((0x53, 0xFC, 0xFC), 11),
    ((0xA8, 0x54, 0x01), 6),    # brown, nearly
])
def test_a_colour_outside_the_16_is_refused_unless_nearest_then_mapped_to_the_nearest(colour, expected):
    rgb = picture_of([colour, (0, 0, 0xA8)])
    with pytest.raises(scrnconv.Error) as refusal:
        scrnconv.rgb_to_pixels(rgb)
    assert refusal.value.status == 8  # SCRNCONV_NOT_IN_PALETTE
    assert refusal.value.changed == 32000
    assert "32000 of the 64000 pixels are none of the 16 colours" in str(refusal.value)
    pixels, changed = scrnconv.rgb_to_pixels(rgb, nearest=True)
    assert changed == 32000
    assert pixels == bytes([expected, 1]) * 32000


def test_nearest_maps_any_picture_as_the_model_does():
    rgb = numpy.random.default_rng(5).integers(0, 256, size=(200, 320, 3), dtype=numpy.uint8)
    pixels, changed = scrnconv.rgb_to_pixels(rgb, nearest=True)
    assert pixels == nearest_model(rgb)
    assert changed == 64000


@pytest.mark.parametrize("size", [0, 191999, 192001, 64000 * 4])
def test_rgb_of_another_length_is_a_value_error(size):
    with pytest.raises(ValueError, match="rgb .* must be 192000 bytes"):
        scrnconv.rgb_to_pixels(bytes(size))
