"""Self-test of standby_fixtures.py: the cases' section 12 bytes, decoded here from the format."""

import json
import struct
import tempfile
import unittest
from pathlib import Path

import runfile
import standby_fixtures


def section12(data: bytes):
    entries = {e.id: e for e in runfile.parse(data).entries}
    if 12 not in entries:
        return None
    e = entries[12]
    return data[e.offset:e.offset + e.size]


def decode(sec: bytes) -> dict:
    words = struct.unpack_from("<12H", sec, 0)
    (length,) = struct.unpack_from("<I", sec, 24)
    name = sec[28:28 + length].decode("cp1252")
    (end,) = struct.unpack_from("<H", sec, 28 + length)
    return {"start": words[0], "version": words[1], "mode": words[2], "role": words[3], "port": words[4],
            "minor": words[5], "rm": list(words[6:12]), "name": name, "end": end, "size": len(sec)}


class StandbyFixturesTest(unittest.TestCase):
    def test_cases_hold_what_they_say(self):
        with tempfile.TemporaryDirectory() as out:
            self.assertEqual(standby_fixtures.main([out]), 0)
            table = json.loads((Path(out) / "cases.json").read_text())
            got = {case: section12((Path(out) / case / "qzControl.run").read_bytes()) for case in table}
        self.assertIsNone(got["none"])
        self.assertIsNone(table["none"]["section_size"])
        for case, sec in got.items():
            if sec is not None:
                self.assertEqual(len(sec), table[case]["section_size"], case)
        self.assertEqual(len(got["size100"]), 100)
        self.assertEqual(len(got["size101"]), 101)
        primary = decode(got["primary"])
        self.assertEqual((primary["start"], primary["version"], primary["mode"], primary["role"], primary["port"],
                          primary["minor"], primary["name"], primary["end"]),
                         (0xFFC0, 2, 1, 0, 3, 1, "10.51.0.2", 0xFFC1))
        self.assertEqual(decode(got["rm_role0"])["rm"], [1, 2, 3, 4, 5, 6])
        self.assertEqual(decode(got["long35"])["name"], standby_fixtures.NAME35)
        self.assertEqual(decode(got["empty"])["name"], "")
        self.assertEqual(decode(got["version3"])["version"], 3)
        self.assertEqual(decode(got["bad_start"])["start"], 0xFFC2)


if __name__ == "__main__":
    unittest.main()
