#!/usr/bin/env python3
"""Runs a benchmark once, briefly, and fails where it cannot run: a non-zero exit, a benchmark that reports
an error, or no ratio line. No figure is judged: a smoke run only shows that the benchmark still works.

  smoke_run.py [--google] <program> [arguments...]

With --google the program is a Google Benchmark program: each benchmark runs its least (one repetition,
the shortest minimum time; benchmarks with fixed iterations or their own minimum time keep them) and
without colours, so that its lines can be read.
"""
import argparse
import re
import subprocess
import sys

GOOGLE_FLAGS = ["--benchmark_min_time=0.001", "--benchmark_repetitions=1", "--benchmark_color=false"]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--google", action="store_true",
                        help="a Google Benchmark program: the least run of each benchmark, without colours")
    parser.add_argument("program", help="the benchmark program")
    parser.add_argument("arguments", nargs=argparse.REMAINDER, help="its arguments")
    options = parser.parse_args(argv)
    command = [options.program] + options.arguments + (GOOGLE_FLAGS if options.google else [])
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    sys.stdout.write(run.stdout)
    # A program's own reporter may colour its lines whatever the flags say.
    lines = [re.sub(r"\x1b\[[0-9;]*m", "", line) for line in run.stdout.splitlines()]
    faults = []
    if run.returncode != 0:
        faults.append(f"it ended with exit status {run.returncode}")
    errors = [line.strip() for line in lines if "ERROR OCCURRED" in line]
    faults += [f"a benchmark failed: {line}" for line in errors]
    ratios = [line for line in lines if line.startswith("ratio")]
    unmeasured = [line for line in ratios if "not measured" in line]
    if not ratios:
        faults.append("it printed no ratio line")
    faults += [f"a ratio was not measured: {line}" for line in unmeasured]
    if faults:
        print(f"== smoke run of {command[0]} failed:", file=sys.stderr)
        for fault in faults:
            print(f"   {fault}", file=sys.stderr)
        return 1
    print(f"== smoke run of {command[0]}: {len(ratios)} ratio line(s)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
