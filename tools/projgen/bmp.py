"""BMP files of known pixels: a writer of 1, 4, 8, 16, 24 and 32 bits per pixel and a reader, written from
the BMP file layout (not from the C++ readers), for the picture tests of the screen objects.

Sub-command of gen_project.py:

  pictures OUT_DIR     the test pictures: OUT_DIR/pic_<bpp>.bmp (and pic_16_565.bmp, pic_24_topdown.bmp)
                       with OUT_DIR/<name>.pixels beside each, one line per pixel "X Y RRGGBB" (x and y from
                       the top left); and grey.pgm, a grey picture for cjpeg -grayscale

File layout: the 14-byte file header ("BM", int32 file size, two int16 reserved, int32 pixel offset), the
40-byte information header (size 40, width, height (> 0: rows bottom-up), planes 1, bits per pixel,
compression (0 plain, 3 bit fields), image size, x and y pixels per metre, colours used, colours
important), then the three bit-field masks when the compression is 3, the colour table (blue, green, red,
0 per entry) up to 8 bits per pixel, then the rows, each padded to a multiple of 4 bytes. 16 bits per pixel
are 5-5-5 (x-red-green-blue from the high bit) unless masks say 5-6-5; 24 bits are blue, green, red; 32
bits blue, green, red, 0.
"""

import os
import struct

# ---- Writing ---------------------------------------------------------------------------------------


def stride(width, bpp):
    return ((width * bpp + 31) // 32) * 4


def _pack_row(values, bpp):
    """Row of palette indexes (bpp <= 8) as bytes, high bits first."""
    out = bytearray()
    per_byte = 8 // bpp
    for i in range(0, len(values), per_byte):
        byte = 0
        for j in range(per_byte):
            v = values[i + j] if i + j < len(values) else 0
            byte |= (v & ((1 << bpp) - 1)) << (8 - bpp * (j + 1))
        out.append(byte)
    return bytes(out)


def encode(rows, bpp, palette=None, top_down=False, rgb565=False, ppm=2835):
    """BMP bytes of `rows` (top row first). bpp <= 8: rows of palette indexes and `palette` a list of
    (r, g, b); else rows of (r, g, b). 16 bits: 5-5-5, or 5-6-5 with bit-field masks when rgb565."""
    height, width = len(rows), len(rows[0])
    row_bytes = stride(width, bpp)
    data = bytearray()
    for row in (rows if top_down else list(reversed(rows))):
        if bpp <= 8:
            line = _pack_row(row, bpp)
        elif bpp == 16:
            line = b"".join(struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)) if rgb565 else
                            struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)) for r, g, b in row)
        elif bpp == 24:
            line = b"".join(bytes((b, g, r)) for r, g, b in row)
        elif bpp == 32:
            line = b"".join(bytes((b, g, r, 0)) for r, g, b in row)
        else:
            raise ValueError("bits per pixel %d" % bpp)
        data += line + b"\0" * (row_bytes - len(line))
    table = b""
    colors_used = 0
    if bpp <= 8:
        table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
        colors_used = len(palette)
    compression = 0
    if bpp == 16 and rgb565:
        compression = 3
        table = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
    header = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bpp, compression,
                         len(data), ppm, ppm, colors_used, 0)
    offset = 14 + len(header) + len(table)
    return struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset) + header + table + bytes(data)


# ---- Reading ---------------------------------------------------------------------------------------
class BmpError(ValueError):
    pass


def _expand(v, bits):
    """A channel of `bits` bits as 8 bits, the top bits repeated into the low ones."""
    v <<= 8 - bits
    return v | (v >> bits)


def decode(data):
    """(width, height, bpp, rows of (r, g, b) top row first, header dict) of BMP bytes with a 40-byte (or
    larger) header, plain rows or 16/32-bit bit fields."""
    if len(data) < 54 or data[:2] != b"BM":
        raise BmpError("not a BMP file")
    file_size, _r1, _r2, offset = struct.unpack_from("<IHHI", data, 2)
    (size, width, height, planes, bpp, compression, image_size, xppm, yppm, used,
     important) = struct.unpack_from("<IiiHHIIiiII", data, 14)
    if size < 40:
        raise BmpError("header size %d" % size)
    header = {"file_size": file_size, "offset": offset, "size": size, "width": width, "height": height,
              "planes": planes, "bpp": bpp, "compression": compression, "image_size": image_size,
              "colors_used": used}
    top_down = height < 0
    rows_count = abs(height)
    pos = 14 + size
    masks = None
    if compression == 3:
        masks = struct.unpack_from("<III", data, pos)
        pos += 12
    elif compression != 0:
        raise BmpError("compression %d" % compression)
    palette = []
    if bpp <= 8:
        for i in range(used or (1 << bpp)):
            b, g, r, _ = struct.unpack_from("<BBBB", data, pos + 4 * i)
            palette.append((r, g, b))
    row_bytes = stride(width, bpp)
    if offset + row_bytes * rows_count > len(data):
        raise BmpError("pixel data cut short")
    rows = []
    for n in range(rows_count):
        line = data[offset + n * row_bytes:offset + (n + 1) * row_bytes]
        row = []
        for x in range(width):
            if bpp <= 8:
                bit = x * bpp
                index = (line[bit // 8] >> (8 - bpp - bit % 8)) & ((1 << bpp) - 1)
                row.append(palette[index])
            elif bpp == 16:
                v = struct.unpack_from("<H", line, 2 * x)[0]
                if masks == (0xF800, 0x07E0, 0x001F):
                    row.append((_expand(v >> 11, 5), _expand((v >> 5) & 63, 6), _expand(v & 31, 5)))
                else:
                    row.append((_expand((v >> 10) & 31, 5), _expand((v >> 5) & 31, 5), _expand(v & 31, 5)))
            elif bpp == 24:
                b, g, r = line[3 * x:3 * x + 3]
                row.append((r, g, b))
            elif bpp == 32:
                b, g, r = line[4 * x:4 * x + 3]
                row.append((r, g, b))
            else:
                raise BmpError("bits per pixel %d" % bpp)
        rows.append(row)
    if not top_down:
        rows.reverse()
    return width, rows_count, bpp, rows, header


# ---- The test pictures -----------------------------------------------------------------------------
# Colours whose channels are 0 or 255 survive every depth unchanged (5- and 6-bit channels expand 0 and
# the full value to 0 and 255).
EXACT = [(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (0, 255, 255),
         (255, 0, 255)]
PALETTE_16 = EXACT + [(128, 0, 0), (0, 128, 0), (0, 0, 128), (128, 128, 0), (0, 128, 128), (128, 0, 128),
                      (192, 192, 192), (128, 128, 128)]
WIDTH, HEIGHT = 13, 7  # an odd width: every depth pads its rows


def _index(x, y, count):
    return (x * 3 + y * 5 + (x // 4) * 7) % count


def picture(bpp):
    """(rows, palette) of the test picture of a depth: indexes into a palette up to 8 bits, colours above."""
    if bpp == 1:
        return [[(x + y) % 2 if x < 8 else 1 - (y % 2) for x in range(WIDTH)] for y in range(HEIGHT)], \
            [(20, 40, 60), (200, 150, 100)]
    if bpp == 4:
        return [[_index(x, y, 16) for x in range(WIDTH)] for y in range(HEIGHT)], PALETTE_16
    if bpp == 8:
        palette = [(i, (i * 7) % 256, 255 - i) for i in range(256)]
        return [[(x * 19 + y * 37) % 256 for x in range(WIDTH)] for y in range(HEIGHT)], palette
    if bpp == 16:
        return [[EXACT[_index(x, y, len(EXACT))] for x in range(WIDTH)] for y in range(HEIGHT)], None
    return [[((x * 20 + 3) % 256, (y * 36 + 5) % 256, (x * y * 7 + 11) % 256) for x in range(WIDTH)]
            for y in range(HEIGHT)], None


def colours(rows, palette):
    return [[palette[v] for v in row] for row in rows] if palette else rows


PICTURES = [("pic_1", 1, {}), ("pic_4", 4, {}), ("pic_8", 8, {}), ("pic_16", 16, {}),
            ("pic_16_565", 16, {"rgb565": True}), ("pic_24", 24, {}), ("pic_24_topdown", 24, {"top_down": True}),
            ("pic_32", 32, {})]


def write_pictures(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for name, bpp, options in PICTURES:
        rows, palette = picture(bpp)
        with open(os.path.join(out_dir, name + ".bmp"), "wb") as f:
            f.write(encode(rows, bpp, palette, **options))
        with open(os.path.join(out_dir, name + ".pixels"), "w", encoding="ascii", newline="\n") as f:
            for y, row in enumerate(colours(rows, palette)):
                for x, (r, g, b) in enumerate(row):
                    f.write("%d %d %02X%02X%02X\n" % (x, y, r, g, b))
    # A grey picture for cjpeg -grayscale (binary PGM).
    grey = bytes((x * 16 + y * 9) % 256 for y in range(HEIGHT) for x in range(WIDTH))
    with open(os.path.join(out_dir, "grey.pgm"), "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (WIDTH, HEIGHT) + grey)
    return 0


# ---- Command line ----------------------------------------------------------------------------------
COMMANDS = ("pictures", "bmp-read")


def add_commands(sub):
    p = sub.add_parser("pictures", help="BMP test pictures of every depth with their pixels")
    p.add_argument("out_dir")
    p = sub.add_parser("bmp-read", help="prints a BMP file's header and its pixels (X Y RRGGBB per line)")
    p.add_argument("file")


def handles(command):
    return command in COMMANDS


def run(args):
    if args.command == "pictures":
        return write_pictures(args.out_dir)
    with open(args.file, "rb") as f:
        data = f.read()
    try:
        width, height, bpp, rows, header = decode(data)
    except BmpError as e:
        print("error %s" % e)
        return 1
    print("size %d width %d height %d bpp %d header %d offset %d compression %d" % (
        len(data), width, header["height"], bpp, header["size"], header["offset"], header["compression"]))
    for y, row in enumerate(rows):
        for x, (r, g, b) in enumerate(row):
            print("%d %d %02X%02X%02X" % (x, y, r, g, b))
    return 0
