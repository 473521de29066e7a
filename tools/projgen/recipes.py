"""Recipe files and recipe templates of the HMI, written from the format description, independent of the
HMI's reader, and the validation cases of the C++ tests.

A recipe is 8-bit text (code page 1252) with CR LF line ends: one tag line per tag, "REFERENCE := VALUE";
lines beginning with an apostrophe are comments; an optional first-line header comment holds a label (in
one of eight languages, with blanks or run together) followed by "=" and the number of tag lines. In a
tag line an apostrophe ends the content unless a backslash comes before it. The Russian and Polish labels
are the bytes of their words in code pages 1251 and 1250, read by the HMI as code page 1252.

Cases (recipe-cases OUT_DIR): one file per case and cases.txt, "NAME<TAB>CODE<TAB>LINE" per line, the code
and line in error the HMI's check must answer over the sample tags (tags.py sample_tags).
"""
import os

COMMANDS = ("recipe", "recipe-cases")

# (language, code page of its words, label with blanks, label run together), in the order tried.
LABELS = (
    ("English", "cp1252", "recipe length", "recipelength"),
    ("Russian", "cp1251", "\u0414\u043b\u0438\u043d\u0430 \u0440\u0435\u0446\u0435\u043f\u0442\u0443\u0440\u043d\u043e\u0439 "
                          "\u0444\u043e\u0440\u043c\u0443\u043b\u044b",
     "\u0414\u043b\u0438\u043d\u0430\u0440\u0435\u0446\u0435\u043f\u0442\u0443\u0440\u043d\u043e\u0439"
     "\u0444\u043e\u0440\u043c\u0443\u043b\u044b"),
    ("Czech", "cp1252", "D\u00e9lka receptu", "D\u00e9lkareceptu"),
    ("French", "cp1252", "Longueur de la formule", "Longueurdelaformule"),
    ("German", "cp1252", "Rezept L\u00e4nge", "Rezeptl\u00e4nge"),
    ("Italian", "cp1252", "Lunghezza della formula", "Lunghezzaformula"),
    ("Spanish", "cp1252", "Longitud de f\u00f3rmula", "Longituddef\u00f3rmula"),
    ("Polish", "cp1250", "D\u0142ugo\u015b\u0107 formu\u0142y", "D\u0142ugo\u015b\u0107formu\u0142y"),
)


def label_bytes(text, codepage):
    return text.encode(codepage)


def mixed_case(text, start_upper):
    """Every other letter in capitals (in the word's own alphabet)."""
    out, upper = [], start_upper
    for c in text:
        if c.isalpha():
            out.append(c.upper() if upper else c.lower())
            upper = not upper
        else:
            out.append(c)
    return "".join(out)


def recipe_bytes(lines, header=None):
    """lines: str (code page 1252) or bytes each; header: bytes of the first line or None."""
    out = b""
    if header is not None:
        out += header + b"\r\n"
    for line in lines:
        out += (line if isinstance(line, bytes) else line.encode("cp1252")) + b"\r\n"
    return out


def header_line(label, count, codepage="cp1252", equals=" = "):
    return b"' " + label_bytes(label, codepage) + equals.encode() + str(count).encode()


def escape(text):
    return text.replace("'", "\\'")


VALID = ["Analog_Plain := 5", "Analog_Range := 42.5", "Digital_Memory := 1"]


def cases():
    """[(name, bytes, code, line)]."""
    c = []
    c.append(("declares-2-holds-3", recipe_bytes(VALID, header_line("recipe length", 2)), -3, 0))
    c.append(("no-header", recipe_bytes(VALID), 0, 0))
    c.append(("declares-3", recipe_bytes(VALID, header_line("recipe length", 3)), 0, 0))
    c.append(("german-run-together-5", recipe_bytes(VALID + ["Analog_Level := 1", "Analog_Rate := 2"],
                                                   b"'" + label_bytes("Rezeptl\u00e4nge", "cp1252") + b"=5"), 0, 0))
    # Every label, both forms, in two mixes of capitals: a declared count of 2 over one tag line is -3
    # only when the label is recognised.
    for language, codepage, spaced, together in LABELS:
        for form, label in (("spaced", spaced), ("together", together)):
            for mix in (0, 1):
                text = mixed_case(label, mix == 0)
                c.append(("label-%s-%s-%d" % (language.lower(), form, mix),
                          recipe_bytes(["Analog_Plain := 1"], header_line(text, 2, codepage)), -3, 0))
    c.append(("unknown-label", recipe_bytes(["Analog_Plain := 1"], b"' recipe size = 2"), 0, 0))
    c.append(("equals-at-end", recipe_bytes(["Analog_Plain := 1"], b"' recipe length ="), 0, 0))
    c.append(("trailing-remark", recipe_bytes(["Analog_Plain := 5 ' the remark"]), 0, 0))
    c.append(("escaped-apostrophe", recipe_bytes(["Text_Quoted := it\\'s"]), 0, 0))
    c.append(("expression", recipe_bytes(["Analog_Plain := Analog_Range * 2 + 1"]), 0, 0))
    c.append(("sub-field", recipe_bytes(["Analog_Level:HiLmt := 90"]), 0, 0))
    c.append(("no-reference", recipe_bytes(VALID[:1] + [":= 5"]), -6, 2))
    c.append(("no-assignment", recipe_bytes(VALID[:2] + ["Analog_Plain 5"]), -6, 3))
    c.append(("lone-apostrophe", recipe_bytes(VALID[:1] + ["'", VALID[1]], header_line("recipe length", 2)), -6, 3))
    c.append(("short-line", recipe_bytes(["A:=1"] + VALID[:1]), -4, 1))
    c.append(("three-characters", recipe_bytes([VALID[0], "X=1"]), -6, 2))
    c.append(("unknown-tag", recipe_bytes(VALID[:2] + ["No_Such_Tag := 1"]), -4, 3))
    c.append(("out-of-range", recipe_bytes(["' a comment line", VALID[0], "Analog_Range := 150"]), -5, 3))
    c.append(("bad-expression", recipe_bytes(["Analog_Plain := 5 +"]), -6, 1))
    c.append(("empty", b"", -2, 0))
    c.append(("only-comments", recipe_bytes(["' first", "' second"]), -2, 0))
    c.append(("only-blank-lines", b"\r\n\r\n\n\r", -2, 0))
    c.append(("lf-and-cr-ends", b"Analog_Plain := 5\nAnalog_Range := 6\rDigital_Memory := 0", 0, 0))
    return c


def write_cases(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    index = []
    for name, data, code, line in cases():
        with open(os.path.join(out_dir, name + ".rcp"), "wb") as f:
            f.write(data)
        index.append("%s\t%d\t%d" % (name, code, line))
    with open(os.path.join(out_dir, "cases.txt"), "w") as f:
        f.write("\n".join(index) + "\n")
    return out_dir


def add_commands(sub):
    p = sub.add_parser("recipe", help="a recipe file: recipe FILE [--count N] LINE...")
    p.add_argument("file")
    p.add_argument("--count", type=int)
    p.add_argument("line", nargs="*")
    p = sub.add_parser("recipe-cases", help="the validation cases of the C++ tests with cases.txt")
    p.add_argument("out_dir")


def handles(command):
    return command in COMMANDS


def run(args):
    if args.command == "recipe":
        header = header_line("recipe length", args.count) if args.count is not None else None
        with open(args.file, "wb") as f:
            f.write(recipe_bytes(args.line, header))
        print(args.file)
    else:
        print(write_cases(args.out_dir))
    return 0
