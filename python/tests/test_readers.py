# SPDX-License-Identifier: MIT
"""The public readers: ScreenReader and BmpReader fed piece by piece, and
read_screen and read_bmp on file objects, against the scrnconv program; the
kinds of picture file they refuse; why -f refuses a BMP file."""
import io
import itertools
import struct

import pytest

import scrnconv
from conftest import BMP_FILES, ROOT, bmp_pixels, noise_pixels

TESTCARD = (ROOT / "examples" / "testcard.qz1").read_bytes()
ACROSS_A_PLANE = (ROOT / "tests" / "regressions" / "screen" / "size-32000-run-crosses-plane.qz1").read_bytes()
JUNK = b"\x5a" * (1 << 20)  # past a screen file's end: never decoded, never needed

# (name, bytes, whether the reader is done with them, where the screen file ends in them)
SCREEN_CASES = [
    ("testcard", TESTCARD, True, len(TESTCARD)),
    ("cut short", TESTCARD[:9000], False, 9000),
    ("long", TESTCARD + JUNK, True, len(TESTCARD)),
    ("run across a plane", ACROSS_A_PLANE, False, len(ACROSS_A_PLANE)),
    ("empty", b"", False, 0),
]

# How a file is cut into pieces: their sizes in turn, and the kind of object
# each piece is.
FEEDS = {
    "whole": ((1 << 30,), bytes),
    "1 byte": ((1,), bytes),
    "odd sizes": ((7, 1, 4093, 3, 65537), memoryview),
}


def feed(reader, data, sizes, form):
    """Feeds data in pieces until the reader is done or the data ends; the
    bytes the reader took."""
    view = memoryview(data)
    used = at = 0
    for size in itertools.cycle(sizes):
        if at >= len(data) or reader.done:
            return used
        piece = view[at:at + size]
        at += len(piece)
        used += reader.feed(form(piece))


@pytest.mark.parametrize("how", FEEDS, ids=str)
@pytest.mark.parametrize("name, data, done, end", SCREEN_CASES, ids=[case[0] for case in SCREEN_CASES])
def test_a_screen_file_fed_in_any_pieces_is_what_the_program_unpacks(program, name, data, done, end, how):
    expected = program.unpack(data)
    reader = scrnconv.ScreenReader()
    used = feed(reader, data, *FEEDS[how])
    assert (reader.done, used) == (done, end)
    assert reader.bmp() == expected
    assert reader.pixels() == bmp_pixels(expected)  # asked again, in the other form
    assert reader.bmp() == expected


class Trickle(io.RawIOBase):
    """A file that gives at most a few bytes a read, as a pipe or a socket
    may, and counts what was read."""

    def __init__(self, data, most):
        self._data, self._most, self.read_so_far = data, most, 0

    def readable(self):
        return True

    def readinto(self, buffer):
        part = self._data[self.read_so_far:self.read_so_far + min(len(buffer), self._most)]
        buffer[:len(part)] = part
        self.read_so_far += len(part)
        return len(part)


@pytest.mark.parametrize("name, data, done, end", SCREEN_CASES, ids=[case[0] for case in SCREEN_CASES])
def test_read_screen_reads_a_file_object_only_as_far_as_the_screen_files_end(program, name, data, done, end):
    expected = program.unpack(data)
    for file in (io.BytesIO(data), Trickle(data, 1000)):
        screen = scrnconv.read_screen(file)
        assert screen.pixels() == bmp_pixels(expected)
        assert screen.bmp() == expected
        with pytest.raises(scrnconv.Error) as refusal:
            screen.feed(b"more")
        assert refusal.value.status == scrnconv.Status.INVALID_ARGUMENT
    if name == "long":
        assert file.read_so_far < len(TESTCARD) + len(JUNK) // 2


def test_a_screen_file_longer_than_a_read_piece_is_read_through_and_ends_at_the_fourth_plane(program, tmp_path):
    # Every byte of the four planes as a literal of its own: 65540 bytes,
    # then a megabyte that decoding never reaches.
    plane_bytes = noise_pixels(7)[:4 * 8192]
    runs = b"".join(bytes((0x80, value * 17)) for value in plane_bytes)
    data = (32768).to_bytes(4, "little") + runs + b"\xff" * (1 << 20)
    path = tmp_path / "long.qz1"
    path.write_bytes(data)
    bmp = program.unpack(data)
    with open(path, "rb") as file:
        screen = scrnconv.read_screen(file)
        assert file.tell() < len(data)
    assert (screen.bmp(), screen.pixels()) == (bmp, bmp_pixels(bmp))


PICTURE_STARTS = [
    ("PNG", b"\x89PNG\r\n\x1a\n"), ("GIF", b"GIF87a"), ("GIF", b"GIF89a"), ("JPEG", b"\xff\xd8\xff\xe0"),
    ("WebP", b"RIFF\0\0\0\0WEBPVP8 "), ("TIFF", b"II*\0"), ("TIFF", b"MM\0*"),
    ("BMP", b"BM" + bytes(12) + struct.pack("<I", 40)),
]


@pytest.mark.parametrize("kind, start", PICTURE_STARTS,
                         ids=[f"{kind} {start[:4]!r}" for kind, start in PICTURE_STARTS])
def test_another_kind_of_picture_file_is_refused_by_its_first_bytes(program, kind, start):
    data = start + bytes(200)
    assert scrnconv.file_kind(data) == kind
    message = f"Input file is a {kind} file, not a screen file!"
    if kind != "BMP":  # the program's words for the others; for a BMP file it says to use -f
        assert program.run("-b", data)[1] == message + "\n"
    with pytest.raises(scrnconv.NotScreenFileError) as refusal:
        scrnconv.read_screen(io.BytesIO(data))
    assert (refusal.value.kind, refusal.value.status, str(refusal.value)) == (kind, None, message)
    assert isinstance(refusal.value, ValueError)
    # Fed a byte at a time: refused at the byte that tells, and from then on
    # (whether the size field already ended the picture or not).
    reader = scrnconv.ScreenReader()
    for at in range(scrnconv.SIGNATURE_SIZE - 1):
        reader.feed(data[at:at + 1])
    for _ in range(2):
        with pytest.raises(scrnconv.NotScreenFileError):
            reader.feed(data[scrnconv.SIGNATURE_SIZE - 1:])
    with pytest.raises(scrnconv.NotScreenFileError):
        reader.pixels()


def test_a_file_shorter_than_a_signature_is_told_by_what_there_is():
    reader = scrnconv.ScreenReader()
    reader.feed(b"\x89PNG\r\n\x1a\n")
    with pytest.raises(scrnconv.NotScreenFileError, match="PNG"):
        reader.bmp()
    assert scrnconv.file_kind(b"") == scrnconv.file_kind(b"\x89PNG") == "screen"


@pytest.mark.parametrize("make", [scrnconv.ScreenReader, scrnconv.BmpReader], ids=["screen", "BMP"])
def test_a_piece_that_is_no_bytes_is_a_type_error_and_the_reader_goes_on(program, make):
    data = TESTCARD if make is scrnconv.ScreenReader else program.unpack(TESTCARD)
    reader = make()
    reader.feed(data[:100])
    for wrong in ("text", None, 42, [1, 2, 3]):
        with pytest.raises(TypeError):
            reader.feed(wrong)
    reader.feed(data[100:])
    if make is scrnconv.ScreenReader:
        assert reader.bmp() == program.unpack(TESTCARD)
    else:
        assert reader.screen() == program.pack(data)


@pytest.mark.parametrize("how", FEEDS, ids=str)
@pytest.mark.parametrize("path", BMP_FILES, ids=lambda path: path.name)
def test_a_bmp_file_fed_in_any_pieces_packs_or_is_refused_as_the_program_does(program, path, how):
    data = path.read_bytes()
    status, message, screen = program.run("-f", data)
    reader = scrnconv.BmpReader()
    try:
        feed(reader, data + JUNK, *FEEDS[how])
        result = reader.screen()
    except scrnconv.Error as refusal:
        result = (refusal.status, str(refusal) + "\n")
    if status == 0:
        assert result == screen
        assert reader.pixels() == scrnconv.unpack(screen)
    else:
        with pytest.raises(scrnconv.Error) as whole:
            scrnconv.bmp_to_screen(data)
        assert result == (whole.value.status, message)


def test_read_bmp_reads_as_far_as_the_pixels_and_refuses_headers_at_once(program):
    bmp = program.unpack(TESTCARD)
    file = Trickle(bmp + JUNK, 5000)
    reader = scrnconv.read_bmp(file)
    assert file.read_so_far < len(bmp) + len(JUNK) // 2
    assert reader.screen() == program.pack(bmp)
    assert not reader.palette_changes()
    eight_bits = bytearray(bmp)
    struct.pack_into("<H", eight_bits, 28, 8)
    file = Trickle(bytes(eight_bits) + JUNK, 5000)
    with pytest.raises(scrnconv.Error) as refusal:
        scrnconv.read_bmp(file)
    assert refusal.value.status == scrnconv.Status.NOT_16_COLOUR_BMP
    assert file.read_so_far < len(bmp) + len(JUNK) // 2
    # Cut short: what -f packs of it.
    assert scrnconv.read_bmp(io.BytesIO(bmp[:20000])).screen() == program.pack(bmp[:20000])


def test_palette_changes_tells_a_reordered_palette_once_the_result_is_given(program):
    bmp = bytearray(program.unpack(TESTCARD))
    bmp[54:118] = b"".join(bmp[54 + 4 * entry:58 + 4 * entry] for entry in reversed(range(16)))
    reader = scrnconv.BmpReader()
    reader.feed(bmp)
    with pytest.raises(scrnconv.Error):
        reader.palette_changes()  # not yet: the result ends the input
    assert reader.screen() == program.pack(bytes(bmp))  # -f packs the values whatever the palette says
    assert reader.palette_changes()
    assert scrnconv.bmp_palette_changes(bmp)


def _bmp_with(program, **fields):
    """The BMP file -b writes, with header fields (offset, format, value) set."""
    bmp = bytearray(program.unpack(TESTCARD))
    for offset, form, value in fields.values():
        struct.pack_into(form, bmp, offset, value)
    return bytes(bmp)


@pytest.mark.parametrize("fields, cut, reason, facts", [
    ({}, None, None, None),
    ({"bits": (28, "<H", 8)}, None, "bits-per-pixel", (320, 200, 1, 8, 0)),
    ({"compression": (30, "<I", 2)}, None, "compressed", (320, 200, 1, 4, 2)),
    ({"height": (22, "<i", -200)}, None, "top-down", (320, -200, 1, 4, 0)),
    ({"width": (18, "<i", 640)}, None, "other-size", (640, 200, 1, 4, 0)),
    ({"planes": (26, "<H", 2)}, None, "planes", (320, 200, 2, 4, 0)),
    ({}, 30, "headers-cut", (320, 200, 1, 4, 0)),
    ({"signature": (0, "2s", b"MB")}, None, "no-signature", (320, 200, 1, 4, 0)),
], ids=["taken", "8 bits", "run-length", "top-down", "640 wide", "2 planes", "cut in its headers", "no signature"])
def test_bmp_refusal_says_why_and_is_the_refusal_of_the_conversion(program, fields, cut, reason, facts):
    bmp = _bmp_with(program, **fields)[:cut]
    refusal = scrnconv.bmp_refusal(bmp)
    if reason is None:
        assert refusal is None
        assert scrnconv.bmp_to_screen(bmp) == program.pack(bmp)
        return
    assert (refusal.reason, (refusal.width, refusal.height, refusal.planes, refusal.bits_per_pixel,
                             refusal.compression)) == (reason, facts)
    with pytest.raises(scrnconv.Error) as conversion:
        scrnconv.bmp_to_screen(bmp)
    assert conversion.value.status == refusal.status
