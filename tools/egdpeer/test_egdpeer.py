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


if __name__ == "__main__":
    unittest.main()
