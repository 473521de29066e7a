#!/usr/bin/env python3
"""Random ladder and IL programs for the interpreter's differential test.

    random_logic.py OUT_DIR [--count N] [--seed S] [--rungs R]

writes OUT_DIR/pNNN/qzControl.run and qzControl.IL (N projects, default 20) and OUT_DIR/names.txt
(the variables each scan's trace lists). Every project has random rungs of contacts, coils, set and
reset coils, nested parallel branches, rising and falling edges, comparison contacts, DInt and DReal
arithmetic (divisors that are sometimes 0 and mixed types that convert their result: minor faults),
moves and conversions between DInt and DReal (values out of the DInt range and not numbers included),
Bool assignments, increments, counters, timers, array element reads whose index sometimes leaves the
array (a major fault), jumps over rungs and a subroutine call; and MAIN and FBDMAIN IL blocks of loads,
inverted loads, stores and inverted stores of every type, arithmetic, conversions of the accumulators,
Boolean operators, NOT and comparisons (now and then a Bool ordering, which has no instruction: an
invalid-instruction fault) on the same variables. Some Bools are forced. Four rungs of each project are
networks as ladder editors draw them (contacts, a branch of two paths, one or two coils). The same
seed always gives the same files.
"""
from __future__ import annotations

import argparse
import random
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import runfile  # noqa: E402

BOOLS = [f"B{i}" for i in range(12)]
DINTS = [f"D{i}" for i in range(8)]
DREALS = [f"R{i}" for i in range(4)]
COUNTERS = ["C0", "C1"]
TIMERS = ["T0", "T1"]
NAMES = BOOLS + DINTS + DREALS + COUNTERS + TIMERS + ["A0", "Ix"]

# File opcodes.
COMPARES = [19, 21, 23, 25, 27, 29]
ARITHMETIC = [56, 58, 60, 62, 64]


def variables(rng: random.Random) -> list[dict]:
    # A Bool holds any value word; instructions that read one as true or false must treat 2 as true.
    out = [{"name": b, "type": "Bool", "init": rng.choice([0, 1, 0, 1, 2])} for b in BOOLS]
    # Forced Bools keep their value through coils, stores and assignments.
    for v in out[-3:]:
        if rng.random() < 0.5:
            v["force"] = rng.randint(0, 1)
    out += [{"name": d, "type": "DInt", "init": rng.choice([0, 1, -3, 7, 100, 2147483000, -2147483648])}
            for d in DINTS]
    out += [{"name": r, "type": "DReal", "init": rng.choice([0.0, 1.5, -2.25, 1e300, 3e9, -0.0, float("nan")])}
            for r in DREALS]
    out += [{"name": c, "type": "Counter", "init": {"PV": rng.randint(1, 4)}} for c in COUNTERS]
    out += [{"name": t, "type": "Timer", "init": {"PT": rng.choice([0, 10, 30])}} for t in TIMERS]
    # A forced #OverFlow: the instructions that clear it clear its value and keep it forced.
    if rng.random() < 0.25:
        out += [{"name": "#OverFlow", "force": rng.randint(0, 1)}]
    # Where a fault was and what it named: the optional fault variables, so that both loops are compared
    # on them too. Now and then a minor fault stops the run.
    out += [{"name": n, "type": "DInt"} for n in ("#FaultBlockId", "#FaultBlockOffset", "#FaultVarId")]
    if rng.random() < 0.2:
        out += [{"name": "#FaultOnMinor", "init": 1}]
    # The harness runs no clock: every scan lasts #ScanTime, and timers advance once per #ScanCount.
    out += [{"name": "#ScanTime", "init": 10}]
    out += [{"name": "A0", "type": "DInt", "dims": [4], "init": [1, 2, 3, 4]},
            {"name": "Ix", "type": "DInt", "init": 0}]
    return out


def number(rng: random.Random, real: bool):
    if rng.random() < 0.25:
        return {"r": rng.choice([0.0, 2.5, -1.0])} if real else {"k": rng.choice([0, 1, 3, -2])}
    return rng.choice(DREALS if real else DINTS)


def condition(rng: random.Random, depth: int) -> list:
    """Instructions that leave the rung's power: contacts, edges, comparisons and branches."""
    ops = []
    for _ in range(rng.randint(1, 3)):
        kind = rng.random()
        if kind < 0.45:
            ops.append([rng.choice(["contact", "contact_not"]), rng.choice(BOOLS)])
        elif kind < 0.6:
            ops.append(["rise" if rng.random() < 0.5 else "fall", rng.choice(BOOLS), None])
        elif kind < 0.8:
            real = rng.random() < 0.4
            ops.append(["op", rng.choice(COMPARES), number(rng, real), number(rng, real)])
        elif depth < 1:
            paths = [condition(rng, depth + 1) for _ in range(rng.randint(2, 3))]
            ops.append(["branch", *paths])
        else:
            ops.append(["contact", rng.choice(BOOLS)])
    return ops


def action(rng: random.Random) -> list:
    kind = rng.random()
    if kind < 0.3:
        return [rng.choice(["coil", "coil_not", "set", "reset"]), rng.choice(BOOLS)]
    if kind < 0.55:
        real = rng.random() < 0.4
        out = rng.choice(DINTS + DREALS) if rng.random() < 0.3 else rng.choice(DREALS if real else DINTS)
        return ["op", rng.choice(ARITHMETIC), number(rng, real), number(rng, real), out]
    if kind < 0.6:
        return ["op", 65, number(rng, False), rng.choice(DINTS)]
    if kind < 0.65:
        # Moves between the numeric types (DInt, DReal and both conversions) and Bool assignments.
        if rng.random() < 0.8:
            return ["op", 65, rng.choice(DINTS + DREALS), rng.choice(DINTS + DREALS)]
        return ["op", 65, rng.choice(BOOLS), rng.choice(BOOLS)]
    if kind < 0.75:
        return ["op", rng.choice([96, 97]), rng.choice(DINTS)]
    if kind < 0.8:
        return ["op", rng.choice([53, 54]), rng.choice(COUNTERS)]
    if kind < 0.85:
        return ["op", rng.choice([50, 51, 52]), rng.choice(TIMERS)]
    if kind < 0.93:
        return ["op", 65, rng.choice(DINTS), "Ix"]
    return ["op", 65, {"elem": ["A0", "Ix"]}, rng.choice(DINTS)]


def network(rng: random.Random) -> list:
    """A rung as ladder editors draw most: 1..4 contacts, often a branch of two paths (1..2 contacts
    and one contact, which the compiler writes as its fused branch steps), then 1..2 coils."""
    def contacts(n: int) -> list:
        return [[rng.choice(["contact", "contact", "contact_not"]), rng.choice(BOOLS)] for _ in range(n)]
    ops = contacts(rng.randint(1, 4))
    if rng.random() < 0.7:
        ops.append(["branch", contacts(rng.randint(1, 2)), contacts(1)])
    for _ in range(rng.randint(1, 2)):
        ops.append([rng.choice(["coil", "coil_not", "set", "reset"]), rng.choice(BOOLS)])
    return ops


def rung(rng: random.Random) -> list:
    ops = condition(rng, 0)
    if rng.random() < 0.3:
        ops.append(["branch", *[[action(rng)] for _ in range(2)]])
    else:
        ops.append(action(rng))
    return ops


# IL file opcodes: Boolean operators (with a Bool or DInt operand) and comparisons (the accumulator of
# the operand's type against the operand; the Bool orderings 165, 168, 171 and 174 have no instruction).
IL_BOOLEAN = [146, 148, 150, 152, 154, 156]
IL_EQUALITY = [159, 162]
IL_ORDERING = [165, 168, 171, 174]


def il_step(rng: random.Random) -> list:
    kind = rng.random()
    if kind < 0.2:
        return [["op", rng.choice([137, 137, 233]), rng.choice(BOOLS + DINTS + DREALS)]]
    if kind < 0.35:
        return [["op", rng.choice([142, 142, 145]), rng.choice(BOOLS + DINTS + DREALS)]]
    if kind < 0.5:
        real = rng.random() < 0.3
        return [["op", rng.choice(ARITHMETIC), number(rng, real)]]
    # The Boolean operators, NOT and the comparisons leave their result in the Bool accumulator: most are
    # followed by a store, so that a wrong result shows in a variable.
    keep = [["op", 142, rng.choice(BOOLS)]] if rng.random() < 0.7 else []
    if kind < 0.6:
        return [["op", rng.choice(IL_BOOLEAN), rng.choice(BOOLS + DINTS)]] + keep
    if kind < 0.65:
        return [["op", 158]] + keep
    if kind < 0.85:
        x = rng.choice(DINTS + DREALS + BOOLS)
        opcodes = IL_EQUALITY if x in BOOLS else IL_EQUALITY + IL_ORDERING
        if x in BOOLS and rng.random() < 0.1:
            opcodes = IL_ORDERING
        return [["op", rng.choice(opcodes), x]] + keep
    if kind < 0.88:
        # An edge of the Bool accumulator: the power flag, and with it every instruction behind it up to
        # the next load, may go to 0.
        return [["op", rng.choice([13, 14])]]
    if kind < 0.95:
        return [["op", rng.choice([250, 251])]]
    return [["op", rng.choice([96, 97]), rng.choice(DINTS)]]


def il_block(rng: random.Random) -> list:
    ops = []
    for _ in range(rng.randint(1, 4)):
        ops += [["op", 137, rng.choice(DINTS)], ["op", rng.choice(ARITHMETIC), number(rng, False)],
                ["op", 142, rng.choice(DINTS)]]
        for _ in range(rng.randint(0, 6)):
            ops += il_step(rng)
    return ops


def project(rng: random.Random, rungs: int, shapes: random.Random | None = None) -> dict:
    labels = [{"id": 0, "type": 10, "name": "Start"}, {"id": 1, "type": 10, "name": "End"},
              {"id": 2, "type": 11, "name": "Sub"}, {"id": 3, "type": 29, "name": "MAIN"},
              {"id": 4, "type": 35, "name": "FBDMAIN"}, {"id": 5, "type": 10, "name": "Skip"}]
    body = [{"label": "Start", "ops": rung(rng)}]
    skip_from = rng.randint(1, max(1, rungs - 2))
    skip_to = rng.randint(skip_from + 1, rungs)
    edge = 1
    for n in range(1, rungs + 1):
        ops = rung(rng)
        if n == skip_from:
            ops = condition(rng, 1) + [["jump", "Skip"]]
        elif rng.random() < 0.1:
            ops = condition(rng, 1) + [["call", "Sub"]]
        entry = {"ops": ops}
        if n == skip_to:
            entry["label"] = "Skip"
        body.append(entry)
    # Network rungs from a generator of their own, so that the other rungs stay as they were.
    for _ in range(4 if shapes is not None else 0):
        body.append({"ops": network(shapes)})
    body.append({"label": "End"})
    body.append({"label": "Sub", "ops": rung(rng)})
    body.append({"ops": [["ret"]]})
    # Edge ids: unique per program.
    def number_edges(ops):
        nonlocal edge
        for op in ops:
            if op[0] in ("rise", "fall"):
                op[2] = edge
                edge += 1
            elif op[0] == "branch":
                for path in op[1:]:
                    number_edges(path)
    for r in body:
        number_edges(r.get("ops", []))
    return {
        "project": {"target": "Random logic", "second": "qzControl"},
        "solver": {"name": "Solver", "forces_enabled": 1},
        "variables": variables(rng),
        "labels": labels,
        "program": {"name": "Random", "cells": 8 + edge, "rungs": body},
        "il": {"il_labels": 0, "blocks": [{"label": "MAIN", "ops": il_block(rng)},
                                          {"label": "FBDMAIN", "ops": il_block(rng)}]},
    }


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out_dir")
    ap.add_argument("--count", type=int, default=20)
    ap.add_argument("--seed", type=int, default=41)
    ap.add_argument("--rungs", type=int, default=12)
    args = ap.parse_args(argv)
    out = Path(args.out_dir)
    out.mkdir(parents=True, exist_ok=True)
    for i in range(args.count):
        rng = random.Random(args.seed * 1000 + i)
        image = runfile.build(project(rng, args.rungs, random.Random(args.seed * 1000 + i + 500000)))
        runfile.write_project(image, out / f"p{i:03d}")
    (out / "names.txt").write_text("\n".join(NAMES) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
