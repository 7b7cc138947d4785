"""Replacing an output whole or not at all, as the scrnconv program does:
the new bytes go to a new file beside the output, which takes the output's
name only once it is completely written. On any failure, or an interrupt,
the new file is removed and the old output is as it was."""
import os
import signal
import stat

NEW_FILE_MARK = ".scrnconv-unfinished-"
STOP_SIGNALS = [getattr(signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP") if hasattr(signal, name)]


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


_UMASK = _umask()
_DEFAULT_MODE = 0o666 & ~_UMASK


class _Stops:
    replacing = False
    asked = False


def stop_when_done(signal_number, frame):
    """The handler of STOP_SIGNALS for a program that replaces files: the
    stop (KeyboardInterrupt) comes at once, or, while a file is being
    replaced, once that is done, so that it can't come between creating the
    new file and taking charge of it. Python runs handlers between its own
    steps, in the main thread, so the flag needs no lock."""
    if _Stops.replacing:
        _Stops.asked = True
    else:
        raise KeyboardInterrupt


def hold_stops():
    """Installs stop_when_done for STOP_SIGNALS."""
    for number in STOP_SIGNALS:
        signal.signal(number, stop_when_done)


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
        _Stops.asked = False
        raise KeyboardInterrupt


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
