#!/usr/bin/env python3
"""Writes the monochrome 8 x 8 fill-pattern bitmaps of brushes as BMP files (1 bit per pixel, colour table
black and white): the pictures that the text catalogue Textpack_VEZEV.res.txt names as bitmaps
20223-20240 and 20244; and the three 18 x 18 quality markers of animated objects, bitmaps 20231 ("qmark",
uncertain values), 20244 ("starmark", bad values) and 105 ("unknownmark", values not yet known), which are
one-bit pictures too, with colours of their own in the colour table.

As fill patterns (custom styles may name "QMARK" and "StarMark") the markers tile at their own size and,
like every monochrome pattern, paint in the brush's colours.

A pattern brush paints the 0 bits (black) in the device context's text colour, which the drawing context
sets to the brush's fill colour, and the 1 bits (white) in its background colour. In the tables below '#'
is a pixel in the fill colour and '.' one in the background colour.

  make_fill_patterns.py OUT_DIR    writes OUT_DIR/<name>.bmp for every pattern
"""

import argparse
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
}
# The quality markers: '#' is colour-table entry 0 (the mark), '.' entry 1 (the field); colours (red, green,
# blue) of entry 0 and entry 1.
MARKERS = {
    "qmark": ((0, 0, 0), (255, 210, 0), [
        "##################",
        "#................#",
        "#.....######.....#",
        "#....##....##....#",
        "#....##....##....#",
        "#..........##....#",
        "#.........##.....#",
        "#........##......#",
        "#.......##.......#",
        "#.......##.......#",
        "#.......##.......#",
        "#................#",
        "#................#",
        "#.......##.......#",
        "#.......##.......#",
        "#................#",
        "#................#",
        "##################"]),
    "starmark": ((255, 255, 255), (208, 0, 0), [
        "..................",
        "..................",
        "..##..........##..",
        "..###........###..",
        "...###......###...",
        "....###....###....",
        ".....###..###.....",
        "......######......",
        ".......####.......",
        ".......####.......",
        "......######......",
        ".....###..###.....",
        "....###....###....",
        "...###......###...",
        "..###........###..",
        "..##..........##..",
        "..................",
        ".................."]),
    "unknownmark": ((255, 255, 255), (0, 80, 200), [
        "..................",
        "..................",
        "..................",
        "..................",
        "..................",
        "..................",
        "..................",
        "..................",
        "..##....##....##..",
        "..##....##....##..",
        "..................",
        "..................",
        "..................",
        "..................",
        "..................",
        "..................",
        "..................",
        ".................."]),
}

COVERAGE = {"ten": 6, "fifteen": 10, "thirty": 19, "fifty": 32, "seventy": 45, "eightyfive": 54}


def patterns():
    table = dict(DRAWN)
    for name, pixels in COVERAGE.items():
        table[name] = coverage(pixels)
    return table


def encode_bmp(rows, colors=((0, 0, 0), (255, 255, 255))):
    """A bottom-up 1-bit BMP of the rows ('#' -> bit 0, colours[0]; '.' -> bit 1, colours[1])."""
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
    colors = b"".join(struct.pack("<BBBB", c[2], c[1], c[0], 0) for c in colors)
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 1, 0, len(pixels), 2835, 2835, 2, 2)
    offset = 14 + len(header) + len(colors)
    file_header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return file_header + header + colors + bytes(pixels)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir", metavar="OUT_DIR")
    parser.parse_args(argv[1:])
    out_dir = argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name, rows in sorted(patterns().items()):
        assert len(rows) == 8 and all(len(r) == 8 for r in rows), name
        with open(os.path.join(out_dir, name + ".bmp"), "wb") as f:
            f.write(encode_bmp(rows))
    for name, (mark, field, rows) in sorted(MARKERS.items()):
        assert len(rows) == 18 and all(len(r) == 18 for r in rows), name
        with open(os.path.join(out_dir, name + ".bmp"), "wb") as f:
            f.write(encode_bmp(rows, (mark, field)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
