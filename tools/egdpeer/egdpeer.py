#!/usr/bin/env python3
"""An Ethernet Global Data peer: produces and consumes EGD exchanges on UDP 18246, for the tests of the
Ethernet I/O driver. Written from the datagram table of the driver's design, standard library only, so
that it shares no code with the C++ it tests.

Datagram (UDP payload, multi-byte fields little-endian):
  0 PDU type 13 | 1 PDU version 1 | 2-3 request id (1..65535, then 1; never 0) | 4-7 producer id (IPv4
  address, first octet first) | 8-11 exchange id | 12-15 seconds since 1970 | 16-19 nanoseconds |
  20-21 status (bit 0: the producer reports a problem) | 22-23 reserved | 24-25 configuration signature
  (major revision in the high byte) | 26-31 reserved | 32.. data (at most 1400 bytes)

The peer is driven by JSON commands on a UDP control port (one command per datagram, one JSON reply):
  {"cmd": "produce", "name": N, "to": ADDR, "exchange": E, "producer": IP, "period_ms": P, "data": HEX,
   "source": IP (optional: bind the sending socket to this own address), "ttl": T, "interface": IP,
   "request": R (optional: the first request id, default 1)}
      starts (or replaces) a periodic producer; request ids run R, R + 1, ...
  {"cmd": "set", "name": N, "data": HEX}                      new data of a producer
  {"cmd": "producer", "name": N}                               {"sent", "request_id", "data_sent_at" (the
                                                                monotonic time its current data first went out)}
  {"cmd": "stop", "name": N}                                   stops a producer
  {"cmd": "send", "to": ADDR, "exchange": E, "producer": IP, "request": R, "data": HEX, "version": V,
   "signature": S, "status": W, "length": L (the UDP payload's length: cut or padded with zeros),
   "source": IP}                                               one datagram as given
  {"cmd": "join", "group": G, "interface": IP}                 the consumer joins a multicast group
  {"cmd": "received", "exchange": E, "producer": IP}          what the consumer got of an exchange:
      {"count", "request_ids" (the last 200), "times" (monotonic seconds, the last 200), "data" (last, HEX),
       "sources", "length", "header": {...}, "first_seen": {HEX: monotonic time the data first came},
       "first_bytes": [[request id, data byte 0]...] (each datagram whose byte 0 differs from the one
       before, the last 200)}
  {"cmd": "station", "name": N, "to", "exchange", "producer", "period_ms", "source", "data": HEX (the
   module bytes after the four status bytes), "faults": [[RACK, SLOT, POINT, CODE]...],
   "control_exchange": E, "control_producer": IP}
      a Modara Ethernet station (below): produces its status bytes and data like "produce" and follows the
      control byte of the exchange it consumes (the consumer's datagrams of E from IP)
  {"cmd": "fault", "name": N, "fault": [RACK, SLOT, POINT, CODE]}   the station gets one more fault
  {"cmd": "station_report", "name": N}                         {"faults" (left), "acks", "clears"}
  {"cmd": "quit"}
The reply to every command is {"ok": true, ...} or {"ok": false, "error": TEXT}.

A Modara station reports one fault at a time in its status bytes (data bytes 0-3): byte 0 bit 7 set = a
fault, with the rack in bits 0-2 of byte 0, the slot in bits 0-3 of byte 1, the point in bits 0-5 of byte 2
and the fault code in bits 0-5 of byte 3; no fault: four zero bytes. The control byte it consumes (data
byte 0 of the exchange the panel produces for it): bit 0 acknowledges the fault shown, and the station
shows its next one; bit 7 clears all its faults. Each bit acts when it turns on, and the station sends its
new status at once.

usage: egdpeer.py [--control PORT] [--bind ADDR] [--no-consumer]
  PORT defaults to 18300; the consumer listens on ADDR:18246 (default any address).
"""
from __future__ import annotations

import argparse
import json
import socket
import struct
import threading
import time

EGD_PORT = 18246
HEADER = struct.Struct("<BBH4sIIIHHH6s")  # 32 bytes
assert HEADER.size == 32
MAX_DATA = 1400


def build_datagram(request_id: int, producer: str, exchange: int, data: bytes, *, version: int = 1,
                   signature: int = 0, status: int = 0, when: float | None = None) -> bytes:
    now = time.time() if when is None else when
    seconds = int(now)
    nanos = int((now - seconds) * 1e9) % 1_000_000_000
    return HEADER.pack(13, version, request_id, socket.inet_aton(producer), exchange, seconds & 0xFFFFFFFF,
                       nanos, status, 0, signature, b"\0" * 6) + bytes(data)


def parse_datagram(payload: bytes) -> dict | None:
    if len(payload) < 32:
        return None
    (pdu, version, request, producer, exchange, seconds, nanos, status, _reserved, signature,
     _tail) = HEADER.unpack_from(payload)
    return {"type": pdu, "version": version, "request": request, "producer": socket.inet_ntoa(producer),
            "exchange": exchange, "seconds": seconds, "nanoseconds": nanos, "status": status,
            "signature": signature, "data": payload[32:]}


def next_request_id(request_id: int) -> int:
    return 1 if request_id >= 65535 else request_id + 1


def _is_multicast(address: str) -> bool:
    return 224 <= int(address.split(".")[0]) <= 239


def _sender(source: str | None, to: str, ttl: int = 32, interface: str | None = None) -> socket.socket:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    if _is_multicast(to):
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, ttl)
        if interface:
            s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(interface))
    if source:
        s.bind((source, 0))
    return s


class Producer(threading.Thread):
    def __init__(self, spec: dict, data: bytes | None = None):
        super().__init__(daemon=True)
        self.spec = spec
        self.data = bytes.fromhex(spec.get("data", "00")) if data is None else data
        self.sock = _sender(spec.get("source"), spec["to"], spec.get("ttl", 32), spec.get("interface"))
        self.stopped = threading.Event()
        self.wake = threading.Event()  # set: send at once
        self.request_id = spec.get("request", 1)
        self.sent = 0
        self.data_sent_at = None  # monotonic time of the first datagram with the current data
        self.lock = threading.Lock()

    def set_data(self, data: bytes, now: bool = False) -> None:
        with self.lock:
            self.data = data
            self.data_sent_at = None
        if now:
            self.wake.set()

    def stop(self) -> None:
        self.stopped.set()
        self.wake.set()

    def run(self) -> None:
        period = max(self.spec.get("period_ms", 100), 1) / 1000.0
        due = time.monotonic()
        while not self.stopped.is_set():
            with self.lock:
                d = build_datagram(self.request_id, self.spec["producer"], self.spec["exchange"], self.data,
                                   signature=self.spec.get("signature", 0))
                try:
                    self.sock.sendto(d, (self.spec["to"], EGD_PORT))
                    self.sent += 1
                    if self.data_sent_at is None:
                        self.data_sent_at = time.monotonic()
                except OSError:
                    pass
            self.request_id = next_request_id(self.request_id)
            due += period
            if self.wake.wait(max(0.0, due - time.monotonic())):
                self.wake.clear()
                due = time.monotonic()
        self.sock.close()


class ModaraStation:
    """The fault reporting of a Modara Ethernet station (see the module's text), without the sockets."""

    def __init__(self, faults: list, data: bytes = b""):
        self.faults = [tuple(f) for f in faults]
        self.data = bytes(data)
        self.last_control = 0
        self.acks = 0
        self.clears = 0
        self.lock = threading.Lock()

    def status(self) -> bytes:
        if not self.faults:
            return bytes(4)
        rack, slot, point, code = self.faults[0]
        return bytes([0x80 | rack & 0x07, slot & 0x0F, point & 0x3F, code & 0x3F])

    def payload(self) -> bytes:
        return self.status() + self.data

    def add(self, fault) -> None:
        self.faults.append(tuple(fault))

    def control(self, byte: int) -> bool:
        """Takes a control byte the station consumed; true when its status changed."""
        rising = byte & ~self.last_control
        self.last_control = byte
        changed = False
        if rising & 0x80:
            self.clears += 1
            changed = bool(self.faults)
            self.faults = []
        if rising & 0x01 and self.faults:
            self.acks += 1
            self.faults.pop(0)
            changed = True
        return changed


class Consumer(threading.Thread):
    def __init__(self, bind: str):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        self.sock.bind((bind, EGD_PORT))
        self.lock = threading.Lock()
        self.exchanges: dict[tuple[str, int], dict] = {}
        # (producer, exchange): called with each datagram's data, outside the lock.
        self.listeners: dict[tuple[str, int], object] = {}

    def join(self, group: str, interface: str) -> None:  # noqa: A003 - not Thread.join's meaning
        mreq = socket.inet_aton(group) + socket.inet_aton(interface)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)

    def run(self) -> None:
        while True:
            try:
                payload, (source, _port) = self.sock.recvfrom(2048)
            except OSError:
                return
            d = parse_datagram(payload)
            if d is None or d["type"] != 13:
                continue
            key = (d["producer"], d["exchange"])
            with self.lock:
                e = self.exchanges.setdefault(key, {"count": 0, "request_ids": [], "times": [], "sources": []})
                e["count"] += 1
                e["request_ids"] = (e["request_ids"] + [d["request"]])[-200:]
                e["times"] = (e["times"] + [time.monotonic()])[-200:]
                if source not in e["sources"]:
                    e["sources"].append(source)
                e["data"] = d["data"].hex()
                first = e.setdefault("first_seen", {})
                if e["data"] not in first and len(first) < 64:
                    first[e["data"]] = time.monotonic()
                e["length"] = len(payload)
                e["header"] = {k: v for k, v in d.items() if k != "data"}
                if d["data"]:
                    firsts = e.setdefault("first_bytes", [])
                    if not firsts or firsts[-1][1] != d["data"][0]:
                        e["first_bytes"] = (firsts + [[d["request"], d["data"][0]]])[-200:]
                listener = self.listeners.get(key)
            if listener:
                listener(d["data"])

    def report(self, producer: str, exchange: int) -> dict:
        with self.lock:
            e = self.exchanges.get((producer, exchange))
            return json.loads(json.dumps(e)) if e else {"count": 0, "request_ids": [], "times": [], "sources": []}


def send_one(cmd: dict) -> None:
    data = bytes.fromhex(cmd.get("data", ""))
    d = build_datagram(cmd.get("request", 1), cmd["producer"], cmd["exchange"], data,
                       version=cmd.get("version", 1), signature=cmd.get("signature", 0), status=cmd.get("status", 0))
    if "length" in cmd:
        d = d[:cmd["length"]].ljust(cmd["length"], b"\0")
    s = _sender(cmd.get("source"), cmd["to"], cmd.get("ttl", 32), cmd.get("interface"))
    try:
        s.sendto(d, (cmd["to"], EGD_PORT))
    finally:
        s.close()


def serve(control_port: int, bind: str, consume: bool) -> None:
    consumer = Consumer(bind) if consume else None
    if consumer:
        consumer.start()
    producers: dict[str, Producer] = {}
    stations: dict[str, ModaraStation] = {}

    def follow(name: str, station: ModaraStation):
        def listener(data: bytes) -> None:
            if not data:
                return
            with station.lock:
                changed = station.control(data[0])
                payload = station.payload()
            if changed and name in producers:
                producers[name].set_data(payload, now=True)
        return listener
    control = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    control.bind(("0.0.0.0", control_port))
    while True:
        payload, client = control.recvfrom(65536)
        reply: dict = {"ok": True}
        try:
            cmd = json.loads(payload)
            what = cmd.get("cmd")
            if what == "produce":
                old = producers.pop(cmd["name"], None)
                if old:
                    old.stop()
                producers[cmd["name"]] = Producer(cmd)
                producers[cmd["name"]].start()
            elif what == "station":
                if not consumer:
                    raise ValueError("no consumer")
                old = producers.pop(cmd["name"], None)
                if old:
                    old.stop()
                station = ModaraStation(cmd.get("faults", []), bytes.fromhex(cmd.get("data", "")))
                stations[cmd["name"]] = station
                producers[cmd["name"]] = Producer(cmd, station.payload())
                consumer.listeners[(cmd["control_producer"], cmd["control_exchange"])] = follow(cmd["name"], station)
                producers[cmd["name"]].start()
            elif what == "fault":
                station = stations[cmd["name"]]
                with station.lock:
                    station.add(cmd["fault"])
                    payload = station.payload()
                producers[cmd["name"]].set_data(payload, now=True)
            elif what == "station_report":
                station = stations[cmd["name"]]
                with station.lock:
                    reply.update({"faults": [list(f) for f in station.faults], "acks": station.acks,
                                  "clears": station.clears})
            elif what == "set":
                producers[cmd["name"]].set_data(bytes.fromhex(cmd["data"]))
            elif what == "producer":
                p = producers[cmd["name"]]
                # Under its lock: a datagram that went out has its send time noted by then.
                with p.lock:
                    reply.update({"sent": p.sent, "request_id": p.request_id, "data_sent_at": p.data_sent_at})
            elif what == "stop":
                p = producers.pop(cmd["name"], None)
                if p:
                    p.stop()
                    p.join()
                    reply["sent"] = p.sent
            elif what == "send":
                send_one(cmd)
            elif what == "join":
                if not consumer:
                    raise ValueError("no consumer")
                consumer.join(cmd["group"], cmd["interface"])
            elif what == "received":
                if not consumer:
                    raise ValueError("no consumer")
                reply.update(consumer.report(cmd["producer"], cmd["exchange"]))
            elif what == "ping":
                pass
            elif what == "quit":
                control.sendto(json.dumps(reply).encode(), client)
                return
            else:
                raise ValueError(f"unknown command {what!r}")
        except (ValueError, KeyError, OSError, json.JSONDecodeError) as e:
            reply = {"ok": False, "error": f"{type(e).__name__}: {e}"}
        control.sendto(json.dumps(reply).encode(), client)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--control", type=int, default=18300)
    parser.add_argument("--bind", default="0.0.0.0")
    parser.add_argument("--no-consumer", action="store_true")
    args = parser.parse_args()
    serve(args.control, args.bind, not args.no_consumer)


if __name__ == "__main__":
    main()
