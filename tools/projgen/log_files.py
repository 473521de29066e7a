"""The data-logging files of a project: LogGroup.txt / LogGroup.bin (the log groups) and Log.txt / Log.bin (the
data-logging settings). Written from the files' format tables, not from the C++ readers.

Sub-commands of gen_project.py:

  log-groups FOLDER [--form txt|bin] [--version V] --group NAME:MODE[:TRIGGER[:PARENT[:SKIP[:KIND]]]] ...
                           writes LogGroup.txt (or .bin) with one record per --group, all of record version V
                           (default 304); TRIGGER may hold commas ("1,Tank1>50,3")
  log-settings FOLDER [--form txt|bin] [--version V] [--period MIN] [--retention DAYS] [--folder TEXT]
               [--server NAME [--collector MEM,DISK,DEBUG]]
                           writes Log.txt (or .bin); --folder names the history folder (else the default
                           folder), --server sets destination 0 (also the historian collector)
  datalog-project ROOT [--period MIN] [--retention DAYS] [--periodic-index N] [--logging-switch 0|1]
                   [--counter-script] [--server NAME [--collector MEM,DISK,DEBUG]]
                           the skeleton project with logged tags (Level on change with deadband 0.5, Flow
                           and Counter by the periodic group, Tank1 on the condition Tank1>50, Quiet not
                           logged, Skipped in a group that skips the day files, #DataLogging), their groups
                           and Log.txt (with --server: destination 0, also the historian collector)
  collector-files ROOT [--name TEXT] [--timeout TEXT] [--throttling TEXT]
                           the historian collector's files in "\Flash Storage\qzVantorRuntime\Project\" of
                           the panel root, each given one written as 8-bit text (Windows-1252) exactly as
                           given: CollectorNameConfig.txt (the interface name, "%COMPUTERNAME%" standing for
                           the host name), CollectorSocketReceiveTimeOut.txt (seconds),
                           CollectorThrottlingValueConfig.txt (the multiplier)
  log-samples OUT_DIR      the sample files the C++ readers' tests read: groups/<form>/V<v>/LogGroup.*,
                           group-faults/<case>/LogGroup.txt, settings/<case>/Log.txt (see sample_settings)

LogGroup layout (items in the project file forms of gen_project.py):
  int file version (not used); int record count n; then n records:
    int record version v; int log mode; int kind value; string name;
    v > 300: int skip-day-files flag, five strings;
    string trigger text; string parent name.

Log layout:
  int version v; v <= 300: string old folder; int snapshot period (minutes); int retention (days);
  v > 301: int use-default-folder flag; when 0: int folder length, string folder;
  v > 302: int destination (1 local, 0 also the collector); when 0: string historian server name;
    v > 303 then also int maximum memory buffer, int minimum disk free buffer, int debug mode.
"""

import argparse
import os

import gen_project as gp

GROUP_VERSIONS = (300, 301, 302, 303, 304)
ROOT = "RootAlarmGroup"
FILE_VERSION = 304
COMMANDS = ("log-groups", "log-settings", "log-samples", "datalog-project", "collector-files")
# Where the historian collector's files lie on the panel (not in the project folder), and their names.
COLLECTOR_FOLDER = "\\Flash Storage\\qzVantorRuntime\\Project\\"
COLLECTOR_FILES = {"name": "CollectorNameConfig.txt", "timeout": "CollectorSocketReceiveTimeOut.txt",
                   "throttling": "CollectorThrottlingValueConfig.txt"}


# ---- LogGroup ----------------------------------------------------------------------------------------
def group(name, mode=0, trigger="", parent=ROOT, skip=0, kind=0, others=None):
    return {"name": name, "mode": mode, "trigger": trigger, "parent": parent, "skip": skip, "kind": kind,
            "others": list(others) if others else ["", "", "", "", ""]}


def group_record_items(g, v):
    items = [("int", v), ("int", g["mode"]), ("int", g["kind"]), ("str", g["name"])]
    if v > 300:
        items.append(("int", g["skip"]))
        items += [("str", t) for t in g["others"]]
    items += [("str", g["trigger"]), ("str", g["parent"])]
    return items


def group_file_items(groups, versions, count=None):
    if isinstance(versions, int):
        versions = [versions] * len(groups)
    items = [("int", FILE_VERSION), ("int", len(groups) if count is None else count)]
    for g, v in zip(groups, versions):
        items += group_record_items(g, v)
    return items


def encode(items, form):
    return gp.write_text_items(items) if form == "txt" else gp.write_binary_items(items)


def write_bytes(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def write_groups(folder, groups, versions=FILE_VERSION, form="txt", count=None, cut=0):
    data = encode(group_file_items(groups, versions, count), form)
    return write_bytes(folder, "LogGroup." + form, data[:len(data) - cut] if cut else data)


def sample_groups():
    """Every log mode; parents in another case and one naming no group; the five further texts distinct."""
    return [
        group(ROOT, parent=""),
        group("Line1", mode=1, trigger="4", kind=2, others=["a1", "b \"2\"", "c\\3", "d\u00e94", "e5"]),
        group("Tanks", mode=2, trigger="1,Tank1>50,3", parent="rootalarmgroup", skip=1),
        group("Pumps", trigger="", parent="Nowhere"),
        group("Fast", mode=1, trigger="", parent="line1"),
    ]


def group_fault_cases():
    """name -> (items or bytes): each a LogGroup.txt the reader must refuse in part."""
    g = sample_groups()
    bad_version = group_file_items(g[:1], 304, count=3) + group_record_items(g[1], 299) + group_record_items(g[2], 304)
    bad_mode = group_file_items([dict(g[1], mode=7)], 304)
    negative_count = [("int", 304), ("int", -3)] + group_record_items(g[0], 304)
    return {"bad-version": bad_version, "bad-mode": bad_mode, "negative-count": negative_count,
            "short": group_file_items(g, 304, count=len(g) + 2)}


# ---- Log -----------------------------------------------------------------------------------------------
def settings_items(version, period=0, retention=0, folder=None, server=None, collector=(1, 1, 0),
                   old_folder="\\Old\\", extra=()):
    """folder: None for the default folder; server: None for destination 1 (local files only)."""
    items = [("int", version)]
    if version <= 300:
        items.append(("str", old_folder))
    items += [("int", period), ("int", retention)]
    if version > 301:
        items.append(("int", 1 if folder is None else 0))
        if folder is not None:
            items += [("int", len(folder)), ("str", folder)]
    if version > 302:
        items.append(("int", 1 if server is None else 0))
        if server is not None:
            items.append(("str", server))
            if version > 303:
                items += [("int", n) for n in collector]
    # Items behind the settings (a reader that reads too far takes them).
    items += list(extra)
    return items


def write_settings(out_folder, form="txt", **kw):
    return write_bytes(out_folder, "Log." + form, encode(settings_items(**kw), form))


def sample_settings():
    """case -> the keyword arguments of settings_items."""
    junk = (("int", 77), ("str", "JUNK"), ("int", 88), ("int", 99))
    return {
        "v300-period75": dict(version=300, period=75, retention=5, extra=junk),
        "v301-negative": dict(version=301, period=-4, retention=9, extra=junk),
        "v302-folder": dict(version=302, period=10, retention=7, folder="\\Storage Card\\", extra=junk),
        "v303-collector": dict(version=303, period=15, retention=2, server=".", extra=junk),
        "v304-local": dict(version=304, period=5, retention=3, extra=junk),
        "v304-collector": dict(version=304, period=60, retention=30, folder="\\SD\\Hist\\", server="HIST01",
                               collector=(2, 3, 1), extra=junk),
        "v299": dict(version=299, period=5, retention=3),
    }


def cmd_samples(out_dir):
    for form in ("txt", "bin"):
        for v in GROUP_VERSIONS:
            write_groups(os.path.join(out_dir, "groups", form, "V%d" % v), sample_groups(), v, form)
    for name, items in group_fault_cases().items():
        write_bytes(os.path.join(out_dir, "group-faults", name), "LogGroup.txt", encode(items, "txt"))
    for name, kw in sample_settings().items():
        for form in ("txt", "bin"):
            write_settings(os.path.join(out_dir, "settings", form, name), form, **kw)
    print("Log files in %s" % out_dir)
    return 0


# ---- Command line ----------------------------------------------------------------------------------------
def parse_group(text):
    parts = text.split(":")
    if len(parts) < 2:
        raise argparse.ArgumentTypeError("--group needs NAME:MODE[:TRIGGER[:PARENT[:SKIP[:KIND]]]]: %r" % text)
    name, mode = parts[0], int(parts[1])
    trigger = parts[2] if len(parts) > 2 else ""
    parent = parts[3] if len(parts) > 3 else ROOT
    skip = int(parts[4]) if len(parts) > 4 and parts[4] else 0
    kind = int(parts[5]) if len(parts) > 5 and parts[5] else 0
    return group(name, mode=mode, trigger=trigger, parent=parent, skip=skip, kind=kind)


def add_commands(sub):
    p = sub.add_parser("log-groups", help="LogGroup.txt: log-groups FOLDER --group NAME:MODE[:TRIGGER[:PARENT]] ...")
    p.add_argument("folder")
    p.add_argument("--form", choices=["txt", "bin"], default="txt")
    p.add_argument("--version", type=int, default=FILE_VERSION)
    p.add_argument("--group", type=parse_group, action="append", default=[])
    p = sub.add_parser("log-settings", help="Log.txt: log-settings FOLDER [--period MIN] [--retention DAYS] ...")
    p.add_argument("folder")
    p.add_argument("--form", choices=["txt", "bin"], default="txt")
    p.add_argument("--version", type=int, default=FILE_VERSION)
    p.add_argument("--period", type=int, default=0)
    p.add_argument("--retention", type=int, default=0)
    p.add_argument("--folder", dest="history_folder", default=None)
    p.add_argument("--server", default=None)
    p.add_argument("--collector", default="1,1,0")
    p = sub.add_parser("log-samples", help="the sample LogGroup and Log files of the C++ readers' tests")
    p.add_argument("out_dir")
    p = sub.add_parser("datalog-project", help="a skeleton project whose tags are logged: datalog-project ROOT")
    p.add_argument("panel_root")
    p.add_argument("--period", type=int, default=0, help="Log.txt's snapshot period in minutes")
    p.add_argument("--retention", type=int, default=7)
    p.add_argument("--periodic-index", type=int, default=4, help="period index of the group Periodic")
    p.add_argument("--logging-switch", type=int, default=1, help="the value of #DataLogging")
    p.add_argument("--counter-script", action="store_true", help="APPSCR.TXT counting Counter up every second")
    p.add_argument("--server", default=None, help="Log.txt's historian server name (destination 0)")
    p.add_argument("--collector", default="1,1,0", help="Log.txt's collector values MEM,DISK,DEBUG")
    p = sub.add_parser("collector-files", help="the historian collector's files: collector-files ROOT [--name TEXT] ...")
    p.add_argument("panel_root")
    for key in COLLECTOR_FILES:
        p.add_argument("--" + key, default=None, help="the text of " + COLLECTOR_FILES[key])


def handles(command):
    return command in COMMANDS


def run(args):
    if args.command == "log-groups":
        print(write_groups(args.folder, args.group, args.version, args.form))
    elif args.command == "log-settings":
        collector = tuple(int(n) for n in args.collector.split(","))
        print(write_settings(args.folder, args.form, version=args.version, period=args.period,
                             retention=args.retention, folder=args.history_folder, server=args.server,
                             collector=collector))
    elif args.command == "datalog-project":
        return cmd_datalog_project(args)
    elif args.command == "collector-files":
        for path in write_collector_files(args.panel_root, **{k: getattr(args, k) for k in COLLECTOR_FILES}):
            print(path)
    else:
        return cmd_samples(args.out_dir)
    return 0


# ---- A project that logs ------------------------------------------------------------------------------
def logging_tags(logging_switch=1):
    import tags as tg
    return [
        tg.make_tag("Level", value=10.0, log_enabled=1, log_group="OnChange", log_deadband=0.5),
        tg.make_tag("Flow", value=3.0, log_enabled=1, log_group="Periodic"),
        tg.make_tag("Counter", value=0.0, log_enabled=1, log_group="Periodic"),
        tg.make_tag("Tank1", value=20.0, log_enabled=1, log_group="Cond"),
        tg.make_tag("Quiet", value=1.0, log_enabled=0, log_group="OnChange"),
        tg.make_tag("Skipped", value=5.0, log_enabled=1, log_group="Skip"),
        tg.make_tag("#DataLogging", data_type=0, value=float(logging_switch)),
    ]


def logging_groups(periodic_index=4):
    return [
        group(ROOT, parent=""),
        group("OnChange"),
        group("Periodic", mode=1, trigger=str(periodic_index)),
        group("Cond", mode=2, trigger="1,Tank1>50,3"),
        group("Skip", skip=1),
    ]


def cmd_datalog_project(args):
    """The skeleton with the logging tags, their groups, Log.txt and (with --counter-script) an application
    script that counts Counter up every second."""
    import scripts as sc
    import skeleton
    import tags as tg
    folder = skeleton.write_skeleton(args.panel_root, app_settings=("security_off=1", "io_simulated=1"))
    tg.write_tags_file(folder, "txt", tg.file_items(304, 0, logging_tags(args.logging_switch), form="txt"))
    write_groups(folder, logging_groups(args.periodic_index))
    write_settings(folder, version=304, period=args.period, retention=args.retention, server=args.server,
                   collector=tuple(int(n) for n in args.collector.split(",")))
    if args.counter_script:
        sc.write_scripts(folder, sc.APPLICATION_FILE + ".TXT",
                         [sc.definition(name="Count", kind=1, period=1000, body="Counter := Counter + 1\r\n")])
    print(folder)
    return 0


# ---- The historian collector's files ----------------------------------------------------------------------
def write_collector_files(panel_root, **texts):
    """Writes each file whose text is given (not None) as 8-bit text; returns their paths."""
    import skeleton
    folder = skeleton.host_path(panel_root, COLLECTOR_FOLDER)
    return [write_bytes(folder, COLLECTOR_FILES[key], text.encode("cp1252"))
            for key, text in texts.items() if text is not None]
