"""python3 -m scrnconv: the batch command (scrnconv.batch)."""
import sys

from scrnconv import files
from scrnconv.batch import main

# Ctrl+C, SIGTERM and SIGHUP stop the batch between files, or once the file
# being replaced is whole: no unfinished file is left beside an output.
files.hold_stops()
sys.exit(main())
