/*
 * Runs a controller on a dedicated thread and feeds it jobs through a queue guarded by a mutex.
 * Callers block in OnController until their job has run, so the steps of one test thread happen in
 * order. Passes, state changes and variable access are all built on that call, while Command needs
 * a second thread because its post waits for a pass to answer it.
 */
#include "control/controller/tests/controller_harness.h"

#include <gtest/gtest.h>

#include <chrono>

#include "control/variables/status_word.h"
#include "control/variables/system_variables.h"
#include "platform/testing/test_support.h"

namespace control::testing {

using namespace std::chrono_literals;

ControllerHarness::ControllerHarness(bool begin) {
  ControlAppOptions options;
  options.actions = &actions_;
  // The application must exist before the thread starts, since jobs reach the controller through
  // it.
  app_ = std::make_unique<ControlApp>(options);
  thread_ = std::thread([this] { Loop(); });
  if (begin) OnController([](Controller& c) { c.Begin(); });
}

ControllerHarness::~ControllerHarness() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Set under the mutex, so that Loop cannot miss the wake-up between testing its condition and
    // going to sleep.
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  // Destroyed only after the join, when no job can still be using the controller.
  app_.reset();
}

void ControllerHarness::Loop() {
  for (;;) {
    std::packaged_task<void()> job;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      wake_.wait(hold, [this] { return stop_ || !jobs_.empty(); });
      // Jobs still queued at stop are run first; the thread ends only once the queue is empty.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs with the mutex released, so other threads can queue jobs meanwhile.
    job();
  }
}

void ControllerHarness::OnController(std::function<void(Controller&)> job) {
  std::packaged_task<void()> task([this, job = std::move(job)] { job(Ctl()); });
  std::future<void> done = task.get_future();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    jobs_.push_back(std::move(task));
  }
  wake_.notify_all();
  // Also rethrows an exception that escaped the job. Calling this from within a job would
  // deadlock, as the only thread that could finish it would be waiting here.
  done.get();
}

void ControllerHarness::Pass() {
  OnController([](Controller& c) {
    if (!c.RunPass()) {
      while (!c.QueueEmpty()) c.DispatchCommand();
    }
  });
}

int32_t ControllerHarness::Command(int32_t command, int32_t argument) {
  // Taken before the post, so that a rise, say from 0 to 1, shows the command is queued and a pass
  // can serve it.
  const uint32_t before = Ctl().QueuedCount();
  auto result = std::async(std::launch::async, [&] { return Ctl().PostCommandAndWait(command, argument); });
  // A full queue answers at once; otherwise the command waits for the pass.
  if (result.wait_for(0ms) != std::future_status::ready) {
    EXPECT_TRUE(qztest::waitUntil(
        [&] { return Ctl().QueuedCount() > before || result.wait_for(0ms) == std::future_status::ready; }, 5s));
    if (result.wait_for(0ms) != std::future_status::ready) Pass();
  }
  return result.get();
}

void ControllerHarness::Enter(StateId state) {
  OnController([state](Controller& c) { c.SetState(state); });
}

StateId ControllerHarness::State() {
  // Capturing the local by reference works because OnController returns only after the job has
  // finished.
  StateId id = StateId::kInitial;
  OnController([&](Controller& c) { id = c.CurrentStateId(); });
  return id;
}

uint32_t ControllerHarness::Status() {
  uint32_t status = 0;
  OnController([&](Controller& c) { status = c.Database().GetStatusWord(); });
  return status;
}

int32_t ControllerHarness::GetDInt(int32_t row) {
  int32_t v = 0;
  OnController([&](Controller& c) { v = c.GetSystemDInt(row); });
  return v;
}

void ControllerHarness::SetDInt(int32_t row, int32_t value) {
  OnController([&](Controller& c) { c.SetSystemDInt(row, value); });
}

std::u16string ControllerHarness::LogText() { return App().GetEventLog().Text(); }

}  // namespace control::testing
