#!/usr/bin/env python3
"""Reads a file of values retrieved from the historian, on its own from the C++ code.

The file is a flat array of 8-byte little-endian records {int32 seconds, IEEE single float}, laid out step by
step with one record per retrieved tag: record s * n + k is tag k at step s.

    historian_records.py FILE N

prints one line per record, "s k seconds value" (value with 6 significant digits, "nan" for a gap), and
fails with a message when the file's size is not a whole number of steps of N records.
"""
import argparse
import math
import struct
import sys


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("file", help="the file of retrieved values")
    parser.add_argument("tags", type=int, help="the number of retrieved tags (records per step)")
    args = parser.parse_args(argv[1:])
    path, tags = args.file, args.tags
    with open(path, "rb") as f:
        data = f.read()
    if tags <= 0 or len(data) % (8 * tags) != 0:
        print("%s: %d bytes is not a whole number of steps of %d records" % (path, len(data), tags),
              file=sys.stderr)
        return 1
    for index in range(len(data) // 8):
        seconds, value = struct.unpack_from("<if", data, index * 8)
        text = "nan" if math.isnan(value) else "%.6g" % value
        print("%d %d %d %s" % (index // tags, index % tags, seconds, text))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
