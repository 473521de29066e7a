"""Writes the seeds of fuzz_wqpedit_register_level: configurations of the run-file generator
(tools/runfile/ethernet_io.py) in the target's input form, one record after another as {u8 level,
u8 type code, u8 I/O usage, u16 size, bytes}.

usage: make_seeds.py GENERATOR_FOLDER OUT_FOLDER
"""
import os
import struct
import sys

sys.path.insert(0, sys.argv[1])
import ethernet_io as E  # noqa: E402

TYPES = {"Bool": 0, "DInt": 1, "DReal": 2}
VARS = {v["name"]: (TYPES.get(v["type"], 17), v.get("attribute", 0)) for v in E.BASE_VARIABLES}


def seed(tree: dict) -> bytes:
    out = b""
    for r in E.records(tree):
        data = bytes.fromhex(r["data"])
        ref = r["ref"]
        type_code, usage = VARS.get(ref.get("var"), (17, 0)) if "var" in ref else (17, 0)
        out += struct.pack("<BBBH", r["level"], type_code, usage, len(data)) + data
    return out


def variants() -> dict:
    base = E.base_tree()
    modbus = E.base_tree()
    modbus["nodes"].append({"nodeNumber": 2, "family": E.WAGO, "protocol": E.MODBUS, "ipAddress": "10.0.0.9",
                            "slots": [{"slotNumber": 1, "moduleId": 598}, {"slotNumber": 2, "moduleId": 500}]})
    duplicate = E.base_tree()
    duplicate["nodes"][0]["slots"].append({"slotNumber": 1, "inputBits": 8,
                                           "terminals": [{"number": 1, "ref": {"var": "Bit1"}}]})
    beyond = E.base_tree()
    beyond["nodes"][0]["slots"][0]["terminals"] = [{"number": 9, "ref": {"var": "In1"}}]
    return {"base": base, "wago-after-end": modbus, "duplicate-slot": duplicate, "terminal-beyond": beyond}


os.makedirs(sys.argv[2], exist_ok=True)
for name, tree in variants().items():
    with open(os.path.join(sys.argv[2], name + ".bin"), "wb") as f:
        f.write(seed(tree))
