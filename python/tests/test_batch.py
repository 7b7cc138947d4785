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


@pytest.mark.parametrize("stop, jobs", [(signal.SIGINT, 1), (signal.SIGINT, 2), (signal.SIGTERM, 1), (signal.SIGTERM, 2)],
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
