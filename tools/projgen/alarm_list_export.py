#!/usr/bin/env python3
"""The text export of an alarm list, worked out from the export rules alone (not from the C++ list).

Writes, for a three-row list with a wrapping column, the fixture that the owner-drawn list's test loads
(fixture.txt) and the export the list must produce from it (export.golden.txt):

  alarm_list_export.py OUT_DIR
  alarm_list_export.py --check DIR    # exit code 1 when DIR's two files are not what the script writes

Export rules: every created column has an export width of its width in characters plus 2; a cell is
" " + the text fitted to (export width - 2) characters (cut, or padded with blanks) + " " + TAB. A wrap
column whose text needs more than one line shows its first piece; the row is followed by continuation
lines (the larger line count of the wrap columns, minus 1) in which the wrap columns show their next
pieces and every other cell is blank. A text of length L in a column of n characters takes q + 1 lines
when L % n != 0 and q = L // n > 0, else q lines. The header line frames the titles the same way; the
separator line is export-width dashes and a TAB per column.

fixture.txt, one item per line:
  word <column id> <column word, hex>      (ids not listed: word 0)
  order <12 column ids>
  wrap <display index 1> <display index 2>
  row <key high> <key low> <class> <12 texts by column id, separated by '|'>
Rows are listed in insertion order, which is not their key order.
"""
import argparse
import os
import sys

TITLES = ["Date", "Time", "State", "Kind", "Operator", "Priority", "Description", "Tag", "Group", "Value",
          "Limit", "Comment"]

# Column words by id: Date 8, Tag 6, Description 10 (wraps), Value 5; Time has a width but is not shown,
# State is shown with width 0: neither makes a column.
WORDS = {0: 0x8008, 1: 0x0009, 2: 0x8000, 6: 0x800A, 7: 0x8006, 9: 0x8005}
ORDER = [0, 7, 6, 9, 1, 2, 3, 4, 5, 8, 10, 11]


def texts(date, tag, description, value):
    t = [""] * 12
    t[0], t[1], t[2] = date, "10:15:00", "ACT"
    t[6], t[7], t[9] = description, tag, value
    return t


# (key high, key low, colour class, texts); inserted in this order.
ROWS = [
    (5, 0, 1, texts("18.12.26", "Valve_12", "Pump fault", "0")),  # exactly one line of 10
    (7, 3, 0, texts("19.12.26", "Pump_1", "Level high in tank 3 at the outlet", "87.5")),  # 34 characters
    (5, 1, 2, texts("18.12.26", "Fan", "Motor temperature warning", "71")),  # 25 characters
]


def columns():
    shown = []
    for cid in ORDER:
        word = WORDS.get(cid, 0)
        if word & 0x0FFF and word & 0x8000:
            shown.append((cid, (word & 0x0FFF) + 2))
    return shown


def fit(text, n):
    return text[:n].ljust(n)


def line_count(length, n):
    q, r = divmod(length, n)
    return q + 1 if r and q > 0 else q


def export(rows, wrap):
    cols = columns()
    header = "".join(" " + fit(TITLES[cid], w - 2) + " \t" for cid, w in cols)
    separator = "".join("-" * w + "\t" for _, w in cols)
    lines = [header, separator]
    # Descending key order, a new row before rows of an equal key.
    ordered = []
    for row in rows:
        key = (row[0], row[1])
        at = next((i for i, r in enumerate(ordered) if key >= (r[0], r[1])), len(ordered))
        ordered.insert(at, row)
    for _, _, _, t in ordered:
        cells = [t[cid] for cid, _ in cols]
        lines.append("".join(" " + fit(c, w - 2) + " \t" for c, (_, w) in zip(cells, cols)))
        more = 0
        for k in wrap:
            if 0 <= k < len(cols):
                n = cols[k][1] - 2
                more = max(more, line_count(len(cells[k]), n) - 1)
        for piece in range(1, more + 1):
            out = ""
            for k, (c, (_, w)) in enumerate(zip(cells, cols)):
                n = w - 2
                shown = c[piece * n:] if k in wrap and line_count(len(c), n) > 1 else ""
                out += " " + fit(shown, n) + " \t"
            lines.append(out)
    return lines


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    cols = columns()
    wrap = [next((i for i, (cid, _) in enumerate(cols) if cid == want), -1) for want in (6, 11)]
    with open(os.path.join(out_dir, "fixture.txt"), "w", encoding="utf-8", newline="\n") as f:
        for cid, word in sorted(WORDS.items()):
            f.write("word %d %04x\n" % (cid, word))
        f.write("order " + " ".join(str(c) for c in ORDER) + "\n")
        f.write("wrap %d %d\n" % tuple(wrap))
        for high, low, cls, t in ROWS:
            f.write("row %d %d %d %s\n" % (high, low, cls, "|".join(t)))
    with open(os.path.join(out_dir, "export.golden.txt"), "w", encoding="utf-8", newline="\n") as f:
        for line in export(ROWS, wrap):
            f.write(line + "\n")


def check(folder):
    import tempfile
    with tempfile.TemporaryDirectory() as out:
        main(out)
        stale = []
        for name in ("fixture.txt", "export.golden.txt"):
            with open(os.path.join(out, name), "rb") as a, open(os.path.join(folder, name), "rb") as b:
                if a.read() != b.read():
                    stale.append(name)
    if stale:
        print("%s: %s differ from what %s writes; run it with %s" % (folder, ", ".join(stale), __file__, folder))
        return 1
    return 0


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir", metavar="OUT_DIR", nargs="?")
    parser.add_argument("--check", metavar="DIR", help="exit code 1 when DIR's two files are not what it writes")
    arguments = parser.parse_args()
    if (arguments.out_dir is None) == (arguments.check is None):
        parser.error("give OUT_DIR or --check DIR")
    if arguments.check is not None:
        sys.exit(check(arguments.check))
    main(arguments.out_dir)
