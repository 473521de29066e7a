"""The tag file of the tag objects' tests, written with tools/projgen's record writers.

  make_variables_tags.py OUT_DIR

OUT_DIR/Tags.txt (version 300), memory tags:
  Pump   digital, on                 Valve  digital, off
  Level  analog 42.5 with level limits LoLo 5.5, Lo 10.25, Hi 80.5, HiHi 95.75
  Word   analog holding whole numbers (file type 3), 0
  Label  text of 40 characters, "idle"
  Note   text of 600 characters, holding 600 times "n"
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "projgen"))


def tags(tg):
    return [
        tg.make_tag("Pump", data_type=0, value=1.0),
        tg.make_tag("Valve", data_type=0, value=0.0),
        tg.make_tag("Level", value=42.5, alarm_flags=0x2, alarm_deadband=0.5, level=(5.5, 10.25, 80.5, 95.75)),
        tg.make_tag("Word", data_type=3, value=0.0),
        tg.make_tag("Label", data_type=2, text_length=40, text="idle"),
        tg.make_tag("Note", data_type=2, text_length=600, text="n" * 600),
    ]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir", metavar="OUT_DIR")
    args = parser.parse_args(argv[1:])
    import tags as tg  # noqa: E402 (after the arguments: --help needs no generator)

    os.makedirs(args.out_dir, exist_ok=True)
    tg.write_tags_file(args.out_dir, "txt", tg.file_items(300, 0, tags(tg), form="txt"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
