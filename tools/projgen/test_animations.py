"""Self-test of the animation record writer: the stored form of each version, and the state a reader keeps."""

import struct
import unittest

import animations as anim


def kinds_of(items):
    return [kind for kind, _ in items]


class AnimationWriterTest(unittest.TestCase):
    def test_version_gates_of_an_empty_record(self):
        # head (5 items) + 18 enable words (+ kind 19 from 305) (+ always redraw from 301)
        for version, count in ((300, 5 + 18), (301, 5 + 18 + 1), (304, 24), (305, 5 + 19 + 1), (311, 25)):
            with self.subTest(version=version):
                self.assertEqual(len(anim.record_items(anim.record(1, version=version))), count)

    def test_kind_items_per_version(self):
        # (kind, params, version, number of items after the enable word and expression)
        cases = [
            (12, {}, 308, 12), (12, {}, 309, 13), (12, {}, 310, 14),
            (13, {}, 303, 3), (13, {}, 304, 6),
            (17, {"texts": ["a", "b"], "source": 1}, 302, 3), (17, {"texts": ["a"], "source": 1}, 303, 4),
            (17, {"texts": ["a"], "source": 0}, 311, 5), (17, {"texts": ["a"], "source": 1}, 311, 6),
            (17, {"texts": ["a"], "source": 1}, 309, 5),
            (18, {}, 301, 4), (18, {}, 302, 5), (18, {}, 307, 7), (18, {}, 308, 8),
            (10, {"entries": [(1.0, 2), (3.0, 4)]}, 311, 6), (19, {}, 311, 5), (14, {}, 311, 0),
        ]
        for kind, params, version, count in cases:
            with self.subTest(kind=kind, version=version):
                empty = len(anim.record_items(anim.record(1, version=version)))
                r = anim.set_kind(anim.record(1, version=version), kind, "E", **params)
                self.assertEqual(len(anim.record_items(r)) - empty - 1, count)

    def test_binary_form_of_a_byte_string_prompt(self):
        r = anim.set_kind(anim.record(1, version=309), 12, "E", prompt="\u20ac", prompt_encoding=1)
        data = anim.encode_records([r], "bin")
        self.assertIn(b"\x01" + struct.pack("<i", 2) + "\u20ac".encode("utf-16-le"), data)
        self.assertNotIn(b"\x01\x02\x00\x00\x00\xac", anim.encode_records([r], "txt"))

    def test_reader_state_rules(self):
        r = anim.record(1, version=311)
        anim.set_kind(r, 9, "P")
        anim.set_kind(r, 3, "R")
        anim.set_kind(r, 12, "V", width=0x107, entry=1)
        anim.set_kind(r, 17, "T", texts=["x"])
        anim.set_kind(r, 18, "A", host=-1, alarm_browser=9)
        st = anim.expected_state(r)
        on = [k for k in range(1, 20) if st["kinds"][k]["enable"]]
        self.assertEqual(on, [9, 12])
        self.assertEqual(st["kinds"][12]["params"]["entry"], 0)
        self.assertEqual(st["kinds"][12]["params"]["width"], 7)
        self.assertEqual(st["kinds"][18]["params"]["host"], 0)
        self.assertEqual(st["kinds"][18]["params"]["alarm_browser"], 1)
        self.assertTrue(anim.takes_input(st))

    def test_bad_encoding_ends_the_record(self):
        r = anim.set_kind(anim.record(1), 12, "V", prompt="p", width=9, prompt_encoding=3)
        anim.set_kind(r, 14, "W")
        items = anim.record_items(r)
        self.assertEqual(items[-1], ("byte", 3))
        st = anim.expected_state(r)
        self.assertIsNone(st["kinds"][12]["params"]["prompt"])
        self.assertEqual(st["kinds"][12]["params"]["width"], 6)
        self.assertEqual(st["kinds"][14]["enable"], 0)

    def test_unknown_parameter_is_refused(self):
        with self.assertRaises(ValueError):
            anim.set_kind(anim.record(1), 3, "E", radius=4)
        with self.assertRaises(ValueError):
            anim.set_kind(anim.record(1), 20, "E")


if __name__ == "__main__":
    unittest.main()
