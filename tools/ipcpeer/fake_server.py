"""A TCP server that speaks the IPC transport's framing, for tests of clients.

It accepts connections one after another and answers every request frame:
  --mode envelope  a reply envelope: each no-op (code 47) answered with status 0, any other code
                   with status 14 and nothing more (it parses only the code of each message, so it
                   answers envelopes of single-word messages such as 46 and 47);
  --mode echo      the request's payload, unchanged;
  --mode size      a payload of --reply-size bytes (byte i = i % 251), whatever came in.
Options shape how replies leave: --skip-words N filler words before each frame, --piece N sends in
pieces of N bytes, --hostile-length sends one frame header of 0xFFFFFFF0 and closes.
The chosen port (use --port 0 for a free one) is written to --port-file when given. Connections are
served one after another, or each in a thread of its own with --threaded (for bursts of clients).

    python3 fake_server.py --host 127.0.0.1 --port 0 --port-file /tmp/p --mode envelope
"""

from __future__ import annotations

import argparse
import os
import socket
import struct
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import transport  # noqa: E402

CMD_NO_OPERATION = 47
STATUS_UNKNOWN_COMMAND = 14


def envelope_reply(request: bytes) -> bytes:
    if len(request) < 7 or request[0] != 0x3A:
        return struct.pack("<BIHH", 0x3A, 0x101, 0, 4)
    (count,) = struct.unpack_from("<H", request, 5)
    out = bytearray(struct.pack("<BIHH", 0x3A, 0x101, count, 0))
    pos = 7
    for _ in range(count):
        if pos + 2 > len(request):
            break
        (code,) = struct.unpack_from("<H", request, pos)
        pos += 2
        out += struct.pack("<HH", code, 0 if code == CMD_NO_OPERATION else STATUS_UNKNOWN_COMMAND)
    return bytes(out)


def sized_reply(size: int) -> bytes:
    return bytes(i % 251 for i in range(size))


def serve_connection(conn: socket.socket, a: argparse.Namespace) -> None:
    if a.hostile_length:
        transport.recv_frame(conn)
        conn.sendall(struct.pack("<I", 0xFFFFFFF0))
        return
    while True:
        try:
            request = transport.recv_frame(conn)
        except (transport.FrameError, OSError):
            return
        if a.mode == "echo":
            reply = request
        elif a.mode == "size":
            reply = sized_reply(a.reply_size)
        else:
            reply = envelope_reply(request)
        transport.send_frame(conn, reply, skip_words=a.skip_words, piece=a.piece)


def main(argv: list[str] | None = None) -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file")
    p.add_argument("--mode", choices=["envelope", "echo", "size"], default="envelope")
    p.add_argument("--reply-size", type=int, default=0)
    p.add_argument("--skip-words", type=int, default=0)
    p.add_argument("--piece", type=int)
    p.add_argument("--hostile-length", action="store_true")
    p.add_argument("--connections", type=int, default=0, help="serve this many connections, then exit (0: forever)")
    p.add_argument("--threaded", action="store_true", help="serve every connection in a thread of its own")
    a = p.parse_args(argv)

    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((a.host, a.port))
    srv.listen(128)
    port = srv.getsockname()[1]
    if a.port_file:
        tmp = a.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, a.port_file)
    def serve(conn: socket.socket) -> None:
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with conn:
            serve_connection(conn, a)

    served = 0
    workers = []
    while a.connections == 0 or served < a.connections:
        conn, _ = srv.accept()
        if a.threaded:
            t = threading.Thread(target=serve, args=(conn,), daemon=True)
            t.start()
            workers.append(t)
        else:
            serve(conn)
        served += 1
    for t in workers:
        t.join()
    return 0


if __name__ == "__main__":
    sys.exit(main())
