"""Scenarios of the IPC command protocol against a running control runtime, for the system tests.

The messages are those of messages.py (written from the protocol's description). A peer reaches the
server over TCP (--tcp HOST:PORT) or through a relay program that carries request frames to the
panel's local channel and answers the reply frames, one line of hex each (--relay PROGRAM ARGS...,
given last on the command line, e.g. `--relay ipcq --panel-root R local relay`).

    python3 scenario.py --tcp 127.0.0.1:12396 everything --project-folder DIR
    python3 scenario.py two-clients --relay ipcq --panel-root R local relay
    python3 scenario.py load --seconds 3 --relay ...
    python3 scenario.py reloads --count 6 --project-folder DIR --run-files A B --relay ...
    python3 scenario.py reset-then-command --relay ...

Every step waits with a time-out. A check that does not hold prints "FAIL: <what>" and ends the
scenario with exit code 1; a transport failure or a reply that cannot be decoded ends it with 2.
The last line of a successful run is "PASS <scenario>" with counters.
"""

from __future__ import annotations

import argparse
import json
import os
import select
import shutil
import statistics
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import messages as M  # noqa: E402
import transport  # noqa: E402

REPLY_TIMEOUT = 20.0
# How long a scenario waits for the controller to be ready (--ready-timeout).
READY_TIMEOUT = 20.0

# Statuses the scenarios look at.
DONE = 0
NO_ACCESS = 8
NOT_FOUND = 9
INVALID = 7
TAKEN = 5


class ScenarioFailure(Exception):
    pass


class ChannelError(Exception):
    pass


class RelayEnded(ChannelError):
    pass


def check(condition: bool, what: str) -> None:
    if not condition:
        raise ScenarioFailure(what)


# ---- Channels ----

class TcpChannel:
    def __init__(self, host: str, port: int, timeout: float = REPLY_TIMEOUT, retry: float = 10.0) -> None:
        deadline = time.monotonic() + retry
        while True:
            try:
                self.sock = transport.connect(host, port, timeout)
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def exchange(self, payload: bytes) -> bytes:
        try:
            transport.send_frame(self.sock, payload)
            return transport.recv_frame(self.sock)
        except (OSError, transport.FrameError) as exc:
            raise ChannelError("tcp: %s" % exc) from exc

    def close(self) -> None:
        self.sock.close()


class RelayChannel:
    """Request frames to a relay program's standard input, reply frames from its output (hex lines).

    The relay connects before it reads anything and answers every request line once connected (a reply,
    or "error"): one that ends before its first answer found no server. Like the TCP channel's connect,
    that is tried again, for as long as a scenario waits for the controller to be ready, so that a
    scenario started beside a controller that is still starting reaches it."""

    def __init__(self, argv: list[str], timeout: float = REPLY_TIMEOUT, retry: float | None = None) -> None:
        self.argv = argv
        self.timeout = timeout
        self.retry_until = time.monotonic() + (READY_TIMEOUT if retry is None else retry)
        self.answered = False
        self._start()

    def _start(self) -> None:
        self.proc = subprocess.Popen(self.argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
        self.pending = b""

    def _line(self) -> bytes:
        deadline = time.monotonic() + self.timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                raise ChannelError("relay: no reply within %.0f s" % self.timeout)
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 1 << 20)
                if not chunk:
                    raise RelayEnded("relay ended (exit %s)" % self.proc.wait())
                self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.strip()

    def _exchange_once(self, payload: bytes) -> bytes:
        try:
            self.proc.stdin.write(payload.hex().encode() + b"\n")
        except BrokenPipeError as exc:
            raise RelayEnded("relay ended (exit %s)" % self.proc.wait()) from exc
        except OSError as exc:
            raise ChannelError("relay: %s" % exc) from exc
        return self._line()

    def exchange(self, payload: bytes) -> bytes:
        while True:
            try:
                line = self._exchange_once(payload)
                break
            except RelayEnded:
                # Not connected: the request reached nobody, and goes again through a new relay.
                if self.answered or time.monotonic() >= self.retry_until:
                    raise
                self.proc.stdin.close()
                time.sleep(0.1)
                self._start()
        self.answered = True
        if line == b"error":
            raise ChannelError("relay: the transport failed")
        return bytes.fromhex(line.decode())

    def close(self) -> None:
        try:
            self.proc.stdin.close()
            self.proc.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()


def open_channel(args) -> object:
    if args.tcp:
        host, _, port = args.tcp.rpartition(":")
        return TcpChannel(host, int(port))
    if args.relay:
        return RelayChannel(args.relay)
    raise SystemExit("give --tcp HOST:PORT or --relay PROGRAM ARGS...")


# ---- A peer: typed calls over a channel ----

class Peer:
    def __init__(self, channel) -> None:
        self.ch = channel
        self.round_trips: list[float] = []

    def call(self, requests: list[dict], contexts: list[dict | None] | None = None) -> list[dict]:
        started = time.monotonic()
        reply = self.ch.exchange(M.encode_request_envelope(requests))
        self.round_trips.append(time.monotonic() - started)
        decoded = M.decode_reply_envelope(reply, [m["code"] for m in requests], contexts)
        if decoded["status"] != 0:
            raise ScenarioFailure("envelope status %d for codes %s" % (decoded["status"], [m["code"] for m in requests]))
        return decoded["replies"]

    def one(self, request: dict, context: dict | None = None) -> dict:
        return self.call([request], [context])[0]

    def status(self, request: dict) -> int:
        return self.one(request)["status"]

    # Look-ups.
    def info(self, name: str) -> dict | None:
        r = self.one({"code": M.GET_VAR_INFO, "name": name, "record_size": M.VAR_INFO_SIZE})
        return r["record"] if r["status"] == DONE else None

    def must_info(self, name: str) -> dict:
        rec = self.info(name)
        check(rec is not None, "variable %r is not found" % name)
        return rec

    def browse(self, page: int) -> list[dict]:
        """Every variable, a page at a time."""
        records: list[dict] = []
        start, remaining, pages = 0, None, 0
        while remaining is None or remaining > 0:
            r = self.one({"code": M.BROWSE_VARIABLES, "page_size": page, "start": start, "record_size": 280})
            check(r["status"] == DONE, "browse from %d: status %d" % (start, r["status"]))
            check(len(r["records"]) <= page, "a page of %d records for %d asked" % (len(r["records"]), page))
            pages += 1
            if not r["records"]:
                break
            records += r["records"]
            remaining = r["remaining"] - len(r["records"])
            start += len(r["records"])
            check(pages < 10000, "browse does not end")
        return records

    # Values.
    def read(self, rec: dict):
        t = rec["element_type"]
        r = self.one({"code": M.READ_VARIABLE, "variable_id": rec["variable_id"], "element": rec["index1"]},
                     {"type": t})
        if r["status"] != DONE:
            return ("status", r["status"])
        if t == M.STRING:
            return r["text"]
        if t in (M.DINT, M.DINT_ARRAY):
            return struct.unpack("<i", struct.pack("<I", r["value"]))[0]
        return r["value"]

    def write(self, rec: dict, value) -> int:
        return self.status(write_request(rec, value))


def write_request(rec: dict, value) -> dict:
    t = rec["element_type"]
    if t in (M.DINT, M.DINT_ARRAY, M.BOOL) and isinstance(value, int):
        value &= 0xFFFFFFFF
    return {"code": M.WRITE_VARIABLE, "variable_id": rec["variable_id"], "type": t, "element": rec["index1"],
            "resolution_kind": rec["resolution_kind"], "resolution_index": rec["resolution_index"], "value": value}


def signed(v: int) -> int:
    return struct.unpack("<i", struct.pack("<I", v & 0xFFFFFFFF))[0]


class NotifyList:
    """A registered list: items are (name, info record, deadband) in list order."""

    def __init__(self, peer: Peer, items: list[tuple[str, dict, object]]) -> None:
        self.peer = peer
        self.names = [n for n, _, _ in items]
        self.types = [rec["element_type"] for _, rec, _ in items]
        wire = []
        for i, (_, rec, band) in enumerate(items):
            item = {"index": i, "user1": i, "user2": 0, "variable_id": rec["variable_id"], "element": rec["index1"]}
            item["deadband"] = float(band or 0.0)
            wire.append(item)
        r = peer.one({"code": M.REGISTER_NOTIFY_LIST, "items": wire})
        check(r["status"] == DONE, "register notify list: status %d" % r["status"])
        self.list_id = r["list_id"]

    def check(self) -> dict:
        """name -> reported value of the changed items."""
        r = self.peer.one({"code": M.CHECK_NOTIFICATIONS, "list_id": self.list_id}, {"types": self.types})
        check(r["status"] == DONE, "check of list %d: status %d" % (self.list_id, r["status"]))
        out = {}
        for rep in r["reports"]:
            name = self.names[rep["index"]]
            check(name not in out, "item %s reported twice in one check" % name)
            value = rep.get("text", rep.get("value"))
            if self.types[rep["index"]] in (M.DINT, M.DINT_ARRAY):
                value = signed(value)
            out[name] = value
        return out


# ---- The project of the tests ----

# name -> (expected element type, initial value, a value to write)
EVERY_TYPE = {
    "Run": (M.BOOL, 1, 0),
    "Speed": (M.DINT, 1500, -123456),
    "Ratio": (M.DREAL, 0.75, 2.5),
    "Valves[4]": (M.BOOL, 0, 1),
    "Levels[5]": (M.DINT, 0, 77),
    "Temps[2]": (M.DREAL, -3.25, -1.125),
    "Delay.PT": (M.DINT, 5000, 750),
    "Parts.CV": (M.DINT, 7, 42),
    "Started.YR": (M.DINT, 2024, 2031),
    "Shift.HR": (M.DINT, 8, 11),
    "Message": (M.STRING, "hello", "written by the peer"),
    "Batch.Size": (M.DINT, 50, 64),
}
# name -> variable type code of the whole variable (browse records)
VARIABLE_TYPES = {"Count": M.DINT, "Run": M.BOOL, "Speed": M.DINT, "Ratio": M.DREAL, "Valves": M.BOOL_ARRAY,
                  "Levels": M.DINT_ARRAY, "Temps": M.DREAL_ARRAY, "Delay": M.TIMER, "Parts": M.COUNTER,
                  "Started": M.DATE_TIME, "Shift": M.TIME, "Message": M.STRING, "Batch": M.STRUCTURE,
                  "ForceBits": M.BOOL_ARRAY}

SOLVER_RESET, SOLVER_START, SOLVER_STOP = 1, 2, 3
RUNNING_BIT = 0x10000


def solver(peer: Peer, command: int, argument: int = 0) -> int:
    return peer.status({"code": M.SOLVER_COMMAND, "command": command, "argument1": argument, "argument2": 0})


def wait_ready(peer: Peer, timeout: float | None = None) -> None:
    timeout = READY_TIMEOUT if timeout is None else timeout
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = peer.status({"code": M.CHECK_CONTROLLER_READY})
        if last == DONE and peer.info("Count") is not None:
            return
        time.sleep(0.02)
    raise ScenarioFailure("the controller is not ready within %.0f s (last status %s)" % (timeout, last))


COMMAND_STOP, COMMAND_RESET = 0x01, 0x04


STOPPING_BIT = 0x100000


def running(peer: Peer) -> bool:
    """Running, or still stopping (a reset is taken only once the program has stopped)."""
    return (peer.read(peer.must_info("#Status")) & (RUNNING_BIT | STOPPING_BIT)) != 0


def wait_stopped(peer: Peer, timeout: float = 10.0) -> None:
    wait_for(lambda: not running(peer), timeout, "the program does not stop")


def count_moves(peer: Peer, gap: float = 0.15) -> bool:
    rec = peer.must_info("Count")
    first = peer.read(rec)
    time.sleep(gap)
    return peer.read(rec) != first


def wait_for(condition, timeout: float, what: str) -> None:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.02)
    raise ScenarioFailure(what)


# ---- Scenarios ----

def scenario_everything(args, new_peer) -> str:
    a, b = new_peer(), new_peer()
    wait_ready(a)

    # Information text: the path of the run file in use.
    text = a.one({"code": M.GET_INFO_TEXT})
    check(text["status"] == DONE and text["text"].lower().endswith("qzcontrol.run"),
          "information text %r" % text.get("text"))

    # Browse in pages of 7: every variable once, with its type.
    records = a.browse(7)
    names = [r["name"] for r in records]
    check(len(names) == len(set(names)), "browse gives a name twice")
    by_name = {r["name"]: r for r in records}
    for name, t in VARIABLE_TYPES.items():
        check(name in by_name, "browse lacks %s" % name)
        check(by_name[name]["info"]["type"] == t, "browse: %s has type %d, not %d" % (name, by_name[name]["info"]["type"], t))
    for name in args.must_find or []:
        check(name in by_name, "browse lacks %s" % name)
    check(sorted(a.browse(50), key=lambda r: r["name"]) == sorted(records, key=lambda r: r["name"]),
          "pages of 50 and pages of 7 list different variables")

    # Read and write a value of every type; the other client sees each write.
    recs = {name: a.must_info(name) for name in EVERY_TYPE}
    for name, (etype, initial, new) in EVERY_TYPE.items():
        rec = recs[name]
        check(rec["element_type"] == etype, "%s: element type %d, not %d" % (name, rec["element_type"], etype))
        check(a.read(rec) == initial, "%s reads %r, not the initial %r" % (name, a.read(rec), initial))
        check(a.write(rec, new) == DONE, "write of %s refused" % name)
        got = b.read(b.must_info(name))
        check(got == new, "%s reads %r after writing %r" % (name, got, new))
    check(a.status({"code": M.WRITE_VARIABLE, "variable_id": 0xFFF0, "type": M.DINT, "element": 0,
                    "resolution_kind": 0, "resolution_index": 0, "value": 1}) != DONE,
          "a write to an unknown variable id succeeds")

    # Notify lists: the first check whole, then only changes, deadbands for DInt and DReal.
    count = a.must_info("Count")
    speed, ratio = recs["Speed"], recs["Ratio"]
    items = [(n, recs[n], 0) for n in EVERY_TYPE] + [("Count", count, 0), ("Speed~", speed, 100.0),
                                                     ("Ratio~", ratio, 0.5)]
    watch = NotifyList(a, items)
    first = watch.check()
    check(set(first) == {n for n, _, _ in items}, "the first check reports %s" % sorted(first))
    check(first["Message"] == "written by the peer" and first["Speed"] == -123456, "first check values %r" % first)
    # This client's writes (before the list existed) come back once, by the first item of each variable.
    own = set(watch.check()) - {"Count"}
    check(own == set(EVERY_TYPE), "the check after the first reports %s" % sorted(own))
    time.sleep(0.1)
    quiet = watch.check()
    check(set(quiet) <= {"Count"}, "a check without writes reports %s" % sorted(quiet))
    changed_counts = 0
    for _ in range(5):
        time.sleep(0.05)
        changed_counts += "Count" in watch.check()
    check(changed_counts >= 4, "the running count was reported in %d of 5 checks" % changed_counts)

    # Deadbands: changes from the other client (a client's own write is always reported).
    bspeed, bratio = b.must_info("Speed"), b.must_info("Ratio")
    steps = [(bspeed, -123456 + 60, {"Speed"}), (bspeed, -123456 + 100, {"Speed", "Speed~"}),
             (bspeed, -123456 + 130, {"Speed"}), (bratio, 2.9, {"Ratio"}), (bratio, 3.0, {"Ratio", "Ratio~"}),
             (bratio, 3.4, {"Ratio"}), (bratio, 2.4, {"Ratio", "Ratio~"})]
    for rec, value, expected in steps:
        check(b.write(rec, value) == DONE, "write %r refused" % value)
        got = set(watch.check()) - {"Count"}
        check(got == expected, "after writing %r the check reports %s, not %s" % (value, sorted(got), sorted(expected)))

    # Forces: by name and by id, the force list, enabling as the exclusive owner.
    check(a.status({"code": M.SET_ATTACH_MODE, "mode": 3, "priority": 0}) == DONE, "mode 3 refused")
    run = recs["Run"]
    check(a.status({"code": M.SET_FORCE_BY_NAME, "name": "Run", "element": 0, "value": 1}) == DONE, "force Run")
    check(a.status({"code": M.SET_FORCE, "variable_id": recs["Valves[4]"]["variable_id"], "element": 6,
                    "value": 1}) == DONE, "force Valves[6]")
    check(a.status({"code": M.SET_FORCE, "variable_id": speed["variable_id"], "element": 0, "value": 1}) == INVALID,
          "a DInt is forced")
    check(a.status({"code": M.ENABLE_FORCES}) == DONE, "enable forces")
    forces = a.one({"code": M.GET_FORCE_LIST})
    entries = {struct.unpack_from("<HHI", bytes.fromhex(forces["data"]), i)[:2]
               for i in range(0, len(forces["data"]) // 2, 8)}
    check({(run["variable_id"], 0), (recs["Valves[4]"]["variable_id"], 6)} <= entries, "force list %s" % entries)
    a.write(run, 0)
    wait_for(lambda: a.read(run) == 1, 5, "the forced Run does not read 1")
    check(a.status({"code": M.REMOVE_FORCE_BY_NAME, "name": "Run", "element": 0}) == DONE, "unforce Run")
    check(a.status({"code": M.REMOVE_FORCE, "variable_id": recs["Valves[4]"]["variable_id"], "element": 6}) == DONE,
          "unforce Valves[6]")
    a.write(run, 0)
    wait_for(lambda: a.read(run) == 0, 5, "Run stays 1 after its force was removed")
    forces = a.one({"code": M.GET_FORCE_LIST})
    check(forces["data"] == "" or all(
        struct.unpack_from("<H", bytes.fromhex(forces["data"]), i)[0] not in (run["variable_id"],)
        for i in range(0, len(forces["data"]) // 2, 8)), "Run still in the force list")
    check(a.status({"code": M.DISABLE_FORCES}) == DONE, "disable forces")

    # Controller commands: stop, start, reset.
    check(solver(a, SOLVER_STOP) == DONE, "stop refused")
    wait_for(lambda: not count_moves(a), 5, "Count still moves after stop")
    check(solver(a, SOLVER_START) == DONE, "start refused")
    wait_for(lambda: count_moves(a), 5, "Count does not move after start")
    # A reset from the stopped state loads the program again: initial values, the count from 0.
    time.sleep(0.3)
    check(solver(a, SOLVER_STOP) == DONE, "stop refused")
    wait_stopped(a)
    before = a.read(count)
    check(solver(a, SOLVER_RESET) == DONE, "reset refused")
    wait_for(lambda: a.info("Speed") is not None and a.read(a.must_info("Speed")) == 1500, 10,
             "Speed keeps the written value over a reset")
    wait_ready(a)
    check(solver(a, SOLVER_START) == DONE, "start after reset refused")
    wait_for(lambda: count_moves(a), 10, "Count does not move after reset")
    after = a.read(a.must_info("Count"))
    check(after < before, "Count went on (%d, %d) over a reset" % (before, after))
    check(a.status({"code": M.SET_ATTACH_MODE, "mode": 0, "priority": 0}) == DONE, "mode 0")
    b_mode = b.status({"code": M.SOLVER_COMMAND, "command": SOLVER_STOP, "argument1": 0, "argument2": 0})
    check(b_mode != DONE, "a client in mode 0 stops the controller")
    return "round trips %d median %.2f ms" % (len(a.round_trips), 1000 * statistics.median(a.round_trips))


def scenario_two_clients(args, new_peer) -> str:
    a, b = new_peer(), new_peer()
    wait_ready(a)
    speed_a, speed_b = a.must_info("Speed"), b.must_info("Speed")
    lev3, lev4 = a.must_info("Levels[3]"), a.must_info("Levels[4]")
    la = NotifyList(a, [("Speed", speed_a, 0), ("Levels[3]", lev3, 0), ("Levels[4]", lev4, 0)])
    lb = NotifyList(b, [("Speed", speed_b, 0), ("Levels[3]", b.must_info("Levels[3]"), 0)])
    check(set(la.check()) == {"Speed", "Levels[3]", "Levels[4]"}, "A's first check")
    check(set(lb.check()) == {"Speed", "Levels[3]"}, "B's first check")
    value = a.read(speed_a)
    # A writes the value that Speed holds already: A gets it back once, B not at all.
    check(a.write(speed_a, value) == DONE, "A's write")
    check(la.check() == {"Speed": value}, "A's own write is not reported back once")
    check(la.check() == {}, "A's own write is reported twice")
    check(lb.check() == {}, "B sees A's write of an unchanged value")
    # An array element: only the item of that element.
    check(a.write(lev3, a.read(lev3)) == DONE, "A's write of Levels[3]")
    check(set(la.check()) == {"Levels[3]"}, "the write of Levels[3] is reported as other items")
    check(lb.check() == {}, "B sees A's write of Levels[3]")
    # A real change reaches both.
    check(a.write(speed_a, value + 1) == DONE, "A's change")
    check(la.check() == {"Speed": value + 1} and lb.check() == {"Speed": value + 1}, "a change is not seen by both")
    check(a.status({"code": M.DEREGISTER_NOTIFY_LIST, "list_id": la.list_id}) == DONE, "deregister")
    check(a.status({"code": M.CHECK_NOTIFICATIONS, "list_id": la.list_id}) == NOT_FOUND,
          "a deregistered list still answers")
    check(b.status({"code": M.CHECK_NOTIFICATIONS, "list_id": la.list_id}) == NOT_FOUND,
          "B checks A's list")

    # Exclusive ownership and the owner word.
    word = 0x5A17C0DE
    check(a.status({"code": M.SET_ATTACH_MODE_EX, "mode": 3, "priority": 0, "owner": word}) == DONE, "A owns")
    check(b.status({"code": M.SET_ATTACH_MODE, "mode": 3, "priority": 0}) == TAKEN, "B owns beside A")
    check(b.status({"code": M.SET_ATTACH_MODE_EX, "mode": 3, "priority": 0, "owner": word ^ 1}) == TAKEN,
          "B owns with a wrong word")
    check(b.status({"code": M.ENABLE_FORCES}) != DONE, "B enables forces without owning")
    check(b.status({"code": M.SET_ATTACH_MODE_EX, "mode": 3, "priority": 0, "owner": word}) == DONE,
          "B does not take the ownership over with the owner word")
    check(a.status({"code": M.ENABLE_FORCES}) != DONE, "A still acts as the owner")
    check(b.status({"code": M.ENABLE_FORCES}) == DONE, "the new owner cannot enable forces")
    check(a.status({"code": M.SET_ATTACH_MODE, "mode": 3, "priority": 0}) == TAKEN, "A owns again beside B")

    # 512 forces fit, the 513th is refused.
    bits = b.must_info("ForceBits[0]")
    reqs = [{"code": M.SET_FORCE, "variable_id": bits["variable_id"], "element": i, "value": i & 1} for i in range(513)]
    # Forces set elsewhere count too: start from an empty table.
    existing = b.one({"code": M.GET_FORCE_LIST})
    data = bytes.fromhex(existing["data"])
    for i in range(0, len(data), 8):
        vid, el = struct.unpack_from("<HH", data, i)
        b.status({"code": M.REMOVE_FORCE, "variable_id": vid, "element": el})
    statuses = [r["status"] for r in b.call(reqs)]
    check(statuses[:512] == [DONE] * 512, "of the first 512 forces %d fail" % sum(s != DONE for s in statuses[:512]))
    check(statuses[512] == INVALID, "the 513th force answers %d" % statuses[512])
    listed = b.one({"code": M.GET_FORCE_LIST})
    check(len(listed["data"]) // 2 == 512 * 8, "the force list holds %d bytes" % (len(listed["data"]) // 2))
    b.call([{"code": M.REMOVE_FORCE, "variable_id": bits["variable_id"], "element": i} for i in range(512)])
    check(b.one({"code": M.GET_FORCE_LIST})["data"] == "", "forces left after removing them")
    check(b.status({"code": M.DISABLE_FORCES}) == DONE, "disable forces")
    check(b.status({"code": M.SET_ATTACH_MODE, "mode": 0, "priority": 0}) == DONE, "B gives up")
    check(a.status({"code": M.SET_ATTACH_MODE, "mode": 3, "priority": 0}) == DONE, "A cannot own after B gave up")
    check(a.status({"code": M.SET_ATTACH_MODE, "mode": 0, "priority": 0}) == DONE, "A gives up")
    return "ok"


# Statuses that a request may answer while the program is replaced under it.
RELOAD_STATUSES = {DONE, 7, NO_ACCESS, NOT_FOUND, 10, 13, 28}


def scenario_load(args, new_peer) -> str:
    """Reads, writes and notify checks without a pause until the time is up, whatever the program."""
    peer = new_peer()
    names = ["Count", "Speed", "Ratio", "Message", "Levels[5]", "Spare", "Kind", "Added", "Note", "Delay.PT"]
    deadline = time.monotonic() + args.seconds

    def going() -> bool:
        if args.stop_file and os.path.exists(args.stop_file):
            return False
        return time.monotonic() < deadline

    ops = checks = reports = refused = lists = stale = 0
    watch = None
    announced = False
    while going():
        if ops > 0 and not announced:
            print("started", flush=True)
            announced = True
        try:
            if watch is None or ops % 97 == 0:
                recs = [(n, peer.info(n)) for n in names]
                recs = [(n, r, 0) for n, r in recs if r is not None]
                if recs:
                    try:
                        watch = NotifyList(peer, recs)
                        lists += 1
                    except ScenarioFailure:
                        refused += 1
                        watch = None
            if watch is not None:
                r = peer.one({"code": M.CHECK_NOTIFICATIONS, "list_id": watch.list_id}, {"types": watch.types})
                check(r["status"] in RELOAD_STATUSES, "check answers %d" % r["status"])
                checks += 1
                reports += len(r.get("reports", []))
                if r["status"] != DONE:
                    refused += 1
            for name in ("Speed", "Kind", "Message"):
                rec = peer.info(name)
                if rec is None:
                    continue
                value = "load %d" % ops if rec["element_type"] == M.STRING else (ops % 1000)
                s = peer.write(rec, value)
                check(s in RELOAD_STATUSES, "write of %s answers %d" % (name, s))
                got = peer.read(rec)
                check(not isinstance(got, tuple) or got[1] in RELOAD_STATUSES, "read of %s answers %r" % (name, got))
                ops += 1
        except M.DecodeError:
            # The ids and types this client learnt belong to the program before a reload: the server
            # answered for the variable that now has the id. The view is learnt again.
            stale += 1
            watch = None
            check(stale <= args.max_stale, "%d replies did not fit the variables' types" % stale)
    check(checks > 0 and ops > 0, "no work done (checks %d, ops %d)" % (checks, ops))
    return "ops %d checks %d reports %d lists %d refused %d stale %d; requests %d, median %.2f ms, slowest %.0f ms" % (
        ops, checks, reports, lists, refused, stale, len(peer.round_trips), 1000 * statistics.median(peer.round_trips),
        1000 * max(peer.round_trips))


def scenario_reloads(args, new_peer) -> str:
    """Program reloads one after the other, the run file swapped between them."""
    peer = new_peer()
    wait_ready(peer)
    check(peer.status({"code": M.SET_ATTACH_MODE, "mode": 4, "priority": 0}) == DONE, "mode 4")
    target = os.path.join(args.project_folder, "qzControl.run")
    durations = []
    for i in range(args.count):
        source = args.run_files[i % len(args.run_files)]
        shutil.copyfile(source, target + ".new")
        os.replace(target + ".new", target)
        started = time.monotonic()
        # A program is reset (and loaded again) from a stopped state.
        if i % 2 == 0:
            check(solver(peer, SOLVER_STOP) == DONE, "stop %d refused" % i)
            wait_stopped(peer)
            check(solver(peer, SOLVER_RESET) == DONE, "reset %d refused" % i)
        else:
            check(peer.write(peer.must_info("#Command"), COMMAND_STOP) == DONE, "#Command stop refused")
            wait_stopped(peer)
            check(peer.write(peer.must_info("#Command"), COMMAND_RESET) == DONE, "#Command reset refused")
        with open(source, "rb") as f:
            expect_added = b"Added" in f.read()  # the project that adds the variable names it
        wait_for(lambda: peer.status({"code": M.CHECK_CONTROLLER_READY}) == DONE
                 and (peer.info("Added") is not None) == expect_added, 20,
                 "reload %d (%s) does not come up (#Status 0x%x)" %
                 (i, "with Added" if expect_added else "without Added", peer.read(peer.must_info("#Status"))))
        durations.append(time.monotonic() - started)
        time.sleep(args.pause)
        kind = peer.must_info("Kind")
        check(kind["element_type"] == (M.DREAL if expect_added else M.DINT), "Kind has type %d" % kind["element_type"])
        check((peer.info("Spare") is None) == expect_added, "Spare after reload %d" % i)
        check(solver(peer, SOLVER_START) == DONE, "start %d refused" % i)
        # The start is answered before the program runs, and Starting shows neither the running nor the
        # stopping bit: the next stop waits until it runs, or it would take Starting for stopped and its
        # reset could land while the program goes on to run.
        wait_for(lambda: running(peer), 10, "start %d does not run" % i)
    mean_ms = 1000 * statistics.mean(durations)
    check(not args.max_mean_ms or mean_ms <= args.max_mean_ms,
          "reloads take %.0f ms on average (median %.0f ms): some stall" % (mean_ms, 1000 * statistics.median(durations)))
    return "reloads %d median %.0f ms, slowest %.0f ms" % (len(durations), 1000 * statistics.median(durations),
                                                          1000 * max(durations))


def scenario_reset_then_command(args, new_peer) -> str:
    """A reset and further controller commands in one request: each command after the reset is posted while
    the controller is about to load the program again."""
    peer = new_peer()
    wait_ready(peer)
    check(peer.status({"code": M.SET_ATTACH_MODE, "mode": 4, "priority": 0}) == DONE, "mode 4")
    waits = []
    tails = ([SOLVER_START], [SOLVER_STOP], [SOLVER_STOP, SOLVER_START], [SOLVER_START, SOLVER_STOP, SOLVER_START])
    # "Spare" (initial value 7) is left alone by the program: a value written into it before the reset
    # is gone once the program has been loaded again.
    spare = peer.must_info("Spare")
    for n, tail in enumerate(tails):
        # The reset is taken from the stopped state: the program is loaded at the next pass.
        check(solver(peer, SOLVER_STOP) == DONE, "stop refused")
        wait_stopped(peer)
        check(peer.write(spare, 1000 + n) == DONE and peer.read(spare) == 1000 + n, "writing Spare")
        reqs = [{"code": M.SOLVER_COMMAND, "command": c, "argument1": 0, "argument2": 0} for c in [SOLVER_RESET] + tail]
        started = time.monotonic()
        statuses = [r["status"] for r in peer.call(reqs)]
        waits.append(time.monotonic() - started)
        check(statuses == [DONE] * len(reqs), "reset and %s answer %s" % (tail, statuses))
        wait_ready(peer)
        check(solver(peer, SOLVER_START) == DONE, "start refused")
        check(peer.read(peer.must_info("Spare")) == 7, "the program was not loaded again")
        wait_for(lambda: count_moves(peer), 10, "Count does not move after the reset")
    # Switching forces waits for the controller too.
    check(peer.status({"code": M.SET_ATTACH_MODE, "mode": 3, "priority": 0}) == DONE, "mode 3")
    check(solver(peer, SOLVER_STOP) == DONE, "stop refused")
    wait_stopped(peer)
    reqs = [{"code": M.SOLVER_COMMAND, "command": SOLVER_RESET, "argument1": 0, "argument2": 0},
            {"code": M.ENABLE_FORCES}, {"code": M.DISABLE_FORCES}]
    check([r["status"] for r in peer.call(reqs)] == [DONE] * 3, "reset with forces switched")
    wait_ready(peer)
    return "median %.0f ms" % (1000 * statistics.median(waits))


SCENARIOS = {"everything": scenario_everything, "two-clients": scenario_two_clients, "load": scenario_load,
             "reloads": scenario_reloads, "reset-then-command": scenario_reset_then_command}


def main(argv: list[str] | None = None) -> int:
    global READY_TIMEOUT
    argv = list(sys.argv[1:] if argv is None else argv)
    relay = None
    if "--relay" in argv:
        at = argv.index("--relay")
        relay, argv = argv[at + 1:], argv[:at]
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("scenario", choices=sorted(SCENARIOS))
    p.add_argument("--tcp")
    p.add_argument("--seconds", type=float, default=3.0)
    p.add_argument("--count", type=int, default=4)
    p.add_argument("--max-stale", type=int, default=0,
                   help="load: replies that may not fit the types learnt before a reload")
    p.add_argument("--stop-file", help="load: ends when this file exists (or the seconds are up)")
    p.add_argument("--max-mean-ms", type=float, default=0.0, help="reloads: the longest mean time of a reload")
    p.add_argument("--pause", type=float, default=0.0, help="reloads: seconds between two reloads")
    p.add_argument("--project-folder")
    p.add_argument("--run-files", nargs="+")
    p.add_argument("--ready-timeout", type=float, default=20.0)
    p.add_argument("--must-find", action="append", help="a variable that browsing must list")
    args = p.parse_args(argv)
    args.relay = relay
    READY_TIMEOUT = args.ready_timeout
    channels = []

    def new_peer() -> Peer:
        ch = open_channel(args)
        channels.append(ch)
        return Peer(ch)

    try:
        summary = SCENARIOS[args.scenario](args, new_peer)
        print("PASS %s %s" % (args.scenario, summary))
        return 0
    except ScenarioFailure as exc:
        print("FAIL: %s" % exc)
        return 1
    except (ChannelError, M.DecodeError, OSError, KeyError, ValueError) as exc:
        print("ERROR: %s: %s" % (type(exc).__name__, exc))
        return 2
    finally:
        for ch in channels:
            ch.close()
        sys.stdout.flush()


if __name__ == "__main__":
    sys.exit(main())
