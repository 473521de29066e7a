"""Self-test of languages.py: the bytes of a language file, the reader's refusals, the command line."""

import io
import os
import struct
import tempfile
import unittest
from contextlib import redirect_stdout

import gen_project as gp
import languages as lang


class LanguageFileTest(unittest.TestCase):
    def test_small_file_is_byte_exact(self):
        data, boundaries = lang.encode_language([("Go", "Los"), ("", "x")], face="Ab", charset=0x1A2, version=301)
        expected = (b"\x2d\x01\x00\x00"                       # version 301
                    b"\x03\x00\x00\x00" b"A\0b\0\0\0"          # face "Ab": count 3
                    b"\xa2\x01\x00\x00"                       # character set as written
                    b"\x03\x00\x00\x00" b"G\0o\0\0\0"
                    b"\x04\x00\x00\x00" b"L\0o\0s\0\0\0"
                    b"\x01\x00\x00\x00" b"\0\0"                # the empty source text: count 1 and its zero
                    b"\x02\x00\x00\x00" b"x\0\0\0")
        self.assertEqual(data, expected)
        self.assertEqual(boundaries, [18, 40, 54])

    def test_text_outside_the_bmp_counts_utf16_units(self):
        data, _ = lang.encode_language([("\U0001F6A8", "\u00e9")], face="")
        self.assertEqual(data[4:10], struct.pack("<i", 1) + b"\0\0")  # the empty face name
        self.assertEqual(data[14:18], struct.pack("<i", 3))    # two units and the zero
        self.assertEqual(data[18:24], "\U0001F6A8".encode("utf-16-le") + b"\0\0")

    def test_round_trip_keeps_the_last_translation_and_31_face_characters(self):
        face = "F" * 40
        data, _ = lang.encode_language(lang.sample_pairs(), face=face, charset=0x2CC)
        version, kept, charset, texts, pairs = lang.decode_language(data)
        self.assertEqual((version, kept, charset, pairs), (300, "F" * 31, 0xCC, len(lang.sample_pairs())))
        self.assertEqual(texts["Pressure"], "Druck (bar)")
        self.assertEqual(texts["Valve"], "  Ventil \t")
        self.assertNotEqual(texts["Start"], texts["start"])

    def test_every_cut_but_a_pair_boundary_is_refused(self):
        data, boundaries = lang.encode_language(lang.sample_pairs()[:4], face="Face")
        for length in range(len(data)):
            with self.subTest(length=length):
                if length in boundaries:
                    self.assertEqual(lang.decode_language(data[:length])[4], boundaries.index(length))
                else:
                    with self.assertRaises(lang.LanguageFileError):
                        lang.decode_language(data[:length])

    def test_malformed_counts_are_refused(self):
        head, boundaries = lang.encode_language([], face="F")
        cases = {
            "negative": head + struct.pack("<i", -1) + b"\0" * 8,
            "too long": head + lang.encode_string("L" * lang.MAX_STRING_UNITS, check=False) + lang.encode_string(""),
        }
        for name, data in cases.items():
            with self.subTest(name), self.assertRaises(lang.LanguageFileError):
                lang.decode_language(data)
        with self.assertRaises(ValueError):
            lang.encode_string("L" * lang.MAX_STRING_UNITS)
        # The longest string that fits is written and read.
        longest = "L" * (lang.MAX_STRING_UNITS - 1)
        texts = lang.decode_language(head + lang.encode_string(longest) + lang.encode_string("y"))[3]
        self.assertEqual(texts, {longest: "y"})

    def test_count_zero_reads_as_empty(self):
        data, _ = lang.encode_language([("", "a")], face="", empty_count=0)
        self.assertEqual(data[4:8], b"\0\0\0\0")
        self.assertEqual(lang.decode_language(data)[3], {"": "a"})

    def test_file_names_follow_the_panel(self):
        self.assertEqual(lang.file_name("french"), "FRENCH.LNG")
        self.assertEqual(lang.file_name("de.lng.old"), "DE.LNG.OLD")

    def test_dump_escapes_what_is_not_printable_ascii(self):
        self.assertEqual(lang.escape("a=\\\u00e9\U0001F6A8\t"), "a\\u003D\\u005C\\u00E9\\uD83D\\uDEA8\\u0009")


class LanguageCliTest(unittest.TestCase):
    def read(self, path, mode="r"):
        with open(path, mode, **({} if "b" in mode else {"encoding": "utf-8"})) as f:
            return f.read()

    def run_main(self, *argv):
        out = io.StringIO()
        with redirect_stdout(out):
            code = gp.main(list(argv))
        return code, out.getvalue()

    def test_language_command_writes_into_the_languages_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            pairs_file = os.path.join(folder, "pairs.txt")
            with open(pairs_file, "w", encoding="utf-8", newline="") as f:
                f.write("Open\t\u00d6ffnen\r\nClose\tSchlie\u00dfen \n\n")
            code, out = self.run_main("language", folder, "german", "--face", "DejaVu Sans", "--charset", "0",
                                      "--pairs", pairs_file, "--pair", "A=B=C")
            self.assertEqual(code, 0)
            path = os.path.join(folder, "Languages", "GERMAN.LNG")
            self.assertEqual(out.strip(), path)
            texts = lang.decode_language(self.read(path, "rb"))[3]
            self.assertEqual(texts, {"Open": "\u00d6ffnen", "Close": "Schlie\u00dfen ", "A": "B=C"})

    def test_samples_and_dump(self):
        with tempfile.TemporaryDirectory() as folder:
            self.run_main("languages-samples", folder)
            index = self.read(os.path.join(folder, "index.txt")).split("\n")
            entries = {line.split()[0]: line.split()[2] for line in index if line}
            self.assertEqual(entries["CUTKEY.LNG"], "refused")
            for name, what in entries.items():
                path = os.path.join(folder, "Languages", name)
                code, out = self.run_main("languages-dump", path)
                with self.subTest(name):
                    if what == "refused":
                        self.assertEqual(code, 1)
                        self.assertTrue(out.startswith("error="))
                    else:
                        self.assertEqual(code, 0)
                        self.assertEqual(out, self.read(path + ".dump"))
                        self.assertEqual(int(what.split(",")[-1]), os.path.getsize(path))


if __name__ == "__main__":
    unittest.main()
