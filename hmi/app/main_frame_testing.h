// For the tests that run a real main window in this thread's message loop: the message pump, a tick
// source that the test steps pass by pass, the making of a main window over the tag database of the
// project read last, and the passes of the tick thread. Header-only; for tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_tick.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/gui_thread.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/string_table.h"
#include "hmi/expressions/script_libraries.h"
#include "hmi/objects/object_factory.h"
#include "platform/controls/responder.h"
#include "platform/fs/panel_path.h"
#include "platform/testing/test_support.h"
#include "platform/window/window.h"

namespace hmi::main_frame_testing {

#ifdef QZ_HMI_TEST_PROJECTS_DIR
// The text catalogue, and the generator's sample tag project below `panelRoot` read as the project folder
// (its paths freed, as a main window's start-up finds them). Call it with ASSERT_NO_FATAL_FAILURE.
inline void ReadSampleTagProject(const std::filesystem::path& panelRoot) {
  ASSERT_TRUE(CStringTable::Load());
  ASSERT_EQ(hmi::testing::WriteSampleTagProject(panelRoot), "");
  ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
  CProjectPaths::FreeAll();
}
#endif

// Installs the build's Morvane in the program folder's "ScriptFunctions" and loads the script libraries as
// Runtime does; the library's handle in `*morvane`. Call it with ASSERT_NO_FATAL_FAILURE once the project
// folder is read.
inline void LoadMorvaneAsRuntimeDoes(ScriptLibraryHandle* morvane) {
  const std::filesystem::path program = platform::resolvePanelPath(std::u16string_view(GetProgramFolder()));
  std::filesystem::create_directories(program / "ScriptFunctions");
  std::filesystem::copy_file(qztest::binDir() / "Morvane.so", program / "ScriptFunctions" / "Morvane.xjs",
                             std::filesystem::copy_options::overwrite_existing);
  LoadScriptLibraries(1, 0);
  ScriptLibraryHandle handles[kMaxLibrariesPerFamily] = {};
  ASSERT_EQ(GetScriptLibraryHandles(handles), 1);
  *morvane = handles[0];
}

// Dispatches the messages waiting for this thread's windows.
inline void PumpMessages() {
  platform::Message message;
  while (platform::peekMessage(&message)) {
    platform::translateMessage(message);
    platform::dispatchMessage(message);
  }
}

// Dispatches messages until `done` holds; false when it still does not after `timeout` (real time).
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  return qztest::waitUntil(
      [&] {
        PumpMessages();
        return done();
      },
      timeout);
}

// A tick source that the test steps pass by pass. A thread that is frozen stays in its wait, stop
// request or not, until it is thawed (a stuck thread).
class StepPacer : public ITickPacer {
 public:
  void WaitForNextPass(uint32_t, platform::Event& stop) override {
    std::unique_lock lock(mutex_);
    const std::thread::id self = std::this_thread::get_id();
    ++waiting_;
    changed_.notify_all();
    for (;;) {
      const bool frozen = frozen_.count(self) != 0;
      if (!frozen && (permits_ > 0 || stop.isSet())) break;
      changed_.wait_for(lock, std::chrono::milliseconds(2));
    }
    if (permits_ > 0 && !stop.isSet()) --permits_;
    --waiting_;
    ++returns_;
    changed_.notify_all();
  }
  // Lets one waiting thread make its next pass.
  void Step() {
    std::lock_guard lock(mutex_);
    ++permits_;
    changed_.notify_all();
  }
  // Waits until `count` threads wait and no permit is left (the pass that was let go is done).
  bool Settle(int count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5),
                             [&] { return waiting_ >= count && permits_ == 0; });
  }
  void ThawAll() {
    std::lock_guard lock(mutex_);
    frozen_.clear();
    changed_.notify_all();
  }
  int Returns() {
    std::lock_guard lock(mutex_);
    return returns_;
  }
  // Freezes a thread: its next wait does not return until ThawAll.
  void Freeze(std::thread::id id) {
    std::lock_guard lock(mutex_);
    frozen_.insert(id);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::thread::id> frozen_;
  int permits_ = 0;
  int waiting_ = 0;
  int returns_ = 0;
};

// The process-wide state of a test that opens panels: this thread is the GUI thread, message boxes are
// suppressed (answered 1), the text library is loaded, and the newer screen objects' factory is the only
// registered one. Enter in SetUp (with ASSERT_NO_FATAL_FAILURE); Leave in TearDown, once the main window has
// gone: the suppression as it was, the settings back to their defaults, the texts, the paths and the
// factories freed.
class PanelTestScope {
 public:
  void Enter() {
    SetGuiThread();
    previousSuppression_ = SetMessageBoxSuppression([]() -> int32_t { return 1; });
    ASSERT_TRUE(CStringTable::Load());
    ClearObjectFactories();
    RegisterObjectFactory(&CreateNewerGraphicObject);
  }
  void Leave() {
    SetMessageBoxSuppression(previousSuppression_);
    CAppSettings::ResetToDefaults();
    CStringTable::Free();
    FreePaths();
    ClearObjectFactories();
  }

 private:
  MessageBoxSuppression previousSuppression_ = nullptr;
};

// Stores `value` into the tag's value as a driver does (good status): the store path with its alarm check.
inline void StoreFromDriver(CMainFrame& frame, CTag& tag, double value) {
  TagWriteValue v{};
  v.analog = value;
  frame.StoreTagValue(tag, kFieldValue, v, kStoreFromDriver, kTagStatusGood);
}

// Loads the application settings of the project folder read last.
inline void LoadProjectSettings() {
  AppSettingsEnvironment environment;
  environment.projectFolder = GetProjectFolder();
  environment.projectId = GetProjectId();
  CAppSettings::Load(environment);
}

// Creates the main window (shown when asked) and loads its tag database: the tags bound to their groups,
// the alias tags resolved. Use with ASSERT_NO_FATAL_FAILURE.
inline void OpenMainFrame(CMainFrame& frame, bool show) {
  ASSERT_TRUE(frame.Create(u"", kMainFrameTitle, 0)) << frame.LastError();
  if (show) platform::showWindow(frame.GetSafeHwnd(), platform::kShow);
  ASSERT_TRUE(frame.LoadTagDatabase());
  frame.BindTagsToGroups();
  frame.ResolveAliasTags();
}

// The panels of the project's window list made (`count` of them); none is open yet. Use with
// ASSERT_NO_FATAL_FAILURE.
inline void MakePanels(CMainFrame& frame, int32_t count) {
  frame.m_panels.LoadWindowList();
  ASSERT_TRUE(frame.CreatePanels());
  ASSERT_EQ(frame.m_panels.PanelCount(), count);
}

// Closes every open panel, lets the windows end, and deletes the panels.
inline void CloseAndDeletePanels(CMainFrame& frame) {
  frame.CloseAllPanels();
  PumpMessages();
  frame.DeletePanels();
}

// The end of a test that opened panels in `frame` inside `scope`: the panels closed and deleted, the main
// window gone, the dialog responder dropped and the scope left.
inline void EndPanelTest(std::unique_ptr<CMainFrame>& frame, PanelTestScope& scope) {
  if (frame) {
    CloseAndDeletePanels(*frame);
    frame.reset();
  }
  PumpMessages();
  platform::setDialogResponder({});
  scope.Leave();
}

// The start of the run-time work: scanning, then the ticks flow (the tick thread waits in `pacer`).
inline void StartRunTime(CMainFrame& frame, StepPacer& pacer) {
  frame.running = 1;
  ASSERT_TRUE(frame.StartScanning());
  ClearTickPending();
  ASSERT_TRUE(pacer.Settle());
}

// One pass of the tick thread and the messages it posted, handled by the main window (`waiters`: the
// threads waiting in the pacer once the pass is done, a stuck one included).
inline void TickPass(CMainFrame& frame, StepPacer& pacer, int waiters = 1) {
  const uint32_t before = frame.m_tick.tickCounter;
  pacer.Step();
  ASSERT_TRUE(pacer.Settle(waiters));
  ASSERT_TRUE(PumpUntil([&] { return frame.m_tick.tickCounter != before && !IsTickPending(); }));
}

// Runs `qzwin post "Vantor Runtime" NUMBERS...` (another process posting to the main window) while this
// thread dispatches what reaches the window; qzwin's exit code (1: the window refused the message), -1 when
// it did not end in 20 seconds.
inline int PostFromOtherProcess(const std::vector<std::string>& numbers) {
  std::vector<std::string> args = {"post", "Vantor Runtime"};
  args.insert(args.end(), numbers.begin(), numbers.end());
  qztest::Child child = qztest::spawnProgram((qztest::binDir() / "qzwin").string(), args);
  std::optional<int> code;
  PumpUntil(
      [&] {
        if (!code) code = child.wait(std::chrono::milliseconds(0));
        return code.has_value();
      },
      std::chrono::seconds(20));
  PumpMessages();
  return code.value_or(-1);
}

// What a child role that sent `message` to the main window of the panel exits with: the answer (0 .. 98; 99
// above), or 100 + the send status when it was not handled (101 no window, 103 refused).
inline int SendToMainFrame(uint32_t message, platform::WParam wParam, platform::LParam lParam) {
  const platform::WindowId window = platform::findWindow(u"", kMainFrameTitle);
  const platform::SendResult answer = platform::trySendMessage(window, message, wParam, lParam);
  if (!answer.ok()) return 100 + static_cast<int>(answer.status);
  if (answer.result < 0 || answer.result > 98) return 99;
  return static_cast<int>(answer.result);
}

// The tests of a main window that other processes reach: one panel root for the test program (its windows are
// listed under the root of their first listing); each test makes its main window in `frame_`.
class RemoteMainFrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { panel_ = new qztest::TempPanel; }
  static void TearDownTestSuite() {
    delete panel_;
    panel_ = nullptr;
  }
  void TearDown() override {
    frame_.reset();
    CStringTable::Free();
  }
  // The exit code of this program's child role `role` with `args`, this thread handling the window's messages
  // meanwhile (-1 when it did not end in 20 seconds).
  static int AskFromRole(const char* role, const std::vector<std::string>& args) {
    qztest::Child child = qztest::spawnRole(role, args);
    std::optional<int> code;
    EXPECT_TRUE(PumpUntil([&] { return (code = child.wait(std::chrono::milliseconds(0))).has_value(); },
                          std::chrono::seconds(20)));
    return code.value_or(-1);
  }

  static inline qztest::TempPanel* panel_ = nullptr;
  std::unique_ptr<CMainFrame> frame_;
};

}  // namespace hmi::main_frame_testing
