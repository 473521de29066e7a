#!/usr/bin/env python3
"""Reference model of the value save stack instructions of the logic engine (opcodes 191-196, 244-249).

Written from the instruction tables, independently of the C++ interpreter.

Usage: save_stacks.py CASES ANSWERS     (one answer line per case line)
       save_stacks.py --check           (the model against hand-worked examples)

Case line: D <opcode> <power> <operand>... [; <opcode> <operand>...]...  a short program of interpreter
instructions run in one rung with the rung power given, starting with three empty stacks; operands as
in arith_moves.py. Answer line as in arith_moves.py, every operand of every instruction in order.

Rules: one stack per type (Bool, DInt, DReal) of 100 entries. 244/245/246 push the value of operand 1
(of a Bool its value word, forced or not); 191/192/193 push it and then copy operand 2 into operand 3; a
push onto a full stack is dropped (the copy of 191-193 still happens). 194/247, 195/248, 196/249 pop the
last value into operand 1 through its store (a forced Bool keeps its value, the entry is still taken); a
pop from an empty stack changes nothing. Nothing runs while the power word is 0; no fault, no #OverFlow
change, the power word unchanged.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from arith_moves import Machine, bits, parse, text  # noqa: E402
from model_main import check_examples, main  # noqa: E402

CAPACITY = 100
PUSH = {191: 'B', 192: 'I', 193: 'R', 244: 'B', 245: 'I', 246: 'R'}
POP = {194: 'B', 195: 'I', 196: 'R', 247: 'B', 248: 'I', 249: 'R'}


def program(words):
    """The instructions of a case: (opcode, [operand tokens])."""
    instructions = [[int(words[0]), []]]
    i = 1
    while i < len(words):
        if words[i] == ';':
            instructions.append([int(words[i + 1]), []])
            i += 2
            continue
        instructions[-1][1].append(words[i])
        i += 1
    return instructions


def run(line):
    words = line.split()
    form, power = words[0], int(words[2])
    if form != 'D':
        raise ValueError('no model for form ' + form)
    instructions = [(op, [parse(t) for t in tokens]) for op, tokens in program([words[1]] + words[3:])]
    m = Machine(power)
    stacks = {'B': [], 'I': [], 'R': []}
    if power != 0:
        for op, ops in instructions:
            if op in PUSH:
                stack = stacks[PUSH[op]]
                if len(stack) < CAPACITY:
                    stack.append(ops[0].value)
                if op in (191, 192, 193):
                    ops[2].store(ops[1].value)
            elif op in POP:
                stack = stacks[POP[op]]
                if stack:
                    ops[0].store(stack.pop())
            else:
                raise ValueError('no model for opcode %d' % op)
    operands = [o for _, ops in instructions for o in ops]
    return 'fault=%d ovf=%d power=%d %s' % (m.fault, m.ovf, m.power, ' '.join(text(o) for o in operands))


def check():
    one, two = 'R' + bits(1.5), 'R' + bits(-2.0)
    examples = [
        ('D 245 1 I7 ; 248 I0', 'fault=0 ovf=7 power=1 I7c0 I7c1'),
        ('D 244 1 F1 ; 247 B0', 'fault=0 ovf=7 power=1 F1 B1'),
        ('D 244 1 B1 ; 247 F0', 'fault=0 ovf=7 power=1 B1 F0'),
        ('D 244 1 B1 ; 248 I5', 'fault=0 ovf=7 power=1 B1 I5c0'),
        ('D 193 1 %s %s %s ; 196 %s' % (one, two, one, two),
         'fault=0 ovf=7 power=1 %sc0 %sc0 %sc1 %sc1' % (one, two, two, one)),
        ('D 192 0 I1 I2 I3 ; 195 I4', 'fault=0 ovf=7 power=0 I1c0 I2c0 I3c0 I4c0'),
    ]
    return check_examples(run, examples)


if __name__ == '__main__':
    sys.exit(main(sys.argv, run, check, __doc__))
