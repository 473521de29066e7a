"""Sub-command "skeleton" of gen_project.py: the smallest HMI project that the Runtime program starts.

Writes, below a panel root folder (panel paths: "\\Flash Storage\\..." is the folder "Flash Storage" below
the root):
  - the project folder with
      App.txt      the App file writer of gen_project, every switch off (format version 319 by default)
      Tags.txt     version 300, no tag
      Window.txt   version 302, navigation off, no panel, no page
      Alarm.txt    present and empty (read as version 0: defaults and zeros); with --alarm-settings
                   VERSION,LIST,KEEP the settings of alarm_files.py of that version, list size and kept days,
                   printing off unless --alarm-printer PORT[,COLUMN:WIDTH:POSITION...] asks for it on that
                   port number (1-4 LPT1:-LPT4:, 5-20 COM1:-COM16:) with those columns shown (column numbers
                   0-11 as the alarm texts number them; the others hidden, position 99; version 301 or later)
      Log.txt      present and empty (its layout belongs to the data logging)
      ProjectID.txt  version 300 and the project id
      Geometry.txt   only with --geometry: version 300, left, top, width, height
  - Project.txt in the program folder "\\Flash Storage\\qzVantorRuntime\\Software\\": version 300 and the
    project folder, so that Runtime started without /project finds the project (--no-project-record
    leaves it out).
  Options --window-version, --navigation, --panel FILE=CAPTION and --page NAME=NUMBER fill Window.txt;
  --test-panel-name NAME also writes 0000NAME.TXT (version 300 and NAME).
  --network VERSION,SWITCH writes Network.txt of that version (300-302) with the networking switch, this
  panel named panel_network.OWN_NODE and its alarm node panel_network.ALARM_NODE; --aliases writes
  LocAlias.txt (this panel, in another case, and the local node ".") and RemAlias.txt (the panel PLANT2 with
  three tags) of panel_network.demo_sets. App.txt's network switch is --app network=1.
  --alarm-groups SET writes AlmGroup.txt (record version 303) of a group set of alarm_groups.py (sample,
  demo, frame); --data-lists SET writes the data lists of every kind of a set of project_data.py (sample,
  frame); --app-scripts txt|bin writes the application script file APPSCR.TXT or APPSCR.BIN of the sample
  set of scripts.py (record version 302).

Sub-command "window": one window list file (Window.txt or Window.bin) of format version 300, 301 or 302:
    gen_project.py window VERSION txt|bin OUT_DIR [--navigation N] [--panel FILE=CAPTION ...]
                                                  [--page NAME=NUMBER ...]
  Items: version; navigation flag (versions above 300); panel count and per panel the file name and the
  caption (strings); page count and per page the panel name and the sequence number as text (versions
  above 301). The number text is written as given, so that texts that are no number can be written.

Sub-command "window-versions OUT_DIR": the window list files the HMI's tests read, each with
Window.dump beside it (what a reader keeps after reading the file; see window_dump):
    txt/V300..V302/Window.txt, bin/V300..V302/Window.bin   the sample panels and pages
    pages-duplicate/Window.txt   two pages numbered 1: the second one stays
    pages-bad/Window.txt         numbers that are no number, negative, huge or above the highest page
    nav-no-pages/Window.txt      version 301, navigation on (no page list in that version)
    count-huge/Window.bin        panel count 1000000000 with two entries
    truncated/Window.bin         the last panel entry cut short
    many/Window.txt              600 panels whose names need far more than 8192 characters together
    empty/Window.txt             the skeleton's list: version 302, no panel, no page
"""

import os
import re
import struct

COMMANDS = ("skeleton", "window", "window-versions")

PROGRAM_FOLDER = "\\Flash Storage\\qzVantorRuntime\\Software\\"
DEFAULT_PROJECT_FOLDER = "\\Flash Storage\\QzProject\\"
DEFAULT_PROJECT_ID = "Skeleton Project"
FORMAT_VERSION = 300
WINDOW_VERSION = 302
WINDOW_VERSIONS = (300, 301, 302)
# The highest page number a reader keeps (one below the highest panel number).
MAX_PAGE_NUMBER = 7998


def add_commands(sub):
    p = sub.add_parser("skeleton", help="a minimal project folder and Project.txt below a panel root")
    p.add_argument("panel_root", help="host folder that stands for the panel's file system")
    p.add_argument("--project", default=DEFAULT_PROJECT_FOLDER,
                   help="project folder as a panel path (default %(default)s)")
    p.add_argument("--project-id", default=DEFAULT_PROJECT_ID, help="text of ProjectID.txt")
    p.add_argument("--app-version", type=int, default=319, help="format version of App.txt (300-319)")
    p.add_argument("--geometry", type=int, nargs=4, metavar=("LEFT", "TOP", "WIDTH", "HEIGHT"),
                   help="also write Geometry.txt")
    p.add_argument("--no-project-record", action="store_true",
                   help="do not write Project.txt in the program folder")
    p.add_argument("--app", action="append", default=[], metavar="KEY=VALUE",
                   help="an App.txt item by its key in gen_project's item table (kiosk=1, full_screen=1 ...)")
    add_window_options(p, "--window-version")
    p.add_argument("--test-panel-name", metavar="NAME",
                   help="also write 0000NAME.TXT: version 300 and the panel the downloaded test panel stands for")
    p.add_argument("--alarm-groups", choices=("sample", "demo", "frame"),
                   help="also write AlmGroup.txt with that group set of alarm_groups.py")
    p.add_argument("--data-lists", choices=("sample", "frame"),
                   help="also write the data lists of every kind of that set of project_data.py")
    p.add_argument("--network", metavar="VERSION,SWITCH",
                   help="Network.txt of that version (300-302) with the networking switch")
    p.add_argument("--aliases", action="store_true", help="LocAlias.txt and RemAlias.txt of the demo sets")
    p.add_argument("--alarm-settings", metavar="VERSION,LIST,KEEP",
                   help="write Alarm.txt of that version (300-303), list size and kept days")
    p.add_argument("--alarm-printer", metavar="PORT[,COLUMN:WIDTH:POSITION...]",
                   help="with --alarm-settings: print alarms on that port with those columns")
    p.add_argument("--app-scripts", choices=("txt", "bin"),
                   help="also write the application script file (APPSCR.TXT or .BIN) of the sample set of scripts.py")

    p = sub.add_parser("window", help="one window list file: window VERSION txt|bin OUT_DIR")
    p.add_argument("version", type=int, choices=WINDOW_VERSIONS)
    p.add_argument("form", choices=["txt", "bin"])
    p.add_argument("out_dir")
    add_window_options(p, None)
    p = sub.add_parser("window-versions", help="the window list files of the HMI's tests, with dumps")
    p.add_argument("out_dir")


def add_window_options(p, version_option):
    if version_option:
        p.add_argument(version_option, type=int, default=WINDOW_VERSION, choices=WINDOW_VERSIONS,
                       help="format version of Window.txt (default %(default)s)")
    p.add_argument("--navigation", type=int, default=0, help="navigation flag of Window.txt (versions 301 and 302)")
    p.add_argument("--panel", action="append", default=[], metavar="FILE=CAPTION",
                   help="a panel entry of Window.txt (repeatable, in project order)")
    p.add_argument("--page", action="append", default=[], metavar="NAME=NUMBER",
                   help="a page-order entry of Window.txt (version 302; the number is written as text)")


def handles(command):
    return command in COMMANDS


def host_path(panel_root, panel_path):
    """The host path of a panel path: backslashes become folders below the root."""
    parts = [part for part in panel_path.replace("/", "\\").split("\\") if part]
    return os.path.join(panel_root, *parts)


# The panel's registry store of HKEY_LOCAL_MACHINE: "qzreg 1", then key lines (key "PATH" TIME "CLASS", the
# path's backslashes doubled) each followed by its value lines (value "NAME" TYPE DATA; type 1 a string,
# data str:"TEXT").
def registry_store(panel_root):
    return os.path.join(panel_root, "Registry", "HKEY_LOCAL_MACHINE.reg")


def registry_quote(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def registry_key_line(line, key_path):
    """True when the line is the key line of key_path (letter case ignored, whatever its time and class)."""
    return line.lower().startswith("key %s " % registry_quote(key_path).lower())


def set_registry_strings(panel_root, key_path, values):
    """Gives one key of HKEY_LOCAL_MACHINE in the panel's registry store the string values `values` (name ->
    text), its earlier lines replaced. Run it while no program of the panel runs. Returns the store's path."""
    path = registry_store(panel_root)
    lines = ["qzreg 1"]
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    out, skip = [], False
    for line in lines:
        if line.startswith("key "):
            skip = registry_key_line(line, key_path)
        if not skip:
            out.append(line)
    out.append("key %s 0 \"\"" % registry_quote(key_path))
    out += ["value %s 1 str:%s" % (registry_quote(name), registry_quote(text)) for name, text in values.items()]
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(out) + "\n")
    return path


def registry_string(panel_root, key_path, name):
    """A string value of one key of HKEY_LOCAL_MACHINE in the panel's registry store; None when it has none."""
    path = registry_store(panel_root)
    if not os.path.exists(path):
        return None
    inside, found = False, None
    pattern = re.compile(r'value "((?:[^"\\]|\\.)*)" 1 str:"((?:[^"\\]|\\.)*)"$')
    unquote = lambda text: re.sub(r"\\(.)", r"\1", text)  # noqa: E731
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for line in lines:
        if line.startswith("key "):
            inside = registry_key_line(line, key_path)
        elif inside:
            match = pattern.match(line)
            if match and unquote(match.group(1)).lower() == name.lower():
                found = unquote(match.group(2))
    return found


def quiet_app_values(gen_project):
    """Every App.txt item off: integers 0 (script time-out 1), strings empty."""
    values = {}
    for number, _key, kind, _cond in gen_project.APP_ITEMS:
        values[number] = 0 if kind == "int" else ""
    values[33] = 1  # script time-out in seconds
    return values


def app_values(gen_project, settings):
    """The quiet values with the KEY=VALUE settings applied; ValueError names a bad setting."""
    values = quiet_app_values(gen_project)
    items = {key: (number, kind) for number, key, kind, _cond in gen_project.APP_ITEMS if key}
    for setting in settings:
        key, sep, value = setting.partition("=")
        if not sep or key not in items:
            raise ValueError("App setting %r: expected KEY=VALUE with KEY one of %s" % (setting, ", ".join(items)))
        number, kind = items[key]
        if kind == "int":
            try:
                values[number] = int(value)
            except ValueError:
                raise ValueError("App setting %r: %r is not an integer" % (setting, value)) from None
        else:
            values[number] = value
    return values


def write_skeleton(panel_root, project=DEFAULT_PROJECT_FOLDER, project_id=DEFAULT_PROJECT_ID, app_version=319,
                   geometry=None, project_record=True, app_settings=(), window_version=WINDOW_VERSION,
                   navigation=0, panels=(), pages=(), test_panel_name=None, alarm_groups=None, data_lists=None,
                   alarm_settings=None, alarm_printer=None, network=None, aliases=False, app_scripts=None):
    """Writes the project; returns the host folder of the project."""
    import gen_project  # the App file writer (imported here: gen_project imports this module)

    values = app_values(gen_project, app_settings)

    if not project.endswith("\\"):
        project += "\\"
    folder = host_path(panel_root, project)
    os.makedirs(folder, exist_ok=True)
    gen_project.write_app(folder, app_version, "txt", values)

    def write(name, items):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(gen_project.write_text_items(items) if items else b"")

    write("Tags.txt", [("int", FORMAT_VERSION), ("int", 0)])
    with open(os.path.join(folder, "Window.txt"), "wb") as f:
        f.write(gen_project.write_text_items(window_items(window_version, navigation, panels, pages)))
    if alarm_settings is None:
        write("Alarm.txt", [])
    else:
        import alarm_files
        version, list_size, keep = alarm_settings
        printer = {"print_alarms": 0}
        if alarm_printer is not None:
            port, columns = alarm_printer
            shown = {c: (w, pos) for c, w, pos in columns}
            printer = {"print_alarms": 1, "port": port,
                       "columns": [(0x8000 | shown[c][0], shown[c][1]) if c in shown else (0, 99)
                                   for c in range(12)]}
        write("Alarm.txt", alarm_files.settings_items(version, list_size=list_size, keep=keep, **printer))
    write("Log.txt", [])
    write("ProjectID.txt", [("int", FORMAT_VERSION), ("str", project_id)])
    if test_panel_name is not None:
        write("0000NAME.TXT", [("int", FORMAT_VERSION), ("str", test_panel_name)])
    if geometry is not None:
        write("Geometry.txt", [("int", FORMAT_VERSION)] + [("int", v) for v in geometry])
    if alarm_groups is not None:
        import alarm_groups as ag
        ag.write_set(folder, alarm_groups)
    if data_lists is not None:
        import project_data as pd
        pd.write_project(folder, pd.FILE_SETS[data_lists]())
    if network is not None or aliases:
        import panel_network as pn
        if network is not None:
            pn.write_network(folder, version=network[0], own=pn.OWN_NODE, on=network[1], local_node=pn.OWN_NODE,
                             alarm_node=pn.ALARM_NODE)
        if aliases:
            local, remote = pn.demo_sets(pn.OWN_NODE.upper())
            pn.write_alias(folder, "LocAlias.txt", local)
            pn.write_alias(folder, "RemAlias.txt", remote)
    if app_scripts is not None:
        import scripts
        scripts.write_application_scripts(folder, app_scripts)
    if project_record:
        program = host_path(panel_root, PROGRAM_FOLDER)
        os.makedirs(program, exist_ok=True)
        with open(os.path.join(program, "Project.txt"), "wb") as f:
            f.write(gen_project.write_text_items([("int", FORMAT_VERSION), ("str", project)]))
    return folder


def parse_printer(text):
    """(port, [(column, width, position), ...]) of an --alarm-printer text."""
    parts = text.split(",")
    try:
        port = int(parts[0])
        columns = [tuple(int(v) for v in p.split(":")) for p in parts[1:]]
    except ValueError:
        columns = None
    if columns is None or any(len(c) != 3 or not 0 <= c[0] <= 11 or not 0 <= c[1] <= 0xFFF for c in columns):
        raise ValueError("--alarm-printer %r: expected PORT[,COLUMN:WIDTH:POSITION...] with columns 0-11 and "
                         "widths 0-4095" % text)
    return port, columns


def run(args):
    if args.command == "window-versions":
        write_window_versions(args.out_dir)
        print("Window list files in %s" % args.out_dir)
        return 0
    try:
        panels = [split_setting(text, "--panel", "FILE=CAPTION") for text in args.panel]
        pages = [split_setting(text, "--page", "NAME=NUMBER") for text in args.page]
        if args.command == "window":
            print(write_window(args.out_dir, args.version, args.form, args.navigation, panels, pages))
            return 0
        alarm_settings = None
        if getattr(args, "alarm_settings", None):
            try:
                alarm_settings = tuple(int(v) for v in args.alarm_settings.split(","))
            except ValueError:
                alarm_settings = ()
            if len(alarm_settings) != 3 or not 300 <= alarm_settings[0] <= 303:
                raise ValueError("--alarm-settings %r: expected VERSION,LIST,KEEP with VERSION 300 to 303"
                                 % args.alarm_settings)
        alarm_printer = None
        if getattr(args, "alarm_printer", None):
            alarm_printer = parse_printer(args.alarm_printer)
            if alarm_settings is None or alarm_settings[0] < 301:
                raise ValueError("--alarm-printer needs --alarm-settings of version 301 or later")
        network = None
        if getattr(args, "network", None):
            try:
                network = tuple(int(v) for v in args.network.split(","))
            except ValueError:
                network = ()
            if len(network) != 2 or not 300 <= network[0] <= 302:
                raise ValueError("--network %r: expected VERSION,SWITCH with VERSION 300 to 302" % args.network)
        folder = write_skeleton(args.panel_root, args.project, args.project_id, args.app_version, args.geometry,
                                not args.no_project_record, args.app, args.window_version, args.navigation,
                                panels, pages, args.test_panel_name, args.alarm_groups, args.data_lists,
                                alarm_settings, alarm_printer, network, getattr(args, "aliases", False),
                                app_scripts=getattr(args, "app_scripts", None))
    except ValueError as error:
        print("%s: %s" % (args.command, error))
        return 2
    print(folder)
    return 0


# ---- Window list file (Window.txt) ------------------------------------------------------------------
def split_setting(text, option, form):
    name, sep, value = text.partition("=")
    if not sep:
        raise ValueError("%s %r: expected %s" % (option, text, form))
    return name, value


def window_items(version, navigation=0, panels=(), pages=()):
    """The items of a window list file. panels: (file name, caption); pages: (panel name, number text)."""
    if version not in WINDOW_VERSIONS:
        raise ValueError("window list version %r: expected one of %s" % (version, WINDOW_VERSIONS))
    items = [("int", version)]
    if version > 300:
        items.append(("int", navigation))
    items.append(("int", len(panels)))
    for file_name, caption in panels:
        items += [("str", file_name), ("str", caption)]
    if version > 301:
        items.append(("int", len(pages)))
        for name, number in pages:
            items += [("str", name), ("str", number)]
    elif pages:
        raise ValueError("window list version %d has no page order" % version)
    return items


def write_window(out_dir, version, form, navigation=0, panels=(), pages=(), items=None, cut=0):
    """Writes Window.txt (form "txt") or Window.bin ("bin") into out_dir; cut drops that many bytes from
    the end. Returns the path."""
    import gen_project

    if items is None:
        items = window_items(version, navigation, panels, pages)
    data = gen_project.write_text_items(items) if form == "txt" else gen_project.write_binary_items(items)
    if cut:
        data = data[:-cut]
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "Window.txt" if form == "txt" else "Window.bin")
    with open(path, "wb") as f:
        f.write(data)
    return path


class WindowReader:
    """Reads the items of a window list file as a project-file reader does: a failed item ends the good
    state for good."""

    def __init__(self, data, text):
        import gen_project

        self.good = True
        if text:
            self.tokens = []
            for m in re.finditer(r'"((?:\\.|[^"\\])*)"|([^\x00-\x20]+)', data.decode(gen_project.CODEPAGE)):
                if m.group(1) is not None:
                    self.tokens.append(("str", re.sub(r"\\(.)", r"\1", m.group(1))))
                else:
                    self.tokens.append(("tok", m.group(2)))
            self.pos = 0
        else:
            self.data = data
            self.pos = 0
        self.text = text
        self.codepage = gen_project.CODEPAGE

    def int(self):
        if not self.good:
            return 0
        if self.text:
            if self.pos >= len(self.tokens) or not re.fullmatch(r"[+-]?\d+", self.tokens[self.pos][1]):
                self.good = False
                return 0
            self.pos += 1
            return int(self.tokens[self.pos - 1][1])
        if self.pos + 4 > len(self.data):
            self.good = False
            return 0
        self.pos += 4
        return struct.unpack_from("<i", self.data, self.pos - 4)[0]

    def string(self):
        if not self.good:
            return ""
        if self.text:
            if self.pos >= len(self.tokens) or self.tokens[self.pos][0] != "str":
                self.good = False
                return ""
            self.pos += 1
            return self.tokens[self.pos - 1][1]
        count = self.int()
        if not self.good or count == 0:
            return ""
        if count < 0 or count > 65536 - 4 or self.pos + count > len(self.data):
            self.good = False
            return ""
        raw = self.data[self.pos:self.pos + count]
        self.pos += count
        return raw.split(b"\0", 1)[0].decode(self.codepage)


def page_number(text):
    """The decimal value a sequence number text begins with (white space and a sign allowed); None when it
    does not begin with a number or the number is outside 0 .. MAX_PAGE_NUMBER."""
    m = re.match(r"[ \t\n\v\f\r]*([+-]?\d+)", text)
    if not m:
        return None
    value = int(m.group(1))
    return value if 0 <= value <= MAX_PAGE_NUMBER else None


def window_dump(data, text):
    """What a reader keeps of a window list file, one key=value per line (UTF-8): version, navigation,
    entries with file and caption, and the numbered page names (gaps left out, size = highest number + 1)."""
    r = WindowReader(data, text)
    version = r.int()
    if not r.good:
        return "loaded=0\n"
    navigation = 0
    if version > 300:
        value = r.int()
        if r.good:
            navigation = value
    count = r.int()
    entries = []
    i = 0
    while i < count and r.good:
        file_name = r.string()
        caption = r.string()
        if not r.good:
            break
        entries.append((file_name, caption))
        i += 1
    numbered = []
    if version > 301 and r.good:
        pages = r.int()
        i = 0
        while i < pages and r.good:
            name = r.string()
            number = r.string()
            if not r.good:
                break
            i += 1
            n = page_number(number)
            if n is None:
                continue
            if len(numbered) <= n:
                numbered += [""] * (n + 1 - len(numbered))
            numbered[n] = name
    lines = ["loaded=1", "version=%d" % version, "navigation=%d" % navigation, "entries=%d" % len(entries)]
    for i, (file_name, caption) in enumerate(entries):
        lines.append("entry %d file=%s" % (i, file_name))
        lines.append("entry %d caption=%s" % (i, caption))
    lines.append("pages=%d" % len(numbered))
    for i, name in enumerate(numbered):
        if name:
            lines.append("page %d=%s" % (i, name))
    return "\n".join(lines) + "\n"


SAMPLE_PANELS = [("Main.pnl", "Main screen"), ("Pumps.pnl", 'Pumps "A" \\ B \u00e9\u20ac'), ("Valves.pnl", ""),
                 ("_TestPanel.pnl", "Test")]
SAMPLE_PAGES = [("Main", "0"), ("Pumps", "1"), ("Valves", "2")]


def write_window_versions(out_dir):
    def emit(folder, form, items, cut=0):
        path = write_window(os.path.join(out_dir, folder), None, form, items=items, cut=cut)
        with open(path, "rb") as f:
            dump = window_dump(f.read(), form == "txt")
        with open(os.path.join(os.path.dirname(path), "Window.dump"), "w", encoding="utf-8", newline="\n") as f:
            f.write(dump)

    for version in WINDOW_VERSIONS:
        pages = SAMPLE_PAGES if version > 301 else ()
        items = window_items(version, 1, SAMPLE_PANELS, pages)
        emit(os.path.join("txt", "V%d" % version), "txt", items)
        emit(os.path.join("bin", "V%d" % version), "bin", items)
    emit("pages-duplicate", "txt", window_items(302, 1, SAMPLE_PANELS, [("Main", "1"), ("Pumps", "1")]))
    emit("pages-bad", "txt", window_items(302, 1, SAMPLE_PANELS, [
        ("A", "abc"), ("B", "-1"), ("C", "99999999999"), ("D", "8000"), ("E", " 7"), ("F", "3x"), ("G", "+2"),
        ("H", "7998"), ("I", ""), ("J", "-2147483648")]))
    emit("nav-no-pages", "txt", window_items(301, 1, SAMPLE_PANELS[:2]))
    items = window_items(301, 0, SAMPLE_PANELS[:2])
    items[2] = ("int", 1000000000)
    emit("count-huge", "bin", items)
    emit("truncated", "bin", window_items(302, 0, SAMPLE_PANELS, SAMPLE_PAGES[:1]), cut=30)
    many = [("Panel_%04d_with_a_rather_long_file_name.pnl" % i, "Caption %d" % i) for i in range(600)]
    emit("many", "txt", window_items(302, 1, many, [(name[:10], str(i)) for i, (name, _c) in enumerate(many)]))
    emit("empty", "txt", window_items(302, 0))
