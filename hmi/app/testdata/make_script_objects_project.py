"""The project of the host scripts' object model end to end: host scripts in VBScript that read and write tags
through their objects and call script functions through "Vantor", written with tools/projgen's record writers.

  make_script_objects_project.py PANEL_ROOT

Project "\\Flash Storage\\QzProject\\":
  Tags.txt      record version 304 (with the script word): the analog memory tags BOILER.LEVEL (script word
                set), BOILER.TEMP (script word 0: an object since BOILER is one) and SETPOINT[3] (script word
                set), the text tag ResultText (40 characters), all 0 or empty
  Window.txt    Main.txt: a plain child panel of access level 0
  APPSCR.TXT    the application's host scripts (host flag set), in this order:
                  HostObjects kind 1, period 200 ms:
                    level = BOILER.Element("LEVEL").Value
                    SETPOINT.Index(3).Value = level * 2
                    BOILER.Element("TEMP").Value = level + 1
                    Vantor.StringFromNum "ResultText", level, -2, 2
                  NoLibrary   kind 0: Vantor.dbConnect "plant" (a function of a library the panel lacks)
  App.txt       security off, the I/O simulated, the script host on
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "projgen"))
sys.path.insert(0, HERE)

import make_frame_scripts_project as frame  # noqa: E402
import panels as pn  # noqa: E402
import scripts as sc  # noqa: E402
import skeleton  # noqa: E402
import tags as tg  # noqa: E402

TAG_FILE_VERSION = 304  # the first with the script word
HOST_OBJECTS = ("Dim level\r\n"
                "level = BOILER.Element(\"LEVEL\").Value\r\n"
                "SETPOINT.Index(3).Value = level * 2\r\n"
                "BOILER.Element(\"TEMP\").Value = level + 1\r\n"
                "Vantor.StringFromNum \"ResultText\", level, -2, 2\r\n")
NO_LIBRARY = "Vantor.dbConnect \"plant\"\r\n"


def project_tags():
    return [
        tg.make_tag("BOILER.LEVEL", data_type=1, kind=0, value=0, script_object=1),
        tg.make_tag("BOILER.TEMP", data_type=1, kind=0, value=0),
        tg.make_tag("SETPOINT[3]", data_type=1, kind=0, value=0, script_object=1),
        tg.make_tag("ResultText", data_type=2, kind=0, text_length=40),
    ]


def application_scripts():
    return [
        sc.definition(name="HostObjects", kind=1, period=200, host_flag=1, body=HOST_OBJECTS),
        sc.definition(name="NoLibrary", kind=0, period=0, host_flag=1, body=NO_LIBRARY),
    ]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("panel_root", metavar="PANEL_ROOT")
    args = parser.parse_args(argv[1:])
    folder = skeleton.write_skeleton(args.panel_root, panels=[("Main.txt", "Main")],
                                     app_settings=("security_off=1", "io_simulated=1", "script_host=1"))
    tg.write_tags_file(folder, "txt", tg.file_items(TAG_FILE_VERSION, 0, project_tags(), form="txt"))
    with open(os.path.join(folder, "Main.txt"), "wb") as f:
        f.write(pn.encode(frame.panel("Main"), "txt"))
    sc.write_scripts(folder, sc.APPLICATION_FILE + ".TXT", application_scripts())
    print(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
