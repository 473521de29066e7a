#!/usr/bin/env python3
"""The panel's password log-in from the PC side, written from the protocol's description with hashlib and
pow alone: SRP-6a over the 1024-bit group of RFC 5054 (g = 2) with SHA-1, numbers as minimal big-endian
bytes, radix-64 texts in the slots of commands 43 and 44, proofs as hexadecimal text (commands 45).

It sets the password and the security name from the panel's own address (--panel-host), then logs in from
another address and prints "PASS login" or "FAIL: <what>" (exit 1):

  vexilsrp.py --host 10.77.0.1 --source 10.77.0.2 --root PANEL_ROOT [--log PANEL_ROOT/Vexil.log]

With --log, the server's traffic log must afterwards hold no form of the password, verifier or proofs.
"""
import argparse
import hashlib
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vexilpeer import Connection, Failure, Packet, check, path_packet, NOT_ALLOWED  # noqa: E402

N = int(
    "EEAF0AB9ADB38DD69C33F80AFA8FC5E86072618775FF3C0B9EA2314C9C256576D674DF7496EA81D3383B4813D692C6E0"
    "E0D5D8E250B98BE48E495C1D6089DAD15DC7D7B46154D6B6CE8EF4AD69B15D4982559B297BCF1885C529F566660E57EC"
    "68EDBC3C05726CC02FD4CBF4976EAA9AFD5138FE8376435B9FC61D2FC0EB06E3", 16)
G = 2
ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz./"
USER = b"username"
SLOT = 202
SLOT_TEXT = 198


def minimal(n):
    """A number as big-endian bytes without leading zero bytes (0: no bytes)."""
    return n.to_bytes((n.bit_length() + 7) // 8, "big")


def to_radix64(data):
    n = int.from_bytes(data, "big")
    digits = ""
    while n:
        digits = ALPHABET[n % 64] + digits
        n //= 64
    return digits


def from_radix64(text):
    text = text.lstrip(" \t\n")
    n = 0
    for c in text:
        if c not in ALPHABET:
            break
        n = n * 64 + ALPHABET.index(c)
    return minimal(n)


def sha1(*parts):
    h = hashlib.sha1()
    for p in parts:
        h.update(p)
    return h.digest()


def number(data):
    return int.from_bytes(data, "big")


def interleaved_key(s):
    """SHA-1 of the bytes of S taken every second one from the end, the two digests interleaved."""
    b = minimal(s)
    length = len(b)
    half = length // 2
    e = bytes(b[length - 1 - 2 * i] for i in range(half))
    f = bytes(b[length - 2 - 2 * i] for i in range(half))
    g, h = sha1(e), sha1(f)
    return bytes(x for pair in zip(g, h) for x in pair)


def proof_hex(digest):
    return digest.hex()


def from_proof_hex(text):
    """20 bytes, a short text right-aligned."""
    text = text[-40:]
    if len(text) % 2:
        text = "0" + text
    return bytes(20 - len(text) // 2) + bytes.fromhex(text)


def make_verifier(user, password):
    """The three texts of a verifier record: user, v and the salt in radix-64."""
    salt = bytes(10)
    while salt == bytes(10):
        salt = os.urandom(10)
    if salt[0] == 0:
        salt = b"\xff" + salt[1:]
    x = number(sha1(salt, sha1(user, b":", password)))
    return user, to_radix64(minimal(pow(G, x, N))), to_radix64(salt)


class Login:
    """The client's side of one log-in."""

    def __init__(self, user, password):
        self.user, self.password = user, password
        a = number(os.urandom(32))
        if a <= 1024:
            a += 1024
        self.a = a
        self.A = pow(G, a, N)

    def respond(self, salt_text, b_text):
        """M1 for the server's salt and B; None when the log-in must be refused here."""
        salt = from_radix64(salt_text)
        B = number(from_radix64(b_text))
        if B % N == 0:
            return None
        x = number(sha1(salt, sha1(self.user, b":", self.password)))
        v = pow(G, x, N)
        k = number(sha1(minimal(N), minimal(G)))
        u = number(sha1(minimal(B), minimal(self.A)))
        if u == 0:
            return None
        base = B + N if B < k * v else B
        S = pow(base - k * v, self.a + u * x, N)
        self.K = interleaved_key(S)
        hn, hg = sha1(minimal(N)), sha1(minimal(G))
        self.M1 = sha1(bytes(p ^ q for p, q in zip(hn, hg)), sha1(self.user), salt, minimal(self.A), minimal(B),
                       self.K)
        self.M2 = sha1(minimal(self.A), self.M1, self.K)
        return self.M1


def put_slot(p, offset, text):
    data = text.encode("latin-1")[:SLOT_TEXT - 1]
    p.buf[offset:offset + SLOT] = bytes(SLOT)
    p.buf[offset:offset + 2] = (1).to_bytes(2, "little")
    p.buf[offset + 2:offset + 4] = len(data).to_bytes(2, "little")
    p.buf[offset + 4:offset + 4 + len(data)] = data


def get_slot(p, offset):
    raw = bytes(p.buf[offset + 4:offset + 4 + SLOT_TEXT])
    return raw.split(b"\0", 1)[0].decode("latin-1")


def slots(code, *texts):
    p = Packet(code)
    for i, text in enumerate(texts):
        put_slot(p, 32 + i * SLOT, text)
    return p


def is_filler(text, length):
    return len(text) == length and all(c in ALPHABET for c in text)


class Peer(Connection):
    def exchange_keys(self, login, user=None):
        p = self.exchange(slots(44, (user or login.user).decode(), to_radix64(minimal(login.A))))
        return p.result, get_slot(p, 436), get_slot(p, 638)

    def verify(self, text):
        p = self.exchange(slots(45, text))
        return p.result, get_slot(p, 234)

    def log_in(self, password, user=USER):
        """Both steps; (result of 45, whether the server's proof was right)."""
        login = Login(user, password)
        result, salt, b = self.exchange_keys(login)
        check(result == 1, f"44 for a known user answered {result}")
        m1 = login.respond(salt, b)
        check(m1 is not None, "the server's B was refused")
        result, answer = self.verify(proof_hex(m1))
        return result, result == 1 and from_proof_hex(answer) == login.M2, login, answer

    def served(self):
        """Whether command 7 is served (not refused for want of a log-in)."""
        p = self.exchange(path_packet(7, 32, "\\Windows"))
        return not p.is_reset_reply(NOT_ALLOWED)


def scenario_login(args):
    password = b"Weft&Loom-91"
    seen = []  # proofs and texts that must not reach the log
    # From the panel itself: the verifier and the security name.
    panel = Peer(args.panel_host)
    user, verifier, salt = make_verifier(USER, password)
    seen.append(verifier)
    check(panel.exchange(slots(43, user.decode(), verifier, salt)).result == 1, "43 refused")
    p = Packet(42)
    p.text(32, "xy")
    p.text(52, "Admin")
    check(panel.exchange(p).result == 1, "42 refused")
    p = panel.exchange(Packet(40))
    check(p.result == 1 and p.read_text(32) == "Admin", f"40: {p.result} {p.read_text(32)!r}")
    q = Packet(41)
    q.text(32, "Adm")
    check(panel.exchange(q).result == 1, "41 with Adm")
    panel.close()

    # From another address: only the version and the security state before the log-in.
    c = Peer(args.host, source=args.source)
    check(not c.served(), "7 served before the log-in")
    check(c.exchange(Packet(27)).result == 310, "27 before the log-in")
    check(c.exchange(Packet(40)).result == 1, "40 before the log-in")
    result, proven, login, answer = c.log_in(password)
    check(result == 1 and proven, f"the log-in: {result}, server proof right: {proven}")
    check(len(answer) == 40, f"server proof of {len(answer)} digits")
    seen += [proof_hex(login.M1), answer]
    check(c.served(), "7 refused after the log-in")
    # A failed second log-in clears the flag; its reply slot holds filler.
    result, _, _, answer = c.log_in(b"weft&loom-91")
    check(result == 0 and is_filler(answer, 20), f"a wrong password: {result} {answer!r}")
    check(not c.served(), "7 served after a failed log-in")
    # An unknown user: 0 with filler of 14 and 20 characters, and no pending log-in for step 2.
    result, salt_text, b_text = c.exchange_keys(Login(b"nobody", password))
    check(result == 0 and is_filler(salt_text, 14) and is_filler(b_text, 20),
          f"an unknown user: {result} {salt_text!r} {b_text!r}")
    result, answer = c.verify("00" * 20)
    check(result == 0 and is_filler(answer, 20), "45 after an unknown user")
    c.close()
    # Step 2 without step 1.
    c = Peer(args.host, source=args.source)
    result, answer = c.verify(proof_hex(login.M1))
    check(result == 0 and is_filler(answer, 20), "45 without 44")
    c.close()

    # Two connections log in at the same time; a third cannot replay the proof it saw.
    c1, c2, c3 = (Peer(args.host, source=args.source) for _ in range(3))
    l1, l2 = Login(USER, password), Login(USER, password)
    r1, r2 = c1.exchange_keys(l1), c2.exchange_keys(l2)
    check(r1[0] == 1 and r2[0] == 1, "44 on two connections")
    m1, m2 = l1.respond(*r1[1:]), l2.respond(*r2[1:])
    check(c3.exchange_keys(Login(USER, b"guess"))[0] == 1, "44 of the third")
    check(c3.verify(proof_hex(m1))[0] == 0 and not c3.served(), "a replayed proof logged in")
    v1, v2 = c1.verify(proof_hex(m1)), c2.verify(proof_hex(m2))
    check(v1[0] == 1 and v2[0] == 1, f"two log-ins at once: {v1[0]} {v2[0]}")
    check(c1.served() and c2.served(), "7 after two log-ins")
    seen += [proof_hex(m1), proof_hex(m2), v1[1], v2[1]]
    for x in (c1, c2, c3):
        x.close()

    # A proof whose first byte is 0, in 40 digits and in the 38 of a peer that drops it.
    c = Peer(args.host, source=args.source)
    for digits in (40, 38):
        for attempt in range(6000):
            login = Login(USER, password)
            result, salt_text, b_text = c.exchange_keys(login)
            m1 = login.respond(salt_text, b_text)
            if m1[0] == 0:
                break
        else:
            raise Failure("no proof with a leading zero byte")
        text = proof_hex(m1)[40 - digits:]
        result, answer = c.verify(text)
        check(result == 1 and from_proof_hex(answer) == login.M2, f"a proof {text} ({digits} digits): {result}")
        check(c.served(), "7 after the log-in with a leading zero byte")
        seen += [proof_hex(m1), answer]
    c.close()

    if args.log:
        check_log(args.log, password, seen)


def check_log(path, password, seen):
    """No form of the secrets in the traffic log: neither in its text nor in the bytes it shows."""
    with open(path, "rb") as f:
        text = f.read()
    check(b"***** RX" in text and b"***** TX" in text, "the traffic log is empty")
    # The logged bytes, each line's hexadecimal columns; masked bytes ("**") split the stream.
    stream = bytearray()
    for line in text.split(b"\r\n"):
        if line.startswith(b"*****"):
            stream += b"\n"
            continue
        for k in range(16):
            cell = line[3 * k:3 * k + 2]
            stream += bytes.fromhex(cell.decode()) if len(cell) == 2 and cell != b"**" and cell.strip() else b"\n"
    forms = [password, password.hex().encode(), password.hex().upper().encode(),
             " ".join(f"{b:02X}" for b in password).encode(), to_radix64(password).encode()]
    forms += [s.encode() for s in seen]
    for form in forms:
        check(form not in text and form not in stream, f"the traffic log holds {form[:24]!r}")


def main(argv):
    parser = argparse.ArgumentParser(prog="vexilsrp.py", description="Password log-ins to the panel's server.")
    parser.add_argument("--host", default="127.0.0.1", help="the server's address to log in to")
    parser.add_argument("--source", help="the own address to log in from")
    parser.add_argument("--panel-host", default="127.0.0.1", help="the address to set the password through")
    parser.add_argument("--root", help="the server's panel root")
    parser.add_argument("--log", help="the server's traffic log, to search for secrets")
    args = parser.parse_args(argv)
    try:
        scenario_login(args)
    except (Failure, OSError) as error:
        print(f"FAIL: {error}")
        return 1
    print("PASS login")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
