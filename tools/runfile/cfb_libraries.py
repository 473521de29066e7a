"""Function-block entries from named fields: the tail of a ["cfb", UNIT_ID, LIBRARY, TAIL, OPERAND...] call.

TAIL is either hex (the bytes the library's instruction reads after the library name) or an object

    {"instr": NAME_OR_INDEX, "config": {FIELD: VALUE, ...}, "version": N}

that this module turns into those bytes: u32 interface version, u16 instruction index, u16 configuration
size and the configuration bytes. "version" is optional (default: the library's own); "config" is optional
(every field takes its default).

Each library's builders live in a module of their own, cfb_<key>.py beside this one, where <key> is the
library's name as a run file gives it, lower-cased, with a trailing "_vezev" dropped ("PID" → cfb_pid,
"MATH_RODA4" → cfb_math_roda4, "Serlink" → cfb_serlink). Such a module defines

    VERSION = 2                          # the interface version its GetCFBVersion answers
    INSTRUCTIONS = ["PID"]               # the instruction names by index
    def config(instruction: str, fields: dict, fail) -> bytes:
        ...                              # the configuration bytes of one instance; fail(text) makes
                                         # the error to raise (it names the rung's place)

Fixed layouts of 32-bit fields can use pack_fields below.
"""

from __future__ import annotations

import importlib
import struct

from model import DescriptionError


def module_key(library: str) -> str:
    key = library.lower()
    if key.endswith(".cfb"):
        key = key[:-4]
    if key.endswith("_vezev"):
        key = key[:-6]
    return key


def library_module(library: str, fail):
    key = module_key(library)
    if not key.replace("_", "").isalnum():
        raise fail(f"function-block library {library!r} is not a plain name")
    try:
        return importlib.import_module(f"cfb_{key}")
    except ModuleNotFoundError:
        raise fail(f"no configuration builder for function-block library {library!r} (cfb_{key}.py)") from None


def entry_tail(library: str, tail: dict, fail) -> bytes:
    """The bytes after the library name of a function-block entry, from named fields."""
    if not isinstance(tail, dict):
        raise fail(f"function-block tail {tail!r} is neither hex nor an object")
    unknown = set(tail) - {"instr", "config", "version"}
    if unknown:
        raise fail(f"function-block tail has unknown keys {sorted(unknown)} (instr, config, version)")
    module = library_module(library, fail)
    instr = tail.get("instr", 0)
    names = [n.upper() for n in module.INSTRUCTIONS]
    if isinstance(instr, str):
        if instr.upper() not in names:
            raise fail(f"library {library!r} has no instruction {instr!r} (it has {', '.join(module.INSTRUCTIONS)})")
        index = names.index(instr.upper())
    elif isinstance(instr, int) and not isinstance(instr, bool) and 0 <= instr < 0x10000:
        index = instr
    else:
        raise fail(f"instruction {instr!r} of library {library!r} is not a name or an index")
    name = module.INSTRUCTIONS[index] if index < len(module.INSTRUCTIONS) else str(index)
    fields = tail.get("config", {})
    if not isinstance(fields, dict):
        raise fail(f"config of {library!r} {name} is not an object")
    config = module.config(name, fields, lambda text: fail(f"{library} {name} config: {text}"))
    version = tail.get("version", module.VERSION)
    if len(config) > 0xFFFF:
        raise fail(f"config of {library!r} {name} has {len(config)} bytes (at most 65535)")
    return struct.pack("<IHH", version & 0xFFFFFFFF, index, len(config)) + bytes(config)


def pack_fields(layout: dict, size: int, fields: dict, fail) -> bytes:
    """Bytes of `size` from named fields: layout maps a name to (offset, struct format, default).

    A field may also be given as "raw": HEX, the whole block before the named fields go in. Unknown
    names and values that do not fit the format are refused with the field's name and value."""
    out = bytearray(size)
    raw = fields.get("raw")
    if raw is not None:
        try:
            data = bytes.fromhex(raw)
        except (TypeError, ValueError):
            raise fail(f"raw {raw!r} is not hex") from None
        if len(data) != size:
            raise fail(f"raw has {len(data)} bytes, the configuration {size}")
        out[:] = data
    unknown = set(fields) - set(layout) - {"raw"}
    if unknown:
        raise fail(f"unknown fields {sorted(unknown)} (known: {', '.join(layout)})")
    for name, (offset, fmt, default) in layout.items():
        if name not in fields and raw is not None:
            continue
        value = fields.get(name, default)
        if isinstance(value, bool):
            value = int(value)
        try:
            struct.pack_into("<" + fmt, out, offset, value)
        except (struct.error, TypeError):
            raise fail(f"field {name} = {value!r} does not fit ({fmt})") from None
    return bytes(out)


__all__ = ["entry_tail", "pack_fields", "library_module", "module_key", "DescriptionError"]
