"""The measurements of bench/python (run there, with the package's venv).

    python_speed.py BATCH_UNPACK TESTCARD FILES ROUNDS
"""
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


def make_files(folder, testcard, count):
    """The example and pictures of noise in runs, as -f packs them."""
    generator = random.Random(1)
    pictures = [testcard]
    for _ in range(15):
        rows = [bytes([generator.randrange(16)]) * 320 if generator.random() < 0.5 else
                bytes(generator.randrange(16) for _ in range(320)) for _ in range(200)]
        pictures.append(scrnconv.pack(b"".join(rows)))
    names = []
    for n in range(count):
        name = os.path.join(folder, f"screen{n:05}.qz1")
        with open(name, "wb") as file:
            file.write(pictures[n % len(pictures)])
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


def main():
    batch_unpack, testcard_path, count, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    with open(testcard_path, "rb") as file:
        testcard = file.read()
    work = tempfile.mkdtemp(prefix="scrnconv-bench-", dir=os.environ.get("BENCH_DIR"))
    try:
        os.mkdir(os.path.join(work, "in"))
        names = make_files(os.path.join(work, "in"), testcard, count)
        c_out, python_out = os.path.join(work, "c"), os.path.join(work, "python")
        os.mkdir(c_out)
        os.mkdir(python_out)
        python_command = [sys.executable, "-m", "scrnconv", "unpack", "-o", python_out, *names]
        c_command = [batch_unpack, c_out, *names]
        startup_command = [sys.executable, "-c", "import scrnconv.batch"]
        c_times, python_times, startup_times = [], [], []
        for _ in range(rounds):
            c_times.append(timed(c_command))
            python_times.append(timed(python_command))
            startup_times.append(timed(startup_command))
        for name in names[:16]:
            base = os.path.basename(name) + ".bmp"
            with open(os.path.join(c_out, base), "rb") as c_file, open(os.path.join(python_out, base), "rb") as p_file:
                assert c_file.read() == p_file.read(), base

        # Where Python's time goes beyond C's: starting, planning, and the
        # interpreter's work for each file.
        plannings = []
        for _ in range(rounds):
            start = time.perf_counter()
            _, problems = batch.plan(names, python_out, lambda name: batch.unpacked_name(name, "bmp"))
            plannings.append(time.perf_counter() - start)
            assert not problems

        c_time, python_time, startup, planning = (
            statistics.median(times) for times in (c_times, python_times, startup_times, plannings))
        rest = python_time - c_time - startup - planning
        print(f"{count} screen files in {work}, unpacked to BMP files on one process "
              f"(median of {rounds}, alternating):")
        print(f"  C through the library (bench/batch_unpack.c) {c_time * 1e3:8.1f} ms  {c_time / count * 1e6:6.1f} us a file")
        print(f"  python3 -m scrnconv unpack                   {python_time * 1e3:8.1f} ms  "
              f"{python_time / count * 1e6:6.1f} us a file   {python_time / c_time:.2f} x C")
        print(f"  Python's {(python_time - c_time) * 1e3:.1f} ms more:")
        print(f"    starting Python and importing the package  {startup * 1e3:8.1f} ms")
        print(f"    planning (names, the check of outputs)     {planning * 1e3:8.1f} ms  "
              f"{planning / count * 1e6:6.1f} us a file")
        print(f"    the rest: the interpreter's work per file  {rest * 1e3:8.1f} ms  "
              f"{rest / count * 1e6:6.1f} us a file")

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
