"""Mutation layer for negative tests, and the named negative fixtures.

Fields are addressed by name, never by raw offset where a name exists:

    sec<ID>:<field>      a field of a section: "sec2:count", "sec2:var[Speed].type",
                         "sec2:var[15].dim1" (a record by id), "sec3:label[End].eol"
    header.magic, header.version, header.directory
    dir.magic, dir.count, dir[<ID>].id, dir[<ID>].offset

Section edits (set, remove, insert) keep the file consistent around them: the section is laid out
again and the directory follows, so only the edited field is wrong. Container edits (a directory
field, truncation, raw bytes) are applied to the assembled file and move nothing.
`python3 gen_runfile.py fields <base>` lists every name.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Callable

import model
import runfile
from rfstream import EncodeError, encode

_IMAGE_FIELDS = {"header.magic": "magic", "header.version": "version", "dir.magic": "dir_magic"}


def _section_key(img: runfile.RunImage, key: str):
    sid, _, name = key[3:].partition(":")
    if not sid.isdigit() or not name:
        raise KeyError(f"{key!r}: a section field is written sec<ID>:<field>")
    return img.section(int(sid)), name


def field_kind(img: runfile.RunImage, key: str) -> str:
    if key.startswith("sec"):
        sec, name = _section_key(img, key)
        return sec.field(name).kind
    _, layout = img.assemble()
    if key not in layout:
        raise KeyError(f"the run file has no field {key!r}")
    return layout[key].kind


def set_field(img: runfile.RunImage, key: str, value) -> None:
    """Stores a value (int, float, text or bytes) in a named field; `end+N` offsets count from the file end."""
    if key.startswith("sec"):
        sec, name = _section_key(img, key)
        try:
            sec.set(name, value)
        except EncodeError as e:
            raise EncodeError(f"{key}: {e}") from None
    elif key in _IMAGE_FIELDS:
        setattr(img, _IMAGE_FIELDS[key], value)
    else:
        def edit(data: bytearray, layout) -> None:
            if key not in layout:
                raise KeyError(f"the run file has no field {key!r}")
            f = layout[key]
            v = value(len(data)) if callable(value) else value
            data[f.offset:f.offset + f.width] = v if isinstance(v, bytes) else encode(f.kind, v)
        img.post.append(edit)


def remove_field(img: runfile.RunImage, key: str) -> None:
    sec, name = _section_key(img, key)
    sec.remove(name)


def insert(img: runfile.RunImage, key: str, raw: bytes, after: bool = False) -> None:
    """Inserts bytes before (or after) a named section field; the section grows around them."""
    sec, name = _section_key(img, key)
    (sec.insert_after if after else sec.insert_before)(name, raw)


def drop_section(img: runfile.RunImage, sid: int) -> None:
    img.sections.remove(img.section(sid))


def truncate(img: runfile.RunImage, size: int) -> None:
    """Cuts the assembled file to `size` bytes (a negative size cuts that many from the end)."""
    img.post.append(lambda data, layout: data.__delitem__(slice(size, None)))


def insert_bytes(img: runfile.RunImage, offset: int, raw: bytes) -> None:
    """Inserts raw bytes into the assembled file; nothing moves with them."""
    img.post.append(lambda data, layout: data.__setitem__(slice(offset, offset), raw))


def parse_value(text: str, kind: str):
    """A value as the command line gives it: hex:<bytes>, end+N, a number, or a text."""
    if text.startswith("hex:"):
        return bytes.fromhex(text[4:])
    if text.startswith("end"):
        n = int(text[3:] or "0", 0)
        return lambda size: size + n
    if kind == "text":
        return text[5:] if text.startswith("text:") else text
    if kind == "f64":
        return float(text)
    return int(text, 0)


# Named negative fixtures: each returns the mutated image and what the runtime must answer
# (module, code, text, argument; argument None where the error has none).

@dataclass
class Expect:
    module: int
    code: int
    text: str
    argument: int | None = None


VARS = 5001  # the variable database's error module
LOADER = 1008  # the controller's loader


def _first(img: runfile.RunImage, what: str, test: Callable[[model.Var], bool]) -> model.Var:
    for v in img.variables:
        if v.id >= model.INDEXED_SYSTEM_COUNT and test(v):
            return v
    raise KeyError(f"the base description has no {what} at id 25 or above for this fixture")


def _bad_start_token(desc):
    img = runfile.build(desc)
    set_field(img, "sec2:start", 0xFE20)
    return img, Expect(VARS, 1, "Missing SOT")


def _version_3(desc):
    img = runfile.build(desc)
    set_field(img, "sec2:version", 3)
    return img, Expect(VARS, 2, "Unsupported File Version (DMSymTbl)", 3)


def _count_ff01(desc):
    img = runfile.build(desc)
    set_field(img, "sec2:count", 0xFF01)
    return img, Expect(VARS, 3, "Table size too large", 0xFF01)


def _unknown_type(desc):
    img = runfile.build(desc)
    var = _first(img, "DInt variable", lambda v: v.code == model.DINT)
    set_field(img, f"sec2:var[{var.id}].type", 23)
    return img, Expect(VARS, 9, "Invalid Variable Type")


def _three_dimensions(desc):
    desc["variables"].append({"name": "Cube", "type": "DInt", "dims": [2, 2, 2]})
    return runfile.build(desc, strict=False), Expect(VARS, 23, "Invalid array dimension")


def _wrong_system_name(desc):
    img = runfile.build(desc)
    set_field(img, "sec2:var[0].name", "#Stat")
    return img, Expect(VARS, 7, "Add Failed", 0)


def _wrong_system_type(desc):
    desc["variables"].append({"id": 3, "name": "#AvgScanTime", "type": "DReal", "init": 0.0})
    return runfile.build(desc, strict=False), Expect(VARS, 10, "Invalid System Variable")


def _iostatus_count(desc):
    desc["variables"].append({"id": 15, "name": "#IOStatus", "type": "DInt", "dims": [12]})
    return runfile.build(desc, strict=False), Expect(VARS, 11, "Incorrect Variable Size")


def _missing_eov(desc):
    img = runfile.build(desc)
    var = _first(img, "variable", lambda v: True)
    remove_field(img, f"sec2:var[{var.id}].eov")
    return img, Expect(VARS, 8, "EOV not found", var.id)


def _offset_past_end(desc):
    img = runfile.build(desc)
    set_field(img, "dir[2].offset", lambda size: size + 16)
    return img, Expect(LOADER, 105, "DAT File Vars")


FIXTURES: dict[str, tuple[str, Callable]] = {
    "bad-start-token": ("variable section starts with 0xFE20 instead of 0xFF20", _bad_start_token),
    "version-3": ("variable section version 3 instead of 2", _version_3),
    "count-ff01": ("variable section count 0xFF01", _count_ff01),
    "unknown-type": ("first user DInt record has type code 23", _unknown_type),
    "three-dimensions": ("DInt array record with three dimensions", _three_dimensions),
    "wrong-system-name": ("record for id 0 named #Stat instead of #Status", _wrong_system_name),
    "wrong-system-type": ("record for id 3 (#AvgScanTime) of type DReal", _wrong_system_type),
    "iostatus-count": ("#IOStatus declared with 12 elements instead of 10", _iostatus_count),
    "missing-eov": ("first user record without its 0xFF22 end token", _missing_eov),
    "offset-past-end": ("directory puts section 2 16 bytes past the end of the file", _offset_past_end),
}


def fixture(name: str, base: dict) -> tuple[runfile.RunImage, Expect]:
    """Builds a named negative fixture from a base description (which it may change)."""
    if name not in FIXTURES:
        raise KeyError(f"no fixture {name!r} (fixtures: {', '.join(FIXTURES)})")
    base.setdefault("variables", [])
    return FIXTURES[name][1](base)
