#!/usr/bin/env python3
"""Checks pixel colours of a picture: a PNG (8-bit RGB or RGBA, not
interlaced), a binary PPM (P6, as djpeg writes it) or an X window dump
(XWD, as xwd writes it).

    check_pixels.py <file> <tolerance> <check> ...

A check is one of
    x,y=r,g,b                the pixel has the colour;
    x0,y0,x1,y1=r,g,b*n      at least n pixels of the rectangle (x0 <= x < x1,
                             y0 <= y < y1) have the colour, as text drawn in it;
    x0,y0,x1,y1==r,g,b       every pixel of the rectangle has the colour, as the
                             edge of a box that its text does not reach;
    x0,y0,x1,y1!=<picture>   some pixel of the rectangle differs from the same
                             pixel of another picture, as text that changed;
    x0,y0,x1,y1=r,g,b%p      at least p percent of the rectangle's columns hold a
                             pixel of the colour, as a curve drawn across it.
Colours match when every channel is within the tolerance.

Exits 0 when every check holds, 1 otherwise (naming each check that fails),
2 when a file cannot be read or a check cannot be understood.
"""
import argparse
import struct
import sys
import zlib


def read_png(data):
    pos = 8
    header = None
    idat = b""
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length:
            raise ValueError("PNG chunk %r is cut short" % kind)
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    if header is None:
        raise ValueError("PNG without a header")
    width, height, depth, colour_type, _compression, _filter, interlace = header
    if depth != 8 or colour_type not in (2, 6) or interlace != 0:
        raise ValueError("PNG of depth %d, colour type %d, interlace %d is not handled" %
                         (depth, colour_type, interlace))
    step = 3 if colour_type == 2 else 4
    stride = width * step
    raw = zlib.decompress(idat)
    if len(raw) != height * (stride + 1):
        raise ValueError("PNG image data of %d bytes for %dx%d" % (len(raw), width, height))
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up = previous[i]
            upper_left = previous[i - step] if i >= step else 0
            if kind == 0:
                continue
            if kind == 1:
                add = left
            elif kind == 2:
                add = up
            elif kind == 3:
                add = (left + up) // 2
            elif kind == 4:
                estimate = left + up - upper_left
                da, db, dc = abs(estimate - left), abs(estimate - up), abs(estimate - upper_left)
                add = left if da <= db and da <= dc else up if db <= dc else upper_left
            else:
                raise ValueError("PNG row filter %d" % kind)
            line[i] = (line[i] + add) & 0xFF
        rows.append(bytes(line))
        previous = line

    def pixel(x, y):
        i = x * step
        return tuple(rows[y][i:i + 3])

    return width, height, pixel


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
    if len(pixels) < width * height * 3:
        raise ValueError("PPM data of %d bytes for %dx%d" % (len(pixels), width, height))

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
    if len(data) < offset + height * bytes_per_line:
        raise ValueError("XWD data cut short")

    def channel(value, mask):
        shift = (mask & -mask).bit_length() - 1
        return (value & mask) >> shift

    def pixel(x, y):
        i = offset + y * bytes_per_line + x * step
        raw = data[i:i + step]
        value = int.from_bytes(raw, "little" if byte_order == 0 else "big")
        return (channel(value, red_mask), channel(value, green_mask), channel(value, blue_mask))

    return width, height, pixel


def read_picture(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return read_png(data)
    if data[:2] == b"P6":
        return read_ppm(data)
    return read_xwd(data)


def numbers(text, count):
    values = [int(v) for v in text.split(",")]
    if len(values) != count:
        raise ValueError("%r: expected %d numbers" % (text, count))
    return values


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("file", metavar="<file>")
    parser.add_argument("tolerance", metavar="<tolerance>", type=int)
    parser.add_argument("checks", metavar="<check>", nargs="+")
    arguments = parser.parse_args()
    path, tolerance = arguments.file, arguments.tolerance
    try:
        width, height, pixel = read_picture(path)
    except (OSError, ValueError, struct.error, IndexError, zlib.error) as e:
        print("%s: cannot read: %s" % (path, e), file=sys.stderr)
        return 2

    def near(got, want):
        return all(abs(g - w) <= tolerance for g, w in zip(got, want))

    def inside(x0, y0, x1, y1):
        return 0 <= x0 < x1 <= width and 0 <= y0 < y1 <= height

    def outside(x0, y0, x1, y1):
        """Says so when the rectangle leaves the picture."""
        if inside(x0, y0, x1, y1):
            return False
        print("%s: %d,%d,%d,%d lies outside %dx%d" % (path, x0, y0, x1, y1, width, height))
        return True

    bad = 0
    for item in arguments.checks:
        try:
            if "!=" in item:
                where, other_path = item.split("!=", 1)
                x0, y0, x1, y1 = numbers(where, 4)
                other_width, other_height, other = read_picture(other_path)
                if not inside(x0, y0, x1, y1) or (other_width, other_height) != (width, height):
                    print("%s: %s does not lie in both pictures" % (path, item))
                    bad += 1
                    continue
                if all(near(pixel(x, y), other(x, y)) for y in range(y0, y1) for x in range(x0, x1)):
                    print("%s: %d,%d,%d,%d is as in %s" % (path, x0, y0, x1, y1, other_path))
                    bad += 1
                continue
            if "==" in item:
                where, colour = item.split("==", 1)
                x0, y0, x1, y1 = numbers(where, 4)
                want = numbers(colour, 3)
                if outside(x0, y0, x1, y1):
                    bad += 1
                    continue
                other = [(x, y) for y in range(y0, y1) for x in range(x0, x1) if not near(pixel(x, y), want)]
                if other:
                    x, y = other[0]
                    print("%s: %d,%d,%d,%d has %d pixels other than %s, the first %d,%d (%s)" %
                          (path, x0, y0, x1, y1, len(other), tuple(want), x, y, pixel(x, y)))
                    bad += 1
                continue
            where, colour = item.split("=")
            least = None
            if "%" in colour:
                colour, percent = colour.split("%")
                x0, y0, x1, y1 = numbers(where, 4)
                want = numbers(colour, 3)
                if outside(x0, y0, x1, y1):
                    bad += 1
                    continue
                columns = sum(1 for x in range(x0, x1) if any(near(pixel(x, y), want) for y in range(y0, y1)))
                if columns * 100 < int(percent) * (x1 - x0):
                    print("%s: %d,%d,%d,%d has %s in %d of %d columns, expected at least %s %%" %
                          (path, x0, y0, x1, y1, tuple(want), columns, x1 - x0, percent))
                    bad += 1
                continue
            if "*" in colour:
                colour, least = colour.split("*")
                least = int(least)
            want = numbers(colour, 3)
            if least is None:
                x, y = numbers(where, 2)
                if not inside(x, y, x + 1, y + 1):
                    print("%s: pixel %d,%d lies outside %dx%d" % (path, x, y, width, height))
                    bad += 1
                    continue
                got = pixel(x, y)
                if not near(got, want):
                    print("%s: pixel %d,%d is %s, expected %s" % (path, x, y, got, tuple(want)))
                    bad += 1
                continue
            x0, y0, x1, y1 = numbers(where, 4)
            if outside(x0, y0, x1, y1):
                bad += 1
                continue
            found = sum(1 for y in range(y0, y1) for x in range(x0, x1) if near(pixel(x, y), want))
            if found < least:
                print("%s: %d,%d,%d,%d has %d pixels of %s, expected at least %d" %
                      (path, x0, y0, x1, y1, found, tuple(want), least))
                bad += 1
        except (OSError, ValueError, struct.error, IndexError, zlib.error) as e:
            print("%s: check %s: %s" % (path, item, e), file=sys.stderr)
            return 2
    print("%s: %dx%d, %d of %d checks hold" % (path, width, height, len(sys.argv) - 3 - bad, len(sys.argv) - 3))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
