"""Animation records of panel files: the writer of every record version (300-311) in the text and the binary
forms, and the state a reader keeps after reading a record.

Written from the record table of the animation records, not from the C++ reader. Functions for other
modules (panels.py, fixtures):

  record(object_id, version=311, input_order=1000, name=None, first_word=0, always_redraw=0)
                                  a new record model (every kind off)
  set_kind(rec, kind, expr, **params)
                                  switches kind 1..19 on with its expression text and parameters (names
                                  as in PARAMS; unnamed ones keep DEFAULTS); returns rec
  write_record(w, rec)            appends the record's items to an objects.Writer (int/double/str/byte/
                                  wide_str items; the encoding byte is a "byte" item, which the text form
                                  drops)
  record_items(rec)               the items of one record (a fresh objects.Writer)
  encode_records(recs, form)      the bytes of records one after the other; form "txt", "bin" or "u16"
  expected_state(rec, form="bin") the record as a reader keeps it (version gates, low bytes, the
                                  script-host and alarm-browser rules, a stop at a bad encoding byte or a
                                  refused count, the exclusion rules)
  dump_lines(state)               the state in the dump form of the C++ reader's DescribeAnimationRecord
  samples()                       {name: record} covering every version and every kind
  KIND_NAMES, DEFAULTS, PARAMS    kind names, default parameters, parameter order per kind

Command line (also reachable as a module):  animations.py samples OUT_DIR
  writes OUT_DIR/NAME.txt, NAME.bin, NAME-u16.bin (one record each), NAME.dump (expected state of the
  binary forms), NAME.txt.dump (of the text form) and index.txt (one sample name per line).

Special parameters:
  kind 12 prompt_encoding: the encoding byte ahead of the entry prompt (0, 1, or another value that ends
      the record there); on_text/off_text/prompt None writes an empty string (a reader keeps "").
  kind 17 texts: a list of texts; text_encodings: a list of encoding bytes, one per text (default 0).
  kind 10/11 entries: a list of (limit, colour) pairs; count: the stored count (default len(entries));
      a count that is negative or larger than MAX_TABLE_COUNT is written alone and ends the record (a
      reader refuses it and fails the stream).
  kind 18 script: the script text.
A count larger than what the file still holds is refused the same way by the reader; the samples do not
write such counts. Expression texts are kept by the reader as the expression normalises them (blanks at the
ends dropped); give texts without such blanks where a dump is compared.
Texts None are written as empty strings: the stored form has no "absent" text, so a reader keeps "" for
every text it read and none only for texts it never read.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import objects  # noqa: E402

KIND_NAMES = {
    1: "vertical move", 2: "horizontal move", 3: "rotation", 4: "vertical fill", 5: "horizontal fill",
    6: "height", 7: "width", 8: "vertical position", 9: "horizontal position", 10: "fill colour",
    11: "line colour", 12: "value display", 13: "blink", 14: "visibility", 15: "reserved kind 15",
    16: "reserved kind 16", 17: "text display", 18: "touch action", 19: "arc motion",
}

MOVE = (("distance", "int", 0), ("minimum", "double", 0.0), ("maximum", "double", 0.0))
FILL = (("anchor", "int", 0), ("percent_min", "int", 0), ("percent_max", "int", 0),
        ("minimum", "double", 0.0), ("maximum", "double", 0.0))

# Parameters of each kind in stored order: (name, type, default). Kinds 10, 11 and 17 have lists besides.
PARAMS = {
    1: MOVE, 2: MOVE, 8: MOVE, 9: MOVE,
    3: (("centre_x", "int", 0), ("centre_y", "int", 0), ("angle_min", "double", 0.0),
        ("angle_max", "double", 360.0), ("minimum", "double", 0.0), ("maximum", "double", 100.0)),
    4: (("anchor", "int", 2),) + FILL[1:],
    5: FILL,
    6: (("anchor", "int", 2),) + FILL[1:] + (("bar_color", "int", 0x00FF00),),
    7: FILL + (("bar_color", "int", 0x00FF00),),
    10: (("mode", "int", 0),),
    11: (("mode", "int", 0),),
    12: (("format_kind", "byte", 0), ("format", "byte", 0), ("on_text", "text", None),
         ("off_text", "text", None), ("prompt", "text", None), ("width", "byte", 6), ("decimals", "byte", 0),
         ("access", "int", 0), ("entry", "byte", 1), ("in_place", "byte", 0),
         ("entry_min", "double", -100000.0), ("entry_max", "double", 100000.0), ("implied", "int", 0)),
    13: (("rate", "int", 0), ("mode", "int", 0), ("color", "int", 0x00FF00), ("parts", "int", 0),
         ("fill_part", "int", 1), ("line_part", "int", 1)),
    14: (), 15: (), 16: (),
    17: (("source", "int", 0), ("table_name", "text", None), ("table_tag", "text", None)),
    18: (("action", "int", 0), ("key_binding", "int", 0), ("key_code", "int", 0), ("quiet", "int", 0),
         ("period", "int", 1000), ("script", "text", None), ("host", "int", 0), ("alarm_browser", "int", 0)),
    19: (("angle_min", "double", 0.0), ("angle_max", "double", 180.0), ("minimum", "double", 0.0),
         ("maximum", "double", 100.0), ("arc_mode", "int", 0)),
}

DEFAULTS = {k: {name: default for name, _, default in p} for k, p in PARAMS.items()}
for _k in (10, 11):
    DEFAULTS[_k].update(count=0, entries=[])
DEFAULTS[17].update(count=0, texts=[])

MAX_TABLE_COUNT = 0x0FFFFFFF // 8

# Dump keys per kind, in the C++ dump's order.
DUMP_KEYS = {
    1: ("distance", "minimum", "maximum"), 2: ("distance", "minimum", "maximum"),
    8: ("distance", "minimum", "maximum"), 9: ("distance", "minimum", "maximum"),
    3: ("centre-x", "centre-y", "angle-min", "angle-max", "minimum", "maximum"),
    4: ("anchor", "percent-min", "percent-max", "minimum", "maximum"),
    5: ("anchor", "percent-min", "percent-max", "minimum", "maximum"),
    6: ("anchor", "percent-min", "percent-max", "minimum", "maximum", "bar-color"),
    7: ("anchor", "percent-min", "percent-max", "minimum", "maximum", "bar-color"),
    12: ("format-kind", "format", "on-text", "off-text", "prompt", "width", "decimals", "access", "entry",
         "in-place", "entry-min", "entry-max", "implied"),
    13: ("rate", "mode", "color", "parts", "fill-part", "line-part"),
    18: ("action", "key-binding", "key-code", "quiet", "period", "script", "host", "alarm-browser"),
    19: ("angle-min", "angle-max", "minimum", "maximum", "arc-mode"),
}


# ---- Model -----------------------------------------------------------------------------------------
def record(object_id, version=311, input_order=1000, name=None, first_word=0, always_redraw=0):
    return {"version": version, "object_id": object_id, "input_order": input_order, "name": name,
            "first_word": first_word, "always_redraw": always_redraw, "kinds": {}}


def set_kind(rec, kind, expr, enable=1, **params):
    if kind not in KIND_NAMES:
        raise ValueError("no animation kind %r" % (kind,))
    allowed = set(DEFAULTS[kind]) | {"prompt_encoding", "text_encodings"}
    unknown = set(params) - allowed
    if unknown:
        raise ValueError("kind %d has no parameter %s" % (kind, ", ".join(sorted(unknown))))
    values = dict(DEFAULTS[kind])
    values.update(params)
    if kind in (10, 11, 17) and "count" not in params:
        values["count"] = len(values["entries"] if kind != 17 else values["texts"])
    rec["kinds"][kind] = {"enable": enable, "expr": expr, "params": values}
    return rec


# ---- Writer ----------------------------------------------------------------------------------------
def _text(w, value):
    w.str("" if value is None else value)


def _encoded_text(w, version, encoding, value):
    """Returns False when the encoding byte ends the record."""
    if version >= 309:
        w.byte(encoding)
        if encoding not in (0, 1):
            return False
        if encoding == 1:
            w.wide_str("" if value is None else value)
            return True
    _text(w, value)
    return True


def _count_refused(count):
    return count < 0 or count > MAX_TABLE_COUNT


def _write_kind(w, version, kind, p):
    """Returns False when the record ends inside the kind."""
    if kind in (1, 2, 8, 9):
        w.int(p["distance"]); w.double(p["minimum"]); w.double(p["maximum"])
    elif kind == 3:
        w.int(p["centre_x"]); w.int(p["centre_y"])
        for key in ("angle_min", "angle_max", "minimum", "maximum"):
            w.double(p[key])
    elif kind in (4, 5, 6, 7):
        w.int(p["anchor"]); w.int(p["percent_min"]); w.int(p["percent_max"])
        w.double(p["minimum"]); w.double(p["maximum"])
        if kind in (6, 7):
            w.int(p["bar_color"])
    elif kind in (10, 11):
        w.int(p["mode"]); w.int(p["count"])
        if _count_refused(p["count"]):
            return False
        for limit, colour in p["entries"][:p["count"]]:
            w.double(limit); w.int(colour)
    elif kind == 12:
        w.int(p["format_kind"]); w.int(p["format"])
        _text(w, p["on_text"]); _text(w, p["off_text"])
        if not _encoded_text(w, version, p.get("prompt_encoding", 0), p["prompt"]):
            return False
        w.int(p["width"]); w.int(p["decimals"]); w.int(p["access"]); w.int(p["entry"]); w.int(p["in_place"])
        w.double(p["entry_min"]); w.double(p["entry_max"])
        if version >= 310:
            w.int(p["implied"])
    elif kind == 13:
        w.int(p["rate"]); w.int(p["mode"]); w.int(p["color"])
        if version >= 304:
            w.int(p["parts"]); w.int(p["fill_part"]); w.int(p["line_part"])
    elif kind == 17:
        w.int(p["count"])
        if _count_refused(p["count"]):
            return False
        encodings = p.get("text_encodings") or []
        for i, text in enumerate(p["texts"][:p["count"]]):
            if not _encoded_text(w, version, encodings[i] if i < len(encodings) else 0, text):
                return False
        if version >= 303:
            w.int(p["source"]); _text(w, p["table_name"])
        if version >= 311 and p["source"] != 0:
            _text(w, p["table_tag"])
    elif kind == 18:
        w.int(p["action"]); w.int(p["key_binding"]); w.int(p["key_code"])
        if version >= 307:
            w.int(p["quiet"]); w.int(p["period"])
        _text(w, p["script"])
        if version >= 302:
            w.int(p["host"])
        if version >= 308:
            w.int(p["alarm_browser"])
    elif kind == 19:
        for key in ("angle_min", "angle_max", "minimum", "maximum"):
            w.double(p[key])
        w.int(p["arc_mode"])
    return True


def write_record(w, rec):
    v = rec["version"]
    w.int(v)
    w.int(rec["input_order"])
    _text(w, rec["name"])
    w.int(rec["first_word"])
    w.int(rec["object_id"])
    last = 19 if v >= 305 else 18
    for kind in range(1, last + 1):
        entry = rec["kinds"].get(kind)
        enable = entry["enable"] if entry else 0
        w.int(enable)
        if enable:
            _text(w, entry["expr"])
            if not _write_kind(w, v, kind, entry["params"]):
                return
    if v >= 301:
        w.int(rec["always_redraw"])


def record_items(rec):
    w = objects.Writer()
    write_record(w, rec)
    return w.items


def encode_records(recs, form):
    items = []
    for rec in recs:
        items += record_items(rec)
    return objects.encode(items, form)


# ---- Expected state --------------------------------------------------------------------------------
def _s32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


def _fresh_state(rec):
    kinds = {}
    for kind in range(1, 20):
        params = {k: (list(v) if isinstance(v, list) else v) for k, v in DEFAULTS[kind].items()}
        kinds[kind] = {"enable": 0, "expr": None, "params": params}
    return {"object_id": 0, "input_order": 1000, "name": None, "first_word": 0, "always_redraw": 0,
            "kinds": kinds}


def _read_text(form, version, encoding, value):
    """(continue, text kept)."""
    if version >= 309 and form != "txt":
        if encoding not in (0, 1):
            return False, None
    return True, "" if value is None else value


def expected_state(rec, form="bin"):
    """The record as a reader keeps it. Text-form readers see no encoding bytes; a bad encoding byte is
    meaningful in the binary forms only (the text form of such a record is not a sample)."""
    st = _fresh_state(rec)
    v = rec["version"]
    st["input_order"] = rec["input_order"]
    st["name"] = "" if rec["name"] is None else rec["name"]
    st["first_word"] = rec["first_word"]
    st["object_id"] = rec["object_id"]
    stopped = False
    last = 19 if v >= 305 else 18
    for kind in range(1, last + 1):
        entry = rec["kinds"].get(kind)
        if not entry or not entry["enable"]:
            continue
        k = st["kinds"][kind]
        k["enable"] = entry["enable"]
        k["expr"] = entry["expr"]
        p, out = entry["params"], k["params"]
        if kind in (10, 11):
            out["mode"] = p["mode"]
            if _count_refused(p["count"]):
                stopped = True
                break
            out["count"] = p["count"]
            out["entries"] = [(float(a), _s32(b)) for a, b in p["entries"][:p["count"]]]
        elif kind == 12:
            for key in ("format_kind", "format"):
                out[key] = p[key] & 0xFF
            out["on_text"] = "" if p["on_text"] is None else p["on_text"]
            out["off_text"] = "" if p["off_text"] is None else p["off_text"]
            ok, text = _read_text(form, v, p.get("prompt_encoding", 0), p["prompt"])
            if not ok:
                stopped = True
                break
            out["prompt"] = text
            for key in ("width", "decimals", "entry", "in_place"):
                out[key] = p[key] & 0xFF
            out["access"] = p["access"]
            out["entry_min"], out["entry_max"] = p["entry_min"], p["entry_max"]
            if v >= 310:
                out["implied"] = p["implied"]
        elif kind == 13:
            for key in ("rate", "mode", "color"):
                out[key] = p[key]
            if v >= 304:
                for key in ("parts", "fill_part", "line_part"):
                    out[key] = p[key]
        elif kind == 17:
            if _count_refused(p["count"]):
                stopped = True
                break
            out["count"] = p["count"]
            encodings = p.get("text_encodings") or []
            texts = []
            for i, text in enumerate(p["texts"][:p["count"]]):
                ok, kept = _read_text(form, v, encodings[i] if i < len(encodings) else 0, text)
                if not ok:
                    break
                texts.append(kept)
            if len(texts) < p["count"]:
                out["texts"] = texts + [None] * (p["count"] - len(texts))
                stopped = True
                break
            out["texts"] = texts
            if v >= 303:
                out["source"] = p["source"]
                out["table_name"] = "" if p["table_name"] is None else p["table_name"]
            if v >= 311 and p["source"] != 0:
                out["table_tag"] = "" if p["table_tag"] is None else p["table_tag"]
        elif kind == 18:
            for key in ("action", "key_binding", "key_code"):
                out[key] = p[key]
            if v >= 307:
                out["quiet"], out["period"] = p["quiet"], p["period"]
            out["script"] = "" if p["script"] is None else p["script"]
            if v >= 302:
                out["host"] = 0 if p["host"] < 0 else p["host"]
            if v >= 308:
                out["alarm_browser"] = 1 if p["alarm_browser"] else 0
        else:
            for name, _, _ in PARAMS[kind]:
                out[name] = p[name]
    if not stopped and v >= 301:
        st["always_redraw"] = rec["always_redraw"]
    apply_rules(st)
    return st


def apply_rules(st):
    kinds = st["kinds"]

    def on(k):
        return kinds[k]["enable"] != 0

    if on(8) or on(9):
        for k in (1, 2, 3, 4, 5, 6, 7, 18):
            kinds[k]["enable"] = 0
        kinds[12]["params"]["entry"] = 0
    if on(18):
        kinds[12]["params"]["entry"] = 0
    if kinds[12]["params"]["entry"] and not on(12):
        kinds[12]["params"]["entry"] = 0
    if on(12):
        kinds[17]["enable"] = 0


def takes_input(st):
    kinds = st["kinds"]
    return bool(kinds[8]["enable"] or kinds[9]["enable"] or kinds[18]["enable"]
                or (kinds[12]["enable"] and kinds[12]["params"]["entry"]))


# ---- Dump ------------------------------------------------------------------------------------------
def _dump_text(value):
    if value is None:
        return "none"
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _dump_value(value):
    if isinstance(value, float):
        return "%.17g" % value
    if isinstance(value, str) or value is None:
        return _dump_text(value)
    return "%d" % value


def dump_lines(st):
    lines = ["object %d" % st["object_id"], "input-order %d" % st["input_order"],
             "name " + _dump_text(st["name"]), "first-word %d" % st["first_word"],
             "always-redraw %d" % st["always_redraw"]]
    for kind in range(1, 20):
        k = st["kinds"][kind]
        p = k["params"]
        lines.append("kind %d %s expr %s" % (kind, "on" if k["enable"] else "off", _dump_text(k["expr"])))
        if kind in DUMP_KEYS:
            names = [name for name, _, _ in PARAMS[kind]]
            values = [p[n] for n in names]
            if kind in (1, 2, 8, 9, 3, 4, 5, 6, 7, 19):
                values = [float(x) if t == "double" else x for x, (_, t, _) in zip(values, PARAMS[kind])]
            if kind == 12:
                values = [float(x) if t == "double" else x for x, (_, t, _) in zip(values, PARAMS[kind])]
            lines.append("  " + " ".join("%s %s" % (key, _dump_value(val))
                                         for key, val in zip(DUMP_KEYS[kind], values)))
        elif kind in (10, 11):
            lines.append("  mode %d count %d" % (p["mode"], p["count"]))
            for limit, colour in p["entries"]:
                lines.append("  limit %s color %d" % (_dump_value(float(limit)), colour))
        elif kind == 17:
            lines.append("  count %d source %d table-name %s table-tag %s" % (
                p["count"], p["source"], _dump_text(p["table_name"]), _dump_text(p["table_tag"])))
            for text in p["texts"]:
                lines.append("  text " + _dump_text(text))
    return lines


# ---- Samples ---------------------------------------------------------------------------------------
def _full(version, object_id):
    """Every kind on that a reader keeps together (no exclusion rule fires), with distinct values."""
    r = record(object_id, version=version, input_order=40 + object_id, name="Obj%d" % object_id,
               first_word=900 + object_id, always_redraw=1)
    set_kind(r, 1, "T1", distance=11, minimum=-1.5, maximum=101.25)
    set_kind(r, 2, "T2+1", distance=-12, minimum=2.0, maximum=3.0)
    set_kind(r, 3, "T3", centre_x=5, centre_y=-6, angle_min=10.5, angle_max=350.0, minimum=1.0,
             maximum=2.0)
    set_kind(r, 4, "T4", anchor=1, percent_min=10, percent_max=90, minimum=0.0, maximum=50.0)
    set_kind(r, 5, "T5", anchor=2, percent_min=5, percent_max=95, minimum=-10.0, maximum=10.0)
    set_kind(r, 6, "T6", anchor=0, percent_min=20, percent_max=80, minimum=1.0, maximum=9.0,
             bar_color=0x123456)
    set_kind(r, 7, "T7", anchor=1, percent_min=30, percent_max=70, minimum=2.0, maximum=8.0,
             bar_color=0xABCDEF)
    set_kind(r, 10, "T10", mode=1, entries=[(10.0, 0xFF0000), (20.5, 0x00FF00), (1e9, 0x0000FF)])
    set_kind(r, 11, "T11", mode=0, entries=[(0.5, 0x112233), (1.0, 0x445566)])
    set_kind(r, 12, "T12*2", format_kind=1, format=0x312, on_text="An", off_text="Aus",
             prompt="Enter \"value\"", width=0x10A, decimals=2, access=3, entry=1, in_place=1,
             entry_min=-5.0, entry_max=500.0, implied=1, prompt_encoding=1 if version >= 309 else 0)
    set_kind(r, 13, "T13", rate=1, mode=4, color=0x0000FF, parts=1, fill_part=0, line_part=1)
    set_kind(r, 14, "T14>0")
    set_kind(r, 15, "T15")
    set_kind(r, 16, "T16")
    set_kind(r, 19, "T19", angle_min=15.0, angle_max=165.0, minimum=-50.0, maximum=50.0, arc_mode=1)
    return r


def samples():
    out = {}
    for v in range(300, 312):
        out["full_v%d" % v] = _full(v, v - 299)
        r = record(v, version=v, name="Touch%d" % v)
        set_kind(r, 17, "T17", texts=["zero", "one\\x", "two"], source=1, table_name="Tbl", table_tag="Row",
                 text_encodings=[0, 1, 0] if v >= 309 else None)
        set_kind(r, 18, "T18", action=0x1234, key_binding=1, key_code=0x10041, quiet=1, period=250,
                 script="x = 1", host=-3 if v % 2 else 2, alarm_browser=7)
        set_kind(r, 13, "B", rate=0, mode=0, color=1, parts=1, fill_part=0, line_part=0)
        out["touch_v%d" % v] = r
    out["defaults"] = record(5)
    r = record(6, name="")
    set_kind(r, 12, "V", entry=1)
    set_kind(r, 17, "S", texts=["a"])
    out["value_and_text"] = r
    r = record(7)
    set_kind(r, 8, "P", distance=100, minimum=0.0, maximum=10.0)
    set_kind(r, 1, "M")
    set_kind(r, 18, "A", action=3)
    set_kind(r, 12, "V", entry=1)
    out["position_excludes"] = r
    r = record(8)
    set_kind(r, 10, "C", entries=[])
    out["color_count_zero"] = r
    r = record(9)
    set_kind(r, 12, "V", format_kind=1, prompt="lost", width=9, decimals=3, prompt_encoding=2)
    set_kind(r, 14, "lost")
    out["bad_encoding_prompt"] = r
    r = record(10)
    set_kind(r, 3, "R")
    set_kind(r, 17, "S", texts=["a", "b"], text_encodings=[0, 5])
    out["bad_encoding_text"] = r
    r = record(11)
    set_kind(r, 11, "L", count=-1)
    out["negative_count"] = r
    r = record(12)
    set_kind(r, 17, "S", count=MAX_TABLE_COUNT + 1)
    out["huge_count"] = r
    return out


BINARY_ONLY = ("bad_encoding_prompt", "bad_encoding_text")


def write_samples(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    names = []
    for name, rec in samples().items():
        names.append(name)
        for form, suffix in objects.FORMS.items():
            if form == "txt" and name in BINARY_ONLY:
                continue
            with open(os.path.join(out_dir, name + suffix), "wb") as f:
                f.write(encode_records([rec], form))
        with open(os.path.join(out_dir, name + ".dump"), "w", encoding="utf-8", newline="\n") as f:
            f.write("\n".join(dump_lines(expected_state(rec, "bin"))) + "\n")
        if name not in BINARY_ONLY:
            with open(os.path.join(out_dir, name + ".txt.dump"), "w", encoding="utf-8", newline="\n") as f:
                f.write("\n".join(dump_lines(expected_state(rec, "txt"))) + "\n")
    with open(os.path.join(out_dir, "index.txt"), "w", newline="\n") as f:
        f.write("\n".join(names) + "\n")


def main(argv=None):
    parser = argparse.ArgumentParser(description="Writes the sample animation records.")
    parser.add_argument("command", choices=["samples"])
    parser.add_argument("out_dir", metavar="OUT_DIR")
    arguments = parser.parse_args(argv)
    write_samples(arguments.out_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
