# SPDX-License-Identifier: MIT
"""What the Python tests share: the files, the scrnconv program as the
oracle, and a check that the package under test is the installed one."""
import os
import pathlib
import random
import struct
import subprocess
import zlib

import pytest

import scrnconv

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCREEN_FILES = sorted([ROOT / "examples" / "testcard.qz1"]
                      + list((ROOT / "tests" / "regressions" / "screen").iterdir())
                      + list((ROOT / "tests" / "regressions" / "round_trip").iterdir()))
BMP_FILES = sorted(list((ROOT / "tests" / "fixtures").glob("*.bmp"))
                   + list((ROOT / "tests" / "regressions" / "bmp").iterdir()))


def pytest_sessionstart(session):
    # The package must be the one pip installed, not the source folder.
    source = ROOT / "python" / "scrnconv"
    installed = pathlib.Path(scrnconv.__file__).resolve().parent
    if installed == source:
        pytest.exit(f"scrnconv was imported from the source folder {source}, not an installed package")


def program_path():
    path = pathlib.Path(os.environ.get("SCRNCONV_PROGRAM", ROOT / "build" / "scrnconv"))
    if not path.is_file():
        pytest.exit(f"the scrnconv program is needed as the oracle: build it, or set SCRNCONV_PROGRAM "
                    f"(no {path})")
    return path


class Program:
    """The scrnconv program, converting bytes through files."""

    def __init__(self, path, folder):
        self.path = path
        self.folder = folder

    def run(self, option, data):
        """(exit status, message, output bytes or None)."""
        source = self.folder / "program-input"
        output = self.folder / "program-output"
        source.write_bytes(data)
        output.unlink(missing_ok=True)
        done = subprocess.run([str(self.path), option, str(source), str(output)],
                              capture_output=True, text=True)
        written = output.read_bytes() if output.exists() else None
        return done.returncode, done.stdout, written

    def unpack(self, data):
        status, message, bmp = self.run("-b", data)
        assert status == 0, message
        return bmp

    def pack(self, bmp):
        status, message, screen = self.run("-f", bmp)
        assert status == 0, message
        return screen


@pytest.fixture
def program(tmp_path):
    return Program(program_path(), tmp_path)


def bmp_pixels(bmp):
    """The colour numbers of a BMP file as the program writes it (4 bits a
    pixel, bottom row first, 160 bytes a row after 118 bytes of headers),
    read here apart from the library."""
    rows = [bmp[118 + row * 160:118 + (row + 1) * 160] for row in range(200)]
    pixels = bytearray()
    for row in reversed(rows):
        for byte in row:
            pixels += bytes((byte >> 4, byte & 15))
    return bytes(pixels)


def noise_pixels(seed):
    generator = random.Random(seed)
    return bytes(generator.randrange(16) for _ in range(scrnconv.PIXELS))


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_file(width, height, bit_depth, colour_type, rows, chunks=()):
    """A PNG file written here, apart from Pillow, so that it can hold what
    Pillow's writer doesn't (16-bit colour, say): rows are each row's bytes,
    chunks (kind, data) go before the pixels."""
    header = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0)
    pixels = zlib.compress(b"".join(b"\0" + row for row in rows))
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + b"".join(png_chunk(*chunk) for chunk in chunks)
            + png_chunk(b"IDAT", pixels) + png_chunk(b"IEND", b""))
