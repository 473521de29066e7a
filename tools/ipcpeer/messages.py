"""Encoder and decoder of the IPC command protocol's messages, written from the protocol's description.

Envelopes (one transport message each; numbers little-endian, unaligned):

  request: ':' (0x3A), u32 stream version 0x101, u16 message count, the requests back to back
  reply:   ':' (0x3A), u32 stream version, u16 message count, u16 envelope status, the replies in order

Every request begins with its u16 command code; every reply of one message with the u16 code echoed and a
u16 status. A reply carries its fields only with status 0, except the replies that also carry them with
status 19 (codes 34, 48 and 53).

Text on the wire is a u32 count of characters followed by one byte per UTF-16 unit in code page 1252
(a character without a mapping, and each unit of a character beyond U+FFFF, is written as '?').

A message is a dict: {"code": c, <fields>} for a request, {"code": c, "status": s, <fields>} for a reply.
The fields of each code are listed in REQUEST_FIELDS and REPLY_FIELDS below. Byte blocks and fixed records
whose content belongs to the server are hex strings. Some replies cannot be read without what the caller
asked (the type code of a value, whether records were wanted ...): decode_reply takes that as `context`
(see REPLY_CONTEXT).

Only the Python 3 standard library is used.
"""

from __future__ import annotations

import struct

ENVELOPE_MARK = 0x3A
STREAM_VERSION = 0x101

# ---- Command codes ----
SET_ATTACH_MODE = 1
SOLVER_COMMAND = 3
GET_FORCE_LIST = 4
ENABLE_FORCES = 5
DISABLE_FORCES = 6
SET_FORCE = 7
REMOVE_FORCE = 8
GET_VAR_DETAIL = 9
READ_VARIABLE = 10
READ_ITEM = 11
WRITE_VARIABLE = 12
GET_INFO_TEXT = 13
ADD_VARIABLE = 14
DELETE_RUNG = 15
INSERT_RUNG = 16
INSERT_LABEL = 17
INSERT_SUBROUTINE = 18
REPLACE_RUNG = 19
GET_CVD = 26
GET_VAR_DETAIL_EX = 31
GET_VAR_INFO = 32
BROWSE_VARIABLES = 33
GET_RUN_FILE_SECTION = 34
REGISTER_NOTIFY_LIST = 35
DEREGISTER_NOTIFY_LIST = 36
ADD_NOTIFY_ITEM = 37
REMOVE_NOTIFY_ITEM = 38
CHECK_NOTIFICATIONS = 39
HMI_TEXT_COMMAND = 40
HMI_TEXT_QUERY = 41
HMI_WORD_COMMAND = 42
XML_REQUEST = 43
BROWSE_EXTENDED = 45
CHECK_CONTROLLER_READY = 46
NO_OPERATION = 47
GET_NAMED_RECORDS = 48
HMI_RECORD_LIST = 49
HMI_PUT_BLOCK = 50
HMI_BLOCK_LIST = 51
SET_ATTACH_MODE_EX = 52
READ_FILE_BLOCK = 53
GET_SERVER_TIMEOUT = 54
SET_SERVER_TIMEOUT = 55
GET_VAR_NAME = 56
SET_FORCE_BY_NAME = 57
REMOVE_FORCE_BY_NAME = 58

# ---- Type codes of variables ----
BOOL, DINT, DREAL, BOOL_ARRAY, DINT_ARRAY, DREAL_ARRAY = 0, 1, 2, 3, 4, 5
TIMER, COUNTER, DATE_TIME, TIME, SFC_STEP, STRING, STRUCTURE = 6, 7, 20, 21, 22, 24, 32
WORD_TYPES = frozenset({BOOL, DINT, BOOL_ARRAY, DINT_ARRAY, TIMER, COUNTER, DATE_TIME, TIME, SFC_STEP})
REAL_TYPES = frozenset({DREAL, DREAL_ARRAY})

# ---- Record sizes ----
VAR_DETAIL_SIZE = 12
VAR_INFO_SIZE = 24
BROWSE_RECORD_SIZE = 280
BROWSE_NAME_SIZE = 256
HMI_BROWSE_RECORD_SIZE = 792
HMI_RECORD_SIZE = 864
HMI_BLOCK_SIZE = 1848
HMI_NAME_SIZE = 260
CVD_CHUNK = 1344

VAR_INFO_FIELDS = ("size", "variable_id", "type", "dimension1", "dimension2", "index1", "index2",
                   "resolution_kind", "resolution_index", "element_type", "reserved")
VAR_DETAIL_FIELDS = ("size", "variable_id", "type", "count", "reserved")

# Fields of each request after its code.
REQUEST_FIELDS = {
    SET_ATTACH_MODE: ("mode", "priority"),
    SOLVER_COMMAND: ("command", "argument1", "argument2"),
    GET_FORCE_LIST: (),
    ENABLE_FORCES: (),
    DISABLE_FORCES: (),
    SET_FORCE: ("variable_id", "element", "value"),
    REMOVE_FORCE: ("variable_id", "element"),
    GET_VAR_DETAIL: ("name",),
    READ_VARIABLE: ("variable_id", "element"),
    READ_ITEM: ("variable_id",),
    WRITE_VARIABLE: ("variable_id", "type", "element", "resolution_kind", "resolution_index", "value"),
    GET_INFO_TEXT: (),
    ADD_VARIABLE: ("block",),
    DELETE_RUNG: ("rung", "reserved"),
    INSERT_RUNG: ("block",),
    INSERT_LABEL: ("position", "block"),
    INSERT_SUBROUTINE: ("position", "block"),
    REPLACE_RUNG: ("block",),
    GET_CVD: ("first", "capacity"),
    GET_VAR_DETAIL_EX: ("name", "record_size"),
    GET_VAR_INFO: ("name", "record_size"),
    BROWSE_VARIABLES: ("page_size", "start", "record_size"),
    GET_RUN_FILE_SECTION: ("section", "size"),
    REGISTER_NOTIFY_LIST: ("reserved", "items"),
    DEREGISTER_NOTIFY_LIST: ("list_id",),
    ADD_NOTIFY_ITEM: ("list_id", "item"),
    REMOVE_NOTIFY_ITEM: ("list_id", "index"),
    CHECK_NOTIFICATIONS: ("list_id",),
    HMI_TEXT_COMMAND: ("text", "value"),
    HMI_TEXT_QUERY: ("text", "first", "second"),
    HMI_WORD_COMMAND: ("value",),
    XML_REQUEST: ("request",),
    BROWSE_EXTENDED: ("page_size", "start", "record_size", "names"),
    CHECK_CONTROLLER_READY: (),
    NO_OPERATION: (),
    GET_NAMED_RECORDS: ("size",),
    HMI_RECORD_LIST: ("page_size", "start", "record_size"),
    HMI_PUT_BLOCK: ("size", "block"),
    HMI_BLOCK_LIST: ("page_size", "start", "record_size"),
    SET_ATTACH_MODE_EX: ("mode", "priority", "owner"),
    READ_FILE_BLOCK: ("section", "offset", "size"),
    GET_SERVER_TIMEOUT: (),
    SET_SERVER_TIMEOUT: ("timeout",),
    GET_VAR_NAME: ("variable_id", "size"),
    SET_FORCE_BY_NAME: ("name", "element", "value"),
    REMOVE_FORCE_BY_NAME: ("name", "element"),
}

# Fields of each reply after its code and status (present with status 0; with status 19 too for the codes in
# ALSO_WITH_19). Brackets: present only when the context says so.
REPLY_FIELDS = {
    GET_FORCE_LIST: ("data",),
    GET_VAR_DETAIL: ("variable_id", "type", "count"),
    READ_VARIABLE: ("size", "value | capacity text | extra"),
    READ_ITEM: ("value",),
    GET_INFO_TEXT: ("text",),
    GET_CVD: ("data",),
    GET_VAR_DETAIL_EX: ("record",),
    GET_VAR_INFO: ("record",),
    BROWSE_VARIABLES: ("remaining", "records"),
    GET_RUN_FILE_SECTION: ("length", "[block]"),
    REGISTER_NOTIFY_LIST: ("list_id",),
    CHECK_NOTIFICATIONS: ("reports",),
    HMI_TEXT_QUERY: ("result",),
    XML_REQUEST: ("text",),
    BROWSE_EXTENDED: ("remaining", "[next_start records]"),
    GET_NAMED_RECORDS: ("needed", "needed_again", "[entries]"),
    HMI_RECORD_LIST: ("remaining", "[third records]"),
    HMI_BLOCK_LIST: ("total", "[next_start records]"),
    READ_FILE_BLOCK: ("total", "[block]"),
    GET_SERVER_TIMEOUT: ("timeout",),
    GET_VAR_NAME: ("name",),
}
ALSO_WITH_19 = frozenset({GET_RUN_FILE_SECTION, GET_NAMED_RECORDS, READ_FILE_BLOCK})

# What decode_reply needs to know beyond the bytes, by code.
REPLY_CONTEXT = {
    READ_VARIABLE: "type: the caller's type code",
    GET_VAR_DETAIL_EX: "record_size: the size the caller set (12)",
    GET_RUN_FILE_SECTION: "buffer: whether the caller gave a buffer",
    READ_FILE_BLOCK: "buffer: whether the caller gave a buffer",
    CHECK_NOTIFICATIONS: "types: the type code of each item of the list, by list index",
    BROWSE_EXTENDED: "records: whether records were wanted",
    HMI_RECORD_LIST: "records: whether records were wanted",
    HMI_BLOCK_LIST: "records: whether records were wanted",
    GET_NAMED_RECORDS: "fill: whether the entries were asked for (fill set and size not 0)",
}


class DecodeError(Exception):
    pass


# ---- Text in code page 1252 ----

# The bytes 0x80-0x9F of code page 1252; None marks the five undefined bytes, which stand for the code
# points of the same value.
_CP1252_HIGH = [
    0x20AC, None, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
    None, 0x017D, None, None, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, None, 0x017E, 0x0178,
]
_DECODE = [chr(b) for b in range(256)]
for _i, _cp in enumerate(_CP1252_HIGH):
    if _cp is not None:
        _DECODE[0x80 + _i] = chr(_cp)
_ENCODE = {ch: b for b, ch in enumerate(_DECODE)}


def text_to_bytes(text: str) -> bytes:
    """One byte per UTF-16 unit; '?' for a unit without a mapping."""
    out = bytearray()
    for ch in text:
        if ord(ch) > 0xFFFF:
            out += b"??"  # both units of a surrogate pair
        else:
            out.append(_ENCODE.get(ch, 0x3F))
    return bytes(out)


def bytes_to_text(data: bytes) -> str:
    return "".join(_DECODE[b] for b in data)


# ---- Reader and writer ----

class Writer:
    def __init__(self) -> None:
        self.data = bytearray()

    def u16(self, v: int) -> "Writer":
        self.data += struct.pack("<H", v & 0xFFFF)
        return self

    def u32(self, v: int) -> "Writer":
        self.data += struct.pack("<I", v & 0xFFFFFFFF)
        return self

    def double(self, v: float) -> "Writer":
        self.data += struct.pack("<d", v)
        return self

    def raw(self, b: bytes) -> "Writer":
        self.data += b
        return self

    def text(self, s: str) -> "Writer":
        b = text_to_bytes(s)
        return self.u32(len(b)).raw(b)

    def bytes(self) -> bytes:
        return bytes(self.data)


class Reader:
    def __init__(self, data: bytes, pos: int = 0) -> None:
        self.data = bytes(data)
        self.pos = pos

    def remaining(self) -> int:
        return len(self.data) - self.pos

    def raw(self, n: int) -> bytes:
        if n < 0 or n > self.remaining():
            raise DecodeError("%d bytes wanted at offset %d, %d left" % (n, self.pos, self.remaining()))
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u16(self) -> int:
        return struct.unpack("<H", self.raw(2))[0]

    def u32(self) -> int:
        return struct.unpack("<I", self.raw(4))[0]

    def double(self) -> float:
        return struct.unpack("<d", self.raw(8))[0]

    def text(self) -> str:
        return bytes_to_text(self.raw(self.u32()))

    def rest(self) -> bytes:
        return self.raw(self.remaining())


# ---- Records ----

def encode_var_info(info: dict) -> bytes:
    return struct.pack("<I10H", *(info.get(f, 0) for f in VAR_INFO_FIELDS))


def decode_var_info(b: bytes) -> dict:
    return dict(zip(VAR_INFO_FIELDS, struct.unpack("<I10H", b)))


def encode_var_detail(d: dict) -> bytes:
    return struct.pack("<I4H", *(d.get(f, 0) for f in VAR_DETAIL_FIELDS))


def decode_var_detail(b: bytes) -> dict:
    return dict(zip(VAR_DETAIL_FIELDS, struct.unpack("<I4H", b)))


def encode_browse_record(record: dict) -> bytes:
    name = text_to_bytes(record["name"])[:BROWSE_NAME_SIZE - 1]
    return encode_var_info(record["info"]) + name + bytes(BROWSE_NAME_SIZE - len(name))


def decode_browse_record(b: bytes) -> dict:
    name = b[VAR_INFO_SIZE:]
    end = name.find(b"\0")
    return {"info": decode_var_info(b[:VAR_INFO_SIZE]), "name": bytes_to_text(name[:end if end >= 0 else None])}


def _notify_item(w: Writer, item: dict) -> None:
    w.u16(item["index"]).u16(item.get("user1", 0)).u16(item.get("user2", 0))
    w.u16(item["variable_id"]).u16(item.get("element", 0)).double(item.get("deadband", 0.0))


def _read_notify_item(r: Reader) -> dict:
    return {"index": r.u16(), "user1": r.u16(), "user2": r.u16(), "variable_id": r.u16(), "element": r.u16(),
            "deadband": r.double()}


# ---- Requests ----

def encode_request(msg: dict) -> bytes:
    code = msg["code"]
    w = Writer().u16(code)
    if code in (SET_ATTACH_MODE,):
        w.u16(msg["mode"]).u16(msg["priority"])
    elif code == REMOVE_FORCE:
        w.u16(msg["variable_id"]).u16(msg["element"])
    elif code == DELETE_RUNG:
        w.u16(msg["rung"]).u16(msg.get("reserved", 0))
    elif code == SOLVER_COMMAND:
        w.u16(msg["command"]).u16(msg["argument1"]).u16(msg["argument2"])
    elif code == SET_FORCE:
        w.u16(msg["variable_id"]).u16(msg["element"]).u16(msg["value"])
    elif code in (GET_FORCE_LIST, ENABLE_FORCES, DISABLE_FORCES, GET_INFO_TEXT, CHECK_CONTROLLER_READY,
                  NO_OPERATION, GET_SERVER_TIMEOUT):
        pass
    elif code == GET_VAR_DETAIL:
        w.text(msg["name"])
    elif code in (GET_VAR_DETAIL_EX, GET_VAR_INFO):
        w.text(msg["name"]).u16(msg["record_size"])
    elif code == READ_VARIABLE:
        w.u16(msg["variable_id"]).u16(msg["element"])
    elif code == READ_ITEM:
        w.u16(msg["variable_id"])
    elif code == WRITE_VARIABLE:
        t = msg["type"]
        w.u16(msg["variable_id"]).u16(t).u16(msg["element"]).u16(msg["resolution_kind"])
        w.u16(msg["resolution_index"])
        if t in WORD_TYPES:
            w.u32(msg["value"])
        elif t in REAL_TYPES:
            w.double(msg["value"])
        elif t == STRING:
            w.text(msg["value"])
    elif code in (ADD_VARIABLE, INSERT_RUNG, REPLACE_RUNG):
        w.raw(bytes.fromhex(msg["block"]))
    elif code in (INSERT_LABEL, INSERT_SUBROUTINE):
        w.u16(msg["position"]).raw(bytes.fromhex(msg["block"]))
    elif code == GET_CVD:
        w.u16(msg["first"]).u16(msg.get("capacity", CVD_CHUNK))
    elif code in (BROWSE_VARIABLES, HMI_RECORD_LIST, HMI_BLOCK_LIST):
        w.u16(msg["page_size"]).u16(msg["start"]).u16(msg["record_size"])
    elif code == GET_RUN_FILE_SECTION:
        w.u16(msg["section"]).u16(msg["size"])
    elif code == REGISTER_NOTIFY_LIST:
        w.u16(len(msg["items"])).u16(msg.get("reserved", 0))
        for item in msg["items"]:
            _notify_item(w, item)
    elif code == DEREGISTER_NOTIFY_LIST or code == CHECK_NOTIFICATIONS:
        w.u16(msg["list_id"])
    elif code == ADD_NOTIFY_ITEM:
        w.u16(msg["list_id"])
        _notify_item(w, msg["item"])
    elif code == REMOVE_NOTIFY_ITEM:
        w.u16(msg["list_id"]).u16(msg["index"])
    elif code == HMI_TEXT_COMMAND:
        w.text(msg["text"]).u32(msg["value"])
    elif code == HMI_TEXT_QUERY:
        w.text(msg["text"]).u32(msg["first"]).u32(msg["second"])
    elif code == HMI_WORD_COMMAND:
        w.u32(msg["value"])
    elif code == XML_REQUEST:
        w.text(msg["request"])
    elif code == BROWSE_EXTENDED:
        names = [bytes.fromhex(n) for n in msg["names"]]
        w.u16(msg["page_size"]).u16(msg["start"]).u16(msg["record_size"]).u16(len(names))
        for n in names:
            if len(n) != HMI_NAME_SIZE:
                raise ValueError("a name entry of command 45 is %d bytes" % HMI_NAME_SIZE)
            w.raw(n)
    elif code == GET_NAMED_RECORDS:
        w.u32(msg["size"])
    elif code == HMI_PUT_BLOCK:
        block = bytes.fromhex(msg["block"])
        w.u16(msg.get("size", HMI_BLOCK_SIZE)).raw(block)
    elif code == SET_ATTACH_MODE_EX:
        w.u16(msg["mode"]).u16(msg["priority"]).u32(msg["owner"])
    elif code == READ_FILE_BLOCK:
        w.u16(msg["section"]).u32(msg["offset"]).u32(msg["size"])
    elif code == SET_SERVER_TIMEOUT:
        w.u32(msg["timeout"])
    elif code == GET_VAR_NAME:
        w.u16(msg["variable_id"]).u32(msg["size"])
    elif code == SET_FORCE_BY_NAME:
        w.text(msg["name"]).u16(msg["element"]).u16(msg["value"])
    elif code == REMOVE_FORCE_BY_NAME:
        w.text(msg["name"]).u16(msg["element"])
    else:
        raise ValueError("no request form for command %d" % code)
    return w.bytes()


def decode_request(r: Reader) -> dict:
    """Reads one request. The block requests (14, 16 to 19) take the rest of the envelope."""
    code = r.u16()
    m: dict = {"code": code}
    if code == SET_ATTACH_MODE:
        m.update(mode=r.u16(), priority=r.u16())
    elif code == REMOVE_FORCE:
        m.update(variable_id=r.u16(), element=r.u16())
    elif code == DELETE_RUNG:
        m.update(rung=r.u16(), reserved=r.u16())
    elif code == SOLVER_COMMAND:
        m.update(command=r.u16(), argument1=r.u16(), argument2=r.u16())
    elif code == SET_FORCE:
        m.update(variable_id=r.u16(), element=r.u16(), value=r.u16())
    elif code in (GET_FORCE_LIST, ENABLE_FORCES, DISABLE_FORCES, GET_INFO_TEXT, CHECK_CONTROLLER_READY,
                  NO_OPERATION, GET_SERVER_TIMEOUT):
        pass
    elif code == GET_VAR_DETAIL:
        m.update(name=r.text())
    elif code in (GET_VAR_DETAIL_EX, GET_VAR_INFO):
        m.update(name=r.text(), record_size=r.u16())
    elif code == READ_VARIABLE:
        m.update(variable_id=r.u16(), element=r.u16())
    elif code == READ_ITEM:
        m.update(variable_id=r.u16())
    elif code == WRITE_VARIABLE:
        m.update(variable_id=r.u16(), type=r.u16(), element=r.u16(), resolution_kind=r.u16(),
                 resolution_index=r.u16())
        t = m["type"]
        if t in WORD_TYPES:
            m["value"] = r.u32()
        elif t in REAL_TYPES:
            m["value"] = r.double()
        elif t == STRING:
            m["value"] = r.text()
    elif code in (ADD_VARIABLE, INSERT_RUNG, REPLACE_RUNG):
        m.update(block=r.rest().hex())
    elif code in (INSERT_LABEL, INSERT_SUBROUTINE):
        m.update(position=r.u16(), block=r.rest().hex())
    elif code == GET_CVD:
        m.update(first=r.u16(), capacity=r.u16())
    elif code in (BROWSE_VARIABLES, HMI_RECORD_LIST, HMI_BLOCK_LIST):
        m.update(page_size=r.u16(), start=r.u16(), record_size=r.u16())
    elif code == GET_RUN_FILE_SECTION:
        m.update(section=r.u16(), size=r.u16())
    elif code == REGISTER_NOTIFY_LIST:
        n = r.u16()
        m.update(reserved=r.u16(), items=[_read_notify_item(r) for _ in range(n)])
    elif code == DEREGISTER_NOTIFY_LIST or code == CHECK_NOTIFICATIONS:
        m.update(list_id=r.u16())
    elif code == ADD_NOTIFY_ITEM:
        m.update(list_id=r.u16(), item=_read_notify_item(r))
    elif code == REMOVE_NOTIFY_ITEM:
        m.update(list_id=r.u16(), index=r.u16())
    elif code == HMI_TEXT_COMMAND:
        m.update(text=r.text(), value=r.u32())
    elif code == HMI_TEXT_QUERY:
        m.update(text=r.text(), first=r.u32(), second=r.u32())
    elif code == HMI_WORD_COMMAND:
        m.update(value=r.u32())
    elif code == XML_REQUEST:
        m.update(request=r.text())
    elif code == BROWSE_EXTENDED:
        m.update(page_size=r.u16(), start=r.u16(), record_size=r.u16())
        k = r.u16()
        m["names"] = [r.raw(HMI_NAME_SIZE).hex() for _ in range(k)]
    elif code == GET_NAMED_RECORDS:
        m.update(size=r.u32())
    elif code == HMI_PUT_BLOCK:
        size = r.u16()
        m.update(size=size, block=r.raw(size).hex())
    elif code == SET_ATTACH_MODE_EX:
        m.update(mode=r.u16(), priority=r.u16(), owner=r.u32())
    elif code == READ_FILE_BLOCK:
        m.update(section=r.u16(), offset=r.u32(), size=r.u32())
    elif code == SET_SERVER_TIMEOUT:
        m.update(timeout=r.u32())
    elif code == GET_VAR_NAME:
        m.update(variable_id=r.u16(), size=r.u32())
    elif code == SET_FORCE_BY_NAME:
        m.update(name=r.text(), element=r.u16(), value=r.u16())
    elif code == REMOVE_FORCE_BY_NAME:
        m.update(name=r.text(), element=r.u16())
    else:
        raise DecodeError("unknown command %d" % code)
    return m


# ---- Replies ----

def _has_fields(code: int, status: int) -> bool:
    return status == 0 or (status == 19 and code in ALSO_WITH_19)


def encode_reply(msg: dict, context: dict | None = None) -> bytes:
    context = context or {}
    code, status = msg["code"], msg.get("status", 0)
    w = Writer().u16(code).u16(status)
    if not _has_fields(code, status):
        return w.bytes()
    if code == GET_FORCE_LIST or code == GET_CVD:
        data = bytes.fromhex(msg["data"])
        (w.u32 if code == GET_FORCE_LIST else w.u16)(len(data))
        w.raw(data)
    elif code == GET_VAR_DETAIL:
        w.u16(msg["variable_id"]).u16(msg["type"]).u16(msg["count"])
    elif code == READ_VARIABLE:
        t = context["type"]
        w.u16(msg["size"])
        if t in REAL_TYPES:
            w.double(msg["value"])
        elif t in WORD_TYPES:
            w.u32(msg["value"]).raw(bytes.fromhex(msg.get("extra", "")))
        elif t == STRING:
            w.u32(msg["capacity"]).text(msg["text"])
    elif code == READ_ITEM:
        w.u32(msg["value"])
    elif code == GET_INFO_TEXT or code == XML_REQUEST:
        w.text(msg["text"])
    elif code == GET_VAR_DETAIL_EX:
        w.raw(encode_var_detail(msg["record"]))
    elif code == GET_VAR_INFO:
        w.raw(encode_var_info(msg["record"]))
    elif code == BROWSE_VARIABLES:
        w.u16(msg["remaining"]).u16(len(msg["records"]))
        for rec in msg["records"]:
            w.raw(encode_browse_record(rec))
    elif code == GET_RUN_FILE_SECTION:
        w.u16(msg["length"])
        if context.get("buffer", True):
            block = bytes.fromhex(msg["block"])
            w.u16(len(block)).raw(block)
    elif code == READ_FILE_BLOCK:
        w.u32(msg["total"])
        if context.get("buffer", True):
            block = bytes.fromhex(msg["block"])
            w.u32(len(block)).raw(block)
    elif code == REGISTER_NOTIFY_LIST:
        w.u16(msg["list_id"])
    elif code == CHECK_NOTIFICATIONS:
        types = context["types"]
        w.u32(len(msg["reports"]))
        for rep in msg["reports"]:
            t = types[rep["index"]]
            w.u32(rep["index"]).u32(rep.get("word", 0)).u32(rep.get("unused", 0))
            if t in WORD_TYPES:
                w.u32(rep["value"])
            elif t in REAL_TYPES:
                w.u32(rep.get("size", 8)).double(rep["value"])
            elif t == STRING:
                w.u32(rep["capacity"]).text(rep["text"])
            else:
                raise ValueError("no report form for type %d" % t)
    elif code == HMI_TEXT_QUERY:
        w.u32(msg["result"])
    elif code == BROWSE_EXTENDED or code == HMI_RECORD_LIST or code == HMI_BLOCK_LIST:
        first = {BROWSE_EXTENDED: "remaining", HMI_RECORD_LIST: "remaining", HMI_BLOCK_LIST: "total"}[code]
        second = {BROWSE_EXTENDED: "next_start", HMI_RECORD_LIST: "third", HMI_BLOCK_LIST: "next_start"}[code]
        w.u16(msg[first])
        if context.get("records", True):
            records = [bytes.fromhex(x) for x in msg["records"]]
            w.u16(len(records)).u16(msg[second])
            for rec in records:
                w.raw(rec)
    elif code == GET_NAMED_RECORDS:
        w.u32(msg["needed"]).u32(msg.get("needed_again", msg["needed"]))
        if context.get("fill", False):
            w.u16(len(msg["entries"]))
            for e in msg["entries"]:
                w.text(e["name"]).raw(encode_var_info(e["info"]))
    elif code == GET_SERVER_TIMEOUT:
        w.u32(msg["timeout"])
    elif code == GET_VAR_NAME:
        w.text(msg["name"])
    return w.bytes()


def decode_reply(r: Reader, code: int, context: dict | None = None) -> dict:
    """Reads one reply of the given request code. A wrong code echo is reported, not read further."""
    context = context or {}
    echo, status = r.u16(), r.u16()
    m: dict = {"code": echo, "status": status}
    if echo != code or not _has_fields(code, status):
        return m
    if code == GET_FORCE_LIST:
        m["data"] = r.raw(r.u32()).hex()
    elif code == GET_CVD:
        m["data"] = r.raw(r.u16()).hex()
    elif code == GET_VAR_DETAIL:
        m.update(variable_id=r.u16(), type=r.u16(), count=r.u16())
    elif code == READ_VARIABLE:
        t = context["type"]
        m["size"] = size = r.u16()
        if t in REAL_TYPES:
            if size != 8:
                raise DecodeError("a DReal value of %d bytes" % size)
            m["value"] = r.double()
        elif t in WORD_TYPES:
            if size < 4:
                raise DecodeError("a word value of %d bytes" % size)
            m["value"] = r.u32()
            if size > 4:
                m["extra"] = r.raw(size - 4).hex()
        elif t == STRING:
            m.update(capacity=r.u32(), text=r.text())
    elif code == READ_ITEM:
        m["value"] = r.u32()
    elif code == GET_INFO_TEXT or code == XML_REQUEST:
        m["text"] = r.text()
    elif code == GET_VAR_DETAIL_EX:
        size = context.get("record_size", VAR_DETAIL_SIZE)
        raw = r.raw(size)
        m["record"] = decode_var_detail(raw) if size == VAR_DETAIL_SIZE else raw.hex()
    elif code == GET_VAR_INFO:
        m["record"] = decode_var_info(r.raw(VAR_INFO_SIZE))
    elif code == BROWSE_VARIABLES:
        m["remaining"] = r.u16()
        n = r.u16()
        m["records"] = [decode_browse_record(r.raw(BROWSE_RECORD_SIZE)) for _ in range(n)]
    elif code == GET_RUN_FILE_SECTION:
        m["length"] = r.u16()
        if context.get("buffer", True):
            m["block"] = r.raw(r.u16()).hex()
    elif code == READ_FILE_BLOCK:
        m["total"] = r.u32()
        if context.get("buffer", True):
            m["block"] = r.raw(r.u32()).hex()
    elif code == REGISTER_NOTIFY_LIST:
        m["list_id"] = r.u16()
    elif code == CHECK_NOTIFICATIONS:
        types = context["types"]
        n = r.u32()
        if n > len(types):
            raise DecodeError("%d reports for a list of %d items" % (n, len(types)))
        reports = []
        for _ in range(n):
            index = r.u32()
            if index >= len(types):
                raise DecodeError("a report for item %d of %d" % (index, len(types)))
            rep = {"index": index, "word": r.u32(), "unused": r.u32()}
            t = types[index]
            if t in WORD_TYPES:
                rep["value"] = r.u32()
            elif t in REAL_TYPES:
                rep["size"] = size = r.u32()
                if size != 8:
                    raise DecodeError("a DReal report of %d bytes" % size)
                rep["value"] = r.double()
            elif t == STRING:
                rep.update(capacity=r.u32(), text=r.text())
            else:
                raise DecodeError("a report for an item of type %d" % t)
            reports.append(rep)
        m["reports"] = reports
    elif code == HMI_TEXT_QUERY:
        m["result"] = r.u32()
    elif code in (BROWSE_EXTENDED, HMI_RECORD_LIST, HMI_BLOCK_LIST):
        first = "total" if code == HMI_BLOCK_LIST else "remaining"
        second = "third" if code == HMI_RECORD_LIST else "next_start"
        size = {BROWSE_EXTENDED: HMI_BROWSE_RECORD_SIZE, HMI_RECORD_LIST: HMI_RECORD_SIZE,
                HMI_BLOCK_LIST: HMI_BLOCK_SIZE}[code]
        m[first] = r.u16()
        if context.get("records", True):
            n = r.u16()
            m[second] = r.u16()
            m["records"] = [r.raw(size).hex() for _ in range(n)]
    elif code == GET_NAMED_RECORDS:
        m.update(needed=r.u32(), needed_again=r.u32())
        if context.get("fill", False):
            n = r.u16()
            m["entries"] = [{"name": r.text(), "info": decode_var_info(r.raw(VAR_INFO_SIZE))} for _ in range(n)]
    elif code == GET_SERVER_TIMEOUT:
        m["timeout"] = r.u32()
    elif code == GET_VAR_NAME:
        m["name"] = r.text()
    return m


# ---- Envelopes ----

def encode_request_envelope(messages: list[dict]) -> bytes:
    w = Writer().raw(bytes([ENVELOPE_MARK])).u32(STREAM_VERSION).u16(len(messages))
    for m in messages:
        w.raw(encode_request(m))
    return w.bytes()


def _read_header(r: Reader) -> int:
    """The optional stream header: ':' and a u32 version. Without it the version is 0x101."""
    if r.remaining() == 0:
        raise DecodeError("empty envelope")
    if r.data[r.pos] != ENVELOPE_MARK:
        return STREAM_VERSION
    r.raw(1)
    return r.u32()


def decode_request_envelope(data: bytes) -> list[dict]:
    r = Reader(data)
    _read_header(r)
    count = r.u16()
    return [decode_request(r) for _ in range(count)]


def encode_reply_envelope(replies: list[dict], contexts: list[dict | None] | None = None, status: int = 0,
                          count: int | None = None) -> bytes:
    """The reply envelope of the replies; `count` overrides the message count (a server that stopped early
    keeps the request's count)."""
    contexts = contexts or [None] * len(replies)
    w = Writer().raw(bytes([ENVELOPE_MARK])).u32(STREAM_VERSION)
    w.u16(len(replies) if count is None else count).u16(status)
    for m, c in zip(replies, contexts):
        w.raw(encode_reply(m, c))
    return w.bytes()


def decode_reply_envelope(data: bytes, codes: list[int], contexts: list[dict | None] | None = None) -> dict:
    """Returns {"count", "status", "replies"}. With a non-zero envelope status no reply is read."""
    contexts = contexts or [None] * len(codes)
    r = Reader(data)
    _read_header(r)
    count, status = r.u16(), r.u16()
    out: dict = {"count": count, "status": status, "replies": []}
    if status != 0:
        return out
    if count != len(codes):
        raise DecodeError("reply carries %d messages for %d requests" % (count, len(codes)))
    for code, ctx in zip(codes, contexts):
        out["replies"].append(decode_reply(r, code, ctx))
    return out
