#!/usr/bin/env python3
"""Reference model of the string and conversion instructions of the logic engine.

Written from the instruction tables, independently of the C++ interpreter: texts are lists of UTF-16
code units, numbers are read with Python's re and float/int, printed with Python's % formatting, and case
is mapped by Python's Unicode database (the simple mapping, as tools/unicase describes it).

Usage: strings_conversions.py CASES ANSWERS     (one answer line per case line)
       strings_conversions.py --check           (the model against hand-worked examples)

Case lines are those of tools/logicref/arith_moves.py, with more operand forms:
  S<max>:<hex>  a String with maximum length <max> (0: none, then 256 characters are kept) holding the
                UTF-16 units written as 4 hex digits each;
  N             a String that has no character storage (reads as the empty text);
  =<k>          the same variable as operand k (counted from 1).
  form IA       an instruction-list record: every operand but the last is named, the last is the
                accumulator that the generator completes the record with (power 1).
Answer line: fault=<#FaultCode> ovf=<#OverFlow word> power=<power after> <operand>...; a String prints as
S<hex units>c<changed>. None of these instructions faults or touches #OverFlow (it keeps its preset 7).
"""
import math
import os
import re
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'unicase'))
import arith_moves  # noqa: E402
from make_case_table import simple_lower, simple_upper  # noqa: E402

UNBOUNDED = 256
LIMIT = 256  # results of this many characters or more are cut (261) or refused (262, 269)
SPACE = ' \t\n\v\f\r'


class Text:
    def __init__(self, max_length, units, storage=True):
        self.kind = 'S'
        self.max_length = max_length
        self.units = units
        self.storage = storage
        self.changed = 0

    def current(self):
        """The text an instruction reads: the units before the first zero."""
        if not self.storage:
            return []
        return self.units[:self.units.index(0)] if 0 in self.units else list(self.units)

    def store(self, units):
        limit = self.max_length or UNBOUNDED
        self.units = list(units[:limit])
        self.storage = True
        self.changed = 1

    def text(self):
        return 'S' + ''.join('%04x' % u for u in self.units) + 'c%d' % self.changed


def parse(token, operands):
    if token == 'N':
        return Text(0, [], storage=False)
    if token.startswith('S'):
        max_length, hexes = token[1:].split(':')
        units = [int(hexes[i:i + 4], 16) for i in range(0, len(hexes), 4)]
        return Text(int(max_length), units[:int(max_length) or UNBOUNDED])
    if token.startswith('='):
        return operands[int(token[1:]) - 1]
    return arith_moves.parse(token)


# ---- Operands of another type read as empty or 0 and are not written ----

def text_of(v):
    return v.current() if isinstance(v, Text) else []


def word_of(v):
    return v.value if not isinstance(v, (Text, list)) and v.kind in 'IB' else 0


def store_word(v, value):
    if not isinstance(v, (Text, list)) and v.kind in 'IB':
        v.store(value)


def store_text(v, units):
    if isinstance(v, Text):
        v.store(units)


def in_range(a, length, position):
    return 0 <= position <= len(a) and 0 <= length <= len(a) - position


def find_all(a, b, start):
    n = len(b)
    for i in range(start, len(a) - n + 1):
        if a[i:i + n] == b:
            return i
    return -1


# ---- Strings ----

def compare(op, a, b):
    a, b = text_of(a), text_of(b)  # lists of ints compare unit by unit, a prefix first
    return {260: a == b, 290: a != b, 291: a > b, 292: a >= b, 293: a < b, 294: a <= b}[op]


def string_op(op, ops):
    if op in (260, 290, 291, 292, 293, 294):
        store_word(ops[2], 1 if compare(op, ops[0], ops[1]) else 0)
    elif op == 264 or op == 280:
        a, b = text_of(ops[0]), text_of(ops[1])
        found = -1
        if a and b:
            at = find_all(a, b, 0)
            while at >= 0:
                found = at
                if op == 264 or at + len(b) >= len(a):
                    break
                at = find_all(a, b, at + len(b))
        store_word(ops[2], found)
    elif op == 268:
        store_word(ops[1], len(text_of(ops[0])))
    else:
        store_text(ops[0], build(op, ops[1:]))


def build(op, ins):
    a = text_of(ins[0])
    if op == 261:
        r = a + text_of(ins[1])
        return r[:LIMIT - 1] if len(r) >= LIMIT else r
    if op == 262:
        b, p = text_of(ins[1]), word_of(ins[2])
        if not in_range(a, 0, p) or len(a) + len(b) >= LIMIT:
            return []
        return a[:p] + b + a[p:]
    if op in (263, 267):
        length, p = word_of(ins[1]), word_of(ins[2])
        if not in_range(a, length, p):
            return []
        return a[:p] + a[p + length:] if op == 263 else a[p:p + length]
    if op in (265, 266):
        length = word_of(ins[1])
        if not in_range(a, length, 0):
            return []
        return a[:length] if op == 265 else a[len(a) - length:]
    if op == 269:
        b, length, p = text_of(ins[1]), word_of(ins[2]), word_of(ins[3])
        if not in_range(a, length, p) or len(a) - length + len(b) >= LIMIT:
            return []
        return a[:p] + b + a[p + length:]
    if op == 276:
        return [u if 0xD800 <= u <= 0xDFFF else simple_upper(u) for u in a]
    if op == 277:
        return [u if 0xD800 <= u <= 0xDFFF else simple_lower(u) for u in a]
    if op == 287:
        p = word_of(ins[1])
        return a[p:p + 1] if 0 <= p < len(a) else []
    if op == 288:
        c, p = text_of(ins[1]), word_of(ins[2])
        if not in_range(a, 0, p):
            return []
        if not c:
            return a[:p]
        return a[:p] + [c[0]] + a[p + 1:]  # at P = len(a) the character is appended
    if op == 289:
        return a[::-1]
    raise ValueError(op)


# ---- Conversions ----

INTEGER = re.compile('[%s]*([+-]?[0-9]+)' % SPACE)
DECIMAL = re.compile('[%s]*([+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?)' % SPACE)


def as_str(units):
    return ''.join(chr(u) for u in units if not 0xD800 <= u <= 0xDFFF)


def read_integer(units):
    m = INTEGER.match(as_str(units))
    if not m:
        return 0
    return max(arith_moves.DINT_MIN, min(arith_moves.DINT_MAX, int(m.group(1))))


def read_decimal(units):
    m = DECIMAL.match(as_str(units))
    return float(m.group(1)) if m else 0.0


def units_of(s):
    return [ord(c) for c in s]


def print_real(x):
    fixed = x == 0 or math.isnan(x) or 0.0001 <= abs(x) <= 999999999999999.0
    if math.isnan(x):
        return '-nan' if math.copysign(1.0, x) < 0 else 'nan'  # as C's printf
    return ('%.15f' if fixed else '%.15E') % x


def cp1252_char(byte):
    try:
        return ord(bytes([byte]).decode('cp1252'))
    except UnicodeDecodeError:
        return byte  # the five bytes without a character stand for the control character of their value


def cp1252_byte(unit):
    try:
        return chr(unit).encode('cp1252')[0]
    except (UnicodeEncodeError, ValueError):
        return unit if unit < 256 and cp1252_char(unit) == unit else ord('?')


def conversion(op, src, dst):
    if op == 127:
        dst.store(src.units if src.storage else [])
    elif op == 128:
        n = min(len(src) * 4, dst.max_length or UNBOUNDED)
        units = []
        for i in range(n):
            word = src[i // 4].value & 0xFFFFFFFF
            units.append(cp1252_char((word >> (8 * (i % 4))) & 0xFF))
        dst.store(units)
    elif op == 129:
        units = src.units if src.storage else []
        for i, cell in enumerate(dst):
            chunk = units[i * 4:i * 4 + 4]  # elements beyond the text get 0
            word = 0
            for j, u in enumerate(chunk):
                word |= cp1252_byte(u) << (8 * j)
            cell.store(word - (1 << 32) if word >= 1 << 31 else word)
    elif op in (253, 254):
        store_word(dst, 1 if word_of(src) != 0 else 0)
    elif op in (270, 272):
        store_word(dst, read_integer(text_of(src)))
    elif op == 271:
        if not isinstance(dst, (Text, list)) and dst.kind == 'R':
            dst.store(read_decimal(text_of(src)))
    elif op == 273:
        store_text(src, units_of('%d' % word_of(dst)))
    elif op == 274:
        x = dst.value if not isinstance(dst, (Text, list)) and dst.kind == 'R' else 0.0
        store_text(src, units_of(print_real(x)))
    elif op == 275:
        store_text(src, units_of('1' if word_of(dst) != 0 else '0'))
    else:
        raise ValueError('no model for opcode %d' % op)


UNGATED = (253, 254)


def run(line):
    words = line.split()
    form, op, power = words[0], int(words[1]), int(words[2])
    operands = []
    for t in words[3:]:
        operands.append(parse(t, operands))
    if form in ('IL', 'IA'):
        power = 1
    if op == 65:  # the move record: the generator's typed form
        op = 128 if isinstance(operands[0], list) else 129 if isinstance(operands[1], list) else 127
    if power != 0 or op in UNGATED:
        if op in (127, 128, 129, 253, 254) or 270 <= op <= 275:
            conversion(op, *operands)
        else:
            string_op(op, operands)
    return 'fault=0 ovf=%d power=%d %s' % (arith_moves.OVERFLOW_PRESET, power,
                                           ' '.join(arith_moves.text(o) for o in operands))


def s(text, max_length=0):
    return 'S%d:' % max_length + ''.join('%04x' % ord(c) for c in text)


def answer(text, changed=1):
    return 'S' + ''.join('%04x' % ord(c) for c in text) + 'c%d' % changed


def check():
    examples = [
        ('L 261 1 %s %s %s' % (s('x'), s('ab'), s('cd')), 'fault=0 ovf=7 power=1 %s %s %s' % (
            answer('abcd'), answer('ab', 0), answer('cd', 0))),
        ('L 262 1 %s %s %s I2' % (s(''), s('abc'), s('X')), 'fault=0 ovf=7 power=1 %s %s %s I2c0' % (
            answer('abXc'), answer('abc', 0), answer('X', 0))),
        ('L 263 1 %s %s I0 I3' % (s(''), s('abc')), 'fault=0 ovf=7 power=1 %s %s I0c0 I3c0' % (
            answer('abc'), answer('abc', 0))),
        ('IA 264 1 %s %s I0' % (s('abc'), s('b')), 'fault=0 ovf=7 power=1 %s %s I1c1' % (
            answer('abc', 0), answer('b', 0))),
        ('IA 280 1 %s %s I0' % (s('aaaa'), s('aa')), 'fault=0 ovf=7 power=1 %s %s I2c1' % (
            answer('aaaa', 0), answer('aa', 0))),
        ('IA 280 1 %s %s I9' % (s('aaa'), s('aa')), 'fault=0 ovf=7 power=1 %s %s I0c1' % (
            answer('aaa', 0), answer('aa', 0))),
        ('IA 291 1 %s %s B7' % (s('B'), s('a')), 'fault=0 ovf=7 power=1 %s %s B0' % (
            answer('B', 0), answer('a', 0))),
        ('L 288 1 %s %s %s I2' % (s(''), s('ab'), s('X')), 'fault=0 ovf=7 power=1 %s %s %s I2c0' % (
            answer('abX'), answer('ab', 0), answer('X', 0))),
        ('L 270 1 %s I5' % s('  -42abc'), 'fault=0 ovf=7 power=1 %s I-42c1' % answer('  -42abc', 0)),
        ('L 272 1 %s B0' % s('2'), 'fault=0 ovf=7 power=1 %s B2' % answer('2', 0)),
        ('L 274 1 %s R%s' % (s(''), arith_moves.bits(1.5)), 'fault=0 ovf=7 power=1 %s R%sc0' % (
            answer('1.5' + '0' * 14), arith_moves.bits(1.5))),
        ('L 274 1 %s R%s' % (s(''), arith_moves.bits(0.00009)), 'fault=0 ovf=7 power=1 %s R%sc0' % (
            answer('9.000000000000001E-05'), arith_moves.bits(0.00009))),
        ('L 271 1 %s R%s' % (s('0x10'), arith_moves.bits(7.0)), 'fault=0 ovf=7 power=1 %s R%sc1' % (
            answer('0x10', 0), arith_moves.bits(0.0))),
    ]
    return arith_moves.check_examples(run, examples)


if __name__ == '__main__':
    sys.exit(arith_moves.main(sys.argv, run, check, __doc__))
