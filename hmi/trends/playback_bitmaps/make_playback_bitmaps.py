#!/usr/bin/env python3
"""Writes the pictures of the historical trend's playback bar (the numbered bitmaps of the text catalogue
Textpack_VEZEV.res.txt): 24-bit BMPs, the small set 32 x 24 pixels (112, 114, 203-212) for screens
narrower than 351 pixels and the large set 48 x 48 (401-412) for the others. Each is a raised grey face
(white top and left edge, dark bottom and right edge) with a black symbol; the disabled pictures have
the symbol grey with a white shadow one pixel right and down.

  step back      two triangles pointing left          203 / 205, 401 / 403 (normal / disabled)
  step forward   two triangles pointing right         204 / 206, 402 / 404
  cursor         a vertical bar between two arrows    112, 411
  play           a triangle pointing right            209 / 212, 407 / 406
  pause          two vertical bars                    208, 408
  playback       a bar, then a triangle to the right  207 / 114, 405 / 412
  rewind         a triangle to the left, then a bar   210 / 211, 409 / 410

  make_playback_bitmaps.py OUT_DIR    writes OUT_DIR/<number>.bmp
"""

import argparse
import os
import sys

# The 24-bit BMP writer of the About box's logo.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "dialogs", "about_logo"))
from make_about_logo import bmp_bytes  # noqa: E402

FACE = (0xD4, 0xD0, 0xC8)
WHITE = (0xFF, 0xFF, 0xFF)
DARK = (0x80, 0x80, 0x80)
BLACK = (0x00, 0x00, 0x00)
GREY = (0x80, 0x80, 0x80)

SMALL = (32, 24)
LARGE = (48, 48)


def triangle(x0, x1, cy, half, right):
    """A filled triangle between the columns x0 and x1 (fractions of the width), its point at x1 when
    `right`, else at x0; `half` is its half height (fraction of the height) at its base."""

    def inside(u, v):
        if not x0 <= u <= x1:
            return False
        along = (u - x0) / (x1 - x0)
        reach = half * ((1 - along) if right else along)
        return abs(v - cy) <= reach

    return inside


def bar(x0, x1, y0=0.2, y1=0.8):
    return lambda u, v: x0 <= u <= x1 and y0 <= v <= y1


def union(*shapes):
    return lambda u, v: any(shape(u, v) for shape in shapes)


SYMBOLS = {
    "stepback": union(triangle(0.18, 0.5, 0.5, 0.32, False), triangle(0.5, 0.82, 0.5, 0.32, False)),
    "stepforward": union(triangle(0.18, 0.5, 0.5, 0.32, True), triangle(0.5, 0.82, 0.5, 0.32, True)),
    "cursor": union(bar(0.46, 0.54, 0.15, 0.85), triangle(0.2, 0.42, 0.5, 0.2, True),
                    triangle(0.58, 0.8, 0.5, 0.2, False)),
    "play": triangle(0.3, 0.72, 0.5, 0.34, True),
    "pause": union(bar(0.3, 0.42), bar(0.58, 0.7)),
    "playback": union(bar(0.24, 0.32), triangle(0.38, 0.76, 0.5, 0.32, True)),
    "rewind": union(triangle(0.24, 0.62, 0.5, 0.32, False), bar(0.68, 0.76)),
}

# number: (set, symbol, disabled)
PICTURES = {
    203: (SMALL, "stepback", False), 205: (SMALL, "stepback", True),
    204: (SMALL, "stepforward", False), 206: (SMALL, "stepforward", True),
    112: (SMALL, "cursor", False),
    209: (SMALL, "play", False), 212: (SMALL, "play", True),
    208: (SMALL, "pause", False),
    207: (SMALL, "playback", False), 114: (SMALL, "playback", True),
    210: (SMALL, "rewind", False), 211: (SMALL, "rewind", True),
    401: (LARGE, "stepback", False), 403: (LARGE, "stepback", True),
    402: (LARGE, "stepforward", False), 404: (LARGE, "stepforward", True),
    411: (LARGE, "cursor", False),
    407: (LARGE, "play", False), 406: (LARGE, "play", True),
    408: (LARGE, "pause", False),
    405: (LARGE, "playback", False), 412: (LARGE, "playback", True),
    409: (LARGE, "rewind", False), 410: (LARGE, "rewind", True),
}


def picture(size, symbol, disabled):
    """Rows of (r, g, b), top row first."""
    width, height = size
    pixels = [[FACE] * width for _ in range(height)]
    for x in range(width):
        pixels[0][x] = WHITE
        pixels[height - 1][x] = DARK
    for y in range(height):
        pixels[y][0] = WHITE
        pixels[y][width - 1] = DARK
    shape = SYMBOLS[symbol]
    points = [(x, y) for y in range(1, height - 1) for x in range(1, width - 1)
              if shape((x + 0.5) / width, (y + 0.5) / height)]
    if disabled:
        for x, y in points:
            if x + 1 < width - 1 and y + 1 < height - 1:
                pixels[y + 1][x + 1] = WHITE
    for x, y in points:
        pixels[y][x] = GREY if disabled else BLACK
    return pixels


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir", metavar="OUT_DIR")
    out = parser.parse_args().out_dir
    os.makedirs(out, exist_ok=True)
    for number, (size, symbol, disabled) in PICTURES.items():
        with open(os.path.join(out, "%d.bmp" % number), "wb") as f:
            f.write(bmp_bytes(picture(size, symbol, disabled)))


if __name__ == "__main__":
    main()
