#include "control/base/ut_thread.h"

#include <chrono>

namespace control {

UTThread::UTThread() = default;

UTThread::~UTThread() {
  Stop(kDestructorWaitMs);
  // A Run that outlived the wait still uses this object: the object must not
  // go before it has returned, nor its thread be left ending on its own.
  WaitUntilRunEnded();
  ReapLetGo();
}

void UTThread::ReapLetGo() {
  if (!letGo_.valid()) return;
  letGo_.join();
  letGo_.close();
}

bool UTThread::Start() {
  if (thread_.valid()) return false;
  // Counted as running from now, so that a Terminate right after Start
  // waits for Run instead of finding the run mutex free. The mutex is held
  // until the handle is stored: Run waits for it, so that it finds its own
  // thread (a SetPriority of its own) from its first statement.
  std::unique_lock<std::mutex> guard(runMutex_);
  if (runActive_) return false;  // the previous Run has not returned yet
  ReapLetGo();
  runActive_ = true;
  const bool started = thread_.start([this] { return ThreadRoutine(this); });
  if (!started) {
    runActive_ = false;
    runEnded_.notify_all();
    return false;
  }
  threadId_ = thread_.id();
  return true;
}

uint32_t UTThread::ThreadRoutine(UTThread* self) {
  if (!self) return 0;
  { std::lock_guard<std::mutex> started(self->runMutex_); }
  self->state_.store(kRunning);
  uint32_t result = 0;
  try {
    result = self->Run();
  } catch (...) {
    result = platform::Thread::kExitCodeException;
  }
  self->state_.store(kFinished);
  // Nothing of the object may be touched once runActive_ is cleared: the
  // destructor may then free it.
  std::lock_guard<std::mutex> guard(self->runMutex_);
  self->runActive_ = false;
  self->runEnded_.notify_all();
  return result;
}

uint32_t UTThread::Resume() {
  state_.store(kRunning);
  return thread_.valid() ? 0 : kNoThread;
}

bool UTThread::SetPriority(int32_t priority) {
  if (!thread_.valid()) return false;
  platform::ThreadPriority level;
  if (priority >= 0 && priority < 8) {
    level = platform::ThreadPriority::normal(static_cast<platform::NormalPriority>(priority));
  } else if (priority >= 8 && priority < 8 + 248) {
    level = platform::ThreadPriority::level(static_cast<uint8_t>(priority - 8));
  } else {
    return false;
  }
  return thread_.setPriority(level);
}

uint32_t UTThread::Suspend() {
  state_.store(kSuspended);
  return thread_.valid() ? 0 : kNoThread;
}

uint32_t UTThread::Stop(uint32_t timeoutMs) {
  RequestStop();
  return Terminate(timeoutMs);
}

uint32_t UTThread::Terminate(uint32_t timeoutMs) {
  if (!thread_.valid()) return kNoThread;
  uint32_t result = kWaitObject0;
  {
    std::unique_lock<std::mutex> lock(runMutex_);
    const bool ended = timeoutMs == 0xFFFFFFFFu
                           ? (runEnded_.wait(lock, [this] { return !runActive_; }), true)
                           : runEnded_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                                [this] { return !runActive_; });
    if (!ended) result = kWaitTimeout;
  }
  if (result == kWaitObject0) {
    thread_.join();  // the body has returned; reap the thread
    thread_.close();
  } else {
    // Kept to be joined once Run has returned (next Start, or the destructor).
    ReapLetGo();
    letGo_ = std::move(thread_);
  }
  return result;
}

bool UTThread::IsRunActive() const {
  std::lock_guard<std::mutex> guard(runMutex_);
  return runActive_;
}

void UTThread::WaitUntilRunEnded() {
  std::unique_lock<std::mutex> lock(runMutex_);
  runEnded_.wait(lock, [this] { return !runActive_; });
}

bool UTThread::WaitUntilRunEnded(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(runMutex_);
  return runEnded_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !runActive_; });
}

}  // namespace control
