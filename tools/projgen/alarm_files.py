"""Sub-commands of gen_project.py for the alarm module's files: the alarm settings file Alarm.txt and the
alarm buffer file ALARMBUF.TXT, written from their format tables (independent of the C++ readers).

  alarm-files OUT_DIR
      settings/<case>.txt (and one .bin twin) with settings/<case>.expected: the values a reader must give
      buffer/<case>.TXT with buffer/<case>.expected: the records a loader must restore, oldest first
      ("empty" for the damaged files bad_*, which must start an empty list); good.TXT holds records 2 to 11
      of 11 in 10 slots in record versions 300 and 301, saved.TXT the same list as a saver writes it
  alarm-buffer-dump FILE
      the records of an ALARMBUF.TXT, oldest first, in the .expected form (exit 1 when it is inconsistent)

Alarm.txt items (in order): version; old history folder (text, version <= 301); old printer text (text,
version 300); printer port (version != 300); 4 colours; list size; print alarms (ignored for 300); event
logging; system-error logging (version >= 303); keep days; 12 x (column format, column position) (version
>= 301). Defaults: port 1, colours 255 65535 65280 16711680, list size 0, print 0, event 0, system-error 1,
keep days 0, columns 0. Numbers past the end of a short file read 0. Slots: list size clamped to 10..6000.

ALARMBUF.TXT: "302 slots freeHead newest oldest cursor", then per slot "next prev tagId 0" or "next prev tagId
1 <record>", record = "301 ts tick ack type level priority dataType value limit" (doubles "%.6g") and the
quoted point, group, operator, message (and comment for 301); lines end in CRLF, items one blank apart.
"""

import os
import struct
import sys

import gen_project as gp

COMMANDS = ("alarm-files", "alarm-buffer-dump")
DEFAULT_COLOURS = (255, 65535, 65280, 16711680)


def add_commands(sub):
    p = sub.add_parser("alarm-files", help="Alarm.txt and ALARMBUF.TXT fixtures with their expected readings")
    p.add_argument("out_dir")
    p = sub.add_parser("alarm-buffer-dump", help="the records of an ALARMBUF.TXT, oldest first")
    p.add_argument("file")


def handles(command):
    return command in COMMANDS


# ---- Alarm.txt

def settings_items(version, port=3, colours=(1, 2, 3, 4), list_size=20, print_alarms=1, event=1, syserr=0,
                   keep=7, columns=None):
    items = [("int", version)]
    if version <= 301:
        items.append(("str", "\\Old\\History\\"))
    if version == 300:
        items.append(("str", "old printer"))
    if version != 300:
        items.append(("int", port))
    items += [("int", c) for c in colours]
    items += [("int", list_size), ("int", print_alarms), ("int", event)]
    if version >= 303:
        items.append(("int", syserr))
    items.append(("int", keep))
    if version >= 301:
        for fmt, pos in (columns or [(0x8000 | (i + 5), 11 - i) for i in range(12)]):
            items += [("int", fmt), ("int", pos)]
    return items


def settings_reading(items):
    """What a reader gets from the items (the model of the table above, item by item)."""
    values = [v for _k, v in items]
    pos = [0]

    def take():
        v = values[pos[0]] if pos[0] < len(values) else 0
        pos[0] += 1
        return v

    r = {"version": 0, "port": 1, "colours": list(DEFAULT_COLOURS), "list": 0, "print": 0, "event": 0,
         "syserr": 1, "keep": 0, "formats": [0] * 12, "positions": [0] * 12}
    r["version"] = version = take()
    if version <= 301:
        take()
    if version == 300:
        take()
    if version != 300:
        r["port"] = take()
    r["colours"] = [take() for _ in range(4)]
    r["list"] = take()
    p = take()
    if version != 300:
        r["print"] = p
    r["event"] = take()
    if version >= 303:
        r["syserr"] = take()
    r["keep"] = take()
    if version >= 301:
        for i in range(12):
            r["formats"][i] = take()
            r["positions"][i] = take()
    return r


def settings_dump(r):
    slots = min(max(r["list"], 10), 6000)
    return ("version=%d port=%d slots=%d print=%d event=%d syserr=%d keep=%d\ncolours=%s\nformats=%s\n"
            "positions=%s\n" % (r["version"], r["port"], slots, r["print"], r["event"], r["syserr"], r["keep"],
                                " ".join(str(c) for c in r["colours"]), " ".join(str(c) for c in r["formats"]),
                                " ".join(str(c) for c in r["positions"])))


def settings_cases():
    cut = settings_items(303)[:9]  # version, port, 4 colours, list size, print, event logging: then the end
    return {
        "v300": settings_items(300, list_size=0),
        "v301": settings_items(301, list_size=5),
        "v302": settings_items(302, list_size=20000),
        "v303": settings_items(303, list_size=7000, keep=-2),
        "v303_cut": cut,
        "missing_defaults": None,
    }


# ---- ALARMBUF.TXT

def fmt6(value):
    text = "%.6g" % value
    return text


def quote(text):
    return gp.encode_text_string(text)


def record_text(rec):
    parts = [str(rec["version"]), str(rec["ts"]), str(rec["tick"]), str(rec["ack"]), str(rec["type"]),
             str(rec["level"]), str(rec["priority"]), str(rec["data_type"]), fmt6(rec["value"]), fmt6(rec["limit"]),
             quote(rec["point"]), quote(rec["group"]), quote(rec["operator"]), quote(rec["message"])]
    if rec["version"] == 301:
        parts.append(quote(rec.get("comment", "")))
    return " ".join(parts)


class SlotList:
    """The list model: slots in used and free chains, the oldest dropped when full."""

    def __init__(self, count):
        self.count = count
        self.next = [i + 1 if i + 1 < count else -1 for i in range(count)]
        self.prev = [i - 1 for i in range(count)]
        self.tag = [-1] * count
        self.rec = [None] * count
        self.free, self.oldest, self.newest, self.cursor = 0, -1, -1, 0
        self.dropped = []

    def remove(self, s):
        self.rec[s] = None
        if self.prev[s] == -1:
            self.oldest = self.next[s]
        else:
            self.next[self.prev[s]] = self.next[s]
        if self.next[s] != -1:
            self.prev[self.next[s]] = self.prev[s]
        if self.newest == s:
            self.newest = self.prev[s]
        self.next[s], self.prev[s] = self.free, -1
        if self.free != -1:
            self.prev[self.free] = s
        self.free = s

    def add(self, rec, tag):
        if self.free == -1:
            self.dropped.append(self.oldest)
            self.remove(self.oldest)
        s = self.free
        self.free = self.next[s]
        self.rec[s], self.tag[s] = rec, tag
        self.prev[s], self.next[s] = self.newest, -1
        if self.newest != -1:
            self.next[self.newest] = s
        self.newest = s
        if self.oldest == -1:
            self.oldest = s
        return s

    def text(self):
        lines = ["302 %d %d %d %d %d" % (self.count, self.free, self.newest, self.oldest, self.cursor)]
        for s in range(self.count):
            line = "%d %d %d %d" % (self.next[s], self.prev[s], self.tag[s], 1 if self.rec[s] else 0)
            if self.rec[s]:
                line += " " + record_text(self.rec[s])
            lines.append(line)
        return ("\r\n".join(lines) + "\r\n").encode(gp.CODEPAGE)


def sample_record(n):
    rec = {"version": 301 if n % 2 else 300, "ts": 1710500000 + n, "tick": 5000 + n, "ack": n % 3 == 0,
           "type": 0, "level": 1 if n % 4 else 0, "priority": n, "data_type": 1, "value": 80.5 + n,
           "limit": 80, "point": "Tank_%d" % n, "group": "Tanks", "operator": "op \"%d\"" % n,
           "message": "m\\%d" % n, "comment": "c%d" % n if n % 2 else ""}
    rec["ack"] = int(rec["ack"])
    if n == 7:
        rec.update(type=5, point="Pump.x[31]", data_type=3)
    return rec


def good_list():
    lst = SlotList(10)
    for n in range(1, 12):
        lst.add(sample_record(n), 100 + n)
    return lst


def record_dump(tag, rec):
    comment = rec.get("comment", "") if rec["version"] == 301 else ""
    return ("tag=%d ts=%d tick=%d ack=%d type=%d level=%d p=%d d=%d v=%s lm=%s point=%s group=%s op=%s msg=%s "
            "comment=%s hascomment=%d\n" % (tag, rec["ts"], rec["tick"], rec["ack"], rec["type"], rec["level"],
                                            rec["priority"], rec["data_type"], fmt6(rec["value"]),
                                            fmt6(rec["limit"]), rec["point"], rec["group"], rec["operator"],
                                            rec["message"], comment, 1 if comment else 0))


def list_dump(lst):
    out = []
    s = lst.oldest
    while s != -1:
        out.append(record_dump(lst.tag[s], lst.rec[s]))
        s = lst.next[s]
    return "".join(out) if out else "empty\n"


def damaged_buffers():
    good = good_list().text().decode(gp.CODEPAGE).split("\r\n")
    lst = good_list()

    def edit(line, old, new):
        lines = list(good)
        assert old in lines[line], (line, old, lines[line])
        lines[line] = lines[line].replace(old, new, 1)
        return "\r\n".join(lines).encode(gp.CODEPAGE)

    o = lst.oldest
    head = good[0]
    return {
        "bad_loop": edit(1 + lst.newest, "-1 %d" % lst.prev[lst.newest], "%d %d" % (o, lst.prev[lst.newest])),
        "bad_index": edit(1 + o, "%d %d" % (lst.next[o], lst.prev[o]), "4000 %d" % lst.prev[o]),
        "bad_bit": edit(1 + 6, "Pump.x[31]", "Pump.x[32]"),
        "bad_count": ("\r\n".join([head.replace("302 10", "302 11", 1)] + good[1:])).encode(gp.CODEPAGE),
        "bad_cut": "\r\n".join(good[:6]).encode(gp.CODEPAGE),
        "bad_head": edit(0, head, "302 10 -1 10 %d 0" % o),
    }


def read_alarm_buffer(data):
    """Decodes an ALARMBUF.TXT: (slot count, records oldest first as (tag, record)); ValueError when the
    chains are inconsistent."""
    text = data.decode(gp.CODEPAGE)
    tokens = []
    i = 0
    while i < len(text):
        c = text[i]
        if c in " \r\n\t":
            i += 1
        elif c == '"':
            j, out = i + 1, []
            while text[j] != '"':
                if text[j] == "\\":
                    j += 1
                out.append(text[j])
                j += 1
            tokens.append(("s", "".join(out)))
            i = j + 1
        else:
            j = i
            while j < len(text) and text[j] not in " \r\n\t":
                j += 1
            tokens.append(("n", text[i:j]))
            i = j
    pos = [0]

    def num():
        kind, v = tokens[pos[0]]
        pos[0] += 1
        if kind != "n":
            raise ValueError("number expected")
        return float(v) if any(ch in v for ch in ".eE") or "inf" in v or "nan" in v else int(v)

    def txt():
        kind, v = tokens[pos[0]]
        pos[0] += 1
        if kind != "s":
            raise ValueError("text expected")
        return v

    if num() != 302:
        raise ValueError("version")
    count = num()
    free, newest, oldest, _cursor = num(), num(), num(), num()
    slots = []
    for _ in range(count):
        nxt, prv, tag, flag = num(), num(), num(), num()
        rec = None
        if flag:
            rec = {"version": num()}
            for key in ("ts", "tick", "ack", "type", "level", "priority", "data_type"):
                rec[key] = num()
            rec["value"], rec["limit"] = float(num()), float(num())
            for key in ("point", "group", "operator", "message"):
                rec[key] = txt()
            rec["comment"] = txt() if rec["version"] == 301 else ""
        slots.append((nxt, prv, tag, rec))
    seen, out, s, prev = set(), [], oldest, -1
    while s != -1:
        if not 0 <= s < count or s in seen or slots[s][1] != prev or slots[s][3] is None:
            raise ValueError("used chain broken at %d" % s)
        seen.add(s)
        out.append((slots[s][2], slots[s][3]))
        prev, s = s, slots[s][0]
    if prev != newest:
        raise ValueError("used chain does not end in newest")
    s = free
    while s != -1:
        if not 0 <= s < count or s in seen or slots[s][3] is not None:
            raise ValueError("free chain broken at %d" % s)
        seen.add(s)
        s = slots[s][0]
    if len(seen) != count:
        raise ValueError("a slot is in neither chain")
    return count, out


def cmd_alarm_files(out_dir):
    sdir = os.path.join(out_dir, "settings")
    bdir = os.path.join(out_dir, "buffer")
    os.makedirs(sdir, exist_ok=True)
    os.makedirs(bdir, exist_ok=True)
    for name, items in settings_cases().items():
        if items is None:
            reading = {"version": 0, "port": 1, "colours": list(DEFAULT_COLOURS), "list": 0, "print": 0,
                       "event": 0, "syserr": 1, "keep": 0, "formats": [0] * 12, "positions": [0] * 12}
        else:
            with open(os.path.join(sdir, name + ".txt"), "wb") as f:
                f.write(gp.write_text_items(items))
            reading = settings_reading(items)
        with open(os.path.join(sdir, name + ".expected"), "w", newline="\n") as f:
            f.write(settings_dump(reading))
    with open(os.path.join(sdir, "v302_bin.bin"), "wb") as f:
        f.write(gp.write_binary_items(settings_cases()["v302"]))
    with open(os.path.join(sdir, "v302_bin.expected"), "w", newline="\n") as f:
        f.write(settings_dump(settings_reading(settings_cases()["v302"])))

    lst = good_list()
    with open(os.path.join(bdir, "good.TXT"), "wb") as f:
        f.write(lst.text())
    with open(os.path.join(bdir, "good.expected"), "w", newline="\n") as f:
        f.write(list_dump(lst))
    # The same list as a saver writes it: every record in version 301.
    saved = good_list()
    for rec in saved.rec:
        rec["version"] = 301
    with open(os.path.join(bdir, "saved.TXT"), "wb") as f:
        f.write(saved.text())
    with open(os.path.join(bdir, "saved.expected"), "w", newline="\n") as f:
        f.write(list_dump(saved))
    for name, data in damaged_buffers().items():
        with open(os.path.join(bdir, name + ".TXT"), "wb") as f:
            f.write(data)
        with open(os.path.join(bdir, name + ".expected"), "w", newline="\n") as f:
            f.write("empty\n")
    return 0


def run(args):
    if args.command == "alarm-files":
        return cmd_alarm_files(args.out_dir)
    with open(args.file, "rb") as f:
        data = f.read()
    try:
        _count, records = read_alarm_buffer(data)
    except (ValueError, IndexError) as e:
        print("inconsistent: %s" % e, file=sys.stderr)
        return 1
    sys.stdout.write("".join(record_dump(tag, rec) for tag, rec in records) if records else "empty\n")
    return 0
