#!/usr/bin/env python3
"""Writes the logo of the About box and splash window (bitmap 202 of the text catalogue
Textpack_VEZEV.res.txt) as a 24-bit BMP of 64 x 64 pixels: a dark blue square with a white panel frame
and three bars of a bar graph in orange, green and light blue.

  make_about_logo.py OUT_DIR    writes OUT_DIR/logo.bmp
"""

import argparse
import os
import struct

SIZE = 64
BLUE = (0x20, 0x3A, 0x70)
WHITE = (0xFF, 0xFF, 0xFF)
BARS = [((0xF0, 0x90, 0x20), 14, 26), ((0x30, 0xB0, 0x50), 28, 40), ((0x70, 0xC0, 0xF0), 42, 54)]
TOPS = [34, 22, 28]


def pixel(x, y):
    """The colour of (x, y), y counted from the top."""
    if 6 <= x < 58 and 6 <= y < 58 and (x < 9 or x >= 55 or y < 9 or y >= 55):
        return WHITE
    for (colour, left, right), top in zip(BARS, TOPS):
        if left <= x < right and top <= y < 52:
            return colour
    return BLUE


def bmp_bytes(rows):
    """A 24-bit BMP of `rows` (lists of (r, g, b), the top row first). The alarm browser's button pictures
    (hmi/objects/browser_buttons) are written with it too."""
    width, height = len(rows[0]), len(rows)
    row_bytes = width * 3
    pad = (4 - row_bytes % 4) % 4
    lines = []
    for row in reversed(rows):  # bottom-up
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += b"\0" * pad
        lines.append(bytes(line))
    image = b"".join(lines)
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(image), 2835, 2835, 0, 0)
    offset = 14 + len(header)
    return b"BM" + struct.pack("<IHHI", offset + len(image), 0, 0, offset) + header + image


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir", metavar="OUT_DIR")
    out = parser.parse_args().out_dir
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "logo.bmp"), "wb") as f:
        f.write(bmp_bytes([[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]))


if __name__ == "__main__":
    main()
