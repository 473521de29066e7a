"""A model of the alarm manager for the alarm simulation scripts: for a script of the alarm simulation tool
(qzalarmsim) it works out every line the tool must print, from the alarm rules, not from the C++ code:

  - the limit checks: level with its deadband and trigger limit, percent and value deviation, rate of change
    on the ticks since start, word and bit entries with their active flags; the carried acknowledgement;
  - the state change: the record's point name, group, message, comment and limit; the tag's alarm state
    (a return, a change of side or a rise clears the acknowledgement); the alarm group's counters;
  - the dispatch: the alarm list's slots, the history file (the tag's history bit, events always), e-mail
    (the group or the parent it passes to; no events but system errors, no returns or acknowledgements
    unless the group mails them), the printer ("#AlarmPrinting" truncated), the displays;
  - the e-mail body: the state and kind words of the e-mail group, the value text by the tag's data type,
    the form with or without the limit.

The project is the one tools/projgen/alarm_sim.py writes (its tags, groups and word and bit lists are read
from there); the wordings of the texts (e-mail subject and body, month names, value words, the word and bit
alarm group names) from the program's text catalogue hmi/base/Textpack_VEZEV.res.txt.

The tool's commands (see the tool's usage): set TAG VALUE | set TAG "TEXT" (the store path), write TAG:SUB
VALUE (an operator write of a sub-field: a forced check), tick MS, ack TAG (the level alarm's state
acknowledged and handed on with the acknowledgement flag and an empty comment), event TEXT, syserror TEXT,
drain (the aliases of the changed tags checked again), counts (each group's own counters, in name order).
The tool's clock starts at 2024-01-01 00:00:00 UTC and tick 0; the start-up counts as finished; the panel
network is off; events and system errors are logged; alarm logging is on when "#AlarmLogging" is set.

    alarm_sim_model.py SCRIPT                                   the lines, on standard output
    alarm_sim_model.py --check --program QZALARMSIM --panel-root ROOT SCRIPT
                                                                runs the tool and compares, line by line
"""

from __future__ import annotations

import argparse
import calendar
import math
import os
import re
import subprocess
import sys
import time

import alarm_sim

HERE = os.path.dirname(os.path.abspath(__file__))
TEXTS = os.path.join(HERE, "..", "..", "hmi", "base", "Textpack_VEZEV.res.txt")
START = calendar.timegm((2024, 1, 1, 0, 0, 0))
ROOT_GROUP = "RootAlarmGroup"
EVENT_LEVEL = -3

# Enable bits and limit names of the sub-fields an operator writes.
ENABLE_BITS = {"LoLoEnbl": 0x001, "LoEnbl": 0x002, "HiEnbl": 0x004, "HiHiEnbl": 0x008, "MinEnbl%": 0x010,
               "MajEnbl%": 0x020, "MinEnbl": 0x040, "MajEnbl": 0x080, "RoCEnbl": 0x100}
LEVEL_LIMITS = ("LoLoLmt", "LoLmt", "HiLmt", "HiHiLmt")
DEVIATION_LIMITS = ("MinLmt%", "MajLmt%", "Target%", "MinLmt", "MajLmt", "Target", "RoCLmt")
KIND_WORDS = ("LOLO", "LO", "NRML", "HI", "HIHI", "MIN%", "MAJ%", "MINV", "MAJV", "ROC", "EVENT", "WORD", "BIT")
STATE_WORDS = ("ALRM", "ACK", "RTN", "EVENT")


def load_texts(path=TEXTS):
    texts = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r'^(\d+) = "(.*)"\s*$', line)
            if m:
                escapes = {"r": "\r", "n": "\n", "t": "\t", '"': '"', "\\": "\\"}
                texts[int(m.group(1))] = re.sub(r'\\(.)', lambda e: escapes.get(e.group(1), e.group(0)), m.group(2))
    return texts


def number(v):
    return "%.15g" % v


def trunc_int32(v):
    """A double converted to a signed 32-bit integer by truncation (saturating)."""
    if math.isnan(v):
        return 0
    return max(-2 ** 31, min(2 ** 31 - 1, math.trunc(v)))


class State:
    """One alarm-state record of a tag: the state, the acknowledged state and the trigger limit."""

    def __init__(self):
        self.state, self.ack, self.trigger = 0, 0, 0.0

    def set_state(self, level):
        if level == EVENT_LEVEL:
            self.state = level
            return
        opposite = self.state != 0 and level * self.state < 0
        if level == 0 or opposite or abs(level) > abs(self.state):
            self.ack = 0
        self.state = level

    def unacknowledged(self):
        if self.state == 0:
            return False
        return abs(self.ack) < abs(self.state) or self.ack * self.state < 0


class Tag:
    def __init__(self, d, words, bits):
        self.name, self.dtype, self.kind = d["name"], d["data_type"], d["kind"]
        self.value = float(d["value"]) if self.dtype != 2 else 0.0
        self.text = d["text"] or ""
        self.own_flags = d["alarm_flags"]
        self.group = d["alarm_group"]
        self.priority = d["alarm_option"]
        self.description = d["description"]
        self.deadband = d["alarm_deadband"]
        self.target_name = d["address"] if self.kind == 3 else None
        self.target = None
        self.limits = dict.fromkeys(LEVEL_LIMITS + DEVIATION_LIMITS, 0.0)
        if d["level"]:
            self.limits.update(zip(LEVEL_LIMITS, d["level"]))
        if d["deviation"]:
            self.limits.update(zip(DEVIATION_LIMITS, d["deviation"]))
        self.words = [e for e in words if e["tag"] == self.name]
        self.bits = [e for e in bits if e["tag"] == self.name]
        self.states = {}
        self.bit_states = {}
        self.last_rate = 0
        self.ensure_states()

    @property
    def flags(self):
        # An alias reads its value and its enable word through the tag it names.
        return self.target.flags if self.target is not None else self.own_flags

    def ensure_states(self):
        flags = self.flags if self.target_name is None or self.target is not None else 0
        if self.dtype != 2 and flags & 0x1FF:
            self.states.setdefault(0, State())
        if self.dtype != 2 and flags & 0x1F0:
            for t in (1, 2, 3):
                self.states.setdefault(t, State())
        if flags & 0x400 or self.words:
            self.states.setdefault(4, State())
        for e in self.bits:
            self.bit_states.setdefault(e["bit"], State())

    def state_of(self, alarm_type, entry=None):
        if alarm_type == 5:
            return self.bit_states.get(entry["bit"]) if entry else None
        return self.states.get(alarm_type)

    def alarm_field(self, level, alarm_type):
        """The limit of a state of an alarm type; 0 for other pairs."""
        names = {0: {-2: "LoLoLmt", -1: "LoLmt", 1: "HiLmt", 2: "HiHiLmt"}, 1: {1: "MinLmt", 2: "MajLmt"},
                 2: {1: "MinLmt%", 2: "MajLmt%"}, 3: {1: "RoCLmt"}}
        name = names.get(alarm_type, {}).get(level)
        return self.limits[name] if name else 0.0


class Group:
    def __init__(self, d):
        self.name, self.parent_name, self.passes = d["name"], d["parent"], d["pass"]
        self.kinds, self.states = d["kinds"], d["states"]
        self.email = d["email"]
        self.parent = None
        self.unack = self.active = 0

    def email_group(self):
        if self.email:
            return self
        return self.parent.email_group() if self.passes and self.parent else None

    def kind_word(self, level, alarm_type):
        if level == EVENT_LEVEL:
            index = 10
        elif level == 0:
            index = 2
        else:
            index = {0: level + 2, 2: level + 4, 1: level + 6, 3: 9, 4: 11, 5: 12}.get(alarm_type, -1)
        return self.kinds[index] if 0 <= index < len(self.kinds) else ""

    def state_word(self, level, acknowledged):
        if level == EVENT_LEVEL:
            return self.states[3]
        if level == 0:
            return self.states[2]
        return self.states[1 if acknowledged else 0]


class Record:
    def __init__(self, **fields):
        self.__dict__.update(fields)


class Model:
    def __init__(self, texts=None):
        self.texts = texts or load_texts()
        lists = alarm_sim.sim_lists()
        self.words = [dict(e, active=False) for e in lists["ALWord.wxt"]["items"]]
        self.bits = [dict(e, active=False) for e in lists["ALBit.bxt"]["items"]]
        self.tags = {}
        for d in alarm_sim.sim_tags():
            self.tags[d["name"]] = Tag(d, self.words, self.bits)
        for tag in self.tags.values():
            if tag.target_name is not None:
                tag.target = self.tags.get(tag.target_name)
                tag.ensure_states()
        self.groups = {d["name"]: Group(d) for d in alarm_sim.sim_groups()}
        for g in self.groups.values():
            g.parent = self.groups.get(g.parent_name)
        self.now_ms = 0
        self.slots = 0
        self.queue = []
        self.lines = []

    # ---- the outputs ----
    def say(self, line):
        self.lines.append(line)

    def time_text(self, stamp):
        t = time.gmtime(stamp)
        return "%02d %s %d %02d:%02d:%02d" % (t.tm_mday, self.texts[20134 + t.tm_mon], t.tm_year, t.tm_hour,
                                              t.tm_min, t.tm_sec)

    def value_text(self, tag, record):
        if tag.dtype == 0:
            return self.texts[12724 if record.value > 0.05 else 12723]
        if tag.dtype == 2:
            return tag.text if tag.text else self.texts[11203]
        return number(record.value)

    def mail(self, group, record, tag):
        self.say('mail to="%s" subject="%s"' % (group.email[1], self.texts[20169] % (alarm_sim.PROJECT_ID,
                                                                                     record.point)))
        word = group.state_word(record.level, record.ack)
        head = (word, record.point, self.value_text(tag, record), record.message, record.group,
                group.kind_word(record.level, record.type))
        tail = (record.operator, record.priority, self.time_text(record.stamp), record.description)
        if record.dtype != 0 and record.type not in (4, 5) and word != "RTN":
            body = (self.texts[20147] + self.texts[20192] + self.texts[20193]) % (head + (record.limit,) + tail)
        else:
            body = (self.texts[20147] + self.texts[40037] + self.texts[20193]) % (head + tail)
        for line in body.split("\r\n")[:-1]:
            self.say("  | " + line)

    def dispatch(self, record, tag, history):
        slot, self.slots = self.slots, self.slots + 1
        comment = "none" if record.comment is None else '"%s"' % record.comment
        self.say('record point=%s level=%d type=%d ack=%d value=%s limit=%s group="%s" priority=%d message="%s" '
                 'comment=%s' % (record.point, record.level, record.type, record.ack, number(record.value),
                                 number(record.limit), record.group, record.priority, record.message, comment))
        group = self.groups.get(tag.group)
        logging = self.tags.get("#AlarmLogging")
        if history and logging is not None and logging.value != 0:
            self.say('history point=%s group="%s"' % (record.point, tag.group))
        mail_group = group.email_group() if group else None
        if mail_group is not None:
            _, _, _, on_return, on_ack = mail_group.email
            skip = (record.level == EVENT_LEVEL and tag.name != "#SystemError") or (record.ack and not on_ack) or \
                   (record.level == 0 and not on_return)
            if not skip:
                self.mail(mail_group, record, tag)
        printing = self.tags.get("#AlarmPrinting")
        if printing is not None and math.trunc(printing.value) != 0 and record.level != EVENT_LEVEL and group:
            self.say("print point=%s" % record.point)
        self.say("display slot=%d point=%s" % (slot, record.point))

    # ---- the state change ----
    def change(self, tag, level, alarm_type, acknowledged, value, text="", entry=None):
        stamp = START + self.now_ms // 1000
        dtype = tag.dtype
        if alarm_type == 5 and entry is not None:
            point = tag.name if tag.dtype == 0 else "%s.x[%d]" % (tag.name, entry["bit"])
            group_name, message, comment = self.texts[20153], entry["text"], text if acknowledged else ""
        elif alarm_type == 4 and entry is not None:
            point, group_name, message = tag.name, self.texts[20152], entry["text"]
            comment = text if acknowledged else ""
        else:
            point, group_name, message, comment = tag.name, tag.group, text, None
        if entry is not None and not acknowledged:
            entry["changed"] = stamp
        record = Record(point=point, group=group_name, message=message, comment=comment, dtype=dtype, value=value,
                        limit=tag.alarm_field(level, alarm_type), level=level, type=alarm_type, ack=acknowledged,
                        priority=tag.priority, operator="", description=tag.description, stamp=stamp)
        state = tag.state_of(alarm_type, entry)
        group = self.groups.get(tag.group)
        counted = group is not None and tag.dtype != 2
        du = da = 0
        was_unack = False
        if counted and state is not None:
            if acknowledged and state.state != 0:
                du -= 1
            was_unack = state.unacknowledged()
            if state.state != 0:
                da -= 1
        if state is not None:
            state.set_state(level)
        if counted and state is not None:
            if not was_unack and state.unacknowledged() and not acknowledged:
                du += 1
            if was_unack and state.state == 0 and not acknowledged:
                du -= 1
            if state.state != 0:
                da += 1
            group.unack = max(0, group.unack + du)
            group.active = max(0, group.active + da)
        self.dispatch(record, tag, tag.flags & 0x200)

    # ---- the limit checks ----
    def check(self, tag, value, force, old):
        flags = tag.flags
        lim = tag.limits
        level = tag.states.get(0)
        if (force or flags & 0x00F) and level is not None and not (
                level.state != 0 and abs(level.trigger - value) <= tag.deadband):
            new, crossed = 0, 0.0
            for bit, cond, state, name in ((0x001, value < lim["LoLoLmt"], -2, "LoLoLmt"),
                                           (0x002, value < lim["LoLmt"], -1, "LoLmt"),
                                           (0x008, value > lim["HiHiLmt"], 2, "HiHiLmt"),
                                           (0x004, value > lim["HiLmt"], 1, "HiLmt")):
                if flags & bit and cond:
                    new, crossed = state, lim[name]
                    break
            if new != level.state:
                carried = int(level.ack != 0 and new != 0 and new * level.state > 0 and abs(new) < abs(level.state))
                self.change(tag, new, 0, carried, value)
                if new != 0:
                    level.trigger = crossed
        for alarm_type, bits, target, major, minor, scaled in ((2, 0x030, "Target%", "MajLmt%", "MinLmt%", True),
                                                               (1, 0x0C0, "Target", "MajLmt", "MinLmt", False)):
            if not (force or flags & bits):
                continue
            record = tag.states.get(alarm_type)
            old_state = record.state if record else 0
            d = abs(value - lim[target])
            major_bit, minor_bit = (0x020, 0x010) if scaled else (0x080, 0x040)
            high = abs(lim[target] * lim[major] / 100) if scaled else lim[major]
            low = abs(lim[target] * lim[minor] / 100) if scaled else lim[minor]
            new = 2 if flags & major_bit and d > high else 1 if flags & minor_bit and d > low else 0
            if new != old_state:
                carried = int(record is not None and record.ack != 0 and new != 0 and new < old_state)
                self.change(tag, new, alarm_type, carried, value)
        if force or flags & 0x100:
            rate, new = 0.0, 0
            if not force and flags & 0x100 and value != old and tag.last_rate < self.now_ms:
                rate = abs(60000 * (value - old)) / (self.now_ms - tag.last_rate)
                new = 1 if rate > lim["RoCLmt"] else 0
            record = tag.states.get(3)
            if new != (record.state if record else 0):
                self.change(tag, new, 3, 0, rate)
            tag.last_rate = self.now_ms
        if flags & 0x400:
            for entry in tag.words:
                if entry["active"] and entry["value"] != value:
                    self.change(tag, 0, 4, 0, value, entry["text"], entry)
                    entry["active"] = False
            for entry in tag.words:
                if entry["value"] == value and not entry["active"]:
                    self.change(tag, 3, 4, 0, value, entry["text"], entry)
                    entry["active"] = True
        if flags & 0x800:
            whole = trunc_int32(value)

            def bit_of(entry):
                return (whole >> min(entry["bit"], 31)) & 1

            for entry in tag.bits:
                if entry["active"] and entry["number"] != bit_of(entry):
                    self.change(tag, 0, 5, 0, float(bit_of(entry)), entry["text"], entry)
                    entry["active"] = False
            for entry in tag.bits:
                if entry["number"] == bit_of(entry) and not entry["active"]:
                    self.change(tag, 3, 5, 0, float(bit_of(entry)), entry["text"], entry)
                    entry["active"] = True

    # ---- the commands ----
    def queue_change(self, tag):
        if tag not in self.queue:
            self.queue.append(tag)

    def store(self, tag, value):
        """The store path: a memory tag's unchanged value returns at once; otherwise the check (when the tag
        has an enable word) and the change queue."""
        old = tag.value
        if tag.kind == 0 and value == old:
            return
        tag.value = value
        if tag.flags != 0:
            self.check(tag, value, False, old)
        self.queue_change(tag)

    def log(self, tag_name, text, priority):
        tag = self.tags.get(tag_name)
        if tag is None:
            return
        record = Record(point=tag_name, group=tag.group, message=text, comment=None, dtype=1, value=0.0, limit=0.0,
                        level=EVENT_LEVEL, type=0, ack=0, priority=priority, operator="", description="",
                        stamp=START + self.now_ms // 1000)
        if 0 in tag.states:
            tag.states[0].set_state(EVENT_LEVEL)
        tag.text = text
        self.queue_change(tag)
        self.dispatch(record, tag, True)

    def run_line(self, line):
        command, _, rest = line.partition(" ")
        rest = rest.strip()
        if command in ("set", "write"):
            target, _, value = rest.partition(" ")
            value = value.strip()
            name, _, sub = target.partition(":")
            tag = self.tags[name]
            if value.startswith('"'):
                # A text store: the check sees the text tag's value, 0.
                text = value[1:-1]
                if tag.kind == 0 and text == tag.text:
                    return
                tag.text = text
                if tag.flags != 0:
                    self.check(tag, 0.0, False, 0.0)
                self.queue_change(tag)
            elif command == "write" and sub:
                old = tag.value
                if sub in ENABLE_BITS:
                    bit = ENABLE_BITS[sub]
                    tag.own_flags = tag.own_flags | bit if float(value) != 0 else tag.own_flags & ~bit
                    tag.ensure_states()
                elif sub == "AlmBand":
                    tag.deadband = float(value)
                else:
                    tag.limits[sub] = float(value)
                self.check(tag, tag.value, True, old)
            else:
                self.store(tag, float(value))
        elif command == "tick":
            self.now_ms += int(rest)
        elif command == "ack":
            tag = self.tags[rest]
            level = tag.states[0]
            level.ack = level.state
            self.change(tag, level.state, 0, 1, tag.value)
        elif command == "event":
            self.log("#EventTag", rest, 999)
        elif command == "syserror":
            self.log("#SystemError", rest, 999)
        elif command == "drain":
            queued, self.queue = self.queue, []
            for changed in queued:
                for alias in self.tags.values():
                    if alias.target is changed and alias is not changed:
                        alias.value = changed.value
                        if alias.flags != 0:
                            self.check(alias, alias.value, False, changed.value)
                        self.queue_change(alias)
        elif command == "counts":
            for group in sorted(self.groups.values(), key=lambda g: g.name.lower()):
                self.say("counts %s unack=%d active=%d" % (group.name, group.unack, group.active))
        else:
            raise ValueError("unknown command: " + line)

    def run(self, script_lines):
        for raw in script_lines:
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            self.say("> " + line)
            self.run_line(line)
        return self.lines


def model_lines(script):
    with open(script, encoding="utf-8") as f:
        return Model().run(f.read().splitlines())


def program_lines(program, panel_root, script):
    run = subprocess.run([program, "--panel-root", panel_root, "--project", alarm_sim.PROJECT, script],
                         capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        raise RuntimeError("%s exited with %d: %s" % (program, run.returncode, run.stderr))
    return run.stdout.splitlines()


def compare(expected, got):
    """The first difference as a text, or None."""
    for i, (e, g) in enumerate(zip(expected, got)):
        if e != g:
            return "line %d:\n  the model: %s\n  the tool:  %s" % (i + 1, e, g)
    if len(expected) != len(got):
        return "the model has %d lines, the tool %d" % (len(expected), len(got))
    return None


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("script")
    p.add_argument("--check", action="store_true", help="run the tool and compare its lines with the model's")
    p.add_argument("--program")
    p.add_argument("--panel-root")
    args = p.parse_args(argv)
    expected = model_lines(args.script)
    if not args.check:
        sys.stdout.write("".join(line + "\n" for line in expected))
        return 0
    difference = compare(expected, program_lines(args.program, args.panel_root, args.script))
    if difference:
        sys.stderr.write("%s: the tool and the model differ at %s\n" % (args.script, difference))
        return 1
    print("%s: %d lines agree" % (args.script, len(expected)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
