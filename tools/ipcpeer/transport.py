"""TCP framing of the panel's IPC transport.

Every message travels as one frame: a u32 little-endian payload length, then the payload. A length
word of 0xFFFFFFFF is no frame; the receiver drops those four bytes and reads the next length.
The control runtime listens on port 12396 (selector 0), the HMI on 12397 (selector 1).

Standard library only, so that this peer shares no code with the C++ transport it tests.
"""

from __future__ import annotations

import socket
import struct

PORT_CONTROL = 12396
PORT_HMI = 12397
SKIP_WORD = 0xFFFFFFFF
# Frames longer than this are refused by the receiver (no message of the protocol comes near it).
MAX_FRAME = 16 * 1024 * 1024


class FrameError(Exception):
    """The peer closed the connection mid-frame or sent a length that no frame can have."""


def port_for_selector(selector: int) -> int:
    return PORT_HMI if selector == 1 else PORT_CONTROL


def encode_frame(payload: bytes) -> bytes:
    return struct.pack("<I", len(payload)) + bytes(payload)


def recv_exactly(sock: socket.socket, n: int) -> bytes:
    chunks = []
    while n > 0:
        data = sock.recv(min(n, 65536))
        if not data:
            raise FrameError("connection closed with %d bytes still to come" % n)
        chunks.append(data)
        n -= len(data)
    return b"".join(chunks)


def recv_frame(sock: socket.socket, max_length: int = MAX_FRAME) -> bytes:
    """Reads one frame's payload, skipping 0xFFFFFFFF words."""
    while True:
        (length,) = struct.unpack("<I", recv_exactly(sock, 4))
        if length != SKIP_WORD:
            break
    if length > max_length:
        raise FrameError("frame length %d exceeds %d" % (length, max_length))
    return recv_exactly(sock, length)


def send_frame(sock: socket.socket, payload: bytes, skip_words: int = 0, piece: int | None = None) -> None:
    """Sends one frame, after `skip_words` filler words; with `piece`, in pieces of that many bytes
    (so that the receiver sees a length word split across segments)."""
    data = struct.pack("<I", SKIP_WORD) * skip_words + encode_frame(payload)
    if piece is None:
        sock.sendall(data)
        return
    for i in range(0, len(data), piece):
        sock.sendall(data[i : i + piece])


def connect(host: str, port: int, timeout: float = 30.0) -> socket.socket:
    sock = socket.create_connection((host, port), timeout=timeout)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock
