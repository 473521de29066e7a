// The function-block demo end to end: the real qzControl on a scratch panel, its function-block folder
// the build's bin/cfb, runs the generated demo project (fb_demo_project.py: a PID loop on a first-order
// process in ladder arithmetic, SIN, SQO and ITOD). Driven as a user would: ipcq starts the program, writes
// a set point and watches PV settle on it and CV at the steady output a few counts above it while the
// sequencer steps. Without the libraries the same project must not run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control/controller/testing/qzcontrol_panel.h"
#include "functionblocks/common/testing/fb_testing.h"
#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t kRunningBit = 0x10000;

std::string RunFile() { return std::string(QZ_FB_DEMO_PROJECT) + "/qzControl.run"; }

bool IsRunning(const qztest::QzControlPanel& panel) {
  const auto status = panel.Read("local", "#Status");
  return status && (std::stoul(*status) & kRunningBit) != 0;
}

// "NAME = VALUE" lines of ipcq watch, in order.
std::vector<std::pair<std::string, long>> Reports(const std::string& out) {
  std::vector<std::pair<std::string, long>> reports;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    reports.emplace_back(line.substr(0, eq), std::strtol(line.c_str() + eq + 3, nullptr, 10));
  }
  return reports;
}

TEST(FbDemo, RunsAndTheLoopSettlesOnAWrittenSetPointWhileTheSequencerSteps) {
  qztest::QzControlPanel panel;
  // The libraries come from the build's own folder.
  fs::create_directory_symlink(cfbtest::CfbFolder(), panel.SoftwareFolder() / "cfb");
  ASSERT_TRUE(panel.PlaceRunFile(RunFile()));
  panel.Start();
  ASSERT_TRUE(panel.WaitServing("local", "CV", 30s)) << panel.Log();

  ASSERT_EQ(panel.Ipcq("local", {"write", "#Command=2"}).code, 0);
  ASSERT_TRUE(qztest::waitUntil([&] { return IsRunning(panel); }, 20s)) << "Running\n" << panel.Log();

  qztest::ProgramRun write = panel.Ipcq("local", {"write", "SP=600"});
  ASSERT_EQ(write.code, 0) << write.out << write.err;
  const qztest::ProgramRun watch =
      panel.Ipcq("local", {"watch", "--period", "200", "--count", "40", "CV", "PV", "StepOut", "Pos.CV"});
  ASSERT_EQ(watch.code, 0) << watch.out << watch.err;

  std::map<std::string, std::vector<long>> seen;
  for (const auto& [name, value] : Reports(watch.out)) seen[name].push_back(value);
  ASSERT_FALSE(seen["PV"].empty()) << watch.out;
  // PV rises from below and ends on the set point (the integer lag of the process stops it within 7 of
  // CV); CV ends steady just above it.
  EXPECT_LT(seen["PV"].front(), 590) << watch.out;
  const auto pv = panel.Read("local", "PV");
  const auto cv = panel.Read("local", "CV");
  ASSERT_TRUE(pv && cv);
  EXPECT_NEAR(std::stol(*pv), 600, 3) << watch.out;
  EXPECT_GE(std::stol(*cv), 600) << watch.out;
  EXPECT_LE(std::stol(*cv), 610) << watch.out;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(panel.Read("local", "CV"), cv) << "CV has settled";

  // The sequencer walks its steps 1, 2, 3, 4, 1, ... with StepOut 1, 2, 4, 8.
  const std::vector<long>& steps = seen["Pos.CV"];
  ASSERT_GE(steps.size(), 4u) << watch.out;
  for (size_t i = 1; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i], steps[i - 1] % 4 + 1) << watch.out;
  }
  // (The watch's first report is the value it found, 0 before the first step.)
  const std::vector<long>& outs = seen["StepOut"];
  for (size_t i = 1; i < outs.size(); ++i) EXPECT_TRUE(outs[i] == 1 || outs[i] == 2 || outs[i] == 4 || outs[i] == 8) << outs[i];
  // ITOD shows the step as lamps; SIN has moved the sine.
  const auto lamp = panel.Read("local", "Lamps[0]");
  const auto sine = panel.Read("local", "Sine");
  ASSERT_TRUE(lamp && sine);
  EXPECT_NE(*sine, "0");

  EXPECT_TRUE(IsRunning(panel));
  EXPECT_EQ(panel.Stop(), 0);
  EXPECT_TRUE(panel.CleanLog());
}

// The harness can fail: the same project without the libraries never runs, and the log names the library.
TEST(FbDemo, WithoutTheLibrariesTheProjectDoesNotRun) {
  qztest::QzControlPanel panel;
  ASSERT_TRUE(panel.PlaceRunFile(RunFile()));
  panel.Start();
  ASSERT_TRUE(panel.WaitServing("local", "#Status", 30s)) << panel.Log();
  panel.Ipcq("local", {"write", "#Command=2"});
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(IsRunning(panel)) << panel.Log();
  EXPECT_NE(panel.Log().find("PID.CFB"), std::string::npos) << panel.Log();
  panel.Stop();
  EXPECT_TRUE(panel.CleanLog());
}

}  // namespace
