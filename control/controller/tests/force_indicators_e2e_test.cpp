// The force indicators of the real qzControl as an IPC client reads them with ipcq: #ForceCount and the
// forces-enabled bit of #Status show the force table, and #EditCount and #OCLScan (the requests served)
// keep their counts, through starts, stops, a reset and a power-up that starts the program at once. The project is the run-file
// generator's "demo" preset: it forces Pump, Valves[2] and Valves[5] with forces enabled; the client
// forces the retentive Alarm.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "control/controller/testing/qzcontrol_panel.h"
#include "ipc/tools/ipcq_output.h"
#include "platform/testing/test_support.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRunningBit = 0x10000;
constexpr uint32_t kStoppingBit = 0x100000;
constexpr uint32_t kForcesEnabledBit = 0x40000;
constexpr int64_t kRunFileForces = 3;

// What a client reads of the controller's indicators.
struct Indicators {
  int64_t forceCount = -1;
  uint32_t status = 0;
  int64_t editCount = -1;
  int64_t platform = -1;
  int64_t scanCount = -1;
  int64_t requests = -1;  // #OCLScan
  bool Running() const { return (status & kRunningBit) != 0; }
  // Stopped for good (not still stopping, when commands other than a shut-down are ignored).
  bool Stands() const { return (status & (kRunningBit | kStoppingBit)) == 0; }
  bool ForcesBit() const { return (status & kForcesEnabledBit) != 0; }
};

// One read of the indicators through ipcq on the local channel; none when the read failed.
std::optional<Indicators> Read(const qztest::QzControlPanel& panel) {
  const qztest::ProgramRun run =
      panel.Ipcq("local", {"read", "#ForceCount", "#Status", "#EditCount", "#Platform", "#ScanCount", "#OCLScan"});
  if (run.code != 0) return std::nullopt;
  const std::map<std::string, std::string> v = ipcq::ParseReadValues(run.out);
  try {
    Indicators i;
    i.forceCount = std::stoll(v.at("#ForceCount"));
    i.status = static_cast<uint32_t>(std::stoll(v.at("#Status")));
    i.editCount = std::stoll(v.at("#EditCount"));
    i.platform = std::stoll(v.at("#Platform"));
    i.scanCount = std::stoll(v.at("#ScanCount"));
    i.requests = std::stoll(v.at("#OCLScan"));
    return i;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Reads until `condition` holds (30 s at most); the last reading.
std::optional<Indicators> ReadUntil(const qztest::QzControlPanel& panel,
                                    const std::function<bool(const Indicators&)>& condition) {
  std::optional<Indicators> last;
  qztest::waitUntil(
      [&] {
        last = Read(panel);
        return last.has_value() && condition(*last);
      },
      30s);
  return last;
}

// Writes #Command and waits until the controller runs (a few scans done) or stands. A write refused while the
// controller finishes a load (under load, right after the forces switch shows) is written again.
std::optional<Indicators> Command(const qztest::QzControlPanel& panel, int bits, bool running) {
  qztest::ProgramRun run;
  if (!qztest::waitUntil(
          [&] { return (run = panel.Ipcq("local", {"write", "#Command=" + std::to_string(bits)})).code == 0; }, 10s)) {
    std::fprintf(stderr, "#Command=%d not written: %s%s\n", bits, run.out.c_str(), run.err.c_str());
    return std::nullopt;
  }
  return ReadUntil(
      panel, [&](const Indicators& i) { return running ? i.Running() && i.scanCount >= 3 : i.Stands(); });
}

TEST(QzControlForceIndicatorsEndToEnd, ClientsReadTheForceTableThroughStartsAResetAndAPowerUp) {
  // The demo project (the generator's demo preset, as the build writes it for the demo project); nothing
  // listens on the host's addresses. A power-up: no start-up marker, so the controller waits in Ready
  // unless the retained state says that the program ran.
  qztest::QzControlPanel panel;
  ASSERT_TRUE(panel.PlaceRunFile(QZ_DEMO_RUN_FILE));
  panel.Start();
  // The program's variables are found once the load has finished (the system variables exist before).
  qztest::ProgramRun run;
  ASSERT_TRUE(qztest::waitUntil([&] { return (run = panel.Ipcq("local", {"read", "Pump"})).code == 0; }, 30s))
      << run.out << run.err << panel.Log();
  std::optional<Indicators> i = Read(panel);
  ASSERT_TRUE(i) << panel.Log();
  EXPECT_FALSE(i->Running()) << "a fresh panel waits in Ready";
  EXPECT_EQ(i->forceCount, kRunFileForces);
  EXPECT_TRUE(i->ForcesBit());

  // A client's force: counted, and a change of the upper half of #EditCount.
  ASSERT_EQ(panel.Ipcq("local", {"force", "Alarm", "on"}).code, 0);
  i = Read(panel);
  ASSERT_TRUE(i);
  EXPECT_EQ(i->forceCount, kRunFileForces + 1);
  const int64_t edits = i->editCount;
  EXPECT_NE(edits, 0);

  struct Step {
    const char* name;
    int command;  // #Command bits
    bool running;
  };
  for (const Step& step : {Step{"start from Ready", 2, true}, Step{"stop", 1, false},
                           Step{"start from Stopped", 2, true}}) {
    SCOPED_TRACE(step.name);
    const int64_t requestsBefore = i->requests;
    i = Command(panel, step.command, step.running);
    ASSERT_TRUE(i && i->Running() == step.running) << panel.Log();
    EXPECT_GT(i->requests, requestsBefore) << "#OCLScan counts on";
    EXPECT_EQ(i->forceCount, kRunFileForces + 1);
    EXPECT_TRUE(i->ForcesBit()) << std::hex << "#Status 0x" << i->status;
    EXPECT_EQ(i->editCount, edits) << "a start counts no change and forgets none";
    EXPECT_EQ(i->platform, 64);
  }

  // A reset reloads the program: the old table goes, the run file's forces come again, and the retained
  // values bring back the force of the retentive Alarm that the scans saved.
  const int64_t afterReload = kRunFileForces + 1;
  {
    SCOPED_TRACE("reset, then start");
    i = Command(panel, 1, false);
    ASSERT_TRUE(i) << panel.Log();
    ASSERT_EQ(panel.Ipcq("local", {"write", "#Command=4"}).code, 0);
    // Entering the loading state sets #Status and #ScanCount to 0; the finished load shows the forces
    // switch again.
    i = ReadUntil(panel, [](const Indicators& r) { return r.scanCount == 0 && r.ForcesBit(); });
    ASSERT_TRUE(i && i->scanCount == 0) << panel.Log();
    EXPECT_EQ(i->forceCount, afterReload);
    EXPECT_TRUE(i->ForcesBit()) << std::hex << "#Status 0x" << i->status;
    i = Command(panel, 2, true);
    ASSERT_TRUE(i && i->Running()) << panel.Log();
    EXPECT_EQ(i->forceCount, afterReload);
    EXPECT_TRUE(i->ForcesBit()) << std::hex << "#Status 0x" << i->status;
    EXPECT_EQ(i->platform, 64);
  }

  // The power fails while the program runs: the next power-up restores the forces switch and the
  // retained force, and starts at once.
  {
    SCOPED_TRACE("power-up");
    panel.Kill();
    panel.Start();
    i = ReadUntil(panel, [](const Indicators& r) { return r.Running() && r.scanCount >= 3; });
    ASSERT_TRUE(i && i->Running()) << panel.Log();
    EXPECT_EQ(i->forceCount, afterReload);
    EXPECT_TRUE(i->ForcesBit()) << std::hex << "#Status 0x" << i->status;
    EXPECT_EQ(i->platform, 64);
    const qztest::ProgramRun forced = panel.Ipcq("local", {"read", "Pump", "Valves[2]", "Valves[5]", "Alarm"});
    ASSERT_EQ(forced.code, 0) << forced.err;
    EXPECT_EQ(ipcq::ParseReadValues(forced.out), (std::map<std::string, std::string>{
                                          {"Pump", "1"}, {"Valves[2]", "0"}, {"Valves[5]", "1"}, {"Alarm", "1"}}));
  }
  EXPECT_EQ(panel.Stop(), 0);
}

}  // namespace
