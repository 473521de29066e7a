"""Configuration bytes of the PID function-block library (PID_VEZEV, named "PID" in a run file).

PID's 96 bytes, all fields 32-bit little-endian, the rest reserved (0):

    offset  field            meaning
     0      reverse          bit 0 of the flags word: 1 error = PV - SP, 0 error = SP - PV
     4      cv_high          output high limit (DINT)
     8      cv_low           output low limit (DINT)
    12      integral_high    integration upper bound: at or above it only negative increments are added
    16      integral_low     integration lower bound: at or below it only positive increments are added
    20      sample_ms        sample period in milliseconds (unsigned)
    36      range_high       range high \\ the filtered error is limited to
    40      range_low        range low  /  +-(range_high - range_low)
"""

from cfb_libraries import pack_fields

VERSION = 2
INSTRUCTIONS = ["PID"]
CONFIG_SIZE = 96

LAYOUT = {
    "reverse": (0, "I", 0),
    "cv_high": (4, "i", 100),
    "cv_low": (8, "i", 0),
    "integral_high": (12, "i", 100),
    "integral_low": (16, "i", 0),
    "sample_ms": (20, "I", 100),
    "range_high": (36, "i", 100),
    "range_low": (40, "i", 0),
}


def config(instruction: str, fields: dict, fail) -> bytes:
    return pack_fields(LAYOUT, CONFIG_SIZE, fields, fail)
