"""Sub-command "skeleton" of gen_project.py: the smallest HMI project that the Runtime program starts.

Writes, below a panel root folder (panel paths: "\\Flash Storage\\..." is the folder "Flash Storage" below
the root):
  - the project folder with
      App.txt      the App file writer of gen_project, every switch off (format version 319 by default)
      Tags.txt     version 300, no tag
      Window.txt   version 302, navigation off, no panel, no page
      Alarm.txt    present and empty (its layout belongs to the alarm module)
      Log.txt      present and empty (its layout belongs to the data logging)
      ProjectID.txt  version 300 and the project id
      Geometry.txt   only with --geometry: version 300, left, top, width, height
  - Project.txt in the program folder "\\Flash Storage\\qzVantorRuntime\\Software\\": version 300 and the
    project folder, so that Runtime started without /project finds the project (--no-project-record
    leaves it out).
"""

import os

COMMANDS = ("skeleton",)

PROGRAM_FOLDER = "\\Flash Storage\\qzVantorRuntime\\Software\\"
DEFAULT_PROJECT_FOLDER = "\\Flash Storage\\QzProject\\"
DEFAULT_PROJECT_ID = "Skeleton Project"
FORMAT_VERSION = 300
WINDOW_VERSION = 302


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


def handles(command):
    return command in COMMANDS


def host_path(panel_root, panel_path):
    """The host path of a panel path: backslashes become folders below the root."""
    parts = [part for part in panel_path.replace("/", "\\").split("\\") if part]
    return os.path.join(panel_root, *parts)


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
                   geometry=None, project_record=True, app_settings=()):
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
    write("Window.txt", [("int", WINDOW_VERSION), ("int", 0), ("int", 0), ("int", 0)])
    write("Alarm.txt", [])
    write("Log.txt", [])
    write("ProjectID.txt", [("int", FORMAT_VERSION), ("str", project_id)])
    if geometry is not None:
        write("Geometry.txt", [("int", FORMAT_VERSION)] + [("int", v) for v in geometry])
    if project_record:
        program = host_path(panel_root, PROGRAM_FOLDER)
        os.makedirs(program, exist_ok=True)
        with open(os.path.join(program, "Project.txt"), "wb") as f:
            f.write(gen_project.write_text_items([("int", FORMAT_VERSION), ("str", project)]))
    return folder


def run(args):
    try:
        folder = write_skeleton(args.panel_root, args.project, args.project_id, args.app_version, args.geometry,
                                not args.no_project_record, args.app)
    except ValueError as error:
        print("skeleton: %s" % error)
        return 2
    print(folder)
    return 0
