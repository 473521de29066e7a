"""The panel network's project files: Network.txt (the panel's own network settings) and the alias files
LocAlias.txt and RemAlias.txt (the other panels and the tags of theirs that the project uses).

Network.txt items: int version; string own node text; string second node text; string third node text;
int number 1; int number 2; int number 3; int networking switch; version >= 301: string local node name;
version >= 302: string alarm node name.

Alias file items (every integer 32-bit, every text a project-file string):
  int (ignored), int node count N, N nodes:
    int (ignored), string name, string text A, string text B, int value 1, int value 2,
    int (ignored), int tag count M, M tags:
      int (ignored), string tag name, int data type,
      int (ignored), int user count K, K users: int (ignored), string user name

Sub-commands:
  network-pair ROOT_A ROOT_B ADDRESS_A ADDRESS_B
                        two panels with App.txt's panel network on, below two panel roots (skeleton
                        projects): PANEL1 at ADDRESS_A, which uses the point Level of PLANT2, and PLANT2 at
                        ADDRESS_B, whose analog Level (value 10) has level alarms at -100, -50, 20 and 200
                        in its alarm group Tanks. PANEL1 opens at its start the panel Alarms with the alarm
                        display Remote of PLANT2's group (PLANT2.Tanks, in its own AlmGroup.txt). Each names
                        itself in Network.txt (version 302, not a client) and LocAlias.txt and the other
                        panel, with its address, in RemAlias.txt.
  alias-files OUT_DIR   network/txt300, txt301, txt302, bin302: Network.txt (.bin) of each version with
                        Network.dump (the settings a reader keeps; "(default)" for the default alarm node);
                        txt/LocAlias.txt and bin/LocAlias.bin (the sample nodes), and damaged files
                        (cut-in-node/, cut-in-user/, count-huge/, empty/), each with LocAlias.dump beside:
                        the nodes a reader keeps (only nodes read whole), sorted by name without regard to
                        case, one "node" line per node and one "  tag" line per tag.

The reader here is written from the item table above, not from the C++ reader.
"""

import os

import alarm_groups as ag
import gen_project as gp

COMMANDS = ("alias-files", "network-pair")
IGNORED = 300
# The skeleton's panel: its own node text and local node name, and its alarm node name.
OWN_NODE = "Panel7"
ALARM_NODE = "Line7"


def network_items(version=302, own="", second="", third="", value1=2, value2=2, value3=0, on=0,
                  local_node=".", alarm_node="NODE"):
    items = [("int", version), ("str", own), ("str", second), ("str", third),
             ("int", value1), ("int", value2), ("int", value3), ("int", on)]
    if version >= 301:
        items.append(("str", local_node))
    if version >= 302:
        items.append(("str", alarm_node))
    return items


def write_network(folder, form="txt", **fields):
    data = encode(network_items(**fields), form)
    path = os.path.join(folder, "Network.txt" if form == "txt" else "Network.bin")
    with open(path, "wb") as f:
        f.write(data)
    return path


def node(name, a="", b="", v1=0, v2=0, tags=()):
    """tags: (name, data type, [users])"""
    return {"name": name, "a": a, "b": b, "v1": v1, "v2": v2,
            "tags": [{"name": t[0], "type": t[1], "users": list(t[2])} for t in tags]}


def alias_items(nodes, count=None):
    items = [("int", IGNORED), ("int", len(nodes) if count is None else count)]
    for n in nodes:
        items += [("int", IGNORED), ("str", n["name"]), ("str", n["a"]), ("str", n["b"]),
                  ("int", n["v1"]), ("int", n["v2"]), ("int", IGNORED), ("int", len(n["tags"]))]
        for t in n["tags"]:
            items += [("int", IGNORED), ("str", t["name"]), ("int", t["type"]),
                      ("int", IGNORED), ("int", len(t["users"]))]
            for user in t["users"]:
                items += [("int", IGNORED), ("str", user)]
    return items


def encode(items, form):
    return gp.write_text_items(items) if form == "txt" else gp.write_binary_items(items)


def write_alias(folder, name, nodes, form="txt", count=None, cut=0):
    os.makedirs(folder, exist_ok=True)
    data = encode(alias_items(nodes, count), form)
    path = os.path.join(folder, name if form == "txt" else name[:-4] + ".bin")
    with open(path, "wb") as f:
        f.write(data[:len(data) - cut] if cut else data)
    return path


# ---- Sample sets ---------------------------------------------------------------------------------------
def sample_nodes():
    """Nodes out of order and in mixed case, texts with quotes, backslashes and code page 1252 letters, a
    tag with a sub-field suffix, tags and users out of order."""
    return [
        node("plant2", a="10.0.0.2", b="Halle \"2\"", v1=7, v2=-1,
             tags=[("Pump:HiLmt", 1, ["op2", "Op1"]), ("Level", 1, []), ("pump", 0, ["x\\y"])]),
        node("Boiler", a="10.0.0.3", b="K\u00e9ssel", v1=1, v2=2, tags=[("Temp", 1, ["a"])]),
        node(".", a="", b="local", tags=[("Own", 0, [])]),
    ]


def demo_sets(own_name):
    """LocAlias.txt: this panel (named as Network.txt names it) and the local node; RemAlias.txt: another
    panel with two tags."""
    local = [node(own_name, a="127.0.0.1", b="this panel", tags=[("Tank_Level", 1, ["DEMO"])]),
             node(".", b="local", tags=[])]
    remote = [node("PLANT2", a="127.0.0.2", b="other panel", v1=1, v2=1,
                   tags=[("Pump:HiLmt", 1, ["DEMO"]), ("Pump", 1, ["DEMO"]), ("Valve", 0, [])])]
    return local, remote


# ---- Reader --------------------------------------------------------------------------------------------
def read_alias(data, text_form):
    src = ag.TextSource(data) if text_form else ag.BinarySource(data)
    src.int()
    count = src.int()
    nodes = []
    for _ in range(count):
        if src.ended:
            break
        n = {"name": None}
        src.int()
        n["name"], n["a"], n["b"] = src.string(), src.string(), src.string()
        n["v1"], n["v2"] = src.int(), src.int()
        src.int()
        tags = []
        for _ in range(src.int()):
            if src.ended:
                break
            src.int()
            t = {"name": src.string(), "type": src.int()}
            src.int()
            users = []
            for _ in range(src.int()):
                if src.ended:
                    break
                src.int()
                users.append(src.string())
            t["users"] = sorted(users, key=ag.fold_key)
            tags.append(t)
        if src.ended:
            break  # the node in which the data ended is not kept
        n["tags"] = sorted(tags, key=lambda t: ag.fold_key(t["name"]))
        nodes.append(n)
    return sorted(nodes, key=lambda n: ag.fold_key(n["name"]))


def dump_alias(nodes):
    out = []
    for n in nodes:
        out.append("node %s a=%s b=%s v1=%d v2=%d" % (n["name"], n["a"], n["b"], n["v1"], n["v2"]))
        for t in n["tags"]:
            out.append("  tag %s type=%d users=%s" % (t["name"], t["type"], ",".join(t["users"])))
    return "".join(line + "\n" for line in out)


def dump_file(path):
    with open(path, "rb") as f:
        data = f.read()
    return dump_alias(read_alias(data, not path.lower().endswith(".bin")))


def write_alias_files(out_dir):
    nodes = sample_nodes()

    def emit(sub, form, count=None, cut=0, items=None):
        folder = os.path.join(out_dir, sub)
        path = write_alias(folder, "LocAlias.txt", items if items is not None else nodes, form, count, cut)
        with open(os.path.join(folder, "LocAlias.dump"), "w", encoding="utf-8", newline="\n") as f:
            f.write(dump_file(path))

    emit("txt", "txt")
    emit("bin", "bin")
    whole = len(encode(alias_items(nodes), "bin"))
    last_node = len(encode(alias_items(nodes[-1:]), "bin")) - 8
    emit("cut-in-node", "bin", cut=last_node // 2)
    # Cut inside the last user name of the first node's first tag: the first node and all after it go.
    first = alias_items(nodes[:1])
    first_user_end = len(encode(first[:2 + 8 + 5 + 2], "bin"))
    emit("cut-in-user", "bin", cut=whole - first_user_end + 2)
    emit("count-huge", "bin", count=1000000000)
    emit("empty", "txt", items=[])

    # Network.txt of every version, in both forms for the newest; each with the settings a reader keeps.
    fields = dict(own="Panel \"7\"", second="Second", third="Th\u00efrd\\", value1=11, value2=12, value3=13, on=1,
                  local_node="Local7", alarm_node="Alarm7")
    for version, form in ((300, "txt"), (301, "txt"), (302, "txt"), (302, "bin")):
        folder = os.path.join(out_dir, "network", "%s%d" % (form, version))
        os.makedirs(folder, exist_ok=True)
        write_network(folder, form, version=version, **fields)
        kept = dict(fields, version=version)
        if version < 301:
            kept["local_node"] = "."
        if version < 302:
            kept["alarm_node"] = None  # the default text
        with open(os.path.join(folder, "Network.dump"), "w", encoding="utf-8", newline="\n") as f:
            f.write(dump_network(kept))


def dump_network(kept):
    order = ("version", "own", "second", "third", "value1", "value2", "value3", "on", "local_node", "alarm_node")
    return "".join("%s=%s\n" % (key, "(default)" if kept[key] is None else kept[key]) for key in order)


# ---- Command line --------------------------------------------------------------------------------------
def add_commands(sub):
    p = sub.add_parser("alias-files", help="alias files in both forms and damaged, with their dumps")
    p.add_argument("out_dir")
    p = sub.add_parser("network-pair", help="two panels with the panel network on: ROOT_A ROOT_B ADDRESS_A ADDRESS_B")
    for name in ("root_a", "root_b", "address_a", "address_b"):
        p.add_argument(name)


# ---- Two panels on one network -------------------------------------------------------------------------
PAIR_A = "PANEL1"
PAIR_B = "PLANT2"
PAIR_LEVEL_LIMITS = (-100.0, -50.0, 20.0, 200.0)
PAIR_GROUP = "Tanks"
PAIR_DISPLAY = "Remote"


def pair_alarm_panel():
    """PANEL1's start-up panel: the alarm display of PLANT2's group, in alarm-state mode."""
    import objects as ob
    import panels as pn
    display = ob.alarm_display(10, 10, 590, 290, name=PAIR_DISPLAY, group=PAIR_B + "." + PAIR_GROUP, object_id=1)
    return pn.panel("Alarms", [display], lists=[[], [0]], left=0, top=0, width=600, height=300, title_bar=0,
                    border=1, kind=0, startup=1)


def write_pair(root_a, root_b, address_a, address_b):
    """The two projects; returns their host folders."""
    import panels as pn
    import skeleton
    import tags as tg
    folders = []
    level = tg.make_tag("Level", value=10.0, alarm_flags=0xF, level=PAIR_LEVEL_LIMITS, alarm_group=PAIR_GROUP)
    setpoint = tg.make_tag("Setpoint", value=1.0)
    panels = ((root_a, PAIR_A, address_a, PAIR_B, address_b, [setpoint], [("Level", 1, [PAIR_A])],
               PAIR_B + "." + PAIR_GROUP, pair_alarm_panel()),
              (root_b, PAIR_B, address_b, PAIR_A, address_a, [level], [], PAIR_GROUP, None))
    for root, own, own_address, other, other_address, own_tags, used, group, start_panel in panels:
        shown = [("Alarms.txt", "Alarms")] if start_panel else []
        folder = skeleton.write_skeleton(root, project_id="Network " + own, app_settings=["network=1"], panels=shown)
        ag.write_file(folder, [ag.group(group)], ag.FILE_VERSION, "txt")
        if start_panel:
            with open(os.path.join(folder, "Alarms.txt"), "wb") as f:
                f.write(pn.encode(start_panel, "txt"))
        tg.write_tags_file(folder, "txt", tg.file_items(300, 0, own_tags, form="txt"))
        write_network(folder, version=302, own=own, on=0, local_node=own, alarm_node=own)
        write_alias(folder, "LocAlias.txt", [node(own, a=own_address, b="this panel"), node(".", b="local")])
        write_alias(folder, "RemAlias.txt", [node(other, a=other_address, b="other panel", v1=1, v2=1, tags=used)])
        folders.append(folder)
    return folders


def handles(command):
    return command in COMMANDS


def run(args):
    if args.command == "network-pair":
        for folder in write_pair(args.root_a, args.root_b, args.address_a, args.address_b):
            print(folder)
        return 0
    write_alias_files(args.out_dir)
    print("Alias files in %s" % args.out_dir)
    return 0
