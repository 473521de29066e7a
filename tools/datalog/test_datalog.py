"""Self-test of the data-log files' writer and reader (datalog.py): bytes by hand against the format,
the checks that find damaged days and catalogues, and the command line."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import datalog


class FormatTest(unittest.TestCase):
    def test_record_and_block_bytes_by_hand(self):
        day = datalog.Day()
        t = datalog.stored_time(datalog.utc_of(2016, 12, 19, 8, 40))
        self.assertEqual(datalog.slot_of(t), 17)
        day.append(1, t, 2.5)
        day.append(1, t + 1, 1e300, 1)
        data = day.data_bytes()
        self.assertEqual(data[:6], b"\x64\x00\x02\x00\x00\x00")
        self.assertEqual(data[6:26], struct.pack("<hifhii", 1, t, 2.5, 0, -1, 1))
        self.assertEqual(struct.unpack_from("<f", data, 26 + 6)[0], struct.unpack("<f", struct.pack("<f", 3.4028234663852886e38))[0])
        index = day.index_bytes()
        self.assertEqual(len(index), 4 + 2 * 200)
        self.assertEqual(struct.unpack_from("<50i", index, 204)[:2], (0, 1))
        self.assertEqual(struct.unpack_from("<50i", index, 204)[2 + 17], 0)
        self.assertEqual(datalog.Day().data_bytes(), b"\x64\x00\xff\xff\xff\xff")
        # Stored time at bias -60 (UTC+1): UTC + 3600 + 18000.
        self.assertEqual(datalog.stored_time(1000, -60), 1000 + 3600 + 18000)

    def test_catalogue_round_trip_and_faults(self):
        entries = [("Level", 0, 1, "Fast"), ("counter", 1, 0, "")]
        data = datalog.encode_catalogue(entries)
        self.assertEqual(data[:4], struct.pack("<HH", 301, 2))
        # Descending names, upper-cased; an empty group is count 1 and its zero.
        self.assertEqual(data[4:4 + 2 + 4 + 6], struct.pack("<Hi", 0, 6) + b"LEVEL\0")
        self.assertTrue(data.endswith(struct.pack("<i", 0) + struct.pack("<i", 1) + b"\0"))
        self.assertEqual(datalog.decode_catalogue(data), [("LEVEL", 0, 1, "Fast"), ("COUNTER", 1, 0, "")])
        old = datalog.encode_catalogue(entries, version=300)
        self.assertEqual(datalog.decode_catalogue(old), [("LEVEL", 0, 0, ""), ("COUNTER", 1, 0, "")])
        for bad, text in ((data[:-1], "entry 1: log group count 1 beyond the end"), (data[:3], "3 bytes"),
                          (b"\x2e\x01\0\0", "version 302")):
            with self.assertRaises(datalog.DataLogError) as caught:
                datalog.decode_catalogue(bad)
            self.assertIn(text, str(caught.exception))


class FixturesTest(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.mkdtemp()
        datalog.write_fixtures(self.out)

    def tearDown(self):
        shutil.rmtree(self.out)

    def test_sound_fixtures_check_and_damaged_ones_do_not(self):
        expected = {"gap": [], "queries": [], "new-day": [], "catalogue-300": [], "export": [], "export-large": [],
                    "playback": [],
                    "stray13": ["13 stray bytes"], "unlinked20": ["7 whole records"],
                    "linked20": ["link to record 6 beyond the count"], "stray45": ["8 whole records and 5 stray bytes"],
                    "short": ["count 9, but 6 whole records"], "cycle": ["out of the chain after 3"],
                    "catalogue-damaged": ["entry 1: name count 2147483632 beyond the end"]}
        self.assertEqual(sorted(os.listdir(self.out)), sorted(expected))
        for name, problems in expected.items():
            with self.subTest(name):
                _, found = datalog.dump(os.path.join(self.out, name))
                if not problems:
                    self.assertEqual(found, [])
                for problem in problems:
                    self.assertTrue(any(problem in f for f in found), found)

    def test_command_line(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "datalog.py")
        run = subprocess.run([sys.executable, "-B", script, "dump", os.path.join(self.out, "gap")],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertIn("series 0 records=5 first=0 last=11 slots=20:0", run.stdout)
        self.assertIn("records 13", run.stdout)
        run = subprocess.run([sys.executable, "-B", script, "count", os.path.join(self.out, "gap")],
                             capture_output=True, text=True)
        self.assertEqual(run.stdout, "13\n")
        run = subprocess.run([sys.executable, "-B", script, "dump", os.path.join(self.out, "cycle")],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        self.assertIn("problem: 16121900: series 0", run.stdout)


if __name__ == "__main__":
    unittest.main()
