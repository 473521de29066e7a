"""The command set of the HMI's request server (TCP 12397), written from the protocol's description alone.

A request is the envelope of client.py (':' , u32 0x101, u16 count) around messages, each a u16 code and
its fields; the reply echoes each code and its reply fields (little-endian throughout). Texts are 8-bit
(code page 1252). Each encoder returns one message's bytes; decode(code, reader) reads one reply.

    python3 hmi_commands.py read Tank_Level          (prints the tag's value as code 9 then 10 give it)
    python3 hmi_commands.py --host 10.0.0.1 script 'Beep()'   (prints the status of code 40)
    python3 hmi_commands.py watch-alarms Remote      (registers the alarm display Remote through code 43 and
                                                      polls it every 0.2 s: one line per reply that carries it)
"""

from __future__ import annotations

import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import client as envelope  # noqa: E402
import transport  # noqa: E402

ATTACH, DETAIL, READ, READ_VALUE, WRITE = 1, 9, 10, 11, 12
DETAIL_EX, INFO, BROWSE, REGISTER, DEREGISTER, ADD, REMOVE, CHECK = 31, 32, 33, 35, 36, 37, 38, 39
RUN_SCRIPT, START_SCRIPT, STOP_SCRIPT, XML, BROWSE_EX = 40, 41, 42, 43, 45
ALARM_DEFINITIONS, ACK_ALARM, ALARM_LIST = 49, 50, 51
TOGGLE = 9999
WIRE_DIGITAL, WIRE_INTEGER, WIRE_ANALOG, WIRE_TEXT = 0, 1, 2, 24
ALARM_RECORD = 1848
DEFINITION_RECORD = 864


def _text(s: str) -> bytes:
    b = s.encode("cp1252")
    return struct.pack("<I", len(b)) + b


def attach(mode: int) -> bytes:
    return struct.pack("<HHH", ATTACH, mode, 0)


def detail(name: str, code: int = DETAIL) -> bytes:
    return struct.pack("<H", code) + _text(name) + (b"" if code == DETAIL else b"\0\0")


def read(tag_id: int, element: int = 0) -> bytes:
    return struct.pack("<HHH", READ, tag_id, element)


def read_value(tag_id: int) -> bytes:
    return struct.pack("<HH", READ_VALUE, tag_id)


def write(tag_id: int, value, value_type: int, toggle: int = 0, element: int = 0, sub_field: int = 0) -> bytes:
    head = struct.pack("<HHHHHH", WRITE, tag_id, value_type, element, sub_field, toggle)
    if value_type in (0, 1, 25):
        return head + struct.pack("<i", int(value))
    if value_type == 2:
        return head + struct.pack("<d", float(value))
    if value_type == 24:
        return head + _text(value)
    raise ValueError("value type %d has no encoder" % value_type)


def browse(max_count: int, start: int, filters: list[tuple[int, str]] | None = None) -> bytes:
    if filters is None:
        return struct.pack("<HHHH", BROWSE, max_count, start, 0)
    out = struct.pack("<HHHHH", BROWSE_EX, max_count, start, 0, len(filters))
    for kind, pattern in filters:
        out += struct.pack("<I", kind) + pattern.encode("cp1252").ljust(256, b"\0")[:256]
    return out


def item(index: int, tag_id: int, deadband: float = 0.0, integer_deadband: int | None = None) -> bytes:
    band = struct.pack("<iI", integer_deadband, 0) if integer_deadband is not None else struct.pack("<d", deadband)
    return struct.pack("<HHHHH", index, 0, 0, tag_id, 0) + band


def register(items: list[bytes]) -> bytes:
    return struct.pack("<HHH", REGISTER, len(items), 0) + b"".join(items)


def deregister(handle: int) -> bytes:
    return struct.pack("<HH", DEREGISTER, handle)


def add_item(handle: int, fields: bytes) -> bytes:
    return struct.pack("<HH", ADD, handle) + fields


def remove_item(handle: int, index: int) -> bytes:
    return struct.pack("<HHH", REMOVE, handle, index)


def check(handle: int) -> bytes:
    return struct.pack("<HH", CHECK, handle)


def run_script(text: str, host_flag: int = 0) -> bytes:
    return struct.pack("<H", RUN_SCRIPT) + _text(text) + struct.pack("<I", host_flag)


def start_script(text: str, period_ms: int, host_flag: int = 0) -> bytes:
    return struct.pack("<H", START_SCRIPT) + _text(text) + struct.pack("<II", period_ms, host_flag)


def stop_script(handle: int) -> bytes:
    return struct.pack("<HI", STOP_SCRIPT, handle)


def xml(document: str) -> bytes:
    return struct.pack("<H", XML) + _text(document)


def alarm_definitions(max_count: int, start: int) -> bytes:
    return struct.pack("<HHHH", ALARM_DEFINITIONS, max_count, start, 0)


def alarm_list(max_count: int, start: int) -> bytes:
    return struct.pack("<HHHH", ALARM_LIST, max_count, start, 0)


def ack_alarm(record: bytes) -> bytes:
    if len(record) != ALARM_RECORD:
        raise ValueError("an alarm record has %d bytes" % ALARM_RECORD)
    return struct.pack("<HH", ACK_ALARM, 0) + record


class Reader:
    def __init__(self, data: bytes):
        self.data, self.at = data, 0

    def take(self, n: int) -> bytes:
        if self.at + n > len(self.data):
            raise envelope.EnvelopeError("reply ends %d bytes early" % (self.at + n - len(self.data)))
        b = self.data[self.at:self.at + n]
        self.at += n
        return b

    def u16(self) -> int:
        return struct.unpack("<H", self.take(2))[0]

    def u32(self) -> int:
        return struct.unpack("<I", self.take(4))[0]

    def i32(self) -> int:
        return struct.unpack("<i", self.take(4))[0]

    def f64(self) -> float:
        return struct.unpack("<d", self.take(8))[0]

    def cstr(self, n: int) -> str:
        return self.take(n).split(b"\0", 1)[0].decode("cp1252")

    def done(self) -> bool:
        return self.at == len(self.data)


def _paged(r: Reader, record: int, extended: bool) -> dict:
    status, remaining, sent = r.u16(), r.u16(), r.u16()
    out = {"status": status, "remaining": remaining, "sent": sent}
    if status == 0 and (remaining or sent) and extended:
        out["next"] = r.u16()
    out["records"] = [r.take(record) for _ in range(sent)] if record else []
    return out


def _browse(r: Reader, extended: bool) -> dict:
    status, remaining, sent = r.u16(), r.u16(), r.u16()
    out = {"status": status, "remaining": remaining, "sent": sent, "records": []}
    if status != 0 or not (remaining or sent):
        return out
    if extended:
        out["next"] = r.u16()
    for _ in range(sent):
        size, position, wire = r.u32(), r.u16(), r.u16()
        facts = [r.u16() for _ in range(4)]
        r.take(8)
        rec = {"size": size, "position": position, "type": wire, "array": facts, "name": r.cstr(256)}
        if extended:
            rec["description"], rec["address"] = r.cstr(256), r.cstr(256)
        out["records"].append(rec)
    return out


def decode(code: int, r: Reader) -> dict:
    """One reply of the request code (its echoed code checked)."""
    echoed = r.u16()
    if echoed != code:
        raise envelope.EnvelopeError("reply echoes code %d for %d" % (echoed, code))
    if code == ACK_ALARM:
        return {"posted": r.u32()}
    if code in (BROWSE, BROWSE_EX):
        return _browse(r, code == BROWSE_EX)
    if code == ALARM_DEFINITIONS:
        return _paged(r, DEFINITION_RECORD, True)
    if code == ALARM_LIST:
        return _paged(r, ALARM_RECORD, True)
    out = {"status": r.u16()}
    if code == CHECK:
        # The items' values depend on their tags' types: check_items reads them.
        out["count"] = r.u32() if out["status"] in (0, 7) else 0
        out["reader"] = r
        return out
    if code == REGISTER:  # the handle comes with every status (0 when no list was made)
        out["handle"] = r.u16()
        return out
    if code == XML:  # the reply text too
        out["reply"] = r.take(r.u32()).decode("cp1252")
        return out
    if out["status"] != 0:
        return out
    if code == DETAIL:
        out.update(id=r.u16(), type=r.u16(), one=r.u16())
    elif code == DETAIL_EX:
        out.update(size=r.u32(), id=r.u16(), type=r.u16(), one=r.u16(), zero=r.u16())
    elif code == INFO:
        out.update(size=r.u32(), id=r.u16(), type=r.u16(), array=[r.u16() for _ in range(4)])
        r.take(8)
    elif code == READ:
        size = r.u16()
        out["size"] = size
        if size == 4:
            out["value"] = r.i32()
        elif size == 8:
            out["raw"] = r.take(len(r.data) - r.at)  # 4 bytes (integer) or 8 (double): the caller knows the type
        elif size == 1:
            r.u32()
            n = r.u32()
            out["value"] = r.take(n)[:-1].decode("cp1252")
    elif code == READ_VALUE:
        out["raw"] = r.take(len(r.data) - r.at)
    elif code == START_SCRIPT:
        out["handle"] = r.u32()
    return out


def check_items(reply: dict, types: dict[int, int]) -> list[dict]:
    """Reads the items of a check's reply; `types` gives each item index's wire type."""
    r = reply.pop("reader")
    items = []
    for _ in range(reply["count"]):
        it = {"index": r.u32(), "quality": r.u32(), "sub_field": r.u32()}
        wire = types[it["index"]]
        if wire == WIRE_ANALOG:
            r.u32()
            it["value"] = r.f64()
        elif wire == WIRE_TEXT:
            it["capacity"] = r.u32()
            it["value"] = r.take(r.u32()).decode("cp1252")
        else:
            it["value"] = r.i32()
        items.append(it)
    if not r.done():
        raise envelope.EnvelopeError("%d bytes after the check's items" % (len(r.data) - r.at))
    return items


class HmiClient(envelope.Client):
    def __init__(self, host: str, port: int, timeout: float = 30.0, source: str | None = None):
        if source is None:
            super().__init__(host, port, timeout)
            return
        import socket
        self.sock = socket.create_connection((host, port), timeout=timeout, source_address=(source, 0))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def request(self, messages: list[bytes]) -> tuple[int, int, Reader]:
        count, status, replies = envelope.parse_reply(self.exchange(envelope.build_request(messages)))
        return count, status, Reader(replies)

    def one(self, message: bytes) -> dict:
        """One message; its reply decoded (the envelope's count and status in "envelope")."""
        code = struct.unpack_from("<H", message)[0]
        count, status, r = self.request([message])
        if count == 0:
            return {"envelope": status}
        out = decode(code, r)
        out["envelope"] = status
        return out

    def tag(self, name: str) -> dict:
        d = self.one(detail(name))
        if d.get("status") != 0:
            raise envelope.EnvelopeError("tag %s: status %s" % (name, d.get("status")))
        return d

    def read_tag(self, name: str):
        d = self.tag(name)
        v = self.one(read(d["id"]))
        if v.get("status") != 0:
            raise envelope.EnvelopeError("reading %s: status %s" % (name, v.get("status")))
        if "raw" in v:
            return struct.unpack("<d", v["raw"])[0] if d["type"] == WIRE_ANALOG else struct.unpack("<i", v["raw"])[0]
        return v["value"]


def watch_alarms(c: HmiClient, display: str, every: float, limit: float) -> int:
    """Registers the alarm display in an alarm group of the session and polls the group, printing the items
    of every reply that has any (flushed at once); 0 at the end of `limit` seconds, 1 when a reply fails."""
    import time
    from xml.sax.saxutils import quoteattr
    reply = c.one(xml('<xmlRequest command="registerAlarmGroup" AlmNum="1" connectionHandle="1">'
                      '<alm n=%s/></xmlRequest>' % quoteattr(display))).get("reply", "")
    start = reply.find('alarmGroupHandle="')
    handle = reply[start + 18:reply.find('"', start + 18)] if start >= 0 else "0"
    if handle in ("", "0"):
        print("error: %s" % reply, file=sys.stderr)
        return 1
    poll = xml('<xmlRequest command="getAlarmGroupChanges" connectionHandle="1" alarmGroupHandle="%s"/>' % handle)
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        reply = c.one(poll).get("reply", "")
        if 'wasSuccessful="true"' not in reply:
            print("error: %s" % reply, file=sys.stderr)
            return 1
        items = reply[reply.find(">") + 1:reply.rfind("</xmlRequestResponse>")].strip()
        if items:
            print(items, flush=True)
        time.sleep(every)
    return 0


def connect(host: str, port: int, timeout: float, source: str | None, retry: float) -> HmiClient | None:
    import time
    deadline = time.monotonic() + retry
    while True:
        try:
            return HmiClient(host, port, timeout, source)
        except OSError as exc:
            if time.monotonic() < deadline:
                time.sleep(0.05)
                continue
            print("error: cannot connect to %s:%d: %s" % (host, port, exc), file=sys.stderr)
            return None


def main(argv: list[str] | None = None) -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=transport.PORT_HMI)
    p.add_argument("--timeout", type=float, default=30.0)
    p.add_argument("--source", help="the client's own address")
    p.add_argument("--connect-retry", type=float, default=0.0,
                   help="keep trying a refused connection for this many seconds")
    sub = p.add_subparsers(dest="command", required=True)
    sub.add_parser("read", help="print a tag's value").add_argument("name")
    s = sub.add_parser("script", help="run a script text (code 40), print its status")
    s.add_argument("text")
    s.add_argument("--host-flag", type=int, default=0, help="nonzero: on the script host (the engines' scripts)")
    w = sub.add_parser("watch-alarms", help="poll an alarm display through code 43, print what it reports")
    w.add_argument("display")
    w.add_argument("--every", type=float, default=0.2, help="seconds between polls")
    w.add_argument("--limit", type=float, default=120.0, help="seconds to poll")
    a = p.parse_args(argv)
    c = connect(a.host, a.port, a.timeout, a.source, a.connect_retry)
    if c is None:
        return 2
    try:
        if a.command == "watch-alarms":
            return watch_alarms(c, a.display, a.every, a.limit)
        if a.command == "read":
            value = c.read_tag(a.name)
            print(repr(value) if isinstance(value, float) else value)
            return 0
        status = c.one(run_script(a.text, a.host_flag)).get("status")
        print("status %s" % status)
        return 0 if status == 0 else 1
    except (OSError, ValueError, transport.FrameError, envelope.EnvelopeError) as exc:
        print("error: %s" % exc, file=sys.stderr)
        return 2
    finally:
        c.close()


if __name__ == "__main__":
    sys.exit(main())
