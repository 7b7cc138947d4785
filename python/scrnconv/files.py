"""Replacing an output whole or not at all, as the scrnconv program does:
the new bytes go to a new file beside the output, which takes the output's
name only once it is completely written. On any failure, or an interrupt,
the new file is removed and the old output is as it was."""
import contextlib
import os
import signal
import stat
import threading

NEW_FILE_MARK = ".scrnconv-unfinished-"


def _default_mode():
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


_DEFAULT_MODE = _default_mode()


_STOP_SIGNALS = [getattr(signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP") if hasattr(signal, name)]


@contextlib.contextmanager
def _stops_held():
    """Ctrl+C, SIGTERM and SIGHUP wait while a file is replaced (a few
    microseconds), so that a stop can't come between creating the new file
    and taking charge of it; they are delivered once it is done."""
    if not hasattr(signal, "pthread_sigmask") or threading.current_thread() is not threading.main_thread():
        yield
        return
    held = signal.pthread_sigmask(signal.SIG_BLOCK, _STOP_SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)


def replace_whole(path, data):
    """Writes data as the file at path. A symbolic link keeps pointing where
    it did (its target is replaced), and a replaced file keeps its
    permissions."""
    with _stops_held():
        _replace_whole(os.path.realpath(path), data)


def _replace_whole(target, data):
    try:
        mode = stat.S_IMODE(os.stat(target).st_mode)
    except FileNotFoundError:
        mode = _DEFAULT_MODE
    new_file, descriptor = _create_beside(target)
    try:
        try:
            view = memoryview(data)
            while view:
                view = view[os.write(descriptor, view):]
            os.fchmod(descriptor, mode)
        finally:
            os.close(descriptor)
        os.replace(new_file, target)
    except BaseException:
        try:
            os.unlink(new_file)
        except OSError:
            pass
        raise


def _create_beside(target):
    folder, name = os.path.split(target)
    for _ in range(100):
        new_file = os.path.join(folder, f"{name}{NEW_FILE_MARK}{os.urandom(6).hex()}")
        try:
            return new_file, os.open(new_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0)
                                     | getattr(os, "O_BINARY", 0), 0o600)
        except FileExistsError:
            continue
    raise FileExistsError(f"no free name for a new file beside {target}")
