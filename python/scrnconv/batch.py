"""``python3 -m scrnconv``: many files at once.

    python3 -m scrnconv unpack [-o DIR] [--format bmp|png] FILE...
    python3 -m scrnconv pack [-o DIR] [--nearest] PICTURE...

Every output is planned before anything is written, and the batch is
refused whole when an output would be one of the inputs or two inputs would
write one output. Each output is replaced whole or not at all. A file that
fails is named on standard error with the reason, and the rest go on.
"""
import argparse
import io
import os
import re
import sys
import time

import scrnconv
from scrnconv.files import replace_whole

PROGRAM = "python3 -m scrnconv"
_SCREEN_NAME = re.compile(r"\.qz[0-9]$", re.IGNORECASE)


def unpacked_name(name, picture_format):
    """finale.qz1 -> finale.qz1.png: the whole name, so that finale.qz1 and
    finale.qz2 don't collide."""
    return f"{name}.{picture_format}"


def packed_name(name):
    """finale.qz1.png -> finale.qz1 (what unpack wrote, back); card.png ->
    card.qz1."""
    stem, _ = os.path.splitext(name)
    return stem if _SCREEN_NAME.search(stem) else f"{stem}.qz1"


def plan(inputs, output_dir, name_of):
    """(input, output) pairs, or the reasons the batch is refused."""
    pairs = [(path, os.path.join(output_dir if output_dir is not None else os.path.dirname(path),
                                 name_of(os.path.basename(path))))
             for path in inputs]
    problems = []
    inputs_by_file = {}
    for path in inputs:
        inputs_by_file.setdefault(_file_key(path), path)
    writers = {}
    for path, output in pairs:
        key = _file_key(output)
        if key in inputs_by_file:
            problems.append(f"{output} would be written over the input {inputs_by_file[key]}")
        elif key in writers:
            problems.append(f"{output} would be written from both {writers[key]} and {path}")
        else:
            writers[key] = path
    return pairs, problems


def _file_key(path):
    """What identifies a file: its device and number where it exists (hard
    links, other spellings), else its resolved name."""
    try:
        status = os.stat(path)
        return ("file", status.st_dev, status.st_ino)
    except OSError:
        return ("name", os.path.normcase(os.path.realpath(path)))


def unpack_file(job):
    """One screen file to a BMP or PNG file; None, or the reason it failed."""
    source, output, picture_format = job
    try:
        with open(source, "rb") as file:
            start = file.peek(18)[:18] if hasattr(file, "peek") else b""
            if scrnconv._is_bmp(start):
                return f"{source}: this is a BMP file; use pack to make a screen file of it"
            if picture_format == "bmp":
                data = scrnconv._read_screen(file, "bmp")
            else:
                data = _png(scrnconv._read_screen(file, "pixels"))
        replace_whole(output, data)
        return None
    except OSError as error:
        return _os_reason(error, source, output)
    except scrnconv.Error as error:
        return f"{source}: {error}"


def _png(pixels):
    from scrnconv.pillow import pixels_to_image

    buffer = io.BytesIO()
    pixels_to_image(pixels).save(buffer, format="PNG")
    return buffer.getvalue()


def pack_file(job):
    """One picture to a screen file, by its colours; None, or the reason it
    failed."""
    source, output, nearest = job
    from PIL import Image, UnidentifiedImageError

    from scrnconv.pillow import image_to_pixels

    try:
        with Image.open(source) as image:
            pixels, _ = image_to_pixels(image, nearest)
        replace_whole(output, scrnconv.pack(pixels))
        return None
    except UnidentifiedImageError:
        return f"{source}: not a picture that Pillow can open"
    except scrnconv.PaletteError as error:
        return (f"{source}: {error.changed} of the {scrnconv.PIXELS} pixels are none of the 16 colours; "
                "--nearest maps them to the nearest")
    except scrnconv.Error as error:
        return f"{source}: {error}"
    except OSError as error:
        return _os_reason(error, source, output)


def _os_reason(error, source, output):
    name = error.filename if error.filename is not None else source
    if name == source:
        return f"{source}: {error.strerror or error}"
    return f"{source}: can't write {output}: {error.strerror or error}"


class Progress:
    """A line on standard error, when it is a terminal, for batches that run
    longer than a second."""

    def __init__(self, total, stream=sys.stderr):
        self._total = total
        self._stream = stream
        self._shown = stream.isatty()
        self._start = time.monotonic()
        self._last = 0.0
        self._on_screen = False

    def step(self, done):
        if not self._shown:
            return
        now = time.monotonic()
        if now - self._start < 1.0 or (now - self._last < 0.1 and done < self._total):
            return
        self._last = now
        self._stream.write(f"\r{done}/{self._total} files")
        self._stream.flush()
        self._on_screen = True

    def say(self, line):
        self.clear()
        print(line, file=self._stream, flush=True)

    def clear(self):
        if self._on_screen:
            self._stream.write("\r\x1b[K")
            self._stream.flush()
            self._on_screen = False


def run(convert, jobs, workers):
    """Converts every job, on `workers` processes; the number that failed."""
    progress = Progress(len(jobs))
    failed = 0
    if workers == 1:
        results = map(convert, jobs)
        executor = None
    else:
        from concurrent.futures import ProcessPoolExecutor

        executor = ProcessPoolExecutor(max_workers=workers)
        results = executor.map(convert, jobs, chunksize=max(1, min(64, len(jobs) // (workers * 8))))
    try:
        for done, reason in enumerate(results, 1):
            if reason is not None:
                failed += 1
                progress.say(f"{PROGRAM}: {reason}")
            progress.step(done)
    finally:
        progress.clear()
        if executor is not None:
            executor.shutdown(cancel_futures=True)
    return failed


def _positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError("must be 1 or more")
    return value


def _parser():
    parser = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Convert many screen files at once. Each output is replaced whole or not at all.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    unpack = commands.add_parser(
        "unpack", help="screen files to BMP or PNG files (NAME -> NAME.bmp)",
        description="Unpack screen files: NAME -> DIR/NAME.bmp (as scrnconv -b writes it) or DIR/NAME.png.")
    unpack.add_argument("--format", choices=["bmp", "png"], default="bmp", help="bmp (the default) or png")
    unpack.add_argument("files", nargs="+", metavar="FILE")
    pack = commands.add_parser(
        "pack", help="pictures to screen files, by their colours (NAME.qz1.png -> NAME.qz1)",
        description="Pack any picture that Pillow opens, by its colours: NAME.qz1.png -> DIR/NAME.qz1, "
                    "card.png -> DIR/card.qz1.")
    pack.add_argument("--nearest", action="store_true",
                      help="map colours that are none of the 16 to the nearest (else such a picture fails)")
    pack.add_argument("files", nargs="+", metavar="PICTURE")
    for command in (unpack, pack):
        command.add_argument("-o", "--output-dir", metavar="DIR",
                             help="where the outputs go (default: beside each input)")
        command.add_argument("-j", "--jobs", type=_positive, default=1, metavar="N",
                             help="convert on N processes (default 1)")
    return parser


def main(argv=None):
    arguments = _parser().parse_args(argv)
    if arguments.command == "unpack":
        pairs, problems = plan(arguments.files, arguments.output_dir,
                               lambda name: unpacked_name(name, arguments.format))
        jobs = [(source, output, arguments.format) for source, output in pairs]
        convert = unpack_file
    else:
        pairs, problems = plan(arguments.files, arguments.output_dir, packed_name)
        jobs = [(source, output, arguments.nearest) for source, output in pairs]
        convert = pack_file
    if problems:
        for problem in problems:
            print(f"{PROGRAM}: {problem}", file=sys.stderr)
        print(f"{PROGRAM}: nothing was converted", file=sys.stderr)
        return 1
    if arguments.output_dir is not None:
        try:
            os.makedirs(arguments.output_dir, exist_ok=True)
        except OSError as error:
            print(f"{PROGRAM}: can't make the folder {arguments.output_dir}: {error.strerror}", file=sys.stderr)
            return 1
    try:
        failed = run(convert, jobs, arguments.jobs)
    except KeyboardInterrupt:
        print(f"{PROGRAM}: stopped", file=sys.stderr)
        return 130
    return 1 if failed else 0
