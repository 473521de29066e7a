/*
 * Runs virtual Run methods on detached threads and lets owners wait for their end by polling
 * atomic flags. As a detached thread cannot be joined, those flags are the sole sign that an
 * object is no longer in use, and the owner must see it finished before destroying it. Waits that
 * run out report through one log sink, shared by all threads under a mutex.
 */
#include "hmi/base/worker_thread.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/text/utf.h"
#include "platform/time/ticks.h"

namespace hmi {

namespace {

std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void(std::u16string_view)>& LogSink() {
  static std::function<void(std::u16string_view)> sink;
  return sink;
}

// Starts `proc(self)` on a detached thread; 0 or the system's error code.
template <class T>
uint32_t SpawnDetached(uint32_t (*proc)(T*), T* self) {
  try {
    std::thread(proc, self).detach();
    return 0;
  } catch (const std::system_error& error) {
    // An error code of 0 would read as success to the callers, so EAGAIN takes its place.
    return error.code().value() != 0 ? static_cast<uint32_t>(error.code().value()) : static_cast<uint32_t>(EAGAIN);
  }
}

void LogNotFinished(const std::u16string& name, uint32_t ms) {
  WriteWorkerLog(u"thread " + name + u" did not end within " + platform::fromUtf8(std::to_string(ms)) + u" ms");
}

}  // namespace

void SetWorkerLog(std::function<void(std::u16string_view)> sink) {
  std::lock_guard<std::mutex> guard(LogMutex());
  LogSink() = std::move(sink);
}

void WriteWorkerLog(std::u16string_view line) {
  // Held while the sink runs, so lines do not mix and a replaced sink is no longer running once
  // SetWorkerLog returns. The sink must not call either log function itself: the mutex is not
  // recursive.
  std::lock_guard<std::mutex> guard(LogMutex());
  if (LogSink()) {
    LogSink()(line);
    return;
  }
  std::fprintf(stderr, "%s\n", platform::toUtf8(line).c_str());
}

// ---- CThreadBase --------------------------------------------------------------------------------------

CThreadBase::CThreadBase(std::u16string name) : name_(std::move(name)) {}

bool CThreadBase::Start() {
  startError_ = SpawnDetached(&CThreadBase::ThreadProc, this);
  if (startError_ == 0) return true;
  // No thread will ever call MarkFinished, so this keeps a later WaitUntilFinished from running to
  // its limit.
  finished_.store(true);
  return false;
}

uint32_t CThreadBase::ThreadProc(CThreadBase* self) { return self->Run(); }

bool CThreadBase::WaitUntilFinished(uint32_t limitMs) {
  const uint32_t start = platform::tickCount();
  // The flag is tested before the time, so a limit of 0 still checks once and an end during the
  // last sleep counts.
  while (!finished_.load()) {
    if (platform::ticksSince(start) >= limitMs) {
      LogNotFinished(name_, limitMs);
      return false;
    }
    platform::sleepMs(kFinishPollMs);
  }
  return true;
}

// ---- CWorkerThread ------------------------------------------------------------------------------------

CWorkerThread::CWorkerThread(std::u16string name) : name_(std::move(name)) {}

bool CWorkerThread::Start() {
  // The thread object is present from here on, so that the thread is not seen finished before it ran.
  stopFlag_.store(false);
  running_.store(true);
  if (SpawnDetached(&CWorkerThread::ThreadProc, this) == 0) return true;
  running_.store(false);
  MarkStopped();
  return false;
}

uint32_t CWorkerThread::ThreadProc(CWorkerThread* self) {
  const uint32_t result = self->Run();
  // Must come before Detach. After an earlier Stop, Detach alone makes IsFinished true and the
  // owner may destroy the object, so a later store would hit freed memory.
  self->stopFlag_.store(true);
  self->Detach();  // the last touch of the object
  return result;
}

void CWorkerThread::MarkStopped() {
  stopTick_.store(platform::tickCount());
  stopFlag_.store(true);
}

bool CWorkerThread::Stop(bool wait) {
  stopFlag_.store(true);
  return wait ? WaitFinished(kStopPollMs, kStopPolls) : true;
}

bool CWorkerThread::WaitFinished(uint32_t pollMs, uint32_t polls) {
  for (uint32_t i = 0; i < polls; ++i) {
    if (IsFinished()) return true;
    platform::sleepMs(pollMs);
  }
  // Catches an end during the last sleep. With Stop's values the wait is 300 sleeps of 100 ms,
  // logged as 30000 ms.
  if (IsFinished()) return true;
  LogNotFinished(name_, pollMs * polls);
  return false;
}

}  // namespace hmi
