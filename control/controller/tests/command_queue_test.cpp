// The service-command queue and the command variable.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "control/controller/tests/controller_harness.h"
#include "control/variables/status_word.h"
#include "control/variables/system_variables.h"
#include "platform/testing/test_support.h"

namespace control::testing {
namespace {

using namespace std::chrono_literals;
using S = StateId;

bool Contains(const std::u16string& text, const std::u16string& part) { return text.find(part) != std::u16string::npos; }

class CommandQueueTest : public ::testing::Test {
 protected:
  ControllerHarness h;
};

TEST_F(CommandQueueTest, AFullQueueRefusesTheThirdCommandAndKeepsTheFirstTwo) {
  h.Enter(S::kRunning);
  Controller& c = h.Ctl();
  ASSERT_TRUE(c.PostCommand(ControllerCommand::kEnableForces, 0));
  ASSERT_TRUE(c.PostCommand(ControllerCommand::kPause, 0));
  EXPECT_FALSE(c.PostCommand(ControllerCommand::kDisableForces, 0));
  EXPECT_EQ(c.PostCommandAndWait(ControllerCommand::kStop, 0), CommandQueue::kQueueFull) << "answered at once";
  EXPECT_EQ(c.QueuedCount(), 2u);

  // One command per pass, oldest first; the refused ones never run.
  h.Pass();
  EXPECT_EQ(c.QueuedCount(), 1u);
  EXPECT_NE(h.Status() & StatusBits::kForcesEnabled, 0u);
  EXPECT_EQ(h.State(), S::kRunning);
  h.Pass();
  EXPECT_TRUE(c.QueueEmpty());
  EXPECT_EQ(h.State(), S::kBreakPoint);
  h.Pass();
  EXPECT_NE(h.Status() & StatusBits::kForcesEnabled, 0u) << "DisableForces was refused";
  EXPECT_TRUE(h.App().GetVariableDatabase().AreForcesEnabled());
}

TEST_F(CommandQueueTest, ManyWaitersEachGetTheResultOfTheirOwnCommand) {
  std::atomic<int32_t> next{0};
  h.Actions().editResult = [&] { return next.fetch_add(1) + 100; };
  h.Enter(S::kRunning);
  std::atomic<bool> done{false};
  std::thread passes([&] {
    while (!done.load()) h.Pass();
  });
  constexpr int kThreads = 6;
  constexpr int kPerThread = 150;
  std::vector<std::vector<int32_t>> results(kThreads);
  std::atomic<int> refused{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      while (results[t].size() < kPerThread) {
        const int32_t r = h.Ctl().PostCommandAndWait(ControllerCommand::kApplyRunModeEdit, t);
        if (r == CommandQueue::kQueueFull) {
          ++refused;
          std::this_thread::yield();
          continue;
        }
        results[t].push_back(r);
      }
    });
  }
  for (auto& p : posters) p.join();
  done.store(true);
  passes.join();

  std::set<int32_t> all;
  for (auto& r : results) all.insert(r.begin(), r.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread)) << "no result reached two waiters";
  EXPECT_EQ(*all.begin(), 100);
  EXPECT_EQ(*all.rbegin(), 100 + kThreads * kPerThread - 1);
  EXPECT_EQ(h.GetDInt(SystemRow::kEditCount) & 0xFFFF, kThreads * kPerThread);
}

TEST_F(CommandQueueTest, ResultsOfTheServiceCommands) {
  h.Enter(S::kRunning);
  for (int32_t unknown : {0, 14, 99, -1}) EXPECT_EQ(h.Command(unknown, 0), ControllerCommand::kUnknownResult) << unknown;
  // Without a pending edit the edit command answers 13 and still counts.
  h.SetDInt(SystemRow::kEditCount, 0x00050000);
  EXPECT_EQ(h.Command(ControllerCommand::kApplyRunModeEdit, 0), ControllerCommand::kNoPendingEdit);
  h.Actions().editResult = [] { return 0; };
  EXPECT_EQ(h.Command(ControllerCommand::kApplyRunModeEdit, 0), 0);
  EXPECT_EQ(h.GetDInt(SystemRow::kEditCount), 0x00050002) << "the low half counts, the high half stays";

  EXPECT_EQ(h.Command(ControllerCommand::kEnableForces, 0), 0);
  EXPECT_TRUE(h.App().GetVariableDatabase().AreForcesEnabled());
  EXPECT_NE(h.Status() & StatusBits::kForcesEnabled, 0u);
  EXPECT_EQ(h.Command(ControllerCommand::kDisableForces, 0), 0);
  EXPECT_FALSE(h.App().GetVariableDatabase().AreForcesEnabled());
  EXPECT_EQ(h.Status() & StatusBits::kForcesEnabled, 0u);

  h.Actions().runFileChecks = 0;
  h.Actions().retentiveFlags.clear();
  EXPECT_EQ(h.Command(ControllerCommand::kCheckpoint, 0), 0);
  EXPECT_EQ(h.Actions().runFileChecks, 1);
  EXPECT_EQ(h.Actions().retentiveFlags, std::vector<uint32_t>{1}) << "a running program's checkpoint says running";

  const int flushes = h.Actions().flushes;
  h.Command(ControllerCommand::kReset, 0);
  EXPECT_EQ(h.Actions().flushes, flushes + 1) << "Reset flushes the open files first";
}

TEST_F(CommandQueueTest, InformationTextsOfTheCommands) {
  h.Enter(S::kRunning);
  h.Command(ControllerCommand::kPause, 0);
  h.Command(ControllerCommand::kContinue, 0);
  h.Command(ControllerCommand::kStop, 0);
  h.Enter(S::kReady);
  h.Command(ControllerCommand::kStart, 0);
  const std::u16string log = h.LogText();
  for (const char16_t* text : {u"Controller service has been Paused", u"Controller service has been Continued",
                               u"Controller has been stopped", u"Controller has been started"}) {
    EXPECT_TRUE(Contains(log, text)) << "missing text";
  }
  EXPECT_TRUE(Contains(log, u"[1004:")) << "reported with the command module";
}

TEST_F(CommandQueueTest, CommandVariableCarriesOutTheFirstBitAndIsCleared) {
  h.Enter(S::kReady);
  h.SetDInt(SystemRow::kCommand, CommandBits::kStart | CommandBits::kReset);
  h.Pass();
  EXPECT_EQ(h.State(), S::kStarting) << "Start only";
  EXPECT_EQ(h.GetDInt(SystemRow::kCommand), 0);
  EXPECT_TRUE(Contains(h.LogText(), u"Controller has been started"));
  EXPECT_FALSE(Contains(h.LogText(), u"Controller has been reset"));

  // Bits outside 0x3F do nothing and are cleared all the same.
  h.Enter(S::kRunning);
  h.SetDInt(SystemRow::kCommand, 0x40);
  h.Pass();
  EXPECT_EQ(h.State(), S::kRunning);
  EXPECT_EQ(h.GetDInt(SystemRow::kCommand), 0);

  // Step and Start from the variable use the last start mode.
  h.OnController([](Controller& c) {
    c.SetState(S::kStopped);
    c.SetStartMode(4);
  });
  h.SetDInt(SystemRow::kCommand, CommandBits::kStep);
  h.Pass();
  h.OnController([](Controller& c) {
    EXPECT_EQ(c.CurrentStateId(), S::kStarting);
    EXPECT_EQ(c.StartMode(), 4u);
    EXPECT_EQ(c.SingleScanRequested(), 1u);
  });
}

TEST_F(CommandQueueTest, AnIdleStateWakesForACommandAndForTheCommandVariable) {
  h.Enter(S::kReady);
  // The pass waits in Ready until something arrives.
  auto pass = std::async(std::launch::async, [&] { h.Pass(); });
  EXPECT_EQ(pass.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(h.Ctl().PostCommandAndWait(ControllerCommand::kStart, 0), 0);
  EXPECT_EQ(pass.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(h.State(), S::kStarting);

  h.Enter(S::kStopped);
  auto second = std::async(std::launch::async, [&] { h.Pass(); });
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
  // The variable is written from outside while the state waits (an IPC
  // client would do this under the value lock).
  {
    VariableLockGuard lock;
    SetDIntValue(static_cast<DIntVariable*>(h.Ctl().SystemVariable(SystemRow::kCommand)), CommandBits::kStart);
  }
  EXPECT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(h.State(), S::kStarting);
}

TEST_F(CommandQueueTest, RunModeStoreRequestAndSwitch) {
  h.Enter(S::kRunning);
  EXPECT_EQ(h.Command(ControllerCommand::kRmsRequest, 0), 0);
  EXPECT_EQ(h.State(), S::kRmsLoad);
  EXPECT_TRUE(h.App().IsRmsSwitchActive());
  EXPECT_EQ(h.App().GetVariableDatabase().FindByName(u"#Status"), nullptr) << "look-ups pause during the switch";

  // A second request while one is active sends no event but still reports.
  h.Enter(S::kRunning);
  h.Command(ControllerCommand::kRmsRequest, 0);
  EXPECT_EQ(h.State(), S::kRunning);
  const std::u16string log = h.LogText();
  size_t count = 0;
  for (size_t at = log.find(u"RMS has been performed on controller"); at != std::u16string::npos;
       at = log.find(u"RMS has been performed on controller", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 2u);

  // A switch that keeps the store consistent counts an edit and ends the request.
  h.SetDInt(SystemRow::kEditCount, 7);
  h.Actions().switchResult = true;
  h.Command(ControllerCommand::kRmsSwitch, 0);
  EXPECT_EQ(h.GetDInt(SystemRow::kEditCount), 8);
  EXPECT_FALSE(h.App().IsRmsSwitchActive());
  EXPECT_EQ(h.State(), S::kRunning);

  // A failed switch is reported, marks #Status and stops the program.
  h.Command(ControllerCommand::kRmsRequest, 0);
  h.Enter(S::kRunning);
  h.Actions().retentiveFlags.clear();
  h.Actions().switchResult = false;
  h.Command(ControllerCommand::kRmsSwitch, 0);
  EXPECT_FALSE(h.App().IsRmsSwitchActive());
  EXPECT_EQ(h.State(), S::kStopping);
  EXPECT_EQ(h.Status() & 0x8080u, 0x8080u);
  EXPECT_EQ(h.Actions().retentiveFlags, std::vector<uint32_t>{1});
  EXPECT_TRUE(Contains(h.LogText(), u"Error performing Run Mode Store."));
}

// A client that stops the program waits until #Status shows it neither running nor stopping, and then
// takes the next step (a reset, which Stopping would ignore). While the program stops, #Status must never
// show neither bit before the controller stands in Stopped: a reader of the word under the value lock (as
// an IPC connection reads it) samples it without a pause while the program is stopped again and again.
TEST(StatusWordReaders, NeverSeeAStopInProgressAsStopped) {
  ControllerHarness h;
  std::atomic<bool> armed{false}, stoppedEntered{false}, done{false};
  std::atomic<int> early{0}, samples{0}, round{0};
  std::string firstEarly;
  int stoppingPasses = 0;
  h.Actions().Set(S::kStopping, [&](Controller& c) {
    if (++stoppingPasses < 3) return;
    stoppingPasses = 0;
    stoppedEntered = true;
    c.SetState(S::kStopped);
  });
  VariableDatabase& database = h.App().GetVariableDatabase();
  std::thread reader([&] {
    // A sample counts only when it was taken inside one round, after the round's stop was armed and before
    // the controller entered Stopped.
    while (!done) {
      const int before = round;
      const bool wasArmed = armed;
      const uint32_t status = database.GetStatusWord();
      const bool stopped = stoppedEntered;
      samples.fetch_add(1, std::memory_order_relaxed);
      if (before == round && wasArmed && !stopped && (status & (StatusBits::kRunning | StatusBits::kStopping)) == 0) {
        if (early++ == 0) firstEarly = std::to_string(before) + " status " + std::to_string(status);
      }
    }
  });
  for (int i = 0; i < 400 && early == 0; ++i) {
    ++round;
    stoppedEntered = false;
    h.Enter(S::kRunning);
    h.Pass();
    if ((h.Status() & StatusBits::kRunning) == 0) {
      ADD_FAILURE() << "the program does not run";
      break;
    }
    armed = true;
    h.SetDInt(SystemRow::kCommand, CommandBits::kStop);
    for (int pass = 0; pass < 10 && h.State() != S::kStopped; ++pass) h.Pass();
    armed = false;
    if (h.State() != S::kStopped) {
      ADD_FAILURE() << "the program does not stop";
      break;
    }
    // (A pass in Stopped would wait for a command.)
    EXPECT_EQ(h.Status() & (StatusBits::kRunning | StatusBits::kStopping), 0u);
  }
  done = true;
  reader.join();
  EXPECT_EQ(early, 0) << "a reader saw the program as stopped while it was still stopping (" << samples
                      << " samples; first in round " << firstEarly << ")";
}

}  // namespace
}  // namespace control::testing
