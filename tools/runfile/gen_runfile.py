#!/usr/bin/env python3
"""Generator of control run files (qzControl.run) from a project description.

    gen_runfile.py preset minimal|demo|ladder|controller|sfc OUT_DIR   write a preset project (and its .IL
           image, build list and chart files)
           controller only: [--trace COMMAND]... [--copies N] [--bulk N] [--init NAME=VALUE]... [--driver FILE]
    gen_runfile.py build DESCRIPTION OUT_DIR [--loose]
    gen_runfile.py describe minimal|demo            print a preset's description (JSON)
    gen_runfile.py fields BASE [--match TEXT]       list the named fields of a build
    gen_runfile.py mutate --list
    gen_runfile.py mutate NAME OUT_FILE [--base BASE]
    gen_runfile.py mutate --all OUT_DIR [--base BASE] [--group variables|labels|drivers|ladder|charts|ethernet]
                                                     every fixture of a group and fixtures.json
    gen_runfile.py edit BASE OUT_FILE [--set KEY=VALUE] [--remove KEY] [--insert KEY=HEX]
                        [--insert-after KEY=HEX] [--drop-section ID] [--insert-bytes OFFSET=HEX]
                        [--truncate SIZE]            (applied in the order given)
    gen_runfile.py info RUN_FILE                     header, directory, section sizes, CRC-32
    gen_runfile.py runs LIST                         many runs in one process: LIST has a JSON array a
                                                     line, the log file and the arguments of a run

BASE is a preset name or a description file (.json, or a Python dict literal). The description
format is documented in README.md.
"""

from __future__ import annotations

import argparse
import ast
import contextlib
import io
import json
import os
import sys
import traceback
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import model  # noqa: E402
import mutations  # noqa: E402
import presets  # noqa: E402
import runfile  # noqa: E402
from rfstream import EncodeError  # noqa: E402


def load_description(source: str) -> dict:
    if source in presets.PRESETS:
        return presets.preset(source)
    path = Path(source)
    text = path.read_text(encoding="utf-8")
    try:
        desc = json.loads(text) if path.suffix.lower() == ".json" else ast.literal_eval(text)
    except (ValueError, SyntaxError) as e:
        raise model.DescriptionError(f"{source}: not a valid description: {e}") from None
    if not isinstance(desc, dict):
        raise model.DescriptionError(f"{source}: a description is an object (a dict)")
    return desc


def summary(path: Path, data: bytes) -> str:
    if path.suffix.upper() == ".IL":
        return f"{path}: {len(data)} bytes, CRC-32 0x{runfile.crc32(data):08x}, IL image"
    if path.suffix.lower() != ".run":
        return f"{path}: {len(data)} bytes, CRC-32 0x{runfile.crc32(data):08x}"
    c = runfile.parse(data)
    secs = " ".join(f"{e.id}:{e.size}" for e in c.entries)
    return f"{path}: {len(data)} bytes, CRC-32 0x{c.crc:08x}, sections {secs}"


def write(path: Path, data: bytes) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    print(summary(path, data))


class _Op(argparse.Action):
    """Keeps edit options in command-line order."""

    def __call__(self, parser, namespace, values, option_string=None):
        namespace.ops = (namespace.ops or []) + [(self.dest, values)]


def _split(text: str, what: str) -> tuple[str, str]:
    key, sep, value = text.partition("=")
    if not sep:
        raise ValueError(f"{what} needs KEY=VALUE, not {text!r}")
    return key, value


def apply_edits(img: runfile.RunImage, ops: list[tuple[str, str]]) -> None:
    for op, arg in ops:
        if op == "set":
            key, value = _split(arg, "--set")
            mutations.set_field(img, key, mutations.parse_value(value, mutations.field_kind(img, key)))
        elif op == "remove":
            mutations.remove_field(img, arg)
        elif op in ("insert", "insert_after"):
            key, value = _split(arg, "--" + op.replace("_", "-"))
            mutations.insert(img, key, bytes.fromhex(value), after=op == "insert_after")
        elif op == "drop_section":
            mutations.drop_section(img, int(arg, 0))
        elif op == "insert_bytes":
            offset, value = _split(arg, "--insert-bytes")
            mutations.insert_bytes(img, int(offset, 0), bytes.fromhex(value))
        elif op == "truncate":
            mutations.truncate(img, int(arg, 0))


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="command", required=True)
    p = sub.add_parser("preset", help="write a preset project")
    p.add_argument("name", choices=sorted(presets.PRESETS))
    p.add_argument("out_dir")
    p.add_argument("--trace", action="append", default=[], metavar="COMMAND",
                   help="controller: a command of the trace driver's script (repeatable)")
    p.add_argument("--copies", type=int, default=0, metavar="N",
                   help="controller: N retentive DInts set to the scan count every scan")
    p.add_argument("--bulk", type=int, default=0, metavar="N",
                   help="controller: a retentive DInt array of N elements filled with the scan count every scan")
    p.add_argument("--init", action="append", default=[], metavar="NAME=VALUE",
                   help="controller: a variable's initial value (a number, else a text)")
    p.add_argument("--driver", default=None, metavar="FILE",
                   help="controller: the driver library's name (default: the trace driver)")
    p = sub.add_parser("build", help="write the project of a description")
    p.add_argument("description")
    p.add_argument("out_dir")
    p.add_argument("--loose", action="store_true", help="skip the checks that keep the file loadable")
    p = sub.add_parser("describe", help="print a preset's description")
    p.add_argument("name", choices=sorted(presets.PRESETS))
    p = sub.add_parser("fields", help="list the named fields of a build")
    p.add_argument("base")
    p.add_argument("--match", default="")
    p = sub.add_parser("mutate", help="write a named negative fixture")
    p.add_argument("name", nargs="?")
    p.add_argument("out", nargs="?")
    p.add_argument("--list", action="store_true")
    p.add_argument("--all", metavar="OUT_DIR")
    p.add_argument("--base", default="demo")
    p.add_argument("--group", choices=sorted(mutations.GROUPS), default="variables",
                   help="the fixtures that --all writes (default: variables)")
    p = sub.add_parser("edit", help="write a build with edits applied")
    p.add_argument("base")
    p.add_argument("out")
    p.set_defaults(ops=[])
    for opt in ("set", "remove", "insert", "insert-after", "drop-section", "insert-bytes", "truncate"):
        p.add_argument("--" + opt, action=_Op, dest=opt.replace("-", "_"), default=None)
    p = sub.add_parser("block", help="print the block of a run-mode edit as hex")
    p.add_argument("base", help="the project the edit is for (a preset name or a description file)")
    p.add_argument("kind", choices=("rung", "label", "subroutine"))
    p.add_argument("item", help="the rung (JSON: label, number, ops, ...) or the label (JSON: id, name, type)")
    p = sub.add_parser("blocks", help="write a project and the blocks of its run-mode edits")
    p.add_argument("file", help='JSON {"project": DESCRIPTION, "blocks": {NAME: {"kind", "item"}}, '
                   '"edit_labels": [LABEL...]} (edit_labels: labels that edits add, for rungs that name them)')
    p.add_argument("out_dir", help="gets the project and NAME.hex for each block")
    p = sub.add_parser("info", help="print header, directory, section sizes and CRC-32 of a run file")
    p.add_argument("file")
    p = sub.add_parser("runs", help="make many runs in one process, each with its own log")
    p.add_argument("list", help="the runs, one a line: a JSON array of the log file and the run's arguments")
    args = ap.parse_args(argv)
    if args.command == "runs":
        return _runs(Path(args.list))

    try:
        if args.command == "preset" and args.name == "controller":
            desc = presets.controller(args.trace, args.copies, _inits(args.init),
                                      args.driver or presets.TRACE_DRIVER, args.bulk)
            img = runfile.build(desc)
            for path in runfile.write_project(img, args.out_dir):
                print(summary(path, path.read_bytes()))
        elif args.command == "preset" and (args.trace or args.copies or args.init or args.driver or args.bulk):
            raise ValueError("--trace, --copies, --bulk, --init and --driver belong to the controller preset")
        elif args.command in ("preset", "build"):
            desc = load_description(args.name if args.command == "preset" else args.description)
            img = runfile.build(desc, strict=not getattr(args, "loose", False))
            for path in runfile.write_project(img, args.out_dir):
                print(summary(path, path.read_bytes()))
        elif args.command == "describe":
            print(json.dumps(presets.preset(args.name), indent=2, ensure_ascii=False))
        elif args.command == "fields":
            _, layout = runfile.build(load_description(args.base)).assemble()
            for key, f in sorted(layout.items(), key=lambda kv: (kv[1].offset, -kv[1].width)):
                if args.match in key:
                    print(f"{f.offset:8d} {f.width:6d} {f.kind:5s} {key}")
        elif args.command == "mutate":
            return _mutate(args, ap)
        elif args.command == "edit":
            img = runfile.build(load_description(args.base))
            apply_edits(img, args.ops)
            write(Path(args.out), img.to_bytes())
        elif args.command == "block":
            print(runfile.edit_block(load_description(args.base), args.kind, json.loads(args.item)).hex())
        elif args.command == "blocks":
            spec = json.loads(Path(args.file).read_text(encoding="utf-8"))
            desc = spec["project"]
            for path in runfile.write_project(runfile.build(desc), args.out_dir):
                print(summary(path, path.read_bytes()))
            # Labels that earlier edits add, for rungs that name them.
            edited = {**desc, "edit_labels": spec.get("edit_labels", [])}
            for name, block in spec.get("blocks", {}).items():
                try:
                    data = runfile.edit_block(edited, block["kind"], block["item"])
                except model.DescriptionError as e:
                    raise model.DescriptionError(f"block {name!r}: {e}") from None
                write(Path(args.out_dir) / f"{name}.hex", data.hex().encode())
        elif args.command == "info":
            _info(Path(args.file))
    except (model.DescriptionError, EncodeError, KeyError, ValueError, OSError) as e:
        print(f"gen_runfile: {e.args[0] if isinstance(e, KeyError) else e}", file=sys.stderr)
        return 1
    return 0


def _runs(listing: Path) -> int:
    """Makes each run of the list as its own command line would, and writes what it printed into its log:
    its errors first, then its output, as through a pipe from a process of its own. Stops at the first run
    that fails, with its log on standard error."""
    for line in listing.read_text(encoding="utf-8").splitlines():
        if not line.strip():
            continue
        log, *argv = json.loads(line)
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            try:
                code = main(argv)
            except SystemExit as e:
                code = e.code if isinstance(e.code, int) else (0 if e.code is None else 1)
            except Exception:  # as an uncaught exception ends a process: its trace, and a failure
                traceback.print_exc()
                code = 1
        text = err.getvalue() + out.getvalue()
        Path(log).write_text(text, encoding="utf-8")
        if code != 0:
            print(f"gen_runfile: the run {' '.join(argv)} failed:\n{text}", file=sys.stderr)
            return 1
    return 0


def _inits(items: list[str]) -> dict:
    out = {}
    for item in items:
        name, _, value = item.partition("=")
        if not name or not _:
            raise ValueError(f"--init wants NAME=VALUE, not {item!r}")
        try:
            out[name] = int(value, 0)
        except ValueError:
            try:
                out[name] = float(value)
            except ValueError:
                out[name] = value
    return out


def _mutate(args, ap) -> int:
    if args.list:
        for group, fixtures in mutations.GROUPS.items():
            for name, (about, _) in fixtures.items():
                print(f"{name:20s} {group:10s} {about}")
        return 0
    names = list(mutations.GROUPS[args.group]) if args.all else [args.name]
    if not names[0] or (not args.all and not args.out):
        ap.error("mutate needs NAME OUT_FILE, --all OUT_DIR or --list")
    table = []
    for name in names:
        img, expect = mutations.fixture(name, load_description(args.base))
        if img.build_list is not None:
            # A project with charts is a folder of its own: the build list lies beside its run file.
            folder = Path(args.all) / name if args.all else Path(args.out)
            for path in runfile.write_project(img, folder):
                print(summary(path, path.read_bytes()))
            table.append({"name": name, "file": f"{name}/{runfile.RUN_FILE_NAME}", "il": None,
                          "about": mutations.lookup(name)[0], **vars(expect)})
            continue
        path = Path(args.all) / f"{name}.run" if args.all else Path(args.out)
        write(path, img.to_bytes())
        il = None
        if img.il is not None:
            il = path.with_suffix(".IL")
            write(il, bytes(img.il.data))
        table.append({"name": name, "file": path.name, "il": il.name if il else None,
                      "about": mutations.lookup(name)[0], **vars(expect)})
    if args.all:
        (Path(args.all) / "fixtures.json").write_text(json.dumps(table, indent=2) + "\n")
    else:
        e = table[0]
        second = "" if e["argument2"] is None else f", second argument {e['argument2']}"
        print(f"expected: module {e['module']}, code {e['code']} {e['text']!r}, "
              f"argument {e['argument']}{second}")
    return 0


def _info(path: Path) -> None:
    data = path.read_bytes()
    c = runfile.parse(data)
    print(f"file       {path} ({c.size} bytes)")
    print(f"magic      0x{c.magic:08x}{'' if c.magic == runfile.MAGIC else ' (wrong)'}")
    print(f"version    {c.version}")
    print(f"directory  offset {c.directory}, magic 0x{c.dir_magic:08x}, {len(c.entries)} entries")
    for e in c.entries:
        print(f"  section {e.id:5d}  offset {e.offset:8d}  size {e.size if e.size >= 0 else 'invalid'}")
    print(f"CRC-32     0x{c.crc:08x}")


if __name__ == "__main__":
    sys.exit(main())
