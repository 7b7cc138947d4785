# SPDX-License-Identifier: MIT
"""The cffi module over scrnconv.h, in API mode: the declarations are the
header's own, read through the C preprocessor, so that they can't drift from
the library. The archive is added to the link by setup.py."""
import os
import pathlib
import re
import subprocess
import sys
import tempfile

import cffi

ROOT = pathlib.Path(__file__).resolve().parent.parent
INCLUDE = ROOT / "include"
FILES_INCLUDE = ROOT / "files" / "include"
# The library's interface and the file writer's, which the package's files
# are written with.
HEADERS = ["scrnconv/scrnconv.h", "scrnconv/file_writer.h"]
CONSTANT = re.compile(r"^#define (SCRNCONV_[A-Z0-9_]+) (\d+)\s*$")


def header_declarations():
    """The header as cffi reads it: its integer constants and its C
    declarations, with no compiler's own macros and no system headers (cffi
    knows size_t itself)."""
    compiler = os.environ.get("CC", "cc").split()
    with tempfile.TemporaryDirectory() as empty_includes:
        pathlib.Path(empty_includes, "stddef.h").write_text("")
        both = pathlib.Path(empty_includes, "both.h")
        both.write_text("".join(f"#include <{header}>\n" for header in HEADERS))
        preprocessed = subprocess.run(
            compiler + ["-E", "-P", "-dD", "-undef", "-nostdinc", "-I", empty_includes, "-I", str(INCLUDE),
                        "-I", str(FILES_INCLUDE), "-x", "c", str(both)],
            check=True, capture_output=True, text=True).stdout
    constants, declarations = [], []
    for line in preprocessed.splitlines():
        if line.startswith("#"):
            match = CONSTANT.match(line)
            if match:
                constants.append(f"#define {match.group(1)} {match.group(2)}")
        elif line.strip():
            declarations.append(line)
    return "\n".join(constants + declarations)


ffibuilder = cffi.FFI()
ffibuilder.cdef(header_declarations())
extra_link_args = []
if sys.platform.startswith("linux") or sys.platform.startswith("freebsd"):
    # The library's symbols stay inside the module: another libscrnconv in
    # the same process is never bound to these, nor these to it.
    extra_link_args.append("-Wl,--exclude-libs,ALL")
ffibuilder.set_source(
    "scrnconv._scrnconv",
    "".join(f"#include <{header}>\n" for header in HEADERS),
    include_dirs=[str(INCLUDE), str(FILES_INCLUDE)],
    define_macros=[("Py_LIMITED_API", "0x03080000")],
    extra_link_args=extra_link_args,
    py_limited_api=True,
)

if __name__ == "__main__":
    ffibuilder.compile(verbose=True)
