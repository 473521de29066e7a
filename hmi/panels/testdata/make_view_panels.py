"""The panels of the panel view's tests, written with tools/projgen's record writers.

  make_view_panels.py OUT_DIR      writes OUT_DIR/View.txt and OUT_DIR/Broken.txt

Panel "View" (320 x 240, a base panel (window kind 1), grey background). Every animated object is linked
to itself; the expressions read the analog tags Move, Color, Show, Level and Shift that the tests make:
  index 0  id 1  rectangle (10, 10)-(50, 50), red, 1-pixel black pen, record name "Mover": vertical move
                 by Move, distance 100 over 0..100
  index 1  id 2  rectangle (100, 10)-(140, 50), blue: fill colour by Color, mode 1, limits 50 -> blue,
                 then green
  index 2  id 3  rectangle (200, 100)-(240, 140), green: visibility by Show
  index 3  id 4  rectangle (60, 150)-(120, 200), white, null pen: height by Level, anchor 2 (bottom),
                 0..100 percent over 0..100, bar colour 0x404040
  index 4  id 5  rectangle (150, 150)-(190, 190), yellow: a record with the always-redraw word and no kind
  index 5  id 6  text "Hello" at (10, 210), horizontal move by Shift, distance 50 over 0..100
  index 6  id 0  rectangle (260, 10)-(300, 50), black: not animated

Panel "Broken" (200 x 100, window kind 0, not a base panel):
  index 0  id 1  rectangle (10, 10)-(50, 50): vertical move with minimum = maximum (the only kind fails:
                 nothing usable, the object is unbound)
  index 1  id 40 rectangle (60, 10)-(90, 40): linked, but its id lies beyond the binding table
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "projgen"))

import animations as anim  # noqa: E402
import objects as ob  # noqa: E402
import panels as pn  # noqa: E402


def solid(r, g, b):
    return ob.brush(ob.color(r, g, b), style=1)


def black_pen(width=1):
    return ob.pen(ob.color(0, 0, 0), width=width)


def null_pen():
    return ob.pen(ob.color(0, 0, 0), style=3)


def view_panel():
    objects = [
        ob.rectangle_ex(10, 10, 50, 50, object_id=1, brush=solid(255, 0, 0), pen=black_pen()),
        ob.rectangle_ex(100, 10, 140, 50, object_id=2, brush=solid(0, 0, 255), pen=black_pen()),
        ob.rectangle_ex(200, 100, 240, 140, object_id=3, brush=solid(0, 255, 0), pen=black_pen()),
        ob.rectangle_ex(60, 150, 120, 200, object_id=4, brush=solid(255, 255, 255), pen=null_pen()),
        ob.rectangle_ex(150, 150, 190, 190, object_id=5, brush=solid(255, 255, 0), pen=black_pen()),
        ob.text(10, 210, 10, 210, object_id=6, value="Hello"),
        ob.rectangle_ex(260, 10, 300, 50, object_id=0, brush=solid(0, 0, 0), pen=black_pen()),
    ]
    move = pn.record(1, name="Mover")
    anim.set_kind(move, 1, "Move", distance=100, minimum=0.0, maximum=100.0)
    fill = pn.record(2)
    anim.set_kind(fill, 10, "Color", mode=1, entries=[(50.0, 0x0000FF), (1e300, 0x00FF00)])
    visible = pn.record(3)
    anim.set_kind(visible, 14, "Show")
    height = pn.record(4)
    anim.set_kind(height, 6, "Level", anchor=2, percent_min=0, percent_max=100, minimum=0.0, maximum=100.0,
                  bar_color=0x404040)
    always = anim.record(5, always_redraw=1)
    text = pn.record(6)
    anim.set_kind(text, 2, "Shift", distance=50, minimum=0.0, maximum=100.0)
    records = [move, fill, visible, height, always, text]
    links = [(i, [i]) for i in range(6)]
    return pn.panel("View", objects, records=records, links=links, left=0, top=0, width=320, height=240,
                    title_bar=0, border=0, kind=1, background=solid(192, 192, 192))


def broken_panel():
    objects = [
        ob.rectangle_ex(10, 10, 50, 50, object_id=1, brush=solid(255, 0, 0)),
        ob.rectangle_ex(60, 10, 90, 40, object_id=40, brush=solid(0, 0, 255)),
    ]
    move = pn.record(1)
    anim.set_kind(move, 1, "Move", distance=100, minimum=5.0, maximum=5.0)
    return pn.panel("Broken", objects, records=[move], links=[(0, [0]), (1, [1])], left=0, top=0, width=200,
                    height=100, title_bar=0, border=0, kind=0, background=solid(192, 192, 192))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir", metavar="OUT_DIR")
    parser.parse_args(argv[1:])
    os.makedirs(argv[1], exist_ok=True)
    for name, panel in (("View.txt", view_panel()), ("Broken.txt", broken_panel())):
        with open(os.path.join(argv[1], name), "wb") as f:
            f.write(pn.encode(panel, "txt"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
