"""Driver.txt (and Device.txt): the driver list and the device table of a project folder.

Written from the files' format tables, not from the C++ readers. Sub-commands of gen_project.py:

  drivers txt|bin OUT_DIR [--driver NAME:ID[:INIT[:SETUP]]]...   the driver list (default: the control link)
  drivers-samples OUT_DIR                                        sample lists for the tests, both forms

Driver.txt layout: format version (int, read and not checked), entry count n (int), then n entries, each:
name (str), driver id (int), init string (str), setup sub-path (str). The text form quotes strings; the
binary form (Driver.bin) uses 32-bit little-endian integers and counted strings.
"""

import os

import gen_project as gp

DRIVER_LIST_VERSION = 100
# The control-link driver: id 303, loaded from Drivers\KDV00303*.*.
CONTROL_LINK = ("Ospry", 303, "", "")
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
        CONTROL_LINK,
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


COMMANDS = ("drivers", "drivers-samples", "device-table")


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


def handles(command):
    return command in COMMANDS


def run(args):
    if args.command == "device-table":
        print(write_device_table(args.out_dir, [parse_device(d) for d in args.device]))
        return 0
    if args.command == "drivers":
        entries = [parse_driver(d) for d in args.driver] or [CONTROL_LINK]
        print(write_driver_list(args.out_dir, args.form, entries))
    else:
        cmd_samples(args.out_dir)
    return 0
