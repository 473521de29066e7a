"""Self-test of the project generator and its reader of the binary form."""

import os
import re
import struct
import tempfile
import unittest

import gen_project as gp


def text_tokens(data):
    """Tokens of a text-form file: quoted strings unescaped, other runs of characters above 32."""
    text = data.decode(gp.CODEPAGE)
    out = []
    for m in re.finditer(r'"((?:\\.|[^"\\])*)"|([^\x00-\x20]+)', text):
        if m.group(1) is not None:
            out.append(re.sub(r"\\(.)", r"\1", m.group(1)))
        else:
            out.append(m.group(2))
    return out


class AppItemsTest(unittest.TestCase):
    def numbers(self, version):
        return [item[0] for item in gp.app_items(version)]

    def test_version_gates(self):
        self.assertEqual(self.numbers(300), list(range(5, 25)))
        v304 = self.numbers(304)
        self.assertIn(5, v304)
        self.assertIn(28, v304)
        self.assertNotIn(29, v304)
        for v in (305, 306):
            self.assertNotIn(5, self.numbers(v))
            self.assertNotIn(29, self.numbers(v))
        self.assertIn(29, self.numbers(307))
        self.assertEqual(self.numbers(319)[:4], [2, 3, 4, 6])

    def test_binary_size_matches_items(self):
        values = gp.sample_values()
        for version in gp.VERSIONS:
            data = gp.write_binary_items(gp.app_file_items(version, values))
            size = 4
            for number, _key, kind, _cond in gp.app_items(version):
                size += 4 if kind == "int" else 4 + len(values[number].encode("cp1252")) + 1
            self.assertEqual(len(data), size, version)

    def test_text_and_binary_hold_the_same_items(self):
        values = gp.sample_values()
        for version in gp.VERSIONS:
            items = gp.app_file_items(version, values)
            tokens = text_tokens(gp.write_text_items(items))
            self.assertEqual(tokens, [str(v) for _k, v in items], version)


class ReaderTest(unittest.TestCase):
    def test_decode_every_version(self):
        values = gp.sample_values()
        for version in gp.VERSIONS:
            s = gp.decode_app_bin(gp.write_binary_items(gp.app_file_items(version, values)))
            self.assertEqual(s["version"], version)
            self.assertEqual(s["quality_marks"], 112)
            self.assertEqual(s["space_key"], 125 if version >= 301 else 1)
            self.assertEqual(s["panel_cache"], 142 if version >= 318 else 10)
            expected_language = {True: values[5], False: values[29] if version >= 307 else None}[version <= 304]
            self.assertEqual(s["language_name"], expected_language, version)
            self.assertEqual(s["discovery_text"], values[31] if version >= 309 else "")

    def test_simulation_turns_quality_marks_off(self):
        values = gp.sample_values()
        values[7] = 1
        s = gp.decode_app_bin(gp.write_binary_items(gp.app_file_items(300, values)))
        self.assertEqual(s["quality_marks"], 0)

    def test_truncated_file_reads_zero_and_empty(self):
        r = gp.BinaryReader(struct.pack("<i", 5) + b"ab")
        self.assertEqual(r.string(), "")
        self.assertTrue(r.eof)
        self.assertEqual(r.int(), 0)

    def test_oversize_string(self):
        with self.assertRaises(ValueError):
            gp.encode_binary_string("x" * 65532)
        gp.encode_binary_string("x" * 65531)  # count + 65532 bytes: exactly the largest item
        r = gp.BinaryReader(gp.encode_binary_string("x" * 70000, check=False))
        self.assertEqual(r.string(), "")
        self.assertTrue(r.format_error)
        self.assertFalse(r.eof)


class CliTest(unittest.TestCase):
    def test_app_versions(self):
        with tempfile.TemporaryDirectory() as out:
            self.assertEqual(gp.main(["app-versions", out]), 0)
            for version in gp.VERSIONS:
                self.assertTrue(os.path.isfile(os.path.join(out, "txt", "V%d" % version, "App.txt")))
                dump = os.path.join(out, "bin", "V%d" % version, "App.dump")
                with open(dump, encoding="utf-8") as f:
                    self.assertIn("version=%d\n" % version, f.read())
            self.assertTrue(os.path.isfile(os.path.join(out, "oversize", "App.bin")))


if __name__ == "__main__":
    unittest.main()
