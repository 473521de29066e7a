#!/usr/bin/env python3
"""The panel shot of a historical trend in playback: the demo HMI project (tools/projgen demo-project) below
OUT/root, whose panel "History" shows a historical trend of Tank_Level over the data log, and one day of that
log written by tools/datalog into the project's history folder: Tank_Level once a second from 14:00:00 UTC on
19 December 2016, SAMPLES records, each value on a triangle between 10 and 90 (10 + 0.8 x (k mod 200) rising,
then falling again over the next 100 seconds). OUT/samples.txt lists the records ("TIME VALUE", the UTC
seconds and the value as the day file holds it), oldest first, for the test's pixel rules.

Usage: make_history_shot.py OUT
"""
import argparse
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools", "datalog"))
import datalog  # noqa: E402

DAY = (2016, 12, 19)
FIRST = (14, 0, 0)
SAMPLES = 300
TAG = "Tank_Level"
# The project's history folder below the panel root (the default folder of the project "Demo Project").
HISTORY = os.path.join("qzVantorRuntime", "Project", "WebRoot", "History", "Demo Project")


def value(k):
    step = k % 200
    return 10.0 + 0.8 * (step if step < 100 else 200 - step)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out", help="the folder to write root/ and samples.txt into")
    out = parser.parse_args(argv[1:]).out
    root = os.path.join(out, "root")
    subprocess.run([sys.executable, "-B", os.path.join(SOURCE, "tools", "projgen", "gen_project.py"), "demo-project",
                    root], check=True, stdout=subprocess.DEVNULL)
    folder = os.path.join(root, HISTORY)
    os.makedirs(folder, exist_ok=True)
    day = datalog.Day()
    t0 = datalog.utc_of(*DAY, *FIRST)
    lines = []
    for k in range(SAMPLES):
        day.append(0, datalog.stored_time(t0 + k), value(k))
        # The value as the file's single float holds it.
        stored = struct.unpack("<f", struct.pack("<f", value(k)))[0]
        lines.append("%d %.9g" % (t0 + k, stored))
    stem = os.path.join(folder, datalog.day_name(*DAY))
    with open(stem + ".DAT", "wb") as f:
        f.write(day.data_bytes())
    with open(stem + ".DAX", "wb") as f:
        f.write(day.index_bytes())
    with open(os.path.join(folder, "DATABASE.LOG"), "wb") as f:
        f.write(datalog.encode_catalogue([(TAG, 0, 1, "")]))
    with open(os.path.join(out, "samples.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
