"""The other panels' tags of a project: the files of a panel on the panel network, and the table of tags
that the HMI holds once it has made the placeholders of the other panels' tags.

    remote_tags.py OUT_DIR

writes
  OUT_DIR/project/Network.txt   version 302, networking on, this panel "Panel7" (its local node name too)
  OUT_DIR/project/LocAlias.txt  this panel (named "PANEL7") and the local node ".", each with a tag
  OUT_DIR/project/RemAlias.txt  the other panels: PLANT2 (a tag with a sub-field suffix and the same tag
                                without it, in another case), "!North" (a name that sorts before the
                                system tags), Boiler (a tag the project holds already) and ".spare" (a name
                                beginning with '.')
  OUT_DIR/project/Tags.bin      record version 304: system tags, a tag named like another panel's tag and
                                plain tags
  OUT_DIR/network/NAME/Network.txt  the settings that choose how this panel registers its tags, each with
                                Registration.dump beside ("node=<name> takeover=<0|1>"): under the alarm
                                node name, taking its tags over, when networking is on and the second text
                                is not empty; otherwise under "." (on-second, on-no-second, off-second,
                                v301-on-second: the alarm node of text 20216, "PANEL")
  OUT_DIR/Placeholders.dump     the table after the placeholders were made, in table order, one line per
                                tag: "<id> <name> kind=<kind> type=<data type> status=<status> group=<alarm
                                group>"

The placeholders are worked out here from the rules of the alias files, not from the C++ code: for every
node whose name neither begins with '.' nor is this panel's (without regard to case), for each of its tags
in the node's order, "NODE.tag" cut at the first ':' after the node; a name the table holds already (without
regard to case) adds nothing; a placeholder is a remote tag (kind 4) of data type 0 with status 3 in the
group "RootAlarmGroup". The table is sorted by name without regard to case; a tag's id is its index.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import alarm_groups as ag  # noqa: E402
import panel_network as pn  # noqa: E402
import tags as tg  # noqa: E402

OWN = "Panel7"
KIND_REMOTE = 4
STATUS_REMOTE_WAITING = 3
ROOT_GROUP = "RootAlarmGroup"


def local_nodes():
    return [pn.node(OWN.upper(), a="127.0.0.1", b="this panel", tags=[("Tank_Level", 1, ["HMI"])]),
            pn.node(".", b="local", tags=[("Own", 0, [])])]


def remote_nodes():
    return [
        pn.node("PLANT2", a="10.0.0.2", b="other panel", v1=1, v2=1,
                tags=[("Pump:HiLmt", 1, ["HMI"]), ("pump", 1, []), ("Valve", 0, []), ("Speed:5", 1, [])]),
        pn.node("!North", a="10.0.0.4", tags=[("Temp", 1, [])]),
        pn.node("Boiler", a="10.0.0.3", tags=[("Temp", 1, []), ("Flame", 0, [])]),
        pn.node(".spare", tags=[("Unused", 1, [])]),
    ]


def project_tags():
    return [
        tg.make_tag("#AlarmPrinting", data_type=0),
        tg.make_tag("#SystemError", data_type=2, text_length=80),
        tg.make_tag("#EventTag", data_type=2, text_length=80),
        tg.make_tag("Boiler.Temp", value=21.5, alarm_group="Boilers"),
        tg.make_tag("Level", value=4.0),
        tg.make_tag("Tank_Level", value=2.0),
        tg.make_tag("Message", data_type=2, text_length=20, text="hello"),
    ]


def placeholder_table(tags, nodes, own):
    """The tags after the placeholders: dicts of name, kind, type, status, group, in table order."""
    table = [{"name": t["name"], "kind": t["kind"], "type": t["data_type"], "status": 0,
              "group": t["alarm_group"]} for t in tags]
    held = {ag.fold_key(t["name"]).__repr__() for t in table}
    # The directory holds the nodes sorted by name (without regard to case), each node's tags likewise.
    for node in sorted(nodes, key=lambda n: ag.fold_key(n["name"])):
        name = node["name"]
        if name.startswith(".") or ag.fold_key(name) == ag.fold_key(own):
            continue
        for tag in sorted(node["tags"], key=lambda t: ag.fold_key(t["name"])):
            full = name + "." + tag["name"]
            colon = full.find(":", len(name) + 1)
            if colon >= 0:
                full = full[:colon]
            key = ag.fold_key(full).__repr__()
            if key in held:
                continue
            held.add(key)
            table.append({"name": full, "kind": KIND_REMOTE, "type": 0, "status": STATUS_REMOTE_WAITING,
                          "group": ROOT_GROUP})
    return sorted(table, key=lambda t: ag.fold_key(t["name"]))


def dump_table(table):
    return "".join("%d %s kind=%d type=%d status=%d group=%s\n" % (i, t["name"], t["kind"], t["type"], t["status"],
                                                                   t["group"]) for i, t in enumerate(table))


# (name, version, networking switch, second text, alarm node)
NETWORK_CASES = (("on-second", 302, 1, "Hub", "Line7"), ("on-no-second", 302, 1, "", "Line7"),
                 ("off-second", 302, 0, "Hub", "Line7"), ("v301-on-second", 301, 1, "Hub", None))
DEFAULT_ALARM_NODE = "PANEL"


def write_network_cases(out_dir):
    for name, version, on, second, alarm in NETWORK_CASES:
        folder = os.path.join(out_dir, "network", name)
        os.makedirs(folder, exist_ok=True)
        pn.write_network(folder, version=version, own=OWN, second=second, on=on, local_node=OWN,
                         alarm_node=alarm or "")
        take = on != 0 and second != ""
        node = (alarm if alarm is not None else DEFAULT_ALARM_NODE) if take else "."
        with open(os.path.join(folder, "Registration.dump"), "w", encoding="utf-8", newline="\n") as f:
            f.write("node=%s takeover=%d\n" % (node, 1 if take else 0))


def write(out_dir):
    write_network_cases(out_dir)
    folder = os.path.join(out_dir, "project")
    os.makedirs(folder, exist_ok=True)
    pn.write_network(folder, version=302, own=OWN, on=1, local_node=OWN, alarm_node="Line7")
    pn.write_alias(folder, "LocAlias.txt", local_nodes())
    pn.write_alias(folder, "RemAlias.txt", remote_nodes())
    tags = project_tags()
    tg.write_tags_file(folder, "bin", tg.file_items(304, 0, tags, form="bin"))
    table = placeholder_table(tags, local_nodes() + remote_nodes(), OWN)
    with open(os.path.join(out_dir, "Placeholders.dump"), "w", encoding="utf-8", newline="\n") as f:
        f.write(dump_table(table))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir", metavar="OUT_DIR")
    out_dir = parser.parse_args().out_dir
    write(out_dir)
    print("Remote tag project in %s" % out_dir)
