// Message queues: one per GUI thread, with sent, posted and input messages,
// the quit flag, paint and timer messages made when they are due, and the
// standard and modal loops.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/module/unload.h"
#include "platform/time/clock.h"
#include "platform/window/window_internal.h"

namespace platform {
namespace window_detail {

namespace {

// The window table of a plug-in's copy goes with the plug-in. Registered as the copy is loaded, before any
// other state of it is made, it is released last: what is released before it may still name windows.
[[maybe_unused]] const bool g_windowTableReleasedAtUnload =
    (releaseAtUnload([](void*) { delete &state(); }, nullptr), true);

// Both flags describe the innermost window procedure running on this thread. callProcedure() sets
// them before the call and puts the earlier values back afterwards.
thread_local bool tlFromOtherProcess = false;
thread_local bool tlInSent = false;

void threadEnded(const std::shared_ptr<ThreadQueue>& q);

// Lives as long as its thread: the destructor runs at thread exit and takes the thread's windows,
// timers and waiting senders down with the queue.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    if (queue) threadEnded(queue);
  }
};
thread_local QueueHolder tlQueue;

// Both ends are included. Only the pair (0, 0) means no limit, so (0, 5) still admits nothing
// above 5.
bool inRange(uint32_t message, uint32_t first, uint32_t last) {
  if (first == 0 && last == 0) return true;
  return message >= first && message <= last;
}

// kNoWindow as a filter accepts everything, thread messages included, while kThreadMessagesOnly
// accepts just the messages without a window.
bool windowMatches(WindowId filter, WindowId window) {
  if (filter == kNoWindow) return true;
  if (filter == kThreadMessagesOnly) return window == kNoWindow;
  return filter == window;
}

void threadEnded(const std::shared_ptr<ThreadQueue>& q) {
  State& s = state();
  // The thread's windows go first, each with its messages.
  for (;;) {
    WindowId next = kNoWindow;
    {
      std::lock_guard lock(s.mutex);
      for (auto& [id, w] : s.windows) {
        // Top-level windows are picked before the rest. The search starts over after each one,
        // because destroyWindow() runs without the lock and the table may have changed.
        if (w->queue == q && w->parent == kNoWindow && !w->destroying) {
          next = w->id;
          break;
        }
      }
      if (next == kNoWindow) {
        // Children left behind under a parent of this thread.
        for (auto& [id, w] : s.windows) {
          if (w->queue == q && !w->destroying) {
            next = w->id;
            break;
          }
        }
      }
    }
    if (next == kNoWindow) break;
    if (!destroyWindow(next)) {
      std::lock_guard lock(s.mutex);
      if (WindowRec* w = findLocked(next)) w->destroying = true;  // never pick it again
    }
  }
  std::deque<std::shared_ptr<SentCall>> pending;
  {
    std::lock_guard lock(s.mutex);
    // Cleared under the same lock that empties incoming. sendToThread() tests alive under that
    // lock before it adds a call, so none can slip in after the swap and leave its sender waiting.
    q->alive = false;
    pending.swap(q->incoming);
    q->timers.clear();
    q->posted.clear();
    q->input.clear();
    auto it = s.queues.find(q->thread);
    // Thread ids can be reused, so the entry is removed only if it still holds this very queue.
    if (it != s.queues.end() && it->second == q) s.queues.erase(it);
    // Records of windows that could not be destroyed on the way out.
    for (auto wi = s.windows.begin(); wi != s.windows.end();) {
      if (wi->second->queue == q) {
        wi->second->cls->windows--;
        wi = s.windows.erase(wi);
      } else {
        ++wi;
      }
    }
    // Comes after the records are erased, so that ids which no longer name a window drop out of
    // the z-order.
    s.topLevel.erase(std::remove_if(s.topLevel.begin(), s.topLevel.end(),
                                    [&](WindowId t) { return findLocked(t) == nullptr; }),
                     s.topLevel.end());
    // wakeLocked() writes to this descriptor under the lock. Closing it and setting -1 under the
    // same lock keeps a late wake from writing to a closed or reused descriptor.
    if (q->wakeFd >= 0) {
      ::close(q->wakeFd);
      q->wakeFd = -1;
    }
  }
  // complete() takes the lock itself, so the calls are answered only after it is released. Their
  // senders wake with kThreadEnded instead of waiting for a thread that is gone.
  for (auto& call : pending) complete(call, SendStatus::kThreadEnded, 0);
}

// The defaults let everything through: no window filter and the unlimited range (0, 0).
struct Filter {
  WindowId window = kNoWindow;
  uint32_t first = 0;
  uint32_t last = 0;
};

// A window of this thread that needs painting, parents before children.
WindowRec* findPaintLocked(ThreadQueue& q, const Filter& f) {
  State& s = state();
  // The count spares the walk over the window tree when nothing of this thread needs painting.
  if (q.paintCount <= 0 || !inRange(kMsgPaint, f.first, f.last)) return nullptr;
  // Depth-first, in z-order.
  std::vector<WindowId> todo(s.topLevel.rbegin(), s.topLevel.rend());
  // The list is used as a stack, filled in reverse so that the topmost entry is popped first. With
  // top-level windows {A, B} and A's children {C, D}, the order is A, C, D, B.
  while (!todo.empty()) {
    WindowId id = todo.back();
    todo.pop_back();
    WindowRec* w = findLocked(id);
    if (!w || w->queue.get() != &q) continue;
    // A hidden window is dropped together with its children, which can't show either.
    if (!visibleLocked(*w)) continue;
    if ((!w->update.isEmpty() || w->frameDirty) && windowMatches(f.window, id) &&
        f.window != kThreadMessagesOnly)
      return w;
    for (auto k = w->children.rbegin(); k != w->children.rend(); ++k) todo.push_back(*k);
  }
  return nullptr;
}

// Picks the timer that has been due longest; between equal times the lower order number, that of
// the timer created first, wins.
Timer* findDueTimerLocked(ThreadQueue& q, const Filter& f, uint64_t now) {
  if (!inRange(kMsgTimer, f.first, f.last)) return nullptr;
  Timer* best = nullptr;
  for (Timer& t : q.timers) {
    // The signed difference stays right even if the counter wraps. With now at 100 and a due time
    // of 150 it is -50, so that timer isn't due yet.
    if (static_cast<int64_t>(now - t.dueNs) < 0) continue;
    if (!windowMatches(f.window, t.window)) continue;
    if (!best || t.dueNs < best->dueNs || (t.dueNs == best->dueNs && t.order < best->order)) best = &t;
  }
  return best;
}

// Quit and a bad filter are kept apart from an ordinary message because getMessage() and
// peekMessage() turn them into different return values.
enum class Fetch { kMessage, kQuit, kNone, kBadFilter };

// The heart of getMessage() and peekMessage().
Fetch fetch(Message* out, const Filter& f, bool remove, bool wait) {
  // Must come before the lock is taken: a thread without a queue gets one here, and registering it
  // takes the same lock.
  auto q = currentQueue();
  State& s = state();
  std::unique_lock lock(s.mutex);
  if (f.window != kNoWindow && f.window != kThreadMessagesOnly) {
    WindowRec* w = findLocked(f.window);
    if (!w || w->queue != q) {
      lock.unlock();
      setError("message filter: window " + std::to_string(static_cast<uint32_t>(f.window)) +
               " is not a window of this thread");
      return Fetch::kBadFilter;
    }
  }
  for (;;) {
    // Messages sent by other threads are served before anything else and are never returned to the
    // caller. Their handlers run without the lock and may change any queue or window, so the
    // search starts again from the top.
    if (!q->incoming.empty()) {
      lock.unlock();
      handleIncomingSends(*q);
      lock.lock();
      continue;
    }
    // Posted messages go ahead of input. Each queue is searched from the front, and messages that
    // fail the filter stay in place for a later call.
    for (auto* d : {&q->posted, &q->input}) {
      for (auto it = d->begin(); it != d->end(); ++it) {
        if (windowMatches(f.window, it->window) && inRange(it->message, f.first, f.last)) {
          *out = *it;
          if (remove) {
            d->erase(it);
            if (d == &q->input) {
              // Key state follows input that is really taken, so a peek without removal leaves it
              // alone. The lock is released before this call.
              lock.unlock();
              noteInputRetrieved(*out);
            }
          }
          return Fetch::kMessage;
        }
      }
    }
    // Quit is a flag rather than a queued message, so it is seen only once no posted or input
    // message matches. Messages posted before or after postQuitMessage() are therefore still
    // delivered first.
    if (q->quit && (f.window == kNoWindow || f.window == kThreadMessagesOnly) &&
        inRange(kMsgQuit, f.first, f.last)) {
      *out = Message{};
      out->message = kMsgQuit;
      out->wParam = static_cast<WParam>(static_cast<intptr_t>(q->quitCode));
      out->time = clock().tickCount();
      if (remove) q->quit = false;
      return Fetch::kQuit;
    }
    // A paint message is made from the window's state, and remove has no effect on it. It comes
    // back on each call until beginPaint() or validateRect() clears the reason for it.
    if (WindowRec* w = findPaintLocked(*q, f)) {
      *out = Message{};
      out->window = w->id;
      out->message = kMsgPaint;
      out->time = clock().tickCount();
      return Fetch::kMessage;
    }
    uint64_t now = clock().monotonicNs();
    if (Timer* t = findDueTimerLocked(*q, f, now)) {
      *out = Message{};
      out->window = t->window;
      out->message = kMsgTimer;
      out->wParam = t->id;
      out->lParam = reinterpret_cast<LParam>(t->proc);
      out->time = clock().tickCount();
      // Counts from the moment of retrieval, so missed periods collapse into one message. A 10 ms
      // timer due at 100 ms and fetched at 135 ms is next due at 145 ms, rather than catching up
      // on 110, 120 and 130.
      if (remove) t->dueNs = now + t->periodNs;
      return Fetch::kMessage;
    }
    if (!wait) return Fetch::kNone;
    // Finds the earliest due time, which limits how long the thread may sleep below.
    bool haveTimer = false;
    uint64_t next = 0;
    for (const Timer& t : q->timers) {
      if (!haveTimer || static_cast<int64_t>(t.dueNs - next) < 0) next = t.dueNs;
      haveTimer = true;
    }
    if (!haveTimer) {
      // Without timers only wakeLocked() ends the sleep. The loop checks everything again
      // afterwards, so a spurious wakeup just costs another look.
      q->wake.wait(lock);
    } else if (clock().simulated()) {
      // Simulated time moves without telling anyone: look again shortly.
      q->wake.wait_for(lock, std::chrono::milliseconds(2));
    } else {
      int64_t left = static_cast<int64_t>(next - now);
      if (left > 0) q->wake.wait_for(lock, std::chrono::nanoseconds(left));
    }
  }
}

}  // namespace

// Stores the outcome under the lock, so a sender that sees done also sees the matching status and
// result.
void complete(const std::shared_ptr<SentCall>& call, SendStatus status, LResult result) {
  std::function<void(SendStatus, LResult)> onDone;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    call->done = true;
    call->status = status;
    call->result = result;
    // Has to match the way sendToThread() waits: a sender with a queue sleeps on that queue's
    // condition variable, one without sleeps on the call's own.
    if (call->senderQueue)
      wakeLocked(*call->senderQueue);
    else
      call->plainWake.notify_all();
    onDone = std::move(call->onDone);
  }
  // Called after the lock is released, because the callback may use functions that take it.
  if (onDone) onDone(status, result);
}

std::shared_ptr<ThreadQueue> currentQueueIfAny() { return tlQueue.queue; }

// The queue is registered in the shared table so other threads can find it, and kept in tlQueue so
// that it is torn down when the thread ends.
std::shared_ptr<ThreadQueue> currentQueue() {
  if (tlQueue.queue) return tlQueue.queue;
  auto q = std::make_shared<ThreadQueue>();
  q->thread = currentThreadId();
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    s.queues[q->thread] = q;
  }
  tlQueue.queue = q;
  return q;
}

std::shared_ptr<ThreadQueue> queueOfLocked(ThreadId thread) {
  State& s = state();
  auto it = s.queues.find(thread);
  return it == s.queues.end() ? nullptr : it->second;
}

void wakeLocked(ThreadQueue& q) {
  q.wake.notify_all();
  // A thread waiting for another process watches this descriptor instead of the condition
  // variable, so both are signalled.
  if (q.wakeFd >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(q.wakeFd, &one, sizeof one);
  }
}

// Sorts the message into input or posted, which fetch() searches separately. The queue limit isn't
// checked here; postInternal() does that before calling.
void postLocked(ThreadQueue& q, const Message& m) {
  bool input = m.message >= kMsgFirstMouse && m.message <= kMsgLastMouse;
  input = input || (m.message >= kMsgFirstKey && m.message <= kMsgLastKey) || m.message == kMsgGesture;
  if (input) {
    // Pointer moves collapse into the latest one, as a busy thread wants.
    if (m.message == kMsgMouseMove && !q.input.empty() && q.input.back().message == kMsgMouseMove &&
        q.input.back().window == m.window) {
      // Only the newest entry is compared. Two moves in a row leave the second, while a button
      // press between them keeps both moves and their order.
      q.input.back() = m;
    } else {
      q.input.push_back(m);
    }
  } else {
    q.posted.push_back(m);
  }
  wakeLocked(q);
}

LResult callProcedure(WindowId window, uint32_t message, WParam wParam, LParam lParam, bool fromOtherProcess,
                      bool sent) {
  WindowProc proc = nullptr;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    WindowRec* w = findLocked(window);
    if (!w) return 0;
    // Copied out so that the procedure can run without the lock. A window that has gone by now
    // yields 0 without a call.
    proc = w->proc;
  }
  // Procedures nest, for instance when a handler sends another message, so the outer call's values
  // have to come back once the inner one returns.
  bool savedFrom = tlFromOtherProcess;
  bool savedSent = tlInSent;
  tlFromOtherProcess = fromOtherProcess;
  tlInSent = sent;
  LResult r = proc ? proc(window, message, wParam, lParam) : 0;
  tlFromOtherProcess = savedFrom;
  tlInSent = savedSent;
  return r;
}

void handleIncomingSends(ThreadQueue& q) {
  State& s = state();
  for (;;) {
    std::shared_ptr<SentCall> call;
    bool owned = false;
    {
      std::lock_guard lock(s.mutex);
      if (q.incoming.empty()) return;
      call = q.incoming.front();
      // Taken off the queue before it runs, so a handler that itself waits and serves sent
      // messages goes on to the next call and doesn't repeat this one.
      q.incoming.pop_front();
      WindowRec* w = findLocked(call->target);
      // The window may have been destroyed since the call was queued. Its sender is then told
      // kNoWindow rather than left waiting.
      owned = w && w->queue.get() == &q;
    }
    if (!owned) {
      complete(call, SendStatus::kNoWindow, 0);
      continue;
    }
    LResult r;
    if (call->action) {
      r = call->action();
    } else {
      r = callProcedure(call->target, call->message, call->wParam, call->lParam, call->fromOtherProcess,
                        true);
    }
    complete(call, SendStatus::kDone, r);
  }
}

SendResult sendToThread(const std::shared_ptr<SentCall>& call) {
  State& s = state();
  // Only a sender that waits needs its queue. One that is told through onDone (the server of windows for
  // other processes) never touches its thread's queue: a thread-local object of a plug-in's code would keep
  // the plug-in loaded while that thread runs.
  auto me = call->onDone ? nullptr : currentQueueIfAny();
  std::unique_lock lock(s.mutex);
  WindowRec* w = findLocked(call->target);
  SendStatus early = SendStatus::kDone;
  if (!w)
    early = SendStatus::kNoWindow;
  else if (!w->queue->alive)
    early = SendStatus::kThreadEnded;
  if (early != SendStatus::kDone) {
    // Released first, since the callback runs on this path too and must not be called with the
    // lock held.
    lock.unlock();
    if (call->onDone) {
      auto done = std::move(call->onDone);
      done(early, 0);
    }
    return SendResult{early, 0};
  }
  auto target = w->queue;
  // Set before the call is queued, so complete() knows whom to wake however soon the target thread
  // answers.
  if (!call->onDone) call->senderQueue = me;
  target->incoming.push_back(call);
  wakeLocked(*target);
  // With a callback, kDone here says only that the call was queued; its real outcome goes to
  // onDone.
  if (call->onDone) return SendResult{SendStatus::kDone, 0};
  while (!call->done) {
    if (me) {
      // Serving sent messages while waiting prevents a deadlock: if A sends to B and B's handler
      // sends back to A, A must answer that call before B can finish the first one.
      if (!me->incoming.empty()) {
        lock.unlock();
        handleIncomingSends(*me);
        lock.lock();
        continue;
      }
      me->wake.wait(lock);
    } else {
      call->plainWake.wait(lock);
    }
  }
  return SendResult{call->status, call->result};
}

bool postInternal(WindowId window, uint32_t message, WParam wParam, LParam lParam, bool fromOtherProcess) {
  State& s = state();
  Message m;
  m.window = window;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = clock().tickCount();
  m.fromOtherProcess = fromOtherProcess;
  std::lock_guard lock(s.mutex);
  WindowRec* w = findLocked(window);
  // A window being destroyed takes no more posted messages, although its record still exists.
  if (!w || w->destroying) {
    setNoWindowError(window);
    return false;
  }
  if (!w->queue->alive) {
    setError("the thread of window " + std::to_string(static_cast<uint32_t>(window)) + " has ended");
    return false;
  }
  // Posted and input messages share one limit: 60000 of one and 40000 of the other reach 100000,
  // and the next post is refused.
  if (w->queue->posted.size() + w->queue->input.size() >= kMaxQueuedMessages) {
    setError("the message queue of window " + std::to_string(static_cast<uint32_t>(window)) + " is full");
    return false;
  }
  postLocked(*w->queue, m);
  return true;
}

}  // namespace window_detail

using namespace window_detail;

// ---------------------------------------------------------------------------
// Sending and posting

SendResult trySendMessage(WindowId window, uint32_t message, WParam wParam, LParam lParam) {
  State& s = state();
  {
    std::unique_lock lock(s.mutex);
    if (auto it = s.remotes.find(static_cast<uint32_t>(window)); it != s.remotes.end()) {
      // Copied because the table entry may change or vanish as soon as the lock is released for
      // the request to the other process.
      RemoteRec remote = it->second;
      lock.unlock();
      return remoteSend(remote, message, wParam, lParam, false);
    }
    WindowRec* w = findOrFailLocked(window);
    if (!w) return SendResult{SendStatus::kNoWindow, 0};
    // On the window's own thread the procedure is called directly. Queuing the call would make the
    // thread wait for itself. inSentMessage() is false during such a call.
    if (w->queue->thread == currentThreadId()) {
      lock.unlock();
      return SendResult{SendStatus::kDone, callProcedure(window, message, wParam, lParam, false, false)};
    }
  }
  auto call = std::make_shared<SentCall>();
  call->target = window;
  call->message = message;
  call->wParam = wParam;
  call->lParam = lParam;
  SendResult r = sendToThread(call);
  if (r.status == SendStatus::kThreadEnded)
    setError("the thread of window " + std::to_string(static_cast<uint32_t>(window)) + " has ended");
  return r;
}

// A failed send gives the result stored with the failure, which can't be told from a handler's own
// 0; trySendMessage() also returns the status.
LResult sendMessage(WindowId window, uint32_t message, WParam wParam, LParam lParam) {
  return trySendMessage(window, message, wParam, lParam).result;
}

bool postMessage(WindowId window, uint32_t message, WParam wParam, LParam lParam) {
  State& s = state();
  {
    std::unique_lock lock(s.mutex);
    if (auto it = s.remotes.find(static_cast<uint32_t>(window)); it != s.remotes.end()) {
      RemoteRec remote = it->second;
      lock.unlock();
      return remoteSend(remote, message, wParam, lParam, true).ok();
    }
  }
  if (window == kNoWindow) {
    // A thread message for the calling thread.
    return postThreadMessage(currentThreadId(), message, wParam, lParam);
  }
  return postInternal(window, message, wParam, lParam, false);
}

bool postThreadMessage(ThreadId thread, uint32_t message, WParam wParam, LParam lParam) {
  State& s = state();
  // The calling thread gets a queue if it has none, so it can post to itself before its first
  // getMessage(). Another thread must already have one.
  if (thread == currentThreadId()) currentQueue();
  Message m;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = clock().tickCount();
  std::lock_guard lock(s.mutex);
  auto q = queueOfLocked(thread);
  if (!q || !q->alive) {
    setError("thread " + std::to_string(thread) + " has no message queue");
    return false;
  }
  if (q->posted.size() + q->input.size() >= kMaxQueuedMessages) {
    setError("the message queue of thread " + std::to_string(thread) + " is full");
    return false;
  }
  // Goes straight to the posted queue whatever the message number, so moves aren't merged here as
  // postLocked() would do.
  q->posted.push_back(m);
  wakeLocked(*q);
  return true;
}

// Sets a flag on the calling thread's queue. A second call before the quit is fetched simply
// replaces the exit code.
void postQuitMessage(int exitCode) {
  auto q = currentQueue();
  State& s = state();
  std::lock_guard lock(s.mutex);
  q->quit = true;
  q->quitCode = exitCode;
  wakeLocked(*q);
}

// ---------------------------------------------------------------------------
// Retrieving and dispatching

bool getMessage(Message* out, WindowId filter, uint32_t first, uint32_t last) {
  Message m;
  Fetch r = fetch(&m, Filter{filter, first, last}, true, true);
  // False stands for both quit and a bad filter. The caller tells them apart by the message: a bad
  // filter leaves it empty, quit leaves kMsgQuit with the exit code in wParam.
  if (r == Fetch::kBadFilter) {
    *out = Message{};
    return false;
  }
  *out = m;
  return r == Fetch::kMessage;
}

// Unlike getMessage(), this returns true for quit, so the caller has to look for kMsgQuit itself.
// When nothing matches, *out is left untouched.
bool peekMessage(Message* out, WindowId filter, uint32_t first, uint32_t last, uint32_t flags) {
  Message m;
  Fetch r = fetch(&m, Filter{filter, first, last}, (flags & kPeekRemove) != 0, false);
  if (r == Fetch::kMessage || r == Fetch::kQuit) {
    *out = m;
    return true;
  }
  return false;
}

void waitMessage() {
  Message m;
  // Waits without removing anything, so the message is still there for the next retrieval. Sent
  // messages are handled meanwhile but don't end the wait.
  fetch(&m, Filter{}, false, true);
}

LResult dispatchMessage(const Message& m) {
  State& s = state();
  if (m.message == kMsgTimer && m.lParam != 0) {
    // Only a timer procedure that this thread registered is called: a
    // posted look-alike cannot make the loop jump to an address.
    TimerProc proc = nullptr;
    {
      std::lock_guard lock(s.mutex);
      auto q = queueOfLocked(currentThreadId());
      if (q) {
        for (const Timer& t : q->timers) {
          // Window, id and procedure must all match a live timer. A message fetched before
          // killTimer() therefore does nothing when it is dispatched afterwards.
          if (t.window == m.window && t.id == m.wParam && reinterpret_cast<LParam>(t.proc) == m.lParam) {
            proc = t.proc;
            break;
          }
        }
      }
    }
    if (proc) proc(m.window, kMsgTimer, m.wParam, clock().tickCount());
    return 0;
  }
  if (m.window == kNoWindow) return 0;
  WindowId activate = kNoWindow;
  {
    std::lock_guard lock(s.mutex);
    WindowRec* w = findLocked(m.window);
    if (!w || w->queue->thread != currentThreadId()) {
      setError("window " + std::to_string(static_cast<uint32_t>(m.window)) +
               " is not a window of this thread");
      return 0;
    }
    // A button press on any child brings its top-level window to the foreground, unless that
    // window is there already or is disabled.
    if (m.message == kMsgLButtonDown || m.message == kMsgRButtonDown || m.message == kMsgLButtonDblClk) {
      WindowRec* t = w;
      while (t && t->parent != kNoWindow) t = findLocked(t->parent);
      if (t && t->id != s.foreground && !(t->style & kStyleDisabled)) activate = t->id;
    }
  }
  // Done without the lock and before the press is delivered. callProcedure() looks the window up
  // again, so one destroyed during activation gets no call.
  if (activate != kNoWindow) setForegroundWindow(activate);
  return callProcedure(m.window, m.message, m.wParam, m.lParam, m.fromOtherProcess, false);
}

namespace {
// Maps a key code to a character as on a US keyboard; 0 means the key produces none.
char16_t characterOfKey(int vk, bool shift) {
  // Key codes for letters equal the capitals, so 'C' (67) without Shift becomes 67 - 65 + 97 = 99,
  // 'c'.
  if (vk >= 'A' && vk <= 'Z') return static_cast<char16_t>(shift ? vk : vk - 'A' + 'a');
  if (vk >= '0' && vk <= '9') {
    static const char16_t shifted[] = u")!@#$%^&*(";
    // The digit is the index into the table: Shift with '2' picks entry 2, '@'.
    return shift ? shifted[vk - '0'] : static_cast<char16_t>(vk);
  }
  // The ten codes from 0x60 give digits with or without Shift: 0x65 becomes '5'.
  if (vk >= 0x60 && vk <= 0x69) return static_cast<char16_t>('0' + vk - 0x60);
  switch (vk) {
    case kKeySpace:
      return u' ';
    case kKeyReturn:
      return u'\r';
    case kKeyBack:
      return 8;
    case kKeyTab:
      return 9;
    case kKeyEscape:
      return 27;
    case 0x6A:
      return u'*';
    case 0x6B:
      return u'+';
    case 0x6D:
      return u'-';
    case 0x6E:
      return u'.';
    case 0x6F:
      return u'/';
    case 0xBA:
      return shift ? u':' : u';';
    case 0xBB:
      return shift ? u'+' : u'=';
    case 0xBC:
      return shift ? u'<' : u',';
    case 0xBD:
      return shift ? u'_' : u'-';
    case 0xBE:
      return shift ? u'>' : u'.';
    case 0xBF:
      return shift ? u'?' : u'/';
    case 0xC0:
      return shift ? u'~' : u'`';
    case 0xDB:
      return shift ? u'{' : u'[';
    case 0xDC:
      return shift ? u'|' : u'\\';
    case 0xDD:
      return shift ? u'}' : u']';
    case 0xDE:
      return shift ? u'"' : u'\'';
    default:
      return 0;
  }
}
}  // namespace

bool translateMessage(const Message& m) {
  if (m.message != kMsgKeyDown && m.message != kMsgSysKeyDown) return false;
  // The top bit of the 16-bit key state says that the key is down.
  bool shift = (keyState(kKeyShift) & 0x8000) != 0;
  char16_t ch = characterOfKey(static_cast<int>(m.wParam), shift);
  if (!ch) return false;
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto q = queueOfLocked(currentThreadId());
  if (!q) return false;
  Message c = m;
  c.message = m.message == kMsgKeyDown ? kMsgChar : kMsgSysChar;
  c.wParam = ch;
  // Put at the front so that the character is fetched before input that was already waiting behind
  // the key press, which keeps fast typing in order.
  q->input.push_front(c);
  return true;
}

int runMessageLoop() {
  Message m;
  while (getMessage(&m)) {
    translateMessage(m);
    dispatchMessage(m);
  }
  // The exit code passed through intptr_t on its way into wParam, so the same casts bring a
  // negative code back unchanged.
  return m.message == kMsgQuit ? static_cast<int>(static_cast<intptr_t>(m.wParam)) : -1;
}

bool runModalLoop(const std::function<bool()>& done) {
  Message m;
  // Tested before each retrieval, so a loop whose condition already holds returns without waiting
  // for a message.
  while (!done()) {
    if (!getMessage(&m)) {
      // Fetching the quit cleared the flag. Setting it again lets the enclosing loop end as well,
      // with the same exit code.
      if (m.message == kMsgQuit) postQuitMessage(static_cast<int>(static_cast<intptr_t>(m.wParam)));
      return false;
    }
    translateMessage(m);
    dispatchMessage(m);
  }
  return true;
}

bool messageFromOtherProcess() { return tlFromOtherProcess; }
bool inSentMessage() { return tlInSent; }

// ---------------------------------------------------------------------------
// Timers

uintptr_t setTimer(WindowId window, uintptr_t id, uint32_t periodMs, TimerProc proc) {
  std::shared_ptr<ThreadQueue> own;
  // Done before the lock is taken below, since currentQueue() takes it too.
  if (window == kNoWindow) own = currentQueue();
  // A period of 0 becomes 1 ms, stored as 1000000 ns. Widening to 64 bits before the
  // multiplication keeps the longest periods from overflowing.
  uint64_t period = static_cast<uint64_t>(std::clamp<uint32_t>(periodMs, 1u, 0x7FFFFFFFu)) * 1000000u;
  uint64_t now = clock().monotonicNs();
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::shared_ptr<ThreadQueue> q = own;
  if (window != kNoWindow) {
    WindowRec* w = findLocked(window);
    if (!w) {
      setError("timer for window " + std::to_string(static_cast<uint32_t>(window)) + ": no such window");
      return 0;
    }
    // The timer belongs to the window's thread, which may not be the caller's, so its messages
    // appear in that thread's loop.
    q = w->queue;
  }
  Timer* existing = nullptr;
  for (Timer& t : q->timers) {
    // Setting a timer with the same window and id again restarts it with the new period and
    // procedure instead of adding a second one.
    if (t.window == window && t.id == id) existing = &t;
  }
  if (!existing && window == kNoWindow) {
    // A new id for a window-less timer.
    for (;;) {
      // The caller's id is replaced here: without a window it counts only when it names a running
      // timer. Zero and ids in use are passed over, also after the counter wraps.
      id = q->nextTimerId++;
      if (q->nextTimerId == 0) q->nextTimerId = 1;
      bool taken = false;
      for (const Timer& t : q->timers) taken = taken || (t.window == kNoWindow && t.id == id);
      if (!taken && id != 0) break;
    }
  }
  if (existing) {
    existing->periodNs = period;
    existing->dueNs = now + period;
    existing->proc = proc;
  } else {
    Timer t;
    t.window = window;
    t.id = id;
    t.periodNs = period;
    t.dueNs = now + period;
    // A rising number that lets findDueTimerLocked() settle ties between timers due at the same
    // moment.
    t.order = ++s.timerOrder;
    t.proc = proc;
    q->timers.push_back(t);
  }
  // A thread asleep in fetch() worked out its wait from the old timers and has to do so again.
  wakeLocked(*q);
  // Zero means failure to the caller, so a window's timer with id 0 reports 1. It is still stored
  // under 0, and killTimer() needs that id.
  return id == 0 ? 1 : id;
}

bool killTimer(WindowId window, uintptr_t id) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::shared_ptr<ThreadQueue> q;
  if (window == kNoWindow) {
    // Timers without a window can be stopped only from the thread that set them, as the search
    // covers the calling thread's queue alone.
    q = queueOfLocked(currentThreadId());
  } else if (WindowRec* w = findLocked(window)) {
    q = w->queue;
  }
  if (!q) return false;
  auto it = std::find_if(q->timers.begin(), q->timers.end(),
                         [&](const Timer& t) { return t.window == window && t.id == id; });
  if (it == q->timers.end()) return false;
  q->timers.erase(it);
  return true;
}

}  // namespace platform
