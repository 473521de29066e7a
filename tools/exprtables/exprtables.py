#!/usr/bin/env python3
"""Builds the scanner table of the HMI's expression language.

The lexical rules are written below as small regular expressions over character codes 0-255 (the scanner
classifies every character by its low 8 bits). The builder turns them into a deterministic automaton
(longest match; of equally long matches the lowest action), minimises it, and packs its transitions
into the table the C++ scanner reads: little-endian 16-bit words

    acceptList[A]   accepted actions of the final states (low 9 bits: action; high 7 bits: 0)
    finalIndex[S]   per state, its first entry in acceptList (entries run to finalIndex[s+1])
    startState[3]   start state per start condition (+1 after a line feed): all 0
    nextState[P]    packed transition targets
    checkState[P]   owner state of each packed entry
    defaultState[S] per state, the state whose transitions apply when the packed entry is not its own
    baseIndex[S+1]  per state, its base index into nextState/checkState

State S-1 is the jam state (no transitions); P-2 is the highest usable packed index.

    exprtables.py --cpp OUT.cpp      write the generated C++ source (bytes and layout)
    exprtables.py --bin OUT.bin      write the raw table
    exprtables.py --check            rebuild, then scan sample texts and random texts with the packed
                                     table and compare every token with a direct longest-match scan by
                                     Python's re module over the same rules; exit 1 on a difference
"""

import argparse
import random
import re
import struct
import sys

# ---------------------------------------------------------------------------------------------------
# Character sets (codes 0-255)

LETTERS = set(range(ord('A'), ord('Z') + 1)) | set(range(ord('a'), ord('z') + 1))
DIGITS = set(range(ord('0'), ord('9') + 1))
NAME_START = LETTERS | DIGITS | {ord(c) for c in '"#$_'}
NAME_CHAR = NAME_START | {ord(c) for c in '%,.:[]'}
NAME_END = NAME_CHAR - {ord(c) for c in '"$,'}
ASCII = set(range(128))


def chars(text):
    return {ord(c) for c in text}


# ---------------------------------------------------------------------------------------------------
# A tiny regular-expression tree

class Set:
    def __init__(self, codes):
        self.codes = frozenset(codes)


class Seq:
    def __init__(self, *parts):
        self.parts = parts


class Alt:
    def __init__(self, *parts):
        self.parts = parts


class Star:
    def __init__(self, part):
        self.part = part


def plus(part):
    return Seq(part, Star(part))


def opt(part):
    return Alt(part, Seq())


def keyword(word):
    return Seq(*[Set({ord(c.upper()), ord(c.lower())}) for c in word])


def literal(text):
    return Seq(*[Set({ord(c)}) for c in text])


DIGIT_RUN = plus(Set(DIGITS))
FRACTION = Alt(Seq(DIGIT_RUN, Set(chars('.')), DIGIT_RUN), Seq(Set(chars('.')), DIGIT_RUN))
EXPONENT = Seq(Set(chars('Ee')), opt(Set(chars('+-'))), DIGIT_RUN)

# (action, tree, pattern for Python's re over the low-byte text, used by --check)
RULES = [
    (0, Alt(DIGIT_RUN, Seq(FRACTION, opt(EXPONENT))),
     r'[0-9]+|(?:[0-9]+\.[0-9]+|\.[0-9]+)(?:[Ee][+-]?[0-9]+)?'),
    (1, Set(chars('<=>')), r'[<=>]'),
    (2, keyword('EQU'), r'(?i:EQU)'),
    (3, literal('>='), r'>='),
    (4, literal('<='), r'<='),
    (5, keyword('NEQU'), r'(?i:NEQU)'),
    (6, literal('<>'), r'<>'),
    (7, keyword('AND'), r'(?i:AND)'),
    (8, keyword('OR'), r'(?i:OR)'),
    (9, keyword('XOR'), r'(?i:XOR)'),
    (10, keyword('BAND'), r'(?i:BAND)'),
    (11, keyword('BOR'), r'(?i:BOR)'),
    (12, keyword('BXOR'), r'(?i:BXOR)'),
    (13, keyword('MOD'), r'(?i:MOD)'),
    (14, Set(chars('+-')), r'[+\-]'),
    (15, Set(chars('*/')), r'[*/]'),
    (16, Set(chars('^')), r'\^'),
    (17, Set(chars('(')), r'\('),
    (18, Set(chars(')')), r'\)'),
    (19, Set(LETTERS), r'[A-Za-z]'),
    (20, Alt(Set(NAME_START), Seq(Set(NAME_START), Star(Set(NAME_CHAR)), Set(NAME_END))),
     r'[A-Za-z0-9"#$_](?:[A-Za-z0-9"#$_%,.:\[\]]*[A-Za-z0-9#_%.:\[\]])?'),
    (21, Set(chars(' \t\n')), r'[ \t\n]'),
    (22, Set(ASCII), r'[\x00-\x7f]'),
]
ACTION_COUNT = 23


# ---------------------------------------------------------------------------------------------------
# NFA (Thompson) -> DFA (subsets) -> minimal DFA

class Nfa:
    def __init__(self):
        self.eps = []      # state -> [state]
        self.moves = []    # state -> [(codes, state)]
        self.accept = {}   # state -> action

    def new(self):
        self.eps.append([])
        self.moves.append([])
        return len(self.eps) - 1

    def build(self, tree, start):
        """Adds `tree` from `start`; returns its end state."""
        if isinstance(tree, Set):
            end = self.new()
            self.moves[start].append((tree.codes, end))
            return end
        if isinstance(tree, Seq):
            cur = start
            for part in tree.parts:
                cur = self.build(part, cur)
            return cur
        if isinstance(tree, Alt):
            end = self.new()
            for part in tree.parts:
                s = self.new()
                self.eps[start].append(s)
                self.eps[self.build(part, s)].append(end)
            return end
        if isinstance(tree, Star):
            loop = self.new()
            self.eps[start].append(loop)
            self.eps[self.build(tree.part, loop)].append(loop)
            end = self.new()
            self.eps[loop].append(end)
            return end
        raise TypeError(tree)

    def closure(self, states):
        todo = list(states)
        seen = set(states)
        while todo:
            s = todo.pop()
            for t in self.eps[s]:
                if t not in seen:
                    seen.add(t)
                    todo.append(t)
        return frozenset(seen)


def build_dfa():
    nfa = Nfa()
    start = nfa.new()
    for action, tree, _ in RULES:
        s = nfa.new()
        nfa.eps[start].append(s)
        nfa.accept[nfa.build(tree, s)] = action
    first = nfa.closure({start})
    index = {first: 0}
    order = [first]
    trans = []
    i = 0
    while i < len(order):
        cur = order[i]
        row = []
        for c in range(256):
            nxt = set()
            for s in cur:
                for codes, t in nfa.moves[s]:
                    if c in codes:
                        nxt.add(t)
            if not nxt:
                row.append(-1)
                continue
            key = nfa.closure(nxt)
            if key not in index:
                index[key] = len(order)
                order.append(key)
            row.append(index[key])
        trans.append(row)
        i += 1
    accepts = [tuple(sorted({nfa.accept[s] for s in st if s in nfa.accept})) for st in order]
    return trans, accepts


def minimise(trans, accepts):
    """Moore's partition refinement; states that accept different rule sets stay apart. Adds the jam
    state (index = count - 1) for the missing transitions."""
    n = len(trans)
    jam = n
    full = [row[:] for row in trans] + [[jam] * 256]
    full = [[jam if t < 0 else t for t in row] for row in full]
    acc = list(accepts) + [()]
    # initial blocks by accepted set
    block_of = {}
    labels = {}
    for s in range(n + 1):
        key = ('jam',) if s == jam else acc[s]
        block_of[s] = labels.setdefault(key, len(labels))
    while True:
        sigs = {}
        new_block = {}
        for s in range(n + 1):
            sig = (block_of[s], tuple(block_of[t] for t in full[s]))
            new_block[s] = sigs.setdefault(sig, len(sigs))
        if len(sigs) == len(set(block_of.values())):
            block_of = new_block
            break
        block_of = new_block
    # renumber: start block 0 first, in discovery order, jam block last
    jam_block = block_of[jam]
    order = {}
    queue = [block_of[0]]
    order[block_of[0]] = 0
    while queue:
        b = queue.pop(0)
        rep = next(s for s in range(n + 1) if block_of[s] == b)
        for t in full[rep]:
            tb = block_of[t]
            if tb != jam_block and tb not in order:
                order[tb] = len(order)
                queue.append(tb)
    order[jam_block] = len(order)
    count = len(order)
    mtrans = [None] * count
    macc = [None] * count
    for s in range(n + 1):
        m = order[block_of[s]]
        if mtrans[m] is None:
            mtrans[m] = [order[block_of[t]] for t in full[s]]
            macc[m] = acc[s] if s != jam else ()
    return mtrans, macc


# ---------------------------------------------------------------------------------------------------
# Packing

def pack(mtrans):
    count = len(mtrans)
    jam = count - 1

    def differences(s, d):
        if d == jam:
            return [c for c in range(256) if mtrans[s][c] != jam]
        return [c for c in range(256) if mtrans[s][c] != mtrans[d][c]]

    default = [jam] * count
    explicit = [[] for _ in range(count)]
    # states with fewer live transitions first; each may default to an earlier one (no cycles)
    live = sorted(range(jam), key=lambda s: (sum(1 for t in mtrans[s] if t != jam), s))
    done = []
    for s in live:
        best, best_diff = jam, differences(s, jam)
        for d in done:
            diff = differences(s, d)
            if len(diff) < len(best_diff):
                best, best_diff = d, diff
        default[s] = best
        explicit[s] = best_diff
        done.append(s)
    nxt = {}
    chk = {}
    base = [0] * (count + 1)
    # pack the largest rows first
    for s in sorted(range(jam), key=lambda s: (-len(explicit[s]), s)):
        cs = explicit[s]
        if not cs:
            base[s] = 0
            continue
        b = 0
        while any((b + c) in chk for c in cs):
            b += 1
        base[s] = b
        for c in cs:
            chk[b + c] = s
            nxt[b + c] = mtrans[s][c]
    used = max(chk) if chk else 0
    packed = used + 2
    next_state = [0] * packed
    check_state = [-1] * packed
    for i, s in chk.items():
        check_state[i] = s
        next_state[i] = nxt[i]
    base[jam] = 0
    base[count] = 0
    return default, base, next_state, check_state


def build():
    trans, accepts = build_dfa()
    mtrans, macc = minimise(trans, accepts)
    count = len(mtrans)
    accept_list = []
    final_index = []
    for s in range(count):
        final_index.append(len(accept_list))
        accept_list.extend(macc[s])
    default, base, next_state, check_state = pack(mtrans)
    return {
        'mtrans': mtrans,
        'accept': accept_list,
        'final': final_index,
        'start': [0, 0, 0],
        'next': next_state,
        'check': check_state,
        'default': default,
        'base': base,
    }


def table_bytes(t):
    out = bytearray()
    out += struct.pack('<%dH' % len(t['accept']), *[a & 0x1FF for a in t['accept']])
    for key in ('final', 'start', 'next', 'check', 'default', 'base'):
        out += struct.pack('<%dh' % len(t[key]), *t[key])
    return bytes(out)


# ---------------------------------------------------------------------------------------------------
# Check mode: the packed table against Python's re over the same rules

class PackedTable:
    def __init__(self, data, accept_count, state_count, packed_count):
        def words(offset, n, signed=True):
            return list(struct.unpack_from('<%d%s' % (n, 'h' if signed else 'H'), data, offset))
        o = 0
        self.accept = words(o, accept_count, False); o += 2 * accept_count
        self.final = words(o, state_count); o += 2 * state_count
        self.start = words(o, 3); o += 6
        self.next = words(o, packed_count); o += 2 * packed_count
        self.check = words(o, packed_count); o += 2 * packed_count
        self.default = words(o, state_count); o += 2 * state_count
        self.base = words(o, state_count + 1); o += 2 * (state_count + 1)
        assert o == len(data)
        self.states = state_count
        self.jam = state_count - 1
        self.highest = packed_count - 2

    def step(self, s, c):
        while True:
            b = self.base[s] + c
            if 0 <= b <= self.highest and self.check[b] == s:
                return self.next[b]
            if s == self.jam:
                return self.jam
            s = self.default[s]

    def action(self, s):
        end = self.final[s + 1] if s + 1 < self.states else len(self.accept)
        if s == self.jam or self.final[s] >= end:
            return None
        return self.accept[self.final[s]] & 0x1FF

    def scan(self, text):
        """[(token text, action)] as the C++ scanner produces them (skipped characters omitted)."""
        out = []
        i = 0
        while i < len(text):
            s = self.start[1 if (i == 0 or text[i - 1] == '\n') else 0]
            states = []
            j = i
            while j < len(text):
                s = self.step(s, ord(text[j]) & 0xFF)
                states.append(s)
                j += 1
                if s == self.jam:
                    break
            k = len(states)
            while k > 0 and self.action(states[k - 1]) is None:
                k -= 1
            if k == 0:
                i += 1
                continue
            out.append((text[i:i + k], self.action(states[k - 1])))
            i += k
        return out


COMPILED = [(a, re.compile(p, re.S)) for a, _, p in RULES]


def reference_scan(text):
    low = ''.join(chr(ord(c) & 0xFF) for c in text)
    out = []
    i = 0
    while i < len(low):
        best = None
        for action, rx in COMPILED:
            # longest match of this rule at i
            for k in range(len(low) - i, 0, -1):
                if rx.fullmatch(low, i, i + k):
                    if best is None or k > best[0]:
                        best = (k, action)
                    break
        if best is None:
            i += 1
            continue
        out.append((text[i:i + best[0]], best[1]))
        i += best[0]
    return out


SAMPLES = [
    ' 12.5 ', '.5', '1.5E+3', '1e5', '1.', '1.5e', '1.5.3', '12:HiLmt', 'Tank.x[3]', 'Motor_1[2,3]',
    'EQUAL', 'ORDER', 'AND1', 'AND(', '==', '!=', 'A$', 'AnD and AND Andrew', '3 - -2', '-2 ^ 2',
    '(A > 1) AND (B < 2)', 'A>=B<=C<>D', 'x NEQU y EQU z', 'a BAND b BOR c BXOR d MOD e', 'SQRT 4 + 5',
    '1 + \u0141 + 2', '1 +\u00e92', 'a\rb', '"Tag name"+1', '#Sys_1', '$a,b', 'a,', 'a,b', 'x%', 'q;w?e@r',
    '\\`{}|~', '[1]', ']', 'A\tB\nC', '1 2', 'SIN -1', 'NOT NOT X', '1.5e-3x', '007', '.5.5', '9.e3',
]


def check(table_data, t):
    table = PackedTable(table_data, len(t['accept']), len(t['final']), len(t['next']))
    failures = 0
    rnd = random.Random(20261217)
    alphabet = 'aAbBdDeEnNoOqQrRuUxX019.,:;"$#_%[]+-*/^()<=>! \t\n\r@\u0141\u00e9'
    texts = list(SAMPLES) + [''.join(rnd.choice(alphabet) for _ in range(rnd.randint(1, 14)))
                             for _ in range(3000)]
    for text in texts:
        got = table.scan(text)
        want = reference_scan(text)
        if got != want:
            failures += 1
            if failures <= 10:
                print('MISMATCH %r: table %r, reference %r' % (text, got, want), file=sys.stderr)
    # the automaton itself: every state's packed look-up equals its full transition row
    for s, row in enumerate(t['mtrans']):
        for c in range(256):
            if table.step(s, c) != row[c]:
                failures += 1
                print('look-up of state %d on %d differs' % (s, c), file=sys.stderr)
                break
    print('%d states, %d accept entries, %d packed entries, %d bytes; %d texts checked, %d failures'
          % (len(t['final']), len(t['accept']), len(t['next']), len(table_data), len(texts), failures))
    return failures == 0


def write_cpp(path, data, t):
    lines = []
    lines.append('// Generated by tools/exprtables/exprtables.py from the lexical rules written there. Do not edit.')
    lines.append('#include <cstdint>')
    lines.append('#include <span>')
    lines.append('')
    lines.append('#include "hmi/expressions/expr_tables.h"')
    lines.append('')
    lines.append('namespace hmi {')
    lines.append('namespace {')
    lines.append('alignas(2) const uint8_t kExprScannerTable[%d] = {' % len(data))
    for i in range(0, len(data), 16):
        lines.append('    ' + ', '.join('0x%02x' % b for b in data[i:i + 16]) + ',')
    lines.append('};')
    lines.append('}  // namespace')
    lines.append('')
    lines.append('std::span<const uint8_t> BuiltInExprScannerTable() { return {kExprScannerTable, sizeof kExprScannerTable}; }')
    lines.append('')
    lines.append('ExprScannerLayout BuiltInExprScannerLayout() {')
    lines.append('  return ExprScannerLayout{%d, %d, %d, %d};' % (len(t['accept']), len(t['final']),
                                                                 len(t['next']), len(t['start'])))
    lines.append('}')
    lines.append('')
    lines.append('}  // namespace hmi')
    text = '\n'.join(lines) + '\n'
    try:
        with open(path, 'r', encoding='utf-8') as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser(description='Builds the expression scanner table.')
    ap.add_argument('--cpp', help='write the generated C++ source here')
    ap.add_argument('--bin', help='write the raw table here')
    ap.add_argument('--check', action='store_true', help='check the table against a direct scan')
    args = ap.parse_args()
    t = build()
    data = table_bytes(t)
    if args.cpp:
        write_cpp(args.cpp, data, t)
    if args.bin:
        with open(args.bin, 'wb') as f:
            f.write(data)
    if args.check:
        return 0 if check(data, t) else 1
    if not (args.cpp or args.bin):
        print('%d states, %d accept entries, %d packed entries, %d bytes'
              % (len(t['final']), len(t['accept']), len(t['next']), len(data)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
