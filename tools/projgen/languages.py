"""Language files (.LNG) of a project's "Languages" folder.

Written from the language file's format table, not from the C++ reader. Sub-commands of gen_project.py:

  language PROJECT_DIR NAME [--face FACE] [--charset N] [--version V] [--pairs FILE] [--pair SOURCE=TRANSLATION]...
          PROJECT_DIR/Languages/NAME (".LNG" appended unless the name holds it); the pairs in file order,
          from a UTF-8 file of SOURCE<TAB>TRANSLATION lines and from --pair options
  languages-samples OUT_DIR
          the sample files of the translation tests in OUT_DIR/Languages, each with a dump (NAME.dump) of the
          language as a reader must keep it and the byte offsets of its pair boundaries, and OUT_DIR/index.txt
  languages-dump FILE
          the language a file holds, as dumped for the samples; exit code 1 and one line "error=..." for a
          file that must be refused (cut anywhere but between two pairs, or malformed)

Layout (binary, whatever the name's extension): 32-bit little-endian integers; a string is an int32 count n
of UTF-16 units including the terminating zero, then the n units little-endian (an empty string is count 1
and one zero unit; count 0 also reads as empty, with no units).
  uint32 version, string face name, int32 character set (low byte used), then pairs
  (string source text, string translation) until the end of the file; a later pair with an equal source text
  replaces the earlier translation. Keys compare exactly (case and blanks count).
A reader keeps 31 characters of the face name. No string may need more than 65536 bytes, count included.
"""

import os
import struct
import sys

LANGUAGE_FOLDER = "Languages"
EXTENSION = ".LNG"
DEFAULT_VERSION = 300
MAX_ITEM_BYTES = 65536
MAX_STRING_UNITS = (MAX_ITEM_BYTES - 4) // 2
FACE_NAME_CHARS = 31


# ---- Writer ------------------------------------------------------------------------------------------
def utf16_units(text):
    return len(text.encode("utf-16-le")) // 2


def encode_string(text, empty_count=1, check=True):
    """A counted UTF-16 string: count = units + 1 (the terminating zero)."""
    if text == "" and empty_count == 0:
        return struct.pack("<i", 0)
    data = text.encode("utf-16-le") + b"\0\0"
    count = len(data) // 2
    if check and count > MAX_STRING_UNITS:
        raise ValueError("string of %d units does not fit a language file item" % (count - 1))
    return struct.pack("<i", count) + data


def encode_language(pairs, face="Arial", charset=0, version=DEFAULT_VERSION, empty_count=1, check=True):
    """The bytes of a language file and the offsets at which a whole pair ends (the header's end first)."""
    out = bytearray(struct.pack("<I", version & 0xFFFFFFFF))
    out += encode_string(face, empty_count, check)
    out += struct.pack("<i", charset)
    boundaries = [len(out)]
    for source, translation in pairs:
        out += encode_string(source, empty_count, check)
        out += encode_string(translation, empty_count, check)
        boundaries.append(len(out))
    return bytes(out), boundaries


def file_name(name):
    upper = name.upper()
    return upper if EXTENSION in upper else upper + EXTENSION


def write_language(project_dir, name, pairs, face="Arial", charset=0, version=DEFAULT_VERSION, empty_count=1):
    """Writes PROJECT_DIR/Languages/<NAME>.LNG; returns (path, boundaries)."""
    folder = os.path.join(project_dir, LANGUAGE_FOLDER)
    os.makedirs(folder, exist_ok=True)
    data, boundaries = encode_language(pairs, face, charset, version, empty_count)
    path = os.path.join(folder, file_name(name))
    with open(path, "wb") as f:
        f.write(data)
    return path, boundaries


# ---- Independent reader ------------------------------------------------------------------------------
class LanguageFileError(Exception):
    pass


def decode_language(data):
    """(version, face name as kept, character set byte, {source: translation}, pair count). Raises
    LanguageFileError for a file that must be refused."""
    pos = 0

    def take(n, what):
        nonlocal pos
        if pos + n > len(data):
            raise LanguageFileError("%s at byte %d: cut short (%d bytes needed, %d remain)"
                                    % (what, pos, n, len(data) - pos))
        chunk = data[pos:pos + n]
        pos += n
        return chunk

    def string(what):
        start = pos
        count = struct.unpack("<i", take(4, what))[0]
        if count < 0 or count > MAX_STRING_UNITS:
            raise LanguageFileError("%s at byte %d: count %d" % (what, start, count))
        units = take(2 * count, what)
        text = units.decode("utf-16-le", errors="surrogatepass")
        return text.split("\0", 1)[0]

    if not data:
        raise LanguageFileError("header: the file is empty")
    version = struct.unpack("<I", take(4, "header, version"))[0]
    face = string("header, face name")
    charset = struct.unpack("<i", take(4, "header, character set"))[0]
    texts = {}
    pairs = 0
    while pos < len(data):
        pairs += 1
        source = string("pair %d, source text" % pairs)
        if pos == len(data):
            raise LanguageFileError("pair %d, translation at byte %d: missing" % (pairs, pos))
        texts[source] = string("pair %d, translation" % pairs)
    return version, face[:FACE_NAME_CHARS], charset & 0xFF, texts, pairs


def escape(text):
    """Printable ASCII as it is, except backslash and '='; every other UTF-16 unit as \\uXXXX."""
    out = []
    for unit in struct.unpack("<%dH" % utf16_units(text), text.encode("utf-16-le", errors="surrogatepass")):
        ch = chr(unit)
        if 0x20 <= unit < 0x7F and ch not in "\\=":
            out.append(ch)
        else:
            out.append("\\u%04X" % unit)
    return "".join(out)


def dump_language(decoded):
    """The dump the C++ tests compare with: header lines, then the table sorted by UTF-16 units."""
    version, face, charset, texts, pairs = decoded
    lines = ["version=%d" % version, "face=%s" % escape(face), "charset=%d" % charset, "pairs=%d" % pairs,
             "texts=%d" % len(texts)]

    def units(text):
        return text.encode("utf-16-be", errors="surrogatepass")

    for source in sorted(texts, key=units):
        lines.append("text=%s=%s" % (escape(source), escape(texts[source])))
    return "\n".join(lines) + "\n"


# ---- Samples -----------------------------------------------------------------------------------------
def sample_pairs():
    """The German sample: letters outside ASCII and outside the BMP, blanks, case, a repeated key."""
    return [
        ("Start", "Starten"),
        ("Stop", "Anhalten"),
        ("start", "los"),                        # differs from "Start" only in case
        ("Pump ", "Pumpe mit Blank"),            # a trailing blank is part of the key
        ("Valve", "  Ventil \t"),                # blanks kept in the file, trimmed when shown
        ("Temperature", "Temperatur \u00b0C"),
        ("Pressure", "Druck"),
        ("Pressure", "Druck (bar)"),            # replaces the earlier translation
        ("Alarm \u00e4\u00f6\u00fc", "\u00c4\u00d6\u00dc \u20ac \U0001F6A8"),  # a surrogate pair
        ("Empty", ""),                           # an empty translation
        ("Line\r\nTwo", "Zeile\r\nZwei"),
        ("Quote \"\\=", "Zitat \"\\="),
    ]


SAMPLES = {
    # name: (pairs, face, charset, version, empty_count)
    "GERMAN": (sample_pairs(), "DejaVu Sans", 0, 300, 1),
    "FRENCH": ([("Start", "D\u00e9marrer"), ("Stop", "Arr\u00eater"), ("Valve", "Vanne")],
               "Liberation Sans", 0x1FF, 301, 1),
    "DE.LNG.OLD": ([("Start", "Alt starten")], "Arial", 0, 299, 1),
    "HEADER": ([], "Arial", 161, 300, 1),
    "COUNTZERO": ([("", "nothing"), ("Zero", "")], "", 0, 300, 0),
    "LONGFACE": ([("Start", "Start long")], "A face name of more than thirty-one characters", 238, 300, 1),
    "CYRILLIC": ([("Start", "\u041f\u0443\u0441\u043a"), ("Stop", "\u0421\u0442\u043e\u043f")],
                 "DejaVu Sans", 204, 300, 1),
}


def write_samples(out_dir):
    index = []
    for name, (pairs, face, charset, version, empty_count) in SAMPLES.items():
        path, boundaries = write_language(out_dir, name, pairs, face, charset, version, empty_count)
        with open(path, "rb") as f:
            dump = dump_language(decode_language(f.read()))
        base = os.path.basename(path)
        with open(path + ".dump", "w", encoding="utf-8", newline="\n") as f:
            f.write(dump)
        index.append("%s %d %s" % (base, os.path.getsize(path), ",".join(str(b) for b in boundaries)))
    # Files that must be refused whole, made from the German sample.
    data, boundaries = encode_language(sample_pairs(), "DejaVu Sans", 0)
    faults = {
        "CUTKEY": data[:boundaries[3] + 6],                            # inside the fourth source text
        "NOTRANSLATION": data[:boundaries[2] + len(encode_string("start"))],  # a source text alone
        "NEGATIVE": data[:boundaries[1]] + struct.pack("<i", -3) + b"x\0" * 3,
        "HUGE": data[:boundaries[1]] + struct.pack("<i", 0x7FFFFFF0) + b"y\0" * 8,
        "OVERSIZE": data[:boundaries[1]] + encode_string("L" * (MAX_STRING_UNITS + 10), check=False)
                    + encode_string("long"),
    }
    folder = os.path.join(out_dir, LANGUAGE_FOLDER)
    for name, content in faults.items():
        path = os.path.join(folder, name + EXTENSION)
        with open(path, "wb") as f:
            f.write(content)
        index.append("%s %d refused" % (os.path.basename(path), len(content)))
    with open(os.path.join(out_dir, "index.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(index) + "\n")
    return index


# ---- Command line ------------------------------------------------------------------------------------
def parse_pair(text):
    if "=" not in text:
        raise ValueError("a pair is SOURCE=TRANSLATION: %r" % text)
    source, translation = text.split("=", 1)
    return source, translation


def read_pairs_file(path):
    pairs = []
    with open(path, encoding="utf-8", newline="") as f:
        for number, line in enumerate(f.read().split("\n"), 1):
            line = line.rstrip("\r")
            if not line:
                continue
            if "\t" not in line:
                raise ValueError("%s line %d: no tab between source text and translation" % (path, number))
            pairs.append(tuple(line.split("\t", 1)))
    return pairs


def add_commands(sub):
    p = sub.add_parser("language", help="one language file: language PROJECT_DIR NAME [--pair S=T]...")
    p.add_argument("project_dir")
    p.add_argument("name")
    p.add_argument("--face", default="Arial")
    p.add_argument("--charset", type=int, default=0)
    p.add_argument("--version", type=int, default=DEFAULT_VERSION)
    p.add_argument("--pairs", help="UTF-8 file of SOURCE<TAB>TRANSLATION lines")
    p.add_argument("--pair", action="append", default=[], help="SOURCE=TRANSLATION")
    p = sub.add_parser("languages-samples", help="the sample language files of the tests")
    p.add_argument("out_dir")
    p = sub.add_parser("languages-dump", help="the language a file holds, as the samples' dumps show it")
    p.add_argument("file")


def handles(command):
    return command in ("language", "languages-samples", "languages-dump")


def run(args):
    if args.command == "language":
        pairs = read_pairs_file(args.pairs) if args.pairs else []
        pairs += [parse_pair(p) for p in args.pair]
        path, _ = write_language(args.project_dir, args.name, pairs, args.face, args.charset, args.version)
        print(path)
        return 0
    if args.command == "languages-samples":
        write_samples(args.out_dir)
        print("language samples in %s" % args.out_dir)
        return 0
    with open(args.file, "rb") as f:
        data = f.read()
    try:
        sys.stdout.write(dump_language(decode_language(data)))
    except LanguageFileError as e:
        print("error=%s" % e)
        return 1
    return 0
