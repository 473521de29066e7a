"""Self-test of the alarm group file writer and reader (alarm_groups.py): the record layout's version
gates in bytes, both forms reading back alike, and what the damaged files keep."""

import os
import struct
import tempfile
import unittest

import alarm_groups as ag


def binary_string(text):
    data = text.encode("cp1252") + b"\0"
    return struct.pack("<i", len(data)) + data


class AlarmGroupsTest(unittest.TestCase):
    def test_record_bytes_by_version(self):
        g = ag.group("G", parent="P", pass_to_parent=1, email=("s", "t", "f", 1, 0), auth=("u", "w"))
        words = b"".join(binary_string(w) for w in ag.KIND_WORDS[:11])
        states = b"".join(binary_string(w) for w in ag.STATE_WORDS)
        head = struct.pack("<ii", 300, 1) + binary_string("G") + binary_string("P")
        self.assertEqual(ag.encode(ag.record_items(g, 300), "bin"), head + words + states)
        mail = struct.pack("<i", 1) + binary_string("s") + binary_string("t") + binary_string("f") + struct.pack("<ii", 1, 0)
        v301 = ag.encode(ag.record_items(g, 301), "bin")
        self.assertEqual(v301, struct.pack("<ii", 301, 1) + head[8:] + words + states + mail)
        v303 = ag.encode(ag.record_items(g, 303), "bin")
        wordbit = binary_string("WORD") + binary_string("BIT")
        auth = struct.pack("<i", 1) + binary_string("u") + binary_string("w")
        self.assertEqual(v303, struct.pack("<ii", 303, 1) + head[8:] + words + wordbit + states + mail + auth)
        # Without e-mail and authentication only the two flags stay.
        bare = ag.encode(ag.record_items(ag.group("G", parent="P"), 303), "bin")
        self.assertTrue(bare.endswith(states + struct.pack("<ii", 0, 0)))

    def test_both_forms_read_alike(self):
        for v in ag.VERSIONS + (ag.mixed_versions(),):
            items = ag.file_items(ag.sample_groups(), v)
            text = ag.dump_groups(ag.read_groups(ag.encode(items, "txt"), True))
            binary = ag.dump_groups(ag.read_groups(ag.encode(items, "bin"), False))
            self.assertEqual(text, binary)
            self.assertIn("groups=5\n", text)

    def test_damaged_files_keep_what_was_read(self):
        def read(name):
            form, versions, count, cut = ag.fault_cases()[name]
            data = ag.encode(ag.file_items(ag.sample_groups(), versions, count), form)
            return ag.read_groups(data[:len(data) - cut] if cut else data, form == "txt")

        self.assertEqual(len(read("count-larger")), 5)
        self.assertEqual([g["name"] for g in read("count-smaller")], ["Boiler", "RootAlarmGroup"])
        self.assertEqual(len(read("ends-before-record")), 3)
        self.assertEqual(read("empty"), [])
        tanks = [g for g in read("ends-in-record-bin") if g["name"] == "tanks"][0]
        self.assertEqual((tanks["mail"]["login"], tanks["mail"]["password"]), ("unused-login", ""))
        tanks = [g for g in read("ends-in-record-txt") if g["name"] == "tanks"][0]
        self.assertEqual(tanks["kinds"][:5], ["LOLO", "LO", "NRML", "HI", ""])
        self.assertEqual(tanks["states"], ["", "", "", ""])

    def test_names_sort_without_regard_to_case(self):
        self.assertLess(ag.fold_key("Tank_2"), ag.fold_key("TankA"))
        self.assertEqual(ag.fold_key("ABC"), ag.fold_key("abc"))

    def test_skeleton_writes_groups_and_data_lists_of_every_kind(self):
        import project_data as pd
        import skeleton
        with tempfile.TemporaryDirectory() as root:
            folder = skeleton.write_skeleton(root, alarm_groups="frame", data_lists="frame")
            self.assertEqual([g["name"] for g in ag.read_groups(open(os.path.join(folder, "AlmGroup.txt"), "rb").read(), True)],
                             ["Boilers", "Burners", "RootAlarmGroup"])
            extensions = {os.path.splitext(name)[1] for name in os.listdir(folder)}
            self.assertTrue(set(pd.PATTERNS) <= extensions)
            demo = skeleton.write_skeleton(os.path.join(root, "demo"), alarm_groups="demo")
            self.assertIn("Tank", [g["name"] for g in ag.read_groups(open(os.path.join(demo, "AlmGroup.txt"), "rb").read(), True)])


if __name__ == "__main__":
    unittest.main()
