"""Writes the seeds of fuzz_wqpedit_egd_datagram: the datagrams of the EGD handler's tests in the target's
input form, each {sender byte, u16 length, bytes}, from the datagram table (32-byte header, data).

usage: make_egd_seeds.py OUT_FOLDER
"""
import os
import socket
import struct
import sys

PRODUCER = socket.inet_aton("10.0.0.7")


def datagram(exchange, request_id, data_bytes, version=1, signature=0, status=0):
    header = struct.pack("<BBH4sIIIHHH6s", 13, version, request_id, PRODUCER, exchange, 0, 0, status, 0, signature,
                         bytes(6))
    return header + bytes((0x5A + i) & 0xFF for i in range(data_bytes))


def item(d, sender=0, length=None):
    d = d if length is None else d[:length].ljust(length, b"\0")
    return struct.pack("<BH", sender, len(d)) + d


SEEDS = {
    "good.bin": item(datagram(2, 1, 8)) + item(datagram(2, 2, 8)),
    "short-long.bin": item(datagram(2, 3, 8), length=37) + item(datagram(2, 4, 8), length=42),
    "version-signature.bin": item(datagram(2, 5, 8, version=2)) + item(datagram(4, 6, 2, signature=0x0200)) +
    item(datagram(4, 7, 2, signature=0x0105)),
    "stale-missed.bin": item(datagram(2, 100, 8)) + item(datagram(2, 85, 8)) + item(datagram(2, 60, 8)) +
    item(datagram(2, 64, 8)),
    "senders.bin": item(datagram(2, 9, 8), sender=2) + item(datagram(2, 10, 8), sender=1) +
    item(datagram(2, 11, 8), sender=3),
    "full.bin": item(datagram(3, 1, 1400)) + item(datagram(1, 1, 1, status=1)) + item(datagram(1, 2, 1), length=11),
}

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for name, content in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(content)
