"""The demo panel: the start-up panel of the demo HMI project (the README's run command), with its tags and
window list, and the whole demo HMI project in one step.

Sub-commands of gen_project.py:

  demo-panel PROJECT_DIR
        into the demo HMI project's folder (after `skeleton` and `devices-demo`):
          Tags.txt    the demo tags of devices-demo and the calculated tag Tank_Level
          Window.txt  one panel entry, Demo.txt (caption "Demo")
          Demo.txt    the demo panel (text form), opened at start-up
        prints the folder
  demo-project PANEL_ROOT [--project '\\Flash Storage\\DemoProject\\'] [--rate MS]
        the whole demo HMI project below PANEL_ROOT: the skeleton (kiosk mode, so that the main window and
        the panel cover the screen from its origin; security off, so that another process may close
        Runtime), Project.txt naming it, the devices and tags of devices-demo and the demo panel; prints the
        project's host folder
  demo-layout
        the panel's areas as the end-to-end tests read them (see AREAS), one "NAME L T R B" line each
        (right and bottom excluded), "background RRGGBB" and "ink RRGGBB" (the colour of the texts)

The panel "Demo" (800 x 600, no title bar, no border, at the screen's origin), background light grey:
  counter   the value display of ScanCount (the controller's scan counter, #ScanCount) in large digits
  level     a tank: a white frame with a blue bar inside filled from the bottom by Tank_Level (0..100 %),
            and the level in percent below it. Tank_Level is a calculated tag that rises and falls with
            the scan counter: 100 - ABS(((ScanCount / 2) MOD 200) - 100), 0 -> 100 -> 0 every 400 scans
            (8 s at the demo controller's 20 ms scan)
  lamp      a round lamp whose fill colour follows the switch Run (the controller's Run): grey when off,
            green when on (a two-colour table)
  alarm     a box that blinks red (fast blink of its fill colour) while Tank_Level > 80
with a caption and a label for each. Each animated object is linked to itself, so that an update marks it
for redrawing; the level bar is linked to the tank too, which lies under it and must be drawn again where the
bar leaves its area.
"""

import os
import sys

import devices
import objects as ob
import panels as pn
import skeleton
import tags as tg

COMMANDS = ("demo-panel", "demo-project", "demo-layout")

PANEL_NAME = "Demo"
PANEL_FILE = "Demo.txt"
DEFAULT_PROJECT = "\\Flash Storage\\DemoProject\\"
WIDTH, HEIGHT = 800, 600

BACKGROUND = (226, 230, 236)
INK = (20, 28, 40)
WHITE, BLUE, GREY, GREEN, RED, BOX_GREY = (255, 255, 255), (30, 90, 200), (72, 72, 72), (0, 200, 0), \
    (240, 32, 32), (170, 170, 170)

# The calculated level tag: rises and falls with the controller's scan counter.
LEVEL_TAG = "Tank_Level"
LEVEL_EXPRESSION = "100 - ABS(((ScanCount / 2) MOD 200) - 100)"
ALARM_LIMIT = 80
COUNTER_TAG = "ScanCount"
SWITCH_TAG = "Run"

# Object ids (the animation records name them) and rectangles (left, top, right, bottom) in panel pixels.
TITLE, COUNTER_LABEL, COUNTER, LEVEL_LABEL, TANK, LEVEL_BAR, LEVEL_VALUE, LAMP_LABEL, LAMP, ALARM_LABEL, \
    ALARM = range(1, 12)
TITLE_RECT = (24, 16, 600, 52)
COUNTER_LABEL_RECT = (40, 90, 320, 114)
COUNTER_RECT = (40, 124, 340, 180)
LEVEL_LABEL_RECT = (380, 90, 540, 114)
TANK_RECT = (380, 124, 460, 444)
LEVEL_BAR_RECT = (382, 126, 458, 442)
LEVEL_VALUE_RECT = (380, 452, 500, 478)
LAMP_LABEL_RECT = (580, 90, 760, 114)
LAMP_RECT = (600, 124, 680, 204)
ALARM_LABEL_RECT = (560, 250, 780, 274)
ALARM_RECT = (580, 284, 700, 344)

# Lamp colours by the switch's value: below 0.5 off, else on.
LAMP_TABLE = [(0.5, GREY), (1.0e9, GREEN)]

# Areas of the screen for the end-to-end tests (the panel lies at the screen's origin):
#   counter  where the counter's digits are drawn: differs as the count goes on
#   still    areas where nothing animates: the caption and the labels with the background around them
AREAS = {
    "counter": COUNTER_RECT,
    "still_title": TITLE_RECT,
    "still_counter_label": COUNTER_LABEL_RECT,
    "still_lamp_label": LAMP_LABEL_RECT,
    "still_bottom_left": (0, 500, 360, 600),
}


def rgb_int(c):
    return (c[0] << 16) | (c[1] << 8) | c[2]


def solid(c):
    return ob.brush(ob.color(*c), style=1)


def outline(c=INK, width=1):
    return ob.pen(ob.color(*c), width=width, style=1)


def label(rect, object_id, value, height=18):
    return ob.text(*rect, object_id=object_id, version=307, value=value,
                   font=ob.font_ex("Arial", ob.color(*INK), height=height),
                   box=(rect[2] - rect[0], rect[3] - rect[1]))


def demo_objects():
    """The panel's objects in drawing order (their indexes in the root group count from 0)."""
    return [
        label(TITLE_RECT, TITLE, "Demo panel: values of the controller", height=26),
        label(COUNTER_LABEL_RECT, COUNTER_LABEL, "Scan count (#ScanCount)"),
        label(COUNTER_RECT, COUNTER, "$$$$$$$$$$", height=44),
        label(LEVEL_LABEL_RECT, LEVEL_LABEL, "Tank level"),
        ob.rectangle_ex(*TANK_RECT, object_id=TANK, pen=outline(), brush=solid(WHITE)),
        ob.rectangle_ex(*LEVEL_BAR_RECT, object_id=LEVEL_BAR, pen=outline(BLUE), brush=solid(BLUE)),
        label(LEVEL_VALUE_RECT, LEVEL_VALUE, "$$$%"),
        label(LAMP_LABEL_RECT, LAMP_LABEL, "Run switch"),
        ob.ellipse(*LAMP_RECT, object_id=LAMP, pen=outline(), brush=solid(GREY)),
        label(ALARM_LABEL_RECT, ALARM_LABEL, "High level (above %d %%)" % ALARM_LIMIT),
        ob.rectangle_ex(*ALARM_RECT, object_id=ALARM, pen=outline(), brush=solid(BOX_GREY)),
    ]


def demo_records():
    import animations as anim

    counter = pn.record(COUNTER)
    anim.set_kind(counter, 12, COUNTER_TAG, format_kind=1, format=0, width=10, decimals=0, entry=0)
    bar = pn.record(LEVEL_BAR)
    anim.set_kind(bar, 4, LEVEL_TAG, anchor=2, percent_min=0, percent_max=100, minimum=0.0, maximum=100.0)
    level = pn.record(LEVEL_VALUE)
    anim.set_kind(level, 12, LEVEL_TAG, format_kind=1, format=0, width=3, decimals=0, entry=0)
    lamp = pn.record(LAMP)
    anim.set_kind(lamp, 10, SWITCH_TAG, mode=0, entries=[(limit, rgb_int(c)) for limit, c in LAMP_TABLE])
    alarm = pn.record(ALARM)
    anim.set_kind(alarm, 13, "%s > %d" % (LEVEL_TAG, ALARM_LIMIT), rate=1, mode=1, color=rgb_int(RED))
    return [counter, bar, level, lamp, alarm]


def demo_panel():
    objs = demo_objects()
    ids = [o["id"] for o in objs]
    animated = (COUNTER, LEVEL_BAR, LEVEL_VALUE, LAMP, ALARM)
    # Objects marked for redrawing with each animated object: itself, and for the level bar the tank under it
    # (drawn first, in panel order), whose white inside shows again where the bar falls.
    under = {LEVEL_BAR: [TANK]}
    links = [(ids.index(i), [ids.index(u) for u in under.get(i, [])] + [ids.index(i)]) for i in animated]
    return pn.panel(PANEL_NAME, objs, records=demo_records(), links=links, height=HEIGHT, width=WIDTH,
                    title_bar=0, border=0, kind=0, startup=1,
                    mapping=ob.mapping(0, 1, (0, 0, WIDTH, HEIGHT), (0, 0, WIDTH, HEIGHT), 1, (100, 100)),
                    background=solid(BACKGROUND))


def demo_tags():
    """The tags of devices-demo and the calculated level tag."""
    return devices.demo_tags() + [
        tg.make_tag(LEVEL_TAG, data_type=1, kind=0, address=LEVEL_EXPRESSION,
                    description="tank level (0..100 %) that follows the controller's scan counter"),
    ]


def write_demo_panel(folder):
    """Tags.txt, Window.txt and the panel file into the demo project's folder. Returns the folder."""
    import gen_project as gp

    os.makedirs(folder, exist_ok=True)
    for stale in ("Tags.bin", "Window.bin"):
        if os.path.exists(os.path.join(folder, stale)):
            os.remove(os.path.join(folder, stale))
    tg.write_tags_file(folder, "txt", tg.file_items(304, 0, demo_tags(), form="txt"))
    with open(os.path.join(folder, "Window.txt"), "wb") as f:
        f.write(gp.write_text_items(skeleton.window_items(skeleton.WINDOW_VERSION, 0,
                                                          [(PANEL_FILE, PANEL_NAME)], [])))
    with open(os.path.join(folder, PANEL_FILE), "wb") as f:
        f.write(pn.encode(demo_panel(), "txt"))
    return folder


def write_demo_project(panel_root, project=DEFAULT_PROJECT, rate=200):
    """The whole demo HMI project below panel_root. Returns the project's host folder."""
    folder = skeleton.write_skeleton(panel_root, project=project, project_id="Demo Project",
                                     app_settings=["security_off=1", "kiosk=1"])
    devices.write_demo(folder, rate)
    return write_demo_panel(folder)


def layout_lines():
    lines = ["%s %d %d %d %d" % ((name,) + tuple(rect)) for name, rect in AREAS.items()]
    lines.append("background %02X%02X%02X" % BACKGROUND)
    lines.append("ink %02X%02X%02X" % INK)
    return lines


# ---- Command line ----------------------------------------------------------------------------------------
def add_commands(sub):
    p = sub.add_parser("demo-panel", help="the demo panel, its tags and window list in the demo project")
    p.add_argument("out_dir")
    p = sub.add_parser("demo-project", help="the whole demo HMI project below a panel root")
    p.add_argument("panel_root")
    p.add_argument("--project", default=DEFAULT_PROJECT, help="project folder as a panel path")
    p.add_argument("--rate", type=int, default=200, help="the device's scan rate in ms (default %(default)s)")
    sub.add_parser("demo-layout", help="the demo panel's areas for the end-to-end tests")


def handles(command):
    return command in COMMANDS


def run(args):
    if args.command == "demo-panel":
        print(write_demo_panel(args.out_dir))
    elif args.command == "demo-project":
        print(write_demo_project(args.panel_root, args.project, args.rate))
    else:
        print("\n".join(layout_lines()))
    return 0


if __name__ == "__main__":
    sys.stderr.write("use gen_project.py demo-panel / demo-project / demo-layout\n")
    sys.exit(2)
