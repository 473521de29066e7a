#!/usr/bin/env python3
"""A serial peer for the script library's serial port tests: opens PORT with pyserial, writes "ready" into
READY_FILE, then sends back every byte it receives until nothing has come for IDLE seconds.

    serial_echo_peer.py PORT READY_FILE IDLE
"""
import argparse
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("port", help="the serial device to open")
    parser.add_argument("ready_file", help="written with \"ready\" once the port is open")
    parser.add_argument("idle", type=float, help="seconds without a byte after which the peer ends")
    args = parser.parse_args()
    import serial  # pyserial, only once the arguments are known
    port, ready, idle = args.port, args.ready_file, args.idle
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
