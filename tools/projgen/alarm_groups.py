"""The alarm group file AlmGroup.txt (text form) / AlmGroup.bin (binary form): the groups of a project's
alarms with their parents, words and e-mail settings, and the state a reader keeps of them (the dump).
Written from the file's format table, not from the C++ reader.

Sub-commands of gen_project.py:

  alarm-groups OUT_DIR     txt/V300..V303/AlmGroup.txt and bin/V300..V303/AlmGroup.bin (every record of the
                           file in that record version), mixed-txt/ and mixed-bin/ (records of all four
                           versions in one file), and the cases of faults.txt (each OUT_DIR/faults/NAME/
                           with AlmGroup.txt or .bin); AlmGroup.dump beside every file
  alarm-groups-dump FILE   the dump of one file as read here

Layout (items in the project file forms of gen_project.py):
  int file version (not used); int record count n; then n records:
    int record version v; int pass-to-parent flag; string name; string parent name;
    strings: the kind words 0 .. 10, and with v >= 302 also 11 ("WORD") and 12 ("BIT");
    4 strings: the state words;
    v >= 301: int e-mail on; when not 0: string mail server, string recipients, string sender,
      int mail on return to normal, int mail on acknowledgement;
      v >= 303: int authentication on; when not 0: string log-in name, string password.

State after reading (the dump):
  - a record of v < 302 has no "WORD" and "BIT" words (none); a record without an e-mail block has e-mail
    off, one without an authentication block authentication off (their texts empty, flags 0);
  - the data ending before a record's version discards that record and ends the reading; ending inside a
    record keeps the record with what was read, the rest 0 and empty texts, and ends the reading;
  - a record count larger than the records present reads what is there; a smaller one ignores the rest;
  - the groups are listed in ascending name order without regard to case (A-Z as a-z, every other code
    unit by its value).

Dump (UTF-8): "groups=N", then per group
  [group I] name=".." parent=".." pass_to_parent=P
  kinds=W0,...,W12         each a quoted text or none
  states=S0,...,S3
  email=E server=".." to=".." from=".." on_return=R on_ack=A
  authentication=X login_chars=L password_chars=P
Texts in double quotes with a backslash before quotes and backslashes, characters below 0x20 and 0x7F as
\\xHH. The log-in name and password are given by their lengths only: no dump holds them.
"""

import os
import struct
import sys

import gen_project as gp

VERSIONS = (300, 301, 302, 303)
KIND_WORDS = ("LOLO", "LO", "NRML", "HI", "HIHI", "MIN%", "MAJ%", "MINV", "MAJV", "ROC", "EVENT", "WORD", "BIT")
STATE_WORDS = ("ALRM", "ACK", "RTN", "EVENT")
ROOT = "RootAlarmGroup"
FILE_VERSION = 303


# ---- Model -----------------------------------------------------------------------------------------
def group(name, parent=ROOT, pass_to_parent=0, kinds=KIND_WORDS, states=STATE_WORDS, email=None, auth=None):
    """email: None or (server, recipients, sender, on_return, on_ack); auth: None or (login, password)."""
    return {"name": name, "parent": parent, "pass": pass_to_parent, "kinds": list(kinds), "states": list(states),
            "email": email, "auth": auth}


def record_items(g, v):
    items = [("int", v), ("int", g["pass"]), ("str", g["name"]), ("str", g["parent"])]
    count = 13 if v >= 302 else 11
    items += [("str", w) for w in g["kinds"][:count]]
    items += [("str", w) for w in g["states"]]
    if v >= 301:
        items.append(("int", 1 if g["email"] else 0))
        if g["email"]:
            server, to, sender, on_return, on_ack = g["email"]
            items += [("str", server), ("str", to), ("str", sender), ("int", on_return), ("int", on_ack)]
        if v >= 303:
            items.append(("int", 1 if g["auth"] else 0))
            if g["auth"]:
                items += [("str", g["auth"][0]), ("str", g["auth"][1])]
    return items


def file_items(groups, versions, count=None):
    """versions: one record version for all records, or a list (one per record)."""
    if isinstance(versions, int):
        versions = [versions] * len(groups)
    items = [("int", FILE_VERSION), ("int", len(groups) if count is None else count)]
    for g, v in zip(groups, versions):
        items += record_items(g, v)
    return items


def encode(items, form):
    return gp.write_text_items(items) if form == "txt" else gp.write_binary_items(items)


def file_name(form):
    return "AlmGroup.txt" if form == "txt" else "AlmGroup.bin"


def write_file(folder, groups, versions, form="txt", count=None, cut=0):
    os.makedirs(folder, exist_ok=True)
    data = encode(file_items(groups, versions, count), form)
    path = os.path.join(folder, file_name(form))
    with open(path, "wb") as f:
        f.write(data[:len(data) - cut] if cut else data)
    return path


# ---- Sample set ------------------------------------------------------------------------------------
def sample_groups():
    """Every field distinct; parents written in another case; a group of another panel (a '.' name);
    words with quotes, backslashes and code page 1252 letters; e-mail with and without authentication."""
    own_words = ["K%d \"%s\"" % (i, w) for i, w in enumerate(KIND_WORDS)]
    own_words[3] = "Hoch \u00e9\\"
    return [
        group(ROOT, parent="", pass_to_parent=0),
        group("Boiler", parent="rootalarmgroup", pass_to_parent=0,
              email=("mail.example.test:2525", "ops@example.test", "panel@example.test", 1, 0),
              auth=("boiler-user", "s3cr\"et\\pw")),
        group("Burner", parent="boiler", pass_to_parent=1, kinds=own_words,
              states=("An", "Quitt", "Weg", "Ereignis")),
        group("Line1.Pumps", parent=ROOT, pass_to_parent=1,
              email=("10.0.0.1", "a@example.test;b@example.test", "line1@example.test", 0, 1)),
        group("tanks", parent="Boiler", pass_to_parent=0, auth=("unused-login", "unused-password")),
    ]


def mixed_versions():
    return [303, 300, 301, 302, 303]


# ---- Reader ----------------------------------------------------------------------------------------
class BinarySource(gp.BinaryReader):
    """The binary form through gen_project's reader: past the end numbers read 0 and strings empty."""

    @property
    def ended(self):
        return self.eof


class TextSource:
    """Tokens separated by white space (characters 1..32 and NUL); strings in double quotes with backslash
    escapes."""

    def __init__(self, data):
        self.text, self.pos, self.ended = data.decode(gp.CODEPAGE), 0, False

    def _skip(self):
        while self.pos < len(self.text) and ord(self.text[self.pos]) <= 32:
            self.pos += 1
        if self.pos >= len(self.text):
            self.ended = True
        return not self.ended

    def int(self):
        if self.ended or not self._skip():
            return 0
        start = self.pos
        while self.pos < len(self.text) and ord(self.text[self.pos]) > 32:
            self.pos += 1
        return int(self.text[start:self.pos])

    def string(self):
        if self.ended or not self._skip():
            return ""
        if self.text[self.pos] != '"':
            start = self.pos
            while self.pos < len(self.text) and ord(self.text[self.pos]) > 32:
                self.pos += 1
            return self.text[start:self.pos]
        self.pos += 1
        out = []
        while self.pos < len(self.text) and self.text[self.pos] != '"':
            if self.text[self.pos] == "\\" and self.pos + 1 < len(self.text):
                self.pos += 1
            out.append(self.text[self.pos])
            self.pos += 1
        self.pos += 1
        return "".join(out)


def read_record(src):
    v = src.int()
    if src.ended:
        return None
    g = {"pass": src.int(), "name": src.string(), "parent": src.string()}
    count = 13 if v >= 302 else 11
    g["kinds"] = [src.string() for _ in range(count)] + [None] * (13 - count)
    g["states"] = [src.string() for _ in range(4)]
    mail = {"on": 0, "server": "", "to": "", "from": "", "on_return": 0, "on_ack": 0, "auth": 0, "login": "",
            "password": ""}
    if v >= 301:
        mail["on"] = src.int()
        if mail["on"] != 0:
            mail["server"], mail["to"], mail["from"] = src.string(), src.string(), src.string()
            mail["on_return"], mail["on_ack"] = src.int(), src.int()
        if v >= 303:
            mail["auth"] = src.int()
            if mail["auth"] != 0:
                mail["login"], mail["password"] = src.string(), src.string()
    g["mail"] = mail
    return g


def fold_key(name):
    """The case-insensitive order of names: UTF-16 code units, A-Z as a-z."""
    data = name.encode("utf-16-le", errors="surrogatepass")
    units = struct.unpack("<%dH" % (len(data) // 2), data)
    return [u + 32 if 0x41 <= u <= 0x5A else u for u in units]


def read_groups(data, text_form):
    src = TextSource(data) if text_form else BinarySource(data)
    src.int()  # file version
    count = src.int()
    groups = []
    for _ in range(count):
        g = read_record(src)
        if g is not None:
            groups.append(g)
        if src.ended:
            break
    return sorted(groups, key=lambda g: fold_key(g["name"]))


def quoted(text):
    out = bytearray(b'"')
    for byte in text.encode("utf-8"):
        if byte in b'"\\':
            out += b"\\" + bytes([byte])
        elif byte < 0x20 or byte == 0x7F:
            out += b"\\x%02X" % byte
        else:
            out.append(byte)
    out += b'"'
    return out.decode("utf-8")


def word(w):
    return "none" if w is None else quoted(w)


def dump_groups(groups):
    lines = ["groups=%d" % len(groups)]
    for i, g in enumerate(groups):
        m = g["mail"]
        lines.append("[group %d] name=%s parent=%s pass_to_parent=%d" % (i, quoted(g["name"]), quoted(g["parent"]),
                                                                         g["pass"]))
        lines.append("kinds=" + ",".join(word(w) for w in g["kinds"]))
        lines.append("states=" + ",".join(word(w) for w in g["states"]))
        lines.append("email=%d server=%s to=%s from=%s on_return=%d on_ack=%d" % (
            m["on"], quoted(m["server"]), quoted(m["to"]), quoted(m["from"]), m["on_return"], m["on_ack"]))
        lines.append("authentication=%d login_chars=%d password_chars=%d" % (
            m["auth"], len(m["login"].encode("utf-16-le")) // 2, len(m["password"].encode("utf-16-le")) // 2))
    return "\n".join(lines) + "\n"


def dump_file(path):
    with open(path, "rb") as f:
        data = f.read()
    return dump_groups(read_groups(data, not path.lower().endswith(".bin")))


def write_dump(path):
    with open(os.path.join(os.path.dirname(path), "AlmGroup.dump"), "w", encoding="utf-8", newline="\n") as f:
        f.write(dump_file(path))


# ---- Faults ----------------------------------------------------------------------------------------
def fault_cases():
    """name -> (form, record versions, stored count or None, characters cut from the end)."""
    groups = sample_groups()
    last_txt = len(encode(record_items(groups[-1], 303), "txt"))
    last_bin = len(encode(record_items(groups[-1], 303), "bin"))
    return {
        # The count promises more records than there are: the ones present are read.
        "count-larger": ("txt", 303, 9, 0),
        # The count stops before the end: the rest is ignored.
        "count-smaller": ("bin", 303, 2, 0),
        # The data ends right after the third record: the fourth is never begun.
        "ends-before-record": ("bin", 303, None, last_bin + len(encode(record_items(groups[-2], 303), "bin"))),
        # The data ends inside the last record's state words (text form, at a line end): the record is
        # kept with what was read.
        "ends-in-record-txt": ("txt", 303, None, last_txt - len(encode(record_items(groups[-1], 303)[:8], "txt"))),
        # The binary data ends inside the last record's e-mail block, in the middle of a string.
        "ends-in-record-bin": ("bin", 303, None, 7),
        # A record count of zero.
        "empty": ("txt", 303, 0, 0),
    }


def write_fault(folder, name):
    form, versions, count, cut = fault_cases()[name]
    return write_file(folder, sample_groups(), versions, form, count, cut)


# ---- The groups of generated projects --------------------------------------------------------------
def demo_groups():
    """The root group and the tank group that the demo's level alarm joins."""
    return [group(ROOT, parent=""), group("Tank", parent=ROOT, pass_to_parent=1)]


def frame_groups():
    """The groups of the main window's tests over the sample tags of tags.py: "Boilers" (which the level
    tag names) under the root with e-mail on, "Burners" under it passing to it, and no group "Line 2" (which
    another tag names)."""
    return [group(ROOT, parent=""),
            group("Boilers", parent=ROOT, email=("mail.example.test", "ops@example.test", "panel@example.test", 1, 1),
                  auth=("frame-user", "frame-password")),
            group("Burners", parent="boilers", pass_to_parent=1)]


def demo_mail_groups(server, login, password):
    """The demo's groups with "Tank" mailing its alarms through `server` (host:port) with that log-in."""
    return [group(ROOT, parent=""),
            group("Tank", parent=ROOT, pass_to_parent=1,
                  email=(server, "operators@demo.test", "panel@demo.test", 0, 0), auth=(login, password))]


GROUP_SETS = {"sample": sample_groups, "demo": demo_groups, "frame": frame_groups}


def write_set(folder, name):
    """AlmGroup.txt (record version 303) of a named set."""
    return write_file(folder, GROUP_SETS[name](), 303, "txt")


def set_email_ca_file(panel_root, ca_file):
    """Sets HKEY_LOCAL_MACHINE\\Software\\qzVantorRuntime\\Email's CaFile in the panel's registry store (the
    key's earlier lines replaced). Run it while no program of the panel runs."""
    import skeleton
    return skeleton.set_registry_strings(panel_root, "Software\\qzVantorRuntime\\Email", {"CaFile": ca_file})


# ---- Command line ----------------------------------------------------------------------------------
COMMANDS = ("alarm-groups", "alarm-groups-dump", "alarm-groups-demo-mail")


def cmd_alarm_groups(out_dir):
    groups = sample_groups()
    paths = []
    for form in ("txt", "bin"):
        for v in VERSIONS:
            paths.append(write_file(os.path.join(out_dir, form, "V%d" % v), groups, v, form))
        paths.append(write_file(os.path.join(out_dir, "mixed-" + form), groups, mixed_versions(), form))
    names = sorted(fault_cases())
    for name in names:
        paths.append(write_fault(os.path.join(out_dir, "faults", name), name))
    for path in paths:
        write_dump(path)
    with open(os.path.join(out_dir, "cases.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(os.path.relpath(p, out_dir) for p in paths) + "\n")
    print("Alarm group files in %s" % out_dir)
    return 0


def add_commands(sub):
    p = sub.add_parser("alarm-groups", help="AlmGroup files of every record version in both forms, with dumps")
    p.add_argument("out_dir")
    p = sub.add_parser("alarm-groups-dump", help="the groups of one AlmGroup file as read here")
    p.add_argument("file")
    p = sub.add_parser("alarm-groups-demo-mail",
                       help="the demo project's AlmGroup.txt with the group Tank mailing its alarms")
    p.add_argument("project_dir")
    p.add_argument("server", help="the mail server, HOST:PORT")
    p.add_argument("login", help="the log-in name; the password is read from standard input")
    p.add_argument("--ca-file", help="a CA file that Runtime is to trust for e-mail (registry value CaFile)")
    p.add_argument("--panel-root", help="the panel root whose registry gets the CA file")


def handles(command):
    return command in COMMANDS


def run(args):
    if args.command == "alarm-groups":
        return cmd_alarm_groups(args.out_dir)
    if args.command == "alarm-groups-demo-mail":
        password = sys.stdin.readline().rstrip("\n")
        print(write_file(args.project_dir, demo_mail_groups(args.server, args.login, password), 303, "txt"))
        if args.ca_file and args.panel_root:
            print(set_email_ca_file(args.panel_root, args.ca_file))
        return 0
    print(dump_file(args.file), end="")
    return 0
