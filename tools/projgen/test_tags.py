"""Self-test of the tag file generator (tags.py) and its independent reader."""

import contextlib
import io
import os
import struct
import tempfile
import unittest

import gen_project as gp
import tags as tg


def kinds(items):
    return [kind for kind, _value in items]


def type_part(tag, v, fmt=0):
    """Item kinds after the fourteen fixed items (and the gated published / script-object items)."""
    fixed = 12 + (1 if v >= 301 else 0) + (1 if v >= 304 else 0)
    return kinds(tg.record_items(tag, v, fmt)[fixed:])


class TagRecordTest(unittest.TestCase):
    def test_old_analog_record_carries_every_double(self):
        tag = tg.make_tag("A")
        self.assertEqual(type_part(tag, 300), ["double", "int"] + ["double"] * (4 + 1 + 1 + 4 + 7))
        self.assertEqual(type_part(tag, 301), type_part(tag, 300))
        self.assertEqual(type_part(tag, 302), ["double", "int"])
        self.assertEqual(type_part(tag, 303), ["double", "int", "int"])

    def test_version_302_gates(self):
        cases = [  # (fields, item kinds of the type part in version 302)
            ({"alarm_flags": 0x2, "level": (1, 2, 3, 4)}, ["double", "int"] + ["double"] * 5),
            ({"alarm_flags": 0x10, "deviation": (1, 2, 3, 4, 5, 6, 7)}, ["double", "int"] + ["double"] * 8),
            ({"alarm_flags": 0x11, "level": (1, 2, 3, 4), "deviation": (1, 2, 3, 4, 5, 6, 7)},
             ["double", "int"] + ["double"] * 12),
            ({"alarm_flags": 0xC00}, ["double", "int", "double"]),
            ({"log_enabled": 1}, ["double", "int", "double"]),
            ({"conversion": 1, "scaling": (0, 1, 2, 3)}, ["double", "int"] + ["double"] * 4),
        ]
        for fields, expected in cases:
            with self.subTest(fields=fields):
                self.assertEqual(type_part(tg.make_tag("A", **fields), 302), expected)

    def test_range_and_text_parts(self):
        self.assertEqual(type_part(tg.make_tag("A", range=(0.0, 100.0)), 303), ["double", "int", "int", "double", "double"])
        self.assertEqual(type_part(tg.make_tag("A", range=(0.0, 100.0)), 302), ["double", "int"])
        self.assertEqual(type_part(tg.make_tag("T", data_type=2, text_length=3, text="x"), 304), ["int", "str"])
        self.assertEqual(type_part(tg.make_tag("T", data_type=2, text_length=3, text="x"), 304, 1), ["int", "bstr"])
        self.assertEqual(type_part(tg.make_tag("D", data_type=0), 300), ["double"])
        self.assertEqual(type_part(tg.make_tag("X", data_type=7), 300), [])

    def test_header(self):
        self.assertEqual(kinds(tg.file_items(300, 0, [])), ["int", "int"])
        self.assertEqual(kinds(tg.file_items(301, 1, [])), ["int", "byte", "int"])
        self.assertEqual(kinds(tg.file_items(304, 0, [], form="txt")), ["int", "int"])
        with self.assertRaises(ValueError):
            tg.file_items(304, 1, [], form="txt")

    def test_binary_encoding(self):
        data = tg.encode_binary([("int", 301), ("byte", 1), ("str", ""), ("str", "ab"), ("bstr", "\u03a9"),
                                 ("double", 0.5)])
        self.assertEqual(data, struct.pack("<i", 301) + b"\x01" + struct.pack("<i", 0) + struct.pack("<i", 3)
                         + b"ab\0" + struct.pack("<i", 2) + "\u03a9".encode("utf-16-le") + struct.pack("<d", 0.5))
        self.assertEqual(tg.encode_binary([("str", "")], empty_as_nul=True), struct.pack("<i", 1) + b"\0")
        with self.assertRaises(ValueError):
            tg.encode_binary([("str", "x" * 70000)])
        with self.assertRaises(ValueError):
            tg.encode_text([("bstr", "x")])


class TagReaderTest(unittest.TestCase):
    def read(self, tags, version=304, fmt=0, form="bin", **kw):
        items = tg.file_items(version, fmt, tags, form=form, **kw)
        data = tg.encode_text(items) if form == "txt" else tg.encode_binary(items)
        return tg.read_tags_file(data, form == "txt")

    def test_every_version_and_form_reads_the_same_tags(self):
        for version in tg.RECORD_VERSIONS:
            for form, fmt in (("bin", 0), ("txt", 0), ("bin", 1)):
                if version == 300 and fmt == 1:
                    continue
                with self.subTest(version=version, form=form, fmt=fmt):
                    sample = tg.sample_tags(fmt)
                    header, tags, _totals = self.read(sample, version, fmt, form)
                    self.assertEqual(header["count"], len(sample))
                    self.assertEqual([t["name"] for t in tags], [t["name"] for t in sample])
                    self.assertEqual([t["description"] for t in tags], [t["description"] for t in sample])
                    by = {t["name"]: t for t in tags}
                    self.assertEqual(by["Analog_Level"]["level"], [-20.5, -10.25, 80.125, 95.0625])
                    self.assertEqual(by["Analog_Level"]["alarm_deadband"], 1.5)
                    self.assertEqual(by["Analog_AllAlarms"]["deviation"], [1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5])
                    self.assertEqual(by["Text_Short"]["text"], "ABCDE")
                    self.assertEqual(by["Analog_Range"]["range"],
                                     (0.0, 100.0) if version >= 303 else (-tg.MAX_DOUBLE, tg.MAX_DOUBLE))
                    self.assertEqual(by["Analog_Local"]["published"], 0 if version >= 301 else 1)
                    self.assertEqual(by["Analog_Local"]["script_object"], 1 if version >= 304 else 0)
                    log_band = by["Analog_Plain"]["log_deadband"]
                    self.assertEqual(log_band, 0.0625 if version < 302 else 0.0)

    def test_folded_kinds_and_types(self):
        _h, tags, _t = self.read([tg.make_tag("I", data_type=3, kind=5), tg.make_tag("X", kind=6)])
        self.assertEqual((tags[0]["data_type"], tags[0]["integer"], tags[0]["kind"], tags[0]["keeps_written"]),
                         (1, 1, 2, 1))
        self.assertEqual((tags[1]["kind"], tags[1]["indexed"]), (0, 1))

    def test_alarm_structures(self):
        self.assertEqual(tg.alarm_structures(0), (False, False, 0))
        self.assertEqual(tg.alarm_structures(0x3), (True, False, 1))
        self.assertEqual(tg.alarm_structures(0x10), (False, True, 4))
        self.assertEqual(tg.alarm_structures(0x101), (True, True, 4))
        self.assertEqual(tg.alarm_structures(0xC00), (False, False, 0))

    def test_scaling(self):
        _h, tags, _t = self.read([
            tg.make_tag("S", conversion=1, scaling=(0.0, 4095.0, 0.0, 100.0)),
            tg.make_tag("D", conversion=1, scaling=(10.0, 10.0, 0.0, 100.0)),
        ])
        s = tags[0]["scaling"]
        self.assertEqual(s[3], 100.0 / 4095.0)
        self.assertEqual(s[2], 0.0)
        self.assertEqual(s[4:], [0.0, 0.0, 100.0, 4095.0])
        self.assertEqual(tags[1]["conversion"], 0)
        self.assertEqual(tags[1]["scaling"], [10.0, 10.0, 0.0, 100.0, 0.0, 10.0, 100.0, 10.0])

    def test_status_and_totals(self):
        sample = [tg.make_tag("Dev", kind=2), tg.make_tag("Calc", address="1+1"), tg.make_tag("Mem"),
                  tg.make_tag("Txt", data_type=2, kind=5, text_length=7), tg.make_tag("Hidden", published=0)]
        items = tg.file_items(304, 0, sample)
        _h, live, totals = tg.read_tags_file(tg.encode_binary(items), False)
        _h, sim, _t = tg.read_tags_file(tg.encode_binary(items), False, io_simulated=True)
        self.assertEqual([t["status"] for t in live], [1, 1, 0, 1, 0])
        self.assertEqual([t["status"] for t in sim], [0, 1, 0, 0, 0])
        self.assertEqual(totals, {"published_name_chars": 4 + 5 + 4 + 4, "device_text_length": 7,
                                  "device_text_tags": 1})

    def test_refused_files(self):
        cases = [
            ("text-format", "description format 2"),
            ("count", "tag count 1000000000"),
            ("count-negative", "tag count -1"),
            ("oversize", "record 4: file is damaged at field description"),
            ("truncated", "record 3: file ends"),
            ("text-length", "text length -5"),
        ]
        with tempfile.TemporaryDirectory() as out:
            for name, text in cases:
                with self.subTest(fault=name):
                    path = tg.write_fault(name, os.path.join(out, name))
                    code, dump = tg.dump_file(path)
                    self.assertEqual(code, 1)
                    self.assertIn(text, dump)
            code, dump = tg.dump_file(tg.write_fault("duplicate", os.path.join(out, "dup")))
            self.assertEqual(code, 0)  # duplicates are the database's check
            self.assertIn("name=ANALOG_plain\n", dump)

    def test_empty_string_forms_read_alike(self):
        items = tg.file_items(304, 0, tg.sample_tags())
        a = tg.read_tags_file(tg.encode_binary(items), False)
        b = tg.read_tags_file(tg.encode_binary(items, empty_as_nul=True), False)
        self.assertEqual(a, b)

    def test_dump_text_escapes(self):
        self.assertEqual(tg.dump_text("a\\b\n\x7f\ud800\u20ac"), "a\\\\b\\x0a\\x7f\\ud800\u20ac")
        self.assertEqual(tg.dump_text(None), "(null)")
        self.assertEqual(tg.dump_double(-tg.MAX_DOUBLE), "-1.7976931348623157e+308")


class TagFileTest(unittest.TestCase):
    def run_main(self, argv):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = gp.main(argv)
        return code, out.getvalue()

    def test_versions_write_every_file_with_its_dump(self):
        with tempfile.TemporaryDirectory() as out:
            self.assertEqual(self.run_main(["tags-versions", out])[0], 0)
            for version in tg.RECORD_VERSIONS:
                txt = os.path.join(out, "txt", "V%d" % version)
                binary = os.path.join(out, "bin", "V%d" % version)
                with open(os.path.join(txt, "Tags.dump"), encoding="utf-8") as a, \
                        open(os.path.join(binary, "Tags.dump"), encoding="utf-8") as b:
                    self.assertEqual(a.read(), b.read(), version)
                if version >= 301:
                    with open(os.path.join(out, "bin-utf16", "V%d" % version, "Tags.dump"), encoding="utf-8") as f:
                        self.assertIn("description_format=1\n", f.read())
            for name in tg.FAULTS:
                self.assertTrue(os.path.isfile(os.path.join(out, "faults", name, "Tags.dump")), name)
            with open(os.path.join(out, "mixed-bin", "Tags.dump"), encoding="utf-8") as f:
                self.assertIn("count=44\n", f.read())

    def test_many_and_dump(self):
        with tempfile.TemporaryDirectory() as out:
            self.assertEqual(self.run_main(["tags-many", "1000", "bin", out])[0], 0)
            code, dump = self.run_main(["tags-dump", os.path.join(out, "Tags.bin"), "--sorted"])
            self.assertEqual(code, 0)
            self.assertIn("count=1000\n", dump)
            names = [line[5:] for line in dump.splitlines() if line.startswith("name=")]
            self.assertEqual(names, ["Tag%06d" % i for i in range(1000)])
            self.assertIn("device_text_tags=100\n", dump)
            code, _dump = self.run_main(["tags-fault", "count", out])
            code, dump = self.run_main(["tags-dump", os.path.join(out, "Tags.bin")])
            self.assertEqual(code, 1)
            self.assertTrue(dump.startswith("error="))


if __name__ == "__main__":
    unittest.main()
