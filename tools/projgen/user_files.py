"""Local.dll and Bisp.dll: the user files of a project folder.

Written from the files' format description, not from the C++ reader. Both files are project files in the
text form (8-bit text, code page 1252):

  file version         int   301 as the HMI writes it
  fixed-list word      int   only when the file version is above 300; in Bisp.dll non-zero makes the list
                             fixed (Local.dll is then ignored and the list cannot be edited)
  record count         int
  records              count times: record version (int), name (str), password (str, "" for none),
                       level (int), exit right, configure right, write right, trend right (int each)

The header integers stand on lines of their own, each record on one line (items separated by one blank,
strings quoted with backslash escapes), every line ended by "\\r\\n". Names and passwords of records above
version 300 are scrambled: every ASCII letter is replaced by its partner in the pairing below (upper case
stays upper case, lower case stays lower case), every other character is kept. The pairing is its own
inverse, so one routine scrambles and unscrambles.

Sub-commands of gen_project.py:

  users OUT_DIR [--file local|project] [--version V] [--fixed N] [--user SPEC]...
      one user file; SPEC is NAME:PASSWORD:LEVEL[:RIGHTS[:RECORD_VERSION]] with RIGHTS four digits
      (exit, configure, write, trend; default 0000) and RECORD_VERSION 301 by default
  users-samples OUT_DIR
      the sample folders of the C++ tests (see SAMPLES), each with users.dump: the accounts as this
      module reads them back, one per line
  users-dump FILE
      the accounts of one user file as this module reads them
"""

import os

import gen_project as gp

FILE_VERSION = 301
RECORD_VERSION = 301
PLAIN_VERSION = 300
LOCAL = "Local.dll"
PROJECT = "Bisp.dll"

# The scramble's pairing: thirteen pairs of partners.
LETTER_PAIRS = ("AM", "BX", "CQ", "DT", "EK", "FW", "GP", "HU", "IZ", "JO", "LR", "NS", "VY")


def _partner_table():
    table = {}
    for a, b in LETTER_PAIRS:
        for x, y in ((a, b), (b, a), (a.lower(), b.lower()), (b.lower(), a.lower())):
            table[x] = y
    return table


PARTNERS = _partner_table()


def scramble(text):
    """Scrambles or unscrambles (the same routine)."""
    return "".join(PARTNERS.get(c, c) for c in text)


class User:
    def __init__(self, name, password="", level=0, rights=(0, 0, 0, 0), version=RECORD_VERSION):
        self.name = name
        self.password = password
        self.level = level
        self.rights = tuple(rights)
        self.version = version

    def dump(self):
        return "%s|%s|%d|%d%d%d%d" % ((self.name, self.password, self.level) + self.rights)

    def __eq__(self, other):
        return (self.name, self.password, self.level, self.rights, self.version) == (
            other.name, other.password, other.level, other.rights, other.version)

    def __repr__(self):
        return "User(%s v%d)" % (self.dump(), self.version)


def parse_user(spec):
    parts = spec.split(":")
    if len(parts) < 3:
        raise ValueError("user %r: NAME:PASSWORD:LEVEL[:RIGHTS[:RECORD_VERSION]]" % spec)
    rights = tuple(int(c) for c in parts[3]) if len(parts) > 3 and parts[3] else (0, 0, 0, 0)
    if len(rights) != 4:
        raise ValueError("user %r: RIGHTS is four digits" % spec)
    version = int(parts[4]) if len(parts) > 4 else RECORD_VERSION
    return User(parts[0], parts[1], int(parts[2]), rights, version)


def encode_users(users, version=FILE_VERSION, fixed=0, count=None):
    """The bytes of a user file. `count` overrides the record count (faults)."""
    lines = ["%d" % version]
    if version > PLAIN_VERSION:
        lines.append("%d" % fixed)
    lines.append("%d" % (len(users) if count is None else count))
    for u in users:
        name, password = (scramble(u.name), scramble(u.password)) if u.version > PLAIN_VERSION else (u.name, u.password)
        items = ["%d" % u.version, gp.encode_text_string(name), gp.encode_text_string(password), "%d" % u.level]
        items += ["%d" % r for r in u.rights]
        lines.append(" ".join(items))
    return ("\r\n".join(lines) + "\r\n").encode(gp.CODEPAGE)


def write_users(folder, file_name, users, version=FILE_VERSION, fixed=0, count=None):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, file_name)
    with open(path, "wb") as f:
        f.write(encode_users(users, version, fixed, count))
    return path


# ---- Reader -----------------------------------------------------------------------------------------

def _tokens(text):
    """Items of the text form: bare tokens and quoted strings (backslash escapes the next character)."""
    i, n = 0, len(text)
    while True:
        while i < n and (text[i] <= " "):
            i += 1
        if i >= n:
            return
        if text[i] == '"':
            i += 1
            out = []
            while i < n and text[i] != '"':
                if text[i] == "\\" and i + 1 < n:
                    i += 1
                out.append(text[i])
                i += 1
            i += 1
            yield ("str", "".join(out))
        else:
            j = i
            while j < n and text[j] > " ":
                j += 1
            yield ("tok", text[i:j])
            i = j


def decode_users(data):
    """(file version, fixed word, [User]) of a user file; raises ValueError on a damaged file."""
    items = list(_tokens(data.decode(gp.CODEPAGE)))
    pos = [0]

    def take(kind):
        if pos[0] >= len(items):
            raise ValueError("item %d missing" % pos[0])
        k, v = items[pos[0]]
        pos[0] += 1
        if kind == "int":
            return int(v)
        return v

    version = take("int")
    fixed = take("int") if version > PLAIN_VERSION else 0
    count = take("int")
    users = []
    for _ in range(max(count, 0)):
        rv = take("int")
        name, password = take("str"), take("str")
        if rv > PLAIN_VERSION:
            name, password = scramble(name), scramble(password)
        level = take("int")
        rights = tuple(take("int") for _ in range(4))
        users.append(User(name, password, level, rights, rv))
    return version, fixed, users


def dump_users(users):
    return "".join(u.dump() + "\n" for u in users)


# ---- Samples of the C++ tests ----------------------------------------------------------------------

def sample_users():
    """Accounts that show the rules: mixed-case names, a password with digits and an underscore, one
    without password, a name of 26 characters, a visible administrator with its own password."""
    return [
        User("Operator", "Shift_1", 100, (0, 0, 1, 1)),
        User("Maintenance", "WrenchXyz", 500, (1, 1, 1, 0)),
        User("NoPassword", "", 50, (0, 1, 0, 0)),
        User("Abcdefghijklmnopqrstuvwxyz", "Zyxwvutsrqponmlkjihgfedcba", 300, (1, 0, 0, 1)),
        User("Administrator", "Own_Admin_7", 999, (1, 1, 1, 1)),
    ]


def project_users():
    return [User("ProjectUser", "Bisp_pw", 200, (1, 1, 0, 0)), User("Viewer", "look", 10, (0, 0, 0, 1))]


# Folder -> (files, {file: (version, fixed, users, count)}). The C++ tests know what each folder shows.
def samples():
    local, project = sample_users(), project_users()
    plain = [User(u.name, u.password, u.level, u.rights, PLAIN_VERSION) for u in local[:3]]
    mixed = [plain[0], local[1], User("Plain_300", "PlainPw", 70, (1, 0, 1, 0), PLAIN_VERSION)]
    return {
        "none": {},
        "project": {PROJECT: (FILE_VERSION, 0, project, None)},
        "local": {LOCAL: (FILE_VERSION, 0, local, None), PROJECT: (FILE_VERSION, 0, project, None)},
        "fixed": {PROJECT: (FILE_VERSION, 1, project, None), LOCAL: (FILE_VERSION, 0, local, None)},
        "fixed-empty": {PROJECT: (FILE_VERSION, 1, [], None), LOCAL: (FILE_VERSION, 0, local, None)},
        "project-empty": {PROJECT: (FILE_VERSION, 0, [], None)},
        "v300": {LOCAL: (PLAIN_VERSION, 0, plain, None)},
        "mixed": {LOCAL: (FILE_VERSION, 0, mixed, None)},
        "bisp-v300": {PROJECT: (PLAIN_VERSION, 0, [User(u.name, u.password, u.level, u.rights, PLAIN_VERSION)
                                                  for u in project], None)},
        "hidden-admin": {LOCAL: (FILE_VERSION, 0, [User("_administrator", "FilePw", 700, (1, 0, 1, 0))] + local[:1],
                                 None)},
        # Three records promised, two present.
        "short": {LOCAL: (FILE_VERSION, 0, local[:2], 3)},
        # A count far beyond the file's size.
        "huge-count": {LOCAL: (FILE_VERSION, 0, local[:1], 1000000000)},
    }


def write_samples(out_dir):
    written = []
    for folder, files in samples().items():
        path = os.path.join(out_dir, folder)
        os.makedirs(path, exist_ok=True)
        for file_name, (version, fixed, users, count) in files.items():
            written.append(write_users(path, file_name, users, version, fixed, count))
            # What this module reads back: the records that are there.
            with open(os.path.join(path, file_name + ".dump"), "w", encoding="utf-8", newline="\n") as f:
                f.write(dump_users(users))
            # The record lines of the same accounts as the HMI writes them back (version 301, scrambled).
            as301 = [User(u.name, u.password, u.level, u.rights, RECORD_VERSION) for u in users]
            with open(os.path.join(path, file_name + ".records301"), "wb") as f:
                f.write(b"".join(encode_users(as301).split(b"\r\n", 3)[3:]))
    return written


COMMANDS = ("users", "users-samples", "users-dump")


def add_commands(sub):
    p = sub.add_parser("users", help="one user file: users OUT_DIR [--file local|project] [--user SPEC]...")
    p.add_argument("out_dir")
    p.add_argument("--file", choices=["local", "project"], default="local")
    p.add_argument("--version", type=int, default=FILE_VERSION)
    p.add_argument("--fixed", type=int, default=0)
    p.add_argument("--user", action="append", default=[], help="NAME:PASSWORD:LEVEL[:RIGHTS[:RECORD_VERSION]]")
    p = sub.add_parser("users-samples", help="the sample user files of the C++ tests")
    p.add_argument("out_dir")
    p = sub.add_parser("users-dump", help="the accounts of a user file")
    p.add_argument("file")


def handles(command):
    return command in COMMANDS


def run(args):
    if args.command == "users":
        users = [parse_user(s) for s in args.user]
        print(write_users(args.out_dir, LOCAL if args.file == "local" else PROJECT, users, args.version, args.fixed))
    elif args.command == "users-samples":
        write_samples(args.out_dir)
        print("user file samples in %s" % args.out_dir)
    else:
        with open(args.file, "rb") as f:
            version, fixed, users = decode_users(f.read())
        print("version %d fixed %d" % (version, fixed))
        print(dump_users(users), end="")
    return 0
