"""Writes the run files of the EGD network tests with the run-file generator (tools/runfile):

  OUT/egd-unicast.run     node 1 at 10.1.0.2: consumes exchange 1 (sent to this panel, or broadcast) into
                          In1 and produces exchange 2 from Out1 (= 111) to 10.1.0.2, both every 20 ms,
                          update time-out 200 ms
  OUT/egd-multicast.run   the same exchanges on the groups 224.0.7.5 (consumed) and 224.0.7.6 (produced)
  OUT/egd-pair-a.run      egd-unicast.run (the first of two drivers that exchange with each other)
  OUT/egd-pair-b.run      node 1 at 10.1.0.1: consumes exchange 2, produces exchange 1 from Out1 (= 222)
  OUT/egd-controller.run  the controller preset with the node of egd-unicast.run and a rung that copies
                          In1 to Out1 every scan
  OUT/egd-station.run     node 1 at 10.1.0.2 a Modara station (consumes exchange 1: four status bytes and
                          In1, every 20 ms, update time-out 200 ms; produces exchange 2: the control
                          byte, three zero bytes and Out1, every 50 ms), node 2 a generic device at 10.1.0.3 (exchanges
                          3 and 4), and the fault-table variables: WQPFaultAddress "1",
                          WQPFaultTable[32], MQDFaultText, WQPFaultClear, WQPFaultRefresh and
                          MQDAllFaultTables[64] (node 1's table in elements 32-63)

usage: write_egd_projects.py GENERATOR_FOLDER OUT
"""
import os
import sys

generator, out = sys.argv[1], sys.argv[2]
sys.path.insert(0, generator)
import ethernet_io  # noqa: E402
import presets  # noqa: E402
import runfile  # noqa: E402


def egd_tree(peer: str, consumed: int, produced: int, multicast: bool = False) -> dict:
    node = {"nodeNumber": 1, "ipAddress": peer, "consumedExchangeId": consumed, "producedExchangeId": produced,
            "consumedPeriod": 20, "producedPeriod": 20, "updateTimeout": 200,
            "slots": [
                {"slotNumber": 1, "inputWords": 1, "slotBytesAreInputs": 1, "parameters": [[1, 16]],
                 "terminals": [{"number": 1, "ref": {"var": "In1"}}]},
                {"slotNumber": 2, "outputWords": 1, "parameters": [[1, 16]],
                 "terminals": [{"number": 1, "ref": {"var": "Out1"}}]},
            ]}
    if multicast:
        node.update({"consumedAddressing": 1, "consumedGroup": 5, "producedAddressing": 1, "producedGroup": 6})
    return {"parameter": 7, "nodes": [node]}


STATUS = [{"name": n, "type": "DInt", "dims": [8]} for n in ("WQPMessagesSuccessful", "WQPMessagesFailed")]


def project(tree: dict, out1: int) -> dict:
    p = ethernet_io.base_project(tree, STATUS)
    for v in p["variables"]:
        if v["name"] == "Out1":
            v["init"] = out1
    return p


def station_tree(peer: str, generic_peer: str) -> dict:
    station = {"nodeNumber": 1, "ipAddress": peer, "family": ethernet_io.MODARA, "consumedExchangeId": 1,
               "producedExchangeId": 2, "consumedPeriod": 20, "producedPeriod": 50, "updateTimeout": 200,
               "slots": [{"slotNumber": 1, "inputWords": 1, "outputWords": 1,
                          "terminals": [{"number": 1, "ref": {"var": "In1"}}, {"number": 2, "ref": {"var": "Out1"}}]}]}
    generic = egd_tree(generic_peer, 3, 4)["nodes"][0]
    generic["nodeNumber"] = 2
    for slot in generic["slots"]:
        slot["terminals"] = []
    return {"parameter": 7, "nodes": [station, generic]}


FAULT_VARIABLES = [
    {"name": "WQPFaultAddress", "type": "String", "max_len": 20, "init": "1"},
    {"name": "WQPFaultTable", "type": "DInt", "dims": [32]},
    {"name": "MQDFaultText", "type": "String", "max_len": 260},
    {"name": "WQPFaultClear", "type": "Bool"},
    {"name": "WQPFaultRefresh", "type": "Bool"},
    {"name": "MQDAllFaultTables", "type": "DInt", "dims": [64]},
]

os.makedirs(out, exist_ok=True)
files = {
    "egd-unicast.run": project(egd_tree("10.1.0.2", 1, 2), 111),
    "egd-multicast.run": project(egd_tree("10.1.0.2", 1, 2, multicast=True), 111),
    "egd-pair-a.run": project(egd_tree("10.1.0.2", 1, 2), 111),
    "egd-pair-b.run": project(egd_tree("10.1.0.1", 2, 1), 222),
}
station = project(station_tree("10.1.0.2", "10.1.0.3"), 111)
station["variables"] += [dict(v) for v in FAULT_VARIABLES]
files["egd-station.run"] = station
controller = presets.controller()
controller["variables"] += [dict(v) for v in ethernet_io.BASE_VARIABLES] + STATUS
rungs = controller["program"]["rungs"]
rungs.insert(len(rungs) - 1, {"comment": "copy the consumed word to the produced one", "ops": [["op", 65, "In1", "Out1"]]})
controller["drivers"] = [ethernet_io.driver(egd_tree("10.1.0.2", 1, 2))]
files["egd-controller.run"] = controller

for name, description in files.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(runfile.build(description).to_bytes())
