# SPDX-License-Identifier: MIT
"""Replacing an output whole or not at all, as the scrnconv program does,
through the file writer that every host of scrnconv uses
(scrnconv.write_file, over the library's scrnconv/file_writer.h): the new
bytes go to a new file beside the output, which takes the output's name
only once it is completely written; a file keeps its mode, owner and group;
links, other names of a file, FIFOs and devices are written through; a
folder is refused. On any failure the new file is removed and the old
output is as it was. The stops of a batch are taken between replacements
(stop_when_done)."""
import contextlib
import os
import signal
import sys

import scrnconv

NEW_FILE_MARK = ".scrnconv-unfinished-"
STOP_SIGNALS = [getattr(signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP") if hasattr(signal, name)]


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
    """Writes data (any bytes-like object) as the file at path, by the file
    writer: OSError with the system's error when the output can't be opened
    or written (the old file is then as it was). new is kept for callers
    that know no file is there; the writer asks the system once either way."""
    _Stops.replacing = True
    try:
        # One call of the library's: Python's handlers run between calls,
        # never inside one, so a stop lands before the output is touched or
        # after it is replaced.
        scrnconv.write_file(path, data)
    finally:
        _Stops.replacing = False
    if _Stops.asked:
        _stop(_Stops.asked)
