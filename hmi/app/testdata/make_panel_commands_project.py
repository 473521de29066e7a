"""The project of the panel window's snapshot, printing and closing tests, written with tools/projgen's record
writers.

  make_panel_commands_project.py PANEL_ROOT [--mail-and-shots]

Project "\\Flash Storage\\QzProject\\" (kiosk mode: the main window covers the screen from its origin):
  Tags.txt    the analog memory tag Level, initial value 50
  Window.txt  Shot.txt
  Shot        plain child panel at (0, 0), 640 x 480, no title bar, no border; grey background
                id 1  rectangle (20, 20)-(200, 120), red: vertical move by Level, 100 pixels over 0..100
                      (its top is 20 + trunc(Level)); linked to itself
                      rectangle (300, 50)-(500, 300), blue; rectangle (100, 300)-(400, 460), green;
                      rectangle (600, 400)-(640, 480), white, in the bottom-right corner
  with --mail-and-shots also (for Runtime: security off, the I/O simulated), the analog memory tags
  MailStatus (value 0), Shots (0), MailStart, JpgResult, GifResult and DotResult (value -5), and
  APPSCR.TXT  the application's scripts:
                Mail   kind 0: MailStart := SendEmail MailStatus, "127.0.0.1", "ops@plant.example",
                               "panel@plant.example", "Shift report", "See the file.", "report.csv"
                Shots  kind 1, period 500 ms, once (Shots 0 becomes 1): JpgResult, GifResult and DotResult
                       := PanelToJpeg Shot with "shot.JPG", "shot.gif" and "shot"
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "projgen"))

import animations as anim  # noqa: E402
import objects as ob  # noqa: E402
import panels as pn  # noqa: E402
import scripts as sc  # noqa: E402
import skeleton  # noqa: E402
import tags as tg  # noqa: E402

GREY = (192, 192, 192)


def solid(c):
    return ob.brush(ob.color(*c), style=1)


def box(left, top, right, bottom, oid, colour):
    return ob.rectangle_ex(left, top, right, bottom, object_id=oid, brush=solid(colour))


def shot_panel():
    record = pn.record(1)
    anim.set_kind(record, 1, "Level", distance=100, minimum=0.0, maximum=100.0)
    objects = [box(20, 20, 200, 120, 1, (255, 0, 0)), box(300, 50, 500, 300, 0, (0, 0, 255)),
               box(100, 300, 400, 460, 0, (0, 255, 0)), box(600, 400, 640, 480, 0, (255, 255, 255))]
    return pn.panel("Shot", objects, records=[record], links=[(0, [0])], left=0, top=0, width=640, height=480,
                    title_bar=0, border=0, kind=0, background=solid(GREY))


MAIL_AND_SHOT_TAGS = (("MailStatus", 0), ("MailStart", -5), ("Shots", 0), ("JpgResult", -5), ("GifResult", -5),
                      ("DotResult", -5))


def mail_and_shot_scripts():
    mail = ('MailStart := SendEmail MailStatus, "127.0.0.1", "ops@plant.example", "panel@plant.example", '
            '"Shift report", "See the file.", "report.csv"\r\n')
    shots = ("IF Shots = 0\r\nShots := 1\r\n"
             'JpgResult := PanelToJpeg Shot, "shot.JPG"\r\nGifResult := PanelToJpeg Shot, "shot.gif"\r\n'
             'DotResult := PanelToJpeg Shot, "shot"\r\nENDIF\r\n')
    return [sc.definition(name="Mail", kind=0, period=0, body=mail),
            sc.definition(name="Shots", kind=1, period=500, body=shots)]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("panel_root", metavar="PANEL_ROOT")
    parser.add_argument("--mail-and-shots", action="store_true",
                        help="also the application's SendEmail and PanelToJpeg scripts and their tags")
    args = parser.parse_args(argv[1:])
    settings = ["kiosk=1"] + (["security_off=1", "io_simulated=1"] if args.mail_and_shots else [])
    folder = skeleton.write_skeleton(args.panel_root, app_settings=settings, panels=[("Shot.txt", "Shot")])
    tags = [tg.make_tag("Level", data_type=1, kind=0, value=50)]
    if args.mail_and_shots:
        tags += [tg.make_tag(name, data_type=1, kind=0, value=value) for name, value in MAIL_AND_SHOT_TAGS]
        sc.write_scripts(folder, sc.APPLICATION_FILE + ".TXT", mail_and_shot_scripts())
    tg.write_tags_file(folder, "txt", tg.file_items(300, 0, tags, form="txt"))
    with open(os.path.join(folder, "Shot.txt"), "wb") as f:
        f.write(pn.encode(shot_panel(), "txt"))
    print(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
