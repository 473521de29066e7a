"""The run-file builder of Serlink's configuration bytes (tools/runfile/cfb_serlink.py), from named fields
to the bytes the library reads, and its refusals naming the field."""

import struct
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "tools" / "runfile"))

import cfb_libraries  # noqa: E402
from model import DescriptionError  # noqa: E402


def fail(text):
    return DescriptionError(text)


def tail(instr, config):
    return cfb_libraries.entry_tail("Serlink", {"instr": instr, "config": config}, fail)


class SerlinkBuilderTest(unittest.TestCase):
    def test_entry_tails(self):
        # u32 version 1, u16 index, u16 size, then the bytes.
        wr = tail("MSGWR", {"text": "T=%d\u20ac"})
        self.assertEqual(wr[:8], struct.pack("<IHH", 1, 0, 260))
        self.assertEqual(wr[8:14], b"T=%d\x80\0")
        self.assertEqual(len(wr), 8 + 260)
        self.assertEqual(tail("msgrd", {})[4:8], struct.pack("<HH", 1, 260))
        self.assertEqual(tail("MSGTX", {"timeout_ms": 750}), struct.pack("<IHHI", 1, 2, 4, 750))
        self.assertEqual(tail("MSGRX", {}), struct.pack("<IHH", 1, 3, 16) + b"\r\n\0\0" + struct.pack("<III", 1000, 2, 0))
        self.assertEqual(tail("MSGRX", {"eol": "", "fixed": 1, "timeout_ms": 5})[8:],
                         bytes(4) + struct.pack("<III", 5, 0, 1))
        self.assertEqual(tail("MSGRX", {"eol": ";", "eol_count": 1})[8:12], b";\0\0\0")

    def test_refusals_name_the_field(self):
        cases = [
            ("MSGWR", {"text": "x" * 260}, "259"),
            ("MSGWR", {"text": "\u4e2d"}, "Windows-1252"),
            ("MSGWR", {"text": "a\0b"}, "zero byte"),
            ("MSGWR", {"format": "%d"}, "format"),
            ("MSGRX", {"eol": "\r\n\r\n\r"}, "eol"),
            ("MSGRX", {"timeout_ms": -1}, "timeout_ms"),
            ("MSGTX", {"timeout": 5}, "timeout"),
        ]
        for instr, config, word in cases:
            with self.assertRaises(DescriptionError, msg=f"{instr} {config}") as caught:
                tail(instr, config)
            self.assertIn(word, str(caught.exception))
            self.assertIn(f"Serlink {instr}", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
