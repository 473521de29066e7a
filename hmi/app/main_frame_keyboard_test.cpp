// The main window's keyboard against stand-in panel windows, keys injected as the screen injects them and
// handled by the main window's message loop: one table of key sequences with the panel calls, clicks and
// "#KeyPressed" they give, under the App.txt switches for "#KeyPressed", Space and kiosk mode.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"

namespace main_frame_keyboard_test {

using namespace hmi;
using platform::LParam;
using platform::LResult;
using platform::WindowId;
using platform::WParam;

using Log = std::vector<std::string>;

// Virtual key codes, as they are injected. The panels see panel key numbers instead: F1 is 0x70
// here but key number 0 in a case's `takes` sets.
constexpr int kF1 = 0x70, kF3 = 0x72, kF4 = 0x73, kF5 = 0x74, kF13 = 0x7C, kNum5 = 0x65, kAdd = 0x6B;
constexpr int kShift = platform::kKeyShift, kCtrl = platform::kKeyControl, kAlt = platform::kKeyAlt;
constexpr int kEsc = platform::kKeyEscape, kTab = platform::kKeyTab, kSpace = platform::kKeySpace;
constexpr int kEnter = platform::kKeyReturn, kRight = platform::kKeyRight, kBracket = 0xDB;

class StandInWindow;
std::map<WindowId, StandInWindow*>& Windows() {
  static std::map<WindowId, StandInWindow*> windows;
  return windows;
}

// A panel window: it takes the key numbers in `takes` (an F3 it takes holds its button until its key up),
// moves a slider under the pointer 4 pixels right, knows one object to the right of the pointer, and logs
// what reaches it.
class StandInWindow : public IPanelWindow {
 public:
  StandInWindow(CMainFrame& frame, std::string name, platform::Rect rect, Log& log)
      : frame_(frame), name_(std::move(name)), log_(log) {
    static const bool registered = [] {
      platform::WindowClass c;
      c.name = u"KeyboardTestPanel";
      c.proc = &Proc;
      return platform::registerClass(c);
    }();
    (void)registered;
    platform::CreateParams p;
    p.className = u"KeyboardTestPanel";
    p.style = platform::kStyleChild | platform::kStyleVisible;
    p.parent = frame.GetSafeHwnd();
    p.x = rect.left;
    p.y = rect.top;
    p.width = rect.width();
    p.height = rect.height();
    handle_ = platform::createWindow(p);
    Windows()[handle_] = this;
  }
  // The entry goes first, so that messages sent while the window is destroyed no longer reach this
  // object. The isWindow check covers a handle that is already gone.
  ~StandInWindow() override {
    Windows().erase(handle_);
    if (platform::isWindow(handle_)) platform::destroyWindow(handle_);
  }
  WindowId Handle() const override { return handle_; }
  // Only the low 16 bits, the key number, decide whether the key is taken; the modifier bits above
  // them are just logged. Code 65538, which is 0x10000 + 2, is therefore taken by a panel that
  // takes 2. A refusal is logged with " no", which shows the order in which the panels were asked.
  bool OnPanelKey(int32_t code, bool up) override {
    const bool taken = takes.count(code & 0xFFFF) != 0;
    log_.push_back(name_ + (up ? " up " : " down ") + std::to_string(code) + (taken ? "" : " no"));
    // Key number 2 is F3. Its key down sets the frame's touch hold with the code and its key up
    // clears it, which is the state in which the frame ignores other keys.
    if (taken && (code & 0xFFFF) == 2) frame_.SetTouchHold(up ? 0 : 1, up ? 0 : code);
    return taken;
  }
  // Logs and moves only when `slider` is set; false tells the caller that there is nothing to move
  // here. Each call moves the point by 4, so a key down and one repeat give 8.
  bool NudgeSlider(int32_t x, int32_t y, int32_t& outX, int32_t& outY, int32_t key) override {
    if (!slider) return false;
    log_.push_back(name_ + " slider " + std::to_string(key));
    outX = x + 4;
    outY = y;
    return true;
  }
  // Logged before any check, so the log shows each time the panel is asked, also when it has no
  // object to offer.
  void FindNeighbourObject(int32_t x, int32_t y, int32_t& best, int32_t& px, int32_t& py, platform::Rect&,
                           int32_t key, bool shift, bool overlap) override {
    log_.push_back(name_ + " neighbour " + std::to_string(key) + (overlap ? " overlapping" : " any"));
    // `best` carries the shortest distance found so far from panel to panel: an object 30 pixels
    // away is offered only when nothing as near is known. Refusing the overlapping search makes
    // the caller go on to its second round.
    if (!neighbour || overlap || best <= 30) return;
    best = 30;
    px = x + 30;
    py = y;
  }

  std::set<int32_t> takes;
  bool slider = false;
  bool neighbour = false;
  // The panel name this window answers to WMR_NEXTENTRYFIELD, or null for none. The pointer itself
  // is the answer, so the text must outlive the message.
  const char16_t* tabReply = nullptr;

 private:
  static LResult Proc(WindowId window, uint32_t message, WParam w, LParam l) {
    auto it = Windows().find(window);
    if (it != Windows().end()) {
      StandInWindow& self = *it->second;
      // The coordinates are packed as two signed 16-bit halves, x low and y high. Without the
      // casts to int16_t a -10 would be logged as 65526.
      const std::string at = std::to_string(static_cast<int16_t>(l & 0xFFFF)) + "," +
                             std::to_string(static_cast<int16_t>((l >> 16) & 0xFFFF));
      if (message == platform::kMsgLButtonDown) self.log_.push_back(self.name_ + " click down " + at);
      if (message == platform::kMsgLButtonUp) self.log_.push_back(self.name_ + " click up " + at);
      // As the panel window does: the main window gets the focus and the key.
      if (message == platform::kMsgKeyDown || message == platform::kMsgKeyUp ||
          message == platform::kMsgSysKeyDown) {
        platform::setFocus(self.frame_.GetSafeHwnd());
        return platform::sendMessage(self.frame_.GetSafeHwnd(), message, w, l);
      }
      if (message == WMR_NEXTENTRYFIELD) {
        self.log_.push_back(self.name_ + " tab " + std::to_string(w) + " " + at);
        return reinterpret_cast<LResult>(self.tabReply);
      }
    }
    return platform::defWindowProc(window, message, w, l);
  }

  CMainFrame& frame_;
  std::string name_;
  // Held by reference, like the frame: both must outlive the window, which uses them whenever a
  // message arrives.
  Log& log_;
  WindowId handle_ = platform::kNoWindow;
};

class StandInPanel : public IPanel {
 public:
  std::unique_ptr<IPanel> Clone() const override { return std::make_unique<StandInPanel>(); }
};

// A step: a key going down or up, a repeat of a held key, or a change of the panels.
struct Step {
  // `key` is a virtual key for kDown, kUp and kRepeat, but a complete panel key code, modifier
  // bits included, for kSimulate. The other kinds ignore it.
  enum Kind { kDown, kUp, kRepeat, kFirstTakesF5, kSimulate, kMainButtonUp } kind;
  int key = 0;
};
Step Down(int key) { return {Step::kDown, key}; }
Step Up(int key) { return {Step::kUp, key}; }
Step Press(int key) { return {Step::kDown, key}; }

struct Case {
  const char* name;
  std::vector<std::string> app;  // App.txt items
  std::vector<Step> steps;
  std::set<int32_t> firstTakes;   // key numbers of panel P1 (at 10,10 120x100, under the pointer)
  std::set<int32_t> secondTakes;  // of P2 (at 200,10)
  std::set<int32_t> thirdTakes;   // of P3 (at 200,150)
  Log expected;
  // The optional fields are compared only when set, so a case names just the effects it is about;
  // the log is compared in every case.
  std::optional<double> keyPressed{};       // "#KeyPressed" afterwards
  std::optional<uint32_t> command{};        // the command key's command
  std::optional<int32_t> defaultHandled{};  // key messages left to the default handling
  std::optional<int32_t> pointerMovedBy{};  // horizontal pointer move
};

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(CStringTable::Load()); }
  void TearDown() override {
    panelsLog_.clear();
    // Run resets the settings and paths too, but a failed ASSERT returns from it early and would
    // leave them to the next test.
    CAppSettings::ResetToDefaults();
    FreePaths();
    CStringTable::Free();
  }
  // Plays one case in a project, frame and set of panels of its own, so that no held key target or
  // pointer position carries over. Each project enables "#KeyPressed", because FindKeyPressedTag
  // finds no tag otherwise.
  void Run(const Case& c) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> made = {"skeleton", "--project-id", "Keys", "--app", "key_pressed=1"};
    for (const std::string& item : c.app) {
      made.push_back("--app");
      made.push_back(item);
    }
    qztest::TempPanel panel;
    ASSERT_EQ(hmi::testing::CopyTestProject(made, panel.root()), "");
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
    main_frame_testing::LoadProjectSettings();
    auto frame = std::make_unique<CMainFrame>(true, true, false, MainFrameServices{});
    ASSERT_TRUE(frame->Create(u"", kMainFrameTitle, 0));
    platform::setWindowPos(frame->GetSafeHwnd(), platform::kNoWindow, 0, 0, 640, 480, 0);
    platform::showWindow(frame->GetSafeHwnd(), platform::kShow);
    auto database = std::make_unique<CTagDatabase>();
    auto tag = std::make_unique<CTag>(u"#KeyPressed");
    tag->SetDataType(kTagTypeAnalog);
    database->InsertTag(std::move(tag));
    database->BindGroups(nullptr);
    frame->m_tags.tagDatabase = std::move(database);
    frame->changeQueue = CTagChangeQueue::ForTags(1);
    // Run by hand, because the database with the tag was put into the frame only after Create.
    frame->m_keyboard.FindKeyPressedTag(*frame);
    ASSERT_NE(frame->m_keyboard.keyPressedTag, nullptr);

    Log log;
    frame->m_panels.panelList = std::make_unique<CPanelArray>();
    const std::pair<const char*, platform::Rect> places[] = {
        {"P1", {10, 10, 130, 110}}, {"P2", {200, 10, 320, 110}}, {"P3", {200, 150, 320, 250}}};
    std::vector<StandInWindow*> windows;
    for (const auto& [name, rect] : places) {
      auto p = std::make_unique<StandInPanel>();
      p->name = platform::fromUtf8(name);
      p->open = 1;
      auto window = std::make_unique<StandInWindow>(*frame, name, rect, log);
      windows.push_back(window.get());
      p->window = std::move(window);
      // The order of adding is the order in which the panels are offered a key: P1, P2, P3.
      frame->m_panels.panelList->Add(std::move(p));
    }
    windows[0]->takes = c.firstTakes;
    windows[1]->takes = c.secondTakes;
    windows[2]->takes = c.thirdTakes;
    windows[0]->slider = true;
    windows[0]->neighbour = true;
    static const char16_t kP2[] = u"P2";
    windows[0]->tabReply = kP2;
    platform::setFocus(frame->GetSafeHwnd());
    // The pointer over P1.
    const platform::Rect first = platform::windowRect(windows[0]->Handle());
    // The point 20,30 inside P1, which is where the clicks are expected. P1 starts at 10,10 in the
    // main window, so the Tab message reports the same point as 30,40.
    platform::setCursorPosition({first.left + 20, first.top + 30});
    main_frame_testing::PumpMessages();
    const platform::Point start = platform::cursorPosition();
    // The set-up's own messages have been pumped by now; clearing the log here and taking the
    // counter and the pointer as starting values leaves only the effects of the steps.
    log.clear();
    const int32_t handledBefore = frame->m_keyboard.defaultHandled;

    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::kDown:
        case Step::kRepeat:
          platform::injectKey(step.key, true);
          break;
        case Step::kUp:
          platform::injectKey(step.key, false);
          break;
        case Step::kFirstTakesF5:
          // Key number 4 is F5. The panel starts to take it between the key down and the key up,
          // which tells a remembered target from a new search.
          windows[0]->takes.insert(4);
          break;
        case Step::kSimulate:
          frame->SendMessage(WMR_SIMULATEKEY, 0, step.key);
          break;
        case Step::kMainButtonUp:
          frame->SendMessage(platform::kMsgLButtonUp, 0, 0);
          break;
      }
      // Each step is handled completely before the next one, so a change of the panels falls
      // exactly between two keys.
      main_frame_testing::PumpMessages();
    }
    EXPECT_EQ(log, c.expected);
    if (c.keyPressed) {
      EXPECT_EQ(frame->TagDatabase()->FindTag(u"#KeyPressed")->GetValue(), *c.keyPressed);
    }
    if (c.command) {
      EXPECT_EQ(frame->m_keyboard.lastCommand, *c.command);
    }
    if (c.defaultHandled) {
      EXPECT_EQ(frame->m_keyboard.defaultHandled - handledBefore, *c.defaultHandled);
    }
    if (c.pointerMovedBy) {
      EXPECT_EQ(platform::cursorPosition().x - start.x, *c.pointerMovedBy);
    }
    // Holds for every case: one that presses F3 must also deliver its key up to the panel, or the
    // hold would stay set.
    EXPECT_FALSE(frame->IsTouchHoldActive());
    // The windows refer to the frame and the log, so they go before both.
    frame->m_panels.panelList.reset();
    main_frame_testing::PumpMessages();
    frame.reset();
    CAppSettings::ResetToDefaults();
    FreePaths();
  }
  Log panelsLog_;
};

// "#KeyPressed" keeps the last key down that was published. Shift+F1 leaves 65648, which is
// 0x10000 + 0x70, while the panel gets 65536, which is 0x10000 + key number 0. In the F3 case the
// value stays F3, as the keys pressed during the hold are not published. After Ctrl+Shift+B it is
// still that of the Shift key with both modifier bits, so the command letter is not published
// either.
TEST_F(KeyboardTest, KeysReachThePanelsAndKeyPressed) {
  // The counts follow from the steps. Each task-switching case has 12 key messages; all 12 reach
  // the default handling normally and 9 in kiosk mode, one fewer for each of the three
  // combinations, while the Tab is still routed to P1 and P2. The keypad plus is offered to the
  // panels once, but its repeat moves the slider again, so the pointer ends 8 pixels to the right.
  // The simulated code 65541 is 0x10000 + 5, Shift with F6.
  const Case cases[] = {
      {"F1 with Shift",
       {},
       {Down(kShift), Down(kF1), Up(kF1), Up(kShift)},
       {0},
       {},
       {},
       {"P1 down 65536", "P1 up 65536"},
       65648.0},
      {"keypad 5 and main 5 are key 17",
       {},
       {Down(kNum5), Up(kNum5), Down('5'), Up('5')},
       {17},
       {},
       {},
       {"P1 down 17", "P1 up 17", "P1 down 17", "P1 up 17"},
       53.0},
      {"punctuation by scan code, F13",
       {},
       {Down(kBracket), Up(kBracket), Down(kF13), Up(kF13)},
       {53, 65},
       {},
       {},
       {"P1 down 53", "P1 up 53", "P1 down 65", "P1 up 65"},
       static_cast<double>(kF13)},
      {"a key down taken by the second panel: its key up goes there even when the first takes it now",
       {},
       {Down(kF5), {Step::kFirstTakesF5}, Up(kF5)},
       {},
       {4},
       {4},
       {"P1 down 4 no", "P2 down 4", "P2 up 4"}},
      {"a held F3 blocks F4; F3's release with Shift goes on",
       {},
       {Down(kF3), Down(kF4), Up(kF4), Down(kShift), Up(kF3), Up(kShift)},
       {2, 3},
       {},
       {},
       {"P1 down 2", "P1 up 65538"},
       static_cast<double>(kF3)},
      {"command keys go to the main window, not to the panels",
       {},
       {Down(kCtrl), Down(kShift), Down('B'), Up('B'), Up(kShift), Up(kCtrl)},
       {23},
       {},
       {},
       {},
       static_cast<double>(kShift | 0x30000),
       102u},
      {"Ctrl+Shift+O is the panel list",
       {},
       {Down(kCtrl), Down(kShift), Down('O'), Up('O'), Up(kShift), Up(kCtrl)},
       {},
       {},
       {},
       {},
       std::nullopt,
       1075u},
      {"Space clicks at the pointer when App.txt says so; Enter always",
       {"space_key=1"},
       {Down(kEnter), Up(kEnter), Down(kSpace), Up(kSpace)},
       {},
       {},
       {},
       {"P1 click down 20,30", "P1 click up 20,30", "P1 click down 20,30", "P1 click up 20,30"}},
      {"Space does not click otherwise: it is no panel key either",
       {},
       {Down(kSpace), Up(kSpace)},
       {},
       {},
       {},
       {},
       static_cast<double>(kSpace)},
      {"keypad plus repeats the slider step; a held F5 is one key down",
       {},
       {Down(kAdd), {Step::kRepeat, kAdd}, Up(kAdd), Down(kF5), {Step::kRepeat, kF5}, Up(kF5)},
       {4},
       {},
       {},
       {"P1 down 50 no", "P2 down 50 no", "P3 down 50 no", "P1 slider 107", "P1 slider 107", "P1 down 4",
        "P1 up 4"},
       static_cast<double>(kF5),
       std::nullopt,
       std::nullopt,
       8},
      {"an arrow moves the pointer to the nearest object, overlapping ones first",
       {},
       {Down(kRight), Up(kRight)},
       {},
       {},
       {},
       {"P1 neighbour 39 overlapping", "P2 neighbour 39 overlapping", "P3 neighbour 39 overlapping",
        "P1 neighbour 39 any", "P2 neighbour 39 any", "P3 neighbour 39 any"},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       30},
      {"Tab goes to the panel under the pointer, then to the panel it names",
       {},
       {Down(kTab), Up(kTab)},
       {},
       {},
       {},
       {"P1 tab 9 30,40", "P2 tab 9 -10,-10"}},
      {"the task-switching keys go to the default handling",
       {},
       {Down(kAlt), Down(kTab), Up(kTab), Up(kAlt), Down(kAlt), Down(kEsc), Up(kEsc), Up(kAlt), Down(kCtrl),
        Down(kEsc), Up(kEsc), Up(kCtrl)},
       {},
       {},
       {},
       {"P1 tab 9 30,40", "P2 tab 9 -10,-10"},
       std::nullopt,
       std::nullopt,
       12},
      {"kiosk mode swallows Alt+Tab, Alt+Esc and Ctrl+Esc",
       {"kiosk=1"},
       {Down(kAlt), Down(kTab), Up(kTab), Up(kAlt), Down(kAlt), Down(kEsc), Up(kEsc), Up(kAlt), Down(kCtrl),
        Down(kEsc), Up(kEsc), Up(kCtrl)},
       {},
       {},
       {},
       {"P1 tab 9 30,40", "P2 tab 9 -10,-10"},
       std::nullopt,
       std::nullopt,
       9},
      {"a button-up of the main window reaches every window inside it",
       {},
       {{Step::kMainButtonUp}},
       {},
       {},
       {},
       {"P1 click up 0,0", "P2 click up 0,0", "P3 click up 0,0"}},
      {"WMR_SIMULATEKEY is a key down of its code",
       {},
       {{Step::kSimulate, 0x10000 | 5}},
       {},
       {5},
       {},
       {"P1 down 65541 no", "P2 down 65541"}},
  };
  // A fatal failure inside Run only leaves Run, so it is checked here to stop the table; a mere
  // mismatch lets the remaining cases go on.
  for (const Case& c : cases) ASSERT_NO_FATAL_FAILURE(Run(c));
}

}  // namespace main_frame_keyboard_test
