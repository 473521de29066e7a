"""Writes the run files of the Modbus/TCP station tests with the run-file generator (tools/runfile):

  OUT/modbus-two.run          a Modara station (node 1, 127.0.0.2) and a generic device (node 2, 127.0.0.3)
  OUT/faults-<case>.run       a Modara station (node 1, 127.0.0.2) and a Wago station (node 2, 127.0.0.4)
                              with the fault-table variables; <case>: read (address "1"), clear (address
                              "1", WQPFaultClear true), wago (address "2"), by-ip (address "127.0.0.2")

usage: write_modbus_projects.py GENERATOR_FOLDER OUT
"""
import os
import sys

generator, out = sys.argv[1], sys.argv[2]
sys.path.insert(0, generator)
import ethernet_io as E  # noqa: E402
import runfile  # noqa: E402

os.makedirs(out, exist_ok=True)

STATUS = [
    {"name": "WQPDeviceHealthy", "type": "Bool", "dims": [8]},
    {"name": "WQPCurrentDeviceError", "type": "DInt", "dims": [8]},
    {"name": "WQPLastDeviceError", "type": "DInt", "dims": [8]},
    {"name": "WQPMessagesSuccessful", "type": "DInt", "dims": [8]},
    {"name": "WQPMessagesFailed", "type": "DInt", "dims": [8]},
    {"name": "WQPConnectionsAttempted", "type": "DInt", "dims": [8]},
]
MODBUS = {"protocol": E.MODBUS, "messageTimeout": 100, "connectTimeout": 100, "reconnectInterval": 200}


def modara(number, ip, prefix):
    """A Modara station: 8 discrete inputs, one analog input, one analog output."""
    return {"nodeNumber": number, "ipAddress": ip, "family": E.MODARA, **MODBUS, "slots": [
        {"slotNumber": 1, "inputBits": 8, "inputWords": 1, "outputWords": 1,
         "terminals": [{"number": 1, "ref": {"var": prefix + "Bit"}},
                       {"number": 9, "ref": {"var": prefix + "In"}},
                       {"number": 10, "ref": {"var": prefix + "Out"}}]},
    ]}


def variables(prefix):
    return [{"name": prefix + "Bit", "type": "Bool", "attribute": 1},
            {"name": prefix + "In", "type": "DInt", "attribute": 1},
            {"name": prefix + "Out", "type": "DInt", "attribute": 2, "init": 321}]


def write(name, project):
    with open(os.path.join(out, name), "wb") as f:
        f.write(runfile.build(project).to_bytes())


generic = {"nodeNumber": 2, "ipAddress": "127.0.0.3", "family": E.GENERIC, **MODBUS, "unitId": 5,
           "inputFunction": 3, "inputStartRegister": 40, "outputStartRegister": 50, "slots": [
               {"slotNumber": 1, "inputWords": 1, "slotBytesAreInputs": 1, "parameters": [[1, 16]],
                "terminals": [{"number": 1, "ref": {"var": "GIn"}}]},
               {"slotNumber": 2, "outputWords": 1, "parameters": [[1, 16]],
                "terminals": [{"number": 1, "ref": {"var": "GOut"}}]},
           ]}
write("modbus-two.run", {
    "variables": variables("M") + [{"name": "GIn", "type": "DInt", "attribute": 1},
                                   {"name": "GOut", "type": "DInt", "attribute": 2, "init": 654}] + STATUS,
    "drivers": [E.driver({"parameter": 0, "nodes": [modara(1, "127.0.0.2", "M"), generic]})]})

wago = {"nodeNumber": 2, "ipAddress": "127.0.0.4", "family": E.WAGO, **MODBUS, "slots": [
    {"slotNumber": 1, "inputWords": 1, "moduleId": 500, "terminals": [{"number": 1, "ref": {"var": "WIn"}}]},
    {"slotNumber": 2, "moduleId": 598},
]}
for case, address, clear in (("read", "1", 0), ("clear", "1", 1), ("wago", "2", 0), ("by-ip", "127.0.0.2", 0)):
    write(f"faults-{case}.run", {
        "variables": variables("M") + [{"name": "WIn", "type": "DInt", "attribute": 1}] + STATUS + [
            {"name": "WQPFaultAddress", "type": "String", "max_len": 20, "init": address},
            {"name": "WQPFaultTable", "type": "DInt", "dims": [32]},
            {"name": "MQDFaultText", "type": "String", "max_len": 260},
            {"name": "WQPFaultClear", "type": "Bool", "init": clear},
            {"name": "WQPFaultRefresh", "type": "Bool"},
        ],
        "drivers": [E.driver({"parameter": 0, "nodes": [modara(1, "127.0.0.2", "M"), wago]})]})

# The controller preset (a counting ladder program) with two Modara stations (nodes 1 and 2 at 127.0.0.2
# and 127.0.0.3): qzControl scans them.
import presets  # noqa: E402

controller = presets.controller()
controller["variables"] += variables("M") + variables("N") + STATUS
controller["drivers"] = [E.driver({"parameter": 0, "nodes": [modara(1, "127.0.0.2", "M"), modara(2, "127.0.0.3", "N")]})]
write("controller-two.run", controller)

# A Modara station (node 1, 127.0.0.2) and a Momentum station (node 3, 127.0.0.5: its I/O base reads two
# registers with the analog input at register 1 and writes one, holdup time 250).
momentum_in = bytearray(40)
momentum_in[2] = 1
momentum = {"nodeNumber": 3, "ipAddress": "127.0.0.5", "family": E.MOMENTUM, **MODBUS, "holdupTime": 250, "slots": [
    {"slotNumber": 1, "inputWords": 1, "outputWords": 1, "momentumWord1": 4, "momentumWord2": 2,
     "inputLayout": bytes(momentum_in),
     "terminals": [{"number": 1, "ref": {"var": "PIn"}}, {"number": 2, "ref": {"var": "POut"}}]},
]}
write("modbus-momentum.run", {
    "variables": variables("M") + [{"name": "PIn", "type": "DInt", "attribute": 1},
                                   {"name": "POut", "type": "DInt", "attribute": 2, "init": 99}] + STATUS,
    "drivers": [E.driver({"parameter": 0, "nodes": [modara(1, "127.0.0.2", "M"), momentum]})]})
