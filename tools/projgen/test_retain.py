"""Self-test of the retentive store's generator and reader (retain.py), and of the recipe generator
(recipes.py): the header labels' bytes checked against iconv, the cases' files."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

import recipes
import retain


class RetainTest(unittest.TestCase):
    def test_index_bytes_by_hand(self):
        data = retain.encode_index({"Level": 0, "setPoint": 1})
        # Descending names, upper-cased: SETPOINT (slot 1) first.
        self.assertEqual(data, struct.pack("<HH", 301, 2) + struct.pack("<HI", 1, 9) + b"SETPOINT\0" +
                         struct.pack("<HI", 0, 6) + b"LEVEL\0")
        self.assertEqual(retain.decode_index(data), [("SETPOINT", 1), ("LEVEL", 0)])

    def test_faults_name_the_entry(self):
        data = retain.encode_index({"A": 0, "B": 1})
        for bad, text in ((data[:-1], "entry 1: name count 2"), (b"\x2c\x01\0\0", "version 300"),
                          (data[:2], "2 bytes")):
            with self.assertRaises(retain.RetainError) as caught:
                retain.decode_index(bad)
            self.assertIn(text, str(caught.exception))
        with self.assertRaises(retain.RetainError):
            retain.decode_data(retain.encode_data([[0.0] * 33])[:-1])

    def test_store_round_trip_and_dump(self):
        folder = tempfile.mkdtemp()
        try:
            retain.write_store(folder, [("Tank", {0: 12.5, 32: 7}), ("Pump", {0: -1})])
            self.assertEqual(os.path.getsize(os.path.join(folder, "RETAIN.DAT")), 4 + 2 * 264)
            self.assertEqual(retain.dump(folder), "TANK slot=0 value=12.5 f32=7\nPUMP slot=1 value=-1\n")
        finally:
            shutil.rmtree(folder)


def iconv(data, codepage):
    return subprocess.run(["iconv", "-f", codepage, "-t", "UTF-8"], input=data, capture_output=True,
                          check=True).stdout.decode("utf-8")


class RecipeFixtureTest(unittest.TestCase):
    # The words of the labels as a reader of each language writes them.
    WORDS = {"Russian": "Длина рецептурной формулы", "Polish": "Długość formuły", "Czech": "Délka receptu",
             "German": "Rezept Länge", "Spanish": "Longitud de fórmula"}

    @unittest.skipUnless(shutil.which("iconv"), "iconv is not installed")
    def test_label_bytes_are_the_words_in_their_code_pages(self):
        for language, codepage, spaced, together in recipes.LABELS:
            for label in (spaced, together):
                data = recipes.label_bytes(label, codepage)
                self.assertEqual(iconv(data, codepage), label)
            if language in self.WORDS:
                self.assertEqual(iconv(recipes.label_bytes(spaced, codepage), codepage), self.WORDS[language])

    def test_russian_and_polish_bytes_read_as_1252(self):
        # As the HMI reads them: the code page 1252 characters of the bytes.
        russian = recipes.label_bytes(recipes.LABELS[1][2], "cp1251").decode("cp1252")
        self.assertEqual(russian, "Äëèíà ðåöåïòóðíîé ôîðìóëû")
        polish = recipes.label_bytes(recipes.LABELS[7][2], "cp1250").decode("cp1252")
        self.assertEqual(polish, "D³ugoœæ formu³y")

    def test_cases_are_written_with_their_index(self):
        folder = tempfile.mkdtemp()
        try:
            recipes.write_cases(folder)
            with open(os.path.join(folder, "cases.txt")) as f:
                rows = [line.split("\t") for line in f.read().splitlines()]
            self.assertEqual(len(rows), len(recipes.cases()))
            self.assertEqual(sum(1 for r in rows if r[0].startswith("label-")), 8 * 2 * 2)
            with open(os.path.join(folder, "declares-2-holds-3.rcp"), "rb") as f:
                self.assertEqual(f.read().split(b"\r\n")[0], b"' recipe length = 2")
        finally:
            shutil.rmtree(folder)


if __name__ == "__main__":
    unittest.main()
