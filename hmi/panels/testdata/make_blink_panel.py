"""The panel of the blink-clock test of the colour evaluators, written with tools/projgen's record writers.

  make_blink_panel.py OUT_DIR      writes OUT_DIR/Blink.txt

Panel "Blink" (200 x 100, grey background, no title bar); every object is bound and linked to itself (so
its redraw draws it), and its blink expression is the constant 1, so every blink is on from the first
evaluation:
  id 1  rectangle (10, 10)-(50, 50), red, black pen: slow blink (rate 0), mode 0 without parts: hidden in
        the blink half
  id 2  rectangle (60, 10)-(100, 50), red: fast blink (rate 1), mode 1: fill yellow in the blink half
  id 3  rectangle (110, 10)-(150, 50), blue, 3-pixel green pen: fast blink, mode 0 with the line part only:
        null pen in the blink half, the fill stays
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "projgen"))

import animations as anim  # noqa: E402
import objects as ob  # noqa: E402
import panels as pn  # noqa: E402

RED = (255, 0, 0)
BLUE = (0, 0, 255)
GREY = (192, 192, 192)
YELLOW = 0xFFFF00


def solid(c):
    return ob.brush(ob.color(*c), style=1)


def blink_record(oid, rate, mode, parts=0, fill_part=1, line_part=1, color=0x00FF00):
    rec = pn.record(oid)
    anim.set_kind(rec, 13, "1", rate=rate, mode=mode, color=color, parts=parts, fill_part=fill_part,
                  line_part=line_part)
    return rec


def blink_panel():
    objects = [
        ob.rectangle_ex(10, 10, 50, 50, object_id=1, brush=solid(RED), pen=ob.pen(ob.color(0, 0, 0), width=1)),
        ob.rectangle_ex(60, 10, 100, 50, object_id=2, brush=solid(RED)),
        ob.rectangle_ex(110, 10, 150, 50, object_id=3, brush=solid(BLUE), pen=ob.pen(ob.color(0, 255, 0), width=3)),
    ]
    records = [blink_record(1, 0, 0), blink_record(2, 1, 1, color=YELLOW),
               blink_record(3, 1, 0, parts=1, fill_part=0, line_part=1)]
    return pn.panel("Blink", objects, records=records, links=[(0, [0]), (1, [1]), (2, [2])], left=0, top=0,
                    width=200, height=100, title_bar=0, border=0, kind=0, background=solid(GREY))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir", metavar="OUT_DIR")
    parser.parse_args(argv[1:])
    os.makedirs(argv[1], exist_ok=True)
    with open(os.path.join(argv[1], "Blink.txt"), "wb") as f:
        f.write(pn.encode(blink_panel(), "txt"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
