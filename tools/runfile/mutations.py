"""Mutation layer for negative tests, and the named negative fixtures.

Fields are addressed by name, never by raw offset where a name exists:

    sec<ID>:<field>      a field of a section: "sec2:count", "sec2:var[Speed].type",
                         "sec2:var[15].dim1" (a record by id), "sec3:label[End].eol",
                         "sec3:label[1].type" (a label by id)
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

import struct

import model
import runfile
import sections as S
from rfstream import EncodeError, encode

_IMAGE_FIELDS = {"header.magic": "magic", "header.version": "version", "dir.magic": "dir_magic"}


def _section_key(img: runfile.RunImage, key: str):
    if key.startswith("il:"):
        if img.il is None:
            raise KeyError(f"{key!r}: the project has no IL image")
        return img.il, key[3:]
    sid, _, name = key[3:].partition(":")
    if not sid.isdigit() or not name:
        raise KeyError(f"{key!r}: a section field is written sec<ID>:<field>")
    return img.section(int(sid)), name


def field_kind(img: runfile.RunImage, key: str) -> str:
    if key.startswith(("sec", "il:")):
        sec, name = _section_key(img, key)
        return sec.field(name).kind
    _, layout = img.assemble()
    if key not in layout:
        raise KeyError(f"the run file has no field {key!r}")
    return layout[key].kind


def set_field(img: runfile.RunImage, key: str, value) -> None:
    """Stores a value (int, float, text or bytes) in a named field; `end+N` offsets count from the file end."""
    if key.startswith(("sec", "il:")):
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
    argument2: int | None = None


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


# Label table (section 3). The table's errors carry the offending value as the first argument and the
# label id as the second; "Stream Error" (85) is a section that ends (at its size) before its end token,
# or a string longer than the bytes left.
LABELS = 3002  # the label table's error module


def _label_id(desc: dict, name: str) -> int:
    for lb in desc.get("labels", S.DEFAULT_LABELS):
        if lb["name"] == name:
            return lb["id"]
    raise KeyError(f"the base description has no label {name!r} for this fixture")


def _label_bad_start(desc):
    img = runfile.build(desc)
    set_field(img, "sec3:start", 0xFE30)
    return img, Expect(LABELS, 50, "LabelTable: No SOLT", 0xFE30)


def _label_unknown_type(desc):
    img = runfile.build(desc)
    set_field(img, "sec3:label[End].type", 12)
    return img, Expect(LABELS, 51, "Invalid Label Type", 12, _label_id(desc, "End"))


def _label_bad_eol(desc):
    img = runfile.build(desc)
    set_field(img, "sec3:label[End].eol", 0xFF33)
    return img, Expect(LABELS, 52, "Missing EOL", 0xFF33, _label_id(desc, "End"))


def _label_missing_eol(desc):
    img = runfile.build(desc)
    remove_field(img, "sec3:label[Start].eol")
    # The next entry's id (or the end token) stands where the end-of-entry token should.
    labels = desc.get("labels", S.DEFAULT_LABELS)
    at = next(i for i, lb in enumerate(labels) if lb["name"] == "Start")
    read = labels[at + 1]["id"] if at + 1 < len(labels) else S.LABEL_END
    return img, Expect(LABELS, 52, "Missing EOL", read, _label_id(desc, "Start"))


def _label_missing_end(desc):
    img = runfile.build(desc)
    remove_field(img, "sec3:end")
    return img, Expect(LABELS, 85, "Stream Error")


def _label_long_name(desc):
    img = runfile.build(desc)
    set_field(img, "sec3:label[Start].name", struct.pack("<I", 0x7FFFFFFF) + b"Start")
    return img, Expect(LABELS, 85, "Stream Error", _label_id(desc, "Start"))


def _label_unplaced(desc):
    labels = desc.setdefault("labels", [dict(lb) for lb in S.DEFAULT_LABELS])
    labels.append({"id": max(lb["id"] for lb in labels) + 1, "type": 9, "name": "Spare"})
    # Loads; the post-load check finds the slot that no rung claims.
    return runfile.build(desc), Expect(LOADER, 190, "Invalid Label Table detected")


LABEL_FIXTURES: dict[str, tuple[str, Callable]] = {
    "label-bad-start": ("label table starts with 0xFE30 instead of 0xFF30", _label_bad_start),
    "label-unknown-type": ("the End label has type 12", _label_unknown_type),
    "label-bad-eol": ("the End label ends with 0xFF33 instead of 0xFF32", _label_bad_eol),
    "label-missing-eol": ("the Start label without its 0xFF32 end token", _label_missing_eol),
    "label-missing-end": ("label table without its 0xFF31 end token", _label_missing_end),
    "label-long-name": ("the Start label's name claims 0x7FFFFFFF characters", _label_long_name),
    "label-unplaced": ("a type-9 label that no rung carries", _label_unplaced),
}

# Fixture groups: `mutate --all` writes one group (the variable-section group by default).
GROUPS: dict[str, dict[str, tuple[str, Callable]]] = {"variables": FIXTURES, "labels": LABEL_FIXTURES}


def lookup(name: str) -> tuple[str, Callable]:
    for group in GROUPS.values():
        if name in group:
            return group[name]
    raise KeyError(f"no fixture {name!r} (fixtures: {', '.join(n for g in GROUPS.values() for n in g)})")


def fixture(name: str, base: dict) -> tuple[runfile.RunImage, Expect]:
    """Builds a named negative fixture from a base description (which it may change)."""
    make = lookup(name)[1]
    base.setdefault("variables", [])
    return make(base)


# I/O driver registry (100) and driver data (101...). These fixtures need a base whose lowest-numbered
# driver the runtime can load (the driver host's tests pass their own test driver as the base), or the
# load stops at the missing library first. Without drivers the base gets one ("KDV00101.dll"). Texts
# with %s take the driver's path as the runtime resolved it; the records carry their own texts (code -1).
DRIVER_REGISTRY = 2006  # the driver manager's error module
DRIVER_DATA = 2007  # the driver's error module
OWN_TEXT = -1


def _with_driver(desc) -> dict:
    drivers = desc.setdefault("drivers", [])
    if not drivers:
        drivers.append({"number": 1, "name": "KDV00101.dll", "records": []})
    first = min(drivers, key=lambda d: d["number"])
    first.setdefault("records", [])
    if not first["records"]:
        first["records"].append({"level": 0, "ref": {"none": True}, "data": "0800000001000000"})
    return first


def _driver_field(desc, field: str, value) -> tuple[runfile.RunImage, dict]:
    first = _with_driver(desc)
    img = runfile.build(desc)
    set_field(img, field.format(n=first["number"]), value)
    return img, first


def _driver_number(value):
    def make(desc):
        img, _ = _driver_field(desc, "sec100:driver[{n}].number", value)
        return img, Expect(DRIVER_REGISTRY, OWN_TEXT,
                           f"OLL File format error. Driver number {value} is outside 1-9.")
    return make


def _driver_number_repeated(desc):
    first = _with_driver(desc)
    desc["drivers"].append(dict(first, records=list(first["records"])))
    return runfile.build(desc), Expect(DRIVER_REGISTRY, OWN_TEXT,
                                       f"OLL File format error. Driver number {first['number']} is configured twice.")


def _stem(desc) -> str:
    name = _with_driver(desc)["name"].rsplit("\\", 1)[-1]
    return name.rsplit(".", 1)[0] if "." in name else name


def _driver_name(make_name, why: str):
    def make(desc):
        name = make_name(_stem(desc))
        img, first = _driver_field(desc, "sec100:driver[{n}].name", name)
        return img, Expect(DRIVER_DATA, OWN_TEXT, f'OLL File format error. Driver {first["number"]}: name "{name}" {why}.')
    return make


def _driver_section_field(field: str, value, module: int, text: str):
    def make(desc):
        img, _ = _driver_field(desc, field, value)
        return img, Expect(module, OWN_TEXT, text)
    return make


def _driver_data_missing(desc):
    _with_driver(desc)
    img = runfile.build(desc)
    drop_section(img, 101)
    return img, Expect(DRIVER_REGISTRY, OWN_TEXT, "Driver Config Missing.")


def _record_with(ref: dict, text: str, edit: tuple[str, int] | None = None):
    """A second record, of level 1, bound by `ref`; optionally one of its fields changed."""
    def make(desc):
        first = _with_driver(desc)
        first["records"].append({"level": 1, "ref": ref, "data": "0400000000000000"})
        img = runfile.build(desc)
        if edit is not None:
            set_field(img, f"sec101:record[{len(first['records']) - 1}].{edit[0]}", edit[1])
        return img, Expect(DRIVER_DATA, OWN_TEXT, text)
    return make


DRIVER_FIXTURES: dict[str, tuple[str, Callable]] = {
    "driver-number-0": ("registry entry with driver number 0", _driver_number(0)),
    "driver-number-10": ("registry entry with driver number 10", _driver_number(10)),
    "driver-number-repeated": ("two registry entries with the same driver number", _driver_number_repeated),
    "driver-name-no-extension": ("driver name without an extension",
                                 _driver_name(lambda stem: stem, "has no extension")),
    "driver-name-path": ("driver name with a relative folder part",
                         _driver_name(lambda stem: "../" + stem + ".dll", "is not a file name")),
    "registry-version-4": ("driver registry version 4",
                           _driver_section_field("sec100:version", 4, DRIVER_REGISTRY,
                                                 "Invalid File Version (Driver Registry)")),
    "registry-bad-entry-end": ("registry entry ended by 0xFF44 instead of 0xFF43",
                               _driver_section_field("sec100:driver[{n}].end", 0xFF44, DRIVER_REGISTRY,
                                                     "OLL File format error.")),
    "driver-data-missing": ("no section 101 for the first driver", _driver_data_missing),
    "driver-data-bad-begin": ("driver data starts with 0xFF45 instead of 0xFF44",
                              _driver_section_field("sec101:start", 0xFF45, DRIVER_DATA, "Invalid File Format: %s")),
    "driver-data-version-4": ("driver data version 4",
                              _driver_section_field("sec101:version", 4, DRIVER_DATA,
                                                    "Invalid File Version (Driver Data)")),
    "record-level-10": ("first record of level 10",
                        _driver_section_field("sec101:record[0].level", 10, DRIVER_DATA, "Level Size Mismatch: %s")),
    "record-bad-end": ("first record ended by 0xFF48 instead of 0xFF47",
                       _driver_section_field("sec101:record[0].end", 0xFF48, DRIVER_DATA, "Invalid File Format: %s")),
    "record-invalid-kind": ("a record bound by the refused kind 0xFF02",
                            _record_with({"kind": 0xFF02}, "Invalid Expression for I/O: 65282")),
    "record-bad-varid": ("an element reference to a variable id without a variable",
                         _record_with({"element": [0xFEFF, 0]}, "Invalid VarID")),
    "record-bad-marker": ("an element reference whose index marker is 0xFF0B",
                          _record_with({"element": ["#IOStatus", 1]}, "Invalid Array Index", ("marker", 0xFF0B))),
    "record-2d-on-1d": ("a (row, column) reference to the one-dimensional #IOStatus",
                        _record_with({"array": ["#IOStatus", [1, 2]]}, "Not 2D Array")),
    "record-bad-dims": ("an array reference with 3 dimensions",
                        _record_with({"array": ["#IOStatus", [1]]}, "Invalid number of array dimensions",
                                     ("dims", 3))),
}
GROUPS["drivers"] = DRIVER_FIXTURES


# The Ethernet I/O driver's configuration records (group "ethernet"). Each fixture is the driver's base
# project (ethernet_io.base_project: its own variables and configuration; the base description is not
# used) with one change, and says what RegisterLevel must answer: module 2007 with the host's text for a
# refused record, or module 0 when the load goes on (code 0, or the warning that becomes the load's
# status). The texts are the driver's message texts, filled in.
import ethernet_io as E

LOADS = 0


def _refused(text: str) -> str:
    return f"Driver (%s) failed validity check: {text}."


def _eth(change, code: int, text: str = "", variables=None):
    def make(desc):
        tree = E.base_tree()
        change(tree)
        project = E.base_project(tree, variables or [])
        img = runfile.build(project)
        if code == 0 or 900 <= code <= 999 or 550 <= code <= 599:
            return img, Expect(LOADS, code, "")
        return img, Expect(DRIVER_DATA, code, _refused(f"[{code}] {text}"))
    return make


def _node(tree, **fields):
    number = fields.get("nodeNumber", len(tree["nodes"]) + 1)
    node = {"nodeNumber": number, "ipAddress": f"10.0.1.{number}", **fields}
    node.setdefault("slots", [])
    tree["nodes"].append(node)
    return node


def _slot(node, **fields):
    slot = {"slotNumber": len(node["slots"]) + 1, **fields}
    slot.setdefault("terminals", [])
    node["slots"].append(slot)
    return slot


def _set(node_index=0, slot_index=None, **fields):
    def change(tree):
        target = tree["nodes"][node_index]
        if slot_index is not None:
            target = target["slots"][slot_index]
        target.update(fields)
    return change


def _two(first: dict, second: dict):
    def change(tree):
        _node(tree, **first)
        _node(tree, **second)
    return change


def _terminal(ref, number=1, slot_index=0):
    def change(tree):
        tree["nodes"][0]["slots"][slot_index]["terminals"] = [{"number": number, "ref": ref}]
    return change


def _slots(family, proto, *slots, **node_fields):
    def change(tree):
        node = _node(tree, **{**node_fields, "family": family, "protocol": proto})
        for s in slots:
            _slot(node, **s)
    return change


MODBUS = {"protocol": E.MODBUS, "messageTimeout": 5, "connectTimeout": 5}
SCAN_100 = [{"name": "#TargetScan", "init": 100}]
SCAN_100_WATCHDOG_150 = SCAN_100 + [{"name": "#WatchdogTime", "init": 150}]
N2 = "Node 2 [10.0.1.2]"


def _n(text: str) -> str:
    return text.replace("N2", N2)


ETHERNET_FIXTURES: dict[str, tuple[str, Callable]] = {
    "eth-base": ("the base configuration", _eth(lambda t: None, 0)),
    # Node checks.
    "eth-800-bad-address": ("node 1's address 300.1.1.1", _eth(_set(ipAddress="300.1.1.1"), 800,
                            "An invalid IP Address [300.1.1.1] has been entered for Node 1.")),
    "eth-800-broadcast": ("node 1's address 255.255.255.255", _eth(_set(ipAddress="255.255.255.255"), 800,
                          "An invalid IP Address [255.255.255.255] has been entered for Node 1.")),
    "eth-803-two-wago": ("two Wago stations at one address",
                         _eth(_two({"family": E.WAGO, "ipAddress": "10.0.9.9", **MODBUS},
                                   {"family": E.WAGO, "ipAddress": "10.0.9.9", **MODBUS}), 803,
                              "Duplicate IP Address [10.0.9.9] on Node 3 encountered.")),
    "eth-generic-egd-pair": ("two generic EGD devices at one address, other consumed ids",
                             _eth(_two({"ipAddress": "10.0.9.9", "consumedExchangeId": 20},
                                       {"ipAddress": "10.0.9.9", "consumedExchangeId": 21}), 0)),
    "eth-861-same-consumed": ("two generic EGD devices at one address with one consumed id",
                              _eth(_two({"ipAddress": "10.0.9.9", "consumedExchangeId": 20},
                                        {"ipAddress": "10.0.9.9", "consumedExchangeId": 20}), 861,
                                   "Node 3 [10.0.9.9] is configured to a duplicate consumed exchange ID.")),
    "eth-generic-modbus-then-orvane": ("a Modbus/TCP generic device, then an Orvane station at its address",
                                       _eth(_two({"ipAddress": "10.0.9.9", **MODBUS},
                                                 {"family": E.ORVANE, "ipAddress": "10.0.9.9", **MODBUS}), 0)),
    "eth-orvane-then-generic5": ("an Orvane station, then a generic Modbus device at its address",
                                 _eth(_two({"family": E.ORVANE, "ipAddress": "10.0.9.9", **MODBUS},
                                           {"family": E.GENERIC_MODBUS, "ipAddress": "10.0.9.9", **MODBUS}), 0)),
    "eth-829-node-number": ("a second node 1", _eth(lambda t: _node(t, nodeNumber=1, producedExchangeId=50,
                                                                     consumedExchangeId=50), 829,
                                                    "Duplicate Node Number 1 found.")),
    "eth-859-produced-id": ("a second EGD node producing exchange 1",
                            _eth(lambda t: _node(t, producedExchangeId=1), 859,
                                 _n("N2 is configured to a duplicate produced exchange ID."))),
    "eth-860-update-timeout": ("an EGD node whose update time-out equals its consumed period",
                               _eth(lambda t: _node(t, updateTimeout=100, consumedPeriod=100), 860,
                                    _n("N2 is configured with an Update Timeout shorter than the exchange period."))),
    "eth-935-target-scan": ("#TargetScan 100 and a Modbus/TCP node with a message time-out of 150",
                            _eth(lambda t: _node(t, **{**MODBUS, "messageTimeout": 150}), 935, variables=SCAN_100)),
    "eth-869-watchdog": ("#TargetScan 100, #WatchdogTime 150 and a message time-out of 150",
                         _eth(lambda t: _node(t, **{**MODBUS, "messageTimeout": 150}), 869,
                              _n("N2 is configured with a time-out exceeding the Watchdog Timer."),
                              variables=SCAN_100_WATCHDOG_150)),
    # Slot checks.
    "eth-804-modara-after-end": ("a Modara slot after an end module",
                                 _eth(_slots(E.MODARA, E.EGD, {"moduleId": 598}, {"moduleId": 100}), 804,
                                      _n("Slot 2 of N2 comes after a module without I/O.  Its configuration will be ignored."))),
    "eth-805-not-modara": ("a Modara slot with module 99", _eth(_slots(E.MODARA, E.EGD, {"moduleId": 99}), 805,
                           _n("Slot 1 of N2 is not configured as a Modara module."))),
    "eth-806-not-momentum": ("a Momentum slot with module 30",
                             _eth(_slots(E.MOMENTUM, E.MODBUS, {"moduleId": 30}, **MODBUS), 806,
                                  _n("Slot 1 of N2 is not configured as a Momentum module."))),
    "eth-807-momentum-base": ("a Momentum slot without module",
                              _eth(_slots(E.MOMENTUM, E.MODBUS, {"hasModule": 0}, **MODBUS), 807,
                                   _n("No I/O base is configured for Momentum node 2 [10.0.1.2]."))),
    "eth-808-not-generic": ("a generic slot with module 799", _eth(_slots(E.GENERIC, E.EGD, {"moduleId": 799}), 808,
                            _n("Slot 1 of N2 is not configured as a Generic module."))),
    "eth-809-not-orvane": ("an Orvane slot with module 899",
                           _eth(_slots(E.ORVANE, E.MODBUS, {"moduleId": 899}, **MODBUS), 809,
                                _n("Slot 1 of N2 is not configured as a Orvane module."))),
    "eth-826-not-wago": ("a Wago slot with module 499", _eth(_slots(E.WAGO, E.MODBUS, {"moduleId": 499}, **MODBUS), 826,
                         _n("Slot 1 of N2 is not configured as a Wago module."))),
    "eth-827-wago-after-end": ("a Wago slot after an end module",
                               _eth(_slots(E.WAGO, E.MODBUS, {"moduleId": 598}, {"moduleId": 500}, **MODBUS), 827,
                                    _n("Slot 2 of N2 comes after an end module/plate."))),
    "eth-867-no-module": ("a Wago slot without module", _eth(_slots(E.WAGO, E.MODBUS, {"hasModule": 0}, **MODBUS), 867,
                          _n("Slot 1 of N2 is not configured with a module."))),
    "eth-862-egd-inputs": ("a generic EGD slot of 701 16-bit inputs (1402 bytes)",
                           _eth(_slots(E.GENERIC, E.EGD, {"inputWords": 701, "parameters": [[1, 16]],
                                                          "slotBytesAreInputs": 1, "slotBytes": 1402}), 862,
                                _n("N2 has too many input terminals (Bytes > 1400)."))),
    "eth-863-modbus-outputs": ("generic Modbus/TCP slots of 101 16-bit outputs (202 bytes)",
                               _eth(_slots(E.GENERIC, E.MODBUS, {"outputWords": 100, "parameters": [[1, 16]]},
                                           {"outputWords": 1, "parameters": [[1, 16]], "slotBytes": 2}, **MODBUS),
                                    863, _n("N2 has too many output terminals (Bytes > 200)."))),
    # Counted by the channels, not by what the record claims: 800 inputs of 16 bits are 1600 bytes.
    "eth-862-slot-bytes-understated": ("a generic EGD slot of 1600 input bytes claiming 0",
                                       _eth(_slots(E.GENERIC, E.EGD, {"inputWords": 800, "parameters": [[1, 16]],
                                                                      "slotBytesAreInputs": 1, "slotBytes": 0}), 862,
                                            _n("N2 has too many input terminals (Bytes > 1400)."))),
    # A Modara station's exchange: 4 status bytes and two bytes per word, at most 1400.
    "eth-862-modara-station": ("Modara slots of 699 and 1 input words (4 + 1400 bytes)",
                               _eth(_slots(E.MODARA, E.EGD, {"inputWords": 699}, {"inputWords": 1}), 862,
                                    _n("N2 has too many input terminals (Bytes > 1400)."))),
    "eth-modara-station-full": ("Modara slots of 697 input words and 16 bits (4 + 1396 bytes)",
                                _eth(_slots(E.MODARA, E.EGD, {"inputWords": 697}, {"inputBits": 16}), 0)),
    "eth-802-duplicate-slot": ("a second slot 1 and a terminal of it",
                               _eth(lambda t: t["nodes"][0]["slots"].append(
                                   {"slotNumber": 1, "inputBits": 8, "terminals": [{"number": 1, "ref": {"var": "Bit1"}}]}),
                                   802, "Internal Error (Common\\RuntimeSlot: %d), please contact technical support.")),
    # Terminal checks: slot 1 has 8 discrete inputs, slot 2 one analog output.
    "eth-501-internal": ("an internal variable on an input terminal", _eth(_terminal({"var": "Internal"}), 501,
                         "Internal variable mapped to I/O terminal.")),
    "eth-502-input-on-output": ("an input variable on the output terminal",
                                _eth(_terminal({"var": "In1"}, slot_index=1), 502,
                                     "Input variable mapped to output terminal.")),
    "eth-503-output-on-input": ("an output variable on an input terminal", _eth(_terminal({"var": "Coil1"}), 503,
                                "Output variable mapped to input terminal.")),
    "eth-504-bool-on-analog": ("a Bool input on an analog input terminal",
                               _eth(_slots(E.GENERIC, E.EGD, {"inputBits": 32, "parameters": [[1, 16]],
                                                              "terminals": [{"number": 2, "ref": {"var": "Bit1"}}]}),
                                    504, "BOOL variable mapped to analog terminal.")),
    "eth-505-dint-on-discrete": ("a DInt input on a discrete input terminal", _eth(_terminal({"var": "In1"}), 505,
                                 "Analog variable mapped to discrete terminal.")),
    "eth-506-dreal-on-discrete": ("a DReal input on a discrete input terminal", _eth(_terminal({"var": "Real1"}), 506,
                                  "Variable type not supported by I/O driver.")),
    "eth-802-terminal-beyond-slot": ("terminal 9 of a slot of 8 terminals",
                                     _eth(_terminal({"var": "In1"}, number=9), 802,
                                          "Internal Error (Common\\RuntimeSlot: %d), please contact technical support.")),
    "eth-802-terminal-0": ("terminal 0", _eth(_terminal({"var": "Bit1"}, number=0), 802,
                           "Internal Error (Common\\RuntimeSlot: %d), please contact technical support.")),
    "eth-802-parameter-count": ("a slot whose parameter list claims 9 pairs", _eth(_set(0, 0, parameterCount=9), 802,
                                "Internal Error (Common\\RuntimeNode: %d), please contact technical support.")),
    "eth-802-terminal-count": ("a slot of 65536 terminals",
                               _eth(_slots(E.GENERIC, E.MODBUS, {"inputWords": 65535, "extraTerminals": 1,
                                                                 "parameters": [[1, 0]]}, **MODBUS), 802,
                                    "Internal Error (Common\\RuntimeNode: %d), please contact technical support.")),
    "eth-802-protocol-2": ("a node of protocol 2", _eth(lambda t: _node(t, protocol=2), 802,
                           "Internal Error (.\\RuntimeDriver: %d), please contact technical support.")),
    "eth-802-family-6": ("a node of family 6", _eth(lambda t: _node(t, family=6), 802,
                         "Internal Error (.\\RuntimeDriver: %d), please contact technical support.")),
}


def _level_5(desc):
    project = E.base_project()
    project["drivers"][0]["records"] = [{"level": 5, "ref": {"none": True}, "data": "00" * 12}]
    return runfile.build(project), Expect(LOADS, 0, "")


ETHERNET_FIXTURES["eth-level-5"] = ("a record of level 5 after the configuration", _level_5)
# Modbus/TCP stations whose requests would pass their 256-byte buffers (123 registers read, 121 written).
_PUMPED_802 = "Internal Error (Runtime\\PumpedNode: %d), please contact technical support."
ETHERNET_FIXTURES["eth-802-modara-124-read-registers"] = (
    "a Modara station reading 100 + 24 analog registers",
    _eth(_slots(E.MODARA, E.MODBUS, {"inputWords": 100}, {"inputWords": 24}, **MODBUS), 802, _PUMPED_802))
ETHERNET_FIXTURES["eth-802-momentum-analog-past-image"] = (
    "a Momentum I/O base whose analog inputs lie past its 4-byte image",
    _eth(_slots(E.MOMENTUM, E.MODBUS, {"inputWords": 1, "momentumWord1": 4,
                                        "inputLayout": bytes([0, 0, 2]) + bytes(37)}, **MODBUS), 802, _PUMPED_802))
GROUPS["ethernet"] = ETHERNET_FIXTURES


# Ladder section (4), IL image and program entries. The base is the ladder preset (or a description
# with the same labels Start, End and a ladder of at least three rungs). The rung reader's own errors
# carry (opcode or mode, rung number); the compiler's errors carry the rung number as second argument.
LINKER = 9001  # section frame and entries of the ladder program
RUNGS = 9002  # the rung reader
COMPILER = 3004  # operand resolution and code generation
IL_FRAME = 10002  # the IL image's frame and MAIN / FBDMAIN


def _set(key: str, value, expect: Expect):
    def make(desc):
        img = runfile.build(desc)
        set_field(img, key, value)
        return img, expect
    return make


def _desc_edit(edit, expect: Expect, strict: bool = True):
    def make(desc):
        edit(desc)
        return runfile.build(desc, strict), expect
    return make


def _rungs(desc) -> list:
    return desc.setdefault("program", {}).setdefault("rungs", [])


def _add_rung(ops, at: int = 2):
    def edit(desc):
        _rungs(desc).insert(at - 1, {"ops": ops})
    return edit


def _labels(desc) -> list:
    return desc.setdefault("labels", [dict(lb) for lb in S.DEFAULT_LABELS])


def _drop_label_use(name: str):
    def edit(desc):
        for r in _rungs(desc):
            if str(r.get("label", "")).lower() == name.lower():
                del r["label"]
    return edit


def _no_start_label(desc):
    _drop_label_use("Start")(desc)
    desc["labels"] = [lb for lb in _labels(desc) if lb["name"] != "Start"]


def _handler_unplaced(desc):
    labels = _labels(desc)
    labels.append({"id": max(lb["id"] for lb in labels) + 1, "type": 11, "name": "ErrorHandler"})


def _main_unplaced(desc):
    desc["il"]["blocks"] = [b for b in desc["il"]["blocks"] if b["label"] != "MAIN"]


LADDER_FIXTURES: dict[str, tuple[str, Callable]] = {
    "ladder-bad-start": ("ladder section starts with 0xFE10 instead of 0xFF10",
                         _set("sec4:start", 0xFE10, Expect(LINKER, 86, "LGProg: No SOP token found"))),
    "ladder-version-4": ("ladder section version 4",
                         _set("sec4:version", 4, Expect(LINKER, 87, "Unsupported File Version (Logic)", 4))),
    "ladder-bad-end": ("ladder section ends with 0xFF12 instead of 0xFF11",
                       _set("sec4:end", 0xFF12, Expect(LINKER, 89, "LGProg: Invalid EOP token"))),
    "ladder-missing-sor": ("rung 2 starts with 0xFF14",
                           _set("sec4:rung[2].start", 0xFF14, Expect(RUNGS, 69, "Missing SOR"))),
    "ladder-label-mode-3": ("rung 2 has label mode 3",
                            _set("sec4:rung[2].label_mode", 3, Expect(RUNGS, 55, "Invalid Label Type", 3, 2))),
    "ladder-rung-count-high": ("the section announces one rung more than it has",
                               _desc_edit(lambda d: d["program"].__setitem__("rung_count", len(_rungs(d)) + 1),
                                          Expect(RUNGS, 69, "Missing SOR"))),
    "ladder-label-twice": ("rung 3 carries the Start label a second time",
                           _desc_edit(lambda d: _rungs(d)[2].__setitem__("label", "Start"),
                                      Expect(RUNGS, 70, "Bad Label Id For Rung", 0xFF13, 3))),
    "ladder-too-many-operands": ("rung 2 is an add with 26 operands",
                                 _desc_edit(_add_rung([["op", 56] + [{"k": 1}] * 26]),
                                            Expect(RUNGS, 72, "Too Many Operands", 56, 2))),
    "ladder-unknown-cfb": ("rung 2 calls a function block of a library that does not exist",
                           _desc_edit(_add_rung([["cfb", 7, "NoSuchLibrary", ""]]),
                                      Expect(RUNGS, 71, "Unknown CFB Instruction", 95, 2))),
    "ladder-coil-on-dint": ("rung 2 is a coil on the DInt #ScanCount",
                            _desc_edit(_add_rung([["coil", "#ScanCount"]]),
                                       Expect(COMPILER, 60, "Bad Operand Type", 15, 2))),
    "ladder-no-rungs": ("the ladder section has no rungs",
                        _desc_edit(lambda d: d["program"].__setitem__("rungs", []),
                                   Expect(LINKER, 81, "No Start Rung"))),
    "ladder-no-start-label": ("the label table has no Start label", _desc_edit(_no_start_label,
                              Expect(LINKER, 80, "No Start Label"))),
    "ladder-no-end-rung": ("no rung carries the End label", _desc_edit(_drop_label_use("End"),
                           Expect(LINKER, 83, "No End Rung"))),
    "ladder-handler-unplaced": ("an ErrorHandler label that no rung carries",
                                _desc_edit(_handler_unplaced, Expect(LINKER, 84, "No Exception Subroutine"))),
    "il-bad-start": ("the IL image starts with 0xFE14",
                     _set("il:start", 0xFE14, Expect(IL_FRAME, 156, ""))),
    "il-version-2": ("IL image version 2",
                     _set("il:version", 2, Expect(IL_FRAME, 87, "Unsupported File Version (Logic)", 2))),
    "il-bad-end": ("the IL image ends with 0xFF16 instead of 0xFF15",
                   _set("il:end", 0xFF16, Expect(IL_FRAME, 89, "LGProg: Invalid EOP token"))),
    "il-main-unplaced": ("a MAIN label but no MAIN block",
                         _desc_edit(_main_unplaced, Expect(IL_FRAME, 84, "No Exception Subroutine"))),
}
GROUPS["ladder"] = LADDER_FIXTURES


# SFC charts (the build list and the chart files beside the run file). The base is the sfc preset (or a
# description whose first chart has two sequences, the first with at least one transition and one step
# with an action). Each fixture is a project folder of its own (OUT_DIR/NAME/qzControl.run with its
# BUILD.INC and charts). Chart errors carry the offending value as the first argument.
CHART = 8002  # the chart file's frame and sequences
CHART_TRANSITION = 8003  # transitions and their condition code
CHART_STEP = 8004  # steps and their actions
CHART_FILE = 8006  # reading the chart file
CHART_TEXTS = {148: "Bad SFC File Version. ", 149: "Bad SFC Configuration. ",
               150: "Missing Step Variable for SFC step.", 151: "",
               152: "Missing Boolean Variable for SFC transition."}


def _var_id(img: runfile.RunImage, name: str) -> int:
    for v in img.variables:
        if v.name.lower() == name.lower():
            return v.id
    raise KeyError(f"the base description has no variable {name!r} for this fixture")


def _chart(desc) -> dict:
    charts = desc.get("charts")
    if not charts:
        raise KeyError("the base description has no charts (use --base sfc)")
    return charts[0]


def _chart_edit(edit, module: int, code: int, argument=None, argument2=None):
    """Edits the first chart's description; `argument` may be a function of the built image."""
    def make(desc):
        edit(_chart(desc))
        img = runfile.build(desc)
        a = argument(img) if callable(argument) else argument
        a2 = argument2(img) if callable(argument2) else argument2
        return img, Expect(module, code, CHART_TEXTS.get(code, ""), a, a2)
    return make


def _first_step(chart) -> dict:
    return chart["sequences"][0]["steps"][0]


def _first_transition(chart) -> dict:
    return chart["sequences"][0]["transitions"][0]


def _bad_chart_name(desc):
    chart = _chart(desc)
    chart["file"] = "..\\" + chart["file"]
    text = (f'The SFC build list names the chart "{chart["file"]}", which has a folder part: '
            "charts lie beside the run file.")
    return runfile.build(desc), Expect(LOADER, OWN_TEXT, text)


def _missing_chart(desc):
    _chart(desc)["missing"] = True
    return runfile.build(desc), Expect(0, 0, "")


CHART_FIXTURES: dict[str, tuple[str, Callable]] = {
    "chart-version-2": ("chart file version 2",
                        _chart_edit(lambda c: c.__setitem__("version", 2), CHART, 148, 2)),
    "chart-bad-start": ("chart file starts with 0xFFB0 instead of 0xFFA0",
                        _chart_edit(lambda c: c.__setitem__("start", 0xFFB0), CHART, 149, 0xFFB0)),
    "chart-bad-end": ("chart file ends with 0xFFA4 instead of 0xFFA1",
                      _chart_edit(lambda c: c.__setitem__("end", 0xFFA4), CHART, 149, 0xFFA4)),
    "chart-sequence-bad-end": ("the first sequence ends with 0xFFA4 instead of 0xFFA3",
                               _chart_edit(lambda c: c["sequences"][0].__setitem__("seq_end", 0xFFA4),
                                           CHART, 149, 0xFFA4)),
    "chart-step-bool": ("the first step names the Bool Go as its step variable",
                        _chart_edit(lambda c: _first_step(c).__setitem__("var", "Go"), CHART_STEP, 150,
                                    lambda img: _var_id(img, "Go"))),
    "chart-action-no-label": ("an action names the label id 200, which has no slot",
                              _chart_edit(lambda c: _first_step(c)["actions"][0].__setitem__(0, 200),
                                          CHART_STEP, 151, 200, lambda img: _var_id(img, "S1"))),
    "chart-code-no-label": ("a transition's condition code names the label id 200, which has no slot",
                            _chart_edit(lambda c: _first_transition(c).__setitem__("code", 200),
                                        CHART_TRANSITION, 151, 200)),
    "chart-condition-missing": ("a transition's condition names the variable id 0xFEFF, which does not exist",
                                _chart_edit(lambda c: _first_transition(c).__setitem__("cond", 0xFEFF),
                                            CHART_TRANSITION, 152, 0xFEFF, 0)),
    "chart-unreadable": ("a folder stands where the chart file should be",
                         _chart_edit(lambda c: c.__setitem__("directory", True), CHART_FILE, 149)),
    "chart-transition-foreign-step": ("a transition of sequence 1 leads to a step of sequence 2",
                                      _chart_edit(lambda c: _first_transition(c).__setitem__(
                                          "to", [c["sequences"][1]["steps"][0]["var"]]), CHART_TRANSITION, 149,
                                          lambda img: _var_id(img, _chart(presets_sfc())["sequences"][1]
                                                              ["steps"][0]["var"]), 0)),
    "chart-transition-no-following": ("a transition without following steps",
                                      _chart_edit(lambda c: _first_transition(c).__setitem__("to", []),
                                                  CHART_TRANSITION, 149, 1, 0)),
    "chart-macro-cycle": ("a step of sequence 2 is a macro step that runs sequence 2 itself",
                          _chart_edit(lambda c: c["sequences"][1]["steps"][0].update(kind="macro", sub=2),
                                      CHART, 149, lambda img: _var_id(img, "A1"))),
    "chart-bad-name": ("the build list names the chart ..\\CHART1.SFC", _bad_chart_name),
    "chart-missing-file": ("the build list names a chart file that does not exist (loads, never runs)",
                           _missing_chart),
}
GROUPS["charts"] = CHART_FIXTURES


def presets_sfc() -> dict:
    import presets
    return presets.preset("sfc")
