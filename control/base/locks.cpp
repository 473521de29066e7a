#include "control/base/locks.h"

#include <chrono>

#include "platform/time/clock.h"

namespace control {

namespace {

// A hand-over on a simulated clock waits in real slices of this length and reads the clock after each.
constexpr uint64_t kSimulatedSliceNs = 1000000;

}  // namespace

void IpcRequestLock::AcquireRequest() {
  std::unique_lock<std::mutex> hold(mutex_);
  // Each waiting request counts itself in and out, so the count is exact
  // whatever wakes it; a load released or a hand-over ended meanwhile wakes
  // every waiter.
  while (loadPending_ || handOver_) {
    ++waiting_;
    requestsWake_.wait(hold);
    --waiting_;
  }
  ++inProgress_;
}

void IpcRequestLock::ReleaseRequest() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (inProgress_ > 0) --inProgress_;
  if (inProgress_ == 0 && loadPending_) loaderWake_.notify_one();
  if (inProgress_ == 0 && handOver_) handOverWake_.notify_one();
}

bool IpcRequestLock::AcquireLoad() {
  std::unique_lock<std::mutex> hold(mutex_);
  const std::thread::id self = std::this_thread::get_id();
  if (loadPending_ && holder_ == self) return false;  // nested on the holding thread
  // A load of another thread goes first; this one waits for its release.
  while (loadPending_) {
    ++loadsWaiting_;
    requestsWake_.wait(hold);
    --loadsWaiting_;
  }
  loadPending_ = 1;
  holder_ = self;
  while (inProgress_ > 0) loaderWake_.wait(hold);
  loadActive_ = 1;
  return true;
}

void IpcRequestLock::ReleaseLoad() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!loadPending_ || holder_ != std::this_thread::get_id()) return;
  loadPending_ = 0;
  loadActive_ = 0;
  holder_ = std::thread::id();
  if (waiting_ > 0 || loadsWaiting_ > 0) requestsWake_.notify_all();
}

bool IpcRequestLock::HandOverToRequests(uint32_t limitMs) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (inProgress_ == 0) return true;
  platform::Clock& clock = platform::clock();
  const bool simulated = clock.simulated();
  const uint64_t deadline = clock.monotonicNs() + uint64_t{limitMs} * 1000000u;
  handOver_ = 1;
  while (inProgress_ > 0) {
    const uint64_t now = clock.monotonicNs();
    if (now >= deadline) break;
    handOverWake_.wait_for(hold, std::chrono::nanoseconds(simulated ? kSimulatedSliceNs : deadline - now));
  }
  handOver_ = 0;
  if (waiting_ > 0) requestsWake_.notify_all();
  return inProgress_ == 0;
}

uint32_t IpcRequestLock::RequestsInProgress() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return inProgress_;
}

uint32_t IpcRequestLock::RequestsWaiting() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return waiting_;
}

bool IpcRequestLock::LoadPending() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return loadPending_ != 0;
}

bool IpcRequestLock::LoadActive() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return loadActive_ != 0;
}

bool IpcRequestLock::HandOverActive() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return handOver_ != 0;
}

IpcRequestLock& GetIpcRequestLock() {
  static IpcRequestLock lock;
  return lock;
}

}  // namespace control
