#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The picture pipeline's speed against Pillow, in one process, the two
alternating, medians of many rounds (the machines are shared and noisy: the
ratio is what counts):

  - a 320 x 200 photo with the default options (Floyd-Steinberg, linear
    light) against Pillow's quantize(palette=the 16 colours,
    dither=FLOYDSTEINBERG);
  - a 1920 x 1080 photo fitted (auto: cropped to 4:3) and dithered against
    Pillow's resize((320, 200), LANCZOS), then that quantize.

The pipeline is called through ctypes on the RGBA bytes, made beforehand,
as a host hands them over.

    bench/picture_speed.py [--library build/src/libscrnconv.so] [--rounds 200]
"""
import argparse
import pathlib
import statistics
import sys
import time

from PIL import Image

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from pictures import GIMP, ROOT, Library, screen_picture  # noqa: E402


def timed(call, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return times


def alternating(ours, theirs, rounds):
    mine, others = [], []
    for _ in range(rounds):
        mine += timed(ours, 1)
        others += timed(theirs, 1)
    return statistics.median(mine), statistics.median(others)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", default=str(ROOT / "build" / "src" / "libscrnconv.so"))
    parser.add_argument("--rounds", type=int, default=200)
    arguments = parser.parse_args()
    library = Library(arguments.library)
    palette = Image.new("P", (1, 1))
    palette.putpalette(list(library.palette.flatten()) + [0] * (768 - 48))
    photo = Image.open(GIMP / "gimp-splash.png").convert("RGB")

    small = screen_picture(photo)
    small_rgba = small.convert("RGBA").tobytes()
    quantize = lambda image: image.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG)  # noqa: E731
    ours, theirs = alternating(lambda: library.picture_to_pixels(small_rgba, 320, 200), lambda: quantize(small),
                               arguments.rounds)
    print(f"320 x 200, default options:  {ours * 1e3:.3f} ms   Pillow quantize {theirs * 1e3:.3f} ms   "
          f"ratio {ours / theirs:.2f} (at most 1)")

    big_rgba = photo.convert("RGBA").tobytes()
    width, height = photo.size
    ours, theirs = alternating(lambda: library.picture_to_pixels(big_rgba, width, height),
                               lambda: quantize(photo.resize((320, 200), Image.LANCZOS)),
                               max(10, arguments.rounds // 10))
    print(f"{width} x {height}, fitted and dithered: {ours * 1e3:.2f} ms   Pillow resize + quantize "
          f"{theirs * 1e3:.2f} ms   ratio {ours / theirs:.2f} (at most 1.5)")


if __name__ == "__main__":
    sys.exit(main())
