// The thread base class of the control runtime's long-lived threads (the IPC
// server threads, the address monitor, one thread per IPC client).
//
// A derived class supplies Run; the base starts one platform thread on it,
// keeps its state, lets other threads ask it to stop and waits for it with a
// time-out. Stopping is cooperative: Run polls IsStopRequested at the top of
// its loop and after every blocking call and returns.
//
// A thread is never forced down. Terminate waits for Run to return (up to the
// time-out) and lets go of the thread's handle; a thread that outlives the
// time-out runs on. Because such a thread still uses its object, the object
// must not be destroyed while Run executes: the destructor of UTThread waits,
// without a time limit, until Run has returned (after a stop request), so a
// derived class's members are never freed under a running Run. The object
// keeps such a thread to reap it (the next Start, or the destructor, joins
// it): no thread of the runtime is left to end by itself while the process
// exits (a leak check at the exit cannot read a thread that is ending). Derived
// classes that own what Run blocks on (a socket, a connection) wake it in
// their own destructor before the base destructor waits.
//
// State word: 0 created, 1 running (also set again by Resume), 2 suspended
// (recorded only: a std/POSIX thread cannot be suspended from outside),
// 3 finished.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/thread/thread.h"

namespace control {

class UTThreadInterface {
 public:
  virtual ~UTThreadInterface() = default;
  virtual bool Start() = 0;
  virtual uint32_t Run() = 0;
  virtual uint32_t Resume() = 0;
  virtual bool SetPriority(int32_t priority) = 0;
  virtual uint32_t Suspend() = 0;
  virtual uint32_t Stop(uint32_t timeoutMs) = 0;
  virtual uint32_t Terminate(uint32_t timeoutMs) = 0;

 protected:
  std::atomic<uint32_t> stopFlag_{0};
  std::atomic<uint32_t> state_{0};
};

class UTThread : public UTThreadInterface {
 public:
  enum State : uint32_t { kCreated = 0, kRunning = 1, kSuspended = 2, kFinished = 3 };

  // Results of Terminate and Stop.
  static constexpr uint32_t kWaitObject0 = 0;         // Run has returned (or never started)
  static constexpr uint32_t kWaitTimeout = 258;       // Run still going after the time-out
  static constexpr uint32_t kWaitFailed = 0xFFFFFFFF;  // no thread
  static constexpr uint32_t kNoThread = 0xFFFFFFFF;
  // The wait of the base destructor's Stop.
  static constexpr uint32_t kDestructorWaitMs = 1000;

  UTThread();
  // Stop(1000); then, when Run still executes, waits until it has returned,
  // and joins its thread.
  ~UTThread() override;
  UTThread(const UTThread&) = delete;
  UTThread& operator=(const UTThread&) = delete;

  // Starts the thread on Run. False when it could not be made or the object
  // already holds one.
  bool Start() override;
  uint32_t Run() override = 0;
  // State 1; answers 0 (the previous suspend count) or kNoThread.
  uint32_t Resume() override;
  // Priority on the platform's scale of normal levels: 2 above normal,
  // 3 normal, ... (platform::NormalPriority); a value of 8 or more is a level
  // of the whole scale minus 8 (a real-time level). False without a thread.
  bool SetPriority(int32_t priority) override;
  // State 2; answers 0 or kNoThread. The thread itself runs on.
  uint32_t Suspend() override;
  // Stop flag, then Terminate.
  uint32_t Stop(uint32_t timeoutMs) override;
  // Waits up to the time-out for Run to return, then lets go of the thread
  // handle whatever the result: kWaitObject0, kWaitTimeout, or kNoThread when
  // there is no handle. A thread still running is joined later by the next
  // Start or by the destructor.
  uint32_t Terminate(uint32_t timeoutMs) override;

  bool IsStopRequested() const { return stopFlag_.load() != 0; }
  void RequestStop() { stopFlag_.store(1); }
  uint32_t GetState() const { return state_.load(); }
  // The system id of the thread (0 before Start).
  platform::ThreadId ThreadId() const { return threadId_; }
  bool HasHandle() const { return thread_.valid(); }
  // True while Run executes (from before the first statement to after its
  // return), whether or not a handle is held.
  bool IsRunActive() const;
  // Waits without a time limit until Run is not executing. Derived
  // destructors call it after waking their Run when they must free members
  // that Run uses.
  void WaitUntilRunEnded();
  // The same with a time-out: true when Run is not executing.
  bool WaitUntilRunEnded(uint32_t timeoutMs);

 private:
  static uint32_t ThreadRoutine(UTThread* self);

  // Joins a thread let go by a Terminate that timed out; its Run must have
  // returned (runActive_ false).
  void ReapLetGo();

  platform::Thread thread_;
  // The thread a Terminate that timed out let go of, until it is joined.
  platform::Thread letGo_;
  platform::ThreadId threadId_ = 0;
  // The run mutex: held (runActive_ true) while Run executes.
  mutable std::mutex runMutex_;
  std::condition_variable runEnded_;
  bool runActive_ = false;
};

}  // namespace control
