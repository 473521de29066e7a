"""Run files of the function-block benchmark.

    fb_bench_projects.py OUT_DIR [--seq]

OUT_DIR/calls/qzControl.run: one call each of PID (Loop, SP, PV, TB, CV; sample period 0, so that every
execution calculates), SIN (Angle, Sine) and, with --seq, SQO (Pos, Seq, Mask, Out); the rungs are true.
OUT_DIR/pid1000/qzControl.run: 1,000 PID calls, each on variables of its own (Loop0.., SP0.., ...), the
same tuning and configuration.
"""

import argparse
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "runfile"))

import runfile  # noqa: E402

LABELS = [{"id": 0, "type": 10, "name": "Start"}, {"id": 1, "type": 10, "name": "End"}]
PID_CONFIG = {"cv_high": 1000, "cv_low": 0, "integral_high": 900, "integral_low": 100, "sample_ms": 0,
              "range_high": 100, "range_low": 0}
# Gain 1.5, integral 30 repeats/min, derivative 0.01 min, deadband 2, bias 10, filter 50 ms; 10 elements.
LOOP = [0, 1500, 30000, 10, 2, 10, 50, 0, 0, 0]


def pid_variables(suffix: str) -> list:
    return [{"name": f"Loop{suffix}", "type": "DInt", "dims": [len(LOOP)], "init": LOOP},
            {"name": f"SP{suffix}", "type": "DInt", "init": 500}, {"name": f"PV{suffix}", "type": "DInt", "init": 420},
            {"name": f"TB{suffix}", "type": "DInt"}, {"name": f"CV{suffix}", "type": "DInt"}]


def pid_call(unit: int, suffix: str) -> list:
    return ["cfb", unit, "PID", {"instr": "PID", "config": PID_CONFIG},
            f"Loop{suffix}", f"SP{suffix}", f"PV{suffix}", f"TB{suffix}", f"CV{suffix}"]


def project(name: str, variables: list, rungs: list) -> dict:
    rungs = [dict(r) for r in rungs]
    rungs[0]["label"] = "Start"
    return {"project": {"target": name, "second": "qzControl"}, "solver": {"name": "Solver"},
            "variables": variables, "labels": LABELS,
            "program": {"name": name, "rungs": rungs + [{"label": "End"}]}}


def calls(seq: bool) -> dict:
    variables = [{"name": "Power", "type": "Bool", "init": 1}, *pid_variables(""),
                 {"name": "Angle", "type": "DReal", "init": 7.25}, {"name": "Sine", "type": "DReal"}]
    rungs = [{"ops": [["contact", "Power"], pid_call(1, "")]},
             {"ops": [["contact", "Power"], ["cfb", 2, "MATH_RODA4", {"instr": "SIN"}, "Angle", "Sine"]]}]
    if seq:
        variables += [{"name": "Pos", "type": "Counter", "init": {"CV": 2}},
                      {"name": "Seq", "type": "DInt", "dims": [8], "init": [1, 6, 4, -1, 16, 3, 9, 12]},
                      {"name": "Mask", "type": "DInt", "init": 0x00FF00FF}, {"name": "Out", "type": "DInt"}]
        rungs.append({"ops": [["contact", "Power"], ["cfb", 3, "SEQ", {"instr": "SQO"}, "Pos", "Seq", "Mask", "Out"]]})
    return project("Calls", variables, rungs)


def pid1000() -> dict:
    variables = [{"name": "Power", "type": "Bool", "init": 1}]
    rungs = []
    for i in range(1000):
        variables += pid_variables(str(i))
        rungs.append({"ops": [["contact", "Power"], pid_call(i + 1, str(i))]})
    return project("Pid1000", variables, rungs)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir", type=Path)
    parser.add_argument("--seq", action="store_true", help="the calls project calls SQO too")
    arguments = parser.parse_args()
    out = arguments.out_dir
    runfile.write_project(runfile.build(calls(arguments.seq)), out / "calls")
    runfile.write_project(runfile.build(pid1000()), out / "pid1000")
