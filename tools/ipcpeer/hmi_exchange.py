"""A scripted exchange over every command code of the HMI's request server, against a Runtime that runs the
generator's sample tags (tools/projgen, "sample-tags"). Each step prints "ok STEP" or "FAIL STEP: why"; the
exit code is 0 when every step held, 1 otherwise, 2 when the server could not be reached.

    python3 hmi_exchange.py [--host 127.0.0.1] [--port 12397] [--connect-retry 10]
"""

from __future__ import annotations

import argparse
import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import hmi_commands as hc  # noqa: E402

failures: list[str] = []


def step(name: str, ok: bool, why: str = "") -> bool:
    if ok:
        print("ok %s" % name)
    else:
        print("FAIL %s: %s" % (name, why))
        failures.append(name)
    return ok


def wait(what, seconds: float = 10.0):
    end = time.monotonic() + seconds
    while True:
        got = what()
        if got or time.monotonic() > end:
            return got
        time.sleep(0.1)


def run(c: hc.HmiClient) -> None:
    step("1 attach mode", c.one(hc.attach(2))["status"] == 0 and c.one(hc.attach(5))["status"] == 7)
    ids = {n: c.tag(n)["id"] for n in ("Analog_Plain", "Digital_Memory", "Analog_Integer", "Text_Short",
                                       "Analog_Level", "Level[01]", "Analog_AllAlarms")}
    d = c.one(hc.detail("Analog_Integer"))
    step("9 detail of an integer tag", d["type"] == hc.WIRE_INTEGER and d["one"] == 1, str(d))
    step("9 unknown name", c.one(hc.detail("No_Such_Tag"))["status"] == 9)
    d = c.one(hc.detail("Analog_Plain", hc.DETAIL_EX))
    step("31 extended detail", d["status"] == 0 and d["size"] == 12 and d["id"] == ids["Analog_Plain"], str(d))
    d = c.one(hc.detail("Level[01]", hc.INFO))
    step("32 array information", d["status"] == 0 and d["size"] == 24 and d["array"][2] == 1, str(d))

    # 10 on an integer tag: size word 8, then four bytes.
    count, status, r = c.request([hc.read(ids["Analog_Integer"])])
    raw = r.data
    step("10 integer: size 8 and four bytes", status == 0 and len(raw) == 2 + 2 + 2 + 4 and
         struct.unpack_from("<HHHi", raw) == (hc.READ, 0, 8, 16), raw.hex())
    v = c.one(hc.read(ids["Analog_Plain"]))
    step("10 analog", v["size"] == 8 and struct.unpack("<d", v["raw"])[0] == 12.5, str(v))
    step("10 text", c.one(hc.read(ids["Text_Short"]))["value"] == "ABCDE")
    step("10 element 3", c.one(hc.read(ids["Analog_Plain"], 3))["status"] == 10)
    step("10 unknown id", c.one(hc.read(60000))["status"] == 8)
    v = c.one(hc.read_value(ids["Digital_Memory"]))
    step("11 value", v["status"] == 0 and struct.unpack("<i", v["raw"])[0] == 0, str(v))
    step("11 text refused", c.one(hc.read_value(ids["Text_Short"]))["status"] == 7)

    # 12: toggle 9999 on digital and analog tags.
    w = c.one(hc.write(ids["Digital_Memory"], 1, 0, toggle=hc.TOGGLE))
    step("12 toggle digital 0 -> 1", w["status"] == 0 and c.read_tag("Digital_Memory") == 1, str(w))
    c.one(hc.write(ids["Digital_Memory"], 1, 0, toggle=hc.TOGGLE))
    step("12 toggle digital 1 -> 0", c.read_tag("Digital_Memory") == 0)
    c.one(hc.write(ids["Analog_Plain"], 3.0, 2))
    c.one(hc.write(ids["Analog_Plain"], 77.0, 2, toggle=hc.TOGGLE))
    step("12 toggle analog 3.0 -> 0.0", c.read_tag("Analog_Plain") == 0.0)
    c.one(hc.write(ids["Analog_Plain"], 12.5, 2))
    failed = c.one(hc.write(60000, 1, 0))
    step("12 failed write ends the request", failed == {"envelope": 0}, str(failed))

    # 33 and 45: browse.
    first = c.one(hc.browse(5, 0))
    total = first["remaining"]
    step("33 first page", first["status"] == 0 and first["sent"] == 5 and first["records"][0]["size"] == 280,
         str(first)[:200])
    names = []
    start = 0
    while True:
        page = c.one(hc.browse(50, start))
        if page["sent"] == 0:
            break
        names += [rec["name"] for rec in page["records"]]
        start += page["sent"]
    count = len(names)
    step("33 pages hold every published tag", "Analog_Plain" in names and "Analog_Local" not in names,
         ",".join(names))
    end = c.one(hc.browse(5, count))
    step("33 start index equal to the count: three zero words", end == {"status": 0, "remaining": 0, "sent": 0,
                                                                      "records": [], "envelope": 0}, str(end))
    # 45 with a description filter: the reply holds what its room allows (792-byte records), the next index
    # goes past the tags without description.
    got, start, nexts = [], 0, []
    while start < count:
        page = c.one(hc.browse(100, start, [(3, "*")]))
        got += page["records"]
        nexts.append(page["next"])
        start = page["next"]
    names45 = [rec["name"] for rec in got]
    step("45 description filter skips tags without description",
         "Analog_Plain" in names45 and "Digital_Device" in names45 and "Analog_Level" not in names45 and
         all(rec["description"] for rec in got) and nexts[-1] == count and len(got) < count,
         "%s, next indexes %s of %d" % (names45, nexts, count))
    del total

    # 35-39: notify lists.
    bad = c.one(hc.register([hc.item(0, ids["Analog_Plain"]), hc.item(5, ids["Digital_Memory"])]))
    step("35 item index 5: status 11 and handle 0", bad["status"] == 11 and bad["handle"] == 0, str(bad))
    items = [hc.item(0, ids["Analog_Plain"], deadband=0.5), hc.item(1, ids["Digital_Memory"]),
             hc.item(2, ids["Analog_Integer"], integer_deadband=0), hc.item(3, ids["Text_Short"])]
    types = {0: hc.WIRE_ANALOG, 1: hc.WIRE_DIGITAL, 2: hc.WIRE_INTEGER, 3: hc.WIRE_TEXT}
    made = c.one(hc.register(items))
    handle = made["handle"]
    step("35 register", made["status"] == 0 and handle != 0, str(made))

    def check() -> list[dict]:
        reply = c.one(hc.check(handle))
        if reply.get("status") != 0:
            raise hc.envelope.EnvelopeError("check: %s" % reply)
        return hc.check_items(reply, types)

    got = check()
    step("39 every item once", [i["index"] for i in got] == [0, 1, 2, 3] and got[0]["value"] == 12.5 and
         got[3]["value"] == "ABCDE" and got[3]["capacity"] == 6, str(got))
    got = check()
    step("39 then none", got == [], str(got))
    # A quality change alone: the integer tag's quality is not good until something writes it.
    quality = [i["quality"] for i in check()]
    integer_quality = c.one(hc.read(ids["Analog_Integer"]))
    c.one(hc.write(ids["Analog_Integer"], 16, 1))
    got = check()
    step("39 a quality-only change", len(got) == 1 and got[0]["index"] == 2 and got[0]["value"] == 16,
         "%s (before: %s %s)" % (got, quality, integer_quality))
    # Deadband 0.5 in steps of 0.3: reported once the sum since the last report reaches it.
    c.one(hc.write(ids["Analog_Plain"], 12.8, 2))
    none = check()
    c.one(hc.write(ids["Analog_Plain"], 13.1, 2))
    got = check()
    step("39 deadband accumulates", none == [] and len(got) == 1 and abs(got[0]["value"] - 13.1) < 1e-9,
         "%s then %s" % (none, got))
    c.one(hc.write(ids["Text_Short"], "VWXYZ+LONGER", 24))
    got = check()
    step("39 text cut to its registered length", len(got) == 1 and got[0]["value"] == "VWXYZ" and
         got[0]["capacity"] == 6, str(got))
    step("37 add item", c.one(hc.add_item(handle, hc.item(4, ids["Level[01]"])))["status"] == 0)
    types[4] = hc.WIRE_ANALOG
    got = check()
    step("37 the new item's first report", [i["index"] for i in got] == [4], str(got))
    step("37 out of sequence", c.one(hc.add_item(handle, hc.item(9, ids["Level[01]"])))["status"] == 11)
    step("38 remove item", c.one(hc.remove_item(handle, 0))["status"] == 0 and
         c.one(hc.remove_item(handle, 4))["status"] == 7)
    step("36 deregister", c.one(hc.deregister(handle))["status"] == 0 and
         c.one(hc.deregister(handle))["status"] == 9)
    step("39 unknown list ends the request", c.one(hc.check(handle)) == {"envelope": 0})

    # 40-42: scripts (this client is at 127.0.0.1).
    ran = c.one(hc.run_script("Analog_Plain := 41\r\n"))
    step("40 runs a script", ran["status"] == 0 and wait(lambda: c.read_tag("Analog_Plain") == 41), str(ran))
    started = c.one(hc.start_script("Analog_Level := Analog_Level + 1\r\n", 50))
    before = c.read_tag("Analog_Level")
    step("41 starts a repeating script", started["status"] == 0 and started["handle"] != 0 and
         wait(lambda: c.read_tag("Analog_Level") >= before + 2), str(started))
    step("42 stops it", c.one(hc.stop_script(started["handle"]))["status"] == 0)
    step("42 unknown handle: status 6", c.one(hc.stop_script(started["handle"]))["status"] == 6)
    c.one(hc.write(ids["Analog_Plain"], 12.5, 2))
    c.one(hc.write(ids["Analog_Level"], 7.75, 2))

    # 43: the XML requests over the wire.
    reg = c.one(hc.xml('<xmlRequest command="registerGroup" n="2" connectionHandle="1">'
                       '<var n="Digital_Memory"/><var n="Analog_Plain"/></xmlRequest>'))
    text = reg.get("reply", "")
    step("43 register a group", reg["status"] == 0 and 'wasSuccessful="true"' in text, str(reg))
    group = text.split('groupHandle="', 1)[1].split('"', 1)[0] if "groupHandle" in text else "0"
    connection = text.split('connectionHandle="', 1)[1].split('"', 1)[0] if "connectionHandle" in text else "1"
    poll = '<xmlRequest command="getGroupChanges" connectionHandle="%s" groupHandle="%s"/>' % (connection, group)
    first = c.one(hc.xml(poll))["reply"]
    step("43 first poll reports every variable", '<var o="0" v="0"' in first and 'v="12.500000"' in first, first)
    second = c.one(hc.xml(poll))["reply"]
    step("43 the next none", "<var" not in second, second)
    wrote = c.one(hc.xml('<xmlRequest command="writeVariable" name="Digital_Memory" value="toggle"/'))
    step("43 write, '>' appended", 'wasSuccessful="true"' in wrote["reply"], str(wrote))
    third = c.one(hc.xml(poll))["reply"]
    step("43 the toggle reported", '<var o="0" v="1"' in third, third)
    c.one(hc.write(ids["Digital_Memory"], 0, 0))
    unknown = c.one(hc.xml('<xmlRequest command="nothing"/>'))
    step("43 unknown command: status 6", unknown["status"] == 6, str(unknown))
    version = c.one(hc.xml('<xmlRequest command="IPCVersion"/>'))
    step("43 IPCVersion", version["status"] == 0 and 'wasSuccessful="true"' in version["reply"], str(version))

    # 49-51: alarm definitions and alarms.
    defs = c.one(hc.alarm_definitions(100, 0))
    step("49 alarm definitions", defs["status"] == 0 and defs["sent"] >= 1 and defs["remaining"] >= defs["sent"] and
         all(len(rec) == hc.DEFINITION_RECORD for rec in defs["records"]), str({k: defs[k] for k in defs if k != "records"}))
    step("49 past the end", c.one(hc.alarm_definitions(100, defs["remaining"]))["sent"] == 0)

    def alarms() -> list[bytes]:
        out, start = [], 0
        while True:
            page = c.one(hc.alarm_list(10, start))
            if page["sent"] == 0:
                return out
            out += page["records"]
            start += page["sent"]

    def key(rec: bytes) -> tuple:
        return struct.unpack_from("<iii", rec, 768) + (struct.unpack_from("<i", rec, 780)[0],)  # type, level, bit, tag

    # Analog_AllAlarms' Hi alarm at 15 and Digital_Memory's alarm (at 1, standing for the other tags) are
    # raised and listed (the first request lists the current alarms), until the requests stay quiet; then the
    # HiHi alarm at 30: the next requests list only records of that tag, whose alarms changed since (none of
    # another tag), and once it has settled none.
    c.one(hc.write(ids["Digital_Memory"], 1, 0))
    c.one(hc.write(ids["Analog_AllAlarms"], 20.0, 2))
    current: list[bytes] = []
    wait(lambda: current.extend(alarms()) or
         {ids["Analog_AllAlarms"], ids["Digital_Memory"]} <= {key(r)[3] for r in current})
    # Once both are in, the requests go quiet: for 2 s no request finds anything new.
    def settled(seconds: float) -> bool:
        since = time.monotonic()
        while time.monotonic() - since < seconds:
            if alarms():
                return False
            time.sleep(0.1)
        return True
    quiet = wait(lambda: settled(2.0), 15.0)
    c.one(hc.write(ids["Analog_AllAlarms"], 40.0, 2))
    raised: list[bytes] = []
    hihi = (0, 2, -1, ids["Analog_AllAlarms"])
    wait(lambda: raised.extend(alarms()) or hihi in {key(r) for r in raised})
    # Once the tag's alarms have settled, a request finds nothing new.
    again: list[bytes] = []
    wait(lambda: (again.clear() or again.extend(alarms())) or not again, 5.0)
    others = [r for r in current if key(r)[3] != ids["Analog_AllAlarms"]]
    step("51 twice: only the new alarms", bool(others) and quiet and bool(raised) and again == [] and
         all(key(r)[3] == ids["Analog_AllAlarms"] for r in raised) and
         hihi in {key(r) for r in raised},
         "current %s, new %s, then %d (ids %s)" % (sorted(key(r) for r in current), sorted(key(r) for r in raised),
                                                  len(again), ids))
    if raised:
        posted = c.one(hc.ack_alarm(raised[0]))
        step("50 acknowledge posted", posted["posted"] == 1, str(posted))
    c.one(hc.write(ids["Analog_AllAlarms"], -9.25, 2))
    c.one(hc.write(ids["Digital_Memory"], 0, 0))

    # A short field: status 7 and the request ends.
    count, status, r = c.request([hc.attach(1), struct.pack("<HH", hc.READ, ids["Analog_Plain"])])
    step("a short field answers 7", (count, status, r.data) == (0, 7, b""), "%d %d %s" % (count, status, r.data.hex()))
    count, status, r = c.request([hc.attach(1), struct.pack("<H", 99), hc.attach(1)])
    step("an unknown code answers 14", (count, status) == (0, 14))


def main(argv: list[str] | None = None) -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=hc.transport.PORT_HMI)
    p.add_argument("--connect-retry", type=float, default=0.0)
    a = p.parse_args(argv)
    c = hc.connect(a.host, a.port, 30.0, None, a.connect_retry)
    if c is None:
        return 2
    try:
        run(c)
    except (OSError, ValueError, KeyError, IndexError, hc.transport.FrameError, hc.envelope.EnvelopeError) as exc:
        print("FAIL the exchange broke off: %r" % exc)
        return 1
    finally:
        c.close()
    print("%d steps failed" % len(failures) if failures else "every step held")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
