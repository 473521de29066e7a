// Threads of the panel: start a function, wait for its end with a time-out
// (also through the kernel objects' waits), read its exit code, and run it at
// one of the panel's priorities.
//
// Priorities use one scale of levels 0..255, 0 the highest. Levels 0..247
// are real-time levels and run under SCHED_FIFO; levels 248..255 are the
// eight normal levels (time critical .. idle) and run under SCHED_OTHER with
// a nice value. When the host refuses a setting (no privilege), the thread
// quietly keeps the default policy; the level asked for is still recorded and
// reported by threadPriority().
//
// A thread cannot be killed safely: a thread asked to stop (requestStop())
// sees stopRequested() and must end by itself. A thread that is stuck can be
// left running by closing its handle (close(), or destroying the Thread); it
// then ends on its own and cleans up after itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Waitable;

// The system's id of a thread (the kernel's thread id).
using ThreadId = uint32_t;
ThreadId currentThreadId();

// The eight normal levels, in the panel's numbering.
enum class NormalPriority : uint8_t {
  kTimeCritical = 0,
  kHighest = 1,
  kAboveNormal = 2,
  kNormal = 3,
  kBelowNormal = 4,
  kLowest = 5,
  kAboveIdle = 6,
  kIdle = 7,
};

class ThreadPriority {
 public:
  static constexpr uint8_t kFirstNormalLevel = 248;

  // The normal level, as a new thread starts.
  constexpr ThreadPriority() = default;
  static constexpr ThreadPriority normal(NormalPriority level) {
    return ThreadPriority(static_cast<uint8_t>(kFirstNormalLevel + static_cast<uint8_t>(level)));
  }
  // A level on the whole scale, 0 (highest) .. 255; 248..255 are the normal
  // levels.
  static constexpr ThreadPriority level(uint8_t value) { return ThreadPriority(value); }

  constexpr uint8_t value() const { return level_; }
  constexpr bool isRealTime() const { return level_ < kFirstNormalLevel; }
  // The normal level; for real-time levels, time critical.
  constexpr NormalPriority normalLevel() const {
    return isRealTime() ? NormalPriority::kTimeCritical
                        : static_cast<NormalPriority>(level_ - kFirstNormalLevel);
  }
  constexpr bool operator==(const ThreadPriority&) const = default;

 private:
  constexpr explicit ThreadPriority(uint8_t level) : level_(level) {}
  uint8_t level_ = kFirstNormalLevel + static_cast<uint8_t>(NormalPriority::kNormal);
};

// What the host is asked for a level: SCHED_FIFO with `fifoPriority`
// (higher panel level, higher FIFO priority; the levels 97..152 map one to
// one onto FIFO 70..15, the levels above and below are compressed into
// 99..71 and 14..1), or SCHED_OTHER with `nice` (-15 time critical .. 19
// idle).
struct HostScheduling {
  bool fifo = false;
  int fifoPriority = 0;
  int nice = 0;
};
HostScheduling hostScheduling(ThreadPriority priority);

// Sets the priority of a thread of this process. True when the thread exists
// (the level is then recorded, whether or not the host granted it).
bool setThreadPriority(ThreadId thread, ThreadPriority priority);
bool setCurrentThreadPriority(ThreadPriority priority);
// The level last asked for the thread; the normal level when none was.
ThreadPriority threadPriority(ThreadId thread);
ThreadPriority currentThreadPriority();

// Processor time the calling thread has spent in user mode, in units of 100 ns; false when the system
// cannot tell.
bool currentThreadUserTime(uint64_t* time100ns);

// Names the calling thread for debuggers and tools (cut to 15 bytes).
void setCurrentThreadName(std::string_view name);

// True when the Thread that runs the calling thread was asked to stop.
bool currentThreadStopRequested();

struct ThreadOptions {
  std::string name;                        // empty: unnamed
  std::optional<ThreadPriority> priority;  // set before the body runs
  size_t stackSize = 0;                    // 0: the system's default
};

class Thread {
 public:
  using Body = std::function<uint32_t()>;

  // Exit code of a body that ended with an exception.
  static constexpr uint32_t kExitCodeException = 0xE0000001u;

  Thread() = default;
  // Closes the handle: a thread still running runs on.
  ~Thread();
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts `body` on a new thread; its return value is the exit code. False
  // when the system cannot make a thread or this Thread already holds one.
  // The thread's id is known when start() returns.
  bool start(Body body, const ThreadOptions& options = {});

  // Holds a thread (started, not closed).
  bool valid() const { return state_ != nullptr; }
  explicit operator bool() const { return valid(); }
  ThreadId id() const;
  bool running() const;
  // Waits up to `timeoutMs` (0xFFFFFFFF: forever) on the clock in force for
  // the thread to end. True when it has ended.
  bool join(uint32_t timeoutMs = 0xFFFFFFFFu);
  // The body's result once it has ended.
  std::optional<uint32_t> exitCode() const;
  // Signalled (and left set) when the body has returned: a manual-reset
  // event, for platform::wait() and waitAny() with other objects. Valid
  // while this Thread holds the thread.
  Waitable& endSignal();

  // Asks the thread to stop; the body polls stopRequested() (or
  // currentThreadStopRequested()) and returns.
  void requestStop();
  bool stopRequested() const;

  bool setPriority(ThreadPriority priority);
  ThreadPriority priority() const;

  // Lets go of the thread; a running thread runs on and ends by itself.
  void close();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform
