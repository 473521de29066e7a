"""A client of the IPC command protocol over TCP.

Builds request envelopes (':' 0x3A, stream version u32 0x101, u16 message count, then the messages)
and reads reply envelopes (':' , version, u16 count, u16 envelope status, then one reply per message,
each starting with the echoed u16 code and a u16 status). Messages are encoded and decoded by
messages.py when it is there; otherwise raw message bytes are given by the caller.

    python3 client.py --host 127.0.0.1 --port 12396 noop
    python3 client.py --host 127.0.0.1 --port 12396 send '{"code": 32, "name": "Speed", "size": 24}'
    python3 client.py --host 127.0.0.1 --port 12396 raw 3a0101000001002f00
    python3 client.py --hmi envelope 1a00        (the HMI's request server: same envelope, port 12397)
    python3 client.py --hmi --timeout 60 wait-close --length 16777217
                                                 (announce a frame length, then wait for the server to close)
"""

from __future__ import annotations

import argparse
import json
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import transport  # noqa: E402

try:  # the message encoders, where the wire helper has written them
    import messages  # type: ignore  # noqa: E402,F401
except ImportError:  # pragma: no cover - depends on the checkout
    messages = None

DECODE_ERRORS = (getattr(messages, "DecodeError", ValueError),) if messages is not None else ()

ENVELOPE_MARK = 0x3A
STREAM_VERSION = 0x101
CMD_NO_OPERATION = 47


class EnvelopeError(Exception):
    pass


def build_request(messages_bytes: list[bytes]) -> bytes:
    out = bytearray(struct.pack("<BIH", ENVELOPE_MARK, STREAM_VERSION, len(messages_bytes)))
    for m in messages_bytes:
        out += m
    return bytes(out)


def parse_reply(data: bytes) -> tuple[int, int, bytes]:
    """Returns (message count, envelope status, the replies' bytes)."""
    if len(data) < 9 or data[0] != ENVELOPE_MARK:
        raise EnvelopeError("reply envelope too short or without ':' (%d bytes)" % len(data))
    _version, count, status = struct.unpack_from("<IHH", data, 1)
    return count, status, data[9:]


def no_operation_request() -> bytes:
    return struct.pack("<H", CMD_NO_OPERATION)


class Client:
    def __init__(self, host: str, port: int, timeout: float = 30.0):
        self.sock = transport.connect(host, port, timeout)

    def close(self) -> None:
        self.sock.close()

    def exchange(self, payload: bytes) -> bytes:
        transport.send_frame(self.sock, payload)
        return transport.recv_frame(self.sock)

    def transact(self, messages_bytes: list[bytes]) -> tuple[int, int, bytes]:
        count, status, replies = parse_reply(self.exchange(build_request(messages_bytes)))
        if status == 0 and count != len(messages_bytes):
            raise EnvelopeError("reply carries %d messages for %d requests" % (count, len(messages_bytes)))
        return count, status, replies

    def send_messages(self, requests: list[dict], contexts: list[dict | None] | None = None) -> dict:
        """Sends message dicts in one envelope and decodes the reply (needs messages.py)."""
        if messages is None:
            raise EnvelopeError("messages.py is not available")
        reply = self.exchange(messages.encode_request_envelope(requests))
        return messages.decode_reply_envelope(reply, [m["code"] for m in requests], contexts)

    def no_operation(self) -> int:
        """Status of a no-op (0 from the control runtime)."""
        if messages is not None:
            decoded = self.send_messages([{"code": CMD_NO_OPERATION}])
            if decoded["status"]:
                return decoded["status"]
            return decoded["replies"][0]["status"]
        _count, status, replies = self.transact([no_operation_request()])
        if status:
            return status
        if len(replies) < 4:
            raise EnvelopeError("no-op reply too short")
        code, msg_status = struct.unpack_from("<HH", replies)
        if code != CMD_NO_OPERATION:
            raise EnvelopeError("reply echoes code %d for %d" % (code, CMD_NO_OPERATION))
        return msg_status


def wait_close(client: Client, frames: list[str], length: int | None) -> int:
    """Sends the frames (reading each reply) and the bare length word, then reads until the server ends
    the connection; the seconds from the last send to the end are printed."""
    for f in frames:
        client.exchange(bytes.fromhex(f))
    if length is not None:
        client.sock.sendall(struct.pack("<I", length))
    start = time.monotonic()
    try:
        while True:
            data = client.sock.recv(65536)
            if not data:
                break
    except ConnectionResetError:
        pass
    except socket.timeout:
        print("still open after %.1f s" % (time.monotonic() - start))
        return 1
    print("closed after %.1f s" % (time.monotonic() - start))
    return 0


def main(argv: list[str] | None = None) -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=None)
    p.add_argument("--hmi", action="store_true",
                   help="talk to the HMI's request server (port 12397 unless --port is given)")
    p.add_argument("--timeout", type=float, default=30.0)
    p.add_argument("--connect-retry", type=float, default=0.0,
                   help="keep trying a refused connection for this many seconds")
    sub = p.add_subparsers(dest="command", required=True)
    n = sub.add_parser("noop", help="send a no-op and print its status")
    n.add_argument("--count", type=int, default=1, help="round trips to make")
    r = sub.add_parser("raw", help="send one frame of hex bytes, print the reply frame in hex")
    r.add_argument("hex", nargs="+")
    r.add_argument("--expect", nargs="+", help="hex the reply must equal (exit 1 otherwise)")
    e = sub.add_parser("envelope", help="send an envelope of messages given in hex, print the reply")
    e.add_argument("hex", nargs="+", help="one hex string per message")
    w = sub.add_parser("wait-close", help="optionally send frames or a bare length word, then wait until the "
                       "server closes the connection; prints \"closed after SECONDS\" (exit 1 on the time-out)")
    w.add_argument("--frame", action="append", default=[], help="hex payload of a frame to send (and its reply "
                   "to read) first; may repeat")
    w.add_argument("--length", type=int, help="a length word to send on its own (no payload follows)")
    m = sub.add_parser("send", help="send messages given as JSON objects, print the decoded reply as JSON")
    m.add_argument("json", nargs="+", help='one message per argument, e.g. \'{"code": 47}\'')
    m.add_argument("--context", action="append", help="JSON context for decoding each reply, in order")
    a = p.parse_args(argv)
    if a.port is None:
        a.port = transport.PORT_HMI if a.hmi else transport.PORT_CONTROL

    deadline = time.monotonic() + a.connect_retry
    while True:
        try:
            client = Client(a.host, a.port, a.timeout)
            break
        except OSError as exc:
            if time.monotonic() < deadline:
                time.sleep(0.05)
                continue
            print("error: cannot connect to %s:%d: %s" % (a.host, a.port, exc), file=sys.stderr)
            return 2
    try:
        if a.command == "noop":
            for _ in range(a.count):
                status = client.no_operation()
                print("status %d" % status)
                if status:
                    return 1
            return 0
        if a.command == "raw":
            reply = client.exchange(bytes.fromhex("".join(a.hex)))
            print(reply.hex())
            if a.expect is not None and reply != bytes.fromhex("".join(a.expect)):
                print("reply differs from the expected bytes", file=sys.stderr)
                return 1
            return 0
        if a.command == "wait-close":
            return wait_close(client, a.frame, a.length)
        if a.command == "send":
            requests = [json.loads(j) for j in a.json]
            contexts = [json.loads(c) for c in a.context] if a.context else None
            decoded = client.send_messages(requests, contexts)
            print(json.dumps(decoded, sort_keys=True))
            return 0 if decoded["status"] == 0 else 1
        count, status, replies = client.transact([bytes.fromhex(h) for h in a.hex])
        print("count %d status %d replies %s" % (count, status, replies.hex()))
        return 0 if status == 0 else 1
    except (OSError, ValueError, KeyError, transport.FrameError, EnvelopeError) + DECODE_ERRORS as exc:
        print("error: %s" % exc, file=sys.stderr)
        return 2
    finally:
        client.close()


if __name__ == "__main__":
    sys.exit(main())
