"""Writes the run files of the Ethernet I/O driver's tests with the run-file generator (tools/runfile):

  OUT/fixtures/<name>.run, OUT/fixtures/fixtures.json   the generator's group "ethernet"
  OUT/standby-<row>.run                                   the base project with the standby switches of a row
  OUT/base.run                                            the base project
  OUT/controller.run                                      the controller preset with the driver

The scans of these projects run the node's EGD exchange: the base project's node produces only (its output
slot, every 50 ms), so that it is healthy without a peer; the tests run it in a private network.

usage: write_projects.py GENERATOR_FOLDER OUT
"""
import os
import subprocess
import sys

generator, out = sys.argv[1], sys.argv[2]
sys.path.insert(0, generator)
import ethernet_io  # noqa: E402
import runfile  # noqa: E402

os.makedirs(out, exist_ok=True)
subprocess.run([sys.executable, "-B", os.path.join(generator, "gen_runfile.py"), "mutate", "--all",
                os.path.join(out, "fixtures"), "--group", "ethernet"], check=True, stdout=subprocess.DEVNULL)

# Rows: #StandbySetup, #StandbyActive, KOVEnableEthernetRedundancy (None: the program has no such variable).
STANDBY_ROWS = {
    "suppressed": (1, 0, 1),
    "no-redundancy-variable": (1, 0, None),
    "redundancy-off": (1, 0, 0),
    "active": (1, 1, 1),
    "no-standby": (0, 0, 1),
}
SCANNED_TREE = ethernet_io.base_tree()
SCANNED_TREE["nodes"][0]["slots"] = [s for s in SCANNED_TREE["nodes"][0]["slots"] if s["slotNumber"] == 2]
SCANNED_TREE["nodes"][0]["producedPeriod"] = 50

for row, (setup, active, redundancy) in STANDBY_ROWS.items():
    project = ethernet_io.base_project(tree=SCANNED_TREE, variables=[{"name": "#StandbySetup", "type": "DInt", "init": setup},
                                                  {"name": "#StandbyActive", "type": "DInt", "init": active}])
    variables = [v for v in project["variables"] if v["name"] != "KOVEnableEthernetRedundancy"]
    if redundancy is not None:
        variables.append({"name": "KOVEnableEthernetRedundancy", "type": "Bool", "init": redundancy})
    project["variables"] = variables
    with open(os.path.join(out, f"standby-{row}.run"), "wb") as f:
        f.write(runfile.build(project).to_bytes())
with open(os.path.join(out, "base.run"), "wb") as f:
    f.write(runfile.build(ethernet_io.base_project(SCANNED_TREE)).to_bytes())

# The controller preset (a counting ladder program) with the Ethernet I/O driver in place of the trace
# driver: qzControl loads and runs it.
import presets  # noqa: E402

controller = presets.controller()
controller["variables"] += [dict(v) for v in ethernet_io.BASE_VARIABLES]
controller["drivers"] = [ethernet_io.driver(SCANNED_TREE)]
with open(os.path.join(out, "controller.run"), "wb") as f:
    f.write(runfile.build(controller).to_bytes())
