"""Ready-made project descriptions.

minimal: only what every load needs: the 25 indexed system variables, a label table with the Start
         and End labels, a ladder section of the two (empty) rungs that carry them, the solver
         configuration, the project information and an empty driver registry.
demo:    a small but varied project: every variable type, one- and two-dimensional arrays,
         retentive and forced variables, optional system variables, performance variables, a
         structure with members, an id gap (the section ends with fewer records than its count), and
         the two variables that the demo HMI panel's Start button and fan-speed slider set, and the one
         that its script button counts up.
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
        # Set by the demo HMI panel's operator controls (its Start button and its fan-speed slider).
        {"name": "Start_Request", "type": "Bool"},
        {"name": "Fan_Speed", "type": "DInt"},
        {"name": "Spare", "type": "DInt", "id": 60, "init": 7, "extra_word": 3,
         "extra_text": "spare"},
        # The HMI's heartbeat (supervision stays off: KovVantorRestartEnabled is 0).
        {"name": "KovVantorRestartWatchdog", "type": "DInt"},
        # Counted up by the touch script of the demo HMI panel's script button.
        {"name": "Script_Presses", "type": "DInt"},
    ],
}

# The ladder demo: a first-scan rung, a seal-in start rung with a branch, a toggle with rising and falling
# edges, an output branch of three contacts, a call of a subroutine, the End rung, the subroutine, and
# MAIN and FBDMAIN instruction-list blocks. What each scan must give is in LADDER_EXPECTED.
LADDER = {
    "project": {"target": "Ladder demo", "second": "qzControl"},
    "solver": {"name": "Solver"},
    "variables": [
        {"name": "StartBtn", "type": "Bool", "init": 1},
        {"name": "StopBtn", "type": "Bool"},
        {"name": "Motor", "type": "Bool"},
        {"name": "Toggle", "type": "Bool"},
        {"name": "Lamp", "type": "Bool"},
        {"name": "FirstScan", "type": "Bool"},
        {"name": "FirstScans", "type": "DInt"},
        {"name": "Init", "type": "DInt"},
        {"name": "Rises", "type": "DInt"},
        {"name": "Falls", "type": "DInt"},
        {"name": "SubRuns", "type": "DInt"},
        {"name": "IlCount", "type": "DInt"},
        {"name": "FbdOut", "type": "DInt"},
    ],
    "labels": [{"id": 0, "type": 10, "name": "Start"}, {"id": 1, "type": 10, "name": "End"},
               {"id": 2, "type": 11, "name": "Tally"}, {"id": 3, "type": 29, "name": "MAIN"},
               {"id": 4, "type": 35, "name": "FBDMAIN"}],
    "program": {"name": "LadderDemo", "cells": 8, "rungs": [
        {"comment": "first scan only", "ops": [["set", "FirstScan"], ["op", 65, {"k": 100}, "Init"],
                                                ["op", 96, "FirstScans"]]},
        {"label": "Start", "comment": "seal-in",
         "ops": [["branch", [["contact", "StartBtn"]], [["contact", "Motor"]]], ["contact_not", "StopBtn"],
                 ["coil", "Motor"]]},
        {"ops": [["contact_not", "Toggle"], ["coil", "Toggle"]]},
        {"ops": [["rise", "Toggle", 1], ["op", 96, "Rises"]]},
        {"ops": [["fall", "Toggle", 2], ["op", 96, "Falls"]]},
        {"ops": [["branch", [["contact", "Toggle"]], [["contact", "FirstScan"], ["contact_not", "Motor"]]],
                 ["coil", "Lamp"]]},
        {"ops": [["call", "Tally"]]},
        {"label": "End"},
        {"label": "Tally", "ops": [["op", 56, "SubRuns", {"k": 1}, "SubRuns"], ["ret"]]},
    ]},
    "il": {"il_labels": 0, "blocks": [
        {"label": "MAIN", "ops": [["op", 137, "IlCount"], ["op", 56, {"k": 1}], ["op", 142, "IlCount"]]},
        {"label": "FBDMAIN", "ops": [["op", 137, "Rises"], ["op", 60, {"k": 10}], ["op", 142, "FbdOut"]]},
    ]},
}

# What the ladder demo must give after scans 1 to 5 (worked out from the program above): the first scan
# runs from the first rung, later scans from the Start rung; Toggle flips every scan, so Rises counts the
# odd scans and Falls the even ones; Lamp = Toggle or (FirstScan and not Motor) = Toggle; MAIN adds 1 to
# IlCount, FBDMAIN stores Rises x 10.
LADDER_EXPECTED = [
    {"FirstScan": 1, "FirstScans": 1, "Init": 100, "Motor": 1, "Toggle": 1, "Rises": 1, "Falls": 0,
     "Lamp": 1, "SubRuns": 1, "IlCount": 1, "FbdOut": 10},
    {"FirstScan": 1, "FirstScans": 1, "Init": 100, "Motor": 1, "Toggle": 0, "Rises": 1, "Falls": 1,
     "Lamp": 0, "SubRuns": 2, "IlCount": 2, "FbdOut": 10},
    {"FirstScan": 1, "FirstScans": 1, "Init": 100, "Motor": 1, "Toggle": 1, "Rises": 2, "Falls": 1,
     "Lamp": 1, "SubRuns": 3, "IlCount": 3, "FbdOut": 20},
    {"FirstScan": 1, "FirstScans": 1, "Init": 100, "Motor": 1, "Toggle": 0, "Rises": 2, "Falls": 2,
     "Lamp": 0, "SubRuns": 4, "IlCount": 4, "FbdOut": 20},
    {"FirstScan": 1, "FirstScans": 1, "Init": 100, "Motor": 1, "Toggle": 1, "Rises": 3, "Falls": 2,
     "Lamp": 1, "SubRuns": 5, "IlCount": 5, "FbdOut": 30},
]

# The controller's end-to-end project: a ladder program that counts every scan (Count) and moves the
# count (Copy), retentive variables of the kinds the retentive store keeps (Bools, a forced Bool, a
# DInt, a String, a Timer) beside a variable that is not retentive (Scratch), and one driver, the
# trace driver of the controller's tests, whose level-2 records are its script (one text command
# each, see controller()).
TRACE_DRIVER = "qzdrv_trace.dll"
TRACE_RECORD_SIZE = 64

CONTROLLER = {
    "project": {"target": "Controller test", "second": "qzControl"},
    # Start mode 1 (warm) where no retained start mode applies: the drivers' I/O is enabled. Forces are
    # enabled, so that the forced Bool is forced.
    "solver": {"name": "Solver", "start_mode": 1, "forces_enabled": 1},
    "variables": [
        {"name": "#TargetScan", "init": 10},
        {"name": "#WatchdogTime", "init": 500},
        {"name": "#SramStatus", "type": "DInt"},
        {"name": "Count", "type": "DInt", "retentive": True},
        {"name": "Copy", "type": "DInt"},
        {"name": "Flag1", "type": "Bool", "retentive": True},
        {"name": "Flag2", "type": "Bool", "retentive": True},
        {"name": "Flag3", "type": "Bool", "retentive": True, "init": 1},
        {"name": "Held", "type": "Bool", "retentive": True, "force": 1},
        {"name": "Setpoint", "type": "DInt", "retentive": True, "init": 100},
        {"name": "Label", "type": "String", "max_len": 20, "retentive": True, "init": "initial"},
        {"name": "Hold", "type": "Timer", "retentive": True, "init": {"PT": 250}},
        {"name": "Scratch", "type": "DInt", "init": 5},
    ],
    "labels": [{"id": 0, "type": 10, "name": "Start"}, {"id": 1, "type": 10, "name": "End"}],
    "program": {"name": "Controller", "rungs": [
        {"label": "Start", "comment": "count the scans", "ops": [["op", 96, "Count"]]},
        {"comment": "move the count", "ops": [["op", 65, "Count", "Copy"]]},
        {"label": "End"},
    ]},
    "drivers": [{"number": 1, "name": TRACE_DRIVER, "version": 3,
                 "records": [{"level": 0, "ref": {"none": True}, "data": "0800000001000000"}]}],
}


def trace_record(command: str) -> dict:
    """A level-2 record of the trace driver holding one command."""
    text = command.encode("ascii")
    if len(text) > TRACE_RECORD_SIZE - 5:
        raise ValueError(f"trace command too long ({len(text)} bytes, at most {TRACE_RECORD_SIZE - 5}): {command!r}")
    data = TRACE_RECORD_SIZE.to_bytes(4, "little") + text.ljust(TRACE_RECORD_SIZE - 4, b"\0")
    return {"level": 2, "ref": {"none": True}, "data": data.hex()}


def controller(trace: list[str] = (), copies: int = 0, inits: dict | None = None,
               driver: str = TRACE_DRIVER, bulk: int = 0) -> dict:
    """The controller project with a trace script, `copies` retentive DInts R0000... that a rung each
    sets to Count every scan, a retentive DInt array Bulk of `bulk` elements that a rung fills with
    Count every scan, changed initial values (name -> number or text) and another driver library
    name."""
    desc = copy.deepcopy(CONTROLLER)
    rungs = desc["program"]["rungs"]
    if bulk:
        desc["variables"].append({"name": "Bulk", "type": "DInt", "dims": [bulk], "retentive": True})
        rungs.insert(len(rungs) - 1, {"comment": "fill Bulk with the count",
                                      "ops": [["op", 101, "Count", {"k": 0}, {"k": bulk}, "Bulk"]]})
    for i in range(copies):
        name = f"R{i:04d}"
        desc["variables"].append({"name": name, "type": "DInt", "retentive": True})
        rungs.insert(len(rungs) - 1, {"ops": [["op", 65, "Count", name]]})
    for name, value in (inits or {}).items():
        for var in desc["variables"]:
            if var["name"] == name:
                var["init"] = value
                break
        else:
            raise ValueError(f"controller preset: no variable {name!r} to give an initial value")
    drv = desc["drivers"][0]
    drv["name"] = driver
    drv["records"].extend(trace_record(c) for c in trace)
    return desc



def _subroutine(label: str, ops: list) -> list:
    """A ladder subroutine: its labelled rung and an unconditional return rung."""
    return [{"label": label, "ops": ops}, {"ops": [["ret"]]}]


# The SFC demo: one chart (CHART1.SFC, enabled by Enable) whose first sequence has S1 (a pulse action
# adding 1 to Pulses and a continuous action driving the coil Run1), a divergence into S2 (a continuous
# action counting S2Scans) and the macro step M, a convergence of S2 and M into S3 (a pulse adding 10 to
# Pulses), and a transition back to S1 whose condition code counts Checks. M runs sequence 2: A1 (a
# continuous action counting A1Scans) and the final step A2. Every condition is Go. The trace it must give
# at #ScanTime 30, worked out by hand, is in control/logic/sfc/tests/sfc_chart_test.cpp.
SFC = {
    "project": {"target": "SFC demo", "second": "qzControl"},
    "solver": {"name": "Solver"},
    "variables": [
        {"name": "#TargetScan", "init": 20},
        {"name": "Enable", "type": "Bool", "init": 1},
        {"name": "Go", "type": "Bool", "init": 1},
        {"name": "S1", "type": "SfcStep"}, {"name": "S2", "type": "SfcStep"},
        {"name": "M", "type": "SfcStep"}, {"name": "S3", "type": "SfcStep"},
        {"name": "A1", "type": "SfcStep"}, {"name": "A2", "type": "SfcStep"},
        {"name": "Pulses", "type": "DInt"}, {"name": "Run1", "type": "Bool"},
        {"name": "S2Scans", "type": "DInt"}, {"name": "A1Scans", "type": "DInt"},
        {"name": "Checks", "type": "DInt"},
    ],
    "labels": [{"id": 0, "type": 10, "name": "Start"}, {"id": 1, "type": 10, "name": "End"},
               {"id": 2, "type": 11, "name": "PulseS1"}, {"id": 3, "type": 11, "name": "RunS1"},
               {"id": 4, "type": 11, "name": "CountS2"}, {"id": 5, "type": 11, "name": "PulseS3"},
               {"id": 6, "type": 11, "name": "CheckS3"}, {"id": 7, "type": 11, "name": "CountA1"}],
    "program": {"name": "SfcDemo", "rungs": [
        {"label": "Start"}, {"label": "End"},
        *_subroutine("PulseS1", [["op", 96, "Pulses"]]),
        *_subroutine("RunS1", [["coil", "Run1"]]),
        *_subroutine("CountS2", [["op", 96, "S2Scans"]]),
        *_subroutine("PulseS3", [["op", 56, "Pulses", {"k": 10}, "Pulses"]]),
        *_subroutine("CheckS3", [["op", 96, "Checks"]]),
        *_subroutine("CountA1", [["op", 96, "A1Scans"]]),
    ]},
    "charts": [{"file": "CHART1.SFC", "first": 0, "enable": "Enable", "revision": 1, "sequences": [
        {"id": 1,
         "steps": [{"var": "S1", "actions": [["PulseS1", "P"], ["RunS1", "N"]]},
                   {"var": "S2", "actions": [["CountS2", "N"]]},
                   {"var": "M", "kind": "macro", "sub": 2},
                   {"var": "S3", "actions": [["PulseS3", "P"]]}],
         "transitions": [{"from": ["S1"], "to": ["S2", "M"], "cond": "Go"},
                         {"from": ["S2", "M"], "to": ["S3"], "cond": "Go"},
                         {"from": ["S3"], "to": ["S1"], "cond": "Go", "code": "CheckS3"}]},
        {"id": 2,
         "steps": [{"var": "A1", "actions": [["CountA1", "N"]]}, {"var": "A2", "kind": "final"}],
         "transitions": [{"from": ["A1"], "to": ["A2"], "cond": "Go"}]},
    ]}],
}



# A run-file pair for run-mode stores: rms_old runs first, rms_new replaces it while it scans, rms_shrunk
# replaces rms_new with fewer ids. Kept ids: Count (25, counted by the ladder: +1 a scan in rms_old, +2
# in rms_new), 30 (a retentive DInt renamed from Total to Grand), Held (31, a retentive Bool forced only
# in rms_old), Label (32, a String whose initial text changes), Batch (33, a Structure whose member
# list grows from [34] to [34, 35]), Morph (36, a DInt retyped as DReal), Hold (40, a Timer whose preset
# changes from 250 to 900) and the SFC steps of two charts: CHART1 keeps its revision 1, CHART2 goes from
# revision 1 to 2. rms_new adds Fresh (50, initial value 4242) and FreshBool (51, forced on); rms_shrunk
# ends at id 46, so the ids from 47 up (Gone, the performance variable KovMaxScanTime, Fresh, FreshBool)
# are dropped.
def _rms_chart(file: str, revision: int, sequence: int, first: str, second: str, cond: str) -> dict:
    return {"file": file, "first": 0, "enable": "Enable", "revision": revision, "sequences": [
        {"id": sequence, "steps": [{"var": first}, {"var": second}],
         "transitions": [{"from": [first], "to": [second], "cond": cond}]}]}


def rms(version: str) -> dict:
    """One run file of the run-mode store pair: "old", "new" or "shrunk"."""
    new = version != "old"
    variables = [
        {"name": "#TargetScan", "init": 10},
        {"name": "#WatchdogTime", "init": 500},
        {"name": "#StandbySync", "id": 27, "type": "DInt", "init": 1},
        {"name": "Count", "id": 25, "type": "DInt", "retentive": True},
        {"name": "KovRMSSwitchLogicTime", "id": 28, "type": "DInt"},
        {"name": "KovRMSTotalTime", "id": 29, "type": "DInt"},
        {"name": "KovVantorRestartProcessId", "id": 26, "type": "String", "max_len": 20, "init": "4711"},
        {"name": "Grand" if new else "Total", "id": 30, "type": "DInt", "retentive": True, "init": 0 if new else 7},
        {"name": "Held", "id": 31, "type": "Bool", "retentive": True, **({} if new else {"force": 1})},
        {"name": "Label", "id": 32, "type": "String", "max_len": 20, "retentive": True,
         "init": "new text" if new else "old text"},
        {"name": "Batch", "id": 33, "type": "Structure", "members": [34, 35] if new else [34]},
        {"name": "Batch.Size", "id": 34, "type": "DInt", "init": 12},
        {"name": "Batch.Count", "id": 35, "type": "DInt", "init": 3},
        {"name": "Morph", "id": 36, "type": "DReal" if new else "DInt", "init": 5},
        {"name": "Hold", "id": 40, "type": "Timer", "retentive": True, "init": {"PT": 900 if new else 250}},
        {"name": "S1", "id": 41, "type": "SfcStep"}, {"name": "S2", "id": 42, "type": "SfcStep"},
        {"name": "T1", "id": 43, "type": "SfcStep"}, {"name": "T2", "id": 44, "type": "SfcStep"},
        {"name": "Go", "id": 45, "type": "Bool", "init": 1},
        {"name": "Enable", "id": 46, "type": "Bool", "init": 1},
    ]
    if version != "shrunk":
        variables += [{"name": "Gone", "id": 47, "type": "DInt", "init": 9},
                      {"name": "KovMaxScanTime", "id": 48, "type": "DInt"}]
    if version == "new":
        variables += [{"name": "Fresh", "id": 50, "type": "DInt", "init": 4242},
                      {"name": "FreshBool", "id": 51, "type": "Bool", "force": 1}]
    step = [["op", 56, "Count", {"k": 2}, "Count"]] if new else [["op", 96, "Count"]]
    return {
        "project": {"target": "Run-mode store " + version, "second": "qzControl"},
        "solver": {"name": "Solver", "start_mode": 1, "forces_enabled": 1},
        "variables": variables,
        "labels": [{"id": 0, "type": 10, "name": "Start"}, {"id": 1, "type": 10, "name": "End"}],
        "program": {"name": "Rms" + version.capitalize(), "rungs": [
            {"label": "Start", "comment": "count the scans", "ops": step},
            {"label": "End"},
        ]},
        "charts": [_rms_chart("CHART1.SFC", 1, 1, "S1", "S2", "Go"),
                   _rms_chart("CHART2.SFC", 2 if new else 1, 2, "T1", "T2", "Go")],
    }


PRESETS = {"minimal": MINIMAL, "demo": DEMO, "ladder": LADDER, "controller": CONTROLLER, "sfc": SFC,
           "rms_old": rms("old"), "rms_new": rms("new"), "rms_shrunk": rms("shrunk")}


def preset(name: str) -> dict:
    """A deep copy of a preset description, free to change."""
    try:
        return copy.deepcopy(PRESETS[name])
    except KeyError:
        raise KeyError(f"no preset {name!r} (presets: {', '.join(PRESETS)})") from None
