"""One writer per run-file section. Each takes its part of the description and returns a Section.

Sections are framed by 16-bit tokens 0xFFxx with a version word after the start token. Field names
given here are what the mutation layer addresses ("start", "version", "count", "end", and
"var[<name>].<field>" for the records of the variable section).
"""

from __future__ import annotations

from model import (BOOL, BOOL_ARRAY, DINT, DREAL, ELEMENT_OF, MEMBERS, NOT_FORCED, STRUCTURE,
                   DescriptionError, Var)
from logic import BLOCK_END, BLOCK_START, IL_END, IL_START, IL_VERSION, Encoder
from rfstream import Section, Writer
import ethernet_io

VARIABLES, LABELS, LADDER, SOLVER, PROJECT, STANDBY, DRIVER_REGISTRY = 2, 3, 4, 5, 11, 12, 100
FIRST_DRIVER_DATA = 101


def need(item, keys: tuple[str, ...], what: str) -> None:
    """Refuses a description item (label, driver) that lacks a key the section needs."""
    if not isinstance(item, dict) or any(k not in item for k in keys):
        raise DescriptionError(f"{what} {item!r}: needs the keys {', '.join(keys)}")


# Variable section (2)
VAR_START, VAR_END, VAR_EOV, VAR_VERSION = 0xFF20, 0xFF21, 0xFF22, 2


def _scalar(w: Writer, name: str, code: int, value) -> None:
    if code == DREAL:
        w.f64(name, value)
    elif code == DINT:
        w.i32(name, value)
    else:  # a Bool is one stream word; so is a value of an invalid type
        w.word(name, value)


def _members(w: Writer, prefix: str, listing, value: dict) -> None:
    for member, kind in listing:
        if isinstance(kind, list):
            _members(w, f"{prefix}.{member}", kind, value[member])
        elif kind == "bool":
            w.word(f"{prefix}.{member}", value[member])
        else:
            w.i32(f"{prefix}.{member}", value[member])


def _value(w: Writer, var: Var) -> None:
    code = var.code
    if not isinstance(var.init, (list, dict, str)):  # a scalar, or a value of an invalid type
        if isinstance(var.init, bytes):
            w.put("bytes", "value", var.init)
        else:
            _scalar(w, "value", code, var.init)
        return
    with w.block("value"):
        if code == STRUCTURE:
            w.word("value.count", len(var.init))
            for k, member_id in enumerate(var.init):
                w.word(f"value[{k}]", member_id)
        elif isinstance(var.init, list):  # array elements
            element = ELEMENT_OF.get(code, BOOL)
            for i, x in enumerate(var.init):
                _scalar(w, f"value[{i}]", element, x)
        elif code in MEMBERS:
            _members(w, "value", MEMBERS[code], var.init)
        else:
            w.raw32("value.max_len", var.max_len)
            w.text("value.text", var.init)


def _force(w: Writer, var: Var) -> None:
    if var.code == BOOL:
        w.u16("force", NOT_FORCED if var.force is None else var.force)
    elif var.code == BOOL_ARRAY:
        forces = var.force or [None] * var.elements
        with w.block("force"):
            for i, f in enumerate(forces):
                w.u16(f"force[{i}]", NOT_FORCED if f is None else f)


def variable_section(variables: list[Var], count: int) -> Section:
    w = Writer(VARIABLES)
    w.u16("start", VAR_START)
    w.u16("version", VAR_VERSION)
    w.u16("count", count)
    for var in variables:
        key = f"var[{var.name}]"
        w.section.aliases[f"var[{var.id}]"] = key
        with w.block(key), w.scope(key + "."):
            w.u16("id", var.id)
            w.u16("flags", var.flags)
            w.u16("type", var.code)
            if var.dims or var.code in ELEMENT_OF:
                w.u16("ndims", len(var.dims))
                for i, d in enumerate(var.dims):
                    w.u16(f"dim{i + 1}", d)
            w.text("name", var.name)
            w.u16("extra_word", var.extra_word)
            w.text("extra_text", var.extra_text)
            _value(w, var)
            _force(w, var)
            w.u16("attribute", var.attribute)
            w.u16("eov", VAR_EOV)
    w.u16("end", VAR_END)
    return w.done()


# Label table (3)
LABEL_START, LABEL_END, LABEL_EOL = 0xFF30, 0xFF31, 0xFF32
DEFAULT_LABELS = [{"id": 0, "type": 10, "name": "Start"}, {"id": 1, "type": 10, "name": "End"}]
# Label types the runtime accepts in the section: 9, 23, 28 and 34 carry nothing more; 10 marks the
# program structure (Start, End, PEnd), 11 and 33 subroutines (ErrorHandler), 29 the MAIN and 35 the
# FBDMAIN instruction-list program.
LABEL_TYPES = {9, 10, 11, 23, 28, 29, 33, 34, 35}


def _check_labels(labels: list[dict], count: int | None) -> None:
    seen: dict[int, str] = {}
    for lb in labels:
        what = f"label {lb['name']!r}"
        if not isinstance(lb["id"], int) or not 0 <= lb["id"] <= 0xFFFE:
            raise DescriptionError(f"{what}: id {lb['id']!r} is not a label id (0..65534)")
        if lb["id"] in seen:
            raise DescriptionError(f"{what}: id {lb['id']} is already the id of label {seen[lb['id']]!r}")
        seen[lb["id"]] = lb["name"]
        if lb["type"] not in LABEL_TYPES:
            raise DescriptionError(f"{what}: type {lb['type']!r} is not a label type "
                                   f"({', '.join(map(str, sorted(LABEL_TYPES)))})")
        if count is not None and lb["id"] >= count:
            raise DescriptionError(f"{what}: id {lb['id']} has no slot in a table of {count} labels")


def label_section(labels: list[dict], strict: bool = True, count: int | None = None) -> Section:
    """The label table. `count` (default: highest id + 1) is the number of slots the runtime makes.

    Fields: "start", "version", "count", "end", and per label "label[<name>].id|type|name|extra_word|eol"
    (also reachable as "label[<id>]...").
    """
    w = Writer(LABELS)
    for lb in labels:
        need(lb, ("id", "type", "name"), "label")
    if strict:
        _check_labels(labels, count)
    w.u16("start", LABEL_START)
    w.u16("version", 1)  # read and ignored by the runtime
    w.u16("count", max((lb["id"] for lb in labels), default=-1) + 1 if count is None else count)
    for lb in labels:
        key = f"label[{lb['name']}]"
        w.section.aliases[f"label[{lb['id']}]"] = key
        with w.block(key), w.scope(key + "."):
            w.u16("id", lb["id"])
            w.u16("type", lb["type"])
            w.text("name", lb["name"])
            w.u16("extra_word", lb.get("extra_word", 0))
            w.u16("eol", LABEL_EOL)
    w.u16("end", LABEL_END)
    return w.done()


# Ladder program (4): rungs whose instructions are described (see logic.py) or given as hex bytes.
LADDER_START, LADDER_END, LADDER_VERSION = 0xFF10, 0xFF11, 5
RUNG_START, RUNG_BODY_START, RUNG_END = 0xFF12, 0xFF18, 0xFF13
DEFAULT_PROGRAM = {"name": "Program", "rungs": [{"label": "Start"}, {"label": "End"}]}


def ladder_section(program: dict, labels: list[dict], ids: dict[str, int] | None = None) -> Section:
    """Fields: "start", "version", "name", "rung_count", "cell_count", "end", and per rung (counting from 1)
    "rung[<n>].start|number|label_mode|label|comment|extra_word|code|end"."""
    label_ids = {lb["name"].lower(): lb["id"] for lb in labels}
    rungs = program.get("rungs", [])
    w = Writer(LADDER)
    w.u16("start", LADDER_START)
    w.u16("version", program.get("version", LADDER_VERSION))
    w.text("name", program.get("name", ""))
    w.u16("rung_count", program.get("rung_count", len(rungs)))
    w.u16("cell_count", program.get("cells", 0))
    for n, rung in enumerate(rungs, 1):
        label = rung.get("label")
        if isinstance(label, str):
            if label.lower() not in label_ids:
                raise DescriptionError(f"rung {n}: label {label!r} is not in the label table")
            label = label_ids[label.lower()]
        code = bytes.fromhex(rung.get("code", ""))
        if "ops" in rung:
            code += Encoder(ids or {}, label_ids, f"rung {n}").code(rung["ops"])
        with w.block(f"rung[{n}]"), w.scope(f"rung[{n}]."):
            w.u16("start", RUNG_BODY_START if rung.get("body") else RUNG_START)
            w.u16("number", rung.get("number", n))
            mode = rung.get("label_mode", 0 if label is None else 2)
            w.u16("label_mode", mode)
            if mode in (1, 2):
                w.u16("label", 0 if label is None else label)
            w.text("comment", rung.get("comment", ""))
            w.u16("extra_word", 0)
            w.put("bytes", "code", code)
            w.u16("end", RUNG_END)
    w.u16("end", LADDER_END)
    return w.done()


# The ".IL" image (not a run-file section: a file of its own beside the run file).
IL = 0  # the id its Section carries


def il_image(il: dict, labels: list[dict], ids: dict[str, int]) -> Section:
    """Fields: "start", "version", "il_label_count", "block_count", "end", and per block (counting from 1)
    "block[<n>].start|number|reserved|id|code|end"."""
    label_ids = {lb["name"].lower(): lb["id"] for lb in labels}
    blocks = il.get("blocks", [])
    w = Writer(IL)
    w.u16("start", IL_START)
    w.u16("version", il.get("version", IL_VERSION))
    w.u16("il_label_count", il.get("il_labels", 0))
    w.u16("block_count", il.get("block_count", len(blocks)))
    for n, block in enumerate(blocks, 1):
        bid = block.get("label")
        if isinstance(bid, str):
            if bid.lower() not in label_ids:
                raise DescriptionError(f"IL block {n}: label {bid!r} is not in the label table")
            bid = label_ids[bid.lower()]
        if not isinstance(bid, int):
            raise DescriptionError(f"IL block {n}: needs a 'label' (the block's label, by name or id)")
        code = Encoder(ids, label_ids, f"IL block {n}").code(block.get("ops", []))
        with w.block(f"block[{n}]"), w.scope(f"block[{n}]."):
            w.u16("start", BLOCK_START)
            w.u16("number", block.get("number", n))
            w.u16("reserved", 0)
            w.u16("id", bid)
            w.put("bytes", "code", code)
            w.u16("end", BLOCK_END)
    w.u16("end", IL_END)
    return w.done()


# Solver configuration (5): every field a u16 but the name.
SOLVER_START, SOLVER_END, SOLVER_VERSION = 0xFF60, 0xFF61, 5


def solver_section(cfg: dict) -> Section:
    w = Writer(SOLVER)
    w.u16("start", SOLVER_START)
    w.u16("version", cfg.get("version", SOLVER_VERSION))
    w.u16("unused3", 0)
    w.u16("start_mode", cfg.get("start_mode", 0))
    w.u16("forces_enabled", cfg.get("forces_enabled", 0))
    w.u16("unused6", 0)
    w.u16("force_cold", cfg.get("force_cold", 0))
    w.u16("unused8", 0)
    w.u16("unused9", 0)
    w.text("name", cfg.get("name", "Solver"))
    w.u16("unused11", 0)
    w.u16("end", SOLVER_END)
    return w.done()


# Project information (11)
PROJECT_START, PROJECT_END = 0xFFB0, 0xFFB1


def project_section(info: dict) -> Section:
    version = info.get("version", 2)
    w = Writer(PROJECT)
    w.u16("start", PROJECT_START)
    w.u16("version", version)
    for i in range(4):
        w.u32(f"word{i}", 0)
    w.text("target", info.get("target", ""))
    w.text("second", info.get("second", ""))
    w.text("third", info.get("third", ""))
    if version >= 2:
        w.word("publish", int(info.get("publish", 0)))
    w.put("bytes", "unused64", bytes(8))
    w.u16("end", PROJECT_END)
    return w.done()


# Hot-standby settings (12), written only when the description has "standby".
STANDBY_START, STANDBY_END, STANDBY_VERSION = 0xFFC0, 0xFFC1, 2


def standby_section(cfg: dict) -> Section:
    w = Writer(STANDBY)
    w.u16("start", STANDBY_START)
    w.u16("version", cfg.get("version", STANDBY_VERSION))
    w.u16("mode", cfg.get("mode", 1))
    w.u16("role", cfg.get("role", 0))
    w.u16("port", cfg.get("port", 0))
    w.u16("switch_on_minor", cfg.get("switch_on_minor", 0))
    rm = cfg.get("rm", [0] * 6)
    if len(rm) != 6:
        raise DescriptionError("standby: 'rm' needs six words")
    for i, x in enumerate(rm):
        w.u16(f"rm{i}", x)
    w.text("partner", cfg.get("partner", ""))
    w.u16("end", STANDBY_END)
    return w.done()


# I/O driver registry (100) and one data section per driver (101, 102, ... in slot order).
REGISTRY_MARK, REGISTRY_VERSION = 0xFF40, 3
ENTRY, ENTRY_END, REGISTRY_END = 0xFF42, 0xFF43, 0xFF41
DATA_START, DATA_END, RECORD, RECORD_END = 0xFF44, 0xFF45, 0xFF46, 0xFF47


def driver_registry_section(drivers: list[dict]) -> Section:
    w = Writer(DRIVER_REGISTRY)
    w.u16("mark", REGISTRY_MARK)
    w.u16("version", REGISTRY_VERSION)
    w.u16("count", len(drivers))
    for d in drivers:
        key = f"driver[{d['number']}]"
        with w.block(key), w.scope(key + "."):
            w.u16("token", ENTRY)
            w.u16("number", d["number"])
            w.text("name", d["name"])
            w.u16("reserved", 0)
            w.u16("end", ENTRY_END)
    w.u16("end", REGISTRY_END)
    return w.done()


def _reference(w: Writer, ref: dict, ids: dict[str, int]) -> None:
    def vid(x):
        if isinstance(x, int):
            return x
        if x.lower() not in ids:
            raise DescriptionError(f"driver record: no variable named {x!r}")
        return ids[x.lower()]
    if not ref or "none" in ref:
        w.u16("kind", 0xFFFF)
    elif "var" in ref:
        w.u16("kind", vid(ref["var"]))
    elif "const" in ref:
        w.u16("kind", 0xFF0A)
        w.word("const", ref["const"] & 0xFFFFFFFF)
        w.text("text", "")
    elif "element" in ref:
        name, index = ref["element"]
        w.u16("kind", 0xFF01)
        w.u16("var", vid(name))
        w.u16("marker", 0xFF0A)
        w.word("index", index)
        w.text("text", "")
    elif "member" in ref:
        name, member = ref["member"]
        w.u16("kind", 0xFF09)
        w.u16("var", vid(name))
        w.u16("member", member)
        w.text("text", "")
    elif "array" in ref:
        # An array element by one index or by (row, column).
        name, indexes = ref["array"]
        w.u16("kind", 0xFF0C)
        w.u16("var", vid(name))
        w.u16("dims", len(indexes))
        for d, index in enumerate(indexes):
            w.u16(f"marker{d}", 0xFF0A)
            w.word(f"index{d}", index)
            w.text(f"text{d}", "")
    elif "kind" in ref:
        # A bare reference kind without payload: a kind the runtime refuses, for negative tests.
        w.u16("kind", ref["kind"])
    else:
        raise DescriptionError(
            f"driver record: reference {ref!r} is none of none, var, const, element, member, array, kind")


def driver_data_section(section_id: int, driver: dict, ids: dict[str, int]) -> Section:
    version = driver.get("version", 3)
    w = Writer(section_id)
    w.u16("start", DATA_START)
    w.u16("version", version)
    recs = driver.get("records", [])
    if "ethernet" in driver:
        recs = ethernet_io.records(driver["ethernet"]) + list(recs)
    for n, rec in enumerate(recs):
        with w.block(f"record[{n}]"), w.scope(f"record[{n}]."):
            w.u16("token", RECORD)
            w.u16("level", rec.get("level", 0))
            (w.raw32 if version >= 3 else w.u16)("reserved", 0)
            _reference(w, rec.get("ref", {}), ids)
            w.u16("reserved2", 0)
            data = bytes.fromhex(rec.get("data", ""))
            w.u16("size", len(data))
            w.put("bytes", "data", data)
            w.u16("end", RECORD_END)
    w.u16("end", DATA_END)
    return w.done()
