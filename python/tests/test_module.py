# SPDX-License-Identifier: MIT
"""The module's conversions, against the scrnconv program and the files it
writes."""
import pickle
import re
from concurrent.futures import ProcessPoolExecutor

import numpy
import pytest

import scrnconv
from conftest import BMP_FILES, ROOT, SCREEN_FILES, bmp_pixels, noise_pixels


def test_constants_palette_and_version_are_the_librarys(program):
    assert (scrnconv.WIDTH, scrnconv.HEIGHT, scrnconv.PIXELS, scrnconv.BMP_SIZE,
            scrnconv.SCREEN_MAX_SIZE) == (320, 200, 64000, 32118, 32272)
    header = (ROOT / "include" / "scrnconv" / "scrnconv.h").read_text()
    version = ".".join(re.search(rf"VERSION_{part} (\d+)", header).group(1) for part in ("MAJOR", "MINOR", "PATCH"))
    assert scrnconv.__version__ == version
    # The palette of the BMP file that -b writes: blue, green, red, 0.
    written = program.unpack((ROOT / "examples" / "testcard.qz1").read_bytes())[54:118]
    assert scrnconv.PALETTE == bytes(written[i + c] for i in range(0, 64, 4) for c in (2, 1, 0))


@pytest.mark.parametrize("path", SCREEN_FILES, ids=lambda path: path.name)
def test_screen_files_unpack_as_the_program_unpacks_them(program, path):
    data = path.read_bytes()
    bmp = program.unpack(data)
    assert scrnconv.screen_to_bmp(data) == bmp
    assert scrnconv.unpack(data) == bmp_pixels(bmp)
    array = scrnconv.unpack_array(data)
    assert array.shape == (200, 320) and array.dtype == numpy.uint8
    assert array.tobytes() == bmp_pixels(bmp)


@pytest.mark.parametrize("path", BMP_FILES, ids=lambda path: path.name)
def test_bmp_files_pack_or_are_refused_as_the_program_does(program, path):
    data = path.read_bytes()
    status, message, screen = program.run("-f", data)
    if status == 0:
        assert scrnconv.bmp_to_screen(data) == screen
    else:
        with pytest.raises(scrnconv.Error) as refusal:
            scrnconv.bmp_to_screen(data)
        assert isinstance(refusal.value, ValueError)
        assert str(refusal.value) + "\n" == message
        assert refusal.value.status in (1, 2)  # SCRNCONV_NOT_16_COLOUR_BMP, SCRNCONV_WRONG_SIZE


def test_pack_writes_what_the_program_packs(program):
    for seed in range(3):
        pixels = noise_pixels(seed)
        bmp = program.unpack(scrnconv.pack(pixels))
        assert bmp_pixels(bmp) == pixels
        assert scrnconv.pack(pixels) == program.pack(bmp)


def test_every_bytes_like_input_gives_the_same_result():
    data = (ROOT / "examples" / "testcard.qz1").read_bytes()
    pixels = scrnconv.unpack(data)
    array = numpy.frombuffer(pixels, dtype=numpy.uint8).reshape(200, 320)
    wide = numpy.zeros((200, 640), dtype=numpy.uint8)
    wide[:, ::2] = array  # every other column: not contiguous
    for form in (data, bytearray(data), memoryview(data), numpy.frombuffer(data, dtype=numpy.uint8),
                 memoryview(b"xx" + data)[2:]):
        assert scrnconv.unpack(form) == pixels
    for form in (pixels, bytearray(pixels), memoryview(pixels), array, wide[:, ::2], array.ravel(),
                 numpy.asfortranarray(array), array.view(numpy.int8), memoryview(pixels).cast("B", (200, 320))):
        assert scrnconv.pack(form) == data
    rgb = numpy.frombuffer(scrnconv.PALETTE, dtype=numpy.uint8).reshape(16, 3)[array]
    for form in (rgb, rgb.ravel(), rgb.tobytes(), numpy.asfortranarray(rgb)):
        assert scrnconv.rgb_to_pixels(form) == (pixels, 0)


@pytest.mark.parametrize("convert, array, named", [
    (scrnconv.pack, numpy.zeros((200, 320), numpy.uint8).T, r"not of shape \(320, 200\)"),
    (scrnconv.pack, numpy.zeros((1, 64000), numpy.uint8), r"not of shape \(1, 64000\)"),
    (scrnconv.pack, numpy.zeros((200, 320, 1), numpy.uint8), r"not of shape \(200, 320, 1\)"),
    (scrnconv.pack, numpy.zeros((200, 80), numpy.float32), "not float32"),  # 64000 bytes
    (scrnconv.pack, numpy.zeros((200, 320), bool), "not bool"),
    (scrnconv.pack, numpy.zeros(32000, numpy.uint16), "not uint16"),  # 64000 bytes
    (scrnconv.rgb_to_pixels, numpy.zeros((200, 320, 3), numpy.uint8).transpose(1, 0, 2),
     r"not of shape \(320, 200, 3\)"),
    (scrnconv.rgb_to_pixels, numpy.zeros((64000, 3), numpy.uint8), r"not of shape \(64000, 3\)"),
    (scrnconv.rgb_to_pixels, numpy.zeros((200, 320, 3), numpy.float64), "not float64"),
], ids=["transposed", "one row", "a channel", "float32", "bool", "uint16",
        "rgb transposed", "rgb of rows of pixels", "rgb float64"])
def test_an_array_of_another_shape_or_dtype_is_a_value_error_naming_it(convert, array, named):
    with pytest.raises(ValueError, match=named) as refusal:
        convert(array)
    assert not isinstance(refusal.value, scrnconv.Error)


@pytest.mark.parametrize("pixels, error", [
    (bytes(63999), ValueError),
    (bytes(64001), ValueError),
    (numpy.zeros((200, 320), dtype=numpy.int64), ValueError),
    (bytes(63999) + b"\x10", scrnconv.Error),
    (numpy.full((200, 320), 255, dtype=numpy.uint8), scrnconv.Error),
], ids=["short", "long", "int64 array", "value 16", "value 255"])
def test_pack_refuses_what_is_no_picture(pixels, error):
    with pytest.raises(error) as refusal:
        scrnconv.pack(pixels)
    if error is scrnconv.Error:
        assert refusal.value.status == 5  # SCRNCONV_BAD_PIXEL
        assert str(refusal.value) == "A pixel value is above 15"


def _not_a_bmp_file():
    scrnconv.bmp_to_screen(b"not a BMP file")


def _pixel_above_15():
    scrnconv.pack(bytes([16]) * 64000)


def _foreign_colours():
    scrnconv.rgb_to_pixels(bytes([1, 2, 3]) * 64000)


def _a_png_file_as_a_screen_file():
    import io

    scrnconv.read_screen(io.BytesIO(b"\x89PNG\r\n\x1a\n" + bytes(100)))


def _picture_of_another_size():
    from PIL import Image

    import scrnconv.pillow

    scrnconv.pillow.image_to_pixels(Image.new("RGB", (640, 400)))


@pytest.fixture(scope="module")
def pool():
    with ProcessPoolExecutor(max_workers=1) as executor:
        yield executor


@pytest.mark.parametrize("refusal", [_not_a_bmp_file, _pixel_above_15, _foreign_colours, _picture_of_another_size,
                                     _a_png_file_as_a_screen_file],
                         ids=lambda refusal: refusal.__name__.strip("_"))
def test_a_refusal_pickles_and_arrives_from_a_worker_process_as_itself(pool, refusal):
    with pytest.raises(scrnconv.Error) as raised:
        refusal()
    error = raised.value

    def same(other):
        assert (type(other), other.status, str(other), getattr(other, "changed", None), getattr(other, "kind", None)) \
            == (type(error), error.status, str(error), getattr(error, "changed", None), getattr(error, "kind", None))

    same(pickle.loads(pickle.dumps(error)))
    with pytest.raises(scrnconv.Error) as from_worker:
        pool.submit(refusal).result()
    same(from_worker.value)


def test_threads_converting_at_once_each_get_their_own_results():
    # Each thread's results are written in memory of its own, and the
    # library runs without the interpreter's lock.
    from concurrent.futures import ThreadPoolExecutor

    pictures = [noise_pixels(seed) for seed in range(8)]
    screens = [scrnconv.pack(pixels) for pixels in pictures]

    def round_trips(index):
        return all(scrnconv.unpack(screens[index]) == pictures[index] and
                   scrnconv.pack(pictures[index]) == screens[index] for _ in range(200))

    with ThreadPoolExecutor(max_workers=8) as threads:
        assert all(threads.map(round_trips, range(8)))
