#!/usr/bin/env python3
"""A peer of the panel's remote-target protocol, written from the protocol's description: one packet a
request and the reply in the same record (little-endian words, UTF-16LE texts, an 840-byte fixed part and up
to 15544 bytes of data), on TCP port 57176; a 4-byte word 4 is a keep-alive.

It runs scenarios against a running server and prints "PASS <scenario>" or "FAIL: <what>" (exit 1):

  vexilpeer.py basics   --host 127.0.0.1
  vexilpeer.py files    --host 127.0.0.1 --root PANEL_ROOT --server-pid PID
  vexilpeer.py escapes  --host 127.0.0.1 --root PANEL_ROOT --outside FOLDER
  vexilpeer.py security --host 127.0.0.1 --root PANEL_ROOT
  vexilpeer.py refused  --host ADDRESS --source ADDRESS   (a peer of another address, no security file)
  vexilpeer.py tunnel   --host 127.0.0.1 --port WEB_PORT    (packets in HTTP requests of the method VEXIL)

and the registry, process, window and system scenarios of vexil_system_scenarios.py (registry, processes,
window, system, access).
"""
import argparse
import os
import socket
import struct
import sys
import time

import vexil_system_scenarios

PORT = 57176
FIXED = 840
SIZE = 16384
MAX_DATA = SIZE - FIXED
NOT_SERVED = 0x20000002
NOT_ALLOWED = 0x20000004
INVALID = 0xFFFFFFFF
GENERIC_READ, GENERIC_WRITE = 0x80000000, 0x40000000
CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS = 1, 2, 3, 4
FIND_DATA = 556


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


class Packet:
    """One packet buffer: reset, words, texts."""

    def __init__(self, command=0):
        self.buf = bytearray(SIZE)
        self.reset()
        self.set(20, command)

    def reset(self):
        self.buf[:] = bytes(SIZE)
        self.set(4, 1)
        self.set_data_length(0)

    def set_data_length(self, n):
        for offset in (0, 12, 16):
            self.set(offset, FIXED + n)
        self.set(8, 0)

    def set(self, offset, value):
        struct.pack_into("<I", self.buf, offset, value & 0xFFFFFFFF)

    def set64(self, offset, value):
        struct.pack_into("<Q", self.buf, offset, value)

    def word(self, offset):
        return struct.unpack_from("<I", self.buf, offset)[0]

    def word64(self, offset):
        return struct.unpack_from("<Q", self.buf, offset)[0]

    def text(self, offset, value):
        data = value.encode("utf-16-le") + b"\0\0"
        self.buf[offset:offset + len(data)] = data
        return len(data)

    def read_text(self, offset, chars=260):
        raw = bytes(self.buf[offset:offset + 2 * chars])
        end = next((i for i in range(0, len(raw), 2) if raw[i:i + 2] == b"\0\0"), len(raw))
        return raw[:end].decode("utf-16-le")

    @property
    def length(self):
        return self.word(0)

    @property
    def status(self):
        return self.word(24)

    @property
    def result(self):
        return self.word(28)

    def wire(self):
        return bytes(self.buf[:self.length])

    def is_reset_reply(self, status):
        expected = Packet()
        expected.set(24, status)
        return self.buf == expected.buf


def path_packet(command, offset, path):
    p = Packet(command)
    p.set_data_length(p.text(offset, path))
    return p


class Connection:
    def __init__(self, host, source=None, timeout=10.0, port=PORT):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        if source:
            self.sock.bind((source, 0))
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock.connect((host, port))
                break
            except (ConnectionRefusedError, OSError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
                self.sock.close()
                self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                self.sock.settimeout(timeout)
                if source:
                    self.sock.bind((source, 0))

    def close(self):
        self.sock.close()

    def receive_exactly(self, n):
        out = bytearray()
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise Failure("the server closed the connection")
            out += chunk
        return bytes(out)

    def exchange(self, packet, prefix=b""):
        """Sends the packet and receives the reply into it (keep-alives before it skipped)."""
        self.sock.sendall(prefix + packet.wire())
        while True:
            length = struct.unpack("<I", self.receive_exactly(4))[0]
            if length != 4:
                break
        check(FIXED <= length <= SIZE, f"reply length {length}")
        rest = self.receive_exactly(length - 4)
        packet.buf[:] = bytes(SIZE)
        packet.buf[0:4] = struct.pack("<I", length)
        packet.buf[4:length] = rest
        return packet

    # Commands.
    def open(self, path, access=GENERIC_READ | GENERIC_WRITE, share=0, disposition=OPEN_ALWAYS):
        p = path_packet(5, 68, path)
        p.set(32, access)
        p.set(36, share)
        p.set(56, disposition)
        return self.exchange(p)

    def handle(self, command, handle, count=0):
        p = Packet(command)
        p.set(32, handle)
        p.set(36, count)
        return self.exchange(p)

    def write(self, handle, data):
        p = Packet(15)
        p.set(32, handle)
        p.set(36, len(data))
        p.buf[72:72 + len(data)] = data
        p.set_data_length(len(data))
        return self.exchange(p)

    def shortcut(self, name, target):
        p = Packet(14)
        p.set(32, 0)
        p.set(36, len(name) + 1)
        n = p.text(40, name)
        n += p.text(40 + 2 * (len(name) + 1), target)
        p.set_data_length(n)
        return self.exchange(p)


def find_entry(p, offset):
    attributes, = struct.unpack_from("<I", p.buf, offset)
    size_high, size_low = struct.unpack_from("<II", p.buf, offset + 28)
    return attributes, (size_high << 32) | size_low, p.read_text(offset + 36)


def scenario_basics(args):
    c = Connection(args.host)
    p = c.exchange(Packet(27))
    check(p.length == FIXED and p.result == 310 and p.status == 0, f"27: length {p.length} result {p.result}")
    p = c.exchange(Packet(27), prefix=struct.pack("<II", 4, 4))
    check(p.result == 310, "27 after keep-alives")
    for code in (39, 99):
        q = Packet(code)
        q.set(32, 0x12345678)
        q = c.exchange(q)
        check(q.is_reset_reply(NOT_SERVED), f"code {code}: status {q.status:#x}")
    c.close()


def scenario_files(args):
    root = args.root
    os.makedirs(os.path.join(root, "Flash Storage"), exist_ok=True)
    os.makedirs(os.path.join(root, "Windows", "Desktop"), exist_ok=True)
    c = Connection(args.host)
    # Create, write 40,000 bytes, read back in chunks of 15,544, close.
    data = bytes((i * 13) & 0xFF for i in range(40000))
    p = c.open("\\Flash Storage\\big.bin", disposition=CREATE_ALWAYS)
    check(p.status == 0 and p.result not in (0, INVALID), f"create: {p.status}")
    h = p.result
    for at in range(0, len(data), MAX_DATA):
        piece = data[at:at + MAX_DATA]
        p = c.write(h, piece)
        check(p.result == 1 and p.word(44) == len(piece), f"write at {at}: {p.status}")
    check(c.handle(3, h).result == 1, "close")
    h = c.open("\\Flash Storage\\big.bin", access=GENERIC_READ, share=1, disposition=OPEN_EXISTING).result
    back = b""
    while True:
        p = c.handle(10, h, MAX_DATA)
        n = p.word(44)
        check(p.result == 1 and p.length == FIXED + n, f"read: {p.status}")
        back += bytes(p.buf[72:72 + n])
        if n == 0:
            break
    check(back == data, "read back differs")
    # A read at the end of the file: 1 and no bytes.
    p = c.handle(10, h, 100)
    check(p.result == 1 and p.word(44) == 0 and p.length == FIXED, "read at the end")
    c.handle(3, h)
    # Find first and next with wildcards; a pattern that matches nothing.
    for name in ("w1.txt", "w2.txt", "z.log"):
        with open(os.path.join(root, "Flash Storage", name), "w") as f:
            f.write(name)
    p = c.exchange(path_packet(29, 588, "\\Flash Storage\\w?.txt"))
    check(p.result not in (0, INVALID) and find_entry(p, 32)[2] == "w1.txt", "find first")
    find = p.result
    p = c.handle(30, find)
    check(p.result == 1 and find_entry(p, 36)[2] == "w2.txt", "find next")
    p = c.handle(30, find)
    check(p.result == 0 and p.status == 18, f"find past the end: {p.status}")
    check(c.handle(28, find).result == 1, "find close")
    p = c.exchange(path_packet(29, 588, "\\Flash Storage\\*.nothing"))
    check(p.result == INVALID and p.status != 0 and p.buf[32:32 + FIND_DATA] == bytes(FIND_DATA),
          "a pattern matching nothing")
    # The flash storage's network form.
    with open(os.path.join(root, "Flash Storage", "x.txt"), "w") as f:
        f.write("x")
    p = c.open("\\\\PC\\weftline\\x.txt", access=GENERIC_READ, share=1, disposition=OPEN_EXISTING)
    check(p.status == 0 and p.result != INVALID, f"weftline: {p.status}")
    c.handle(3, p.result)
    # Shortcuts.
    lnk = os.path.join(root, "Windows", "Desktop", "Tool.lnk")
    check(c.shortcut("desktop\\Tool", "\\Flash Storage\\tool.exe").result == 1 and os.path.exists(lnk),
          "shortcut created")
    p = c.shortcut("DESKTOP\\Tool", "\\flash storage\\TOOL.exe")
    check(p.result == 0 and p.status == 80, f"same target: {p.status}")
    check(c.shortcut("Desktop\\Tool", "\\Windows\\other.exe").result == 1 and "other.exe" in open(lnk).read(),
          "other target replaces")
    p = c.exchange(path_packet(31, 32, "Desktop\\Tool.lnk"))
    check(p.result == 1 and not os.path.exists(lnk), "shortcut deleted")
    p = c.exchange(path_packet(31, 32, "Tool"))
    check(p.result == 0 and p.status == 2, f"bare name: {p.status}")
    # Free space against statvfs.
    p = c.exchange(path_packet(32, 56, "\\Flash Storage"))
    v = os.statvfs(os.path.join(root, "Flash Storage"))
    check(p.result == 1 and p.word64(40) == v.f_blocks * v.f_frsize, "total bytes")
    check(abs(p.word64(32) - v.f_bavail * v.f_frsize) < 64 << 20, "bytes free")
    # Held without sharing: another connection's open fails with 32; left open, it is closed at disconnect.
    held = c.open("\\Flash Storage\\held.txt", share=0)
    check(held.result != INVALID, "held open")
    other = Connection(args.host)
    p = other.open("\\Flash Storage\\held.txt", access=GENERIC_READ, share=3, disposition=OPEN_EXISTING)
    check(p.result == INVALID and p.status == 32, f"second open: {p.status}")
    target = os.path.realpath(os.path.join(root, "Flash Storage", "held.txt"))

    def open_in_server():
        folder = f"/proc/{args.server_pid}/fd"
        count = 0
        for fd in os.listdir(folder):
            try:
                count += os.readlink(os.path.join(folder, fd)) == target
            except OSError:
                pass
        return count

    check(open_in_server() == 1, "the server holds the file")
    c.close()
    deadline = time.monotonic() + 10
    while open_in_server() and time.monotonic() < deadline:
        time.sleep(0.02)
    check(open_in_server() == 0, "the file stays open after its peer left")
    p = other.open("\\Flash Storage\\held.txt", access=GENERIC_READ, share=0, disposition=OPEN_EXISTING)
    check(p.result != INVALID, f"open after the disconnect: {p.status}")
    other.close()


def scenario_escapes(args):
    root, outside = args.root, args.outside
    os.makedirs(os.path.join(root, "Flash Storage"), exist_ok=True)
    secret = os.path.join(outside, "secret.txt")
    with open(secret, "w") as f:
        f.write("secret")
    os.symlink(secret, os.path.join(root, "Flash Storage", "link.txt"))
    os.symlink(outside, os.path.join(root, "Flash Storage", "out"))
    before = sorted(os.listdir(outside))
    c = Connection(args.host)
    for path in ("..\\..\\etc\\passwd", "/etc/passwd", "C:\\x", "\\Flash Storage\\link.txt",
                 "\\Flash Storage\\out\\secret.txt", "\\Flash Storage\\out\\new.txt"):
        for disposition in (OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS):
            p = c.open(path, disposition=disposition)
            check(p.result == INVALID and p.status != 0, f"{path} opened ({disposition})")
        p = c.exchange(path_packet(7, 32, path))
        check(p.result == INVALID, f"{path}: attributes read")
        if not path.endswith("link.txt"):
            check(c.exchange(path_packet(6, 32, path)).result == 0, f"{path} deleted")
    check(sorted(os.listdir(outside)) == before and open(secret).read() == "secret", "outside touched")
    check(not os.path.exists(os.path.join(root, "etc")), "a folder etc appeared")
    c.close()


def scenario_security(args):
    windows = os.path.join(args.root, "Windows")
    os.makedirs(windows, exist_ok=True)
    marker = os.path.join(windows, "folder.bin")
    with open(marker, "wb") as f:
        f.write(b"\0" * 16)
    try:
        c = Connection(args.host)
        p = c.exchange(path_packet(7, 32, "\\Windows"))
        check(p.is_reset_reply(NOT_ALLOWED), f"7 with security: {p.status:#x}")
        check(c.exchange(Packet(27)).result == 310, "27 with security")
        c.close()
    finally:
        os.remove(marker)
    c = Connection(args.host)
    p = c.exchange(path_packet(7, 32, "\\Windows"))
    check(p.status != NOT_ALLOWED and p.result != INVALID, f"7 without security: {p.status:#x}")
    c.close()


def scenario_refused(args):
    c = Connection(args.host, source=args.source)
    p = c.exchange(path_packet(7, 32, "\\Windows"))
    check(p.is_reset_reply(NOT_ALLOWED), f"7 from {args.source}: {p.status:#x}")
    check(c.exchange(Packet(27)).result == 310, "27 from another address")
    c.close()
    c = Connection("127.0.0.1")
    p = c.exchange(path_packet(7, 32, "\\"))
    check(p.status != NOT_ALLOWED, "7 from 127.0.0.1")
    c.close()


def receive_http_head(c):
    """The reply head's status line and its (name, value) pairs in order."""
    head = bytearray()
    while not head.endswith(b"\r\n\r\n"):
        head += c.receive_exactly(1)
        check(len(head) <= 4096, "a reply head without its end")
    lines = head.decode("latin-1").split("\r\n")[:-2]
    return lines[0], [tuple(line.split(": ", 1)) for line in lines[1:]]


def tunnel_exchange(c, packet, version="HTTP/1.1"):
    """Sends the packet behind a VEXIL request head; checks the reply head and returns the reply."""
    c.sock.sendall(f"VEXIL / {version}\r\nHost: panel\r\n\r\n".encode() + packet.wire())
    status, headers = receive_http_head(c)
    check(status == "HTTP/1.1 200 OK", f"status line {status!r}")
    check([name for name, _ in headers] == ["Server", "Date", "Content-Type", "Content-Length"],
          f"reply headers {headers}")
    values = dict(headers)
    check(values["Server"] == "VEXIL/1.0" and values["Content-Type"] == "VEXIL", f"header values {values}")
    length = int(values["Content-Length"])
    body = c.receive_exactly(length)
    check(struct.unpack("<I", body[:4])[0] == length, "the packet's length differs from Content-Length")
    packet.buf[:] = bytes(SIZE)
    packet.buf[:length] = body
    return packet


def scenario_tunnel(args):
    c = Connection(args.host, port=args.port)
    p = tunnel_exchange(c, Packet(27))
    check(p.length == FIXED and p.result == 310 and p.status == 0, f"27: length {p.length} result {p.result}")
    # The same connection carries the next: a file command under the loopback peer's access rule, and a
    # code that is not served.
    p = tunnel_exchange(c, path_packet(7, 32, "\\"))
    check(p.status != NOT_ALLOWED and p.result != INVALID, f"7: status {p.status:#x}")
    q = tunnel_exchange(c, Packet(39))
    check(q.is_reset_reply(NOT_SERVED), f"39: status {q.status:#x}")
    c.close()
    # HTTP/1.0: answered, then the connection ends.
    c = Connection(args.host, port=args.port)
    check(tunnel_exchange(c, Packet(27), "HTTP/1.0").result == 310, "27 over HTTP/1.0")
    check(c.sock.recv(1) == b"", "the connection stays open after HTTP/1.0")
    c.close()


SCENARIOS = {
    "basics": scenario_basics,
    "files": scenario_files,
    "escapes": scenario_escapes,
    "security": scenario_security,
    "refused": scenario_refused,
    "tunnel": scenario_tunnel,
}
SCENARIOS.update(vexil_system_scenarios.scenarios(sys.modules[__name__]))


def main(argv):
    parser = argparse.ArgumentParser(prog="vexilpeer.py", description="A remote-target peer that runs scenarios.")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--source", help="the own address to connect from")
    parser.add_argument("--port", type=int, default=PORT, help="the server's port (the web port for tunnel)")
    parser.add_argument("--root", help="the server's panel root")
    parser.add_argument("--outside", help="a folder outside the panel root")
    parser.add_argument("--server-pid", type=int, help="the server's process id")
    args = parser.parse_args(argv)
    try:
        SCENARIOS[args.scenario](args)
    except (Failure, OSError) as error:
        print(f"FAIL: {error}")
        return 1
    print(f"PASS {args.scenario}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
