"""Configuration bytes of the DeviceNet explicit message library (DnetMsg_VEZEV, "DnetMsg" in a run file).

DNMSGx's 12 bytes: u16 service, class, instance and attribute (little-endian) at offsets 0, 2, 4 and 6,
used for a parameter left blank; 4 bytes reserved.
"""

from cfb_libraries import pack_fields

VERSION = 1
INSTRUCTIONS = ["DNMSGx"]
CONFIG_SIZE = 12

LAYOUT = {
    "service": (0, "H", 0),
    "class": (2, "H", 0),
    "instance": (4, "H", 0),
    "attribute": (6, "H", 0),
}


def config(instruction: str, fields: dict, fail) -> bytes:
    return pack_fields(LAYOUT, CONFIG_SIZE, fields, fail)
