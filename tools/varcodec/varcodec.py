#!/usr/bin/env python3
"""Value encodings of the control runtime's variables, written from the format tables of the design
(not from the C++ code), so that the C++ readers and writers can be checked against an independent
encoder.

Usage: varcodec.py CASES OUT
CASES holds one case per line; OUT receives one answer line per case, in order: the encoded bytes in
lower-case hex (an empty line for no bytes), or for the normalisation cases the fields in decimal.

Case grammar (tokens separated by blanks; integers in decimal, doubles as 16 hex digits of their bits,
texts as UTF-16 code units in hex separated by commas, '-' for the empty text):

  value bool W                         value stream of a Bool (the 32-bit word)
  value dint V
  value dreal BITS
  value string MAX TEXT
  value timer PT ET Q TI
  value counter PV CV R UP QU QD Q
  value datetime YR MO DAY HR MIN SEC MS
  value time DAY HR MIN SEC MS
  value sfcstep X DAY HR MIN SEC MS
  value structure COUNT                 value stream form: the member count alone
  record structure COUNT ID...          variable-record form: the count and the member ids
  value boolarray V...                  every element in index order
  value dintarray V...
  value drealarray BITS...
  force F...                            force shorts of a record (65535 = not forced)
  descriptor ID TYPE DIM1 DIM2          the 12-byte IPC variable descriptor
  retentive FILL ITEM...                retentive image of the items placed one after the other from
                                        offset 0 over an image pre-filled with the byte FILL (hex);
                                        the answer is the image up to the end of the last slot.
      ITEM: bool:V:FORCED  dint:V  dreal:BITS  string:MAX:TEXT
            boolarray:V/F,V/F,...  (or boolarray:- for an empty array)
            timer:PT:ET:Q:TI  counter:PV:CV:R:UP:QU:QD:Q  datetime:7 fields  time:5 fields
            sfcstep:X:DAY:HR:MIN:SEC:MS
  datetime_norm YR MO DAY HR MIN SEC MS   a DateTime brought into range (Python's datetime)
  time_norm DAY HR MIN SEC MS              a duration brought into range
"""

import argparse
import datetime
import struct
import sys

# Bytes 0x81 0x8D 0x8F 0x90 0x9D have no character in Windows-1252; the panel maps them to the code
# points of the same value.
_UNDEFINED_1252 = {0x81, 0x8D, 0x8F, 0x90, 0x9D}


def cp1252_byte(unit):
    if 0xD800 <= unit <= 0xDFFF:
        return ord('?')
    if unit in _UNDEFINED_1252:
        return unit
    try:
        b = chr(unit).encode('cp1252')
    except UnicodeEncodeError:
        return ord('?')
    return b[0]


def parse_text(token):
    if token == '-':
        return []
    return [int(u, 16) for u in token.split(',')]


def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def i32(v):
    return struct.pack('<i', v)


def dbl_bits(bits_hex):
    return int(bits_hex, 16).to_bytes(8, 'little')


# ---- value streams ---------------------------------------------------------------------------------------
# Bool: one 32-bit word. DInt: 4 bytes. DReal: 8 bytes. String: the maximum length as 4 bytes, then the text
# as a stream string (a 32-bit count of characters, then one 8-bit code-page byte per character).
# Composite types: their members in member order, each in its scalar form.

def string_stream(max_length, units):
    return u32(max_length) + u32(len(units)) + bytes(cp1252_byte(u) for u in units)


def value_case(kind, args):
    if kind == 'bool':
        return u32(int(args[0]))
    if kind == 'dint':
        return i32(int(args[0]))
    if kind == 'dreal':
        return dbl_bits(args[0])
    if kind == 'string':
        return string_stream(int(args[0]), parse_text(args[1]))
    if kind == 'timer':
        pt, et, q, ti = (int(a) for a in args)
        return i32(pt) + i32(et) + u32(q) + u32(ti)
    if kind == 'counter':
        pv, cv, *bools = (int(a) for a in args)
        return i32(pv) + i32(cv) + b''.join(u32(b) for b in bools)
    if kind in ('datetime', 'time'):
        return b''.join(i32(int(a)) for a in args)
    if kind == 'sfcstep':
        x, *t = (int(a) for a in args)
        return u32(x) + b''.join(i32(v) for v in t)
    if kind == 'structure':
        return u32(int(args[0]))
    if kind == 'boolarray':
        return b''.join(u32(int(a)) for a in args)
    if kind == 'dintarray':
        return b''.join(i32(int(a)) for a in args)
    if kind == 'drealarray':
        return b''.join(dbl_bits(a) for a in args)
    raise ValueError('unknown value kind ' + kind)


# ---- retentive image -------------------------------------------------------------------------------------
# Slots, one after the other:
#   Bool        2 bits of a shared 32-bit word (value bit = mask, forced bit = mask x 2, masks 1, 4, 16, ...);
#               up to 16 consecutive Bools share a word; a new word starts when the word is full, when there
#               is none, or when another variable was placed after it. Other bits of the word are kept.
#   DInt        4 bytes.  DReal 8 bytes.
#   Bool array  ((n - 1) / 16 + 1) words (at least one), always starting a word of its own.
#   Timer       PT, ET, then one word with Q (bits 0-1) and TI (bits 2-3).
#   Counter     PV, CV, then one word with R, UP, QU, QD, Q (bits 0-1, 2-3, 4-5, 6-7, 8-9).
#   DateTime    7 x 4 bytes.  Time 5 x 4 bytes.
#   SFC step    one word with X (bits 0-1), then T's five members: 24 bytes.
#   String      maximum-length bytes padded to a multiple of 4: the low byte of each character, a shorter
#               text ending with a 0 byte (the bytes after it keep what they held). No maximum: no bytes.

class Image:
    def __init__(self, fill):
        self.data = bytearray([fill] * 4096)
        self.end = 0
        self.word = None      # offset of the open Bool word, or None
        self.used = 0         # Bools in the open word

    def take(self, n):
        at = self.end
        self.end += n
        self.word = None
        return at

    def put(self, at, raw):
        self.data[at:at + len(raw)] = raw

    def set_bits(self, word_at, bit, value, forced):
        w = struct.unpack_from('<I', self.data, word_at)[0]
        w = (w | (1 << bit)) if value else (w & ~(1 << bit))
        w = (w | (2 << bit)) if forced else (w & ~(2 << bit))
        self.put(word_at, struct.pack('<I', w & 0xFFFFFFFF))

    def bool(self, value, forced):
        if self.word is None or self.used == 16:
            at = self.end
            self.end += 4
            self.word = at
            self.used = 0
        self.set_bits(self.word, 2 * self.used, value, forced)
        self.used += 1

    def bool_group(self, pairs, words):
        at = self.take(4 * words)
        for i, (value, forced) in enumerate(pairs):
            self.set_bits(at + 4 * (i // 16), 2 * (i % 16), value, forced)


def retentive_case(fill, items):
    img = Image(fill)
    for item in items:
        kind, *f = item.split(':')
        if kind == 'bool':
            img.bool(int(f[0]) != 0, int(f[1]) != 0)
        elif kind == 'dint':
            img.put(img.take(4), i32(int(f[0])))
        elif kind == 'dreal':
            img.put(img.take(8), dbl_bits(f[0]))
        elif kind == 'boolarray':
            pairs = [] if f[0] == '-' else [tuple(int(x) for x in p.split('/')) for p in f[0].split(',')]
            words = max(1, (len(pairs) - 1) // 16 + 1) if pairs else 1
            img.bool_group(pairs, words)
        elif kind == 'timer':
            pt, et, q, ti = (int(x) for x in f)
            at = img.take(12)
            img.put(at, i32(pt) + i32(et))
            img.set_bits(at + 8, 0, q, 0)
            img.set_bits(at + 8, 2, ti, 0)
        elif kind == 'counter':
            pv, cv, *bools = (int(x) for x in f)
            at = img.take(12)
            img.put(at, i32(pv) + i32(cv))
            for i, b in enumerate(bools):
                img.set_bits(at + 8, 2 * i, b, 0)
        elif kind in ('datetime', 'time'):
            img.put(img.take(4 * len(f)), b''.join(i32(int(x)) for x in f))
        elif kind == 'sfcstep':
            x, *t = (int(v) for v in f)
            at = img.take(24)
            img.set_bits(at, 0, x, 0)
            img.put(at + 4, b''.join(i32(v) for v in t))
        elif kind == 'string':
            max_length = int(f[0])
            units = parse_text(f[1])
            at = img.take((max_length + 3) // 4 * 4)
            for i in range(max_length):
                b = units[i] & 0xFF if i < len(units) else 0
                img.data[at + i] = b
                if b == 0:
                    break
        else:
            raise ValueError('unknown retentive item ' + kind)
    return bytes(img.data[:img.end])


# ---- normalisation ---------------------------------------------------------------------------------------

def datetime_norm(yr, mo, day, hr, mi, sec, ms):
    yr += (mo - 1) // 12
    mo = (mo - 1) % 12 + 1
    t = datetime.datetime(yr, mo, 1) + datetime.timedelta(
        days=day - 1, hours=hr, minutes=mi, seconds=sec, milliseconds=ms)
    return [t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond // 1000]


def time_norm(day, hr, mi, sec, ms):
    if 0 <= ms <= 999 and 0 <= sec < 60 and 0 <= mi < 60 and 0 <= hr < 24:
        return [day, hr, mi, sec, ms]
    total = ms + 1000 * sec + 60000 * mi + 3600000 * hr + 86400000 * day
    sign = -1 if total < 0 else 1
    a = abs(total)
    fields = [a // 86400000, a % 86400000 // 3600000, a % 3600000 // 60000, a % 60000 // 1000, a % 1000]
    return [sign * v for v in fields]


def answer(line):
    tok = line.split()
    op = tok[0]
    if op == 'value':
        return value_case(tok[1], tok[2:]).hex()
    if op == 'record' and tok[1] == 'structure':
        return b''.join(u32(int(a)) for a in tok[2:]).hex()
    if op == 'force':
        return b''.join(struct.pack('<H', int(a)) for a in tok[1:]).hex()
    if op == 'descriptor':
        i, t, d1, d2 = (int(a) for a in tok[1:5])
        return struct.pack('<IHHHH', 12, i, t, d1, d2).hex()
    if op == 'retentive':
        return retentive_case(int(tok[1], 16), tok[2:]).hex()
    if op == 'datetime_norm':
        return ' '.join(str(v) for v in datetime_norm(*(int(a) for a in tok[1:8])))
    if op == 'time_norm':
        return ' '.join(str(v) for v in time_norm(*(int(a) for a in tok[1:6])))
    raise ValueError('unknown case ' + op)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('cases', metavar='CASES')
    parser.add_argument('out', metavar='OUT')
    parser.parse_args(argv[1:])
    with open(argv[1], encoding='ascii') as cases, open(argv[2], 'w', encoding='ascii') as out:
        for line in cases:
            line = line.strip()
            if line:
                out.write(answer(line) + '\n')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
