"""Self-test of the render tool's scenes (render_scenes.py)."""

import os
import tempfile
import unittest

import languages
import objects as ob
import render_scenes as rs


def object_ids(objects):
    ids = set()
    for o in objects:
        if "id" in o:
            ids.add(o["id"])
        ids |= object_ids(o.get("children", []))
    return ids


class SceneFilesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.out = cls.tmp.name
        rs.cmd_scenes(cls.out)
        with open(os.path.join(cls.out, "scenes.txt"), encoding="utf-8") as f:
            cls.index = [line.split() for line in f if line.strip()]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_index_names_every_scene_with_its_files(self):
        names = [fields[0] for fields in self.index]
        self.assertEqual(names, [s.name for s in rs.all_scenes()])
        self.assertEqual(len(set(names)), len(names))
        for fields in self.index:
            keys = dict(f.split("=", 1) for f in fields[1:])
            self.assertIn(keys["golden"], ("0", "1"))
            self.assertTrue(keys["types"])
            for suffix in ob.FORMS.values():
                self.assertTrue(os.path.isfile(os.path.join(self.out, fields[0] + suffix)), fields[0] + suffix)
            self.assertTrue(os.path.isfile(os.path.join(self.out, fields[0] + ".checks")))

    def test_forms_hold_the_same_items(self):
        for s in rs.all_scenes():
            items = ob.file_items(s.objects)
            ints = sum(1 for kind, _ in items if kind == "int")
            with open(os.path.join(self.out, s.name + ".bin"), "rb") as f:
                binary = f.read()
            # Every int takes 4 bytes; strings, doubles and bytes take more.
            self.assertGreaterEqual(len(binary), 4 * ints, s.name)
            with open(os.path.join(self.out, s.name + ".txt"), "rb") as f:
                self.assertEqual(f.read(), ob.encode(items, "txt"), s.name)

    def test_rules_lie_inside_the_picture(self):
        for s in rs.all_scenes():
            with open(os.path.join(self.out, s.name + ".checks"), encoding="utf-8") as f:
                rules = [line.split("#")[0].split() for line in f]
            rules = [r for r in rules if r]
            if s.golden:
                self.assertTrue(rules, s.name + " has no pixel rules")
            for r in rules:
                self.assertIn(r[0], ("pixel", "ink", "same"), r)
                if r[0] == "pixel":
                    x, y = int(r[1]), int(r[2])
                    self.assertTrue(0 <= x < rs.WIDTH and 0 <= y < rs.HEIGHT, r)
                    self.assertEqual(len(r[3]), 6, r)
                else:
                    left, top, right, bottom = (int(v) for v in r[1:5])
                    self.assertTrue(0 <= left < right <= rs.WIDTH and 0 <= top < bottom <= rs.HEIGHT, r)
                    if r[0] == "same":
                        dx, dy = int(r[5]), int(r[6])
                        self.assertTrue(0 <= left + dx and right + dx <= rs.WIDTH, r)
                        self.assertTrue(0 <= top + dy and bottom + dy <= rs.HEIGHT, r)

    def test_rotations_name_objects_of_the_scene(self):
        for s in rs.all_scenes():
            ids = object_ids(s.objects)
            for rotation in s.rotations:
                self.assertIn(rotation[0], ids, s.name)

    def test_language_file_holds_the_pairs(self):
        for s in rs.all_scenes():
            if not s.language:
                continue
            name, face, charset, pairs = s.language
            with open(os.path.join(self.out, languages.LANGUAGE_FOLDER, languages.file_name(name)), "rb") as f:
                version, kept_face, kept_charset, table, count = languages.decode_language(f.read())
            self.assertEqual(kept_face, face)
            self.assertEqual(kept_charset & 0xFF, charset)
            self.assertEqual(table, dict(pairs))
            self.assertEqual(count, len(pairs))

    def test_bench_panel_is_a_thousand_rectangles_on_the_picture(self):
        panel = rs.bench_panel()
        self.assertEqual(len(panel.objects), rs.BENCH_OBJECTS)
        for o in panel.objects:
            self.assertEqual(o["type"], ob.RECTANGLE)
            left, top, right, bottom = o["rect"]
            self.assertTrue(0 <= left < right <= rs.WIDTH and 0 <= top < bottom <= rs.HEIGHT, o["rect"])
        self.assertEqual([o["rect"] for o in rs.bench_panel().objects], [o["rect"] for o in panel.objects])


if __name__ == "__main__":
    unittest.main()


class TrendSceneTest(unittest.TestCase):
    def test_the_store_entry_is_the_trends_and_its_pens_are_the_objects(self):
        objs, entries = rs.trend_scene()
        trend = objs[0]
        self.assertEqual(trend["type"], ob.TREND)
        self.assertEqual([e["name"] for e in entries], ["%s@%s" % (rs.TREND_SCENE_PANEL, trend["name"])])
        # The C++ test reads the values from the object's pens: they must be the store's expressions.
        store = [p[0] for p in entries[0]["pens"]]
        self.assertEqual(store, [p["expression"] for p in trend["pens"][:len(store)]])
        self.assertEqual([float(e) for e in store], [v for v, _, _, _ in rs.TREND_SCENE_PENS])

    def test_every_form_and_the_store_file_are_written(self):
        with tempfile.TemporaryDirectory() as out:
            rs.cmd_trend_scene(out)
            self.assertEqual(sorted(os.listdir(out)),
                             ["GlobalTrendData.txt", "trend-u16.bin", "trend.bin", "trend.txt"])
