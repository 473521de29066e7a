#!/usr/bin/env python3
"""Reference model of the bitwise, shift and rotate instructions and of the array element, bit and
block instructions, written from the instruction tables of the logic engine's design and independent of
the C++ code. Shifts and rotations of arrays are computed on the whole array as one Python integer
(element 0 the least significant 32 bits), not word by word.

Usage: bitwise_arrays.py CASES OUT

CASES is a text file of cases; OUT receives, per case, the lines the C++ test prints after compiling
the same instruction records with the real code generator and running them with the real interpreter.

    case NAME
    var NAME TYPE VALUES...   DInt v | Bool v [forced] | DReal x | DIntArray N v... | BoolArray N v... |
                              DRealArray N x... | DIntArray2D R C v... | BoolArray2D R C v... |
                              DRealArray2D R C x...   (missing values are 0; v may be hexadecimal)
    power 0|1                 the rung's power (default 1)
    overflow 0|1              #OverFlow before the run (default 1)
    instr OPCODE OPERANDS...  one instruction record of the rung, in order
    show tB0|tI0|tR0...       print a compiler temporary after the run
    end

Operands: NAME; #N a DInt constant; NAME[I] an element (I a name or #N); NAME[R,C] a 2-D element;
NAME.bit(S), NAME.byte(S), NAME.word(S) (S a name or #N).

Printed per case: "case NAME", "result R", "fault CODE VAR" (#FaultCode and the name #FaultVarId
names, '-' when none), "overflow V", one line per variable ("NAME = values ; changed flags" for DInt
and DReal, "NAME = values ; forced flags" for Bool) and one line per shown temporary.
"""

import argparse
import re
import struct
import sys

M32 = 0xFFFFFFFF
ACCESS_1D = {"BoolArray": 72, "DIntArray": 74, "DRealArray": 76}
ACCESS_2D = {"BoolArray": 105, "DIntArray": 107, "DRealArray": 109}

# Operand entries the instruction reads (the others are written).
INPUTS = {11: "all", 12: "all", 15: "none", 16: "none", 19: 2, 21: 2, 23: 2, 25: 2, 27: 2, 29: 2,
          31: 2, 34: 2, 37: 2, 40: 1, 42: 2, 44: 2, 46: 2, 48: 2, 65: 1, 100: 4, 101: 3}


def s32(v):
    v &= M32
    return v - (1 << 32) if v & 0x80000000 else v


def num(text):
    return int(text, 0)


def fmt_real(x):
    return "%.17g" % x


class Cell:
    """One value cell: a Bool (value word, forced flag), a DInt or a DReal (value, changed flag)."""

    def __init__(self, kind, value=0, forced=0):
        self.kind = kind
        self.value = value
        self.flag = forced if kind == "Bool" else 0

    # The stores of the cell classes.
    def set(self, value):
        if self.kind == "Bool":
            if self.flag != 1:
                self.value = value & M32
        elif self.kind == "DInt":
            value = s32(value)
            if value != self.value:
                self.flag = 1
            self.value = value
        else:
            if not (value == self.value):
                self.flag = 1
            self.value = value

    def write_word(self, value):
        """The value word of a Bool written directly, forced or not."""
        self.value = value & M32

    def set_part(self, shift, width, value):
        mask = ((1 << width) - 1) << shift
        v = (self.value & M32 & ~mask) | ((value << shift) & mask)
        self.value = s32(v)
        self.flag = 1

    def word(self):
        return self.value & M32 if self.kind != "DReal" else None


class Var:
    """A variable of a case: its element kind, dimensions and cells (one for a scalar)."""


def make_var(tokens):
    name, typ = tokens[0], tokens[1]
    rest = tokens[2:]
    v = Var.__new__(Var)
    v.name = name
    v.array = typ.endswith("Array") or typ.endswith("Array2D")
    base = typ.replace("Array2D", "").replace("Array", "")
    v.kind = base
    v.rows = v.cols = 0
    if not v.array:
        if base == "Bool":
            value = num(rest[0]) if rest else 0
            forced = num(rest[1]) if len(rest) > 1 else 0
            v.cells = [Cell("Bool", value & M32, forced)]
        elif base == "DInt":
            v.cells = [Cell("DInt", s32(num(rest[0]) if rest else 0))]
        else:
            v.cells = [Cell("DReal", float(rest[0]) if rest else 0.0)]
        return v
    if typ.endswith("2D"):
        v.rows, v.cols = num(rest[0]), num(rest[1])
        count = v.rows * v.cols
        values = rest[2:]
    else:
        count = num(rest[0])
        values = rest[1:]
    values = values + ["0"] * (count - len(values))
    if base == "Bool":
        # "v!" is a forced element.
        v.cells = [Cell("Bool", num(x.rstrip("!")) & M32, 1 if x.endswith("!") else 0) for x in values]
    elif base == "DInt":
        v.cells = [Cell("DInt", s32(num(x))) for x in values]
    else:
        v.cells = [Cell("DReal", float(x)) for x in values]
    return v


class Fault(Exception):
    def __init__(self, code, detail):
        super().__init__(code)
        self.code = code
        self.detail = detail


class Case:
    def __init__(self, name):
        self.name = name
        self.vars = {}
        self.order = []
        self.power = 1
        self.overflow = 1
        self.instrs = []
        self.shows = []
        # Temporaries (Cells) by name, zeroed at the start of a case.
        self.temps = {}
        self.fault_code = 0
        self.fault_var = None
        self.result = 0

    # ---- operands --------------------------------------------------------------------------------------
    def temp(self, kind, counters):
        letter = {"Bool": "B", "DInt": "I", "DReal": "R"}[kind]
        n = counters[letter]
        counters[letter] += 1
        key = "t%s%d" % (letter, n)
        if key not in self.temps:
            self.temps[key] = Cell(kind, 0.0 if kind == "DReal" else 0)
        return ("temp", key)

    def index_operand(self, text):
        if text.startswith("#"):
            return ("const", num(text[1:]))
        return ("var", text)

    def resolve(self, text, is_input, counters, before, after):
        """Operand text to an operand reference; access instructions go to before/after."""
        m = re.fullmatch(r"(\w+)\.(bit|byte|word)\((#?-?\w+)\)", text)
        if m:
            container = self.vars[m.group(1)]
            base = 78 if not container.array else 80
            base += {"bit": 0, "byte": 4, "word": 8}[m.group(2)]
            t = self.temp("Bool" if m.group(2) == "bit" else "DInt", counters)
            access = (base if is_input else base + 1, ("var", m.group(1)),
                      self.index_operand(m.group(3)), t)
            (before if is_input else after).append(access)
            return t
        m = re.fullmatch(r"(\w+)\[(#?-?\w+)(?:,(#?-?\w+))?\]", text)
        if m:
            array = self.vars[m.group(1)]
            if m.group(3) is None:
                idx = self.index_operand(m.group(2))
                if idx[0] == "const":
                    return ("elem", m.group(1), idx[1])
                op = ACCESS_1D[array.kind + "Array"]
                t = self.temp(array.kind, counters)
                access = (op if is_input else op + 1, ("var", m.group(1)), idx, t)
            else:
                r, c = self.index_operand(m.group(2)), self.index_operand(m.group(3))
                if r[0] == "const" and c[0] == "const":
                    return ("elem", m.group(1), r[1] * array.cols + c[1])
                op = ACCESS_2D[array.kind + "Array"]
                t = self.temp(array.kind, counters)
                access = (op if is_input else op + 1, ("var", m.group(1)), r, c, t)
            (before if is_input else after).append(access)
            return t
        if text.startswith("#"):
            return ("const", num(text[1:]))
        return ("var", text)

    def compile(self, opcode, texts):
        counters = {"B": 0, "I": 0, "R": 0}
        before, after = [], []
        inputs = INPUTS[opcode]
        operands = []
        for i, text in enumerate(texts):
            is_input = inputs == "all" or (inputs != "none" and i < inputs)
            operands.append(self.resolve(text, is_input, counters, before, after))
        code = list(before)
        main = self.typed(opcode, operands)
        code.append(main)
        if opcode in (15, 16) and after:
            code.append((94,))
        return code + after

    def typed(self, opcode, ops):
        """The interpreter form of a file instruction."""
        if opcode in (31, 34, 37):
            a, b = self.kind_of(ops[0]), self.kind_of(ops[1])
            if a == "DIntArray":
                return (opcode + (1 if b == "DIntArray" else 2),) + tuple(ops)
            return (opcode,) + tuple(ops)
        if opcode == 40:
            return (41 if self.kind_of(ops[0]) == "DIntArray" else 40,) + tuple(ops)
        if opcode in (42, 44, 46, 48):
            return (opcode + (1 if self.kind_of(ops[0]) == "DIntArray" else 0),) + tuple(ops)
        if opcode in (19, 21, 23, 25, 27, 29):
            return (opcode + (1 if "DReal" in (self.kind_of(ops[0]), self.kind_of(ops[1])) else 0),) + tuple(ops)
        if opcode == 65:
            return (66 if self.kind_of(ops[0]) == "DReal" else 65,) + tuple(ops)
        return (opcode,) + tuple(ops)

    def kind_of(self, ref):
        if ref[0] == "var":
            v = self.vars[ref[1]]
            return v.kind + "Array" if v.array else v.kind
        if ref[0] == "const":
            return "DInt"
        return self.cell(ref).kind

    # ---- values ----------------------------------------------------------------------------------------
    def cell(self, ref):
        if ref[0] == "temp":
            return self.temps[ref[1]]
        if ref[0] == "elem":
            return self.vars[ref[1]].cells[ref[2]]
        if ref[0] == "var":
            return self.vars[ref[1]].cells[0]
        return Cell("DInt", s32(ref[1]))

    def word(self, ref):
        return self.cell(ref).value & M32

    def cells(self, ref):
        return self.vars[ref[1]].cells

    def detail(self, ref):
        """The name #FaultVarId gets: only variables of the table have one."""
        return ref[1] if ref[0] == "var" else None

    # ---- execution -------------------------------------------------------------------------------------
    def run(self):
        power = self.power
        code = []
        for opcode, texts in self.instrs:
            code.extend(self.compile(opcode, texts))
        for ins in code:
            try:
                power = self.execute(ins, power)
            except Fault as f:
                self.fault_code = f.code
                if f.detail is not None:
                    self.fault_var = f.detail
                if f.code == 1:
                    self.overflow = 1
                    continue  # minor: the instruction is skipped
                self.result = 3
                return

    def execute(self, ins, power):
        op = ins[0]
        if op == 11:
            return 1 if power and self.word(ins[1]) else 0
        if op == 12:
            return 1 if power and not self.word(ins[1]) else 0
        if op == 15:
            self.cell(ins[1]).set(power)
            return power
        if op == 94:
            return 1
        if op in range(19, 31):
            if power:
                if op % 2 == 0:
                    a, b = self.cell(ins[1]).value, self.cell(ins[2]).value
                else:
                    a, b = s32(self.word(ins[1])), s32(self.word(ins[2]))
                keep = {19: a == b, 21: a != b, 23: a <= b, 25: a < b, 27: a > b, 29: a >= b}[op - (op % 2 == 0)]
                if not keep:
                    power = 0
            return power
        if op in (65, 66):
            if power:
                self.cell(ins[2]).set(self.cell(ins[1]).value)
            return power
        if 31 <= op <= 41:
            if power:
                self.bitwise(op, ins)
            return power
        if 42 <= op <= 49:
            if power:
                self.shift(op, ins)
            return power
        if op in range(72, 78) or op in range(105, 111):
            if power:
                self.element(op, ins)
            return power
        if 78 <= op <= 89:
            self.part(op, ins, power)
            return power
        if op == 100:
            if power:
                self.copy(ins)
            return power
        if op == 101:
            if power:
                self.fill(ins)
            return power
        raise ValueError("no model of opcode %d" % op)

    def bitwise(self, op, ins):
        fn = [lambda x, y: x & y, lambda x, y: x | y, lambda x, y: x ^ y][(op - 31) // 3] if op < 40 else None
        if op in (31, 34, 37):
            self.cell(ins[3]).set(fn(self.word(ins[1]), self.word(ins[2])))
        elif op in (32, 35, 38):
            a, b, c = self.cells(ins[1]), self.cells(ins[2]), self.cells(ins[3])
            for i in range(min(len(a), len(b), len(c))):
                c[i].set(fn(a[i].value & M32, b[i].value & M32))
        elif op in (33, 36, 39):
            a, c = self.cells(ins[1]), self.cells(ins[3])
            for i in range(min(len(a), len(c))):
                c[i].set(fn(a[i].value & M32, self.word(ins[2])))
        elif op == 40:
            self.cell(ins[2]).set(~self.word(ins[1]) & M32)
        else:
            a, b = self.cells(ins[1]), self.cells(ins[2])
            for i in range(min(len(a), len(b))):
                b[i].set(~a[i].value & M32)

    def shift(self, op, ins):
        n = self.word(ins[2])
        kind = (op - 42) // 2  # 0 left shift, 1 right shift, 2 left rotation, 3 right rotation
        if op % 2 == 0:
            if n >= 32:
                raise Fault(1, self.detail(ins[2]))
            self.overflow = 0
            a = self.word(ins[1])
            if kind == 0:
                c = (a << n) & M32
            elif kind == 1:
                c = a >> n
            elif kind == 2:
                c = ((a << n) | (a >> (32 - n))) & M32
            else:
                c = ((a >> n) | (a << (32 - n))) & M32
            self.cell(ins[3]).set(c)
            return
        a, c = self.cells(ins[1]), self.cells(ins[3])
        count = min(len(a), len(c))
        bits = 32 * count
        if n >= bits:
            raise Fault(1, None)
        self.overflow = 0
        mask = (1 << bits) - 1
        x = sum((a[i].value & M32) << (32 * i) for i in range(count))

        def rotate(value, k, left):
            k %= bits
            if k == 0:
                return value
            if left:
                return ((value << k) | (value >> (bits - k))) & mask
            return ((value >> k) | (value << (bits - k))) & mask

        def words(value):
            return [(value >> (32 * i)) & M32 for i in range(count)]

        if kind == 0:
            stages = [words((x << n) & mask)]
        elif kind == 1:
            stages = [words(x >> n)]
        else:
            # A rotation stores every word once in its bit pass (the whole string rotated by n mod 32)
            # and, when whole words remain, once more in its word pass.
            r, q = n % 32, n // 32
            mid = rotate(x, r, kind == 2)
            stages = [words(mid)]
            if q:
                stages.append(words(rotate(mid, 32 * q, kind == 2)))
        for stage in stages:
            for i in range(count):
                c[i].set(stage[i])

    def element(self, op, ins):
        array = self.vars[ins[1][1]]
        write = op % 2 == (1 if op < 100 else 0)
        if op >= 105:
            row, col, var = self.word(ins[2]), self.word(ins[3]), ins[4]
            ok = row < array.rows and col < array.cols
            index = row * array.cols + col
        else:
            index, var = self.word(ins[2]), ins[3]
            ok = index < len(array.cells)
        if not ok:
            raise Fault(2, array.name)
        element = array.cells[index]
        target = self.cell(var)
        if write:
            element.set(target.value)
        elif target.kind == "Bool":
            target.write_word(element.value)
        else:
            target.set(element.value)

    def part(self, op, ins, power):
        k = op - 78
        of_array = (k // 2) % 2 == 1
        width = {0: 1, 1: 8, 2: 16}[k // 4]
        per = 32 // width
        write = op % 2 == 1
        if write and not power:
            return
        selector = s32(self.word(ins[2]))
        container = self.vars[ins[1][1]]
        if of_array:
            if selector < 0 or selector // per >= len(container.cells):
                if power:
                    raise Fault(2, container.name)
                return
            target, n = container.cells[selector // per], selector % per
        else:
            if (selector & M32) >= per:
                if power:
                    raise Fault(3, container.name)
                return
            target, n = container.cells[0], selector
        var = self.cell(ins[3])
        if write:
            value = (1 if var.value & M32 else 0) if width == 1 else var.value & M32
            target.set_part(n * width, width, value)
        else:
            value = ((target.value & M32) >> (n * width)) & ((1 << width) - 1)
            if width == 1:
                var.write_word(value)
            else:
                var.set(value)

    def copy(self, ins):
        source, dest = self.cells(ins[1]), self.cells(ins[5])
        s, d, n = (s32(self.word(r)) for r in (ins[2], ins[3], ins[4]))
        if n < 0 or s < 0 or d < 0 or s + n > len(source) or d + n > len(dest):
            raise Fault(2, None)
        for i in range(n):
            dest[d + i].set(source[s + i].value)

    def fill(self, ins):
        cells = self.cells(ins[4])
        s, n = s32(self.word(ins[2])), s32(self.word(ins[3]))
        if n < 0 or s < 0 or s + n > len(cells):
            raise Fault(2, None)
        for i in range(n):
            cells[s + i].set(self.word(ins[1]))

    # ---- output ----------------------------------------------------------------------------------------
    def lines(self):
        out = ["case " + self.name, "result %d" % self.result,
               "fault %d %s" % (self.fault_code, self.fault_var or "-"), "overflow %d" % self.overflow]
        for name in self.order:
            out.append(describe(name, self.vars[name].cells))
        for t in self.shows:
            out.append(describe(t, [self.temps.get(t, Cell({"B": "Bool", "I": "DInt", "R": "DReal"}[t[1]]))]))
        return out


def describe(name, cells):
    if cells and cells[0].kind == "DReal":
        values = " ".join(fmt_real(c.value) for c in cells)
    else:
        values = " ".join("0x%08X" % (c.value & M32) for c in cells)
    flags = " ".join(str(c.flag) for c in cells)
    return "%s = %s ; %s" % (name, values, flags)


def read_cases(path):
    cases = []
    current = None
    with open(path) as f:
        for line in f:
            line = line.split("//")[0].strip() if not line.lstrip().startswith("#") else ""
            if not line:
                continue
            t = line.split()
            if t[0] == "case":
                current = Case(t[1])
                cases.append(current)
            elif t[0] == "var":
                v = make_var(t[1:])
                current.vars[v.name] = v
                current.order.append(v.name)
            elif t[0] == "power":
                current.power = num(t[1])
            elif t[0] == "overflow":
                current.overflow = num(t[1])
            elif t[0] == "instr":
                current.instrs.append((num(t[1]), t[2:]))
            elif t[0] == "show":
                current.shows.extend(t[1:])
            elif t[0] == "end":
                current = None
            else:
                raise ValueError("unknown directive: " + line)
    return cases


def self_check():
    """The word-by-word description of the array rotations agrees with the integer model."""
    def rot_words(words, n, left):
        count = len(words)
        q, r = n // 32, n % 32
        s = 32 - r
        out = list(words)
        if left:
            carry = (words[-1] >> s) if s < 32 else 0
            for i in range(count):
                out[i] = ((words[i] << r) & M32) | carry
                carry = (words[i] >> s) if s < 32 else 0
            return [out[(i - q) % count] for i in range(count)]
        carry = ((words[0] << s) & M32) if s < 32 else 0
        for i in reversed(range(count)):
            out[i] = (words[i] >> r) | carry
            carry = ((words[i] << s) & M32) if s < 32 else 0
        return [out[(i + q) % count] for i in range(count)]

    words = [0x12345678, 0x9ABCDEF0, 0x0F1E2D3C, 0x80000001]
    x = sum(w << (32 * i) for i, w in enumerate(words))
    bits = 32 * len(words)
    for n in range(bits):
        left = ((x << n) | (x >> (bits - n))) & ((1 << bits) - 1) if n else x
        right = ((x >> n) | (x << (bits - n))) & ((1 << bits) - 1) if n else x
        assert rot_words(words, n, True) == [(left >> (32 * i)) & M32 for i in range(4)], n
        assert rot_words(words, n, False) == [(right >> (32 * i)) & M32 for i in range(4)], n


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("cases", metavar="CASES")
    parser.add_argument("out", metavar="OUT")
    parser.parse_args(argv[1:])
    self_check()
    out = []
    for case in read_cases(argv[1]):
        case.run()
        out.extend(case.lines())
    with open(argv[2], "w") as f:
        f.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
