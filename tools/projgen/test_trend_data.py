"""Self-test of the trend data store files (trend_data.py): the version gates of the range and the pen
scaling in bytes, both files' layouts read back item by item, and what a reader keeps (periods capped, a
later entry of the same key in the earlier one's place)."""

import struct
import unittest

import gen_project as gp
import trend_data as td


def binary_string(text):
    data = text.encode("cp1252") + b"\0"
    return struct.pack("<i", len(data)) + data


class TrendDataTest(unittest.TestCase):
    def test_entry_bytes_by_version_and_kind(self):
        e = td.entry("P@T", trigger=1, buffer=7, period=500, label_format=2, per_label=3, divisions=4, low=-1.0,
                     high=2.0, pens=[("A", 1, 4.0, 20.0), ("B", 0, 9.0, 9.0)], flag=5)
        head = binary_string("P@T") + struct.pack("<6i", 1, 7, 500, 2, 3, 4)
        old = head + struct.pack("<i", 2) + binary_string("A") + binary_string("B")
        new = (head + struct.pack("<dd", -1.0, 2.0) + struct.pack("<i", 2) + binary_string("A") +
               struct.pack("<idd", 1, 4.0, 20.0) + binary_string("B") + struct.pack("<i", 0))
        for version, historical, body in ((301, False, old), (302, False, new), (299, True, old + struct.pack("<i", 5)),
                                          (300, True, new + struct.pack("<i", 5))):
            with self.subTest(version=version, historical=historical):
                data = gp.write_binary_items(td.file_items([e], version, historical))
                self.assertEqual(data, struct.pack("<ii", version, 1) + body)

    def test_both_forms_hold_the_same_items(self):
        items = td.file_items(td.sample_entries(), 302, True)
        reader = gp.BinaryReader(gp.write_binary_items(items))
        for kind, value in items:
            got = {"int": reader.int, "double": reader.double, "str": reader.string}[kind]()
            self.assertEqual(got, value)
        self.assertEqual(reader.pos, len(reader.data))
        text = gp.write_text_items(items).decode("cp1252").split("\r\n")
        self.assertEqual(len(text), len(items) + 1)

    def test_kept_state(self):
        kept = td.kept(td.sample_entries(), 300, True)
        self.assertEqual([k["key"] for k in kept], ["PANEL1@TREND1", "PANEL2@TREND1", "PANEL3_FAST"])
        self.assertEqual(kept[0]["buffer"], 8, "the later entry of the same key")
        self.assertEqual(kept[1]["period"], 30000)
        self.assertEqual([k["flag"] for k in kept], [0, 0, 1])
        self.assertEqual(td.kept(td.sample_entries(), 301, False)[0]["high"], 100.0)
        self.assertEqual(td.kept(td.sample_entries(), 300, True)[0]["high"], 2.5)


if __name__ == "__main__":
    unittest.main()
