#!/usr/bin/env python3
"""Reference model of the date and time instructions of the logic engine (opcodes 130-133).

Written from the instruction tables with Python's datetime calendar, independently of the C++
interpreter and of the platform's calendar conversions.

Usage: date_time.py CASES ANSWERS     (one answer line per case line)
       date_time.py --check           (the model against hand-worked examples)

Case and answer lines as in arith_moves.py, with two more operand kinds:
  C[I<yr>,I<mo>,I<day>,I<hr>,I<min>,I<sec>,I<ms>]  a DateTime
  T[I<day>,I<hr>,I<min>,I<sec>,I<ms>]              a Time
Forms: L 56|58 <power> a b c, an addition or subtraction record compiled by the code generator (56: 130
when an input is a DateTime, that input moved first; else 132 when an input is a Time; 58: 131 or 133
with the operands as given); D 130..133 <power> a b c, the interpreter opcode written directly.

Rules:
  - total(t) = MS + 1000 SEC + 60000 MIN + 3600000 HR + 86400000 DAY in double precision (summed in this
    order), truncated to an integer; a millisecond count splits into DAY, HR, MIN, SEC, MS by truncating
    division, each field with the count's sign, each stored as 32 bits;
  - 130 / 131 with a Time: c takes a's fields cut to 16 bits (unsigned), is normalised, then becomes that
    date plus / minus total(b) ms; 131 with a DateTime: a and b are normalised in place, c := split(a - b);
  - 132 / 133: c := split(total(a) +- total(b));
  - a date whose year is outside 1601..30827 (the operands after normalisation, or the result) leaves c
    unchanged; so do operands of other types than these;
  - nothing runs while the power word is 0; no fault, #OverFlow unchanged.
Normalisation (DateTime): milliseconds, seconds, minutes, hours carried by floor division, the month
brought into 1..12 by whole years, then the day into its month by walking the calendar.
"""
import datetime
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from arith_moves import Cell, Machine  # noqa: E402
from model_main import check_examples, main  # noqa: E402

MS_PER_DAY = 86400000
DAYS_PER_400_YEARS = 146097  # the Gregorian calendar repeats every 400 years
FIRST_YEAR, LAST_YEAR = 1601, 30827


class Composite:
    def __init__(self, kind, cells):
        self.kind = kind  # 'C' DateTime, 'T' Time
        self.cells = cells

    def fields(self):
        return [c.value for c in self.cells]

    def store(self, fields):
        for cell, value in zip(self.cells, fields):
            cell.store(value)

    def text(self):
        return self.kind + '[' + ','.join(c.text() for c in self.cells) + ']'


def parse(token):
    if token[0] in 'CT':
        return Composite(token[0], [Cell('I', int(t[1:])) for t in token[2:-1].split(',')])
    if token[0] == 'I':
        return Cell('I', int(token[1:]))
    raise ValueError('bad operand ' + token)


def wrap32(v):
    return ((v + 2**31) % 2**32) - 2**31


# ---- The calendar: day numbers of any year, through datetime.date's proleptic Gregorian calendar ----

def day_number(year, month, day):
    """Days since 0001-01-01 of the day `day` (any integer) counted from the 1st of a valid month."""
    cycles = (year - 2000) // 400
    first = datetime.date(year - 400 * cycles, month, 1).toordinal()
    return first + cycles * DAYS_PER_400_YEARS + day - 1


def date_of(number):
    """(year, month, day) of a day number."""
    base = datetime.date(2000, 1, 1).toordinal()
    cycles = (number - base) // DAYS_PER_400_YEARS
    d = datetime.date.fromordinal(number - cycles * DAYS_PER_400_YEARS)
    return d.year + 400 * cycles, d.month, d.day


def normalise(f):
    year, month, day, hour, minute, second, ms = f
    second, ms = second + ms // 1000, ms % 1000
    minute, second = minute + second // 60, second % 60
    hour, minute = hour + minute // 60, minute % 60
    day, hour = day + hour // 24, hour % 24
    year, month = year + (month - 1) // 12, (month - 1) % 12 + 1
    year, month, day = date_of(day_number(year, month, day))
    return [wrap32(v) for v in (year, month, day, hour, minute, second, ms)]


def to_ms(f):
    """Milliseconds since 1601-01-01 of normalised fields; None outside the years 1601..30827."""
    if not FIRST_YEAR <= f[0] <= LAST_YEAR:
        return None
    days = day_number(f[0], f[1], f[2]) - datetime.date(1601, 1, 1).toordinal()
    return days * MS_PER_DAY + f[3] * 3600000 + f[4] * 60000 + f[5] * 1000 + f[6]


def from_ms(ms):
    if ms < 0:
        return None
    days, rest = divmod(ms, MS_PER_DAY)
    year, month, day = date_of(datetime.date(1601, 1, 1).toordinal() + days)
    if year > LAST_YEAR:
        return None
    return [year, month, day, rest // 3600000, rest // 60000 % 60, rest // 1000 % 60, rest % 1000]


def total(t):
    day, hour, minute, second, ms = (float(v) for v in t)
    return math.trunc(ms + 1000.0 * second + 60000.0 * minute + 3600000.0 * hour + 86400000.0 * day)


def split(m):
    def tdiv(a, b):
        q = abs(a) // b
        return -q if a < 0 else q
    day = tdiv(m, MS_PER_DAY)
    r = m - day * MS_PER_DAY
    hour = tdiv(r, 3600000)
    r -= hour * 3600000
    minute = tdiv(r, 60000)
    r -= minute * 60000
    second = tdiv(r, 1000)
    return [wrap32(v) for v in (day, hour, minute, second, r - second * 1000)]


def kinds(*ops):
    return ''.join(o.kind if isinstance(o, Composite) else 'I' for o in ops)


def shift_date(a, b, c, sign):
    copied = [v & 0xFFFF for v in a.fields()]
    normalised = normalise(copied)
    start = to_ms(normalised)
    if start is None:
        return
    result = from_ms(start + sign * total(b.fields()))
    if result is None:
        return
    c.store(copied)
    c.store(normalised)
    c.store(result)


def execute(op, a, b, c):
    k = kinds(a, b, c)
    if op == 130 and k == 'CTC':
        shift_date(a, b, c, 1)
    elif op == 131 and k == 'CTC':
        shift_date(a, b, c, -1)
    elif op == 131 and k == 'CCT':
        a.store(normalise(a.fields()))
        b.store(normalise(b.fields()))
        x, y = to_ms(a.fields()), to_ms(b.fields())
        if x is not None and y is not None:
            c.store(split(x - y))
    elif op in (132, 133) and k == 'TTT':
        c.store(split(total(a.fields()) + (1 if op == 132 else -1) * total(b.fields())))


def generated(op, a, b, c):
    """The interpreter opcode and operands of an addition (56) or subtraction (58) record."""
    k = kinds(a, b)
    if 'C' in k:
        if op == 56 and k[0] != 'C':
            a, b = b, a
        return (130 if op == 56 else 131), a, b, c
    if 'T' in k:
        return (132 if op == 56 else 133), a, b, c
    raise ValueError('no model for these operands')


def run(line):
    words = line.split()
    form, op, power = words[0], int(words[1]), int(words[2])
    operands = [parse(t) for t in words[3:]]
    m = Machine(power)
    if power != 0:
        if form == 'L':
            execute(*generated(op, *operands))
        else:
            execute(op, *operands)
    return 'fault=%d ovf=%d power=%d %s' % (m.fault, m.ovf, m.power, ' '.join(o.text() for o in operands))


def dt(*f):
    return 'C[' + ','.join('I%d' % v for v in f) + ']'


def tm(*f):
    return 'T[' + ','.join('I%d' % v for v in f) + ']'


def changed(token, flags):
    """A case operand as the answer shows it, with the members' changed flags."""
    cells = token[2:-1].split(',')
    return token[:2] + ','.join('%sc%s' % (c, flag) for c, flag in zip(cells, flags)) + ']'


def check():
    examples = [
        # The leap day, and the day after February in a common year.
        ('L 56 1 %s %s %s' % (dt(2016, 2, 28, 23, 30, 0, 0), tm(0, 1, 0, 0, 0), dt(0, 0, 0, 0, 0, 0, 0)),
         'fault=0 ovf=7 power=1 %s %s %s' % (changed(dt(2016, 2, 28, 23, 30, 0, 0), '0000000'),
                                             changed(tm(0, 1, 0, 0, 0), '00000'),
                                             changed(dt(2016, 2, 29, 0, 30, 0, 0), '1111100'))),
        ('L 56 1 %s %s %s' % (tm(0, 1, 0, 0, 0), dt(2015, 2, 28, 23, 30, 0, 0), dt(2015, 2, 28, 23, 30, 0, 0)),
         'fault=0 ovf=7 power=1 %s %s %s' % (changed(tm(0, 1, 0, 0, 0), '00000'),
                                             changed(dt(2015, 2, 28, 23, 30, 0, 0), '0000000'),
                                             changed(dt(2015, 3, 1, 0, 30, 0, 0), '0111000'))),
        # Back by one day and one millisecond.
        ('D 131 1 %s %s %s' % (dt(2020, 3, 1, 0, 0, 0, 0), tm(1, 0, 0, 0, 1), dt(2020, 3, 1, 0, 0, 0, 0)),
         'fault=0 ovf=7 power=1 %s %s %s' % (changed(dt(2020, 3, 1, 0, 0, 0, 0), '0000000'),
                                             changed(tm(1, 0, 0, 0, 1), '00000'),
                                             changed(dt(2020, 2, 28, 23, 59, 59, 999), '0111111'))),
        # Two dates: every field carries the sign; a is normalised in place.
        ('D 131 1 %s %s %s' % (dt(2020, 1, 1, 0, 0, 0, 0), dt(2020, 1, 2, 0, 0, 0, 500), tm(0, 0, 0, 0, 0)),
         'fault=0 ovf=7 power=1 %s %s %s' % (changed(dt(2020, 1, 1, 0, 0, 0, 0), '0000000'),
                                             changed(dt(2020, 1, 2, 0, 0, 0, 500), '0000000'),
                                             changed(tm(-1, 0, 0, 0, -500), '10001'))),
        ('D 131 1 %s %s %s' % (dt(2020, 1, 1, 0, 75, 0, 0), dt(2020, 1, 1, 0, 0, 0, 0), tm(0, 0, 0, 0, 0)),
         'fault=0 ovf=7 power=1 %s %s %s' % (changed(dt(2020, 1, 1, 1, 15, 0, 0), '0001100'),
                                             changed(dt(2020, 1, 1, 0, 0, 0, 0), '0000000'),
                                             changed(tm(0, 1, 15, 0, 0), '01100'))),
        ('D 132 1 %s %s %s' % (tm(0, 23, 59, 59, 999), tm(0, 0, 0, 0, 1), tm(0, 0, 0, 0, 0)),
         'fault=0 ovf=7 power=1 %s %s %s' % (changed(tm(0, 23, 59, 59, 999), '00000'),
                                             changed(tm(0, 0, 0, 0, 1), '00000'),
                                             changed(tm(1, 0, 0, 0, 0), '10000'))),
        ('D 133 1 %s %s %s' % (tm(0, 1, 0, 0, 0), tm(0, 2, 0, 0, 0), tm(0, 0, 0, 0, 0)),
         'fault=0 ovf=7 power=1 %s %s %s' % (changed(tm(0, 1, 0, 0, 0), '00000'),
                                             changed(tm(0, 2, 0, 0, 0), '00000'),
                                             changed(tm(0, -1, 0, 0, 0), '01000'))),
        # Below 1601: c stays as it was.
        ('D 131 1 %s %s %s' % (dt(1601, 1, 1, 0, 0, 0, 0), tm(0, 0, 0, 0, 1), dt(5, 5, 5, 5, 5, 5, 5)),
         'fault=0 ovf=7 power=1 %s %s %s' % (changed(dt(1601, 1, 1, 0, 0, 0, 0), '0000000'),
                                             changed(tm(0, 0, 0, 0, 1), '00000'),
                                             changed(dt(5, 5, 5, 5, 5, 5, 5), '0000000'))),
    ]
    return check_examples(run, examples)


if __name__ == '__main__':
    sys.exit(main(sys.argv, run, check, __doc__))
