"""The seeded fixture of the animation validation: animation records written with the panel generator's
record writer (tools/projgen/animations.py), one per case, with what validation must make of each.

  make_validation_fixture.py OUT_DIR
writes OUT_DIR/records.bin (the records one after the other, 8-bit binary form) and OUT_DIR/cases.txt, one
block per record in the same order:

  case NAME RESULT
  on K1 K2 ...            the kinds still on afterwards ("on -" for none)
  log CATEGORY MESSAGE SUBJECT   one line per log entry, in order; SUBJECT "-" for none
  end

The expectations are written by hand from the rules of validation, not computed. The test's tag database
holds the analog tag "Level" and the digital tag "Pump"; "Nope" names no tag. The test installs a touch
script compiler that reports error 6191 on the first line holding "FAIL", and the lookup tables "Rows"
(rows by condition: "Level > 5", "Nope > 1") and "Values" (rows by value).
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "projgen"))

import animations as an  # noqa: E402

CASES = []


def case(name, result, on, logs, *kinds):
    """kinds: (kind, expr, params) triples set on a fresh record."""
    rec = an.record(len(CASES) + 1)
    for kind, expr, params in kinds:
        an.set_kind(rec, kind, expr, **params)
    CASES.append((name, result, on, logs, rec))


MOVE_OK = dict(distance=50, minimum=0.0, maximum=100.0)
FILL_OK = dict(percent_min=0, percent_max=100, minimum=0.0, maximum=100.0)


def build():
    # Moves: range, distance, compile.
    case("move_range_too_small", 2, [], [(6700, 6800, "Level")],
         (1, "Level", dict(distance=50, minimum=0.0, maximum=0.005)))
    case("move_range_at_limit", 0, [1], [], (1, "Level", dict(distance=50, minimum=0.0, maximum=0.01)))
    case("move_reversed_range", 2, [], [(6700, 6800, "Level")],
         (2, "Level", dict(distance=50, minimum=100.0, maximum=0.0)))
    case("move_distance", 1, [2], [(6700, 6800, "Level")],
         (1, "Level", dict(distance=-1, minimum=0.0, maximum=100.0)),
         (2, "Level", dict(distance=-2, minimum=0.0, maximum=100.0)))
    case("move_no_compile", 2, [], [(6700, 6800, "Nope")], (2, "Nope", MOVE_OK))
    # Fills.
    case("fill_percent", 1, [5], [(6701, 6800, "Level")],
         (4, "Level", dict(percent_min=40, percent_max=40, minimum=0.0, maximum=100.0)),
         (5, "Level", FILL_OK))
    case("fill_range_and_compile", 2, [], [(6701, 6800, "Level"), (6701, 6800, "Nope")],
         (4, "Level", dict(percent_min=0, percent_max=100, minimum=5.0, maximum=5.0)),
         (5, "Nope", FILL_OK))
    # Rotation.
    case("rotation_small_angle", 2, [], [(6702, 6800, "Level")], (3, "Level", dict(angle_min=0.0, angle_max=4.9)))
    case("rotation_reversed_angle", 0, [3], [], (3, "Level", dict(angle_min=10.0, angle_max=5.0)))
    case("rotation_range", 2, [], [(6702, 6800, "Level")],
         (3, "Level", dict(angle_min=0.0, angle_max=90.0, minimum=1.0, maximum=1.0)))
    # Positions: one analog tag, nothing else.
    case("position_not_single_tag", 1, [9], [(6703, 6800, "Level + 1")],
         (8, "Level + 1", MOVE_OK), (9, "Level", MOVE_OK))
    case("position_distance", 2, [], [(6703, 6800, "Level")],
         (9, "Level", dict(distance=1, minimum=0.0, maximum=100.0)))
    # Touch actions.
    case("touch_no_compile", 2, [], [(6704, 6800, "Nope")], (18, "Nope", dict(action=1)))
    case("touch_tag_ok", 0, [18], [], (18, "Pump", dict(action=2)))
    case("touch_no_script", 2, [], [(6705, 6801, None)], (18, "", dict(action=7)))
    case("touch_uncompiled_code", 0, [18], [], (18, "", dict(action=255, script="anything at all FAIL")))
    case("touch_script_ok", 0, [18], [], (18, "", dict(action=6, script="Level = 1\nPump = 0\n")))
    case("touch_script_fails", 2, [], [(6705, 6191, "FAIL here")],
         (18, "", dict(action=5, script="Level = 1\nPump = 0\nFAIL here\nLevel = 2\n")))
    case("touch_alarm_browser", 0, [18], [], (18, "Nope", dict(action=1, alarm_browser=1)))
    # Height and width.
    case("height_percent", 2, [], [(6706, 6800, "Level")],
         (6, "Level", dict(percent_min=10, percent_max=10, minimum=0.0, maximum=100.0)))
    case("width_no_compile", 2, [], [(6707, 6800, "Nope")], (7, "Nope", FILL_OK))
    # Colour tables.
    case("fill_colour_no_compile", 2, [], [(6707, 6800, "Nope")],
         (10, "Nope", dict(mode=0, entries=[(1.0, 0xFF0000), (2.0, 0x00FF00)])))
    case("fill_colour_limits_not_ascending", 0, [13], [(6707, 6806, "Level")],
         (10, "Level", dict(mode=1, entries=[(10.0, 1), (10.0, 2), (20.0, 3)])),
         (13, "Level", {}))
    case("line_colour_limits_only", 2, [], [(6708, 6806, "Level")],
         (11, "Level", dict(mode=2, entries=[(30.0, 1), (20.0, 2), (40.0, 3)])))
    case("line_colour_two_state", 0, [11], [], (11, "Level", dict(mode=0, entries=[(3.0, 1), (7.0, 2)])))
    # Value display.
    case("value_no_compile", 2, [], [(6709, 6800, "Nope")], (12, "Nope", dict(format_kind=1)))
    case("value_decimal_too_wide", 2, [], [(6709, 6807, "Level")],
         (12, "Level", dict(format_kind=1, width=30, decimals=2)))
    case("value_decimal_fits", 0, [12], [], (12, "Level", dict(format_kind=1, width=30, decimals=1)))
    case("value_binary_too_wide", 2, [], [(6709, 6807, "Level")],
         (12, "Level", dict(format_kind=1, format=0x30, width=33, decimals=0)))
    case("value_binary_fits", 0, [12], [], (12, "Level", dict(format_kind=1, format=0x30, width=32, decimals=5)))
    case("value_entry_range", 2, [], [(6709, 6805, "Level")],
         (12, "Level", dict(format_kind=1, entry=1, entry_min=10.0, entry_max=10.0)))
    case("value_on_off_texts", 0, [12], [], (12, "Pump", dict(format_kind=0, on_text="RUNNING", off_text="STOP")))
    # Text display.
    case("text_nothing_to_show", 2, [], [(6710, 6800, "Level")], (17, "Level", dict(texts=[])))
    case("text_no_compile", 2, [], [(6710, 6800, "Nope")], (17, "Nope", dict(texts=["A", "B"])))
    case("text_table_missing", 1, [17], [], (17, "Level", dict(texts=[], source=1, table_name="Missing")))
    case("text_table_row_fails", 1, [17], [(6710, 6800, "Nope > 1")],
         (17, "Level", dict(texts=[], source=1, table_name="Rows")))
    case("text_table_by_value", 0, [17], [], (17, "Level", dict(texts=[], source=1, table_name="Values")))
    # Blink, visibility, arc motion: the expression only.
    case("blink_visibility_arc", 2, [],
         [(6711, 6800, "Nope"), (6712, 6800, "Nope +"), (6711, 6800, "Nope * 2")],
         (13, "Nope", {}), (14, "Nope +", {}), (19, "Nope * 2", {}))
    case("expression_only_ok", 0, [13, 14, 19], [], (13, "Pump", {}), (14, "Level > 3", {}), (19, "Level", {}))
    # Records with nothing to check.
    case("reserved_only", 2, [], [(6713, 6802, None)], (15, "Level", {}), (16, "Level", {}))
    case("nothing_on", 2, [], [(6713, 6802, None)])


def main(out_dir):
    build()
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "records.bin"), "wb") as f:
        f.write(an.encode_records([c[4] for c in CASES], "bin"))
    lines = []
    for name, result, on, logs, _ in CASES:
        lines.append("case %s %d" % (name, result))
        lines.append("on " + (" ".join(str(k) for k in on) if on else "-"))
        for category, message, subject in logs:
            lines.append("log %d %d %s" % (category, message, subject if subject else "-"))
        lines.append("end")
    with open(os.path.join(out_dir, "cases.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir", metavar="OUT_DIR")
    main(parser.parse_args().out_dir)
