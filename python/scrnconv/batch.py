# SPDX-License-Identifier: MIT
"""``python3 -m scrnconv``: many files at once.

    python3 -m scrnconv unpack [-o DIR] [--format bmp|png [--scale N | --aspect]] FILE...
    python3 -m scrnconv pack [-o DIR] [--fit F] [--dither D | --nearest] [--light L] [--background N] PICTURE...

Every output is planned before anything is written, and the batch is
refused whole when an output would be one of the inputs or two inputs would
write one output. Each output is replaced whole or not at all. A file that
fails is named on standard error with the reason, and the rest go on.
"""
import argparse
import collections
import io
import math
import os
import re
import signal
import stat
import struct
import sys
import time
import zlib

import scrnconv
from scrnconv import files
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
    """(input, output, new) for each input, where new says that no file was
    seen at the output's name; or the reasons the batch is refused."""
    sources = [os.path.split(path) for path in inputs]
    targets = [(output_dir if output_dir is not None else folder, name_of(name)) for folder, name in sources]
    pairs = [(path, _join(*target)) for path, target in zip(inputs, targets)]
    where = _Places(sources + targets)
    inputs_by_place = {}
    for path, source in zip(inputs, sources):
        inputs_by_place.setdefault(where.of(source), path)
    problems = []
    writers = {}
    for (path, output), target in zip(pairs, targets):
        place = where.of(target)
        if place in inputs_by_place:
            problems.append(f"{output} would be written over the input {inputs_by_place[place]}")
        elif place in writers:
            problems.append(f"{output} would be written from both {writers[place]} and {path}")
        else:
            writers[place] = path
    return [(path, output, where.absent(target)) for (path, output), target in zip(pairs, targets)], problems


_SEPARATORS = tuple(separator for separator in (os.sep, os.altsep) if separator)


def _join(folder, name):
    """os.path.join of a folder and a plain name, at a fraction of its cost."""
    if not folder:
        return name
    return folder + name if folder.endswith(_SEPARATORS) else folder + os.sep + name


_normcase = os.path.normcase if os.path.normcase("A") != "A" else str


class _Places:
    """Where a name is: its folder (as a device and number, however it is
    spelt) and its name in it, after a symbolic link. An output takes the
    place of a name by renaming, so two names of one file (hard links) are
    two places.

    Whether a name is a symbolic link is read from a listing of its folder
    where many names of the batch are in it and the folder isn't much
    larger (one read of the folder instead of a call for each name), else
    name by name. Names come as (folder, name)."""

    _LISTED = 32

    def __init__(self, paths):
        self._folders = {}
        self._listed = {}  # folder: {name: whether it is a symbolic link}
        names = {}
        for folder, name in paths:
            names.setdefault(folder or os.curdir, set()).add(name)
        for folder, asked in names.items():
            if len(asked) >= self._LISTED and self._small_enough(folder, len(asked)):
                try:
                    with os.scandir(folder) as entries:
                        self._listed[folder] = {entry.name: entry.is_symlink() for entry in entries}
                except OSError:
                    self._listed[folder] = {}

    @staticmethod
    def _small_enough(folder, asked):
        try:
            return os.stat(folder).st_size <= asked * 256
        except OSError:
            return True

    def of(self, folder_and_name):
        folder, name = folder_and_name
        listed = self._listed.get(folder or os.curdir)
        if listed.get(name, False) if listed is not None else _is_link(_join(folder, name)):
            folder, name = os.path.split(os.path.realpath(_join(folder, name)))
        return self._folder(folder or os.curdir), _normcase(name)

    def absent(self, folder_and_name):
        """Whether the name was seen not to be there (False where unknown)."""
        folder, name = folder_and_name
        listed = self._listed.get(folder or os.curdir)
        return listed is not None and name not in listed

    def _folder(self, folder):
        place = self._folders.get(folder)
        if place is None:
            try:
                status = os.stat(folder)
                place = (status.st_dev, status.st_ino)
            except OSError:
                place = os.path.normcase(os.path.abspath(folder))
            self._folders[folder] = place
        return place


def _is_link(path):
    try:
        return stat.S_ISLNK(os.lstat(path).st_mode)
    except OSError:
        return False


class _Input:
    """An input file read straight from its descriptor: a file object of
    Python's costs more system calls than converting the file takes."""

    __slots__ = ("_descriptor",)
    _FLAGS = os.O_RDONLY | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_BINARY", 0)

    def __init__(self, path):
        self._descriptor = os.open(path, self._FLAGS)

    def read(self, size):
        return os.read(self._descriptor, size)

    def read_up_to(self, size):
        """Up to size bytes, fewer only at the end of the file."""
        parts = []
        while size > 0:
            part = os.read(self._descriptor, size)
            if not part:
                break
            parts.append(part)
            size -= len(part)
        return b"".join(parts)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        os.close(self._descriptor)


def unpack_file(job):
    """One screen file to a BMP or PNG file; None, or the reason it failed."""
    source, output, new, picture_format, scale = job
    try:
        with _Input(source) as file:
            screen = scrnconv.read_screen(file)
        data = screen.bmp() if picture_format == "bmp" else _png(screen.pixels(), scale)
    except scrnconv.NotScreenFileError as error:
        if error.kind == "BMP":
            return f"{source}: this is a BMP file; use pack to make a screen file of it"
        return f"{source}: {error}"
    except (OSError, scrnconv.Error) as error:
        return f"{source}: {_reason(error)}"
    return _written(source, output, new, data)


# The screen is shown at 4:3, so each of its pixels is 5 wide to 6 tall.
_PIXEL_WIDTH, _PIXEL_HEIGHT = 5, 6


def _png(pixels, scale):
    """The indexed PNG file of the colour numbers, each pixel repeated
    across and down by scale's two factors. Where the pixels it holds are
    not square, its pHYs chunk says their shape, so that a viewer that
    honours it shows the picture at 4:3."""
    from PIL import Image

    from scrnconv.pillow import pixels_to_image

    across, down = scale
    image = pixels_to_image(pixels)
    if scale != (1, 1):
        image = image.resize((scrnconv.WIDTH * across, scrnconv.HEIGHT * down), Image.NEAREST)
    buffer = io.BytesIO()
    image.save(buffer, format="PNG")
    png = buffer.getvalue()
    # Pixels per unit, across and down, are inversely as wide and tall as a pixel.
    per_unit_x, per_unit_y = _PIXEL_HEIGHT * across, _PIXEL_WIDTH * down
    if per_unit_x == per_unit_y:
        return png
    common = math.gcd(per_unit_x, per_unit_y)
    return _after_header(png, _png_chunk(b"pHYs", struct.pack(">IIB", per_unit_x // common, per_unit_y // common, 0)))


_PNG_HEADER_END = 8 + 4 + 4 + 13 + 4  # the signature, then IHDR: its length, type, fields and CRC


def _png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def _after_header(png, chunk):
    """A PNG file with a chunk put straight after its header (Pillow writes
    pHYs only in metres, from a dpi; the unit here is none: a shape)."""
    return png[:_PNG_HEADER_END] + chunk + png[_PNG_HEADER_END:]


# How pack makes a picture's colour numbers: with fit and dither None by the
# colour rule, exact, else through the library's pipeline.
Packing = collections.namedtuple("Packing", "fit dither light background")


def pack_file(job):
    """One picture to a screen file, by its colours; None, or the reason it
    failed."""
    source, output, new, packing = job
    from PIL import UnidentifiedImageError

    try:
        screen = _bmp_packed_as_it_is(source) if packing.fit in (None, "auto") else None
        if screen is None:
            screen = scrnconv.pack(_picture_pixels(source, packing))
    except UnidentifiedImageError:
        return f"{source}: not a picture that Pillow can open"
    except scrnconv.PaletteError as error:
        return (f"{source}: {error.changed} of the {scrnconv.PIXELS} pixels are none of the 16 colours; "
                "--dither floyd-steinberg (or --nearest) packs it")
    except scrnconv.Error as error:
        if error.status == scrnconv.Status.WRONG_SIZE:
            return f"{source}: {error}; --fit auto (or crop, pad, stretch) packs it"
        return f"{source}: {_reason(error)}"
    except OSError as error:
        return f"{source}: {_reason(error)}"
    except Exception as error:  # Pillow's decoders raise many kinds for a damaged picture
        return f"{source}: Pillow can't read it: {error or type(error).__name__}"
    return _written(source, output, new, screen)


def _picture_pixels(source, packing):
    from PIL import Image

    from scrnconv.pillow import screen_pixels

    with Image.open(source) as image:
        return screen_pixels(image, fit=packing.fit, dither=packing.dither, light=packing.light,
                             background=packing.background)


# What is read of a BMP file to pack it as it is: the one -b writes is 32118
# bytes, and a longer information header or a gap before the pixels fits.
_BMP_READ = 1 << 16


def _bmp_packed_as_it_is(source):
    """The screen file of a 4-bit BMP file of the screen's size whose every
    pixel value's palette entry is that colour, packed by the library
    straight from its bytes (what -f packs, and what its colours give, with
    no picture decoded); None for any other file, which goes through
    Pillow."""
    with _Input(source) as file:
        data = file.read_up_to(_BMP_READ)
    if not _pixel_values_are_colours(data):
        return None
    try:
        return scrnconv.bmp_to_screen(data)
    except scrnconv.Error:
        return None


def _pixel_values_are_colours(data):
    """Whether a BMP file's pixel values are its colours, read as Pillow
    reads it: an information header whose palette entries are 4 bytes, the
    16 entries held whole before the pixels, the pixels whole, and no pixel
    value whose entry is another colour (the library's palette check)."""
    if len(data) < 54 or data[:2] != b"BM":
        return False
    pixels_at, header = struct.unpack_from("<II", data, 10)
    colours_used = struct.unpack_from("<I", data, 46)[0]
    return (header in (40, 64, 108, 124) and colours_used in (0, 16) and 14 + header + 64 <= pixels_at
            and pixels_at + scrnconv.PIXELS // 2 <= len(data) and not scrnconv.bmp_palette_changes(data))


def _written(source, output, new, data):
    try:
        replace_whole(output, data, new)
    except OSError as error:
        return f"{source}: can't write {output}: {_reason(error)}"
    return None


def _reason(error):
    return (error.strerror or str(error)) if isinstance(error, OSError) else str(error)


class Progress:
    """A line on standard error, when it is a terminal, for batches that run
    longer than a second."""

    def __init__(self, total, stream=None):
        self._total = total
        self._stream = stream if stream is not None else sys.stderr
        self._shown = self._stream.isatty()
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
    """Converts every job, on `workers` processes; the number that failed.
    A stop (files.Stop) comes out of it where it lands; the command ends the
    workers that are left."""
    progress = Progress(len(jobs))
    failed = done = 0
    broken_pool = ()  # one process has no pool to break
    if workers == 1:
        results = map(convert, jobs)
        executor = None
    else:
        from concurrent.futures.process import BrokenProcessPool as broken_pool

        executor = _pool(workers)
        results = _pool_results(executor, convert, jobs, workers)
    try:
        for reason in results:
            done += 1
            if reason is not None:
                failed += 1
                progress.say(f"{PROGRAM}: {reason}")
            progress.step(done)
            files.check_stop()
        if executor is not None:
            executor.shutdown()
    except broken_pool as error:
        files.check_stop()  # workers that a stop ended: the batch says "stopped"
        progress.say(f"{PROGRAM}: a worker process ended ({error}); "
                     f"{len(jobs) - done} of the {len(jobs)} files may not have been converted")
        return failed + len(jobs) - done
    finally:
        progress.clear()
    return failed


def _pool_results(executor, convert, jobs, workers):
    """convert's results in the jobs' order, from chunks of jobs submitted a
    few ahead. No job is cancelled, as Executor.map does when it is left:
    Python 3.11's pool fails (InvalidStateError, in its own thread) on a
    cancelled job when a worker ends, as the workers do at a stop."""
    size = max(1, min(64, len(jobs) // (workers * 8)))
    chunks = (jobs[start:start + size] for start in range(0, len(jobs), size))
    ahead = collections.deque()
    with files.stops_waiting():  # the first job starts the pool: its processes (forked) and threads
        ahead.append(executor.submit(_convert_each, convert, next(chunks)))
    for chunk in chunks:
        ahead.append(executor.submit(_convert_each, convert, chunk))
        if len(ahead) > 2 * workers:
            yield from ahead.popleft().result()
    while ahead:
        yield from ahead.popleft().result()


def _convert_each(convert, chunk):
    return [convert(job) for job in chunk]


# Linux's prctl(PR_SET_PDEATHSIG): the kernel sends a worker a signal when
# its parent ends, however it ends, SIGKILL (as the out-of-memory killer
# sends) among the ways; else the worker would wait on the pool's queue for
# minutes, holding the batch's standard error open. The signal is SIGTERM,
# whose handler ends the worker once the file it is replacing is whole.
_PR_SET_PDEATHSIG = 1
_PARENT_DEATH_SIGNAL = signal.SIGTERM if sys.platform.startswith("linux") else None


def _pool(workers):
    """The worker processes. On Linux they are forked from the batch, so
    that the parent whose end each one watches is the batch itself."""
    import multiprocessing
    from concurrent.futures import ProcessPoolExecutor

    context = None
    if _PARENT_DEATH_SIGNAL is not None:
        import ctypes  # noqa: F401 (imported once here, not in each worker)

        context = multiprocessing.get_context("fork")
    return ProcessPoolExecutor(max_workers=workers, mp_context=context,
                               initializer=_start_worker, initargs=(os.getpid(),))


def _start_worker(batch):
    """A worker's first step: it stops as the batch does, but with no word
    (the batch says "stopped"), and ends when the batch ends; if the batch
    has ended already, at once."""
    if _PARENT_DEATH_SIGNAL is None:
        files.hold_stops(quietly=True)
        files.take_stops()
        return
    files.hold_stops(_PARENT_DEATH_SIGNAL, quietly=True)
    files.take_stops(_PARENT_DEATH_SIGNAL)
    import ctypes

    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(_PR_SET_PDEATHSIG, ctypes.c_ulong(_PARENT_DEATH_SIGNAL),
                  ctypes.c_ulong(0), ctypes.c_ulong(0), ctypes.c_ulong(0)) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_PDEATHSIG)")
    if os.getppid() != batch:
        os._exit(128 + _PARENT_DEATH_SIGNAL)


def _positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError("must be 1 or more")
    return value


def _within(low, high):
    def number(text):
        value = int(text)
        if not low <= value <= high:
            raise argparse.ArgumentTypeError(f"must be from {low} to {high}")
        return value
    return number


def _parser():
    parser = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Convert many screen files at once. Each output is replaced whole or not at all.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    unpack = commands.add_parser(
        "unpack", help="screen files to BMP or PNG files (NAME -> NAME.bmp)",
        description="Unpack screen files: NAME -> DIR/NAME.bmp (as scrnconv -b writes it) or DIR/NAME.png.")
    unpack.add_argument("--format", choices=["bmp", "png"], default="bmp", help="bmp (the default) or png")
    size = unpack.add_mutually_exclusive_group()
    size.add_argument("--scale", type=_within(1, 8), default=1, metavar="N",
                      help="png: each pixel N x N (1 to 8; the default 1)")
    size.add_argument("--aspect", action="store_true",
                      help="png: each pixel 5 x 6, 1600 x 1200, the screen's 4:3 with square pixels")
    unpack.add_argument("files", nargs="+", metavar="FILE")
    pack = commands.add_parser(
        "pack", help="pictures to screen files, by their colours (NAME.qz1.png -> NAME.qz1)",
        description="Pack any picture that Pillow opens: NAME.qz1.png -> DIR/NAME.qz1, card.png -> DIR/card.qz1. "
                    "A picture of 320 x 200 in the 16 colours packs exactly; --fit or --dither packs any "
                    "picture through the library's pipeline.")
    pack.add_argument("--fit", choices=scrnconv.FITS,
                      help="fit a picture of any size to the screen: auto (320 x 200 as it is, an exact "
                           "enlargement reduced, else crop), crop, pad or stretch")
    colours = pack.add_mutually_exclusive_group()
    colours.add_argument("--dither", choices=scrnconv.DITHERS,
                         help="make colours that are none of the 16 of them (the default with --fit: "
                              "floyd-steinberg)")
    colours.add_argument("--nearest", action="store_true",
                         help="map colours that are none of the 16 to the nearest: --dither none")
    pack.add_argument("--light", choices=scrnconv.LIGHTS, default="linear",
                      help="where the dither works: linear (the default) or srgb")
    pack.add_argument("--background", type=_within(0, 15), default=0, metavar="N",
                      help="the colour number (0 to 15) that transparent pixels show (default 0)")
    pack.add_argument("files", nargs="+", metavar="PICTURE")
    for command in (unpack, pack):
        command.add_argument("-o", "--output-dir", metavar="DIR",
                             help="where the outputs go (default: beside each input)")
        command.add_argument("-j", "--jobs", type=_positive, default=1, metavar="N",
                             help="convert on N processes (default 1)")
    return parser


def main(argv=None):
    parser = _parser()
    arguments = parser.parse_args(argv)
    if arguments.command == "unpack":
        if arguments.format != "png" and (arguments.scale != 1 or arguments.aspect):
            parser.error("--scale and --aspect are for --format png")
        scale = (_PIXEL_WIDTH, _PIXEL_HEIGHT) if arguments.aspect else (arguments.scale, arguments.scale)
        pairs, problems = plan(arguments.files, arguments.output_dir,
                               lambda name: unpacked_name(name, arguments.format))
        jobs = [(source, output, new, arguments.format, scale) for source, output, new in pairs]
        convert = unpack_file
    else:
        packing = Packing(arguments.fit, "none" if arguments.nearest else arguments.dither, arguments.light,
                          arguments.background)
        pairs, problems = plan(arguments.files, arguments.output_dir, packed_name)
        jobs = [(source, output, new, packing) for source, output, new in pairs]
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
    return 1 if run(convert, jobs, arguments.jobs) else 0
