"""Whole DNMSGx exchanges, written from the block's rules: a run-file project whose ladder has one rung
per case (contact <case>_EN, the block, coil <case>_Q) and the table of scans the test plays on it.

    dnetmsg_exchanges.py OUT_DIR     writes OUT_DIR/project.json, OUT_DIR/exchanges.txt, OUT_DIR/configs.txt

The table's format is the one of the ZqWenk exchanges (functionblocks/ZqWenk_VEZEV/tests/
exchange_table.py). The request
words a post leaves in the control block (the attribute element, the request length, the data) and the
response the block hands to Out are computed here.
"""

import argparse
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tools" / "runfile"))
sys.path.insert(0, str(ROOT / "functionblocks" / "ZqWenk_VEZEV" / "tests"))
import cfb_dnetmsg  # noqa: E402
from exchange_table import dint, step_line, write  # noqa: E402

ATTRIBUTE_MARK = 0xFEEF


class Case:
    def __init__(self, name, service=0x0E, cls=1, inst=1, attr=0x0123, data=(1, 2), length=None, msg=16, out=2):
        self.name = name
        self.service, self.cls, self.inst, self.attr = service, cls, inst, attr
        self.data = list(data)
        self.length = 4 * len(self.data) if length is None else length
        self.msg, self.out = msg, out
        self.steps = []
        self.init = []

    def v(self, s):
        return f"{self.name}_{s}"

    def posted(self):
        """Elements 0 .. of the control block after a post."""
        with_attr = self.attr not in (0, 0xFFFF)
        attr_bytes = (2 if self.attr > 0xFF else 1) if with_attr else 0
        words = (self.length + 3) // 4
        head = [1, 0, 0, self.length + attr_bytes, self.service, self.cls, self.inst]
        if with_attr:
            head.append(dint(self.attr | ATTRIBUTE_MARK << 16))
        data = (self.data + [0] * words)[:words]
        return 0, head + data

    def step(self, power, writes=(), **expect):
        expects = []
        for key, value in expect.items():
            if key == "msg":
                expects.append((self.v("MSG"), value[0], value[1]))
            elif key == "out":
                expects.append((self.v("OUT"), 0, value))
            else:
                expects.append((self.v(key.upper()), None, [value]))
        self.steps.append(step_line(power, [(self.v("MSG"), i, vals) for i, vals in writes], expects))
        return self

    def variables(self):
        return [{"name": self.v("EN"), "type": "Bool"}, {"name": self.v("Q"), "type": "Bool"},
                {"name": self.v("MSG"), "type": "DInt", "dims": [self.msg]},
                {"name": self.v("SVC"), "type": "DInt", "init": self.service},
                {"name": self.v("CLS"), "type": "DInt", "init": self.cls},
                {"name": self.v("INST"), "type": "DInt", "init": self.inst},
                {"name": self.v("ATTR"), "type": "DInt", "init": self.attr},
                {"name": self.v("IN"), "type": "DInt", "dims": [max(len(self.data), 1)], "init": self.data},
                {"name": self.v("LEN"), "type": "DInt", "init": self.length},
                {"name": self.v("OUT"), "type": "DInt", "dims": [self.out]},
                {"name": self.v("RD"), "type": "DInt"},
                {"name": self.v("STATUS"), "type": "DInt"}]

    def rung(self, unit):
        operands = [self.v(s) for s in ("MSG", "SVC", "CLS", "INST", "ATTR", "IN", "LEN", "OUT", "RD", "STATUS")]
        return {"ops": [["contact", self.v("EN")],
                        ["cfb", unit, "DnetMsg", {"instr": "DNMSGx", "config": {"service": 1}}] + operands,
                        ["coil", self.v("Q")]]}


def complete(length, words, error=0):
    """What the driver writes when the response is complete."""
    return [(2, [error, length]), (7, words), (1, [3])]


def cases():
    out = []
    # Attribute 0x0123 (two attribute bytes), 5 bytes of data from a 2-element In; the driver reports its
    # progress and a 4-byte response: Status 1 -> 2 -> 3 -> 4, power out once, then 0 while the latch holds.
    c = Case("attr", data=[0x11223344, 0x55], length=5)
    response = [dint(0xAABBCCDD)]
    c.step(1, status=1, q=0, msg=c.posted())
    c.step(1, [(1, [1])], status=2, q=0)
    c.step(1, [(1, [2])], status=3, q=0)
    c.step(1, complete(4, response), status=4, q=1, rd=4, out=response + [0], msg=(0, [0, 0]))
    c.step(1, status=4, q=0, msg=(0, [0]))
    c.step(0, status=0, q=0)
    c.step(1, status=1, q=0, msg=(0, [1]))
    out.append(c)

    # One attribute byte; no attribute (0 and 0xFFFF): the data start at element 7.
    for name, attr in (("attr1", 0x23), ("noattr", 0), ("attrffff", 0xFFFF)):
        c = Case(name, attr=attr, data=[7, -8], length=6)
        out.append(c.step(1, status=1, q=0, msg=c.posted()))

    # Len 10 with a 2-element In, a negative Len (65535 as 16 bits).
    out.append(Case("len10", data=[1, 2], length=10).step(1, status=650, q=0, msg=(0, [0, 0, 0, 0])))
    out.append(Case("lenneg", data=[1, 2], length=-1).step(1, status=650, q=0, msg=(0, [0])))
    # The data would not fit the control block behind the attribute (11 elements: 3 data elements).
    out.append(Case("msgsmall", msg=11, data=[1, 2, 3, 4], length=13).step(1, status=650, q=0, msg=(0, [0])))
    c = Case("msgfits", msg=11, data=[1, 2, 3], length=12)
    out.append(c.step(1, status=1, q=0, msg=c.posted()))

    # A 6-byte response into a 1-element Out: 651, power out 0, the part that fits is copied.
    c = Case("outsmall", out=1)
    c.step(1, status=1, q=0)
    c.step(1, complete(6, [0x01020304, 0x0506]), status=651, q=0, rd=6, out=[0x01020304], msg=(0, [0, 0]))
    out.append(c)

    # Driver error codes: an error gives power out 0; codes 700-799 and 900-999 count as done.
    for name, code, q in (("err31", 31, 0), ("err705", 705, 1), ("err950", 950, 1), ("err1000", 1000, 0)):
        c = Case(name)
        c.step(1, status=1, q=0)
        out.append(c.step(1, complete(0, [], code), status=code, q=q, rd=0, out=[0, 0]))

    # The rung goes false while the request is pending: the response is taken (Status 4) but not
    # delivered, and the next scan shows the rung false.
    c = Case("drop", out=2)
    c.step(1, status=1, q=0)
    c.step(0, [(1, [2])], status=3, q=0)
    c.step(0, complete(4, [99]), status=4, q=0, rd=0, out=[0, 0], msg=(0, [0, 0]))
    c.step(0, status=0, q=0)
    out.append(c)

    # The block is busy (element 0 set by another user): nothing is posted until it is free.
    c = Case("busy")
    c.step(1, [(0, [1])], status=0, q=0, msg=(3, [0, 0]))
    c.step(1, [(0, [0])], status=1, q=0, msg=c.posted())
    out.append(c)
    return out


CONFIGS = {
    "defaults": {"service": 0x0E, "class": 0x0102, "instance": 3, "attribute": 0x0123},
    "none": {},
}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir")
    parser.parse_args(argv[1:])
    write(argv[1], "DnetMsg", cases(),
          {n: cfb_dnetmsg.config("DNMSGx", f, ValueError) for n, f in CONFIGS.items()})
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
