// The real qzControl loads the Ethernet I/O driver ("wqpedit.dll" in the run file, wqpedit_VEZEV.so in
// its drivers folder) with a generated configuration, runs its program and serves the driver's status
// to an IPC client (ipcq on the panel's local channel).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "control/controller/testing/qzcontrol_panel.h"
#include "iodrivers/wqpedit/tests/in_private_network.h"
#include "ipc/tools/ipcq_output.h"
#include "platform/testing/test_support.h"

namespace {

using namespace std::chrono_literals;
constexpr uint32_t kRunningBit = 0x10000;

std::optional<std::map<std::string, std::string>> Read(const qztest::QzControlPanel& panel) {
  const qztest::ProgramRun run =
      panel.Ipcq("local", {"read", "#Status", "#ScanCount", "#IOStatus[1]", "#IOFault", "WQPDeviceHealthy[1]"});
  if (run.code != 0) return std::nullopt;
  return ipcq::ParseReadValues(run.out);
}

TEST(WqpeditEndToEnd, QzControlRunsTheDriverAndReportsItsStatus) {
  if (!wqptest::InPrivateNetwork()) return;
  qztest::QzControlPanel panel(qztest::QzControlPanel::Options{.drivers = {"wqpedit_VEZEV.so"}});
  ASSERT_TRUE(panel.PlaceRunFile(std::filesystem::path(QZ_WQPEDIT_PROJECTS_DIR) / "controller.run"));
  panel.PlaceStartUpMarker();
  panel.Start();
  std::map<std::string, std::string> values;
  const bool running = qztest::waitUntil(
      [&] {
        const auto read = Read(panel);
        if (!read || read->count("#Status") == 0 || read->count("#ScanCount") == 0) return false;
        values = *read;
        return (std::stoul(values["#Status"]) & kRunningBit) != 0 && std::stol(values["#ScanCount"]) > 5;
      },
      30s);
  ASSERT_TRUE(running) << panel.Log();
  EXPECT_EQ(values["#IOStatus[1]"], "0") << panel.Log();
  EXPECT_EQ(values["#IOFault"], "0");
  // The node's status variable follows the node (healthy) through the status program of each WriteIO.
  EXPECT_EQ(values["WQPDeviceHealthy[1]"], "1");
  EXPECT_EQ(panel.Stop(), 0);
  EXPECT_TRUE(panel.CleanLog());
}

}  // namespace
