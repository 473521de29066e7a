#!/usr/bin/env python3
"""Checks that the tree keeps its floors.

The layers file at the root of the tree (LAYERS) lists the folders from the bottom floor up. Code in a
folder may use its own floor and the floors below it: this program reads every `#include "..."` of the
tree's C and C++ files and every link line of its CMake files (target_link_libraries and the LIBS of the
qz_test, qz_fuzzer, qz_plugin and qz_bench helpers) and reports

  * a use of a higher floor, naming file, line, both folders and both floors;
  * a folder with code or targets that is on no floor.

Tests (files in tests, testing, fuzz or e2e folders, files named *_test, *_fuzzer, *_testing,
*_test_support, and targets made by qz_test and qz_fuzzer or named as tests) may also use the folders that
the layers file names as test support.

Usage: check_layers.py [--root DIR] [--layers FILE]
Exit status 0 when the tree keeps its floors, 1 when it does not, 2 when the layers file is wrong.
"""

import argparse
import os
import re
import sys

CODE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
CMAKE_NAMES = ("CMakeLists.txt",)
CMAKE_SUFFIX = ".cmake"
SKIPPED_DIRS = ("fuzz_corpus", "__pycache__", "node_modules")

TEST_DIR_NAMES = {"tests", "testing", "fuzz", "e2e"}
TEST_FILE = re.compile(r"^(test_|fuzz_)|(_test|_tests|_fuzzer|_testing|_test_support|_e2e_support)$")
TEST_TARGET = re.compile(r"(^|_)(test|tests|testing|testsupport|fixture|e2e|fuzz|fuzzer)(_|$)|^fbtest|^fuzz_")
TARGET_MAKERS = {"add_library", "add_executable", "qz_test", "qz_fuzzer", "qz_plugin", "qz_bench"}
TEST_MAKERS = {"qz_test", "qz_fuzzer"}
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE", "LINK_INTERFACE_LIBRARIES",
                 "debug", "optimized", "general"}


class LayersError(Exception):
    pass


class Layers:
    """The floors of the layers file: folders (or `dir/*` for every folder in dir) by floor."""

    def __init__(self, text, name="LAYERS"):
        self.floors = []        # floor names, bottom up
        self.entries = []       # (pattern, floor index, line)
        self.test_support = []  # folders any test may use
        for number, raw in enumerate(text.splitlines(), 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            words = line.split()
            if words[0] == "floor":
                if len(words) != 2:
                    raise LayersError(f"{name}:{number}: a floor line is 'floor <name>': {raw.strip()}")
                if words[1] in self.floors:
                    raise LayersError(f"{name}:{number}: floor '{words[1]}' is named twice")
                self.floors.append(words[1])
            elif words[0] == "test-support":
                if len(words) != 2:
                    raise LayersError(f"{name}:{number}: 'test-support <folder>': {raw.strip()}")
                self.test_support.append(words[1].rstrip("/"))
            else:
                if len(words) != 1:
                    raise LayersError(f"{name}:{number}: one folder per line: {raw.strip()}")
                if not self.floors:
                    raise LayersError(f"{name}:{number}: folder '{words[0]}' before the first floor")
                pattern = words[0].rstrip("/")
                if any(pattern == p for p, _, _ in self.entries):
                    raise LayersError(f"{name}:{number}: folder '{pattern}' is listed twice")
                self.entries.append((pattern, len(self.floors) - 1, number))
        if not self.floors:
            raise LayersError(f"{name}: no floor")
        for folder in self.test_support:
            if self.folder_of(folder + "/x") is None:
                raise LayersError(f"{name}: test support '{folder}' is on no floor")

    def folder_of(self, path):
        """The listed folder that holds `path` (a file's path relative to the root) and its floor index,
        or None. The deepest match wins; a named folder wins over a `dir/*` of the same depth."""
        parts = path.split("/")[:-1]
        best = None
        for pattern, floor, _ in self.entries:
            pparts = pattern.split("/")
            glob = pparts[-1] == "*"
            if len(pparts) > len(parts):
                continue
            if glob:
                if parts[:len(pparts) - 1] != pparts[:-1]:
                    continue
                folder = "/".join(parts[:len(pparts)])
            else:
                if parts[:len(pparts)] != pparts:
                    continue
                folder = pattern
            key = (len(pparts), 0 if glob else 1)
            if best is None or key > best[0]:
                best = (key, folder, floor)
        return None if best is None else (best[1], best[2])

    def describe(self, floor):
        return f"floor {floor + 1} '{self.floors[floor]}'"


def is_test_file(path):
    parts = path.split("/")
    for d in parts[:-1]:
        if d in TEST_DIR_NAMES or d.startswith("tests_"):
            return True
    return bool(TEST_FILE.search(os.path.splitext(parts[-1])[0]))


def walk(root):
    """Relative paths of the code and CMake files of the tree (hidden and build folders left out)."""
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        dirnames[:] = sorted(d for d in dirnames
                             if not d.startswith(".") and d not in SKIPPED_DIRS
                             and not (rel == "." and (d == "build" or d.startswith("build-"))))
        for f in sorted(filenames):
            if f.endswith(CODE_SUFFIXES) or f in CMAKE_NAMES or f.endswith(CMAKE_SUFFIX):
                yield os.path.normpath(os.path.join(rel, f)).replace(os.sep, "/")


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def includes(root, path):
    """(line, included path relative to the root) for every quoted include that names a file of the tree."""
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            name = m.group(1)
            for base in (os.path.dirname(path), ""):
                candidate = os.path.normpath(os.path.join(base, name)).replace(os.sep, "/")
                if candidate.startswith("../"):
                    continue
                if os.path.isfile(os.path.join(root, candidate)):
                    yield number, candidate
                    break


def cmake_commands(text):
    """(command name, arguments, line) of each command of a CMake file; comments and quotes respected,
    nested parentheses kept inside the arguments."""
    i, n, line = 0, len(text), 1
    name_re = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif c == "#":
            while i < n and text[i] != "\n":
                i += 1
        elif c.isalpha() or c == "_":
            m = name_re.match(text, i)
            name = m.group(0)
            j = m.end()
            while j < n and text[j] in " \t":
                j += 1
            if j >= n or text[j] != "(":
                i = m.end()
                continue
            start_line = line
            depth, j = 1, j + 1
            args, word, quoted = [], [], False
            while j < n and depth:
                ch = text[j]
                if ch == "\n":
                    line += 1
                if quoted:
                    if ch == "\\" and j + 1 < n:
                        word.append(text[j + 1])
                        j += 2
                        continue
                    if ch == '"':
                        quoted = False
                    else:
                        word.append(ch)
                elif ch == '"':
                    quoted = True
                elif ch == "#":
                    while j < n and text[j] != "\n":
                        j += 1
                    continue
                elif ch == "(":
                    depth += 1
                    word.append(ch)
                elif ch == ")":
                    depth -= 1
                    if depth:
                        word.append(ch)
                elif ch in " \t\r\n":
                    if word:
                        args.append("".join(word))
                        word = []
                else:
                    word.append(ch)
                j += 1
            if word:
                args.append("".join(word))
            yield name.lower(), args, start_line
            i = j
        else:
            i += 1


def link_names(arg):
    """Target names in one argument of a link line: a plain name, or the names inside $<LINK_LIBRARY:...>."""
    if arg.startswith("$<"):
        m = re.match(r"\$<LINK_LIBRARY:[^,>]+,([^>]*)>$", arg)
        return [x for x in m.group(1).split(",") if x] if m else []
    if "$" in arg or "::" in arg or arg in LINK_KEYWORDS or arg.startswith("-"):
        return []
    return [arg]


class Target:
    def __init__(self, name, folder_file, line, test):
        self.name, self.file, self.line, self.test = name, folder_file, line, test


def section(args, key, keys):
    out, inside = [], False
    for a in args:
        if a in keys:
            inside = a == key
        elif inside:
            out.append(a)
    return out


def makes_or_links(root, path):
    """True when a CMake file makes a target or links one by name (a file that only adds folders or
    defines helpers needs no floor)."""
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        text = f.read()
    return any((name in TARGET_MAKERS or name == "target_link_libraries") and args and "$" not in args[0]
               for name, args, _ in cmake_commands(text))


def check(root, layers):
    """The list of faults of the tree at `root` against `layers`, and a summary of what was checked."""
    faults = []
    files = list(walk(root))
    unplaced = {}
    for path in files:
        if layers.folder_of(path) is None and (path.endswith(CODE_SUFFIXES) or makes_or_links(root, path)):
            unplaced.setdefault(os.path.dirname(path) or ".", path)

    def allowed(user_floor, used, test):
        folder, floor = used
        if floor <= user_floor:
            return True
        return test and folder in layers.test_support

    include_count = 0
    for path in files:
        if not path.endswith(CODE_SUFFIXES):
            continue
        user = layers.folder_of(path)
        if user is None:
            continue
        test = is_test_file(path)
        for number, target in includes(root, path):
            used = layers.folder_of(target)
            include_count += 1
            if used is None:
                continue  # reported as a folder on no floor
            if not allowed(user[1], used, test):
                faults.append(f"{path}:{number}: includes \"{target}\" of {used[0]} ({layers.describe(used[1])}) "
                              f"from {user[0]} ({layers.describe(user[1])}), a lower floor")

    # CMake: where each target is made, then every link line.
    targets, links = {}, []
    for path in files:
        if not (path.endswith(CMAKE_SUFFIX) or os.path.basename(path) in CMAKE_NAMES):
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        test_file = is_test_file(path) or any(d in TEST_DIR_NAMES for d in path.split("/")[:-1])
        for name, args, line in cmake_commands(text):
            if name in TARGET_MAKERS and args and "$" not in args[0]:
                sources = section(args, "SOURCES", {"SOURCES", "LIBS", "PROPERTIES", "CORPUS"}) \
                    if name.startswith("qz_") else [a for a in args[1:] if a not in ("STATIC", "SHARED",
                                                                                      "MODULE", "OBJECT",
                                                                                      "INTERFACE")]
                literal = [s for s in sources if "$" not in s]
                test = (name in TEST_MAKERS or test_file or bool(TEST_TARGET.search(args[0]))
                        or (literal and len(literal) == len(sources) and all(is_test_file(s) for s in literal)))
                targets.setdefault(args[0], Target(args[0], path, line, test))
                if name.startswith("qz_"):
                    libs = section(args, "LIBS", {"SOURCES", "LIBS", "PROPERTIES", "CORPUS"})
                    links.append((path, line, args[0], libs))
            elif name == "target_link_libraries" and args and "$" not in args[0]:
                links.append((path, line, args[0], args[1:]))

    link_count = 0
    for path, line, user_name, libs in links:
        user_target = targets.get(user_name)
        user = layers.folder_of(user_target.file if user_target else path)
        if user is None:
            continue
        test = user_target.test if user_target else is_test_file(path)
        for arg in libs:
            for lib in link_names(arg):
                made = targets.get(lib)
                if made is None:
                    continue  # a library of the system
                used = layers.folder_of(made.file)
                if used is None:
                    continue
                link_count += 1
                if not allowed(user[1], used, test):
                    faults.append(f"{path}:{line}: {user_name} of {user[0]} ({layers.describe(user[1])}) links "
                                  f"{lib} of {used[0]} ({layers.describe(used[1])}), a higher floor")

    for folder, path in sorted(unplaced.items()):
        faults.insert(0, f"{path}: folder {folder} is on no floor of the layers file")
    summary = (f"{len(files)} files, {include_count} includes and {link_count} links of "
               f"{len(layers.entries)} folder entries on {len(layers.floors)} floors")
    return faults, summary


def main(argv=None):
    parser = argparse.ArgumentParser(description="Checks that no folder uses a higher floor (see LAYERS).")
    parser.add_argument("--root", default=os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..")))
    parser.add_argument("--layers", help="the layers file (default: LAYERS at the root)")
    a = parser.parse_args(argv)
    layers_path = a.layers or os.path.join(a.root, "LAYERS")
    try:
        with open(layers_path, encoding="utf-8") as f:
            layers = Layers(f.read(), layers_path)
    except (OSError, LayersError) as e:
        print(f"layers: {e}", file=sys.stderr)
        return 2
    faults, summary = check(a.root, layers)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"layers: {len(faults)} fault(s) in {summary}", file=sys.stderr)
        return 1
    print(f"layers: ok, {summary}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
