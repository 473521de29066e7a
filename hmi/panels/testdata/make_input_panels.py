"""The panel of the panel view's gesture and slider tests, written with tools/projgen's record writers.

  make_input_panels.py OUT_DIR      writes OUT_DIR/Input.txt

Panel "Input" (320 x 240, a base panel (window kind 1), grey background). Every animated object is linked to
itself; the expressions read the analog tags SliderX, SliderY, Jog and Lamp that the tests make:
  index 0  id 1  rectangle (40, 100)-(60, 120), red: horizontal position by SliderX, distance 200 over
                 0..100 (at SliderX = 40 it lies at (120, 100)-(140, 120))
  index 1  id 2  rectangle (10, 20)-(30, 40), blue: vertical position by SliderY, distance 200 over 0..100
  index 2  id 3  button (150, 180)-(210, 220), momentary, release tag "Jog": touch action 0 on Jog
  index 3  id 4  rectangle (250, 150)-(300, 200), green: touch action 0 on Lamp
  index 4  id 5  rectangle (100, 20)-(140, 60), yellow: vertical and horizontal position by SliderX
  index 5  id 0  rectangle (250, 20)-(300, 60), black: not animated
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "projgen"))

import animations as anim  # noqa: E402
import objects as ob  # noqa: E402
import panels as pn  # noqa: E402


def solid(r, g, b):
    return ob.brush(ob.color(r, g, b), style=1)


def black_pen():
    return ob.pen(ob.color(0, 0, 0), width=1)


def input_panel():
    objects = [
        ob.rectangle_ex(40, 100, 60, 120, object_id=1, brush=solid(255, 0, 0), pen=black_pen()),
        ob.rectangle_ex(10, 20, 30, 40, object_id=2, brush=solid(0, 0, 255), pen=black_pen()),
        ob.button(150, 180, 210, 220, object_id=3, caption="Jog", momentary=1, tag="Jog"),
        ob.rectangle_ex(250, 150, 300, 200, object_id=4, brush=solid(0, 255, 0), pen=black_pen()),
        ob.rectangle_ex(100, 20, 140, 60, object_id=5, brush=solid(255, 255, 0), pen=black_pen()),
        ob.rectangle_ex(250, 20, 300, 60, object_id=0, brush=solid(0, 0, 0), pen=black_pen()),
    ]
    horizontal = pn.record(1, name="SliderX")
    anim.set_kind(horizontal, 9, "SliderX", distance=200, minimum=0.0, maximum=100.0)
    vertical = pn.record(2, name="SliderY")
    anim.set_kind(vertical, 8, "SliderY", distance=200, minimum=0.0, maximum=100.0)
    button = pn.record(3, name="JogButton")
    anim.set_kind(button, 18, "Jog", action=0)
    lamp = pn.record(4, name="Lamp")
    anim.set_kind(lamp, 18, "Lamp", action=0)
    both = pn.record(5, name="Both")
    anim.set_kind(both, 8, "SliderX", distance=100, minimum=0.0, maximum=100.0)
    anim.set_kind(both, 9, "SliderX", distance=100, minimum=0.0, maximum=100.0)
    records = [horizontal, vertical, button, lamp, both]
    links = [(i, [i]) for i in range(5)]
    return pn.panel("Input", objects, records=records, links=links, left=0, top=0, width=320, height=240,
                    title_bar=0, border=0, kind=1, background=solid(192, 192, 192))


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    os.makedirs(argv[1], exist_ok=True)
    with open(os.path.join(argv[1], "Input.txt"), "wb") as f:
        f.write(pn.encode(input_panel(), "txt"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
