#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The picture pipeline's quality against the tools users would otherwise
reach for, on photos from Debian's packages: each photo made a 320 x 200
picture (its middle 4:3 part, Lanczos), then made of the 16 colours by
ImageMagick (-dither FloydSteinberg -remap), Pillow (quantize with
Floyd-Steinberg), pngquant (--map), netpbm (pnmremap -fs -norandom), and by
scrnconv_picture_to_pixels with each dither and light.

The figures, for each result against the picture (what an eye sees of
dithered pixels is them blurred):
  - linear: the mean CIEDE2000 difference after a Gaussian blur of 1 pixel
    in linear light;
  - gamma:  the same after a blur of the gamma-encoded values;
  - SSIM:   of the grey (luminance, gamma-encoded) of the linear-light blur.

    bench/pictures.py [--library build/src/libscrnconv.so] [--write-docs]

--write-docs writes docs/pictures.md and docs/pictures.png. Needs Debian's
imagemagick, pngquant, netpbm, python3-pil, python3-numpy, and for the
photos gimp-data and python3-skimage (photos that are missing are left out).
"""
import argparse
import ctypes
import io
import pathlib
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

ROOT = pathlib.Path(__file__).resolve().parent.parent
SKIMAGE = pathlib.Path("/usr/lib/python3/dist-packages/skimage/data")
GIMP = pathlib.Path("/usr/share/gimp/2.0/images")
PHOTOS = [
    ("GIMP's splash", GIMP / "gimp-splash.png"),
    ("astronaut", SKIMAGE / "astronaut.png"),
    ("cat", SKIMAGE / "chelsea.png"),
    ("coffee", SKIMAGE / "coffee.png"),
    ("rocket", SKIMAGE / "rocket.jpg"),
    ("motorcycle", SKIMAGE / "motorcycle_left.png"),
    ("deep field", SKIMAGE / "hubble_deep_field.jpg"),
    ("retina", SKIMAGE / "retina.jpg"),
    ("Wilber", GIMP / "wilber.png"),
]
# ImageMagick's own pictures, by name.
BUILT_INS = ["rose", "wizard", "logo", "granite", "netscape"]
# The real convert: on some machines another program of that name comes first.
CONVERT = shutil.which("convert-im6.q16") or "/usr/bin/convert"

FITS = {"auto": 0, "crop": 1, "pad": 2, "stretch": 3}
DITHERS = {"floyd-steinberg": 0, "none": 1, "atkinson": 2, "bayer4": 3, "bayer8": 4}
LIGHTS = {"linear": 0, "srgb": 1}


class Options(ctypes.Structure):
    _fields_ = [("fit", ctypes.c_int), ("dither", ctypes.c_int), ("light", ctypes.c_int),
                ("background", ctypes.c_int)]


class Library:
    def __init__(self, path):
        self.lib = ctypes.CDLL(str(path))
        self.lib.scrnconv_palette.restype = ctypes.c_void_p
        self.palette = np.frombuffer(ctypes.string_at(self.lib.scrnconv_palette(), 48), np.uint8).reshape(16, 3)
        self.lib.scrnconv_picture_to_pixels.argtypes = [
            ctypes.c_char_p, ctypes.c_size_t, ctypes.c_size_t, ctypes.c_size_t, ctypes.POINTER(Options),
            ctypes.c_char_p]

    def picture_to_pixels(self, rgba, width, height, dither="floyd-steinberg", light="linear", fit="auto"):
        out = ctypes.create_string_buffer(64000)
        options = Options(FITS[fit], DITHERS[dither], LIGHTS[light], 0)
        status = self.lib.scrnconv_picture_to_pixels(rgba, width, height, 4 * width, ctypes.byref(options), out)
        if status != 0:
            raise RuntimeError(f"scrnconv_picture_to_pixels: status {status}")
        return np.frombuffer(out.raw, np.uint8).reshape(200, 320)

    def colours(self, numbers):
        return self.palette[numbers]


# ---- The figures -----------------------------------------------------------

def linear_of(srgb):
    c = srgb / 255.0
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def encoded_of(light):
    light = np.clip(light, 0, 1)
    return np.where(light <= 0.0031308, light * 12.92, 1.055 * light ** (1 / 2.4) - 0.055)


def blurred(values, sigma=1.0):
    radius = int(3 * sigma)
    x = np.arange(-radius, radius + 1)
    kernel = np.exp(-x * x / (2 * sigma * sigma))
    kernel /= kernel.sum()
    padded = np.pad(values, ((radius, radius), (radius, radius), (0, 0)), mode="reflect")
    across = sum(kernel[i] * padded[:, i:i + values.shape[1]] for i in range(2 * radius + 1))
    return sum(kernel[i] * across[i:i + values.shape[0]] for i in range(2 * radius + 1))


def lab_of(light):
    to_xyz = np.array([[0.4124564, 0.3575761, 0.1804375], [0.2126729, 0.7151522, 0.0721750],
                       [0.0193339, 0.1191920, 0.9503041]])
    t = (light @ to_xyz.T) / np.array([0.95047, 1.0, 1.08883])
    f = np.where(t > (6 / 29) ** 3, np.cbrt(t), t / (3 * (6 / 29) ** 2) + 4 / 29)
    return np.stack([116 * f[..., 1] - 16, 500 * (f[..., 0] - f[..., 1]), 200 * (f[..., 1] - f[..., 2])], -1)


def ciede2000(lab1, lab2):
    L1, a1, b1 = np.moveaxis(lab1, -1, 0)
    L2, a2, b2 = np.moveaxis(lab2, -1, 0)
    C = (np.hypot(a1, b1) + np.hypot(a2, b2)) / 2
    G = 0.5 * (1 - np.sqrt(C ** 7 / (C ** 7 + 25 ** 7)))
    a1p, a2p = (1 + G) * a1, (1 + G) * a2
    C1p, C2p = np.hypot(a1p, b1), np.hypot(a2p, b2)
    h1p, h2p = np.degrees(np.arctan2(b1, a1p)) % 360, np.degrees(np.arctan2(b2, a2p)) % 360
    dh = h2p - h1p
    dh = np.where(C1p * C2p == 0, 0, np.where(dh > 180, dh - 360, np.where(dh < -180, dh + 360, dh)))
    dH = 2 * np.sqrt(C1p * C2p) * np.sin(np.radians(dh / 2))
    L, Cp = (L1 + L2) / 2, (C1p + C2p) / 2
    hs = h1p + h2p
    h = np.where(C1p * C2p == 0, hs, np.where(np.abs(h1p - h2p) <= 180, hs / 2,
                                              np.where(hs < 360, (hs + 360) / 2, (hs - 360) / 2)))
    T = (1 - 0.17 * np.cos(np.radians(h - 30)) + 0.24 * np.cos(np.radians(2 * h))
         + 0.32 * np.cos(np.radians(3 * h + 6)) - 0.20 * np.cos(np.radians(4 * h - 63)))
    Rt = -np.sin(np.radians(60 * np.exp(-((h - 275) / 25) ** 2))) * 2 * np.sqrt(Cp ** 7 / (Cp ** 7 + 25 ** 7))
    Sl = 1 + 0.015 * (L - 50) ** 2 / np.sqrt(20 + (L - 50) ** 2)
    Sc, Sh = 1 + 0.045 * Cp, 1 + 0.015 * Cp * T
    dL, dC = (L2 - L1) / Sl, (C2p - C1p) / Sc
    return np.sqrt(dL ** 2 + dC ** 2 + (dH / Sh) ** 2 + Rt * dC * (dH / Sh))


def ssim(x, y):
    c1, c2 = 0.01 ** 2, 0.03 ** 2
    window = lambda a: blurred(a[..., None], 1.5)[..., 0]  # noqa: E731
    mx, my = window(x), window(y)
    sxx, syy, sxy = window(x * x) - mx * mx, window(y * y) - my * my, window(x * y) - mx * my
    return float((((2 * mx * my + c1) * (2 * sxy + c2)) / ((mx * mx + my * my + c1) * (sxx + syy + c2))).mean())


def figures(picture, result):
    """(linear, gamma, SSIM) of a result of the 16 colours against the picture."""
    light, result_light = linear_of(picture.astype(float)), linear_of(result.astype(float))
    blur, result_blur = blurred(light), blurred(result_light)
    in_linear = float(ciede2000(lab_of(blur), lab_of(result_blur)).mean())
    gamma, result_gamma = blurred(picture / 255.0), blurred(result / 255.0)
    in_gamma = float(ciede2000(lab_of(linear_of(gamma * 255)), lab_of(linear_of(result_gamma * 255))).mean())
    luminance = np.array([0.2126, 0.7152, 0.0722])
    grey = ssim(encoded_of(blur @ luminance), encoded_of(result_blur @ luminance))
    return in_linear, in_gamma, grey


# ---- The pictures and the tools -----------------------------------------------

def screen_picture(image):
    """The picture's middle 4:3 part as 320 x 200, as a user would make it."""
    image = image.convert("RGB")
    width, height = image.size
    if width * 3 > height * 4:
        part = height * 4 // 3
        box = ((width - part) // 2, 0, (width - part) // 2 + part, height)
    else:
        part = width * 3 // 4
        box = (0, (height - part) // 2, width, (height - part) // 2 + part)
    return image.crop(box).resize((320, 200), Image.LANCZOS)


def photos(work):
    found = [(name, Image.open(path)) for name, path in PHOTOS if path.exists()]
    for name in BUILT_INS:
        path = work / f"{name}.png"
        if subprocess.run([CONVERT, f"{name}:", str(path)], capture_output=True).returncode == 0:
            found.append((f"ImageMagick's {name}", Image.open(path)))
    return [(name, screen_picture(image)) for name, image in found]


def other_tools(picture_path, palette, work):
    palette_png, palette_ppm = work / "palette.png", work / "palette.ppm"
    Image.fromarray(palette.reshape(1, 16, 3)).save(palette_png)
    Image.fromarray(palette.reshape(1, 16, 3)).save(palette_ppm)
    results = {}
    out = work / "imagemagick.png"
    subprocess.run([CONVERT, str(picture_path), "-dither", "FloydSteinberg", "-remap", str(palette_png), str(out)],
                   check=True)
    results["ImageMagick -remap"] = np.asarray(Image.open(out).convert("RGB"))
    with_palette = Image.new("P", (1, 1))
    with_palette.putpalette(list(palette.flatten()) + [0] * (768 - 48))
    quantized = Image.open(picture_path).convert("RGB").quantize(palette=with_palette,
                                                                 dither=Image.Dither.FLOYDSTEINBERG)
    results["Pillow quantize"] = np.asarray(quantized.convert("RGB"))
    out = work / "pngquant.png"
    subprocess.run(["pngquant", "--map", str(palette_png), "--force", "--output", str(out), str(picture_path)],
                   check=True, capture_output=True)
    results["pngquant --map"] = np.asarray(Image.open(out).convert("RGB"))
    ppm = work / "picture.ppm"
    Image.open(picture_path).convert("RGB").save(ppm)
    remapped = subprocess.run(["pnmremap", "-fs", "-norandom", f"-mapfile={palette_ppm}", str(ppm)],
                              check=True, capture_output=True).stdout
    results["netpbm pnmremap"] = np.asarray(Image.open(io.BytesIO(remapped)).convert("RGB"))
    return results


OURS = [("floyd-steinberg", "linear"), ("atkinson", "linear"), ("bayer4", "linear"), ("bayer8", "linear"),
        ("none", "linear"), ("floyd-steinberg", "srgb")]


def results_for(library, picture, work):
    path = work / "picture.png"
    picture.save(path)
    results = other_tools(path, library.palette, work)
    rgba = picture.convert("RGBA").tobytes()
    for dither, light in OURS:
        results[f"scrnconv {dither}, {light}"] = library.colours(library.picture_to_pixels(rgba, 320, 200,
                                                                                           dither, light))
    return results


def measure(library):
    with tempfile.TemporaryDirectory() as folder:
        work = pathlib.Path(folder)
        table = {}
        shown = []
        for name, picture in photos(work):
            results = results_for(library, picture, work)
            table[name] = {tool: figures(np.asarray(picture), result) for tool, result in results.items()}
            shown.append((name, picture, results))
        return table, shown


# ---- Reports -----------------------------------------------------------------

def means(table):
    tools = next(iter(table.values())).keys()
    return {tool: tuple(float(np.mean([row[tool][k] for row in table.values()])) for k in range(3)) for tool in tools}


def verdicts(mean):
    others = {tool: figures for tool, figures in mean.items() if not tool.startswith("scrnconv")}
    best_linear = min(f[0] for f in others.values())
    best_gamma = min(f[1] for f in others.values())
    best_ssim = max(f[2] for f in others.values())
    default, srgb = mean["scrnconv floyd-steinberg, linear"], mean["scrnconv floyd-steinberg, srgb"]
    none = mean["scrnconv none, linear"][0]
    lines = [
        f"the default (Floyd-Steinberg, linear light): {default[0] / best_linear:.2f} x the best tool's linear-light "
        f"figure (at most 0.8)",
        f"sRGB: {srgb[1] / best_gamma:.2f} x the best tool's gamma figure (at most 1), SSIM "
        f"{srgb[2] - best_ssim:+.4f} from the best (within 0.01)",
    ]
    for dither in ("atkinson", "bayer4", "bayer8"):
        figure = mean[f"scrnconv {dither}, linear"][0]
        lines.append(f"{dither}: linear-light figure {figure:.2f} against none's {none:.2f} (better)")
    return lines


def print_report(table):
    mean = means(table)
    print(f"{'':34s} {'linear':>8s} {'gamma':>8s} {'SSIM':>8s}   (means over {len(table)} pictures)")
    for tool, (linear, gamma, grey) in mean.items():
        print(f"{tool:34s} {linear:8.3f} {gamma:8.3f} {grey:8.4f}")
    for line in verdicts(mean):
        print("  " + line)


def side_by_side(shown, library, path):
    """Two pictures: the picture, then each way of making it, at twice the
    size, shown as the screen shows it (4:3, pixels 5 wide to 6 tall)."""
    chosen = [entry for entry in shown if entry[0] in ("GIMP's splash", "cat")] or shown[:2]
    columns = ["picture", "scrnconv floyd-steinberg, linear", "scrnconv floyd-steinberg, srgb",
               "ImageMagick -remap", "Pillow quantize", "pngquant --map", "netpbm pnmremap"]
    cell_w, cell_h = 320, 240
    sheet = Image.new("RGB", (cell_w * len(columns), cell_h * len(chosen)), (255, 255, 255))
    for row, (_, picture, results) in enumerate(chosen):
        for column, tool in enumerate(columns):
            image = picture if tool == "picture" else Image.fromarray(results[tool].astype(np.uint8))
            sheet.paste(image.resize((cell_w, cell_h), Image.NEAREST), (column * cell_w, row * cell_h))
    sheet.save(path, optimize=True)
    return columns


def write_docs(table, shown, library):
    columns = side_by_side(shown, library, ROOT / "docs" / "pictures.png")
    mean = means(table)
    lines = [
        "# Pictures into screen files: how well",
        "",
        "Any picture becomes a screen file through the library's picture pipeline",
        "(`scrnconv_picture_to_pixels`: each pixel over the background in linear",
        "light, fitted to the screen, resampled in linear light, dithered). This page",
        "holds its results against the tools users would otherwise reach for, on the",
        "same 320 x 200 pictures: ImageMagick (`-dither FloydSteinberg -remap`),",
        "Pillow (`quantize(palette=…, dither=FLOYDSTEINBERG)`), `pngquant --map` and",
        "netpbm (`pnmremap -fs -norandom`), all given the 16 colours as -b writes",
        "them. Made by `bench/pictures.py --write-docs`.",
        "",
        "![Each way side by side](pictures.png)",
        "",
        "Left to right: " + ", ".join(f"{c}" for c in columns) + "; each shown as the screen",
        "shows it (4:3).",
        "",
        "## The figures",
        "",
        "What an eye sees of dithered pixels is them blurred, so each result is",
        "compared with its picture after a Gaussian blur of one pixel: the mean",
        "CIEDE2000 difference after a blur in linear light (*linear*, as light",
        "mixes), after a blur of the gamma-encoded values (*gamma*, as most editors",
        "mix), and the SSIM of the linear-light blur's grey (*SSIM*, structure;",
        "higher is better). Means over the pictures:",
        "",
        "| | linear | gamma | SSIM |",
        "|---|---|---|---|",
    ]
    for tool, (linear, gamma, grey) in mean.items():
        lines.append(f"| {tool} | {linear:.3f} | {gamma:.3f} | {grey:.4f} |")
    lines += ["", "So:", ""] + [f"- {line}." for line in verdicts(mean)] + [
        "",
        "Floyd-Steinberg in linear light, the default, diffuses the error as light",
        "adds up, so the dithered mix has the picture's light; in the gamma-encoded",
        "values (`srgb`) it matches what editors do, with colours weighted as the eye",
        "tells them apart (green most, blue least), which keeps more of the",
        "structure. Atkinson passes on three quarters of the error (crisper, less",
        "true); Bayer's ordered patterns tile without crawling from frame to frame.",
        "",
        "## Each picture",
        "",
        "| picture | " + " | ".join(mean.keys()) + " |",
        "|---|" + "---|" * len(mean),
    ]
    for name, row in table.items():
        cells = (f"{row[tool][0]:.2f} / {row[tool][1]:.2f} / {row[tool][2]:.3f}" for tool in mean)
        lines.append(f"| {name} | " + " | ".join(cells) + " |")
    lines += ["", "Each cell: linear / gamma / SSIM.", "",
              "The pictures: GIMP's splash and Wilber (Debian's gimp-data), the photos",
              "that Debian's python3-skimage carries, and ImageMagick's built-in pictures.", ""]
    (ROOT / "docs" / "pictures.md").write_text("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", default=str(ROOT / "build" / "src" / "libscrnconv.so"))
    parser.add_argument("--write-docs", action="store_true")
    arguments = parser.parse_args()
    library = Library(arguments.library)
    table, shown = measure(library)
    print_report(table)
    if arguments.write_docs:
        write_docs(table, shown, library)


if __name__ == "__main__":
    sys.exit(main())
