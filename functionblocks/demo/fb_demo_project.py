"""The function-block demo project: a ladder program that runs a PID loop on a first-order process, a sine,
a sequencer and an integer-to-bits block, all from the function-block libraries in build/bin/cfb.

    fb_demo_project.py OUT_DIR      writes OUT_DIR/qzControl.run

Every scan (target scan 20 ms):
  - the process, in ladder arithmetic: PV := PV + (CV - PV) / 8 (a first-order lag of about 8 scans);
  - PID(Loop, SP, PV, TB, CV): gain 1.5, 180 repeats a minute, sample period 100 ms, CV 0 .. 1000;
  - Angle := Angle + 0.05 and SIN(Angle, Sine);
  - SQO(Pos, Seq, AllBits, StepOut) on the rising edges of bit 4 of #ScanCount (every 32 scans): StepOut
    walks 1, 2, 4, 8 and back to 1 (Pos.CV 1, 2, 3, 4);
  - ITOD(StepOut, Lamps): the step as four lamps.
SP starts at 0; write it (ipcq local write SP=600) and PV rises to it within a few seconds and settles on
it, while CV settles at the steady output that holds it there: 605 for 600 (the process's integer step
(CV - PV) / 8 is 0 once CV - PV < 8, so PID's error, and with it CV's change, ends a few counts above).
"""

import argparse
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "runfile"))

import runfile  # noqa: E402

PID_CONFIG = {"cv_high": 1000, "cv_low": 0, "integral_high": 1000, "integral_low": 0, "sample_ms": 100,
              "range_high": 1000, "range_low": 0}

DEMO = {
    "project": {"target": "Function-block demo", "second": "qzControl"},
    "solver": {"name": "Solver"},
    "variables": [
        {"name": "#TargetScan", "init": 20},
        {"name": "SP", "type": "DInt"}, {"name": "PV", "type": "DInt"},
        {"name": "TB", "type": "DInt"}, {"name": "CV", "type": "DInt"},
        {"name": "Loop", "type": "DInt", "dims": [10], "init": [0, 1500, 180000, 0, 0, 0, 0]},
        {"name": "Gap", "type": "DInt"}, {"name": "Move", "type": "DInt"},
        {"name": "Angle", "type": "DReal"}, {"name": "Sine", "type": "DReal"},
        {"name": "Pos", "type": "Counter"},
        {"name": "Seq", "type": "DInt", "dims": [5], "init": [0, 1, 2, 4, 8]},
        {"name": "AllBits", "type": "DInt", "init": -1},
        {"name": "StepOut", "type": "DInt"}, {"name": "StepDone", "type": "Bool"},
        {"name": "Lamps", "type": "Bool", "dims": [4]},
    ],
    "labels": [{"id": 0, "type": 10, "name": "Start"}, {"id": 1, "type": 10, "name": "End"}],
    "program": {"name": "FbDemo", "rungs": [
        {"label": "Start", "comment": "the process: PV := PV + (CV - PV) / 8",
         "ops": [["op", 58, "CV", "PV", "Gap"], ["op", 62, "Gap", {"k": 8}, "Move"], ["op", 56, "PV", "Move", "PV"]]},
        {"comment": "the loop",
         "ops": [["cfb", 1, "PID", {"instr": "PID", "config": PID_CONFIG}, "Loop", "SP", "PV", "TB", "CV"]]},
        {"comment": "a sine", "ops": [["op", 56, "Angle", {"r": 0.05}, "Angle"],
                                      ["cfb", 2, "MATH_RODA4", {"instr": "SIN"}, "Angle", "Sine"]]},
        {"comment": "the sequencer steps on bit 4 of the scan count",
         "ops": [["contact", {"bit": ["#ScanCount", {"k": 4}]}],
                 ["cfb", 3, "SEQ", {"instr": "SQO"}, "Pos", "Seq", "AllBits", "StepOut"], ["coil", "StepDone"]]},
        {"comment": "the step as lamps", "ops": [["cfb", 4, "Bitpack", {"instr": "ITOD"}, "StepOut", "Lamps"]]},
        {"label": "End"},
    ]},
}

if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir", type=Path)
    runfile.write_project(runfile.build(DEMO), parser.parse_args().out_dir)
