/*
 * Drives message maps, frame windows and the application loop and checks what order things happen
 * in. RecordingFrame and TestApp override framework hooks and append short texts to a list; the
 * tests then compare that list, so a step that is missing, doubled or out of order shows up. The
 * list a frame writes to lives outside the frame, because its last entry comes from the frame's
 * destructor and is read when the object no longer exists. Message handlers are lambdas added to
 * the frame's own map, and they capture the test's locals by reference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <string>
#include <vector>

#include "platform/framework/framework.h"

namespace framework_test {

using namespace platform;
using namespace platform::framework;

// Add and AddCommand answer false instead of replacing an entry, so the handler returning 1 is
// still the one found after the second Add.
TEST(MessageMapTest, FirstHandlerOfANumberWinsAndCommandRangesDoNotOverlap) {
  MessageMap map;
  EXPECT_TRUE(map.Add(0x470, [](WParam, LParam) -> LResult { return 1; }));
  EXPECT_FALSE(map.Add(0x470, [](WParam, LParam) -> LResult { return 2; }));
  ASSERT_NE(map.Find(0x470), nullptr);
  EXPECT_EQ((*map.Find(0x470))(0, 0), 1);
  EXPECT_EQ(map.Find(0x471), nullptr);
  // Commands have their own table.
  EXPECT_FALSE(map.Add(kMsgCommand, [](WParam, LParam) -> LResult { return 0; }));
  EXPECT_FALSE(map.Add(0x472, nullptr));

  // Both ends belong to the range: 3999 is found and 4000 is not. The range 2000 to 3000 is
  // refused further down although it shares only the id 3000 with this one.
  EXPECT_TRUE(map.AddCommandRange(3000, 3999, [](WParam w, LParam) -> LResult { return CommandId(w); }));
  EXPECT_FALSE(map.AddCommand(3500, [](WParam, LParam) -> LResult { return 0; }));
  EXPECT_FALSE(map.AddCommandRange(2000, 3000, [](WParam, LParam) -> LResult { return 0; }));
  EXPECT_TRUE(map.AddCommand(104, [](WParam, LParam) -> LResult { return 104; }));
  // A range whose first id is above its last is refused.
  EXPECT_FALSE(map.AddCommandRange(5, 4, [](WParam, LParam) -> LResult { return 0; }));
  ASSERT_NE(map.FindCommand(3999), nullptr);
  EXPECT_EQ((*map.FindCommand(3123))(3123, 0), 3123);
  EXPECT_EQ(map.FindCommand(4000), nullptr);
  EXPECT_TRUE(map.HandlesCommand(104));
}

// A frame that records what the framework did with it.
class RecordingFrame : public FrameWindow {
 public:
  // The log is borrowed and must outlive the frame, since the destructor still writes to it. An
  // empty class name selects the base class's name.
  explicit RecordingFrame(std::vector<std::string>* log, std::u16string className = u"")
      : log_(log), className_(std::move(className)) {}
  ~RecordingFrame() override { log_->push_back("deleted"); }

  // Returned from OnCreate: 0 lets the creation go on, -1 makes Create fail.
  int createAnswer = 0;
  // Left, top, right, bottom: 300 wide and 200 high, which is the size OnCreate then logs.
  Rect forcedRect{10, 20, 310, 220};
  bool forceRect = false;

 protected:
  std::u16string_view FrameClassName() const override {
    return className_.empty() ? FrameWindow::FrameClassName() : std::u16string_view(className_);
  }
  // The base goes first and may refuse, in which case nothing is logged. The position and size are
  // changed after it, so the base cannot overwrite them.
  bool PreCreateWindow(CreateParams& params) override {
    if (!FrameWindow::PreCreateWindow(params)) return false;
    log_->push_back("precreate");
    if (forceRect) {
      params.x = forcedRect.left;
      params.y = forcedRect.top;
      params.width = forcedRect.width();
      params.height = forcedRect.height();
    }
    return true;
  }
  // Logs the size after PreCreateWindow had its say: 300x200 with the forced rectangle, 800x600 in
  // the test that leaves the defaults.
  int OnCreate(const CreateInfo& info) override {
    log_->push_back("create " + std::to_string(info.width) + "x" + std::to_string(info.height));
    return createAnswer;
  }
  void OnTimer(uintptr_t id) override { log_->push_back("timer " + std::to_string(id)); }
  void PostNcDestroy() override { log_->push_back("gone"); }

 private:
  std::vector<std::string>* log_;
  std::u16string className_;
};

// The inner scope ends the frame before the log is compared, so that "deleted" is part of the
// expected list.
TEST(FrameWindowTest, CreatesItsClassAppliesTheHookAndDispatchesThroughItsMap) {
  std::vector<std::string> log;
  {
    RecordingFrame frame(&log, u"FrameTestClassA");
    frame.forceRect = true;
    int seen = 0;
    ASSERT_TRUE(frame.Messages().Add(kMsgUser + 5, [&](WParam w, LParam l) -> LResult {
      seen = static_cast<int>(w + l);
      // The current message is known only while a handler runs; after the dispatch it is kMsgNull
      // again, as checked below.
      EXPECT_EQ(frame.CurrentMessage().message, kMsgUser + 5);
      return 77;
    }));
    ASSERT_TRUE(frame.Messages().AddCommand(104, [&](WParam w, LParam) -> LResult {
      // The low 16 bits of the parameter pick the handler and the high bits travel along: 104 | (1
      // << 16) is 65640, which finds the handler of 104, and 65640 >> 16 logs 1.
      log.push_back("command " + std::to_string(w >> 16));
      return 0;
    }));
    ASSERT_TRUE(frame.Create(u"", u"Frame Title", kStyleVisible)) << frame.LastError();
    EXPECT_TRUE(isClassRegistered(u"FrameTestClassA"));
    EXPECT_EQ(windowClassName(frame.GetSafeHwnd()), u"FrameTestClassA");
    EXPECT_EQ(windowText(frame.GetSafeHwnd()), u"Frame Title");
    EXPECT_EQ(windowRect(frame.GetSafeHwnd()), (Rect{10, 20, 310, 220}));
    EXPECT_EQ(FrameWindow::FromHandle(frame.GetSafeHwnd()), &frame);

    EXPECT_EQ(frame.SendMessage(kMsgUser + 5, 2, 3), 77);
    EXPECT_EQ(seen, 5);
    frame.SendMessage(kMsgCommand, 104 | (1u << 16), 0);
    // A command without a handler and an unknown message take the default.
    EXPECT_EQ(frame.SendMessage(kMsgCommand, 105, 0), 0);
    EXPECT_EQ(frame.CurrentMessage().message, kMsgNull);
    frame.SendMessage(kMsgTimer, 9, 0);
    // Without a close handler the close destroys the window; the object stays.
    frame.SendMessage(kMsgClose);
    EXPECT_FALSE(frame.IsWindow());
    EXPECT_EQ(frame.GetSafeHwnd(), kNoWindow);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"precreate", "create 300x200", "command 1", "timer 9", "gone", "deleted"}));
}

TEST(FrameWindowTest, RefusedCreationLeavesTheObjectToItsOwner) {
  std::vector<std::string> log;
  auto* frame = new RecordingFrame(&log);
  frame->createAnswer = -1;
  // Set before Create on purpose: even a frame that deletes itself must survive a creation that
  // fails, or the delete below would be a second one.
  frame->SetAutoDelete(true);
  EXPECT_FALSE(frame->Create(u"", u"Refused", 0));
  EXPECT_FALSE(frame->LastError().empty());
  EXPECT_FALSE(frame->IsWindow());
  EXPECT_EQ(findWindow(u"", u"Refused"), kNoWindow);
  // Not deleted by the failed creation: the caller deletes it.
  EXPECT_EQ(std::count(log.begin(), log.end(), "deleted"), 0);
  delete frame;
  EXPECT_EQ(log.back(), "deleted");
}

TEST(FrameWindowTest, AutoDeleteFrameGoesWithItsWindowAndHandlersOfAGoneObjectDoNotRun) {
  std::vector<std::string> log;
  auto* frame = new RecordingFrame(&log);
  ASSERT_TRUE(frame->Create(u"", u"AutoDelete", 0));
  frame->SetAutoDelete(true);
  // The id is copied out first because destroyWindow deletes the frame, and the pointer must not
  // be used after that.
  const WindowId window = frame->GetSafeHwnd();
  EXPECT_TRUE(destroyWindow(window));
  EXPECT_EQ(log.back(), "deleted");

  // A frame deleted while its window exists destroys the window; its own
  // handlers are dropped first.
  log.clear();
  {
    auto frame2 = std::make_unique<RecordingFrame>(&log);
    bool destroyHandlerRan = false;
    frame2->Messages().Add(kMsgDestroy, [&](WParam, LParam) -> LResult {
      destroyHandlerRan = true;
      return 0;
    });
    ASSERT_TRUE(frame2->Create(u"", u"Deleted first", 0));
    const WindowId w2 = frame2->GetSafeHwnd();
    // Destroying the object takes the window with it, yet the kMsgDestroy handler must not run: it
    // would be called on a half-destroyed frame.
    frame2.reset();
    EXPECT_FALSE(isWindow(w2));
    EXPECT_FALSE(destroyHandlerRan);
  }
}

// An owner that lets its frame go while one of the frame's handlers runs (a modal loop inside the handler,
// in which the frame's panel closes): the window goes at once, the object only when the handler returns,
// and the handler goes on in a live object. Let go outside a handler, the frame is deleted at once.
TEST(FrameWindowTest, AFrameLetGoInsideItsOwnHandlerIsDeletedWhenTheHandlerReturns) {
  std::vector<std::string> log;
  OwnedFrame<RecordingFrame> owned(new RecordingFrame(&log));
  ASSERT_TRUE(owned->Create(u"", u"Owned", 0));
  // Taken before the owner lets go, because the handler still needs to reach the frame after
  // owned.reset().
  RecordingFrame* frame = owned.get();
  const WindowId window = frame->GetSafeHwnd();
  constexpr uint32_t kWorkMessage = kMsgUser + 5;
  bool windowGoneInside = false;
  std::string seenInside;
  frame->Messages().Add(kWorkMessage, [&](WParam, LParam) -> LResult {
    owned.reset();  // the owner lets go in the middle of the handler
    windowGoneInside = !isWindow(window);
    // Sampled right after the reset: "gone" as the last entry means the window has ended and the
    // destructor has not run yet.
    seenInside = log.empty() ? "" : log.back();
    log.push_back(frame->GetSafeHwnd() == kNoWindow ? "handler done" : "handler done, window kept");  // still in use

    return 7;
  });
  // The handler's 7 still reaches the sender although the frame is deleted on the way out.
  EXPECT_EQ(sendMessage(window, kWorkMessage), 7);
  EXPECT_TRUE(windowGoneInside);
  EXPECT_EQ(seenInside, "gone");
  EXPECT_EQ(log, (std::vector<std::string>{"precreate", "create 800x600", "gone", "handler done", "deleted"}));

  log.clear();
  OwnedFrame<RecordingFrame> idle(new RecordingFrame(&log));
  ASSERT_TRUE(idle->Create(u"", u"Idle", 0));
  idle.reset();
  EXPECT_EQ(log.back(), "deleted");
}

// An application whose start can be made to fail and whose main window closes itself as soon as
// the loop runs, so that RunApplication returns without outside input.
class TestApp : public Application {
 public:
  explicit TestApp(bool init) : Application(u"TestApp"), init_(init) {}
  std::vector<std::string> steps;
  RecordingFrame* frame = nullptr;
  std::vector<std::string> frameLog;
  // A negative value posts no quit message of its own; 0 or more is posted after the main window
  // is destroyed.
  int postAfterClose = -1;

  bool InitInstance() override {
    steps.push_back("init");
    if (!init_) return false;
    frame = new RecordingFrame(&frameLog);
    if (!frame->Create(u"", u"App Frame", kStyleVisible)) return false;
    // From here on the window's end deletes the frame, so the application keeps only a plain
    // pointer to it.
    frame->SetAutoDelete(true);
    frame->Messages().Add(kMsgClose, [this](WParam, LParam) -> LResult {
      MainWindow()->DestroyWindow();
      if (postAfterClose >= 0) postQuitMessage(postAfterClose);
      return 0;
    });
    SetMainWindow(frame);
    // Posted and not sent: the close waits in the queue until the loop takes it, after
    // InitInstance has returned.
    frame->PostMessage(kMsgClose);
    return true;
  }
  // The added 100 shows that the result of RunApplication comes from here: a loop code of 18 gives
  // 118, and a failed start with code 0 gives 100.
  int ExitInstance() override {
    steps.push_back("exit " + std::to_string(LoopExitCode()));
    return Application::ExitInstance() + 100;
  }

 private:
  bool init_;
};

TEST(ApplicationTest, FailedStartRunsOnlyTheEnd) {
  TestApp app(false);
  EXPECT_EQ(Application::Current(), &app);
  EXPECT_EQ(app.RunApplication(), 100);
  EXPECT_EQ(app.steps, (std::vector<std::string>{"init", "exit 0"}));
}

TEST(ApplicationTest, LoopEndsWhenTheMainWindowIsDestroyedWithTheCodeLastPosted) {
  {
    TestApp app(true);
    EXPECT_EQ(app.RunApplication(), 100);
    EXPECT_EQ(app.steps, (std::vector<std::string>{"init", "exit 0"}));
    EXPECT_EQ(app.MainWindow(), nullptr);
    EXPECT_EQ(app.frameLog.back(), "deleted");
  }
  {
    // The close handler posts 18 after the destruction of the main window, and this later code is
    // the one the loop reports.
    TestApp app(true);
    app.postAfterClose = 18;
    EXPECT_EQ(app.RunApplication(), 118);
    EXPECT_EQ(app.steps, (std::vector<std::string>{"init", "exit 18"}));
  }
  EXPECT_EQ(Application::Current(), nullptr);
}

TEST(ApplicationTest, KeepsTheParametersAfterTheProgramName) {
  TestApp app(false);
  // The program name is dropped, and the last argument is the two UTF-8 bytes of one letter, which
  // must arrive as the single unit U+00E9.
  const char* argv[] = {"prog", "/hidegui", "-project", "\\Flash Storage\\P", "\xc3\xa9"};
  app.SetArguments(5, argv);
  EXPECT_EQ(app.Arguments(), (std::vector<std::u16string>{u"/hidegui", u"-project", u"\\Flash Storage\\P", u"\u00e9"}));
}

class RecordingInfo : public CommandLineInfo {
 public:
  std::vector<std::string> seen;
  void ParseParam(std::u16string_view param, bool isFlag, bool isLast) override {
    // Copies unit by unit into char, which is enough for the ASCII parameters used here.
    std::string text(param.begin(), param.end());
    seen.push_back((isFlag ? "flag " : "param ") + text + (isLast ? " last" : ""));
  }
};

TEST(ApplicationTest, CommandLineFlagsLoseTheirFirstCharacter) {
  TestApp app(false);
  // Only the slash and the hyphen mark a flag; a backslash starts a path and stays. The empty last
  // argument is still reported, hence the two spaces in "param  last".
  const char* argv[] = {"prog", "/hidegui", "-project", "\\Flash Storage\\P", "^x", ""};
  app.SetArguments(6, argv);
  RecordingInfo info;
  app.ParseCommandLine(info);
  EXPECT_EQ(info.seen, (std::vector<std::string>{"flag hidegui", "flag project", "param \\Flash Storage\\P",
                                                 "param ^x", "param  last"}));
}

}  // namespace framework_test
