// The application object: the one instance that the runtime reaches, the
// heaps it publishes while it lives, what it answers the variable database,
// and the loading of a generated run file by the runtime's own actions.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "control/base/heap_registry.h"
#include "control/controller/basic_actions.h"
#include "control/controller/control_app.h"
#include "control/variables/status_word.h"
#include "control/variables/system_variables.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/thread/thread.h"

namespace control {
namespace {

// Points the first run file of the runtime's actions at a file that does not
// exist, so that the storage card's is the one found.
void NoProgramRunFile(Controller& c, const qztest::TempPanel& panel) {
  auto* actions = dynamic_cast<BasicControllerActions*>(&c.Actions());
  ASSERT_NE(actions, nullptr);
  actions->SetProgramRunFile(platform::fromUtf8((panel.root() / "no-such-folder" / "qzControl.run").string()));
}

TEST(ControlAppTest, OneApplicationIsReachedAndItsHeapsArePublishedWhileItLives) {
  EXPECT_EQ(GetControlApp(), nullptr);
  {
    ControlApp app;
    EXPECT_EQ(GetControlApp(), &app);
    EXPECT_NE(GetVariablePoolHeap(0), nullptr);
    EXPECT_EQ(GetVariablePoolHeap(0), GetVariablePoolHeap(1)) << "one heap serves both variable pools";
    EXPECT_NE(GetMediumCodeHeap(), nullptr);
    EXPECT_NE(GetLargeCodeHeap(), nullptr);
    EXPECT_NE(GetBuildArena(), nullptr);
    EXPECT_NE(GetBuildArena()->Allocate(16), nullptr);
    EXPECT_NE(GetStringAllocator(), nullptr);
    EXPECT_EQ(&ProcessEventLog(), &app.GetEventLog());
    EXPECT_EQ(&app.GetVariableDatabase().Host(), static_cast<DatabaseHost*>(&app));
    EXPECT_EQ(app.GetPlatformId(), 64u);
    EXPECT_EQ(app.GetSystemVariableTable().RowCount(), 59);
  }
  EXPECT_EQ(GetControlApp(), nullptr);
  EXPECT_EQ(GetVariablePoolHeap(0), nullptr);
  EXPECT_EQ(GetMediumCodeHeap(), nullptr);
  EXPECT_EQ(GetBuildArena(), nullptr);
  EXPECT_NE(&ProcessEventLog(), nullptr);
}

TEST(ControlAppTest, TheRunModeStoreFlagHidesVariablesFromLookUps) {
  ControlApp app;
  VariableDatabase& db = app.GetVariableDatabase();
  db.CreateSystemVariables();
  EXPECT_NE(FindUserVariable(VarType::kDInt, u"#Status", -1), nullptr);
  app.SetRmsSwitchActive(1);
  EXPECT_EQ(FindUserVariable(VarType::kDInt, u"#Status", -1), nullptr);
  EXPECT_EQ(db.FindByName(u"#ScanCount"), nullptr);
  app.SetRmsSwitchActive(0);
  EXPECT_NE(db.FindByName(u"#ScanCount"), nullptr);
}

TEST(ControlAppTest, ShutdownClearsTheVariablesAndTheHeapsCanBeUsedAgain) {
  ControlApp app;
  VariableDatabase& db = app.GetVariableDatabase();
  db.CreateSystemVariables();
  EXPECT_GT(db.GetCount(), 0);
  app.ShutdownApp();
  EXPECT_EQ(db.GetCount(), 0);
  db.CreateSystemVariables();
  EXPECT_NE(db.FindByName(u"#Status"), nullptr);
}

// The runtime's own actions load the variable section of a generated run
// file found beside the program's folder or on the storage card.
TEST(ControlAppTest, TheRuntimeLoadsTheStorageCardRunFileAndWaitsReady) {
  qztest::TempPanel panel;
  const std::filesystem::path folder = panel.root() / "Storage Card HPC" / "qzControl" / "Project";
  std::filesystem::create_directories(folder);
  // The generator's demo preset, as the build writes it for the demo project.
  std::error_code error;
  std::filesystem::copy_file(QZ_DEMO_RUN_FILE, folder / "qzControl.run", error);
  ASSERT_FALSE(error) << QZ_DEMO_RUN_FILE << ": " << error.message();

  ControlApp app;
  Controller& c = app.GetController();
  NoProgramRunFile(c, panel);
  c.Begin();
  EXPECT_EQ(c.CurrentStateId(), StateId::kInitial);
  ASSERT_TRUE(c.RunPass());
  EXPECT_EQ(c.CurrentStateId(), StateId::kLoading);
  ASSERT_TRUE(c.RunPass());
  EXPECT_EQ(c.CurrentStateId(), StateId::kReady) << std::string(app.GetEventLog().Text().begin(),
                                                                app.GetEventLog().Text().end());
  EXPECT_EQ(app.GetProjectName(), std::u16string(BasicControllerActions::kStorageCardRunFile));
  EXPECT_GT(app.GetVariableDatabase().GetCount(), 25);
  EXPECT_EQ(c.GetSystemDInt(SystemRow::kPlatform), 64);
  EXPECT_NE(app.GetEventLog().Text().find(u"Logic program loaded."), std::u16string::npos);
  // Start, run and stop without a logic program; then shut down. (No scan
  // watchdog: this test runs on real time, where a loaded host may stall.)
  c.SetSystemDInt(SystemRow::kWatchdogTime, 0);
  EXPECT_EQ(c.PostCommand(ControllerCommand::kStart, 0), true);
  for (int i = 0; i < 6 && c.CurrentStateId() != StateId::kRunning; ++i) c.RunPass();
  EXPECT_EQ(c.CurrentStateId(), StateId::kRunning);
  EXPECT_NE(app.GetVariableDatabase().GetStatusWord() & StatusBits::kRunning, 0u);
  const int32_t scans = c.GetSystemDInt(SystemRow::kScanCount);
  c.RunPass();
  EXPECT_EQ(c.GetSystemDInt(SystemRow::kScanCount), scans + 1);
  EXPECT_TRUE(c.PostCommand(ControllerCommand::kShutdown, 0));
  for (int i = 0; i < 10 && c.RunPass(); ++i) {
  }
  EXPECT_TRUE(c.Terminated());
  EXPECT_NE(app.GetEventLog().Text().find(u"Logic program solver stopped."), std::u16string::npos);
}

TEST(ControlAppTest, WithoutARunFileTheLoadEndsInLoadErrorWithoutAReport) {
  qztest::TempPanel panel;
  ControlApp app;
  Controller& c = app.GetController();
  NoProgramRunFile(c, panel);
  c.Begin();
  c.RunPass();
  c.RunPass();
  EXPECT_EQ(c.CurrentStateId(), StateId::kLoadError);
  EXPECT_EQ(app.GetVariableDatabase().GetStatusWord() & 0x1010u, 0x1010u);
  EXPECT_EQ(app.GetEventLog().Text().find(u"File Parse Error"), std::u16string::npos);
}

TEST(ControlAppTest, TheStartUpMarkerIsConsumedWhenTheControllerStarts) {
  qztest::TempPanel panel;
  std::filesystem::create_directories(panel.root() / "Flash Storage");
  const std::filesystem::path marker = panel.root() / "Flash Storage" / "init.ctl";
  for (bool present : {true, false}) {
    SCOPED_TRACE(present);
    if (present) std::ofstream(marker) << "x";
    ControlApp app;
    Controller& c = app.GetController();
    NoProgramRunFile(c, panel);
    c.Begin();
    EXPECT_EQ(c.InitFileFound(), present ? 1u : 0u);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_NE(app.GetVariableDatabase().FindByName(u"#Command"), nullptr) << "the system variables exist";
  }
}

}  // namespace
}  // namespace control
