# SPDX-License-Identifier: MIT
"""Builds the scrnconv package from a checkout of the project: CMake builds
the library's archive and the file writer's (which need only the C
library), then cffi compiles one module over them, linked in whole, so that
the package needs no libscrnconv installed and no C++ runtime."""
import os
import pathlib
import re
import subprocess
import sys

from setuptools import setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
HEADER = ROOT / "include" / "scrnconv" / "scrnconv.h"


def library_version():
    text = HEADER.read_text(encoding="ascii")
    parts = [re.search(rf"#define SCRNCONV_VERSION_{part} (\d+)", text).group(1)
             for part in ("MAJOR", "MINOR", "PATCH")]
    return ".".join(parts)


class BuildArchiveThenModule(build_ext):
    """Builds libscrnconv.a and the file writer's archive with CMake first:
    the cffi module links both."""

    def run(self):
        if not (ROOT / "CMakeLists.txt").is_file():
            sys.exit("scrnconv: the package is built from a checkout of the project "
                     f"(no CMakeLists.txt in {ROOT})")
        cmake_build = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(cmake_build),
                        "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                        "-DSCRNCONV_BUILD_SHARED=OFF", "-DSCRNCONV_BUILD_STATIC=ON"],
                       check=True)
        subprocess.run(["cmake", "--build", str(cmake_build), "--target", "scrnconv_static", "scrnconv_files",
                        "-j", str(os.cpu_count() or 1)], check=True)
        archives = [cmake_build / "src" / "libscrnconv.a", cmake_build / "files" / "libscrnconv_files.a"]
        for extension in self.extensions:
            for archive in archives:
                extension.extra_objects.append(str(archive))
                extension.depends.append(str(archive))
        super().run()


setup(
    version=library_version(),
    cffi_modules=["build_ffi.py:ffibuilder"],
    cmdclass={"build_ext": BuildArchiveThenModule},
    # One module for every CPython >= 3.8: the stable ABI.
    options={"bdist_wheel": {"py_limited_api": "cp38"}},
    zip_safe=False,
)
