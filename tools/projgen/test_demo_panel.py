"""Self-test of demo_panel.py: the demo project's files, the panel's animations against its tags, and the areas
the end-to-end tests read."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import demo_panel as dp  # noqa: E402
import gen_project as gp  # noqa: E402
import panels as pn  # noqa: E402


def overlaps(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


class DemoPanelTest(unittest.TestCase):
    def test_project_has_the_panel_at_start_in_kiosk_mode(self):
        with tempfile.TemporaryDirectory() as root:
            out = subprocess.run([sys.executable, "-B", os.path.join(HERE, "gen_project.py"), "demo-project", root],
                                 capture_output=True, text=True, check=True).stdout.strip()
            folder = os.path.join(root, "Flash Storage", "DemoProject")
            self.assertEqual(os.path.normpath(out), os.path.normpath(folder))
            for name in ("App.txt", "Tags.txt", "Window.txt", "Demo.txt", "Driver.txt", "Device.txt", "Drvdiag.ini"):
                self.assertTrue(os.path.isfile(os.path.join(folder, name)), name)
            with open(os.path.join(root, "Flash Storage", "qzVantorRuntime", "Software", "Project.txt"), "rb") as f:
                self.assertIn(b"DemoProject", f.read())
            with open(os.path.join(folder, "Window.txt"), "rb") as f:
                self.assertIn(b'"Demo.txt"', f.read())
            with open(os.path.join(folder, "Demo.txt"), "rb") as f:
                panel = f.read()
            self.assertEqual(panel, pn.encode(dp.demo_panel(), "txt"))
            # App.txt (one item a line, the version first): kiosk mode (item 15) and security off (item 36).
            with open(os.path.join(folder, "App.txt"), "rb") as f:
                tokens = f.read().decode("cp1252").split("\r\n")
            items = [number for number, _k, _t, cond in gp.APP_ITEMS if cond(319)]
            self.assertEqual(tokens[1 + items.index(15)], "1")
            self.assertEqual(tokens[1 + items.index(36)], "1")

    def test_every_animation_reads_tags_of_the_project(self):
        names = {t["name"] for t in dp.demo_tags()}
        self.assertIn(dp.LEVEL_TAG, names)
        level = [t for t in dp.demo_tags() if t["name"] == dp.LEVEL_TAG][0]
        self.assertEqual((level["kind"], level["address"]), (0, dp.LEVEL_EXPRESSION))
        expressions = [dp.LEVEL_EXPRESSION] + [k["expr"] for r in dp.demo_records() for k in r["kinds"].values()]
        for expression in expressions:
            for word in re.findall(r"[A-Za-z_][A-Za-z_0-9]*", expression):
                if word.upper() in ("MOD", "ABS"):
                    continue
                self.assertIn(word, names, "%r in %r names no tag" % (word, expression))
        # The panel opens at start, covers the screen and has one record per animated object, linked to itself.
        panel = dp.demo_panel()
        self.assertEqual((panel["header"]["startup"], panel["header"]["width"], panel["header"]["height"]),
                         (1, dp.WIDTH, dp.HEIGHT))
        ids = [o["id"] for o in panel["objects"]]
        self.assertEqual(len(ids), len(set(ids)))
        self.assertEqual(sorted(i for i, _ in panel["links"]), sorted(ids.index(r["object_id"]) for r in panel["records"]))
        # An update redraws only the objects linked to the animated one: itself and every object drawn before it
        # that its rectangle meets (else what lies under it is left blank where it changes).
        rects = [o["rect"] for o in panel["objects"]]

        def meet(a, b):
            return min(a[0], a[2]) < max(b[0], b[2]) and min(b[0], b[2]) < max(a[0], a[2]) and \
                min(a[1], a[3]) < max(b[1], b[3]) and min(b[1], b[3]) < max(a[1], a[3])
        for index, linked in panel["links"]:
            self.assertIn(index, linked)
            under = [j for j in range(index) if meet(rects[j], rects[index])]
            self.assertEqual([j for j in linked if j != index], under, "links of %s" % ids[index])

    def test_the_still_areas_keep_clear_of_every_animated_object(self):
        animated = {r["object_id"] for r in dp.demo_records()}
        rects = {o["id"]: o["rect"] for o in dp.demo_objects()}
        for name, area in dp.AREAS.items():
            self.assertTrue(0 <= area[0] < area[2] <= dp.WIDTH and 0 <= area[1] < area[3] <= dp.HEIGHT, name)
            if not name.startswith("still_"):
                continue
            for object_id in animated:
                self.assertFalse(overlaps(area, rects[object_id]), "%s overlaps object %d" % (name, object_id))
        # The counter's area is the value display's rectangle.
        self.assertEqual(dp.AREAS["counter"], rects[dp.COUNTER])
        lines = dp.layout_lines()
        self.assertEqual(lines[-2:], ["background %02X%02X%02X" % dp.BACKGROUND, "ink %02X%02X%02X" % dp.INK])
        self.assertEqual(len(lines), len(dp.AREAS) + 2)


if __name__ == "__main__":
    unittest.main()
