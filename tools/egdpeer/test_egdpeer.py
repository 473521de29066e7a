"""The peer's datagrams against the datagram table, byte by byte."""
import struct
import unittest

import egdpeer


class DatagramTable(unittest.TestCase):
    def test_fields_lie_at_their_offsets(self):
        d = egdpeer.build_datagram(0x1234, "10.1.0.2", 0x01020304, b"\xaa\xbb", version=1, signature=0x0105,
                                   status=1, when=1000.25)
        self.assertEqual(len(d), 34)
        self.assertEqual(d[0], 13)
        self.assertEqual(d[1], 1)
        self.assertEqual(d[2:4], b"\x34\x12")
        self.assertEqual(d[4:8], bytes([10, 1, 0, 2]))
        self.assertEqual(d[8:12], b"\x04\x03\x02\x01")
        self.assertEqual(struct.unpack_from("<I", d, 12)[0], 1000)
        self.assertEqual(struct.unpack_from("<I", d, 16)[0], 250_000_000)
        self.assertEqual(d[20:22], b"\x01\x00")
        self.assertEqual(d[22:24], b"\0\0")
        self.assertEqual(d[24:26], b"\x05\x01")
        self.assertEqual(d[26:32], bytes(6))
        self.assertEqual(d[32:], b"\xaa\xbb")
        parsed = egdpeer.parse_datagram(d)
        self.assertEqual((parsed["request"], parsed["producer"], parsed["exchange"], parsed["signature"]),
                         (0x1234, "10.1.0.2", 0x01020304, 0x0105))
        self.assertIsNone(egdpeer.parse_datagram(d[:31]))

    def test_request_ids_skip_zero(self):
        self.assertEqual(egdpeer.next_request_id(1), 2)
        self.assertEqual(egdpeer.next_request_id(65535), 1)


class Station(unittest.TestCase):
    def test_reports_one_fault_at_a_time_until_acknowledged(self):
        st = egdpeer.ModaraStation([[1, 2, 3, 5], [9, 0x14, 0x41, 0x46]], b"\x34\x12")
        self.assertEqual(st.payload(), bytes([0x81, 2, 3, 5, 0x34, 0x12]))
        self.assertFalse(st.control(0x00))
        self.assertTrue(st.control(0x01))  # acknowledged: the next fault, its fields cut to their bits
        self.assertEqual(st.status(), bytes([0x81, 0x04, 0x01, 0x06]))
        self.assertFalse(st.control(0x01))  # still on: no second acknowledgement
        self.assertTrue(st.control(0x00) is False and st.control(0x01))
        self.assertEqual(st.status(), bytes(4))
        self.assertEqual(st.acks, 2)
        self.assertFalse(st.control(0x00) or st.control(0x01))  # nothing shown: nothing acknowledged
        self.assertEqual(st.acks, 2)

    def test_bit_7_clears_every_fault(self):
        st = egdpeer.ModaraStation([[1, 2, 3, 5], [2, 4, 0, 6]])
        self.assertTrue(st.control(0x80))
        self.assertEqual((st.status(), st.clears, st.acks), (bytes(4), 1, 0))
        self.assertFalse(st.control(0x81))  # bit 7 still on and nothing to acknowledge
        self.assertEqual(st.clears, 1)


if __name__ == "__main__":
    unittest.main()
