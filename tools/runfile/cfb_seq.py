"""The sequencer function-block library (SEQ_VEZEV, named "SEQ" in a run file): SQI, SQO and SQL, without
configuration data."""

VERSION = 2
INSTRUCTIONS = ["SQI", "SQO", "SQL"]


def config(instruction: str, fields: dict, fail) -> bytes:
    if fields:
        raise fail(f"takes no configuration fields, got {sorted(fields)}")
    return b""
