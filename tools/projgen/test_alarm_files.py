import os
import tempfile
import unittest

import alarm_files as af


class AlarmFilesTest(unittest.TestCase):
    def test_buffer_reader_decodes_the_list_and_rejects_broken_chains(self):
        lst = af.good_list()
        self.assertEqual(lst.dropped, [0])  # record 1's slot, reused by record 11
        count, records = af.read_alarm_buffer(lst.text())
        self.assertEqual(count, 10)
        self.assertEqual([r["ts"] - 1710500000 for _t, r in records], list(range(2, 12)))
        self.assertEqual({r["version"] for _t, r in records}, {300, 301})
        for name, data in af.damaged_buffers().items():
            if name == "bad_bit":
                continue  # chains intact; the bit number is the loader's check
            with self.subTest(name), self.assertRaises((ValueError, IndexError)):
                af.read_alarm_buffer(data)

    def test_settings_list_sizes_and_versions(self):
        slots = {}
        for name, items in af.settings_cases().items():
            if items is not None:
                slots[name] = af.settings_dump(af.settings_reading(items)).split()[2]
        self.assertEqual(slots["v300"], "slots=10")
        self.assertEqual(slots["v301"], "slots=10")
        self.assertEqual(slots["v302"], "slots=6000")
        self.assertEqual(af.settings_reading(af.settings_cases()["v300"])["print"], 0)
        cut = af.settings_reading(af.settings_cases()["v303_cut"])
        self.assertEqual((cut["syserr"], cut["keep"]), (0, 0))

    def test_skeleton_writes_the_asked_settings(self):
        import skeleton
        with tempfile.TemporaryDirectory() as d:
            folder = skeleton.write_skeleton(d, alarm_settings=(302, 20000, 3))
            with open(os.path.join(folder, "Alarm.txt"), "rb") as f:
                tokens = f.read().decode("cp1252").split("\r\n")
            self.assertEqual(tokens[0], "302")
            items = af.settings_items(302, list_size=20000, keep=3)
            reading = af.settings_reading(items)
            self.assertEqual(len(tokens) - 1, len(items))
            self.assertEqual((reading["list"], reading["keep"]), (20000, 3))

    def test_command_writes_every_fixture(self):
        with tempfile.TemporaryDirectory() as d:
            self.assertEqual(af.cmd_alarm_files(d), 0)
            self.assertTrue(os.path.exists(os.path.join(d, "buffer", "good.expected")))
            self.assertEqual(len(os.listdir(os.path.join(d, "settings"))), 13)


if __name__ == "__main__":
    unittest.main()
