#!/usr/bin/env python3
"""A plain UDP peer for the queued datagram socket's tests.

usage: egd_answer_peer.py ADDRESS REPLY_PORT

Binds a datagram socket to ADDRESS (any free port) and announces itself with the datagram b"ready" to
ADDRESS:REPLY_PORT. Then it answers every datagram of at least 12 bytes with a datagram of the same length
to ADDRESS:REPLY_PORT: the first 12 bytes (type, version, request id, producer id, exchange id) as they
came, every later byte inverted. The datagram b"bye" ends it; so do 30 s without a datagram.
"""
import argparse
import socket
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("address", metavar="ADDRESS")
    parser.add_argument("reply_port", metavar="REPLY_PORT", type=int)
    arguments = parser.parse_args()
    address, reply_port = arguments.address, arguments.reply_port
    reply_to = (address, reply_port)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, 0))
    s.settimeout(30)
    s.sendto(b"ready", reply_to)
    while True:
        try:
            data, _ = s.recvfrom(65536)
        except socket.timeout:
            return 3
        if data == b"bye":
            return 0
        if len(data) < 12:
            continue
        s.sendto(data[:12] + bytes(b ^ 0xFF for b in data[12:]), reply_to)


if __name__ == "__main__":
    sys.exit(main())
