#!/usr/bin/env python3
"""Writes the monochrome 8 x 8 fill-pattern bitmaps of brushes as BMP files (1 bit per pixel, colour table
black and white): the pictures that the text catalogue Textpack_VEZEV.res.txt names as bitmaps
20223-20240 and 20244.

A pattern brush paints the 0 bits (black) in the device context's text colour, which the drawing context
sets to the brush's fill colour, and the 1 bits (white) in its background colour. In the tables below '#'
is a pixel in the fill colour and '.' one in the background colour.

  make_fill_patterns.py OUT_DIR    writes OUT_DIR/<name>.bmp for every pattern
"""

import os
import struct
import sys


def bayer(n):
    """The ordered-dither threshold matrix of size n (a power of 2), values 0..n*n-1."""
    if n == 1:
        return [[0]]
    half = bayer(n // 2)
    m = [[0] * n for _ in range(n)]
    for y in range(n):
        for x in range(n):
            base = 4 * half[y % (n // 2)][x % (n // 2)]
            quadrant = [[0, 2], [3, 1]][y // (n // 2)][x // (n // 2)]
            m[y][x] = base + quadrant
    return m


def coverage(pixels):
    """A pattern whose share of fill-colour pixels is pixels / 64, spread evenly."""
    m = bayer(8)
    return ["".join("#" if m[y][x] < pixels else "." for x in range(8)) for y in range(8)]


DRAWN = {
    "vertical":   ["##..##.."] * 8,
    "thinvert":   ["#...#..."] * 8,
    "horizontal": ["########", "########", "........", "........"] * 2,
    "thinhorz":   ["########", "........", "........", "........"] * 2,
    "diagonal":   ["##......", ".##.....", "..##....", "...##...", "....##..", ".....##.", "......##",
                   "#......#"],
    "thindiag":   ["#.......", ".#......", "..#.....", "...#....", "....#...", ".....#..", "......#.",
                   ".......#"],
    "hatch":      ["########", "#...#...", "#...#...", "#...#...", "########", "#...#...", "#...#...",
                   "#...#..."],
    "thinhatch":  ["########", "#.......", "#.......", "#.......", "#.......", "#.......", "#.......",
                   "#......."],
    "pebble":     [".##...#.", "####..##", ".##....#", "....##..", "#..####.", "#...##..", ".#......",
                   "###..##."],
    "thinpebble": [".#......", "......#.", "...#....", "#.......", ".....#..", "..#.....", ".......#",
                   "....#..."],
    "brick":      ["########", "#.......", "#.......", "#.......", "########", "....#...", "....#...",
                   "....#..."],
    "qmark":      [".####...", "##..##..", "....##..", "...##...", "..##....", "........", "..##....",
                   "........"],
    "starmark":   ["...#....", "#..#..#.", ".#.#.#..", "..###...", "#######.", "..###...", ".#.#.#..",
                   "#..#..#."],
}
COVERAGE = {"ten": 6, "fifteen": 10, "thirty": 19, "fifty": 32, "seventy": 45, "eightyfive": 54}


def patterns():
    table = dict(DRAWN)
    for name, pixels in COVERAGE.items():
        table[name] = coverage(pixels)
    return table


def encode_bmp(rows):
    """A bottom-up 1-bit BMP of the rows ('#' -> bit 0, black; '.' -> bit 1, white)."""
    width, height = len(rows[0]), len(rows)
    stride = ((width + 31) // 32) * 4
    pixels = bytearray()
    for row in reversed(rows):
        bits = 0
        for ch in row:
            bits = (bits << 1) | (0 if ch == "#" else 1)
        bits <<= (8 - width % 8) % 8  # the last byte's unused low bits
        data = bits.to_bytes((width + 7) // 8, "big")
        pixels += data + b"\0" * (stride - len(data))
    colors = struct.pack("<II", 0x000000, 0xFFFFFF)
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 1, 0, len(pixels), 2835, 2835, 2, 2)
    offset = 14 + len(header) + len(colors)
    file_header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return file_header + header + colors + bytes(pixels)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    out_dir = argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name, rows in sorted(patterns().items()):
        assert len(rows) == 8 and all(len(r) == 8 for r in rows), name
        with open(os.path.join(out_dir, name + ".bmp"), "wb") as f:
            f.write(encode_bmp(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
