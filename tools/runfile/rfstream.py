"""Byte writer of run-file sections, with a map of named fields.

Every number is little-endian. A u16 is 2 bytes; a stream word and a raw 32-bit value are both 4
bytes (a run file is read as a stream of version 0x101, so its words are 32-bit); a text is a u32
character count followed by one Windows-1252 byte per character, no terminator.

While a section is written, each field can be given a name ("count", "var[Motor].eov", ...). The
resulting `Section` keeps the name -> (offset, width, kind) map, so the mutation layer can change,
remove or insert fields by name and the fields after them move with the bytes.
"""

from __future__ import annotations

import struct
from contextlib import contextmanager
from dataclasses import dataclass, field

CODEPAGE = "cp1252"

_PACK = {"u16": "<H", "u32": "<I", "i32": "<i", "f64": "<d"}
_WIDTH = {"u16": 2, "u32": 4, "i32": 4, "f64": 8}
_RANGE = {"u16": (0, 0xFFFF), "u32": (0, 0xFFFFFFFF), "i32": (-0x80000000, 0x7FFFFFFF)}


class EncodeError(ValueError):
    """A value that does not fit the field it is written to."""


def encode_text(text: str) -> bytes:
    try:
        raw = text.encode(CODEPAGE)
    except UnicodeEncodeError as e:
        raise EncodeError(f"text {text!r} has a character outside Windows-1252 at index {e.start}") from None
    return struct.pack("<I", len(raw)) + raw


def encode(kind: str, value) -> bytes:
    """Encodes one value of a field kind: u16, u32, i32, f64, text or bytes."""
    if kind == "text":
        return encode_text(value)
    if kind == "bytes":
        if not isinstance(value, (bytes, bytearray)):
            raise EncodeError(f"a block of bytes needs bytes (hex:...), not {value!r}")
        return bytes(value)
    if kind == "f64":
        return struct.pack("<d", float(value))
    if isinstance(value, bool):
        value = int(value)
    if not isinstance(value, int):
        raise EncodeError(f"{kind} field needs an integer, not {value!r}")
    lo, hi = _RANGE[kind]
    if not lo <= value <= hi:
        raise EncodeError(f"value {value} does not fit a {kind} field ({lo}..{hi})")
    return struct.pack(_PACK[kind], value)


@dataclass
class Field:
    offset: int
    width: int
    kind: str


@dataclass
class Section:
    """The bytes of one section and the map of its named fields (offsets relative to the section)."""

    id: int
    data: bytearray
    fields: dict[str, Field] = field(default_factory=dict)
    aliases: dict[str, str] = field(default_factory=dict)  # "var[15]" -> "var[#IOStatus]"

    def resolve(self, name: str) -> str:
        for alias, key in self.aliases.items():
            if name == alias or name.startswith(alias + "."):
                return key + name[len(alias):]
        return name

    def field(self, name: str) -> Field:
        try:
            return self.fields[self.resolve(name)]
        except KeyError:
            raise KeyError(f"section {self.id} has no field {name!r}") from None

    def get(self, name: str) -> bytes:
        f = self.field(name)
        return bytes(self.data[f.offset:f.offset + f.width])

    def replace(self, name: str, raw: bytes) -> None:
        """Replaces a field's bytes (any length); later fields move, blocks that hold it resize."""
        f = self.field(name)
        start, end, delta = f.offset, f.offset + f.width, len(raw) - f.width
        self.data[start:end] = raw
        for key, g in list(self.fields.items()):
            if g is f:
                continue
            if g.offset >= end:
                g.offset += delta
            elif g.offset <= start and g.offset + g.width >= end:
                g.width += delta
            elif g.offset < end and g.offset + g.width > start:
                del self.fields[key]  # lay inside the replaced bytes
        f.width = len(raw)
        if _WIDTH.get(f.kind, len(raw)) != len(raw):
            f.kind = "bytes"

    def set(self, name: str, value) -> None:
        """Stores a value in a field, encoded as the field's kind (bytes are taken as they are)."""
        f = self.field(name)
        raw = bytes(value) if isinstance(value, (bytes, bytearray)) else encode(f.kind, value)
        self.replace(name, raw)

    def remove(self, name: str) -> None:
        self.replace(name, b"")

    def insert_at(self, offset: int, raw: bytes) -> None:
        """Inserts bytes at an offset; fields from there on move, blocks around it grow."""
        if not 0 <= offset <= len(self.data):
            raise ValueError(f"offset {offset} lies outside section {self.id} ({len(self.data)} bytes)")
        self.data[offset:offset] = raw
        for g in self.fields.values():
            if g.offset >= offset:
                g.offset += len(raw)
            elif g.offset + g.width > offset:
                g.width += len(raw)

    def insert_before(self, name: str, raw: bytes) -> None:
        self.insert_at(self.field(name).offset, raw)

    def insert_after(self, name: str, raw: bytes) -> None:
        f = self.field(name)
        self.insert_at(f.offset + f.width, raw)


class Writer:
    """Appends fields to a section; `scope` prefixes names, `block` names a run of fields."""

    def __init__(self, section_id: int):
        self.section = Section(section_id, bytearray())
        self._prefix: list[str] = []

    def _name(self, name: str) -> str:
        return "".join(self._prefix) + name

    def put(self, kind: str, name: str | None, value) -> None:
        try:
            raw = encode(kind, value)
        except EncodeError as e:
            raise EncodeError(f"section {self.section.id}, {self._name(name or '?')}: {e}") from None
        if name is not None:
            self.section.fields[self._name(name)] = Field(len(self.section.data), len(raw), kind)
        self.section.data += raw

    def u16(self, name, value): self.put("u16", name, value)
    def u32(self, name, value): self.put("u32", name, value)
    def i32(self, name, value): self.put("i32", name, value)
    def f64(self, name, value): self.put("f64", name, value)
    def text(self, name, value): self.put("text", name, value)
    word = u32  # a stream word of a version-0x101 stream
    raw32 = u32

    @contextmanager
    def scope(self, prefix: str):
        self._prefix.append(prefix)
        try:
            yield self
        finally:
            self._prefix.pop()

    @contextmanager
    def block(self, name: str):
        start = len(self.section.data)
        key = self._name(name)
        try:
            yield self
        finally:
            self.section.fields[key] = Field(start, len(self.section.data) - start, "bytes")

    def done(self) -> Section:
        return self.section
