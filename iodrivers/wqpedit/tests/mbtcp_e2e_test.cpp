// The real qzControl scans two Modbus/TCP stations (pymodbus servers in a private network namespace)
// through the Ethernet I/O driver in its drivers folder; an IPC client (ipcq on the panel's local
// channel) reads the variables.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "control/controller/testing/qzcontrol_panel.h"
#include "ipc/tools/ipcq_output.h"
#include "platform/net/net.h"
#include "iodrivers/wqpedit/tests/modbus_stations_client.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"

namespace {

using namespace std::chrono_literals;

TEST(ModbusEndToEnd, QzControlScansTwoStationsAndGoesOnWhenOneDies) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  ASSERT_TRUE(qztest::enterPrivateNetwork(&why)) << why;
  mbtcp_fixture::Stations stations;
  ASSERT_EQ(stations.Cmd("start 127.0.0.2 server"), "ok");
  ASSERT_EQ(stations.Cmd("start 127.0.0.3 server"), "ok");
  ASSERT_EQ(stations.Cmd("set 127.0.0.2 hr 0x80 100"), "ok");
  ASSERT_EQ(stations.Cmd("set 127.0.0.3 hr 0x80 101"), "ok");

  qztest::QzControlPanel panel(qztest::QzControlPanel::Options{.drivers = {"wqpedit_VEZEV.so"}});
  ASSERT_TRUE(panel.PlaceRunFile(std::filesystem::path(QZ_MODBUS_PROJECTS_DIR) / "controller-two.run"));
  panel.PlaceStartUpMarker();
  panel.Start();
  auto read = [&]() -> std::map<std::string, std::string> {
    const qztest::ProgramRun run = panel.Ipcq(
        "local", {"read", "#ScanCount", "MIn", "NIn", "WQPDeviceHealthy[1]", "WQPDeviceHealthy[2]", "NOut"});
    if (run.code != 0) return {};
    return ipcq::ParseReadValues(run.out);
  };
  std::map<std::string, std::string> v;
  auto until = [&](auto condition) {
    return qztest::waitUntil(
        [&] {
          v = read();
          return v.count("MIn") != 0 && condition();
        },
        30s);
  };
  ASSERT_TRUE(until([&] { return v["MIn"] == "100" && v["NIn"] == "101" && v["WQPDeviceHealthy[2]"] == "1"; }))
      << panel.Log();
  EXPECT_EQ(stations.Cmd("get 127.0.0.3 hr 0x180 1"), "321");
  // Station 2 dies: its status shows it, station 1's variables keep following its registers.
  ASSERT_EQ(stations.Cmd("stop 127.0.0.3"), "ok");
  ASSERT_EQ(stations.Cmd("set 127.0.0.2 hr 0x80 200"), "ok");
  EXPECT_TRUE(until([&] { return v["MIn"] == "200" && v["WQPDeviceHealthy[2]"] == "0"; })) << panel.Log();
  ASSERT_EQ(stations.Cmd("set 127.0.0.2 hr 0x80 300"), "ok");
  EXPECT_TRUE(until([&] { return v["MIn"] == "300" && v["WQPDeviceHealthy[1]"] == "1"; }));
  EXPECT_EQ(v["NIn"], "101");
  EXPECT_EQ(panel.Stop(), 0);
}

}  // namespace
