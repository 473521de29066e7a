#!/usr/bin/env python3
"""Writes the seed corpora of the variables' fuzz targets from the value streams that the tests use
(encoded by varcodec.py). Usage: make_corpus.py CORPUS_ROOT

A seed is: class selector, reader mask, first and second dimension, then a stream (':' + version 0x101 +
the value, as the tests feed it). Reader mask bits: 1 record value, 2 force data, 4 value, 8 skip,
16 discard, 32 skip force data.
"""

import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import varcodec  # noqa: E402

HEADER = b':' + struct.pack('<I', 0x101)


def seed(selector, ops, dim1, dim2, payload):
    return bytes([selector, ops, dim1, dim2]) + HEADER + payload


def bits(d):
    return '%016x' % struct.unpack('<Q', struct.pack('<d', d))[0]


def value(line):
    return bytes.fromhex(varcodec.answer(line))


def corpora():
    nan = float('nan')
    scalar = [
        seed(0, 1 | 2, 0, 0, value('value bool 5') + value('force 1')),
        seed(0, 4, 0, 0, value('value bool 4294967295')),
        seed(1, 4, 0, 0, value('value dint -2147483648')),
        seed(1, 8 | 4, 0, 0, value('value dint 58') + value('value dint 7')),
        seed(2, 4, 0, 0, value('value dreal ' + bits(nan))),
        seed(2, 16, 0, 0, value('value dreal ' + bits(1.5))),
    ]
    arrays = [
        seed(0, 1 | 2, 5, 0, value('value boolarray 1 0 2 0 1') + struct.pack('<5H', 65535, 0, 1, 65535, 65535)),
        seed(1, 4, 4, 0, value('value dintarray 7 -7 2147483647 0')),
        seed(2, 4, 3, 0, value('value drealarray %s %s %s' % (bits(0.5), bits(-2.0), bits(nan)))),
        seed(3, 4, 2, 3, value('value boolarray 0 1 1 0 1 1')),
        seed(4, 8, 3, 2, value('value dintarray 1 2 3 4 5 6')),
        seed(5, 4, 2, 2, value('value drealarray %s %s %s %s' % (bits(1), bits(2), bits(3), bits(4)))),
    ]
    fixed = [
        seed(0, 4, 0, 0, value('value timer 5000 -20 1 0')),
        seed(1, 4, 0, 0, value('value counter 10 -3 1 0 1 0 7')),
        seed(2, 4, 0, 0, value('value datetime 2023 12 31 23 59 59 1000')),
        seed(3, 4, 0, 0, value('value time 0 25 0 0 -1')),
        seed(4, 8 | 4, 0, 0, value('value sfcstep 1 0 1 2 3 400') * 2),
    ]
    strings = [
        seed(0, 4, 2, 2, value('value string 10 50,75,6d,70,20,31')),
        seed(0, 1, 0, 0, value('value string 0 63,61,66,e9,20,20ac')),
        seed(0, 8 | 4, 3, 4, value('value string 6 41,42') + value('value string 6 41,42,43,44,45,46')),
        seed(0, 16, 0, 0, value('value string 300 ' + ','.join(['6b'] * 280))),
    ]
    structures = [
        seed(0, 1, 0, 0, bytes.fromhex(varcodec.answer('record structure 3 40 41 42'))),
        seed(0, 4 | 8, 0, 0, value('value structure 3') + value('value structure 2')),
        seed(0, 1, 0, 0, bytes.fromhex(varcodec.answer('record structure 2 7'))),
    ]
    return {
        'fuzz_scalar_variables': scalar,
        'fuzz_array_variables': arrays,
        'fuzz_fixed_member_variables': fixed,
        'fuzz_string_variable': strings,
        'fuzz_structure_variable': structures,
    }


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('corpus_root', metavar='CORPUS_ROOT')
    parser.parse_args(argv[1:])
    for target, seeds in corpora().items():
        folder = os.path.join(argv[1], target)
        os.makedirs(folder, exist_ok=True)
        for i, data in enumerate(seeds):
            with open(os.path.join(folder, 'seed%02d' % i), 'wb') as f:
                f.write(data)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
