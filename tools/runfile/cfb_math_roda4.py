"""The math function-block library (MATH_RODA4): eighteen instructions without configuration data."""

VERSION = 2
INSTRUCTIONS = ["SIN", "COS", "TAN", "ASIN", "ACOS", "ATAN", "SINH", "COSH", "TANH", "SQRT", "LN", "EXP",
                "LOG", "ATAN2", "EXPT", "ABS", "D2R", "R2D"]


def config(instruction: str, fields: dict, fail) -> bytes:
    if fields:
        raise fail(f"takes no configuration fields, got {sorted(fields)}")
    return b""
