"""SFC chart files and the build list "BUILD.INC" that names them, written beside the run file.

BUILD.INC has one line per chart, "%s %d, %d, %d": the file name followed by a comma, a number the
runtime does not use, the id of the chart's enable variable and the chart's revision, for example
"CHART1.SFC, 0, 57, 1".

Chart file (little-endian):

    u16 0xFFA0 start, u16 version 1, u16 sequence count, the sequences, u16 0xFFA1 end
    sequence:   u16 0xFFA2, u32 id, u16 step count, the steps (the first is the initial step),
                u16 transition count, the transitions, u16 0xFFA3
    step:       u16 step id (the id of its SfcStep variable), u16 action count,
                action count x {u16 label id, u16 qualifier (0 continuous, other values pulse)},
                u16 kind (1 macro, 3 final, other values ordinary), u32 sub-sequence id (kind 1 only)
    transition: u16 n, n x u16 preceding step ids, u16 m, m x u16 following step ids,
                u16 condition variable id, u16 element index, u32 condition-code label id (0: none)

Description of a chart (an entry of the project's "charts" list):

    {"file": "CHART1.SFC", "first": 0, "enable": VAR, "revision": 1,
     "sequences": [{"id": 1,
                    "steps": [{"var": STEP_VAR, "actions": [[LABEL, "N"|"P"|QUALIFIER], ...],
                               "kind": "macro"|"final"|NUMBER, "sub": SEQUENCE_ID}, ...],
                    "transitions": [{"from": [STEP_VAR, ...], "to": [STEP_VAR, ...],
                                     "cond": VAR | [VAR, ELEMENT], "code": LABEL}, ...]}]}

Variables and labels by name or id. "enable" may be a number (-1: none). For negative fixtures:
"version", "start", "end" (tokens), "seq_start", "seq_end" per sequence, "step_ids" raw numbers in
"from"/"to" (any number is written as it is), "missing": true (listed, not written), "directory": true
(a folder in place of the file), "raw": HEX (the file's bytes as given).
"""

from __future__ import annotations

import struct

from logic import Encoder
from model import DescriptionError

CHART_START, CHART_END, SEQ_START, SEQ_END, CHART_VERSION = 0xFFA0, 0xFFA1, 0xFFA2, 0xFFA3, 1
MACRO, FINAL = 1, 3
BUILD_LIST = "BUILD.INC"
KINDS = {"macro": MACRO, "final": FINAL, "step": 0}
QUALIFIERS = {"N": 0, "P": 1}


class ChartEncoder(Encoder):
    """Encodes charts against the variable and label names of a project."""

    def step(self, s: dict) -> bytes:
        actions = s.get("actions", [])
        out = struct.pack("<HH", self.var(s["var"]), len(actions))
        for label, qualifier in actions:
            q = QUALIFIERS[qualifier] if isinstance(qualifier, str) else qualifier
            out += struct.pack("<HH", self.label(label), q)
        kind = s.get("kind", 0)
        kind = KINDS[kind] if isinstance(kind, str) else kind
        out += struct.pack("<H", kind)
        if kind == MACRO:
            out += struct.pack("<I", s.get("sub", 0))
        return out

    def transition(self, t: dict) -> bytes:
        out = b""
        for side in ("from", "to"):
            ids = [self.var(x) for x in t[side]]
            out += struct.pack("<H", len(ids)) + b"".join(struct.pack("<H", i) for i in ids)
        cond = t.get("cond")
        var, element = (cond if isinstance(cond, list) else [cond, 0])
        out += struct.pack("<HH", self.var(var), element)
        code = t.get("code")
        out += struct.pack("<I", 0 if code is None else self.label(code))
        return out

    def sequence(self, q: dict) -> bytes:
        steps = q.get("steps", [])
        transitions = q.get("transitions", [])
        out = struct.pack("<HIH", q.get("seq_start", SEQ_START), q["id"], len(steps))
        out += b"".join(self.step(s) for s in steps)
        out += struct.pack("<H", len(transitions)) + b"".join(self.transition(t) for t in transitions)
        return out + struct.pack("<H", q.get("seq_end", SEQ_END))

    def chart(self, c: dict) -> bytes:
        if "raw" in c:
            return bytes.fromhex(c["raw"])
        seqs = c.get("sequences", [])
        out = struct.pack("<HHH", c.get("start", CHART_START), c.get("version", CHART_VERSION), len(seqs))
        out += b"".join(self.sequence(q) for q in seqs)
        return out + struct.pack("<H", c.get("end", CHART_END))


def build(charts: list[dict], var_ids: dict[str, int], label_ids: dict[str, int]) -> tuple[str, list]:
    """The build list's text and the chart files [(name, bytes or None for a missing file, is_dir)]."""
    lines, files = [], []
    for n, c in enumerate(charts):
        if not isinstance(c, dict) or "file" not in c:
            raise DescriptionError(f"chart {n}: needs the key file")
        enc = ChartEncoder(var_ids, label_ids, f"chart {c['file']}")
        enable = c.get("enable", -1)
        enable_id = enable if isinstance(enable, int) else enc.var(enable)
        lines.append(f"{c['file']}, {c.get('first', 0)}, {enable_id}, {c.get('revision', 1)}\n")
        if c.get("missing"):
            files.append((c["file"], None, False))
        elif c.get("directory"):
            files.append((c["file"], None, True))
        else:
            files.append((c["file"], enc.chart(c), False))
    return "".join(lines), files
