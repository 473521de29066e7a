// The tray window: the icon table, the status lines and the about text as functions, then the real
// window on its tray thread (on the headless screen) over scripted status variables: what it shows, the
// bits of a panel without SRAM, the driver texts, the first ten refreshes, the exit confirmation, the
// restart command, the double tap and the "Close" button.
#include "control/controller/tray_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "control/base/event_log.h"
#include "control/base/locks.h"
#include "control/controller/control_app.h"
#include "control/server/ipc_server.h"
#include "control/variables/string_variable.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database.h"
#include "platform/controls/responder.h"
#include "platform/controls/tray.h"
#include "platform/net/net.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace control {
namespace {

using namespace std::chrono_literals;

// Each row gives a status word and the icon it must select. 0x90000 is 0x80000 (paused) plus
// 0x10000 (running) and must give PAUSED. 0x10043 carries a major fault, a minor fault and a scan
// overrun, and the major one must win.
TEST(TrayTable, IconFollowsStateAndFaultKind) {
  struct Case {
    uint32_t status;
    bool noSram;
    const char16_t* icon;
  };
  const Case cases[] = {
      {0x10000, false, u"SYSTRAY_ICON_RUNNING"},
      {0x90000, false, u"SYSTRAY_ICON_PAUSED"},  // paused beats running
      {0x00000, false, u"SYSTRAY_ICON_STOPPED"},
      {0x00040, false, u"SYSTRAY_ICON_STOPPED_MINOR_FAULT"},  // a scan overrun alone
      {0x10040, false, u"SYSTRAY_ICON_RUNNING_MINOR_FAULT"},
      {0x90002, false, u"SYSTRAY_ICON_PAUSED_MINOR_FAULT"},
      {0x30004, false, u"SYSTRAY_ICON_RUNNING_FAULT"},  // I/O fault
      {0x80001, false, u"SYSTRAY_ICON_PAUSED_FAULT"},
      {0x00010, false, u"SYSTRAY_ICON_STOPPED_FAULT"},  // load error
      {0x00020, false, u"SYSTRAY_ICON_STOPPED_FAULT"},  // memory fault
      {0x10043, false, u"SYSTRAY_ICON_RUNNING_FAULT"},  // fault before minor fault
      {0x10000, true, u"SYSTRAY_ICON_RUNNING_FAULT"},   // no SRAM
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::u16string(TrayIconName(DecodeTrayStatus(c.status, c.noSram))), c.icon)
        << std::hex << c.status << " noSram " << c.noSram;
  }
}

// 0x30004 is running (0x10000) plus I/O enabled (0x20000) plus I/O fault (0x04), so the second
// line reads FAULT. With 0x00004 the enable bit is missing, so the same fault bit reads DISABLED,
// and the times 7 and 9 give way to N/A because the controller isn't running.
TEST(TrayTable, StatusLines) {
  using Lines = std::array<std::u16string, 4>;
  EXPECT_EQ(TrayStatusLines(DecodeTrayStatus(0x30004, false), 3, 10),
            (Lines{u"Controller is RUNNING", u"I/O Status: FAULT", u"Logic/Scan: 3 / 10 ms", u"Forces: DISABLED"}));
  EXPECT_EQ(TrayStatusLines(DecodeTrayStatus(0x70000, false), 0, 12),
            (Lines{u"Controller is RUNNING", u"I/O Status: ENABLED", u"Logic/Scan: 0 / 12 ms", u"Forces: ENABLED"}));
  EXPECT_EQ(TrayStatusLines(DecodeTrayStatus(0x90000, false), 1, 2)[0], u"Controller is PAUSED");
  EXPECT_EQ(TrayStatusLines(DecodeTrayStatus(0x00004, false), 7, 9),
            (Lines{u"Controller is STOPPED", u"I/O Status: DISABLED", u"Logic/Scan Time: N/A", u"Forces: DISABLED"}));
}

// Checks both sides of the length limit: the 20-letter target is cut to 14 letters plus three
// dots, while the 16-letter one stays whole. An empty address list must still yield an IP line.
TEST(TrayTable, AboutText) {
  uint32_t a = 0, b = 0;
  ASSERT_TRUE(platform::ipv4FromText("10.0.0.2", &a));
  ASSERT_TRUE(platform::ipv4FromText("192.168.7.1", &b));
  EXPECT_EQ(TrayAboutText(u"ABCDEFGHIJKLMNOPQRST", {a}),
            u"RF PC Controller V8.60 (Build 6790)\nTarget: ABCDEFGHIJKLMN...\nIP 10.0.0.2");
  EXPECT_EQ(TrayAboutText(u"ABCDEFGHIJKLMNOP", {a, b}),
            u"RF PC Controller V8.60 (Build 6790)\nTarget: ABCDEFGHIJKLMNOP\nIP 10.0.0.2\nIP 192.168.7.1");
  EXPECT_EQ(TrayAboutText(u"", {}), u"RF PC Controller V8.60 (Build 6790)\nTarget: \nIP <unknown>");
}

// The program's screen is headless unless QZ_TRAY_SHOWN holds a value other than "0"; shown, its host
// window is titled after the program, never "Panel" like the HMI's.
TEST(TrayTable, TheScreenIsShownOnlyWhenTheSettingAsks) {
  using Show = platform::ScreenOptions::Show;
  // The comparison is with the exact text "0", so "00" counts as a setting that asks for the
  // screen.
  const std::pair<const char*, Show> cases[] = {
      {nullptr, Show::kHidden}, {"", Show::kHidden}, {"0", Show::kHidden},
      {"1", Show::kAuto},       {"yes", Show::kAuto}, {"00", Show::kAuto},
  };
  for (const auto& [setting, show] : cases) {
    const platform::ScreenOptions options = TrayScreenOptions(setting);
    EXPECT_EQ(options.show, show) << (setting ? setting : "(not set)");
    EXPECT_EQ(options.title, "qzControl");
    EXPECT_EQ(options.width, 0) << "the size stays the screen settings'";
  }
}
// An application's database with its system variables, and a tray over scripted sources.
class TrayWindow : public ::testing::Test {
 protected:
  TrayWindow() {
    // The load guard is held for the rest of the constructor, so the system variables are created
    // inside it, as in a load.
    IpcRequestLock::LoadGuard guard(GetIpcRequestLock());
    Db().CreateSystemVariables();
  }
  ~TrayWindow() override {
    // Destroying the tray joins its thread, so no message box of the tray can still need the
    // responder when it is removed on the next line.
    tray_.reset();
    platform::setDialogResponder({});
  }

  VariableDatabase& Db() { return app_.GetVariableDatabase(); }
  // Dereferences the slot unchecked, which relies on the constructor having created the system
  // variables and on a row that exists.
  Variable* Row(int32_t row) { return *Db().SystemSlotAddress(row); }
  void SetRow(int32_t row, int32_t value) {
    VariableLockGuard lock;
    static_cast<DIntVariable*>(Row(row))->SetValue(value);
  }
  int32_t GetRow(int32_t row) {
    VariableLockGuard lock;
    return GetDIntValue(Row(row));
  }
  // Driver n has its text n rows below kIOStatusText0, the same formula the tray uses to read it.
  // The value lock is held because the tray thread may be reading the string.
  void SetDriverText(int n, std::u16string_view text) {
    VariableLockGuard lock;
    static_cast<StringVariable*>(Row(SystemRow::kIOStatusText0 - n))
        ->Assign(static_cast<uint32_t>(text.size()), text.data(), 0);
  }

  // The tray calls these functions on its own thread, and the target and address sources also on
  // the test's thread while the tray is constructed. The values they read are therefore atomics,
  // and the vectors they fill are under mutex_.
  TraySources Sources() {
    TraySources s;
    s.database = &Db();
    s.eventLog = &app_.GetEventLog();
    s.driverCount = [this] { return driverCount_.load(); };
    s.sramSize = [this] { return sram_.load(); };
    s.targetName = [] { return std::u16string(u"Press Line Twenty 20"); };
    s.addresses = [this] {
      std::vector<uint32_t> list;
      for (const char* text : {"10.0.0.2", "10.0.0.3"}) {
        uint32_t a = 0;
        platform::ipv4FromText(text, &a);
        if (list.size() < addressCount_.load()) list.push_back(a);
      }
      return list;
    };
    s.postCommandAndWait = [this](int32_t command, int32_t argument) {
      std::lock_guard<std::mutex> hold(mutex_);
      commands_.push_back(command);
      return 0;
    };
    // Doesn't sleep, so the restart test runs at once. It records the requested time together with
    // the command row at that moment, which shows the bits set before each wait. The order is
    // mutex_ first, then the value lock; code that needs both must keep it.
    s.sleep = [this](uint32_t ms) {
      std::lock_guard<std::mutex> hold(mutex_);
      sleeps_.push_back({ms, GetRow(SystemRow::kCommand)});
    };
    s.resources = platform::ResourceModule::loadFile(qztest::binDir() / "qzControl.res.txt", nullptr);
    return s;
  }
  // Rows and counts set before this call are what the first refresh sees. A failed ASSERT here
  // leaves only this helper, and the test body goes on.
  void Open() {
    tray_ = std::make_unique<TrayThread>(Sources());
    ASSERT_TRUE(tray_->Start());
    ASSERT_TRUE(tray_->WaitReady(10000));
  }
  // Waits until the tray shows `icon` and `line0`.
  bool Shows(std::u16string_view icon, std::u16string_view line0) {
    // Polls because a change of a row reaches the dump only with a later timer tick, up to half a
    // second away.
    return qztest::waitUntil([&] {
      const TrayThread::Dump d = tray_->GetDump();
      return d.icon == icon && d.lines[0] == line0;
    }, 5s);
  }
  std::string Describe() {
    const TrayThread::Dump d = tray_->GetDump();
    std::string s = platform::toUtf8(d.icon);
    for (const auto& l : d.lines) s += " | " + platform::toUtf8(l);
    return s;
  }
  std::vector<int32_t> Commands() {
    std::lock_guard<std::mutex> hold(mutex_);
    return commands_;
  }

  ControlApp app_;
  std::atomic<int32_t> driverCount_{0};
  std::atomic<uint32_t> sram_{16384};
  std::atomic<size_t> addressCount_{1};
  std::mutex mutex_;
  std::vector<int32_t> commands_;
  // Pairs of the requested milliseconds and the value of the command row when the wait began.
  std::vector<std::pair<uint32_t, int32_t>> sleeps_;
  // Declared last so that it is destroyed before the members its sources refer to.
  std::unique_ptr<TrayThread> tray_;
};

TEST_F(TrayWindow, ShowsTheScriptedStatusInIconLinesAndAboutText) {
  SetRow(SystemRow::kStatus, 0x30004);
  SetRow(SystemRow::kLogicTime, 3);
  SetRow(SystemRow::kScanTime, 10);
  Open();
  ASSERT_TRUE(Shows(u"SYSTRAY_ICON_RUNNING_FAULT", u"Controller is RUNNING")) << Describe();
  const platform::WindowId main = tray_->MainWindow();
  EXPECT_EQ(platform::windowText(main), u"qzControl Runtime");
  EXPECT_FALSE(platform::isWindowVisible(main)) << "created hidden";
  const platform::WindowId status = platform::childWithId(main, 2);
  const char16_t* expected[4] = {u"Controller is RUNNING", u"I/O Status: FAULT", u"Logic/Scan: 3 / 10 ms",
                                 u"Forces: DISABLED"};
  // The status region numbers its four text fields 1 to 4, so line i has the id i + 1.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(platform::windowText(platform::childWithId(status, i + 1)), expected[i]);
  EXPECT_EQ(tray_->AboutText(), u"RF PC Controller V8.60 (Build 6790)\nTarget: Press Line Twe...\nIP 10.0.0.2");
  // The icon in the notification area is the resource file's picture.
  const std::vector<platform::NotifyIconData> icons = platform::notifyIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].callbackMessage, kTrayMsgNotify);
  ASSERT_NE(icons[0].icon, nullptr);
  EXPECT_EQ(icons[0].icon->width(), 20);

  SetRow(SystemRow::kStatus, 0x90000);  // paused beats running
  ASSERT_TRUE(Shows(u"SYSTRAY_ICON_PAUSED", u"Controller is PAUSED")) << Describe();
  // The times are still 3 and 10 in their rows, yet the third line must turn to N/A since the
  // running bit is gone.
  SetRow(SystemRow::kStatus, 0x40);  // a scan overrun alone
  ASSERT_TRUE(Shows(u"SYSTRAY_ICON_STOPPED_MINOR_FAULT", u"Controller is STOPPED")) << Describe();
  EXPECT_EQ(tray_->GetDump().lines[2], u"Logic/Scan Time: N/A");
}

// The status word itself reports no fault; the zero SRAM size alone must produce the fault icon.
// The tray also writes 0x2020 back into the status row, where other readers can see it.
TEST_F(TrayWindow, APanelWithoutSramShowsTheFaultIconAndSetsTheMemoryBits) {
  sram_ = 0;
  SetRow(SystemRow::kStatus, 0x10000);
  Open();
  ASSERT_TRUE(Shows(u"SYSTRAY_ICON_RUNNING_FAULT", u"Controller is RUNNING")) << Describe();
  EXPECT_EQ(static_cast<uint32_t>(GetRow(SystemRow::kStatus)) & 0x2020u, 0x2020u);
  // Cleared again, the bits come back with the next refresh that passes its first comparison.
  SetRow(SystemRow::kStatus, 0x10000);
  EXPECT_TRUE(qztest::waitUntil([&] { return (GetRow(SystemRow::kStatus) & 0x2020) == 0x2020; }, 5s));
}

// Driver 2 has a text from the start but the count is 1, so its text must wait until the count is
// raised. Clearing a text is remembered without an event, which makes the same text count as new
// afterwards.
TEST_F(TrayWindow, DriverTextsBecomeEventsButAnEmptyOneDoesNot) {
  driverCount_ = 1;
  Open();
  SetDriverText(1, u"Station 3 timed out");
  SetDriverText(2, u"not counted yet");
  const auto logged = [&](std::u16string_view text) {
    return app_.GetEventLog().Text().find(text) != std::u16string::npos;
  };
  ASSERT_TRUE(qztest::waitUntil([&] { return logged(u"Driver 1: Station 3 timed out"); }, 5s));
  // Longer than one 500 ms tick, so the tray has had a chance to look at the texts again before
  // the absence is checked.
  std::this_thread::sleep_for(700ms);
  EXPECT_FALSE(logged(u"Driver 2:")) << "only drivers up to the count";
  driverCount_ = 2;  // the driver manager loaded a second driver
  ASSERT_TRUE(qztest::waitUntil([&] { return logged(u"Driver 2: not counted yet"); }, 5s));
  const std::u16string before = app_.GetEventLog().Text();
  SetDriverText(1, u"");
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(app_.GetEventLog().Text(), before) << "a text that turns empty writes no event";
  SetDriverText(1, u"Station 3 timed out");
  // The first and the last occurrence differ only when the log holds the entry at least twice.
  ASSERT_TRUE(qztest::waitUntil([&] {
    const std::u16string t = app_.GetEventLog().Text();
    return t.find(u"Driver 1: Station 3 timed out") != t.rfind(u"Driver 1: Station 3 timed out");
  }, 5s)) << "the same text again after the empty one is a change";
  // The event region shows the log.
  const platform::WindowId events = platform::childWithId(platform::childWithId(tray_->MainWindow(), 3), 100);
  EXPECT_TRUE(qztest::waitUntil([&] {
    return platform::windowText(events).find(u"Driver 2: not counted yet") != std::u16string::npos;
  }, 5s));
}

TEST_F(TrayWindow, TheFirstTenRefreshesRewriteEvenWhenNothingChanged) {
  SetRow(SystemRow::kStatus, 0x10000);
  Open();
  ASSERT_TRUE(qztest::waitUntil([&] { return tray_->ChangedRefreshes() >= 10; }, 15s));
  // Spans about three ticks, enough for an unwanted eleventh refresh to show up in the count.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(tray_->ChangedRefreshes(), 10u) << "then only changes count";
  // Adds the scan overrun bit to the same running state. The decoded flags differ, so exactly one
  // more refresh counts.
  SetRow(SystemRow::kStatus, 0x10040);
  EXPECT_TRUE(qztest::waitUntil([&] { return tray_->ChangedRefreshes() == 11; }, 5s));
}

TEST_F(TrayWindow, ExitConfirmationNoKeepsRunningYesShutsDown) {
  std::vector<std::u16string> asked;
  int answer = platform::kIdNo;
  platform::setDialogResponder([&](const platform::DialogQuery& q) -> std::optional<platform::DialogAnswer> {
    asked.push_back(q.caption + u": " + q.text);
    // No must be the preselected button, so that a confirmation by mere habit leaves the
    // controller running.
    EXPECT_EQ(q.defaultButton, platform::kIdNo);
    platform::DialogAnswer a;
    a.button = answer;
    return a;
  });
  Open();
  const platform::WindowId main = tray_->MainWindow();
  // The call returns after the tray has handled the message, question included, so the results can
  // be checked without waiting.
  platform::sendMessage(main, platform::kMsgClose);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], u"Confirm Exit: Are you sure you want to terminate qzControl Runtime?");
  EXPECT_TRUE(platform::isWindow(main));
  EXPECT_TRUE(Commands().empty());
  EXPECT_FALSE(tray_->Ended());
  answer = platform::kIdYes;
  // The exit command goes to the button region, not the main window, and must reach the same
  // question as the close message.
  platform::sendMessage(platform::childWithId(main, 1), platform::kMsgCommand, kTrayCommandExit, 0);
  ASSERT_TRUE(qztest::waitUntil([&] { return tray_->Ended(); }, 5s));
  // Exactly one command 7 is expected: the No answer before must not have posted one.
  EXPECT_EQ(Commands(), std::vector<int32_t>{7});
  EXPECT_TRUE(platform::notifyIcons().empty()) << "the icon is deleted";
}

TEST_F(TrayWindow, HelpAndLowMemoryAreTopmostMessageBoxes) {
  std::vector<std::u16string> asked;
  platform::setDialogResponder([&](const platform::DialogQuery& q) -> std::optional<platform::DialogAnswer> {
    asked.push_back(q.caption + u": " + q.text);
    EXPECT_NE(q.type & platform::kMessageBoxTopmost, 0u);
    return platform::DialogAnswer{};
  });
  Open();
  platform::sendMessage(tray_->MainWindow(), platform::kMsgHelp);
  platform::sendMessage(tray_->MainWindow(), kTrayMsgMemoryLow);
  EXPECT_EQ(asked, (std::vector<std::u16string>{u"qzControl Runtime: HELP NOT AVAILABLE",
                                                 u"qzControl Runtime: MEMORY IS LOW"}));
}

// No controller runs here to consume the bits, so they add up: 0x01 at the first wait, 0x05 at the
// second and 0x07 at the end. With a real controller the row may look different between the steps.
TEST_F(TrayWindow, RestartCommandStopsResetsAndStarts) {
  Open();
  SetRow(SystemRow::kCommand, 0);
  platform::sendMessage(platform::childWithId(tray_->MainWindow(), 1), platform::kMsgCommand, kTrayCommandRestart, 0);
  std::lock_guard<std::mutex> hold(mutex_);
  ASSERT_EQ(sleeps_.size(), 2u);
  EXPECT_EQ(sleeps_[0], (std::pair<uint32_t, int32_t>{500, 0x01}));
  EXPECT_EQ(sleeps_[1], (std::pair<uint32_t, int32_t>{1000, 0x05}));
  EXPECT_EQ(GetRow(SystemRow::kCommand), 0x07);
}

TEST_F(TrayWindow, DoubleTapShowsTheWindowAndCloseHidesIt) {
  Open();
  const platform::WindowId main = tray_->MainWindow();
  // The mouse message travels in the last parameter of the notify message, as it does for a real
  // tap on the icon.
  platform::sendMessage(main, kTrayMsgNotify, 0, platform::kMsgLButtonDown);
  EXPECT_FALSE(platform::isWindowVisible(main)) << "a single tap does nothing";
  platform::sendMessage(main, kTrayMsgNotify, 0, platform::kMsgLButtonDblClk);
  EXPECT_TRUE(platform::isWindowVisible(main));
  EXPECT_EQ(platform::foregroundWindow(), main);
  EXPECT_TRUE(tray_->GetDump().shown);
  const platform::WindowId close = platform::childWithId(platform::childWithId(main, 1), kTrayCommandHide);
  EXPECT_EQ(platform::windowText(close), u"Close");
  platform::sendMessage(platform::childWithId(main, 1), platform::kMsgCommand, kTrayCommandHide, 0);
  EXPECT_FALSE(platform::isWindowVisible(main));
  EXPECT_TRUE(platform::isWindow(main));
}

TEST_F(TrayWindow, TheAddressMonitorRedrawsTheAboutText) {
  Open();
  std::atomic<int> calls{0};
  IpcAddressMonitor::SetAddressChangeHook([&] {
    ++calls;
    tray_->RedrawAboutText();
  });
  // Set after Open, so the about text made by the constructor still has one address and only a
  // redraw can bring in the second.
  addressCount_ = 2;  // the panel got a second address
  ServerContext context;
  context.database = &Db();
  context.eventLog = &app_.GetEventLog();
  {
    // The monitor's own list stays empty. The two addresses expected below come from the tray's
    // source, which RedrawAboutText asks again.
    IpcAddressMonitor monitor(context, [](std::vector<uint32_t>& addresses) {
      addresses.clear();
      return true;
    }, 20);
    ASSERT_TRUE(monitor.Start());
    ASSERT_TRUE(qztest::waitUntil([&] { return calls.load() >= 1; }, 5s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(calls.load(), 1) << "told once: the addresses stayed as they were";
    monitor.Shutdown();
  }
  // The hook refers to locals of this test and must be removed before they go out of scope.
  IpcAddressMonitor::SetAddressChangeHook({});
  EXPECT_NE(tray_->AboutText().find(u"\nIP 10.0.0.2\nIP 10.0.0.3"), std::u16string::npos)
      << platform::toUtf8(tray_->AboutText());
  EXPECT_TRUE(qztest::waitUntil([&] {
    return tray_->GetDump().about.find(u"IP 10.0.0.3") != std::u16string::npos;
  }, 5s));
}

}  // namespace
}  // namespace control
