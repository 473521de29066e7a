"""Self-test of user_files.py: the scramble, the file layout and the read-back."""

import os
import subprocess
import sys
import tempfile
import unittest

import user_files as uf

HERE = os.path.dirname(os.path.abspath(__file__))


class ScrambleTest(unittest.TestCase):
    def test_pairing_covers_every_letter_once(self):
        letters = "".join(uf.LETTER_PAIRS)
        self.assertEqual(sorted(letters), [chr(c) for c in range(ord("A"), ord("Z") + 1)])
        for c in letters:
            self.assertNotEqual(uf.PARTNERS[c], c)

    def test_scramble_is_its_own_inverse_and_keeps_case_and_other_characters(self):
        text = "Hello_World 0-9 \u00e9\u0152 \"q\""
        once = uf.scramble(text)
        self.assertNotEqual(once, text)
        self.assertEqual(uf.scramble(once), text)
        for a, b in zip(text, once):
            self.assertEqual(a.isupper(), b.isupper())
            if not ("a" <= a.lower() <= "z"):
                self.assertEqual(a, b)
        self.assertEqual(uf.scramble("Amz"), "Mai")


class UserFileTest(unittest.TestCase):
    def test_layout_of_a_version_301_file(self):
        data = uf.encode_users([uf.User("Op", "p\"w", 100, (1, 0, 1, 0))], fixed=1)
        self.assertEqual(data, b'301\r\n1\r\n1\r\n301 "Jg" "g\\"f" 100 1 0 1 0\r\n')

    def test_version_300_has_no_fixed_word_and_plain_records(self):
        data = uf.encode_users([uf.User("Op", "pw", 5, version=300)], version=300)
        self.assertEqual(data, b'300\r\n1\r\n300 "Op" "pw" 5 0 0 0 0\r\n')

    def test_round_trip_of_every_sample(self):
        for folder, files in uf.samples().items():
            for name, (version, fixed, users, count) in files.items():
                if count is not None:
                    continue
                v, f, back = uf.decode_users(uf.encode_users(users, version, fixed))
                self.assertEqual((v, f if version > 300 else 0, back), (version, fixed if version > 300 else 0, users),
                                 folder + "/" + name)

    def test_short_file_is_refused_by_the_reader(self):
        with self.assertRaises(ValueError):
            uf.decode_users(uf.encode_users(uf.sample_users()[:2], count=3))

    def test_cli_writes_a_file_that_reads_back(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, "-B", os.path.join(HERE, "gen_project.py"), "users", out, "--file",
                            "project", "--fixed", "1", "--user", "A b:Secret_1:100:1010", "--user", "Old:pw:7:0001:300"],
                           check=True, stdout=subprocess.DEVNULL)
            with open(os.path.join(out, "Bisp.dll"), "rb") as f:
                version, fixed, users = uf.decode_users(f.read())
            self.assertEqual((version, fixed), (301, 1))
            self.assertEqual(users, [uf.User("A b", "Secret_1", 100, (1, 0, 1, 0)), uf.User("Old", "pw", 7, (0, 0, 0, 1), 300)])


if __name__ == "__main__":
    unittest.main()
