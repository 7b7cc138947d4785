"""Replacing an output whole or not at all, as the scrnconv program does:
the new bytes go to a new file beside the output, which takes the output's
name only once it is completely written. On any failure, or an interrupt,
the new file is removed and the old output is as it was."""
import contextlib
import os
import signal
import stat
import sys

NEW_FILE_MARK = ".scrnconv-unfinished-"
STOP_SIGNALS = [getattr(signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP") if hasattr(signal, name)]


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


_UMASK = _umask()
_DEFAULT_MODE = 0o666 & ~_UMASK


class Stop(KeyboardInterrupt):
    """A stop asked by a signal; ``signal_number`` is the signal's number."""

    def __init__(self, signal_number):
        super().__init__(signal_number)
        self.signal_number = signal_number


class _Stops:
    holder = None      # the process that installed stop_when_done: the batch
    raising = False    # whether a stop is raised as Stop, or only noted
    replacing = False  # whether a file is being replaced
    asked = 0          # the signal that came while it was
    stopped = 0        # the signal that stopped this process


def stop_when_done(signal_number, frame):
    """The handler of STOP_SIGNALS for a program that replaces files: the
    stop comes at once, or, while a file is being replaced, once that is
    done, so that it can't come between creating the new file and taking
    charge of it. In the batch a stop is raised as Stop (between
    raise_stops() and note_stops()) or noted; in a worker process forked
    from it, the worker ends there and then, with no word (the batch says
    what stopped it). A stop that comes while the process is stopping
    changes nothing. Python runs handlers between its own steps, in the main
    thread, so the flags need no lock."""
    if _Stops.stopped:
        return
    if _Stops.replacing:
        _Stops.asked = signal_number
    else:
        _stop(signal_number)


def _stop(signal_number):
    _Stops.stopped = signal_number
    if os.getpid() != _Stops.holder:
        os._exit(128 + signal_number)
    if _Stops.raising:
        raise Stop(signal_number)


def hold_stops(*always, quietly=False):
    """Installs stop_when_done for STOP_SIGNALS, except those this process
    was started ignoring (under nohup, or in the background of a script),
    and for the signals in always whatever they were. A stop is noted until
    raise_stops(). quietly is for a worker process, which a stop ends."""
    _Stops.holder = None if quietly else os.getpid()
    for number in STOP_SIGNALS + list(always):
        if number in always or signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, stop_when_done)
    if not quietly:
        sys.unraisablehook = _unraisable


def _unraisable(unraisable):
    """A Stop raised where Python can't pass it on (a finalizer, a hook of
    fork's) is dropped with no word; check_stop takes the stop."""
    if not isinstance(unraisable.exc_value, Stop):
        sys.__unraisablehook__(unraisable)


def check_stop():
    """Raises Stop for a stop that came and was dropped (see _unraisable)."""
    if _Stops.stopped and _Stops.raising:
        raise Stop(_Stops.stopped)


@contextlib.contextmanager
def stops_waiting():
    """STOP_SIGNALS wait (blocked) in this thread while the block runs, and
    in the threads and processes that it starts, which inherit the mask."""
    if not hasattr(signal, "pthread_sigmask"):
        yield
        return
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)


def take_stops(*also):
    """Ends the wait of stops_waiting in a process started within it."""
    if hasattr(signal, "pthread_sigmask"):
        signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS + list(also))


def raise_stops():
    """From here a stop raises Stop; one that came already raises now."""
    _Stops.raising = True
    if _Stops.stopped:
        raise Stop(_Stops.stopped)


def note_stops():
    """From here a stop is only noted, for stopped_by: for the end of a
    batch, where a Stop raised would land in its last steps."""
    _Stops.raising = False


def stopped_by():
    """The signal that stopped this process, or 0."""
    return _Stops.stopped


def replace_whole(path, data, new=False):
    """Writes data (any bytes-like object) as the file at path. A symbolic
    link keeps pointing where it did (its target is replaced), and a
    replaced file keeps its permissions. new says that the caller has just
    seen no file at path, which spares asking again."""
    _Stops.replacing = True
    try:
        _replace_whole(path, data, new)
    finally:
        _Stops.replacing = False
    if _Stops.asked:
        _stop(_Stops.asked)


def _replace_whole(path, data, new):
    mode = _DEFAULT_MODE
    if not new:
        try:
            status = os.lstat(path)
            if stat.S_ISLNK(status.st_mode):
                path = os.path.realpath(path)
                status = os.stat(path)
            mode = stat.S_IMODE(status.st_mode)
        except FileNotFoundError:
            pass
    new_file, descriptor = _create_beside(path, mode)
    try:
        try:
            view = memoryview(data)
            while view:
                view = view[os.write(descriptor, view):]
            if mode & _UMASK:  # bits that the umask took from the new file
                os.fchmod(descriptor, mode)
        finally:
            os.close(descriptor)
        os.replace(new_file, path)
    except BaseException:
        try:
            os.unlink(new_file)
        except OSError:
            pass
        raise


# New files are named by this process's tag and a count, and created only
# where no file has the name.
def _new_tag():
    global _tag, _count
    _tag = f"{os.getpid()}-{os.urandom(4).hex()}"
    _count = 0


_new_tag()
if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_new_tag)
_FLAGS = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_BINARY", 0)


def _create_beside(path, mode):
    global _count
    for _ in range(100):
        _count += 1
        new_file = f"{path}{NEW_FILE_MARK}{_tag}-{_count}"
        try:
            return new_file, os.open(new_file, _FLAGS, mode)
        except FileExistsError:
            continue
    raise FileExistsError(f"no free name for a new file beside {path}")
