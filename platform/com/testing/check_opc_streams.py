#!/usr/bin/env python3
"""Checks the OPC version 1.0 data streams that a test caught against what it expected.

Usage: check_opc_streams.py FOLDER

FOLDER holds the caught blocks (*.bin) and expect.json:
  {"blocks": [{"file": "...", "format": "OPCSTMFORMATDATA" | "OPCSTMFORMATDATATIME" |
               "OPCSTMFORMATWRITECOMPLETE", "group": n, "transaction": n,
               "items": [{"client": n, "quality": n, "vt": n, "value": ..., "stamp": "ISO time"}
                         or, for a write completion, {"client": n, "error": n}]}]}
Each expected block is encoded here from the stream layouts and compared with the caught one byte
for byte; every caught block must be expected. The layouts (little-endian, no padding):
  data:   group header  size of the block, item count, client group, transaction id, status
                        (S_OK 0 when every quality has both quality bits 0xC0, else S_FALSE 1)
          item headers  client handle, value offset, quality (16 bits), reserved (16 bits)
                        [, time stamp (FILETIME: 100 ns since 1601-01-01 UTC) for ...DATATIME]
          values        in item order, each where the previous ends: a 24-byte VARIANT (type,
                        three zero words, the value in the first of 16 bytes, zeros after it);
                        a text's 16 bytes are zero and it is followed by its length in bytes
                        (32 bits), its UTF-16 characters and a NUL character
  write:  header        item count, client group, transaction id, status (S_OK when every
                        error is 0, else S_FALSE)
          items         client handle, error (32 bits each)
Exits 0 when all agree, 1 with what differs.
"""

import argparse
import datetime
import json
import os
import struct
import sys

VT_I2, VT_I4, VT_R4, VT_R8, VT_BSTR, VT_BOOL = 2, 3, 4, 5, 8, 11
EPOCH_1601 = datetime.datetime(1601, 1, 1, tzinfo=datetime.timezone.utc)


def file_time(text):
    when = datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))
    return (when - EPOCH_1601) // datetime.timedelta(microseconds=1) * 10


def variant(vt, value):
    head = struct.pack("<HHHH", vt, 0, 0, 0)
    if vt == VT_BSTR:
        chars = value.encode("utf-16-le")
        return head + bytes(16) + struct.pack("<I", len(chars)) + chars + b"\0\0"
    packed = {
        VT_I2: lambda v: struct.pack("<h", v),
        VT_I4: lambda v: struct.pack("<i", v),
        VT_R4: lambda v: struct.pack("<f", v),
        VT_R8: lambda v: struct.pack("<d", v),
        VT_BOOL: lambda v: struct.pack("<h", -1 if v else 0),
    }[vt](value)
    return head + packed + bytes(16 - len(packed))


def data_block(expected, timed):
    items = expected["items"]
    header_size = 20 + (20 if timed else 12) * len(items)
    headers, values = b"", b""
    for item in items:
        offset = header_size + len(values)
        headers += struct.pack("<IIHH", item["client"] & 0xFFFFFFFF, offset, item["quality"], 0)
        if timed:
            headers += struct.pack("<Q", file_time(item["stamp"]))
        values += variant(item["vt"], item["value"])
    status = 0 if all(item["quality"] & 0xC0 == 0xC0 for item in items) else 1
    size = header_size + len(values)
    return struct.pack("<IIIII", size, len(items), expected["group"], expected["transaction"], status) + headers + values


def write_block(expected):
    items = expected["items"]
    status = 0 if all(item["error"] == 0 for item in items) else 1
    out = struct.pack("<IIII", len(items), expected["group"], expected["transaction"], status)
    for item in items:
        out += struct.pack("<II", item["client"] & 0xFFFFFFFF, item["error"] & 0xFFFFFFFF)
    return out


def describe(block, form):
    """What a block holds, read by the layout (for the report of a difference)."""
    if form == "OPCSTMFORMATWRITECOMPLETE":
        if len(block) < 16:
            return "a write block of %d bytes" % len(block)
        count, group, tid, status = struct.unpack_from("<IIII", block)
        items = [struct.unpack_from("<II", block, 16 + 8 * i) for i in range(count) if 16 + 8 * i + 8 <= len(block)]
        return "write: %d items, group %d, transaction %d, status %d, items %s" % (count, group, tid, status, items)
    if len(block) < 20:
        return "a data block of %d bytes" % len(block)
    size, count, group, tid, status = struct.unpack_from("<IIIII", block)
    lines = ["data: size %d (block %d), %d items, group %d, transaction %d, status %d"
             % (size, len(block), count, group, tid, status)]
    step = 20 if form == "OPCSTMFORMATDATATIME" else 12
    for i in range(count):
        at = 20 + step * i
        if at + step > len(block):
            lines.append("  item %d: header past the end" % i)
            break
        client, offset, quality, _ = struct.unpack_from("<IIHH", block, at)
        stamp = struct.unpack_from("<Q", block, at + 12)[0] if step == 20 else None
        if offset + 24 > len(block):
            lines.append("  item %d: client %d, offset %d past the end" % (i, client, offset))
            continue
        vt = struct.unpack_from("<H", block, offset)[0]
        raw = block[offset + 8:offset + 24]
        if vt == VT_BSTR and offset + 28 <= len(block):
            length = struct.unpack_from("<I", block, offset + 24)[0]
            shown = repr(block[offset + 28:offset + 28 + length].decode("utf-16-le", "replace"))
        else:
            shown = raw.hex()
        lines.append("  item %d: client %d, offset %d, quality %d, vt %d, value %s%s"
                     % (i, client, offset, quality, vt, shown, "" if stamp is None else ", stamp %d" % stamp))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder", help="the folder of caught blocks and expect.json")
    folder = parser.parse_args().folder
    with open(os.path.join(folder, "expect.json"), encoding="utf-8") as f:
        expected = json.load(f)["blocks"]
    failures = []
    named = set()
    for block in expected:
        form = block["format"]
        named.add(block["file"])
        path = os.path.join(folder, block["file"])
        if not os.path.exists(path):
            failures.append("%s: not caught" % block["file"])
            continue
        with open(path, "rb") as f:
            caught = f.read()
        if form == "OPCSTMFORMATWRITECOMPLETE":
            wanted = write_block(block)
        else:
            wanted = data_block(block, form == "OPCSTMFORMATDATATIME")
        if caught != wanted:
            at = next((i for i in range(min(len(caught), len(wanted))) if caught[i] != wanted[i]),
                      min(len(caught), len(wanted)))
            failures.append("%s: differs at byte %d (%d bytes caught, %d expected)\ncaught   %s\nexpected %s"
                            % (block["file"], at, len(caught), len(wanted), describe(caught, form),
                               describe(wanted, form)))
    for name in sorted(os.listdir(folder)):
        if name.endswith(".bin") and name not in named:
            failures.append("%s: caught, not expected" % name)
    for failure in failures:
        print(failure)
    print("%d blocks checked, %d differ" % (len(expected), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
