"""A TCP server of the IPC transport that misbehaves on purpose, for tests of the client's defences.

It listens on one port per mode (127.0.0.1, free ports) and writes one line "mode port" per mode to
--port-file. Every connection is served in a thread of its own. The first request of a connection
is answered the way its mode says; later requests get the plain answer (so that a client that
carries on after a misbehaving reply is caught reading in step, or not):

  plain      the plain answer: each no-op (47) status 0, each variable-info request (32) status 0 and
             a 24-byte record whose variable id is the index of the name in NAMES plus 1 (9 for
             another name), any other code status 14
  truncated  the length word of the plain answer and half its payload, then close
  close_mid  two bytes of a length word, then close
  reset      close with a reset (SO_LINGER 0) instead of an answer
  huge       a length word of 0xFFFFFFF0, then silence
  split      the plain answer, one byte per segment (5 ms apart): the length word split byte by byte
  garbage    a frame whose payload is no envelope: a no-op reply without the envelope header
  duplicate  the plain answer twice, for every request
  never      no answer at all
  filler     a filler word (0xFFFFFFFF) every 100 ms, for ever
  drip       the plain answer one byte every 300 ms

    python3 hostile_server.py --port-file /tmp/ports --modes plain,truncated
"""

from __future__ import annotations

import argparse
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import messages  # noqa: E402
import transport  # noqa: E402

MODES = ("plain", "truncated", "close_mid", "reset", "huge", "split", "garbage", "duplicate", "never",
         "filler", "drip")
NAMES = ("Alpha", "Beta", "Gamma")
STATUS_UNKNOWN_COMMAND = 14


def plain_answer(request: bytes) -> bytes:
    try:
        requests = messages.decode_request_envelope(request)
    except Exception:  # noqa: BLE001 - anything undecodable gets an empty reply
        return messages.encode_reply_envelope([], status=4)
    replies = []
    for m in requests:
        code = m["code"]
        if code == messages.NO_OPERATION:
            replies.append({"code": code})
        elif code == messages.GET_VAR_INFO:
            name = m.get("name", "")
            vid = NAMES.index(name) + 1 if name in NAMES else 9
            replies.append({"code": code, "record": {"size": 24, "variable_id": vid, "type": 1}})
        else:
            replies.append({"code": code, "status": STATUS_UNKNOWN_COMMAND})
    return messages.encode_reply_envelope(replies)


def wait_for_close(conn: socket.socket) -> None:
    """Holds the connection until the client closes it."""
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


def misbehave(conn: socket.socket, mode: str, request: bytes) -> bool:
    """Answers the first request by the mode; False when the connection is done."""
    frame = transport.encode_frame(plain_answer(request))
    if mode == "truncated":
        conn.sendall(frame[: 4 + (len(frame) - 4) // 2])
        return False
    if mode == "close_mid":
        conn.sendall(frame[:2])
        return False
    if mode == "reset":
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        return False
    if mode == "huge":
        conn.sendall(struct.pack("<I", 0xFFFFFFF0))
        wait_for_close(conn)
        return False
    if mode == "split":
        for b in frame:
            conn.sendall(bytes([b]))
            time.sleep(0.005)
        return True
    if mode == "garbage":
        conn.sendall(transport.encode_frame(struct.pack("<HHHHB", 47, 0, 0xD55C, 0, 0)))
        return True
    if mode == "never":
        wait_for_close(conn)
        return False
    if mode == "filler":
        conn.settimeout(0.1)
        while True:
            try:
                conn.sendall(struct.pack("<I", transport.SKIP_WORD))
                if conn.recv(4096) == b"":
                    return False
            except socket.timeout:
                continue
            except OSError:
                return False
    if mode == "drip":
        for b in frame:
            conn.sendall(bytes([b]))
            time.sleep(0.3)
        return True
    # A duplicate leaves in the same send as the answer, so that it is there before the next request.
    conn.sendall(frame + frame if mode == "duplicate" else frame)
    return True


def serve(conn: socket.socket, mode: str) -> None:
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    with conn:
        first = True
        try:
            while True:
                request = transport.recv_frame(conn)
                if first:
                    first = False
                    if not misbehave(conn, mode, request):
                        return
                    continue
                frame = transport.encode_frame(plain_answer(request))
                conn.sendall(frame + frame if mode == "duplicate" else frame)
        except (transport.FrameError, OSError):
            return


def listen(mode: str, host: str) -> tuple[socket.socket, int]:
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((host, 0))
    srv.listen(128)
    return srv, srv.getsockname()[1]


def accept_loop(srv: socket.socket, mode: str) -> None:
    while True:
        try:
            conn, _ = srv.accept()
        except OSError:
            return
        threading.Thread(target=serve, args=(conn, mode), daemon=True).start()


def main(argv: list[str] | None = None) -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port-file", required=True)
    p.add_argument("--modes", default=",".join(MODES))
    a = p.parse_args(argv)
    modes = [m for m in a.modes.split(",") if m]
    for m in modes:
        if m not in MODES:
            p.error("unknown mode %r" % m)
    lines = []
    threads = []
    for m in modes:
        srv, port = listen(m, a.host)
        lines.append("%s %d\n" % (m, port))
        t = threading.Thread(target=accept_loop, args=(srv, m), daemon=True)
        t.start()
        threads.append(t)
    tmp = a.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.writelines(lines)
    os.replace(tmp, a.port_file)
    for t in threads:
        t.join()
    return 0


if __name__ == "__main__":
    sys.exit(main())
