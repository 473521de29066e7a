"""Instruction records of the ladder section (4) and of the instruction-list (".IL") image.

An instruction record is a u16 file opcode, a u16 operand count and the operand records; edge contacts
(13, 14) have a u16 (not used) and the u16 edge id before the count, function-block calls (95) the
function-block entry. Operand records start with a u16 that selects the form:

    variable id          u16 (< 0xFF00)
    0xFF01 element       record (array), record (index)
    0xFF02/03/04         bit/byte/word: record (DInt or DInt array), record (number)
    0xFF06 DInt const    i32
    0xFF07 DReal const   f64
    0xFF08 label         u16 label id
    0xFF0C 2-D element   record (array), u16 2, record (row), record (column)
    0xFF0D IL label      u16 IL label id

Branches: a parallel branch is written as 5 (branch start) x sub-opcode, the rest of the first
instruction of the first path, ..., 6 (next branch) x sub-opcode, the rest of the next path's first
instruction, ..., then 7 (branch end) with operand count 0; x is 0.

Description of one instruction (a list, first the kind):

    ["contact", V] ["contact_not", V] ["coil", V] ["coil_not", V] ["set", V] ["reset", V]
    ["rise", V, EDGE_ID] ["fall", V, EDGE_ID]
    ["branch", [INSTR...], [INSTR...], ...]      parallel paths (each path at least one instruction)
    ["jump", LABEL] ["call", LABEL] ["ret"]
    ["cfb", UNIT_ID, LIBRARY, TAIL, OPERAND...]  function-block call (95); TAIL is what the library's
                                                instruction reads after the library name, as hex or
                                                as {"instr", "config", "version"} built from named
                                                fields by the library's module (cfb_libraries.py)
    ["cfb_replace", UNIT_ID, LIBRARY, TAIL, OPERAND...]  the same with the replace flag set (the
                                                library's Replace runs when a run-mode edit carries
                                                the call over)
    ["op", OPCODE, OPERAND...]                   any instruction by its file opcode
    ["label", IL_LABEL_ID]                       IL blocks only: a label record (236)
    ["hex", HEX]                                 raw bytes

Operands: a variable name or id; {"k": N} DInt constant; {"r": X} DReal constant; {"label": NAME_OR_ID};
{"il_label": ID}; {"elem": [ARRAY, OPERAND]}; {"elem2": [ARRAY, ROW, COLUMN]}; {"bit"|"byte"|"word":
[V, OPERAND]}; {"raw": HEX}.
"""

from __future__ import annotations

import struct

import cfb_libraries
from model import DescriptionError
from rfstream import encode_text

CONTACT, CONTACT_NOT, EDGE_RISE, EDGE_FALL = 11, 12, 13, 14
COIL, COIL_NOT, COIL_SET, COIL_RESET = 15, 16, 17, 18
BRANCH_START, BRANCH_NEXT, BRANCH_END = 5, 6, 7
JUMP, CALL, RETURN, CFB = 8, 9, 10, 95
IL_LABEL = 236
SIMPLE = {"contact": CONTACT, "contact_not": CONTACT_NOT, "coil": COIL, "coil_not": COIL_NOT,
          "set": COIL_SET, "reset": COIL_RESET}


def u16(v: int) -> bytes:
    return struct.pack("<H", v)


class Encoder:
    """Encodes instructions against the variable and label names of a project."""

    def __init__(self, var_ids: dict[str, int], label_ids: dict[str, int], where: str):
        self.var_ids = var_ids
        self.label_ids = label_ids
        self.where = where

    def fail(self, text: str) -> DescriptionError:
        return DescriptionError(f"{self.where}: {text}")

    def var(self, v) -> int:
        if isinstance(v, int):
            return v
        if not isinstance(v, str) or v.lower() not in self.var_ids:
            raise self.fail(f"no variable named {v!r}")
        return self.var_ids[v.lower()]

    def label(self, v) -> int:
        if isinstance(v, int):
            return v
        if not isinstance(v, str) or v.lower() not in self.label_ids:
            raise self.fail(f"no label named {v!r}")
        return self.label_ids[v.lower()]

    def operand(self, o) -> bytes:
        if isinstance(o, (str, int)) and not isinstance(o, bool):
            return u16(self.var(o))
        if not isinstance(o, dict) or len(o) != 1:
            raise self.fail(f"operand {o!r} is not a variable or a one-key object")
        (kind, val), = o.items()
        if kind == "k":
            return u16(0xFF06) + struct.pack("<i", val)
        if kind == "r":
            return u16(0xFF07) + struct.pack("<d", float(val))
        if kind == "label":
            return u16(0xFF08) + u16(self.label(val))
        if kind == "il_label":
            return u16(0xFF0D) + u16(val)
        if kind == "elem":
            return u16(0xFF01) + self.operand(val[0]) + self.operand(val[1])
        if kind == "elem2":
            return u16(0xFF0C) + self.operand(val[0]) + u16(2) + self.operand(val[1]) + self.operand(val[2])
        if kind in ("bit", "byte", "word"):
            form = {"bit": 0xFF02, "byte": 0xFF03, "word": 0xFF04}[kind]
            return u16(form) + self.operand(val[0]) + self.operand(val[1])
        if kind == "raw":
            return bytes.fromhex(val)
        raise self.fail(f"operand kind {kind!r} is none of k, r, label, il_label, elem, elem2, bit, byte, word, raw")

    def operands(self, ops) -> bytes:
        return u16(len(ops)) + b"".join(self.operand(o) for o in ops)

    def split(self, instr) -> tuple[int, bytes]:
        """(file opcode, the bytes that follow it) of one instruction."""
        if not isinstance(instr, list) or not instr:
            raise self.fail(f"instruction {instr!r} is not a non-empty list")
        kind, args = instr[0], instr[1:]
        if kind in SIMPLE:
            return SIMPLE[kind], self.operands(args)
        if kind in ("rise", "fall"):
            if len(args) != 2:
                raise self.fail(f"{kind} needs a variable and an edge id")
            return (EDGE_RISE if kind == "rise" else EDGE_FALL), u16(0) + u16(args[1]) + self.operands(args[:1])
        if kind in ("jump", "call"):
            return (JUMP if kind == "jump" else CALL), self.operands([{"label": args[0]}])
        if kind == "ret":
            return RETURN, u16(0)
        if kind in ("cfb", "cfb_replace"):
            unit, library, tail = args[0], args[1], args[2]
            if isinstance(tail, dict):
                tail_bytes = cfb_libraries.entry_tail(library, tail, self.fail)
            else:
                tail_bytes = bytes.fromhex(tail)
            entry = u16(1 if kind == "cfb_replace" else 0) + u16(unit) + encode_text(library) + tail_bytes
            return CFB, entry + self.operands(args[3:])
        if kind == "op":
            return args[0], self.operands(args[1:])
        if kind == "label":
            return IL_LABEL, u16(args[0])
        raise self.fail(f"instruction kind {kind!r} is unknown")

    def instruction(self, instr) -> bytes:
        if isinstance(instr, list) and instr and instr[0] == "hex":
            return bytes.fromhex(instr[1])
        if isinstance(instr, list) and instr and instr[0] == "branch":
            paths = instr[1:]
            if len(paths) < 2 or any(not isinstance(p, list) or not p for p in paths):
                raise self.fail("a branch needs two or more non-empty paths")
            out = b""
            for n, path in enumerate(paths):
                opcode, rest = self.split(path[0])
                out += u16(BRANCH_START if n == 0 else BRANCH_NEXT) + u16(0) + u16(opcode) + rest
                out += b"".join(self.instruction(i) for i in path[1:])
            return out + u16(BRANCH_END) + u16(0)
        opcode, rest = self.split(instr)
        return u16(opcode) + rest

    def code(self, instrs) -> bytes:
        return b"".join(self.instruction(i) for i in instrs)


# The ".IL" image.
IL_START, IL_END, IL_VERSION = 0xFF14, 0xFF15, 1
BLOCK_START, BLOCK_END = 0xFF16, 0xFF17
IL_FILE_NAME = "qzControl.IL"
