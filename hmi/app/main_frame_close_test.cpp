// The close of the main window and the stop of the run-time work, on a started main window with fakes
// of the modules that are not built: the permission, the retries through the message loop, the recipe
// saves and the end with the close's quit code.
#include "hmi/app/main_frame_close.h"

#include <gtest/gtest.h>

#include "hmi/app/main_frame_startup_testing.h"
#include "hmi/base/hmi_messages.h"
#include "platform/controls/control_constants.h"

namespace main_frame_close_test {

using namespace hmi;
using namespace hmi::startup_testing;
using platform::LParam;
using platform::LResult;
using platform::WParam;

class CloseTest : public FrameFixture {
 protected:
  void Start(const std::vector<std::string>& app = {}) {
    WriteProject(app);
    MakeFrame();
    ASSERT_TRUE(frame_->RunStartup());
    ASSERT_EQ(frame_->running, 1);
  }
  // Answers the confirmation with `button` and counts the boxes.
  void AnswerBoxes(int button) {
    platform::setDialogResponder([this, button](const platform::DialogQuery& q) -> std::optional<platform::DialogAnswer> {
      boxes_.push_back(q.text);
      platform::DialogAnswer answer;
      answer.button = button;
      return answer;
    });
  }
  // Handles the queued messages (the close's retries) until the quit comes or nothing is left.
  std::optional<int> PumpToQuit() {
    for (int round = 0; round < 1000; ++round) {
      platform::Message message;
      const bool got = platform::peekMessage(&message);
      if (message.message == platform::kMsgQuit) return static_cast<int>(message.wParam);
      if (!got) return std::nullopt;
      platform::dispatchMessage(message);
    }
    return std::nullopt;
  }
  bool Closed() const { return !frame_->IsWindow(); }
  std::vector<std::u16string> boxes_;
};

TEST_F(CloseTest, RequestsBeforeTheStartFinishedAreIgnored) {
  WriteProject({"--app", "security_off=1"});
  MakeFrame();
  frame_->SendMessage(platform::kMsgClose, kCloseWithoutConfirmation, 0);
  frame_->SendMessage(WMR_SHUTDOWN, 0, 1);
  frame_->SendMessage(platform::kMsgCommand, kCmdClose, 0);
  EXPECT_FALSE(Closed());
  EXPECT_FALSE(TakeQuit().has_value());
}

TEST_F(CloseTest, CloseWithoutConfirmationStopsEverythingAndQuitsWith18) {
  Start();
  AnswerBoxes(platform::kIdCancel);
  frame_->m_scripts.pendingRecipeSaves = 0;
  frame_->SendMessage(platform::kMsgClose, kCloseWithoutConfirmation, 0);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(Closed());
  EXPECT_EQ(TakeQuit(), kCloseExitCode);
  EXPECT_EQ(frame_->running, 0);
  EXPECT_FALSE(IsTicking());
  EXPECT_EQ(scripts_.stops, 1);
  EXPECT_EQ(close_.accessLevel, kCloseAccessLevel);
  EXPECT_EQ(close_.collectorStops, 1);
  EXPECT_FALSE(close_.logicRunning);
  EXPECT_EQ(devices_.flushes, 1);
  EXPECT_EQ(dataLog_.switches, (std::vector<bool>{false, true}));
  ASSERT_FALSE(runTime_.events.empty());
  EXPECT_EQ(runTime_.events.back(), CStringTable::Get(kTextRunTimeStopped));
  EXPECT_EQ(frame_->m_close.closing, 1);
}

// Who may close, and when the operator is asked.
TEST_F(CloseTest, PermissionExitRightAndConfirmation) {
  struct Case {
    const char* name;
    bool exitRight;
    bool scanInProgress;
    uint32_t message;
    WParam wParam;
    LParam lParam;
    int answer;
    bool asks;
    bool closes;
  };
  const std::vector<Case> cases = {
      {"scan in progress", true, true, platform::kMsgClose, kCloseWithoutConfirmation, 0, platform::kIdOk, false, false},
      {"no exit right", false, false, platform::kMsgClose, 0, 0, platform::kIdOk, false, false},
      {"no exit right, without confirmation", false, false, platform::kMsgClose, kCloseWithoutConfirmation, 0,
       platform::kIdOk, false, false},
      {"permitted without the right", false, false, WMR_SHUTDOWN, 1, 1, platform::kIdOk, false, true},
      {"asked, cancelled", true, false, platform::kMsgClose, 0, 0, platform::kIdCancel, true, false},
      {"asked, confirmed", true, false, platform::kMsgClose, 0, 0, platform::kIdOk, true, true},
      {"shutdown without asking", true, false, WMR_SHUTDOWN, 0, 0, platform::kIdCancel, false, true},
      {"menu entry", true, false, platform::kMsgCommand, kCmdCloseMenu, 0, platform::kIdOk, true, true},
      {"start panels 0", true, false, WMR_STARTPANELS, 0, 0, platform::kIdOk, true, true},
      {"start panels 1 is no close", true, false, WMR_STARTPANELS, 1, 0, platform::kIdOk, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StopTickThread();
    frame_.reset();
    close_ = FakeClose();
    boxes_.clear();
    TakeQuit();
    Start();
    close_.exitRight = c.exitRight;
    close_.scanInProgress = c.scanInProgress;
    AnswerBoxes(c.answer);
    frame_->SendMessage(c.message, c.wParam, c.lParam);
    if (c.scanInProgress) {
      ASSERT_EQ(boxes_.size(), 1u);
      EXPECT_EQ(boxes_[0], CStringTable::Get(kTextScanInProgress));
    } else {
      EXPECT_EQ(boxes_.size(), c.asks ? 1u : 0u);
      if (c.asks && !boxes_.empty()) {
        EXPECT_EQ(boxes_[0], CStringTable::Get(kTextConfirmClose));
      }
    }
    EXPECT_EQ(Closed(), c.closes);
    EXPECT_EQ(TakeQuit().has_value(), c.closes);
    if (!c.closes) {
      // A refused close leaves the run-time work and the flags as they were.
      EXPECT_EQ(frame_->running, 1);
      EXPECT_EQ(frame_->m_close.closeInProgress, 0);
      EXPECT_EQ(frame_->modal, 0);
      EXPECT_TRUE(IsTicking());
    }
  }
}

TEST_F(CloseTest, CommandPostShutdownClosesWithoutAskingWithTheExitRight) {
  Start();
  AnswerBoxes(platform::kIdCancel);
  frame_->SendMessage(platform::kMsgCommand, kCmdPostShutdown, 0);
  EXPECT_FALSE(Closed());
  EXPECT_EQ(PumpToQuit(), kCloseExitCode);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(Closed());
}

// Workers that have not stopped yet: the close returns and retries from the message loop; steps done
// are not done again.
TEST_F(CloseTest, SlowWorkersAreRetriedThroughTheMessageLoop) {
  Start({"--app", "security_off=1"});
  close_.monitorLag = 2;
  close_.workerLag = 3;
  devices_.stopLag = 2;
  frame_->SendMessage(platform::kMsgClose, 0, 0);
  EXPECT_FALSE(Closed());
  EXPECT_EQ(frame_->m_close.closeInProgress, 0);
  EXPECT_EQ(PumpToQuit(), kCloseExitCode);
  EXPECT_TRUE(Closed());
  // Every pass asks the monitor again: 2 passes for the monitor, 3 for the workers, 2 for the drivers, 1 to end.
  EXPECT_EQ(close_.monitorStops, 8);
  EXPECT_EQ(close_.workerStopRequests, 4);
  EXPECT_EQ(devices_.stopCalls, 3);
  EXPECT_EQ(scripts_.stops, 1);  // the scripts are stopped once
  EXPECT_EQ(dataLog_.switches, (std::vector<bool>{false, true}));
  EXPECT_EQ(ScriptWorkerWaitCount(), 3);
  EXPECT_EQ(runTime_.events.size(), 1u);
}

TEST_F(CloseTest, ScriptWorkersThatNeverStopAreWaitedForAHundredTimesPerProcess) {
  Start({"--app", "security_off=1"});
  close_.workerLag = 1000000;
  frame_->SendMessage(platform::kMsgClose, 0, 0);
  EXPECT_EQ(PumpToQuit(), kCloseExitCode);
  EXPECT_EQ(ScriptWorkerWaitCount(), kScriptWorkerWaitLimit);
  EXPECT_EQ(close_.workerStopRequests, kScriptWorkerWaitLimit + 1);

  // The count is the process's: the next close does not wait at all.
  StopTickThread();
  frame_.reset();
  close_ = FakeClose();
  close_.workerLag = 1000000;
  Start({"--app", "security_off=1"});
  frame_->SendMessage(platform::kMsgClose, 0, 0);
  EXPECT_TRUE(Closed());
  EXPECT_EQ(close_.workerStopRequests, 1);
}

TEST_F(CloseTest, QueuedRecipeSavesAreHandledBeforeTheStop) {
  Start({"--app", "security_off=1"});
  // The main window's own WMR_SAVERECIPE: without texts it saves nothing and lowers the count.
  for (int i = 0; i < 3; ++i) {
    frame_->SendMessage(WMR_BEGINRECIPESAVE, 0, 0);
    frame_->PostMessage(WMR_SAVERECIPE, 0, 0);
  }
  ASSERT_EQ(frame_->m_scripts.pendingRecipeSaves, 3);
  frame_->SendMessage(platform::kMsgClose, 0, 0);
  EXPECT_EQ(frame_->m_scripts.pendingRecipeSaves, 0);
  EXPECT_TRUE(runTime_.systemErrors.empty());  // none was abandoned
  EXPECT_TRUE(Closed());
  EXPECT_EQ(close_.sleptMs, 2u * kCloseWaitMs + 2u * kCloseWaitMs);  // two waits between saves, monitor, workers
}

TEST_F(CloseTest, RecipeSaveThatNeverArrivesIsWaitedForABoundedTime) {
  Start({"--app", "security_off=1"});
  frame_->SendMessage(WMR_BEGINRECIPESAVE, 0, 0);
  frame_->SendMessage(platform::kMsgClose, 0, 0);
  EXPECT_TRUE(Closed());
  EXPECT_EQ(TakeQuit(), kCloseExitCode);
  EXPECT_EQ(frame_->m_scripts.pendingRecipeSaves, 0);
  // The wait: kRecipeSaveWaitLimit passes, plus the monitor's and the workers' waits.
  EXPECT_EQ(close_.sleptMs, uint64_t{kRecipeSaveWaitLimit} * kCloseWaitMs + 2u * kCloseWaitMs);
  ASSERT_FALSE(runTime_.systemErrors.empty());
  EXPECT_EQ(runTime_.systemErrors.back(), CStringTable::Get(kTextRecipeSaveAbandoned));
}

TEST_F(CloseTest, ToggleRunningStartsAndStopsTheRunTimeWork) {
  Start();
  ASSERT_TRUE(frame_->changeQueue != nullptr);
  EXPECT_EQ(frame_->ToggleRunning(), 1);
  EXPECT_EQ(frame_->running, 0);
  EXPECT_FALSE(IsTicking());
  EXPECT_TRUE(frame_->changeQueue->IsEmpty());
  EXPECT_FALSE(close_.logicRunning);
  EXPECT_EQ(frame_->ToggleRunning(), 1);
  EXPECT_EQ(frame_->running, 1);
  EXPECT_TRUE(IsTicking());
  EXPECT_TRUE(close_.logicRunning);
  EXPECT_EQ(devices_.starts, 2);
}

}  // namespace main_frame_close_test
