"""The PID step-response cases: a run file per case whose ladder calls PID, and the scan-by-scan script
with what the model (tools/fbref/pid_model.py) says each scan must give, or, for the cases of
pid_hand_cases.py, what was worked out by hand.

    pid_cases.py OUT_DIR        OUT_DIR/cases.txt (one case name a line), OUT_DIR/<case>/qzControl.run
                                and OUT_DIR/<case>/script.txt

Each project has the Bool Power (the rung's contact), the DINTs SP, PV, TB and CV and the control block
Loop; the Start rung is: contact Power, PID(Loop, SP, PV, TB, CV). A script line is one scan:

    scan MS set NAME=VALUE... expect NAME=VALUE...

MS is #ScanTime for that scan (the test adds 1 to #ScanCount before each scan); "Loop.3" is element 3. The
test sets the values, scans, and compares what it reads back.
"""

from __future__ import annotations

import argparse

import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[2]
sys.path.insert(0, str(ROOT / "tools" / "runfile"))
sys.path.insert(0, str(ROOT / "tools" / "fbref"))

import runfile  # noqa: E402
from pid_model import Pid  # noqa: E402
from pid_hand_cases import CASES as HAND_CASES, expected_block  # noqa: E402

CONFIG_FIELDS = ("reverse", "cv_high", "cv_low", "integral_high", "integral_low", "sample_ms", "range_high",
                 "range_low")


def project(config: dict, block: list) -> dict:
    return {
        "project": {"target": "PID case", "second": "qzControl"},
        "solver": {"name": "Solver"},
        "variables": [
            {"name": "Power", "type": "Bool"},
            {"name": "SP", "type": "DInt"}, {"name": "PV", "type": "DInt"},
            {"name": "TB", "type": "DInt"}, {"name": "CV", "type": "DInt"},
            {"name": "Loop", "type": "DInt", "dims": [len(block)], "init": block},
        ],
        "labels": [{"id": 0, "type": 10, "name": "Start"}, {"id": 1, "type": 10, "name": "End"}],
        "program": {"name": "PidCase", "rungs": [
            {"label": "Start", "ops": [["contact", "Power"],
                                       ["cfb", 1, "PID", {"instr": "PID", "config": config},
                                        "Loop", "SP", "PV", "TB", "CV"]]},
            {"label": "End"},
        ]},
    }


class Case:
    """Runs the model alongside the script it writes."""

    def __init__(self, name: str, config: dict, block: list):
        self.name, self.config, self.block = name, config, list(block)
        kw = {"period_ms": config.get("sample_ms", 100), "cv_high": config.get("cv_high", 100),
              "cv_low": config.get("cv_low", 0), "integral_high": config.get("integral_high", 100),
              "integral_low": config.get("integral_low", 0), "reverse": bool(config.get("reverse", 0)),
              "range_high": config.get("range_high", 100), "range_low": config.get("range_low", 0)}
        self.pid = Pid(**kw)
        self.pid.start(0)
        self.scans = 0
        self.values = {"Power": 0, "SP": 0, "PV": 0, "TB": 0}
        self.lines = []
        self.desc = project(config, block)

    def scan(self, ms: int, **changes) -> int:
        """One scan with the changes made before it; returns CV. Loop elements as L1=... (set by the
        control program or the operator between scans)."""
        for key, value in changes.items():
            if element_of(key) is not None:
                self.block[element_of(key)] = value
            else:
                self.values[key] = value
        self.scans += 1
        v = self.values
        cv = self.pid.execute(v["Power"], self.block, v["SP"], v["PV"], v["TB"], self.scans, ms)
        self.lines.append(script_line(ms, changes, cv, self.block))
        return cv

    def write(self, out: Path) -> None:
        folder = out / self.name
        runfile.write_project(runfile.build(self.desc), folder)
        (folder / "script.txt").write_text("\n".join(self.lines) + "\n")


def element_of(key: str):
    """The control-block element that a change L<n> names, or None."""
    return int(key[1:]) if key.startswith("L") and key[1:].isdigit() else None


def script_line(ms: int, changes: dict, cv: int, block: list) -> str:
    sets = [f"Loop.{element_of(k)}={v}" if element_of(k) is not None else f"{k}={v}" for k, v in changes.items()]
    expect = [f"CV={cv}"] + [f"Loop.{i}={x}" for i, x in enumerate(block)]
    return f"scan {ms} set {' '.join(sets)} expect {' '.join(expect)}".replace("set  ", "set ")


class HandCase:
    """A case of pid_hand_cases.py: its script expects the hand-worked values, not the model's."""

    def __init__(self, name: str, config: dict, block: list, scans: list):
        self.name, self.desc = name, project(config, block)
        self.lines = [script_line(ms, sets, cv, expected_block(block, row)) for ms, sets, cv, row in scans]

    write = Case.write


def block(gain=1000, reset=0, rate=0, deadband=0, bias=0, filt=0, size=10):
    b = [0, gain, reset, rate, deadband, bias, filt]
    return b + [0] * (size - len(b))


def first_order(case: Case, scans: int, ms: int, tau: int, **first) -> None:
    """A closed loop on the process PV += (CV - PV) / tau (integer division toward zero)."""
    cv = case.scan(ms, **first)
    for _ in range(scans - 1):
        pv = case.values["PV"]
        step = cv - pv
        pv += abs(step) // tau * (1 if step >= 0 else -1)
        cv = case.scan(ms, PV=pv)


def cases() -> list[Case]:
    out = []

    # A PI loop on a first-order process: the first calculation (proportional term plus bias only), scans
    # below the sample period that calculate nothing, the integral pulling PV onto SP.
    c = Case("step_response", {"cv_high": 1000, "cv_low": 0, "integral_high": 1000, "integral_low": 0,
                               "sample_ms": 100}, block(gain=1500, reset=60000, bias=5))
    first_order(c, 120, 20, 4, Power=1, SP=400, PV=0)
    out.append(c)

    # Deadband: the error creeps towards 0, crosses it inside the band (entered: P 0, bit 2), stays, and
    # leaves only when |error| exceeds the band.
    c = Case("deadband", {"cv_high": 1000, "cv_low": -1000, "integral_high": 1000, "integral_low": -1000,
                          "sample_ms": 50}, block(gain=2000, reset=30000, deadband=3))
    c.scan(50, Power=1, SP=100, PV=90)
    for pv in (95, 98, 99, 101, 102, 99, 97, 96, 103, 104, 100, 94, 92, 101):
        c.scan(50, PV=pv)
    out.append(c)

    # Anti-windup: SP out of reach drives CV to the high limit; at or above the integration upper bound
    # positive increments are held (bit 5), negative ones are added once SP comes back; the same at the
    # lower bound.
    c = Case("anti_windup", {"cv_high": 200, "cv_low": -200, "integral_high": 150, "integral_low": -150,
                             "sample_ms": 100}, block(gain=500, reset=120000))
    c.scan(100, Power=1, SP=1000, PV=0)
    for _ in range(8):
        c.scan(100)
    for _ in range(6):
        c.scan(100, SP=-1000)
    for _ in range(6):
        c.scan(100, SP=0)
    out.append(c)

    # The filtered derivative: a derivative time and a filter time constant; PV steps; the remembered error
    # is limited to the range (high - low = 40).
    c = Case("filtered_derivative", {"cv_high": 100000, "cv_low": -100000, "integral_high": 100000,
                                     "integral_low": -100000, "sample_ms": 100, "range_high": 50,
                                     "range_low": 10}, block(gain=1000, rate=500, filt=300))
    c.scan(100, Power=1, SP=0, PV=0)
    for pv in (0, 30, 30, 30, 60, 60, -20, -20, -20, -20, 0, 0):
        c.scan(100, PV=pv)
    # Without a filter the step is the error's change.
    c.scan(100, L6=0)
    c.scan(100, PV=25)
    c.scan(100, PV=25)
    out.append(c)

    # Tracking: the rung falls between sample periods (one closing calculation at once, CV = clamped TB,
    # bits 2 to 5 cleared), TB beyond the limits, and the integral moved so that the output continues
    # from TB when the rung is true again.
    c = Case("tracking_edge", {"cv_high": 500, "cv_low": 0, "integral_high": 500, "integral_low": 0,
                               "sample_ms": 100}, block(gain=1000, reset=60000))
    c.scan(20, Power=1, SP=300, PV=100, TB=250)
    for _ in range(7):
        c.scan(20)
    c.scan(20, Power=0)
    for _ in range(6):
        c.scan(20)
    c.scan(20, TB=900)
    for _ in range(5):
        c.scan(20)
    c.scan(20, TB=-40)
    for _ in range(5):
        c.scan(20)
    c.scan(20, Power=1, TB=250)
    for _ in range(10):
        c.scan(20)
    out.append(c)

    # Truncation toward zero: an output of 0.9 gives 0, -0.9 gives 0 (within limits -100..100), and
    # with limits 0..100 -0.9 is below the low limit.
    c = Case("truncation", {"cv_high": 100, "cv_low": -100, "integral_high": 100, "integral_low": -100,
                            "sample_ms": 10}, block(gain=9))
    c.scan(10, Power=1, SP=100, PV=0)
    c.scan(10, SP=-100)
    c.scan(10, SP=190)
    c.scan(10, SP=-190)
    out.append(c)
    c = Case("truncation_low_limit", {"cv_high": 100, "cv_low": 0, "sample_ms": 10, "reverse": 1},
             block(gain=9))
    c.scan(10, Power=1, SP=100, PV=0)
    c.scan(10, PV=190)
    out.append(c)

    # Element 2 = 0: the integral sum is cleared on every calculation and tracking adds nothing to it.
    c = Case("no_integral", {"cv_high": 1000, "cv_low": 0, "integral_high": 1000, "integral_low": 0,
                             "sample_ms": 100}, block(gain=1000, reset=0, bias=10))
    c.scan(100, Power=1, SP=200, PV=50, TB=20)
    c.scan(100)
    c.scan(100, Power=0)
    c.scan(100)
    c.scan(100, Power=1)
    c.scan(100, PV=150)
    out.append(c)

    # A control block of exactly 7 elements: the terms are never written.
    c = Case("block_of_7", {"cv_high": 1000, "cv_low": 0, "integral_high": 1000, "integral_low": 0,
                            "sample_ms": 50}, block(gain=1200, reset=40000, rate=100, size=7))
    first_order(c, 40, 25, 3, Power=1, SP=300, PV=0)
    out.append(c)

    # The rung false from the start: the first calculation tracks TB.
    c = Case("false_at_start", {"cv_high": 100, "cv_low": 0, "integral_high": 100, "integral_low": 0,
                                "sample_ms": 100}, block(gain=1000, reset=60000))
    c.scan(30, SP=60, PV=20, TB=140)
    c.scan(30)
    c.scan(30, Power=1)
    for _ in range(6):
        c.scan(30)
    out.append(c)

    # Wide operands: SP - PV beyond the DINT range, and a minute's time-error product beyond 32 bits.
    c = Case("wide_error", {"cv_high": 10000000, "cv_low": -10000000, "integral_high": 10000000,
                            "integral_low": -10000000, "sample_ms": 1000, "range_high": 2000000000,
                            "range_low": -2000000000}, block(gain=1, rate=0))
    c.scan(1000, Power=1, SP=2000000000, PV=-2000000000)
    c.scan(1000)
    c.scan(1000, SP=-2000000000, PV=2000000000)
    # A proportional term beyond the DINT range reaches element 7 saturated.
    c.scan(1000, SP=2000000000, PV=-2000000000, L1=2000000)
    out.append(c)
    c = Case("long_period", {"cv_high": 10000000, "cv_low": -10000000, "integral_high": 10000000,
                             "integral_low": -10000000, "sample_ms": 60000}, block(gain=1000, reset=1000))
    c.scan(60000, Power=1, SP=100000, PV=0)
    for _ in range(3):
        c.scan(60000)
    out.append(c)

    # The hand-worked cases (pid_hand_cases.py).
    out.extend(HandCase(*case) for case in HAND_CASES)
    return out


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir", type=Path)
    out = parser.parse_args(argv[1:]).out_dir
    out.mkdir(parents=True, exist_ok=True)
    names = []
    for case in cases():
        case.write(out)
        names.append(case.name)
    (out / "cases.txt").write_text("\n".join(names) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
