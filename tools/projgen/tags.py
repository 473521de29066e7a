"""Tags.txt / Tags.bin: the tag file of a project folder, and an independent reader that dumps it.

Written from the tag file's format tables (file header, then one record per tag with its own version
300-304 gating later items), not from the C++ reader. Sub-commands of gen_project.py:

  tags VERSION txt|bin OUT_DIR [--description-format 0|1]
  tags-versions OUT_DIR
  tags-many COUNT txt|bin OUT_DIR [--version V] [--description-format 0|1] [--sorted] [--seed S]
  tags-fault NAME OUT_DIR
  tags-dump FILE [--io-simulated] [--sorted]

File layout: version (int, 300 and above); one raw byte, the description format, when the version is
301 or more (binary form only: a text-form reader reads no raw bytes, so Tags.txt never carries it and
its description format is 0); the tag count (int); the records.

Record (v = the record's own version):
   1 v int | 2 name str | 3 description (str for format 0, byte string for format 1) | 4 data type int
   (0 digital, 1 analog, 2 text, 3 analog integer) | 5 kind int (0 memory, 1 local, 2 device, 3 alias,
   4 remote, 5 device keeping written values, 6 indexed memory) | 6 retentive int | 7 published int
   (v>=301) | 8 script object int (v>=304) | 9 address str | 10 log group str | 11 log enabled int |
   12 alarm group str | 13 alarm option int | 14 alarm flags int | 15 type part:
   digital: value double
   analog:  value double, conversion int, [4 scaling doubles if conversion != 0, else 4 dropped if v<302],
            [log deadband if v<302 or logging], [alarm deadband if v<302 or alarm flags],
            [4 level limits if the level record exists, else 4 dropped if v<302],
            [7 deviation limits if the deviation record exists, else 7 dropped if v<302],
            [range flag int if v>=303, then low, high doubles if the flag is set]
   text:    text length int, text value (str for format 0, byte string for format 1)
   other data types: nothing.
"""

import codecs
import os
import random
import re
import struct
import sys

import gen_project as gp

RECORD_VERSIONS = range(300, 305)
MAX_DOUBLE = 1.7976931348623157e308
# The longest text a text tag may declare (characters); longer or negative lengths reject the file.
MAX_TEXT_LENGTH = 65535
# The smallest record in the binary form: 12 four-byte items (empty strings are a bare count).
MIN_BINARY_RECORD = 48
# The smallest record in the text form: 12 one-character tokens, each followed by a separator.
MIN_TEXT_RECORD = 24
FAULTS = ("duplicate", "duplicate-txt", "text-format", "count", "count-negative", "oversize",
          "truncated", "text-length")
COMMANDS = ("tags", "tags-versions", "tags-many", "tags-fault", "tags-dump")


# ---- Model -----------------------------------------------------------------------------------------
def make_tag(name, **fields):
    """A tag as the file describes it (file values: data type 3 and kinds 5/6 stay as written)."""
    tag = {
        "name": name, "description": "", "data_type": 1, "kind": 0, "retentive": 0, "published": 1,
        "script_object": 0, "address": "", "log_group": "", "log_enabled": 0, "alarm_group": "",
        "alarm_option": 0, "alarm_flags": 0, "value": 0.0, "conversion": 0, "scaling": None,
        "log_deadband": 0.0, "alarm_deadband": 0.0, "level": None, "deviation": None, "range": None,
        "text_length": 0, "text": "",
    }
    for key, value in fields.items():
        if key not in tag:
            raise KeyError(key)
        tag[key] = value
    return tag


def alarm_structures(flags):
    """(level limits record, deviation limits record, analog alarm record count) a loaded tag gets."""
    if flags & 0x1F0:
        return bool(flags & 0xF), True, 4
    if flags & 0xF:
        return True, False, 1
    return False, False, 0


def stored_data_type(file_value):
    return 1 if file_value == 3 else file_value


def record_items(tag, v, fmt):
    """The items of one record in file order: list of (kind, value); kinds int, double, str, bstr."""
    text_kind = "bstr" if fmt == 1 else "str"
    items = [("int", v), ("str", tag["name"]), (text_kind, tag["description"]),
             ("int", tag["data_type"]), ("int", tag["kind"]), ("int", tag["retentive"])]
    if v >= 301:
        items.append(("int", tag["published"]))
    if v >= 304:
        items.append(("int", tag["script_object"]))
    items += [("str", tag["address"]), ("str", tag["log_group"]), ("int", tag["log_enabled"]),
              ("str", tag["alarm_group"]), ("int", tag["alarm_option"]), ("int", tag["alarm_flags"])]
    dtype = stored_data_type(tag["data_type"])
    base = 1000.0 + len(tag["name"])  # distinct filler for items the reader drops
    if dtype == 0:
        items.append(("double", tag["value"]))
    elif dtype == 1:
        has_level, has_dev, _count = alarm_structures(tag["alarm_flags"])
        items += [("double", tag["value"]), ("int", tag["conversion"])]
        if tag["conversion"] != 0:
            items += [("double", x) for x in tag["scaling"]]
        elif v < 302:
            items += [("double", base + 0.5 + k) for k in range(4)]
        if v < 302 or tag["log_enabled"] != 0:
            items.append(("double", tag["log_deadband"]))
        if v < 302 or tag["alarm_flags"] != 0:
            items.append(("double", tag["alarm_deadband"]))
        if has_level:
            items += [("double", x) for x in tag["level"]]
        elif v < 302:
            items += [("double", base + 10.25 + k) for k in range(4)]
        if has_dev:
            items += [("double", x) for x in tag["deviation"]]
        elif v < 302:
            items += [("double", base + 20.75 + k) for k in range(7)]
        if v >= 303:
            if tag["range"] is None:
                items.append(("int", 0))
            else:
                items += [("int", 1), ("double", tag["range"][0]), ("double", tag["range"][1])]
    elif dtype == 2:
        items += [("int", tag["text_length"]), (text_kind, tag["text"])]
    return items


def file_items(version, fmt, tags, record_version=None, count=None, form="bin"):
    """Header and records. record_version: one version for every record, or a function of the index.
    The text form carries no description-format byte (its reader reads no raw bytes)."""
    if form == "txt" and fmt != 0:
        raise ValueError("Tags.txt carries no description format: it is always 0")
    items = [("int", version)]
    if version >= 301 and form == "bin":
        items.append(("byte", fmt))
    items.append(("int", len(tags) if count is None else count))
    for i, tag in enumerate(tags):
        if record_version is None:
            v = version
        elif callable(record_version):
            v = record_version(i)
        else:
            v = record_version
        items += record_items(tag, v, fmt)
    return items


# ---- Encoders (the ordinary items through gen_project's encoders) ---------------------------------
def encode_byte_string(text, check=True):
    data = text.encode("utf-16-le", errors="surrogatepass")
    if check and 4 + len(data) > gp.MAX_BINARY_ITEM:
        raise ValueError("byte string of %d bytes does not fit a binary item" % len(data))
    return struct.pack("<i", len(data)) + data


def encode_binary(items, check=True, empty_as_nul=False):
    out = bytearray()
    run = []
    for kind, value in items:
        if kind in ("int", "double") or (kind == "str" and value != ""):
            run.append((kind, value))
            continue
        if run:
            out += gp.write_binary_items(run, check)
            run = []
        if kind == "byte":
            out += bytes([value & 0xFF])
        elif kind == "str":
            # The empty string as the bare count 0; count 1 followed by the NUL reads the same.
            out += struct.pack("<i", 1) + b"\0" if empty_as_nul else struct.pack("<i", 0)
        else:
            out += encode_byte_string(value, check)
    if run:
        out += gp.write_binary_items(run, check)
    return bytes(out)


def encode_text(items):
    for kind, _value in items:
        if kind in ("byte", "bstr"):
            raise ValueError("the text form has no %s items" % kind)
    return gp.write_text_items(items)


def write_tags_file(folder, form, items, check=True, empty_as_nul=False):
    os.makedirs(folder, exist_ok=True)
    if form == "txt":
        path, data = os.path.join(folder, "Tags.txt"), encode_text(items)
    else:
        path, data = os.path.join(folder, "Tags.bin"), encode_binary(items, check, empty_as_nul)
    with open(path, "wb") as f:
        f.write(data)
    return path


# ---- Sample set ------------------------------------------------------------------------------------
def sample_tags(fmt=0):
    """A deterministic set that reaches every field, gate and rule of the record. Values are distinct
    per tag, so a reader that loses its place reads wrong values. fmt 1 adds text outside code page 1252
    to the descriptions and texts (byte-counted UTF-16 strings carry it)."""
    wide = " \u03a9\u4e2d\U0001F600" if fmt == 1 else ""
    t = []
    add = lambda name, **kw: t.append(make_tag(name, **kw))  # noqa: E731
    add("Analog_Plain", description="plain analog" + wide, value=12.5)
    add("Analog_Scaled", description='scaled "raw" \\ 0..4095', value=50.25, conversion=1,
        scaling=(0.0, 4095.0, 0.0, 100.0), address="40001", kind=2)
    add("Analog_Degenerate", value=3.0, conversion=2, scaling=(10.0, 10.0, 0.0, 100.0))
    add("Analog_Level", value=7.75, alarm_flags=0x2, alarm_group="Boilers", alarm_option=17,
        alarm_deadband=1.5, level=(-20.5, -10.25, 80.125, 95.0625))
    add("Analog_MinorPct", value=8.5, alarm_flags=0x10, alarm_deadband=2.5,
        deviation=(5.5, 10.5, 50.5, 3.25, 6.25, 40.75, 12.125))
    add("Analog_AllAlarms", value=-9.25, alarm_flags=0x1FF, alarm_option=3, alarm_deadband=0.75,
        level=(-30.0, -15.0, 15.0, 30.0), deviation=(1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5),
        alarm_group="Line 2")
    add("Analog_Rate", value=11.0, alarm_flags=0x100, deviation=(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 9.875))
    add("Analog_WordAlarmBits", value=13.0, alarm_flags=0xC00, alarm_deadband=4.0)
    add("Analog_Logged", value=14.5, log_enabled=1, log_group="Hourly", log_deadband=0.625,
        retentive=1)
    add("Analog_Range", value=15.5, range=(0.0, 100.0))
    add("Analog_Integer", data_type=3, value=16.0, kind=5, address="N7:0")
    add("Analog_Local", kind=1, value=17.25, published=0, script_object=1)
    add("Analog_Remote", kind=4, value=18.5, alarm_group="RootAlarmGroup")
    add("Analog_Calc", value=19.0, address="Analog_Plain * 2 + 1")
    add("Digital_Device", data_type=0, kind=2, value=1.0, address="I:0/3",
        description="device input" + wide)
    add("Digital_Memory", data_type=0, value=0.0, retentive=1, alarm_flags=0x1)
    add("Text_Short", data_type=2, text_length=5, text="ABCDEFG")
    add("Text_Quoted", data_type=2, text_length=40, text='say "hi" \\ caf\u00e9 \u20ac' + wide,
        description="text with quotes")
    add("Text_Device", data_type=2, kind=2, text_length=12, text="dev", address="ST10:0")
    add("Text_Empty", data_type=2, text_length=0, text="")
    add("Alias_Scaled", kind=3, address="Analog_Scaled", value=0.0)
    add("Level[00]", value=100.0)
    add("Level[01]", value=101.0)
    add("Level[02]", value=102.0)
    add("Level[Sel]", kind=6, value=0.0)
    add("Sel", data_type=3, value=1.0)
    add("Grid[0,0]", value=200.0)
    add("Grid[0,1]", value=201.0)
    add("Grid[1,0]", value=210.0)
    add("Grid[1,1]", value=211.0)
    add("Grid[Row,Col]", kind=6)
    add("Row", data_type=3)
    add("Col", data_type=3)
    add("Pct%d%s[0]", value=300.0, description="a %s in a name is no format")
    add("Pct%d%s[1]", value=301.0)
    add("Pct%d%s[Sel]", kind=6)
    add("#Second", data_type=3)
    add("#AccessLevel", data_type=3)
    add("#UserName", data_type=2, text_length=32)
    add("#ProjectPath", data_type=2, text_length=260)
    add("#DataLogging", data_type=0, value=1.0)
    add("#UserLED", data_type=1)
    add("KovVantorRestartWatchdog", data_type=3, kind=2, address="KovVantorRestartWatchdog")
    add("KovVantorRestartProcessId", data_type=2, kind=2, text_length=16,
        address="KovVantorRestartProcessId")
    # Distinct deadbands everywhere: version 300/301 records carry both of them for every analog tag.
    for i, tag in enumerate(t):
        if tag["log_deadband"] == 0.0:
            tag["log_deadband"] = 0.0625 * (i + 1)  # exact in six digits, as a written record keeps it
        if tag["alarm_deadband"] == 0.0:
            tag["alarm_deadband"] = 0.5 + i
    return t


def clamp_tags():
    """Values outside their ranges: the record takes them as they come (the database clamps later)."""
    return [
        make_tag("Odd_Type", data_type=7, kind=0),
        make_tag("Odd_Kind", data_type=0, kind=9, value=1.0, retentive=2),
        make_tag("Odd_Negative", data_type=0, kind=-1, retentive=-3, value=0.0),
    ]


def many_tags(count, seed=1, sort=False):
    """count tags of ten patterns, in a seeded shuffled order (or sorted by name)."""
    tags = []
    for i in range(count):
        name = "Tag%06d" % i
        p = i % 10
        if p == 0:
            tag = make_tag(name, value=i * 0.5, conversion=1, scaling=(0.0, 4095.0, 0.0, 100.0),
                           alarm_flags=0x3, alarm_deadband=0.5, level=(-2.0, -1.0, 1.0, 2.0))
        elif p == 1:
            tag = make_tag(name, data_type=0, kind=2, value=float(i & 1), address="I:%d/%d" % (i // 16, i % 16))
        elif p == 2:
            tag = make_tag(name, data_type=2, text_length=16, text="Text %d" % i)
        elif p == 3:
            tag = make_tag(name, kind=2, value=float(i), alarm_flags=0x1F0, address="40%05d" % (i % 100000),
                           deviation=(1.0, 2.0, 50.0, 3.0, 4.0, 60.0, 5.0))
        elif p == 4:
            tag = make_tag(name, data_type=3, kind=5, value=float(i), address="N7:%d" % i)
        elif p == 5:
            tag = make_tag(name, data_type=0, retentive=1, value=0.0)
        elif p == 6:
            tag = make_tag(name, value=1.25, log_enabled=1, log_group="Fast", log_deadband=0.1,
                           description="logged %d" % i)
        elif p == 7:
            tag = make_tag(name, data_type=2, kind=2, text_length=8, text="", address="ST%d" % i)
        elif p == 8:
            tag = make_tag(name, value=2.5, range=(-10.0, 10.0))
        else:
            tag = make_tag(name, kind=3, address="Tag%06d" % (i - 9))
        tags.append(tag)
    if not sort:
        random.Random(seed).shuffle(tags)
    return tags


# ---- Independent reader ----------------------------------------------------------------------------
class TagFileError(Exception):
    pass


def _same_code_point(error):
    return chr(error.object[error.start]), error.start + 1


codecs.register_error("tags_same_code_point", _same_code_point)


def decode_code_page(data):
    """Code page 1252; the five undefined bytes become the code points of the same value."""
    return data.decode(gp.CODEPAGE, errors="tags_same_code_point")


class BinarySource:
    def __init__(self, data):
        self.r = gp.BinaryReader(data)

    def remaining(self):
        return len(self.r.data) - self.r.pos

    def failed(self):
        return self.r.eof or self.r.format_error

    def int(self):
        return self.r.int()

    def double(self):
        return self.r.double()

    def string(self):
        n = self.r.int()
        if self.r.eof or n == 0:
            return ""
        if n < 0 or 4 + n > gp.MAX_BINARY_ITEM:
            self.r.format_error = True
            return ""
        chunk = self.r._take(n)  # count 1 is the NUL alone
        if chunk is None:
            return ""
        return decode_code_page(chunk).split("\0", 1)[0]

    def byte_string(self):
        m = self.r.int()
        if self.r.eof or m <= 0:
            return ""
        if 4 + m > gp.MAX_BINARY_ITEM:
            self.r.format_error = True
            return ""
        chunk = self.r._take(m)
        if chunk is None:
            return ""
        return chunk[: m - (m % 2)].decode("utf-16-le", errors="surrogatepass")

    def raw_byte(self):
        chunk = self.r._take(1)
        return chunk[0] if chunk else 0


_TOKEN = re.compile(r'"((?:\\.|[^"\\])*)"?|([^\x00-\x20]+)', re.S)


class TextSource:
    def __init__(self, data):
        self.text = decode_code_page(data).replace("\0", " ")
        self.tokens = [(m.group(1), m.group(2)) for m in _TOKEN.finditer(self.text)]
        self.pos, self.eof, self.format_error = 0, False, False
        self.size = len(data)

    def remaining(self):
        return self.size  # the text form is checked against the whole file size

    def failed(self):
        return self.eof or self.format_error

    def _next(self):
        if self.pos >= len(self.tokens):
            self.eof = True
            return None
        token = self.tokens[self.pos]
        self.pos += 1
        return token

    def _number(self, convert, pattern):
        token = self._next()
        if token is None:
            return convert("0")
        raw = token[1] if token[1] is not None else '"' + token[0] + '"'
        m = re.match(pattern, raw)
        if not m or m.group(0) != raw:
            self.format_error = True
        return convert(m.group(0)) if m else convert("0")

    def int(self):
        return self._number(int, r"[+-]?\d+")

    def double(self):
        return self._number(float, r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?")

    def string(self):
        token = self._next()
        if token is None:
            return ""
        self.format_error = False
        if token[0] is not None:
            return re.sub(r"\\(.)", r"\1", token[0], flags=re.S)
        return token[1]

    def byte_string(self):
        self.format_error = True  # the text form has no byte strings
        return ""

    def raw_byte(self):
        return 0  # the text form reads no raw bytes


def read_record(src, fmt, index, io_simulated=False):
    """One record as CTag::Read leaves the tag; raises TagFileError for a record that must be refused."""
    def check(field, value=None):
        if src.failed():
            what = "ends" if getattr(src, "eof", False) or getattr(getattr(src, "r", None), "eof", False) \
                else "is damaged"
            raise TagFileError("record %d: file %s at field %s" % (index + 1, what, field))
        return value

    if fmt not in (0, 1):
        raise TagFileError("text format %d is neither 0 nor 1" % fmt)
    text = src.byte_string if fmt == 1 else src.string
    tag = {}
    v = check("version", src.int())
    tag["record_version"] = v
    tag["name"] = check("name", src.string())
    tag["description"] = check("description", text())
    dtype = check("data type", src.int())
    tag["data_type"], tag["integer"] = (1, 1) if dtype == 3 else (dtype, 0)
    kind = check("kind", src.int())
    tag["keeps_written"], tag["indexed"] = 0, 0
    if kind == 5:
        kind, tag["keeps_written"] = 2, 1
    elif kind == 6:
        kind, tag["indexed"] = 0, 1
    tag["kind"] = kind
    tag["retentive"] = check("retentive", src.int())
    tag["published"] = check("published", src.int()) if v >= 301 else 1
    tag["script_object"] = check("script object", src.int()) if v >= 304 else 0
    tag["address"] = check("address", src.string())
    tag["log_group"] = check("log group", src.string())
    tag["log_enabled"] = check("log enabled", src.int())
    tag["alarm_group"] = check("alarm group", src.string())
    tag["alarm_option"] = check("alarm option", src.int())
    flags = check("alarm flags", src.int())
    tag["alarm_flags"] = flags & 0xFFFFFFFF
    has_level, has_dev, records = alarm_structures(flags)
    tag.update(value=0.0, initial_value=0.0, conversion=0, scaling=None, log_deadband=0.0,
               alarm_records=records, alarm_deadband=0.0 if records else None,
               level=[0.0] * 4 if has_level else None, deviation=[0.0] * 7 if has_dev else None,
               range=(-MAX_DOUBLE, MAX_DOUBLE), text_length=0, text=None, status=0)
    if tag["data_type"] == 0:
        tag["value"] = check("value", src.double())
    elif tag["data_type"] == 1:
        tag["value"] = tag["initial_value"] = check("value", src.double())
        tag["conversion"] = check("conversion", src.int())
        if tag["conversion"] != 0:
            tag["scaling"] = [check("scaling", src.double()) for _ in range(4)] + [0.0] * 4
        elif v < 302:
            [check("scaling", src.double()) for _ in range(4)]
        if v < 302 or tag["log_enabled"] != 0:
            tag["log_deadband"] = check("log deadband", src.double())
        if v < 302 or flags != 0:
            band = check("alarm deadband", src.double())
            if records:
                tag["alarm_deadband"] = band
        if has_level:
            tag["level"] = [check("level limits", src.double()) for _ in range(4)]
        elif v < 302:
            [check("level limits", src.double()) for _ in range(4)]
        if has_dev:
            tag["deviation"] = [check("deviation limits", src.double()) for _ in range(7)]
        elif v < 302:
            [check("deviation limits", src.double()) for _ in range(7)]
        if v >= 303 and check("range flag", src.int()) != 0:
            tag["range"] = (check("low range", src.double()), check("high range", src.double()))
    elif tag["data_type"] == 2:
        length = check("text length", src.int())
        if length < 0 or length > MAX_TEXT_LENGTH:
            raise TagFileError("record %d: text length %d is outside 0..%d" % (index + 1, length, MAX_TEXT_LENGTH))
        tag["text_length"] = length
        tag["text"] = cut_units(check("text", text()), length)
    if tag["scaling"] is not None:
        s = tag["scaling"]
        s[4], s[5], s[6], s[7] = s[2], s[0], s[3], s[1]
        compute_scaling(tag)
    if (tag["kind"] == 2 and not io_simulated) or (tag["kind"] == 0 and tag["address"] != ""):
        tag["status"] = 1
    return tag


def cut_units(text, length):
    """The first `length` UTF-16 code units of text."""
    data = text.encode("utf-16-le", "surrogatepass")
    return data[: 2 * length].decode("utf-16-le", "surrogatepass")


def compute_scaling(tag):
    s = tag["scaling"]
    if tag["conversion"] == 0 or s is None:
        return
    r0, r1, e0, e1 = s[5], s[7], s[4], s[6]
    if abs(r0 - r1) <= 0.001 or abs(e0 - e1) <= 0.001:
        tag["conversion"] = 0
        return
    slope = (e1 - e0) / (r1 - r0)
    offset = e0 - slope * r0
    inverse = 1.0 / slope
    s[3], s[2], s[1], s[0] = slope, offset, inverse, r0 - inverse * e0


def read_tags_file(data, text_form, io_simulated=False):
    """(header dict, list of tags, totals dict); raises TagFileError for a file that must be refused."""
    src = TextSource(data) if text_form else BinarySource(data)
    version = src.int()
    if src.failed() or version < 300:
        raise TagFileError("version %d is not a tag file version (300 and above)" % version)
    fmt = src.raw_byte() if version >= 301 else 0
    count = src.int()
    if src.failed():
        raise TagFileError("file ends before the tag count")
    smallest = MIN_TEXT_RECORD if text_form else MIN_BINARY_RECORD
    if count < 0 or count > src.remaining() // smallest:
        raise TagFileError("tag count %d is more than the file can hold" % count)
    if fmt not in (0, 1):
        raise TagFileError("description format %d is neither 0 nor 1" % fmt)
    tags = []
    totals = {"published_name_chars": 0, "device_text_length": 0, "device_text_tags": 0}
    for i in range(count):
        tag = read_record(src, fmt, i, io_simulated)
        tags.append(tag)
        if tag["published"]:
            totals["published_name_chars"] += len(tag["name"].encode("utf-16-le", "surrogatepass")) // 2 + 1
        if tag["kind"] == 2 and tag["data_type"] == 2:
            totals["device_text_length"] += tag["text_length"]
            totals["device_text_tags"] += 1
    return {"version": version, "description_format": fmt, "count": count}, tags, totals


# ---- Dump ------------------------------------------------------------------------------------------
def dump_text(text):
    """One line of UTF-8: backslash doubled, control characters and lone surrogates as escapes."""
    if text is None:
        return "(null)"
    out = []
    for ch in text:
        c = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif c < 0x20 or c == 0x7F:
            out.append("\\x%02x" % c)
        elif 0xD800 <= c <= 0xDFFF:
            out.append("\\u%04x" % c)
        else:
            out.append(ch)
    return "".join(out)


def dump_double(x):
    return "%.17g" % x


def dump_doubles(values):
    return "none" if values is None else " ".join(dump_double(x) for x in values)


def fold_key(name):
    """The case-insensitive order of tag names: UTF-16 code units, A-Z folded to a-z."""
    units = struct.unpack("<%dH" % (len(name.encode("utf-16-le", "surrogatepass")) // 2),
                          name.encode("utf-16-le", "surrogatepass"))
    return tuple(u + 32 if 0x41 <= u <= 0x5A else u for u in units)


def normalise(tag):
    """The clamps the database applies after loading: kind 0..4, data type 0..2, retentive 0..1."""
    tag["kind"] = min(max(tag["kind"], 0), 4)
    tag["data_type"] = min(max(tag["data_type"], 0), 2)
    tag["retentive"] = min(max(tag["retentive"], 0), 1)


def dump_tags(header, tags, totals, sort=False):
    lines = ["version=%d" % header["version"], "description_format=%d" % header["description_format"],
             "count=%d" % header["count"]]
    order = sorted(tags, key=lambda t: fold_key(t["name"])) if sort else tags
    for i, t in enumerate(order):
        lines += [
            "[tag %d]" % i,
            "name=" + dump_text(t["name"]),
            "description=" + dump_text(t["description"]),
            "data_type=%d" % t["data_type"],
            "integer=%d" % t["integer"],
            "kind=%d" % t["kind"],
            "keeps_written=%d" % t["keeps_written"],
            "indexed=%d" % t["indexed"],
            "retentive=%d" % t["retentive"],
            "published=%d" % t["published"],
            "script_object=%d" % t["script_object"],
            "address=" + dump_text(t["address"]),
            "log_group=" + dump_text(t["log_group"]),
            "log_enabled=%d" % t["log_enabled"],
            "alarm_group=" + dump_text(t["alarm_group"]),
            "alarm_option=%d" % t["alarm_option"],
            "alarm_flags=%d" % t["alarm_flags"],
            "value=" + dump_double(t["value"]),
            "initial_value=" + dump_double(t["initial_value"]),
            "conversion=%d" % t["conversion"],
            "scaling=" + dump_doubles(t["scaling"]),
            "log_deadband=" + dump_double(t["log_deadband"]),
            "alarm_records=%d" % t["alarm_records"],
            "alarm_deadband=" + ("none" if t["alarm_deadband"] is None else dump_double(t["alarm_deadband"])),
            "level_limits=" + dump_doubles(t["level"]),
            "deviation_limits=" + dump_doubles(t["deviation"]),
            "range=" + dump_doubles(t["range"]),
            "text_length=%d" % t["text_length"],
            "text=" + (dump_text(t["text"] or "") if t["data_type"] == 2 else "(null)"),
            "status=%d" % t["status"],
        ]
    lines.append("totals published_name_chars=%d device_text_length=%d device_text_tags=%d" % (
        totals["published_name_chars"], totals["device_text_length"], totals["device_text_tags"]))
    return "\n".join(lines) + "\n"


def dump_file(path, io_simulated=False, sort=False, normalised=False):
    """(exit code, dump text): 0 and the dump, or 1 and "error=..." for a refused file."""
    with open(path, "rb") as f:
        data = f.read()
    text_form = path.upper().endswith("TXT")
    try:
        header, tags, totals = read_tags_file(data, text_form, io_simulated)
    except TagFileError as e:
        return 1, "error=%s\n" % e
    if normalised:
        for tag in tags:
            normalise(tag)
    return 0, dump_tags(header, tags, totals, sort)


def write_dump(tags_path, name="Tags.dump", **kw):
    code, text = dump_file(tags_path, **kw)
    dump_path = os.path.join(os.path.dirname(tags_path), name)
    with open(dump_path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    return dump_path


# ---- Files -----------------------------------------------------------------------------------------
def write_sample(folder, version, form, fmt=0):
    return write_tags_file(folder, form, file_items(version, fmt, sample_tags(fmt), form=form))


def write_fault(name, folder):
    tags = sample_tags()[:3]
    if name in ("duplicate", "duplicate-txt"):
        dup = sample_tags()[:4] + [make_tag("ANALOG_plain", value=99.0)]
        form = "txt" if name == "duplicate-txt" else "bin"
        return write_tags_file(folder, form, file_items(304, 0, dup, form=form))
    if name == "text-format":
        return write_tags_file(folder, "bin", file_items(304, 2, tags))
    if name == "count":
        return write_tags_file(folder, "bin", file_items(304, 0, tags, count=1000000000))
    if name == "count-negative":
        return write_tags_file(folder, "bin", file_items(304, 0, tags, count=-1))
    if name == "oversize":
        big = tags + [make_tag("Oversize", description="D" * 70000, value=1.0)]
        return write_tags_file(folder, "bin", file_items(304, 0, big), check=False)
    if name == "truncated":
        path = write_tags_file(folder, "bin", file_items(304, 0, tags))
        with open(path, "r+b") as f:
            f.truncate(os.path.getsize(path) - 6)
        return path
    if name == "text-length":
        bad = tags + [make_tag("Text_Negative", data_type=2, text_length=-5, text="x")]
        return write_tags_file(folder, "bin", file_items(304, 0, bad))
    raise ValueError("unknown fault %r (known: %s)" % (name, ", ".join(FAULTS)))


def cmd_versions(out_dir):
    written = []
    for version in RECORD_VERSIONS:
        written.append(write_sample(os.path.join(out_dir, "txt", "V%d" % version), version, "txt"))
        written.append(write_sample(os.path.join(out_dir, "bin", "V%d" % version), version, "bin"))
        if version >= 301:
            written.append(write_sample(os.path.join(out_dir, "bin-utf16", "V%d" % version), version, "bin", 1))
    # Every record version in one file, and the same in the text form.
    mixed = sample_tags()
    versions = list(RECORD_VERSIONS)
    pick = lambda i: versions[i % len(versions)]  # noqa: E731
    written.append(write_tags_file(os.path.join(out_dir, "mixed-bin"), "bin", file_items(304, 0, mixed, pick)))
    written.append(write_tags_file(os.path.join(out_dir, "mixed-txt"), "txt",
                                   file_items(304, 0, mixed, pick, form="txt")))
    # The patterns of tags-many, 1000 tags: version 304 binary and version 300 text.
    written.append(write_tags_file(os.path.join(out_dir, "many-bin"), "bin", file_items(304, 0, many_tags(1000))))
    written.append(write_tags_file(os.path.join(out_dir, "many-txt"), "txt",
                                   file_items(300, 0, many_tags(1000), form="txt")))
    # Empty strings written as count 1 and the NUL, instead of the bare count 0.
    written.append(write_tags_file(os.path.join(out_dir, "empty-nul"), "bin", file_items(304, 0, sample_tags()),
                                   empty_as_nul=True))
    written.append(write_tags_file(os.path.join(out_dir, "clamp"), "bin", file_items(304, 0, clamp_tags())))
    for name in FAULTS:
        written.append(write_fault(name, os.path.join(out_dir, "faults", name)))
    for path in written:
        write_dump(path)
    write_dump(os.path.join(out_dir, "clamp", "Tags.bin"), "Tags.normalised.dump", normalised=True)
    print("Tags files of record versions %d-%d in %s" % (RECORD_VERSIONS[0], RECORD_VERSIONS[-1], out_dir))
    return 0


def add_commands(sub):
    p = sub.add_parser("tags", help="one Tags file with the sample set: tags VERSION txt|bin OUT_DIR")
    p.add_argument("version", type=int)
    p.add_argument("form", choices=["txt", "bin"])
    p.add_argument("out_dir")
    p.add_argument("--description-format", type=int, default=0, choices=[0, 1])
    p = sub.add_parser("tags-versions", help="every record version in both forms, mixed, clamp, faults, dumps")
    p.add_argument("out_dir")
    p = sub.add_parser("tags-many", help="COUNT generated tags: tags-many COUNT txt|bin OUT_DIR")
    p.add_argument("count", type=int)
    p.add_argument("form", choices=["txt", "bin"])
    p.add_argument("out_dir")
    p.add_argument("--version", type=int, default=304, choices=list(RECORD_VERSIONS))
    p.add_argument("--description-format", type=int, default=0, choices=[0, 1])
    p.add_argument("--sorted", action="store_true", help="write the tags in name order")
    p.add_argument("--seed", type=int, default=1)
    p = sub.add_parser("tags-fault", help="one named fault: tags-fault NAME OUT_DIR (%s)" % ", ".join(FAULTS))
    p.add_argument("name", choices=FAULTS)
    p.add_argument("out_dir")
    p = sub.add_parser("tags-dump", help="the tags of a Tags.bin or Tags.txt as the HMI keeps them")
    p.add_argument("file")
    p.add_argument("--io-simulated", action="store_true", help="device I/O simulated: device tags keep status 0")
    p.add_argument("--sorted", action="store_true", help="list the tags in the database's name order")
    p.add_argument("--normalised", action="store_true", help="kind, data type and retentive clamped as loaded")


def handles(command):
    return command in COMMANDS


def run(args):
    if args.command == "tags":
        print(write_sample(args.out_dir, args.version, args.form, args.description_format))
        return 0
    if args.command == "tags-versions":
        return cmd_versions(args.out_dir)
    if args.command == "tags-many":
        if args.form == "txt" and args.description_format != 0:
            raise SystemExit("Tags.txt carries no description format")
        tags = many_tags(args.count, args.seed, args.sorted)
        items = file_items(args.version, args.description_format, tags, form=args.form)
        print(write_tags_file(args.out_dir, args.form, items))
        return 0
    if args.command == "tags-fault":
        print(write_fault(args.name, args.out_dir))
        return 0
    code, text = dump_file(args.file, args.io_simulated, args.sorted, args.normalised)
    sys.stdout.write(text)
    return code
