"""Self-test of the data-list writer (project_data.py): the bytes of the records against the layouts, the
number rule, and the dump's order."""

import struct
import unittest

import project_data as pd


class ProjectDataTest(unittest.TestCase):
    def test_word_text_file_bytes(self):
        lst = pd.data_list(3, [pd.word_item("T", 1.5, "ab", "c")], version=2, form=0, header=(1, 0xFFFFFFFF, -3))
        data = pd.encode(pd.file_items(lst))
        expected = (struct.pack("<i", 2) + b"\x00" + struct.pack("<iIi", 1, 0xFFFFFFFF, -3) + struct.pack("<i", 1)
                    + struct.pack("<i", 2) + b"T\x00" + struct.pack("<d", 1.5) + struct.pack("<i", 3) + b"ab\x00"
                    + struct.pack("<i", 2) + b"c\x00")
        self.assertEqual(data, expected)

    def test_version_1_has_no_form_byte_and_form_1_texts_are_byte_counted(self):
        old = pd.encode(pd.file_items(pd.data_list(4, [], version=1)))
        self.assertEqual(old, struct.pack("<iiiii", 1, 0, 0, 0, 0))
        wide = pd.encode(pd.file_items(pd.data_list(4, [pd.bit_item("A", 3, 4, "\u00e9")], form=1)))
        self.assertTrue(wide.endswith(struct.pack("<i", 2) + "\u00e9".encode("utf-16-le") + struct.pack("<i", 1) + b"\x00"))

    def test_state_words_and_colour_6(self):
        st = pd.state(5, ((1, 2), (3, 4), (5, 6)), 7, None, (8, 0x109, 10, 0x10B, 12))
        self.assertEqual(pd.state_words(st, True, True), [-5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12])
        self.assertEqual(pd.state_words(st, False, False), [5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0])
        v1 = pd.encode(pd.file_items(pd.data_list(0, [pd.value_item("1", "", st, version=1)], version=1)))
        v2 = pd.encode(pd.file_items(pd.data_list(0, [pd.value_item("1", "", st, version=2)], version=1)))
        self.assertEqual(len(v2) - len(v1), 4)

    def test_atof(self):
        for text, value in (("3", 3.0), (" -2.5x", -2.5), ("1e3", 1000.0), ("1e", 1.0), (".5", 0.5),
                            ("abc", 0.0), ("0x10", 0.0), ("inf", 0.0), ("1,5", 1.0)):
            self.assertEqual(pd.atof(text), value, text)

    def test_load_order_and_sorting(self):
        files = {"b.WXT": pd.data_list(3, []), "a.imo": pd.multi_list([]), "Z.imd": pd.data_list(0, []),
                 "a.imd": pd.data_list(0, []), "c.iid": pd.data_list(2, [])}
        self.assertEqual(pd.load_order(files), ["Z.imd", "a.imd", "b.WXT", "c.iid", "a.imo"])
        items = [pd.word_item("b", 1, "1"), pd.word_item("B", 2, "2"), pd.word_item("b", 3, "3")]
        self.assertEqual([i["value"] for i in pd.sorted_items(3, items)], [2, 1, 3])


if __name__ == "__main__":
    unittest.main()
