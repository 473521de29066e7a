#!/usr/bin/env python3
"""Writes HMI project folders (App.txt / App.bin) and reads their binary form back.

Written from the format tables of the project files, not from the C++ reader, so that a misreading
in one is not mirrored by the other. Python 3.9+, standard library only.

Project file forms:
  text   - items as tokens separated by blanks and line ends; strings in double quotes with a backslash
           before every double quote and backslash; 8-bit text in code page 1252.
  binary - int/uint: 4 bytes little-endian; double: 8 bytes binary64 little-endian; string: a 4-byte
           count n of characters including the NUL, then n bytes of code page 1252 (NUL included).
           No item may need more than 65536 bytes, count included.
"""

import argparse
import os
import struct
import sys

CODEPAGE = "cp1252"
MAX_BINARY_ITEM = 65536
VERSIONS = range(300, 320)

# ---- App.txt items ---------------------------------------------------------------------------------
# (number, key, type, condition on the format version). The reader reads an item exactly when its
# condition holds; key None marks items that hold nothing the HMI uses.
ALWAYS = lambda v: True  # noqa: E731


def at_least(n):
    return lambda v: v >= n


def at_most(n):
    return lambda v: v <= n


APP_ITEMS = [
    (2, "list_font_face", "str", at_least(319)),
    (3, "list_font_height", "int", at_least(319)),
    (4, "list_font_charset", "int", at_least(319)),
    (5, "language_name_old", "str", at_most(304)),
    (6, None, "int", ALWAYS),
    (7, "io_simulated", "int", ALWAYS),
    (8, "full_screen", "int", ALWAYS),
    (9, "key_pressed", "int", ALWAYS),
    (10, "last_edit_field", "int", ALWAYS),
    (11, None, "int", ALWAYS),
    (12, "quality_marks", "int", ALWAYS),
    (13, "retentive", "int", ALWAYS),
    (14, "compact_dialogs", "int", ALWAYS),
    (15, "kiosk", "int", ALWAYS),
    (16, None, "int", ALWAYS),
    (17, None, "int", ALWAYS),
    (18, None, "int", at_most(307)),
    (19, "network", "int", ALWAYS),
    (20, None, "str", at_most(304)),
    (21, None, "int", at_most(307)),
    (22, None, "int", at_most(305)),
    (23, None, "int", ALWAYS),
    (24, None, "int", ALWAYS),
    (25, "space_key", "int", at_least(301)),
    (26, "keypad_modes_off", "int", at_least(302)),
    (27, "touch_beep", "int", at_least(303)),
    (28, "web_access", "int", at_least(304)),
    (29, "language_name", "str", at_least(307)),
    (30, "translation", "int", at_least(308)),
    (31, "discovery_text", "str", at_least(309)),
    (32, "discovery", "int", at_least(310)),
    (33, "script_timeout", "int", at_least(311)),
    (34, "script_host", "int", at_least(312)),
    (35, None, "int", at_least(313)),
    (36, "security_off", "int", at_least(314)),
    (37, "message_boxes_off", "int", at_least(315)),
    (38, "dialog_style", "int", at_least(316)),
    (39, "title_bar_level", "int", at_least(317)),
    (40, "title_bar_mode", "int", at_least(317)),
    (41, "title_bar_fixed", "int", at_least(317)),
    (42, "panel_cache", "int", at_least(318)),
]

# Settings as the HMI keeps them, in dump order, with their defaults (None: no string).
DUMP_DEFAULTS = [
    ("version", 0), ("loaded", 0), ("list_font_face", ""), ("list_font_height", 0),
    ("list_font_charset", 0), ("language_name", None), ("io_simulated", 0), ("full_screen", 0),
    ("key_pressed", 0), ("last_edit_field", 0), ("quality_marks", 0), ("retentive", 0),
    ("compact_dialogs", 0), ("kiosk", 0), ("network", 0), ("space_key", 1), ("keypad_modes_off", 0),
    ("touch_beep", 0), ("web_access", 0), ("translation_off", 0), ("discovery_text", ""),
    ("discovery", 0), ("script_timeout", 1), ("script_host", 0), ("security_off", 0),
    ("message_boxes_off", 0), ("dialog_style", 0), ("title_bar_level", 0), ("title_bar_mode", 0),
    ("title_bar_fixed", 0), ("panel_cache", 10),
]


def app_items(version):
    """The items of a file of this version, in file order (the version itself first)."""
    return [item for item in APP_ITEMS if item[3](version)]


def sample_values():
    """A distinct value for every item, so that a reader that loses its place reads wrong values."""
    values = {}
    for number, _key, kind, _cond in APP_ITEMS:
        values[number] = 100 + number if kind == "int" else "Item %d" % number
    values[2] = "Face \"Sans\" 2"
    values[5] = "C:\\Lang\\old5"
    values[7] = -7  # not above 0: the quality marks keep their value
    values[20] = "discarded \\ 20"
    values[29] = "Deutsch 29"
    values[31] = "Halle \u00e9 \u20ac 31"
    return values


# ---- Writers ---------------------------------------------------------------------------------------
def encode_text_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_text_items(items):
    """items: list of (kind, value). One item per line, as the project tool writes them."""
    lines = []
    for kind, value in items:
        if kind == "int":
            lines.append("%d" % value)
        elif kind == "double":
            lines.append("%.17g" % value)
        else:
            lines.append(encode_text_string(value))
    return ("\r\n".join(lines) + "\r\n").encode(CODEPAGE)


def encode_binary_string(text, check=True):
    data = text.encode(CODEPAGE) + b"\0"
    if check and 4 + len(data) > MAX_BINARY_ITEM:
        raise ValueError("string of %d bytes does not fit a binary item" % len(data))
    return struct.pack("<i", len(data)) + data


def write_binary_items(items, check=True):
    out = bytearray()
    for kind, value in items:
        if kind == "int":
            out += struct.pack("<i", value)
        elif kind == "double":
            out += struct.pack("<d", value)
        else:
            out += encode_binary_string(value, check)
    return bytes(out)


def app_file_items(version, values):
    items = [("int", version)]
    for number, _key, kind, _cond in app_items(version):
        items.append((kind, values[number]))
    return items


def write_app(folder, version, form, values=None, check=True):
    """Writes App.txt (form "txt") or App.bin (form "bin") into folder; returns the path."""
    values = values or sample_values()
    items = app_file_items(version, values)
    os.makedirs(folder, exist_ok=True)
    if form == "txt":
        path, data = os.path.join(folder, "App.txt"), write_text_items(items)
    else:
        path, data = os.path.join(folder, "App.bin"), write_binary_items(items, check)
    with open(path, "wb") as f:
        f.write(data)
    return path


# ---- Independent reader of the binary form ---------------------------------------------------------
class BinaryReader:
    """Reads binary project file items; past the end, numbers are 0 and strings empty."""

    def __init__(self, data):
        self.data, self.pos, self.eof, self.format_error = data, 0, False, False

    def _take(self, n):
        if n > MAX_BINARY_ITEM:
            self.format_error = True
            return None
        if self.pos + n > len(self.data):
            self.pos, self.eof = len(self.data), True
            return None
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def int(self):
        chunk = self._take(4)
        return struct.unpack("<i", chunk)[0] if chunk else 0

    def double(self):
        chunk = self._take(8)
        return struct.unpack("<d", chunk)[0] if chunk else 0.0

    def string(self):
        n = self.int()
        if n == 0 or self.eof:
            return ""
        if n < 0 or 4 + n > MAX_BINARY_ITEM:
            self.format_error = True
            return ""
        chunk = self._take(n)
        if chunk is None:
            return ""
        text = chunk.decode(CODEPAGE, errors="replace")
        return text.split("\0", 1)[0]


def decode_app_bin(data):
    """The settings of an App.bin as the HMI keeps them: a dict keyed like DUMP_DEFAULTS."""
    settings = dict(DUMP_DEFAULTS)
    r = BinaryReader(data)
    version = r.int()
    settings["version"] = version
    raw = {}
    for number, key, kind, _cond in app_items(version):
        raw[number] = r.string() if kind == "str" else r.int()
        if key is not None and key not in ("language_name_old", "translation"):
            settings[key] = raw[number]
    settings["list_font_face"] = settings["list_font_face"][:259]
    if 5 in raw:
        settings["language_name"] = raw[5]
    if settings["io_simulated"] > 0:
        settings["quality_marks"] = 0
    if 30 in raw:
        settings["translation_off"] = 1 if raw[30] == 0 else 0
    settings["loaded"] = 1
    return settings


def dump_settings(settings):
    lines = []
    for key, _default in DUMP_DEFAULTS:
        value = settings[key]
        lines.append("%s=%s" % (key, "(null)" if value is None else value))
    return "\n".join(lines) + "\n"


# ---- Command line ----------------------------------------------------------------------------------
def cmd_app_versions(out_dir):
    """Every version in both forms, plus the dumps of the binary files made by the reader above."""
    for version in VERSIONS:
        for form in ("txt", "bin"):
            folder = os.path.join(out_dir, form, "V%d" % version)
            path = write_app(folder, version, form)
            if form == "bin":
                with open(path, "rb") as f:
                    dump = dump_settings(decode_app_bin(f.read()))
                with open(os.path.join(folder, "App.dump"), "w", encoding="utf-8", newline="\n") as f:
                    f.write(dump)
    # A binary file whose old language name needs more than 65536 bytes.
    values = sample_values()
    values[5] = "L" * 70000
    write_app(os.path.join(out_dir, "oversize"), 300, "bin", values, check=False)
    # Both forms in one folder: the text form holds version 301, the binary one 302.
    write_app(os.path.join(out_dir, "both"), 301, "txt")
    write_app(os.path.join(out_dir, "both"), 302, "bin")
    print("App files of versions %d-%d in %s" % (VERSIONS[0], VERSIONS[-1], out_dir))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("app", help="one App file: app VERSION txt|bin OUT_DIR")
    p.add_argument("version", type=int)
    p.add_argument("form", choices=["txt", "bin"])
    p.add_argument("out_dir")
    p = sub.add_parser("app-versions", help="every version 300-319 in both forms, with dumps")
    p.add_argument("out_dir")
    p = sub.add_parser("dump", help="the settings of an App.bin, as decoded here")
    p.add_argument("file")
    # Further files of a project folder: each module adds its sub-commands and handles them.
    import skeleton
    import tags
    import devices
    modules = (skeleton, tags, devices, __import__("objects"), __import__("languages"), __import__("render_scenes"), __import__("panels"), __import__("panel_scenes"), __import__("demo_panel"), __import__("large_project"),
               __import__("bmp"), __import__("project_data"), __import__("user_files"), __import__("touchkey_scenes"), __import__("alarm_groups"), __import__("alarm_sim"), __import__("alarm_files"), __import__("panel_network"), __import__("alarm_transfer"),
               __import__("retain"), __import__("recipes"), __import__("trend_data"))
    modules += (__import__("scripts"),)
    for module in modules:
        module.add_commands(sub)
    args = parser.parse_args(argv)
    for module in modules:
        if module.handles(args.command):
            return module.run(args)
    if args.command == "app":
        print(write_app(args.out_dir, args.version, args.form))
    elif args.command == "app-versions":
        cmd_app_versions(args.out_dir)
    else:
        with open(args.file, "rb") as f:
            sys.stdout.write(dump_settings(decode_app_bin(f.read())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
