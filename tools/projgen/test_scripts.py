"""Self-test of scripts.py: record gates, both forms, and the files of scripts-versions read back."""

import os
import tempfile
import unittest

import gen_project
import scripts


class ScriptRecordTest(unittest.TestCase):
    def test_optional_items_by_version(self):
        d = scripts.sample_definitions()[0]
        kinds = {v: [k for k, _ in scripts.record_items(d, v)] for v in (300, 301, 302, 303)}
        self.assertEqual(len(kinds[300]), 10)
        self.assertEqual(len(kinds[301]), 11)
        self.assertEqual(len(kinds[302]), 12)
        self.assertEqual(kinds[302], kinds[303])
        # The persistent flag comes before the body, the run flag after the trigger text.
        items = scripts.record_items(d, 302)
        self.assertEqual(items[8], ("int", d["persistent_flag"]))
        self.assertEqual(items[9], ("str", d["body"]))
        self.assertEqual(items[11], ("int", d["run_flag"]))

    def test_kept_values(self):
        d = scripts.definition(host_flag=-5, persistent_flag=1, run_flag=1)
        self.assertEqual(scripts.kept(d, 300)["host_flag"], 0)
        self.assertEqual((scripts.kept(d, 300)["persistent_flag"], scripts.kept(d, 300)["run_flag"]), (0, 0))
        self.assertEqual((scripts.kept(d, 301)["persistent_flag"], scripts.kept(d, 301)["run_flag"]), (0, 1))
        self.assertEqual((scripts.kept(d, 302)["persistent_flag"], scripts.kept(d, 302)["run_flag"]), (1, 1))

    def test_binary_layout(self):
        d = scripts.definition(name="N", body="B\n", trigger="")
        data = scripts.encode(scripts.file_items([(d, 300)]), "bin")
        # file version, count, record version, copy mark, "N" (count 2), kind, period, reserved, mode, host,
        # "B\n" (count 3), "" (count 1)
        self.assertEqual(len(data), 4 * 4 + 4 + 2 + 4 * 5 + 4 + 3 + 4 + 1)


class ScriptFilesTest(unittest.TestCase):
    def test_versions_read_back(self):
        with tempfile.TemporaryDirectory() as out:
            gen_project.main(["scripts-versions", out])
            files = 0
            for folder, _dirs, names in os.walk(out):
                for name in names:
                    if not name.startswith("APPSCR."):
                        continue
                    files += 1
                    with open(os.path.join(folder, "Scripts.dump"), encoding="utf-8") as f:
                        expected = f.read()
                    self.assertEqual(scripts.dump(scripts.read_file(os.path.join(folder, name))), expected, folder)
            self.assertEqual(files, 15)
            for version in ("V300", "V301", "V302"):
                with open(os.path.join(out, "txt", version, "Scripts.dump"), encoding="utf-8") as t, \
                        open(os.path.join(out, "bin", version, "Scripts.dump"), encoding="utf-8") as b:
                    self.assertEqual(t.read(), b.read())

    def test_skeleton_and_demo_give_their_projects_script_files(self):
        import demo_panel
        import skeleton
        with tempfile.TemporaryDirectory() as root:
            folder = skeleton.write_skeleton(root, app_scripts="bin")
            read = scripts.read_file(os.path.join(folder, "APPSCR.BIN"))
            self.assertEqual(read, [scripts.kept(d, 302) for d in scripts.sample_definitions()])
            demo = os.path.join(root, "demo")
            scripts.write_scripts(demo, scripts.panel_script_name(demo_panel.PANEL_FILE), demo_panel.DEMO_SCRIPTS)
            self.assertEqual(scripts.panel_script_name("Line7.abc"), "LINE7SCR.TXT")
            self.assertEqual([d["name"] for d in scripts.read_file(os.path.join(demo, "DEMOSCR.TXT"))],
                             ["Demo_Opened", "Demo_Seconds"])

    def test_large_script_has_its_lines_and_closed_blocks(self):
        for lines in (7, 10000):
            body = scripts.large_body(lines)
            self.assertEqual(body.count("\n"), lines)
            statements = [line for line in body.split("\r\n") if line]
            self.assertEqual(sum(s.startswith("IF ") for s in statements), statements.count("ENDIF"))


if __name__ == "__main__":
    unittest.main()


class ScriptRunCasesTest(unittest.TestCase):
    def test_run_cases_read_back_and_name_only_known_tags(self):
        tag_names = {name for name, _ in scripts.RUN_TAGS}
        with tempfile.TemporaryDirectory() as out:
            self.assertEqual(scripts.cmd_run(out), 0)
            for case in scripts.run_cases():
                folder = os.path.join(out, case["name"])
                read = scripts.read_file(os.path.join(folder, "APPSCR.TXT"))
                self.assertEqual([d["name"] for d in read], [d["name"] for d in case["definitions"]])
                self.assertEqual([d["body"] for d in read], [d["body"] for d in case["definitions"]])
                args = case["args"]
                for i, arg in enumerate(args):
                    if arg in ("--set", "--status"):
                        self.assertIn(args[i + 1].split(":")[1].split("=")[0], tag_names, case["name"])
                if case["expected"] is None:
                    self.assertFalse(os.path.exists(os.path.join(folder, "expected.txt")))
                    continue
                with open(os.path.join(folder, "expected.txt"), encoding="utf-8") as f:
                    expected = f.read().splitlines()
                self.assertEqual(expected[-1].split()[1], "fastest", case["name"])
        full = [c for c in scripts.run_cases() if c["name"] == "full-table"][0]
        self.assertEqual(len(full["definitions"]), 513)
