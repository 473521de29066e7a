"""Writes the seeds of fuzz_wqpedit_datagram_queues: the received datagrams of the queued datagram
socket's tests in the target's input form, each {u16 length, bytes}, 0xFFFF for a take.

usage: make_datagram_seeds.py OUT_FOLDER
"""
import argparse
import os
import struct


def datagram(request_id, producer, exchange, data_bytes=8, seed=0):
    header = struct.pack("<BBHII", 13, 1, request_id, producer, exchange) + bytes(20)
    return header + bytes((seed + 32 + i) & 0xFF for i in range(data_bytes))


def ops(*items):
    out = b""
    for item in items:
        out += struct.pack("<H", 0xFFFF) if item is None else struct.pack("<H", len(item)) + item
    return out


SEEDS = {
    "newer.bin": ops(datagram(7, 1, 2), datagram(8, 1, 2), datagram(7, 1, 3), None, None),
    "older.bin": ops(datagram(8, 1, 2), datagram(7, 1, 2), None),
    "wrap.bin": ops(datagram(65535, 1, 2), datagram(1, 1, 2), None),
    "short-and-producers.bin": ops(datagram(1, 1, 2, 0), datagram(2, 9, 2, 0), datagram(3, 1, 2)[:11],
                                   datagram(4, 1, 2, 0), b"", None, None),
    "long.bin": ops(datagram(1, 1, 1, 1400), datagram(2, 1, 1, 1400)),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_folder", metavar="OUT_FOLDER")
    out = parser.parse_args().out_folder
    os.makedirs(out, exist_ok=True)
    for name, content in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(content)


if __name__ == "__main__":
    main()
