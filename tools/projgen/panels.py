"""Panel files: the header, the body version, the coordinate mapping, the objects, the background brush, the
animation set, the window-object lists and the link list, in the text and the binary form, with the state
that the panel reader keeps and the panel-dump tool prints.

Written from the panel file layout, not from the C++ reader. Sub-commands of gen_project.py:

  panel SAMPLE txt|bin OUT_DIR    one sample panel (OUT_DIR/SAMPLE.txt or .bin)
  panel-samples OUT_DIR           every sample in both forms, with SAMPLE.dump (the expected dump)
  panel-dump SAMPLE [--class N]   the expected dump of a sample on a platform of class N (default 2)

Layout, in order (int: one integer, text: one string of the project file forms):
  header         int version (ignored), left, top, height, width, title bar, system menu, border,
                 resizable frame, title option A, title option B, open at start-up, text name, open
                 blocked, window kind, access level
  body version   int; above 300 the historical trend list is stored
  mapping        the coordinate mapping record (no type id)
  objects        the root group record (no type id): every object of the panel
  background     the brush record (no type id)
  animation set  int (ignored), text tab-out panel, int count, count animation records
  window-object lists: trend, alarm display, control, ActiveX, [historical trend when body version > 300]
                 each int n and n object indexes; an index counts the root group without the objects
                 that earlier indexes took out
  link list      int n, n entries: int object index, int m, m object indexes (nothing is taken out)

Animation records are written by animations.py.
"""

import os
import sys

import gen_project as gp
import objects as ob

import animations as anim

LIST_NAMES = ("trend", "alarm-display", "control", "activex", "historical-trend")
HEADER_FIELDS = ("version", "left", "top", "height", "width", "title_bar", "system_menu", "border",
                 "resizable", "option_a", "option_b", "startup")
HEADER_DEFAULTS = {"version": 1, "left": 0, "top": 0, "height": 440, "width": 600, "title_bar": 1,
                   "system_menu": 0, "border": 1, "resizable": 0, "option_a": 0, "option_b": 0, "startup": 0,
                   "blocked": 0, "kind": 0, "access": 0}
DEFAULT_TABLE_SIZE = 16


# ---- Model -----------------------------------------------------------------------------------------
def record(object_id, input_order=1000, name=None, touch=False, version=311):
    """An animation record (animations.py's model); `touch` switches the touch action on, which makes the
    object an input object."""
    rec = anim.record(object_id, version=version, input_order=input_order, name=name)
    if touch:
        anim.set_kind(rec, 18, "1")
    return rec


def record_takes_input(rec):
    return anim.takes_input(anim.expected_state(rec, "bin"))


def panel(name, objects, records=(), lists=None, links=(), body_version=301, tab_out="", mapping=None,
          background=None, **header):
    """lists: up to five lists of object indexes (trend, alarm display, control, ActiveX, historical
    trend); links: (object index, [indexes])."""
    h = dict(HEADER_DEFAULTS)
    h.update(header)
    h["name"] = name
    return {"header": h, "body_version": body_version, "objects": list(objects), "records": list(records),
            "lists": [list(x) for x in (lists or [])] + [[] for _ in range(5 - len(lists or []))],
            "links": [(i, list(m)) for i, m in links], "tab_out": tab_out,
            "mapping": mapping or ob.mapping(0, 1, (0, 0, 600, 440), (0, 0, 600, 440), 1, (100, 100)),
            "background": background or ob.brush(ob.color(192, 192, 192))}


# ---- Writer ----------------------------------------------------------------------------------------
def panel_items(p, platform_class=2):
    w = ob.Writer()
    h = p["header"]
    for field in HEADER_FIELDS:
        w.int(h[field])
    w.str(h["name"])
    w.int(h["blocked"])
    w.int(h["kind"])
    w.int(h["access"])
    w.int(p["body_version"])
    ob.WRITERS[ob.MAPPING](w, p["mapping"])
    root = ob.group(p["objects"])
    ob.WRITERS[root["type"]](w, root)
    ob.WRITERS[ob.BRUSH](w, p["background"])
    w.int(1)
    w.str(p["tab_out"])
    w.int(len(p["records"]))
    for r in p["records"]:
        anim.write_record(w, r)
    count = 5 if p["body_version"] > 300 else 4
    for k in range(count):
        w.int(len(p["lists"][k]))
        for index in p["lists"][k]:
            w.int(index)
    w.int(len(p["links"]))
    for index, linked in p["links"]:
        w.int(index)
        w.int(len(linked))
        for i in linked:
            w.int(i)
    return w.items


def encode(p, form):
    return ob.encode(panel_items(p), form)


# ---- Expected state --------------------------------------------------------------------------------
def header_after_read(h):
    h = dict(h)
    if h["option_a"] or h["option_b"]:
        h["system_menu"] = 1
    if h["system_menu"]:
        h["title_bar"] = 1
    return h


def expected_dump(p, platform_class=2):
    """What qzpaneldump prints for the panel."""
    h = header_after_read(p["header"])
    out = ["panel %s" % h["name"],
           "header left=%d top=%d height=%d width=%d title-bar=%d system-menu=%d border=%d resizable=%d "
           "option-a=%d option-b=%d startup=%d blocked=%d kind=%d access=%d" % (
               h["left"], h["top"], h["height"], h["width"], h["title_bar"], h["system_menu"], h["border"],
               h["resizable"], h["option_a"], h["option_b"], h["startup"], h["blocked"], h["kind"],
               h["access"]),
           "body-version %d" % p["body_version"]]
    root = list(p["objects"])
    lists = []
    count = 5 if p["body_version"] > 300 else 4
    for k in range(5):
        taken = []
        keep = k < count and not (k == 4 and platform_class in (0, 1))
        if keep:
            for index in p["lists"][k]:
                if 0 <= index < len(root):
                    taken.append(root.pop(index))
        lists.append(taken)
    out.append("objects %d" % len(root))
    for k, name in enumerate(LIST_NAMES):
        out.append("list %s count=%d ids=%s" % (name, len(lists[k]),
                                                ",".join(str(o.get("id", 0)) for o in lists[k])))
    out.append("links %d" % len(p["links"]))
    for index, linked in p["links"]:
        out.append("link index=%d linked=%s" % (index, ",".join(str(i) for i in linked)))
    out.append("tab-out \"%s\"" % p["tab_out"])
    out.append("animations %d" % len(p["records"]))
    max_id = max([r["object_id"] for r in p["records"]] + [0])
    size = max_id + 1 if max_id >= 1 else DEFAULT_TABLE_SIZE
    out.append("binding-table %d" % size)
    bound = {}
    touch = []
    for index, linked in p["links"]:
        if not (0 <= index < len(root)):
            continue
        obj = root[index]
        oid = obj.get("id", 0)
        rec = next((r for r in p["records"] if r["object_id"] == oid), None)
        if not (1 <= oid < size) or rec is None:
            continue
        n = len([i for i in linked if 0 <= i < len(root)])
        inp = record_takes_input(rec)
        bound[oid] = (1 if linked else 0, n if linked else 0, 1 if inp else 0)
        if inp:
            at = 0
            while at < len(touch) and touch[at][0] <= rec["input_order"]:
                at += 1
            touch.insert(at, (rec["input_order"], oid))
    for oid in sorted(bound):
        b, n, t = bound[oid]
        out.append("binding id=%d bound=%d linked=%d input=%d" % (oid, b, n, t))
    out.append("touch-order %s" % ",".join(str(oid) for _o, oid in touch))
    return "\n".join(out) + "\n"


# ---- Samples ---------------------------------------------------------------------------------------
def _box(left, oid):
    return ob.rectangle_ex(left, 10, left + 40, 50, object_id=oid, brush=ob.brush(ob.palette_color(2)))


def samples():
    s = {}
    s["empty"] = panel("Empty", [], body_version=300)
    s["basic"] = panel(
        "Pump", [_box(10, 1), _box(60, 2), _box(110, 3), ob.ellipse(160, 10, 200, 50, object_id=4)],
        records=[record(1, input_order=5, touch=True), record(2, touch=True, input_order=1),
                 record(4, name="lamp", version=300, touch=True, input_order=3), record(3, touch=True, input_order=5)],
        links=[(0, [1]), (1, []), (3, [0, 2]), (2, [])], tab_out="Valves", left=20, top=30, height=300, width=400,
        startup=1, kind=1, access=2)
    s["lists"] = panel(
        "Lists", [_box(0, 1), _box(50, 2), _box(100, 3), _box(150, 4), _box(200, 5), _box(250, 6)],
        records=[record(6)], lists=[[0, 0], [1], [], [0], [0]], links=[(0, [0])])
    s["v300"] = panel("Old", [_box(0, 1), _box(50, 2), _box(100, 3)], records=[record(3)],
                      lists=[[0], [], [], []], links=[(1, [0])], body_version=300)
    s["flags"] = panel("Flags", [], title_bar=0, option_a=1, border=0, resizable=1, kind=2, blocked=1)
    s["dropped"] = panel("Dropped", [_box(0, 1), _box(50, 0)], records=[record(1), record(7)],
                         lists=[[9]], links=[(5, [0]), (1, [0]), (0, [3, 0])])
    return s


def write_sample(out_dir, name, form, platform_class=2):
    p = samples()[name]
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, name + (".txt" if form == "txt" else ".bin"))
    with open(path, "wb") as f:
        f.write(encode(p, form))
    return path


def cmd_samples(out_dir):
    for name, p in samples().items():
        for form in ("txt", "bin"):
            write_sample(out_dir, name, form)
        with open(os.path.join(out_dir, name + ".dump"), "w") as f:
            f.write(expected_dump(p))
    return 0


COMMANDS = ("panel", "panel-samples", "panel-dump")


def add_commands(sub):
    names = sorted(samples())
    p = sub.add_parser("panel", help="one sample panel file: panel SAMPLE txt|bin OUT_DIR")
    p.add_argument("sample", choices=names)
    p.add_argument("form", choices=("txt", "bin"))
    p.add_argument("out_dir")
    p = sub.add_parser("panel-samples", help="every sample panel in both forms with its expected dump")
    p.add_argument("out_dir")
    p = sub.add_parser("panel-dump", help="the expected panel dump of a sample")
    p.add_argument("sample", choices=names)
    p.add_argument("--class", dest="platform_class", type=int, default=2)


def handles(command):
    return command in COMMANDS


def run(args):
    if args.command == "panel":
        print(write_sample(args.out_dir, args.sample, args.form))
        return 0
    if args.command == "panel-samples":
        return cmd_samples(args.out_dir)
    sys.stdout.write(expected_dump(samples()[args.sample], args.platform_class))
    return 0
