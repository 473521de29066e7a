#!/usr/bin/env python3
"""A client of the HMI data server's monitor stream, written from the HTTP and MIME multipart rules.

Sends one GET for PATH to HOST:PORT and reads the answer until the server closes it, noting when each
result text ("@Tivrel Results") arrives. Prints one JSON object: "status" (the status line), "type" (the
Content-type header), "arrivals" (seconds from the first result text to each one), "preamble" and "parts"
(the body split by Python's e-mail multipart parser at the type's boundary), "closed" (the closing
delimiter seen) and "defects" (what the parser found wrong).

With --hold the client reads until the first result text, says "first" on its own line and then keeps the
connection open without reading until it is killed (a client that goes away mid-stream).
"""
import argparse
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8080)
    parser.add_argument("--hold", action="store_true", help="stop reading after the first result text")
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds without data before giving up")
    parser.add_argument("path", help="the URL's path and query, e.g. /qxg/QXGVantorDataServer.dll?Method=Servers")
    args = parser.parse_args()

    import email
    import email.policy
    import json
    import socket
    import time

    marker = b"@Tivrel Results"
    sock = socket.create_connection((args.host, args.port), timeout=args.timeout)
    sock.sendall(("GET %s HTTP/1.0\r\nHost: %s\r\n\r\n" % (args.path, args.host)).encode("latin-1"))
    data = b""
    arrivals = []
    start = None
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            break
        now = time.monotonic()
        before = data.count(marker)
        data += chunk
        for _ in range(data.count(marker) - before):
            if start is None:
                start = now
            arrivals.append(round(now - start, 3))
        if args.hold and arrivals:
            print("first", flush=True)
            while True:
                time.sleep(60)
    sock.close()
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    content_type = ""
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-type":
            content_type = value.strip()
    message = email.message_from_bytes(b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body,
                                       policy=email.policy.compat32)
    result = {"status": lines[0], "type": content_type, "arrivals": arrivals,
              "closed": b"--PartBoundary--" in body, "defects": [type(d).__name__ for d in message.defects]}
    if message.is_multipart():
        result["preamble"] = message.preamble
        result["parts"] = [part.get_payload() for part in message.get_payload()]
        result["part_types"] = [part.get_content_type() for part in message.get_payload()]
    else:
        result["body"] = body.decode("latin-1")
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
