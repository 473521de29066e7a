"""The run-file container: header, sections, directory; building a project and reading one back.

    offset 0   u32 magic 0x19941994 (bytes 94 19 94 19)
    offset 4   u32 file version 5
    offset 8   u32 offset of the directory
    offset 12  the sections, one after another, in directory order, no gaps
    directory  u32 magic again, u32 entry count N, N x {u32 section id, u32 offset}

A section ends where the next entry's section begins; the last one ends at the directory. The file
starts with the magic itself, without a stream header in front. The run identity is the CRC-32 of
the whole file (zlib's crc32).

Sections are written in ascending id order: 2 variables, 3 labels, 4 ladder, 5 solver
configuration, 11 project information, 12 hot standby (only when described), 100 driver registry,
101... one per driver.
"""

from __future__ import annotations

import struct
import zlib
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

import model
import sections as S
import sfc
from rfstream import Field, Section

MAGIC = 0x19941994
FILE_VERSION = 5
HEADER_SIZE = 12
RUN_FILE_NAME = "qzControl.run"
IL_FILE_NAME = "qzControl.IL"


def crc32(data: bytes) -> int:
    return zlib.crc32(data) & 0xFFFFFFFF


@dataclass
class RunImage:
    """A run file before its bytes are laid out; mutations change it, `to_bytes` assembles it."""

    sections: list[Section]
    magic: int = MAGIC
    version: int = FILE_VERSION
    dir_magic: int = MAGIC
    variables: list[model.Var] = field(default_factory=list)
    # The ".IL" image written beside the run file (None: the project has no IL program).
    il: Section | None = None
    # The build list "BUILD.INC" and the SFC chart files beside the run file (None: no charts):
    # [(file name, bytes or None when not written, written as a folder)].
    build_list: str | None = None
    charts: list = field(default_factory=list)
    # Edits of the assembled bytes, applied in order: f(data, layout). They do not move anything.
    post: list[Callable[[bytearray, dict[str, Field]], None]] = field(default_factory=list)

    def section(self, sid: int) -> Section:
        for s in self.sections:
            if s.id == sid:
                return s
        raise KeyError(f"the run file has no section {sid}")

    def assemble(self) -> tuple[bytes, dict[str, Field]]:
        """Returns the file's bytes and the map of named fields at their file offsets."""
        layout: dict[str, Field] = {
            "header.magic": Field(0, 4, "u32"), "header.version": Field(4, 4, "u32"),
            "header.directory": Field(8, 4, "u32")}
        body, offsets = bytearray(), []
        for s in self.sections:
            base = HEADER_SIZE + len(body)
            offsets.append(base)
            layout[f"sec{s.id}"] = Field(base, len(s.data), "bytes")
            for name, f in s.fields.items():
                layout[f"sec{s.id}:{name}"] = Field(base + f.offset, f.width, f.kind)
            body += s.data
        directory = HEADER_SIZE + len(body)
        out = bytearray(struct.pack("<III", self.magic, self.version, directory)) + body
        layout["dir.magic"] = Field(len(out), 4, "u32")
        layout["dir.count"] = Field(len(out) + 4, 4, "u32")
        out += struct.pack("<II", self.dir_magic, len(self.sections))
        for s, off in zip(self.sections, offsets):
            layout[f"dir[{s.id}].id"] = Field(len(out), 4, "u32")
            layout[f"dir[{s.id}].offset"] = Field(len(out) + 4, 4, "u32")
            out += struct.pack("<II", s.id, off)
        for edit in self.post:
            edit(out, layout)
        return bytes(out), layout

    def to_bytes(self) -> bytes:
        return self.assemble()[0]


def build(desc: dict, strict: bool = True) -> RunImage:
    """Description -> run image. Raises model.DescriptionError naming what is wrong."""
    variables, count = model.variables(desc, strict)
    labels = desc.get("labels", S.DEFAULT_LABELS)
    program = {**S.DEFAULT_PROGRAM, **desc.get("program", {})}
    drivers = desc.get("drivers", [])
    for d in drivers:
        S.need(d, ("number", "name"), "driver")
    drivers = sorted(drivers, key=lambda d: d["number"])
    ids = {v.name.lower(): v.id for v in variables}
    secs = [S.variable_section(variables, count),
            S.label_section(labels, strict, desc.get("label_count")),
            S.ladder_section(program, labels, ids), S.solver_section(desc.get("solver", {})),
            S.project_section(desc.get("project", {}))]
    if "standby" in desc:
        secs.append(S.standby_section(desc["standby"]))
    secs.append(S.driver_registry_section(drivers))
    secs += [S.driver_data_section(S.FIRST_DRIVER_DATA + i, d, ids) for i, d in enumerate(drivers)]
    il = S.il_image(desc["il"], labels, ids) if "il" in desc else None
    build_list, charts = None, []
    if "charts" in desc:
        label_ids = {str(lb["name"]).lower(): lb["id"] for lb in labels}
        build_list, charts = sfc.build(desc["charts"], ids, label_ids)
    return RunImage(secs, variables=variables, il=il, build_list=build_list, charts=charts)


def edit_block(desc: dict, kind: str, item: dict) -> bytes:
    """The block of a run-mode edit against the project of `desc`: kind "rung" a rung record (as the
    ladder section holds it; `item` is a rung of the description, its "number" the position it is
    inserted at or replaces), kind "label" or "subroutine" a section of exactly one label (`item` is
    {"id", "name", "type"}; type default 9 for a label, 11 for a subroutine). The label names of the
    project and of a label `item` names resolve."""
    variables, _ = model.variables(desc, True)
    ids = {v.name.lower(): v.id for v in variables}
    labels = list(desc.get("labels", S.DEFAULT_LABELS)) + list(desc.get("edit_labels", []))
    if kind == "rung":
        section = S.ladder_section({"rungs": [item]}, labels, ids)
        return section.get("rung[1]")
    if kind in ("label", "subroutine"):
        label = {"type": 9 if kind == "label" else 11, **item}
        S.need(label, ("id", "name"), "label")
        return bytes(S.label_section([label], strict=False, count=1).data)
    raise ValueError(f"block kind {kind!r} is none of rung, label, subroutine")


def write_project(image: RunImage, out_dir: str | Path) -> list[Path]:
    """Writes the run file (and, once the project has any, its companion files) into a folder."""
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    path = out / RUN_FILE_NAME
    path.write_bytes(image.to_bytes())
    written = [path]
    il_path = out / IL_FILE_NAME
    if image.il is not None:
        il_path.write_bytes(bytes(image.il.data))
        written.append(il_path)
    elif il_path.exists():
        il_path.unlink()  # a stale image would be loaded with the new run file
    list_path = out / sfc.BUILD_LIST
    if image.build_list is not None:
        list_path.write_text(image.build_list, encoding="latin-1")
        written.append(list_path)
        for name, data, is_dir in image.charts:
            if "/" in name or "\\" in name or ":" in name or ".." in name:
                continue  # a name the runtime refuses; nothing is written outside the folder
            path = out / name
            if is_dir:
                path.mkdir(exist_ok=True)
            elif data is not None:
                path.write_bytes(data)
                written.append(path)
            elif path.exists():
                path.unlink()
    elif list_path.exists():
        list_path.unlink()  # stale charts would be loaded with the new run file
    return written


@dataclass
class Entry:
    id: int
    offset: int
    size: int  # -1 when the offsets do not ascend or leave the file


@dataclass
class Container:
    magic: int
    version: int
    directory: int
    dir_magic: int
    entries: list[Entry]
    size: int
    crc: int


def parse(data: bytes) -> Container:
    """Reads header and directory back (for the self-test and `info`); ValueError on a broken file."""
    if len(data) < HEADER_SIZE:
        raise ValueError(f"{len(data)} bytes: shorter than the 12-byte header")
    magic, version, directory = struct.unpack_from("<III", data, 0)
    if directory + 8 > len(data):
        raise ValueError(f"directory offset {directory} lies past the end of the file ({len(data)} bytes)")
    dir_magic, n = struct.unpack_from("<II", data, directory)
    if directory + 8 + 8 * n > len(data):
        raise ValueError(f"directory of {n} entries runs past the end of the file")
    raw = [struct.unpack_from("<II", data, directory + 8 + 8 * i) for i in range(n)]
    entries = []
    for i, (sid, off) in enumerate(raw):
        end = raw[i + 1][1] if i + 1 < n else directory
        ok = HEADER_SIZE <= off <= end <= directory
        entries.append(Entry(sid, off, end - off if ok else -1))
    return Container(magic, version, directory, dir_magic, entries, len(data), crc32(data))
