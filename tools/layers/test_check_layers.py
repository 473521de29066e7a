"""The layers check on small trees: each case writes a layers file and a few files, and expects the
check to pass or to name the fault."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

LAYERS = """\
floor base      # the bottom
  lib/*         # one folder each
floor middle
  mid/a
  mid/b         # a and b use each other
floor top
  app
floor support   # only tests use it
  lib/testing
test-support lib/testing
"""

BASE_FILES = {
    "lib/text/text.h": "#pragma once\n",
    "lib/testing/support.h": '#include "lib/text/text.h"\n',
    "mid/a/a.h": '#include "lib/text/text.h"\n',
    "mid/b/b.h": "#pragma once\n",
    "app/main.cpp": '#include "mid/a/a.h"\n',
    "lib/text/CMakeLists.txt": "add_library(lib_text STATIC text.cpp)\n",
    "mid/a/CMakeLists.txt": "add_library(mid_a STATIC a.cpp)\ntarget_link_libraries(mid_a PUBLIC lib_text)\n",
    "app/CMakeLists.txt": "add_executable(app main.cpp)\ntarget_link_libraries(app PRIVATE mid_a lib_text)\n",
}

# (name, extra files, faults expected: substrings, one list per fault; [] when the tree keeps its floors)
CASES = [
    ("the base tree", {}, []),
    ("an include of the same floor", {"mid/b/b.cpp": '#include "mid/a/a.h"\n'}, []),
    ("a relative include of the same folder", {"mid/a/a.cpp": '#include "a.h"\n'}, []),
    ("a test's use of the test support", {"mid/a/a_test.cpp": '#include "lib/testing/support.h"\n'}, []),
    ("a test in a tests folder using the test support",
     {"mid/a/tests/helper.h": '#include "lib/testing/support.h"\n'}, []),
    ("a test target linking the test support",
     {"lib/testing/CMakeLists.txt": "add_library(qz_testsupport STATIC support.cpp)\n",
      "mid/b/CMakeLists.txt": "qz_test(mid_b_test SOURCES b_test.cpp LIBS qz_testsupport mid_a)\n"}, []),
    ("a system library and a variable on a link line",
     {"mid/b/CMakeLists.txt": "add_library(mid_b STATIC b.cpp)\n"
                              "target_link_libraries(mid_b PUBLIC Threads::Threads ${EXTRA} z)\n"}, []),
    ("a CMake file that only adds folders", {"CMakeLists.txt": "add_subdirectory(lib)\n"}, []),
    ("a CMake file that makes a target in a folder on no floor", {"web/CMakeLists.txt": "add_library(web STATIC)\n"},
     [["web/CMakeLists.txt", "folder web is on no floor"]]),
    ("an upward include",
     {"lib/text/text.cpp": '#include "lib/text/text.h"\n\n#include "app/main.cpp"\n'},
     [["lib/text/text.cpp:3:", "app/main.cpp", "floor 1 'base'", "floor 3 'top'"]]),
    ("an upward include from a header of the middle floor",
     {"mid/b/up.h": '#include "app/main.cpp"\n'},
     [["mid/b/up.h:1:", "floor 2 'middle'", "floor 3 'top'"]]),
    ("an upward link",
     {"lib/text/CMakeLists.txt": "add_library(lib_text STATIC text.cpp)\n"
                                 "target_link_libraries(lib_text\n  PUBLIC mid_a)\n"},
     [["lib/text/CMakeLists.txt:2:", "lib_text", "mid_a", "floor 1 'base'", "floor 2 'middle'"]]),
    ("an upward link through a helper's LIBS",
     {"mid/b/CMakeLists.txt": "qz_plugin(plug SOURCES p.cpp LIBS $<LINK_LIBRARY:WHOLE_ARCHIVE,app>)\n"},
     [["mid/b/CMakeLists.txt:1:", "plug", "links app", "floor 3 'top'"]]),
    ("a folder on no floor", {"web/server.cpp": '#include "lib/text/text.h"\n'},
     [["web/server.cpp", "folder web is on no floor"]]),
    ("a new folder below a listed parent on no floor", {"mid/c/c.h": "#pragma once\n"},
     [["folder mid/c is on no floor"]]),
    ("code that is not a test using the test support", {"mid/a/a.cpp": '#include "lib/testing/support.h"\n'},
     [["mid/a/a.cpp:1:", "lib/testing", "floor 2 'middle'", "floor 4 'support'"]]),
    ("a test's upward include", {"lib/text/text_test.cpp": '#include "mid/a/a.h"\n'},
     [["lib/text/text_test.cpp:1:", "mid/a/a.h"]]),
]


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


class CheckTableTest(unittest.TestCase):
    def test_cases(self):
        for name, extra, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, {**BASE_FILES, **extra})
                faults, _ = check_layers.check(root, check_layers.Layers(LAYERS))
                self.assertEqual(len(faults), len(expected), f"{name}: {faults}")
                for fault, words in zip(sorted(faults), sorted(expected)):
                    for word in words:
                        self.assertIn(word, fault, name)


class LayersFileTest(unittest.TestCase):
    def test_bad_layers_files(self):
        for text, words in [
            ("lib\n", "before the first floor"),
            ("floor a\nfloor a\n", "named twice"),
            ("floor a\n  lib\n  lib\n", "listed twice"),
            ("floor a\n  lib extra\n", "one folder per line"),
            ("# nothing\n", "no floor"),
            ("floor a\n  lib\ntest-support other\n", "test support 'other' is on no floor"),
        ]:
            with self.subTest(text):
                with self.assertRaises(check_layers.LayersError) as e:
                    check_layers.Layers(text)
                self.assertIn(words, str(e.exception))

    def test_named_folder_wins_over_its_glob(self):
        layers = check_layers.Layers(LAYERS)
        self.assertEqual(layers.folder_of("lib/testing/x.h"), ("lib/testing", 3))
        self.assertEqual(layers.folder_of("lib/text/deep/x.h"), ("lib/text", 0))
        self.assertEqual(layers.folder_of("mid/a/tests/x.cpp"), ("mid/a", 1))
        self.assertIsNone(layers.folder_of("lib/x.h"))


class ProgramTest(unittest.TestCase):
    """The program's exit status and output on a tree that keeps its floors and on one that does not."""

    def run_program(self, files):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {**BASE_FILES, "LAYERS": LAYERS, **files})
            return subprocess.run([sys.executable, check_layers.__file__, "--root", root],
                                  capture_output=True, text=True, timeout=60)

    def test_exit_status(self):
        ok = self.run_program({})
        self.assertEqual(ok.returncode, 0, ok.stderr)
        self.assertIn("layers: ok", ok.stdout)
        bad = self.run_program({"lib/text/text.cpp": '#include "app/main.cpp"\n'})
        self.assertEqual(bad.returncode, 1)
        self.assertIn("lib/text/text.cpp:1:", bad.stderr)
        wrong = self.run_program({"LAYERS": "lib\n"})
        self.assertEqual(wrong.returncode, 2)


if __name__ == "__main__":
    unittest.main()
