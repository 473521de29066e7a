#!/usr/bin/env python3
"""Writes the three named cursors of the screen objects as 32 x 32 PNG pictures with an alpha channel: the
pictures that the text catalogue Textpack_VEZEV.res.txt names as cursors 20241 ("Finger"), 20242
("Crosshairs") and 20243 ("FatCross"). Opaque pixels are black ('#') or white ('o'); '.' is transparent.

  make_cursors.py OUT_DIR    writes OUT_DIR/finger.png, crosshairs.png and fatcross.png
"""

import argparse
import os
import struct
import sys
import zlib

SIZE = 32


def blank():
    return [["."] * SIZE for _ in range(SIZE)]


def crosshairs():
    g = blank()
    for i in range(SIZE - 1):
        if abs(i - 15) > 2:
            g[15][i] = "#"
            g[i][15] = "#"
    g[15][15] = "#"
    return g


def fat_cross():
    g = blank()
    for i in range(4, 27):
        for j in range(13, 18):
            edge = j in (13, 17) or i in (4, 26)
            g[i][j] = "#" if edge else "o"
            g[j][i] = "#" if j in (13, 17) or i in (4, 26) else "o"
    return g


FINGER = """\
......##........................
.....#oo#.......................
.....#oo#.......................
.....#oo#.......................
.....#oo#.......................
.....#oo###.....................
.....#oo#oo###..................
.....#oo#oo#oo##................
...#.#oo#oo#oo#o#...............
..#o##oooooooo#o#...............
..#oo#oooooooooo#...............
...#oooooooooooo#...............
...#ooooooooooo#................
....#oooooooooo#................
....#ooooooooo#.................
.....#oooooooo#.................
.....##########.................
"""


def finger():
    g = blank()
    for y, row in enumerate(FINGER.splitlines()):
        for x, ch in enumerate(row):
            g[y][x] = ch
    return g


def png(grid):
    raw = bytearray()
    for row in grid:
        raw.append(0)
        for ch in row:
            raw += {"#": b"\x00\x00\x00\xff", "o": b"\xff\xff\xff\xff"}.get(ch, b"\x00\x00\x00\x00")

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + \
        chunk(b"IEND", b"")


CURSORS = {"finger.png": finger, "crosshairs.png": crosshairs, "fatcross.png": fat_cross}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir", metavar="OUT_DIR")
    parser.parse_args(argv[1:])
    os.makedirs(argv[1], exist_ok=True)
    for name, make in CURSORS.items():
        with open(os.path.join(argv[1], name), "wb") as f:
            f.write(png(make()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
