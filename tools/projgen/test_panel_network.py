"""Self-test of panel_network.py: both forms of an alias file read back to the same nodes, a node cut
anywhere is not kept, Network.txt's items follow its version, and the skeleton writes the files it names."""

import os
import tempfile
import unittest

import gen_project as gp
import panel_network as pn
import skeleton


class AliasFilesTest(unittest.TestCase):
    def test_both_forms_read_back_the_sample_nodes_sorted(self):
        nodes = pn.sample_nodes()
        for form in ("txt", "bin"):
            kept = pn.read_alias(pn.encode(pn.alias_items(nodes), form), form == "txt")
            self.assertEqual([n["name"] for n in kept], [".", "Boiler", "plant2"], form)
            plant = kept[2]
            self.assertEqual(plant["b"], 'Halle "2"')
            self.assertEqual([t["name"] for t in plant["tags"]], ["Level", "pump", "Pump:HiLmt"])
            self.assertEqual(plant["tags"][2]["users"], ["Op1", "op2"])
            self.assertEqual(kept[1]["b"], "K\u00e9ssel")

    def test_a_cut_anywhere_in_the_last_node_keeps_only_the_nodes_before_it(self):
        nodes = pn.sample_nodes()
        data = pn.encode(pn.alias_items(nodes), "bin")
        before = len(pn.encode(pn.alias_items(nodes[:2]), "bin"))
        for cut in range(1, len(data) - before + 1):
            kept = pn.read_alias(data[:len(data) - cut], False)
            self.assertEqual(len(kept), 2, cut)

    def test_network_items_follow_the_version(self):
        kinds = {v: [k for k, _ in pn.network_items(version=v)] for v in (300, 301, 302)}
        self.assertEqual(len(kinds[300]), 8)
        self.assertEqual(kinds[301], kinds[300] + ["str"])
        self.assertEqual(kinds[302], kinds[300] + ["str", "str"])

    def test_the_skeleton_writes_network_and_alias_files(self):
        with tempfile.TemporaryDirectory() as root:
            folder = skeleton.write_skeleton(root, network=(302, 1), aliases=True, app_settings=["network=1"])
            with open(os.path.join(folder, "Network.txt"), "rb") as f:
                text = f.read().decode(gp.CODEPAGE).split("\r\n")
            self.assertEqual(text[:2], ["302", '"%s"' % pn.OWN_NODE])
            self.assertEqual(text[7], "1")
            self.assertEqual(text[9], '"%s"' % pn.ALARM_NODE)
            names = [n["name"] for n in pn.read_alias(open(os.path.join(folder, "LocAlias.txt"), "rb").read(), True)]
            self.assertEqual(names, [".", pn.OWN_NODE.upper()])

    def test_the_pair_names_each_other_with_their_addresses(self):
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            folders = pn.write_pair(a, b, "10.1.0.1", "10.1.0.2")
            for folder, own, other, address, tags in ((folders[0], pn.PAIR_A, pn.PAIR_B, "10.1.0.2", ["Level"]),
                                                      (folders[1], pn.PAIR_B, pn.PAIR_A, "10.1.0.1", [])):
                with open(os.path.join(folder, "Network.txt"), "rb") as f:
                    text = f.read().decode(gp.CODEPAGE).split("\r\n")
                self.assertEqual(text[:2], ["302", '"%s"' % own])
                self.assertEqual(text[7], "0")  # not a client of another panel
                remote = pn.read_alias(open(os.path.join(folder, "RemAlias.txt"), "rb").read(), True)
                self.assertEqual([(n["name"], n["a"], [t["name"] for t in n["tags"]]) for n in remote],
                                 [(other, address, tags)])
                local = pn.read_alias(open(os.path.join(folder, "LocAlias.txt"), "rb").read(), True)
                self.assertEqual([n["name"] for n in local], [".", own])


if __name__ == "__main__":
    unittest.main()
