// The run-mode store end to end: the real qzControl scans the generator's rms_old project, ipcq asks it
// for a run-mode store of the changed run file (rms_new) while a second ipcq watches the count, and the
// program goes on under the new logic; a run file without section 5 is refused while the old program
// runs on; a controller killed during run-mode stores leaves a retentive image that restores whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <cstdint>
#include <climits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control/controller/testing/qzcontrol_panel.h"
#include "ipc/tools/ipcq_output.h"
#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RmsEndToEnd : public ::testing::Test {
 protected:
  // The generator's project `preset` (rms_old, rms_new, rms_shrunk) into the project folder; `edits`
  // then change its run file (gen_runfile.py edit).
  ::testing::AssertionResult Write(const std::string& preset, const std::vector<std::string>& edits = {}) {
    const qztest::ProgramRun run =
        qztest::runProgram(QZ_PYTHON, {QZ_RUNFILE_GENERATOR, "preset", preset, panel.ProjectFolder().string()}, 60s);
    if (run.code != 0) return ::testing::AssertionFailure() << "generator: " << run.out << run.err;
    if (!edits.empty()) {
      const std::string file = (panel.ProjectFolder() / "qzControl.run").string();
      std::vector<std::string> args = {QZ_RUNFILE_GENERATOR, "edit", preset, file};
      args.insert(args.end(), edits.begin(), edits.end());
      const qztest::ProgramRun edit = qztest::runProgram(QZ_PYTHON, args, 60s);
      if (edit.code != 0) return ::testing::AssertionFailure() << "generator: " << edit.out << edit.err;
    }
    return ::testing::AssertionSuccess();
  }
  int64_t Number(const std::string& name) {
    const std::optional<std::string> text = panel.Read("local", name);
    return text ? std::stoll(*text) : INT64_MIN;
  }
  // Asks for a run-mode store: ipcq's status.
  int RunModeStore() {
    const qztest::ProgramRun run = panel.Ipcq("local", {"rms"});
    EXPECT_NE(run.out.find("run-mode store: status"), std::string::npos) << run.out << run.err;
    return run.code;
  }
  // Waits until the controller has carried out `n` run-mode stores in all (#EditCount's low half).
  bool WaitSwitches(int64_t n) {
    return qztest::waitUntil([&] { return (Number("#EditCount") & 0xFFFF) >= n; }, 20s);
  }
  // Count and #ScanCount read by one request, so that no scans pass between the two (a client started
  // for each would let a loaded machine's scans run on in between); false when the read fails.
  bool CountAndScans(int64_t* count, int64_t* scans) {
    const qztest::ProgramRun run = panel.Ipcq("local", {"read", "Count", "#ScanCount"});
    if (run.code != 0) return false;
    const std::map<std::string, std::string> v = ipcq::ParseReadValues(run.out);
    if (!v.count("Count") || !v.count("#ScanCount")) return false;
    *count = std::stoll(v.at("Count"));
    *scans = std::stoll(v.at("#ScanCount"));
    return true;
  }
  // Count's steps per scan over about half a second.
  double CountPerScan() {
    int64_t count0 = 0, scan0 = 0, count1 = 0, scan1 = 0;
    if (!CountAndScans(&count0, &scan0)) return 0.0;
    std::this_thread::sleep_for(500ms);
    if (!CountAndScans(&count1, &scan1)) return 0.0;
    return scan1 > scan0 ? static_cast<double>(count1 - count0) / static_cast<double>(scan1 - scan0) : 0.0;
  }
  void StartOld() {
    ASSERT_TRUE(Write("rms_old"));
    panel.PlaceStartUpMarker();
    panel.Start();
    ASSERT_TRUE(panel.WaitServing("local", "Count", 30s)) << panel.Log();
    ASSERT_TRUE(qztest::waitUntil([&] { return Number("#ScanCount") > 20; }, 20s)) << panel.Log();
  }

  qztest::QzControlPanel panel;
};

// The demo of the issue, tried as a user would: a counting ladder, a changed run file, ipcq rms, and
// ipcq watch shows the count going on under the new logic (+2 a scan instead of +1) without an error.
TEST_F(RmsEndToEnd, ARunModeStoreWhileScanningKeepsValuesAndRunsTheNewLogic) {
  StartOld();
  ASSERT_EQ(panel.Ipcq("local", {"write", "Total=777", "Label=running", "Hold.ET=123"}).code, 0);
  EXPECT_EQ(Number("Hold.PT"), 250);
  const double before = CountPerScan();
  EXPECT_NEAR(before, 1.0, 0.2);
  EXPECT_EQ(panel.Read("local", "KovVantorRestartProcessId").value_or("?"), "\"4711\"");

  // A client watches throughout.
  auto watch = std::async(std::launch::async, [this] {
    return panel.Ipcq("local", {"watch", "--period", "20", "--count", "150", "Count", "#ScanCount"});
  });
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(Write("rms_new"));
  EXPECT_EQ(RunModeStore(), 0);
  ASSERT_TRUE(WaitSwitches(1)) << panel.Log();

  EXPECT_EQ(Number("Grand"), 777) << panel.Log();
  EXPECT_FALSE(panel.Read("local", "Total").has_value());
  EXPECT_EQ(Number("Fresh"), 4242);
  EXPECT_EQ(Number("Hold.PT"), 900) << "the timer takes the new preset";
  EXPECT_EQ(Number("Hold.ET"), 123) << "and keeps its elapsed time";
  EXPECT_EQ(panel.Read("local", "FreshBool").value_or("?"), "1") << "a new Bool forced on";
  EXPECT_EQ(panel.Read("local", "Label").value_or("?"), "\"running\"");
  EXPECT_EQ(Number("#StandbySync"), 0);
  EXPECT_EQ(panel.Read("local", "KovVantorRestartProcessId").value_or("?"), "\"\"");
  EXPECT_NEAR(CountPerScan(), 2.0, 0.3);
  // The switch itself took no longer than one target scan (10 ms).
  EXPECT_LE(Number("KovRMSSwitchLogicTime"), 10);

  const qztest::ProgramRun watched = watch.get();
  EXPECT_EQ(watched.code, 0) << watched.err;
  EXPECT_EQ(watched.err, "");
  // The count went on through the switch: its watched values only grow.
  std::istringstream lines(watched.out);
  std::string line;
  int64_t last = -1;
  int seen = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("Count = ", 0) != 0) continue;
    const int64_t value = std::stoll(line.substr(8));
    EXPECT_GT(value, last) << line;
    last = value;
    ++seen;
  }
  EXPECT_GT(seen, 20) << watched.out;
  EXPECT_TRUE(panel.CleanLog());
  EXPECT_EQ(panel.Stop(), 0);
}

TEST_F(RmsEndToEnd, ARunFileWithoutSection5IsRefusedAndTheNextGoodOneIsTaken) {
  StartOld();
  ASSERT_TRUE(Write("rms_new", {"--drop-section", "5"}));
  EXPECT_EQ(RunModeStore(), 0);
  ASSERT_TRUE(qztest::waitUntil([&] { return (Number("#Status") & 0x8000) != 0; }, 20s)) << panel.Log();
  EXPECT_NE(panel.Log().find("Error performing Run Mode Store."), std::string::npos) << panel.Log();
  EXPECT_NEAR(CountPerScan(), 1.0, 0.2) << "the old program runs on";
  EXPECT_TRUE(panel.Read("local", "Total").has_value());

  ASSERT_TRUE(Write("rms_new"));
  EXPECT_EQ(RunModeStore(), 0);
  ASSERT_TRUE(WaitSwitches(1)) << panel.Log();
  EXPECT_EQ(Number("#Status") & 0x8000, 0);
  EXPECT_NEAR(CountPerScan(), 2.0, 0.3);
  EXPECT_EQ(panel.Stop(), 0);
}

// The power goes at some point of a run-mode store: the next start restores one whole program, the old
// one under its own file or the new one under its own.
TEST_F(RmsEndToEnd, AControllerKilledDuringRunModeStoresLeavesAnImageThatRestoresWhole) {
  int restoredNew = 0, restoredOld = 0;
  const int delaysMs[] = {0, 3, 6, 10, 20, 50};
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    StartOld();
    ASSERT_EQ(panel.Ipcq("local", {"write", "Total=777", "Label=running"}).code, 0);
    std::this_thread::sleep_for(100ms);  // a save with the values
    ASSERT_TRUE(Write("rms_new"));
    EXPECT_EQ(RunModeStore(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delaysMs[round]));
    panel.Kill();
    ASSERT_TRUE(panel.Wait(20s).has_value());

    // Power back with the new file on the panel (no start-up marker: the retained values are restored).
    panel.Start();
    ASSERT_TRUE(panel.WaitServing("local", "Count", 30s)) << panel.Log();
    if (Number("Grand") == 777) {
      EXPECT_EQ(panel.Read("local", "Label").value_or("?"), "\"running\"");
      ++restoredNew;
    } else {
      // The image is the old program's: it restores whole under the old file.
      ASSERT_EQ(panel.Stop(), 0);
      ASSERT_TRUE(Write("rms_old"));
      panel.Start();
      ASSERT_TRUE(panel.WaitServing("local", "Count", 30s)) << panel.Log();
      EXPECT_EQ(Number("Total"), 777) << panel.Log();
      EXPECT_EQ(panel.Read("local", "Label").value_or("?"), "\"running\"");
      ++restoredOld;
    }
    EXPECT_TRUE(panel.CleanLog());
    ASSERT_EQ(panel.Stop(), 0);
  }
  std::printf("restored the new program %d times, the old one %d times\n", restoredNew, restoredOld);
}

// A run-mode store of a run file that is not there is refused; nothing was switched.
TEST_F(RmsEndToEnd, ADeletedRunFileIsRefused) {
  StartOld();
  fs::remove(panel.ProjectFolder() / "qzControl.run");
  EXPECT_EQ(RunModeStore(), 0);
  EXPECT_TRUE(qztest::waitUntil([&] { return (Number("#Status") & 0x8000) != 0; }, 20s)) << panel.Log();
  EXPECT_EQ(Number("#EditCount") & 0xFFFF, 0);
  EXPECT_EQ(panel.Stop(), 0);
}

}  // namespace
