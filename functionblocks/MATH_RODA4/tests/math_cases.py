"""Run files of the math library's ladder test: OUT_DIR/sin/qzControl.run, whose Start rung is
contact Power, SIN(Angle, Sine)."""

import argparse
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tools" / "runfile"))

import runfile  # noqa: E402

SIN = {
    "project": {"target": "Math case", "second": "qzControl"},
    "solver": {"name": "Solver"},
    "variables": [
        {"name": "Power", "type": "Bool", "init": 1},
        {"name": "Angle", "type": "DReal"},
        {"name": "Sine", "type": "DReal"},
    ],
    "labels": [{"id": 0, "type": 10, "name": "Start"}, {"id": 1, "type": 10, "name": "End"}],
    "program": {"name": "MathCase", "rungs": [
        {"label": "Start", "ops": [["contact", "Power"], ["cfb", 1, "MATH_RODA4", {"instr": "SIN"}, "Angle", "Sine"]]},
        {"label": "End"},
    ]},
}

if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir", type=Path)
    runfile.write_project(runfile.build(SIN), parser.parse_args().out_dir / "sin")
