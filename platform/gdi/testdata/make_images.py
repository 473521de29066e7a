#!/usr/bin/env python3
"""Writes the BMP and JPEG files that the picture-reader tests load.

The BMP files are laid out here byte by byte from the file format, apart
from the C++ reader, so that a misreading in the reader is not repeated.
JPEG files come from cjpeg (libjpeg-turbo-progs). Pixel colours follow the
functions below; the tests compute the same functions.

Run from this folder: python3 make_images.py
"""
import argparse
import os
import struct
import subprocess


def palette_colour(i):
    return ((i * 37) & 255, (i * 91) & 255, (i * 13 + 50) & 255)


def direct_colour(x, y):
    return ((x * 40) % 256, (y * 50) % 256, ((x + y) * 20) % 256)


def palette_index(x, y, n):
    return (x * 3 + y * 5) % n


def row_bytes(width, bpp):
    return ((width * bpp + 31) // 32) * 4


def pack_row(values, bpp, width):
    """values: per pixel, an index (<= 8 bpp) or an (r, g, b) triple."""
    out = bytearray()
    if bpp in (1, 4):
        per = 8 // bpp
        for start in range(0, width, per):
            byte = 0
            for k in range(per):
                v = values[start + k] if start + k < width else 0
                byte |= v << (8 - bpp * (k + 1))
            out.append(byte)
    elif bpp == 8:
        out += bytes(values)
    else:
        for r, g, b in values:
            if bpp == 16:
                out += struct.pack('<H', values_565_555(r, g, b))
            elif bpp == 24:
                out += bytes((b, g, r))
            else:
                out += bytes((b, g, r, 0))
    out += b'\0' * (row_bytes(width, bpp) - len(out))
    return bytes(out)


_mode565 = [False]


def values_565_555(r, g, b):
    if _mode565[0]:
        return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)
    return (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)


def write_bmp(name, width, height, bpp, colours=None, clr_used=0, top_down=False, compression=0,
              masks=None, header='info'):
    rows = []
    for y in range(height):
        if bpp <= 8:
            n = clr_used or (1 << bpp)
            rows.append(pack_row([palette_index(x, y, n) for x in range(width)], bpp, width))
        else:
            rows.append(pack_row([direct_colour(x, y) for x in range(width)], bpp, width))
    stored = rows if top_down else list(reversed(rows))
    pixels = b''.join(stored)
    if header == 'core':
        info = struct.pack('<IHHHH', 12, width, height, 1, bpp)
        table = b''.join(bytes((c[2], c[1], c[0])) for c in colours or [])
    elif header == 'v5':
        info = struct.pack('<IiiHHIIiiII', 124, width, -height if top_down else height, 1, bpp, compression,
                           len(pixels), 2835, 2835, clr_used, 0)
        m = masks or (0, 0, 0)
        info += struct.pack('<IIII', m[0], m[1], m[2], 0) + b'BGRs' + b'\0' * 36 + b'\0' * 12 + b'\0' * 16
        assert len(info) == 124
        table = b''
    else:
        info = struct.pack('<IiiHHIIiiII', 40, width, -height if top_down else height, 1, bpp, compression,
                           len(pixels), 0, 0, clr_used, 0)
        table = b''
        if masks:
            table += struct.pack('<III', *masks)
        table += b''.join(bytes((c[2], c[1], c[0], 0)) for c in colours or [])
    offset = 14 + len(info) + len(table)
    data = b'BM' + struct.pack('<IHHI', offset + len(pixels), 0, 0, offset) + info + table + pixels
    with open(name, 'wb') as f:
        f.write(data)


def write_ppm(name, width, height):
    with open(name, 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (width, height))
        for y in range(height):
            for x in range(width):
                # Smooth colours survive JPEG: 8 x 8 blocks of one colour.
                f.write(bytes(direct_colour(x // 8 * 8, y // 8 * 8)))


def main():
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()
    table256 = [palette_colour(i) for i in range(256)]
    write_bmp('bmp_1bpp.bmp', 9, 5, 1, colours=table256[:2])
    write_bmp('bmp_4bpp.bmp', 7, 3, 4, colours=table256[:16])
    write_bmp('bmp_8bpp.bmp', 5, 4, 8, colours=table256[:6], clr_used=6)
    _mode565[0] = False
    write_bmp('bmp_16bpp_555.bmp', 6, 3, 16)
    _mode565[0] = True
    write_bmp('bmp_16bpp_565.bmp', 6, 3, 16, compression=3, masks=(0xF800, 0x07E0, 0x001F))
    _mode565[0] = False
    write_bmp('bmp_24bpp.bmp', 5, 4, 24)
    write_bmp('bmp_24bpp_topdown.bmp', 5, 4, 24, top_down=True)
    write_bmp('bmp_32bpp.bmp', 4, 3, 32)
    write_bmp('bmp_core_8bpp.bmp', 5, 3, 8, colours=table256, header='core')
    write_bmp('bmp_v5_32bpp.bmp', 4, 3, 32, compression=3, masks=(0xFF0000, 0xFF00, 0xFF), header='v5')
    write_bmp('bmp_rle8.bmp', 4, 2, 8, colours=table256[:4], compression=1)
    write_ppm('jpeg_source.ppm', 32, 16)
    subprocess.run(['cjpeg', '-quality', '95', '-outfile', 'jpeg_rgb.jpg', 'jpeg_source.ppm'], check=True)
    subprocess.run(['cjpeg', '-quality', '95', '-grayscale', '-outfile', 'jpeg_gray.jpg', 'jpeg_source.ppm'],
                   check=True)
    subprocess.run(['cjpeg', '-quality', '90', '-progressive', '-outfile', 'jpeg_progressive.jpg',
                    'jpeg_source.ppm'], check=True)
    os.remove('jpeg_source.ppm')


if __name__ == '__main__':
    main()
