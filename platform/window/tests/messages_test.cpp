// Message queues: sending across threads, posting, filters, quit, modal
// loops, timers on the simulated clock, paint and destroy order.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "platform/testing/test_support.h"
#include "platform/time/sim_clock.h"
#include "platform/window/tests/window_test_util.h"
#include "platform/window/window.h"

using namespace platform;
using namespace wintest;

namespace {

constexpr uint32_t kAsk = kMsgUser + 1;
constexpr uint32_t kPing = kMsgUser + 2;
constexpr uint32_t kPong = kMsgUser + 3;

TEST(WindowMessages, CrossThreadSendBlocksUntilTheOwningThreadHandledIt) {
  std::atomic<ThreadId> handledOn{0};
  std::atomic<bool> finished{false};
  WindowId w{};
  Handler h = [&](WindowId id, uint32_t m, WParam wp, LParam lp) -> LResult {
    if (m == kAsk) {
      std::this_thread::sleep_for(50ms);  // the sender must still be waiting
      handledOn = currentThreadId();
      finished = true;
      return static_cast<LResult>(wp * 2 + static_cast<WParam>(lp));
    }
    return defWindowProc(id, m, wp, lp);
  };
  GuiThread gui([&] { w = makeWindow(&h); });
  EXPECT_EQ(sendMessage(w, kAsk, 20, 2), 42);
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(handledOn.load(), gui.id());
  EXPECT_NE(handledOn.load(), currentThreadId());
  EXPECT_EQ(windowThread(w), gui.id());
}

TEST(WindowMessages, SentMessageIsHandledInsideTheReceiversPeekMessage) {
  // The receiver never calls getMessage: it only peeks for one message
  // number, as a loop that waits for one kind of request does.
  constexpr uint32_t kSave = kMsgUser + 40;
  std::atomic<bool> handledInSend{false};
  std::atomic<bool> sendDone{false};
  std::atomic<WindowId> w{};
  Handler h = [&](WindowId id, uint32_t m, WParam wp, LParam lp) -> LResult {
    if (m == kAsk) {
      handledInSend = inSentMessage();
      return 7;
    }
    return defWindowProc(id, m, wp, lp);
  };
  std::thread receiver([&] {
    w = makeWindow(&h);
    Message m;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!sendDone && std::chrono::steady_clock::now() < deadline) {
      EXPECT_FALSE(peekMessage(&m, w, kSave, kSave, kPeekRemove));
      std::this_thread::sleep_for(1ms);
    }
    destroyWindow(w);
  });
  ASSERT_TRUE(qztest::waitUntil([&] { return w.load() != kNoWindow; }, 10s));
  std::thread worker([&] {
    EXPECT_EQ(sendMessage(w, kAsk), 7);
    sendDone = true;
  });
  worker.join();
  receiver.join();
  EXPECT_TRUE(handledInSend.load());
}

TEST(WindowMessages, TwoGuiThreadsSendingToEachOtherDoNotDeadlock) {
  // A's handler sends to B; B's handler sends back to A while A waits.
  WindowId a{}, b{};
  std::atomic<int> depthSeen{0};
  Handler ha = [&](WindowId id, uint32_t m, WParam wp, LParam lp) -> LResult {
    if (m == kPing) return sendMessage(b, kPing, wp + 1) + 1;
    if (m == kPong) {
      depthSeen = static_cast<int>(wp);
      return 100;
    }
    return defWindowProc(id, m, wp, lp);
  };
  Handler hb = [&](WindowId id, uint32_t m, WParam wp, LParam lp) -> LResult {
    if (m == kPing) return sendMessage(a, kPong, wp + 1) + 10;
    return defWindowProc(id, m, wp, lp);
  };
  GuiThread ta([&] { a = makeWindow(&ha); });
  GuiThread tb([&] { b = makeWindow(&hb); });
  EXPECT_EQ(sendMessage(a, kPing, 0), 111);
  EXPECT_EQ(depthSeen.load(), 2);
}

TEST(WindowMessages, SendToAWindowWhoseThreadEndedFailsInsteadOfHanging) {
  Handler h;
  std::atomic<WindowId> w{};
  std::atomic<bool> release{false};
  std::thread owner([&] {
    w = makeWindow(&h);
    // Ends without handling anything and without destroying its window.
    while (!release) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(qztest::waitUntil([&] { return w.load() != kNoWindow; }, 10s));
  std::atomic<bool> returned{false};
  SendResult pending;
  std::thread sender([&] {
    pending = trySendMessage(w, kAsk);
    returned = true;
  });
  std::this_thread::sleep_for(50ms);  // most likely queued by now; either way it must fail
  release = true;
  owner.join();
  ASSERT_TRUE(qztest::waitUntil([&] { return returned.load(); }, 10s));
  sender.join();
  EXPECT_TRUE(pending.status == SendStatus::kThreadEnded || pending.status == SendStatus::kNoWindow);
  EXPECT_FALSE(isWindow(w));
  SendResult after = trySendMessage(w, kAsk);
  EXPECT_EQ(after.status, SendStatus::kNoWindow);
  EXPECT_FALSE(postMessage(w, kAsk));
}

// A send that waits for a window whose thread then destroys the window without handling messages (as a
// program does on its way out, before it waits for its workers) fails at the destruction: the sender is not
// held until that thread looks at its messages again, which it may never do.
TEST(WindowMessages, SendWaitingForAWindowThatIsDestroyedFailsAtTheDestruction) {
  Handler h;
  std::atomic<WindowId> w{};
  std::atomic<bool> destroy{false}, destroyed{false}, released{false}, end{false};
  std::atomic<bool> returned{false};
  std::thread owner([&] {
    w = makeWindow(&h);
    while (!destroy) std::this_thread::sleep_for(1ms);
    destroyWindow(w);
    destroyed = true;
    // Waits for the sender, as an owner joins its worker, without handling a message.
    released = qztest::waitUntil([&] { return returned.load(); }, 5s);
    Message m;
    while (!end) {
      peekMessage(&m, kNoWindow, 0, 0, kPeekNoRemove);  // lets a sender still waiting go
      std::this_thread::sleep_for(1ms);
    }
  });
  ASSERT_TRUE(qztest::waitUntil([&] { return w.load() != kNoWindow; }, 10s));
  SendResult pending;
  std::thread sender([&] {
    pending = trySendMessage(w, kAsk);
    returned = true;
  });
  std::this_thread::sleep_for(50ms);  // queued by now
  destroy = true;
  ASSERT_TRUE(qztest::waitUntil([&] { return destroyed.load(); }, 10s));
  ASSERT_TRUE(qztest::waitUntil([&] { return returned.load(); }, 10s));
  end = true;
  sender.join();
  owner.join();
  EXPECT_TRUE(released.load()) << "the send waited until the owner handled its messages again";
  EXPECT_EQ(pending.status, SendStatus::kNoWindow);
}

TEST(WindowMessages, PostedMessagesComeInOrderThroughTheirFilters) {
  std::vector<std::pair<WindowId, uint32_t>> seen;
  Handler h = [&](WindowId id, uint32_t m, WParam wp, LParam lp) -> LResult {
    if (m >= kMsgUser) seen.emplace_back(id, m);
    return defWindowProc(id, m, wp, lp);
  };
  WindowId w1 = makeWindow(&h), w2 = makeWindow(&h);
  drain();
  ASSERT_TRUE(postMessage(w1, kMsgUser + 1));
  ASSERT_TRUE(postMessage(w2, kMsgUser + 2));
  ASSERT_TRUE(postThreadMessage(currentThreadId(), kMsgUser + 3, 33, 0));
  ASSERT_TRUE(postMessage(w1, kMsgUser + 4));
  Message m;
  // Look without taking.
  ASSERT_TRUE(peekMessage(&m, kNoWindow, 0, 0, kPeekNoRemove));
  EXPECT_EQ(m.message, kMsgUser + 1u);
  // Only thread messages.
  ASSERT_TRUE(peekMessage(&m, kThreadMessagesOnly, 0, 0, kPeekRemove));
  EXPECT_EQ(m.message, kMsgUser + 3u);
  EXPECT_EQ(m.wParam, 33u);
  EXPECT_EQ(m.window, kNoWindow);
  // One window, then one number range.
  ASSERT_TRUE(peekMessage(&m, w2, 0, 0, kPeekRemove));
  EXPECT_EQ(m.message, kMsgUser + 2u);
  ASSERT_TRUE(peekMessage(&m, kNoWindow, kMsgUser + 4, kMsgUser + 9, kPeekRemove));
  EXPECT_EQ(m.message, kMsgUser + 4u);
  EXPECT_FALSE(peekMessage(&m, w2, 0, 0, kPeekRemove));
  drain();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(w1, kMsgUser + 1));
  // A filter naming a window that is not there is refused, not waited on.
  EXPECT_FALSE(getMessage(&m, static_cast<WindowId>(0x7777777), 0, 0));
  EXPECT_EQ(m.message, kMsgNull);
  EXPECT_NE(lastWindowError().find("not a window of this thread"), std::string::npos);
  destroyWindow(w1);
  destroyWindow(w2);
}

TEST(WindowMessages, QuitComesAfterThePostedMessagesAndEndsTheLoop) {
  std::vector<uint32_t> seen;
  Handler h = [&](WindowId id, uint32_t m, WParam wp, LParam lp) -> LResult {
    if (m >= kMsgUser) seen.push_back(m);
    return defWindowProc(id, m, wp, lp);
  };
  WindowId w = makeWindow(&h);
  postMessage(w, kMsgUser + 1);
  postQuitMessage(18);
  postMessage(w, kMsgUser + 2);
  EXPECT_EQ(runMessageLoop(), 18);
  EXPECT_EQ(seen, (std::vector<uint32_t>{kMsgUser + 1, kMsgUser + 2}));
  // A filtered peek that excludes it leaves the quit message alone.
  postQuitMessage(3);
  Message m;
  EXPECT_FALSE(peekMessage(&m, w, kMsgUser, kMsgUser + 10, kPeekRemove));
  ASSERT_TRUE(peekMessage(&m));
  EXPECT_EQ(m.message, kMsgQuit);
  EXPECT_EQ(m.wParam, 3u);
  destroyWindow(w);
}

TEST(WindowMessages, NestedModalLoopEndsByAPostedMessageAndTheOuterLoopGoesOn) {
  constexpr uint32_t kOpenModal = kMsgUser + 10, kEndModal = kMsgUser + 11, kAfter = kMsgUser + 12,
                     kOpenAndQuit = kMsgUser + 13;
  std::vector<std::string> log;
  bool modalDone = false;
  WindowId w{};
  Handler h = [&](WindowId id, uint32_t m, WParam wp, LParam lp) -> LResult {
    switch (m) {
      case kOpenModal: {
        log.push_back("modal start");
        modalDone = false;
        std::thread([id] {
          std::this_thread::sleep_for(20ms);
          postMessage(id, kEndModal);
        }).detach();
        bool ended = runModalLoop([&] { return modalDone; });
        log.push_back(ended ? "modal end" : "modal quit");
        return 0;
      }
      case kEndModal:
        log.push_back("end request");
        modalDone = true;
        return 0;
      case kAfter:
        log.push_back("after");
        postQuitMessage(5);
        return 0;
      case kOpenAndQuit: {
        postQuitMessage(9);
        bool ended = runModalLoop([] { return false; });
        log.push_back(ended ? "modal end" : "modal quit");
        return 0;
      }
    }
    return defWindowProc(id, m, wp, lp);
  };
  w = makeWindow(&h);

  // Ended by the posted message, then the outer loop goes on.
  postMessage(w, kOpenModal);
  Message m;
  while (getMessage(&m)) {
    dispatchMessage(m);
    if (m.message == kOpenModal) postMessage(w, kAfter);
  }
  EXPECT_EQ(m.wParam, 5u);
  EXPECT_EQ(log, (std::vector<std::string>{"modal start", "end request", "modal end", "after"}));

  // A quit inside the modal loop ends it and reaches the outer loop.
  log.clear();
  postMessage(w, kOpenAndQuit);
  EXPECT_EQ(runMessageLoop(), 9);
  EXPECT_EQ(log, (std::vector<std::string>{"modal quit"}));
  destroyWindow(w);
}

std::vector<std::string>* gTimerLog = nullptr;
void recordTimerProc(WindowId w, uint32_t m, uintptr_t id, uint32_t time) {
  gTimerLog->push_back("proc@" + std::to_string(time));
}

TEST(WindowMessages, TimersFireInDueOrderOnTheSimulatedClock) {
  SimClock sim;
  setClock(&sim);
  std::vector<std::string> log;
  gTimerLog = &log;
  Handler h = [&](WindowId id, uint32_t m, WParam wp, LParam lp) -> LResult {
    if (m == kMsgTimer) {
      log.push_back("t" + std::to_string(wp) + "@" + std::to_string(platform::clock().tickCount()));
      return 0;
    }
    return defWindowProc(id, m, wp, lp);
  };
  WindowId w = makeWindow(&h);
  drain();
  ASSERT_EQ(setTimer(w, 1, 100), 1u);
  ASSERT_EQ(setTimer(w, 2, 250), 2u);
  uintptr_t free = setTimer(kNoWindow, 1000, 150, recordTimerProc);
  ASSERT_NE(free, 0u);
  for (int step = 0; step < 6; ++step) {
    sim.advance(50ms);
    drain();
  }
  EXPECT_EQ(log, (std::vector<std::string>{"t1@100", "proc@150", "t1@200", "t2@250", "t1@300", "proc@300"}));

  // A long stall gives one timer message per timer, not a burst.
  log.clear();
  sim.advance(1000ms);
  drain();
  EXPECT_EQ(log, (std::vector<std::string>{"t1@1300", "proc@1300", "t2@1300"}));

  // Killed timers stop; a timer set again starts over.
  log.clear();
  EXPECT_TRUE(killTimer(w, 2));
  EXPECT_TRUE(killTimer(kNoWindow, free));
  EXPECT_FALSE(killTimer(w, 2));
  setTimer(w, 1, 500);
  sim.advance(400ms);
  drain();
  EXPECT_TRUE(log.empty());
  sim.advance(100ms);
  drain();
  EXPECT_EQ(log, (std::vector<std::string>{"t1@1800"}));

  // getMessage wakes up for a timer as simulated time passes.
  log.clear();
  std::thread advancer([&] {
    std::this_thread::sleep_for(20ms);
    sim.advance(500ms);
  });
  Message m;
  ASSERT_TRUE(getMessage(&m));
  EXPECT_EQ(m.message, kMsgTimer);
  advancer.join();
  destroyWindow(w);
  gTimerLog = nullptr;
}

TEST(WindowMessages, OnlyRegisteredTimerProceduresAreCalled) {
  std::vector<std::string> log;
  gTimerLog = &log;
  Handler h;
  WindowId w = makeWindow(&h);
  // A posted look-alike that names a procedure nobody registered.
  postMessage(w, kMsgTimer, 77, reinterpret_cast<LParam>(&recordTimerProc));
  postThreadMessage(currentThreadId(), kMsgTimer, 78, reinterpret_cast<LParam>(&recordTimerProc));
  EXPECT_EQ(drain(), 2);
  EXPECT_TRUE(log.empty());
  destroyWindow(w);
  gTimerLog = nullptr;
}

TEST(WindowMessages, SeveralInvalidationsGiveOnePaint) {
  int paints = 0;
  Rect painted;
  Handler h = [&](WindowId id, uint32_t m, WParam wp, LParam lp) -> LResult {
    if (m == kMsgPaint) {
      ++paints;
      PaintScope p(id);
      painted = p.info().rect;
      return 0;
    }
    return defWindowProc(id, m, wp, lp);
  };
  WindowId w = makeWindow(&h, kStyleVisible, kNoWindow, Rect{10, 10, 110, 110});
  drain();
  EXPECT_EQ(paints, 1);  // shown: painted once
  paints = 0;
  Rect a{0, 0, 10, 10}, b{20, 30, 40, 50};
  invalidateRect(w, &a, false);
  invalidateRect(w, &b, true);
  invalidateRect(w, &a, false);
  Rect box;
  EXPECT_TRUE(updateRect(w, &box));
  EXPECT_EQ(box, (Rect{0, 0, 40, 50}));
  drain();
  EXPECT_EQ(paints, 1);
  EXPECT_EQ(painted, (Rect{0, 0, 40, 50}));
  // Validated before the loop saw it: no paint.
  paints = 0;
  invalidateRect(w, nullptr, false);
  validateRect(w, nullptr);
  drain();
  EXPECT_EQ(paints, 0);
  // updateWindow paints at once, without the loop.
  invalidateRect(w, &a, false);
  updateWindow(w);
  EXPECT_EQ(paints, 1);
  EXPECT_FALSE(updateRect(w, nullptr));
  // A hidden window is not painted until it shows.
  paints = 0;
  showWindow(w, kShowHide);
  invalidateRect(w, nullptr, false);
  drain();
  EXPECT_EQ(paints, 0);
  showWindow(w, kShow);
  drain();
  EXPECT_EQ(paints, 1);
  destroyWindow(w);
}

TEST(WindowMessages, DestroyGoesDownTheTreeAndTakesTimersAndQueuedMessages) {
  std::vector<std::string> log;
  std::map<WindowId, std::string> names;
  Handler h = [&](WindowId id, uint32_t m, WParam wp, LParam lp) -> LResult {
    if (m == kMsgDestroy) log.push_back(names[id] + " destroy");
    if (m == kMsgNcDestroy) log.push_back(names[id] + " ncdestroy");
    if (m == kMsgClose) log.push_back(names[id] + " close");
    if (m >= kMsgUser) log.push_back(names[id] + " late message");
    return defWindowProc(id, m, wp, lp);
  };
  WindowId top = makeWindow(&h, kStyleVisible);
  WindowId c1 = makeWindow(&h, kStyleChild | kStyleVisible, top, Rect{0, 0, 10, 10}, 1);
  WindowId c2 = makeWindow(&h, kStyleChild | kStyleVisible, top, Rect{10, 0, 20, 10}, 2);
  WindowId g = makeWindow(&h, kStyleChild, c1, Rect{0, 0, 5, 5}, 3);
  names = {{top, "top"}, {c1, "c1"}, {c2, "c2"}, {g, "g"}};
  drain();
  EXPECT_EQ(childWithId(top, 2), c2);
  EXPECT_EQ(childrenOf(top), (std::vector<WindowId>{c2, c1}));  // newest on top
  setTimer(c1, 5, 10);
  postMessage(top, kMsgClose);  // the default handling destroys it
  postMessage(c2, kMsgUser);    // dropped with its window
  drain();
  EXPECT_EQ(log,
            (std::vector<std::string>{"top close", "top destroy", "c2 destroy", "c2 ncdestroy", "c1 destroy",
                                      "g destroy", "g ncdestroy", "c1 ncdestroy", "top ncdestroy"}));
  for (WindowId id : {top, c1, c2, g}) EXPECT_FALSE(isWindow(id));
  EXPECT_FALSE(destroyWindow(top));
  EXPECT_FALSE(killTimer(c1, 5));
  EXPECT_EQ(drain(), 0);
}

TEST(WindowMessages, OnlyTheOwningThreadDestroysAWindow) {
  Handler h;
  WindowId w{};
  GuiThread gui([&] { w = makeWindow(&h); });
  EXPECT_FALSE(destroyWindow(w));
  EXPECT_NE(lastWindowError().find("another thread"), std::string::npos);
  EXPECT_TRUE(isWindow(w));
  postMessage(w, kMsgClose);
  EXPECT_TRUE(qztest::waitUntil([&] { return !isWindow(w); }, 10s));
}

}  // namespace
