#!/usr/bin/env python3
"""A serial peer for the script library's serial port tests: opens PORT with pyserial, writes "ready" into
READY_FILE, then sends back every byte it receives until nothing has come for IDLE seconds.

    serial_echo_peer.py PORT READY_FILE IDLE
"""
import sys

import serial


def main():
    port, ready, idle = sys.argv[1], sys.argv[2], float(sys.argv[3])
    line = serial.Serial(port, 115200, timeout=idle)
    with open(ready, "w") as f:
        f.write("ready")
    while True:
        data = line.read(1)  # the first byte, or nothing within IDLE seconds
        if not data:
            return 0
        data += line.read(line.in_waiting)
        line.write(data)
        line.flush()


if __name__ == "__main__":
    sys.exit(main())
