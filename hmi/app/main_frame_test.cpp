/*
 * Tests the main window against fakes for its panels, session, tags, alarms, clock and platform
 * information. The fixture hands these to CMainFrame through MainFrameServices; a test then sends
 * window messages or calls methods and checks what the fakes recorded. Derived tests first write a
 * project to a temporary panel and read it, where settings, geometry or a real tag file matter.
 * The fakes are fixture members used by pointer, so the frame is torn down before them. The last
 * tests need no main window and check the remote message ranges and the instance mutex.
 */
#include "hmi/app/main_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hmi/app/main_frame_datalog.h"
#include "hmi/app/runtime_app.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "platform/controls/responder.h"
#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/screen.h"

namespace main_frame_test {

using namespace hmi;
using platform::LParam;
using platform::LResult;
using platform::WParam;
using platform::WindowId;

// A window that records the messages it gets and answers with `answer`.
struct Receiver {
  std::vector<std::tuple<uint32_t, WParam, LParam>> got;
  LResult answer = 1;
  WindowId window = platform::kNoWindow;

  static LResult Proc(WindowId w, uint32_t m, WParam wp, LParam lp) {
    // The object pointer arrives with the creation message and is kept in the window's user data.
    // Messages that come before it find a null pointer there and go to the default procedure.
    if (m == platform::kMsgNcCreate) {
      platform::setWindowLong(w, platform::kWindowLongUserData, reinterpret_cast<const platform::CreateInfo*>(lp)->createParam);
    }
    auto* self = reinterpret_cast<Receiver*>(platform::windowLong(w, platform::kWindowLongUserData));
    if (self && (m == platform::kMsgMouseWheel || m == platform::kMsgGesture)) {
      self->got.emplace_back(m, wp, lp);
      return self->answer;
    }
    return platform::defWindowProc(w, m, wp, lp);
  }
  void Make() {
    // The class name can be registered once per process, while each fake panel makes its own
    // window, so a static initialiser does it at the first call.
    static bool registered = [] {
      platform::WindowClass c;
      c.name = u"MainFrameTestReceiver";
      c.proc = &Receiver::Proc;
      return platform::registerClass(c);
    }();
    (void)registered;
    platform::CreateParams p;
    p.className = u"MainFrameTestReceiver";
    p.x = p.y = 0;
    p.width = p.height = 10;
    // The window keeps this address, so a Receiver must not move after Make.
    p.createParam = reinterpret_cast<LParam>(this);
    window = platform::createWindow(p);
  }
  ~Receiver() {
    // Destroying the window here keeps it from calling Proc with the pointer of a dead object.
    if (window != platform::kNoWindow) platform::destroyWindow(window);
  }
};

struct FakePanel {
  std::u16string name;
  bool open = false;
  int32_t level = 0;
  bool gestures = false;
  Receiver receiver;
};

class FakePanels : public IPanelList {
 public:
  // Held by pointer so that growing the list moves no panel: the tests keep FakePanel references,
  // and the receiver windows keep the address of their Receiver.
  std::vector<std::unique_ptr<FakePanel>> list;
  std::vector<std::u16string> opened;
  std::vector<int32_t> selectionLevels;
  std::u16string selection;

  FakePanel& Add(std::u16string name, bool open = false, int32_t level = 0) {
    auto panel = std::make_unique<FakePanel>();
    panel->name = std::move(name);
    panel->open = open;
    panel->level = level;
    panel->receiver.Make();
    list.push_back(std::move(panel));
    return *list.back();
  }
  size_t Count() const override { return list.size(); }
  std::u16string Name(size_t i) const override { return list[i]->name; }
  bool IsOpen(size_t i) const override { return list[i]->open; }
  WindowId Window(size_t i) const override { return list[i]->receiver.window; }
  int32_t AccessLevel(size_t i) const override { return list[i]->level; }
  bool GesturesEnabled(size_t i) const override { return list[i]->gestures; }
  // Compares names exactly and gives -1 for an unknown one, which the panel chain tests use to end
  // a chain on a name without a panel.
  ptrdiff_t Find(std::u16string_view name) const override {
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i]->name == name) return static_cast<ptrdiff_t>(i);
    }
    return -1;
  }
  bool OpenPanel(std::u16string_view name) override {
    opened.emplace_back(name);
    return true;
  }
  // Records the level it was asked for and answers with the prepared name, whatever the level; a
  // test sets selection beforehand.
  std::u16string SelectPanel(int32_t level) override {
    selectionLevels.push_back(level);
    return selection;
  }
};

class FakeSession : public IUserSession {
 public:
  int32_t level = 0;
  int activity = 0;
  std::vector<int32_t> titleLevels;
  int32_t CurrentAccessLevel() const override { return level; }
  void ReportUserActivity() override { ++activity; }
  void RefreshTitleBar(int32_t accessLevel) override { titleLevels.push_back(accessLevel); }
};

// Knows a single tag, "#IPAddress" with id 7, and logs changes as text in the order they come, so
// a test can check the order of unlocking, writing and locking.
class FakeTags : public ITagAccess {
 public:
  bool hasAddressTag = true;
  std::u16string text;
  std::vector<std::string> calls;
  bool FindTag(std::u16string_view name, int32_t* id) const override {
    if (!hasAddressTag || name != u"#IPAddress") return false;
    *id = 7;
    return true;
  }
  std::u16string GetText(int32_t) const override { return text; }
  void SetReadOnly(int32_t id, bool readOnly) override {
    calls.push_back("readonly " + std::to_string(id) + " " + (readOnly ? "on" : "off"));
  }
  void WriteTextAsOperator(int32_t id, std::u16string_view value) override {
    calls.push_back("write " + std::to_string(id) + " " + platform::toUtf8(value));
    // The written text is kept, so the next GetText returns it and a repeated address can be
    // recognised as unchanged.
    text = value;
  }
};

// What a message box saw when it was shown.
struct ShownBox {
  std::u16string caption;
  std::u16string text;
  bool tickPaused = false;
};

class MainFrameTest : public ::testing::Test {
 protected:
  // The string table has to be loaded before a frame exists, since the message box tests compare
  // captions and texts with its entries.
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    platform::clearDialogLog();
    CWindowGeometry::Load(800, 600);
  }
  void TearDown() override {
    // The frame goes first, while the fakes, the responder and the string table that its clean-up
    // may use still exist. The responder captures this fixture, so it must be removed before the
    // fixture ends.
    frame_.reset();
    platform::setDialogResponder({});
    CStringTable::Free();
  }

  MainFrameServices Services() {
    MainFrameServices services;
    services.panels = &panels_;
    services.session = &session_;
    services.tags = &tags_;
    services.alarms = &errors_;
    // The clock reads now_ at each call, so a test moves time on by changing the member and never
    // has to wait.
    services.now = [this] { return now_; };
    services.trace = [this](std::string_view what) { trace_.emplace_back(what); };
    // The level is written into the block even when a failure code is returned. The failure test
    // needs this to tell a level taken from the block from one set by the frame.
    services.platformInfo = [this](uint8_t* block, size_t) {
      std::memcpy(block + PlatformInfoModule::kLevelOffset, &level_, sizeof(level_));
      return infoFailure_;
    };
    return services;
  }
  CMainFrame& Make(bool create = true) {
    // The new frame is constructed before the assignment deletes the old one. A loop that must not
    // have two frames at once resets frame_ at the end of each round. With create false there is
    // no window, which is enough for tests that call methods directly.
    frame_ = std::make_unique<CMainFrame>(true, true, false, Services());
    if (create) {
      EXPECT_TRUE(frame_->Create(u"", kMainFrameTitle, 0)) << frame_->LastError();
    }
    return *frame_;
  }
  // The main window counts as started (the real start-up sequence needs a project: main_frame_startup_test).
  void Start() { frame_->started = 1; }
  // Records every message box with the tick-pause state at that moment.
  void WatchBoxes() {
    platform::setDialogResponder([this](const platform::DialogQuery& q) -> std::optional<platform::DialogAnswer> {
      // The pause state is read while the box is being answered and then cleared, so each box has
      // to ask for its own pause and can't pass on that of the box before. The check of frame_
      // covers boxes shown when the frame is gone.
      boxes_.push_back({q.caption, q.text, frame_ && frame_->TickPauseRequested()});
      if (frame_) frame_->ClearTickPause();
      return platform::DialogAnswer{};
    });
  }
  LResult Wheel(int delta) {
    // The wheel distance sits in the high word. The cast to 16 bits keeps a negative distance from
    // spreading into higher bits: -120 becomes 0xFF88, so the parameter is 0xFF880000 with no key
    // flags.
    return frame_->SendMessage(platform::kMsgMouseWheel, static_cast<WParam>(static_cast<uint16_t>(delta)) << 16,
                               platform::packPoint(5, 5));
  }

  FakePanels panels_;
  FakeSession session_;
  FakeTags tags_;
  // The system errors handed to the alarm services.
  struct LoggedErrors : IAlarmServices {
    struct Logged {
      std::u16string text;
      double value;
      int32_t level;
    };
    void LogSystemError(std::u16string_view text, double value, int32_t level) override {
      logged.push_back(Logged{std::u16string(text), value, level});
    }
    std::vector<Logged> logged;
  } errors_;
  int64_t now_ = 1'700'000'000;
  uint32_t level_ = 2;
  uint32_t infoFailure_ = 0;
  std::vector<std::string> trace_;
  std::vector<ShownBox> boxes_;
  // Declared last, so it is also destroyed first if TearDown did not reset it; its services point
  // at the members above.
  std::unique_ptr<CMainFrame> frame_;
};

// The clean-up order is neither the reverse nor a copy of the initialisation: e-mail goes before
// controls, and panel network before pending writes. About, platform and keyboard have an init
// entry but no clean-up entry. A new module has to be added to these lists at its exact place.
TEST_F(MainFrameTest, ModulesAreInitialisedAndCleanedUpOnceInTheirOrders) {
  const std::vector<std::string> init = {
      "init about",     "init controls",     "init e-mail", "init alarms",         "init alarm groups",   "init alarm displays",
      "init trends",
      "init platform",  "init panels",       "init list boxes",     "init tags",           "init tag requests",
      "init devices",   "init calculated points", "init keyboard", "init data log",       "init pending writes",
      "init panel network", "init retentive", "init scripts",      "init login",          "init system tags"};
  struct Case {
    uint32_t level;
    bool historicalStore;
  };
  // The platform level decides whether the historical trends are cleaned up: levels 2 and 5 have
  // that step between panels and list boxes, levels 0 and 1 do not.
  for (const Case& c : {Case{2, true}, Case{5, true}, Case{1, false}, Case{0, false}}) {
    SCOPED_TRACE(c.level);
    trace_.clear();
    level_ = c.level;
    Make();
    EXPECT_EQ(trace_, init);
    EXPECT_EQ(frame_->PlatformLevel(), c.level);
    // The last title refresh during creation is for access level 0.
    EXPECT_EQ(session_.titleLevels.back(), 0);
    trace_.clear();
    frame_.reset();
    std::vector<std::string> cleanUp = {"cleanup e-mail", "cleanup controls", "cleanup alarms", "cleanup alarm groups",
                                        "cleanup alarm displays", "cleanup trends", "cleanup panels"};
    if (c.historicalStore) cleanUp.push_back("cleanup historical trends");
    for (const char* m : {"list boxes", "tags", "tag requests", "devices", "calculated points", "data log", "panel network",
                          "pending writes", "retentive", "scripts", "login", "system tags"}) {
      cleanUp.push_back(std::string("cleanup ") + m);
    }
    EXPECT_EQ(trace_, cleanUp);
  }
}

TEST_F(MainFrameTest, InitialStateAndWindow) {
  CMainFrame& frame = Make();
  EXPECT_EQ(frame.askOnClose, 1);
  EXPECT_EQ(frame.started, 0);
  EXPECT_EQ(frame.m_dataLog.dataLogFileGood, 1);
  EXPECT_EQ(frame.m_dataLogHost->Engine().SnapshotPeriod(), 60);
  EXPECT_EQ(frame.m_devices.ioEnabled, 1);
  EXPECT_EQ(frame.m_pendingWrites.ring.size(), 2048u);
  EXPECT_EQ(frame.TagDatabase(), nullptr);
  EXPECT_EQ(frame.m_about.splashFlag, 1);
  uint32_t size = 0;
  // The first four bytes of the platform block hold a size, copied out with memcpy because the
  // block is raw bytes.
  std::memcpy(&size, frame.m_platform.block.data(), sizeof(size));
  EXPECT_EQ(size, 2584u);
  EXPECT_EQ(platform::windowClassName(frame.GetSafeHwnd()), u"TMDIMainWin4IPC16");
  EXPECT_EQ(platform::windowText(frame.GetSafeHwnd()), u"Vantor Runtime");
  EXPECT_EQ(platform::findWindow(u"TMDIMainWin4IPC16", u""), frame.GetSafeHwnd());
  // Ping answers 1, so a sender can tell a live main window from the 0 that a message gets when
  // nothing handles it.
  EXPECT_EQ(frame.SendMessage(WMR_PING), 1);
  EXPECT_EQ(frame.SendMessage(WMR_RECIPEOPTION, 0, 5), 0);
  EXPECT_EQ(frame.SendMessage(WMR_WEBREADY), 0);
  EXPECT_EQ(frame.SendMessage(WMR_BOXESSUPPRESSED), 0);
  // Splash only with the GUI shown and no '^' parameter.
  CMainFrame hidden(true, false, true);
  EXPECT_EQ(hidden.m_about.splashFlag, 0);
  EXPECT_EQ(hidden.profilerFlag, 1);
}

TEST_F(MainFrameTest, PlatformInformationFailures) {
  struct Case {
    uint32_t providedLevel;
    uint32_t failure;
    uint32_t level;
  };
  // Failure 50 gives level 2 whatever the block says, as with 0 and 3 here. Failure 31 keeps the
  // level in the block, so 0 stays 0 and 1 stays 1.
  for (const Case& c : {Case{3, 0, 3}, Case{0, 50, 2}, Case{3, 50, 2}, Case{0, 31, 0}, Case{1, 31, 1}}) {
    SCOPED_TRACE(c.failure);
    level_ = c.providedLevel;
    infoFailure_ = c.failure;
    // No window is created: the level is already known after the constructor.
    Make(false);
    EXPECT_EQ(frame_->PlatformLevel(), c.level);
  }
}

TEST_F(MainFrameTest, WheelGoesOncePerSecondToTheFirstOpenPanel) {
  // The closed panel comes first in the list to show that the search passes it and takes the first
  // open one.
  panels_.Add(u"Closed");
  FakePanel& first = panels_.Add(u"First", true);
  FakePanel& second = panels_.Add(u"Second", true);
  Make();
  EXPECT_EQ(Wheel(120), 1);
  EXPECT_EQ(Wheel(120), 1);  // same second: dropped
  // Dropped as well: the limit is per second and does not depend on the direction. A dropped
  // message is still answered with 1.
  EXPECT_EQ(Wheel(-120), 1);
  ASSERT_EQ(first.receiver.got.size(), 1u);
  // A distance of 120 reaches the panel as 1 in both parameters; further down, -120 and 240 both
  // arrive as 3.
  EXPECT_EQ(first.receiver.got[0], std::make_tuple(platform::kMsgMouseWheel, WParam{1}, LParam{1}));
  EXPECT_TRUE(second.receiver.got.empty());

  now_ += 1;
  Wheel(-120);
  now_ += 1;
  Wheel(0);  // nothing sent, but the second counts as used
  Wheel(240);
  // The clock goes from 1,700,000,002 to 1,700,000,062. The message gets through, so the limit
  // compares the whole time; comparing the seconds of the minute alone would drop it.
  now_ += 60;  // a minute later, at the same second of the minute
  Wheel(240);
  // Three of the seven messages arrive: the first 120, the -120 one second later and the last 240.
  ASSERT_EQ(first.receiver.got.size(), 3u);
  EXPECT_EQ(first.receiver.got[1], std::make_tuple(platform::kMsgMouseWheel, WParam{3}, LParam{3}));
  EXPECT_EQ(first.receiver.got[2], std::make_tuple(platform::kMsgMouseWheel, WParam{3}, LParam{3}));
}

TEST_F(MainFrameTest, FlickAndHoldGoToOpenPanelsWithGesturesUntilOneDeclines) {
  FakePanel& a = panels_.Add(u"A", true);
  a.gestures = true;
  FakePanel& b = panels_.Add(u"B", true);  // gestures off
  FakePanel& c = panels_.Add(u"C", true);
  c.gestures = true;
  // C answers 0, which ends the round, so D gets nothing although it is open and has gestures on.
  // B is merely skipped and does not end it.
  c.receiver.answer = 0;
  FakePanel& d = panels_.Add(u"D", true);
  d.gestures = true;
  FakePanel& closed = panels_.Add(u"Closed");
  closed.gestures = true;
  Make();
  // The capture is held while injecting, so that the gestures go to the main window.
  platform::setCapture(frame_->GetSafeHwnd());
  for (uint32_t id : {platform::kGestureFlick, platform::kGestureHold, platform::kGesturePan}) {
    platform::GestureInfo gesture;
    gesture.id = id;
    gesture.location = {5, 5};
    platform::injectGesture(gesture);
  }
  platform::releaseCapture();
  platform::Message message;
  std::vector<LResult> results;
  // Injected gestures wait in the queue, so they are fetched and dispatched by hand to get at the
  // main window's answers. Other messages found on the way are dropped.
  while (platform::peekMessage(&message)) {
    if (message.message == platform::kMsgGesture) results.push_back(platform::dispatchMessage(message));
  }
  // The main window answers 1 to each gesture, to the pan that it does not pass on as well as to
  // those that C declined.
  EXPECT_EQ(results, (std::vector<LResult>{1, 1, 1}));
  // Two, not three: flick and hold are passed on, the pan is not.
  ASSERT_EQ(a.receiver.got.size(), 2u);
  EXPECT_EQ(std::get<1>(a.receiver.got[0]), WParam{platform::kGestureFlick});
  EXPECT_EQ(std::get<1>(a.receiver.got[1]), WParam{platform::kGestureHold});
  EXPECT_EQ(c.receiver.got.size(), 2u);
  EXPECT_TRUE(b.receiver.got.empty());
  EXPECT_TRUE(d.receiver.got.empty());
  EXPECT_TRUE(closed.receiver.got.empty());
}

TEST_F(MainFrameTest, LeftClickOnTheMainWindow) {
  struct Case {
    const char* what;
    bool start;
    bool modal;
    std::vector<bool> open;  // one entry per panel
    int activity;
    bool box;
    bool selection;
  };
  const std::vector<Case> cases = {
      {"before the start-up", false, false, {false}, 0, false, false},
      {"modal", true, true, {false}, 1, false, false},
      {"a panel open", true, false, {false, true}, 1, false, false},
      {"no panel", true, false, {}, 1, true, false},
      {"one closed panel", true, false, {false}, 1, true, false},
      {"two closed panels", true, false, {false, false}, 1, false, true},
  };
  // A click counts as user activity once the window has started, even while a modal dialog is up.
  // With no dialog and no open panel, the number of panels decides: none or one brings the message
  // box, two bring the selection, whose answer is opened.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    panels_.list.clear();
    panels_.opened.clear();
    panels_.selectionLevels.clear();
    boxes_.clear();
    session_.activity = 0;
    session_.level = 40;
    // The selection names the second panel, so the check on opened proves that the answer was used
    // and not simply the first entry.
    panels_.selection = u"Second";
    for (size_t i = 0; i < c.open.size(); ++i) panels_.Add(i == 0 ? u"First" : u"Second", c.open[i]);
    Make();
    WatchBoxes();
    if (c.start) Start();
    // Set directly, as no real dialog runs here; the click handler just sees the flag.
    frame_->modal = c.modal ? 1 : 0;
    frame_->SendMessage(platform::kMsgLButtonDown, platform::kMouseLeft, platform::packPoint(3, 3));
    EXPECT_EQ(session_.activity, c.activity);
    if (c.box) {
      ASSERT_EQ(boxes_.size(), 1u);
      EXPECT_EQ(boxes_[0].text, CStringTable::Get(20046));
      EXPECT_EQ(boxes_[0].caption, CStringTable::Get(6300));
      EXPECT_TRUE(boxes_[0].tickPaused);
    } else {
      EXPECT_TRUE(boxes_.empty());
    }
    if (c.selection) {
      // The user's level 40 is handed to the selection unchanged.
      EXPECT_EQ(panels_.selectionLevels, std::vector<int32_t>{40});
      EXPECT_EQ(panels_.opened, std::vector<std::u16string>{u"Second"});
    } else {
      EXPECT_TRUE(panels_.selectionLevels.empty());
      EXPECT_TRUE(panels_.opened.empty());
    }
    // The window goes before the next round clears the panel list it works on.
    frame_.reset();
  }
}

TEST_F(MainFrameTest, MessageBoxesPauseTheTickFirstAndUseTheirCaptions) {
  Make();
  WatchBoxes();
  frame_->MessageBoxId(20046, platform::kMessageBoxOk, false);
  frame_->MessageBoxIds(20046, 6300, platform::kMessageBoxOk, false);
  frame_->MessageBoxText(u"plain", platform::kMessageBoxOk, false);
  frame_->MessageBoxTextCaption(u"with caption", 6300, platform::kMessageBoxOk, false);
  const std::u16string caption = CStringTable::Get(6300);
  ASSERT_EQ(boxes_.size(), 4u);
  EXPECT_EQ(boxes_[0].caption, u"");
  EXPECT_EQ(boxes_[1].caption, caption);
  // MessageBoxText is given no caption id, yet its box has the same caption, string 6300, as the
  // two calls that name it.
  EXPECT_EQ(boxes_[2].caption, caption);
  EXPECT_EQ(boxes_[3].caption, caption);
  EXPECT_EQ(boxes_[2].text, u"plain");
  for (const ShownBox& box : boxes_) EXPECT_TRUE(box.tickPaused);

  // No window (or a disabled one): no pause command.
  boxes_.clear();
  // A disabled window still shows its box, but without the pause. The same holds after
  // DestroyWindow, when the object lives on without a window.
  platform::enableWindow(frame_->GetSafeHwnd(), false);
  frame_->MessageBoxText(u"disabled", platform::kMessageBoxOk, false);
  frame_->DestroyWindow();
  frame_->MessageBoxText(u"gone", platform::kMessageBoxOk, false);
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_FALSE(boxes_[0].tickPaused);
  EXPECT_FALSE(boxes_[1].tickPaused);
}

TEST_F(MainFrameTest, LoggedBoxesReachTheAlarmServicesAsSystemErrors) {
  Make();
  WatchBoxes();
  // The last argument asks for logging. Both boxes are shown, but just this one becomes a system
  // error.
  frame_->MessageBoxText(u"recorded", platform::kMessageBoxOk, true);
  frame_->MessageBoxText(u"not logged", platform::kMessageBoxOk, false);
  ASSERT_EQ(errors_.logged.size(), 1u);
  EXPECT_EQ(errors_.logged[0].text, u"recorded");
  EXPECT_EQ(errors_.logged[0].level, kMessageBoxLogLevel);
  // Once the main window is gone, nothing records.
  frame_.reset();
  ShowMessageText(platform::kNoWindow, u"after", platform::kMessageBoxOk, true);
  EXPECT_EQ(errors_.logged.size(), 1u);
}

TEST_F(MainFrameTest, OpenMappedPanelFollowsTheChain) {
  struct Case {
    const char* what;
    std::u16string from;
    int32_t kind;
    std::vector<std::u16string> opened;
  };
  const std::vector<Case> cases = {
      {"next", u"A", kMappedPanelNext, {u"B"}},
      {"next, other kind", u"A", kMappedPanelNextAlt, {u"B"}},
      {"past an open panel", u"B", kMappedPanelNext, {u"D"}},
      {"past a panel above the level", u"D", kMappedPanelNext, {u"F"}},
      {"previous", u"B", kMappedPanelPrevious, {u"A"}},
      {"previous, other kind", u"D", kMappedPanelPreviousAlt, {u"B"}},
      {"end of the chain", u"F", kMappedPanelNext, {}},
      {"not in the map", u"X", kMappedPanelNext, {}},
      {"unknown kind", u"A", 5, {}},
      {"unknown panel", u"F", kMappedPanelPrevious, {}},
  };
  panels_.Add(u"A");
  panels_.Add(u"B");
  // C is open and E needs level 100 against the user's 50, so a walk passes both. From B the next
  // is C, then D is opened; from D the next is E, then F is opened; back from D it passes C and
  // opens B.
  panels_.Add(u"C", true);
  panels_.Add(u"D");
  panels_.Add(u"E", false, 100);
  panels_.Add(u"F");
  session_.level = 50;
  Make(false);
  frame_->m_panels.numberedPanelNames = {u"A", u"B", u"C", u"D", u"E", u"F"};
  frame_->RebuildPanelMaps();
  // Set after the rebuild, which would otherwise replace it. No panel has this name, so the walk
  // back from F ends without opening one; with the rebuilt entry it would pass E and open D.
  frame_->m_panels.previousPanelMap[u"F"] = u"Nowhere";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    panels_.opened.clear();
    frame_->OpenMappedPanel(c.from, c.kind);
    EXPECT_EQ(panels_.opened, c.opened);
  }
}

TEST_F(MainFrameTest, OpenMappedPanelEndsOnAChainThatComesBack) {
  // Both panels are open, so neither can be opened and each step moves on. On a ring this would go
  // round for ever unless the walk itself notices that it has come back.
  panels_.Add(u"A", true);
  panels_.Add(u"B", true);
  Make(false);
  // The same panel under two sequence numbers makes a ring.
  frame_->m_panels.numberedPanelNames = {u"A", u"B", u"A"};
  // The list A, B, A gives A to B and B to A in both maps, so each direction is a ring.
  frame_->RebuildPanelMaps();
  frame_->OpenMappedPanel(u"A", kMappedPanelNext);
  frame_->OpenMappedPanel(u"B", kMappedPanelPrevious);
  EXPECT_TRUE(panels_.opened.empty());
}

TEST_F(MainFrameTest, RebuildPanelMapsFromTheNumberedList) {
  Make(false);
  PanelModule& p = frame_->m_panels;
  p.numberedPanelNames = {u"A", u"B", u"", u"C", u"D"};
  // This entry has to vanish: the maps are built anew, not added to.
  p.nextPanelMap[u"Stale"] = u"X";
  frame_->RebuildPanelMaps();
  using Map = std::map<std::u16string, std::u16string>;
  // An unused number splits the chain. B gets no next entry, and C starts a new chain with its
  // next, D.
  EXPECT_EQ(p.nextPanelMap, (Map{{u"A", u"B"}, {u"C", u"D"}}));
  // The two maps treat the gap differently: C does get a previous entry, holding the empty name,
  // while A, the first in the list, gets none.
  EXPECT_EQ(p.previousPanelMap, (Map{{u"B", u"A"}, {u"C", u""}, {u"D", u"C"}}));
  p.numberedPanelNames.clear();
  frame_->RebuildPanelMaps();
  EXPECT_TRUE(p.nextPanelMap.empty());
  EXPECT_TRUE(p.previousPanelMap.empty());
}

TEST_F(MainFrameTest, AddressChangeWritesTheAddressTagOnlyWhenItDiffers) {
  Make();
  const uint8_t bytes[4] = {192, 168, 7, 21};
  uint32_t value = 0;
  std::memcpy(&value, bytes, sizeof(value));
  EXPECT_EQ(frame_->SendMessage(WMR_ADDRESSCHANGED, 0, static_cast<LParam>(value)), 1);
  // The tag is read-only for the operator, so the flag is lifted just for this write and set again
  // right after. Another order would block the write or leave the tag open.
  EXPECT_EQ(tags_.calls, (std::vector<std::string>{"readonly 7 off", "write 7 192.168.7.21", "readonly 7 on"}));
  tags_.calls.clear();
  // The same address again: the tag already holds this text, so even the read-only flag is left
  // alone.
  frame_->SendMessage(WMR_ADDRESSCHANGED, 0, static_cast<LParam>(value));
  EXPECT_TRUE(tags_.calls.empty());
  // A project without the address tag is no error; the message then writes nothing.
  tags_.hasAddressTag = false;
  frame_->SendMessage(WMR_ADDRESSCHANGED, 0, 0x0100007F);
  EXPECT_TRUE(tags_.calls.empty());
}

TEST_F(MainFrameTest, SystemCommandsAndTheCloseAfterTheStartUp) {
  Make();
  // Before the start-up has finished, the key menu command is answered with 0 and not counted as
  // activity.
  EXPECT_EQ(frame_->SendMessage(platform::kMsgSysCommand, kSysCommandKeyMenu, 0), 0);
  EXPECT_EQ(session_.activity, 0);
  // The close is ignored before the start-up finished.
  frame_->SendMessage(platform::kMsgClose);
  EXPECT_TRUE(frame_->IsWindow());
  Start();
  EXPECT_TRUE(frame_->IsStarted());
  // The system uses the low four bits of a system command itself, so a value with some of them set
  // must still be taken as the key menu command.
  frame_->SendMessage(platform::kMsgSysCommand, kSysCommandKeyMenu + 2, 0);
  EXPECT_EQ(session_.activity, 1);
  frame_->closePermitted = 1;  // no user list: nobody has the exit right (main_frame_close_test)
  // The first parameter carries the wish to close without asking, which the frame keeps in
  // closeWithoutConfirmation.
  frame_->SendMessage(platform::kMsgClose, kCloseWithoutConfirmation, 0);
  EXPECT_EQ(frame_->closeWithoutConfirmation, 1);
  EXPECT_FALSE(frame_->IsWindow());
  // The loop returns the code given with the quit message, so this also shows that closing the
  // main window ends the application's message loop.
  EXPECT_EQ(platform::runMessageLoop(), kCloseExitCode);
}

class FakeNetwork : public INetworkServices {
 public:
  std::vector<std::string> announcers;
  std::u16string GetNetworkPath(bool) const override { return u"\\\\panel7"; }
  std::unique_ptr<IDiscoveryAnnouncer> CreateDiscoveryAnnouncer(std::u16string_view projectId,
                                                                std::u16string_view text,
                                                                std::u16string_view path) override {
    // Each announcer is noted as project id, text and path, so a restart shows up as one more
    // entry in the list.
    announcers.push_back(platform::toUtf8(projectId) + "|" + platform::toUtf8(text) + "|" + platform::toUtf8(path));
    // The base object itself is enough: the frame needs something to hold, and the test checks
    // that it is not null.
    return std::make_unique<IDiscoveryAnnouncer>();
  }
};

// A project written by tools/projgen with the given App.txt items and
// Geometry.txt, read as the application reads it.
class ProjectMainFrameTest : public MainFrameTest {
 protected:
  void LoadProject(const std::vector<std::string>& app) {
    std::vector<std::string> made = {"skeleton", "--geometry", "10", "20", "300", "200", "--project-id", "Line 4"};
    for (const std::string& item : app) {
      made.push_back("--app");
      made.push_back(item);
    }
    ASSERT_EQ(hmi::testing::CopyTestProject(made, panel_.root()), "");
    // The folder has to be read first, because the settings below take their project folder and id
    // from it.
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
    AppSettingsEnvironment environment;
    environment.projectFolder = GetProjectFolder();
    environment.projectId = GetProjectId();
    CAppSettings::Load(environment);
    // SetUp loaded the geometry before this project existed, so it is loaded again from the
    // project's own values.
    CWindowGeometry::Load(800, 600);
  }
  void TearDown() override {
    // The frame must be gone before the settings, paths and geometry it was built from are reset.
    // Resetting them keeps this project from reaching the next test in the process.
    MainFrameTest::TearDown();
    CAppSettings::ResetToDefaults();
    FreePaths();
    CWindowGeometry::Reset();
  }
  qztest::TempPanel panel_;
};

TEST_F(ProjectMainFrameTest, PlacementFromGeometryKioskAndFullScreen) {
  struct Case {
    std::vector<std::string> app;
    bool kiosk;
    bool maximized;
  };
  const platform::Size screen = platform::screenSize();
  // Kiosk and full screen both set the maximise style, but just kiosk changes the rectangle. Full
  // screen keeps the one from the geometry file.
  for (const Case& c : {Case{{}, false, false}, Case{{"kiosk=1"}, true, true}, Case{{"full_screen=1"}, false, true}}) {
    SCOPED_TRACE(c.app.empty() ? "plain" : c.app[0]);
    LoadProject(c.app);
    frame_ = std::make_unique<CMainFrame>(true, true, false, Services());
    // The caption and system menu styles are asked for on purpose, so that their removal in kiosk
    // mode can be seen.
    ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, platform::kStyleCaption | platform::kStyleSysMenu));
    const uint32_t style = static_cast<uint32_t>(platform::windowLong(frame_->GetSafeHwnd(), platform::kWindowLongStyle));
    if (c.kiosk) {
      EXPECT_EQ(platform::windowRect(frame_->GetSafeHwnd()), (platform::Rect{0, 0, screen.cx, screen.cy}));
      EXPECT_EQ(style & (platform::kStyleCaption | platform::kStyleSysMenu), 0u);
    } else {
      // The project gives left 10, top 20, width 300 and height 200, so the right edge is 310 and
      // the bottom 220.
      EXPECT_EQ(platform::windowRect(frame_->GetSafeHwnd()), (platform::Rect{10, 20, 310, 220}));
      EXPECT_EQ(style & platform::kStyleSysMenu, platform::kStyleSysMenu);
    }
    EXPECT_EQ((style & platform::kStyleMaximize) != 0, c.maximized);
    frame_.reset();
    // Switches from this round must not carry over into the next; the frame that read them is gone
    // by now.
    CAppSettings::ResetToDefaults();
  }
}

TEST_F(ProjectMainFrameTest, AddressChangeRestartsTheDiscoveryAnnouncerExceptForLoopback) {
  LoadProject({"discovery=1", "discovery_text=Hall 2"});
  FakeNetwork network;
  MainFrameServices services = Services();
  services.network = &network;
  frame_ = std::make_unique<CMainFrame>(true, true, false, services);
  ASSERT_TRUE(frame_->Create(u"", kMainFrameTitle, 0));
  // The low byte is the first octet: 7F, 00, 00, 01. Loopback means that there is no network to
  // announce on, so no announcer is made.
  frame_->SendMessage(WMR_ADDRESSCHANGED, 0, 0x0100007F);  // 127.0.0.1
  EXPECT_TRUE(network.announcers.empty());
  frame_->SendMessage(WMR_ADDRESSCHANGED, 0, 0x0500000A);  // 10.0.0.5
  frame_->SendMessage(WMR_ADDRESSCHANGED, 0, 0x0600000A);
  // Two addresses give two entries with the same content, as the announcement holds the project
  // id, text and path but not the address.
  EXPECT_EQ(network.announcers, (std::vector<std::string>{"Line 4|Hall 2|\\\\panel7", "Line 4|Hall 2|\\\\panel7"}));
  ASSERT_NE(frame_->m_dataLog.discoveryAnnouncer, nullptr);
  EXPECT_EQ(tags_.text, u"10.0.0.6");
}

// The main window loads the project's tag file into its own database, serves its system tags to the
// other modules, hands raw device values to the tag's conversion and frees the database with itself.
TEST_F(ProjectMainFrameTest, TagDatabaseIsLoadedAndServedByTheMainWindow) {
  ASSERT_EQ(hmi::testing::WriteSampleTagProject(panel_.root()), "");
  ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
  CProjectPaths::FreeAll();

  MainFrameServices services = Services();
  // With no access given, Init falls back on the module's own one over the loaded database, which
  // is what this test is about.
  services.tags = nullptr;  // the main window's own database serves the tags
  frame_ = std::make_unique<CMainFrame>(true, true, false, services);
  EXPECT_EQ(frame_->TagDatabase(), nullptr);
  // The access exists before the load and answers like an empty project. After the load the same
  // object finds tags, so modules may keep the pointer from the beginning.
  EXPECT_FALSE(frame_->m_tags.access->FindTag(u"#UserName", nullptr));  // nothing loaded yet
  ASSERT_TRUE(frame_->LoadTagDatabase());
  // Binding, checking and alias linking work on the loaded database and would do nothing without
  // it, so they follow the load. A result of 0 from the check means that no name occurs twice.
  frame_->BindTagsToGroups();
  EXPECT_EQ(frame_->CheckTagDatabase(), 0);
  frame_->ResolveAliasTags();
  ASSERT_NE(frame_->TagDatabase(), nullptr);

  ITagAccess& access = *frame_->m_tags.access;
  int32_t id = -1;
  // The lookup ignores case: the lower-case name finds the tag, whose own spelling is kept.
  ASSERT_TRUE(access.FindTag(u"#username", &id));
  EXPECT_EQ(frame_->TagDatabase()->GetTag(id)->GetName(), std::u16string_view(u"#UserName"));
  // This passes through the frame's real tag write, not a fake, so reading the text back checks
  // the whole path.
  access.WriteTextAsOperator(id, u"Operator 2");
  EXPECT_EQ(access.GetText(id), u"Operator 2");

  const CTag* scaled = frame_->TagDatabase()->FindTag(u"Analog_Scaled");
  ASSERT_NE(scaled, nullptr);
  // Raw 4095 is the top of this tag's range and stands for 100. Scaling 100 back must give 4095
  // again, so the two conversions are checked as inverses at that end.
  EXPECT_DOUBLE_EQ(frame_->ConvertRawValue(*scaled, 4095.0), 100.0);
  EXPECT_DOUBLE_EQ(frame_->ScaleRawValue(*scaled, 100.0, true), 4095.0);
  frame_.reset();
}

TEST(MainFrameRemoteTest, OtherProcessesMaySendOnlyIntegerMessages) {
  const std::vector<platform::MessageRange> ranges = CMainFrame::RemoteMessageRanges();
  auto accepted = [&](uint32_t m) {
    // Both ends of a range belong to it.
    return std::any_of(ranges.begin(), ranges.end(), [m](const auto& r) { return m >= r.first && m <= r.last; });
  };
  for (uint32_t m : {platform::kMsgClose, platform::kMsgCommand, WMR_PING, WMR_SHUTDOWN, WMR_TAGCOUNT,
                     WMR_DRIVERWRITEDONE, WMR_STARTPANELS}) {
    EXPECT_TRUE(accepted(m)) << std::hex << m;
  }
  // A pointer means nothing in another process, so messages that are not plain integers have to
  // stay out of the ranges. A new message number placed inside an accepted range would be let in
  // without further notice.
  for (uint32_t m : {WMR_WRITETAG, WMR_LOGIN, WMR_OPENPANEL, WMR_READTAGS, WMR_GETPROJECTFOLDER, WMR_DATALOGDB,
                     WMR_HISTORYWRITER, WMR_BRINGTOTOP, WMR_ALARMCOPY}) {
    EXPECT_FALSE(accepted(m)) << std::hex << m;
  }
}

TEST(InstanceMutexTest, NameAndSingleOwner) {
  EXPECT_EQ(InstanceMutexName(4), u"RuntimeIsActive");
  EXPECT_EQ(InstanceMutexName(3), u"RuntimeIsActive");
  // The prefix starts with major version 5, where the name has to be seen from all sessions and
  // not just the caller's own. Versions 3 and 4 use the bare name.
  EXPECT_EQ(InstanceMutexName(5), u"Global\\RuntimeIsActive");
  EXPECT_EQ(InstanceMutexName(10), u"Global\\RuntimeIsActive");
  EXPECT_EQ(SystemMajorVersion(), 5u);

  qztest::TempPanel panel;
  CRuntimeApp first;
  CRuntimeApp second;
  EXPECT_TRUE(first.AcquireInstanceMutex());
  // The mutex already exists, so the second instance is told that it is not the first, although it
  // gets a handle to the same object.
  EXPECT_FALSE(second.AcquireInstanceMutex());
  EXPECT_TRUE(second.HoldsInstanceMutex());  // the handle stays open until the end
  // On this panel both names stand for one object.
  CRuntimeApp old;
  // Version 4 makes this instance use the name without the prefix, and it still finds the mutex of
  // the first.
  old.SetSystemMajorVersion(4);
  EXPECT_FALSE(old.AcquireInstanceMutex());
  old.ExitInstance();
  // The second one's end does not free the first one's mutex.
  second.ExitInstance();
  CRuntimeApp third;
  // The first instance still has its handle open, so the mutex lives on and a newcomer is turned
  // away.
  EXPECT_FALSE(third.AcquireInstanceMutex());
  // A named mutex disappears with its last handle. The third instance holds one too, despite its
  // refusal, so both have to end before the fourth can be the first again.
  first.ExitInstance();
  third.ExitInstance();
  CRuntimeApp fourth;
  EXPECT_TRUE(fourth.AcquireInstanceMutex());
  fourth.ExitInstance();
}

}  // namespace main_frame_test
