#!/usr/bin/env python3
"""Turns a screenshot of the X display (xwd's dump of a 24-bit TrueColor screen) into a PNG file and
checks the colour of one of its pixels.

  xwd_shot.py SHOT.xwd OUT.png X Y STATE

STATE names the colour the tray icon's disc has at (X, Y): stopped (128, 128, 128) or running
(0, 170, 0). Exit code 1, with the colour found, when it differs.
"""

import argparse
import struct
import sys

import make_tray_icons  # its PNG encoder (this script runs from the same folder)

COLOURS = {"stopped": (128, 128, 128), "running": (0, 170, 0)}


def read_xwd(path):
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    ncolors = fields[19]
    if bits_per_pixel not in (24, 32):
        sys.exit("%s: %d bits per pixel, only 24 and 32 are read" % (path, bits_per_pixel))
    step = bits_per_pixel // 8
    start = header_size + ncolors * 12
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * step]
        row = []
        for x in range(width):
            b = line[step * x:step * x + step]
            # Least significant byte first: blue, green, red; else red last but one from the end.
            row.append((b[2], b[1], b[0]) if byte_order == 0 else (b[step - 3], b[step - 2], b[step - 1]))
        rows.append(row)
    return width, height, rows


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for name in ("shot", "out", "x", "y"):
        parser.add_argument(name)
    parser.add_argument("state", choices=sorted(COLOURS))
    parser.parse_args(argv[1:])
    width, height, rows = read_xwd(argv[1])
    with open(argv[2], "wb") as f:
        f.write(make_tray_icons.png(rows))
    x, y, state = int(argv[3]), int(argv[4]), argv[5]
    got = rows[y][x]
    if got != COLOURS[state]:
        print("%s: the icon's disc at (%d, %d) is %s, not %s (%s)" % (argv[2], x, y, got, COLOURS[state], state))
        return 1
    print("%s: the icon is %s at its pixel" % (argv[2], state))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
