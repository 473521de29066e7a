"""The panel and project of the panel input tests: sliders, a momentary button and a touch target on one
panel, with gestures switched on.

  input_project.py panel OUT_DIR            writes OUT_DIR/Input.txt (the panel alone)
  input_project.py project PANEL_ROOT       writes the project under PANEL_ROOT at \\Flash Storage\\InputProject\\
  input_project.py project-no-gestures PANEL_ROOT   the same with the navigation (gestures) switch off

Panel "Input" (320 x 240, a base panel (window kind 1), grey background). Every animated object is linked to
itself; the expressions read the analog tags SliderX and SliderY (memory tags at 40) and the digital tags Jog
and Lamp (at 0):
  index 0  id 1  rectangle (40, 100)-(60, 120), red: horizontal position by SliderX, distance 200 over
                 0..100 (at SliderX = 40 it lies at (120, 100)-(140, 120))
  index 1  id 2  rectangle (10, 20)-(30, 40), blue: vertical position by SliderY, distance 200 over 0..100
                 (at 40: (10, 100)-(30, 120))
  index 2  id 3  button (150, 180)-(210, 220), momentary, release tag "Jog": touch action 0 on Jog
  index 3  id 4  rectangle (250, 150)-(300, 200), green: touch action 0 on Lamp
  index 4  id 5  rectangle (100, 20)-(140, 60), yellow: vertical and horizontal position by SliderX, distance
                 100 (at 40: (140, 60)-(180, 100))
  index 5  id 0  rectangle (250, 20)-(300, 60), black: not animated

The project (kiosk mode: the panel window lies at the screen's origin): Window.txt version 302 with the
navigation (gestures) switch on, the panels Input.txt and Next.txt (an empty panel "Next"), pages Next = 1 and
Input = 2 (so "Next" is the panel before "Input"); the digital tag "#Next_IsOpen" shows whether "Next" is open.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import animations as anim  # noqa: E402
import objects as ob  # noqa: E402
import panels as pn  # noqa: E402
import skeleton  # noqa: E402
import tags as tg  # noqa: E402

PROJECT = "\\Flash Storage\\InputProject\\"
INITIAL_VALUES = {"SliderX": 40.0, "SliderY": 40.0, "Jog": 0.0, "Lamp": 0.0, "#Next_IsOpen": 0.0}
DIGITAL = ("Jog", "Lamp", "#Next_IsOpen")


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


def next_panel():
    return pn.panel("Next", [], left=0, top=0, width=320, height=240, title_bar=0, border=0, kind=1,
                    background=solid(255, 255, 255))


def write_panel(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "Input.txt"), "wb") as f:
        f.write(pn.encode(input_panel(), "txt"))


def write_project(panel_root, gestures=True):
    """Returns the project's host folder."""
    folder = skeleton.write_skeleton(panel_root, project=PROJECT, project_id="Input Project",
                                     app_settings=["kiosk=1"], navigation=1 if gestures else 0,
                                     panels=[("Input.txt", "Input"), ("Next.txt", "Next")],
                                     pages=[("Next", "1"), ("Input", "2")])
    tags = [tg.make_tag(name, data_type=0 if name in DIGITAL else 1, kind=0, value=value)
            for name, value in INITIAL_VALUES.items()]
    tg.write_tags_file(folder, "txt", tg.file_items(300, 0, tags, form="txt"))
    write_panel(folder)
    with open(os.path.join(folder, "Next.txt"), "wb") as f:
        f.write(pn.encode(next_panel(), "txt"))
    return folder


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["panel", "project", "project-no-gestures"])
    parser.add_argument("folder", metavar="OUT_DIR|PANEL_ROOT")
    parser.parse_args(argv[1:])
    if argv[1] == "panel":
        write_panel(argv[2])
    else:
        write_project(argv[2], gestures=argv[1] == "project")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
