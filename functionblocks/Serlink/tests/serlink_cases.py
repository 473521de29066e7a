"""The Serlink test project and its expected results, written from the message-buffer rules of the library:

    serlink_cases.py OUT_DIR    writes OUT_DIR/serlink_project.json (for gen_runfile.py build) and
                                OUT_DIR/expected.txt

A message in a DINT array holds character k in byte k mod 4 of element k // 4, the first character in the
low byte. MSGWR cases format with Python's own printf-style operator and pack the bytes here; MSGRD cases
pack their messages here and give the parse results by hand. expected.txt has one line per check:

    dint NAME VALUE          a DINT variable
    elem NAME INDEX VALUE    an element of a DINT array
    real NAME VALUE          an LREAL variable
    text NAME HEX            a STRING variable, its characters as Windows-1252 bytes in hex ("-": empty)
"""

from __future__ import annotations

import argparse

import json
from pathlib import Path


def s32(v: int) -> int:
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def pack(data: bytes, elements: int, keep: list[int] | None = None) -> list[int]:
    """`data` packed 4 characters to an element over `elements` elements (keep: the initial words)."""
    words = list(keep) if keep is not None else [0] * elements
    for k in range(0, len(data), 4):
        chunk = data[k:k + 4].ljust(4, b"\0")
        words[k // 4] = s32(int.from_bytes(chunk, "little"))
    return words


class Project:
    def __init__(self):
        self.variables = [{"name": "Go", "type": "Bool", "init": 1}]
        self.rungs = []
        self.expected = []
        self.unit = 0

    def var(self, name, type_, **more):
        self.variables.append({"name": name, "type": type_, **more})
        return name

    def call(self, instr, config, *operands, contact="Go", coil=None):
        self.unit += 1
        ops = [["contact", contact], ["cfb", self.unit, "Serlink", {"instr": instr, "config": config}, *operands]]
        if coil:
            ops.append(["coil", coil])
        self.rungs.append({"ops": ops})

    def expect_dint(self, name, value):
        self.expected.append(f"dint {name} {s32(value)}")

    def expect_elements(self, name, words):
        for i, w in enumerate(words):
            self.expected.append(f"elem {name} {i} {s32(w)}")

    def expect_text(self, name, data: bytes):
        self.expected.append(f"text {name} {data.hex() or '-'}")


def msgwr_cases(p: Project):
    """MSGWR: (name, format, IN, POS, OUT elements, OUT initial words, expected text or None)."""
    initial = [0x11111111, 0x22222222, 0x33333333, 0x44444444]
    cases = [
        # POS 5: element 1 keeps its byte 0, bytes 1-2 "42", byte 3 0; LEN 7.
        ("Pos5", "%d", ("DInt", 42), 5, 4, initial, "%d" % 42),
        ("Temp", "T=%d", ("DInt", 25), 0, 4, initial, "T=%d" % 25),
        ("Fixed", "%08.3f", ("DReal", 3.14159), 0, 4, initial, "%08.3f" % 3.14159),
        ("Hex", "<%-5x>", ("DInt", 255), 0, 4, initial, "<%-5x>" % 255),
        ("Upper", "%X", ("DInt", -1), 0, 4, initial, "%X" % 0xFFFFFFFF),
        ("LongF", "%Lf", ("DReal", 0.5), 0, 4, initial, "%f" % 0.5),
        # The conversion takes IN's value in its own type: a DINT into %e, an LREAL into %d.
        ("IntToF", "%.2e", ("DInt", 7), 0, 4, initial, "%.2e" % 7.0),
        ("RealToD", "%d", ("DReal", -2.75), 0, 4, initial, "%d" % -2),
        ("Text", "[%5s]", ("String", "abc"), 0, 4, initial, "[%5s]" % "abc"),
        ("Percent", "100%%", ("DInt", 0), 0, 4, initial, "100%"),
        ("Char", "%c!", ("DInt", 65), 0, 4, initial, "%c!" % "A"),
        ("Euro", "\u20ac%u", ("DInt", 3), 0, 4, initial, "\u20ac%u" % 3),
        # Formats that break the rule, and a value that cannot feed the conversion: nothing is written, LEN 0.
        ("Two", "%d%d", ("DInt", 1), 0, 4, initial, None),
        ("Star", "%*d", ("DInt", 1), 0, 4, initial, None),
        ("Count", "ab%n", ("DInt", 1), 0, 4, initial, None),
        ("Pointer", "%p", ("DInt", 1), 0, 4, initial, None),
        ("Back", "%\\d", ("DInt", 1), 0, 4, initial, None),
        ("NoText", "%s", ("DInt", 1), 0, 4, initial, None),
        ("Open", "abc%", ("DInt", 1), 0, 4, initial, None),
    ]
    for name, fmt, (in_type, in_value), pos, elements, keep, text in cases:
        v = f"W{name}"
        in_var = p.var(v + "In", in_type, **({"max_len": 32} if in_type == "String" else {}), init=in_value)
        pos_var = p.var(v + "Pos", "DInt", init=pos)
        out = p.var(v + "Out", "DInt", dims=[elements], init=[s32(w) for w in keep])
        length = p.var(v + "Len", "DInt", init=-1)
        p.call("MSGWR", {"text": fmt}, in_var, pos_var, out, length)
        if text is None:
            p.expect_dint(length, 0)
            p.expect_elements(out, keep)
            continue
        data = text.encode("cp1252")
        start, offset = pos // 4, pos % 4
        kept = int(keep[start] & 0xFFFFFFFF).to_bytes(4, "little")[:offset]
        words = list(keep)
        packed = pack(kept + data, elements - start)
        words[start:start + len(packed)] = packed[:elements - start]
        # The element after the text keeps its value unless the text's last element was padded into it.
        last = start + (len(kept) + len(data) + 3) // 4
        words[last:] = keep[last:]
        p.expect_dint(length, pos + len(data))
        p.expect_elements(out, words)

    # OUT ends before the text: LEN = 4 x elements, the elements that fit written.
    out = p.var("WShortOut", "DInt", dims=[1])
    length = p.var("WShortLen", "DInt")
    p.call("MSGWR", {"text": "ABCDEFG"}, p.var("WShortIn", "DInt"), p.var("WShortPos", "DInt"), out, length)
    p.expect_dint(length, 4)
    p.expect_elements(out, pack(b"ABCD", 1))

    # A STRING OUT: the text at character POS.
    out = p.var("WStrOut", "String", max_len=16, init="0123456789")
    length = p.var("WStrLen", "DInt")
    p.call("MSGWR", {"text": "V=%d"}, p.var("WStrIn", "DInt", init=-12), p.var("WStrPos", "DInt", init=3), out, length)
    p.expect_dint(length, 3 + len("V=-12"))
    p.expect_text(out, b"012V=-12")


def msgrd_cases(p: Project):
    """MSGRD over DINT arrays: (name, parse text, message, LEN or None (= its length), POS, OUT type,
    OUT, ERR, NXT)."""
    cases = [
        ("Temp", "T=%d", b"T=25\r", None, 0, "DInt", 25, 0, 4),
        ("Miss", "T=%d", b"X=25", None, 0, "DInt", 0, 1, 0),
        ("AtPos", "T=%d;", b"xyzT=7;", None, 3, "DInt", 7, 0, 7),
        ("Hex", "%x", b"ff,", None, 0, "DInt", 255, 0, 2),
        ("Prefix", "v%i", b"v0x1A", None, 0, "DInt", 26, 0, 5),
        ("Octal", "%o", b"017", None, 0, "DInt", 15, 0, 3),
        ("Width", "%3d", b"12345", None, 0, "DInt", 123, 0, 3),
        # %s skips blanks and takes one word: here the whole text, so parsing ends there.
        ("Word", "%s=%d", b"speed=42", None, 0, "DInt", 0, 0, 8),
        ("Blank", "%s =%d", b"speed =42", None, 0, "DInt", 42, 0, 9),
        ("Real", "P%f", b"P3.5e2 bar", None, 0, "DReal", 350.0, 0, 6),
        ("Escape", "%d\\r\\n", b"-8\r\n", None, 0, "DInt", -8, 0, 4),
        ("Code", "\\065%c", b"AZ", None, 0, "DInt", ord("Z"), 0, 2),
        ("Short", "T=%d", b"T=25", 3, 0, "DInt", 2, 0, 3),
    ]
    for name, text, message, length, pos, out_type, out_value, err, nxt in cases:
        v = f"R{name}"
        elements = (len(message) + 3) // 4
        in_var = p.var(v + "In", "DInt", dims=[elements], init=pack(message, elements))
        len_var = p.var(v + "Len", "DInt", init=len(message) if length is None else length)
        pos_var = p.var(v + "Pos", "DInt", init=pos)
        out = p.var(v + "Out", out_type, init=-99)
        err_var = p.var(v + "Err", "DInt", init=-99)
        nxt_var = p.var(v + "Nxt", "DInt", init=-99)
        p.call("MSGRD", {"text": text}, in_var, len_var, pos_var, out, err_var, nxt_var)
        if out_type == "DInt":
            p.expect_dint(out, out_value)
        else:
            p.expected.append(f"real {out} {out_value!r}")
        p.expect_dint(err_var, err)
        p.expect_dint(nxt_var, nxt)

    # A STRING IN, and %s into a STRING OUT.
    in_var = p.var("RStrIn", "String", max_len=20, init="N:hello world")
    out = p.var("RStrOut", "String", max_len=20)
    err_var, nxt_var = p.var("RStrErr", "DInt", init=-99), p.var("RStrNxt", "DInt", init=-99)
    p.call("MSGRD", {"text": "N:%s"}, in_var, p.var("RStrLen", "DInt", init=13), p.var("RStrPos", "DInt"),
           out, err_var, nxt_var)
    p.expect_text(out, b"hello world")
    p.expect_dint(err_var, 0)
    p.expect_dint(nxt_var, 13)


def exchange_rungs(p: Project):
    """MSGTX and MSGRX with their control blocks; the test's scripted driver serves them."""
    p.var("TxGo", "Bool")
    p.var("TxCtrl", "DInt", dims=[12])
    p.var("TxMsg", "DInt", dims=[4], init=pack(b"HELLO, PORT\r\n", 4))
    p.var("TxLen", "DInt", init=13)
    p.var("TxStat", "DInt", init=-1)
    p.var("TxDone", "Bool")
    p.call("MSGTX", {"timeout_ms": 750}, "TxCtrl", "TxMsg", "TxLen", "TxStat", contact="TxGo", coil="TxDone")

    p.var("TxsGo", "Bool")
    p.var("TxsCtrl", "DInt", dims=[8])
    p.var("TxsMsg", "String", max_len=12, init="Gr\u00fc\u00dfe")
    p.var("TxsLen", "DInt", init=5)
    p.var("TxsStat", "DInt", init=-1)
    p.call("MSGTX", {}, "TxsCtrl", "TxsMsg", "TxsLen", "TxsStat", contact="TxsGo")

    # Ends with CR LF; CTRL holds 264 characters after element 4, OUT 256.
    p.var("RxGo", "Bool")
    p.var("RxCtrl", "DInt", dims=[70])
    p.var("RxLen", "DInt", init=256)
    p.var("RxOut", "DInt", dims=[64], init=[-1] * 64)
    p.var("RxStat", "DInt", init=-1)
    p.var("RxRd", "DInt", init=-1)
    p.var("RxDone", "Bool")
    p.call("MSGRX", {"eol": "\r\n", "timeout_ms": 500}, "RxCtrl", "RxLen", "RxOut", "RxStat", "RxRd",
           contact="RxGo", coil="RxDone")

    # Fixed length; CTRL holds 16 characters after element 4, OUT 64 elements.
    p.var("RxfGo", "Bool")
    p.var("RxfCtrl", "DInt", dims=[8])
    p.var("RxfLen", "DInt", init=40)
    p.var("RxfOut", "DInt", dims=[64], init=[-1] * 64)
    p.var("RxfStat", "DInt", init=-1)
    p.var("RxfRd", "DInt", init=-1)
    p.call("MSGRX", {"eol": "", "fixed": 1, "timeout_ms": 250}, "RxfCtrl", "RxfLen", "RxfOut", "RxfStat",
           "RxfRd", contact="RxfGo")

    # A STRING OUT of 10 characters.
    p.var("RxsGo", "Bool")
    p.var("RxsCtrl", "DInt", dims=[12])
    p.var("RxsLen", "DInt", init=30)
    p.var("RxsOut", "String", max_len=10)
    p.var("RxsStat", "DInt", init=-1)
    p.var("RxsRd", "DInt", init=-1)
    p.call("MSGRX", {"eol": "\n"}, "RxsCtrl", "RxsLen", "RxsOut", "RxsStat", "RxsRd", contact="RxsGo")


def main(out_dir: str) -> None:
    p = Project()
    msgwr_cases(p)
    msgrd_cases(p)
    exchange_rungs(p)
    rungs = p.rungs
    rungs[0]["label"] = "Start"
    rungs.append({"label": "End"})
    project = {
        "project": {"target": "Serlink", "second": "qzControl"}, "solver": {"name": "Solver"},
        "variables": p.variables,
        "labels": [{"id": 0, "type": 10, "name": "Start"}, {"id": 1, "type": 10, "name": "End"}],
        "program": {"name": "Serlink", "cells": 8, "rungs": rungs},
    }
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    (out / "serlink_project.json").write_text(json.dumps(project, indent=1))
    (out / "expected.txt").write_text("\n".join(p.expected) + "\n")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir")
    main(parser.parse_args().out_dir)
