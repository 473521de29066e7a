/*
 * Supports the runtime with a one-process guard, a thread wrapper and a text comparison. The guard
 * is a named mutex kept in one shared Instance: IsFirstInstance tries to take it, ClaimInstance
 * creates it only if none is kept, and ReleaseInstance gives it up. UTThread runs Run through
 * ThreadEntry, and Stop raises the stop flag before joining.
 */
#include "control/core/runtime_support.h"

#include <cstdlib>
#include <mutex>

#include "platform/kernel/kernel.h"
#include "platform/text/ustring.h"

namespace control {
namespace {

constexpr char16_t kInstanceMutexName[] = u"qzControlIsActive";

struct Instance {
  std::mutex mutex;
  platform::Mutex handle;
};

Instance& TheInstance() {
  static Instance instance;
  return instance;
}

}  // namespace

int32_t IsFirstInstance() {
  Instance& inst = TheInstance();
  std::lock_guard<std::mutex> hold(inst.mutex);
  platform::Mutex m = platform::Mutex::create(std::u16string_view(kInstanceMutexName), false);
  if (!m.valid()) return 1;  // no mutex: counts as the first instance
  // A zero wait only asks: a mutex owned elsewhere fails at once instead of blocking the start.
  const platform::WaitResult r = m.wait(0);
  if (r.acquired()) {
    inst.handle = std::move(m);  // kept, with the ownership
    return 1;
  }
  return 0;  // the handle closes here
}

void ClaimInstance() {
  Instance& inst = TheInstance();
  std::lock_guard<std::mutex> hold(inst.mutex);
  if (inst.handle.valid()) return;
  inst.handle = platform::Mutex::create(std::u16string_view(kInstanceMutexName), true);
}

void ReleaseInstance() {
  Instance& inst = TheInstance();
  std::lock_guard<std::mutex> hold(inst.mutex);
  if (!inst.handle.valid()) return;
  inst.handle.release();
  inst.handle.close();
}

// ---------------------------------------------------------------- UTThread

UTThread::UTThread() = default;

UTThread::~UTThread() { Stop(1000); }

bool UTThread::Start(const platform::ThreadOptions& options) {
  if (thread_.valid()) return false;
  // Cleared before the thread starts, so that a stop left from an earlier run does not end the new
  // one.
  stop_.store(0, std::memory_order_release);
  if (!thread_.start([this] { return ThreadEntry(this); }, options)) return false;
  threadId_ = thread_.id();
  return true;
}

uint32_t UTThread::ThreadEntry(UTThread* thread) {
  thread->state_.store(kRunning, std::memory_order_release);
  const uint32_t result = thread->Run();
  thread->state_.store(kFinished, std::memory_order_release);
  return result;
}

int32_t UTThread::Stop(uint32_t timeoutMs) {
  stop_.store(1, std::memory_order_release);
  if (thread_.valid()) thread_.requestStop();
  return Terminate(timeoutMs);
}

int32_t UTThread::Terminate(uint32_t timeoutMs) {
  if (!thread_.valid()) return kNoThread;
  // A thread cannot be killed safely here: one that does not end in time is
  // let go and ends by itself.
  const bool ended = thread_.join(timeoutMs);
  // Closed after a timeout as well, so a second Stop or Terminate answers kNoThread.
  thread_.close();
  return ended ? kWaitSignaled : kWaitTimeout;
}

bool UTThread::SetPriority(platform::ThreadPriority priority) {
  return thread_.valid() && thread_.setPriority(priority);
}

}  // namespace control

// Compares exactly count units without stopping at a terminator, so both texts must hold that
// many. "abC" and "ABD" give 0 for count 2 and -1 for count 3.
int tstrnicmp(const char16_t* a, const char16_t* b, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const char16_t x = platform::toUpper(a[i]);
    const char16_t y = platform::toUpper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}
