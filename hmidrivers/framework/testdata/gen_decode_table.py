#!/usr/bin/env python3
"""Writes the decoding table of the HMI driver framework's data formats: device bytes made with Python's
struct module and the value each format must decode from them, worked out here from the format's
definition (byte order, sign, BCD, hexadecimal text, float checks), not from the C++ decoder.

Usage: gen_decode_table.py [--check] TABLE.inc CORPUS_DIR

TABLE.inc gets one C++ initializer per case:
  {format, extra, "reply bytes (hex)", result, value type, number bits (hex), u"text", "reply after (hex)"}
result: 0 nothing decoded, 1 a value, 3 the point is bad. value type: 1 number, 2 text. Numbers are
compared bit for bit (the double's bits); "reply after" is empty when the decode leaves the reply as it was.
CORPUS_DIR gets one seed per case for the decoder's fuzz target: u16 format, i16 extra, u16 offset (all
little-endian), then the reply bytes.
With --check nothing is written; the exit status is 1 when the files differ from what would be written.
"""

import argparse
import math
import os
import struct
import sys

NOTHING, VALUE, BAD = 0, 1, 3
NUMBER, TEXT = 1, 2


class Case:
    def __init__(self, fmt, data, result, value=None, text=None, extra=-1, after=None):
        self.fmt = fmt
        self.data = bytes(data)
        self.result = result
        self.value = value
        self.text = text
        self.extra = extra
        self.after = after


def num(fmt, data, value, extra=-1):
    return Case(fmt, data, VALUE, value=float(value), extra=extra)


def txt(fmt, data, text, extra, after=None):
    return Case(fmt, data, VALUE, text=text, extra=extra, after=after)


def bad(fmt, data, extra=-1):
    return Case(fmt, data, BAD, extra=extra)


def nothing(fmt, data, extra=-1):
    return Case(fmt, data, NOTHING, extra=extra)


def f32(value):
    """The single-precision value nearest to `value`, widened back to a Python float."""
    return struct.unpack('<f', struct.pack('<f', value))[0]


def hi_lo_words_exchanged(be4):
    """Big-endian bytes of a 32-bit value with its two 16-bit halves exchanged (low word first)."""
    return be4[2:4] + be4[0:2]


def bytes_in_each_word_exchanged(be4):
    """Big-endian bytes of a 32-bit value with the two bytes of each 16-bit half exchanged."""
    return bytes([be4[1], be4[0], be4[3], be4[2]])


def ascii_hex(value, digits):
    return ('%0*X' % (digits, value)).encode('ascii')


def cases():
    out = []
    # Bits.
    out += [num(100, struct.pack('B', 0x08), 1.0, extra=3), num(100, struct.pack('B', 0xFF), 0.0, extra=8),
            num(100, struct.pack('B', 0xFE), 0.0, extra=0), num(100, struct.pack('B', 0x80), 1.0, extra=7)]
    out += [num(101, b'A5', 1.0, extra=0), num(101, b'A5', 0.0, extra=1), num(101, b'a5', 1.0, extra=7),
            nothing(101, b'G1', extra=0)]
    out += [num(102, b'00F0', 1.0, extra=4), num(102, b'00F0', 0.0, extra=3), num(102, b'8000', 1.0, extra=15)]
    out += [num(103, b'1', 1.0), num(103, b'0', 0.0), num(103, b'x', 0.0)]
    out += [num(104, struct.pack('<I', 0x100), 1.0), num(104, struct.pack('<I', 0), 0.0)]
    # Bytes.
    out += [num(200, struct.pack('B', 200), 200), nothing(201, struct.pack('B', 0x12)),
            num(202, struct.pack('b', -56), -56), num(202, struct.pack('b', 127), 127)]
    # Words.
    out += [nothing(300, struct.pack('>h', -2)), nothing(306, struct.pack('>h', -2)),
            num(301, struct.pack('<h', -2), -2), num(308, struct.pack('<h', 12345), 12345),
            num(302, struct.pack('>H', 65534), 65534), num(302, struct.pack('>H', 0x1234), 0x1234),
            num(307, struct.pack('>H', 0x8000), 32768),
            num(303, struct.pack('<H', 65534), 65534), num(309, struct.pack('<H', 1), 1),
            num(304, b'FFFE', 0xFFFE), num(304, b'abcd', 0xABCD), nothing(304, b'12g4'),
            nothing(305, b'FFFE')]
    out += [num(310, bytes([0x12, 0x34]), 1234), bad(310, bytes([0x1A, 0x34])), bad(310, bytes([0x12, 0xA4])),
            num(311, bytes([0x34, 0x12]), 1234), num(311, bytes([0x99, 0x99]), 9999)]
    # Double words.
    out += [num(400, struct.pack('>i', -123456789), -123456789), num(406, struct.pack('>i', 2147483647), 2147483647),
            nothing(401, struct.pack('>i', 1)),
            num(402, hi_lo_words_exchanged(struct.pack('>i', -5)), -5),
            num(402, hi_lo_words_exchanged(struct.pack('>i', 0x12345678)), 0x12345678),
            num(403, struct.pack('<i', -1), -1), num(407, struct.pack('<i', 100000), 100000),
            num(404, b'0000FFFF', 65535), num(404, b'FFFFFFFF', 4294967295), nothing(404, b'0000FFFG'),
            num(405, ascii_hex(0x12345678, 8)[4:] + ascii_hex(0x12345678, 8)[:4], 0x12345678),
            nothing(408, struct.pack('>I', 0x12345678)), nothing(409, struct.pack('>I', 1)),
            nothing(410, struct.pack('>I', 1)), nothing(411, struct.pack('>I', 1)),
            bad(412, struct.pack('>I', 1)), nothing(413, b'00000001')]
    # Single-precision reals: the float check refuses infinities, NaNs, denormals and -0.0.
    out += [num(500, struct.pack('<f', 1.0), 1.0), num(500, struct.pack('<f', -2.5), -2.5),
            num(500, struct.pack('<f', 0.0), 0.0), bad(500, struct.pack('<f', math.inf)),
            bad(500, struct.pack('<f', -0.0)), bad(500, struct.pack('<f', 1e-40)),
            bad(500, struct.pack('<f', math.nan)),
            num(501, struct.pack('<f', 3.14159), f32(3.14159)),
            num(502, hi_lo_words_exchanged(struct.pack('>f', 1.0)), 1.0),
            num(502, hi_lo_words_exchanged(struct.pack('>f', -123.25)), -123.25),
            bad(502, hi_lo_words_exchanged(struct.pack('>f', -math.inf))),
            num(505, bytes_in_each_word_exchanged(struct.pack('>f', 1.0)), 1.0),
            num(505, bytes_in_each_word_exchanged(struct.pack('>f', 6.5e7)), f32(6.5e7)),
            num(506, struct.pack('>f', 1.0), 1.0), num(506, struct.pack('>f', 1e30), f32(1e30)),
            bad(506, struct.pack('>f', math.nan))]
    one = struct.unpack('>I', struct.pack('>f', 1.0))[0]
    neg = struct.unpack('>I', struct.pack('>f', -0.375))[0]
    out += [num(504, ascii_hex(one, 8)[4:] + ascii_hex(one, 8)[:4], 1.0),
            num(504, ascii_hex(neg, 8)[4:] + ascii_hex(neg, 8)[:4], -0.375),
            nothing(504, b'00003G80'), bad(504, b'00007F80')]
    # The double-precision real: out of range beyond +-1e10; a NaN is no value.
    out += [num(503, struct.pack('<d', 12345.678), 12345.678), num(503, struct.pack('<d', -1e10), -1e10),
            bad(503, struct.pack('<d', 2e10)), bad(503, struct.pack('<d', -math.inf)),
            bad(503, struct.pack('<d', math.nan))]
    # Texts.
    out += [txt(600, b'4142', 'AB', 2), txt(600, b'48692e', 'Hi.', 3), nothing(600, b'414G', 2),
            txt(600, b'', '', 0)]
    out += [txt(601, b'Hello', 'Hello', 5), txt(601, b'Hi\0xyzuvw', 'Hi', 8),
            txt(601, b'caf\xe9\x80', b'caf\xe9\x80'.decode('cp1252'), 5), txt(601, b'Longer text', 'Long', 4)]
    out += [nothing(602, b'\x02AB', 2), nothing(603, struct.pack('<H', 2) + b'AB', 2),
            nothing(604, struct.pack('<I', 2) + b'AB', 4)]
    out += [txt(605, b'BADC', 'ABCD', 4), txt(605, b'BADC', 'ABC', 3), txt(605, b'BADC\0E', 'ABCDE', 5)]
    word4 = struct.pack('<H', 4)
    out += [txt(606, word4 + b'BADCFEHG', 'ABCD', 10, after=word4 + b'ABCDFEHG'),
            txt(606, word4 + b'BADCFEHG', 'ABC', 3, after=word4 + b'ABCDFEHG'),
            txt(606, struct.pack('<H', 8) + b'BADCFEHG', 'ABCDEF', 6, after=struct.pack('<H', 8) + b'ABCDEFHG')]
    # Codes without a decoding.
    out += [bad(0, b'\x01\x02'), bad(700, b'\x01\x02'), bad(10000, b'\x01\x02'), bad(99, b'\x01')]
    # Values whose bytes run past the end of the reply.
    out += [bad(400, struct.pack('>i', 1)[:3]), bad(503, struct.pack('<d', 1.0)[:7]),
            bad(600, b'41424', 3), bad(606, b'\x04', 4)]
    return out


def double_bits(value):
    return struct.unpack('<Q', struct.pack('<d', value))[0]


def c_text(text):
    parts = []
    for ch in text:
        code = ord(ch)
        if 0x20 <= code < 0x7F and ch not in '"\\?':
            parts.append(ch)
        else:
            parts.append('\\u%04x' % code)
    return 'u"' + ''.join(parts) + '"'


def table(all_cases):
    lines = ['// Written by gen_decode_table.py: do not edit; run the script to change it.',
             '// {format, extra, reply (hex), result, value type, number bits, text, reply after (hex)}']
    for c in all_cases:
        if c.result == VALUE and c.text is not None:
            vtype, bits, text = TEXT, 0, c_text(c.text)
        elif c.result == VALUE:
            vtype, bits, text = NUMBER, double_bits(c.value), 'nullptr'
        else:
            vtype, bits, text = 0, 0, 'nullptr'
        after = c.after.hex() if c.after is not None else ''
        lines.append('{%d, %d, "%s", %d, %d, 0x%016xull, %s, "%s"},' %
                     (c.fmt, c.extra, c.data.hex(), c.result, vtype, bits, text, after))
    return '\n'.join(lines) + '\n'


def seeds(all_cases):
    out = {}
    for i, c in enumerate(all_cases):
        out['case_%03d' % i] = struct.pack('<HhH', c.fmt, c.extra, 0) + c.data
    return out


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--check', action='store_true', help='compare the files with what they would be')
    parser.add_argument('table', metavar='TABLE.inc')
    parser.add_argument('corpus_dir', metavar='CORPUS_DIR')
    arguments = parser.parse_args(argv)
    check, inc_path, corpus_dir = arguments.check, arguments.table, arguments.corpus_dir
    all_cases = cases()
    text = table(all_cases)
    corpus = seeds(all_cases)
    if check:
        differences = []
        try:
            with open(inc_path, encoding='ascii') as f:
                if f.read() != text:
                    differences.append(inc_path)
        except OSError:
            differences.append(inc_path)
        present = set(os.listdir(corpus_dir)) if os.path.isdir(corpus_dir) else set()
        if present != set(corpus):
            differences.append(corpus_dir + ' (file names)')
        for name, data in corpus.items():
            path = os.path.join(corpus_dir, name)
            if name in present:
                with open(path, 'rb') as f:
                    if f.read() != data:
                        differences.append(path)
        for d in differences:
            print('differs from the generator: ' + d)
        print('%d cases of %d formats' % (len(all_cases), len({c.fmt for c in all_cases})))
        return 1 if differences else 0
    with open(inc_path, 'w', encoding='ascii') as f:
        f.write(text)
    os.makedirs(corpus_dir, exist_ok=True)
    for name in os.listdir(corpus_dir):
        if name.startswith('case_') and name not in corpus:
            os.remove(os.path.join(corpus_dir, name))
    for name, data in corpus.items():
        with open(os.path.join(corpus_dir, name), 'wb') as f:
            f.write(data)
    print('%d cases of %d formats' % (len(all_cases), len({c.fmt for c in all_cases})))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
