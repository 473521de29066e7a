"""The command line of every program of the tree.

CommandLineTable runs each program twice, with --help and with an unknown option, in an empty working
folder of its own on an empty scratch panel root (QZ_PANEL_ROOT), without a display and under a time-out:
--help prints the usage on standard output and ends with 0; the unknown option prints the usage on standard
error and ends with 2; neither writes a file in the working folder or the panel root. The programs are the
build's (QZ_PROGRAM_LIST: "name<TAB>path" lines that CMake writes from the program targets) and the Python
programs of the source tree (QZ_SOURCE_DIR: every .py file that runs as a program, tests left out).

RuntimeStart starts Runtime on projects that cannot start: it ends with a failure code and names the
reason on standard error.
"""

import concurrent.futures
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

TIME_OUT_S = 30
UNKNOWN_OPTION = "--no-such-option"
MAIN_LINE = re.compile(r"""^if __name__ == ["']__main__["']\s*:""", re.MULTILINE)
SKIPPED_FOLDERS = {".git", "__pycache__", "node_modules"}


def build_programs():
    """(name, [command...]) of each program the build lists."""
    listing = os.environ.get("QZ_PROGRAM_LIST", "")
    if not listing:
        raise unittest.SkipTest("QZ_PROGRAM_LIST names no program list")
    programs = []
    for line in Path(listing).read_text().splitlines():
        if line.strip():
            name, path = line.split("\t")
            programs.append((name, [path]))
    return programs


def python_programs(root):
    """(name, [command...]) of each Python program below root: a file that runs its main when started,
    outside build folders, test modules and hidden folders."""
    programs = []
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(d for d in subfolders
                               if d not in SKIPPED_FOLDERS and not d.startswith(".") and not d.startswith("build"))
        for name in sorted(files):
            if not name.endswith(".py") or name.startswith("test_") or name.endswith("_test.py"):
                continue
            path = Path(folder) / name
            text = path.read_text(encoding="utf-8", errors="replace")
            if MAIN_LINE.search(text):
                programs.append((str(path.relative_to(root)), [interpreter(text), "-B", str(path)]))
    return programs


def interpreter(text):
    """The Python that a program's first line names ("#!/usr/bin/python3", "#!/usr/bin/env python3"), where
    it is installed; else this one."""
    words = text.split("\n", 1)[0][2:].split() if text.startswith("#!") else []
    if words[:1] == ["/usr/bin/env"]:
        words = words[1:]
    found = shutil.which(words[0]) if words else None
    return found or sys.executable


def scratch_folders(scratch):
    """An empty working folder and an empty panel root below scratch."""
    work, panel = scratch / "work", scratch / "panel"
    work.mkdir(parents=True)
    panel.mkdir()
    return work, panel


def run(command, work, panel, extra_args, environment=None):
    """Runs command + extra_args in the working folder work on the panel root panel, without a display.
    Returns (exit code or None after the time-out, stdout, stderr)."""
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QZ_SCREEN_SNAPSHOTS"):
        env.pop(name, None)
    env.update({"QZ_PANEL_ROOT": str(panel), "PYTHONDONTWRITEBYTECODE": "1"})
    env.update(environment or {})
    process = subprocess.Popen(command + extra_args, cwd=work, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    try:
        out, err = process.communicate(timeout=TIME_OUT_S)
        code = process.returncode
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        out, err = process.communicate()
        code = None
    return code, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def written(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))


def check(name, command, scratch):
    """What is wrong with the program's two answers; empty when nothing."""
    faults = []
    cases = (
        ("--help", 0, "standard output", lambda out, err: (out, err)),
        (UNKNOWN_OPTION, 2, "standard error", lambda out, err: (err, out)),
    )
    for index, (argument, expected, stream, split) in enumerate(cases):
        work, panel = scratch_folders(scratch / str(index))
        code, out, err = run(command, work, panel, [argument])
        usage, other = split(out, err)
        what = f"{name} {argument}:"
        if code is None:
            faults.append(f"{what} still running after {TIME_OUT_S} s")
        elif code != expected:
            faults.append(f"{what} exit code {code}, not {expected}")
        if "usage" not in usage.lower():
            faults.append(f"{what} no usage on {stream} (it printed {usage.strip()[:160]!r})")
        if other.strip():
            faults.append(f"{what} printed on the other stream: {other.strip()[:160]!r}")
        for place, folder in (("working folder", work), ("panel root", panel)):
            files = written(folder)
            if files:
                faults.append(f"{what} wrote {', '.join(files[:5])} in its {place}")
    return faults


class CommandLineTable(unittest.TestCase):
    def test_every_program_answers_help_and_an_unknown_option(self):
        programs = build_programs() + python_programs(Path(os.environ["QZ_SOURCE_DIR"]))
        names = [name for name, _ in programs]
        # The list is the build's: a few programs every configuration builds show that it was read.
        for expected in ("Runtime", "qzControl", "ipcq", "qzrundump", "tools/runfile/gen_runfile.py"):
            self.assertIn(expected, names)
        with tempfile.TemporaryDirectory() as scratch:
            with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
                results = pool.map(lambda item: check(item[1][0], item[1][1], Path(scratch) / str(item[0])),
                                   enumerate(programs))
                faults = [fault for result in results for fault in result]
        self.assertEqual(faults, [], "\n" + "\n".join(faults))


class RuntimeStart(unittest.TestCase):
    def runtime(self):
        for name, command in build_programs():
            if name == "Runtime":
                return command
        self.fail("the program list holds no Runtime")

    def test_a_project_that_cannot_start_is_a_failure_with_its_reason(self):
        runtime = self.runtime()
        cases = (
            # (what, make the panel, arguments, words the reason holds)
            ("a missing project folder", lambda panel: None,
             ["/hidegui", "/project", "\\Flash Storage\\NoSuchProject"],
             ["NoSuchProject", "does not exist"]),
            ("a project folder without its files", lambda panel: (panel / "Flash Storage" / "Bare").mkdir(parents=True),
             ["/hidegui", "/project", "\\Flash Storage\\Bare"],
             ["Bare", "Tags.bin", "App.txt", "Window.txt"]),
        )
        for what, make, arguments, words in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as scratch:
                work, panel = scratch_folders(Path(scratch))
                make(panel)
                code, out, err = run(runtime, work, panel, arguments,
                                     {"QZ_DIALOG_LOG": str(Path(scratch) / "dialogs.log")})
                self.assertIsNotNone(code, "Runtime did not end")
                self.assertNotEqual(code, 0, err)
                for word in words:
                    self.assertIn(word, err)


if __name__ == "__main__":
    unittest.main()
