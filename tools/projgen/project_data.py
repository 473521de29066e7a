"""Project data lists: the small binary tables of a project folder whose extension says what they hold, with
the state a reader must keep of them (the dump). Written from the data lists' format tables, not from the
C++ reader.

Sub-commands of gen_project.py:

  project-data OUT_DIR        the sample lists of every kind in OUT_DIR/project (and their expected dump
                              OUT_DIR/project.dump), plus OUT_DIR/faults/NAME/ (one refused file each,
                              expected.dump and expected.error) and OUT_DIR/faults.txt
  project-data-dump           the expected dump of the sample project

Kinds (by extension): 0 "*.imd" value states, 1 "*.tmd" condition states, 2 "*.iid" value objects, 3 "*.wxt"
word texts, 4 "*.bxt" bit texts, 5 "*.imo" several named lists of kind 0.

Files are binary whatever their name: int (int32 little-endian), unsigned (uint32), double (binary64), string
(int32 count of characters including the NUL, then the characters in code page 1252), text (in the list's
string form: 0 a string; 1 an int32 byte count and UTF-16LE without terminator; any other form: nothing).

  list file (kinds 0-4): list version; [string form: one byte, version 2 and later]; header value 1 (int);
      header value 2 (unsigned); header value 3 (int); item count; the items.
  multi-list file: file version; [string form byte from version 2]; then until the end of the file: list
      name (string), item count, that many kind 0 items. Those lists have no header (header values 0).
  kind 0 item: item version; value (a string with a decimal number); text; character height; three pairs
      flag (int), colour (unsigned); style (int); has object (int) [screen object]; has second group (int)
      [colour 4, flag 4, colour 5, flag 5, and colour 6 from item version 2].
  kind 1 item: item version; condition (string); text; character height; three pairs; style; has object
      [object]; has second group [colour 4, flag 4, colour 5, flag 5].
  kind 2 item: value (string); alignment (int); screen object.
  kind 3 item: tag name (string); value (double); alarm text (text); second text (string).
  kind 4 item: tag name (string); bit number (int); number (int); alarm text (text); second text (string).
Screen objects are full object records of objects.py (type id and record).

State after reading (the dump):
  - a value string is read as C's atof does it in the "C" locale: leading white space, an optional sign,
    digits with an optional decimal point, an optional exponent (e or E, optional sign, digits); anything
    else ends the number; no digits give 0; hexadecimal, "inf" and "nan" are no numbers;
  - kind 0: a positive character height is stored negated; kind 1 keeps it as read; flags 4 and 5 keep
    their low byte; the text is the state's second text (kind 1: both texts);
  - the thirteen words of a state: height, flag 1, colour 1, flag 2, colour 2, flag 3, colour 3, style,
    colour 4, flag 4, colour 5, flag 5, colour 6 (0 where the file holds none), printed as signed int32;
  - kind 2: the second number is the value; the alignment keeps the low byte;
  - sorting: kinds 0 and 2 by value, kinds 3 and 4 by tag name (case-sensitive code units), equal keys in
    file order; kind 1 in file order;
  - lists in load order: kinds 0, 1, 3, 4, 2, 5, and within a kind by file name (code units).

Refused files (faults/): a negative item count (out of range), a count larger than the rest of the file can
hold (at least 4 bytes per text, 48 + text bytes per kind 0 or 1 item, 12 per kind 2 item, 16 + text bytes
per kind 3 or 4 item), items that run past the end of the file (ends early). A refused file adds no list; the
lists of a multi-list file before the refused one stay. expected.error is the message the reader shows.

Dump (UTF-8): "loaded=0|1", "lists=N", then per list "[list I] name=".." kind=K no_header=0|1
header=H1,H2,H3 string_form=F count=C" and one line per item:
  kind 0: item value=V text=".." words=W0,...,W12 object=TYPE|none
  kind 1: item condition=".." first=".." text=".." words=... object=TYPE|none
  kind 2: item key=V second=V alignment=A object=TYPE|none
  kind 3: item tag=".." value=V text=".." second=".."
  kind 4: item tag=".." bit=B number=N text=".." second=".."
Doubles print as C's "%.17g"; texts in double quotes with a backslash before quotes and backslashes,
characters below 0x20 and 0x7F as \\xHH.
"""

import math
import os
import re
import struct

import objects as ob

PATTERNS = (".imd", ".tmd", ".iid", ".wxt", ".bxt", ".imo")
LOAD_ORDER = (0, 1, 3, 4, 2, 5)
MESSAGE = "The data list file %s cannot be read: list %s, item %d, field %s, value %s: %s"
REASONS = {"ends-early": "the file ends inside the record.",
           "count-too-large": "the count is larger than the rest of the file can hold.",
           "out-of-range": "the value lies outside its range."}


def s32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= 1 << 31 else v


# ---- Model -----------------------------------------------------------------------------------------
def state(height=0, pairs=((0, 0), (0, 0), (0, 0)), style=0, obj=None, second=None):
    """second: None or (colour 4, flag 4, colour 5, flag 5, colour 6)."""
    return {"height": height, "pairs": pairs, "style": style, "object": obj, "second": second}


def value_item(value, text, st, version=2):
    return {"version": version, "value": value, "text": text, "state": st}


def condition_item(condition, text, st, version=1):
    return {"version": version, "condition": condition, "text": text, "state": st}


def object_item(value, alignment, obj):
    return {"value": value, "alignment": alignment, "object": obj}


def word_item(tag, value, text, second=""):
    return {"tag": tag, "value": value, "text": text, "second": second}


def bit_item(tag, bit, number, text, second=""):
    return {"tag": tag, "bit": bit, "number": number, "text": text, "second": second}


def data_list(kind, items, version=2, form=0, header=(0, 0, 0)):
    return {"kind": kind, "items": items, "version": version, "form": form, "header": header}


def multi_list(lists, version=2, form=0):
    """lists: [(name, [kind 0 items])]."""
    return {"kind": 5, "lists": lists, "version": version, "form": form}


# ---- Writer ----------------------------------------------------------------------------------------
def write_text(w, form, text):
    if form == 0:
        w.str(text)
    elif form == 1:
        w.wide_str(text)


def write_state(w, form, st, colour6, text_twice=False):
    w.int(st["height"])
    for flag, colour in st["pairs"]:
        w.int(flag)
        w.int(s32(colour))
    w.int(st["style"])
    w.int(1 if st["object"] is not None else 0)
    if st["object"] is not None:
        w.object(st["object"])
    w.int(1 if st["second"] is not None else 0)
    if st["second"] is not None:
        c4, f4, c5, f5, c6 = st["second"]
        w.int(s32(c4))
        w.int(f4)
        w.int(s32(c5))
        w.int(f5)
        if colour6:
            w.int(s32(c6))


def write_item(w, kind, form, item):
    if kind == 0:
        w.int(item["version"])
        w.str(item["value"])
        write_text(w, form, item["text"])
        write_state(w, form, item["state"], item["version"] >= 2)
    elif kind == 1:
        w.int(item["version"])
        w.str(item["condition"])
        write_text(w, form, item["text"])
        write_state(w, form, item["state"], False)
    elif kind == 2:
        w.str(item["value"])
        w.int(item["alignment"])
        w.object(item["object"])
    elif kind == 3:
        w.str(item["tag"])
        w.double(item["value"])
        write_text(w, form, item["text"])
        w.str(item["second"])
    else:
        w.str(item["tag"])
        w.int(item["bit"])
        w.int(item["number"])
        write_text(w, form, item["text"])
        w.str(item["second"])


def file_items(lst, count=None):
    """The items of one data-list file; count overrides the stored item count of a list file (or of the
    first list of a multi-list file)."""
    w = ob.Writer()
    w.int(lst["version"])
    if lst["version"] >= 2:
        w.byte(lst["form"])
    if lst["kind"] == 5:
        for i, (name, items) in enumerate(lst["lists"]):
            w.str(name)
            w.int(len(items) if count is None or i > 0 else count)
            for item in items:
                write_item(w, 0, lst["form"], item)
        return w.items
    h1, h2, h3 = lst["header"]
    w.int(h1)
    w.int(s32(h2))
    w.int(h3)
    w.int(len(lst["items"]) if count is None else count)
    for item in lst["items"]:
        write_item(w, lst["kind"], lst["form"], item)
    return w.items


def encode(items):
    return ob.encode_binary(items)


# ---- Expected state --------------------------------------------------------------------------------
NUMBER = re.compile(r"[ \t\n\v\f\r]*([+-]?)(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?")


def atof(text):
    m = NUMBER.match(text)
    if not m:
        return 0.0
    try:
        v = float(m.group(2) + (m.group(3) or ""))
    except OverflowError:
        v = math.inf
    return -v if m.group(1) == "-" else v


def fmt(v):
    if math.isinf(v):
        return "-inf" if v < 0 else "inf"
    return "%.17g" % v


def quoted(text):
    out = '"'
    for ch in text:
        if ch in '"\\':
            out += "\\" + ch
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out += "\\x%02X" % ord(ch)
        else:
            out += ch
    return out + '"'


def state_words(st, negate_height, colour6):
    height = st["height"]
    if negate_height and height > 0:
        height = -height
    words = [height]
    for flag, colour in st["pairs"]:
        words += [s32(flag), s32(colour)]
    words.append(st["style"])
    if st["second"] is not None:
        c4, f4, c5, f5, c6 = st["second"]
        words += [s32(c4), f4 & 0xFF, s32(c5), f5 & 0xFF, s32(c6) if colour6 else 0]
    else:
        words += [0] * 5
    return words


def object_type(obj):
    return "%d" % obj["type"] if obj is not None else "none"


def item_line(kind, form, item):
    text = item.get("text", "") if form in (0, 1) else ""
    if kind == 0:
        st = item["state"]
        words = state_words(st, True, item["version"] >= 2)
        return "item value=%s text=%s words=%s object=%s" % (fmt(atof(item["value"])), quoted(text),
                                                            ",".join("%d" % w for w in words),
                                                            object_type(st["object"]))
    if kind == 1:
        st = item["state"]
        words = state_words(st, False, False)
        return "item condition=%s first=%s text=%s words=%s object=%s" % (
            quoted(item["condition"]), quoted(text), quoted(text), ",".join("%d" % w for w in words),
            object_type(st["object"]))
    if kind == 2:
        v = atof(item["value"])
        return "item key=%s second=%s alignment=%d object=%s" % (fmt(v), fmt(v), item["alignment"] & 0xFF,
                                                                 object_type(item["object"]))
    if kind == 3:
        return "item tag=%s value=%s text=%s second=%s" % (quoted(item["tag"]), fmt(item["value"]), quoted(text),
                                                           quoted(item["second"]))
    return "item tag=%s bit=%d number=%d text=%s second=%s" % (quoted(item["tag"]), item["bit"], item["number"],
                                                               quoted(text), quoted(item["second"]))


def utf16_key(text):
    return text.encode("utf-16-be")


def sorted_items(kind, items):
    if kind in (0, 2):
        return sorted(items, key=lambda i: atof(i["value"]))
    if kind in (3, 4):
        return sorted(items, key=lambda i: utf16_key(i["tag"]))
    return list(items)


def list_lines(index, name, kind, no_header, header, form, items):
    lines = ["[list %d] name=%s kind=%d no_header=%d header=%d,%d,%d string_form=%d count=%d" % (
        index, quoted(name), kind, 1 if no_header else 0, header[0], header[1] & 0xFFFFFFFF, header[2], form,
        len(items))]
    for item in sorted_items(kind, items):
        lines.append(item_line(kind, form, item))
    return lines


def file_lists(name, lst):
    """(name, kind, no_header, header, form, items) of every list a file adds."""
    form = lst["form"] if lst["version"] >= 2 else 0
    if lst["kind"] == 5:
        return [(n, 0, True, (0, 0, 0), form, items) for n, items in lst["lists"]]
    return [(name, lst["kind"], False, lst["header"], form, lst["items"])]


def load_order(files):
    """files: {file name: list}. The names in the order the reader loads them."""
    out = []
    for kind in LOAD_ORDER:
        names = [n for n in files if n.lower().endswith(PATTERNS[kind])]
        out += sorted(names, key=utf16_key)
    return out


def expected_dump(files):
    lists = []
    for name in load_order(files):
        lists += file_lists(name, files[name])
    lines = ["loaded=%d" % (1 if files else 0), "lists=%d" % len(lists)]
    for i, entry in enumerate(lists):
        lines += list_lines(i, *entry)
    return "\n".join(lines) + "\n"


# ---- Samples ---------------------------------------------------------------------------------------
def arial(height, bold=False):
    return ob.font_ex("Arial", ob.color(0, 0, 0), height=height, weight=700 if bold else 400)


def rect_object(left, top, right, bottom, object_id, fill):
    return ob.rectangle_ex(left, top, right, bottom, object_id, pen=ob.pen(ob.color(0, 0, 0)),
                           brush=ob.brush(ob.color(*fill), style=1))


def sample_files():
    """file name -> list: every kind, both string forms, list versions 1 and 2, item versions 1 and 2, and
    a multi-list file of three lists."""
    red, green, blue = 0x0000FF, 0x00FF00, 0xFF0000
    files = {}
    files["States.imd"] = data_list(0, [
        value_item("3", "Three", state(12, ((1, red), (0, green), (1, blue)), 5, arial(14),
                                       (0x00112233, 0x1FF, 0x00445566, 0x102, 0x00778899))),
        value_item(" 1.5e0", "One and a half", state(-9, ((0, 0), (0, 0xFFFFFFFF), (0, 0)), 0)),
        value_item("2", "Two (first)", state(0, ((1, red), (1, red), (1, red)), 1)),
        value_item("+2abc", "Two (second)", state(7, ((0, 1), (0, 2), (0, 3)), 2,
                                                second=(1, 2, 3, 4, 5)), version=1),
        value_item("no number", "Zero", state()),
        value_item("-2147483648", "First mark", state()),
    ], version=2, form=0, header=(1, 0x80000001, 0))
    files["Old.imd"] = data_list(0, [value_item("10", "Ten", state(3), version=1),
                                     value_item("5", "Five", state(4), version=1)],
                                 version=1, header=(0, 7, 1))
    files["Conditions.tmd"] = data_list(1, [
        condition_item("Level>50", "High", state(12, ((1, red), (0, green), (0, blue)), 3, arial(10, True),
                                                 (1, 2, 3, 4, 5))),
        condition_item("Level<=50", "Low", state(-3, ((0, 0), (0, 0), (0, 0)), 0)),
    ], version=2, form=0, header=(0, 0, 0))
    files["Objects.iid"] = data_list(2, [
        object_item("2", 4, rect_object(0, 0, 20, 10, 1, (255, 0, 0))),
        object_item("0", 0, rect_object(0, 0, 10, 10, 2, (0, 255, 0))),
        object_item("1", 0x108, rect_object(0, 0, 30, 20, 3, (0, 0, 255))),
        object_item("1", 2, ob.text(0, 0, 40, 12, 4, value="Duplicate key")),
    ], version=2, form=0, header=(1, 0, 1))
    files["ALWord.wxt"] = data_list(3, [
        word_item("Pump_State", 2.0, "Pump tripped", "trip"),
        word_item("Alarm_Word", 1.0, "Low pressure"),
        word_item("Pump_State", 1.0, "Pump running", "run"),
        word_item("Missing_Tag", 3.0, "Nobody hears this"),
        word_item("alarm_word", 4.0, "Lower-case name"),
    ], version=2, form=0)
    files["ALBit.bxt"] = data_list(4, [
        bit_item("Alarm_Bits", 5, 7, "Bit five \u00e9"),
        bit_item("Alarm_Bits", 0, 8, "Bit zero", "b0"),
        bit_item("Other_Bits", 40, 9, "Bit forty (no record)"),
        bit_item("Missing_Tag", 1, 0, "Nobody"),
    ], version=2, form=1)
    files["Wide.wxt"] = data_list(3, [word_item("Alarm_Word", 9.0, "\u0416\u0438\u0434 \U0001F600", "w")],
                                  version=2, form=1)
    files["Mixed.imo"] = multi_list([
        ("Speeds", [value_item("20", "Fast", state(10)), value_item("10", "Slow", state(11))]),
        ("Empty", []),
        ("Colours", [value_item("1", "Red", state(0, ((1, red), (0, 0), (0, 0)), 0, arial(8)))]),
    ], version=2, form=0)
    return files


def frame_files():
    """The sample lists with word and bit texts for tags of the sample tag set of tags.py: word texts of
    Analog_WordAlarmBits for the values 3, 1, 2 (and one of Analog_Plain between them), bit texts of
    Analog_Range for the bits 3 and 31."""
    files = sample_files()
    files["ALWord.wxt"] = data_list(3, [
        word_item("Analog_WordAlarmBits", 3.0, "Word three"),
        word_item("Analog_Plain", 1.0, "Plain one"),
        word_item("Analog_WordAlarmBits", 1.0, "Word one", "w1"),
        word_item("Analog_WordAlarmBits", 2.0, "Word two"),
    ], version=2, form=0)
    files["ALBit.bxt"] = data_list(4, [
        bit_item("Analog_Range", 31, 0, "Bit thirty-one"),
        bit_item("Analog_Range", 3, 1, "Bit three", "b3"),
    ], version=2, form=1)
    return files


FILE_SETS = {"sample": sample_files, "frame": frame_files}


PROJECT_TAGS = ("Alarm_Bits", "Alarm_Word", "Other_Bits", "Pump_State", "Level")


def fault_samples():
    """name -> (file name, list, stored count or None, bytes cut from the end, expected dump of what stays,
    (list, item, field, value, reason))."""
    two = data_list(3, [word_item("A", 1.0, "one"), word_item("B", 2.0, "two")])
    multi = multi_list([("Kept", [value_item("1", "One", state())]),
                        ("Cut", [value_item("2", "Two", state()), value_item("3", "Three", state())])])
    return {
        "count-negative": ("Bad.wxt", two, -1, 0, ("Bad.wxt", 0, "item count", -1, "out-of-range")),
        "count-huge": ("Bad.wxt", two, 1000000, 0, ("Bad.wxt", 0, "item count", 1000000, "count-too-large")),
        "truncated": ("Bad.wxt", two, None, 6, ("Bad.wxt", 2, "alarm text", 0, "ends-early")),
        "multi-truncated": ("Bad.imo", multi, None, 4, ("Cut", 2, "has second group", 0, "ends-early")),
    }


def fault_kept(name):
    """The lists that stay of a refused file (the multi-list file keeps its first list)."""
    file_name, lst, _count, _cut, _error = fault_samples()[name]
    if lst["kind"] == 5:
        return {file_name: multi_list(lst["lists"][:1], lst["version"], lst["form"])}
    return {}


def fault_error(name):
    file_name, _lst, _count, _cut, (list_name, item, field, value, reason) = fault_samples()[name]
    return MESSAGE % (file_name, list_name, item, field, "%d" % value, REASONS[reason])


def fault_dump(name):
    kept = fault_kept(name)
    # The folder held a file of the kind: the data counts as loaded even when the file was refused.
    lines = expected_dump(kept).split("\n")
    lines[0] = "loaded=1"
    return "\n".join(lines)


# ---- Files -----------------------------------------------------------------------------------------
def write_project(folder, files):
    os.makedirs(folder, exist_ok=True)
    for name, lst in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(encode(file_items(lst)))


def write_fault(folder, name):
    file_name, lst, count, cut, _error = fault_samples()[name]
    os.makedirs(folder, exist_ok=True)
    data = encode(file_items(lst, count))
    with open(os.path.join(folder, file_name), "wb") as f:
        f.write(data[:len(data) - cut])


def cmd_project_data(out_dir):
    project = os.path.join(out_dir, "project")
    files = sample_files()
    write_project(project, files)
    with open(os.path.join(out_dir, "project.dump"), "w", encoding="utf-8", newline="\n") as f:
        f.write(expected_dump(files))
    with open(os.path.join(out_dir, "tags.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(PROJECT_TAGS) + "\n")
    names = sorted(fault_samples())
    for name in names:
        folder = os.path.join(out_dir, "faults", name)
        write_fault(folder, name)
        with open(os.path.join(folder, "expected.dump"), "w", encoding="utf-8", newline="\n") as f:
            f.write(fault_dump(name))
        with open(os.path.join(folder, "expected.error"), "w", encoding="utf-8", newline="\n") as f:
            f.write(fault_error(name) + "\n")
    with open(os.path.join(out_dir, "faults.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(names) + "\n")
    print("Project data lists in %s" % out_dir)
    return 0


# ---- Command line ----------------------------------------------------------------------------------
COMMANDS = ("project-data", "project-data-dump")


def add_commands(sub):
    p = sub.add_parser("project-data", help="the sample data lists of every kind, their dump and the refused files")
    p.add_argument("out_dir")
    sub.add_parser("project-data-dump", help="the expected dump of the sample data lists")


def handles(command):
    return command in COMMANDS


def run(args):
    if args.command == "project-data":
        return cmd_project_data(args.out_dir)
    print(expected_dump(sample_files()), end="")
    return 0
