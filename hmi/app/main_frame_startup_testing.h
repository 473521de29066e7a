// For the tests of the start-up and the close: a created main window on a project written by
// tools/projgen, with fakes of the modules that are not built, the steps and announcements traced, and
// a tick thread that never ticks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/services/program_globals.h"
#include "hmi/base/string_table.h"
#include "platform/controls/responder.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"

namespace hmi::startup_testing {

// A tick thread that waits for its stop and never posts a tick.
class IdlePacer : public ITickPacer {
 public:
  void WaitForNextPass(uint32_t, platform::Event& stop) override { stop.wait(); }
};

class FakeStartup : public IStartupServices {
 public:
  bool RunStep(StartupStep step) override {
    steps.push_back(step);
    if (onStep) onStep(step);
    return failing.count(step) == 0;
  }
  bool IsPanelNetworkingOn() const override {
    return networkingFromFile ? IStartupServices::IsPanelNetworkingOn() : panelNetworking;
  }
  bool StartPanelNetwork() override { return panelNetworkStarts; }
  bool IsAlarmPrinterConfigured() const override { return alarmPrinter; }
  void RegisterComServer(std::u16string_view path) override { registered.emplace_back(path); }
  int64_t ProgramMemoryUsed() const override { return 4096; }
  int64_t StorageMemoryUsed() const override { return 8192; }
  void ShowSplash() override { splash = true; }
  bool HasSplash() const override { return splash; }
  void SetSplashStatus(std::u16string_view text) override { status = text; }

  std::vector<StartupStep> steps;
  std::set<StartupStep> failing;
  std::function<void(StartupStep)> onStep;  // told each step as it runs
  bool panelNetworking = false;
  bool networkingFromFile = false;  // Network.txt's switch instead of panelNetworking
  bool panelNetworkStarts = true;
  bool alarmPrinter = false;
  bool splash = false;
  std::u16string status;
  std::vector<std::u16string> registered;
};

class FakeClose : public ICloseServices {
 public:
  bool CanCurrentUserExit() const override { return exitRight; }
  bool IsScanInProgress() const override { return scanInProgress; }
  void SetCurrentAccessLevel(int32_t level) override { accessLevel = level; }
  void StopAddressMonitor() override { ++monitorStops; }
  bool AddressMonitorStopped() const override { return monitorStops > monitorLag; }
  void RequestScriptHostStop() override { ++workerStopRequests; }
  bool ScriptHostWorkersStopped() const override { return workerStopRequests > workerLag; }
  void StopCollector() override { ++collectorStops; }
  void SetLogicRunning(bool running) override { logicRunning = running; }
  void Sleep(uint32_t ms) override { sleptMs += ms; }

  bool exitRight = true;
  bool scanInProgress = false;
  int32_t accessLevel = 0;
  int monitorStops = 0;
  int monitorLag = 0;  // stop requests before the monitor has stopped
  int workerStopRequests = 0;
  int workerLag = 0;
  int collectorStops = 0;
  bool logicRunning = false;
  uint64_t sleptMs = 0;
};

class FakeDevices : public IDeviceServices {
 public:
  bool BuildDeviceScanLists() override { return scanLists; }
  void StartIO() override { ++starts; }
  bool StopIO() override { return ++stopCalls > stopLag; }
  void FlushPendingDeviceWrites() override { ++flushes; }
  bool scanLists = true;
  int starts = 0;
  int stopCalls = 0;
  int stopLag = 0;
  int flushes = 0;
};

class FakeScripts : public IScriptServices {
 public:
  void StopAllScripts() override { ++stops; }
  void CreateScriptHostClients() override { ++hostClients; }
  int stops = 0;
  int hostClients = 0;
};

class FakeRunTime : public IRunTimeServices, public IAlarmServices {
 public:
  void LogEvent(std::u16string_view text, double, int32_t level) override { events.emplace_back(text); }
  void LogSystemError(std::u16string_view text, double, int32_t) override { systemErrors.emplace_back(text); }
  std::vector<std::u16string> events;
  std::vector<std::u16string> systemErrors;
};

class FakeDataLog : public IDataLogServices {
 public:
  void SwitchDataLogging(bool stop) override { switches.push_back(stop); }
  std::vector<bool> switches;
};

class FrameFixture : public ::testing::Test {
 protected:
  // Writes the project (the skeleton with these options and the sample tags in Tags.bin, as the build made
  // it), reads its folder and App.txt; the frame is made by MakeFrame.
  void WriteProject(const std::vector<std::string>& skeletonOptions) {
    std::vector<std::string> made = {"frame"};
    made.insert(made.end(), skeletonOptions.begin(), skeletonOptions.end());
    ASSERT_EQ(hmi::testing::CopyTestProject(made, panel_.root()), "");
    project_ = panel_.root() / "Flash Storage" / "QzProject";
    FreePaths();
    CProjectPaths::FreeAll();
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
    main_frame_testing::LoadProjectSettings();
  }
  void SetUp() override {
    SetTickPacer(&pacer_);
    ResetScriptWorkerWaitCount();
    StartupLogText().clear();
    ASSERT_TRUE(CStringTable::Load());
    platform::clearDialogLog();
  }
  void TearDown() override {
    platform::setDialogResponder({});
    StopTickThread();
    frame_.reset();
    SetTickPacer(nullptr);
    CAppSettings::ResetToDefaults();
    CStringTable::Free();
    FreePaths();
    CProjectPaths::FreeAll();
    // Leave no quit message for the next test.
    platform::Message message;
    while (platform::peekMessage(&message)) {
    }
  }
  void MakeFrame(uint32_t platformLevel = 2, bool profiler = false) {
    MainFrameServices services;
    services.startup = &startup_;
    services.close = &close_;
    services.devices = &devices_;
    services.scripts = &scripts_;
    services.runTime = &runTime_;
    services.alarms = &runTime_;
    services.dataLog = &dataLog_;
    services.panelSystem = panelSystem_;
    services.panelNetwork = panelNetwork_;
    services.platformInfo = [platformLevel](uint8_t* block, size_t) -> uint32_t {
      std::memcpy(block + PlatformInfoModule::kLevelOffset, &platformLevel, sizeof(platformLevel));
      return 0;
    };
    services.trace = [this](std::string_view what) { trace_.emplace_back(what); };
    frame_ = std::make_unique<CMainFrame>(true, true, profiler, services);
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0));
  }
  // The status text ids announced so far, in order.
  std::vector<uint32_t> Shown() const {
    std::vector<uint32_t> ids;
    for (const std::string& line : trace_) {
      if (line.rfind("show ", 0) == 0) ids.push_back(static_cast<uint32_t>(std::stoul(line.substr(5))));
    }
    return ids;
  }
  size_t Count(StartupStep step) const { return std::count(startup_.steps.begin(), startup_.steps.end(), step); }
  std::filesystem::path LogFile() const { return panel_.root() / "Flash Storage" / "RTStartupLog.txt"; }
  // The messages waiting for the window, taken off the queue; the quit code when the quit came.
  std::optional<int> TakeQuit(std::vector<platform::Message>* taken = nullptr) {
    platform::Message message;
    std::optional<int> quit;
    for (;;) {
      message = platform::Message();
      const bool got = platform::peekMessage(&message);
      if (message.message == platform::kMsgQuit) quit = static_cast<int>(message.wParam);
      if (!got) break;
      if (message.message != platform::kMsgQuit && taken) taken->push_back(message);
    }
    return quit;
  }

  qztest::TempPanel panel_;
  std::filesystem::path project_;
  IdlePacer pacer_;
  FakeStartup startup_;
  FakeClose close_;
  FakeDevices devices_;
  FakeScripts scripts_;
  FakeRunTime runTime_;
  FakeDataLog dataLog_;
  IPanelSystem* panelSystem_ = nullptr;  // none unless a test sets one before MakeFrame
  IPanelNetworkManager* panelNetwork_ = nullptr;  // the main window's own manager unless a test sets one
  std::vector<std::string> trace_;
  std::unique_ptr<CMainFrame> frame_;
};

}  // namespace hmi::startup_testing
