// The real qzControl runs a generated project whose EGD node consumes a word from the Python EGD peer, a
// rung copies it to the word the node produces, and the value comes back to the peer; ipcq reads both
// variables in the controller. The controller runs in a private network, the peer in a second one joined
// to it by a veth pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "control/controller/testing/qzcontrol_panel.h"
#include "ipc/tools/ipcq_output.h"
#include "platform/net/net.h"
#include "platform/net/socket.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"

namespace {

using namespace std::chrono_literals;
constexpr uint32_t kRunningBit = 0x10000;

int EgdFail(int code, const std::string& what) {
  std::fprintf(stderr, "egd_e2e_test: %s\n", what.c_str());
  return code;
}

// One JSON command to the peer's control port, its reply (empty when none came).
std::string Ask(const std::string& json) {
  uint32_t address = 0;
  platform::ipv4FromText("10.1.0.2", &address);
  const platform::SocketHandle s = platform::openDatagramSocket();
  int error = 0;
  platform::sendDatagram(s, json.data(), json.size(), {address, 18300}, &error);
  platform::SocketSet read;
  read.add(s);
  std::string reply;
  if (platform::selectSockets(&read, nullptr, 2000000, &error) > 0) {
    char buffer[65536];
    const platform::ReceivedDatagram r = platform::receiveDatagram(s, buffer, sizeof buffer);
    if (r.bytes > 0) reply.assign(buffer, static_cast<size_t>(r.bytes));
  }
  platform::closeSocket(s);
  return reply;
}

// The number after "key": in a flat JSON text; negative when absent or null.
double Number(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\": ");
  if (at == std::string::npos) return -1;
  const std::string rest = json.substr(at + key.size() + 4);
  if (rest.rfind("null", 0) == 0) return -1;
  return std::stod(rest);
}

QZ_CHILD_ROLE(egd_controller) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) return EgdFail(10, error);
  qztest::Child peer;
  const std::string script = (qztest::sourceDir() / "tools" / "egdpeer" / "egdpeer.py").string();
  if (!qztest::startInPeerNamespace("eg", "10.1.0.1/24", "10.1.0.2/24", {"python3", "-B", script}, &peer, &error)) {
    return EgdFail(11, error);
  }
  if (!qztest::waitUntil([] { return !Ask(R"({"cmd": "ping"})").empty(); }, 10s)) return EgdFail(12, "no peer");
  Ask(R"({"cmd": "produce", "name": "p", "to": "10.1.0.1", "exchange": 1, "producer": "10.1.0.2", "period_ms": 20, "data": "2103", "source": "10.1.0.2"})");

  qztest::QzControlPanel panel(qztest::QzControlPanel::Options{.drivers = {"wqpedit_VEZEV.so"}});
  if (!panel.PlaceRunFile(std::filesystem::path(QZ_WQPEDIT_EGD_PROJECTS_DIR) / "egd-controller.run")) {
    return EgdFail(13, "run file");
  }
  panel.PlaceStartUpMarker();
  panel.Start();
  std::map<std::string, std::string> values;
  // ipcq reads one variable at a time, so a scan may fall between two of them: wait for all of them.
  const bool running = qztest::waitUntil(
      [&] {
        const qztest::ProgramRun run = panel.Ipcq("local", {"read", "#Status", "In1", "Out1", "WQPDeviceHealthy[1]"});
        if (run.code != 0) return false;
        values = ipcq::ParseReadValues(run.out);
        return values.count("#Status") != 0 && (std::stoul(values["#Status"]) & kRunningBit) != 0 &&
               values["In1"] == "801" && values["Out1"] == "801" && values["WQPDeviceHealthy[1]"] == "1";
      },
      30s);
  if (!running) return EgdFail(14, "In1 " + values["In1"] + " Out1 " + values["Out1"] + "\n" + panel.Log());

  // New values: each comes back in the produced exchange; the time from the peer's first datagram with
  // it to the first produced datagram with it, as a median over the values.
  std::vector<double> delays;
  for (int v = 1; v <= 7; ++v) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "%02x%02x", (1000 + v) & 0xFF, (1000 + v) >> 8);
    Ask(std::string(R"({"cmd": "set", "name": "p", "data": ")") + hex + "\"}");
    std::string report;
    const bool back = qztest::waitUntil(
        [&] {
          report = Ask(R"({"cmd": "received", "exchange": 2, "producer": "10.1.0.1"})");
          return report.find(std::string("\"data\": \"") + hex + "\"") != std::string::npos;
        },
        5s);
    if (!back) return EgdFail(16, std::string("value ") + hex + " did not come back: " + report);
    const double sent = Number(Ask(R"({"cmd": "producer", "name": "p"})"), "data_sent_at");
    const double seen = Number(report, std::string(hex));
    if (sent < 0 || seen < 0) return EgdFail(17, "times of " + std::string(hex) + ": " + report);
    delays.push_back(seen - sent);
  }
  std::sort(delays.begin(), delays.end());
  const double median = delays[delays.size() / 2];
  std::fprintf(stderr, "egd_e2e_test: median %.1f ms from the peer's send to the value's return\n", median * 1000);
  // Two periods of 20 ms, and a scan of the controller.
  if (median > 0.050) return EgdFail(18, "median " + std::to_string(median));
  const qztest::ProgramRun last = panel.Ipcq("local", {"read", "In1", "Out1"});
  values = ipcq::ParseReadValues(last.out);
  if (values["In1"] != "1007" || values["Out1"] != "1007") return EgdFail(19, last.out);
  Ask(R"({"cmd": "quit"})");
  peer.wait(5s);
  if (panel.Stop() != 0) return EgdFail(20, "stop\n" + panel.Log());
  if (!panel.CleanLog()) return EgdFail(21, panel.Log());
  return 0;
}

TEST(EgdEndToEnd, APeersValueComesBackThroughTheControllersRung) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::Child child = qztest::spawnRole("egd_controller");
  ASSERT_GT(child.pid(), 0);
  const auto code = child.wait(120s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << "see the child's report above";
}

}  // namespace
