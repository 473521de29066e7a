"""The command line shared by the reference models of the instruction families.

A model answers each case line of a file with one outcome line (MODEL CASES ANSWERS), or compares its
answers for hand-worked examples with the expected ones (MODEL --check).
"""
import argparse


def check_examples(run, examples):
    """Runs (case, expected answer) pairs; 0 when all agree, else 1 after printing the mismatches."""
    bad = 0
    for case, want in examples:
        got = run(case)
        if got != want:
            bad += 1
            print('MISMATCH %s\n  got  %s\n  want %s' % (case, got, want))
    print('%d of %d examples agree' % (len(examples) - bad, len(examples)))
    return 1 if bad else 0


def main(argv, run, check, usage):
    parser = argparse.ArgumentParser(description=usage, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--check', action='store_true', help='the model against hand-worked examples')
    parser.add_argument('cases', metavar='CASES', nargs='?')
    parser.add_argument('answers', metavar='ANSWERS', nargs='?')
    arguments = parser.parse_args(argv[1:])
    if arguments.check:
        if arguments.cases is not None:
            parser.error('--check takes no files')
        return check()
    if arguments.answers is None:
        parser.error('give CASES and ANSWERS, or --check')
    with open(argv[1]) as f:
        cases = [line.strip() for line in f if line.strip()]
    with open(argv[2], 'w') as f:
        for case in cases:
            f.write(run(case) + '\n')
    return 0
