#!/usr/bin/env python3
"""Reference model of the arithmetic, move, conversion and negate instructions of the logic engine.

Written from the instruction tables, independently of the C++ interpreter: Python integers are exact, so
overflow is found by comparing the true result with the DInt range, and Python floats are IEEE doubles.

Usage: arith_moves.py CASES ANSWERS     (one answer line per case line)
       arith_moves.py --check           (the model against hand-worked examples)

Case line:  <form> <opcode> <power> <operand>...
  form      L: a ladder instruction record with this file opcode, compiled by the code generator
            (which picks the typed form and inserts DInt/DReal conversions);
            IL: an instruction-list record with this file opcode naming operand 1, completed by the IL
                generator with the accumulator of operand 1's type as operand 2 (power always 1);
            D: the interpreter opcode written directly.
  power     the rung power the instruction runs with (0, 1 or any other word).
  operand   I<int> DInt, R<16 hex digits> DReal (IEEE bits), B<word> Bool, F<word> forced Bool,
            [tok,tok,...] an array of such cells.
Answer line: fault=<#FaultCode> ovf=<#OverFlow word> power=<power after the instruction> <operand>...
  Operands after the run: I<v>c<changed> and R<hex>c<changed> (Rnan for any NaN), B<word>, F<word>.
  Before the run every changed flag is 0, #OverFlow holds 7 and #FaultCode 0; #FaultOnMinor is false
  and there is no ErrorHandler, so a minor fault skips the instruction and the run goes on.
"""
import math
import struct
import sys

DINT_MIN = -2**31
DINT_MAX = 2**31 - 1
OVERFLOW_PRESET = 7


class Fault(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


class Cell:
    def __init__(self, kind, value, forced=False):
        self.kind = kind  # 'I', 'R', 'B'
        self.value = value
        self.forced = forced
        self.changed = 0

    def store(self, value):
        if self.kind == 'B':
            if not self.forced:
                self.value = value & 0xFFFFFFFF
            return
        if self.kind == 'I':
            value = ((value + 2**31) % 2**32) - 2**31
        differs = not (value == self.value)  # a NaN always differs
        if differs:
            self.changed = 1
        self.value = value

    def text(self):
        if self.kind == 'B':
            return ('F' if self.forced else 'B') + str(self.value)
        if self.kind == 'I':
            return 'I%dc%d' % (self.value, self.changed)
        if math.isnan(self.value):
            return 'Rnan' + 'c%d' % self.changed
        return 'R%016xc%d' % (struct.unpack('<Q', struct.pack('<d', self.value))[0], self.changed)


def parse(token):
    if token.startswith('['):
        inner = token[1:-1]
        return [parse(t) for t in inner.split(',')] if inner else []
    kind, body = token[0], token[1:]
    if kind == 'I':
        return Cell('I', int(body))
    if kind == 'R':
        return Cell('R', struct.unpack('<d', struct.pack('<Q', int(body, 16)))[0])
    if kind == 'B':
        return Cell('B', int(body))
    if kind == 'F':
        return Cell('B', int(body), forced=True)
    raise ValueError('bad operand ' + token)


def text(operand):
    if isinstance(operand, list):
        return '[' + ','.join(c.text() for c in operand) + ']'
    return operand.text()


def check_dint(v):
    if v < DINT_MIN or v > DINT_MAX:
        raise Fault(1)
    return v


def to_dint(x):
    """A double as a DInt: truncated towards zero, NaN 0, beyond the range the nearest DInt."""
    if math.isnan(x):
        return 0
    if math.isinf(x):
        return DINT_MAX if x > 0 else DINT_MIN
    return max(DINT_MIN, min(DINT_MAX, math.trunc(x)))


def quotient(a, b):
    q = abs(a) // abs(b)
    return -q if (a < 0) != (b < 0) else q


def dint_op(op, a, b):
    if op == 56:
        return check_dint(a + b)
    if op == 58:
        return check_dint(a - b)
    if op == 60:
        return check_dint(a * b)
    if b == 0:
        raise Fault(1)
    if op == 62:
        return check_dint(quotient(a, b))
    if op == 64:
        return check_dint(a - b * quotient(a, b))
    raise ValueError(op)


def real_op(op, a, b):
    if op == 56:
        return a + b
    if op == 58:
        return a - b
    if op == 60:
        return a * b
    if op == 62:
        if b == 0.0:
            raise Fault(1)
        if math.isnan(b):
            return math.nan
        if math.isnan(a):
            return math.nan
        if math.isinf(a) and math.isinf(b):
            return math.nan
        return a / b
    raise ValueError(op)


class Machine:
    def __init__(self, power):
        self.power = power
        self.fault = 0
        self.ovf = OVERFLOW_PRESET

    def succeed(self):
        self.ovf = 0

    def raise_minor(self, code):
        self.fault = code
        self.ovf = code


def value_of(cell):
    return cell.value


def arithmetic(m, op, a, b, c):
    # The generator: DReal form when an input is a DReal (not for the remainder), inputs converted to the
    # form's type before the instruction, the output converted from it behind the instruction.
    real = op != 64 and (a.kind == 'R' or b.kind == 'R')
    if real:
        x, y = float(a.value) if a.kind == 'I' else a.value, float(b.value) if b.kind == 'I' else b.value
        r = real_op(op, x, y)
        c.store(to_dint(r) if c.kind == 'I' else r)
    else:
        x = to_dint(a.value) if a.kind == 'R' else a.value
        y = to_dint(b.value) if b.kind == 'R' else b.value
        r = dint_op(op, x, y)
        c.store(float(r) if c.kind == 'R' else r)
    m.succeed()


def step(m, op, v):
    v.store(check_dint(v.value + (1 if op == 96 else -1)))
    m.succeed()


def move(m, op, s, d):
    if isinstance(s, list):
        for i in range(min(len(s), len(d))):
            d[i].store(s[i].value)
        return
    if op in (90, 250):
        d.store(float(s.value))
    elif op in (91, 251):
        d.store(to_dint(s.value))
    elif op == 92 or (op == 65 and s.kind == 'R' and d.kind == 'I'):
        d.store(to_dint(s.value))
        m.succeed()
    elif op == 65 and s.kind == 'I' and d.kind == 'R':
        d.store(float(s.value))
    else:
        d.store(s.value)


def to_bcd(m, s, d):
    v = s.value & 0xFFFFFFFF
    if v > 99999999:
        raise Fault(12)
    d.store(int(str(v), 16))
    m.succeed()


def from_bcd(m, s, d):
    digits = '%08x' % (s.value & 0xFFFFFFFF)
    if any(ch not in '0123456789' for ch in digits):
        raise Fault(12)
    d.store(int(digits))
    m.succeed()


def load_store(m, op, x, y):
    """The instruction-list loads and stores: forward ops write operand 2, backward ones operand 1."""
    forward = op in (137, 138, 139, 140, 233, 234, 235)
    src, dst = (x, y) if forward else (y, x)
    if op in (137, 140, 142, 138, 143, 139, 144):
        dst.store(src.value)
    elif op in (233, 145):
        dst.store(1 if src.value == 0 else 0)
    elif op in (234, 237):
        dst.store(-src.value)  # stored modulo 2**32: -(-2**31) wraps to -2**31
    elif op in (235, 238):
        dst.store(src.value * -1.0)
    if forward or op in (237, 238):
        m.power = 1


GATED_ALWAYS = (250, 251)

# The typed forms of the instruction-list loads and stores by the named operand's type.
IL_FORMS = {
    137: {'B': 137, 'I': 138, 'R': 139},  # LD
    142: {'B': 142, 'I': 143, 'R': 144},  # ST
    233: {'B': 233, 'I': 234, 'R': 235},  # LDN
    145: {'B': 145, 'I': 237, 'R': 238},  # STN
}


def run(line):
    words = line.split()
    form, op, power = words[0], int(words[1]), int(words[2])
    operands = [parse(t) for t in words[3:]]
    if form == 'IL':
        op = IL_FORMS[op][operands[0].kind]
    m = Machine(power)
    if power != 0 or (form == 'D' and op in GATED_ALWAYS):
        try:
            if op in (56, 58, 60, 62, 64) and form == 'L':
                arithmetic(m, op, *operands)
            elif op in (56, 57, 58, 59, 60, 61, 62, 63, 64) and form == 'D':
                base = op if op in (56, 58, 60, 62, 64) else op - 1
                arithmetic(m, base, *operands)
            elif op in (96, 97):
                step(m, op, *operands)
            elif op in (65, 66, 67, 68, 69, 90, 91, 92, 250, 251, 252):
                move(m, op, *operands)
            elif op == 98:
                to_bcd(m, *operands)
            elif op == 99:
                from_bcd(m, *operands)
            elif op in (137, 138, 139, 140, 142, 143, 144, 145, 233, 234, 235, 237, 238):
                load_store(m, op, *operands)
            else:
                raise ValueError('no model for opcode %d' % op)
        except Fault as f:
            m.raise_minor(f.code)
    return 'fault=%d ovf=%d power=%d %s' % (m.fault, m.ovf, m.power, ' '.join(text(o) for o in operands))


def bits(x):
    return '%016x' % struct.unpack('<Q', struct.pack('<d', x))[0]


def check():
    examples = [
        ('L 56 1 I2147483647 I1 I5', 'fault=1 ovf=1 power=1 I2147483647c0 I1c0 I5c0'),
        ('L 60 1 I65536 I65536 I5', 'fault=1 ovf=1 power=1 I65536c0 I65536c0 I5c0'),
        ('L 60 1 I46341 I46340 I5', 'fault=0 ovf=0 power=1 I46341c0 I46340c0 I2147441940c1'),
        ('L 62 1 I-7 I2 I0', 'fault=0 ovf=0 power=1 I-7c0 I2c0 I-3c1'),
        ('L 64 1 I-7 I2 I0', 'fault=0 ovf=0 power=1 I-7c0 I2c0 I-1c1'),
        ('L 64 1 I7 I-2 I0', 'fault=0 ovf=0 power=1 I7c0 I-2c0 I1c1'),
        ('L 62 1 I-2147483648 I-1 I9', 'fault=1 ovf=1 power=1 I-2147483648c0 I-1c0 I9c0'),
        ('L 64 1 I-2147483648 I-1 I9', 'fault=0 ovf=0 power=1 I-2147483648c0 I-1c0 I0c1'),
        ('L 97 1 I-2147483648', 'fault=1 ovf=1 power=1 I-2147483648c0'),
        ('L 98 1 I1234 I0', 'fault=0 ovf=0 power=1 I1234c0 I4660c1'),
        ('L 98 1 I-1 I0', 'fault=12 ovf=12 power=1 I-1c0 I0c0'),
        ('L 99 1 I4660 I0', 'fault=0 ovf=0 power=1 I4660c0 I1234c1'),
        ('L 91 1 R%s I0' % bits(-2.7), 'fault=0 ovf=7 power=1 R%sc0 I-2c1' % bits(-2.7)),
        ('D 234 1 I-2147483648 I0', 'fault=0 ovf=7 power=1 I-2147483648c0 I-2147483648c1'),
        ('D 235 1 R%s R%s' % (bits(0.0), bits(0.0)), 'fault=0 ovf=7 power=1 R%sc0 R%sc0' % (bits(0.0), bits(-0.0))),
        ('D 137 1 B2 B0', 'fault=0 ovf=7 power=1 B2 B2'),
        ('D 233 1 B2 B1', 'fault=0 ovf=7 power=1 B2 B0'),
        ('D 142 5 B0 B1', 'fault=0 ovf=7 power=5 B1 B1'),
        ('IL 145 1 R%s R%s' % (bits(1.0), bits(2.0)), 'fault=0 ovf=7 power=1 R%sc1 R%sc0' % (bits(-2.0), bits(2.0))),
        ('D 251 0 R%s I0' % bits(1e10), 'fault=0 ovf=7 power=0 R%sc0 I2147483647c1' % bits(1e10)),
    ]
    return check_examples(run, examples)


def check_examples(run, examples):
    """Runs each (case, answer) example through a model; 1 when one disagrees."""
    bad = 0
    for case, want in examples:
        got = run(case)
        if got != want:
            bad += 1
            print('MISMATCH %s\n  got  %s\n  want %s' % (case, got, want))
    print('%d of %d examples agree' % (len(examples) - bad, len(examples)))
    return 1 if bad else 0


def main(argv, run=run, check=check, usage=__doc__):
    """The command line of a model: its run over a case file, or its --check."""
    if len(argv) == 2 and argv[1] == '--check':
        return check()
    if len(argv) != 3:
        print(usage, file=sys.stderr)
        return 2
    with open(argv[1]) as f:
        cases = [line.strip() for line in f if line.strip()]
    with open(argv[2], 'w') as f:
        for case in cases:
            f.write(run(case) + '\n')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
