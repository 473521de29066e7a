// Small services of the control runtime: the single-instance mutex, the
// run and stop protocol of its thread objects and a case-blind comparison of
// UTF-16 texts.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/module/exports.h"
#include "platform/thread/thread.h"

namespace control {

// 1 when no other control runtime holds "qzControlIsActive" (this process
// then owns it), else 0. Failure to create the mutex counts as first.
int32_t IsFirstInstance();
// Creates the mutex owned by this process and keeps it for the process's life.
void ClaimInstance();
// Lets the mutex go (process end; tests).
void ReleaseInstance();

// A runtime thread object. A derived class implements Run, which polls
// StopRequested(); its destructor must call Stop before its own members go.
class UTThread {
 public:
  enum : int32_t { kNotStarted = 0, kRunning = 1, kSuspended = 2, kFinished = 3 };
  // Wait results of Stop and Terminate.
  static constexpr int32_t kWaitSignaled = 0;
  static constexpr int32_t kWaitTimeout = 0x102;
  static constexpr int32_t kNoThread = -1;

  UTThread();
  // Stop(1000).
  virtual ~UTThread();
  UTThread(const UTThread&) = delete;
  UTThread& operator=(const UTThread&) = delete;

  // Starts the thread at ThreadEntry. False when it cannot be made or one runs.
  bool Start(const platform::ThreadOptions& options = {});
  virtual uint32_t Run() = 0;
  // The routine every runtime thread starts in: state running, Run, state
  // finished.
  static uint32_t ThreadEntry(UTThread* thread);

  // Sets the stop flag, then Terminate(timeout).
  int32_t Stop(uint32_t timeoutMs);
  // kNoThread without a thread; else waits up to timeoutMs for Run to end and
  // lets go of the thread: kWaitSignaled when it ended, kWaitTimeout when it
  // is left running.
  int32_t Terminate(uint32_t timeoutMs);

  bool StopRequested() const { return stop_.load(std::memory_order_acquire) != 0; }
  int32_t GetState() const { return state_.load(std::memory_order_acquire); }
  platform::ThreadId GetThreadId() const { return threadId_; }
  bool SetPriority(platform::ThreadPriority priority);

 private:
  std::atomic<int32_t> stop_{0};
  std::atomic<int32_t> state_{kNotStarted};
  platform::Thread thread_;
  platform::ThreadId threadId_ = 0;
};

}  // namespace control

// Compares the first `count` characters of two UTF-16 texts without regard
// to case: -1, 0 or 1. Terminators compare like other characters, so `count`
// must not exceed the shorter text's length plus one.
QZ_EXPORT_C int tstrnicmp(const char16_t* a, const char16_t* b, uint32_t count);
