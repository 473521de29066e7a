"""Project description -> checked variable list, and the fixed tables of the control runtime.

A description is a dict, read from JSON or from a Python dict literal. Top-level keys (all optional):

    variables  list of variables (below)
    count      record count of the variable section (default: highest id + 1)
    solver     {"name", "start_mode", "forces_enabled", "force_cold"}
    project    {"target", "second", "third", "publish", "version"}
    labels     [{"id", "type", "name", "extra_word"}]  (default: Start and End, type 10)
    label_count  slots of the label table (default: highest label id + 1)
    program    {"name", "cells", "rungs": [{"label", "comment", "body", "ops", "code": hex}]}
    il         {"il_labels", "blocks": [{"label", "ops"}]}  (the ".IL" image; see logic.py)
    standby    {"mode", "role", "port", "switch_on_minor", "rm": [6 words], "partner"}
    drivers    [{"number", "name", "version", "records": [{"level", "ref", "data": hex}]}]

A variable:

    name        text (Windows-1252)
    type        Bool DInt DReal Timer Counter DateTime Time SfcStep String Structure
    dims        [n] or [rows, columns]: makes a Bool, DInt or DReal array
    id          optional; otherwise the next free id from 25 on
    init        number | list (arrays, row-major, padded with 0) | {member: value} | text
    max_len     String: maximum length (0 = none)
    members     Structure: member variables by name or id
    retentive   true sets flag bit 0; flags gives the whole flags word
    force       Bool: the forced value; Bool array: list (null = not forced) or {index: value}
    attribute   the record's attribute byte (usage code)
    extra_word, extra_text   the word and text after the name that the runtime ignores

`variables(desc)` turns the list into `Var` objects with ids, type codes, dimensions and canonical
values, checks them, and adds the 25 indexed system variables (ids 0-24) that every variable
section starts with; an entry named like one of them (or with its id) changes that record.

With strict=False the checks that protect a loadable file are skipped (numeric type codes, any
number of dimensions, system records that differ from the table), so negative fixtures can be
described; the values must still fit their fields.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field

BOOL, DINT, DREAL = 0, 1, 2
BOOL_ARRAY, DINT_ARRAY, DREAL_ARRAY = 3, 4, 5
TIMER, COUNTER, DATETIME, TIME, SFCSTEP, STRING, STRUCTURE = 6, 7, 20, 21, 22, 24, 32

TYPE_CODES = {"bool": BOOL, "dint": DINT, "dreal": DREAL, "timer": TIMER, "counter": COUNTER,
              "datetime": DATETIME, "time": TIME, "sfcstep": SFCSTEP, "string": STRING,
              "structure": STRUCTURE}
TYPE_NAMES = {BOOL: "Bool", DINT: "DInt", DREAL: "DReal", BOOL_ARRAY: "Bool array",
              DINT_ARRAY: "DInt array", DREAL_ARRAY: "DReal array", TIMER: "Timer",
              COUNTER: "Counter", DATETIME: "DateTime", TIME: "Time", SFCSTEP: "SfcStep",
              STRING: "String", STRUCTURE: "Structure"}
ARRAY_OF = {BOOL: BOOL_ARRAY, DINT: DINT_ARRAY, DREAL: DREAL_ARRAY}
ELEMENT_OF = {v: k for k, v in ARRAY_OF.items()}
VALID_CODES = set(TYPE_NAMES)

# Members of the fixed-member types in stream order: (name, "dint" | "bool" | member list).
_TIME_MEMBERS = [("DAY", "dint"), ("HR", "dint"), ("MIN", "dint"), ("SEC", "dint"), ("MS", "dint")]
MEMBERS = {
    TIMER: [("PT", "dint"), ("ET", "dint"), ("Q", "bool"), ("TI", "bool")],
    COUNTER: [("PV", "dint"), ("CV", "dint"), ("R", "bool"), ("UP", "bool"), ("QU", "bool"),
              ("QD", "bool"), ("Q", "bool")],
    DATETIME: [("YR", "dint"), ("MO", "dint"), ("DAY", "dint"), ("HR", "dint"), ("MIN", "dint"),
               ("SEC", "dint"), ("MS", "dint")],
    TIME: _TIME_MEMBERS,
    SFCSTEP: [("X", "bool"), ("T", _TIME_MEMBERS)],
}

INDEXED_SYSTEM_COUNT = 25
# Indexed system variables, id = row: (name, type code, element count, default, attribute).
SYSTEM_VARIABLES = [
    ("#Status", DINT, 1, 0, 1), ("#ScanCount", DINT, 1, 0, 1), ("#ScanTime", DINT, 1, 0, 1),
    ("#AvgScanTime", DINT, 1, 0, 1), ("#LogicTime", DINT, 1, 0, 1), ("#AvgLogicTime", DINT, 1, 0, 1),
    ("#WatchdogTime", DINT, 1, 500, 1), ("#TargetScan", DINT, 1, 10, 1),
    ("#PercentMemCheck", DINT, 1, 0, 1), ("#FaultOnMinor", BOOL, 1, 0, 1), ("#Fault", BOOL, 1, 0, 1),
    ("#FaultRung", DINT, 1, 0, 1), ("#OverFlow", BOOL, 1, 0, 1), ("#Version", DINT, 1, 0, 1),
    ("#IOFault", BOOL, 1, 0, 1), ("#IOStatus", DINT_ARRAY, 10, 0, 1), ("#OCLStatus", DINT, 1, 0, 1),
    ("#OCLScan", DINT, 1, 0, 1), ("#FaultCode", DINT, 1, 0, 1), ("#ForceCount", DINT, 1, 0, 1),
    ("#StopScans", DINT, 1, 0, 1), ("#StopPending", BOOL, 1, 0, 1), ("#EditCount", DINT, 1, 0, 1),
    ("#DisableAutoStart", BOOL, 1, 0, 1), ("#Command", DINT, 1, 0, 1),
]
assert len(SYSTEM_VARIABLES) == INDEXED_SYSTEM_COUNT

# Optional system variables: a record at id 25 or above with one of these names gets the runtime's
# own object, which must have the type (and, for arrays, the element count) given here.
OPTIONAL_SYSTEM_VARIABLES = {
    "#PercentAlloc": (DINT, 1), "#CurrentTime": (DATETIME, 1), "#HrtNTShutdown": (BOOL, 1),
    "#HrtDelayShutdown": (BOOL, 1), "#Platform": (DINT, 1),
    **{f"#IOStatusText[{n}]": (STRING, 1) for n in range(10)},
    "#StandbyStatus": (DINT, 1), "#StandbyStatusLog": (DINT_ARRAY, 5), "#StandbySetup": (DINT, 1),
    "#StandbyPrimary": (DINT, 1), "#StandbyActive": (DINT, 1), "#StandbySync": (DINT, 1),
    "#StandbyCommand": (DINT, 1), "#ALW_ON": (BOOL, 1), "#ALW_OFF": (BOOL, 1),
    "#SramStatus": (DINT, 1), "#STCompileBool": (BOOL, 1), "#STCompileInt": (DINT, 1),
    "#STCompileReal": (DREAL, 1), "#TRUE": (BOOL, 1), "#FALSE": (BOOL, 1),
    "#ControllerState": (DINT, 1), "#FaultBlockId": (DINT, 1), "#FaultVarId": (DINT, 1),
    "#FaultBlockOffset": (DINT, 1),
}
_OPTIONAL_BY_LOWER = {k.lower(): (k, v) for k, v in OPTIONAL_SYSTEM_VARIABLES.items()}

# Performance and supervision variables the runtime binds by name, with the type it binds.
KOV_VARIABLES = {
    **{n: DINT for n in ("KovMaxLogicTime", "KovScanTime", "KovMaxScanTime", "KovReadTime",
                         "KovMaxReadTime", "KovSolveTime", "KovMaxSolveTime", "KovWriteTime",
                         "KovMaxWriteTime", "KovSfcTime", "KovMaxSfcTime", "KovMaxYieldTime",
                         "KovRMSSwitchLogicTime", "KovRMSTotalTime", "KovHOTFirstTime",
                         "KovHOTSecondTime", "KovLowMemoryRebootThreshold",
                         "KovLowMemoryRebootCount", "KovVantorRestartWatchdog",
                         "KovVantorRestartInterval", "KovVantorRestartCount", "KovSRAMWriteTime")},
    "KovLowMemoryRebootEnabled": BOOL, "KovVantorRestartEnabled": BOOL,
    "KovLowMemoryRebootLast": DATETIME, "KovVantorRestartLast": DATETIME,
    "KovVantorRestartProcessId": STRING,
}

MAX_COUNT = 0xFF00  # largest record count a variable section may declare
NOT_FORCED = 0xFFFF
RETENTIVE = 0x0001  # bit 0 of a record's flags


class DescriptionError(ValueError):
    """A description that cannot be written; the text names the variable and the key."""


@dataclass
class Var:
    id: int
    name: str
    code: int
    dims: list[int] = field(default_factory=list)  # arrays only: [n] or [rows, columns]
    flags: int = 0
    attribute: int = 0
    extra_word: int = 0  # the word after the name that the runtime does not use
    extra_text: str = ""  # the text after it, not used either
    init: object = 0  # canonical value, see _value()
    force: object = None  # Bool: value or None; Bool array: list of value-or-None per element
    max_len: int = 0  # String only

    @property
    def elements(self) -> int:
        return math.prod(self.dims) if self.dims else 1


def _err(v: dict, key: str, text: str) -> DescriptionError:
    where = f"variable {v.get('name')!r}" + (f" (id {v['id']})" if "id" in v else "")
    return DescriptionError(f"{where}: {key}: {text}")


def _int(v, key, value, lo, hi):
    if isinstance(value, bool):
        value = int(value)
    if not isinstance(value, int) or not lo <= value <= hi:
        raise _err(v, key, f"{value!r} is not an integer in {lo}..{hi}")
    return value


def _bool(v, key, value):
    return _int(v, key, value, 0, 0xFFFFFFFF)


def _dint(v, key, value):
    return _int(v, key, value, -0x80000000, 0x7FFFFFFF)


def _dreal(v, key, value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise _err(v, key, f"{value!r} is not a number")
    return float(value)


_SCALAR = {BOOL: _bool, DINT: _dint, DREAL: _dreal}


def _flat(value):
    if isinstance(value, (list, tuple)):
        return [x for item in value for x in _flat(item)]
    return [value]


def _members(v, key, code_or_list, value):
    listing = MEMBERS[code_or_list] if isinstance(code_or_list, int) else code_or_list
    value = {} if value in (None, 0) else value
    if not isinstance(value, dict):
        raise _err(v, key, f"needs an object of members ({', '.join(n for n, _ in listing)})")
    names = {n for n, _ in listing}
    unknown = [k for k in value if k.upper() not in names]
    if unknown:
        raise _err(v, key, f"unknown member {unknown[0]!r} (members: {', '.join(n for n, _ in listing)})")
    given = {k.upper(): x for k, x in value.items()}
    out = {}
    for name, kind in listing:
        sub = f"{key}.{name}"
        if isinstance(kind, list):
            out[name] = _members(v, sub, kind, given.get(name))
        else:
            out[name] = (_bool if kind == "bool" else _dint)(v, sub, given.get(name, 0))
    return out


def _type(v: dict, strict: bool) -> tuple[int, list[int]]:
    t, dims = v.get("type"), v.get("dims")
    if isinstance(t, int) and not isinstance(t, bool):
        if strict:
            raise _err(v, "type", "numeric type codes are for negative fixtures (strict=False)")
        code = t
    elif isinstance(t, str) and t.lower() in TYPE_CODES:
        code = TYPE_CODES[t.lower()]
    else:
        raise _err(v, "type", f"{t!r} is not one of {', '.join(TYPE_NAMES[c] for c in TYPE_CODES.values())}")
    if dims is None:
        return code, []
    if code in ARRAY_OF:
        code = ARRAY_OF[code]
    elif code not in ELEMENT_OF and strict:
        raise _err(v, "dims", "only Bool, DInt and DReal variables have dimensions")
    if not isinstance(dims, list) or not dims:
        raise _err(v, "dims", "needs a list of dimensions")
    dims = [_int(v, "dims", d, 0, 0xFFFF) for d in dims]
    if strict and len(dims) > 2:
        raise _err(v, "dims", f"{len(dims)} dimensions; an array has 1 or 2")
    return code, dims


def _value(var: Var, v: dict, strict: bool):
    """Canonical initial value: int, float, flat list, member dict, text, or list of member ids."""
    init = v.get("init")
    code = var.code
    if code in _SCALAR:
        return _SCALAR[code](v, "init", 0 if init is None else init)
    if code in ELEMENT_OF or (not strict and var.dims):
        conv = _SCALAR.get(ELEMENT_OF.get(code), _bool)
        items = [] if init is None else _flat(init) if isinstance(init, list) else [init] * var.elements
        if len(items) > var.elements:
            raise _err(v, "init", f"{len(items)} values for {var.elements} elements")
        return [conv(v, f"init[{i}]", x) for i, x in enumerate(items)] + \
            [conv(v, "init", 0)] * (var.elements - len(items))
    if code in MEMBERS:
        return _members(v, "init", code, init)
    if code == STRING:
        text = _text(v, "init", "" if init is None else init)
        limit = var.max_len or 256
        if strict and len(text) > limit:
            raise _err(v, "init", f"{len(text)} characters, more than the {limit} the String holds")
        return text
    if code == STRUCTURE:
        return None  # the member ids are filled in once every id is known
    # An invalid type code: one raw word by default, or the bytes given as hex.
    if isinstance(init, str):
        return bytes.fromhex(init)
    return _bool(v, "init", 0 if init is None else init)


def _force(var: Var, v: dict, strict: bool):
    force = v.get("force")
    if force is None:
        return None
    if var.code == BOOL:
        return _int(v, "force", force, 0, 0xFFFE if strict else 0xFFFF)
    if var.code == BOOL_ARRAY:
        out = [None] * var.elements
        if not isinstance(force, (dict, list)):
            raise _err(v, "force", "a Bool array's forces are a list or an object {index: value}")
        pairs = force.items() if isinstance(force, dict) else enumerate(force)
        for idx, val in pairs:
            i = _int(v, "force", int(idx), 0, var.elements - 1)
            out[i] = None if val is None else _int(v, f"force[{i}]", val, 0, 0xFFFE if strict else 0xFFFF)
        return out
    raise _err(v, "force", "only Bool variables and Bool arrays carry force data, "
                           f"not {TYPE_NAMES.get(var.code, var.code)}")


_KEYS = {"name", "type", "dims", "id", "init", "max_len", "members", "retentive", "flags", "force",
         "attribute", "extra_word", "extra_text"}


def _text(v, key, value):
    if not isinstance(value, str):
        raise _err(v, key, f"{value!r} is not a text")
    try:
        value.encode("cp1252")
    except UnicodeEncodeError as e:
        raise _err(v, key, f"character {value[e.start]!r} has no Windows-1252 code") from None
    return value


def _make(v: dict, strict: bool) -> Var:
    unknown = set(v) - _KEYS
    if unknown:
        raise _err(v, sorted(unknown)[0], f"unknown key (keys: {', '.join(sorted(_KEYS))})")
    name = v.get("name")
    if not isinstance(name, str) or (strict and not name):
        raise _err(v, "name", "every variable needs a name")
    _text(v, "name", name)
    code, dims = _type(v, strict)
    flags = _int(v, "flags", v.get("flags", 0), 0, 0xFFFF)
    if v.get("retentive"):
        flags |= RETENTIVE
    var = Var(id=-1, name=name, code=code, dims=dims, flags=flags,
              attribute=_int(v, "attribute", v.get("attribute", 0), 0, 0xFF if strict else 0xFFFF),
              extra_word=_int(v, "extra_word", v.get("extra_word", 0), 0, 0xFFFF),
              extra_text=_text(v, "extra_text", v.get("extra_text", "")))
    if code == STRING:
        var.max_len = _int(v, "max_len", v.get("max_len", 0), 0, 0xFFFF if strict else 0xFFFFFFFF)
    elif "max_len" in v:
        raise _err(v, "max_len", "only a String has a maximum length")
    if "members" in v and code != STRUCTURE:
        raise _err(v, "members", "only a Structure has members")
    if strict and code == STRUCTURE and flags & RETENTIVE:
        raise _err(v, "retentive", "a Structure cannot be retentive (the retentive store refuses it)")
    var.init = _value(var, v, strict)
    var.force = _force(var, v, strict)
    return var


def system_record(row: int) -> dict:
    """The description of indexed system variable `row` as the table gives it."""
    name, code, count, default, attribute = SYSTEM_VARIABLES[row]
    d = {"id": row, "name": name, "type": TYPE_NAMES[ELEMENT_OF.get(code, code)],
         "init": default, "attribute": attribute}
    if code in ELEMENT_OF:
        d["dims"] = [count]
    return d


def _check_system(var: Var, strict: bool) -> None:
    if not strict:
        return
    if var.id < INDEXED_SYSTEM_COUNT:
        name, code, count, _, _ = SYSTEM_VARIABLES[var.id]
        if var.name.lower() != name.lower() or var.code != code or var.elements != count:
            raise DescriptionError(f"variable {var.name!r} (id {var.id}): ids 0-24 belong to the system "
                                   f"variables; id {var.id} is {name} ({TYPE_NAMES[code]}, {count} element(s))")
    elif var.name.startswith("#"):
        found = _OPTIONAL_BY_LOWER.get(var.name.lower())
        if found is None:
            raise DescriptionError(f"variable {var.name!r} (id {var.id}): names beginning with '#' are "
                                   f"the system's; this is no optional system variable")
        row, (code, count) = found
        if var.code != code or var.elements != count:
            raise DescriptionError(f"variable {var.name!r} (id {var.id}): {row} is {TYPE_NAMES[code]} "
                                   f"with {count} element(s)")


def variables(desc: dict, strict: bool = True) -> tuple[list[Var], int]:
    """Returns the records of the variable section in id order and the section's record count."""
    items = desc.get("variables", [])
    if not isinstance(items, list):
        raise DescriptionError("'variables' must be a list")
    system_by_lower = {row[0].lower(): i for i, row in enumerate(SYSTEM_VARIABLES)}
    records: dict[int, dict] = {i: system_record(i) for i in range(INDEXED_SYSTEM_COUNT)}
    user: list[dict] = []
    for v in items:
        if not isinstance(v, dict):
            raise DescriptionError(f"variable entry {v!r} is not an object")
        row = v.get("id", system_by_lower.get(str(v.get("name", "")).lower()))
        if isinstance(row, int) and row < INDEXED_SYSTEM_COUNT:
            records[row] = {**records[row], **v, "id": row}  # given keys replace the table's
        else:
            user.append(v)
    next_id, taken = INDEXED_SYSTEM_COUNT, set(records)
    for v in user:
        if "id" in v:
            vid = _int(v, "id", v["id"], 0, 0xFFFF)
        else:
            while next_id in taken:
                next_id += 1
            vid = next_id
        if vid in taken:
            raise _err(v, "id", f"id {vid} is used twice")
        taken.add(vid)
        records[vid] = {**v, "id": vid}
    out = []
    for vid in sorted(records):
        try:
            var = _make(records[vid], strict)
        except DescriptionError:
            raise
        except (TypeError, ValueError) as e:
            raise _err(records[vid], "value", str(e)) from None
        var.id = vid
        _check_system(var, strict)
        out.append(var)
    _resolve_structures(out, records, strict)
    if strict:
        seen: dict[str, int] = {}
        for var in out:
            if var.name.lower() in seen:
                raise DescriptionError(f"variable {var.name!r} (id {var.id}): the name is already "
                                       f"used by id {seen[var.name.lower()]}")
            seen[var.name.lower()] = var.id
    count = desc.get("count", (out[-1].id + 1) if out else 0)
    count = _int({"name": "(section)"}, "count", count, 0, MAX_COUNT if strict else 0xFFFF)
    if strict and out and out[-1].id >= count:
        raise DescriptionError(f"count {count} leaves id {out[-1].id} outside the table")
    return out, count


def _resolve_structures(out: list[Var], records: dict[int, dict], strict: bool) -> None:
    by_name = {v.name.lower(): v.id for v in out}
    all_ids = {v.id for v in out}
    for var in out:
        if var.code != STRUCTURE:
            continue
        v = records[var.id]
        ids = []
        for m in v.get("members", []):
            if isinstance(m, str):
                if m.lower() not in by_name:
                    raise _err(v, "members", f"no variable named {m!r}")
                ids.append(by_name[m.lower()])
            else:
                mid = _int(v, "members", m, 0, 0xFFFFFFFF)
                if strict and mid not in all_ids:
                    raise _err(v, "members", f"no variable has id {mid}")
                ids.append(mid)
        var.init = ids
