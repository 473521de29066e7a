"""A large HMI project for timing the start of Runtime: many tags and many panels, written in a few seconds.

Sub-commands of gen_project.py:

  large-project PANEL_ROOT [--tags N] [--panels N] [--cells N] [--form txt|bin]
                           [--project '\\Flash Storage\\LargeProject\\'] [--layout FILE]
                           [--script-library FILE]
        below PANEL_ROOT: the skeleton project (kiosk mode, security off, I/O simulated), Project.txt naming
        it, Tags.bin with N tags of tags-many (100,000 by default, shuffled), and N panels (100 by default)
        Panel001.bin .. PanelNNN.bin (or .txt) listed in Window.txt, the first one opened at start-up;
        prints the project's host folder. --layout also writes the start-up panel's probes there.
        --script-library installs FILE, the built main script-function library, as Morvane.xjs in the
        program folder's ScriptFunctions, where Runtime's start looks for it (without it, Runtime's start
        ends in a message box that names the missing library).
  large-layout [--cells N]
        the probes of the start-up panel: "probe NAME X Y RRGGBB" lines, the colour a screen shows at
        (X, Y) once the panel is painted (the panel lies at the screen's origin)

Each panel (800 x 600, no title bar, no border, at the screen's origin) has a header band in the panel's
own colour and a grid of cells (48 by default, 8 to a row); a cell holds a white tank with a bar filled by
an analog tag, the tag's value below it and a lamp coloured by a digital tag: four objects, three of them
animated and each linked to itself. Cell c of panel p reads the tags of the block (p * cells + c) of ten
tags-many tags (pattern 0, the scaled analog, fills the bar; pattern 6, the logged analog, is displayed;
pattern 1, the device digital, colours the lamp), so that the panels read distinct tags while the tag set
has room and wrap round it after.

The tag file is encoded with one packed structure per record (write_tags_fast): the same bytes as
tags.py's encoder, which goes item by item and takes more than twice as long.
"""

import argparse
import os
import shutil
import struct
import sys

import animations as anim
import gen_project as gp
import objects as ob
import panels as pn
import skeleton
import tags as tg

COMMANDS = ("large-project", "large-layout")

DEFAULT_PROJECT = "\\Flash Storage\\LargeProject\\"
DEFAULT_TAGS = 100000
DEFAULT_PANELS = 100
DEFAULT_CELLS = 48
TAG_VERSION = 304
# The main script-function library, under the name Runtime looks for in its program folder.
SCRIPT_FOLDER = skeleton.PROGRAM_FOLDER + "ScriptFunctions\\"
MAIN_SCRIPT_LIBRARY = "Morvane.xjs"
WIDTH, HEIGHT = 800, 600

# The grid: cells of CELL_W x CELL_H below the header band, COLUMNS to a row.
COLUMNS = 8
CELL_W, CELL_H = 100, 90
BAND_RECT = (0, 0, WIDTH, 40)
GRID_TOP = 48

BACKGROUND = (214, 226, 204)
BAND = (40, 96, 112)
INK = (20, 28, 40)
WHITE, BLUE, GREY, GREEN = (255, 255, 255), (30, 90, 200), (96, 96, 96), (0, 190, 0)
LAMP_TABLE = [(0.5, GREY), (1.0e9, GREEN)]

# Tags-many patterns a cell reads (tags.many_tags: index % 10).
BAR_PATTERN, VALUE_PATTERN, LAMP_PATTERN = 0, 6, 1


def rgb_int(c):
    return (c[0] << 16) | (c[1] << 8) | c[2]


def panel_file(number, form):
    return "Panel%03d.%s" % (number, form)


def panel_name(number):
    return "Panel%03d" % number


def cell_tags(panel_index, cell, cells, tag_count):
    """(bar tag, value tag, lamp tag) names of a cell; the blocks of ten wrap round the tag set."""
    blocks = max(tag_count // 10, 1)
    base = ((panel_index * cells + cell) % blocks) * 10
    return tuple("Tag%06d" % (base + p) for p in (BAR_PATTERN, VALUE_PATTERN, LAMP_PATTERN))


def cell_rects(cell):
    """(tank, bar, value, lamp) rectangles of a cell, in panel pixels (right and bottom excluded)."""
    left = (cell % COLUMNS) * CELL_W + 6
    top = GRID_TOP + (cell // COLUMNS) * CELL_H
    tank = (left, top, left + 30, top + 70)
    bar = (left + 2, top + 2, left + 28, top + 68)
    value = (left + 36, top + 4, left + 92, top + 22)
    lamp = (left + 40, top + 36, left + 70, top + 66)
    return tank, bar, value, lamp


def solid(c):
    return ob.brush(ob.color(*c), style=1)


def outline(c=INK):
    return ob.pen(ob.color(*c), width=1, style=1)


def large_panel(panel_index, cells, tag_count, startup):
    """The panel model of panels.py: the band, then per cell its tank, bar, value and lamp."""
    font = ob.font_ex("Arial", ob.color(*INK), height=14)
    objs = [ob.rectangle_ex(*BAND_RECT, object_id=1, pen=outline(BAND), brush=solid(BAND))]
    records, links = [], []
    for cell in range(cells):
        bar_tag, value_tag, lamp_tag = cell_tags(panel_index, cell, cells, tag_count)
        tank, bar, value, lamp = cell_rects(cell)
        first = 2 + 4 * cell  # object ids of the cell: tank, bar, value, lamp
        objs += [ob.rectangle_ex(*tank, object_id=first, pen=outline(), brush=solid(WHITE)),
                 ob.rectangle_ex(*bar, object_id=first + 1, pen=outline(BLUE), brush=solid(BLUE)),
                 ob.text(*value, object_id=first + 2, version=307, value="$$$$$$", font=font,
                         box=(value[2] - value[0], value[3] - value[1])),
                 ob.ellipse(*lamp, object_id=first + 3, pen=outline(), brush=solid(GREY))]
        r = pn.record(first + 1)
        anim.set_kind(r, 4, bar_tag, anchor=2, percent_min=0, percent_max=100, minimum=0.0, maximum=100.0)
        records.append(r)
        r = pn.record(first + 2)
        anim.set_kind(r, 12, value_tag, format_kind=1, format=0, width=6, decimals=1, entry=0)
        records.append(r)
        r = pn.record(first + 3)
        anim.set_kind(r, 10, lamp_tag, mode=0, entries=[(limit, rgb_int(c)) for limit, c in LAMP_TABLE])
        records.append(r)
        # The bar lies over the tank: an update draws the tank again where the bar falls, then the bar.
        index = 1 + 4 * cell
        links += [(index + 1, [index, index + 1]), (index + 2, [index + 2]), (index + 3, [index + 3])]
    return pn.panel(panel_name(panel_index + 1), objs, records=records, links=links, height=HEIGHT, width=WIDTH,
                    title_bar=0, border=0, kind=0, startup=1 if startup else 0,
                    mapping=ob.mapping(0, 1, (0, 0, WIDTH, HEIGHT), (0, 0, WIDTH, HEIGHT), 1, (100, 100)),
                    background=solid(BACKGROUND))


def probes(cells=DEFAULT_CELLS):
    """(name, x, y, colour) points whose colour nothing animated changes: the band, the background beside
    and below the grid and, with a cell, the inside of the first tank beside its bar (the bar's rectangle
    starts 2 pixels inside the tank, whose outline takes the first)."""
    rows = (cells + COLUMNS - 1) // COLUMNS
    below = min(GRID_TOP + rows * CELL_H + 4, HEIGHT - 2)
    found = [("band", 20, 20, BAND), ("band_right", WIDTH - 20, 30, BAND),
             ("gap", 3, GRID_TOP + 30, BACKGROUND), ("below_grid", WIDTH - 10, below, BACKGROUND)]
    if cells > 0:
        tank = cell_rects(0)[0]
        found.append(("tank_rim", tank[0] + 1, tank[1] + 30, WHITE))
    return found


def layout_lines(cells=DEFAULT_CELLS):
    return ["probe %s %d %d %02X%02X%02X" % ((name, x, y) + colour) for name, x, y, colour in probes(cells)]


# ---- The tag file, one packed structure per record -------------------------------------------------------
def encode_tags_fast(tags, version=TAG_VERSION):
    """Tags.bin (description format 0) of these tags with every record of `version`: the bytes of
    tags.encode_binary(tags.file_items(...)), empty strings as the bare count 0."""
    out = bytearray(struct.pack("<iBi", version, 0, len(tags)) if version >= 301 else
                    struct.pack("<ii", version, len(tags)))
    structs = {}
    for tag in tags:
        fmt, args = ["<"], []
        for kind, value in tg.record_items(tag, version, 0):
            if kind == "int":
                fmt.append("i")
                args.append(value)
            elif kind == "double":
                fmt.append("d")
                args.append(value)
            elif kind == "str" and value == "":
                fmt.append("i")
                args.append(0)
            elif kind == "str":
                data = value.encode(gp.CODEPAGE) + b"\0"
                if 4 + len(data) > gp.MAX_BINARY_ITEM:
                    raise ValueError("string of %d bytes does not fit a binary item" % len(data))
                fmt.append("i%ds" % len(data))
                args += [len(data), data]
            else:
                raise ValueError("item kind %r has no fast form" % kind)
        key = "".join(fmt)
        packer = structs.get(key)
        if packer is None:
            packer = structs[key] = struct.Struct(key)
        out += packer.pack(*args)
    return bytes(out)


def write_large_project(panel_root, tag_count=DEFAULT_TAGS, panel_count=DEFAULT_PANELS, cells=DEFAULT_CELLS,
                        form="bin", project=DEFAULT_PROJECT, layout=None, script_library=None):
    """The whole project below panel_root, with the main script-function library `script_library` (a built
    file) installed in the program folder when given. Returns the project's host folder."""
    if script_library is not None and not os.path.isfile(script_library):
        raise ValueError("the script-function library %s is not a file" % script_library)
    if tag_count < 10:
        raise ValueError("the cells read blocks of ten tags: at least 10 tags")
    if panel_count < 1 or not 0 <= cells <= 48:
        raise ValueError("at least one panel, and 0..48 cells a panel (six rows of %d)" % COLUMNS)
    files = [(panel_file(i + 1, form), panel_name(i + 1)) for i in range(panel_count)]
    folder = skeleton.write_skeleton(panel_root, project=project, project_id="Large Project",
                                     app_settings=["kiosk=1", "security_off=1", "io_simulated=1"], panels=files)
    os.remove(os.path.join(folder, "Tags.txt"))
    with open(os.path.join(folder, "Tags.bin"), "wb") as f:
        f.write(encode_tags_fast(tg.many_tags(tag_count)))
    for i, (name, _caption) in enumerate(files):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(pn.encode(large_panel(i, cells, tag_count, startup=(i == 0)), form))
    if script_library is not None:
        scripts = skeleton.host_path(panel_root, SCRIPT_FOLDER)
        os.makedirs(scripts, exist_ok=True)
        shutil.copyfile(script_library, os.path.join(scripts, MAIN_SCRIPT_LIBRARY))
    if layout:
        with open(layout, "w", encoding="ascii", newline="\n") as f:
            f.write("\n".join(layout_lines(cells)) + "\n")
    return folder


# ---- Command line ----------------------------------------------------------------------------------------
def add_commands(sub):
    p = sub.add_parser("large-project", help="a project of many tags and panels below a panel root")
    p.add_argument("panel_root")
    p.add_argument("--tags", type=int, default=DEFAULT_TAGS, help="tag count (default %(default)s)")
    p.add_argument("--panels", type=int, default=DEFAULT_PANELS, help="panel count (default %(default)s)")
    p.add_argument("--cells", type=int, default=DEFAULT_CELLS, help="cells a panel, 0..48 (default %(default)s)")
    p.add_argument("--form", choices=("txt", "bin"), default="bin", help="the panel files' form")
    p.add_argument("--project", default=DEFAULT_PROJECT, help="project folder as a panel path")
    p.add_argument("--layout", help="also write the start-up panel's probes to this file")
    p.add_argument("--script-library", help="the built main script-function library, installed as "
                   "ScriptFunctions\\%s in the program folder" % MAIN_SCRIPT_LIBRARY)
    p = sub.add_parser("large-layout", help="the start-up panel's probes")
    p.add_argument("--cells", type=int, default=DEFAULT_CELLS)


def handles(command):
    return command in COMMANDS


def run(args):
    if args.command == "large-project":
        try:
            print(write_large_project(args.panel_root, args.tags, args.panels, args.cells, args.form, args.project,
                                      args.layout, args.script_library))
        except ValueError as error:
            sys.stderr.write("large-project: %s\n" % error)
            return 2
    else:
        print("\n".join(layout_lines(args.cells)))
    return 0


if __name__ == "__main__":
    # A module of gen_project.py, whose sub-commands run it.
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.parse_args()
    parser.error("use gen_project.py large-project / large-layout")
