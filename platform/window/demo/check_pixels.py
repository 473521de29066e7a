#!/usr/bin/env python3
"""Checks pixel colours of a picture: a binary PPM (P6, as djpeg writes it)
or an X window dump (XWD, as xwd writes it).

    check_pixels.py <file> <tolerance> x,y=r,g,b ...

Exits 0 when every listed pixel is within the tolerance of its colour, 1
otherwise (naming each pixel that is off), 2 when the file cannot be read.
"""
import struct
import sys


def read_ppm(data):
    # Header: "P6", width, height, maxval, separated by white space.
    fields = []
    pos = 2
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(int(data[start:pos]))
    width, height, maxval = fields
    if maxval != 255:
        raise ValueError("PPM with maxval %d" % maxval)
    pixels = data[pos + 1:]

    def pixel(x, y):
        i = (y * width + x) * 3
        return tuple(pixels[i:i + 3])

    return width, height, pixel


def read_xwd(data):
    header = struct.unpack(">25I", data[:100])
    (header_size, version, pixmap_format, depth, width, height, _xoffset, byte_order, _unit, _bit_order, _pad,
     bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask, _bits_rgb, _cmap_entries,
     ncolors) = header[:20]
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise ValueError("XWD version %d format %d at %d bits is not handled" % (version, pixmap_format,
                                                                               bits_per_pixel))
    offset = header_size + ncolors * 12
    step = bits_per_pixel // 8

    def channel(value, mask):
        shift = (mask & -mask).bit_length() - 1
        return (value & mask) >> shift

    def pixel(x, y):
        i = offset + y * bytes_per_line + x * step
        raw = data[i:i + step]
        value = int.from_bytes(raw, "little" if byte_order == 0 else "big")
        return (channel(value, red_mask), channel(value, green_mask), channel(value, blue_mask))

    return width, height, pixel


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    path, tolerance = sys.argv[1], int(sys.argv[2])
    try:
        with open(path, "rb") as f:
            data = f.read()
        width, height, pixel = read_ppm(data) if data[:2] == b"P6" else read_xwd(data)
    except (OSError, ValueError, struct.error, IndexError) as e:
        print("%s: cannot read: %s" % (path, e), file=sys.stderr)
        return 2
    bad = 0
    for item in sys.argv[3:]:
        where, colour = item.split("=")
        x, y = (int(v) for v in where.split(","))
        want = tuple(int(v) for v in colour.split(","))
        if not (0 <= x < width and 0 <= y < height):
            print("%s: pixel %d,%d lies outside %dx%d" % (path, x, y, width, height))
            bad += 1
            continue
        got = pixel(x, y)
        if any(abs(g - w) > tolerance for g, w in zip(got, want)):
            print("%s: pixel %d,%d is %s, expected %s" % (path, x, y, got, want))
            bad += 1
    print("%s: %dx%d, %d of %d pixels as expected" % (path, width, height, len(sys.argv) - 3 - bad,
                                                     len(sys.argv) - 3))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
