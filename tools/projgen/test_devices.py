"""Self-test of devices.py: the sample project's devices follow the sample tags, and the value-road project
reads back as written."""

import os
import tempfile
import unittest

import devices
import gen_project as gp
import tags


def text_tokens(path):
    """The items of a text-form project file, strings unquoted."""
    import re
    data = open(path, "rb").read().decode(gp.CODEPAGE)
    return [m.group(1) if m.group(1) is not None else m.group(2)
            for m in re.finditer(r'"((?:\\.|[^"\\])*)"|([^\s]+)', data)]


class DeviceFilesTest(unittest.TestCase):
    def test_sample_devices_cover_every_device_tag_once(self):
        names = [d["name"] for d in devices.sample_devices()]
        self.assertEqual(len(names), len({n.lower() for n in names}))
        for tag in tags.sample_tags():
            if tag["kind"] in (2, 5):
                self.assertIn(tag["address"].split(",", 1)[0], names, tag["name"])
        self.assertTrue(all(d["driver"] == 303 for d in devices.sample_devices()))

    def test_devices_sample_writes_the_list_the_table_and_the_settings(self):
        with tempfile.TemporaryDirectory() as folder:
            driver, device, settings = devices.write_sample_devices(folder)
            t = text_tokens(driver)
            self.assertEqual(t[:6], ["100", "1", "Ospry", "303", "", "Drvdiag.ini"])
            t = text_tokens(device)
            self.assertEqual(t[0:2], ["302", str(len(devices.sample_devices()))])
            self.assertEqual(t[2:6], ["302", "303", "40001", "."])
            self.assertIn(b"[DDM00303]\r\n", open(settings, "rb").read())

    def test_value_road_project_has_a_device_tag_first_in_name_order(self):
        # The tag of index 0 is a device tag: its point id must still be one a driver takes.
        first = sorted(devices.value_road_tags(), key=lambda t: tags.fold_key(t["name"]))[0]
        self.assertEqual((first["name"], first["kind"]), ("Absent", 2))
        with tempfile.TemporaryDirectory() as folder:
            devices.write_value_road(folder, rate=50)
            self.assertEqual(sorted(os.listdir(folder)), ["Device.txt", "Driver.txt", "Drvdiag.ini", "Tags.txt"])
            t = text_tokens(os.path.join(folder, "Device.txt"))
            self.assertEqual(t[:6], ["302", "1", "302", "303", "PLC", "."])
            self.assertEqual(t[11], "50")


class OpcDeviceFilesTest(unittest.TestCase):
    def test_opc_devices_and_their_client_configuration_files(self):
        companion = devices.INTEGRATED_PROG_ID
        with tempfile.TemporaryDirectory() as folder:
            written = devices.write_opc_devices(folder, [
                devices.opc_device("Tank", devices.opc_address("Vendor.OPC.1", deadband=5), rate=250),
                devices.opc_device("Line", companion, second="Line1"),
                devices.opc_device("Held", devices.opc_address(companion, deadband=10), second="ignored"),
            ], [{"prog_id": "Vendor.OPC.1", "log_folder": "\\Logs", "log_file": "opc.log", "level": 132, "size": 4096},
                {"prog_id": "Vendor.OPC.1", "node": "plant7", "version": 101},
                {"prog_id": companion, "enabled": 0}])
            self.assertEqual([os.path.basename(p) for p in written],
                             ["Driver.txt", "Device.txt", "OPCClientConfigurationVendor.OPC.1.txt",
                              "OPCClientConfigurationplant7Vendor.OPC.1.txt",
                              "OPCClientConfiguration%s.txt" % companion])
            self.assertEqual(text_tokens(written[0])[:6], ["100", "1", "OPC", "410", "", ""])
            t = text_tokens(written[1])
            # Each record: version, driver, name, parameters, partner flag, partner driver, partner parameters,
            # conditional scan, scan tag, rate, option word; the second name only for the companion's ProgID.
            self.assertEqual(t[:2], ["302", "3"])
            self.assertEqual(t[2:13], ["302", "410", "Tank", "Vendor.OPC.1,5", "0", "0", "", "0", "", "250", "0"])
            self.assertEqual(t[13:25], ["302", "410", "Line", companion, "0", "0", "", "0", "", "500", "0", "Line1"])
            self.assertEqual(t[25:], ["302", "410", "Held", companion + ",10", "0", "0", "", "0", "", "500", "0"])
            self.assertEqual(text_tokens(written[2]), ["100", "1", "\\\\Logs", "opc.log", "132", "4096"])
            self.assertEqual(text_tokens(written[3])[:2], ["101", "1"])
            self.assertEqual(text_tokens(written[4]), ["100", "0"])

    def test_addresses(self):
        self.assertEqual(devices.opc_address("P"), "P")
        self.assertEqual(devices.opc_address("P", node="n", deadband=150, config_file="c.cfg"), "n\\P,150 -Fc.cfg")


if __name__ == "__main__":
    unittest.main()
