# SPDX-License-Identifier: MIT
"""python3 -m scrnconv: the batch command (scrnconv.batch).

A stop (Ctrl+C, SIGTERM, SIGHUP) at any moment of the batch, from its first
import to its last step, ends it with "stopped" and the status that a shell
gives a program ended by the signal (130, 143, 129), and leaves no
unfinished file beside an output: it comes between files, or once the file
being replaced is whole. The batch's worker processes end with it.
"""
import os
import signal
import sys

from scrnconv import files

files.hold_stops()  # done already where the package saw it was started as the batch

_PROGRAM = "python3 -m scrnconv"  # batch.PROGRAM, which a stop may keep from being imported


def _batch():
    """The batch's own exit status, or None when a stop ended it."""
    try:
        try:
            files.raise_stops()
            from scrnconv.batch import main

            return main()
        finally:
            files.note_stops()
    except KeyboardInterrupt:  # files.Stop, or Ctrl+C before hold_stops
        return None
    except SystemExit as exit:  # argparse's, for --help or a wrong command line
        return exit.code if isinstance(exit.code, int) else int(exit.code is not None)
    except Exception:  # a fault of the batch's own: shown, and the workers still end
        import traceback

        traceback.print_exc()
        return 1


def _end_workers():
    """Ends the worker processes that are left when a stop came in their
    midst, each once the file it is replacing is whole, and waits for them,
    so that nothing is written after the batch has ended."""
    multiprocessing = sys.modules.get("multiprocessing")
    if multiprocessing is None:
        return
    workers = multiprocessing.active_children()
    for worker in workers:
        worker.terminate()
    for worker in workers:
        worker.join()


def _end(status):
    """Ends the process with the batch's status, or "stopped" and 128 and
    the signal's number."""
    _end_workers()
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except (AttributeError, OSError, ValueError):
            pass
    stopped = files.stopped_by() or (signal.SIGINT if status is None else 0)
    if stopped:
        status = 128 + stopped
        try:
            os.write(2, f"{_PROGRAM}: stopped\n".encode())
        except OSError:
            pass
    # Once the outcome is known nothing may change it: a stop is only noted
    # now, and Python's own end, which would run the pool's exit hooks and
    # give the signals back their default actions, is skipped.
    os._exit(status)


_end(_batch())
