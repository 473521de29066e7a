"""The project of the panel list dialog's tests with the real main window: the skeleton project below a panel
root with four plain panels, written with tools/projgen's record writers.

  make_panel_list_project.py PANEL_ROOT

Project "\\Flash Storage\\QzProject\\" (kiosk mode):
  Tags.txt    the analog memory tag Level (a project runs only with tags)
  Window.txt  Main.txt, Alarms.txt, Service.txt, Test.txt
  Main, Alarms   plain child panels of access level 0
  Service        a plain child panel of access level 500
  _testpanel     the test panel's name in lower case (file Test.txt), access level 0
Each panel lies at (5, 5), 200 x 150, without title bar, grey, with one blue rectangle.
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "projgen"))

import objects as ob  # noqa: E402
import panels as pn  # noqa: E402
import skeleton  # noqa: E402
import tags as tg  # noqa: E402

# File, panel name, access level.
PANELS = (("Main.txt", "Main", 0), ("Alarms.txt", "Alarms", 0), ("Service.txt", "Service", 500),
          ("Test.txt", "_testpanel", 0))


def panel(name, level):
    blue = ob.brush(ob.color(0, 0, 255), style=1)
    grey = ob.brush(ob.color(192, 192, 192), style=1)
    return pn.panel(name, [ob.rectangle_ex(10, 10, 50, 40, object_id=0, brush=blue)], left=5, top=5, width=200,
                    height=150, title_bar=0, border=1, kind=0, access=level, background=grey)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("panel_root", metavar="PANEL_ROOT")
    parser.parse_args(argv[1:])
    folder = skeleton.write_skeleton(argv[1], app_settings=["kiosk=1"],
                                     panels=[(file, name) for file, name, _ in PANELS])
    tg.write_tags_file(folder, "txt", tg.file_items(300, 0, [tg.make_tag("Level", data_type=1, kind=0, value=0)],
                                                    form="txt"))
    for file, name, level in PANELS:
        with open(os.path.join(folder, file), "wb") as f:
            f.write(pn.encode(panel(name, level), "txt"))
    print(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
