"""python3 -m scrnconv: many files at once, against the program."""
import io
import os
import resource
import signal
import struct
import subprocess
import sys
import time
import zlib

import pytest
from PIL import Image

import scrnconv
from conftest import ROOT, bmp_pixels, noise_pixels
from scrnconv import batch

TESTCARD = (ROOT / "examples" / "testcard.qz1").read_bytes()


def run(folder, *words):
    return subprocess.run([sys.executable, "-m", "scrnconv", *map(str, words)], cwd=folder,
                          capture_output=True, text=True)


def screens(folder, count):
    """Screen files as the program packs them (so that they pack back to
    themselves): the example and noise."""
    paths = []
    for n in range(count):
        path = folder / f"screen{n}.qz{n % 9 + 1}"
        path.write_bytes(TESTCARD if n == 0 else scrnconv.pack(noise_pixels(n)))
        paths.append(path)
    return paths


def listing(folder):
    return {path.relative_to(folder): path.read_bytes() for path in folder.rglob("*") if path.is_file()}


@pytest.mark.parametrize("jobs", [1, 3])
def test_unpack_to_bmp_and_png_then_pack_back_to_the_same_files(program, tmp_path, jobs):
    sources = screens(tmp_path, 5)
    done = run(tmp_path, "unpack", "-o", "bmp", "--jobs", jobs, *sources)
    assert (done.returncode, done.stderr) == (0, "")
    for source in sources:
        assert (tmp_path / "bmp" / f"{source.name}.bmp").read_bytes() == program.unpack(source.read_bytes())
    done = run(tmp_path, "unpack", "-o", "png", "--format", "png", "--jobs", jobs, *sources)
    assert (done.returncode, done.stderr) == (0, "")
    pngs = [tmp_path / "png" / f"{source.name}.png" for source in sources]
    for source, png in zip(sources, pngs):
        with Image.open(png) as image:
            assert image.mode == "P"
            assert image.tobytes() == bmp_pixels(program.unpack(source.read_bytes()))
    done = run(tmp_path, "pack", "-o", "back", "--jobs", jobs, *pngs)
    assert (done.returncode, done.stderr) == (0, "")
    for source in sources:
        assert (tmp_path / "back" / source.name).read_bytes() == source.read_bytes()


def test_outputs_go_beside_the_inputs_and_other_names_get_qz1(tmp_path):
    (tmp_path / "card.png").write_bytes(_png_of(scrnconv.unpack(TESTCARD)))
    done = run(tmp_path, "pack", "card.png")
    assert (done.returncode, done.stderr) == (0, "")
    assert (tmp_path / "card.qz1").read_bytes() == TESTCARD


@pytest.mark.parametrize("command, names, expected", [
    ("pack", ["a.qz1.png", "a.qz1"], "a.qz1 would be written over the input a.qz1"),
    ("pack", ["a.qz1.png", "a.qz1.bmp"], "a.qz1 would be written from both a.qz1.png and a.qz1.bmp"),
    ("unpack", ["a.qz1", "a.qz1.bmp"], "a.qz1.bmp would be written over the input a.qz1.bmp"),
    ("unpack", ["a.qz1", "./a.qz1"], "a.qz1.bmp would be written from both a.qz1 and ./a.qz1"),
])
def test_a_batch_that_would_overwrite_an_input_or_write_one_output_twice_is_refused_whole(
        tmp_path, command, names, expected):
    for name in names:
        (tmp_path / name).write_bytes(TESTCARD)
    before = listing(tmp_path)
    done = run(tmp_path, command, *names)
    assert done.returncode == 1
    assert expected in done.stderr and "nothing was converted" in done.stderr
    assert listing(tmp_path) == before


def test_a_file_that_fails_is_named_with_the_reason_and_the_rest_go_on(program, tmp_path):
    good = screens(tmp_path, 2)
    (tmp_path / "card.bmp").write_bytes(program.unpack(TESTCARD))
    done = run(tmp_path, "unpack", good[0], "missing.qz1", "card.bmp", good[1])
    assert done.returncode == 1
    lines = done.stderr.splitlines()
    assert lines == ["python3 -m scrnconv: missing.qz1: No such file or directory",
                     "python3 -m scrnconv: card.bmp: this is a BMP file; use pack to make a screen file of it"]
    for source in good:
        assert (tmp_path / f"{source.name}.bmp").exists()

    picture = Image.frombytes("P", (320, 200), scrnconv.unpack(TESTCARD))
    picture.putpalette(scrnconv.PALETTE)
    foreign = picture.convert("RGB")
    foreign.putpixel((0, 0), (1, 2, 3))
    foreign.save(tmp_path / "foreign.png")
    Image.new("RGB", (640, 400)).save(tmp_path / "big.png")
    (tmp_path / "words.txt").write_text("no picture")
    (tmp_path / "cut.png").write_bytes(_png_of(scrnconv.unpack(TESTCARD))[:400])
    (tmp_path / "bomb.png").write_bytes(_png_header(100000, 100000))
    done = run(tmp_path, "pack", "foreign.png", "big.png", "words.txt", "cut.png", "bomb.png")
    assert done.returncode == 1
    lines = done.stderr.splitlines()
    assert lines[:4] == [
        "python3 -m scrnconv: foreign.png: 1 of the 64000 pixels are none of the 16 colours; "
        "--nearest maps them to the nearest",
        "python3 -m scrnconv: big.png: The picture is 640 x 400; a screen file holds 320 x 200",
        "python3 -m scrnconv: words.txt: not a picture that Pillow can open",
        "python3 -m scrnconv: cut.png: image file is truncated"]
    assert lines[4].startswith("python3 -m scrnconv: bomb.png: Pillow can't read it: Image size (10000000000 pixels)")
    assert not (tmp_path / "foreign.qz1").exists()
    done = run(tmp_path, "pack", "--nearest", "foreign.png")
    assert (done.returncode, done.stderr) == (0, "")
    nearest, _ = scrnconv.rgb_to_pixels(foreign.tobytes(), nearest=True)
    assert (tmp_path / "foreign.qz1").read_bytes() == scrnconv.pack(nearest)


def _png_header(width, height):
    """The start of a PNG file that declares a picture of that size."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) + \
        chunk(b"IDAT", b"")


def _png_of(pixels):
    image = Image.frombytes("P", (320, 200), bytes(pixels))
    image.putpalette(scrnconv.PALETTE)
    buffer = io.BytesIO()
    image.save(buffer, format="PNG")
    return buffer.getvalue()


def _file_size_limit():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))


@pytest.mark.parametrize("limit, reason", [("read-only folder", "Permission denied"),
                                           ("ulimit -f", "File too large")])
def test_an_output_that_cant_be_written_is_left_as_it_was(tmp_path, limit, reason):
    if limit == "read-only folder" and os.geteuid() == 0:
        pytest.skip("root writes in read-only folders")
    source = screens(tmp_path, 1)[0]
    folder = tmp_path / "outputs"
    folder.mkdir()
    old = folder / f"{source.name}.bmp"
    old.write_bytes(b"old bytes")
    if limit == "read-only folder":
        folder.chmod(0o555)
    try:
        done = subprocess.run([sys.executable, "-m", "scrnconv", "unpack", "-o", folder, source],
                              capture_output=True, text=True,
                              preexec_fn=_file_size_limit if limit == "ulimit -f" else None)
    finally:
        folder.chmod(0o755)
    assert done.returncode == 1
    assert f"{source}: can't write" in done.stderr and reason in done.stderr
    assert listing(folder) == {old.relative_to(folder): b"old bytes"}


def test_a_replaced_output_keeps_its_permissions_and_a_link_keeps_its_target(program, tmp_path):
    source = screens(tmp_path, 1)[0]
    output = tmp_path / f"{source.name}.bmp"
    target = tmp_path / "real.bmp"
    target.write_bytes(b"old")
    target.chmod(0o640)
    output.symlink_to(target.name)
    done = run(tmp_path, "unpack", source)
    assert (done.returncode, done.stderr) == (0, "")
    assert output.is_symlink()
    assert target.read_bytes() == program.unpack(source.read_bytes())
    assert target.stat().st_mode & 0o777 == 0o640


def test_a_stopped_batch_leaves_whole_outputs_and_no_unfinished_file(tmp_path):
    sources = screens(tmp_path, 1)
    names = [f"copy{n}.qz1" for n in range(3000)]
    for name in names:
        os.link(sources[0], tmp_path / name)
    expected = scrnconv.screen_to_bmp(TESTCARD)
    for stop in (signal.SIGINT, signal.SIGTERM):
        process = subprocess.Popen([sys.executable, "-m", "scrnconv", "unpack", "-o", stop.name, *names],
                                   cwd=tmp_path, stderr=subprocess.PIPE, text=True)
        folder = tmp_path / stop.name
        while not (folder.exists() and any(folder.iterdir())) and process.poll() is None:
            time.sleep(0.001)
        process.send_signal(stop)
        _, errors = process.communicate()
        written = list(folder.iterdir())
        assert all(path.read_bytes() == expected for path in written)
        if process.returncode == 130:
            assert "stopped" in errors
            assert len(written) < len(names)
        else:
            assert process.returncode == 0  # the batch ended before the signal came


@pytest.mark.parametrize("name, expected", [
    ("finale.qz1.png", "finale.qz1"),
    ("finale.QZ2.bmp", "finale.QZ2"),
    ("card.png", "card.qz1"),
    ("card.qz.png", "card.qz.qz1"),
    ("card", "card.qz1"),
])
def test_packed_names(name, expected):
    assert batch.packed_name(name) == expected


class Terminal(io.StringIO):
    def isatty(self):
        return True


def test_progress_shows_on_a_terminal_only_after_a_second(monkeypatch):
    clock = [100.0]
    monkeypatch.setattr(batch.time, "monotonic", lambda: clock[0])
    terminal = Terminal()
    progress = batch.Progress(5000, terminal)
    progress.step(10)
    assert terminal.getvalue() == ""
    clock[0] += 1.5
    progress.step(2000)
    assert terminal.getvalue() == "\r2000/5000 files"
    progress.say("python3 -m scrnconv: a.qz1: reason")
    assert terminal.getvalue().endswith("\r\x1b[Kpython3 -m scrnconv: a.qz1: reason\n")
    not_a_terminal = io.StringIO()
    quiet = batch.Progress(5000, not_a_terminal)
    clock[0] += 5
    quiet.step(5000)
    assert not_a_terminal.getvalue() == ""
