"""The peer's scenarios for the registry, process, window and system commands (1, 2, 16-26, 33, 34 and
36-38), built on the packet and connection of vexilpeer.py, which hands itself in as `peer`:

  registry  one table of registry requests and the replies they must get, in order
  processes command 1 starts the test program "\\\\PC\\WEFTLINE\\Tools\\x", 34 sees it, 37 ends it (at once when
            it obeys SIGTERM, after 5 s when it ignores it); starts that must be refused
  window    command 2 to the test window "Vexil Test Window" of another process, to an unknown title, and
            with a message that the window does not take from other processes
  system    16, 33, 36 and 38
  access    1, 2, 18, 23 and 37 from another address (no security file): refused, and nothing started

The processes and access scenarios expect the program x in "<root>/Flash Storage/Tools" (a copy of the
test binary: its first argument "--qz-child-role=vexil_started_program" and a mode, "obedient" or
"stubborn"; it writes "started-<mode>.txt" beside itself: its current folder, its further arguments and a
line "."); the window scenario expects the test window to be up.
"""
import os
import struct
import time

HKCR, HKCU, HKLM = 0x80000000, 0x80000001, 0x80000002
ALL_ACCESS = 0xF003F
REG_BINARY, REG_DWORD, REG_SZ = 3, 4, 1
OK, NOT_FOUND, DENIED, BAD_HANDLE, BAD_PARAMETER, MORE_DATA, NO_MORE, KEY_DELETED = 0, 2, 5, 6, 87, 234, 259, 1018
INVALID = 0xFFFFFFFF
PROGRAM = "\\\\PC\\WEFTLINE\\Tools\\x"
ROLE = "--qz-child-role=vexil_started_program"
WINDOW_TITLE = "Vexil Test Window"
WINDOW_MESSAGE = 0x0407  # the test window answers 3 * wParam + lParam, + 1000 from another process
SET_TEXT = 0x000C  # carries an address: never taken from another process
NO_SUCH_WINDOW = 1400
DEVELOPMENT_KEY = "Software\\Halden\\Joinery\\InstallDetails\\Vantor\\Development"


class Registry:
    """The registry requests, each filled as the command's request fields say."""

    def __init__(self, peer, connection):
        self.peer, self.c = peer, connection

    def packet(self, command):
        return self.peer.Packet(command)

    def create(self, parent, sub_key, class_name=None, access=ALL_ACCESS):
        p = self.packet(18)
        p.set(32, parent)
        n = p.text(92, sub_key)
        if class_name is not None:
            p.set(44, 1)
            p.set(48, len(sub_key) + 1)
            n += p.text(92 + 2 * (len(sub_key) + 1), class_name)
        p.set(56, access)
        p.set(76, 1)
        p.set(84, 1)
        p.set_data_length(n)
        return self.c.exchange(p)

    def open(self, parent, sub_key, access=ALL_ACCESS):
        p = self.packet(23)
        p.set(32, parent)
        p.set(36, 1)
        p.set(44, access)
        p.text(56, sub_key)
        return self.c.exchange(p)

    def close(self, key):
        p = self.packet(17)
        p.set(32, key)
        return self.c.exchange(p)

    def set_value(self, key, name, value_type, data, units=None):
        p = self.packet(26)
        p.set(32, key)
        p.set(36, 1)
        p.set(48, value_type)
        p.set(52, len(name))
        p.set(56, (len(data) + 1) // 2 if units is None else units)
        raw = name.encode("utf-16-le") + data
        p.buf[60:60 + len(raw)] = raw
        return self.c.exchange(p)

    def query(self, key, name, size=784):
        p = self.packet(25)
        p.set(32, key)
        p.set(36, 1)
        p.set(40, 0x5A5A5A5A)
        p.set(48, size)
        raw = name.encode("utf-16-le")[:784]
        p.buf[52:52 + len(raw)] = raw
        return self.c.exchange(p)

    def enum_key(self, key, index, name_chars=261, class_chars=261):
        p = self.packet(21)
        p.set(32, key)
        p.set(36, index)
        p.set(40, 1)
        p.set(48, name_chars)
        p.set(56, 1)
        p.set(64, class_chars)
        return self.c.exchange(p)

    def enum_value(self, key, index, name_chars=261, data_bytes=1024):
        p = self.packet(22)
        p.set(32, key)
        p.set(36, index)
        p.set(48, name_chars)
        p.set(68, data_bytes)
        return self.c.exchange(p)

    def info(self, key, class_chars=261):
        p = self.packet(24)
        p.set(32, key)
        p.set(40, class_chars)
        return self.c.exchange(p)

    def delete_key(self, key, sub_key):
        p = self.packet(19)
        p.set(32, key)
        p.text(36, sub_key)
        return self.c.exchange(p)

    def delete_value(self, key, name):
        p = self.packet(20)
        p.set(32, key)
        p.set(36, 1)
        p.text(40, name)
        return self.c.exchange(p)


def code_of(p):
    """The registry code, which status and result both carry."""
    return p.status if p.status == p.result else ("status", p.status, "result", p.result)


def scenario_registry(args, peer):
    c = peer.Connection(args.host)
    r = Registry(peer, c)
    keys = {}
    stored = b"\x01\x02\x03\x04\x05\x06\x07\x08"
    text = "hello".encode("utf-16-le") + b"\0\0"

    def remember(name, offset):
        def take(p):
            keys[name] = p.word(offset)
            return keys[name] not in (0, HKCR, HKCU, HKLM)
        return take

    def name_at(p, offset, expected):
        return p.read_text(offset) == expected

    tree = "Software\\VexilPeer\\Tree"
    # (what, request, registry code, further check of the reply)
    table = [
        ("create the tree with a class", lambda: r.create(HKLM, tree, "PeerClass"), OK,
         lambda p: remember("tree", 80)(p) and p.word(88) == 1),
        ("create it again: opened", lambda: r.create(HKLM, tree), OK,
         lambda p: remember("again", 80)(p) and p.word(88) == 2 and keys["again"] != keys["tree"]),
        ("close the second handle", lambda: r.close(keys["again"]), OK, None),
        ("close it twice", lambda: r.close(keys["again"]), BAD_HANDLE, None),
        ("a handle never given", lambda: r.query(0x1234, "abc"), BAD_HANDLE, None),
        ("sub-key A", lambda: r.create(keys["tree"], "A", "ClassOfA"), OK, remember("a", 80)),
        ("sub-key B", lambda: r.create(keys["tree"], "B"), OK, remember("b", 80)),
        # A name of 3 characters and 4 units of data: 8 bytes.
        ("set abc", lambda: r.set_value(keys["tree"], "abc", REG_BINARY, stored, units=4), OK, None),
        ("set num", lambda: r.set_value(keys["tree"], "num", REG_DWORD, struct.pack("<I", 0x1234567)), OK, None),
        ("set s", lambda: r.set_value(keys["tree"], "s", REG_SZ, text), OK, None),
        ("query abc", lambda: r.query(keys["tree"], "abc"), OK,
         lambda p: p.word(44) == REG_BINARY and p.word(48) == 8 and bytes(p.buf[52:60]) == stored
         and p.length == peer.FIXED + 8 and p.word(40) == 0x5A5A5A5A),
        ("query abc into 4 bytes", lambda: r.query(keys["tree"], "abc", size=4), MORE_DATA,
         lambda p: p.word(48) == 8),
        ("query s", lambda: r.query(keys["tree"], "s"), OK,
         lambda p: p.word(44) == REG_SZ and bytes(p.buf[52:52 + p.word(48)]) == text),
        ("query a value that is not there", lambda: r.query(keys["tree"], "nothing"), NOT_FOUND, None),
        ("enumerate key 0", lambda: r.enum_key(keys["tree"], 0), OK,
         lambda p: p.word(48) == 1 and name_at(p, 76, "A") and p.word(60) == 2 and name_at(p, 80, "ClassOfA")
         and p.word(64) == 8 and p.word64(68) != 0 and p.length == peer.FIXED + 2 * (2 + 9)),
        ("enumerate key 1", lambda: r.enum_key(keys["tree"], 1), OK,
         lambda p: name_at(p, 76, "B") and p.word(64) == 0),
        ("enumerate past the end", lambda: r.enum_key(keys["tree"], 2), NO_MORE,
         lambda p: p.buf[32:] == bytes(len(p.buf) - 32)),
        ("enumerate into a name buffer of 1", lambda: r.enum_key(keys["tree"], 0, name_chars=1), MORE_DATA, None),
        ("enumerate value 0", lambda: r.enum_value(keys["tree"], 0), OK,
         lambda p: p.word(48) == 3 and p.word(56) == REG_BINARY and p.word(68) == 8
         and bytes(p.buf[72:80]) == stored and p.word(44) == 10 and name_at(p, 82, "abc")
         and p.length == peer.FIXED + 10 + 8),
        ("enumerate value 2", lambda: r.enum_value(keys["tree"], 2), OK,
         lambda p: p.word(68) == 12 and p.word(44) == 14 and name_at(p, 72 + 14, "s")),
        ("enumerate value 1 into 2 bytes", lambda: r.enum_value(keys["tree"], 1, data_bytes=2), MORE_DATA, None),
        ("enumerate values past the end", lambda: r.enum_value(keys["tree"], 3), NO_MORE, None),
        ("query the key's information", lambda: r.info(keys["tree"]), OK,
         lambda p: (p.word(40), p.word(48), p.word(52), p.word(56), p.word(60), p.word(64), p.word(68))
         == (9, 2, 1, 8, 3, 3, 12) and name_at(p, 84, "PeerClass") and p.length == peer.FIXED + 20),
        ("open A by its path", lambda: r.open(HKLM, tree + "\\a"), OK,
         lambda p: remember("opened", 52)(p) and name_at(p, 56, tree + "\\a")),
        ("open a key that is not there", lambda: r.open(HKLM, tree + "\\C"), NOT_FOUND,
         lambda p: p.word(52) == 0),
        ("delete num", lambda: r.delete_value(keys["tree"], "num"), OK, None),
        ("num is gone", lambda: r.query(keys["tree"], "num"), NOT_FOUND, None),
        ("the tree keeps its sub-keys", lambda: r.delete_key(HKLM, tree), DENIED, None),
        ("delete A", lambda: r.delete_key(keys["tree"], "A"), OK, None),
        ("the handle of A", lambda: r.query(keys["opened"], "x"), KEY_DELETED, None),
        ("delete B", lambda: r.delete_key(keys["tree"], "b"), OK, None),
        ("delete the tree", lambda: r.delete_key(HKLM, tree), OK, None),
        ("the tree is gone", lambda: r.open(HKLM, tree), NOT_FOUND, None),
        # The limits: names of 261 characters, data past 784 and 780 bytes.
        ("a sub-key of 261 characters", lambda: r.create(HKLM, "k" * 261), BAD_PARAMETER, None),
        ("a query buffer of 785 bytes", lambda: r.query(HKLM, "abc", size=785), BAD_PARAMETER, None),
        ("name and data of 782 bytes", lambda: r.set_value(HKLM, "n" * 11, REG_BINARY, bytes(760)), BAD_PARAMETER,
         None),
        ("a set with a handle never given", lambda: r.set_value(0x4321, "v", REG_BINARY, b"ab"), BAD_HANDLE, None),
    ]
    for what, request, code, further in table:
        p = request()
        check_code = code_of(p)
        peer.check(check_code == code, f"registry: {what}: code {check_code}, wanted {code}")
        if further:
            peer.check(further(p), f"registry: {what}: reply fields")
    # Command 38 follows the development key.
    p = c.exchange(peer.Packet(38))
    peer.check(p.result == INVALID, f"38 without the key: {p.result}")
    dev = r.create(HKLM, DEVELOPMENT_KEY)
    peer.check(code_of(dev) == OK, "the development key")
    p = c.exchange(peer.Packet(38))
    peer.check(p.result == 0, f"38 with the key: {p.result}")
    c.close()


def start(c, peer, application, command_line, folder=None, hidden=False):
    p = peer.Packet(1)
    at = 0
    n = 0
    for present, offset, value in ((32, 36, application), (40, 44, command_line), (96, 100, folder)):
        if value is None:
            p.set(offset, INVALID)
            continue
        p.set(present, 1)
        p.set(offset, at)
        n += p.text(192 + 2 * at, value)
        at += len(value) + 1
    p.set(104, 68)
    if hidden:
        p.set(104 + 44, 1)  # the flags: "show window" counts
        p.set(104 + 48, 0)  # and says hidden
    p.set(172, 1)
    p.set_data_length(n)
    return c.exchange(p)


def running(c, peer, pid):
    p = peer.Packet(34)
    p.set(32, pid)
    return c.exchange(p).result


def remove(c, peer, name):
    """Command 37 and how long it took; the reply must equal the request."""
    p = peer.Packet(37)
    p.text(28, name)
    sent = bytes(p.buf[:p.length])
    began = time.monotonic()
    p = c.exchange(p)
    took = time.monotonic() - began
    peer.check(bytes(p.buf[:p.length]) == sent, f"37 {name}: the reply differs from the request")
    return took


def wait_file(path, seconds=20):
    deadline = time.monotonic() + seconds
    while not os.path.exists(path) or not open(path).read().endswith("\n.\n"):
        if time.monotonic() > deadline:
            return None
        time.sleep(0.02)
    return open(path).read().split("\n")


def scenario_processes(args, peer):
    tools = os.path.join(args.root, "Flash Storage", "Tools")
    program = os.path.join(tools, "x")
    peer.check(os.access(program, os.X_OK), f"no test program {program}")
    c = peer.Connection(args.host)
    # Started by its network name with a translated, quoted argument and a current folder.
    p = start(c, peer, PROGRAM, f'{ROLE} obedient "\\\\PC\\WEFTLINE\\Tools\\a b"', "\\\\pc\\weftline\\Tools")
    peer.check(p.result == 1 and p.status == 0, f"1: result {p.result} status {p.status}")
    pid = p.word(184)
    peer.check(pid != 0 and p.word(188) == pid and p.word(176) == 0 and p.word(180) == 0, "1: the reply's ids")
    report = wait_file(os.path.join(tools, "started-obedient.txt"))
    peer.check(report is not None, "the started program wrote no report")
    peer.check(os.path.realpath(report[0]) == os.path.realpath(tools), f"its folder {report[0]}")
    peer.check(report[1] == "hidden=0", f"started {report[1]}")
    peer.check(report[2] == "\\Flash Storage\\Tools\\a b", f"its argument {report[2]!r}")
    peer.check(os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(program), "another program runs")
    peer.check(running(c, peer, pid) == 1, "34 does not see the program")
    peer.check(running(c, peer, 0) == 0, "34 sees the id 0")
    # One that obeys the close request ends at once.
    took = remove(c, peer, "x")
    peer.check(took < 3 and running(c, peer, pid) == 0, f"37 on an obedient program: {took:.1f} s")
    # Without an application the command line's first argument names the program (quoted: the translated
    # name holds a blank).
    # A start-up information that says "show window" with 0 starts it hidden.
    p = start(c, peer, None, f'"{PROGRAM}" {ROLE} stubborn', hidden=True)
    peer.check(p.result == 1, f"1 from the command line: {p.status}")
    pid = p.word(184)
    report = wait_file(os.path.join(tools, "started-stubborn.txt"))
    peer.check(pid != 0 and report is not None, "the stubborn program wrote no report")
    peer.check(report[1] == "hidden=1", f"started {report[1]} with the start-up information's hidden window")
    took = remove(c, peer, "x.exe")
    peer.check(4.5 <= took < 12 and running(c, peer, pid) == 0, f"37 on a program that ignores SIGTERM: {took:.1f} s")
    peer.check(remove(c, peer, "NoSuchProgram") < 2, "37 on a name that no process has")
    # Starts that are refused: no such program, a path that leaves the root, a host path, a link that leads
    # out of the root, nothing at all, a current folder that is not there.
    os.symlink("/bin/true", os.path.join(tools, "link"))
    for application, command_line, status in ((PROGRAM + "y", None, 2), ("\\Flash Storage\\..\\..\\bin\\sh", None, None),
                                              ("/bin/sh", "-c true", None), (PROGRAM[:-1] + "link", None, DENIED),
                                              (None, "   ", 87), (PROGRAM, None, None)):
        p = start(c, peer, application, command_line, "\\No Such Folder" if application == PROGRAM else None)
        peer.check(p.result == 0 and p.status != 0 and (status is None or p.status == status),
                   f"1 {application!r} {command_line!r}: result {p.result} status {p.status}")
    c.close()


def send(c, peer, title, message, w_param, l_param):
    p = peer.Packet(2)
    p.set(32, message)
    p.set(36, w_param)
    p.set(40, l_param)
    p.set_data_length(p.text(44, title))
    return c.exchange(p)


def scenario_window(args, peer):
    c = peer.Connection(args.host)
    p = send(c, peer, WINDOW_TITLE, WINDOW_MESSAGE, 5, -2)
    peer.check(p.status == 0 and p.result == 1013, f"2: result {p.result} status {p.status}")
    p = send(c, peer, WINDOW_TITLE.upper(), WINDOW_MESSAGE, 7, 0x7FFFFFFF - 21)
    peer.check(p.result == 0x7FFFFFFF + 1000, f"2 by the title in capitals: {p.result:#x}")
    p = send(c, peer, "No Such Window", WINDOW_MESSAGE, 1, 1)
    peer.check(p.result == INVALID and p.status == NO_SUCH_WINDOW, f"2 to no window: {p.result:#x} {p.status}")
    p = send(c, peer, "", WINDOW_MESSAGE, 1, 1)
    peer.check(p.result == INVALID and p.status == NO_SUCH_WINDOW, f"2 with an empty title: {p.status}")
    p = send(c, peer, WINDOW_TITLE, SET_TEXT, 0, 0x1000)
    peer.check(p.result == 0 and p.status == DENIED, f"2 with an address message: {p.result} {p.status}")
    c.close()


def scenario_system(args, peer):
    c = peer.Connection(args.host)
    p = peer.Packet(16)
    p.set(40, 99)
    p = c.exchange(p)
    peer.check(p.result == 11 and p.word(40) == 0, f"16: {p.result}")
    p = peer.Packet(33)
    p.set(24, 7)
    p.set(28, 9)
    p = c.exchange(p)
    peer.check(p.read_text(32) == "\\Windows" and p.status == 7 and p.result == 9, "33")
    p = peer.Packet(36)
    p.set(40, 99)
    p = c.exchange(p)
    peer.check(p.result == 5 and p.word(40) == 99, f"36: {p.result}")
    c.close()


def scenario_access(args, peer):
    c = peer.Connection(args.host, source=args.source)
    report = os.path.join(args.root, "Flash Storage", "Tools", "started-obedient.txt")
    r = Registry(peer, None)
    requests = [start_packet(peer, PROGRAM, f"{ROLE} obedient"), window_packet(peer), remove_packet(peer, "x"),
                r.packet(17), r.packet(18), r.packet(22), r.packet(23), r.packet(26)]
    for p in requests:
        code = p.word(20)
        p = c.exchange(p)
        peer.check(p.is_reset_reply(peer.NOT_ALLOWED), f"{code} from {args.source}: {p.status:#x}")
    time.sleep(0.5)
    peer.check(not os.path.exists(report), "a program started for another address")
    c.close()


def start_packet(peer, application, command_line):
    p = peer.Packet(1)
    p.set(32, 1)
    p.set(36, 0)
    n = p.text(192, application)
    p.set(40, 1)
    p.set(44, len(application) + 1)
    n += p.text(192 + 2 * (len(application) + 1), command_line)
    p.set_data_length(n)
    return p


def window_packet(peer):
    p = peer.Packet(2)
    p.set(32, WINDOW_MESSAGE)
    p.set_data_length(p.text(44, WINDOW_TITLE))
    return p


def remove_packet(peer, name):
    p = peer.Packet(37)
    p.text(28, name)
    return p


SCENARIOS = {
    "registry": scenario_registry,
    "processes": scenario_processes,
    "window": scenario_window,
    "system": scenario_system,
    "access": scenario_access,
}


def scenarios(peer):
    """The scenarios above as vexilpeer.py runs them: a function of its arguments each."""
    return {name: (lambda function: lambda args: function(args, peer))(function) for name, function in SCENARIOS.items()}
