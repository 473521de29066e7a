"""Self-test of large_project.py: its fast tag encoder against the item-by-item one, the project's files, the
panels' animations against the tag set, and the probes the Runtime start benchmark reads."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import gen_project as gp  # noqa: E402
import large_project as lp  # noqa: E402
import panels as pn  # noqa: E402
import skeleton  # noqa: E402
import tags as tg  # noqa: E402


def run_generator(*args):
    return subprocess.run([sys.executable, "-B", os.path.join(HERE, "gen_project.py")] + list(args),
                          capture_output=True, text=True)


def inside(point, rect):
    return rect[0] <= point[0] < rect[2] and rect[1] <= point[1] < rect[3]


class FastTagEncoderTest(unittest.TestCase):
    def test_same_bytes_as_the_item_by_item_encoder(self):
        # Every tags-many pattern, and the sample set with its quotes, code page letters, empty strings and
        # version gates (300 has no description-format byte, 302 drops the filler items).
        cases = [("many", tg.many_tags(40, seed=3), 304), ("sample", tg.sample_tags(), 304),
                 ("sample", tg.sample_tags(), 302), ("sample", tg.sample_tags(), 300)]
        for name, tags, version in cases:
            with self.subTest(tags=name, version=version):
                expected = tg.encode_binary(tg.file_items(version, 0, tags))
                self.assertEqual(lp.encode_tags_fast(tags, version), expected)

    def test_file_reads_back_with_the_independent_reader(self):
        data = lp.encode_tags_fast(tg.many_tags(25))
        header, tags, _totals = tg.read_tags_file(data, text_form=False)
        self.assertEqual((header["version"], header["count"]), (304, 25))
        self.assertEqual(sorted(t["name"] for t in tags), ["Tag%06d" % i for i in range(25)])

    def test_refuses_what_the_binary_form_cannot_hold(self):
        with self.assertRaises(ValueError):
            lp.encode_tags_fast([tg.make_tag("Long", description="d" * 70000)])


class LargeProjectTest(unittest.TestCase):
    def test_project_files_and_window_list(self):
        with tempfile.TemporaryDirectory() as root:
            layout = os.path.join(root, "layout.txt")
            run = run_generator("large-project", root, "--tags", "60", "--panels", "3", "--cells", "4",
                                "--layout", layout)
            self.assertEqual(run.returncode, 0, run.stderr)
            folder = os.path.join(root, "Flash Storage", "LargeProject")
            self.assertEqual(os.path.normpath(run.stdout.strip()), os.path.normpath(folder))
            with open(os.path.join(root, "Flash Storage", "qzVantorRuntime", "Software", "Project.txt"), "rb") as f:
                self.assertIn(b"LargeProject", f.read())
            self.assertFalse(os.path.exists(os.path.join(folder, "Tags.txt")), "the skeleton's empty tag file stays")
            with open(os.path.join(folder, "Tags.bin"), "rb") as f:
                _header, tags, _totals = tg.read_tags_file(f.read(), text_form=False)
            self.assertEqual(len(tags), 60)
            with open(os.path.join(folder, "Window.txt"), "rb") as f:
                window = f.read()
            self.assertEqual(window, gp.write_text_items(skeleton.window_items(
                skeleton.WINDOW_VERSION, 0, [("Panel%03d.bin" % i, "Panel%03d" % i) for i in (1, 2, 3)], [])))
            for i in range(3):
                with open(os.path.join(folder, "Panel%03d.bin" % (i + 1)), "rb") as f:
                    self.assertEqual(f.read(), pn.encode(lp.large_panel(i, 4, 60, startup=(i == 0)), "bin"))
            with open(layout) as f:
                self.assertEqual(f.read().splitlines(), lp.layout_lines(4))
            # App.txt (one item a line, the version first): kiosk, security off, I/O simulated.
            with open(os.path.join(folder, "App.txt"), "rb") as f:
                tokens = f.read().decode("cp1252").split("\r\n")
            items = [number for number, _k, _t, cond in gp.APP_ITEMS if cond(319)]
            for number in (7, 15, 36):
                self.assertEqual(tokens[1 + items.index(number)], "1", "item %d" % number)

    def test_script_library_installed_where_the_start_looks(self):
        with tempfile.TemporaryDirectory() as root:
            library = os.path.join(root, "built.so")
            with open(library, "wb") as f:
                f.write(b"\x7fELF library bytes")
            run = run_generator("large-project", os.path.join(root, "panel"), "--tags", "10", "--panels", "1",
                                "--cells", "1", "--script-library", library)
            self.assertEqual(run.returncode, 0, run.stderr)
            installed = os.path.join(root, "panel", "Flash Storage", "qzVantorRuntime", "Software", "ScriptFunctions",
                                     "Morvane.xjs")
            with open(installed, "rb") as f:
                self.assertEqual(f.read(), b"\x7fELF library bytes")
            # A library that is not there is refused, naming it.
            missing = os.path.join(root, "missing.so")
            run = run_generator("large-project", os.path.join(root, "other"), "--tags", "10", "--panels", "1",
                                "--script-library", missing)
            self.assertEqual(run.returncode, 2)
            self.assertIn(missing, run.stderr)
            self.assertFalse(os.path.exists(os.path.join(root, "other")), "nothing written for a refused library")

    def test_only_the_first_panel_opens_at_start(self):
        startups = [lp.large_panel(i, 2, 100, startup=(i == 0))["header"]["startup"] for i in range(3)]
        self.assertEqual(startups, [1, 0, 0])

    def test_refused_sizes(self):
        with tempfile.TemporaryDirectory() as root:
            for args in (["--tags", "9"], ["--panels", "0"], ["--cells", "49"], ["--cells", "-1"]):
                with self.subTest(args=args):
                    run = run_generator("large-project", root, *args)
                    self.assertEqual(run.returncode, 2)
                    self.assertIn("large-project:", run.stderr)


class AnimationTagTest(unittest.TestCase):
    def test_animations_read_tags_of_the_right_type(self):
        # Bars and values need analog tags, lamps digital ones (tags-many: pattern = index % 10), also where
        # the cells wrap round a small tag set.
        for tag_count, panel_index in ((100000, 99), (30, 0), (30, 2)):
            types = {t["name"]: t["data_type"] for t in tg.many_tags(tag_count, sort=True)}
            panel = lp.large_panel(panel_index, lp.DEFAULT_CELLS, tag_count, startup=False)
            wanted = {4: (1,), 12: (1, 3), 10: (0,)}
            for record in panel["records"]:
                for kind, entry in record["kinds"].items():
                    with self.subTest(tags=tag_count, panel=panel_index, object=record["object_id"], kind=kind):
                        self.assertIn(entry["expr"], types)
                        self.assertIn(types[entry["expr"]], wanted[kind])

    def test_panels_read_distinct_tags_while_the_set_has_room(self):
        seen = set()
        for i in range(lp.DEFAULT_PANELS):
            for record in lp.large_panel(i, lp.DEFAULT_CELLS, lp.DEFAULT_TAGS, startup=False)["records"]:
                seen.update(entry["expr"] for entry in record["kinds"].values())
        self.assertEqual(len(seen), lp.DEFAULT_PANELS * lp.DEFAULT_CELLS * 3)

    def test_every_animated_object_is_linked_to_itself(self):
        panel = lp.large_panel(0, 5, 100, startup=True)
        ids = [o["id"] for o in panel["objects"]]
        linked = {ids[index]: [ids[i] for i in others] for index, others in panel["links"]}
        for record in panel["records"]:
            self.assertIn(record["object_id"], linked[record["object_id"]])


class ProbeTest(unittest.TestCase):
    def test_probes_lie_on_still_objects_of_their_colour(self):
        """A probe under an animated object would make the benchmark's check depend on tag values; one on
        the wrong colour would never match."""
        for cells in (0, 1, 9, lp.DEFAULT_CELLS):
            panel = lp.large_panel(0, cells, 100, startup=True)
            animated = {r["object_id"] for r in panel["records"]}
            for name, x, y, colour in lp.probes(cells):
                with self.subTest(cells=cells, probe=name):
                    self.assertTrue(inside((x, y), (0, 0, lp.WIDTH, lp.HEIGHT)))
                    # The topmost object under the probe (objects draw in panel order), else the background.
                    top = None
                    for o in panel["objects"]:
                        if inside((x, y), o["rect"]):
                            top = o
                    if top is None:
                        self.assertEqual(colour, lp.BACKGROUND)
                        continue
                    self.assertNotIn(top["id"], animated)
                    brush = top["brush"]["color"]
                    self.assertEqual(colour, (brush["red"], brush["green"], brush["blue"]))
                    # Not on the outline, which the pen draws over the fill.
                    left, top_y, right, bottom = top["rect"]
                    self.assertTrue(left < x < right - 1 and top_y < y < bottom - 1)
                    # Off every animated object, however far a bar fills.
                    for o in panel["objects"]:
                        if o["id"] in animated:
                            self.assertFalse(inside((x, y), o["rect"]), o["id"])


if __name__ == "__main__":
    unittest.main()
