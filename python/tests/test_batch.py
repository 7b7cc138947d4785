# SPDX-License-Identifier: MIT
"""python3 -m scrnconv: many files at once, against the program."""
import contextlib
import io
import os
import pathlib
import random
import resource
import signal
import struct
import subprocess
import sys
import time
import zlib
from fractions import Fraction

import numpy
import pytest
from PIL import Image

import scrnconv
from conftest import ROOT, bmp_pixels, noise_pixels, png_file
from scrnconv import batch
from scrnconv.files import NEW_FILE_MARK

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
        "--dither floyd-steinberg (or --nearest) packs it",
        "python3 -m scrnconv: big.png: The picture is 640 x 400; a screen file holds 320 x 200; "
        "--fit auto (or crop, pad, stretch) packs it",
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


def _copies(folder, count):
    """count names of the example screen file (links, quick to make)."""
    names = [f"copy{n}.qz1" for n in range(count)]
    (folder / names[0]).write_bytes(TESTCARD)
    for name in names[1:]:
        os.link(folder / names[0], folder / name)
    return names


def _start(folder, *words, **options):
    """The batch in a session of its own, so that a signal can go to its
    process group (as Ctrl+C sends it) and not to the tests."""
    return subprocess.Popen([sys.executable, "-m", "scrnconv", *map(str, words)], cwd=folder,
                            stderr=subprocess.PIPE, text=True, start_new_session=True, **options)


@contextlib.contextmanager
def _ended(process):
    """Ends what is left of the batch's process group when the block fails
    (a batch or worker that hangs, say), so that no process is left
    running."""
    try:
        yield
    except BaseException:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        raise


def _when_writing(process, folder):
    """Waits until the batch has written an output."""
    while not (folder.exists() and any(folder.iterdir())) and process.poll() is None:
        time.sleep(0.001)


def _whole(folder, expected):
    """The outputs in folder, each checked whole, and no unfinished file."""
    written = list(folder.iterdir()) if folder.exists() else []
    assert not [path.name for path in written if NEW_FILE_MARK in path.name]
    assert all(path.read_bytes() == expected for path in written)
    return written


def test_a_stopped_batch_leaves_whole_outputs_and_no_unfinished_file(tmp_path):
    names = _copies(tmp_path, 3000)
    expected = scrnconv.screen_to_bmp(TESTCARD)
    for stop in (signal.SIGINT, signal.SIGTERM):
        process = subprocess.Popen([sys.executable, "-m", "scrnconv", "unpack", "-o", stop.name, *names],
                                   cwd=tmp_path, stderr=subprocess.PIPE, text=True)
        folder = tmp_path / stop.name
        _when_writing(process, folder)
        process.send_signal(stop)
        _, errors = process.communicate()
        written = _whole(folder, expected)
        if process.returncode == 128 + stop:
            assert "stopped" in errors
            assert len(written) < len(names)
        else:
            assert process.returncode == 0  # the batch ended before the signal came


PACKAGE = pathlib.Path(scrnconv.__file__).parent


def _in_the_interpreters_start_up(errors, stop):
    """Whether errors are the interpreter's own at a SIGINT in its start-up,
    before the package's first step (a few milliseconds): a KeyboardInterrupt
    in the start-up's code, or ignored there, or at the entry of the
    package's __init__ (line 0), where Python raises a signal that came
    while it read the module."""
    entry = f'File "{PACKAGE / "__init__.py"}", line 0, in <module>'
    return stop == signal.SIGINT and "KeyboardInterrupt" in errors and str(PACKAGE) not in errors.replace(entry, "")


@pytest.mark.parametrize("stop, jobs",
                         [(signal.SIGINT, 1), (signal.SIGINT, 2), (signal.SIGTERM, 1), (signal.SIGTERM, 2)],
                         ids=["SIGINT", "SIGINT, 2 jobs", "SIGTERM", "SIGTERM, 2 jobs"])
def test_a_signal_at_any_moment_ends_the_batch_stopped_or_done_with_only_whole_files(tmp_path, stop, jobs):
    names = _copies(tmp_path, 200)
    expected = scrnconv.screen_to_bmp(TESTCARD)
    began = time.monotonic()
    done = run(tmp_path, "unpack", "--jobs", jobs, "-o", "unsignalled", *names)
    span = time.monotonic() - began
    assert (done.returncode, done.stderr) == (0, "")
    moments = random.Random(f"{stop} {jobs}")
    for trial in range(24):
        # Half from start-up through the run to the end, half about the last
        # files and the batch's own end.
        delay = span * (moments.uniform(0, 1.1) if trial % 2 else moments.uniform(0.8, 1.05))
        folder = tmp_path / f"trial{trial}"
        process = _start(tmp_path, "unpack", "--jobs", jobs, "-o", folder.name, *names)
        with _ended(process):
            time.sleep(delay)
            if stop == signal.SIGINT:
                os.killpg(process.pid, stop)  # as Ctrl+C: the batch and its workers
            else:
                process.send_signal(stop)  # as kill: the batch alone
            # To the end of standard error, which the workers hold until they end.
            _, errors = process.communicate(timeout=60)
        status = process.returncode
        moment = f"{stop.name} after {delay * 1000:.1f} ms: status {status}, {errors!r}"
        written = len(_whole(folder, expected))
        if errors == "python3 -m scrnconv: stopped\n":
            assert status == 128 + stop, moment
        elif errors == "" or _in_the_interpreters_start_up(errors, stop):
            # Done before the signal came (or it was lost in the interpreter's
            # start-up), or ended by it before the package began.
            assert (status, written) in [(0, len(names)), (-stop, 0), (1, 0)], moment
            assert status != 1 or errors, moment
        else:
            pytest.fail(moment)


def test_the_workers_end_when_the_batch_is_killed(tmp_path):
    names = _copies(tmp_path, 3000)
    folder = tmp_path / "out"
    process = _start(tmp_path, "unpack", "--jobs", 3, "-o", folder.name, *names)
    with _ended(process):
        _when_writing(process, folder)
        process.kill()  # as the out-of-memory killer does
        _, errors = process.communicate(timeout=20)  # until no worker holds standard error
    assert errors == ""
    assert len(_whole(folder, scrnconv.screen_to_bmp(TESTCARD))) < len(names)


def _children(pid):
    children = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if int(fields[1]) == pid:
            children.append(int(entry))
    return children


def test_a_worker_killed_alone_fails_the_batch_with_its_reason(tmp_path):
    names = _copies(tmp_path, 20000)
    folder = tmp_path / "out"
    process = _start(tmp_path, "unpack", "--jobs", 2, "-o", folder.name, *names)
    with _ended(process):
        _when_writing(process, folder)
        workers = _children(process.pid)
        assert workers
        os.kill(workers[0], signal.SIGKILL)
        _, errors = process.communicate(timeout=60)
    assert process.returncode == 1
    assert errors.startswith("python3 -m scrnconv: a worker process ended (") and "Traceback" not in errors
    assert f"of the {len(names)} files may not have been converted" in errors


def test_a_signal_ignored_when_the_batch_starts_stays_ignored(tmp_path):
    # nohup, and a shell's background job (SIGINT), start a program so.
    names = _copies(tmp_path, 3000)
    folder = tmp_path / "out"
    process = _start(tmp_path, "unpack", "-o", folder.name, *names,
                     preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
    with _ended(process):
        _when_writing(process, folder)
        process.send_signal(signal.SIGHUP)
        _, errors = process.communicate(timeout=60)
    assert (process.returncode, errors) == (0, "")
    assert len(_whole(folder, scrnconv.screen_to_bmp(TESTCARD))) == len(names)


def test_16_bit_grey_packs_by_its_top_8_bits(program, tmp_path):
    greys = [0, 0x5555, 0xAAAA, 0xFFFF]
    (tmp_path / "grey.png").write_bytes(png_file(320, 200, 16, 0, [struct.pack(">320H", *(greys * 80))] * 200))
    done = run(tmp_path, "pack", "grey.png")
    assert (done.returncode, done.stderr) == (0, "")
    assert bmp_pixels(program.unpack((tmp_path / "grey.qz1").read_bytes())) == bytes([0, 8, 7, 15] * 16000)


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


def _photo(folder):
    """A picture of another size than the screen's, part of it transparent,
    as a PNG file; and its red, green, blue and alpha."""
    picture = numpy.random.default_rng(8).integers(0, 256, size=(477, 720, 4), dtype=numpy.uint8)
    picture[:, :200, 3] = 0
    Image.fromarray(picture, "RGBA").save(folder / "photo.png")
    return picture


@pytest.mark.parametrize("words, options", [
    (["--fit", "auto"], {}),
    (["--fit", "crop", "--dither", "bayer4", "--light", "srgb"], {"fit": "crop", "dither": "bayer4", "light": "srgb"}),
    (["--fit", "pad", "--background", "9"], {"fit": "pad", "background": 9}),
    (["--dither", "atkinson"], {"dither": "atkinson"}),
    (["--nearest", "--fit", "stretch"], {"fit": "stretch", "dither": "none"}),
    (["--nearest", "--background", "14"], {"dither": "none", "background": 14}),
])
def test_pack_options_make_any_picture_through_the_pipeline(tmp_path, words, options):
    picture = _photo(tmp_path)
    done = run(tmp_path, "pack", *words, "photo.png")
    assert (done.returncode, done.stderr) == (0, "")
    expected = scrnconv.pack(scrnconv.picture_to_pixels(picture, 720, 477, **options))
    assert (tmp_path / "photo.qz1").read_bytes() == expected


@pytest.mark.parametrize("words, named", [
    (["pack", "--fit", "fill"], "argument --fit: invalid choice: 'fill'"),
    (["pack", "--dither", "floyd"], "argument --dither: invalid choice: 'floyd'"),
    (["pack", "--nearest", "--dither", "atkinson"], "argument --dither: not allowed with argument --nearest"),
    (["pack", "--light", "gamma"], "argument --light: invalid choice: 'gamma'"),
    (["pack", "--background", "16"], "argument --background: must be from 0 to 15"),
    (["unpack", "--format", "png", "--scale", "9"], "argument --scale: must be from 1 to 8"),
    (["unpack", "--format", "png", "--scale", "0"], "argument --scale: must be from 1 to 8"),
    (["unpack", "--format", "png", "--scale", "2", "--aspect"], "argument --aspect: not allowed with argument --scale"),
    (["unpack", "--scale", "2"], "--scale and --aspect are for --format png"),
    (["unpack", "--aspect"], "--scale and --aspect are for --format png"),
])
def test_a_wrong_option_is_a_wrong_command_line(tmp_path, words, named):
    (tmp_path / "a.png").write_bytes(b"")
    done = run(tmp_path, *words, "a.png")
    assert done.returncode == 2
    assert named in done.stderr
    assert listing(tmp_path) == {pathlib.Path("a.png"): b""}


def test_pack_refuses_what_only_the_pipeline_packs_naming_its_options(tmp_path):
    _photo(tmp_path)
    foreign = Image.frombytes("P", (320, 200), scrnconv.unpack(TESTCARD))
    foreign.putpalette(scrnconv.PALETTE)
    foreign = foreign.convert("RGBA")
    foreign.putpixel((0, 0), (0, 0, 0xA8, 128))  # partly transparent: a blend
    foreign.save(tmp_path / "blend.png")
    done = run(tmp_path, "pack", "photo.png", "blend.png")
    assert done.returncode == 1
    assert done.stderr.splitlines() == [
        "python3 -m scrnconv: photo.png: The picture is 720 x 477; a screen file holds 320 x 200; "
        "--fit auto (or crop, pad, stretch) packs it",
        "python3 -m scrnconv: blend.png: 1 of the 64000 pixels are none of the 16 colours; "
        "--dither floyd-steinberg (or --nearest) packs it"]
    assert sorted(path.name for path in tmp_path.iterdir()) == ["blend.png", "photo.png"]


def test_transparent_pixels_pack_as_the_background(tmp_path):
    picture = Image.frombytes("P", (320, 200), scrnconv.unpack(TESTCARD))
    picture.putpalette(scrnconv.PALETTE)
    picture.info["transparency"] = 12  # bright red: what shows if alpha is dropped
    picture.save(tmp_path / "card.png")
    expected = scrnconv.unpack(TESTCARD).replace(b"\x0c", b"\x06")
    for words in ([], ["--dither", "none"]):
        done = run(tmp_path, "pack", "--background", "6", *words, "card.png")
        assert (done.returncode, done.stderr) == (0, "")
        assert scrnconv.unpack((tmp_path / "card.qz1").read_bytes()) == expected


@pytest.mark.parametrize("words, size, aspect", [
    ([], (320, 200), (6, 5)),
    (["--scale", "1"], (320, 200), (6, 5)),
    (["--scale", "3"], (960, 600), (6, 5)),
    (["--scale", "8"], (2560, 1600), (6, 5)),
    (["--aspect"], (1600, 1200), None),
])
def test_unpack_to_png_repeats_each_pixel_and_gives_its_shape(tmp_path, words, size, aspect):
    source = screens(tmp_path, 2)[1]
    done = run(tmp_path, "unpack", "--format", "png", *words, source)
    assert (done.returncode, done.stderr) == (0, "")
    pixels = numpy.frombuffer(scrnconv.unpack(source.read_bytes()), numpy.uint8).reshape(200, 320)
    with Image.open(tmp_path / f"{source.name}.png") as image:
        assert (image.mode, image.size) == ("P", size)
        across, down = size[0] // 320, size[1] // 200
        assert image.tobytes() == pixels.repeat(down, axis=0).repeat(across, axis=1).tobytes()
        assert image.info.get("aspect") == aspect  # pHYs: pixels per unit across and down, no unit
        per_unit_x, per_unit_y = aspect or (1, 1)
        # As a viewer that honours pHYs shows it: each pixel 1 / per unit wide and tall.
        assert Fraction(size[0], per_unit_x) / Fraction(size[1], per_unit_y) == Fraction(4, 3)


@pytest.mark.parametrize("kind, start", [
    ("PNG", b"\x89PNG\r\n\x1a\n"), ("GIF", b"GIF87a"), ("GIF", b"GIF89a"), ("JPEG", b"\xff\xd8\xff\xe0"),
    ("WebP", b"RIFF\0\0\0\0WEBPVP8 "), ("TIFF", b"II*\0"), ("TIFF", b"MM\0*"),
])
def test_unpack_refuses_a_picture_file_by_its_signature_as_the_program_does(program, tmp_path, kind, start):
    data = start + bytes(100)
    (tmp_path / "picture.qz1").write_bytes(data)
    done = run(tmp_path, "unpack", "picture.qz1")
    message = f"Input file is a {kind} file, not a screen file!"
    assert (done.returncode, done.stderr) == (1, f"python3 -m scrnconv: picture.qz1: {message}\n")
    assert listing(tmp_path) == {pathlib.Path("picture.qz1"): data}
    assert program.run("-b", data)[1] == message + "\n"


def _bmp_with(pixels, entries=None, colours_used=0, header=40):
    """A 4-bit BMP file of colour numbers, as -b writes it, with its palette,
    colours-used field or information header's size changed."""
    bmp = bytearray(scrnconv.screen_to_bmp(scrnconv.pack(pixels)))
    if entries is not None:
        bmp[54:118] = b"".join(bytes((blue, green, red, 0)) for red, green, blue in entries)
    struct.pack_into("<I", bmp, 46, colours_used)
    if header != 40:
        bmp[54:54] = bytes(header - 40)
        struct.pack_into("<I", bmp, 14, header)
        struct.pack_into("<I", bmp, 10, 14 + header + 64)
        struct.pack_into("<I", bmp, 2, len(bmp))
    return bytes(bmp)


def _bmp_without_a_palette():
    """The pixels straight after the headers, where Pillow reads a palette."""
    bmp = bytearray(scrnconv.screen_to_bmp(TESTCARD))
    del bmp[54:118]
    struct.pack_into("<I", bmp, 10, 54)
    return bytes(bmp)


def _reversed_bmp():
    """The example with its palette reversed and its pixel values with it."""
    pixels = bytes(15 - value for value in scrnconv.unpack(TESTCARD))
    return _bmp_with(pixels, reversed(_COLOURS))


_COLOURS = [tuple(scrnconv.PALETTE[3 * n:3 * n + 3]) for n in range(16)]
_TWELVE = bytes(n % 12 for n in range(64000))

BMP_FILES = [
    ("as -b writes it", lambda: scrnconv.screen_to_bmp(TESTCARD), True),
    ("in full range", lambda: _bmp_with(scrnconv.unpack(TESTCARD), [tuple(c | c >> 6 for c in colour)
                                                                    for colour in _COLOURS]), True),
    ("an unused entry foreign", lambda: _bmp_with(_TWELVE, _COLOURS[:13] + [(1, 2, 3)] + _COLOURS[14:]), True),
    ("a used entry foreign", lambda: _bmp_with(_TWELVE, _COLOURS[:3] + [(1, 2, 3)] + _COLOURS[4:]), False),
    ("palette reversed", _reversed_bmp, False),
    ("16 colours used", lambda: _bmp_with(_TWELVE, colours_used=16), True),
    ("4 colours used, values to 11", lambda: _bmp_with(_TWELVE, colours_used=4), False),
    ("a 108-byte header", lambda: _bmp_with(_TWELVE, header=108), True),
    ("a 52-byte header", lambda: _bmp_with(_TWELVE, header=52), False),
    ("cut short", lambda: scrnconv.screen_to_bmp(TESTCARD)[:-100], False),
    ("no palette", _bmp_without_a_palette, False),
]


@pytest.mark.parametrize("name, bmp, packed_as_it_is", BMP_FILES, ids=[case[0] for case in BMP_FILES])
def test_a_bmp_file_packed_from_its_bytes_gives_what_its_colours_give(tmp_path, name, bmp, packed_as_it_is):
    from scrnconv.pillow import image_to_rgba

    path = tmp_path / "card.bmp"
    path.write_bytes(bmp())
    screen = batch._bmp_packed_as_it_is(str(path))
    assert (screen is not None) == packed_as_it_is
    done = run(tmp_path, "pack", path.name)
    try:
        with Image.open(path) as image:
            general = scrnconv.pack(scrnconv.rgba_to_pixels(image_to_rgba(image).tobytes())[0])
    except Exception as error:  # what Pillow can't read fails the batch
        assert (done.returncode, screen) == (1, None), error
        return
    assert (done.returncode, done.stderr) == (0, "")
    assert (tmp_path / "card.qz1").read_bytes() == general
    assert screen in (None, general)
