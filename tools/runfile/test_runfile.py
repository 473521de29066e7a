"""Self-test of the run-file generator: container, variable records, label table, description checks,
mutations, CLI.

The variable and label sections are read back here by small decoders of their own, written from the
record tables and the value sizes per type, so the test does not reuse the writer's code paths.
"""

from __future__ import annotations

import contextlib
import io
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gen_runfile  # noqa: E402
import model  # noqa: E402
import mutations  # noqa: E402
import presets  # noqa: E402
import runfile  # noqa: E402
import ethernet_io  # noqa: E402


class Reader:
    def __init__(self, data: bytes, pos: int = 0):
        self.data, self.pos = data, pos

    def take(self, fmt: str):
        v = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += struct.calcsize(fmt)
        return v[0] if len(v) == 1 else list(v)

    def text(self) -> str:
        n = self.take("<I")
        raw = self.data[self.pos:self.pos + n]
        if len(raw) != n:
            raise ValueError("text runs past the end")
        self.pos += n
        return raw.decode("cp1252")


# Value block per type code: struct format of its fixed part (arrays: per element).
VALUE_FORMAT = {0: "<I", 1: "<i", 2: "<d", 6: "<iiII", 7: "<iiIIIII", 20: "<7i", 21: "<5i", 22: "<I5i"}
ELEMENT_FORMAT = {3: "<I", 4: "<i", 5: "<d"}


def decode_variables(sec: bytes) -> dict:
    r = Reader(sec)
    out = {"start": r.take("<H"), "version": r.take("<H"), "count": r.take("<H"), "records": []}
    while len(out["records"]) < out["count"]:
        vid = r.take("<H")
        if vid == 0xFF21:
            out["end"] = vid
            break
        rec = {"id": vid, "flags": r.take("<H"), "type": r.take("<H"), "dims": []}
        t = rec["type"]
        if t in ELEMENT_FORMAT:
            rec["dims"] = [r.take("<H") for _ in range(r.take("<H"))]
        rec["name"], rec["extra_word"], rec["extra_text"] = r.text(), r.take("<H"), r.text()
        n = math.prod(rec["dims"]) if rec["dims"] else 1
        if t in ELEMENT_FORMAT:
            rec["value"] = [r.take(ELEMENT_FORMAT[t]) for _ in range(n)]
        elif t == 24:
            rec["value"] = (r.take("<I"), r.text())
        elif t == 32:
            rec["value"] = [r.take("<I") for _ in range(r.take("<I"))]
        else:
            rec["value"] = r.take(VALUE_FORMAT[t])
        if t == 0:
            rec["force"] = r.take("<H")
        elif t == 3:
            rec["force"] = [r.take("<H") for _ in range(n)]
        rec["attribute"], rec["eov"] = r.take("<H"), r.take("<H")
        out["records"].append(rec)
    else:
        out["end"] = r.take("<H")
    out["rest"] = len(sec) - r.pos
    return out


def section_bytes(data: bytes, sid: int) -> bytes:
    c = runfile.parse(data)
    e = next(e for e in c.entries if e.id == sid)
    return data[e.offset:e.offset + e.size]


def build(desc: dict, strict: bool = True) -> bytes:
    return runfile.build(desc, strict).to_bytes()


def decode_labels(sec: bytes) -> dict:
    """The label table as the runtime walks it: entries until the end token stands at an id."""
    r = Reader(sec)
    out = {"start": r.take("<H"), "version": r.take("<H"), "count": r.take("<H"), "labels": []}
    while True:
        lid = r.take("<H")
        if lid == 0xFF31:
            out["end"] = lid
            break
        out["labels"].append({"id": lid, "type": r.take("<H"), "name": r.text(), "extra_word": r.take("<H"),
                              "eol": r.take("<H")})
    out["size"] = r.pos
    return out


class LabelSectionTest(unittest.TestCase):
    LABELS = [{"id": 0, "type": 10, "name": "Start"}, {"id": 1, "type": 10, "name": "End"},
              {"id": 2, "type": 11, "name": "ErrorHandler"}, {"id": 3, "type": 29, "name": "MAIN"},
              {"id": 4, "type": 35, "name": "FBDMAIN"}, {"id": 6, "type": 9, "name": "Später"}]

    def test_labels_are_written_as_described(self):
        data = build({"labels": self.LABELS})
        sec = decode_labels(section_bytes(data, 3))
        self.assertEqual((sec["start"], sec["version"], sec["count"], sec["size"]),
                         (0xFF30, 1, 7, len(section_bytes(data, 3))))
        self.assertEqual([(lb["id"], lb["type"], lb["name"], lb["eol"]) for lb in sec["labels"]],
                         [(lb["id"], lb["type"], lb["name"], 0xFF32) for lb in self.LABELS])
        self.assertEqual(decode_labels(section_bytes(build({}), 3))["labels"][1]["name"], "End")

    def test_label_count_and_fields_by_id(self):
        img = runfile.build({"labels": self.LABELS, "label_count": 9})
        self.assertEqual(decode_labels(section_bytes(img.to_bytes(), 3))["count"], 9)
        mutations.set_field(img, "sec3:label[6].type", 23)
        self.assertEqual(decode_labels(section_bytes(img.to_bytes(), 3))["labels"][5]["type"], 23)

    def test_checks_refuse_what_would_not_load(self):
        bad = {
            "type": ([{"id": 0, "type": 12, "name": "Start"}], "type 12"),
            "duplicate": ([{"id": 0, "type": 10, "name": "Start"}, {"id": 0, "type": 9, "name": "X"}],
                          "already the id of label 'Start'"),
            "id": ([{"id": 0xFFFF, "type": 9, "name": "X"}], "not a label id"),
        }
        for what, (labels, text) in bad.items():
            with self.subTest(what):
                with self.assertRaisesRegex(model.DescriptionError, text):
                    build({"labels": labels, "program": {"rungs": []}})
                if what != "id":  # 0xFFFF would need 65536 slots: the count field cannot say it
                    build({"labels": labels, "program": {"rungs": []}}, strict=False)
        with self.assertRaisesRegex(model.DescriptionError, "no slot in a table of 1 labels"):
            build({"label_count": 1})

    def test_label_fixtures_change_what_they_say(self):
        base = build(presets.preset("demo"))
        base_sec = decode_labels(section_bytes(base, 3))

        def fixture(name):
            img, expect = mutations.fixture(name, presets.preset("demo"))
            data = img.to_bytes()
            for sid in (2, 4, 5, 11, 100):
                self.assertEqual(section_bytes(data, sid), section_bytes(base, sid), name)
            return data, section_bytes(data, 3), expect

        _, sec, e = fixture("label-bad-start")
        self.assertEqual((struct.unpack_from("<H", sec)[0], sec[2:]), (0xFE30, section_bytes(base, 3)[2:]))
        self.assertEqual((e.module, e.code, e.argument), (3002, 50, 0xFE30))
        _, sec, e = fixture("label-unknown-type")
        self.assertEqual(decode_labels(sec)["labels"][1]["type"], 12)
        self.assertEqual((e.code, e.argument, e.argument2), (51, 12, 1))
        _, sec, e = fixture("label-bad-eol")
        self.assertEqual(decode_labels(sec)["labels"][1]["eol"], 0xFF33)
        self.assertEqual((e.code, e.argument, e.argument2), (52, 0xFF33, 1))
        _, sec, e = fixture("label-missing-eol")
        self.assertEqual(len(sec), len(section_bytes(base, 3)) - 2)
        first = 6 + 4 + 4 + len("Start") + 2
        self.assertEqual(struct.unpack_from("<H", sec, first)[0], 1, "the End label's id stands there")
        self.assertEqual((e.code, e.argument, e.argument2), (52, 1, 0))
        _, sec, e = fixture("label-missing-end")
        self.assertEqual(sec, section_bytes(base, 3)[:-2])
        self.assertEqual((e.code, e.argument), (85, None))
        _, sec, e = fixture("label-long-name")
        self.assertEqual(struct.unpack_from("<I", sec, 10)[0], 0x7FFFFFFF)
        self.assertEqual((e.code, e.argument), (85, 0))
        data, sec, e = fixture("label-unplaced")
        self.assertEqual(decode_labels(sec)["labels"][-1], {"id": 2, "type": 9, "name": "Spare",
                                                           "extra_word": 0, "eol": 0xFF32})
        self.assertEqual(decode_labels(sec)["count"], base_sec["count"] + 1)
        self.assertEqual((e.module, e.code), (1008, 190))

    def test_groups(self):
        self.assertEqual(set(mutations.GROUPS["labels"]), set(mutations.LABEL_FIXTURES))
        self.assertTrue(all(n.startswith("label-") for n in mutations.LABEL_FIXTURES))
        self.assertFalse(set(mutations.FIXTURES) & set(mutations.LABEL_FIXTURES))
        with self.assertRaisesRegex(KeyError, "no fixture"):
            mutations.fixture("label-nothing", {})


class ContainerTest(unittest.TestCase):
    def test_header_directory_and_crc_of_presets(self):
        for name in presets.PRESETS:
            with self.subTest(preset=name):
                data = build(presets.preset(name))
                self.assertEqual(data[:4], bytes.fromhex("94199419"))
                magic, version, directory = struct.unpack_from("<III", data)
                self.assertEqual((magic, version), (0x19941994, 5))
                dir_magic, n = struct.unpack_from("<II", data, directory)
                self.assertEqual(dir_magic, 0x19941994)
                self.assertEqual(len(data), directory + 8 + 8 * n, "the directory ends the file")
                entries = [struct.unpack_from("<II", data, directory + 8 + 8 * i) for i in range(n)]
                ids = [sid for sid, _ in entries]
                self.assertEqual(ids, sorted(ids))
                self.assertTrue({2, 3, 4, 5, 11, 100} <= set(ids))
                ends = [off for _, off in entries[1:]] + [directory]
                self.assertEqual(entries[0][1], 12, "the first section follows the header")
                for (_, off), end in zip(entries, ends):
                    self.assertLess(off, end, "sections ascend without gaps")
                self.assertEqual(runfile.parse(data).crc, zlib.crc32(data) & 0xFFFFFFFF)

    def test_section_tokens(self):
        data = build(presets.preset("minimal"))
        expect = {2: (0xFF20, 0xFF21), 3: (0xFF30, 0xFF31), 4: (0xFF10, 0xFF11),
                  5: (0xFF60, 0xFF61), 11: (0xFFB0, 0xFFB1), 100: (0xFF40, 0xFF41)}
        for sid, (first, last) in expect.items():
            sec = section_bytes(data, sid)
            self.assertEqual(struct.unpack_from("<H", sec)[0], first, f"section {sid}")
            self.assertEqual(struct.unpack_from("<H", sec, len(sec) - 2)[0], last, f"section {sid}")

    def test_small_sections_byte_exact(self):
        data = build({"project": {"target": "AB", "publish": 1}, "solver": {"name": "S", "forces_enabled": 1}})
        self.assertEqual(section_bytes(data, 5).hex(), "60ff" "0500" "0000" "0000" "0100" "0000" "0000"
                         "0000" "0000" "01000000" "53" "0000" "61ff")
        self.assertEqual(section_bytes(data, 11).hex(), "b0ff" "0200" + "00" * 16 + "02000000" "4142"
                         "00000000" "00000000" "01000000" + "00" * 8 + "b1ff")
        self.assertEqual(section_bytes(data, 100).hex(), "40ff" "0300" "0000" "41ff")
        labels = section_bytes(data, 3)
        self.assertEqual(labels.hex(), "30ff" "0100" "0200"
                         "0000" "0a00" "05000000" + b"Start".hex() + "0000" "32ff"
                         "0100" "0a00" "03000000" + b"End".hex() + "0000" "32ff" "31ff")
        ladder = section_bytes(data, 4)
        self.assertEqual(ladder.hex(), "10ff" "0500" "07000000" + b"Program".hex() + "0200" "0000"
                         "12ff" "0100" "0200" "0000" "00000000" "0000" "13ff"
                         "12ff" "0200" "0200" "0100" "00000000" "0000" "13ff" "11ff")

    def test_optional_sections(self):
        desc = {"standby": {"mode": 1, "role": 1, "port": 2, "partner": "PLC2"},
                "variables": [{"name": "In", "type": "DInt"}],
                "drivers": [{"number": 3, "name": "B.dll", "version": 2,
                             "records": [{"level": 1, "ref": {"var": "In"}, "data": "0102"}]},
                            {"number": 1, "name": "A.dll"}]}
        data = build(desc)
        self.assertEqual([e.id for e in runfile.parse(data).entries], [2, 3, 4, 5, 11, 12, 100, 101, 102])
        self.assertEqual(section_bytes(data, 12).hex(), "c0ff" "0200" "0100" "0100" "0200" "0000"
                         + "0000" * 6 + "04000000" + b"PLC2".hex() + "c1ff")
        registry = section_bytes(data, 100)
        self.assertEqual(registry.hex(), "40ff" "0300" "0200"
                         "42ff" "0100" "05000000" + b"A.dll".hex() + "0000" "43ff"
                         "42ff" "0300" "05000000" + b"B.dll".hex() + "0000" "43ff" "41ff")
        self.assertEqual(section_bytes(data, 101).hex(), "44ff" "0300" "45ff")
        self.assertEqual(section_bytes(data, 102).hex(), "44ff" "0200" "46ff" "0100" "0000" "1900"
                         "0000" "0200" "0102" "47ff" "45ff")


class VariableSectionTest(unittest.TestCase):
    def test_system_records_follow_the_table(self):
        sec = decode_variables(section_bytes(build(presets.preset("minimal")), 2))
        self.assertEqual((sec["start"], sec["version"], sec["count"], sec["end"], sec["rest"]),
                         (0xFF20, 2, 25, 0xFF21, 0))
        for rec, (name, code, count, default, attribute) in zip(sec["records"], model.SYSTEM_VARIABLES):
            with self.subTest(name=name):
                self.assertEqual((rec["name"], rec["type"], rec["attribute"], rec["eov"], rec["flags"]),
                                 (name, code, attribute, 0xFF22, 0))
                if code == model.DINT_ARRAY:
                    self.assertEqual((rec["dims"], rec["value"]), ([count], [default] * count))
                else:
                    self.assertEqual(rec["value"], default)
                if code == model.BOOL:
                    self.assertEqual(rec["force"], 0xFFFF)
        self.assertEqual([r["id"] for r in sec["records"]], list(range(25)))

    def test_demo_reads_back_as_described(self):
        sec = decode_variables(section_bytes(build(presets.preset("demo")), 2))
        recs = {r["name"]: r for r in sec["records"]}
        self.assertEqual(sec["count"], 62, "the highest id (61) sets the count")
        self.assertEqual((sec["end"], sec["rest"]), (0xFF21, 0), "fewer records than the count end early")
        ids = {r["name"]: r["id"] for r in sec["records"]}
        cases = [  # name, type, dims, value, force, flags, attribute
            ("#TargetScan", 1, [], 20, None, 0, 1),
            ("#Platform", 1, [], 0, None, 0, 0),
            ("Run", 0, [], 1, 0xFFFF, 0, 0),
            ("Pump", 0, [], 0, 1, 0, 0),
            ("Alarm", 0, [], 0, 0xFFFF, 1, 0),
            ("Speed", 1, [], 1500, None, 1, 2),
            ("Offset", 1, [], -42, None, 0, 0),
            ("Ratio", 2, [], 0.75, None, 0, 0),
            ("Valves", 3, [8], [1, 0, 1, 0, 0, 0, 0, 0],
             [0xFFFF, 0xFFFF, 0, 0xFFFF, 0xFFFF, 1, 0xFFFF, 0xFFFF], 0, 0),
            ("Flags", 3, [2, 3], [0] * 6, [0xFFFF] * 6, 1, 0),
            ("Matrix", 4, [3, 4], list(range(1, 13)), None, 0, 0),
            ("Temps", 5, [4], [20.5, 21.0, -3.25, 0.0], None, 0, 0),
            ("Delay", 6, [], [5000, 0, 0, 0], None, 0, 0),
            ("Hold", 6, [], [250, 0, 1, 0], None, 1, 0),
            ("Parts", 7, [], [100, 7, 0, 0, 0, 0, 0], None, 1, 0),
            ("Started", 20, [], [2024, 2, 29, 13, 45, 30, 250], None, 0, 0),
            ("Shift", 21, [], [0, 8, 0, 0, 0], None, 0, 0),
            ("Fill", 22, [], [1, 0, 0, 0, 3, 500], None, 0, 0),
            ("Message", 24, [], (32, "Pumpe läuft"), None, 1, 0),
            ("Note", 24, [], (0, "no maximum length"), None, 0, 0),
            ("Batch", 32, [], [ids["Batch.Size"], ids["Batch.Mode"]], None, 0, 0),
            ("#CurrentTime", 20, [], [0] * 7, None, 0, 0),
        ]
        for name, code, dims, value, force, flags, attribute in cases:
            with self.subTest(name=name):
                r = recs[name]
                self.assertEqual((r["type"], r["dims"], r["value"], r.get("force"), r["flags"],
                                  r["attribute"], r["eov"]),
                                 (code, dims, value, force, flags, attribute, 0xFF22))
        self.assertEqual(ids["#Platform"], 29)
        self.assertEqual((ids["Spare"], recs["Spare"]["extra_word"], recs["Spare"]["extra_text"]),
                         (60, 3, "spare"))

    def test_run_mode_store_pair_keeps_retypes_and_drops_what_it_says(self):
        def records(version):
            sec = decode_variables(section_bytes(build(presets.rms(version)), 2))
            return sec["count"], {r["id"]: r for r in sec["records"]}
        old_count, old = records("old")
        new_count, new = records("new")
        shrunk_count, shrunk = records("shrunk")
        self.assertEqual((old_count, new_count, shrunk_count), (49, 52, 47))
        for kept in (25, 30, 31, 32, 33, 40, 41, 42, 43, 44, 45, 46):
            with self.subTest(id=kept):
                self.assertEqual(old[kept]["type"], new[kept]["type"])
        self.assertEqual((old[30]["name"], new[30]["name"]), ("Total", "Grand"))
        self.assertEqual((old[36]["type"], new[36]["type"]), (1, 2), "Morph is retyped")
        self.assertEqual((old[40]["value"][0], new[40]["value"][0]), (250, 900), "Hold's preset")
        self.assertEqual((old[31]["force"], new[31]["force"]), (1, 0xFFFF), "Held is forced in rms_old only")
        self.assertEqual((old[33]["value"], new[33]["value"]), ([34], [34, 35]))
        self.assertEqual((new[50]["value"], new[51]["force"]), (4242, 1))
        self.assertNotIn(47, shrunk)
        self.assertNotIn(50, old)
        with tempfile.TemporaryDirectory() as out:
            revisions = {}
            for version in ("old", "new"):
                folder = Path(out) / version
                runfile.write_project(runfile.build(presets.rms(version)), folder)
                revisions[version] = (folder / "BUILD.INC").read_text().split()
            self.assertEqual(revisions["old"][:4], revisions["new"][:4], "CHART1 keeps its revision")
            self.assertNotEqual(revisions["old"][4:], revisions["new"][4:], "CHART2 gets another")

    def test_record_byte_exact(self):
        desc = {"variables": [{"name": "Pump", "type": "Bool", "init": 5, "force": 1, "retentive": True},
                              {"name": "Ratio", "type": "DReal", "init": 0.75, "attribute": 7},
                              {"name": "Text", "type": "String", "max_len": 4, "init": "äb"}]}
        sec = section_bytes(build(desc), 2)
        tail = sec.split(b"#Command")[1][2 + 4 + 4 + 2 + 2:]  # the rest of the #Command record
        self.assertEqual(tail.hex(),
                         "1900" "0100" "0000" "04000000" + b"Pump".hex() + "0000" "00000000"
                         "05000000" "0100" "0000" "22ff"
                         "1a00" "0000" "0200" "05000000" + b"Ratio".hex() + "0000" "00000000"
                         + struct.pack("<d", 0.75).hex() + "0700" "22ff"
                         "1b00" "0000" "1800" "04000000" + b"Text".hex() + "0000" "00000000"
                         "04000000" "02000000" "e462" "0000" "22ff"
                         "21ff")


class DescriptionErrorTest(unittest.TestCase):
    def test_bad_descriptions_name_variable_and_key(self):
        cases = [
            ({"name": "A", "type": "Word"}, "'A'", "type"),
            ({"name": "A", "type": 23}, "'A'", "type"),
            ({"name": "A", "type": "DInt", "init": 2 ** 31}, "'A'", "init"),
            ({"name": "A", "type": "DInt", "force": 1}, "'A'", "force"),
            ({"name": "A", "type": "Bool", "force": 0xFFFF}, "'A'", "force"),
            ({"name": "A", "type": "DInt", "dims": [2, 2, 2]}, "'A'", "dims"),
            ({"name": "A", "type": "Timer", "dims": [2]}, "'A'", "dims"),
            ({"name": "A", "type": "DInt", "dims": [3], "init": [1, 2, 3, 4]}, "'A'", "init"),
            ({"name": "A", "type": "Timer", "init": {"XX": 1}}, "'A'", "XX"),
            ({"name": "A", "type": "String", "max_len": 2, "init": "abc"}, "'A'", "init"),
            ({"name": "A€\u0100", "type": "Bool"}, "name", "Windows-1252"),
            ({"name": "S", "type": "Structure", "members": ["Nope"]}, "'S'", "members"),
            ({"name": "S", "type": "Structure", "retentive": True}, "'S'", "retentive"),
            ({"name": "A", "type": "DInt", "colour": 1}, "'A'", "colour"),
            ({"name": "#Status", "type": "Bool"}, "#Status", "system"),
            ({"id": 15, "name": "#IOStatus", "type": "DInt", "dims": [12]}, "#IOStatus", "10 element"),
            ({"name": "#Bogus", "type": "DInt"}, "#Bogus", "optional"),
            ({"name": "#CurrentTime", "type": "DInt"}, "#CurrentTime", "DateTime"),
            ({"name": "A", "type": "DInt", "id": 5}, "'A'", "system"),
        ]
        for var, who, what in cases:
            with self.subTest(var=var):
                with self.assertRaises(model.DescriptionError) as cm:
                    runfile.build({"variables": [var]})
                self.assertIn(who, str(cm.exception))
                self.assertIn(what, str(cm.exception))

    def test_table_level_errors(self):
        cases = [
            ({"variables": [{"name": "A", "type": "DInt", "id": 30}, {"name": "B", "type": "DInt", "id": 30}]},
             "used twice"),
            ({"variables": [{"name": "A", "type": "DInt"}, {"name": "a", "type": "Bool"}]}, "already used"),
            ({"count": 10}, "outside the table"),
            ({"count": 0xFF01}, "count"),
            ({"program": {"rungs": [{"label": "Nowhere"}]}}, "Nowhere"),
        ]
        for desc, what in cases:
            with self.subTest(desc=desc):
                with self.assertRaisesRegex(model.DescriptionError, what):
                    runfile.build(desc)


class MutationTest(unittest.TestCase):
    def setUp(self):
        self.base = build(presets.preset("demo"))
        self.base_vars = decode_variables(section_bytes(self.base, 2))

    def fixture(self, name):
        img, expect = mutations.fixture(name, presets.preset("demo"))
        return img.to_bytes(), expect

    def test_named_fixtures_change_what_they_say(self):
        def rec(sec, vid):
            return next(r for r in sec["records"] if r["id"] == vid)

        speed = next(r["id"] for r in self.base_vars["records"] if r["name"] == "Speed")
        first_user = self.base_vars["records"][25]["id"]
        checks = {
            "bad-start-token": lambda s: s["start"] == 0xFE20,
            "version-3": lambda s: s["version"] == 3,
            "count-ff01": lambda s: s["count"] == 0xFF01,
            "wrong-system-name": lambda s: rec(s, 0)["name"] == "#Stat",
            "wrong-system-type": lambda s: rec(s, 3)["type"] == 2 and rec(s, 3)["value"] == 0.0,
            "iostatus-count": lambda s: rec(s, 15)["dims"] == [12] and len(rec(s, 15)["value"]) == 12,
        }
        for name, check in checks.items():
            with self.subTest(fixture=name):
                data, _ = self.fixture(name)
                self.assertTrue(check(decode_variables(section_bytes(data, 2))))
                self.assert_only_section_2_differs(data)
        data, _ = self.fixture("unknown-type")
        sec, base_sec = section_bytes(data, 2), section_bytes(self.base, 2)
        diff = [i for i, (a, b) in enumerate(zip(sec, base_sec)) if a != b]
        self.assertEqual((len(sec), len(diff)), (len(base_sec), 1), "one byte of the type word changes")
        self.assertEqual(struct.unpack_from("<HHH", sec, diff[0] - 4), (speed, 1, 23))
        self.assert_only_section_2_differs(data)

        data, expect = self.fixture("missing-eov")
        self.assertEqual(expect.argument, first_user)
        _, layout = runfile.build(presets.preset("demo")).assemble()
        eov = layout[f"sec2:var[{self.base_vars['records'][25]['name']}].eov"].offset
        end = layout["sec2"].offset + layout["sec2"].width
        self.assertEqual(data[12:eov], self.base[12:eov])
        self.assertEqual(data[eov:end - 2], self.base[eov + 2:end], "the next record follows at once")
        self.assertEqual(struct.unpack_from("<H", data, eov)[0], first_user + 1)
        self.assert_only_section_2_differs(data)

        data, _ = self.fixture("three-dimensions")
        cube = next(r for r in decode_variables(section_bytes(data, 2))["records"] if r["name"] == "Cube")
        self.assertEqual((cube["type"], cube["dims"], len(cube["value"])), (4, [2, 2, 2], 8))

        data, _ = self.fixture("offset-past-end")
        field = layout["dir[2].offset"]
        diff = {i for i, (a, b) in enumerate(zip(data, self.base)) if a != b}
        self.assertEqual(len(data), len(self.base))
        self.assertTrue(diff and diff <= set(range(field.offset, field.offset + 4)))
        self.assertEqual(struct.unpack_from("<I", data, field.offset)[0], len(data) + 16)

    def assert_only_section_2_differs(self, data):
        for sid in (3, 4, 5, 11, 100):
            self.assertEqual(section_bytes(data, sid), section_bytes(self.base, sid))
        self.assertTrue(all(e.size >= 0 for e in runfile.parse(data).entries))

    def test_fixtures_expect_the_parts_errors(self):
        expected = {"bad-start-token": (5001, 1, None), "version-3": (5001, 2, 3),
                    "count-ff01": (5001, 3, 0xFF01), "unknown-type": (5001, 9, None),
                    "three-dimensions": (5001, 23, None), "wrong-system-name": (5001, 7, 0),
                    "wrong-system-type": (5001, 10, None), "iostatus-count": (5001, 11, None),
                    "missing-eov": (5001, 8, 25), "offset-past-end": (1008, 105, None)}
        self.assertEqual(set(expected), set(mutations.FIXTURES))
        for name, (module, code, arg) in expected.items():
            _, e = self.fixture(name)
            self.assertEqual((e.module, e.code, e.argument), (module, code, arg), name)

    def test_generic_edits(self):
        img = runfile.build(presets.preset("minimal"))
        size = len(img.to_bytes())
        mutations.remove_field(img, "sec2:var[#Status].eov")
        mutations.insert(img, "sec2:var[1].name", b"\xAA\xBB")
        mutations.insert(img, "sec2:var[#ScanTime].eov", b"\xCC", after=True)
        mutations.set_field(img, "sec2:var[#Command].name", "#Cmd")
        mutations.set_field(img, "header.version", 3)
        mutations.set_field(img, "dir.count", 99)
        data, layout = img.assemble()
        self.assertEqual(len(data), size - 2 + 2 + 1 - 4)
        self.assertEqual(struct.unpack_from("<I", data, 4)[0], 3)
        f = layout["sec2:var[#ScanCount].name"]
        self.assertEqual(data[f.offset - 2:f.offset], b"\xAA\xBB")
        self.assertEqual(data[f.offset:f.offset + 14], b"\x0a\0\0\0#ScanCount")
        f = layout["sec2:var[#ScanTime].eov"]
        self.assertEqual(data[f.offset:f.offset + 3], b"\x22\xff\xcc")
        f = layout["dir.count"]
        self.assertEqual(struct.unpack_from("<I", data, f.offset)[0], 99)
        self.assertEqual(layout["sec3"].offset, layout["sec2"].offset + layout["sec2"].width)
        for name in ("#ScanCount", "#Command"):  # the record blocks follow their changed fields
            block, first, last = (layout[f"sec2:var[{name}]{k}"] for k in ("", ".id", ".eov"))
            self.assertEqual((block.offset, block.offset + block.width), (first.offset, last.offset + 2))

        img = runfile.build(presets.preset("minimal"))
        mutations.drop_section(img, 5)
        mutations.insert_bytes(img, 0, b":")
        mutations.truncate(img, -8)
        data = img.to_bytes()
        self.assertEqual(data[:5], b":\x94\x19\x94\x19")
        self.assertEqual(len(data), len(build(presets.preset("minimal"))) - 32 - 8 + 1 - 8)
        with self.assertRaises(KeyError):
            mutations.set_field(runfile.build({}), "sec2:var[Nobody].id", 1)

    def test_parse_value(self):
        self.assertEqual(mutations.parse_value("0xFF01", "u16"), 0xFF01)
        self.assertEqual(mutations.parse_value("hex:01ff", "u16"), b"\x01\xff")
        self.assertEqual(mutations.parse_value("#Stat", "text"), "#Stat")
        self.assertEqual(mutations.parse_value("text:12", "text"), "12")
        self.assertEqual(mutations.parse_value("end+16", "u32")(100), 116)
        self.assertEqual(mutations.parse_value("2.5", "f64"), 2.5)


class CliTest(unittest.TestCase):
    def run_cli(self, *argv):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            rc = gen_runfile.main(list(argv))
        return rc, out.getvalue(), err.getvalue()

    def test_commands(self):
        with tempfile.TemporaryDirectory() as tmp:
            tmp = Path(tmp)
            rc, out, _ = self.run_cli("preset", "demo", str(tmp / "demo"))
            self.assertEqual(rc, 0)
            written = (tmp / "demo" / "qzControl.run").read_bytes()
            self.assertEqual(written, build(presets.preset("demo")))
            self.assertIn(f"CRC-32 0x{zlib.crc32(written):08x}", out)

            desc = tmp / "p.json"
            desc.write_text(json.dumps({"variables": [{"name": "X", "type": "DInt", "init": 3}]}))
            self.assertEqual(self.run_cli("build", str(desc), str(tmp / "p"))[0], 0)
            pydesc = tmp / "p.py"
            pydesc.write_text(repr({"variables": [{"name": "X", "type": "DInt", "init": 3}]}))
            self.assertEqual(self.run_cli("build", str(pydesc), str(tmp / "q"))[0], 0)
            self.assertEqual((tmp / "p" / "qzControl.run").read_bytes(), (tmp / "q" / "qzControl.run").read_bytes())

            rc, out, _ = self.run_cli("mutate", "--all", str(tmp / "fx"))
            table = json.loads((tmp / "fx" / "fixtures.json").read_text())
            self.assertEqual([t["name"] for t in table], list(mutations.FIXTURES))
            self.assertTrue(all((tmp / "fx" / t["file"]).is_file() for t in table))
            rc, out, _ = self.run_cli("mutate", "--all", str(tmp / "lx"), "--group", "labels")
            table = json.loads((tmp / "lx" / "fixtures.json").read_text())
            self.assertEqual([t["name"] for t in table], list(mutations.LABEL_FIXTURES))
            self.assertEqual([t["argument2"] for t in table][:2], [None, 1])
            rc, out, _ = self.run_cli("mutate", "--list")
            self.assertIn("label-missing-end    labels", out)
            rc, out, _ = self.run_cli("mutate", "version-3", str(tmp / "v3.run"), "--base", "minimal")
            self.assertIn("code 2", out)

            rc, _, _ = self.run_cli("edit", "minimal", str(tmp / "e.run"), "--set", "sec2:count=0x30",
                                    "--set", "dir[2].offset=end+4", "--truncate", "-1")
            data = (tmp / "e.run").read_bytes()
            self.assertEqual(struct.unpack_from("<H", data, 12 + 4)[0], 0x30)
            rc, out, _ = self.run_cli("info", str(tmp / "demo" / "qzControl.run"))
            self.assertIn("section     2  offset       12", out)

            desc.write_text(json.dumps({"variables": [{"name": "X", "type": "DInt", "init": "a"}]}))
            rc, _, err = self.run_cli("build", str(desc), str(tmp / "bad"))
            self.assertEqual(rc, 1)
            self.assertIn("'X'", err)
            rc, _, err = self.run_cli("edit", "minimal", str(tmp / "x.run"), "--set", "sec2:nothing=1")
            self.assertEqual(rc, 1)
            self.assertIn("no field 'nothing'", err)

    def test_runs_write_what_a_process_of_their_own_would(self):
        # A preset, a mutation (its expected error printed) and a failing build, made in one process: each
        # run's files and log as a process of its own makes them (its errors first through the pipe), and
        # the failure ends the list with its log.
        with tempfile.TemporaryDirectory() as tmp:
            tmp = Path(tmp)
            bad = tmp / "bad.json"
            bad.write_text(json.dumps({"variables": [{"name": "X", "type": "DInt", "init": "a"}]}))
            runs = [["preset", "ladder", "{}/0"], ["mutate", "version-3", "{}/1.run", "--base", "minimal"],
                    ["build", str(bad), "{}/2"], ["preset", "demo", "{}/3"]]
            for side in ("own", "one"):
                (tmp / side).mkdir()
            logs = []
            for n, run in enumerate(runs[:3]):
                argv = [a.format(tmp / "own") for a in run]
                done = subprocess.run([sys.executable, "-B", str(Path(gen_runfile.__file__)), *argv],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
                logs.append(done.stdout.decode())
            listing = tmp / "runs"
            listing.write_text("".join(json.dumps([str(tmp / "one" / f"{n}.log")] +
                                                  [a.format(tmp / "one") for a in run]) + "\n"
                                       for n, run in enumerate(runs)))
            rc, _, err = self.run_cli("runs", str(listing))
            self.assertEqual(rc, 1)
            self.assertIn("'X'", err)
            for n in range(3):
                self.assertEqual((tmp / "one" / f"{n}.log").read_text().replace(str(tmp / "one"), "@"),
                                 logs[n].replace(str(tmp / "own"), "@"), f"run {n}")
            self.assertIn("CRC-32", logs[0])
            self.assertIn("code 2", logs[1])
            self.assertEqual((tmp / "one" / "0" / "qzControl.run").read_bytes(),
                             (tmp / "own" / "0" / "qzControl.run").read_bytes())
            self.assertEqual((tmp / "one" / "1.run").read_bytes(), (tmp / "own" / "1.run").read_bytes())
            self.assertFalse((tmp / "one" / "3").exists(), "the runs after a failure are not made")

    def test_controller_preset(self):
        with tempfile.TemporaryDirectory() as tmp:
            tmp = Path(tmp)
            rc, _, _ = self.run_cli("preset", "controller", str(tmp / "c"), "--trace", "stop 50",
                                    "--trace", "set 3 Label two words", "--copies", "3",
                                    "--init", "#TargetScan=5", "--init", "Label=abc")
            self.assertEqual(rc, 0)
            data = (tmp / "c" / "qzControl.run").read_bytes()
            want = presets.controller(["stop 50", "set 3 Label two words"], 3, {"#TargetScan": 5, "Label": "abc"})
            self.assertEqual(data, build(want))
            # Each command is a level-2 record of 64 bytes: its size, then the text, zero-padded.
            record = struct.pack("<I", 64) + b"set 3 Label two words".ljust(60, b"\0")
            self.assertIn(record, data)
            names = [v["name"] for v in want["variables"]]
            self.assertEqual(names[-3:], ["R0000", "R0001", "R0002"])
            self.assertEqual(len(want["program"]["rungs"]), 3 + 3)
            self.assertEqual(want["program"]["rungs"][-1]["label"], "End")
            bulk = presets.controller([], 0, None, presets.TRACE_DRIVER, 4)
            self.assertEqual(bulk["variables"][-1], {"name": "Bulk", "type": "DInt", "dims": [4], "retentive": True})
            self.assertEqual(bulk["program"]["rungs"][-2]["ops"], [["op", 101, "Count", {"k": 0}, {"k": 4}, "Bulk"]])
            self.assertEqual(self.run_cli("preset", "controller", str(tmp / "b"), "--bulk", "4")[0], 0)
            self.assertEqual((tmp / "b" / "qzControl.run").read_bytes(), build(bulk))
            # The options belong to the controller preset, and a command must fit its record.
            self.assertEqual(self.run_cli("preset", "minimal", str(tmp / "m"), "--copies", "2")[0], 1)
            self.assertEqual(self.run_cli("preset", "controller", str(tmp / "l"), "--trace", "x" * 60)[0], 1)
            self.assertEqual(self.run_cli("preset", "controller", str(tmp / "n"), "--init", "Nope=1")[0], 1)


if __name__ == "__main__":
    unittest.main()


def decode_ladder(sec: bytes) -> dict:
    """Frame of the ladder section and each rung's head, with the rung's instruction bytes."""
    r = Reader(sec)
    out = {"start": r.take("<H"), "version": r.take("<H"), "name": r.text(), "rungs": []}
    count, out["cells"] = r.take("<H"), r.take("<H")
    out["count"] = count
    for _ in range(count):
        rung = {"start": r.take("<H"), "number": r.take("<H"), "mode": r.take("<H")}
        if rung["mode"] in (1, 2):
            rung["label"] = r.take("<H")
        rung["comment"], rung["extra"] = r.text(), r.take("<H")
        end = sec.index(struct.pack("<H", 0xFF13), r.pos)  # no instruction of the tests holds 0xFF13
        rung["code"] = sec[r.pos:end]
        r.pos = end + 2
        out["rungs"].append(rung)
    out["end"] = r.take("<H")
    out["size"] = r.pos
    return out


class LadderSectionTest(unittest.TestCase):
    def test_rungs_and_instructions_byte_exact(self):
        desc = {"variables": [{"name": "A", "type": "Bool"}, {"name": "B", "type": "Bool"},
                              {"name": "N", "type": "DInt"}],
                "program": {"name": "P", "cells": 3, "rungs": [
                    {"label": "Start", "comment": "c", "ops": [
                        ["branch", [["contact", "A"]], [["contact_not", "B"], ["contact", "A"]]],
                        ["coil", "B"]]},
                    {"ops": [["rise", "A", 7], ["op", 56, "N", {"k": -1}, "N"], ["call", "End"], ["ret"]]},
                    {"label": "End", "body": True}]}}
        sec = decode_ladder(section_bytes(build(desc), 4))
        self.assertEqual((sec["start"], sec["version"], sec["name"], sec["count"], sec["cells"], sec["end"]),
                         (0xFF10, 5, "P", 3, 3, 0xFF11))
        self.assertEqual(sec["size"], len(section_bytes(build(desc), 4)))
        a, b, n = 25, 26, 27
        h = lambda *words: struct.pack(f"<{len(words)}H", *words)
        self.assertEqual(sec["rungs"][0]["code"],
                         h(5, 0, 11, 1, a) + h(6, 0, 12, 1, b) + h(11, 1, a) + h(7, 0) + h(15, 1, b))
        self.assertEqual(sec["rungs"][1]["code"],
                         h(13, 0, 7, 1, a) + h(56, 3, n, 0xFF06) + struct.pack("<i", -1) + h(n)
                         + h(9, 1, 0xFF08, 1) + h(10, 0))
        self.assertEqual([(r["start"], r["number"], r["mode"], r.get("label")) for r in sec["rungs"]],
                         [(0xFF12, 1, 2, 0), (0xFF12, 2, 0, None), (0xFF18, 3, 2, 1)])

    def test_function_block_entries_from_named_fields(self):
        def entry(library, tail):
            desc = {"variables": [{"name": "A", "type": "DInt"}],
                    "program": {"rungs": [{"label": "Start", "ops": [["cfb", 9, library, tail, "A"]]},
                                          {"label": "End"}]}}
            code = decode_ladder(section_bytes(build(desc), 4))["rungs"][0]["code"]
            name = library.encode()
            head = struct.pack("<HHHI", 95, 0, 9, len(name)) + name
            self.assertEqual(code[:len(head)], head)
            return code[len(head):-4]  # the operand count and the one operand follow
        pid = entry("PID", {"instr": "PID", "config": {"reverse": 1, "cv_high": 900, "cv_low": -5,
                                                       "sample_ms": 250, "range_low": -7}})
        self.assertEqual(struct.unpack_from("<IHH", pid), (2, 0, 96))
        cfg = pid[8:]
        self.assertEqual(len(cfg), 96)
        self.assertEqual(struct.unpack_from("<IiiiiI", cfg), (1, 900, -5, 100, 0, 250))
        self.assertEqual(struct.unpack_from("<ii", cfg, 36), (100, -7))
        self.assertEqual(cfg[24:36] + cfg[44:], bytes(12 + 52), "reserved bytes stay 0")
        self.assertEqual(entry("MATH_RODA4", {"instr": "atan2"}), struct.pack("<IHH", 2, 13, 0))
        self.assertEqual(entry("MATH_RODA4", {"instr": 17, "version": 7}), struct.pack("<IHH", 7, 17, 0))
        raw = entry("PID", {"config": {"raw": "ab" * 96, "cv_low": 3}})
        self.assertEqual(raw[8:], b"\xab" * 8 + struct.pack("<i", 3) + b"\xab" * 84, "raw first, then the fields")
        for library, tail, text in [
                ("PID", {"config": {"cvhigh": 1}}, "unknown fields \\['cvhigh'\\]"),
                ("PID", {"config": {"cv_high": 2 ** 31}}, "field cv_high = 2147483648 does not fit"),
                ("PID", {"config": {"raw": "00"}}, "raw has 1 bytes, the configuration 96"),
                ("PID", {"instr": "PIDX"}, "library 'PID' has no instruction 'PIDX'"),
                ("PID", {"what": 1}, "unknown keys \\['what'\\]"),
                ("MATH_RODA4", {"instr": "SIN", "config": {"x": 1}}, "takes no configuration fields"),
                ("NoSuchLib", {"instr": 0}, "no configuration builder for function-block library 'NoSuchLib'")]:
            with self.subTest(text), self.assertRaisesRegex(model.DescriptionError, text):
                entry(library, tail)

    def test_il_image(self):
        img = runfile.build(presets.preset("ladder"))
        il = bytes(img.il.data)
        self.assertEqual(struct.unpack_from("<4H", il), (0xFF14, 1, 0, 2))
        self.assertEqual(struct.unpack_from("<4H", il, 8), (0xFF16, 1, 0, 3))
        self.assertEqual(il[16:22], struct.pack("<3H", 137, 1, 36))  # LD IlCount (the 12th variable)
        self.assertEqual(struct.unpack_from("<H", il, len(il) - 2)[0], 0xFF15)
        with tempfile.TemporaryDirectory() as d:
            paths = runfile.write_project(img, d)
            self.assertEqual([p.name for p in paths], ["qzControl.run", "qzControl.IL"])
            runfile.write_project(runfile.build(presets.preset("minimal")), d)
            self.assertFalse((Path(d) / "qzControl.IL").exists(), "a stale IL image is removed")

    def test_ladder_fixtures_change_what_they_say(self):
        base = runfile.build(presets.preset("ladder"))
        for name in mutations.LADDER_FIXTURES:
            with self.subTest(name):
                img, e = mutations.fixture(name, presets.preset("ladder"))
                self.assertIn(e.module, (9001, 9002, 3004, 10002))
                changed = img.to_bytes() != base.to_bytes() or bytes(img.il.data) != bytes(base.il.data)
                self.assertTrue(changed)
        img, e = mutations.fixture("ladder-version-4", presets.preset("ladder"))
        self.assertEqual(decode_ladder(section_bytes(img.to_bytes(), 4))["version"], 4)
        self.assertEqual((e.code, e.argument), (87, 4))
        img, e = mutations.fixture("il-version-2", presets.preset("ladder"))
        self.assertEqual(struct.unpack_from("<H", bytes(img.il.data), 2)[0], 2)
        with self.assertRaisesRegex(model.DescriptionError, "no variable named 'Nope'"):
            build({"program": {"rungs": [{"ops": [["coil", "Nope"]]}]}})


class EthernetRecordTest(unittest.TestCase):
    """The Ethernet I/O driver's records: sizes, fields at their offsets, tree order, bound variables."""

    @staticmethod
    def driver_records(data: bytes) -> list[tuple[int, int, bytes]]:
        """(level, reference kind, record bytes) of section 101; only whole-variable references."""
        r = Reader(section_bytes(data, 101))
        assert r.take("<H") == 0xFF44 and r.take("<H") == 3
        out = []
        while r.take("<H") == 0xFF46:
            level, _, kind, _, size = r.take("<H"), r.take("<I"), r.take("<H"), r.take("<H"), r.take("<H")
            out.append((level, kind, r.data[r.pos:r.pos + size]))
            r.pos += size
            assert r.take("<H") == 0xFF47
        return out

    def test_records_in_tree_order_with_their_sizes_and_variables(self):
        project = ethernet_io.base_project()
        data = build(project)
        recs = self.driver_records(data)
        self.assertEqual([(lv, len(b)) for lv, _, b in recs],
                         [(0, 12), (1, 376), (2, 404), (3, 12), (2, 404), (3, 12)])
        ids = {v["name"]: v["id"] for v in decode_variables(section_bytes(data, 2))["records"]}
        self.assertEqual([k for lv, k, _ in recs if lv == 3], [ids["Bit1"], ids["Out1"]])
        self.assertEqual([k for lv, k, _ in recs if lv != 3], [0xFFFF] * 4)
        self.assertEqual(struct.unpack_from("<I", recs[0][2], 4)[0], 7)
        node = recs[1][2]
        self.assertEqual(struct.unpack_from("<I", node, 4)[0], 1)
        self.assertEqual(node[12:28], b"10.0.0.2".ljust(16, b"\0"))
        self.assertEqual(struct.unpack_from("<IIII", node, 352), (100, 500, 0, 0))  # periods, then unread
        slot = recs[2][2]
        self.assertEqual(struct.unpack_from("<IbxxxH", slot, 4), (1, 1, 0))
        self.assertEqual(struct.unpack_from("<HH", slot, 284), (800, 0))
        self.assertEqual(struct.unpack_from("<HH", slot, 290), (0, 8))          # inputWords, inputBits
        self.assertEqual(struct.unpack_from("<H", slot, 310)[0], 2)             # parameterCount
        self.assertEqual(struct.unpack_from("<HHHH", slot, 358), (1, 16, 3, 8))  # pairs from byte 6 of 352
        self.assertEqual(struct.unpack_from("<I", slot, 400)[0], 1)
        self.assertEqual(struct.unpack_from("<I", recs[3][2], 4)[0], 1)

    def test_fields_are_checked(self):
        with self.assertRaisesRegex(ValueError, "no field 'nodeNumbr'"):
            ethernet_io.node_record({"nodeNumbr": 1})
        with self.assertRaisesRegex(ValueError, "at most 16 bytes"):
            ethernet_io.node_record({"ipAddress": "100.100.100.100.1"})
        with self.assertRaisesRegex(ValueError, "at most 8 parameters"):
            ethernet_io.slot_record({"parameters": [[1, 16]] * 9})

    def test_every_ethernet_fixture_builds(self):
        for name, (_, make) in mutations.GROUPS["ethernet"].items():
            with self.subTest(fixture=name):
                img, expect = make({})
                self.assertIn(expect.module, (0, mutations.DRIVER_DATA))
                self.assertEqual(expect.code == 0 or 900 <= expect.code <= 999, expect.module == 0)
                self.assertGreater(len(self.driver_records(img.to_bytes())), 1)


class EditBlockTest(unittest.TestCase):
    """The blocks of run-mode edits, written out by hand from the record formats."""

    DESC = {"variables": [{"name": "A", "type": "Bool"}, {"name": "N", "type": "DInt"}]}

    def test_rung_record_byte_exact(self):
        h = lambda *words: struct.pack(f"<{len(words)}H", *words)
        block = runfile.edit_block(self.DESC, "rung", {"number": 4, "label": "Start", "ops": [["contact", "A"],
                                                                                         ["coil", "A"]]})
        self.assertEqual(block, h(0xFF12, 4, 2, 0) + struct.pack("<I", 0) + h(0) + h(11, 1, 25) + h(15, 1, 25)
                         + h(0xFF13))
        self.assertEqual(runfile.edit_block(self.DESC, "rung", {"ops": []}),
                         h(0xFF12, 1, 0) + struct.pack("<I", 0) + h(0, 0xFF13))

    def test_one_label_sections(self):
        h = lambda *words: struct.pack(f"<{len(words)}H", *words)
        label = h(0xFF30, 1, 1, 2, 9) + struct.pack("<I", 1) + b"X" + h(0, 0xFF32, 0xFF31)
        self.assertEqual(runfile.edit_block(self.DESC, "label", {"id": 2, "name": "X"}), label)
        sub = runfile.edit_block(self.DESC, "subroutine", {"id": 3, "name": "ErrorHandler"})
        self.assertEqual(struct.unpack_from("<5H", sub), (0xFF30, 1, 1, 3, 11))
        with self.assertRaisesRegex(ValueError, "none of rung, label, subroutine"):
            runfile.edit_block(self.DESC, "chart", {})

    def test_blocks_command_writes_project_and_hex(self):
        spec = {"project": self.DESC, "edit_labels": [{"id": 2, "type": 11, "name": "Sub"}],
                "blocks": {"call": {"kind": "rung", "item": {"number": 2, "ops": [["call", "Sub"]]}},
                           "sub": {"kind": "subroutine", "item": {"id": 2, "name": "Sub"}}}}
        with tempfile.TemporaryDirectory() as d, contextlib.redirect_stdout(io.StringIO()):
            (Path(d) / "spec.json").write_text(json.dumps(spec))
            self.assertEqual(gen_runfile.main(["blocks", str(Path(d) / "spec.json"), d]), 0)
            self.assertTrue((Path(d) / "qzControl.run").exists())
            call = bytes.fromhex((Path(d) / "call.hex").read_text())
            self.assertTrue(call.endswith(struct.pack("<5H", 9, 1, 0xFF08, 2, 0xFF13)))
