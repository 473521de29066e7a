#!/usr/bin/env python3
"""Writes the HMI project of the web extensions' end-to-end tests below a panel root, with tools/projgen.

The skeleton project (security off, I/O simulated, web clients allowed to write unless --no-web-writes)
with four tags: Tank1 (analog 42.5 with level alarm limits, HiLmt 75), Pump (digital, on), Label (text
"hello") and Tank_Level (analog 55.5), and with --points N the analog tags Point000 ... (value = number).
Prints the project's folder.
"""
import argparse
import os
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("panel_root")
    parser.add_argument("--no-web-writes", action="store_true", help="the project does not let web clients write")
    parser.add_argument("--points", type=int, default=0, help="this many further analog tags Point000 ...")
    args = parser.parse_args()

    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, os.path.join(here, "..", "..", "..", "tools", "projgen"))
    import skeleton
    import tags as tg

    settings = ("security_off=1", "io_simulated=1", "web_access=%d" % (0 if args.no_web_writes else 1))
    folder = skeleton.write_skeleton(args.panel_root, app_settings=settings)
    points = [
        tg.make_tag("Tank1", value=42.5, alarm_flags=0x2, level=(10.0, 20.0, 75.0, 90.0)),
        tg.make_tag("Pump", data_type=0, value=1.0),
        tg.make_tag("Label", data_type=2, text_length=32, text="hello"),
        tg.make_tag("Tank_Level", value=55.5),
    ]
    points += [tg.make_tag("Point%03d" % i, value=float(i)) for i in range(args.points)]
    os.remove(os.path.join(folder, "Tags.txt"))
    tg.write_tags_file(folder, "bin", tg.file_items(304, 0, points))
    print(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
