"""Self-test of the panel file writer (panels.py): the layout of the header and of the sections after the
objects, the version gate of the historical trend list, and the expected state of lists and bindings."""

import struct
import unittest

import objects as ob
import panels as pn


def ints_after_objects(p):
    """The items that follow the animation set (the window-object lists and the link list)."""
    items = pn.panel_items(p)
    tail = pn.panel_items(pn.panel(p["header"]["name"], p["objects"], p["records"], body_version=p["body_version"]))
    # Both panels share everything up to the lists; the tail of the plain one is its empty lists and links.
    start = len(tail) - (5 if p["body_version"] > 300 else 4) - 1
    return [v for _k, v in items[start:]]


class PanelLayoutTest(unittest.TestCase):
    def test_header_items_in_order(self):
        p = pn.panel("Pump", [], left=1, top=2, height=3, width=4, title_bar=5, system_menu=6, border=7,
                     resizable=8, option_a=9, option_b=10, startup=11, blocked=12, kind=13, access=14,
                     body_version=305)
        items = pn.panel_items(p)
        self.assertEqual(items[:17], [("int", 1), ("int", 1), ("int", 2), ("int", 3), ("int", 4), ("int", 5),
                                      ("int", 6), ("int", 7), ("int", 8), ("int", 9), ("int", 10), ("int", 11),
                                      ("str", "Pump"), ("int", 12), ("int", 13), ("int", 14), ("int", 305)])

    def test_lists_and_links_follow_the_animation_set(self):
        p = pn.panel("L", [ob.drawable(0, 0, 1, 1, 1)] * 3, lists=[[2, 0, 0], [], [1], [], [4]],
                     links=[(0, [1, 2]), (2, [])])
        self.assertEqual(ints_after_objects(p), [3, 2, 0, 0, 0, 1, 1, 0, 1, 4, 2, 0, 2, 1, 2, 2, 0])
        old = pn.panel("L", [ob.drawable(0, 0, 1, 1, 1)] * 3, lists=[[0], [], [], [], [1]], links=[(0, [])],
                       body_version=300)
        self.assertEqual(ints_after_objects(old), [1, 0, 0, 0, 0, 1, 0, 0],
                         "body version 300 has no historical trend list")

    def test_binary_form_is_little_endian_with_counted_strings(self):
        data = pn.encode(pn.panel("Ab", []), "bin")
        self.assertEqual(struct.unpack_from("<12i", data, 0)[:5], (1, 0, 0, 440, 600))
        self.assertEqual(data[48:48 + 7], struct.pack("<i", 3) + b"Ab\0")
        text = pn.encode(pn.panel("Ab", []), "txt").decode("cp1252").split()
        self.assertEqual(text[12], '"Ab"')


class PanelStateTest(unittest.TestCase):
    def test_indexes_count_the_group_without_taken_objects(self):
        objs = [ob.drawable(0, 0, 1, 1, i) for i in (1, 2, 3)]
        dump = pn.expected_dump(pn.panel("X", objs, lists=[[0, 0]]))
        self.assertIn("list trend count=2 ids=1,2\n", dump)
        self.assertIn("objects 1\n", dump)

    def test_touch_order_by_input_order_then_binding_order(self):
        objs = [ob.drawable(0, 0, 1, 1, i) for i in (1, 2, 3, 4)]
        recs = [pn.record(i, input_order=o, touch=True) for i, o in ((1, 5), (2, 1), (3, 5), (4, 3))]
        dump = pn.expected_dump(pn.panel("T", objs, recs, links=[(i, []) for i in range(4)]))
        self.assertIn("touch-order 2,4,1,3\n", dump)
        self.assertIn("binding id=1 bound=0 linked=0 input=1\n", dump)

    def test_small_platform_keeps_historical_trends_in_the_group(self):
        objs = [ob.drawable(0, 0, 1, 1, i) for i in (1, 2)]
        p = pn.panel("H", objs, lists=[[], [], [], [], [0]])
        self.assertIn("objects 1\n", pn.expected_dump(p, 2))
        self.assertIn("objects 2\n", pn.expected_dump(p, 0))

    def test_binding_table_of_a_panel_without_records(self):
        self.assertIn("binding-table 16\n", pn.expected_dump(pn.panel("E", [])))


if __name__ == "__main__":
    unittest.main()
