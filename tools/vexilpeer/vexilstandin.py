#!/usr/bin/env python3
"""A stand-in for the panel's remote-target server that gives the replies the real server never sends: an
old version, registry answers of a chosen size and malformed packets. It serves TCP port 57176 on
127.0.0.1, one connection after another, and appends one line per received packet to the log file:

    conn=<n> cmd=<code> w36=<word +36> w48=<word +48>

Scenarios:
  old        command 27 answers 303; every other command is answered with result 7
  query      command 27 answers 310; command 25 answers 234 (more data) with the size 1000
  malformed  command 27 answers 310 on every connection; the next packet of connection n gets the reply
             MALFORMED[n] (see below), and the connection ends after it

  vexilstandin.py SCENARIO --log FILE [--port PORT]
"""
import argparse
import socket
import struct
import sys

from vexilpeer import FIXED, SIZE, Packet
import vexilsrp

KEEP_ALIVE = 4


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def receive(conn):
    """One request packet, keep-alives skipped; None when the client closed."""
    while True:
        head = read_exact(conn, 4)
        if head is None:
            return None
        length = struct.unpack("<I", head)[0]
        if length != KEEP_ALIVE:
            break
    rest = read_exact(conn, length - 4)
    if rest is None:
        return None
    p = Packet()
    p.buf[:length] = head + rest
    return p


def reply(command, result=0, status=0):
    p = Packet(command)
    p.set(24, status)
    p.set(28, result)
    return p.wire()


def filled(command, offset, result=0):
    """A reply whose bytes from `offset` to the end of the fixed part are all 'A': no text ends there."""
    p = Packet(command)
    p.set(28, result)
    p.buf[offset:FIXED] = b"A" * (FIXED - offset)
    return p.wire()


def malformed_short(p):
    return reply(p.word(20))[:400]


def malformed_too_long(p):
    data = bytearray(reply(p.word(20)))
    struct.pack_into("<I", data, 0, SIZE + 1)
    return bytes(data)


def malformed_read_count(p):
    r = Packet(10)
    r.set(28, 1)
    r.set(44, 15000)  # more than asked for, and past the reply
    return r.wire()


def malformed_query_size(p):
    r = Packet(25)
    r.set(48, 5000)  # past the 784 bytes asked for and past the packet
    return r.wire()


def malformed_write_zero(p):
    r = Packet(15)
    r.set(28, 1)
    r.set(44, 0)  # success with nothing written
    return r.wire()


def malformed_zero_b(p):
    r = Packet(44)
    r.set(28, 1)
    vexilsrp.put_slot(r, 436, vexilsrp.to_radix64(b"\x12\x34\x56"))
    vexilsrp.put_slot(r, 638, vexilsrp.to_radix64(vexilsrp.minimal(vexilsrp.N)))  # B = N, 0 (mod N)
    return r.wire()


def keep_alives_first(p):
    return struct.pack("<II", KEEP_ALIVE, KEEP_ALIVE) + reply(16, 11)


MALFORMED = [
    malformed_short,                          # 0: the connection ends inside the packet
    malformed_too_long,                       # 1: a length word past the 16384-byte record
    lambda p: filled(33, 32),                 # 2: the folder's text runs past the packet
    malformed_read_count,                     # 3: a read count past what was asked for
    malformed_query_size,                     # 4: a value size past the buffer
    malformed_write_zero,                     # 5: a write of 0 bytes that says it succeeded
    lambda p: filled(21, 76),                 # 6: a key name that runs past the packet
    malformed_zero_b,                         # 7: a log-in offer with B = 0 (mod N)
    keep_alives_first,                        # 8: keep-alives before a good reply
]


def answer(scenario, n, p, state):
    command = p.word(20)
    if command == 27:
        return reply(27, 303 if scenario == "old" else 310)
    if scenario == "old":
        return reply(command, 7)
    if scenario == "query":
        if command == 25:
            r = Packet(25)
            r.buf[:FIXED] = p.buf[:FIXED]
            r.set(24, 234)
            r.set(28, 234)
            r.set(48, 1000)
            return r.wire()
        return reply(command)
    if n >= len(MALFORMED):
        return None
    # The zero write is answered again and again, so that a client that repeats it shows in the log.
    state["close"] = MALFORMED[n] is not malformed_write_zero or state.setdefault("writes", 0) >= 50
    state["writes"] = state.get("writes", 0) + 1
    return MALFORMED[n](p)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("scenario", choices=["old", "query", "malformed"])
    parser.add_argument("--log", required=True, help="file that gets one line per received packet")
    parser.add_argument("--port", type=int, default=57176)
    args = parser.parse_args(argv)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(5)
    listener.settimeout(120)
    n = 0
    with open(args.log, "a") as log:
        while True:
            try:
                conn, _ = listener.accept()
            except socket.timeout:
                return 0
            conn.settimeout(60)
            state = {"close": False}
            try:
                while not state["close"]:
                    p = receive(conn)
                    if p is None:
                        break
                    log.write("conn=%d cmd=%d w36=%d w48=%d\n" % (n, p.word(20), p.word(36), p.word(48)))
                    log.flush()
                    data = answer(args.scenario, n, p, state)
                    if data is None:
                        break
                    conn.sendall(data)
            except (OSError, socket.timeout):
                pass
            conn.close()
            n += 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
