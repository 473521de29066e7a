"""The table of a message block's exchanges and the run-file project it is played on (read by
exchange_script.cpp), shared by the exchange scripts of the message-block libraries.

    case NAME ENABLE_VARIABLE
    init ASSIGNMENTS                 (optional, before the first scan)
    step POWER WRITES EXPECT...
        WRITES  "-" or VAR=V;VAR[I]=V,V,...   (what the driver writes into the control block)
        EXPECT  VAR=V or VAR[I]=V,V,...        (values after the scan)

A case object has `name`, `steps` (its "step" lines), `init` (assignment texts), `variables()` (the
project's variable entries) and `rung(unit)` (its ladder rung).
"""

import json
from pathlib import Path


def fmt(values):
    return ",".join(str(v) for v in values)


def dint(v):
    """A 32-bit pattern as the DINT that holds it."""
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= 1 << 31 else v


def assignment(var, index, values):
    return f"{var}{'' if index is None else f'[{index}]'}={fmt(values)}"


def step_line(power, writes, expects):
    """writes and expects: (variable, element index or None, values); writes without values are dropped."""
    w = ";".join(assignment(*x) for x in writes if x[2]) or "-"
    return f"step {power} {w} {' '.join(assignment(*x) for x in expects)}".rstrip()


def write(out_dir, target, cases, configs):
    """project.json, exchanges.txt and configs.txt ("NAME HEX" lines of the configurations given)."""
    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    variables, rungs, lines = [], [], []
    for unit, case in enumerate(cases, start=1):
        variables += case.variables()
        rungs.append(case.rung(unit))
        lines.append(f"case {case.name} {case.name}_EN")
        lines += [f"init {a}" for a in case.init]
        lines += case.steps
    rungs[0]["label"] = "Start"
    rungs.append({"label": "End"})
    project = {"project": {"target": target, "second": "qzControl"}, "solver": {"name": "Solver"},
               "variables": variables,
               "labels": [{"id": 0, "type": 10, "name": "Start"}, {"id": 1, "type": 10, "name": "End"}],
               "program": {"name": target, "cells": 4, "rungs": rungs}}
    (out_dir / "project.json").write_text(json.dumps(project, indent=1))
    (out_dir / "exchanges.txt").write_text("\n".join(lines) + "\n")
    (out_dir / "configs.txt").write_text("".join(f"{n} {b.hex()}\n" for n, b in configs.items()))
