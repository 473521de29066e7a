// Thread affinity of the GUI-thread state.
//
// The expression scanner and parser and the screen objects keep single-instance state that only the
// HMI's GUI thread may touch; nothing of it is locked. AssertGuiThread() checks that rule in debug
// builds: the first thread that calls it (or the thread named by SetGuiThread) becomes the GUI
// thread, and a call from any other thread prints a message and aborts. In release builds (NDEBUG)
// AssertGuiThread() compiles to nothing; CheckGuiThread() is the same check in every build, for tests
// and for callers that want to refuse instead of abort.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/thread/thread.h"

namespace hmi {

namespace gui_thread_detail {
// 0 = no owner yet (the kernel never hands out thread id 0).
inline std::atomic<uint32_t> g_owner{0};
}  // namespace gui_thread_detail

// Makes the calling thread the GUI thread (the main window calls it at start-up).
inline void SetGuiThread() noexcept {
  gui_thread_detail::g_owner.store(platform::currentThreadId(), std::memory_order_relaxed);
}

// Forgets the owner, so that the next check claims the role for its thread. Tests that hand the
// GUI-thread state from one thread to another use it.
inline void ReleaseGuiThread() noexcept { gui_thread_detail::g_owner.store(0, std::memory_order_relaxed); }

// True when the calling thread is the GUI thread or no GUI thread was claimed yet.
inline bool IsGuiThread() noexcept {
  const uint32_t owner = gui_thread_detail::g_owner.load(std::memory_order_relaxed);
  return owner == 0 || owner == platform::currentThreadId();
}

// True on the GUI thread; the first caller claims the role when nobody has. On another thread it
// prints which state (`what`) was touched from where and returns false.
inline bool CheckGuiThread(const char* what = nullptr) noexcept {
  const uint32_t self = platform::currentThreadId();
  uint32_t owner = gui_thread_detail::g_owner.load(std::memory_order_relaxed);
  if (owner == self) return true;
  if (owner == 0 && gui_thread_detail::g_owner.compare_exchange_strong(owner, self, std::memory_order_relaxed)) {
    return true;
  }
  if (owner == self) return true;
  std::fprintf(stderr, "GUI-thread state%s%s used on thread %u; the GUI thread is %u\n", what ? " " : "",
               what ? what : "", static_cast<unsigned>(self), static_cast<unsigned>(owner));
  return false;
}

// Debug builds: aborts when called from another thread than the GUI thread. Release builds: nothing.
inline void AssertGuiThread([[maybe_unused]] const char* what = nullptr) noexcept {
#ifndef NDEBUG
  if (!CheckGuiThread(what)) std::abort();
#endif
}

}  // namespace hmi
