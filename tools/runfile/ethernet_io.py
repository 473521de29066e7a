"""Configuration records of the Ethernet I/O driver (wqpedit_VEZEV), written from the driver's record
tables, independent of the driver's reader.

A configuration is a tree: {"parameter": N, "nodes": [NODE...]}; a node is a dict of node-record fields
(names below) with "slots": [SLOT...]; a slot a dict of slot-record fields with "parameters": [[KEY, VALUE]...]
(the list in bytes 6.. of the output layout; parameterCount defaults to its length) and "terminals":
[{"number": N, "ref": REF}...], where REF binds the terminal's variable as driver records do
({"var": NAME}, {"element": [NAME, I]}, ...). `records(tree)` gives the driver's records in tree order:
the driver record, then each node followed by its slots, each slot followed by its terminals.

In a run-file description a driver entry may carry "ethernet": TREE instead of (or before) "records".
"""
from __future__ import annotations

import struct

DRIVER_SIZE, NODE_SIZE, SLOT_SIZE, TERMINAL_SIZE = 12, 376, 404, 12
DRIVER_NAME = "wqpedit.dll"

# name: (offset, struct format); "16s" is an 8-bit text field of 16 bytes.
NODE_FIELDS = {
    "nodeNumber": (4, "<I"), "ipAddress": (12, "16s"), "family": (28, "<I"), "lsbFirst": (296, "<I"),
    "holdupTime": (304, "<H"), "messageTimeout": (308, "<I"), "connectTimeout": (312, "<I"),
    "reconnectInterval": (316, "<I"), "protocol": (320, "<I"), "producedExchangeId": (324, "<I"),
    "producedAddressing": (328, "<I"), "producedGroup": (332, "<H"), "producedPeriod": (336, "<I"),
    "consumedExchangeId": (340, "<I"), "consumedAddressing": (344, "<I"), "consumedGroup": (348, "<H"),
    "consumedPeriod": (352, "<I"), "updateTimeout": (356, "<I"), "unitId": (368, "<B"),
    "inputFunction": (369, "<B"), "inputStartRegister": (370, "<H"), "outputStartRegister": (372, "<H"),
}
SLOT_FIELDS = {
    "slotNumber": (4, "<I"), "hasModule": (8, "<b"), "moduleId": (284, "<H"), "momentumWord1": (286, "<H"),
    "momentumWord2": (288, "<H"), "inputWords": (290, "<H"), "inputBits": (292, "<H"), "inputAsBits": (296, "<I"),
    "outputWords": (300, "<H"), "outputBits": (302, "<H"), "outputAsBits": (304, "<I"),
    "extraTerminals": (308, "<H"), "parameterCount": (310, "<H"), "inputLayout": (312, "40s"),
    "outputLayout": (352, "40s"), "inputReals": (392, "<H"), "outputReals": (394, "<H"), "slotBytes": (398, "<H"),
    "slotBytesAreInputs": (400, "<I"),
}
# Families and protocols.
MODARA, MOMENTUM, WAGO, GENERIC, ORVANE, GENERIC_MODBUS = range(6)
EGD, MODBUS = 0, 1

NODE_DEFAULTS = {"family": GENERIC, "protocol": EGD, "consumedPeriod": 100, "updateTimeout": 500,
                 "messageTimeout": 5, "connectTimeout": 5, "reconnectInterval": 1000}
# A module id that every family accepts in its range.
MODULE_OF_FAMILY = {MODARA: 100, MOMENTUM: 1, WAGO: 500, GENERIC: 800, ORVANE: 900, GENERIC_MODBUS: 800}


def _put(buf: bytearray, table: dict, fields: dict, what: str) -> None:
    for name, value in fields.items():
        if name not in table:
            raise ValueError(f"{what}: no field {name!r} (fields: {', '.join(table)})")
        offset, fmt = table[name]
        if fmt.endswith("s"):
            raw = value.encode("cp1252") if isinstance(value, str) else bytes(value)
            width = int(fmt[:-1])
            if len(raw) > width:
                raise ValueError(f"{what}: {name} holds at most {width} bytes, not {len(raw)}")
            buf[offset:offset + width] = raw.ljust(width, b"\0")
        else:
            struct.pack_into(fmt, buf, offset, value)


def driver_record(parameter: int = 0) -> bytes:
    buf = bytearray(DRIVER_SIZE)
    struct.pack_into("<I", buf, 4, parameter)
    return bytes(buf)


def node_record(fields: dict) -> bytes:
    buf = bytearray(NODE_SIZE)
    number = fields.get("nodeNumber", 1)
    values = {**NODE_DEFAULTS, "producedExchangeId": number, "consumedExchangeId": number,
              "ipAddress": f"10.0.0.{number % 250 + 1}",
              **{k: v for k, v in fields.items() if k != "slots"}}
    _put(buf, NODE_FIELDS, values, f"node {number}")
    return bytes(buf)


def slot_record(fields: dict, family: int = GENERIC) -> bytes:
    buf = bytearray(SLOT_SIZE)
    number = fields.get("slotNumber", 1)
    params = fields.get("parameters", [])
    layout = bytearray(40)
    for i, (key, value) in enumerate(params):
        if 6 + 4 * i + 4 > 40:
            raise ValueError(f"slot {number}: at most 8 parameters fit the output layout")
        struct.pack_into("<HH", layout, 6 + 4 * i, key, value)
    values = {"hasModule": 1, "moduleId": MODULE_OF_FAMILY.get(family, 800), "parameterCount": len(params),
              "outputLayout": bytes(layout),
              **{k: v for k, v in fields.items() if k not in ("terminals", "parameters")}}
    _put(buf, SLOT_FIELDS, values, f"slot {number}")
    return bytes(buf)


def terminal_record(number: int) -> bytes:
    buf = bytearray(TERMINAL_SIZE)
    struct.pack_into("<I", buf, 4, number)
    return bytes(buf)


NONE = {"none": True}


def records(tree: dict) -> list[dict]:
    """The driver's records in tree order, each {"level", "ref", "data" (hex)}."""
    out = [{"level": 0, "ref": NONE, "data": driver_record(tree.get("parameter", 0)).hex()}]
    for node in tree.get("nodes", []):
        family = node.get("family", NODE_DEFAULTS["family"])
        out.append({"level": 1, "ref": NONE, "data": node_record(node).hex()})
        for slot in node.get("slots", []):
            out.append({"level": 2, "ref": NONE, "data": slot_record(slot, family).hex()})
            for t in slot.get("terminals", []):
                out.append({"level": 3, "ref": t.get("ref", NONE), "data": terminal_record(t["number"]).hex()})
    return out


def driver(tree: dict, number: int = 1, name: str = DRIVER_NAME) -> dict:
    """A driver entry of a run-file description."""
    return {"number": number, "name": name, "version": 3, "ethernet": tree}


# The variables of the base project of the driver's fixtures and tests: terminals' variables of each
# usage, the node status arrays and the standby switches.
BASE_VARIABLES = [
    {"name": "In1", "type": "DInt", "attribute": 1},
    {"name": "Out1", "type": "DInt", "attribute": 2},
    {"name": "Bit1", "type": "Bool", "attribute": 1},
    {"name": "Coil1", "type": "Bool", "attribute": 2},
    {"name": "Internal", "type": "DInt"},
    {"name": "Real1", "type": "DReal", "attribute": 1},
    {"name": "WQPDeviceHealthy", "type": "Bool", "dims": [8]},
    {"name": "WQPCurrentDeviceError", "type": "DInt", "dims": [8]},
    {"name": "WQPLastDeviceError", "type": "DInt", "dims": [8]},
    {"name": "KOVEnableEthernetRedundancy", "type": "Bool"},
]


def base_tree() -> dict:
    """One generic EGD device (node 1 at 10.0.0.2) with an input slot (8 bits, Bit1 on terminal 1) and an
    output slot (one 16-bit word, Out1 on terminal 1)."""
    return {"parameter": 7, "nodes": [
        {"nodeNumber": 1, "ipAddress": "10.0.0.2", "slots": [
            {"slotNumber": 1, "inputBits": 8, "slotBytesAreInputs": 1, "parameters": [[1, 16], [3, 8]],
             "terminals": [{"number": 1, "ref": {"var": "Bit1"}}]},
            {"slotNumber": 2, "outputWords": 1, "parameters": [[1, 16]],
             "terminals": [{"number": 1, "ref": {"var": "Out1"}}]},
        ]},
    ]}


def base_project(tree: dict | None = None, variables: list | None = None) -> dict:
    return {"variables": [dict(v) for v in BASE_VARIABLES] + list(variables or []),
            "drivers": [driver(tree if tree is not None else base_tree())]}
