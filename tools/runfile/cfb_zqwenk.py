"""Configuration bytes of the I/O network datagram library (ZqWenk_VEZEV, named "ZqWenk" in a run file).

ZQDGR (a datagram with reply) and ZQDG (without reply) share one layout of 221 bytes, little-endian and
unaligned, the rest reserved (0):

    offset  field        meaning
      2     kind         u32: 0 not configured, 2 a datagram with reply, other values without reply
      6     code1        byte: first datagram code (control block element 7)
      7     code2        byte: second datagram code (element 8), the datagram's code in validation texts
      8     name         100 bytes of 8-bit text (Windows-1252), zero-terminated; "???" = not identified
    108     min_length   u16: minimum data length in bytes
    110     reply_code   byte: reply code (element 11)
    111     reply_name   100 bytes of 8-bit text
    211     min_reply    u16: minimum reply length in bytes
"""

from cfb_libraries import pack_fields

VERSION = 1
INSTRUCTIONS = ["ZQDGR", "ZQDG"]
CONFIG_SIZE = 221
NAME_SIZE = 100

LAYOUT = {
    "kind": (2, "I", 2),
    "code1": (6, "B", 0),
    "code2": (7, "B", 0),
    "min_length": (108, "H", 0),
    "reply_code": (110, "B", 0),
    "min_reply": (211, "H", 0),
}
TEXTS = {"name": 8, "reply_name": 111}


def config(instruction: str, fields: dict, fail) -> bytes:
    numbers = {k: v for k, v in fields.items() if k not in TEXTS}
    out = bytearray(pack_fields(LAYOUT, CONFIG_SIZE, numbers, fail))
    for name, offset in TEXTS.items():
        if name not in fields:
            continue
        text = fields[name]
        if not isinstance(text, str):
            raise fail(f"field {name} = {text!r} is not a text")
        try:
            data = text.encode("cp1252")
        except UnicodeEncodeError:
            raise fail(f"field {name} = {text!r} is not Windows-1252 text") from None
        if len(data) > NAME_SIZE:
            raise fail(f"field {name} has {len(data)} bytes (at most {NAME_SIZE})")
        out[offset:offset + NAME_SIZE] = data.ljust(NAME_SIZE, b"\0")
    return bytes(out)
