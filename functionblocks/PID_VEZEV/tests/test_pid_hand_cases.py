"""The PID model (tools/fbref/pid_model.py) against the cases worked out by hand (pid_hand_cases.py): CV and
the whole control block after every scan. The library runs the same cases in pid_library_test."""

import unittest

import pid_cases
from pid_hand_cases import CASES, expected_block


class HandCasesTest(unittest.TestCase):
    def test_the_model_gives_the_hand_worked_values(self):
        for name, config, block, scans in CASES:
            model = pid_cases.Case(name, config, block)
            for number, (ms, sets, cv, row) in enumerate(scans, 1):
                with self.subTest(case=name, scan=number):
                    got = model.scan(ms, **sets)
                    self.assertEqual((got, model.block), (cv, expected_block(block, row)))

    def test_every_hand_case_is_written_with_its_own_expectations(self):
        written = {c.name: c for c in pid_cases.cases()}
        for name, config, block, scans in CASES:
            self.assertIsInstance(written[name], pid_cases.HandCase)
            self.assertEqual(len(written[name].lines), len(scans))
            ms, sets, cv, row = scans[0]
            self.assertIn(" expect CV=%d " % cv, written[name].lines[0])


if __name__ == "__main__":
    unittest.main()
