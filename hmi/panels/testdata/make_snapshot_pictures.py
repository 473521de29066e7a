"""The pictures of the snapshot writer's tests: BMP files of 4, 8, 16, 24 and 32 bits per pixel with
tools/projgen's BMP writer, all of one layout.

  make_snapshot_pictures.py OUT_DIR

OUT_DIR/blocks_<bpp>.bmp (and blocks_24_topdown.bmp, rows stored top row first): 37 x 21 pixels, an odd
width so that the rows of every depth but 32 bits are padded. Columns 0-15 are red, 16-31 blue and 32-36
white in rows 0-11; below them (rows 12-20) the same columns are green, yellow and black. Every colour's
channels are 0 or 248 (exact at 16 bits as well).
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "projgen"))

import bmp  # noqa: E402

WIDTH, HEIGHT = 37, 21
TOP = [(248, 0, 0), (0, 0, 248), (248, 248, 248)]
BOTTOM = [(0, 248, 0), (248, 248, 0), (0, 0, 0)]


def colour(x, y):
    return (TOP if y < 12 else BOTTOM)[min(x // 16, 2)]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir", metavar="OUT_DIR")
    parser.parse_args(argv[1:])
    os.makedirs(argv[1], exist_ok=True)
    rows = [[colour(x, y) for x in range(WIDTH)] for y in range(HEIGHT)]
    palette = TOP + BOTTOM
    indexed = [[palette.index(c) for c in row] for row in rows]
    files = {"blocks_4": (indexed, 4, palette, False), "blocks_8": (indexed, 8, palette, False),
             "blocks_16": (rows, 16, None, False), "blocks_24": (rows, 24, None, False),
             "blocks_24_topdown": (rows, 24, None, True), "blocks_32": (rows, 32, None, False)}
    for name, (data, bpp, pal, top_down) in files.items():
        with open(os.path.join(argv[1], name + ".bmp"), "wb") as f:
            f.write(bmp.encode(data, bpp, palette=pal, top_down=top_down))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
