# SPDX-License-Identifier: MIT
"""What pip installed: one stable-ABI module that needs only the C library
and shows only its own entry point."""
import importlib.metadata
import pathlib
import shutil
import subprocess

import pytest

import scrnconv._scrnconv as module


def test_one_module_for_every_cpython_from_3_8():
    assert pathlib.Path(module.__file__).name == "_scrnconv.abi3.so"
    wheel = importlib.metadata.distribution("scrnconv").read_text("WHEEL")
    assert "Tag: cp38-abi3-" in wheel


@pytest.mark.skipif(shutil.which("readelf") is None, reason="needs readelf (binutils)")
def test_the_module_needs_only_the_c_library_and_exports_only_its_entry_point():
    dynamic = subprocess.run(["readelf", "-d", "-W", module.__file__], capture_output=True, text=True,
                             check=True).stdout
    needed = sorted(line.split("[")[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line)
    assert needed == ["libc.so.6"]
    symbols = subprocess.run(["nm", "-D", "--defined-only", module.__file__], capture_output=True, text=True,
                             check=True).stdout.splitlines()
    assert [line.split()[-1] for line in symbols] == ["PyInit__scrnconv"]
