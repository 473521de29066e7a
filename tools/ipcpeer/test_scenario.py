"""Self-test of the scenario runner's channels: a relay that answers, one that fails, one that never
answers (the time-out must end the wait), one that finds its server only after a while, and TCP against the fake server of this folder."""

from __future__ import annotations

import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import messages as M  # noqa: E402
import scenario  # noqa: E402

# A relay that answers every request line with the fake server's reply envelope.
ANSWERING = """
import sys
sys.path.insert(0, %r)
import fake_server
for line in sys.stdin:
    print(fake_server.envelope_reply(bytes.fromhex(line.strip())).hex(), flush=True)
""" % HERE
FAILING = "import sys\nfor line in sys.stdin:\n    print('error', flush=True)\n"
SILENT = "import sys, time\nfor line in sys.stdin:\n    time.sleep(30)\n"


# A relay that finds no server for its first `late` starts (it ends at once, as ipcq's does when it cannot
# connect), counting its starts in a file, and then answers as ANSWERING does, `answers` requests at most.
LATE = """
import os, sys
sys.path.insert(0, %r)
import fake_server
starts, late, answers = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(starts, "a") as f:
    f.write("start\\n")
if sum(1 for _ in open(starts)) <= late:
    sys.exit(1)
for n, line in enumerate(sys.stdin):
    if n == answers:
        sys.exit(1)
    print(fake_server.envelope_reply(bytes.fromhex(line.strip())).hex(), flush=True)
""" % HERE


def relay(code: str, timeout: float = 5.0, *args: str, retry: float = 10.0) -> scenario.RelayChannel:
    return scenario.RelayChannel([sys.executable, "-c", code, *args], timeout, retry)


class RelayChannelTest(unittest.TestCase):
    def test_requests_and_replies_travel_as_hex_lines(self) -> None:
        ch = relay(ANSWERING)
        try:
            peer = scenario.Peer(ch)
            for _ in range(3):
                self.assertEqual(peer.status({"code": M.NO_OPERATION}), 0)
            replies = peer.call([{"code": M.NO_OPERATION}, {"code": M.CHECK_CONTROLLER_READY}])
            self.assertEqual([r["status"] for r in replies], [0, 14])
        finally:
            ch.close()

    def test_a_failed_transport_is_an_error(self) -> None:
        ch = relay(FAILING)
        try:
            with self.assertRaises(scenario.ChannelError):
                scenario.Peer(ch).status({"code": M.NO_OPERATION})
        finally:
            ch.close()

    def test_a_relay_that_never_answers_times_out(self) -> None:
        ch = relay(SILENT, timeout=0.5)
        started = time.monotonic()
        try:
            with self.assertRaises(scenario.ChannelError):
                scenario.Peer(ch).status({"code": M.NO_OPERATION})
        finally:
            ch.proc.kill()
            ch.close()
        self.assertLess(time.monotonic() - started, 10)

    def test_a_relay_that_finds_no_server_is_started_again_within_its_retry(self) -> None:
        # (late starts, answers, retry seconds, requests that succeed, starts expected)
        cases = [
            (3, 100, 10.0, 3, 4),  # the server comes: every request is answered by the fourth relay
            (1000, 100, 1.0, 0, None),  # it never comes: an error once the retry is over
            (0, 1, 10.0, 1, 1),  # a relay that ended after it had answered is not started again
        ]
        for late, answers, retry, succeed, starts in cases:
            with self.subTest(late=late, answers=answers), tempfile.TemporaryDirectory() as tmp:
                count = os.path.join(tmp, "starts")
                ch = relay(LATE, 5.0, count, str(late), str(answers), retry=retry)
                started = time.monotonic()
                try:
                    peer = scenario.Peer(ch)
                    for _ in range(succeed):
                        self.assertEqual(peer.status({"code": M.NO_OPERATION}), 0)
                    if succeed < 3:
                        with self.assertRaises(scenario.ChannelError):
                            peer.status({"code": M.NO_OPERATION})
                finally:
                    ch.close()
                self.assertLess(time.monotonic() - started, retry + 5)
                with open(count) as f:
                    made = sum(1 for _ in f)
                if starts is not None:
                    self.assertEqual(made, starts)
                else:
                    self.assertGreater(made, 1)

    def test_a_failed_check_ends_the_scenario_with_exit_1(self) -> None:
        code = scenario.main(["everything", "--ready-timeout", "0.5", "--relay", sys.executable, "-c", ANSWERING])
        self.assertEqual(code, 1, "the fake server knows no controller: the first wait must fail")


class TcpChannelTest(unittest.TestCase):
    def test_no_operation_over_tcp(self) -> None:
        with tempfile.TemporaryDirectory() as tmp:
            port_file = os.path.join(tmp, "port")
            server = subprocess.Popen([sys.executable, os.path.join(HERE, "fake_server.py"), "--port", "0",
                                       "--port-file", port_file, "--connections", "1"])
            try:
                deadline = time.monotonic() + 20
                while not (os.path.exists(port_file) and open(port_file).read().strip()):
                    self.assertLess(time.monotonic(), deadline, "the fake server did not start")
                    time.sleep(0.02)
                ch = scenario.TcpChannel("127.0.0.1", int(open(port_file).read()))
                try:
                    self.assertEqual(scenario.Peer(ch).status({"code": M.NO_OPERATION}), 0)
                finally:
                    ch.close()
                server.wait(20)
            finally:
                if server.poll() is None:
                    server.kill()
                    server.wait()


if __name__ == "__main__":
    unittest.main()
