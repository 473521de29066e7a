"""Self-test of the screen-object record writer (objects.py)."""

import os
import struct
import tempfile
import unittest

import gen_project as gp
import objects as ob
from test_projgen import text_tokens


def ints(obj):
    """The items of one object, all of which must be ints."""
    items = ob.file_items([obj])
    assert all(kind == "int" for kind, _value in items), items
    return [value for _kind, value in items]


COLOR_ITEMS = 7  # type id and six ints


class ObjectRecordTest(unittest.TestCase):
    def test_record_sizes(self):
        pen_items = 1 + 1 + COLOR_ITEMS + 4
        cases = [
            (ob.point(1, 2), 4),
            (ob.rect(1, 2, 3, 4), 10),
            (ob.drawable(1, 2, 3, 4, 5), 12),
            (ob.shape(1, 2, 3, 4, 5), 15),
            (ob.attribute(), 2),
            (ob.palette_color(3), COLOR_ITEMS),
            (ob.pen(version=300), pen_items),
            (ob.pen(version=301), pen_items + COLOR_ITEMS),
            (ob.brush(version=300), 1 + 1 + COLOR_ITEMS + 1),
            (ob.brush(version=301, style=20, pattern=("id", 5)), 1 + 1 + 2 * COLOR_ITEMS + 1 + 2),
            (ob.font(), 1 + 5 + 2 * COLOR_ITEMS + 1),
            (ob.group([], font=None), 15 + 1 + 1 + 1),
            (ob.group([], type_id=ob.GROUP_EX), 15 + 1 + 1),
            (ob.group([], type_id=ob.PANEL_GROUP), 15 + 1 + 1 + 1 + 1),
            (ob.group([], type_id=ob.OBJECT_LIST), 15 + 1 + 1 + 1 + 1),
            (ob.object_array([], 4, 4), 5),
            (ob.rectangle_ex(0, 0, 1, 1, version=300), 15 + 1 + 1),
            (ob.rectangle_ex(0, 0, 1, 1, version=301), 15 + 1 + 1 + 1),
        ]
        for obj, size in cases:
            self.assertEqual(len(ints(obj)), size, obj)

    def test_layouts(self):
        self.assertEqual(ints(ob.point(-3, 9)), [ob.POINT, 7001, -3, 9])
        self.assertEqual(ints(ob.rect(1, 2, 3, 4)), [ob.RECT, 7001, 7002, 7003, 1, 2, 7004, 7005, 3, 4])
        self.assertEqual(ints(ob.drawable(1, 2, 3, 4, 77))[-2:], [7006, 77])
        self.assertEqual(ints(ob.color(10, 20, 30, 1, versions=(5, 6))), [ob.COLOR, 5, 6, 10, 30, 20, 1])
        shape = ints(ob.shape(0, 0, 1, 1, 3, pen=ob.pen(version=300), brush=None))
        self.assertEqual(shape[12:15], [7007, 1, ob.PEN])
        self.assertEqual(shape[-1], 0)  # brush flag
        font = ints(ob.font(bits=3, spare=4, bkmode=5, height=6, family=7, version=8))
        self.assertEqual(font[:6], [ob.FONT, 8, 3, 4, 5, 6])
        self.assertEqual(font[-1], 7)
        array = ints(ob.object_array([ob.palette_color(0)], 9, 2))
        self.assertEqual(array[:5], [ob.OBJECT_ARRAY, 7001, 9, 2, 1])

    def test_custom_pattern_payload(self):
        items = ob.file_items([ob.brush(style=23, pattern=("name", "Brick"))])
        self.assertEqual(items[-3:], [("int", 23), ("int", 0), ("str", "Brick")])
        items = ob.file_items([ob.brush(style=29, pattern=("id", 20240))])
        self.assertEqual(items[-3:], [("int", 29), ("int", 1), ("int", 20240)])
        items = ob.file_items([ob.brush(style=19, pattern=("name", "ignored"))])
        self.assertEqual(items[-1], ("int", 19))

    def test_newer_font_tail(self):
        items = ob.file_items([ob.font_ex("Tahoma", height=9, weight=700, charset=0x1EE)])
        self.assertEqual(items[-1], ("str", "Tahoma"))
        tail = [value for _kind, value in items[-14:-1]]
        self.assertEqual(tail, [1, -9, 0, 0, 0, 700, 0, 0, 0, 0x1EE, 0, 0, 0])

    def test_text_record_steps(self):
        items = ob.file_items([ob.text(1, 2, 3, 4, 5, version=300, value="a")])
        self.assertEqual(items[0], ("int", ob.TEXT))
        self.assertEqual(items[-3:], [("int", 300), ("str", "a"), ("int", 0)])
        items = ob.file_items([ob.text(0, 0, 9, 9, 1, version=307, value="\u00c4", encoding=1, alignment=4,
                                       boxed=1, reserved=6, date_time=0x2878, box=(7, 8), vertical=1,
                                       discarded=9)])
        self.assertEqual(items[12:], [("int", 307), ("byte", 1), ("wstr", "\u00c4"), ("int", 0), ("int", 4),
                                      ("int", 1), ("int", 6), ("int", 0x2878), ("int", 7), ("int", 8),
                                      ("int", 1), ("int", 9)])
        items = ob.file_items([ob.text(10, 20, 90, 60, 1, version=302, value="f", boxed=1, frame=1, rounded=1,
                                       insets=(11, 22, 80, 50))])
        self.assertEqual(items[12:21], [("int", 302), ("str", "f"), ("int", 0), ("int", 0), ("int", 1),
                                        ("int", 1), ("int", 1), ("int", 1), ("int", 11)])
        self.assertEqual(ob.text_after_read(ob.text(10, 20, 90, 60, 1, version=302, value="f", boxed=1,
                                                    frame=1, insets=(11, 22, 80, 50)))["insets"],
                         (1, 3, 10, 10))

    def test_forms_hold_the_same_items(self):
        for name, objects in ob.sample_objects().items():
            items = ob.file_items(objects)
            tokens = text_tokens(ob.encode(items, "txt"))
            text_items = [(k, v) for k, v in items if k != "byte"]  # the text form has no raw bytes
            self.assertEqual(len(tokens), len(text_items), name)
            self.assertEqual([float(t) if k == "double" else t for t, (k, _v) in zip(tokens, text_items)],
                             [v if k == "double" else str(v) for k, v in text_items], name)
            for form, width, codec in (("bin", 1, gp.CODEPAGE), ("u16", 2, "utf-16-le")):
                data = ob.encode(items, form)
                pos = 0
                for kind, value in items:
                    if kind == "double":
                        self.assertEqual(struct.unpack_from("<d", data, pos)[0], value)
                        pos += 8
                        continue
                    if kind == "byte":
                        self.assertEqual(data[pos], value)
                        pos += 1
                        continue
                    if kind == "wstr":  # byte-counted UTF-16 in both binary forms
                        (count,) = struct.unpack_from("<i", data, pos)
                        self.assertEqual(data[pos + 4:pos + 4 + count].decode("utf-16-le"), value)
                        pos += 4 + count
                        continue
                    (number,) = struct.unpack_from("<i", data, pos)
                    pos += 4
                    if kind == "int":
                        self.assertEqual(number, value)
                    else:
                        self.assertEqual(number, len(value) + 1)
                        text = data[pos:pos + width * number].decode(codec)
                        self.assertEqual(text, value + "\0")
                        pos += width * number
                self.assertEqual(pos, len(data), (name, form))


    def test_list_box_record(self):
        box = ob.list_box(0, 0, 9, 9, [("A", 1), ("B", 0xFFFFFFFF)], 3, version=300, name="N", tag="T", sort=1,
                          separator=124, tab_stops=[8, 16], equal=1, selected=1)
        items = ob.file_items([box])
        head = 1 + 15 + 2  # type id, the rectangle shape part, the newer rectangle's version and keep-hollow flag
        self.assertEqual(items[head:], [("int", 300), ("str", "N"), ("str", "T"), ("int", 1), ("int", 124),
                                        ("int", 2), ("int", 8), ("int", 16), ("int", 1), ("int", 2), ("str", "A"),
                                        ("int", 1), ("str", "B"), ("int", -1), ("int", 1)])
        combo = ob.file_items([ob.combo_box(0, 0, 9, 9, [], version=301, unused=77)])
        self.assertEqual(combo[0], ("int", ob.COMBO_BOX))
        self.assertEqual(combo[head + 2], ("int", ob.FONT_EX))  # version, name, then the font object
        self.assertEqual(combo[-2:], [("int", 0), ("int", 77)])  # the selected index and the unused word


class ObjectDumpTest(unittest.TestCase):
    def dump(self, objects):
        return ob.expected_dump(objects).splitlines()

    def test_pen_styles_and_versions(self):
        for style, want in ((0, 0), (1, 1), (2, 2), (3, 1), (6, 1), (7, 1), (-1, 1)):
            line = self.dump([ob.pen(style=style)])[1]
            self.assertIn("style=%d " % want, line)
        lines = self.dump([ob.pen(ob.color(1, 2, 3), ob.color(4, 5, 6), rop=9, version=300)])
        self.assertIn("rop=1 ", lines[1])
        self.assertEqual(lines[3], "  back: 10004 rgb=255,255,255 flags=0 value=0x00FFFFFF")

    def test_colour_value(self):
        line = self.dump([ob.color(300, -1, 256, 0x1FF)])[1]
        self.assertEqual(line, "10004 rgb=300,-1,256 flags=255 value=0xFF00FF2C")

    def test_shape_takes_the_styles_it_read(self):
        lines = self.dump([ob.shape(0, 0, 1, 1, 2, pen=ob.pen(style=5), brush=ob.brush(style=40))])
        self.assertIn("penStyle=1 brushStyle=1", lines[1])
        lines = self.dump([ob.shape(0, 0, 1, 1, 2, pen=ob.pen(style=2), brush=ob.brush(style=17))])
        self.assertIn("penStyle=2 brushStyle=17", lines[1])
        self.assertEqual(self.dump([ob.shape(0, 0, 1, 1, 2)])[2:4], ["  pen: default", "  brush: default"])

    def test_newer_font(self):
        lines = self.dump([ob.font_ex("sMaRtScReEn", weight=900, charset=1, family=40)])
        self.assertIn("family=11 logfont=-13,0,0,0,400,0,0,0,255,6,0,0,33 face=\"sMaRtScReEn\"", lines[1])
        lines = self.dump([ob.font_ex("x" * 40)])
        self.assertIn("face=\"%s\"" % ("x" * 31), lines[1])

    def test_patterns_and_arrays(self):
        lines = self.dump([ob.brush(style=22, pattern=("name", "thinhorz")), ob.brush(style=20, pattern=("id", 0x14E20)),
                           ob.brush(style=22, pattern=("name", "Brick"))])
        self.assertEqual(lines[-2:], ["pattern 20 id=20000 bitmap=20000", "pattern 22 name=\"Brick\" bitmap=20240"])
        self.assertEqual(ob.fill_pattern_id("THINHORZ"), 20236)
        self.assertEqual(ob.array_capacity(ob.object_array([ob.palette_color(0)] * 3, 2, 4)), 6)
        self.assertEqual(ob.array_capacity(ob.object_array([], 50000, 1)), 16380)
        line = self.dump([ob.object_array([ob.color(1, 2, 3, 0x101)], 1, 1)])[1]
        self.assertIn("palette=768,1,1,2,3,1", line)


    def test_list_box_selection(self):
        def after(items, sort, selected):
            return ob.list_box_after_read(ob.list_box(0, 0, 1, 1, [(t, i) for i, t in enumerate(items)], sort=sort,
                                                       selected=selected))
        self.assertEqual(after("CAB", 1, 0), ([("B", 2), ("A", 1), ("C", 0)], 0))
        self.assertEqual(after("CAB", 0, 0), ([("C", 0), ("A", 1), ("B", 2)], 0))
        self.assertEqual(after("CAB", 1, 3), ([("C", 0), ("A", 1), ("B", 2)], -1))
        self.assertEqual(after("CAB", 1, -1), ([("C", 0), ("A", 1), ("B", 2)], -1))
        self.assertEqual(after("", 1, 0), ([], -1))


class ObjectCliTest(unittest.TestCase):
    def test_samples(self):
        with tempfile.TemporaryDirectory() as out:
            self.assertEqual(gp.main(["objects-samples", out]), 0)
            with open(os.path.join(out, "index.txt"), encoding="utf-8") as f:
                index = [line.split() for line in f]
            names = [row[0] for row in index]
            self.assertEqual(sorted(names), sorted(list(ob.sample_objects()) + list(ob.fault_samples())))
            for name in names:
                for suffix in (".txt", ".bin", "-u16.bin", ".dump"):
                    self.assertTrue(os.path.isfile(os.path.join(out, name + suffix)), name + suffix)
            with open(os.path.join(out, "fault_pen_cut.dump"), encoding="utf-8") as f:
                self.assertEqual(f.read(), "objects 1\nfailure ends-early 10005\n")
            covered = set(int(t) for row in index for t in row[1:])
            # The alarm display's and the trends' records are samples of their own (alarm-display-samples,
            # trend-object-samples).
            for type_id in set(ob.WRITERS) - {ob.ALARM_DISPLAY, ob.TREND, ob.HISTORICAL_TREND}:
                self.assertIn(type_id, covered)

    def test_alarm_display_samples(self):
        with tempfile.TemporaryDirectory() as out:
            self.assertEqual(gp.main(["alarm-display-samples", out]), 0)
            for name in ob.alarm_display_samples():
                for suffix in (".txt", ".bin", "-u16.bin", ".fields"):
                    self.assertTrue(os.path.isfile(os.path.join(out, name + suffix)), name + suffix)
            with open(os.path.join(out, "alarm_display_300.fields"), encoding="utf-8") as f:
                fields = dict(line.rstrip("\n").split("=", 1) for line in f)
            # A version-300 record stops after the columns: the later fields keep their defaults.
            self.assertEqual(fields["colours"], "255,0,65535,0;16711680,0,65535,0;65280,0,16776960,0;65535,0,16777215,0")
            self.assertEqual(fields["rowLines"], "1")
            self.assertEqual(fields["browserArea"], "0,0,0,0")
            items = ob.file_items([ob.alarm_display(0, 0, 10, 10, 300)])
            later = ob.file_items([ob.alarm_display(0, 0, 10, 10, 301)])
            # 301 adds browser flag, font flag, two formats, row lines, 16 colour words and the scroll flag.
            self.assertEqual(len(later) - len(items), 22)
            self.assertEqual(len(ob.file_items([ob.alarm_display(0, 0, 10, 10, 302)])) - len(later), 4)

    def test_trend_object_samples(self):
        with tempfile.TemporaryDirectory() as out:
            self.assertEqual(gp.main(["trend-object-samples", out]), 0)
            for name in ob.trend_samples():
                for suffix in (".txt", ".bin", "-u16.bin", ".fields"):
                    self.assertTrue(os.path.isfile(os.path.join(out, name + suffix)), name + suffix)
            with open(os.path.join(out, "trend_300.fields"), encoding="utf-8") as f:
                fields = dict(line.rstrip("\n").split("=", 1) for line in f)
            # Pen colours are written with red in the third byte and read as COLORREF; a block of version 300
            # leaves pens 5 to 10 as a new object has them.
            self.assertEqual(fields["pen1"], "7,1,%d,2,0,0,Tank_Level" % 0x332211)
            self.assertEqual(fields["background"], "%d" % 0x112233)
            self.assertEqual(fields["pen5"], "0,0,0,0,0,0,")
            self.assertEqual(fields["time_title"], "")
            v300, v301, v302 = (ob.file_items([ob.trend(0, 0, 9, 9, v)]) for v in (300, 301, 302))
            # 301: two titles with their flags, six more pens, a style for each of ten pens.
            self.assertEqual(len(v301) - len(v300), 4 + 6 * 6 + 10)
            # 302: the title form byte, which the text form leaves out.
            self.assertEqual([k for k, _ in v302 if k == "byte"], ["byte"])
            self.assertEqual(len(v302) - len(v301), 1)
            wide = ob.file_items([ob.trend(0, 0, 9, 9, 302, title_form=1)])
            self.assertEqual(sum(1 for k, _ in wide if k == "wstr"), 2)
            self.assertFalse(os.path.exists(os.path.join(out, "trend_fault_title_form.txt")))

    def test_one_sample(self):
        with tempfile.TemporaryDirectory() as out:
            self.assertEqual(gp.main(["objects", "pens", "bin", out]), 0)
            with open(os.path.join(out, "pens.bin"), "rb") as f:
                self.assertEqual(struct.unpack_from("<ii", f.read()), (ob.PEN, 301))


if __name__ == "__main__":
    unittest.main()
