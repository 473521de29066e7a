// The two thread bases of the HMI's network services.
//
// CThreadBase: a detached worker with a stop request and a finished flag; Run ends with MarkFinished,
// and the owner waits for that flag before the object goes. The discovery announcer and the request
// server's address monitor derive from it.
//
// CWorkerThread: a worker with a stop flag, a stop tick and a "thread object" that is present while the
// thread runs; it is finished when the stop flag is set and the thread object is gone. The request
// server's listeners and sessions and the OPC client derive from it.
//
// Waits for another thread are bounded: a wait that runs out writes one line naming the thread to the
// worker log (SetWorkerLog; default standard error) and returns false. The flags are atomics; the thread
// touches its object for the last time when it clears the finished condition, so the object may be
// destroyed as soon as the owner sees it finished.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace hmi {

// Where the bounded waits report a thread that did not end (any thread may write). Empty: standard error.
void SetWorkerLog(std::function<void(std::u16string_view)> sink);
void WriteWorkerLog(std::u16string_view line);

class CThreadBase {
 public:
  // The longest WaitUntilFinished waits by default, and its poll step.
  static constexpr uint32_t kFinishWaitMs = 30000;
  static constexpr uint32_t kFinishPollMs = 10;

  explicit CThreadBase(std::u16string name = u"worker");
  virtual ~CThreadBase() = default;
  CThreadBase(const CThreadBase&) = delete;
  CThreadBase& operator=(const CThreadBase&) = delete;

  // Starts the thread, which runs detached. False when it cannot be made: the start error is set and
  // the object is finished at once.
  bool Start();
  void RequestStop() { stopRequested_.store(true); }
  bool IsStopRequested() const { return stopRequested_.load(); }
  // Run's last act.
  void MarkFinished() { finished_.store(true); }
  bool IsFinished() const { return finished_.load(); }
  // Polls the finished flag every 10 ms for at most `limitMs`; false (and a log line naming the thread)
  // when the thread did not finish.
  bool WaitUntilFinished(uint32_t limitMs = kFinishWaitMs);
  uint32_t StartError() const { return startError_; }
  const std::u16string& Name() const { return name_; }

 protected:
  virtual uint32_t Run() = 0;

 private:
  static uint32_t ThreadProc(CThreadBase* self);

  std::u16string name_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> finished_{false};
  uint32_t startError_ = 0;
};

class CWorkerThread {
 public:
  static constexpr uint32_t kStopPollMs = 100;
  static constexpr uint32_t kStopPolls = 300;  // 30 s

  explicit CWorkerThread(std::u16string name = u"worker");
  virtual ~CWorkerThread() = default;
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // Begins the thread; false when it cannot be made (the object is then finished).
  bool Start();
  // Sets the stop flag and stores the current tick count.
  virtual void MarkStopped();
  // Sets the stop flag; with `wait`, polls IsFinished every 100 ms at most 300 times. False when the
  // thread did not finish in that time (logged).
  virtual bool Stop(bool wait);
  // Clears the thread object.
  virtual void Detach() { running_.store(false); }

  bool IsFinished() const { return stopFlag_.load() && !running_.load(); }
  bool StopRequested() const { return stopFlag_.load(); }
  uint32_t StopTick() const { return stopTick_.load(); }
  const std::u16string& Name() const { return name_; }

 protected:
  virtual uint32_t Run() = 0;
  // Polls IsFinished every `pollMs` at most `polls` times; logs and answers false when it stays running.
  bool WaitFinished(uint32_t pollMs, uint32_t polls);

 private:
  static uint32_t ThreadProc(CWorkerThread* self);

  std::u16string name_;
  std::atomic<bool> stopFlag_{false};
  std::atomic<uint32_t> stopTick_{0};
  std::atomic<bool> running_{false};  // the thread object
};

}  // namespace hmi
