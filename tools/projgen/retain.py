"""RETAIN.DAT and RETAIN.IDX: the HMI's retentive tag store, written and read from the format tables,
independent of the HMI's own reader.

RETAIN.DAT (little-endian): u32 version 300, then slots of 33 IEEE doubles (264 bytes); value v of slot s at
4 + 264 * s + 8 * v (v = 0 the value, 1-32 the sub-fields ":LoLoLmt" .. ":Flags").
RETAIN.IDX (little-endian): u16 version 301, u16 number of entries, then per entry in descending order of
name (compared without regard to case): u16 slot, u32 count n of the name's characters with the
terminating zero, n bytes (the name in code page 1252, the last byte 0). Names are stored upper-cased.
"""
import os
import struct
import sys

DATA_VERSION = 300
INDEX_VERSION = 301
VALUES_PER_SLOT = 33
SLOT_SIZE = VALUES_PER_SLOT * 8
COMMANDS = ("retain", "retain-dump")


class RetainError(ValueError):
    pass


def _fold(name):
    return "".join(c.lower() if "A" <= c <= "Z" else c for c in name)


def encode_index(entries):
    """entries: {name: slot}; the file bytes (names upper-cased, descending order)."""
    names = sorted(entries, key=_fold, reverse=True)
    out = struct.pack("<HH", INDEX_VERSION, len(names))
    for name in names:
        upper = "".join(c.upper() if "a" <= c <= "z" else c for c in name)
        raw = upper.encode("cp1252") + b"\0"
        out += struct.pack("<HI", entries[name], len(raw)) + raw
    return out


def decode_index(data, path="RETAIN.IDX"):
    """[(name, slot)] in file order; RetainError naming the entry and field on a fault."""
    if len(data) < 4:
        raise RetainError("%s: header: %d bytes, 4 needed" % (path, len(data)))
    version, count = struct.unpack_from("<HH", data, 0)
    if version != INDEX_VERSION:
        raise RetainError("%s: header: version %d, %d expected" % (path, version, INDEX_VERSION))
    at, entries = 4, []
    for i in range(count):
        if len(data) - at < 6:
            raise RetainError("%s: entry %d: slot and count beyond the end (offset %d)" % (path, i, at))
        slot, n = struct.unpack_from("<HI", data, at)
        at += 6
        if n == 0 or n > len(data) - at:
            raise RetainError("%s: entry %d: name count %d beyond the end (offset %d)" % (path, i, n, at))
        raw = data[at:at + n]
        at += n
        if raw[-1] != 0:
            raise RetainError("%s: entry %d: name without its zero byte" % (path, i))
        entries.append((raw[:-1].split(b"\0")[0].decode("cp1252", errors="replace"), slot))
    return entries


def encode_data(slots):
    """slots: list of 33-value lists; the file bytes."""
    out = struct.pack("<I", DATA_VERSION)
    for values in slots:
        if len(values) != VALUES_PER_SLOT:
            raise RetainError("a slot holds %d values" % VALUES_PER_SLOT)
        out += struct.pack("<33d", *values)
    return out


def decode_data(data, path="RETAIN.DAT"):
    """[[33 doubles] per slot]; a trailing part of a slot is reported."""
    if len(data) < 4:
        raise RetainError("%s: header: %d bytes, 4 needed" % (path, len(data)))
    (version,) = struct.unpack_from("<I", data, 0)
    if version != DATA_VERSION:
        raise RetainError("%s: header: version %d, %d expected" % (path, version, DATA_VERSION))
    body = len(data) - 4
    if body % SLOT_SIZE:
        raise RetainError("%s: %d bytes after the last whole slot" % (path, body % SLOT_SIZE))
    return [list(struct.unpack_from("<33d", data, 4 + SLOT_SIZE * s)) for s in range(body // SLOT_SIZE)]


def dump(folder):
    """One line per index entry, "NAME slot=S value=V f1=.. f32=..", in slot order; %.17g numbers."""
    with open(os.path.join(folder, "RETAIN.IDX"), "rb") as f:
        entries = decode_index(f.read())
    with open(os.path.join(folder, "RETAIN.DAT"), "rb") as f:
        slots = decode_data(f.read())
    lines = []
    for name, slot in sorted(entries, key=lambda e: e[1]):
        if slot >= len(slots):
            lines.append("%s slot=%d missing" % (name, slot))
            continue
        values = slots[slot]
        fields = " ".join("f%d=%.17g" % (v, values[v]) for v in range(1, VALUES_PER_SLOT) if values[v] != 0)
        lines.append(("%s slot=%d value=%.17g %s" % (name, slot, values[0], fields)).rstrip())
    return "\n".join(lines) + ("\n" if lines else "")


def write_store(folder, tags):
    """tags: [(name, {field: value})] in slot order; writes both files."""
    os.makedirs(folder, exist_ok=True)
    slots = []
    for _, fields in tags:
        values = [0.0] * VALUES_PER_SLOT
        for field, value in fields.items():
            values[field] = float(value)
        slots.append(values)
    with open(os.path.join(folder, "RETAIN.IDX"), "wb") as f:
        f.write(encode_index({name: i for i, (name, _) in enumerate(tags)}))
    with open(os.path.join(folder, "RETAIN.DAT"), "wb") as f:
        f.write(encode_data(slots))
    return folder


def add_commands(sub):
    p = sub.add_parser("retain", help="a retentive store: retain FOLDER NAME=VALUE[:FIELD=VALUE...] ...")
    p.add_argument("folder")
    p.add_argument("tag", nargs="*")
    p = sub.add_parser("retain-dump", help="the entries of RETAIN.IDX with their RETAIN.DAT values")
    p.add_argument("folder")


def handles(command):
    return command in COMMANDS


def run(args):
    if args.command == "retain":
        tags = []
        for spec in args.tag:
            parts = spec.split(":")
            name, value = parts[0].split("=")
            fields = {0: float(value)}
            for part in parts[1:]:
                field, v = part.split("=")
                fields[int(field)] = float(v)
            tags.append((name, fields))
        print(write_store(args.folder, tags))
    else:
        try:
            sys.stdout.write(dump(args.folder))
        except (RetainError, OSError) as e:
            sys.stderr.write("%s\n" % e)
            return 1
    return 0
