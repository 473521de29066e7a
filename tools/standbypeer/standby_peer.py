#!/usr/bin/env python3
"""A peer of the controllers' hot-standby heartbeat (UDP port 12399), written from the datagram's
description: 260 bytes, the text "Running" or "Idle   " and a zero byte, the rest carrying nothing.

    standby_peer.py listen SECONDS [--port P] [--heard FILE]
        receives on every address for SECONDS and prints one JSON object (FILE, when given, is made
        once the first datagram came: a caller waits for it to know that the listener hears):
        {"count": N, "texts": {text: n}, "senders": [address, ...], "intervals_ms": [...],
         "sizes": [size, ...], "runs": [[text, n], ...]}  (intervals between datagrams whose text is
        "Running"; runs: the texts in their order, n datagrams each)
    standby_peer.py send --to ADDRESS --text TEXT [--source ADDRESS] [--count N] [--period MS] [--port P]
        sends N datagrams of TEXT (a zero byte after it, padded to 260 bytes), one every MS
        milliseconds, from SOURCE when given (one of this machine's addresses)

Standard library only.
"""

from __future__ import annotations

import argparse
import json
import socket
import sys
import time

PORT = 12399
SIZE = 260


def listen(seconds: float, port: int, heard: str | None = None) -> dict:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("0.0.0.0", port))
    s.settimeout(0.05)
    end = time.monotonic() + seconds
    texts: dict[str, int] = {}
    senders: list[str] = []
    sizes: list[int] = []
    running_times: list[float] = []
    runs: list[list] = []
    count = 0
    while time.monotonic() < end:
        try:
            data, (address, _) = s.recvfrom(4096)
        except socket.timeout:
            continue
        now = time.monotonic()
        if count == 0 and heard:
            open(heard, "w").close()
        count += 1
        text = data.split(b"\0", 1)[0].decode("latin-1")
        texts[text] = texts.get(text, 0) + 1
        if runs and runs[-1][0] == text:
            runs[-1][1] += 1
        else:
            runs.append([text, 1])
        if address not in senders:
            senders.append(address)
        if len(sizes) < 50:
            sizes.append(len(data))
        if text == "Running":
            running_times.append(now)
    s.close()
    intervals = [round((b - a) * 1000.0, 1) for a, b in zip(running_times, running_times[1:])]
    return {"count": count, "texts": texts, "senders": senders, "intervals_ms": intervals, "sizes": sizes, "runs": runs}


def send(to: str, text: str, source: str | None, count: int, period_ms: float, port: int) -> None:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    if source:
        s.bind((source, 0))
    raw = text.encode("latin-1") + b"\0"
    datagram = raw + bytes(max(0, SIZE - len(raw)))
    for i in range(count):
        s.sendto(datagram, (to, port))
        if i + 1 < count:
            time.sleep(period_ms / 1000.0)
    s.close()


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="command", required=True)
    lp = sub.add_parser("listen")
    lp.add_argument("seconds", type=float)
    lp.add_argument("--port", type=int, default=PORT)
    lp.add_argument("--heard")
    sp = sub.add_parser("send")
    sp.add_argument("--to", required=True)
    sp.add_argument("--text", required=True)
    sp.add_argument("--source")
    sp.add_argument("--count", type=int, default=1)
    sp.add_argument("--period", type=float, default=100.0)
    sp.add_argument("--port", type=int, default=PORT)
    args = ap.parse_args(argv)
    if args.command == "listen":
        print(json.dumps(listen(args.seconds, args.port, args.heard)))
    else:
        send(args.to, args.text, args.source, args.count, args.period, args.port)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
