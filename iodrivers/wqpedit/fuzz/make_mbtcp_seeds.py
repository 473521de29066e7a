"""Writes the seeds of fuzz_mbtcp_responses: a Modara station's answers to its two reads (transaction ids
0 and 1: two analog registers, one discrete register) and its write (id 2), an exception, a length field
beyond the buffer, a header in the middle of an answer.

usage: make_mbtcp_seeds.py OUT
"""
import os
import sys


def answer(tid, function, body):
    return tid.to_bytes(2, "big") + b"\0\0" + (len(body) + 2).to_bytes(2, "big") + bytes([0, function]) + body


good = answer(0, 3, bytes([4, 0x12, 0x34, 0x56, 0x78])) + answer(1, 3, bytes([2, 0x00, 0xA5]))
seeds = {
    "reads": good,
    "reads-and-write": good + answer(2, 16, bytes([0x01, 0x80, 0x00, 0x01])),
    "exception": answer(0, 0x83, bytes([2])),
    "unmatched-then-good": answer(9, 3, bytes([2, 0, 0])) + good,
    "length-300": bytes([0, 0, 0, 0, 0x01, 0x2C, 0, 3]) + bytes(20),
    "length-1": bytes([0, 0, 0, 0, 0, 1, 0, 3]),
    "short-count": answer(0, 3, bytes([3, 0, 0, 0, 0])),
}
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
