"""Prints the pixels of a picture file, decoded apart from the C++ code: a BMP file through tools/projgen's
BMP reader, a binary PPM file (what djpeg writes) here.

  snapshot_pixels.py FILE

Output: a line "WIDTH HEIGHT", then one line per row, top row first, of RRGGBB per pixel.
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "projgen"))

import bmp  # noqa: E402


def read_ppm(data):
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise ValueError("not a binary PPM of 8-bit channels")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:pos + 1 + width * height * 3]
    rows = [[tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)] for y in range(height)]
    return width, height, rows


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("file", metavar="FILE")
    with open(parser.parse_args(argv[1:]).file, "rb") as f:
        data = f.read()
    if data[:2] == b"BM":
        width, height, _bpp, rows, _header = bmp.decode(data)
    else:
        width, height, rows = read_ppm(data)
    out = ["%d %d" % (width, height)]
    out += ["".join("%02X%02X%02X" % p for p in row) for row in rows]
    sys.stdout.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
