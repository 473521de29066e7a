"""Whole ZQDGR and ZQDG exchanges, written from the blocks' rules: a run-file project whose ladder has one
rung per case (contact <case>_EN, the block, coil <case>_Q) and the table of scans the test plays on it.

    zqwenk_exchanges.py OUT_DIR     writes OUT_DIR/project.json, OUT_DIR/exchanges.txt, OUT_DIR/configs.txt
    zqwenk_exchanges.py --seeds DIR  writes the named configurations, each with a short scan script, as the
                                     fuzz target's seeds (fuzz/zqwenk_config_fuzzer.cpp)

The table's format is exchange_table.py's; the value M stands for the mapped marker, a constant of the
library's interface header, which the driver writes into element 2 before the first scan.

The expected control-block words of a posted request and the reply bytes unpacked into REP are computed
here from the data the case gives, with the packing rule (4 bytes per element, first byte low).
"""

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "tools" / "runfile"))
import cfb_zqwenk  # noqa: E402
from exchange_table import fmt, step_line, write  # noqa: E402

M = "M"  # the mapped marker, a constant of the library's interface header


def words(data):
    """Bytes (the low byte of each value) packed 4 per DINT, first byte in the low byte."""
    out = []
    for i in range(0, len(data), 4):
        chunk = bytes(v & 0xFF for v in data[i:i + 4]).ljust(4, b"\0")
        out.append(int.from_bytes(chunk, "little", signed=True))
    return out


def request(kind, dev, prio, data, code1, code2, reply_code):
    """Control-block elements 0 .. 11 + words of a posted request."""
    return [1, 0, M, 0 if kind == 2 else 1, 2, 0, dev, code1, code2, 1 if prio else 0, len(data),
            reply_code] + words(data)


class Case:
    def __init__(self, name, instr="ZQDGR", kind=2, dev=5, prio=0, length=None, data=(), ctrl=24, rep=8,
                 dg=None, mapped=True, code1=0x21, code2=0x42, reply_code=0x63):
        self.name, self.instr, self.kind = name, instr, kind
        self.dev, self.prio, self.data = dev, prio, list(data)
        self.length = len(self.data) if length is None else length
        self.ctrl, self.rep = ctrl, rep
        self.dg = max(len(self.data), 1) if dg is None else dg
        self.mapped = mapped
        self.codes = (code1, code2, reply_code)
        self.steps = []

    def v(self, suffix):
        return f"{self.name}_{suffix}"

    def step(self, power, writes=(), **expect):
        expects = []
        for key, value in expect.items():
            if key == "ctrl":
                expects.append((self.v("CTRL"), value[0], value[1]))
            elif key == "rep":
                expects.append((self.v("REP"), 0, value))
            else:
                expects.append((self.v(key.upper()), None, [value]))
        self.steps.append(step_line(power, [(self.v(k), i, vals) for k, i, vals in writes], expects))
        return self

    def posted(self):
        return 0, request(self.kind, self.dev, self.prio, self.data[:self.length], *self.codes)

    @property
    def init(self):
        # The driver maps the control block before the first scan.
        return [f"{self.v('CTRL')}[0]={fmt([0, 0, M if self.mapped else 0])}"]

    def variables(self):
        out = [{"name": self.v("EN"), "type": "Bool"}, {"name": self.v("Q"), "type": "Bool"},
               {"name": self.v("CTRL"), "type": "DInt", "dims": [self.ctrl]},
               {"name": self.v("DEV"), "type": "DInt", "init": self.dev},
               {"name": self.v("HPRTY"), "type": "Bool", "init": self.prio},
               {"name": self.v("LEN"), "type": "DInt", "init": self.length},
               {"name": self.v("DG"), "type": "DInt", "dims": [self.dg], "init": self.data[:self.dg]},
               {"name": self.v("STAT"), "type": "DInt"}]
        if self.instr == "ZQDGR":
            out += [{"name": self.v("RLEN"), "type": "DInt"},
                    {"name": self.v("REP"), "type": "DInt", "dims": [self.rep]}]
        return out

    def rung(self, unit):
        operands = [self.v(s) for s in ("CTRL", "DEV", "HPRTY", "LEN", "DG", "STAT")]
        if self.instr == "ZQDGR":
            operands += [self.v("RLEN"), self.v("REP")]
        config = {"kind": self.kind, "code1": self.codes[0], "code2": self.codes[1], "reply_code": self.codes[2],
                  "name": "Test datagram", "reply_name": "Test reply"}
        return {"ops": [["contact", self.v("EN")],
                        ["cfb", unit, "ZqWenk", {"instr": self.instr, "config": config}] + operands,
                        ["coil", self.v("Q")]]}


def cases():
    out = []
    data = [0x101, 0x02, 0x03, 0xF4, 0x55, 0x1066]  # the low bytes are sent

    # A datagram with reply, terminal free: 0 -> 2 (posted) -> 3 -> 4 with the reply; power out 1 while
    # the rung holds; the rung going false returns to 0.
    c = Case("wr", data=data, prio=1)
    reply = [0xA1, 0xB2, 0xC3, 0xD4, 0xE5]
    c.step(1, stat=2, q=0, ctrl=c.posted())
    c.step(1, [("CTRL", 4, [3])], stat=3, q=0)
    c.step(1, [("CTRL", 10, [len(reply)]), ("CTRL", 12, words(reply)), ("CTRL", 4, [4])],
           stat=4, q=1, rlen=len(reply), rep=reply + [0, 0, 0], ctrl=(0, [0]))
    c.step(1, stat=4, q=1, ctrl=(4, [0]))
    c.step(0, stat=0, q=0)
    out.append(c)

    # A datagram with reply completed in one go: 0 -> 2 -> 4.
    c = Case("wr4", dev=17, data=[0x30, 0x31])
    c.step(1, stat=2, q=0, ctrl=c.posted())
    c.step(1, [("CTRL", 10, [1]), ("CTRL", 12, [0x7F]), ("CTRL", 4, [4])], stat=4, q=1, rlen=1,
           rep=[0x7F] + [0] * 7, ctrl=(0, [0]))
    c.step(0, stat=0, q=0)
    out.append(c)

    # A datagram without reply: 0 -> 2 -> 4 -> power out 1 while the rung stays true.
    c = Case("nr", instr="ZQDG", kind=1, dev=31, data=[7, 8, 9])
    c.step(1, stat=2, q=0, ctrl=c.posted())
    c.step(1, [("CTRL", 4, [4])], stat=4, q=1, ctrl=(0, [0]))
    c.step(1, stat=4, q=1)
    c.step(0, stat=0, q=0)
    out.append(c)

    # The rung dropped mid-exchange: power out stays 0, STAT is 0 on completion, back to 0, and the rung
    # coming back starts a new exchange.
    c = Case("drop", data=[1, 2, 3, 4])
    c.step(1, stat=2, q=0)
    c.step(0, stat=2, q=0)
    c.step(1, [("CTRL", 4, [3])], stat=3, q=0)
    c.step(1, [("CTRL", 10, [2]), ("CTRL", 12, [0x0201]), ("CTRL", 4, [4])], stat=0, q=0, rlen=0,
           rep=[0] * 8, ctrl=(0, [0]))
    c.step(1, stat=0, q=0)
    c.step(1, stat=2, q=0, ctrl=(0, [1]))
    out.append(c)

    # Control block not mapped: 661 at once, state 4 (power out with the rung); rung false clears it.
    c = Case("nomap", mapped=False, data=[1])
    c.step(1, stat=661, q=1, ctrl=(0, [0, 0, 0, 0, 0]))
    c.step(1, stat=661, q=1)
    c.step(0, stat=0, q=0)
    out.append(c)

    # Refused sends, each with its code.
    out.append(Case("len241", length=241, data=[1], dg=241).step(1, stat=651, q=1, ctrl=(0, [0])))
    out.append(Case("lenneg", length=-1, data=[1]).step(1, stat=651, q=1))
    out.append(Case("bcast", instr="ZQDG", kind=1, dev=255, data=[1]).step(1, stat=650, q=1, ctrl=(0, [0])))
    out.append(Case("bcastr", dev=255, data=[1]).step(1, stat=2, q=0, ctrl=(6, [255])))
    out.append(Case("dev0", dev=0, data=[1]).step(1, stat=650, q=1))
    out.append(Case("dev32", dev=32, data=[1]).step(1, stat=650, q=1))
    out.append(Case("unconf", kind=0, data=[1]).step(1, stat=660, q=1))
    out.append(Case("dgsmall", length=5, data=[1, 2, 3, 4], dg=4).step(1, stat=652, q=1))
    out.append(Case("ctrlsmall", ctrl=13, data=[1, 2, 3, 4, 5]).step(1, stat=653, q=1))
    full = list(range(1, 241))
    c = Case("len240", ctrl=72, data=full, rep=4)
    out.append(c.step(1, stat=2, q=0, ctrl=c.posted()))

    # The terminal is busy: wait in 1, then send once it is free.
    c = Case("busy", data=[5])
    c.step(1, [("CTRL", 0, [1])], stat=1, q=0)
    c.step(1, stat=1, q=0)
    c.step(1, [("CTRL", 0, [0])], stat=2, q=0, ctrl=c.posted())
    out.append(c)

    # The terminal holds a request abandoned by an instance that went away: once the driver completes it,
    # the waiting block frees the terminal and sends.
    c = Case("orphan", data=[6])
    c.step(1, [("CTRL", 0, [1, 1]), ("CTRL", 4, [3])], stat=1, q=0)
    c.step(1, [("CTRL", 4, [4])], stat=2, q=0, ctrl=c.posted())
    out.append(c)

    # The driver's status code ends the exchange.
    c = Case("drverr", data=[1])
    c.step(1, stat=2, q=0)
    c.step(1, [("CTRL", 5, [656]), ("CTRL", 4, [4])], stat=656, q=1, ctrl=(0, [0]))
    out.append(c)

    # A reply longer than REP.
    c = Case("repsmall", data=[1], rep=4)
    c.step(1, stat=2, q=0)
    c.step(1, [("CTRL", 10, [5]), ("CTRL", 12, words([1, 2, 3, 4, 5])), ("CTRL", 4, [4])], stat=655, q=1,
           rlen=5, rep=[0, 0, 0, 0])
    out.append(c)

    # A reply length beyond what the control block holds (16 elements: 16 bytes of reply) hands out no
    # bytes the driver did not write.
    c = Case("replong", ctrl=16, data=[1], rep=32)
    c.step(1, stat=2, q=0)
    c.step(1, [("CTRL", 10, [17]), ("CTRL", 12, [0x04030201] * 4), ("CTRL", 4, [4])], stat=659, q=1,
           rlen=17, rep=[0] * 32)
    out.append(c)
    return out


# Configurations of the direct tests, by name: "configs.txt" holds "NAME HEX" lines.
CONFIGS = {
    "reply": {"kind": 2, "code1": 0x21, "code2": 0x42, "name": "Start", "min_length": 4, "reply_code": 0x63,
              "reply_name": "Ack", "min_reply": 2},
    "noreply": {"kind": 1, "code1": 0x21, "code2": 0x42, "name": "Start", "min_length": 4},
    "unknown": {"kind": 2, "code1": 0x21, "code2": 0x42, "name": "???", "min_length": 4, "min_reply": 2},
    "unconfigured": {"kind": 0},
    "othercode": {"kind": 2, "code1": 0x22, "code2": 0x42, "name": "Start", "reply_code": 0x63},
    "longname": {"kind": 3, "name": "N" * 100, "reply_name": "\u00e9t\u00e9", "min_length": 0xFFFF},
}


def config_bytes(name):
    return cfb_zqwenk.config("ZQDGR", CONFIGS[name], ValueError)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir", nargs="?")
    parser.add_argument("--seeds", metavar="DIR", type=Path, help="write the fuzz target's seeds into DIR")
    arguments = parser.parse_args(argv[1:])
    if (arguments.out_dir is None) == (arguments.seeds is None):
        parser.error("give OUT_DIR or --seeds DIR")
    if arguments.seeds is not None:
        seeds = arguments.seeds
        seeds.mkdir(parents=True, exist_ok=True)
        for name in CONFIGS:
            # ZQDGR (38-element control block, LEN 1, DG 3, REP 1), then: post, reply pending, reply length, complete.
            script = bytes([0x34, 0x01, 0x03, 0x19, 0x05, 0x05, 0x00])
            (seeds / f"{name}.bin").write_bytes(config_bytes(name) + script)
        return 0
    write(arguments.out_dir, "ZqWenk", cases(), {n: config_bytes(n) for n in CONFIGS})
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
