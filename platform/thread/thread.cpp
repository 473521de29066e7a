/*
 * Runs a function on its own pthread and keeps the priority level asked for, by thread id.
 * Thread::start() gives the new thread its own shared_ptr to the State and blocks until
 * threadMain() has published the id; after that, owner and thread meet through the atomics and the
 * end event in the State. Either side may therefore let go first. The recorded levels sit in a map
 * under one mutex, apart from what the host granted, and hostScheduling() turns a level into a
 * FIFO priority or a nice value.
 */
#include "platform/thread/thread.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/kernel/kernel.h"
#include "platform/module/unload.h"

namespace platform {

struct Thread::State {
  Body body;
  ThreadOptions options;
  pthread_t handle{};
  bool joined = false;  // touched by the owner only
  Event endEvent;
  std::atomic<ThreadId> tid{0};
  std::atomic<bool> ended{false};
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> exitCode{0};
  // Start-up hand-over: the new thread publishes its id.
  std::mutex mutex;
  std::condition_variable startedCv;
  bool started = false;
};

namespace {

// The State of the Thread that runs the calling thread, if any.
thread_local Thread::State* t_state = nullptr;
thread_local ThreadId t_id = 0;

// Levels asked for, by thread.
std::mutex g_prioritiesMutex;
// Callers hold g_prioritiesMutex for as long as they use the map or an iterator into it.
std::unordered_map<ThreadId, uint8_t>& priorities() {
  // Outlives every thread; in a plug-in, goes with the plug-in.
  static auto* map = keepUntilUnload(new std::unordered_map<ThreadId, uint8_t>());
  return *map;
}

void forgetPriority(ThreadId tid) {
  std::lock_guard<std::mutex> lock(g_prioritiesMutex);
  priorities().erase(tid);
}

// Forgets the calling thread's recorded level when it ends.
struct PriorityRecordCleaner {
  // 0 means there is nothing to forget. setCurrentThreadPriority() arms it, which also covers
  // threads that were not started through Thread.
  ThreadId tid = 0;
  ~PriorityRecordCleaner() {
    if (tid) forgetPriority(tid);
  }
};
thread_local PriorityRecordCleaner t_cleaner;

bool threadOfThisProcess(ThreadId tid) {
  if (tid == 0) return false;
  const std::string path = "/proc/self/task/" + std::to_string(tid);
  return ::access(path.c_str(), F_OK) == 0;
}

// On Linux, PRIO_PROCESS with a thread id changes that one thread. The result is ignored: after a
// refusal the old nice value stays.
void applyNice(ThreadId tid, int nice) { ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice); }

// Asks the host for the level; refusals leave the default policy.
void applyToHost(ThreadId tid, ThreadPriority priority) {
  const HostScheduling host = hostScheduling(priority);
  sched_param param{};
  if (host.fifo) {
    param.sched_priority = host.fifoPriority;
    if (::sched_setscheduler(static_cast<pid_t>(tid), SCHED_FIFO, &param) == 0) return;
    // No privilege for real-time scheduling: the best of the default policy,
    // as far as the host allows it.
    param.sched_priority = 0;
    ::sched_setscheduler(static_cast<pid_t>(tid), SCHED_OTHER, &param);
    applyNice(tid, hostScheduling(ThreadPriority::normal(NormalPriority::kTimeCritical)).nice);
    return;
  }
  // A thread coming down from SCHED_FIFO has to change policy first, because the nice value has no
  // effect on a FIFO thread.
  if (::sched_getscheduler(static_cast<pid_t>(tid)) != SCHED_OTHER) {
    ::sched_setscheduler(static_cast<pid_t>(tid), SCHED_OTHER, &param);
  }
  applyNice(tid, host.nice);
}

void* threadMain(void* arg) {
  // pthread_create() passes one raw pointer, so the shared_ptr travels in a heap object. This
  // thread takes over its share and frees the carrier.
  auto* handOver = static_cast<std::shared_ptr<Thread::State>*>(arg);
  std::shared_ptr<Thread::State> state = std::move(*handOver);
  delete handOver;

  t_state = state.get();
  const ThreadId tid = currentThreadId();
  if (!state->options.name.empty()) setCurrentThreadName(state->options.name);
  // A new thread starts at the normal level whatever its creator runs at
  // (the host would let it inherit a real-time policy and a nice value).
  if (state->options.priority) {
    setCurrentThreadPriority(*state->options.priority);
  } else {
    applyToHost(tid, ThreadPriority());
  }
  {
    // Published after the name and the priority were applied, so both are dealt with by the time
    // start() returns.
    std::lock_guard<std::mutex> lock(state->mutex);
    state->tid = tid;
    state->started = true;
  }
  state->startedCv.notify_all();

  uint32_t code = 0;
  try {
    code = state->body();
  } catch (const std::exception& e) {
    fprintf(stderr, "thread %u (%s) ended with an exception: %s\n", tid, state->options.name.c_str(),
            e.what());
    code = Thread::kExitCodeException;
  } catch (...) {
    fprintf(stderr, "thread %u (%s) ended with an exception\n", tid, state->options.name.c_str());
    code = Thread::kExitCodeException;
  }
  state->body = nullptr;  // release what the body captured before anyone sees the end
  // The exit code is stored before ended, and ended before the event is set, so a waiter woken by
  // endEvent finds running() false and exitCode() filled.
  state->exitCode = code;
  state->ended = true;
  // Done here and not left to t_cleaner, whose destructor runs only after the end has been
  // signalled.
  forgetPriority(tid);
  t_cleaner.tid = 0;
  t_state = nullptr;
  state->endEvent.set();
  return nullptr;
}

}  // namespace

ThreadId currentThreadId() {
  // The id is cached per thread, so the system call is made once.
  if (t_id == 0) t_id = static_cast<ThreadId>(::syscall(SYS_gettid));
  return t_id;
}

HostScheduling hostScheduling(ThreadPriority priority) {
  HostScheduling host;
  const int level = priority.value();
  if (!priority.isRealTime()) {
    // Indexed by NormalPriority: level 251 is index 3 and gives nice 0.
    static constexpr int kNice[] = {-15, -10, -5, 0, 5, 10, 15, 19};
    host.nice = kNice[static_cast<int>(priority.normalLevel())];
    return host;
  }
  host.fifo = true;
  if (level < 97) {
    // Integer division lets neighbours share a priority: levels 0 to 3 all give 99, level 4 gives
    // 98.
    host.fifoPriority = 99 - level * 29 / 97;  // 0..96 -> 99..71
  } else if (level <= 152) {
    host.fifoPriority = 70 - (level - 97);  // 97..152 -> 70..15
  } else {
    // Dividing by 95, not 94, keeps level 247 at 14 - 13 = 1; with 94 it would reach 0, which
    // SCHED_FIFO does not accept.
    host.fifoPriority = 14 - (level - 153) * 14 / 95;  // 153..247 -> 14..1
  }
  return host;
}

bool setThreadPriority(ThreadId thread, ThreadPriority priority) {
  if (!threadOfThisProcess(thread)) return false;
  applyToHost(thread, priority);
  {
    std::lock_guard<std::mutex> lock(g_prioritiesMutex);
    // The target's t_cleaner cannot be armed from here, so the record of a foreign thread may stay
    // until threadPriority() finds the id gone.
    priorities()[thread] = priority.value();
  }
  return true;
}

bool setCurrentThreadPriority(ThreadPriority priority) {
  const ThreadId self = currentThreadId();
  applyToHost(self, priority);
  {
    std::lock_guard<std::mutex> lock(g_prioritiesMutex);
    priorities()[self] = priority.value();
  }
  t_cleaner.tid = self;
  return true;
}

ThreadPriority threadPriority(ThreadId thread) {
  {
    std::lock_guard<std::mutex> lock(g_prioritiesMutex);
    auto it = priorities().find(thread);
    if (it == priorities().end()) return ThreadPriority();
    const uint8_t level = it->second;
    // The calling thread surely exists, so the look into /proc is spared.
    if (thread == currentThreadId()) return ThreadPriority::level(level);
  }
  // A record of a thread that has ended (its id may come back).
  if (!threadOfThisProcess(thread)) {
    forgetPriority(thread);
    return ThreadPriority();
  }
  // The mutex was free during the look into /proc, so the record may have changed or gone; it is
  // looked up again.
  std::lock_guard<std::mutex> lock(g_prioritiesMutex);
  auto it = priorities().find(thread);
  return it == priorities().end() ? ThreadPriority() : ThreadPriority::level(it->second);
}

ThreadPriority currentThreadPriority() { return threadPriority(currentThreadId()); }

bool currentThreadUserTime(uint64_t* time100ns) {
  struct rusage usage{};
  if (::getrusage(RUSAGE_THREAD, &usage) != 0) return false;
  // A null pointer just asks whether the time is available. 1 s and 500000 us give 15000000 units.
  if (time100ns) {
    *time100ns = static_cast<uint64_t>(usage.ru_utime.tv_sec) * 10000000u +
                 static_cast<uint64_t>(usage.ru_utime.tv_usec) * 10u;
  }
  return true;
}

void setCurrentThreadName(std::string_view name) {
  // Linux holds 15 bytes and a NUL. The loop looks at the first byte dropped: while that is a
  // UTF-8 continuation byte (10xxxxxx), the cut moves back to the start of its character.
  size_t length = name.size() < 15 ? name.size() : 15;
  // Do not cut a UTF-8 sequence in two.
  while (length > 0 && length < name.size() && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
    --length;
  }
  const std::string cut(name.substr(0, length));
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

// False on a thread that was not started through Thread, where t_state is null.
bool currentThreadStopRequested() { return t_state && t_state->stop.load(std::memory_order_acquire); }

Thread::~Thread() { close(); }

Thread::Thread(Thread&& other) noexcept : state_(std::move(other.state_)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  // Without this check, a self-move would close the thread it is meant to keep.
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

bool Thread::start(Body body, const ThreadOptions& options) {
  // A thread that has ended still counts as held until close().
  if (state_ || !body) return false;
  auto state = std::make_shared<State>();
  state->body = std::move(body);
  state->options = options;
  state->endEvent = Event::create(/*manualReset=*/true, /*initiallySet=*/false);
  if (!state->endEvent.valid()) return false;

  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  if (options.stackSize > 0) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    // pthreads refuses a stack below the minimum. The size is then rounded up to whole pages: with
    // pages of 4096 bytes, 20000 becomes 20480.
    size_t size = options.stackSize < minimum ? minimum : options.stackSize;
    size = (size + page - 1) / page * page;
    ::pthread_attr_setstacksize(&attr, size);
  }
  auto* handOver = new std::shared_ptr<State>(state);
  const int rc = ::pthread_create(&state->handle, &attr, &threadMain, handOver);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete handOver;
    return false;
  }
  std::unique_lock<std::mutex> lock(state->mutex);
  // The predicate covers a thread that published its id before this wait began, as well as
  // spurious wake-ups.
  state->startedCv.wait(lock, [&] { return state->started; });
  lock.unlock();
  state_ = std::move(state);
  return true;
}

ThreadId Thread::id() const { return state_ ? state_->tid.load() : 0; }

bool Thread::running() const { return state_ && !state_->ended.load(std::memory_order_acquire); }

bool Thread::join(uint32_t timeoutMs) {
  if (!state_) return false;
  if (!state_->ended.load(std::memory_order_acquire)) {
    if (!state_->endEvent.wait(timeoutMs).acquired()) return false;
  }
  // A pthread may be joined once; the flag lets later calls of join() succeed without touching the
  // handle.
  if (!state_->joined) {
    // The body has returned; the thread is only leaving.
    ::pthread_join(state_->handle, nullptr);
    state_->joined = true;
  }
  return true;
}

std::optional<uint32_t> Thread::exitCode() const {
  if (!state_ || !state_->ended.load(std::memory_order_acquire)) return std::nullopt;
  return state_->exitCode.load();
}

// Needs a held thread: state_ is used without a check.
Waitable& Thread::endSignal() { return state_->endEvent; }

void Thread::requestStop() {
  if (state_) state_->stop.store(true, std::memory_order_release);
}

bool Thread::stopRequested() const { return state_ && state_->stop.load(std::memory_order_acquire); }

bool Thread::setPriority(ThreadPriority priority) {
  if (!running()) return false;
  return setThreadPriority(state_->tid, priority);
}

ThreadPriority Thread::priority() const { return state_ ? threadPriority(state_->tid) : ThreadPriority(); }

void Thread::close() {
  if (!state_) return;
  // An unjoined thread must be detached for the system to free its resources at its end; a joined
  // handle is no longer valid for that.
  if (!state_->joined) ::pthread_detach(state_->handle);
  state_.reset();
}

}  // namespace platform
