#!/usr/bin/env python3
"""Writes the pictures of the alarm browser's picture buttons (the bitmaps HOMEU ... OKX of the text
catalogue Textpack_VEZEV.res.txt): for each button caption (HOME, UP, DOWN, END, PGUP, PGDN, OK) four
24-bit BMPs of 40 x 32 pixels, named after the caption with the state appended:

  U  up: a raised grey face (white top and left edge, dark bottom and right edge), black symbol
  D  down: the edges swapped, the symbol one pixel right and down
  F  focused: as up, with a blue frame 3 pixels inside the edge
  X  disabled: as up, the symbol grey with a white shadow one pixel right and down

The symbols: HOME a bar over an up triangle, UP an up triangle, DOWN a down triangle, END a down
triangle over a bar, PGUP and PGDN two triangles, OK a tick.

  make_browser_buttons.py OUT_DIR    writes OUT_DIR/<CAPTION><STATE>.bmp
"""

import argparse
import os
import sys

# The 24-bit BMP writer of the About box's logo.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "dialogs", "about_logo"))
from make_about_logo import bmp_bytes  # noqa: E402

WIDTH = 40
HEIGHT = 32
FACE = (0xD4, 0xD0, 0xC8)
WHITE = (0xFF, 0xFF, 0xFF)
DARK = (0x80, 0x80, 0x80)
BLACK = (0x00, 0x00, 0x00)
BLUE = (0x00, 0x40, 0xC0)
GREY = (0x80, 0x80, 0x80)


def triangle(apex_y, height, up):
    """The pixels of a triangle 2 * height - 1 wide, centred on x = 20."""
    points = set()
    for row in range(height):
        y = apex_y + row if up else apex_y + height - 1 - row
        for x in range(20 - row, 20 + row + 1):
            points.add((x, y))
    return points


def bar(y):
    return {(x, yy) for x in range(10, 31) for yy in (y, y + 1)}


def tick():
    points = set()
    for i in range(7):  # down stroke from (11, 15) to (17, 21)
        for t in range(3):
            points.add((11 + i, 15 + i + t))
    for i in range(13):  # up stroke from (17, 21) to (29, 9)
        for t in range(3):
            points.add((17 + i, 21 - i + t))
    return points


SYMBOLS = {
    "HOME": bar(7) | triangle(11, 11, True),
    "UP": triangle(10, 12, True),
    "DOWN": triangle(10, 12, False),
    "END": triangle(12, 11, False) | bar(23),
    "PGUP": triangle(6, 9, True) | triangle(16, 9, True),
    "PGDN": triangle(7, 9, False) | triangle(17, 9, False),
    "OK": tick(),
}


def picture(symbol, state):
    """Rows of (r, g, b), top row first."""
    pixels = [[FACE] * WIDTH for _ in range(HEIGHT)]
    light, shade = (DARK, WHITE) if state == "D" else (WHITE, DARK)
    for x in range(WIDTH):
        pixels[0][x] = light
        pixels[HEIGHT - 1][x] = shade
    for y in range(HEIGHT):
        pixels[y][0] = light
        pixels[y][WIDTH - 1] = shade
    if state == "F":
        for x in range(3, WIDTH - 3):
            pixels[3][x] = pixels[HEIGHT - 4][x] = BLUE
        for y in range(3, HEIGHT - 3):
            pixels[y][3] = pixels[y][WIDTH - 4] = BLUE
    shift = 1 if state == "D" else 0
    if state == "X":
        for x, y in symbol:
            pixels[y + 1][x + 1] = WHITE
    colour = GREY if state == "X" else BLACK
    for x, y in symbol:
        pixels[y + shift][x + shift] = colour
    return pixels


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir", metavar="OUT_DIR")
    out = parser.parse_args().out_dir
    os.makedirs(out, exist_ok=True)
    for caption, symbol in SYMBOLS.items():
        for state in "UDFX":
            with open(os.path.join(out, caption + state + ".bmp"), "wb") as f:
                f.write(bmp_bytes(picture(symbol, state)))


if __name__ == "__main__":
    main()
