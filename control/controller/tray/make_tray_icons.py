#!/usr/bin/env python3
"""Writes the icons of qzControl's tray window as 20 x 20 PNG pictures with an alpha channel, named as
qzControl.res.txt names them: a disc in the colour of the controller's state (running green, paused
yellow, stopped grey) with, for a fault, a red square and, for a minor fault, an orange square in the
lower right corner; and the window class icon, a blue disc.

  make_tray_icons.py OUT_DIR
"""

import argparse
import os
import struct
import sys
import zlib

SIZE = 20
STATES = {"running": (0, 170, 0), "paused": (235, 200, 0), "stopped": (128, 128, 128)}
KINDS = {"": None, "_fault": (220, 0, 0), "_minor_fault": (255, 140, 0)}


def picture(disc, corner):
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            dx, dy = x - 9.5, y - 9.5
            pixel = (0, 0, 0, 0)
            if dx * dx + dy * dy <= 81:
                pixel = disc + (255,)
            if corner is not None and x >= 11 and y >= 11:
                pixel = (0, 0, 0, 255) if x == 11 or y == 11 else corner + (255,)
            row.append(pixel)
        rows.append(row)
    return rows


def png(rows):
    """PNG bytes of rows of pixels, all RGB (3 values) or all RGBA (4 values)."""
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for pixel in row:
            raw += bytes(pixel)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    colour_type = 6 if len(rows[0][0]) == 4 else 2
    header = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir")
    out_dir = parser.parse_args(argv[1:]).out_dir
    os.makedirs(out_dir, exist_ok=True)
    pictures = {"solver.png": picture((0, 90, 200), None)}
    for state, colour in STATES.items():
        for kind, corner in KINDS.items():
            pictures[state + kind + ".png"] = picture(colour, corner)
    for name, rows in pictures.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(png(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
