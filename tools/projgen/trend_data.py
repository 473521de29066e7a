"""The trend data store files GlobalTrendData.txt / .bin (real-time trends) and GlobalHistoricalTrendData.txt
/ .bin (historical trends) of a project folder, in the file versions 300-302, and the state a reader keeps
of them (the dump). Written from the files' format tables, not from the C++ reader.

Sub-commands of gen_project.py:

  trend-data OUT_DIR     txt/V300..V302/ and bin/V300..V302/, each with both files of the sample set in that
                         file version and form, a .dump beside each file, and the cases of faults/ (each
                         OUT_DIR/faults/NAME/ with GlobalTrendData.txt, its dump and a line "problem" in
                         faults/NAME/expect: the field the reader names)

Layout (items in the project file forms of gen_project.py):
  int file version V; int entry count n; then n entries:
    string name; int trigger mode; int buffer size; int period (ms); int time-label format;
    int samples per label; int time divisions;
    double low, double high: only when V > G;
    int pen count p; then p pens: string expression; int scale: only when V > G;
      double pen low, double pen high: only when V > G and scale is not 0;
    historical file only: one more int (the entry's flag: 1 when not 0).
  G is 301 for the real-time file and 299 for the historical one.

State after reading (the dump, UTF-8, one line per entry and per pen, fields separated by tabs):
  entry KEY TRIGGER BUFFER PERIOD FORMAT SAMPLES_PER_LABEL DIVISIONS LOW HIGH FLAG PENS
  pen EXPRESSION SCALE PEN_LOW PEN_HIGH
  - KEY is the name upper-cased; a later entry of the same key replaces the earlier one in its place;
  - a period above 30000 is 30000; an entry without its range has low 0 and high 100, a pen without its
    scaling scale 0 and its range 0 and 0; FLAG is 0 for the real-time file;
  - doubles as "%.17g" prints them.
The sample set's pens read the tags Level (raw-scaled) and Speed; "Missing_Tag + 1" does not compile.
"""

import os

import gen_project as gp

VERSIONS = (300, 301, 302)
MAX_PERIOD = 30000
REAL_TIME = "GlobalTrendData"
HISTORICAL = "GlobalHistoricalTrendData"
COMMANDS = ("trend-data",)


def entry(name, trigger=0, buffer=5, period=1000, label_format=0, per_label=10, divisions=4, low=0.0,
          high=100.0, pens=(), flag=0):
    """pens: (expression, scale, pen low, pen high) each."""
    return {"name": name, "trigger": trigger, "buffer": buffer, "period": period, "format": label_format,
            "per_label": per_label, "divisions": divisions, "low": low, "high": high, "pens": list(pens),
            "flag": flag}


def sample_entries():
    return [
        entry("Panel1@Trend1", buffer=5, period=1000, label_format=0, per_label=10, divisions=4, low=-10.0,
              high=250.5, pens=[("Level", 1, 4.0, 20.0), ("Level * 2", 0, 0.0, 0.0),
                                ("Missing_Tag + 1", 1, -1.0, 1.0)], flag=7),
        entry("Panel2@Trend1", trigger=1, buffer=100, period=45000, label_format=3, per_label=5, divisions=19,
              low=0.0, high=1.0, pens=[("Speed", 1, 0.0, 0.0)], flag=0),
        entry("panel3_Fast", buffer=1000, period=250, label_format=1, per_label=0, divisions=0, pens=[], flag=1),
        # The same key again, in other letters: replaces the first entry in its place.
        entry("PANEL1@trend1", buffer=8, period=500, label_format=2, per_label=3, divisions=2, low=1.5, high=2.5,
              pens=[("Speed + Level", 1, 10.0, 30.0)], flag=0),
    ]


def gate(historical):
    return 299 if historical else 301


def file_items(entries, version, historical, count=None):
    items = [("int", version), ("int", len(entries) if count is None else count)]
    scaled = version > gate(historical)
    for e in entries:
        items += [("str", e["name"]), ("int", e["trigger"]), ("int", e["buffer"]), ("int", e["period"]),
                  ("int", e["format"]), ("int", e["per_label"]), ("int", e["divisions"])]
        if scaled:
            items += [("double", e["low"]), ("double", e["high"])]
        items.append(("int", len(e["pens"])))
        for text, scale, pen_low, pen_high in e["pens"]:
            items.append(("str", text))
            if scaled:
                items.append(("int", scale))
                if scale != 0:
                    items += [("double", pen_low), ("double", pen_high)]
        if historical:
            items.append(("int", e["flag"]))
    return items


def write_file(folder, form, entries, version, historical, count=None):
    """Writes the store file (form "txt" or "bin") into folder; returns the path."""
    items = file_items(entries, version, historical, count)
    os.makedirs(folder, exist_ok=True)
    base = HISTORICAL if historical else REAL_TIME
    if form == "txt":
        path, data = os.path.join(folder, base + ".txt"), gp.write_text_items(items)
    else:
        path, data = os.path.join(folder, base + ".bin"), gp.write_binary_items(items)
    with open(path, "wb") as f:
        f.write(data)
    return path


def kept(entries, version, historical):
    """The entries as a reader keeps them, in their order."""
    scaled = version > gate(historical)
    out, where = [], {}
    for e in entries:
        k = dict(e)
        k["key"] = e["name"].upper()
        k["period"] = min(e["period"], MAX_PERIOD)
        if not scaled:
            k["low"], k["high"] = 0.0, 100.0
        k["pens"] = [(text, scale if scaled else 0, low if scaled and scale else 0.0,
                      high if scaled and scale else 0.0) for text, scale, low, high in e["pens"]]
        k["flag"] = (1 if e["flag"] else 0) if historical else 0
        if k["key"] in where:
            out[where[k["key"]]] = k
        else:
            where[k["key"]] = len(out)
            out.append(k)
    return out


def dump(entries, version, historical):
    lines = []
    for k in kept(entries, version, historical):
        fields = ["entry", k["key"], k["trigger"], k["buffer"], k["period"], k["format"], k["per_label"],
                  k["divisions"], "%.17g" % k["low"], "%.17g" % k["high"], k["flag"], len(k["pens"])]
        lines.append("\t".join(str(f) for f in fields))
        for text, scale, low, high in k["pens"]:
            lines.append("\t".join(str(f) for f in ("pen", text, scale, "%.17g" % low, "%.17g" % high)))
    return "".join(line + "\n" for line in lines)


def write_dump(path, entries, version, historical):
    with open(os.path.splitext(path)[0] + ".dump", "w", encoding="utf-8", newline="\n") as f:
        f.write(dump(entries, version, historical))


# The faults: (name, entries, version, count, the field the reader names, the entries it keeps).
def faults():
    good = entry("Panel1@Good", pens=[("Level", 0, 0.0, 0.0)])
    return [
        ("count", [good], 302, 1000000, "entry count", []),
        ("cut-short", [good, entry("Panel1@Cut")], 302, 3, "name", [good, entry("Panel1@Cut")]),
        ("pens", [good, entry("Panel1@Many", pens=[("Level", 0, 0.0, 0.0)] * 11)], 302, None, "pen count", [good]),
        ("divisions", [entry("Panel1@Wide", divisions=25)], 302, None, "time divisions",
         [entry("Panel1@Wide", divisions=19)]),
        ("buffer", [entry("Panel1@Huge", buffer=100000000, pens=[("Level", 0, 0.0, 0.0)])], 302, None,
         "buffer size", [entry("Panel1@Huge", buffer=0, pens=[("Level", 0, 0.0, 0.0)])]),
        ("period", [entry("Panel1@Still", period=0)], 302, None, "period", [entry("Panel1@Still", period=0)]),
    ]


def cmd_trend_data(out_dir):
    entries = sample_entries()
    for version in VERSIONS:
        for form in ("txt", "bin"):
            folder = os.path.join(out_dir, form, "V%d" % version)
            for historical in (False, True):
                path = write_file(folder, form, entries, version, historical)
                write_dump(path, entries, version, historical)
    for name, items, version, count, field, keeps in faults():
        folder = os.path.join(out_dir, "faults", name)
        path = write_file(folder, "txt", items, version, False, count)
        write_dump(path, keeps, version, False)
        with open(os.path.join(folder, "expect"), "w", encoding="utf-8", newline="\n") as f:
            f.write("problem\t%s\n" % field)
    # A text file whose number is damaged: the entry before it stays.
    folder = os.path.join(out_dir, "faults", "damaged")
    path = write_file(folder, "txt", [entry("Panel1@Good"), entry("Panel1@Bad")], 302, False)
    with open(path, "rb") as f:
        data = f.read().replace(b"\r\n", b"\n").split(b"\n")
    # The second entry's buffer size (after the two file items and the ten of the first entry) is a word.
    data[2 + 10 + 2] = b"5x"
    with open(path, "wb") as f:
        f.write(b"\r\n".join(data))
    write_dump(path, [entry("Panel1@Good")], 302, False)
    with open(os.path.join(folder, "expect"), "w", encoding="utf-8", newline="\n") as f:
        f.write("problem\tbuffer size\n")
    print("Trend data files of versions %d-%d in %s" % (VERSIONS[0], VERSIONS[-1], out_dir))
    return 0


def add_commands(sub):
    p = sub.add_parser("trend-data", help="the trend data store files of versions 300-302 in both forms, with dumps")
    p.add_argument("out_dir")


def handles(command):
    return command in COMMANDS


def run(args):
    return cmd_trend_data(args.out_dir)
