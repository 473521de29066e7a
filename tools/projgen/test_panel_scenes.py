"""Self-test of the harness panel writer (panel_scenes.py): the project it writes reads back, the panel binds
its three animated objects to themselves, the animation model follows the formulas' worked examples, and
the shots' offsets and rules keep to the coordinate rule."""

import os
import re
import tempfile
import unittest

import panel_scenes as ps
import panels as pn
import project_data as pd
import skeleton
import tags as tg


class HarnessProjectTest(unittest.TestCase):
    def test_project_files_read_back(self):
        with tempfile.TemporaryDirectory() as root:
            for form in ("txt", "bin"):
                folder = ps.write_harness_project(root, form)
                self.assertEqual(folder, os.path.join(root, "Flash Storage", "HarnessProject"))
                with open(os.path.join(folder, "Tags.txt"), "rb") as f:
                    _header, tags, _totals = tg.read_tags_file(f.read(), True)
                self.assertEqual([(t["name"], t["value"]) for t in tags][:3],
                                 [("Move", 0.0), ("Level", 50.0), ("Angle", 0.0)])
                self.assertEqual(len(tags), 3 + sum(ps.CHART_TAGS.values()) + 2 * ps.LOOKUP_COUNT + len(ps.PICK_TAGS) +
                                 len(ps.ALARM_TAGS) + 1)
                with open(os.path.join(folder, "Window.txt"), "rb") as f:
                    dump = skeleton.window_dump(f.read(), True)
                self.assertIn("entry 0 file=%s\n" % ps.panel_file_name(form), dump)
                self.assertIn("entries=6\n", dump)
                self.assertIn("entry 1 file=%s\n" % ps.chart_file_name(form), dump)
                self.assertIn("entry 2 file=%s\n" % ps.lookup_file_name(form), dump)
                self.assertIn("entry 3 file=%s\n" % ps.box_file_name(ps.LIST_PANEL, form), dump)
                self.assertIn("entry 4 file=%s\n" % ps.box_file_name(ps.COMBO_PANEL, form), dump)
                self.assertIn("entry 5 file=%s\n" % ps.alarm_file_name(form), dump)
                self.assertTrue(os.path.exists(os.path.join(folder, "AlmGroup.txt")))
                with open(os.path.join(folder, ps.SHAPES_LIST), "rb") as f:
                    self.assertEqual(f.read(), pd.encode(pd.file_items(ps.shapes_list())))
                with open(os.path.join(folder, ps.panel_file_name(form)), "rb") as f:
                    self.assertEqual(f.read(), pn.encode(ps.harness_panel(), form))

    def test_every_box_goes_to_the_control_list(self):
        for name, objects in ((ps.LIST_PANEL, ps.list_objects()), (ps.COMBO_PANEL, ps.combo_objects())):
            dump = pn.expected_dump(ps.box_panel(name, objects))
            self.assertIn("objects 0\n", dump)
            self.assertIn("list control count=%d ids=%s\n" % (len(objects), ",".join(str(o["id"]) for o in objects)),
                          dump)

    def test_sorted_boxes_show_their_stored_selection_at_its_sorted_place(self):
        lists = dict((o["id"], o) for o in ps.list_objects() + ps.combo_objects())
        self.assertEqual(ps.shown_items(lists[ps.FRUIT]), (["A", "B", "C"], 2))
        self.assertEqual(ps.shown_items(lists[ps.LEVEL_COMBO]), (["High", "Low", "Mid"], 0))
        self.assertEqual(ps.shown_items(lists[ps.PUMPS]), (["Pump 1", "Pump 2", "Valve", "Motor"], -1))

    def test_animated_objects_are_bound_and_linked_to_themselves(self):
        dump = pn.expected_dump(ps.harness_panel())
        for oid in (ps.MOVER, ps.BAR, ps.TURNER):
            self.assertIn("binding id=%d bound=1 linked=1 input=0\n" % oid, dump)
        self.assertIn("objects 5\n", dump)
        self.assertIn("header left=0 top=0 height=240 width=320 title-bar=0 system-menu=0 border=0", dump)


class AnimationModelTest(unittest.TestCase):
    def test_vertical_move_clamps_and_truncates(self):
        cases = [(0, 20), (50, 70), (2.9, 22), (-3, 20), (250, 120)]
        for value, top in cases:
            self.assertEqual(ps.mover_rect(value), (20, top, 80, top + 40), value)

    def test_vertical_fill_from_the_bottom(self):
        cases = [(0, 180), (50, 100), (75, 60), (100, 20), (-10, 180), (0.5, 180), (0.7, 179)]
        for value, top in cases:
            self.assertEqual(ps.bar_rect(value), (120, top, 160, 180), value)

    def test_rotation_angle(self):
        self.assertEqual(ps.turner_angle(50.9), 183)  # trunc(183.24)
        self.assertEqual(ps.turner_angle(12.5), 45)
        self.assertEqual(ps.turner_angle(140), 360)

    def test_turned_square_membership(self):
        rect = (0, 0, 60, 60)
        self.assertTrue(ps.inside_turned(rect, 0, 4, 4, 2))
        self.assertFalse(ps.inside_turned(rect, 45, 4, 4, 2))
        self.assertTrue(ps.inside_turned(rect, 45, 30, 4, 2))
        self.assertIsNone(ps.inside_turned(rect, 0, 0, 30, 2))


class ChartModelTest(unittest.TestCase):
    def test_series_values_follow_their_references(self):
        values = {"A[0]": 1.9, "A[2]": -2.9, "P[1]": 7}
        self.assertEqual(ps.chart_values(values, ps.ARRAY_BARS), [[1, 0, -2, 0]])
        self.assertEqual(ps.chart_values(values, ps.PIE), [[0], [7], [0]])
        self.assertEqual(ps.round_scale(33, True), 40.0)
        self.assertEqual(ps.round_scale(-5, False), -20.0)

    def test_bar_rules_hold_for_every_font_measure(self):
        # Every bar chart keeps a rule point for most of its bars, and the point lies inside the bar in the
        # layouts of the smallest and the largest measures.
        for oid, layout in ((ps.GROUPED, ps.bar_graph_bars), (ps.STACKED, ps.bar_graph_bars),
                            (ps.ARRAY_BARS, ps.array_chart_bars)):
            layouts = [layout(oid, ps.CHART_VALUES, th, cw) for th, cw in ps.CHART_METRICS]
            common = ps.common_inside(layouts)
            kept = [box for box in common.values() if box is not None]
            self.assertGreaterEqual(len(kept), 3, oid)
            for extreme in (layouts[0], layouts[-1]):
                for key, box in common.items():
                    if box is None:
                        continue
                    l, t, r, b = extreme[key]
                    self.assertTrue(l < box[0] and box[2] < r and t < box[1] and box[3] < b, (oid, key))

    def test_zero_values_draw_no_scale(self):
        self.assertIsNone(ps.bar_graph_bars(ps.GROUPED, {}, 12, 7))
        self.assertIsNone(ps.array_chart_bars(ps.ARRAY_BARS, {}, 12, 7))


class LookupModelTest(unittest.TestCase):
    def test_positions_follow_the_key_order_not_the_file_order(self):
        cases = [(0, 0), (0.5, 1), (1, 2), (9, 10), (10, 11), (12.5, 12), (2.5, -1), (100, -1), (-1, -1)]
        for value, position in cases:
            self.assertEqual(ps.lookup_result(value)[0], position, value)
        # The list as its reader keeps it: sorted by key, alignments as stored.
        dump = pd.expected_dump({ps.SHAPES_LIST: ps.shapes_list()})
        self.assertIn("header=1,0,0 string_form=0 count=13\n", dump)
        keys = [line.split()[1] for line in dump.splitlines() if line.startswith("item ")]
        self.assertEqual(keys[:3], ["key=0", "key=0.5", "key=1"])

    def test_placing_by_alignment(self):
        # Box 0 is (12, 24)-(64, 84); a 20 x 14 copy leaves dx = 32, dy = 46.
        expected = {0: (12, 24), 1: (28, 24), 2: (44, 24), 3: (12, 47), 4: (28, 47), 5: (44, 47), 6: (12, 69),
                    7: (28, 69), 8: (43, 69), 9: (12, 24)}
        for alignment, (x, y) in expected.items():
            entry = (alignment, alignment, "rect", (20, 14), ps.RED)
            self.assertEqual(ps.placed_rect(0, entry), (x, y, x + 20, y + 14), alignment)
        # Wider or taller than the box: no room on that axis, and alignments 6-8 step one pixel back.
        self.assertEqual(ps.placed_rect(0, (10, 8, "rect", (54, 20), ps.RED)), (11, 63, 65, 83))
        self.assertEqual(ps.placed_rect(0, (12.5, 7, "rect", (16, 62), ps.RED)), (30, 23, 46, 85))

    def test_copies_stay_inside_their_frames(self):
        for k in range(ps.LOOKUP_COUNT):
            fl, ft, fr, fb = ps.frame_rect(k)
            for entry in ps.sorted_entries():
                l, t, r, b = ps.placed_rect(k, entry)
                self.assertTrue(fl + 1 < l and ft + 1 < t and r < fr - 1 and b < fb - 1, (k, entry))


class ShotTest(unittest.TestCase):
    def test_offsets_follow_the_pan_limits(self):
        self.assertEqual(ps.window_offset(0.5, (-60, -40)), (-60, -40))
        self.assertEqual(ps.window_offset(0.5, (-200, 0)), (-160, 0))   # 200 + 320 passes the image's 480
        self.assertEqual(ps.window_offset(0.5, (30, 10)), (0, 0))
        self.assertEqual(ps.window_offset(0.0, (0, 0)), (0, 0))

    def test_rules_lie_in_the_window_and_zoomed_rules_on_even_points(self):
        for shot in ps.shots():
            self.assertTrue(shot.rules, shot.name)
            for rule in shot.rules:
                m = re.match(r"pixel (\d+) (\d+) [0-9A-F]{6}  # .* \(panel (\d+),(\d+)\)$", rule)
                if not m:
                    self.assertRegex(rule, r"^(ink|rect|count|tag) ")
                    continue
                x, y, px, py = (int(g) for g in m.groups())
                self.assertTrue(0 <= x < ps.WIDTH and 0 <= y < ps.HEIGHT, rule)
                if shot.zoom:
                    self.assertEqual((px % 2, py % 2), (0, 0), rule)
                self.assertEqual((x, y), shot.window_point(px, py), rule)

    def test_every_shot_checks_a_corner_and_the_background(self):
        for shot in ps.shots():
            text = "\n".join(shot.rules)
            self.assertRegex(text, r"corner", shot.name)
            self.assertIn("background outside every object", text, shot.name)

    def test_shots_file(self):
        with tempfile.TemporaryDirectory() as out:
            ps.write_shots(out)
            with open(os.path.join(out, "shots.txt")) as f:
                lines = f.read().splitlines()
            self.assertEqual([line.split()[0] for line in lines], ["unzoomed", "zoom50", "zoom50_pan", "animated", "charts", "charts_zero",
                              "lookups", "lookups_more", "lists", "combos", "alarms"])
            self.assertIn("panel=TagShowAlarms input=alarms.input alarms=1", lines[10])
            for kind in ("input", "rows"):
                self.assertTrue(os.path.exists(os.path.join(out, "alarms." + kind)))
            self.assertIn("panel=TagPickLists", lines[8])
            self.assertIn("panel=TagPickCombos", lines[9])
            self.assertIn("panel=TagLookups", lines[6])
            self.assertIn("panel=TagCharts", lines[4])
            self.assertIn("set=Move:50,Level:75,Angle:12.5", lines[3])
            for line in lines:
                self.assertTrue(os.path.exists(os.path.join(out, line.split()[0] + ".checks")))


class AlarmModelTest(unittest.TestCase):
    """The alarm displays' rows as the sequence leaves them, worked out by hand from the display rules."""

    def test_sequence_rows(self):
        script, rows, values = ps.alarm_sequence()
        self.assertEqual(values, {"Tank1": 50, "Tank2": 95})
        self.assertEqual(script.count("tick"), 9)
        # After the acknowledgement the alarm list's display has three rows; the priority limit 1 leaves the
        # two of Tank1, newest first; 999 gives the three again.
        dumps = [i for i, r in enumerate(rows) if r.startswith("display RecordList")]
        counts = [rows[i] for i in dumps]
        self.assertEqual(counts[3:6], ["display RecordList rows 3", "display RecordList rows 2",
                                       "display RecordList rows 3"])
        limited = rows[dumps[4] + 1:dumps[4] + 3]
        self.assertEqual([r.split(" data ")[1].split(",")[0] for r in limited], ["2", "0"])
        self.assertEqual(rows[dumps[5] + 1:dumps[5] + 4], rows[dumps[3] + 1:dumps[3] + 4])
        # The touch that opens the browser, answered before it comes, after the first raise.
        self.assertEqual(script[3:5], ["answer 221", "click 100 200"])
        self.assertEqual(rows[4], "dialog 221")
        self.assertEqual(rows[5:9], rows[0:4])
        # The dump before the event: Tank2 alone in the alarm states; return, acknowledgement, both raises in
        # the list.
        last = rows[-16:-9]
        self.assertEqual([r.split(" cells ")[0] for r in last], [
            "display StateList rows 1",
            "row 0 class 0 data 0,%d,0,0,-1" % ps.tag_ids()["Tank2"],
            "display RecordList rows 4",
            "row 0 class 2 data 3,%d,0,2,-1" % ps.tag_ids()["Tank1"],
            "row 1 class 1 data 2,%d,0,1,-1" % ps.tag_ids()["Tank1"],
            "row 2 class 0 data 1,%d,0,0,-1" % ps.tag_ids()["Tank2"],
            "row 3 class 0 data 0,%d,0,0,-1" % ps.tag_ids()["Tank1"],
        ])
        self.assertTrue(last[3].endswith('cells "RTN"|"001"|"Tank1"|"50"|""'), last[3])
        # The operator event: a row of class 3 on top of both displays.
        self.assertEqual([r.split(" data ")[0] for r in rows[-9:] if r.startswith("row 0")],
                         ["row 0 class 3", "row 0 class 3"])
        # After the acknowledgement its row is the state display's first.
        ack = rows.index("display StateList rows 2", rows.index("display StateList rows 2") + 1)
        self.assertTrue(rows[ack + 1].startswith("row 0 class 1 data 0,"), rows[ack + 1])


if __name__ == "__main__":
    unittest.main()
