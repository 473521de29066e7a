#!/usr/bin/env python3
"""Reference model of copy programs, written from the format tables of the copy engine's design and
independent of the C++ code: which item each builder operation makes, which operations the compiler
emits for a list of items, and what a run does to the memory image and the variables.

Usage: copyref.py CASES OUT

CASES is a text file of cases; OUT receives, per case, the lines that the C++ golden test must print
for the same case. Case syntax (one directive per line, '#' starts a comment):

    case NAME
    image SIZE                      memory image of SIZE zero bytes (its base is 16-byte aligned)
    fill OFF HEX...                 bytes into the image
    var NAME TYPE VALUES...         a variable (forms below)
    set NAME VALUES...              new value of a Bool/DInt/DReal (stored as the runtime stores it)
    clearchanged NAME...            changed flags of the variables (and their members/elements) to 0
    layout N                        the program's byte-layout word
    add OPERATION ARGS...           one builder operation; ARGS: variable names, @OFF addresses, numbers
    compile                         prints "compile R" and the code
    run                             runs the program once
    dump                            prints the image and every variable
    end

Variable forms (VALUES): Bool v [f]; DInt v; DReal x; String MAX HEXUNITS|-; Timer pt et q qf ti tif;
Counter pv cv r rf up upf qu quf qd qdf q qf; DateTime 7 values; Time 5 values; SfcStep x xf + 5 values;
BoolArray N v[f]...; DIntArray N v...; DRealArray N x...
"""

import argparse
import struct
import sys

BOOL, DINT, DREAL, BOOLARR, DINTARR, DREALARR, TIMER, COUNTER = 0, 1, 2, 3, 4, 5, 6, 7
DATETIME, TIME, SFCSTEP, STRING, STRUCTURE = 20, 21, 22, 24, 32
TYPE_NAMES = {"Bool": BOOL, "DInt": DINT, "DReal": DREAL, "BoolArray": BOOLARR, "DIntArray": DINTARR,
              "DRealArray": DREALARR, "Timer": TIMER, "Counter": COUNTER, "DateTime": DATETIME,
              "Time": TIME, "SfcStep": SFCSTEP, "String": STRING, "Structure": STRUCTURE}
BYTE, WORD16, WORD32 = 13, 14, 18


def s32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def f64_bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def bits_f64(b):
    return struct.unpack("<d", struct.pack("<Q", b & 0xFFFFFFFFFFFFFFFF))[0]


def f32_bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def bits_f32(b):
    return struct.unpack("<f", struct.pack("<I", b & 0xFFFFFFFF))[0]


# ---- Variables -------------------------------------------------------------------------------------------

class Cell:
    """A Bool, DInt or DReal value cell."""

    def __init__(self, kind, value=0, forced=0):
        self.kind = kind
        self.value = value
        self.forced = forced
        self.changed = 1  # a new DInt or DReal counts as changed

    # Bool
    def set_bool(self, v):
        if self.forced != 1:
            self.value = v & 0xFFFFFFFF

    def bool_rule(self, value_bit, force_bit):
        v = 1 if value_bit else 0
        self.set_bool(v)
        if force_bit:
            self.value = v
            self.forced = 1
        else:
            self.forced = 0

    def pair(self):
        return (1 if self.value != 0 else 0) | (2 if self.forced != 0 else 0)

    # DInt
    def set_dint(self, v):
        v = s32(v)
        if v != self.value:
            self.changed = 1
        self.value = v

    # DReal: compared as doubles, so a NaN always differs
    def set_dreal(self, x):
        if not (x == self.value):
            self.changed = 1
        self.value = x

    def dump(self):
        if self.kind == BOOL:
            return "%d %d" % (self.value & 0xFFFFFFFF, self.forced)
        if self.kind == DINT:
            return "%d/%d" % (self.value, self.changed)
        return "%016x/%d" % (f64_bits(self.value), self.changed)


class Var:
    def __init__(self, name, type_code):
        self.name = name
        self.type = type_code
        self.cell = None
        self.members = []
        self.elements = []
        self.text = []
        self.max = 0
        self.changed = 1

    def dump(self):
        t = self.type
        if t in (BOOL, DINT, DREAL):
            return self.cell.dump()
        if t == STRING:
            units = ",".join("%x" % u for u in self.text) if self.text else "-"
            return "%s/%d" % (units, self.changed)
        if t in (BOOLARR, DINTARR, DREALARR):
            return " ".join(c.dump().replace(" ", "/") for c in self.elements)
        if t in (TIMER, COUNTER, DATETIME, TIME):
            return " ".join(c.dump().replace(" ", "/") for c in self.members)
        if t == SFCSTEP:
            return " ".join([self.members[0].dump().replace(" ", "/")] + [c.dump() for c in self.members[1:]])
        return "-"

    def assign_text(self, units):
        limit = self.max if self.max != 0 else 256
        self.text = list(units[:limit])
        self.changed = 1

    def clear_changed(self):
        self.changed = 0
        for c in ([self.cell] if self.cell else []) + self.members + self.elements:
            c.changed = 0


def make_var(name, tname, vals):
    t = TYPE_NAMES[tname]
    v = Var(name, t)
    if t == BOOL:
        v.cell = Cell(BOOL, int(vals[0], 0), 1 if len(vals) > 1 and vals[1] == "f" else 0)
    elif t == DINT:
        v.cell = Cell(DINT, s32(int(vals[0], 0)))
    elif t == DREAL:
        v.cell = Cell(DREAL, float(vals[0]))
    elif t == STRING:
        v.max = int(vals[0], 0)
        units = [] if vals[1] == "-" else [int(u, 16) for u in vals[1].split(",")]
        v.assign_text(units)
    elif t == TIMER:
        n = [int(x, 0) for x in vals]
        v.members = [Cell(DINT, n[0]), Cell(DINT, n[1]), Cell(BOOL, n[2], n[3]), Cell(BOOL, n[4], n[5])]
    elif t == COUNTER:
        n = [int(x, 0) for x in vals]
        v.members = [Cell(DINT, n[0]), Cell(DINT, n[1])] + [Cell(BOOL, n[2 + 2 * i], n[3 + 2 * i]) for i in range(5)]
    elif t in (DATETIME, TIME):
        v.members = [Cell(DINT, s32(int(x, 0))) for x in vals]
    elif t == SFCSTEP:
        n = [int(x, 0) for x in vals]
        v.members = [Cell(BOOL, n[0], n[1])] + [Cell(DINT, x) for x in n[2:7]]
    elif t == BOOLARR:
        count = int(vals[0], 0)
        v.elements = []
        for i in range(count):
            tok = vals[1 + i] if 1 + i < len(vals) else "0"
            forced = tok.endswith("f")
            v.elements.append(Cell(BOOL, int(tok.rstrip("f"), 0), 1 if forced else 0))
    elif t == DINTARR:
        count = int(vals[0], 0)
        v.elements = [Cell(DINT, s32(int(vals[1 + i], 0)) if 1 + i < len(vals) else 0) for i in range(count)]
    elif t == DREALARR:
        count = int(vals[0], 0)
        v.elements = [Cell(DREAL, float(vals[1 + i]) if 1 + i < len(vals) else 0.0) for i in range(count)]
    return v


# ---- Builder ---------------------------------------------------------------------------------------------

class Item:
    def __init__(self, kind, var=None, addr=None, **fields):
        self.kind = kind
        self.var = var
        self.addr = addr
        self.width = fields.get("width", 0)
        self.mask = fields.get("mask", 0)
        self.fmask = fields.get("fmask", 0)
        self.index = fields.get("index", 0)
        self.constant = fields.get("constant", 0)
        self.count_a = fields.get("count_a", 0)
        self.count_b = fields.get("count_b", 0)
        self.layout = fields.get("layout", 0)


# Structured kinds by type: (out, out changed-only, in).
STRUCTURED = {TIMER: (61, 61, 87), COUNTER: (62, 62, 88), DATETIME: (63, 131, 89), TIME: (64, 129, 90),
              SFCSTEP: (65, 130, 91), STRING: (66, 128, 92), BOOLARR: (67, 67, 93), DINTARR: (68, 126, 94),
              DREALARR: (69, 127, 95)}

# Scalar operations: name -> (direction of arguments, required type, kind, layout used by the compiler)
SCALAR_OPS = {
    "AddDRealChangedOut": ("out", DREAL, 125), "AddDRealDoubleOut": ("out", DREAL, 43),
    "AddDRealFloatOut": ("out", DREAL, 42), "AddDoubleIn": ("in", DREAL, 29), "AddFloatIn": ("in", DREAL, 28),
    "AddDIntDWordOut": ("out", DINT, 38), "AddDIntChangedOut": ("out", DINT, 124),
    "AddDIntDWordOutAlt": ("out", DINT, 38), "AddDIntWordOut": ("out", DINT, 34),
    "AddDIntIntOut": ("out", DINT, 36), "AddDIntByteOut": ("out", DINT, 33), "AddDWordInEx": ("in", DINT, 25),
    "AddDWordIn": ("in", DINT, 25), "AddDWordInAlt": ("in", DINT, 25), "AddWordInEx": ("in", DINT, 21),
    "AddWordIn": ("in", DINT, 21), "AddIntIn": ("in", DINT, 19), "AddByteIn": ("in", DINT, 18),
}
# Kinds whose opcode depends on the layout: a layout outside 0..3 is refused.
LAYOUT_KINDS = {19, 21, 25, 28, 29, 34, 36, 38, 42, 43}


class Program:
    def __init__(self, image_size):
        self.items = []
        self.layout = 0
        self.code = None

    def add(self, op, args, vars_):
        if self.items is None:
            return 0

        def var(tok):
            return vars_.get(tok)

        def addr(tok):
            return ("img", int(tok[1:], 0)) if tok.startswith("@") else None

        def num(tok):
            return int(tok, 0)

        def typ(v):
            return v.type if v is not None else -1

        item = None
        if op in ("Reserved4", "Reserved17", "Reserved25"):
            return 0
        if op in SCALAR_OPS:
            direction, need, kind = SCALAR_OPS[op]
            v, a = (var(args[0]), addr(args[1])) if direction == "out" else (var(args[1]), addr(args[0]))
            if typ(v) != need:
                return 0
            if kind in LAYOUT_KINDS and self.layout > 3:
                return 0
            item = Item(kind, v, a, layout=self.layout if kind not in (18, 33) else 0)
        elif op in ("AddByteConstantOut", "AddWordConstantOut"):
            kind = 45 if op == "AddByteConstantOut" else 44
            c = num(args[0]) & (0xFF if kind == 45 else 0xFFFF)
            item = Item(kind, None, addr(args[1]), constant=c)
        elif op in ("AddBitOutDWord", "AddBitOutWord", "AddBitOutByte"):
            v, a, m = var(args[0]), addr(args[1]), num(args[2])
            width = {"AddBitOutDWord": WORD32, "AddBitOutWord": WORD16, "AddBitOutByte": BYTE}[op]
            if op == "AddBitOutWord" and typ(v) == DINTARR:
                if m >= 2 * len(v.elements):
                    return 0
                item = Item(49, v, a, index=m)
            elif typ(v) != BOOL:
                return 0  # the design answered 1 here for other types; refused instead
            else:
                if width != BYTE and self.layout > 3:
                    return 0
                item = Item(30, v, a, width=width, mask=m, layout=self.layout if width != BYTE else 0)
        elif op in ("AddBitInDWord", "AddBitInWord", "AddBitInByte"):
            a, v, m = addr(args[0]), var(args[1]), num(args[2])
            width = {"AddBitInDWord": WORD32, "AddBitInWord": WORD16, "AddBitInByte": BYTE}[op]
            if typ(v) != BOOL:
                return 0
            if width != BYTE and self.layout > 3:
                return 0
            item = Item(16, v, a, width=width, mask=m, layout=self.layout if width != BYTE else 0)
        elif op == "AddBitForceIn":
            a, v = addr(args[0]), var(args[1])
            if typ(v) != BOOL:
                return 0
            item = Item(86, v, a, width=WORD32, mask=num(args[2]), fmask=num(args[3]))
        elif op == "AddBitForceOut":
            v, a = var(args[0]), addr(args[1])
            if typ(v) != BOOL:
                return 0
            item = Item(60, v, a, width=WORD32, mask=num(args[2]), fmask=num(args[3]))
        elif op == "AddDIntToArrayWord":
            d, arr, idx = var(args[0]), var(args[1]), num(args[2])
            if typ(d) != DINT or typ(arr) != DINTARR or idx >= 2 * len(arr.elements):
                return 0
            item = Item(48, arr, ("obj", d), index=idx)
        elif op in ("AddCompositeIn", "AddCompositeOut"):
            if op == "AddCompositeIn":
                a, ca, cb, v = addr(args[0]), num(args[1]), num(args[2]), var(args[3])
                changed = 0
            else:
                v, a, ca, cb, changed = var(args[0]), addr(args[1]), num(args[2]), num(args[3]), num(args[4])
            if typ(v) not in STRUCTURED:
                return 0
            out_kind, changed_kind, in_kind = STRUCTURED[v.type]
            kind = in_kind if op == "AddCompositeIn" else (changed_kind if changed else out_kind)
            if v.type == STRING:
                cb = 0
            if v.type in (BOOLARR, DINTARR, DREALARR) and ca * cb > len(v.elements):
                return 0
            item = Item(kind, v, a, count_a=ca, count_b=cb)
        else:
            raise ValueError("unknown operation " + op)
        if item.addr is None:
            return 0
        self.items.append(item)
        return 1


# ---- Compiler --------------------------------------------------------------------------------------------

# kind -> (LE aligned, LE unaligned, BE, LE spread, BE spread, advance, alignment)
SCALAR_TABLE = {
    18: (18, 18, 18, 18, 18, 1, 1), 19: (19, 123, 20, 96, 97, 2, 2), 21: (21, 56, 22, 98, 99, 2, 2),
    25: (25, 57, 27, 100, 101, 4, 4), 28: (28, 72, 84, 102, 103, 4, 4), 29: (29, 73, 85, 104, 105, 8, 4),
    33: (33, 33, 33, 33, 33, 1, 1), 34: (34, 58, 35, 114, 115, 2, 2), 36: (36, 122, 37, 112, 113, 2, 2),
    38: (38, 59, 39, 116, 117, 4, 4), 42: (42, 70, 82, 118, 119, 4, 4), 43: (43, 71, 83, 120, 121, 8, 4),
}
# bit words: width -> load (LE aligned, LE unaligned, BE, LE spread, BE spread), with advances
BIT_LOAD = {BYTE: ((1, 1), (1, 1), (1, 1), (1, 1), (1, 1)),
            WORD16: ((2, 2), (76, 2), (80, 2), (110, 4), (80, 2)),
            WORD32: ((3, 4), (77, 4), (81, 4), (111, 8), (81, 4))}
BIT_STORE = {BYTE: ((8, 1), (8, 1), (8, 1), (8, 1), (8, 1)),
             WORD16: ((9, 2), (74, 2), (78, 2), (106, 4), (107, 4)),
             WORD32: ((10, 4), (75, 4), (79, 4), (108, 8), (109, 8))}
WIDTH_BYTES = {BYTE: 1, WORD16: 2, WORD32: 4}


def structured_size(kind, ca, cb):
    n = ca * cb
    if kind in (61, 62, 87, 88):
        return 12
    if kind in (63, 131, 89):
        return 28
    if kind in (64, 129, 90):
        return 20
    if kind in (65, 130, 91):
        return 24
    if kind in (66, 128, 92):
        return (ca + 3) // 4 * 4
    if kind in (67, 93):
        return 4 * ((n - 1) // 16 + 1) if n > 0 else 4
    if kind in (68, 126, 94):
        return 4 * n
    if kind in (69, 127, 95):
        return 8 * n
    raise ValueError(kind)


def is_aligned(addr, size):
    return addr[0] == "img" and addr[1] % size == 0


def layout_column(layout, aligned):
    if layout == 0:
        return 0 if aligned else 1
    return layout + 1


class Op:
    def __init__(self, opcode, *operands):
        self.opcode = opcode
        self.operands = operands


def compile_program(prog):
    """The code for the items, or None for a refused compile."""
    if prog.items is None:
        return None
    code = []
    st = {"model": None, "held": None, "pending": False, "last": None}

    def advance(n):
        m = st["model"]
        if m[0] == "img":
            st["model"] = (m[0], m[1] + n)

    def emit(op, adv=0):
        code.append(op)
        if st["model"] is not None:
            advance(adv)

    def set_address(addr):
        if st["model"] != addr:
            code.append(Op(0, addr))
            st["model"] = addr

    def store_pending():
        if not st["pending"]:
            return
        last = st["last"]
        col = layout_column(last.layout, is_aligned(st["held"], WIDTH_BYTES[last.width]))
        opcode, adv = BIT_STORE[last.width][col]
        emit(Op(opcode), adv)
        st["pending"] = False

    for it in prog.items:
        k = it.kind
        if k in (16, 86):
            if st["pending"]:
                store_pending()
                st["held"] = None
            if st["held"] != it.addr:
                set_address(it.addr)
                col = layout_column(it.layout, is_aligned(it.addr, WIDTH_BYTES[it.width]))
                opcode, adv = BIT_LOAD[it.width][col]
                emit(Op(opcode), adv)
                st["held"] = it.addr
            if k == 16:
                emit(Op(16, it.var, it.mask))
            else:
                emit(Op(86, it.var, it.mask, it.fmask))
            continue
        if k in (30, 60):
            if st["pending"] and st["held"] != it.addr:
                store_pending()
            set_address(it.addr)
            if k == 30:
                emit(Op(30, it.var, it.mask))
            else:
                emit(Op(60, it.var, it.mask, it.fmask))
            st["pending"] = True
            st["held"] = it.addr
            st["last"] = it
            continue
        store_pending()
        if k in SCALAR_TABLE:
            row = SCALAR_TABLE[k]
            col = layout_column(it.layout, is_aligned(it.addr, row[6]))
            adv = row[5] * (2 if it.layout in (2, 3) and row[5] > 1 else 1)
            set_address(it.addr)
            emit(Op(row[col], it.var), adv)
        elif k in (44, 45):
            set_address(it.addr)
            emit(Op(k, it.constant), 2 if k == 44 else 1)
        elif k in (124, 125):
            set_address(it.addr)
            emit(Op(k, it.var), 4 if k == 124 else 8)
        elif k == 48:
            # the address register is pointed at the DInt object itself; what follows it is no image
            code.append(Op(0, it.addr))
            code.append(Op(5))
            code.append(Op(14, it.var, it.index))
            st["model"] = ("past", it.addr[1])
        elif k == 49:
            set_address(it.addr)
            emit(Op(6, it.var, it.index))
            emit(Op(9), 2)
        else:
            set_address(it.addr)
            emit(Op(k, it.var, it.count_a, it.count_b), structured_size(k, it.count_a, it.count_b))
        st["held"] = None
    store_pending()
    code.append(Op(132))
    return code


def code_lines(code):
    lines = []
    for op in code:
        parts = ["code", str(op.opcode)]
        for x in op.operands:
            if isinstance(x, Var):
                parts.append(x.name)
            elif isinstance(x, tuple):
                parts.append(("@%d" % x[1]) if x[0] == "img" else ("&" + x[1].name))
            elif op.opcode in (16, 30, 60, 86):
                parts.append("0x%x" % x)
            else:
                parts.append(str(x))
        lines.append(" ".join(parts))
    return lines


# ---- Executor --------------------------------------------------------------------------------------------

def run(code, img):
    a = None
    work = 0

    def rd(n, off=0):
        return img[a + off:a + off + n]

    def le(n):
        return int.from_bytes(rd(n), "little")

    def be(n):
        return int.from_bytes(rd(n), "big")

    def spread(n):  # n data bytes at even offsets, in memory order
        return bytes(img[a + 2 * i] for i in range(n))

    def put(off, data):
        img[a + off:a + off + len(data)] = data

    def put_spread(data):
        for i, b in enumerate(data):
            img[a + 2 * i] = b

    def sign16(v):
        return v - 0x10000 if v & 0x8000 else v

    for op in code:
        o = op.opcode
        x = op.operands
        if o == 0:
            if x[0][0] != "img":
                a = x[0]  # a variable object: only op 5 follows, which reads through the operand
            else:
                a = x[0][1]
            continue
        if o == 132:
            return
        # bit words
        if o == 1: work = le(1); a += 1
        elif o == 2: work = le(2); a += 2
        elif o == 76: work = (work & 0xFFFF0000) | le(2); a += 2
        elif o == 80: work = (work & 0xFFFF0000) | be(2); a += 2
        elif o == 110: work = (work & 0xFFFF0000) | int.from_bytes(spread(2), "little"); a += 4
        elif o in (3, 77): work = le(4); a += 4
        elif o == 81: work = be(4); a += 4
        elif o == 111: work = int.from_bytes(spread(4), "little"); a += 8
        elif o == 8: put(0, bytes([work & 0xFF])); work = 0; a += 1
        elif o in (9, 74): put(0, (work & 0xFFFF).to_bytes(2, "little")); work = 0; a += 2
        elif o == 78: put(0, (work & 0xFFFF).to_bytes(2, "big")); work = 0; a += 2
        elif o == 106: put_spread((work & 0xFFFF).to_bytes(2, "little")); work = 0; a += 4
        elif o == 107: put_spread((work & 0xFFFF).to_bytes(2, "big")); work = 0; a += 4
        elif o in (10, 75): put(0, work.to_bytes(4, "little")); work = 0; a += 4
        elif o == 79: put(0, work.to_bytes(4, "big")); work = 0; a += 4
        elif o == 108: put_spread(work.to_bytes(4, "little")); work = 0; a += 8
        elif o == 109: put_spread(work.to_bytes(4, "big")); work = 0; a += 8
        elif o == 5:
            work = a[1].cell.value & 0xFFFFFFFF  # the DInt object in the address register
            a = None
        elif o == 6:
            arr, idx = x
            cell = arr.elements[idx // 2].value & 0xFFFFFFFF
            work = (cell >> 16) & 0xFFFF if idx & 1 else cell & 0xFFFF
        elif o == 14:
            arr, idx = x
            cell = arr.elements[idx // 2]
            v = cell.value & 0xFFFFFFFF
            v = (v & 0x0000FFFF) | ((work & 0xFFFF) << 16) if idx & 1 else (v & 0xFFFF0000) | (work & 0xFFFF)
            cell.set_dint(v)
            cell.changed = 1  # a word write marks the element changed
            work = 0
        elif o == 16: x[0].cell.set_bool(work & x[1])
        elif o == 30:
            if x[0].cell.value != 0:
                work |= x[1]
        elif o == 60:
            if x[0].cell.value != 0:
                work |= x[1]
            if x[0].cell.forced != 0:
                work |= x[2]
        elif o == 86: x[0].cell.bool_rule(work & x[1] != 0, work & x[2] != 0)
        # scalar inputs
        elif o == 18: x[0].cell.set_dint(le(1)); a += 1
        elif o in (19, 123): x[0].cell.set_dint(sign16(le(2))); a += 2
        elif o == 20: x[0].cell.set_dint(sign16(be(2))); a += 2
        elif o == 96: x[0].cell.set_dint(sign16(int.from_bytes(spread(2), "little"))); a += 4
        elif o == 97: x[0].cell.set_dint(sign16(int.from_bytes(spread(2), "big"))); a += 4
        elif o in (21, 56): x[0].cell.set_dint(le(2)); a += 2
        elif o == 22: x[0].cell.set_dint(be(2)); a += 2
        elif o == 98: x[0].cell.set_dint(int.from_bytes(spread(2), "little")); a += 4
        elif o == 99: x[0].cell.set_dint(int.from_bytes(spread(2), "big")); a += 4
        elif o in (25, 57): x[0].cell.set_dint(le(4)); a += 4
        elif o == 27: x[0].cell.set_dint(be(4)); a += 4
        elif o == 100: x[0].cell.set_dint(int.from_bytes(spread(4), "little")); a += 8
        elif o == 101: x[0].cell.set_dint(int.from_bytes(spread(4), "big")); a += 8
        elif o in (28, 72): x[0].cell.set_dreal(bits_f32(le(4))); a += 4
        elif o == 84: x[0].cell.set_dreal(bits_f32(be(4))); a += 4
        elif o == 102: x[0].cell.set_dreal(bits_f32(int.from_bytes(spread(4), "little"))); a += 8
        elif o == 103: x[0].cell.set_dreal(bits_f32(int.from_bytes(spread(4), "big"))); a += 8
        elif o in (29, 73): x[0].cell.set_dreal(bits_f64(le(8))); a += 8
        elif o == 85: x[0].cell.set_dreal(bits_f64(be(8))); a += 8
        elif o == 104: x[0].cell.set_dreal(bits_f64(int.from_bytes(spread(8), "little"))); a += 16
        elif o == 105: x[0].cell.set_dreal(bits_f64(int.from_bytes(spread(8), "big"))); a += 16
        # scalar outputs
        elif o == 33: put(0, bytes([x[0].cell.value & 0xFF])); a += 1
        elif o in (34, 58, 36, 122): put(0, (x[0].cell.value & 0xFFFF).to_bytes(2, "little")); a += 2
        elif o in (35, 37): put(0, (x[0].cell.value & 0xFFFF).to_bytes(2, "big")); a += 2
        elif o in (114, 112): put_spread((x[0].cell.value & 0xFFFF).to_bytes(2, "little")); a += 4
        elif o in (115, 113): put_spread((x[0].cell.value & 0xFFFF).to_bytes(2, "big")); a += 4
        elif o in (38, 59): put(0, (x[0].cell.value & 0xFFFFFFFF).to_bytes(4, "little")); a += 4
        elif o == 39: put(0, (x[0].cell.value & 0xFFFFFFFF).to_bytes(4, "big")); a += 4
        elif o == 116: put_spread((x[0].cell.value & 0xFFFFFFFF).to_bytes(4, "little")); a += 8
        elif o == 117: put_spread((x[0].cell.value & 0xFFFFFFFF).to_bytes(4, "big")); a += 8
        elif o in (42, 70): put(0, f32_bits(x[0].cell.value).to_bytes(4, "little")); a += 4
        elif o == 82: put(0, f32_bits(x[0].cell.value).to_bytes(4, "big")); a += 4
        elif o == 118: put_spread(f32_bits(x[0].cell.value).to_bytes(4, "little")); a += 8
        elif o == 119: put_spread(f32_bits(x[0].cell.value).to_bytes(4, "big")); a += 8
        elif o in (43, 71): put(0, f64_bits(x[0].cell.value).to_bytes(8, "little")); a += 8
        elif o == 83: put(0, f64_bits(x[0].cell.value).to_bytes(8, "big")); a += 8
        elif o == 120: put_spread(f64_bits(x[0].cell.value).to_bytes(8, "little")); a += 16
        elif o == 121: put_spread(f64_bits(x[0].cell.value).to_bytes(8, "big")); a += 16
        # fixed forms
        elif o == 44: put(0, (x[0] & 0xFFFF).to_bytes(2, "little")); a += 2
        elif o == 45: put(0, bytes([x[0] & 0xFF])); a += 1
        elif o == 124:
            c = x[0].cell
            if c.changed:
                put(0, (c.value & 0xFFFFFFFF).to_bytes(4, "little"))
                c.changed = 0
            a += 4
        elif o == 125:
            c = x[0].cell
            if c.changed:
                put(0, f64_bits(c.value).to_bytes(8, "little"))
                c.changed = 0
            a += 8
        else:
            structured(o, x, img, a)
            a += structured_size(o, x[1], x[2])
            continue
    raise AssertionError("code without End")


def structured(o, x, img, a):
    v, ca, cb = x
    n = ca * cb
    m = v.members

    def w32(off, val):
        img[a + off:a + off + 4] = (val & 0xFFFFFFFF).to_bytes(4, "little")

    def r32(off):
        return int.from_bytes(img[a + off:a + off + 4], "little")

    def members_out(off, cells, changed_only):
        for i, c in enumerate(cells):
            if not changed_only or c.changed:
                w32(off + 4 * i, c.value)
                if changed_only:
                    c.changed = 0

    def members_in(off, cells):
        for i, c in enumerate(cells):
            c.set_dint(r32(off + 4 * i))

    if o == 61:
        w32(0, m[0].value)
        w32(4, m[1].value)
        img[a + 8] = m[2].pair() | m[3].pair() << 2
    elif o == 62:
        w32(0, m[0].value)
        w32(4, m[1].value)
        w32(8, sum(m[2 + i].pair() << (2 * i) for i in range(5)))
    elif o in (63, 131, 64, 129):
        members_out(0, m, o in (131, 129))
    elif o in (65, 130):
        img[a] = m[0].pair()
        members_out(4, m[1:], o == 130)
    elif o in (66, 128):
        if o == 128 and not v.changed:
            return
        for i in range(ca):
            ch = (v.text[i] & 0xFF) if i < len(v.text) else 0
            img[a + i] = ch
            if ch == 0:
                break
        if o == 128:
            v.changed = 0
    elif o == 67:
        words = max(1, (n + 15) // 16)
        for wi in range(words):
            word = 0
            for e in range(wi * 16, min(n, wi * 16 + 16)):
                word |= v.elements[e].pair() << (2 * (e % 16))
            w32(4 * wi, word)
    elif o in (68, 126):
        for e in range(n):
            c = v.elements[e]
            if o == 68 or c.changed:
                w32(4 * e, c.value)
                if o == 126:
                    c.changed = 0
    elif o in (69, 127):
        for e in range(n):
            c = v.elements[e]
            if o == 69 or c.changed:
                img[a + 8 * e:a + 8 * e + 8] = f64_bits(c.value).to_bytes(8, "little")
                if o == 127:
                    c.changed = 0
    elif o == 87:
        m[0].set_dint(r32(0))
        m[1].set_dint(r32(4))
        f = img[a + 8]
        m[2].bool_rule(f & 1, f & 2)
        m[3].bool_rule(f & 4, f & 8)
    elif o == 88:
        m[0].set_dint(r32(0))
        m[1].set_dint(r32(4))
        f = img[a + 8]
        for i in range(4):
            m[2 + i].bool_rule(f >> (2 * i) & 1, f >> (2 * i) & 2)
        g = img[a + 9]
        m[6].bool_rule(g & 1, g & 2)
    elif o in (89, 90):
        members_in(0, m)
    elif o == 91:
        f = img[a]
        m[0].bool_rule(f & 1, f & 2)
        members_in(4, m[1:])
    elif o == 92:
        units = []
        for i in range(ca):
            b = img[a + i]
            if b == 0:
                break
            units.append(b)
        v.assign_text(units)
    elif o == 93:
        for e in range(n):
            word = r32(4 * (e // 16))
            pair = word >> (2 * (e % 16))
            v.elements[e].bool_rule(pair & 1, pair & 2)
    elif o == 94:
        for e in range(n):
            v.elements[e].set_dint(r32(4 * e))
    elif o == 95:
        for e in range(n):
            v.elements[e].set_dreal(bits_f64(int.from_bytes(img[a + 8 * e:a + 8 * e + 8], "little")))
    else:
        return  # an opcode that names no operation ends the run (not emitted by the compiler)


# ---- Cases -----------------------------------------------------------------------------------------------

def process(lines):
    out = []
    img = None
    vars_ = {}
    order = []
    prog = None
    for raw in lines:
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        t = line.split()
        d = t[0]
        if d == "case":
            out.append("case " + t[1])
            img, vars_, order, prog = None, {}, [], None
        elif d == "image":
            img = bytearray(int(t[1], 0))
            prog = Program(len(img))
        elif d == "fill":
            off = int(t[1], 0)
            data = bytes(int(b, 16) for b in t[2:])
            img[off:off + len(data)] = data
        elif d == "var":
            v = make_var(t[1], t[2], t[3:])
            vars_[t[1]] = v
            order.append(v)
        elif d == "set":
            v = vars_[t[1]]
            if v.type == BOOL:
                if len(t) > 3 and t[3] == "f":
                    v.cell.value = int(t[2], 0)
                    v.cell.forced = 1
                else:
                    v.cell.set_bool(int(t[2], 0))
            elif v.type == DINT:
                v.cell.set_dint(int(t[2], 0))
            elif v.type == DREAL:
                v.cell.set_dreal(float(t[2]))
            else:
                raise ValueError("set of " + t[1])
        elif d == "clearchanged":
            for name in t[1:]:
                vars_[name].clear_changed()
        elif d == "layout":
            prog.layout = int(t[1], 0)
        elif d == "add":
            out.append("add %s %d" % (t[1], prog.add(t[1], t[2:], vars_)))
        elif d == "compile":
            code = compile_program(prog)
            if code is None:
                out.append("compile 0")
            else:
                out.append("compile 1")
                out.extend(code_lines(code))
                prog.items = None
                prog.code = code
        elif d == "run":
            run(prog.code, img)
        elif d == "dump":
            out.append("image " + img.hex())
            for v in order:
                out.append("var %s %s" % (v.name, v.dump()))
        elif d == "end":
            out.append("end")
        else:
            raise ValueError("unknown directive " + d)
    return out


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("cases", metavar="CASES")
    parser.add_argument("out", metavar="OUT")
    parser.parse_args(argv[1:])
    with open(argv[1], encoding="utf-8") as f:
        lines = f.readlines()
    with open(argv[2], "w", encoding="utf-8") as f:
        for line in process(lines):
            f.write(line + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
