#!/usr/bin/env python3
"""The HMI's data-log files, written and read from the format tables of the design (not from the C++
code), so that the HMI's writer and readers can be checked against an independent implementation.

Files of the history folder (all little-endian):
  DATABASE.LOG   catalogue: u16 version 301, u16 entry count, then per entry (in descending order of
                 name): u16 series, i32 n + n bytes of name with its zero, i32 data type, i32 m + m bytes
                 of log group name with its zero (the last two only when the version is above 300).
  YYMMDD00.DAT   day data: u16 version 100, i32 record count (-1 until the first append), then 20-byte
                 records: i16 series, i32 time, f32 value, i16 status, i32 previous, i32 next.
  YYMMDD00.DAX   day index: u16 version 100, u16 block count, then 200-byte blocks, one per series:
                 i32 first, i32 last, 48 x i32 slot heads (first record appended in each half hour).
Times are data-log times: UTC seconds - 60 x standard bias (minutes) + 18000.

Usage:
  datalog.py dump FOLDER [--bias MINUTES]   prints the catalogue and every day of the folder, checks every
                                            chain, block, slot head and count; exit 1 when a check fails
  datalog.py count FOLDER                   prints the number of records of every day file together
  datalog.py fixtures OUT                   writes the test folders (days of 19 December 2016, zone UTC; the
                                            playback folder also holds the day before)
"""
import argparse
import calendar
import os
import shutil
import struct
import sys

CATALOGUE_VERSION = 301
DAY_VERSION = 100
RECORD = struct.Struct("<hifhii")
BLOCK_SIZE = 200
SLOTS = 48
OFFSET = 18000
FLOAT_MAX = 3.4028234663852886e38


class DataLogError(ValueError):
    pass


# ---- time ----

def stored_time(utc_seconds, bias=0):
    """The data-log time of UTC seconds with the standard bias in minutes (UTC = local standard + bias)."""
    return utc_seconds - 60 * bias + OFFSET


def utc_of(year, month, day, hour=0, minute=0, second=0):
    return calendar.timegm((year, month, day, hour, minute, second, 0, 0, 0))


def slot_of(time, bias=0):
    """The half-hour slot of a data-log time in the local standard calendar."""
    local = time - OFFSET  # local standard seconds
    return (local % 86400) // 1800


def day_name(year, month, day):
    return "%02d%02d%02d00" % (year % 100, month, day)


# ---- catalogue ----

def _fold(name):
    return "".join(c.lower() if "A" <= c <= "Z" else c for c in name)


def _upper(name):
    return "".join(c.upper() if "a" <= c <= "z" else c for c in name)


def _text(text):
    raw = text.encode("cp1252") + b"\0"
    return struct.pack("<i", len(raw)) + raw


def encode_catalogue(entries, version=CATALOGUE_VERSION):
    """entries: [(name, series, data type, group)]; names upper-cased, written in descending order."""
    ordered = sorted(entries, key=lambda e: _fold(e[0]), reverse=True)
    out = struct.pack("<HH", version, len(ordered))
    for name, series, data_type, group in ordered:
        out += struct.pack("<H", series) + _text(_upper(name))
        if version > 300:
            out += struct.pack("<i", data_type) + _text(group)
    return out


def decode_catalogue(data, path="DATABASE.LOG"):
    """[(name, series, data type, group)] in file order; DataLogError naming entry and field on a fault."""
    if len(data) < 4:
        raise DataLogError("%s: header: %d bytes, 4 needed" % (path, len(data)))
    version, count = struct.unpack_from("<HH", data, 0)
    if version > CATALOGUE_VERSION:
        raise DataLogError("%s: header: version %d, at most 301 expected" % (path, version))
    at, entries = 4, []

    def text(i, field):
        nonlocal at
        if len(data) - at < 4:
            raise DataLogError("%s: entry %d: %s count beyond the end (offset %d)" % (path, i, field, at))
        (n,) = struct.unpack_from("<i", data, at)
        at += 4
        if n <= 0 or n > len(data) - at:
            raise DataLogError("%s: entry %d: %s count %d beyond the end (offset %d)" % (path, i, field, n, at))
        raw = data[at:at + n]
        at += n
        if raw[-1] != 0:
            raise DataLogError("%s: entry %d: %s without its zero byte" % (path, i, field))
        return raw[:-1].split(b"\0")[0].decode("cp1252", errors="replace")

    for i in range(count):
        if len(data) - at < 2:
            raise DataLogError("%s: entry %d: series beyond the end (offset %d)" % (path, i, at))
        (series,) = struct.unpack_from("<H", data, at)
        at += 2
        name = text(i, "name")
        data_type, group = 0, ""
        if version > 300:
            if len(data) - at < 4:
                raise DataLogError("%s: entry %d: data type beyond the end (offset %d)" % (path, i, at))
            (data_type,) = struct.unpack_from("<i", data, at)
            at += 4
            group = text(i, "log group")
        entries.append((name, series, data_type, group))
    return entries


# ---- day files ----

def clamp_value(value):
    return max(-FLOAT_MAX, min(FLOAT_MAX, value))


class Day:
    """The records and blocks of one day, appended as the design says: each record is linked behind the
    last record of its series; the block keeps first, last and the head of each slot."""

    def __init__(self, bias=0):
        self.bias = bias
        self.records = []  # [series, time, value, status, previous, next]
        self.blocks = {}

    def block(self, series):
        return self.blocks.setdefault(series, [-1, -1] + [-1] * SLOTS)

    def append(self, series, time, value, status=0):
        block = self.block(series)
        n = len(self.records)
        self.records.append([series, time, clamp_value(value), status, block[1], -1])
        if block[1] >= 0:
            self.records[block[1]][5] = n
        block[1] = n
        if block[0] < 0:
            block[0] = n
        slot = slot_of(time, self.bias)
        if block[2 + slot] < 0:
            block[2 + slot] = n
        return n

    def data_bytes(self, count=None):
        """The data file; `count` overrides the count field (-1 for a new file)."""
        if count is None:
            count = len(self.records) if self.records else -1
        return struct.pack("<Hi", DAY_VERSION, count) + b"".join(RECORD.pack(*r) for r in self.records)

    def index_bytes(self, blocks=None):
        if blocks is None:
            blocks = max(self.blocks) + 1 if self.blocks else 0
        out = struct.pack("<HH", DAY_VERSION, blocks)
        for s in range(blocks):
            out += struct.pack("<50i", *self.blocks.get(s, [-1] * 50))
        return out


def decode_data(data, path="DAT"):
    if len(data) < 6:
        raise DataLogError("%s: header: %d bytes, 6 needed" % (path, len(data)))
    version, count = struct.unpack_from("<Hi", data, 0)
    if version != DAY_VERSION:
        raise DataLogError("%s: header: version %d, 100 expected" % (path, version))
    whole = (len(data) - 6) // 20
    records = [list(RECORD.unpack_from(data, 6 + 20 * k)) for k in range(whole)]
    return count, records, (len(data) - 6) % 20


def decode_index(data, path="DAX"):
    if len(data) < 4:
        raise DataLogError("%s: header: %d bytes, 4 needed" % (path, len(data)))
    version, blocks = struct.unpack_from("<HH", data, 0)
    if version != DAY_VERSION:
        raise DataLogError("%s: header: version %d, 100 expected" % (path, version))
    if len(data) != 4 + BLOCK_SIZE * blocks:
        raise DataLogError("%s: %d bytes, %d blocks need %d" % (path, len(data), blocks, 4 + BLOCK_SIZE * blocks))
    return [list(struct.unpack_from("<50i", data, 4 + BLOCK_SIZE * s)) for s in range(blocks)]


def check_day(data, index, bias=0, name="day"):
    """(summary lines, problems) of one day's files: every chain walked from its block's first record,
    bounded by the record count, against the links, the block's ends and its slot heads."""
    lines, problems = [], []
    count, records, stray = decode_data(data, name + ".DAT")
    blocks = decode_index(index, name + ".DAX")
    held = max(count, 0)
    lines.append("day %s count=%d records=%d stray=%d blocks=%d" % (name, count, len(records), stray, len(blocks)))
    if held != len(records) or stray:
        problems.append("%s: count %d, but %d whole records and %d stray bytes" % (name, count, len(records), stray))
    records = records[:held]
    series_of = sorted(set(r[0] for r in records))
    for s in series_of:
        if s < 0 or s >= len(blocks):
            problems.append("%s: series %d has records but no block" % (name, s))
    for s, block in enumerate(blocks):
        first, last, heads = block[0], block[1], block[2:]
        expected = [k for k, r in enumerate(records) if r[0] == s]
        chain, k, prev = [], first, -1
        while k >= 0 and len(chain) <= held:
            if k >= held:
                problems.append("%s: series %d: link to record %d beyond the count" % (name, s, k))
                break
            r = records[k]
            if r[0] != s or r[4] != prev:
                problems.append("%s: series %d: record %d (series %d, previous %d) out of the chain after %d"
                                % (name, s, k, r[0], r[4], prev))
                break
            chain.append(k)
            prev, k = k, r[5]
        if chain != expected:
            problems.append("%s: series %d: chain %s, records %s" % (name, s, chain[:20], expected[:20]))
        if (expected[-1] if expected else -1) != last or (expected[0] if expected else -1) != first:
            problems.append("%s: series %d: block first %d last %d" % (name, s, first, last))
        want = [-1] * SLOTS
        for k in expected:
            slot = slot_of(records[k][1], bias)
            if want[slot] < 0:
                want[slot] = k
        if want != heads:
            problems.append("%s: series %d: slot heads %s, records give %s" % (
                name, s, _heads(heads), _heads(want)))
        if expected:
            lines.append("series %d records=%d first=%d last=%d slots=%s" % (s, len(expected), first, last, _heads(heads)))
    return lines, problems


def _heads(heads):
    return ",".join("%d:%d" % (i, h) for i, h in enumerate(heads) if h >= 0) or "-"


def _day_files(folder):
    names = {}
    for f in os.listdir(folder):
        stem, ext = os.path.splitext(f)
        if ext.upper() in (".DAT", ".DAX"):
            names.setdefault(stem.upper(), {})[ext.upper()] = os.path.join(folder, f)
    return names


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def dump(folder, bias=0):
    """(text, problems) of the folder's catalogue and days."""
    lines, problems = [], []
    catalogue = os.path.join(folder, "DATABASE.LOG")
    if os.path.exists(catalogue):
        data = _read(catalogue)
        try:
            entries = decode_catalogue(data)
            lines.append("catalogue version=%d entries=%d" % (struct.unpack_from("<H", data)[0], len(entries)))
            for name, series, data_type, group in sorted(entries, key=lambda e: e[1]):
                lines.append("entry %s series=%d type=%d group=%s" % (name, series, data_type, group or "-"))
            seen = [e[1] for e in entries]
            if len(set(seen)) != len(seen):
                problems.append("DATABASE.LOG: a series is held twice")
        except DataLogError as e:
            problems.append(str(e))
    total = 0
    for stem, files in sorted(_day_files(folder).items()):
        if ".DAT" not in files or ".DAX" not in files:
            problems.append("%s: only %s" % (stem, ",".join(sorted(files))))
            continue
        try:
            day_lines, day_problems = check_day(_read(files[".DAT"]), _read(files[".DAX"]), bias, stem)
            total += max(decode_data(_read(files[".DAT"]))[0], 0)
        except DataLogError as e:
            day_lines, day_problems = [], [str(e)]
        lines += day_lines
        problems += day_problems
    lines.append("records %d" % total)
    return "\n".join(lines) + "\n", problems


def count(folder):
    total = 0
    for stem, files in _day_files(folder).items():
        if ".DAT" in files:
            total += max(decode_data(_read(files[".DAT"]), stem)[0], 0)
    return total


# ---- fixtures ----

FIXTURE_DAY = (2016, 12, 19)


def _t(hour, minute=0, second=0):
    return stored_time(utc_of(*FIXTURE_DAY, hour, minute, second))


def _write(folder, day, catalogue=None, data=None, index=None, date=FIXTURE_DAY):
    os.makedirs(folder, exist_ok=True)
    stem = os.path.join(folder, day_name(*date))
    with open(stem + ".DAT", "wb") as f:
        f.write(day.data_bytes() if data is None else data)
    with open(stem + ".DAX", "wb") as f:
        f.write(day.index_bytes() if index is None else index)
    if catalogue is not None:
        with open(os.path.join(folder, "DATABASE.LOG"), "wb") as f:
            f.write(catalogue)


def gap_day():
    """Series 0 and 1 have a 10 s gap after their second record (status 0 in series 0, 1 in series 1);
    series 2 is logged in between. All in slot 20 (10:00)."""
    day, t0 = Day(), _t(10)
    for dt, entries in ((0, [(0, 0), (1, 0), (2, 0)]), (1, [(0, 0), (1, 1)]), (5, [(2, 0)]),
                        (11, [(0, 0), (1, 0)]), (12, [(0, 0), (1, 0), (2, 0)]), (13, [(0, 0), (1, 0)])):
        for s, status in entries:
            day.append(s, t0 + dt, 100 * s + dt, status)
    return day, t0


def queries_day():
    """Series 0 (the reference): two records in slot 17, one in 18, two in 46, two in 47. Series 1: a
    single record in slot 17. Series 2: one in slot 46 and one (its last) in 47."""
    day = Day()
    plan = [(0, _t(8, 40)), (1, _t(8, 45)), (0, _t(8, 50)), (0, _t(9, 10)), (2, _t(23, 10)), (0, _t(23, 5)),
            (0, _t(23, 20)), (0, _t(23, 35)), (2, _t(23, 40)), (0, _t(23, 50))]
    for k, (s, t) in enumerate(plan):
        day.append(s, t, float(k))
    return day


def export_day():
    """LEVEL (series 0): 12.5 at 14:05:09, 13.25 at 14:05:10 and 14:30:00 (slot 29); PRESSURE (1): 2 at
    14:05:09; COUNTER (2) nothing."""
    day = Day()
    for s, t, v in ((0, _t(14, 5, 9), 12.5), (1, _t(14, 5, 9), 2.0), (0, _t(14, 5, 10), 13.25),
                    (0, _t(14, 30), 13.25)):
        day.append(s, t, v)
    return day


def export_large_day(count):
    """LEVEL and PRESSURE once a second from 00:00, `count` records each."""
    day = Day()
    for k in range(count):
        for s in (0, 1):
            day.append(s, _t(0) + k, k * 0.5 + s)
    return day


def playback_days():
    """Series 0 and 1 logged every second on two days: 18 December 22:50:00-23:09:59 (slots 45 and 46) and
    19 December 09:50:00-10:19:59 (slots 19 and 20). Series 0 holds the seconds since the day's first
    record, series 1 twice that."""
    days = []
    for date, (hour, minute), seconds in (((2016, 12, 18), (22, 50), 1200), ((2016, 12, 19), (9, 50), 1800)):
        day, t0 = Day(), stored_time(utc_of(*date, hour, minute))
        for k in range(seconds):
            day.append(0, t0 + k, float(k))
            day.append(1, t0 + k, float(2 * k))
        days.append((date, day))
    return days


def write_fixtures(out):
    if os.path.exists(out):
        shutil.rmtree(out)
    names = [("LEVEL", 0, 1, "Fast"), ("PRESSURE", 1, 1, "Fast"), ("COUNTER", 2, 1, "")]
    catalogue = encode_catalogue(names)

    day, _ = gap_day()
    _write(os.path.join(out, "gap"), day, catalogue)
    _write(os.path.join(out, "queries"), queries_day(), catalogue)
    _write(os.path.join(out, "new-day"), Day(), catalogue)
    _write(os.path.join(out, "export"), export_day(), catalogue)
    _write(os.path.join(out, "export-large"), export_large_day(20000), catalogue)
    for date, day in playback_days():
        _write(os.path.join(out, "playback"), day, catalogue, date=date)

    # Damaged days: a record cut short, one whole record behind the count (not linked, or linked with
    # only the count missing), more than one record behind the count, fewer records than the count.
    base = Day()
    for k in range(6):
        base.append(k % 3, _t(8, 40, k), float(k))
    good_data, good_index = base.data_bytes(), base.index_bytes()
    _write(os.path.join(out, "stray13"), base, catalogue, data=good_data + b"\x01" * 13)
    extra = Day()
    extra.records = [list(r) for r in base.records]
    extra.blocks = {s: list(b) for s, b in base.blocks.items()}
    extra.append(1, _t(9, 5), 77.0)  # slot 18
    unlinked = good_data + RECORD.pack(1, _t(9, 5), 77.0, 0, -1, -1)
    _write(os.path.join(out, "unlinked20"), base, catalogue, data=unlinked, index=good_index)
    _write(os.path.join(out, "linked20"), extra, catalogue, data=extra.data_bytes(count=6))
    _write(os.path.join(out, "stray45"), base, catalogue, data=good_data + b"\x02" * 45)
    _write(os.path.join(out, "short"), base, catalogue, data=base.data_bytes(count=9))

    # A chain that turns back on itself: the last record of series 0 links to its first.
    cycle = Day()
    for k in range(4):
        cycle.append(0, _t(8, 40, k), float(k))
    cycle.append(1, _t(8, 40, 9), 9.0)
    cycle.records[3][5] = 0
    _write(os.path.join(out, "cycle"), cycle, catalogue)

    # Catalogues: sound with an old version (no data type and group), a name count beyond the end.
    _write(os.path.join(out, "catalogue-300"), base, encode_catalogue(names, version=300))
    damaged = bytearray(catalogue)
    # The second entry on file (descending: PRESSURE, LEVEL, COUNTER): its name count made huge.
    at = 4 + 2 + 4 + len("PRESSURE") + 1 + 4 + 4 + len("Fast") + 1 + 2
    damaged[at:at + 4] = struct.pack("<i", 0x7FFFFFF0)
    _write(os.path.join(out, "catalogue-damaged"), base, bytes(damaged))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("dump", help="print and check a history folder")
    p.add_argument("folder")
    p.add_argument("--bias", type=int, default=0, help="standard bias of the zone in minutes")
    p = sub.add_parser("count", help="the records of every day file of a folder")
    p.add_argument("folder")
    p = sub.add_parser("fixtures", help="write the test folders")
    p.add_argument("out")
    args = parser.parse_args(argv[1:])
    if args.command == "dump":
        text, problems = dump(args.folder, args.bias)
        sys.stdout.write(text)
        for problem in problems:
            sys.stdout.write("problem: %s\n" % problem)
        return 1 if problems else 0
    if args.command == "count":
        try:
            print(count(args.folder))
        except (OSError, DataLogError) as e:
            print("datalog.py: %s" % e, file=sys.stderr)
            return 1
        return 0
    write_fixtures(args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
