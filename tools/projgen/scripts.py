"""Script files of gen_project.py: the application's Appscr.txt and a panel's "<PANEL>SCR.TXT".

Written from the script file's format table, not from the C++ reader. A script file is a project file
(text or binary form, see gen_project):

  file:    version (int, read and not used), count n (int), n definition records in list order
  record:  item  type  present   field
           1     int   always    record version V
           2     int   always    copy mark
           3     str   always    name
           4     int   always    kind (0 once at start, 1 periodic, 2 once at stop, 3 on an expression,
                                 4 on request, 5 repeated while active, 6-9 gestures; others never start)
           5     int   always    period in milliseconds
           6     int   always    reserved
           7     int   always    trigger mode (-1 while true, 0 on becoming true, 1 on change)
           8     int   always    host flag; a negative value is kept as 0
           9     int   V > 301   persistent flag
           10    str   always    body: the script text, LF-ended lines (CR before LF allowed)
           11    str   always    trigger expression text
           12    int   V > 300   run flag
  Fields whose items a record lacks keep their construction values: copy mark 0, name and body "",
  kind 1, period 1000, reserved 0, trigger mode 0, host flag 0, persistent flag 0, run flag 0, no trigger.

A panel's script file is named after the panel file: its path without the last four characters,
upper-cased, followed by "SCR.TXT" (LINE7.ABC -> LINE7SCR.TXT).

Sub-commands:
  scripts VERSION txt|bin OUT_DIR [--name NAME]
        OUT_DIR/NAME (default APPSCR.TXT, or APPSCR.BIN for bin): the sample set, every record of version
        VERSION (300-302), with Scripts.dump beside it
  scripts-versions OUT_DIR
        txt/V300..V302/APPSCR.TXT, bin/V300..V302/APPSCR.BIN   the sample set in one record version
        mixed-txt/APPSCR.TXT, mixed-bin/APPSCR.BIN              records of versions 300, 301, 302, 303
        empty/APPSCR.TXT          count 0
        negative/APPSCR.BIN       count -3 with one record (no definition)
        count-huge/APPSCR.BIN     count 1000000000 with two records (two definitions)
        count-huge-txt/APPSCR.TXT the same in the text form
        count-over/APPSCR.BIN, count-over-txt/APPSCR.TXT   count 5 with two records (two definitions)
        truncated/APPSCR.BIN      the last record cut after its kind (the rest as at the end of the stream)
        and Scripts.dump beside each: what a reader keeps, one block per definition
  scripts-errors OUT_DIR
        APPSCR.TXT with one line script per compile error 9002-9036 (and 9037, a line over 1023
        characters) and a few that compile, Tags.txt (the tags they name), functions.txt (the script
        functions they call, one line each as the libraries list them) and expected.txt: what
        "qzscript check" prints for each script ("ok" or "<error id> line <n>")
  scripts-large LINES OUT_DIR
        APPSCR.TXT with one periodic line script of LINES lines (a cycle of declarations, comments,
        labels, assignments, IF/ELSE/ENDIF blocks, calls with literal, tag and expression arguments and
        SLEEPs), with the Tags.txt and functions.txt of scripts-errors; it compiles without error
  scripts-dump FILE
        the definitions of a script file as this module reads it (text or binary by the name's end)
  scripts-run OUT_DIR
        the cases of "qzscript run": Tags.txt and functions.txt, and per case a folder CASE with
        APPSCR.TXT, args.txt (the options of the run, one a line) and expected.txt (what the run prints:
        each line worked out here from the scripts, the ticks and the tag changes of the case)

Dump: per definition a line "[i]" then "key=value" lines in a fixed order; texts in UTF-8 with "\\\\",
"\\r", "\\n" and "\\xHH" for the backslash, CR, LF and the other characters below 32.
"""

import os
import struct

import gen_project

COMMANDS = ("scripts", "scripts-versions", "scripts-dump", "scripts-errors", "scripts-large", "scripts-run")
RECORD_VERSIONS = (300, 301, 302)
FILE_VERSION = 300
APPLICATION_FILE = "APPSCR"

DEFAULTS = {
    "copy_mark": 0, "name": "", "kind": 1, "period": 1000, "reserved": 0, "trigger_mode": 0,
    "host_flag": 0, "persistent_flag": 0, "body": "", "trigger": "", "run_flag": 0,
}
DUMP_KEYS = ("copy_mark", "name", "kind", "period", "reserved", "trigger_mode", "host_flag",
             "persistent_flag", "run_flag", "body", "trigger")


def definition(**fields):
    d = dict(DEFAULTS)
    for key, value in fields.items():
        if key not in DEFAULTS:
            raise KeyError(key)
        d[key] = value
    return d


def sample_definitions():
    """Every field distinct between records, so that a reader that loses its place reads wrong values.
    Trigger texts are already in the form an expression keeps (no blanks at the ends or in brackets)."""
    return [
        definition(copy_mark=0, name="Start_Up", kind=0, period=250, reserved=11, trigger_mode=0, host_flag=0,
                   persistent_flag=1, run_flag=1, body="DECLARE N\r\nN := 1\r\n", trigger=""),
        definition(copy_mark=1, name='Pump "A" \\ Line', kind=1, period=5000, reserved=-12, trigger_mode=1,
                   host_flag=1, persistent_flag=0, run_flag=0,
                   body='Speed := Speed + 1\nIF Speed > 100\nSpeed := 0\nENDIF\n', trigger=""),
        definition(copy_mark=2, name="Trigger\u00e9", kind=3, period=1001, reserved=13, trigger_mode=-1,
                   host_flag=-5, persistent_flag=1, run_flag=1,
                   body='MsgBox "caf\u00e9 ^"quoted^""\r\n', trigger="Level[2]>80"),
        definition(copy_mark=3, name="", kind=4, period=0, reserved=14, trigger_mode=1, host_flag=2,
                   persistent_flag=0, run_flag=1, body="", trigger="Run=1"),
        definition(copy_mark=4, name="Unknown_Kind", kind=12, period=1234567, reserved=15, trigger_mode=0,
                   host_flag=0, persistent_flag=1, run_flag=0, body="' comment only", trigger=""),
        definition(copy_mark=5, name="Gesture_Left", kind=6, period=30, reserved=16, trigger_mode=1, host_flag=0,
                   persistent_flag=0, run_flag=1, body="GOTO %END\n%END\n", trigger=""),
    ]


def record_items(d, version):
    items = [("int", version), ("int", d["copy_mark"]), ("str", d["name"]), ("int", d["kind"]),
             ("int", d["period"]), ("int", d["reserved"]), ("int", d["trigger_mode"]), ("int", d["host_flag"])]
    if version > 301:
        items.append(("int", d["persistent_flag"]))
    items += [("str", d["body"]), ("str", d["trigger"])]
    if version > 300:
        items.append(("int", d["run_flag"]))
    return items


def file_items(records, file_version=FILE_VERSION, count=None):
    """records: (definition, record version) pairs."""
    items = [("int", file_version), ("int", len(records) if count is None else count)]
    for d, version in records:
        items += record_items(d, version)
    return items


def encode(items, form):
    return gen_project.write_text_items(items) if form == "txt" else gen_project.write_binary_items(items)


def kept(d, version):
    """The definition as a reader keeps it from a record of `version`."""
    k = dict(d)
    if k["host_flag"] < 0:
        k["host_flag"] = 0
    if version <= 301:
        k["persistent_flag"] = DEFAULTS["persistent_flag"]
    if version <= 300:
        k["run_flag"] = DEFAULTS["run_flag"]
    return k


def escape(text):
    out = []
    for c in text:
        if c == "\\":
            out.append("\\\\")
        elif c == "\r":
            out.append("\\r")
        elif c == "\n":
            out.append("\\n")
        elif ord(c) < 32:
            out.append("\\x%02X" % ord(c))
        else:
            out.append(c)
    return "".join(out)


def dump(definitions):
    lines = []
    for i, d in enumerate(definitions):
        lines.append("[%d]" % i)
        for key in DUMP_KEYS:
            value = d[key]
            lines.append("%s=%s" % (key, escape(value) if isinstance(value, str) else "%d" % value))
    return "count=%d\n" % len(definitions) + "".join(line + "\n" for line in lines)


def write_file(out_dir, name, data, definitions):
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, name)
    with open(path, "wb") as f:
        f.write(data)
    with open(os.path.join(out_dir, "Scripts.dump"), "w", encoding="utf-8", newline="\n") as f:
        f.write(dump(definitions))
    return path


def file_name(form):
    return APPLICATION_FILE + (".TXT" if form == "txt" else ".BIN")


def write_version(out_dir, version, form, name=None):
    records = [(d, version) for d in sample_definitions()]
    return write_file(out_dir, name or file_name(form), encode(file_items(records), form),
                      [kept(d, version) for d in sample_definitions()])


def panel_script_name(panel_file):
    """The script file of a panel file: the name without its last four characters, upper-cased, + SCR.TXT."""
    return panel_file[:-4].upper() + "SCR.TXT" if len(panel_file) > 4 else "SCR.TXT"


def write_scripts(folder, name, definitions, form="txt", version=302):
    """A script file of `definitions` (every record of `version`) into folder; returns its path."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(encode(file_items([(d, version) for d in definitions]), form))
    return path


def write_application_scripts(folder, form="txt", definitions=None):
    """APPSCR.TXT (or APPSCR.BIN) of the sample set, or of `definitions`, into the project folder."""
    return write_scripts(folder, file_name(form), sample_definitions() if definitions is None else definitions,
                         form)


def mixed_records():
    samples = sample_definitions()
    versions = (300, 301, 302, 303, 302, 301)
    return [(d, v) for d, v in zip(samples, versions)]


def cmd_versions(out_dir):
    for version in RECORD_VERSIONS:
        for form in ("txt", "bin"):
            write_version(os.path.join(out_dir, form, "V%d" % version), version, form)
    records = mixed_records()
    for form in ("txt", "bin"):
        write_file(os.path.join(out_dir, "mixed-" + form), file_name(form), encode(file_items(records, 302), form),
                   [kept(d, v) for d, v in records])
    write_file(os.path.join(out_dir, "empty"), file_name("txt"), encode(file_items([]), "txt"), [])
    one = [(sample_definitions()[0], 302)]
    write_file(os.path.join(out_dir, "negative"), file_name("bin"), encode(file_items(one, count=-3), "bin"), [])
    two = [(d, 302) for d in sample_definitions()[:2]]
    for form, suffix in (("bin", ""), ("txt", "-txt")):
        for folder, count in (("count-huge", 1000000000), ("count-over", 5)):
            write_file(os.path.join(out_dir, folder + suffix), file_name(form),
                       encode(file_items(two, count=count), form), [kept(d, v) for d, v in two])
    # The last record ends after its kind: the period and everything after it read as at the end of the
    # stream (integers 0, strings empty).
    three = [(d, 302) for d in sample_definitions()[:3]]
    data = encode(file_items(three), "bin")
    last = three[2][0]
    cut = len(encode(record_items(last, 302), "bin")) - len(encode(record_items(last, 302)[:4], "bin"))
    partial = dict(DEFAULTS, copy_mark=last["copy_mark"], name=last["name"], kind=last["kind"], period=0)
    write_file(os.path.join(out_dir, "truncated"), file_name("bin"), data[:-cut],
               [kept(d, v) for d, v in three[:2]] + [partial])
    print("Script files of record versions %d-%d in %s" % (RECORD_VERSIONS[0], RECORD_VERSIONS[-1], out_dir))
    return 0


# ---- One script per compile error --------------------------------------------------------------------

# The script functions of the error scripts: name, signature alternatives, ordinal, library slot.
ERROR_FUNCTIONS = ("PanelOpen,|w|wxx,101,0", "MsgBox,s,102,0", "Sum,x|xx,103,0", "TagOf,t,104,0",
                   "Beep,,105,1", "Pair,ss,106,1")
# (tag name, data type: 0 digital, 1 analog, 2 text)
ERROR_TAGS = (("Level", 1), ("Label", 2), ("Switch", 0), ("Motor", 1))

# (body, kind, expected result). Line numbers count every line from 0.
ERROR_SCRIPTS = (
    ("DECLARE N\r\nN :=\r\n", 1, "9002 line 1"),
    ("' first\n:= 1\n", 1, "9003 line 1"),
    ("NoSuch := 1\n", 1, "9003 line 0"),
    ("GOTO %Nowhere\n", 1, "9004 line 0"),
    ("DECLARE\n", 1, "9005 line 0"),
    ("RETURN %Nowhere\n", 1, "9007 line 0"),
    ("WAITUNTIL\n", 1, "9008 line 0"),
    ("SLEEP\n", 1, "9009 line 0"),
    ("IF Level > 1\nLevel := 2\n", 1, "9010 line 0"),
    ("Sum 1, 2, 3\n", 1, "9011 line 0"),
    ("Hello there\n", 1, "9012 line 0"),
    ("Beep 1\n", 1, "9013 line 0"),
    ("Level := 1 +\n", 1, "9014 line 0"),
    ("MsgBox Label X\n", 1, "9018 line 0"),
    ("MsgBox Level\n", 1, "9019 line 0"),
    ("IF Level > 1\nELSE X\nENDIF\n", 1, "9021 line 1"),
    ("RETURN\n", 0, "9022 line 0"),
    ("WAITUNTIL Level > 1\n", 2, "9023 line 0"),
    ("SLEEP 1\n", 0, "9024 line 0"),
    ("DECLARE A B\n", 1, "9026 line 0"),
    ("DECLARE Level\n", 1, "9027 line 0"),
    ("DECLARE Sleep\n", 1, "9028 line 0"),
    ("DECLARE Sum\n", 1, "9029 line 0"),
    ("\nELSE\n", 1, "9030 line 1"),
    ("ENDIF\n", 1, "9031 line 0"),
    ("IF(Level > 1)\nENDIF\n", 1, "9031 line 1"),
    ("DECLARE N\nN X := 1\n", 1, "9036 line 1"),
    ("DECLARE N\nMsgBox \"" + "x" * 1015 + "\"\n", 1, "9037 line 1"),
    ("DECLARE N\r\nN := N + 1\r\nIF N > 10\r\nN := 0\r\nENDIF\r\n", 1, "ok"),
    ("MsgBox \"it's, ^\"quoted^\"\" ' comment\nPanelOpen Label, 1, Level * 2\nSum (1 + 2)\n", 1, "ok"),
    ("%Top\nSLEEP 1\nWAITUNTIL Switch\nGOTO %Top\n", 1, "ok"),
    ("DECLARE N\nMsgBox \"" + "x" * 1014 + "\"\n", 1, "ok"),
)


LARGE_CYCLE = (
    "DECLARE V{n}",
    "' step {n}",
    "%L{n}",
    "V{n} := Level * 2 + {n}",
    "IF V{n} > 100 AND Switch",
    "Motor := Motor + 1",
    "ELSE",
    "PanelOpen Label, {n}, V{n} / 2",
    "ENDIF",
    "MsgBox \"step {n}, ^\"done^\"\" ' said",
    "Level := Sum V{n}, {n}",
    "SLEEP 0",
)


def large_body(lines):
    """Whole cycles, then comment lines up to exactly `lines` lines."""
    out = []
    for n in range(lines // len(LARGE_CYCLE)):
        out += [line.format(n=n) for line in LARGE_CYCLE]
    out += ["' end"] * (lines - len(out))
    return "".join(line + "\r\n" for line in out)


def write_project_support(out_dir):
    import tags as tg

    tg.write_tags_file(out_dir, "txt", tg.file_items(304, 0, [tg.make_tag(n, data_type=t) for n, t in ERROR_TAGS],
                                                     form="txt"))
    with open(os.path.join(out_dir, "functions.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.write("".join(line + "\n" for line in ERROR_FUNCTIONS))


def cmd_large(lines, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    write_scripts(out_dir, file_name("txt"), [definition(name="Large", kind=1, body=large_body(lines))])
    write_project_support(out_dir)
    print(out_dir)
    return 0


def cmd_errors(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    definitions = [definition(name="E%02d" % i, kind=kind, body=body) for i, (body, kind, _) in enumerate(ERROR_SCRIPTS)]
    write_scripts(out_dir, file_name("txt"), definitions)
    write_project_support(out_dir)
    with open(os.path.join(out_dir, "expected.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.write("".join(expected + "\n" for _, _, expected in ERROR_SCRIPTS))
    print(out_dir)
    return 0


# ---- The cases of "qzscript run" ---------------------------------------------------------------------
#
# The run starts every script at 0 in file order and ticks every 100 ms up to --for; a periodic script
# runs when its period has passed since its last step (so first at one period), a kind-0 script on every
# tick until one run completes. Tag changes given with --set and --status apply before the tick at
# their time and reach trigger scripts on that tick. Printed times are milliseconds since the start.

RUN_TAGS = (("Mark", 1), ("Zero", 1), ("Neg", 1), ("Out", 1), ("Out2", 1), ("Count", 1), ("Go", 1), ("G0", 1),
            ("G1", 1), ("GM", 1), ("C0", 1), ("C1", 1), ("CM", 1), ("Level", 1), ("Flag", 0), ("F", 1),
            ("R", 1), ("S2", 1), ("Label", 2))
RUN_FUNCTIONS = ("Hold,,101,0",)


def _run_case(name, definitions, args, expected):
    return {"name": name, "definitions": definitions, "args": args, "expected": expected}


def _starts(*names_and_slots):
    return ["0 start %s %s" % (n, "none" if s is None else "slot %d" % s) for n, s in names_and_slots]


def _end(t, running, fastest=100):
    return ["%d running %d" % (t, running), "%d fastest %d" % (t, fastest)]


def run_cases():
    d = definition
    cases = []
    # SLEEP 2.9 holds for 2 s; SLEEP 0 and SLEEP -1 go straight on.
    cases.append(_run_case("sleep", [
        d(name="Sleep29", kind=1, period=100, body="Mark := 1\nSLEEP 2.9\nMark := 2\n"),
        d(name="Sleep0", kind=1, period=1000, body="Zero := 1\nSLEEP 0\nZero := 2\n"),
        d(name="SleepNeg", kind=1, period=1000, body="Neg := 1\nSLEEP -1\nNeg := 2\n"),
    ], ["--for", "2500"], _starts(("Sleep29", 0), ("Sleep0", 1), ("SleepNeg", 2)) + [
        "100 write Mark 1",
        "1000 write Zero 1", "1000 write Zero 2", "1000 write Neg 1", "1000 write Neg 2",
        "2000 write Zero 1", "2000 write Zero 2", "2000 write Neg 1", "2000 write Neg 2",
        "2100 write Mark 2", "2200 write Mark 1",
    ] + _end(2500, 3)))
    # WAITUNTIL holds its script while the other keeps its period.
    cases.append(_run_case("waituntil", [
        d(name="Waiter", kind=1, period=100, body="Out := 1\nWAITUNTIL Go > 0\nOut := 2\n"),
        d(name="Ticker", kind=1, period=500, body="Count := Count + 1\n"),
    ], ["--for", "1500", "--set", "1200:Go=1", "--set", "1300:Go=0"], _starts(("Waiter", 0), ("Ticker", 1)) + [
        "100 write Out 1", "500 write Count 1", "1000 write Count 2", "1200 write Out 2", "1300 write Out 1",
        "1500 write Count 3",
    ] + _end(1500, 2)))
    # RETURN: the part before it at one period, the part after it at the next.
    cases.append(_run_case("return", [
        d(name="Split", kind=1, period=1000, body="Out := 1\nRETURN\nOut := 2\n"),
    ], ["--for", "3000"], _starts(("Split", 0)) + [
        "1000 write Out 1", "2000 write Out 2", "3000 write Out 1",
    ] + _end(3000, 1)))
    cases.append(_run_case("if-else", [
        d(name="Branch", kind=1, period=1000,
          body="IF Go > 0\nOut := 1\nELSE\nOut := 2\nENDIF\nIF Go > 1\nOut2 := 3\nENDIF\n"),
    ], ["--for", "3000", "--set", "1500:Go=1", "--set", "2500:Go=2"], _starts(("Branch", 0)) + [
        "1000 write Out 2", "2000 write Out 1", "3000 write Out 1", "3000 write Out2 3",
    ] + _end(3000, 1)))
    # A GOTO to a label after the last statement completes the run: the next one starts at the top.
    cases.append(_run_case("goto-end", [
        d(name="Past", kind=1, period=1000, body="Count := Count + 1\nGOTO %DONE\nCount := 100\n%DONE\n"),
    ], ["--for", "2000"], _starts(("Past", 0)) + ["1000 write Count 1", "2000 write Count 2"] + _end(2000, 1)))
    # Trigger modes 0 (each rise above 0), 1 (each change) and -1 (while above 0, once a period); a bad
    # status keeps a trigger from firing until it is good again.
    sets = []
    for at, tag, value in ((1000, "G0", 1), (1000, "G1", 1), (1000, "GM", 1), (2000, "G0", 2), (2000, "G1", 1),
                           (2500, "GM", 0), (3000, "G0", 0), (3000, "G1", 4)):
        sets += ["--set", "%d:%s=%s" % (at, tag, value)]
    for tag, value in (("G0", 5), ("G1", 6), ("GM", 7)):
        sets += ["--status", "4000:%s=3" % tag, "--set", "4000:%s=%d" % (tag, value)]
    for tag in ("G0", "G1", "GM"):
        sets += ["--status", "5000:%s=0" % tag]
    cases.append(_run_case("triggers", [
        d(name="T0", kind=3, trigger="G0", trigger_mode=0, body="C0 := C0 + 1\n"),
        d(name="T1", kind=3, trigger="G1", trigger_mode=1, body="C1 := C1 + 1\n"),
        d(name="TM", kind=3, trigger="GM", trigger_mode=-1, period=1000, body="CM := CM + 1\n"),
    ], ["--for", "5500"] + sets, _starts(("T0", 0), ("T1", 1), ("TM", 2)) + [
        "1000 write C0 1", "1000 write C1 1", "1000 write CM 1", "2000 write CM 2", "3000 write C1 2",
        "5000 write C0 2", "5000 write C1 3", "5000 write CM 3",
    ] + _end(5500, 3)))
    # The 513th periodic instance finds the table full: not started, and nothing shown.
    cases.append(_run_case("full-table", [
        d(name="P%03d" % i, kind=1, period=1000, body="Count := Count + 1\n") for i in range(513)
    ], ["--for", "0"], _starts(*[("P%03d" % i, i) for i in range(512)] + [("P512", None)]) + _end(0, 512)))
    # A kind-0 script whose call answers 0 is run again on every tick until a run completes.
    cases.append(_run_case("once-retried", [
        d(name="Once", kind=0, body="DECLARE A\nA := Hold\nCount := Count + 1\n"),
    ], ["--for", "1000", "--refuse", "Hold=3"], _starts(("Once", 0)) + [
        "0 call Hold refused", "100 call Hold refused", "200 call Hold refused", "300 call Hold",
        "300 write Count 1",
    ] + _end(1000, 0)))
    # A period of 50 lowers the fastest period, which stays after the script stops.
    cases.append(_run_case("fastest", [
        d(name="Fast", kind=5, period=50, body="Count := Count + 1\n"),
        d(name="Slow", kind=1, period=500, body="Out := 1\n"),
    ], ["--for", "300"], _starts(("Fast", 0), ("Slow", 1)) + [
        "100 write Count 1", "200 write Count 2", "300 write Count 3",
    ] + _end(300, 2, fastest=50)))
    # With panel networking on only scripts with the run flag or the request flag start (or run at stop).
    cases.append(_run_case("network", [
        d(name="Plain", kind=1, period=1000, body="Out := 1\n"),
        d(name="Flagged", kind=1, period=1000, run_flag=1, body="F := 1\n"),
        d(name="Req", kind=5, period=1000, body="R := 1\n"),
        d(name="AtStop", kind=2, body="S2 := 1\n"),
        d(name="AtStopFlagged", kind=2, run_flag=1, body="S2 := 2\n"),
    ], ["--for", "1000", "--network", "--request", "Req"],
        _starts(("Plain", None), ("Flagged", 0), ("Req", 1), ("AtStop", None), ("AtStopFlagged", None)) + [
        "1000 write F 1", "1000 write R 1", "1000 running 2", "1000 write S2 2", "1000 fastest 100"]))
    # 1.7 written to a digital tag gives 1; to an analog tag 1.7.
    cases.append(_run_case("digital", [
        d(name="Write", kind=0, body="Flag := 1.7\nLevel := 1.7\n"),
    ], ["--for", "0"], _starts(("Write", 0)) + ["0 write Flag 1", "0 write Level 1.7"] + _end(0, 0)))
    # A GOTO loop without a stopping statement stops at the statement bound, is logged once and goes on
    # at the next tick.
    cases.append(_run_case("goto-loop", [
        d(name="Loop", kind=1, period=1000, body="%TOP\nCount := Count + 1\nGOTO %TOP\n"),
    ], ["--for", "1200", "--bound", "4"], _starts(("Loop", 0)) + [
        "1000 write Count 1", "1000 write Count 2",
        "1000 log Script Loop ran 4 statements without stopping; it goes on at the next run",
        "1100 write Count 3", "1100 write Count 4", "1200 write Count 5", "1200 write Count 6",
    ] + _end(1200, 1)))
    # Periods and sleeps across the wrap of the millisecond count (at 296 ms here).
    cases.append(_run_case("wrap", [
        d(name="Tick", kind=1, period=500, body="Count := Count + 1\n"),
        d(name="Sleeper", kind=1, period=100, body="Mark := 1\nSLEEP 1\nMark := 2\n"),
    ], ["--for", "1500", "--start-tick", "4294967000"], _starts(("Tick", 0), ("Sleeper", 1)) + [
        "100 write Mark 1", "500 write Count 1", "1000 write Count 2", "1100 write Mark 2", "1200 write Mark 1",
        "1500 write Count 3",
    ] + _end(1500, 2)))
    # A script with a compile error is reported when started and never runs; _AUTOLOG_ sends 2060 with
    # its flag (1 when the condition is 0 or below) and the group.
    cases.append(_run_case("errors-autolog", [
        d(name="Broken", kind=1, body="Out := 1\nGOTO %NOWHERE\n"),
        d(name="Logger", kind=1, period=1000, body="_AUTOLOG_ Trend1\n_AUTOLOG_ Trend2,Go > 0\n"),
    ], ["--for", "1000"], ["0 box 20221 20220 9004 Broken 1"] + _starts(("Broken", None), ("Logger", 0)) + [
        "1000 send 2060 0 TREND1", "1000 send 2060 1 TREND2",
    ] + _end(1000, 1)))
    # The functions of the libraries in the program's folder (Morvane): what such a run prints depends on
    # those functions, so the case has no expected output; its test looks for the binding.
    cases.append(_run_case("loaded", [
        d(name="Loaded", kind=1, period=1000, body='Level := 1\nPanelOpen "Main"\nLevel := 2\n'),
    ], ["--for", "1000", "--libraries"], None))
    # The SPC functions of Kestrune beside Morvane: an array of three samples fed 1 to 4 holds 2, 3 and 4.
    cases.append(_run_case("spc-library", [
        d(name="Spc", kind=1, period=1000,
          body="R := SPCCreateArray 3\nS2 := SPCAddVal R,1\nS2 := SPCAddVal R,2\nS2 := SPCAddVal R,3\n"
               "S2 := SPCAddVal R,4\nCount := SPCSamples R\nLevel := SPCMean R\nF := SPCVariance R\n"
               "G0 := SPCGetVal R,1\nG1 := SPCCreateArray 16385\nS2 := SPCDeleteArray R\nEND\n"),
    ], ["--for", "1000", "--libraries"], None))
    return cases


def cmd_run(out_dir):
    import tags as tg

    os.makedirs(out_dir, exist_ok=True)
    tg.write_tags_file(out_dir, "txt", tg.file_items(304, 0, [tg.make_tag(n, data_type=t) for n, t in RUN_TAGS],
                                                     form="txt"))
    with open(os.path.join(out_dir, "functions.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.write("".join(line + "\n" for line in RUN_FUNCTIONS))
    for case in run_cases():
        folder = os.path.join(out_dir, case["name"])
        os.makedirs(folder, exist_ok=True)
        write_scripts(folder, file_name("txt"), case["definitions"])
        for name, lines in (("args.txt", case["args"]), ("expected.txt", case["expected"])):
            if lines is None:
                continue
            with open(os.path.join(folder, name), "w", encoding="utf-8", newline="\n") as f:
                f.write("".join(line + "\n" for line in lines))
    print(out_dir)
    return 0


# ---- Reading (independent of the C++ reader) -------------------------------------------------------


class _TextItems:
    def __init__(self, data):
        self.text = data.decode(gen_project.CODEPAGE)
        self.pos = 0

    def _skip(self):
        while self.pos < len(self.text) and ord(self.text[self.pos]) <= 32:
            self.pos += 1
        return self.pos < len(self.text)

    def int(self):
        if not self._skip():
            return 0
        end = self.pos
        while end < len(self.text) and ord(self.text[end]) > 32:
            end += 1
        token, self.pos = self.text[self.pos:end], end
        return int(token)

    def string(self):
        if not self._skip():
            return ""
        if self.text[self.pos] != '"':
            end = self.pos
            while end < len(self.text) and ord(self.text[end]) > 32:
                end += 1
            token, self.pos = self.text[self.pos:end], end
            return token
        out = []
        i = self.pos + 1
        while i < len(self.text):
            c = self.text[i]
            i += 1
            if c == "\\" and i < len(self.text):
                out.append(self.text[i])
                i += 1
            elif c == '"':
                break
            else:
                out.append(c)
        self.pos = i
        return "".join(out)

    def at_end(self):
        return not self._skip()


class _BinaryItems(gen_project.BinaryReader):
    def at_end(self):
        return self.pos + 4 > len(self.data)


def read_file(path):
    with open(path, "rb") as f:
        data = f.read()
    items = _BinaryItems(data) if path.upper().endswith("BIN") else _TextItems(data)
    items.int()
    count = items.int()
    definitions = []
    for _ in range(max(count, 0)):
        if items.at_end():
            break
        version = items.int()
        d = dict(DEFAULTS)
        d["copy_mark"] = items.int()
        d["name"] = items.string()
        for key in ("kind", "period", "reserved", "trigger_mode", "host_flag"):
            d[key] = items.int()
        d["host_flag"] = max(d["host_flag"], 0)
        if version > 301:
            d["persistent_flag"] = items.int()
        d["body"] = items.string()
        d["trigger"] = items.string()
        if version > 300:
            d["run_flag"] = items.int()
        definitions.append(d)
    return definitions


def add_commands(sub):
    p = sub.add_parser("scripts", help="one script file of the sample set: scripts VERSION txt|bin OUT_DIR")
    p.add_argument("version", type=int, choices=RECORD_VERSIONS)
    p.add_argument("form", choices=["txt", "bin"])
    p.add_argument("out_dir")
    p.add_argument("--name", default=None)
    p = sub.add_parser("scripts-versions", help="script files of every record version, with their dumps")
    p.add_argument("out_dir")
    p = sub.add_parser("scripts-errors", help="one line script per compile error, with tags, functions and results")
    p.add_argument("out_dir")
    p = sub.add_parser("scripts-large", help="one line script of LINES lines that compiles, with tags and functions")
    p.add_argument("lines", type=int)
    p.add_argument("out_dir")
    p = sub.add_parser("scripts-dump", help="the definitions of a script file, as read here")
    p.add_argument("file")
    p = sub.add_parser("scripts-run", help="the cases of qzscript run, with the output each prints")
    p.add_argument("out_dir")


def handles(command):
    return command in COMMANDS


def run(args):
    if args.command == "scripts":
        print(write_version(args.out_dir, args.version, args.form, args.name))
        return 0
    if args.command == "scripts-versions":
        return cmd_versions(args.out_dir)
    if args.command == "scripts-errors":
        return cmd_errors(args.out_dir)
    if args.command == "scripts-large":
        return cmd_large(args.lines, args.out_dir)
    if args.command == "scripts-run":
        return cmd_run(args.out_dir)
    print(dump(read_file(args.file)), end="")
    return 0
