"""The integer/bit conversion function-block library (Bitpack_VEZEV, named "Bitpack" in a run file): ITOD
and DTOI, without configuration data."""

VERSION = 1
INSTRUCTIONS = ["ITOD", "DTOI"]


def config(instruction: str, fields: dict, fail) -> bytes:
    if fields:
        raise fail(f"takes no configuration fields, got {sorted(fields)}")
    return b""
