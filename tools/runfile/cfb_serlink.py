"""Configuration bytes of the ASCII serial message library (Serlink, named "Serlink" in a run file).

    MSGWR, MSGRD  260 bytes: {"text": FORMAT_OR_PARSE_TEXT}, an 8-bit text (Windows-1252) of at most
                  259 characters, zero-terminated and padded with zeros
    MSGTX         4 bytes: {"timeout_ms": 1000}
    MSGRX         16 bytes: {"eol": "\\r\\n", "timeout_ms": 1000, "eol_count": N, "fixed": 0}; bytes 0-3 up
                  to four end-of-line characters, u32 timeout at 4, u32 number of end-of-line characters
                  at 8 (default: the length of "eol"), u32 fixed-length flag at 12
"""

from __future__ import annotations

from cfb_libraries import pack_fields

VERSION = 1
INSTRUCTIONS = ["MSGWR", "MSGRD", "MSGTX", "MSGRX"]
TEXT_SIZE = 260


def text_config(text, fail) -> bytes:
    if not isinstance(text, str):
        raise fail(f"text {text!r} is not a string")
    try:
        data = text.encode("cp1252")
    except UnicodeEncodeError:
        raise fail(f"text {text!r} has characters outside Windows-1252") from None
    if b"\0" in data or len(data) > TEXT_SIZE - 1:
        raise fail(f"text {text!r} has a zero byte or more than {TEXT_SIZE - 1} characters")
    return data + bytes(TEXT_SIZE - len(data))


def config(instruction: str, fields: dict, fail) -> bytes:
    if instruction in ("MSGWR", "MSGRD"):
        unknown = set(fields) - {"text"}
        if unknown:
            raise fail(f"unknown fields {sorted(unknown)} (known: text)")
        return text_config(fields.get("text", ""), fail)
    if instruction == "MSGTX":
        return pack_fields({"timeout_ms": (0, "I", 1000)}, 4, fields, fail)
    if instruction == "MSGRX":
        eol = fields.get("eol", "\r\n")
        if not isinstance(eol, str) or len(eol) > 4:
            raise fail(f"eol {eol!r} is not a text of at most 4 characters")
        rest = {k: v for k, v in fields.items() if k != "eol"}
        rest.setdefault("eol_count", len(eol))
        data = bytearray(pack_fields({"timeout_ms": (4, "I", 1000), "eol_count": (8, "I", 2), "fixed": (12, "I", 0)},
                                     16, rest, fail))
        data[0:4] = eol.encode("cp1252").ljust(4, b"\0")
        return bytes(data)
    raise fail(f"instruction {instruction!r} is unknown")


__all__ = ["config", "text_config", "VERSION", "INSTRUCTIONS"]
