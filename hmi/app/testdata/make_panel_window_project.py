"""The project of the panel window's tests: the skeleton project below a panel root with one analog memory
tag and three panels, written with tools/projgen's record writers.

  make_panel_window_project.py PANEL_ROOT [--pictures] [--list-boxes] [--alarm-display] [--activex]

Project "\\Flash Storage\\QzProject\\" (kiosk mode: the main window covers the screen from its origin):
  Tags.txt    the analog memory tag Level, initial value 50
  Window.txt  Mover.txt, Popup.txt, Faulty.txt
  Mover       plain child panel at (5, 5), 200 x 150, no title bar, a border; grey background
                id 1  rectangle (20, 20)-(60, 50), red: vertical move by Level, 100 pixels over 0..100,
                      so its top is 20 + trunc(Level); linked to itself
                id 2  rectangle (100, 20)-(140, 50), blue, not animated
  Popup       pop-up panel at (10, 20), 120 x 80, title option A set, a border; one blue rectangle
  Faulty      plain child panel at (0, 0), 200 x 150: two objects whose vertical move names the unknown
              tag Nope (validation fails) and one moved by Level (valid); each linked to itself
With --pictures, a fourth panel and two pictures (24-bit BMP files of 32 x 16 pixels, the left half of one
colour and the right half of another):
  Picture     plain child panel at (5, 5), 200 x 150, no title bar, a border; grey background
                id 1  image (20, 20)-(52, 36) of Pictures\First.bmp (red | green), its record named "Pic"
                      and set to redraw always (nothing to validate); linked to itself
  Pictures\First.bmp   red | green;  Pictures\Second.bmp   blue | yellow
With --list-boxes, the analog memory tag Choice (initial value 9), the text memory tag Picked (80 characters,
initially "none") and a panel of list and combo boxes, all
with the column separator "|", in its control list:
  Boxes       plain child panel at (5, 5), 400 x 300, no title bar, a border; grey background
                "Cols"   list box (10, 10)-(190, 110) with tab stops 40 and 80, the tag Choice, unsorted,
                         items in columns (a TAB between): Apple red (data 1), Banana yellow (2), Cherry red
                         (3); item 0 selected
                "Plain"  list box (200, 10)-(390, 110) without tab stops or tag, items Apple|red (1),
                         Banana|yellow (2) and a text of 600 characters (3: LONG_ITEM); none selected
                "Combo"  combo box (10, 150)-(190, 170) with a tab stop (a combo box has no columns), items
                         Low|1 (10), High|2 (20); item 1 selected
  and below the panel root the folder "\Flash Storage\Files" with the files a.dat and b.txt and the
  folder c.dat (the directory fill of a list box adds files only).
With --alarm-display, a panel with one alarm display in its alarm-display list:
  Alarms      plain child panel at (5, 5), 400 x 300, no title bar, a border; grey background
                "Shown"  alarm display (10, 10)-(390, 290) of all groups (group ""), in alarm-list mode
With --activex, the memory tags AxDigital (digital), AxAnalog (analog) and AxText (text, 40 characters) and
a panel of ActiveX placeholders in its ActiveX list:
  Controls    plain child panel at (5, 5), 400 x 300, no title bar, a border; grey background
                "Gauge1"   placeholder (10, 10)-(210, 110) of "QzTest.Gauge.1" (the test control), bordered
                "Nothing"  placeholder (10, 150)-(110, 200) of "QzTest.Missing" (registered nowhere)
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "projgen"))

import animations as anim  # noqa: E402
import bmp  # noqa: E402
import objects as ob  # noqa: E402
import panels as pn  # noqa: E402
import skeleton  # noqa: E402
import tags as tg  # noqa: E402

RED = (255, 0, 0)
BLUE = (0, 0, 255)
GREY = (192, 192, 192)
GREEN = (0, 255, 0)
YELLOW = (255, 255, 0)
PICTURES = {"First": (RED, GREEN), "Second": (BLUE, YELLOW)}
PICTURE_SIZE = (32, 16)


def solid(c):
    return ob.brush(ob.color(*c), style=1)


def box(left, top, right, bottom, oid, colour):
    return ob.rectangle_ex(left, top, right, bottom, object_id=oid, brush=solid(colour))


def move_record(oid, expr):
    rec = pn.record(oid)
    anim.set_kind(rec, 1, expr, distance=100, minimum=0.0, maximum=100.0)
    return rec


def panels():
    mover = pn.panel("Mover", [box(20, 20, 60, 50, 1, RED), box(100, 20, 140, 50, 2, BLUE)],
                     records=[move_record(1, "Level")], links=[(0, [0])],
                     left=5, top=5, width=200, height=150, title_bar=0, border=1, kind=0,
                     background=solid(GREY))
    popup = pn.panel("Popup", [box(10, 10, 50, 40, 0, BLUE)], left=10, top=20, width=120, height=80,
                     title_bar=0, option_a=1, border=1, kind=2, background=solid(GREY))
    faulty = pn.panel("Faulty", [box(10, 10, 40, 40, 1, RED), box(50, 10, 80, 40, 2, RED),
                                 box(90, 10, 120, 40, 3, BLUE)],
                      records=[move_record(1, "Nope"), move_record(2, "Nope"), move_record(3, "Level")],
                      links=[(0, [0]), (1, [1]), (2, [2])], left=0, top=0, width=200, height=150, title_bar=0,
                      border=1, kind=0, background=solid(GREY))
    return {"Mover": mover, "Popup": popup, "Faulty": faulty}


def picture_panel():
    w, h = PICTURE_SIZE
    image = ob.image(20, 20, 20 + w, 20 + h, 1, "Pictures\\First.bmp", width=w, height=h)
    return pn.panel("Picture", [image], records=[anim.record(1, name="Pic", always_redraw=1)], links=[(0, [0])],
                    left=5, top=5, width=200, height=150, title_bar=0, border=1, kind=0, background=solid(GREY))


LONG_ITEM = "".join(chr(ord("a") + i % 26) for i in range(600))


def list_box_panel():
    sep = ord("|")
    cols = ob.list_box(10, 10, 190, 110, [("Apple\tred", 1), ("Banana\tyellow", 2), ("Cherry\tred", 3)], 1,
                       name="Cols", tag="Choice", separator=sep, tab_stops=[40, 80], selected=0)
    plain = ob.list_box(200, 10, 390, 110, [("Apple|red", 1), ("Banana|yellow", 2), (LONG_ITEM, 3)], 2,
                        name="Plain", separator=sep, selected=-1)
    combo = ob.combo_box(10, 150, 190, 170, [("Low|1", 10), ("High|2", 20)], 3, name="Combo", separator=sep,
                         tab_stops=[16], selected=1)
    # Each entry of the control list takes its object out of the root group: the next is then the first.
    return pn.panel("Boxes", [cols, plain, combo], lists=[[], [], [0, 0, 0]], left=5, top=5, width=400,
                    height=300, title_bar=0, border=1, kind=0, background=solid(GREY))


def alarm_display_panel():
    shown = ob.alarm_display(10, 10, 390, 290, name="Shown", group="", object_id=1, list_mode=1)
    return pn.panel("Alarms", [shown], lists=[[], [0]], left=5, top=5, width=400, height=300, title_bar=0,
                    border=1, kind=0, background=solid(GREY))


def activex_panel():
    gauge = ob.activex(10, 10, 210, 110, 1, control="Gauge1", host="QzTest.Gauge.1", file_name="Gauge1.dat",
                       bordered=1)
    nothing = ob.activex(10, 150, 110, 200, 2, control="Nothing", host="QzTest.Missing")
    # Each entry of the ActiveX list takes its object out of the root group: the next is then the first.
    return pn.panel("Controls", [gauge, nothing], lists=[[], [], [], [0, 0]], left=5, top=5, width=400,
                    height=300, title_bar=0, border=1, kind=0, background=solid(GREY))


def write_directory_files(root):
    files = os.path.join(root, "Flash Storage", "Files")
    os.makedirs(os.path.join(files, "c.dat"), exist_ok=True)
    for name in ("a.dat", "b.txt"):
        with open(os.path.join(files, name), "wb") as f:
            f.write(b"x")


def write_pictures(folder):
    os.makedirs(os.path.join(folder, "Pictures"), exist_ok=True)
    w, h = PICTURE_SIZE
    for name, (left, right) in PICTURES.items():
        rows = [[left if x < w // 2 else right for x in range(w)] for _ in range(h)]
        with open(os.path.join(folder, "Pictures", name + ".bmp"), "wb") as f:
            f.write(bmp.encode(rows, 24))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("panel_root", metavar="PANEL_ROOT")
    parser.add_argument("--pictures", action="store_true", help="with the picture panel")
    parser.add_argument("--list-boxes", action="store_true", help="with the list box panel")
    parser.add_argument("--alarm-display", action="store_true", help="with the alarm display panel")
    parser.add_argument("--activex", action="store_true", help="with the ActiveX panel")
    arguments = parser.parse_args(argv[1:])
    options = {option for option, given in (("--pictures", arguments.pictures),
                                            ("--list-boxes", arguments.list_boxes),
                                            ("--alarm-display", arguments.alarm_display),
                                            ("--activex", arguments.activex)) if given}
    all_panels = panels()
    if "--pictures" in options:
        all_panels["Picture"] = picture_panel()
    tags = [tg.make_tag("Level", data_type=1, kind=0, value=50)]
    if "--list-boxes" in options:
        all_panels["Boxes"] = list_box_panel()
        tags.append(tg.make_tag("Choice", data_type=1, kind=0, value=9))
        tags.append(tg.make_tag("Picked", data_type=2, kind=0, text_length=80, text="none"))
    if "--alarm-display" in options:
        all_panels["Alarms"] = alarm_display_panel()
    if "--activex" in options:
        all_panels["Controls"] = activex_panel()
        tags += [tg.make_tag("AxDigital", data_type=0, kind=0), tg.make_tag("AxAnalog", data_type=1, kind=0),
                 tg.make_tag("AxText", data_type=2, kind=0, text_length=40)]
    folder = skeleton.write_skeleton(argv[1], app_settings=["kiosk=1"],
                                     panels=[(name + ".txt", name) for name in all_panels])
    tg.write_tags_file(folder, "txt", tg.file_items(300, 0, tags, form="txt"))
    for name, p in all_panels.items():
        with open(os.path.join(folder, name + ".txt"), "wb") as f:
            f.write(pn.encode(p, "txt"))
    if "Picture" in all_panels:
        write_pictures(folder)
    if "Boxes" in all_panels:
        write_directory_files(argv[1])
    print(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
