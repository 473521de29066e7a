#!/usr/bin/env python3
"""The smoke run's verdicts: a benchmark passes only with an exit status of 0, no failed benchmark and at
least one measured ratio line (colours and all)."""
import os
import subprocess
import sys
import unittest

SMOKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "smoke_run.py")


def smoke(script, google=False):
    args = [sys.executable, "-B", SMOKE] + (["--google"] if google else []) + ["sh", "-c", script]
    if google:
        args.append("sh")  # $0 of the script; the benchmark flags follow as its arguments
    return subprocess.run(args, capture_output=True, text=True)


class SmokeRun(unittest.TestCase):
    def test_verdicts(self):
        cases = [
            ("a ratio line", "echo 'ratio BM_A / BM_B = 1.20'", 0, ""),
            ("a coloured ratio line", r"printf '\033[m\033[0;32mratio BM_A / BM_B = 3.1\n'", 0, ""),
            ("no ratio line", "echo 'BM_A 10 ns'", 1, "no ratio line"),
            ("a failed benchmark", "echo 'ratio a / b = 1'; echo 'BM_X ERROR OCCURRED: no file'", 1,
             "a benchmark failed"),
            ("an unmeasured ratio", "echo 'ratio a / b: not measured'", 1, "was not measured"),
            ("a non-zero exit", "echo 'ratio a / b = 1'; exit 3", 1, "exit status 3"),
        ]
        for name, script, status, message in cases:
            with self.subTest(name):
                run = smoke(script)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                self.assertIn(message, run.stderr)

    def test_a_google_program_runs_briefly_without_colours(self):
        run = smoke('echo "ratio $*"', google=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("--benchmark_min_time=0.001 --benchmark_repetitions=1 --benchmark_color=false", run.stdout)


if __name__ == "__main__":
    unittest.main()
