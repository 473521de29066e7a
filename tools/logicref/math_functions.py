#!/usr/bin/env python3
"""Reference model of the mathematical function instructions of the logic engine (opcodes 197-232).

Written from the instruction tables with Python's math module, independently of the C++ interpreter.

Usage: math_functions.py CASES ANSWERS     (one answer line per case line)
       math_functions.py --check           (the model against hand-worked examples)

Case and answer lines as in arith_moves.py. Forms:
  D <opcode> <power> a b [c]   the interpreter opcode written directly;
  IL <file opcode> 1 x acc     an instruction-list record naming x, completed by the IL generator: the
                               one-input functions (197-221 odd, 229, 231) write R and take the DReal form
                               (op + 1) for a DReal x; 227 writes I (DInt x) or, as 228, R (DReal x); 225
                               and 223 with a DReal x take the forms 226 and 224 over [x, R, R], 225 with a
                               DInt x is [225, x, I, I]. acc is the accumulator's initial state.

Rules:
  - nothing runs while the power word is 0; the power word is never changed and #OverFlow is never
    cleared;
  - 197-214 take x reduced to fmod(x, 2 pi) (an infinite x reduces to NaN);
  - ln and log10 of 0 are 0.0 without the logarithm;
  - a DReal result is stored, then replaced by 0.0 when the stored value is not finite (both stores mark
    the destination changed when they change it; a NaN always differs);
  - 225 converts b^a to a DInt by truncation, NaN 0, beyond the range the nearest DInt;
  - 226 with a result that is not finite stores 0.0 and raises the minor fault 1 (#OverFlow 1);
  - 227 leaves -2147483648 as it is; 231 forms x * 180 in 32-bit two's complement.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from arith_moves import Fault, Machine, bits, parse, text, to_dint  # noqa: E402
from model_main import check_examples, main  # noqa: E402

TWO_PI = 6.283185307179586
PI = 3.141592653589793


def guarded(function, *args):
    """The C library's value: NaN for a domain error, a signed infinity for an overflow."""
    try:
        return function(*args)
    except ValueError:
        return math.nan
    except OverflowError:
        return math.inf


def reduce(x):
    return guarded(math.fmod, x, TWO_PI)


def c_pow(base, exponent):
    """pow() of C99 for the cases Python's math.pow refuses."""
    try:
        return math.pow(base, exponent)
    except OverflowError:
        odd = exponent == int(exponent) and int(exponent) % 2 == 1
        return -math.inf if base < 0 and odd else math.inf
    except ValueError:
        if base == 0.0:  # 0 to a negative power: a pole
            odd = exponent == int(exponent) and int(exponent) % 2 == 1
            return -math.inf if math.copysign(1.0, base) < 0 and odd else math.inf
        return math.nan


ONE_INPUT = {
    197: lambda x: guarded(math.sin, reduce(x)),
    199: lambda x: guarded(math.cos, reduce(x)),
    201: lambda x: guarded(math.tan, reduce(x)),
    203: lambda x: guarded(math.asin, reduce(x)),
    205: lambda x: guarded(math.acos, reduce(x)),
    207: lambda x: guarded(math.atan, reduce(x)),
    209: lambda x: guarded(math.sinh, reduce(x)),
    211: lambda x: guarded(math.cosh, reduce(x)),
    213: lambda x: guarded(math.tanh, reduce(x)),
    215: lambda x: guarded(math.sqrt, x),
    217: lambda x: 0.0 if x == 0 else guarded(math.log, x),
    219: lambda x: guarded(math.exp, x),
    221: lambda x: 0.0 if x == 0 else guarded(math.log10, x),
    229: lambda x: x * PI / 180.0,
}


def store_finite(cell, value):
    cell.store(value)
    if math.isfinite(cell.value):
        return True
    cell.store(0.0)
    return False


def execute(m, op, ops):
    if 197 <= op <= 222 or op in (229, 230, 232):
        base = op if op % 2 == 1 else op - 1
        if op == 232:
            result = ops[0].value * 180.0 / PI
        else:
            result = ONE_INPUT[base](float(ops[0].value))
        store_finite(ops[1], result)
    elif op == 231:
        product = ((ops[0].value * 180 + 2**31) % 2**32) - 2**31
        store_finite(ops[1], product / PI)
    elif op == 228:
        store_finite(ops[1], abs(ops[0].value))
    elif op == 227:
        v = ops[0].value
        ops[1].store(v if v >= 0 or v == -2**31 else -v)  # the one value without a positive DInt stays
    elif op in (223, 224):
        store_finite(ops[2], math.atan2(float(ops[0].value), float(ops[1].value)))
    elif op == 225:
        ops[2].store(to_dint(c_pow(float(ops[1].value), float(ops[0].value))))
    elif op == 226:
        if not store_finite(ops[2], c_pow(ops[1].value, ops[0].value)):
            raise Fault(1)
    else:
        raise ValueError('no model for opcode %d' % op)


def il_form(op, ops):
    """The interpreter opcode and operand list that the IL generator makes of a record."""
    x, acc = ops
    real = x.kind == 'R'
    if op in (225, 223):
        if real:
            return op + 1, [x, acc, acc]
        return op, [x, acc, acc]
    if op == 227:
        return (228 if real else 227), [x, acc]
    return (op + 1 if real else op), [x, acc]


def run(line):
    words = line.split()
    form, op, power = words[0], int(words[1]), int(words[2])
    operands = [parse(t) for t in words[3:]]
    ops = operands
    if form == 'IL':
        op, ops = il_form(op, operands)
    m = Machine(power)
    if power != 0:
        try:
            execute(m, op, ops)
        except Fault as f:
            m.raise_minor(f.code)
    return 'fault=%d ovf=%d power=%d %s' % (m.fault, m.ovf, m.power, ' '.join(text(o) for o in operands))


def check():
    r = lambda x: 'R' + bits(x)  # noqa: E731
    examples = [
        ('D 208 1 %s %s' % (r(10.0), r(0.0)), 'fault=0 ovf=7 power=1 %sc0 %sc1' % (r(10.0), r(1.307972410734653))),
        ('D 204 1 %s %s' % (r(7.0), r(0.0)), 'fault=0 ovf=7 power=1 %sc0 %sc1' % (r(7.0), r(0.7992232287855894))),
        ('D 210 1 %s %s' % (r(-7.0), r(0.0)),
         'fault=0 ovf=7 power=1 %sc0 %sc1' % (r(-7.0), r(-0.7797972188396183))),
        ('D 224 1 %s %s %s' % (r(1.0), r(-1.0), r(0.0)),
         'fault=0 ovf=7 power=1 %sc0 %sc0 %sc1' % (r(1.0), r(-1.0), r(2.356194490192345))),
        ('D 225 1 I10 I2 I0', 'fault=0 ovf=7 power=1 I10c0 I2c0 I1024c1'),
        ('D 226 1 %s %s %s' % (r(400.0), r(10.0), r(0.0)),
         'fault=1 ovf=1 power=1 %sc0 %sc0 %sc1' % (r(400.0), r(10.0), r(0.0))),
        ('D 216 1 %s %s' % (r(-4.0), r(0.0)), 'fault=0 ovf=7 power=1 %sc0 %sc1' % (r(-4.0), r(0.0))),
        ('D 227 1 I-2147483648 I0', 'fault=0 ovf=7 power=1 I-2147483648c0 I-2147483648c1'),
        ('D 227 1 I-5 I0', 'fault=0 ovf=7 power=1 I-5c0 I5c1'),
        ('D 198 0 %s %s' % (r(1.0), r(3.0)), 'fault=0 ovf=7 power=0 %sc0 %sc0' % (r(1.0), r(3.0))),
    ]
    return check_examples(run, examples)


if __name__ == '__main__':
    sys.exit(main(sys.argv, run, check, __doc__))
