"""``python3 -m scrnconv``: many files at once.

    python3 -m scrnconv unpack [-o DIR] [--format bmp|png] FILE...
    python3 -m scrnconv pack [-o DIR] [--nearest] PICTURE...

Every output is planned before anything is written, and the batch is
refused whole when an output would be one of the inputs or two inputs would
write one output. Each output is replaced whole or not at all. A file that
fails is named on standard error with the reason, and the rest go on.
"""
import argparse
import collections
import io
import os
import re
import signal
import stat
import sys
import time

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

    def __enter__(self):
        return self

    def __exit__(self, *_):
        os.close(self._descriptor)


class Refused(Exception):
    """An input that can't be converted, with the reason."""


def unpack_file(job):
    """One screen file to a BMP or PNG file; None, or the reason it failed."""
    source, output, new, picture_format = job
    try:
        with _Input(source) as file:
            first = scrnconv._read_piece(file)
            if scrnconv._is_bmp(first[:18]):
                raise Refused("this is a BMP file; use pack to make a screen file of it")
            if picture_format == "bmp":
                data = scrnconv._read_screen(file, "bmp", first)
            else:
                data = _png(scrnconv._read_screen(file, "pixels", first))
    except (OSError, scrnconv.Error, Refused) as error:
        return f"{source}: {_reason(error)}"
    return _written(source, output, new, data)


def _png(pixels):
    from scrnconv.pillow import pixels_to_image

    buffer = io.BytesIO()
    pixels_to_image(pixels).save(buffer, format="PNG")
    return buffer.getvalue()


def pack_file(job):
    """One picture to a screen file, by its colours; None, or the reason it
    failed."""
    source, output, new, nearest = job
    from PIL import Image, UnidentifiedImageError

    from scrnconv.pillow import image_to_pixels

    try:
        with Image.open(source) as image:
            pixels, _ = image_to_pixels(image, nearest)
    except UnidentifiedImageError:
        return f"{source}: not a picture that Pillow can open"
    except scrnconv.PaletteError as error:
        return (f"{source}: {error.changed} of the {scrnconv.PIXELS} pixels are none of the 16 colours; "
                "--nearest maps them to the nearest")
    except (OSError, scrnconv.Error) as error:
        return f"{source}: {_reason(error)}"
    except Exception as error:  # Pillow's decoders raise many kinds for a damaged picture
        return f"{source}: Pillow can't read it: {error or type(error).__name__}"
    return _written(source, output, new, scrnconv.pack(pixels))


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
        jobs = [(source, output, new, arguments.format) for source, output, new in pairs]
        convert = unpack_file
    else:
        pairs, problems = plan(arguments.files, arguments.output_dir, packed_name)
        jobs = [(source, output, new, arguments.nearest) for source, output, new in pairs]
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
