"""Self-test of touchkey_scenes.py: the rules the expected lines come from, and the files the cases make."""

import os
import tempfile
import unittest

import touchkey_scenes as ins


class RulesTest(unittest.TestCase):
    def test_implied_decimals_round_to_the_display(self):
        self.assertEqual(ins.implied_value(12.3456, 8, 2), 1234.56)
        self.assertEqual(ins.implied_value(12.34567, 8, 2), 1234.57)
        self.assertEqual(ins.implied_value(1.5, 6, 1), 15.0)

    def test_boxes_do_not_overlap_and_fit_the_panel(self):
        rects = [ins.box(k) for k in ins.OBJECTS]
        for i, a in enumerate(rects):
            self.assertTrue(0 <= a[0] and a[2] <= ins.WIDTH and 0 <= a[1] and a[3] <= ins.HEIGHT, a)
            for b in rects[i + 1:]:
                self.assertTrue(a[2] <= b[0] or b[2] <= a[0] or a[3] <= b[1] or b[3] <= a[1], (a, b))
        x, y = (int(v) for v in ins.OFF.split())
        self.assertFalse(any(r[0] <= x < r[2] and r[1] <= y < r[3] for r in rects))

    def test_zoomed_case_presses_the_object_only_once_converted(self):
        case = next(c for c in ins.cases() if c.name == "zoomed_deferred_release")
        wx, wy = (int(v) for v in case.script[0].split()[1:])
        left, top, right, bottom = ins.box(9)
        # Converted once (window to panel) the point lies on the object; converted twice it does not.
        once = (int(wx / 1.5), int(wy / 1.5))
        twice = (int(once[0] / 1.5), int(once[1] / 1.5))
        self.assertTrue(left <= once[0] < right and top <= once[1] < bottom)
        self.assertFalse(left <= twice[0] < right and top <= twice[1] < bottom)

    def test_a_web_address_holds_what_a_shell_would_change(self):
        # Through a shell, quoted or not, one of these would run or split the argument: the panel must start
        # the browser without one, and a case must show it.
        addresses = [a for c in ins.cases() if c.args for a in c.args]
        self.assertTrue(any(all(part in a for part in ('"', "'", "$(", "`", "\\", " ", "&", ";")) for a in addresses),
                        addresses)
        self.assertIn("UrlShell", ins.TAGS)


class FilesTest(unittest.TestCase):
    def test_every_case_has_its_script_and_expected_lines(self):
        with tempfile.TemporaryDirectory() as d:
            ins.write_cases(d)
            with open(os.path.join(d, "cases.txt")) as f:
                names = [line.split()[0] for line in f if line.strip()]
            self.assertEqual(len(names), len(set(names)))
            for name in names:
                self.assertTrue(os.path.exists(os.path.join(d, name + ".in")), name)
                self.assertTrue(os.path.exists(os.path.join(d, name + ".out")), name)

    def test_project_names_its_three_panels(self):
        with tempfile.TemporaryDirectory() as d:
            folder = ins.write_input_project(d)
            for name in (ins.INPUT_PANEL, ins.FIELDS_PANEL, ins.RING_PANEL):
                self.assertTrue(os.path.exists(os.path.join(folder, name + ".txt")), name)


if __name__ == "__main__":
    unittest.main()
