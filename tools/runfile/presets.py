"""Ready-made project descriptions.

minimal: only what every load needs: the 25 indexed system variables, a label table with the Start
         and End labels, a ladder section of the two (empty) rungs that carry them, the solver
         configuration, the project information and an empty driver registry.
demo:    a small but varied project: every variable type, one- and two-dimensional arrays,
         retentive and forced variables, optional system variables, performance variables, a
         structure with members, an id gap (the section ends with fewer records than its count).
"""

from __future__ import annotations

import copy

MINIMAL = {
    "project": {"target": "Minimal", "second": "qzControl"},
    "solver": {"name": "Solver"},
    "variables": [],
}

DEMO = {
    "project": {"target": "Demo Panel", "second": "qzControl demo", "third": "", "publish": 1},
    "solver": {"name": "Demo solver", "start_mode": 0, "forces_enabled": 1, "force_cold": 0},
    "program": {"name": "Demo"},
    "variables": [
        {"name": "#TargetScan", "init": 20},
        {"name": "#Platform", "type": "DInt", "id": 29},
        {"name": "Run", "type": "Bool", "init": 1},
        {"name": "Pump", "type": "Bool", "force": 1},
        {"name": "Alarm", "type": "Bool", "retentive": True},
        {"name": "Speed", "type": "DInt", "init": 1500, "retentive": True, "attribute": 2},
        {"name": "Offset", "type": "DInt", "init": -42},
        {"name": "Ratio", "type": "DReal", "init": 0.75},
        {"name": "Total", "type": "DReal", "init": 12345.5, "retentive": True},
        {"name": "Valves", "type": "Bool", "dims": [8], "init": [1, 0, 1], "force": {"2": 0, "5": 1}},
        {"name": "Flags", "type": "Bool", "dims": [2, 3], "retentive": True},
        {"name": "Levels", "type": "DInt", "dims": [12], "init": [10, 20, 30]},
        {"name": "Matrix", "type": "DInt", "dims": [3, 4],
         "init": [[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12]]},
        {"name": "Temps", "type": "DReal", "dims": [4], "init": [20.5, 21.0, -3.25]},
        {"name": "Grid", "type": "DReal", "dims": [2, 2], "init": [[0.5, 1.5], [2.5, 3.5]],
         "retentive": True},
        {"name": "Delay", "type": "Timer", "init": {"PT": 5000}},
        {"name": "Hold", "type": "Timer", "init": {"PT": 250, "Q": 1}, "retentive": True},
        {"name": "Parts", "type": "Counter", "init": {"PV": 100, "CV": 7}, "retentive": True},
        {"name": "Started", "type": "DateTime",
         "init": {"YR": 2024, "MO": 2, "DAY": 29, "HR": 13, "MIN": 45, "SEC": 30, "MS": 250}},
        {"name": "Shift", "type": "Time", "init": {"HR": 8}},
        {"name": "Fill", "type": "SfcStep", "init": {"X": 1, "T": {"SEC": 3, "MS": 500}}},
        {"name": "Message", "type": "String", "max_len": 32, "init": "Pumpe läuft", "retentive": True},
        {"name": "Note", "type": "String", "init": "no maximum length"},
        {"name": "Batch.Size", "type": "DInt", "init": 50},
        {"name": "Batch.Mode", "type": "Bool"},
        {"name": "Batch", "type": "Structure", "members": ["Batch.Size", "Batch.Mode"]},
        {"name": "#CurrentTime", "type": "DateTime"},
        {"name": "#ALW_ON", "type": "Bool", "init": 1},
        {"name": "KovScanTime", "type": "DInt"},
        {"name": "KovMaxScanTime", "type": "DInt"},
        {"name": "KovReadTime", "type": "DInt"},
        {"name": "KovVantorRestartEnabled", "type": "Bool"},
        {"name": "KovVantorRestartProcessId", "type": "String", "max_len": 16},
        {"name": "Spare", "type": "DInt", "id": 60, "init": 7, "extra_word": 3,
         "extra_text": "spare"},
    ],
}

PRESETS = {"minimal": MINIMAL, "demo": DEMO}


def preset(name: str) -> dict:
    """A deep copy of a preset description, free to change."""
    try:
        return copy.deepcopy(PRESETS[name])
    except KeyError:
        raise KeyError(f"no preset {name!r} (presets: {', '.join(PRESETS)})") from None
