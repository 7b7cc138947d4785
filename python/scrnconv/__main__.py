"""python3 -m scrnconv: the batch command (scrnconv.batch)."""
import signal
import sys

from scrnconv.batch import main


def _stop(signal_number, frame):
    raise KeyboardInterrupt


# A stop asked for by SIGTERM or SIGHUP cleans up as Ctrl+C does: no
# unfinished file is left beside an output.
for _name in ("SIGTERM", "SIGHUP"):
    if hasattr(signal, _name):
        signal.signal(getattr(signal, _name), _stop)

sys.exit(main())
