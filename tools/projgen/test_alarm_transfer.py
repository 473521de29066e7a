"""Self-test of alarm_transfer.py: the record layouts against the offsets of their tables, and the samples."""
import os
import struct
import tempfile
import unittest

import alarm_transfer as at


class AlarmTransferTest(unittest.TestCase):
    def test_transfer_fields_lie_at_their_offsets(self):
        data = at.encode_transfer(at.sample_transfer(type=5, level=3, bitNumber=31, tagId=0x01020304,
                                                     priority=-7, timeStamp=99, value=1.5, limit=2.5,
                                                     target=3.5, acknowledged=1, ackTime=77))
        self.assertEqual(len(data), 1848)
        self.assertEqual(data[0:11], b"Tank_Level\0")
        self.assertEqual(data[256:261], b"Tank\0")
        self.assertEqual(data[512:525], b"Demo Project\0")
        self.assertEqual(struct.unpack_from("<iiii", data, 768), (5, 3, 31, 0x01020304))
        self.assertEqual(data[784:788], "Hi".encode("utf-16-le"))
        self.assertEqual(data[784 + 22:784 + 26], "\u00e9\u20ac".encode("utf-16-le"))
        self.assertEqual(struct.unpack_from("<ii", data, 1296), (-7, 99))
        self.assertEqual(struct.unpack_from("<ddd", data, 1304), (1.5, 2.5, 3.5))
        self.assertEqual(data[1328:1344], "checked\0".encode("utf-16-le"))
        self.assertEqual(struct.unpack_from("<ii", data, 1840), (1, 77))
        self.assertEqual(at.decode_transfer(data)["comment"], "checked")

    def test_definition_fields_lie_at_their_offsets(self):
        d = {"alarmType": 0, "bit": 9999, "tagId": 3, "pointName": "A", "groupText": "G", "projectId": "P",
             "levels": [{"severity": 500, "word": "LOLOLO", "limit": 1.0}] * 4, "states": ["ALRM", "ACKNO", "", "EVENT"]}
        data = at.encode_definition(d)
        self.assertEqual(len(data), 864)
        self.assertEqual(struct.unpack_from("<HHI", data, 0), (0, 9999, 3))
        self.assertEqual(data[8:24], struct.pack("<H", 500) + b"LOLOL\0" + struct.pack("<d", 1.0))
        self.assertEqual(data[72:92], b"ALRM\0ACKNO\0\0\0\0\0EVENT")
        self.assertEqual(data[92:96], b"\0\0\0\0")
        self.assertEqual((data[96:98], data[352:354], data[608:610]), (b"A\0", b"G\0", b"P\0"))
        self.assertEqual(at.decode_definition(data)["levels"][0]["word"], "LOLOL")

    def test_samples_and_their_errors(self):
        with tempfile.TemporaryDirectory() as d:
            self.assertEqual(at.cmd_samples(d), 0)
            names = sorted(n for n in os.listdir(d) if n.endswith(".bin"))
            self.assertEqual(len(names), len(at.sample_cases()))
            for name, _fields, error in at.sample_cases():
                with open(os.path.join(d, name + ".bin"), "rb") as f:
                    data = f.read()
                try:
                    at.check_transfer(at.decode_transfer(data))
                    got = None
                except ValueError as e:
                    got = str(e).split()[0]
                self.assertEqual(got, error, name)

    def test_skeleton_asks_for_printing_only_with_the_printer_items(self):
        import alarm_files as af
        import skeleton

        def reading(**printer):
            with tempfile.TemporaryDirectory() as d:
                folder = skeleton.write_skeleton(d, alarm_settings=(303, 200, 7), **printer)
                with open(os.path.join(folder, "Alarm.txt"), "rb") as f:
                    tokens = f.read().decode("cp1252").split("\r\n")
            return af.settings_reading([("int", int(t)) for t in tokens if t])

        off = reading()
        self.assertEqual(off["print"], 0)
        on = reading(alarm_printer=skeleton.parse_printer("20,5:5:1,7:10:2"))
        self.assertEqual((on["print"], on["port"]), (1, 20))
        self.assertEqual((on["formats"][5], on["positions"][5]), (0x8005, 1))
        self.assertEqual((on["formats"][7], on["positions"][7]), (0x800A, 2))
        self.assertEqual([on["formats"][c] for c in (0, 1, 2, 3, 4, 6, 8, 9, 10, 11)], [0] * 10)
        for bad in ("x", "5,12:5:1", "5,1:5", "5,1:5000:1"):
            with self.assertRaises(ValueError):
                skeleton.parse_printer(bad)

    def test_dump_refuses_a_partial_record(self):
        with self.assertRaises(ValueError):
            at.dump_records(b"\0" * 1000, False)


if __name__ == "__main__":
    unittest.main()
