"""The project of the main window's script tests: the skeleton project below a panel root with two plain
panels, the first with a script file, written with tools/projgen's record writers.

  make_frame_scripts_project.py PANEL_ROOT [--application] [--network] [--text-tags] [--transfers]
                                [--small-libraries] [--script-host] [--twins]

Project "\\Flash Storage\\QzProject\\":
  Tags.txt      the analog memory tags Level, Count, Echo, Done, AppCount and AppEcho (value 0), the system
                tags #IdleTime and #LogicRunning
  Window.txt    Main.txt, Second.txt, Faulty.txt: plain child panels of access level 0 at (5, 5), 200 x 150
  MAINSCR.TXT   the scripts of panel Main, in this order:
                  Counter   kind 1, period 100 ms:        Count := Count + 1
                  OnLevel   kind 3, on change of "Level": Echo := Level * 2
  FAULTYSCR.TXT the script of panel Faulty: Broken, kind 1, period 100 ms, its second line does not compile
                  Count := 1
                  Count := (
  APPSCR.TXT    with --application, the application's scripts, in this order:
                  AppCounter  kind 1, period 200 ms:          AppCount := AppCount + 1
                  AppBroken   kind 1, period 200 ms, its line does not compile: AppEcho := (
                  AppOnLevel  kind 3, on change of "Level":   AppEcho := Level + 1
                with --text-tags also (the text tags NumText and DateText, 40 characters each):
                  AppTexts    kind 1, period 200 ms:
                                StringFromNum NumText, 3.14159, -2, 2
                                CopyDateToString DateText, 1
                with --transfers instead the HTTP transfers of the main script library, a chain in which each
                script starts when the one before has the status it waits for (analog tags HeldStatus,
                BusyStatus, PutStatus, GetStatus, DelStatus, MissStatus; the test puts the servers' ports
                in place of PORTH, a server that holds its answer, and PORTW, the web server, 5 digits each):
                  Held  kind 0:                       HttpDelete "http://127.0.0.1:PORTH/held.txt", HeldStatus
                  Busy  on HeldStatus = 1 becoming true: the same for other.txt into BusyStatus
                  Put   on HeldStatus = 204:  HttpCopy "\\Storage Card\\up.txt", ".../up.txt", PutStatus
                  Get   on PutStatus = 201:   HttpCopy ".../up.txt", "\\Storage Card\\down.txt", GetStatus
                  Del   on GetStatus = 200:   HttpDelete ".../up.txt", DelStatus
                  Miss  on DelStatus = 204:   HttpCopy ".../up.txt", "\\Storage Card\\missing.txt", MissStatus
                with --small-libraries instead one script of kind 0 (analog tags SpcId, SpcDone, SpcCount,
                SpcMean, SpcVar, SpcBad, CsvHandle, CsvLines, CsvValue, CsvDone, LogHandle, LogDone, LbCount,
                LbEmpty, LbData) that calls the SPC, the CSV and log-file and the list-box libraries: an SPC array of 3 samples fed 1 to 4, its count,
                mean and variance, an array of 16385 samples (refused); the project's vals.csv (which the
                test writes) split at ';', its line count and field 1 of line 1 into CsvValue; a new log file
                run.log in the root folder with the value 2.5 to one decimal; the count, the emptying and an
                item's data of the list box Nowhere, which no panel has.
                with --twins instead (and the script host's switch on) two scripts that run when the analog
                tag Go becomes 1 and make the same calls of the SPC, string, CSV and log-file and list-box
                functions (TWIN_CALLS), the line script "LineTwins" directly, the host script "HostTwins"
                (VBScript) through "Vantor", each storing its results in tags of its own: for each name R of
                TWIN_RESULTS the analog tag "LineR" or "HostR", for each of TWIN_TEXTS the text tag (40
                characters); an SPC array of 5 samples fed TWIN_SAMPLES (it keeps the last 5) and its
                statistics, the mean as text, the project's twins.csv (which the test writes) split at ';',
                a log file line.log or host.log in the root folder with the mean to 3 decimals, the list box
                Nowhere (which no panel has) and the script's own empty list box LineBox or HostBox on
                panel Main, which opens at the start; "LineDone" or "HostDone" set to 1 last
                with --script-host also a host script (VBScript on the script host), and Main opens at the
                start:
                  HostTwice kind 1, period 300 ms, host flag:  x = Twice(1)
                (no host has the function Twice of its own: each run fails on the first client)
  App.txt       security off and the I/O simulated (Runtime runs the project in its end-to-end tests); with
                --script-host the script host's switch on
  Network.txt   with --network, version 302 with panel networking on
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "projgen"))

import objects as ob  # noqa: E402
import panels as pn  # noqa: E402
import scripts as sc  # noqa: E402
import skeleton  # noqa: E402
import tags as tg  # noqa: E402

PANELS = (("Main.txt", "Main"), ("Second.txt", "Second"), ("Faulty.txt", "Faulty"))
TAGS = ("Level", "Count", "Echo", "Done", "AppCount", "AppEcho")
SYSTEM_TAGS = (("#IdleTime", 3), ("#LogicRunning", 0))


def panel(name, startup=0, boxes=()):
    """boxes: the names of empty, unsorted list boxes side by side below the rectangle."""
    blue = ob.brush(ob.color(0, 0, 255), style=1)
    grey = ob.brush(ob.color(192, 192, 192), style=1)
    objects = [ob.rectangle_ex(10, 10, 50, 40, object_id=0, brush=blue)]
    objects += [ob.list_box(10 + 90 * i, 50, 90 + 90 * i, 140, [], i + 1, name=box, separator=ord("|"), selected=-1)
                for i, box in enumerate(boxes)]
    # Each entry of the control list takes its object out of the root group: the next is then at the same place.
    return pn.panel(name, objects, lists=[[], [], [1] * len(boxes)], left=5, top=5, width=200, height=150,
                    title_bar=0, border=1, kind=0, access=0, background=grey, startup=startup)


def main_scripts():
    return [
        sc.definition(name="Counter", kind=1, period=100, body="Count := Count + 1\r\n"),
        sc.definition(name="OnLevel", kind=3, period=0, trigger_mode=1, trigger="Level",
                      body="Echo := Level * 2\r\n"),
    ]


def application_scripts():
    return [
        sc.definition(name="AppCounter", kind=1, period=200, body="AppCount := AppCount + 1\r\n"),
        sc.definition(name="AppBroken", kind=1, period=200, body="AppEcho := (\r\n"),
        sc.definition(name="AppOnLevel", kind=3, period=0, trigger_mode=1, trigger="Level",
                      body="AppEcho := Level + 1\r\n"),
    ]


TEXT_TAGS = ("NumText", "DateText")


def text_scripts():
    return [sc.definition(name="AppTexts", kind=1, period=200,
                          body="StringFromNum NumText, 3.14159, -2, 2\r\nCopyDateToString DateText, 1\r\n")]


TRANSFER_TAGS = ("HeldStatus", "BusyStatus", "PutStatus", "GetStatus", "DelStatus", "MissStatus")


def transfer_scripts():
    held = "http://127.0.0.1:PORTH/"
    web = "http://127.0.0.1:PORTW/up.txt"

    def on(name, trigger, body):
        return sc.definition(name=name, kind=3, period=0, trigger_mode=0, trigger=trigger, body=body + "\r\n")

    return [
        sc.definition(name="Held", kind=0, period=0, body=f'HttpDelete "{held}held.txt", HeldStatus\r\n'),
        on("Busy", "HeldStatus = 1", f'HttpDelete "{held}other.txt", BusyStatus'),
        on("Put", "HeldStatus = 204", f'HttpCopy "\\Storage Card\\up.txt", "{web}", PutStatus'),
        on("Get", "PutStatus = 201", f'HttpCopy "{web}", "\\Storage Card\\down.txt", GetStatus'),
        on("Del", "GetStatus = 200", f'HttpDelete "{web}", DelStatus'),
        on("Miss", "DelStatus = 204", f'HttpCopy "{web}", "\\Storage Card\\missing.txt", MissStatus'),
    ]


SMALL_LIBRARY_TAGS = ("SpcId", "SpcDone", "SpcCount", "SpcMean", "SpcVar", "SpcBad", "CsvHandle", "CsvLines",
                      "CsvValue", "CsvDone", "LogHandle", "LogDone", "LbCount", "LbEmpty", "LbData")


def small_library_scripts():
    lines = ["SpcId := SPCCreateArray 3"] + ["SpcDone := SPCAddVal SpcId, %d" % v for v in (1, 2, 3, 4)] + [
        "SpcCount := SPCSamples SpcId", "SpcMean := SPCMean SpcId", "SpcVar := SPCVariance SpcId",
        "SpcBad := SPCCreateArray 16385",
        'CsvHandle := CSVOpenFile "vals.csv", ";"', "CsvLines := CSVGetNumLines CsvHandle",
        "CsvDone := CSVGetValue CsvHandle, 1, 1, CsvValue",
        'LogHandle := LogNewFile "run.log"', "LogDone := LogPrintValue LogHandle, 2.5, 1",
        "LbCount := lbGetCount Nowhere", "LbEmpty := lbEmpty Nowhere", "LbData := lbGetItemData Nowhere, 0",
        "LogDone := LogCloseFile LogHandle"]
    return [sc.definition(name="Libraries", kind=0, period=0, body="".join(line + "\r\n" for line in lines))]


TWIN_SAMPLES = (2.5, 7, 1, 4.25, 9, 3.5, 6)
TWIN_BOXES = ("LineBox", "HostBox")
# The calls, in order: (result name or None, function, arguments). An argument is a number, a quoted text
# ('"..."'), ("tag", R) the twin's own tag for R, ("value", R) that tag's value, ("name", N) a panel object's
# name, ("box",) the twin's own list box, ("handle", R) the handle that the call of result R gave (a tag in
# the line script, a variable in the host script), or None the twin's log file.
TWIN_CALLS = (
    [("SpcId", "SPCCreateArray", [5])]
    + [("SpcAdded", "SPCAddVal", [("handle", "SpcId"), v]) for v in TWIN_SAMPLES]
    + [(name, "SPC" + name[3:], [("handle", "SpcId")] + extra) for name, extra in (
        ("SpcSamples", []), ("SpcMean", []), ("SpcVariance", []), ("SpcStdDev", []), ("SpcMedian", [50]),
        ("SpcMin", []), ("SpcMax", []), ("SpcRange", []), ("SpcSum", []), ("SpcRangeMean", [2]),
        ("SpcGetVal", [1]))]
    + [("SpcBad", "SPCCreateArray", [1]),
       ("SpcDeleted", "SPCDeleteArray", [("handle", "SpcId")]),
       (None, "StringFromNum", [("tag", "Text"), ("value", "SpcMean"), -2, 2]),
       ("Csv", "CSVOpenFile", ['"twins.csv"', '";"']),
       ("CsvLines", "CSVGetNumLines", [("handle", "Csv")]),
       ("CsvFields", "CSVGetNumFields", [("handle", "Csv")]),
       ("CsvDone", "CSVGetValue", [("handle", "Csv"), 2, 3, ("tag", "CsvValue")]),
       ("CsvTextDone", "CSVGetValue", [("handle", "Csv"), 1, 2, ("tag", "CsvText")]),
       ("CsvMissing", "CSVGetValue", [("handle", "Csv"), 3, 1, ("tag", "CsvValue")]),
       ("CsvClosed", "CSVCloseFile", [("handle", "Csv")]),
       ("Log", "LogNewFile", [None]),
       ("LogValue", "LogPrintValue", [("handle", "Log"), ("value", "SpcMean"), 3]),
       ("LogClosed", "LogCloseFile", [("handle", "Log")]),
       ("LbMissing", "lbGetCount", [("name", "Nowhere")]),
       ("LbMissingEmpty", "lbEmpty", [("name", "Nowhere")]),
       ("LbAddedPear", "lbAddString", [("box",), '"pear"']),
       ("LbAddedApple", "lbAddString", [("box",), '"apple|red"']),
       ("LbInserted", "lbInsertString", [("box",), '"fig"', 1]),
       ("LbCount", "lbGetCount", [("box",)]),
       ("LbFound", "lbFindString", [("box",), '"ap"']),
       ("LbSelected", "lbSetCurSel", [("box",), 2]),
       ("LbCurSel", "lbGetCurSel", [("box",)]),
       ("LbSelDone", "lbGetSelString", [("box",), ("tag", "SelText")]),
       ("LbDataSet", "lbSetItemData", [("box",), 0, 4294967295]),
       ("LbData", "lbGetItemData", [("box",), 0]),
       ("LbDeleted", "lbDeleteStringAtIndex", [("box",), 0]),
       ("LbStringDone", "lbGetString", [("box",), 0, ("tag", "ItemText")]),
       ("LbCountAfter", "lbGetCount", [("box",)]),
       ("LbEmptied", "lbEmpty", [("box",)]),
       ("LbCountEmpty", "lbGetCount", [("box",)])])
TWIN_TEXTS = ("Text", "CsvText", "SelText", "ItemText")
TWIN_RESULTS = tuple(dict.fromkeys([name for name, _, _ in TWIN_CALLS if name] + ["CsvValue", "Done"]))


def twin_scripts():
    """The line script and the host script of TWIN_CALLS."""
    def argument(a, side, host):
        if a is None:
            return '"%s.log"' % side.lower()
        if not isinstance(a, tuple):
            return str(a)
        if a == ("box",):
            a = ("name", side + "Box")
        kind, name = a
        if kind == "tag":
            return '"%s%s"' % (side, name) if host else side + name
        if kind == "value":
            return 'Vantor.GetValue("%s%s")' % (side, name) if host else side + name
        if kind == "name":
            return '"%s"' % name if host else name
        return "h" + name if host else side + name

    line, host = [], []
    for name, function, arguments in TWIN_CALLS:
        lined = ", ".join(argument(a, "Line", False) for a in arguments)
        hosted = ", ".join(argument(a, "Host", True) for a in arguments)
        line.append(("Line%s := " % name if name else "") + "%s %s" % (function, lined))
        if name is None:
            host.append("Vantor.%s %s" % (function, hosted))
        elif any(isinstance(a, tuple) and a == ("handle", name) for _, _, args in TWIN_CALLS for a in args):
            host += ["h%s = Vantor.%s(%s)" % (name, function, hosted), 'Vantor.SetValue "Host%s", h%s' % (name, name)]
        else:
            host.append('Vantor.SetValue "Host%s", Vantor.%s(%s)' % (name, function, hosted))
    line.append("LineDone := 1")
    host.append('Vantor.SetValue "HostDone", 1')
    def on_go(name, body, host_flag):
        return sc.definition(name=name, kind=3, period=0, trigger_mode=0, trigger="Go = 1", host_flag=host_flag,
                             body="".join(t + "\r\n" for t in body))

    return [on_go("LineTwins", line, 0), on_go("HostTwins", host, 1)]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("panel_root", metavar="PANEL_ROOT")
    parser.add_argument("--application", action="store_true", help="also write APPSCR.TXT")
    parser.add_argument("--network", action="store_true", help="also write Network.txt with networking on")
    parser.add_argument("--text-tags", action="store_true",
                        help="with --application: the text tags and the script that writes them")
    parser.add_argument("--transfers", action="store_true",
                        help="with --application: the HTTP transfer scripts and their status tags")
    parser.add_argument("--small-libraries", action="store_true",
                        help="with --application: the script of the SPC, CSV and log-file functions and its tags")
    parser.add_argument("--script-host", action="store_true",
                        help="the script host's switch on and a host script in panel Main")
    parser.add_argument("--twins", action="store_true",
                        help="with --application: the line and the host script of the same calls and their tags")
    args = parser.parse_args(argv[1:])
    host_on = args.script_host or args.twins
    settings = ("security_off=1", "io_simulated=1") + (("script_host=1",) if host_on else ())
    folder = skeleton.write_skeleton(args.panel_root, panels=list(PANELS), app_settings=settings,
                                     network=(302, 1) if args.network else None)
    tags = [tg.make_tag(t, data_type=1, kind=0, value=0) for t in TAGS]
    tags += [tg.make_tag(name, data_type=data_type, kind=0, value=0) for name, data_type in SYSTEM_TAGS]
    if args.text_tags:
        tags += [tg.make_tag(name, data_type=2, kind=0, text_length=40) for name in TEXT_TAGS]
    if args.transfers:
        tags += [tg.make_tag(t, data_type=1, kind=0, value=0) for t in TRANSFER_TAGS]
    if args.small_libraries:
        tags += [tg.make_tag(t, data_type=1, kind=0, value=0) for t in SMALL_LIBRARY_TAGS]
    if args.twins:
        for side in ("Line", "Host"):
            tags += [tg.make_tag(side + t, data_type=1, kind=0, value=0) for t in TWIN_RESULTS if t not in TWIN_TEXTS]
            tags += [tg.make_tag(side + t, data_type=2, kind=0, text_length=40) for t in TWIN_TEXTS]
        tags.append(tg.make_tag("Go", data_type=1, kind=0, value=0))
    tg.write_tags_file(folder, "txt", tg.file_items(300, 0, tags, form="txt"))
    for file, name in PANELS:
        with open(os.path.join(folder, file), "wb") as f:
            main = name == "Main"
            boxes = TWIN_BOXES if args.twins and main else ()
            f.write(pn.encode(panel(name, startup=1 if host_on and main else 0, boxes=boxes), "txt"))
    host = [sc.definition(name="HostTwice", kind=1, period=300, host_flag=1, body="x = Twice(1)\r\n")]
    sc.write_scripts(folder, sc.panel_script_name("Main.txt"), main_scripts() + (host if args.script_host else []))
    sc.write_scripts(folder, sc.panel_script_name("Faulty.txt"),
                     [sc.definition(name="Broken", kind=1, period=100, body="Count := 1\r\nCount := (\r\n")])
    if args.application:
        extra = text_scripts() if args.text_tags else []
        scripts = transfer_scripts() if args.transfers else application_scripts() + extra
        if args.small_libraries:
            scripts = small_library_scripts()
        if args.twins:
            scripts = twin_scripts()
        sc.write_scripts(folder, sc.APPLICATION_FILE + ".TXT", scripts)
    print(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
