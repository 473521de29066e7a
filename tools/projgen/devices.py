"""Driver.txt (and Device.txt): the driver list and the device table of a project folder.

Written from the files' format tables, not from the C++ readers. Sub-commands of gen_project.py:

  drivers txt|bin OUT_DIR [--driver NAME:ID[:INIT[:SETUP]]]...   the driver list (default: the control link)
  drivers-samples OUT_DIR                                        sample lists for the tests, both forms
  device-table OUT_DIR --device NAME:DRIVER[:PARAMS[:RATE]]...   Device.txt
  devices-sample PROJECT_DIR                                     Driver.txt and Device.txt that serve the
                                                                 device tags of the sample tag set
  value-road PROJECT_DIR [--rate MS] [--device-params TEXT]      the tags, Driver.txt and Device.txt of a
                                                                 project whose device PLC is a controller
                                                                 reached over the control link
  devices-demo PROJECT_DIR [--rate MS]                           (the demo panel only) the tags, Driver.txt
                                                                 and Device.txt of the demo HMI project,
                                                                 whose device tags read the demo controller
  opc-devices PROJECT_DIR --opc-device NAME ADDRESS...           Driver.txt (the integrated OPC driver) and
              [--second NAME SECOND]                             Device.txt of OPC devices (a device's
              [--client-log NODE PROGID FOLDER FILE LEVEL SIZE]  second name), and the OPC client
              [--client-version NODE PROGID VERSION]             configuration files (NODE "-": none)

Driver.txt layout: format version (int, read and not checked), entry count n (int), then n entries, each:
name (str), driver id (int), init string (str), setup sub-path (str). The text form quotes strings; the
binary form (Driver.bin) uses 32-bit little-endian integers and counted strings.
"""

import os

import gen_project as gp

DRIVER_LIST_VERSION = 100
# The control-link driver: id 303, loaded from Drivers\KDV00303*.*; its set-up reads the driver
# diagnostics settings file named by the setup sub-path (relative to the project folder).
CONTROL_LINK = ("Ospry", 303, "", "Drvdiag.ini")
DRIVER_SETTINGS_FILE = "Drvdiag.ini"


def write_driver_settings(folder, driver_ids=(303,)):
    """The driver diagnostics settings file of the project: one section per driver, logging off."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, DRIVER_SETTINGS_FILE)
    with open(path, "wb") as f:
        for driver_id in driver_ids:
            f.write(("[DDM%05d]\r\nInit Log Enabled=False\r\nInit Log Filter=0\r\nRuntime Log Enabled=False\r\n"
                     "Runtime Log Filter=0\r\n" % driver_id).encode("ascii"))
    return path
# The integrated OPC driver (built in, no file).
INTEGRATED_OPC = ("OPC", 410, "", "")


def driver_list_items(entries, version=DRIVER_LIST_VERSION, count=None):
    """entries: (name, id, init string, setup sub-path). `count` overrides the entry count (faults)."""
    items = [("int", version), ("int", len(entries) if count is None else count)]
    for name, driver_id, init, setup in entries:
        items += [("str", name), ("int", driver_id), ("str", init), ("str", setup)]
    return items


def write_driver_list(folder, form, entries, version=DRIVER_LIST_VERSION, count=None):
    """Writes Driver.txt (form "txt") or Driver.bin (form "bin") into folder; returns the path."""
    os.makedirs(folder, exist_ok=True)
    items = driver_list_items(entries, version, count)
    if form == "txt":
        path, data = os.path.join(folder, "Driver.txt"), gp.write_text_items(items)
    else:
        path, data = os.path.join(folder, "Driver.bin"), gp.write_binary_items(items)
    with open(path, "wb") as f:
        f.write(data)
    return path


def sample_driver_entries():
    """Entries that show the look-up rules: a repeated id (first name, last init and setup), an unused
    driver, quotes and backslashes in texts, a text outside ASCII."""
    return [
        ("Ospry", 303, "", ""),
        ("Modbus \"TCP\"", 7, "init 7", "Setup\\Modbus"),
        ("Second 7", 7, "init 7 last", "Setup\\Last7"),
        ("Caf\u00e9", 12, "x=1;y=2", ""),
    ]


# ---- Device.txt: the device table

DEVICE_FILE_VERSION = 302
DEVICE_RECORD_VERSION = 302
INTEGRATED_PROG_ID = "ZXIP.CorvanaVantorIntegratedOPCDriver.V5"


def device_items(devices, version=DEVICE_FILE_VERSION, count=None):
    """devices: dicts with name, driver, params and optionally record_version, partner_driver,
    partner_params (a partner when partner_driver is given), cond_scan, scan_tag, rate, option, second.
    The option word is written when the record version is above 300; the second name when it is above 301,
    the parameters are the integrated driver's ProgID (any case) and the conditional-scan word is 0."""
    items = [("int", version), ("int", len(devices) if count is None else count)]
    for d in devices:
        rv = d.get("record_version", DEVICE_RECORD_VERSION)
        has_partner = d.get("partner_driver") is not None
        items += [("int", rv), ("int", d["driver"]), ("str", d["name"]), ("str", d.get("params", "")),
                  ("int", 1 if has_partner else 0), ("int", d.get("partner_driver") or 0),
                  ("str", d.get("partner_params", "")), ("int", d.get("cond_scan", 0)),
                  ("str", d.get("scan_tag", "")), ("int", d.get("rate", 500))]
        if rv > 300:
            items.append(("int", d.get("option", 0)))
        if rv > 301 and d.get("params", "").lower() == INTEGRATED_PROG_ID.lower() and d.get("cond_scan", 0) == 0:
            items.append(("str", d.get("second", "")))
    return items


def write_device_table(folder, devices, version=DEVICE_FILE_VERSION, count=None):
    """Writes Device.txt (text form) into folder; returns the path."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "Device.txt")
    with open(path, "wb") as f:
        f.write(gp.write_text_items(device_items(devices, version, count)))
    return path


def parse_device(text):
    """NAME:DRIVER[:PARAMS[:RATE]]"""
    parts = text.split(":", 3)
    if len(parts) < 2:
        raise SystemExit("--device wants NAME:DRIVER[:PARAMS[:RATE]], got %r" % text)
    d = {"name": parts[0], "driver": int(parts[1])}
    if len(parts) > 2:
        d["params"] = parts[2]
    if len(parts) > 3:
        d["rate"] = int(parts[3])
    return d


def parse_driver(text):
    parts = text.split(":")
    if len(parts) < 2:
        raise SystemExit("--driver wants NAME:ID[:INIT[:SETUP]], got %r" % text)
    parts += [""] * (4 - len(parts))
    return (parts[0], int(parts[1]), parts[2], parts[3])


def cmd_samples(out_dir):
    for form in ("txt", "bin"):
        write_driver_list(os.path.join(out_dir, form), form, sample_driver_entries())
    write_driver_list(os.path.join(out_dir, "empty"), "txt", [])
    write_driver_list(os.path.join(out_dir, "short"), "txt", sample_driver_entries()[:1], count=3)
    print("Driver lists in %s" % out_dir)


# ---- Projects whose device tags have their devices

DEVICE_KINDS = (2, 5)  # the device kind, and the whole-number kind that reads as a device tag


def device_texts(tags):
    """The device names that the device tags name: each tag's address up to its first comma, in order of
    first appearance."""
    names = []
    for tag in tags:
        if tag["kind"] in DEVICE_KINDS:
            name = tag["address"].split(",", 1)[0]
            if name.lower() not in (n.lower() for n in names):
                names.append(name)
    return names


def sample_devices(params=".", rate=500):
    """One control-link device per device text of the sample tag set (tags.sample_tags)."""
    import tags as tag_module
    return [{"name": name, "driver": CONTROL_LINK[1], "params": params, "rate": rate}
            for name in device_texts(tag_module.sample_tags())]


def write_sample_devices(folder):
    """Driver.txt (the control link), Device.txt and the driver settings file for the sample tag set; returns
    the three paths."""
    return (write_driver_list(folder, "txt", [CONTROL_LINK]), write_device_table(folder, sample_devices()),
            write_driver_settings(folder))


# The value road: a controller's variables on HMI tags over the control link. The controller's ladder
# (tools/runfile) counts in Count, copies Setpoint to Copy and Seq to SeqEcho; the HMI shows all four.
VALUE_ROAD_DEVICE = "PLC"


def value_road_tags(device=VALUE_ROAD_DEVICE):
    import tags as tag_module
    make = tag_module.make_tag
    # The first tag in name order (the database keeps its tags sorted) is a device tag: "Absent", index 0.
    return [
        make("Local_Value", data_type=1, value=5.0),
        make("Count", data_type=3, kind=2, address=device + ",Count"),
        make("Setpoint", data_type=3, kind=2, address=device + ",Setpoint"),
        make("Copy", data_type=3, kind=2, address=device + ",Copy"),
        make("Seq", data_type=3, kind=2, address=device + ",Seq"),
        make("SeqEcho", data_type=3, kind=2, address=device + ",SeqEcho"),
        make("Absent", data_type=3, kind=2, address=device + ",NoSuchVariable"),  # the controller lacks it
    ]


def write_value_road(folder, rate=100, params="."):
    """Tags.txt, Driver.txt, the driver settings file and Device.txt of the value-road project into folder (the skeleton's project
    folder; its Tags.txt is replaced). Returns the folder."""
    import tags as tag_module
    for stale in ("Tags.bin", "Tags.txt"):
        if os.path.exists(os.path.join(folder, stale)):
            os.remove(os.path.join(folder, stale))
    tag_list = value_road_tags()
    tag_module.write_tags_file(folder, "txt", tag_module.file_items(304, 0, tag_list, form="txt"))
    write_driver_list(folder, "txt", [CONTROL_LINK])
    write_driver_settings(folder)
    write_device_table(folder, [{"name": VALUE_ROAD_DEVICE, "driver": CONTROL_LINK[1], "params": params,
                                 "rate": rate}])
    return folder


# ---- The demo panel only (tools/projgen/CMakeLists.txt, target demo_hmi_project): the sample tag set with
# its device tags pointed at variables of the demo controller (tools/runfile preset "demo") on device PLC,
# which the control link reaches on the local channel, and a few device tags of its own.
DEMO_DEVICE = "PLC"
# Sample device tag -> the demo controller's variable of a fitting type; a sample device tag without one
# (None) is left out of the demo.
DEMO_ADDRESSES = {
    "Analog_Scaled": "Speed",        # DInt 1500, shown through the tag's scaling 0..4095 -> 0..100
    "Analog_Integer": "Offset",      # DInt -42
    "Digital_Device": "Pump",        # Bool
    "Text_Device": "Message",        # String of at most 32
    "KovVantorRestartProcessId": "KovVantorRestartProcessId",
    "KovVantorRestartWatchdog": "KovVantorRestartWatchdog",
}


def demo_tags(device=DEMO_DEVICE):
    """The demo HMI project's tags: the sample set, its device tags re-pointed (DEMO_ADDRESSES), and device
    tags named after the controller's variables (ScanCount counts the controller's scans)."""
    import tags as tag_module
    make = tag_module.make_tag
    result = []
    for tag in tag_module.sample_tags():
        if tag["kind"] in DEVICE_KINDS:
            variable = DEMO_ADDRESSES[tag["name"]]
            if variable is None:
                continue
            tag["address"] = device + "," + variable
        result.append(tag)
    result += [
        make("ScanCount", data_type=3, kind=2, address=device + ",#ScanCount",
             description="the controller's scan counter"),
        make("Speed", data_type=3, kind=2, address=device + ",Speed", description="the controller's Speed"),
        make("Ratio", kind=2, address=device + ",Ratio", description="the controller's Ratio"),
        make("Run", data_type=0, kind=2, address=device + ",Run", description="the controller's Run"),
        make("Level_3", data_type=3, kind=2, address=device + ",Levels[2]",
             description="the controller's Levels[2]"),
    ]
    return result


def write_demo(folder, rate=200):
    """Tags.txt (record version 304), Driver.txt, the driver settings file and Device.txt of the demo HMI
    project into folder (the skeleton's project folder). Returns the folder."""
    import tags as tag_module
    for stale in ("Tags.bin", "Tags.txt"):
        if os.path.exists(os.path.join(folder, stale)):
            os.remove(os.path.join(folder, stale))
    tag_module.write_tags_file(folder, "txt", tag_module.file_items(304, 0, demo_tags(), form="txt"))
    write_driver_list(folder, "txt", [CONTROL_LINK])
    write_driver_settings(folder)
    write_device_table(folder, [{"name": DEMO_DEVICE, "driver": CONTROL_LINK[1], "params": ".", "rate": rate}])
    return folder


# ---- OPC devices: devices of the integrated OPC driver (id 410), whose parameters are the server address
# "[node\]ProgID[,deadband][ -Ffile]", and the client configuration file of each server, which sets up the
# server connection's log: format version (100), logging enabled (0 ends the file), log folder, log file
# name, level threshold (low 8 bits), size limit in bytes.
OPC_DRIVER_ID = INTEGRATED_OPC[1]
CLIENT_CONFIGURATION_VERSION = 100


def opc_address(prog_id, node=None, deadband=None, config_file=None):
    text = (node + "\\" if node else "") + prog_id
    if deadband is not None:
        text += ",%d" % deadband
    if config_file:
        text += " -F" + config_file
    return text


def opc_device(name, address, rate=500, cond_scan=0, option=0, second=None):
    """A device of the integrated OPC driver. The second name is written only where the device file holds one
    (parameters that are the companion server's ProgID, conditional scan 0)."""
    d = {"name": name, "driver": OPC_DRIVER_ID, "params": address, "rate": rate, "cond_scan": cond_scan,
         "option": option}
    if second is not None:
        d["second"] = second
    return d


def client_configuration_name(prog_id, node=None):
    """The file name of a server's client configuration: node and ProgID run together."""
    return "OPCClientConfiguration%s%s.txt" % (node or "", prog_id)


def client_configuration_items(log_folder="", log_file="", level=0, size=0, enabled=1,
                               version=CLIENT_CONFIGURATION_VERSION):
    items = [("int", version), ("int", enabled)]
    if enabled:
        items += [("str", log_folder), ("str", log_file), ("int", level), ("int", size)]
    return items


def write_client_configuration(folder, prog_id, node=None, **fields):
    """Writes one client configuration file (text form) into folder; returns the path."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, client_configuration_name(prog_id, node))
    with open(path, "wb") as f:
        f.write(gp.write_text_items(client_configuration_items(**fields)))
    return path


def write_opc_devices(folder, devices, configurations=()):
    """Driver.txt (the integrated OPC driver), Device.txt of `devices` (opc_device dicts) and the client
    configuration files (dicts of prog_id, node and the fields of client_configuration_items) into folder;
    returns the paths written."""
    paths = [write_driver_list(folder, "txt", [INTEGRATED_OPC]), write_device_table(folder, devices)]
    for c in configurations:
        c = dict(c)
        paths.append(write_client_configuration(folder, c.pop("prog_id"), c.pop("node", None), **c))
    return paths


COMMANDS = ("drivers", "drivers-samples", "device-table", "devices-sample", "value-road", "devices-demo",
            "opc-devices")


def add_commands(sub):
    p = sub.add_parser("drivers", help="one driver list: drivers txt|bin OUT_DIR [--driver NAME:ID[:INIT[:SETUP]]]")
    p.add_argument("form", choices=["txt", "bin"])
    p.add_argument("out_dir")
    p.add_argument("--driver", action="append", default=[], help="an entry (repeatable); default the control link")
    p = sub.add_parser("device-table", help="Device.txt: device-table OUT_DIR --device NAME:DRIVER[:PARAMS[:RATE]]")
    p.add_argument("out_dir")
    p.add_argument("--device", action="append", default=[], help="a device (repeatable)")
    p = sub.add_parser("drivers-samples", help="sample driver lists for the tests")
    p.add_argument("out_dir")
    p = sub.add_parser("devices-sample", help="Driver.txt and Device.txt for the sample tag set")
    p.add_argument("out_dir")
    p = sub.add_parser("value-road", help="tags, Driver.txt and Device.txt of the value-road project")
    p.add_argument("out_dir")
    p.add_argument("--rate", type=int, default=100, help="the device's scan rate in ms (default %(default)s)")
    p.add_argument("--device-params", default=".", help="the device's parameters (default: the local channel)")
    p = sub.add_parser("devices-demo", help="tags, Driver.txt and Device.txt of the demo HMI project")
    p.add_argument("out_dir")
    p.add_argument("--rate", type=int, default=200, help="the device's scan rate in ms (default %(default)s)")


    p = sub.add_parser("opc-devices", help="Driver.txt, Device.txt and client configuration files of OPC devices")
    p.add_argument("out_dir")
    p.add_argument("--opc-device", nargs=2, action="append", default=[], metavar=("NAME", "ADDRESS"),
                   help="a device of the integrated OPC driver (repeatable)")
    p.add_argument("--second", nargs=2, action="append", default=[], metavar=("NAME", "SECOND"),
                   help="the second name of a device (written where the device file holds one)")
    p.add_argument("--rate", type=int, default=500, help="the devices' update rate in ms (default %(default)s)")
    p.add_argument("--client-log", nargs=6, action="append", default=[],
                   metavar=("NODE", "PROGID", "FOLDER", "FILE", "LEVEL", "SIZE"),
                   help="a client configuration file that switches the server's log on (NODE -: none)")
    p.add_argument("--client-version", nargs=3, action="append", default=[], metavar=("NODE", "PROGID", "VERSION"),
                   help="a client configuration file of another format version (its log stays off)")


def handles(command):
    return command in COMMANDS


def run(args):
    if args.command == "device-table":
        print(write_device_table(args.out_dir, [parse_device(d) for d in args.device]))
        return 0
    if args.command == "devices-sample":
        for path in write_sample_devices(args.out_dir):
            print(path)
        return 0
    if args.command == "value-road":
        print(write_value_road(args.out_dir, args.rate, args.device_params))
        return 0
    if args.command == "devices-demo":
        print(write_demo(args.out_dir, args.rate))
        return 0
    if args.command == "opc-devices":
        node = lambda text: None if text == "-" else text
        configurations = [{"node": node(n), "prog_id": p, "log_folder": f, "log_file": n2, "level": int(l),
                           "size": int(z)} for n, p, f, n2, l, z in args.client_log]
        configurations += [{"node": node(n), "prog_id": p, "version": int(v), "log_folder": "\\Logs",
                            "log_file": "opc.log", "level": 255, "size": 4096} for n, p, v in args.client_version]
        seconds = dict(args.second)
        devices = [opc_device(name, address, args.rate, second=seconds.get(name)) for name, address in args.opc_device]
        for path in write_opc_devices(args.out_dir, devices, configurations):
            print(path)
        return 0
    if args.command == "drivers":
        entries = [parse_driver(d) for d in args.driver] or [CONTROL_LINK]
        print(write_driver_list(args.out_dir, args.form, entries))
    else:
        cmd_samples(args.out_dir)
    return 0
