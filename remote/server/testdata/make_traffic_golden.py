"""Run as: python3 -c 'import make_traffic_golden; make_traffic_golden.main()' (in this folder).

Writes traffic_900.log: the traffic log of one 900-byte request (bytes i % 256) received on connection 1
and its 900-byte reply (bytes (255 - i) % 256) sent back, logged at 2024-01-01 00:00:00 UTC, each direction
written out after it came.

Writes traffic_read_900.log: the server's log of a read on connection 1, built from the packet layout: the
request (command 10, handle 1, 60 bytes wanted) sent with a total length of 900 (60 bytes of 0x5A that the
server ignores), and the reply that the read of FILE_BYTES makes (the packet reset, result 1, 60 at +44,
the bytes at +72, 900 bytes in all). Worked out from the log's format, not from the server's code:
lines of 64 characters and CR LF; a TX header on the next line, an RX header after an empty line; slot k
of a line shows its byte at columns 3k, 3k+1 and, printable or '.', at column 48 + k."""
from pathlib import Path

DATE = "Mon, 01 Jan 2024 00:00:00 GMT"


def block(direction, connection, data):
    lines = []
    if direction == "RX":
        lines.append(" " * 64)
    lines.append(f"***** {direction} {connection:08X} {DATE}".ljust(64))
    out = []
    for start in range(0, len(data), 16):
        chunk = data[start:start + 16]
        row = [" "] * 64
        for k, b in enumerate(chunk):
            row[3 * k:3 * k + 2] = f"{b:02X}"
            row[48 + k] = chr(b) if 0x20 <= b < 0x7F else "."
        out.append("".join(row))
    return lines + out


def buffered(direction, connection, data):
    return "".join(line + "\r\n" for line in block(direction, connection, data))


FILE_BYTES = bytes((7 * i + 3) % 256 for i in range(60))


def packet(total, words, data_at=None, data=b""):
    p = bytearray(total)
    for offset, value in {0: total, 4: 1, 12: total, 16: total, **words}.items():
        p[offset:offset + 4] = value.to_bytes(4, "little")
    if data_at is not None:
        p[data_at:data_at + len(data)] = data
    return bytes(p)


def read_request():
    return packet(900, {20: 10, 32: 1, 36: len(FILE_BYTES)}, 840, b"\x5a" * 60)


def read_reply():
    return packet(900, {28: 1, 44: len(FILE_BYTES)}, 72, FILE_BYTES)


def main(argv=()):
    request = bytes(i % 256 for i in range(900))
    request = (900).to_bytes(4, "little") + request[4:]
    reply = bytes((255 - i) % 256 for i in range(900))
    reply = (900).to_bytes(4, "little") + reply[4:]
    text = buffered("RX", 1, request) + buffered("TX", 1, reply)
    Path(argv[0] if argv else Path(__file__).with_name("traffic_900.log")).write_bytes(
        text.encode("latin-1"))
    text = buffered("RX", 1, read_request()) + buffered("TX", 1, read_reply())
    Path(argv[1] if len(argv) > 1 else Path(__file__).with_name("traffic_read_900.log")).write_bytes(
        text.encode("latin-1"))

