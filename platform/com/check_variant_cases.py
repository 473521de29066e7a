#!/usr/bin/env python3
"""Works out every row of variant_cases.txt again from the Automation coercion rules, with Python's
exact arithmetic (fractions of the doubles' exact values, round half to even) and its calendar, and
fails on any row whose expected value differs. Independent of the C++ conversions it checks."""

import argparse
import datetime
import math
import re
import struct
import sys
from fractions import Fraction
from pathlib import Path

INT_RANGES = {
    "I1": (-2**7, 2**7 - 1), "UI1": (0, 2**8 - 1), "I2": (-2**15, 2**15 - 1), "UI2": (0, 2**16 - 1),
    "I4": (-2**31, 2**31 - 1), "INT": (-2**31, 2**31 - 1), "UI4": (0, 2**32 - 1), "UINT": (0, 2**32 - 1),
    "I8": (-2**63, 2**63 - 1), "UI8": (0, 2**64 - 1),
}
DECIMAL_MAX = 2**96 - 1
DECIMAL_MAX_SCALE = 28
DAY0 = datetime.datetime(1899, 12, 30)
DATE_BELOW, DATE_LIMIT = -657435, 2958466


class Fail(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


def f32(x):
    """A double narrowed to a float, as its value; Fail on a finite value beyond the range."""
    try:
        narrow = struct.unpack("f", struct.pack("f", x))[0]
    except OverflowError:
        raise Fail("!OVERFLOW")
    if math.isinf(narrow) and not math.isinf(x):
        raise Fail("!OVERFLOW")
    return narrow


def round_even(q):
    """A Fraction rounded to an integer, half to even (Python's round does exactly that)."""
    return round(q)


def read(vt, literal):
    """The source value: ('int', n) | ('real', float) | ('cy', Fraction) | ('dec', Fraction)
    | ('bool', n) | ('text', s) | ('empty',) | ('null',) | ('error', n)."""
    if vt == "BSTR":
        return ("text", literal)
    if vt in ("R8", "DATE"):
        return ("real", float(literal))
    if vt == "R4":
        return ("real", f32(float(literal)))
    if vt == "CY":
        return ("cy", Fraction(literal))
    if vt == "DECIMAL":
        return ("dec", Fraction(literal))
    if vt == "BOOL":
        return ("bool", int(literal))
    if vt == "EMPTY":
        return ("empty",)
    if vt == "NULL":
        return ("null",)
    if vt == "ERROR":
        return ("error", int(literal))
    return ("int", int(literal))


NUMBER_TEXT = re.compile(r"^[ \t]*([+-]?)(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?[ \t]*$")
RADIX_TEXT = re.compile(r"^[ \t]*([+-]?)&([hHoO])([0-9A-Za-z]+)[ \t]*$")


def number_of_text(text):
    m = RADIX_TEXT.match(text)
    if m:
        base = 16 if m.group(2) in "hH" else 8
        try:
            value = int(m.group(3), base)
        except ValueError:
            raise Fail("!TYPEMISMATCH")
        if value > 2**64 - 1:
            raise Fail("!OVERFLOW")
        return ("int", -value if m.group(1) == "-" else value)
    m = NUMBER_TEXT.match(text)
    if not m:
        raise Fail("!TYPEMISMATCH")
    body = m.group(2) + (m.group(3) or "")
    if "." not in body and not m.group(3):
        value = int(body)
        return ("int", -value if m.group(1) == "-" else value)
    value = float(body)  # correctly rounded, like the C++ side
    if math.isinf(value):
        raise Fail("!OVERFLOW")
    return ("real", -value if m.group(1) == "-" else value)


def fit_decimal(q, scale):
    """The decimal of the exact value q written with `scale` decimals: rounded half to even to the
    most decimals, at most 28, at which its magnitude fits 96 bits."""
    for s in range(min(max(scale, 0), DECIMAL_MAX_SCALE), -1, -1):
        m = round(q * 10**s)
        if abs(m) <= DECIMAL_MAX:
            return Fraction(m, 10**s)
    raise Fail("!OVERFLOW")


def decimal_of_text(text):
    """A number text taken with all its digits (the written decimals count, minus the exponent)."""
    m = NUMBER_TEXT.match(text)
    if not m or RADIX_TEXT.match(text) or ("." not in m.group(2) and not m.group(3)):
        return None  # integers as the other kinds take them
    mantissa, power = m.group(2), int((m.group(3) or "e0")[1:])
    # Past a million the exponent pushes every digit out, or past the range, just as well.
    power = max(-10**6, min(power, 10**6))
    decimals = len(mantissa.split(".")[1]) if "." in mantissa else 0
    q = Fraction(mantissa) * Fraction(10) ** power
    return fit_decimal(-q if m.group(1) == "-" else q, decimals - power)


def decimal_of_real(x, digits):
    """A real through its `digits` significant digits."""
    if math.isnan(x) or math.isinf(x):
        raise Fail("!OVERFLOW")
    text = ("%." + str(digits - 1) + "E") % x
    mantissa, power = text.split("E")
    return fit_decimal(Fraction(text), digits - 1 - int(power))


def decimal_text(q):
    s = next(s for s in range(DECIMAL_MAX_SCALE + 1) if (q * 10**s).denominator == 1)
    digits = str(abs(int(q * 10**s))).rjust(s + 1, "0")
    whole, fraction = digits[:len(digits) - s], digits[len(digits) - s:].rstrip("0")
    return ("-" if q < 0 else "") + whole + ("." + fraction if fraction else "")


def exact(value):
    """A numeric value as a Fraction, or a float for NaN and infinities."""
    kind = value[0]
    if kind in ("int", "bool"):
        return Fraction(value[1])
    if kind in ("cy", "dec"):
        return value[1]
    if kind == "empty":
        return Fraction(0)
    x = value[1]
    return x if math.isinf(x) or math.isnan(x) else Fraction(x)


def parse_time(text):
    m = re.match(r"^(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?[ \t]*(?:([AaPp])[Mm])?$", text)
    if not m:
        raise Fail("!TYPEMISMATCH")
    h, mi, s = int(m.group(1)), int(m.group(2)), int(m.group(3) or 0)
    if m.group(4):
        if not 1 <= h <= 12:
            raise Fail("!TYPEMISMATCH")
        h = h % 12 + (12 if m.group(4) in "Pp" else 0)
    if h > 23 or mi > 59 or s > 59:
        raise Fail("!TYPEMISMATCH")
    return h, mi, s


def date_of(y, mo, d, h, mi, s):
    try:
        day = datetime.date(y, mo, d)
    except ValueError:
        raise Fail("!TYPEMISMATCH")
    days = (day - DAY0.date()).days
    t = (h * 3600 + mi * 60 + s) / 86400
    return days + t if days >= 0 else days - t


def date_of_text(text):
    text = text.strip(" \t")
    m = re.match(r"^(\d{1,2})/(\d{1,2})/(\d{1,4})(?:[ \t]+(.*))?$", text) or None
    iso = re.match(r"^(\d{1,4})-(\d{1,2})-(\d{1,2})(?:[ \t]+(.*))?$", text)
    if m or iso:
        if m:
            mo, d, y = int(m.group(1)), int(m.group(2)), int(m.group(3))
            rest = m.group(4)
        else:
            y, mo, d = int(iso.group(1)), int(iso.group(2)), int(iso.group(3))
            rest = iso.group(4)
        if y < 100:
            raise Fail("!TYPEMISMATCH")
        h = mi = s = 0
        if rest:
            h, mi, s = parse_time(rest)
        return date_of(y, mo, d, h, mi, s)
    h, mi, s = parse_time(text)
    return (h * 3600 + mi * 60 + s) / 86400


def split_date(x):
    if math.isnan(x) or math.isinf(x) or not DATE_BELOW < x < DATE_LIMIT:
        raise Fail("!OVERFLOW")
    days = int(x)  # toward zero
    seconds = int(Fraction(abs(x - days)) * 86400 + Fraction(1, 2))  # nearest second (ties up)
    if seconds >= 86400:
        seconds -= 86400
        days += 1
    if days >= DATE_LIMIT:
        raise Fail("!OVERFLOW")
    return days, seconds


def date_text(x):
    days, seconds = split_date(x)
    parts = []
    if days != 0:
        day = DAY0.date() + datetime.timedelta(days=days)
        parts.append(f"{day.month}/{day.day}/{day.year}")
    if days == 0 or seconds != 0:
        h, mi, s = seconds // 3600, seconds // 60 % 60, seconds % 60
        parts.append(f"{(h % 12) or 12}:{mi:02}:{s:02} {'AM' if h < 12 else 'PM'}")
    return " ".join(parts)


def real_text(x, digits):
    text = ("%." + str(digits) + "G") % x
    return text


def currency_text(q):
    units = q * 10000
    assert units.denominator == 1
    n = int(units)
    whole, frac = divmod(abs(n), 10000)
    text = str(whole) + (("." + f"{frac:04}".rstrip("0")) if frac else "")
    return ("-" if n < 0 else "") + text


def convert(src_vt, value, dst_vt):
    if dst_vt == "VARIANT":
        raise Fail("!BADVARTYPE")
    kind = value[0]
    if kind == "null" or dst_vt == "NULL":
        if kind == "null" and dst_vt == "NULL":
            return "null"
        raise Fail("!TYPEMISMATCH")
    if kind == "error" or dst_vt == "ERROR":
        if kind == "error" and dst_vt == "ERROR":
            return value[1]
        raise Fail("!TYPEMISMATCH")
    if dst_vt == "BSTR":
        if kind == "text":
            return '"' + value[1] + '"'
        if kind == "empty":
            return '""'
        if kind == "bool":
            return '"True"' if value[1] else '"False"'
        if src_vt == "DATE":
            return '"' + date_text(value[1]) + '"'
        if src_vt == "R8":
            return '"' + real_text(value[1], 15) + '"'
        if src_vt == "R4":
            return '"' + real_text(value[1], 7) + '"'
        if kind == "cy":
            return '"' + currency_text(value[1]) + '"'
        if kind == "dec":
            return '"' + decimal_text(value[1]) + '"'
        return '"' + str(value[1]) + '"'
    if kind == "text":
        if dst_vt == "DATE":
            return date_of_text(value[1])
        if dst_vt == "BOOL" and value[1].strip(" \t").lower() in ("true", "false"):
            return -1 if value[1].strip(" \t").lower() == "true" else 0
        if dst_vt == "DECIMAL":
            q = decimal_of_text(value[1])
            if q is not None:
                return q
        value = number_of_text(value[1])
        kind = value[0]
    if dst_vt == "DECIMAL":
        if kind == "real":
            return decimal_of_real(value[1], 7 if src_vt == "R4" else 15)
        q = exact(value)
        if abs(q) > DECIMAL_MAX:
            raise Fail("!OVERFLOW")
        return q
    q = exact(value)
    if dst_vt == "BOOL":
        return 0 if q == 0 else -1
    if dst_vt in INT_RANGES:
        lo, hi = INT_RANGES[dst_vt]
        if kind == "bool" and q != 0 and lo == 0:
            return hi
        if isinstance(q, float):
            raise Fail("!OVERFLOW")
        n = round_even(q)
        if not lo <= n <= hi:
            raise Fail("!OVERFLOW")
        return n
    real = q if isinstance(q, float) else float(q)
    if dst_vt == "R8":
        return real
    if dst_vt == "R4":
        return f32(real)
    if dst_vt == "DATE":
        if math.isnan(real) or not DATE_BELOW < real < DATE_LIMIT:
            raise Fail("!OVERFLOW")
        return real
    if dst_vt == "CY":
        if isinstance(q, float):
            raise Fail("!OVERFLOW")
        n = round_even(q * 10000)
        if not -2**63 <= n <= 2**63 - 1:
            raise Fail("!OVERFLOW")
        return Fraction(n, 10000)
    if dst_vt == "EMPTY":
        return None
    raise AssertionError("no rule for " + dst_vt)


def tokens(line):
    out = []
    i = 0
    while i < len(line):
        if line[i] in " \t":
            i += 1
        elif line[i] == '"':
            j, text = i + 1, ""
            while line[j] != '"':
                if line[j] == "\\":
                    j += 1
                text += line[j]
                j += 1
            out.append(('"', text))
            i = j + 1
        else:
            j = i
            while j < len(line) and line[j] not in " \t":
                j += 1
            out.append(("", line[i:j]))
            i = j
    return out


def agrees(dst_vt, got, expected):
    if expected.startswith("!"):
        return got == expected
    if isinstance(got, str) and got.startswith("!"):
        return False
    if dst_vt == "BSTR":
        return got == expected
    if dst_vt in ("R8", "R4"):
        want = float(expected) if dst_vt == "R8" else f32(float(expected))
        return (math.isnan(got) and math.isnan(want)) or got == want
    if dst_vt == "DATE":
        return abs(got - float(expected)) <= 1e-8
    if dst_vt in ("CY", "DECIMAL"):
        return got == Fraction(expected)
    if dst_vt in ("EMPTY", "NULL"):
        return True
    return got == int(expected)


def main(path):
    failures = rows = 0
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        line = line.rstrip("\n")
        if not line or line.startswith("#"):
            continue
        (_, src_vt), (q1, src), (_, arrow), (_, dst_vt), (q2, expected) = tokens(line)
        assert arrow == "->", line
        if q2:
            expected = '"' + expected + '"'
        rows += 1
        try:
            got = convert(src_vt, read(src_vt, src), dst_vt)
        except Fail as fail:
            got = fail.code
        if not agrees(dst_vt, got, expected):
            failures += 1
            print(f"{path}:{number}: {line}\n  the rules give {got!r}")
    print(f"{rows} rows, {failures} disagree")
    return 1 if failures else 0


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("table", nargs="?", default=str(Path(__file__).with_name("variant_cases.txt")),
                        help="the table of conversions (default: variant_cases.txt beside this script)")
    sys.exit(main(parser.parse_args().table))
