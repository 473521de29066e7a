"""Sub-commands of gen_project.py for the alarm records of remote clients, written from their format tables
with struct (independent of the C++ writers and readers):

  alarm-transfer-dump FILE [--definitions]
      the 1848-byte alarm transfer records of FILE (one after the other, as the export buffer holds them),
      or with --definitions the 864-byte alarm definition records, one JSON object a line, fields in table
      order (exit 1 when the file is not a whole number of records)
  alarm-transfer-samples OUT_DIR
      <case>.bin transfer records with <case>.expected: "ok" and the fields as alarm-transfer-dump prints
      them, or "error <field>" for the records a reader must refuse

Alarm transfer record (1848 bytes, little-endian, no gaps):
  0 pointName 256 (cp1252, zero-terminated), 256 groupName 256, 512 projectId 256, 768 type i32,
  772 level i32, 776 bitNumber i32, 780 tagId i32, 784 text 512 (UTF-16LE, zero-terminated), 1296 priority
  i32, 1300 timeStamp i32, 1304 value f64, 1312 limit f64, 1320 target f64, 1328 comment 512 (UTF-16LE),
  1840 acknowledged i32, 1844 ackTime i32.

Alarm definition record (864 bytes, little-endian, no gaps):
  0 alarm type u16, 2 bit u16 (9999 when not a bit alarm), 4 tag id u32, 8 four level entries of
  (u16 severity, 6 bytes word cp1252 zero-terminated, f64 limit), 72 four state words of 5 bytes (cp1252,
  zero-filled, no terminator when full), 92 reserved 4, 96 point name 256, 352 group text 256, 608 project
  id 256 (cp1252, zero-terminated).
"""

import json
import os
import struct
import sys

COMMANDS = ("alarm-transfer-dump", "alarm-transfer-samples")

TRANSFER = struct.Struct("<256s256s256siiii512siiddd512sii")
TRANSFER_FIELDS = ("pointName", "groupName", "projectId", "type", "level", "bitNumber", "tagId", "text",
                   "priority", "timeStamp", "value", "limit", "target", "comment", "acknowledged", "ackTime")
NARROW = ("pointName", "groupName", "projectId")
WIDE = ("text", "comment")

DEFINITION = struct.Struct("<HHI" + "H6sd" * 4 + "5s5s5s5s4s256s256s256s")
DEFINITION_NO_BIT = 9999

assert TRANSFER.size == 1848
assert DEFINITION.size == 864


def add_commands(sub):
    p = sub.add_parser("alarm-transfer-dump", help="alarm transfer (or definition) records of a file as JSON")
    p.add_argument("file")
    p.add_argument("--definitions", action="store_true")
    p = sub.add_parser("alarm-transfer-samples", help="alarm transfer records for the readers' tests")
    p.add_argument("out_dir")


def handles(command):
    return command in COMMANDS


# ---- texts

def narrow_text(raw, name):
    """The text of a zero-terminated cp1252 field; ValueError naming the field without a terminator."""
    end = raw.find(b"\0")
    if end < 0:
        raise ValueError("%s has no terminator" % name)
    return raw[:end].decode("cp1252", errors="replace")


def wide_text(raw, name):
    for i in range(0, len(raw), 2):
        if raw[i:i + 2] == b"\0\0":
            return raw[:i].decode("utf-16-le", errors="surrogatepass")
    raise ValueError("%s has no terminator" % name)


def narrow_field(text, size):
    data = text.encode("cp1252", errors="replace")[:size - 1]
    return data + b"\0" * (size - len(data))


def wide_field(text, chars):
    data = text.encode("utf-16-le", errors="surrogatepass")[:2 * (chars - 1)]
    return data + b"\0" * (2 * chars - len(data))


# ---- transfer records

def encode_transfer(fields):
    """1848 bytes from a dict with the TRANSFER_FIELDS (texts as str; a bytes value is taken as it is)."""
    values = []
    for name in TRANSFER_FIELDS:
        v = fields[name]
        if name in NARROW:
            v = v if isinstance(v, bytes) else narrow_field(v, 256)
        elif name in WIDE:
            v = v if isinstance(v, bytes) else wide_field(v, 256)
        values.append(v)
    return TRANSFER.pack(*values)


def decode_transfer(data):
    values = dict(zip(TRANSFER_FIELDS, TRANSFER.unpack(data)))
    for name in NARROW:
        values[name] = narrow_text(values[name], name)
    for name in WIDE:
        values[name] = wide_text(values[name], name)
    return values


def check_transfer(values):
    """The checks of a reader of client records: type 0..5, bit -1..31 (0..31 for type 5)."""
    if not 0 <= values["type"] <= 5:
        raise ValueError("type")
    low = 0 if values["type"] == 5 else -1
    if not low <= values["bitNumber"] <= 31:
        raise ValueError("bitNumber")


# ---- definition records

def decode_definition(data):
    v = DEFINITION.unpack(data)
    levels = []
    for i in range(4):
        severity, word, limit = v[3 + 3 * i:6 + 3 * i]
        levels.append({"severity": severity, "word": narrow_text(word, "word"), "limit": limit})
    states = [s.rstrip(b"\0").decode("cp1252", errors="replace") for s in v[15:19]]
    return {"alarmType": v[0], "bit": v[1], "tagId": v[2], "levels": levels, "states": states,
            "reserved": v[19].hex(), "pointName": narrow_text(v[20], "pointName"),
            "groupText": narrow_text(v[21], "groupText"), "projectId": narrow_text(v[22], "projectId")}


def encode_definition(d):
    levels = []
    for e in d["levels"]:
        levels += [e["severity"], narrow_field(e["word"], 6), e["limit"]]
    states = [s.encode("cp1252")[:5].ljust(5, b"\0") for s in d["states"]]
    return DEFINITION.pack(d["alarmType"], d["bit"], d["tagId"], *levels, *states, b"\0" * 4,
                           narrow_field(d["pointName"], 256), narrow_field(d["groupText"], 256),
                           narrow_field(d["projectId"], 256))


# ---- dumps and samples

def dump_records(data, definitions):
    size = DEFINITION.size if definitions else TRANSFER.size
    if len(data) % size:
        raise ValueError("%d bytes are not a whole number of %d-byte records" % (len(data), size))
    decode = decode_definition if definitions else decode_transfer
    return "".join(json.dumps(decode(data[i:i + size])) + "\n" for i in range(0, len(data), size))


def sample_transfer(**changes):
    fields = {"pointName": "Tank_Level", "groupName": "Tank", "projectId": "Demo Project", "type": 0, "level": 1,
              "bitNumber": -1, "tagId": 7, "text": "High level \u00e9\u20ac", "priority": 20,
              "timeStamp": 1700000000, "value": 82.5, "limit": 80.0, "target": 0.0, "comment": "checked",
              "acknowledged": 1, "ackTime": 1700000000}
    fields.update(changes)
    return fields


def sample_cases():
    """(name, fields, expected error field or None)."""
    long_text = "x" * 255
    return [
        ("level_ack", sample_transfer(), None),
        ("event", sample_transfer(pointName="", groupName="", type=0, level=-3, text="Pump started", priority=0,
                                  value=0.0, limit=0.0, acknowledged=0, ackTime=0, comment=""), None),
        ("bit_31", sample_transfer(pointName="Pump.x[31]", type=5, bitNumber=31, comment=long_text), None),
        ("full_texts", sample_transfer(pointName="p" * 255, groupName="g" * 255, projectId="i" * 255,
                                       text=long_text, comment=long_text), None),
        ("negative_time", sample_transfer(timeStamp=-5, priority=-1), None),
        ("point_no_end", sample_transfer(pointName=b"p" * 256), "pointName"),
        ("group_no_end", sample_transfer(groupName=b"g" * 256), "groupName"),
        ("project_no_end", sample_transfer(projectId=b"i" * 256), "projectId"),
        ("text_no_end", sample_transfer(text="t".encode("utf-16-le") * 256), "text"),
        ("comment_no_end", sample_transfer(comment="c".encode("utf-16-le") * 256), "comment"),
        ("type_6", sample_transfer(type=6), "type"),
        ("type_negative", sample_transfer(type=-1), "type"),
        ("bit_32", sample_transfer(type=5, bitNumber=32), "bitNumber"),
        ("bit_alarm_minus_1", sample_transfer(type=5, bitNumber=-1), "bitNumber"),
        ("level_bit_minus_2", sample_transfer(bitNumber=-2), "bitNumber"),
    ]


def cmd_samples(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for name, fields, error in sample_cases():
        data = encode_transfer(fields)
        with open(os.path.join(out_dir, name + ".bin"), "wb") as f:
            f.write(data)
        if error is None:
            values = decode_transfer(data)
            check_transfer(values)
            expected = "ok\n" + json.dumps(values) + "\n"
        else:
            expected = "error %s\n" % error
        with open(os.path.join(out_dir, name + ".expected"), "w", newline="\n") as f:
            f.write(expected)
    return 0


def run(args):
    if args.command == "alarm-transfer-samples":
        return cmd_samples(args.out_dir)
    with open(args.file, "rb") as f:
        data = f.read()
    try:
        sys.stdout.write(dump_records(data, args.definitions))
    except ValueError as e:
        print("inconsistent: %s" % e, file=sys.stderr)
        return 1
    return 0
