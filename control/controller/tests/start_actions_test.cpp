// Starting the logic solver of a loaded program: the run file read again, the initial values, the
// warm/cold status bit, the drivers, the scan watchdog.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "control/base/clock.h"
#include "control/controller/tests/program_fixture.h"
#include "control/variables/system_variables.h"
#include "platform/testing/test_support.h"

namespace control::testing {
namespace {

const char kProject[] = R"({"variables": [
  {"name": "#WatchdogTime", "init": 0},
  {"name": "Speed", "type": "DInt", "init": 1500, "retentive": true},
  {"name": "Plain", "type": "DInt", "init": 7}
  ]})";

// The project with this initial #WatchdogTime.
std::string WithWatchdogTime(int32_t ms) {
  std::string project = kProject;
  return project.replace(project.find("\"init\": 0"), 9, "\"init\": " + std::to_string(ms));
}

// The run file's faults that the start finds (edits of the project's run file).
const std::vector<std::string> kVersion4 = {"--set", "header.version=4"};
const std::vector<std::string> kNoVariableSection = {"--drop-section", "2"};

void LoadReady(ProgramFixture& f, const std::string& project = kProject) {
  ASSERT_TRUE(f.WriteDescription(project)) << f.Generator();
  f.StartApp();
  ASSERT_EQ(f.PassUntil(StateId::kReady, 3), StateId::kReady) << f.LogText();
}

TEST(StartActionsTest, ARunFileGoneOrUnreadableSinceTheLoadEndsInLoadErrorNotAFault) {
  struct Case {
    const char* name;
    std::vector<std::string> edit;  // empty: the run file is deleted
  };
  for (const Case& k :
       {Case{"deleted", {}}, Case{"version 4", kVersion4}, Case{"no variable section", kNoVariableSection}}) {
    SCOPED_TRACE(k.name);
    ProgramFixture f;
    LoadReady(f);
    if (k.edit.empty()) {
      std::filesystem::remove(f.RunFile());
    } else {
      ASSERT_TRUE(f.Edit(f.DescriptionFile(kProject).string(), k.edit)) << f.Generator();
    }
    f.Command(ControllerCommand::kStart, 1);
    EXPECT_EQ(f.PassUntil(StateId::kLoadError, 3), StateId::kLoadError) << f.LogText();
    EXPECT_TRUE(f.LogHas("[102] Error locating file: " + f.RunFile().string() +
                         ".  Software may not be properly installed."))
        << f.LogText();
    EXPECT_NE(f.DInt("#FaultCode"), 9);
    EXPECT_EQ(f.Ctl().SolverActive(), 0u);
    EXPECT_EQ(f.Io().startCalls, 0);
    // The loaded program stays; a Reset reads the file again.
    EXPECT_NE(f.Find("Speed"), nullptr);
  }
}

TEST(StartActionsTest, TheStartGivesInitialValuesAndTheWarmBitFollowsTheStartMode) {
  ProgramFixture f;
  LoadReady(f);
  for (int32_t mode : {1, 0, 1}) {
    SCOPED_TRACE(mode);
    f.SetDInt("Plain", 99);
    f.SetDInt("Speed", 2000 + mode);
    f.Command(ControllerCommand::kStart, mode);
    ASSERT_EQ(f.PassUntil(StateId::kRunning, 4), StateId::kRunning) << f.LogText();
    EXPECT_EQ(f.DInt("Plain"), 7);
    EXPECT_EQ(f.DInt("Speed"), 2000 + mode) << "retentive variables keep their values";
    EXPECT_EQ((f.Status() & 0x20000u) != 0, mode != 0);
    EXPECT_EQ(f.Io().lastInitializeArgument, mode);
    EXPECT_EQ(f.Ctl().SolverActive(), 1u);
    EXPECT_TRUE(f.LogHas("Starting logic program solver."));
    f.Command(ControllerCommand::kStop, 0);
    ASSERT_EQ(f.PassUntil(StateId::kStopped, 4), StateId::kStopped) << f.LogText();
  }
}

TEST(StartActionsTest, TheWatchdogRunsOnlyForAPositiveWatchdogTime) {
  for (int32_t ms : {0, -5, 1000}) {
    SCOPED_TRACE(ms);
    ProgramFixture f;
    // The start gives #WatchdogTime its initial value from the run file.
    LoadReady(f, WithWatchdogTime(ms));
    f.Command(ControllerCommand::kStart, 0);
    ASSERT_EQ(f.PassUntil(StateId::kFirstScan, 2), StateId::kFirstScan) << f.LogText();
    // The timer's own thread says that it runs once it has started.
    if (ms > 0) {
      EXPECT_TRUE(qztest::waitUntil([] { return PeriodicTimerRunning(); }, std::chrono::seconds(5)));
    } else {
      EXPECT_FALSE(PeriodicTimerRunning());
    }
    EXPECT_EQ(ScanWatchdogFlag().load(), 0u);
    if (ms > 0) {
      EXPECT_EQ(GetPeriodicTimerPeriodUs(), static_cast<uint32_t>(ms) * 1000u);
    }
    f.Command(ControllerCommand::kStop, 0);
    f.PassUntil(StateId::kStopped, 4);
    EXPECT_FALSE(PeriodicTimerRunning());
  }
}

TEST(StartActionsTest, DriversThatDoNotStartAreAMajorFault) {
  ProgramFixture f;
  LoadReady(f);
  f.Io().startResult = -1;
  f.Command(ControllerCommand::kStart, 0);
  EXPECT_EQ(f.PassUntil(StateId::kMajorFault, 2), StateId::kMajorFault) << f.LogText();
  EXPECT_EQ(f.DInt("#FaultCode"), 9);
  EXPECT_EQ(f.Ctl().SolverActive(), 1u) << "the solver was already active";
  EXPECT_FALSE(PeriodicTimerRunning());
}

// ---- The generator's runs of these tests (made at build time) -----------------------------------------------

QZ_GENERATOR_RUNS(StartActionRuns) {
  std::vector<GeneratorRun> runs = {DescriptionRun(kProject), EditRun("description", kVersion4, kProject),
                                    EditRun("description", kNoVariableSection, kProject)};
  for (int32_t ms : {0, -5, 1000}) runs.push_back(DescriptionRun(WithWatchdogTime(ms)));
  return runs;
}

}  // namespace
}  // namespace control::testing
