# SPDX-License-Identifier: MIT
"""The measurements of bench/python (run there, with the package's venv).

    python_speed.py BATCH_UNPACK BATCH_PACK TESTCARD FILES ROUNDS
"""
import io
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import timeit

import scrnconv
from scrnconv import batch
from scrnconv._scrnconv import ffi, lib


def make_pictures(testcard):
    """The example's colour numbers and pictures of noise in runs."""
    generator = random.Random(1)
    pictures = [scrnconv.unpack(testcard)]
    for _ in range(15):
        rows = [bytes([generator.randrange(16)]) * 320 if generator.random() < 0.5 else
                bytes(generator.randrange(16) for _ in range(320)) for _ in range(200)]
        pictures.append(b"".join(rows))
    return pictures


def screen_file(pixels):
    return scrnconv.pack(pixels)


def bmp_file(pixels):
    """A 4-bit BMP file, as -b writes it."""
    return scrnconv.screen_to_bmp(scrnconv.pack(pixels))


def png_file(pixels):
    """An 8-bit palette PNG file of the 16 colours."""
    from scrnconv.pillow import pixels_to_image

    buffer = io.BytesIO()
    pixels_to_image(pixels).save(buffer, format="PNG", bits=8)
    return buffer.getvalue()


def make_files(folder, pictures, count, write, extension):
    """count files of the pictures in turn, each written as write makes it."""
    contents = [write(pixels) for pixels in pictures]
    names = []
    for n in range(count):
        name = os.path.join(folder, f"picture{n:05}{extension}")
        with open(name, "wb") as file:
            file.write(contents[n % len(contents)])
        names.append(name)
    return names


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True)
    return time.perf_counter() - start


def per_call(*calls, repeats=15):
    """Microseconds a call of each of the given calls, the least of their
    repeats, which alternate so that a burst of load hits them all."""
    timers = [timeit.Timer(call) for call in calls]
    numbers = [timer.autorange()[0] for timer in timers]
    best = [float("inf")] * len(calls)
    for _ in range(repeats):
        for index, (timer, number) in enumerate(zip(timers, numbers)):
            best[index] = min(best[index], timer.timeit(number) / number * 1e6)
    return best


def alternating(commands, rounds):
    """The median time of each command, run in turn, round after round, so
    that a burst of load hits them all."""
    times = [[] for _ in commands]
    for _ in range(rounds):
        for command, spent in zip(commands, times):
            spent.append(timed(command))
    return [statistics.median(spent) for spent in times]


def same_outputs(folder, other, names):
    for name in names:
        with open(os.path.join(folder, name), "rb") as one, open(os.path.join(other, name), "rb") as two:
            assert one.read() == two.read(), name


def measure_unpack(work, pictures, batch_unpack, count, rounds):
    os.mkdir(os.path.join(work, "in"))
    names = make_files(os.path.join(work, "in"), pictures, count, screen_file, ".qz1")
    c_out, python_out = os.path.join(work, "c"), os.path.join(work, "python")
    os.mkdir(c_out)
    os.mkdir(python_out)
    python_command = [sys.executable, "-m", "scrnconv", "unpack", "-o", python_out, *names]
    c_command = [batch_unpack, c_out, *names]
    startup_command = [sys.executable, "-c", "import scrnconv.batch"]
    c_time, python_time, startup = alternating([c_command, python_command, startup_command], rounds)
    same_outputs(c_out, python_out, [os.path.basename(name) + ".bmp" for name in names[:16]])

    # Where Python's time goes beyond C's: starting, planning, and the
    # interpreter's work for each file.
    plannings = []
    for _ in range(rounds):
        start = time.perf_counter()
        _, problems = batch.plan(names, python_out, lambda name: batch.unpacked_name(name, "bmp"))
        plannings.append(time.perf_counter() - start)
        assert not problems
    planning = statistics.median(plannings)
    rest = python_time - c_time - startup - planning
    print(f"{count} screen files in {work}, unpacked to BMP files on one process "
          f"(median of {rounds}, alternating):")
    print(f"  C through the library (bench/batch_unpack.c) {c_time * 1e3:8.1f} ms  "
          f"{c_time / count * 1e6:6.1f} us a file")
    print(f"  python3 -m scrnconv unpack                   {python_time * 1e3:8.1f} ms  "
          f"{python_time / count * 1e6:6.1f} us a file   {python_time / c_time:.2f} x C")
    print(f"  Python's {(python_time - c_time) * 1e3:.1f} ms more:")
    print(f"    starting Python and importing the package  {startup * 1e3:8.1f} ms")
    print(f"    planning (names, the check of outputs)     {planning * 1e3:8.1f} ms  "
          f"{planning / count * 1e6:6.1f} us a file")
    print(f"    the rest: the interpreter's work per file  {rest * 1e3:8.1f} ms  "
          f"{rest / count * 1e6:6.1f} us a file")


def measure_pack(work, pictures, batch_pack, count, rounds):
    print(f"{count} pictures of the 16 colours in {work}, packed on one process (median of {rounds}, alternating):")
    kinds = [(bmp_file, ".bmp", "4-bit BMP files"), (png_file, ".png", "8-bit palette PNG files")]
    for write, extension, what in kinds:
        folder = os.path.join(work, "pictures" + extension)
        os.mkdir(folder)
        names = make_files(folder, pictures, count, write, extension)
        c_out, python_out = os.path.join(work, "c" + extension), os.path.join(work, "python" + extension)
        os.mkdir(c_out)
        os.mkdir(python_out)
        c_time, python_time = alternating([[batch_pack, c_out, *names],
                                           [sys.executable, "-m", "scrnconv", "pack", "-o", python_out, *names]],
                                          rounds)
        same_outputs(c_out, python_out, [os.path.basename(name)[:-len(extension)] + ".qz1" for name in names[:16]])
        print(f"  {what}:")
        print(f"    C through the library (bench/batch_pack.c) {c_time * 1e3:8.1f} ms  "
              f"{c_time / count * 1e6:6.1f} us a file")
        print(f"    python3 -m scrnconv pack                   {python_time * 1e3:8.1f} ms  "
              f"{python_time / count * 1e6:6.1f} us a file   {python_time / c_time:.2f} x C")


def main():
    batch_unpack, batch_pack, testcard_path = sys.argv[1:4]
    count, rounds = int(sys.argv[4]), int(sys.argv[5])
    with open(testcard_path, "rb") as file:
        testcard = file.read()
    pictures = make_pictures(testcard)
    work = tempfile.mkdtemp(prefix="scrnconv-bench-", dir=os.environ.get("BENCH_DIR"))
    try:
        measure_unpack(work, pictures, batch_unpack, count, rounds)
        measure_pack(work, pictures, batch_pack, count, rounds)

        pixels = scrnconv.unpack(testcard)
        source = ffi.from_buffer("unsigned char[]", testcard)
        colours = ffi.from_buffer("unsigned char[]", pixels)
        out = ffi.new("unsigned char[]", scrnconv.SCREEN_MAX_SIZE + scrnconv.PIXELS)
        size = ffi.new("size_t *")
        c_unpack, py_unpack, c_pack, py_pack = per_call(
            lambda: lib.scrnconv_unpack(source, len(source), out), lambda: scrnconv.unpack(testcard),
            lambda: lib.scrnconv_pack(colours, out, scrnconv.SCREEN_MAX_SIZE, size), lambda: scrnconv.pack(pixels))
        print("One call, on the example (the least of 15 alternating repeats; the library's call is made")
        print("through cffi with buffers made beforehand):")
        print(f"  unpack: the library's call {c_unpack:6.2f} us, scrnconv.unpack {py_unpack:6.2f} us: "
              f"{py_unpack - c_unpack:5.2f} us more")
        print(f"  pack:   the library's call {c_pack:6.2f} us, scrnconv.pack   {py_pack:6.2f} us: "
              f"{py_pack - c_pack:5.2f} us more")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
