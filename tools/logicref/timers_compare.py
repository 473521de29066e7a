#!/usr/bin/env python3
"""Reference values for the timer, counter, logic and comparison instructions.

Computed here from the instructions' definitions, independently of the C++ code: Boolean operators on
values turned into 0 or 1, integer comparisons on signed 32-bit values, floating-point comparisons with
unordered operands (NaN), and timers and counters run scan by scan.

  timers_compare.py              print the C++ table (the .inc file the tests include)
  timers_compare.py --write F    write it to F
  timers_compare.py --check F    exit 1 when F differs from what this script computes
"""
import argparse
import math
import sys

INT_MIN = -(2 ** 31)
INT_MAX = 2 ** 31 - 1


def truth(v):
    return 1 if v != 0 else 0


# ---- Boolean operators and comparisons --------------------------------------------------------------

BOOLEAN = {
    146: lambda a, b: a & b,
    148: lambda a, b: a & (1 - b),
    150: lambda a, b: a | b,
    152: lambda a, b: a | (1 - b),
    154: lambda a, b: a ^ b,
    156: lambda a, b: 1 - (a ^ b),
}


def real_compare(kind, a, b):
    unordered = math.isnan(a) or math.isnan(b)
    if kind == "eq":
        return 0 if unordered else int(a == b)
    if kind == "ne":
        return 1 if unordered else int(a != b)
    # The orderings are true for unordered operands.
    if unordered:
        return 1
    return int({"gt": a > b, "ge": a >= b, "lt": a < b, "le": a <= b}[kind])


def int_compare(kind, a, b):
    return int({"eq": a == b, "ne": a != b, "gt": a > b, "ge": a >= b, "lt": a < b, "le": a <= b}[kind])


# File opcode of each comparison (its typed forms follow: +1 DInt, +2 DReal).
COMPARISONS = {159: "eq", 162: "ne", 165: "gt", 168: "ge", 171: "lt", 174: "le"}

WORDS = [0, 1, 2, -1]
DINTS = [INT_MIN, -1, 0, 1, INT_MAX]
REALS = [0.0, -0.0, 1.5, -1.5, math.inf, -math.inf, math.nan]


def real_text(v):
    if math.isnan(v):
        return "kNaN"
    if math.isinf(v):
        return "kInf" if v > 0 else "-kInf"
    if v == 0.0 and math.copysign(1.0, v) < 0:
        return "-0.0"
    return repr(v)


def int_text(v):
    return "INT32_MIN" if v == INT_MIN else str(v)


def logic_rows():
    rows = []
    for op, f in BOOLEAN.items():
        for kind in "BI":
            for a in WORDS:
                for b in WORDS:
                    rows.append((op, kind, a, b, 0.0, 0.0, f(truth(a), truth(b))))
    for op, kind in COMPARISONS.items():
        if kind in ("eq", "ne"):
            # The Bool forms compare truth values.
            for a in WORDS:
                for b in WORDS:
                    rows.append((op, "B", a, b, 0.0, 0.0, int_compare(kind, truth(a), truth(b))))
        for a in DINTS:
            for b in DINTS:
                rows.append((op, "I", a, b, 0.0, 0.0, int_compare(kind, a, b)))
        for a in REALS:
            for b in REALS:
                rows.append((op, "R", 0, 0, a, b, real_compare(kind, a, b)))
    return rows


# ---- Timers and counters ------------------------------------------------------------------------------

class Timer:
    def __init__(self, pt):
        self.pt, self.et, self.q, self.ti, self.stamp = pt, 0, 0, 0, -1

    def tick(self, now, dt):
        """One scan's time, once per scan; True when ET reached PT."""
        if self.stamp == now:
            return False
        self.stamp = now
        self.et += dt
        if self.et >= self.pt:
            self.et = self.pt
            return True
        return False

    def on_delay(self, inp, now, dt):
        if not inp:
            self.et, self.q, self.ti = 0, 0, 0
        elif not self.ti:
            if not self.q:
                self.ti = 1
            self.stamp = now
        elif self.tick(now, dt):
            self.q, self.ti = 1, 0
        return self.q

    def off_delay(self, inp, now, dt):
        if inp:
            self.q, self.ti, self.et = 1, 0, 0
        elif self.q and not self.ti:
            self.ti = 1
            self.stamp = now
        elif self.q and self.tick(now, dt):
            self.q, self.ti = 0, 0
        return self.q

    def pulse(self, inp, now, dt):
        if self.q:
            if self.tick(now, dt):
                self.et = self.pt if inp else 0
                self.q, self.ti = 0, 0
        elif not inp:
            self.et = 0
        elif self.et == 0:
            self.q, self.ti, self.stamp = 1, 1, now
        return self.q


class Counter:
    def __init__(self, pv, cv):
        self.pv, self.cv = pv, cv
        self.r = self.up = self.qu = self.qd = self.q = 0

    def count(self, inp, up):
        if up:
            if self.r:
                self.cv = 0
            elif inp and self.cv < INT_MAX:
                self.cv += 1
        else:
            if self.r:
                self.cv = self.pv
            elif inp and self.cv > INT_MIN:
                self.cv -= 1

    def step(self, op, inp):
        if op == 53:
            self.count(inp, True)
            self.qu = self.q = int(self.cv >= self.pv)
            return self.q
        if op == 54:
            self.count(inp, False)
            self.q = self.qd = int(self.cv <= 0)
            return self.q
        self.count(inp, self.up)
        self.qu = int(self.cv >= self.pv)
        self.qd = int(self.cv <= 0)
        self.q = self.qu | self.qd
        return self.q


# (name, opcode, PT, #ScanTime, runs per scan, inputs per scan)
TIMER_SEQUENCES = [
    ("on-delay reaches its preset", 50, 100, 30, 1, [0, 1, 1, 1, 1, 1, 1, 0, 1]),
    ("on-delay run twice per scan counts the scan once", 50, 100, 30, 2, [1, 1, 1, 1, 1, 1]),
    ("on-delay input drops while timing", 50, 100, 30, 1, [1, 1, 1, 0, 1, 1]),
    ("on-delay with a zero preset", 50, 0, 30, 1, [1, 1, 1, 0]),
    ("on-delay near the top of the range", 50, INT_MAX, 2000000000, 1, [1, 1, 1, 1]),
    ("off-delay holds Q for the preset", 51, 100, 30, 1, [0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0]),
    ("off-delay run twice per scan", 51, 100, 30, 2, [1, 0, 0, 0, 0, 0]),
    ("pulse started by a short input", 52, 100, 30, 1, [1, 0, 0, 0, 0, 0, 1, 0]),
    ("pulse with a long input blocks the next", 52, 100, 30, 1, [1, 1, 1, 1, 1, 1, 1, 0, 1, 1]),
    ("pulse run twice per scan", 52, 100, 30, 2, [1, 1, 1, 1, 1, 0]),
]

# (name, opcode, PV, initial CV, steps of (input, R, UP))
COUNTER_SEQUENCES = [
    ("up counter counts every execution", 53, 3, 0, [(1, 0, 0), (0, 0, 0), (1, 0, 0), (1, 0, 0), (1, 0, 0),
                                                     (1, 1, 0), (1, 1, 0), (1, 0, 0)]),
    ("up counter stops at the top", 53, 5, INT_MAX - 1, [(1, 0, 0), (1, 0, 0), (1, 0, 0)]),
    ("down counter loads and counts", 54, 2, 0, [(0, 1, 0), (1, 0, 0), (1, 0, 0), (0, 0, 0), (1, 0, 0),
                                                 (1, 1, 0)]),
    ("down counter stops at the bottom", 54, 5, INT_MIN + 1, [(1, 0, 0), (1, 0, 0), (0, 0, 0)]),
    ("up/down counter with preset 0 at 0", 55, 0, 0, [(0, 0, 0), (0, 0, 1), (1, 0, 1)]),
    ("up/down counter both ways", 55, 2, 0, [(1, 0, 1), (1, 0, 1), (1, 0, 1), (1, 0, 0), (1, 0, 0), (1, 0, 0),
                                             (1, 0, 0), (0, 1, 0), (0, 1, 1)]),
]


def timer_rows():
    out = []
    for name, op, pt, dt, runs, inputs in TIMER_SEQUENCES:
        t = Timer(pt)
        steps = []
        for scan, inp in enumerate(inputs):
            for _ in range(runs):
                power = {50: t.on_delay, 51: t.off_delay, 52: t.pulse}[op](inp, scan, dt)
            steps.append((inp, t.et, t.q, t.ti, power))
        out.append((name, op, pt, dt, runs, steps))
    return out


def counter_rows():
    out = []
    for name, op, pv, cv, inputs in COUNTER_SEQUENCES:
        c = Counter(pv, cv)
        steps = []
        for inp, r, up in inputs:
            c.r, c.up = r, up
            power = c.step(op, inp)
            steps.append((inp, r, up, c.cv, c.q, c.qu, c.qd, power))
        out.append((name, op, pv, cv, steps))
    return out


def render():
    lines = ["// Generated by tools/logicref/timers_compare.py; do not edit.", ""]
    lines.append("// {file opcode, operand type, a, b (value words), a, b (doubles), result}")
    lines.append("inline const LogicCase kLogicCases[] = {")
    for op, kind, a, b, ra, rb, r in logic_rows():
        lines.append(f"    {{{op}, '{kind}', {int_text(a)}, {int_text(b)}, {real_text(ra)}, {real_text(rb)}, {r}}},")
    lines.append("};")
    lines.append("")
    lines.append("// {name, opcode, PT, #ScanTime, runs per scan, {{input, ET, Q, TI, power} per scan}}")
    lines.append("inline const TimerSequence kTimerSequences[] = {")
    for name, op, pt, dt, runs, steps in timer_rows():
        body = ", ".join(f"{{{i}, {int_text(et)}, {q}, {ti}, {p}}}" for i, et, q, ti, p in steps)
        lines.append(f"    {{\"{name}\", {op}, {int_text(pt)}, {dt}, {runs}, {{{body}}}}},")
    lines.append("};")
    lines.append("")
    lines.append("// {name, opcode, PV, initial CV, {{input, R, UP, CV, Q, QU, QD, power} per execution}}")
    lines.append("inline const CounterSequence kCounterSequences[] = {")
    for name, op, pv, cv, steps in counter_rows():
        body = ", ".join("{" + ", ".join(int_text(v) for v in s) + "}" for s in steps)
        lines.append(f"    {{\"{name}\", {op}, {int_text(pv)}, {int_text(cv)}, {{{body}}}}},")
    lines.append("};")
    return "\n".join(lines) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    files = parser.add_mutually_exclusive_group()
    files.add_argument("--write", metavar="F", help="write the table to F")
    files.add_argument("--check", metavar="F", help="exit 1 when F differs from what this script computes")
    arguments = parser.parse_args(argv[1:])
    text = render()
    if arguments.write:
        with open(arguments.write, "w", encoding="ascii") as f:
            f.write(text)
        return 0
    if arguments.check:
        with open(arguments.check, encoding="ascii") as f:
            if f.read() != text:
                print(f"{arguments.check} is not what {argv[0]} computes; regenerate it with --write",
                      file=sys.stderr)
                return 1
        return 0
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
