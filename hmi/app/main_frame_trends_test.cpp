// The trend members and messages of a real main window on a generated project: the stores made by the
// start-up step, the trend commands by name (periods, clear, trigger, the windows' commands), the
// registration of trend windows and the timer messages.
#include "hmi/app/main_frame_trends.h"

#include <gtest/gtest.h>

#include <fstream>

#include "hmi/app/main_frame_startup_testing.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/trends/trend_dialogs.h"
#include "hmi/trends/trend_timers.h"
#include "hmi/trends/trend_window.h"
#include "platform/text/utf.h"

namespace main_frame_trends_test {

using namespace hmi;
using namespace hmi::startup_testing;

struct FakeWindow : ITrendWindowLink {
  FakeWindow(std::u16string key, std::u16string name) : key(std::move(key)), name(std::move(name)) {}
  std::u16string TrendKey() const override { return key; }
  std::u16string TrendName() const override { return name; }
  void ExecuteTrendCommand(int32_t code, const char16_t* text) override {
    commands.push_back(std::to_string(code) + (text ? "," + platform::toUtf8(text) : std::string()));
  }
  void OnSamplesAdded(bool) override { ++samples; }
  void ClearTrend() override { ++clears; }
  std::u16string key, name;
  std::vector<std::string> commands;
  int samples = 0, clears = 0;
};

// Answers the value dialog with `answer` (nothing: cancelled) and counts how often it opened.
struct FakeDialogs : ITrendDialogs {
  bool EditValue(platform::WindowId, double& value, double low, double high) override {
    ++opened;
    shown = value;
    limits = {low, high};
    if (during) during();
    if (!answer) return false;
    value = *answer;
    return true;
  }
  std::optional<double> answer;
  std::function<void()> during;
  int opened = 0;
  double shown = 0;
  std::pair<double, double> limits;
};

class TrendFrameTest : public FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    CreateTrendTimers(TrendKind::kRealTime);
    ASSERT_NO_FATAL_FAILURE(WriteProject({}));
    // Trend1 on two panels (periodic and on a trigger) and a trend that samples every 500 ms.
    std::ofstream(project_ / "GlobalTrendData.txt", std::ios::binary)
        << "302 3 \"Main@Trend1\" 0 20 1000 0 10 4 0 100 1 \"7\" 0 "
           "\"Second@Trend1\" 1 20 1000 0 10 4 0 100 1 \"8\" 0 "
           "\"Main@" << std::string(190, 'A') << "\" 0 20 500 0 10 4 0 100 1 \"9\" 0 ";
    ASSERT_NO_FATAL_FAILURE(MakeFrame());
    ASSERT_TRUE(frame_->LoadTagDatabase());
    frame_->m_trends.CreateStore(*frame_);
    ASSERT_EQ(frame_->m_trends.store->Entries().size(), 3u);
  }
  void TearDown() override {
    SetTrendDialogs(nullptr);
    SetTrendHold(false);  // a dialog's notice (command 153) holds the trends until a tick that may not come
    FrameFixture::TearDown();
    DeleteTrendTimers(TrendKind::kRealTime);
  }
  TrendDataEntry& Entry(size_t i) { return *frame_->m_trends.store->Entries()[i]; }
  void Command(uint32_t code, const std::u16string& text) {
    EXPECT_EQ(frame_->SendMessage(WMR_TRENDCMD, code, reinterpret_cast<platform::LParam>(text.c_str())), 0);
  }
  void Register(FakeWindow& window, bool on) {
    EXPECT_EQ(frame_->SendMessage(WMR_REGTREND, on ? 1 : 0, reinterpret_cast<platform::LParam>(
                                                               static_cast<ITrendWindowLink*>(&window))),
              0);
  }
};

TEST_F(TrendFrameTest, NewPeriodsByNameAreClampedAndMoveTheEntryToItsTimer) {
  struct Case {
    const char16_t* text;
    int32_t period;
  };
  const Case cases[] = {{u"TREND1,2.5", 2500}, {u"trend1,45", 30000}, {u"Trend1,0.01", 100},
                        {u"TREND1, +1.25x", 1250}, {u"TREND1,words", 100}, {u"TREND1,", 100}};
  for (const Case& c : cases) {
    Command(kTrendCmdSetPeriod, c.text);
    EXPECT_EQ(Entry(0).period, c.period) << platform::toUtf8(c.text);
  }
  // Each change gives its slot back and takes the first free one; slot 1 serves the 500 ms trend.
  EXPECT_EQ(Entry(0).timerNumber, 1000u);
  EXPECT_EQ(TrendTimers(TrendKind::kRealTime)->Slot(0).period, 100);
  EXPECT_EQ(Entry(2).timerNumber, 1001u);
  EXPECT_EQ(Entry(1).period, 1000) << "the first entry of the short name";
  Command(kTrendCmdSetPeriod, u"NOSUCH,3");
  EXPECT_EQ(Entry(0).period, 100);
}

TEST_F(TrendFrameTest, TheCommandTextIsCutToItsBuffer) {
  // The copy keeps 199 characters: the name's 190, the comma and "29.99999" of the argument (29999 ms);
  // read whole, the argument's thousand nines would give 30 s.
  Command(kTrendCmdSetPeriod, std::u16string(190, u'A') + u",29." + std::u16string(1000, u'9'));
  EXPECT_EQ(Entry(2).period, 29999);
  // A name longer than the copy finds nothing.
  Command(kTrendCmdSetPeriod, std::u16string(300, u'A') + u",2");
  EXPECT_EQ(Entry(2).period, 29999);
}

TEST_F(TrendFrameTest, ThePeriodDialogOpensOnceAndOnlyItsOkChangesThePeriod) {
  Command(kTrendCmdPeriodDialog, u"TREND1");
  EXPECT_EQ(Entry(0).period, 1000) << "the dialogs answer cancelled until they exist";
  FakeDialogs dialogs;
  SetTrendDialogs(&dialogs);
  dialogs.answer = 2.5;
  // A second request while the dialog is open opens none and changes nothing.
  dialogs.during = [&] { Command(kTrendCmdPeriodDialog, u"TREND1"); };
  Command(kTrendCmdPeriodDialog, u"TREND1");
  EXPECT_EQ(dialogs.opened, 1);
  EXPECT_EQ(dialogs.shown, 1.0);
  EXPECT_EQ(dialogs.limits, std::make_pair(0.1, 30.0));
  EXPECT_EQ(Entry(0).period, 2500);
  dialogs.during = nullptr;
  dialogs.answer.reset();
  Command(kTrendCmdPeriodDialog, u"TREND1");
  EXPECT_EQ(dialogs.opened, 2);
  EXPECT_EQ(Entry(0).period, 2500);
}

TEST_F(TrendFrameTest, WindowCommandsGoToTheWindowRegisteredLastAndStoreCommandsToTheEntry) {
  FakeWindow first(u"MAIN@TREND1", u"Trend1");
  FakeWindow second(u"SECOND@TREND1", u"Trend1");
  FakeWindow other(u"MAIN@" + std::u16string(190, u'A'), std::u16string(190, u'A'));
  Register(first, true);
  Register(second, true);
  Register(other, true);
  EXPECT_EQ(Entry(0).window, &first);
  EXPECT_EQ(Entry(1).window, &second);
  Command(110, u"TREND1");
  Command(108, u"trend1,5,20");
  EXPECT_TRUE(first.commands.empty());
  EXPECT_EQ(second.commands, (std::vector<std::string>{"110", "108,5,20"}));
  Command(110, u"NOSUCH");
  // 104 clears the entry of the short name and restarts its clock; 109 samples it now.
  Command(kTrendCmdTrigger, u"TREND1");
  EXPECT_EQ(first.samples, 0) << "a periodic entry takes no sample before its period";
  Command(kTrendCmdClear, u"TREND1");
  EXPECT_EQ(first.clears, 1);
  // Unregistering: the window's own node goes; the entry is detached by its key.
  Register(second, false);
  Register(second, false);
  EXPECT_EQ(Entry(1).window, nullptr);
  Command(111, u"TREND1");
  EXPECT_EQ(first.commands, (std::vector<std::string>{"111"}));
  EXPECT_EQ(frame_->m_trends.windows.size(), 2u);
}

TEST_F(TrendFrameTest, TriggeredEntriesSampleOnCommandAndPeriodicOnesOnTheirTimerMessage) {
  FakeWindow window(u"MAIN@TREND1", u"Trend1");
  Register(window, true);
  Entry(0).triggerMode = 1;
  Command(kTrendCmdTrigger, u"TREND1");
  Command(kTrendCmdTrigger, u"TREND1");
  EXPECT_EQ(Entry(0).count, 2);
  ASSERT_TRUE(Entry(0).pens[0]->HasSamples());
  EXPECT_EQ(Entry(0).Sample(0, 1), 7.0);
  EXPECT_EQ(window.samples, 2);
  // The timer message samples the entries of its number: two whole periods of 500 ms are due.
  const uint32_t number = Entry(2).timerNumber;
  ASSERT_EQ(number, 1001u);
  Entry(2).lastSampleTick -= 1000;
  EXPECT_EQ(frame_->SendMessage(WMR_TRENDSTORE, number), 0);
  EXPECT_EQ(Entry(2).count, 2);
  EXPECT_EQ(frame_->SendMessage(WMR_TRENDSTORE, 1011), 0);
  EXPECT_EQ(Entry(2).count, 2);
}

// Command 153 (before a message box) holds the trend windows' redraws until the next tick.
TEST_F(TrendFrameTest, ThePauseCommandHoldsTheTrendsUntilTheNextTick) {
  EXPECT_FALSE(IsTrendHoldSet());
  frame_->SendMessage(platform::kMsgCommand, kCmdPauseTick, 0);
  EXPECT_TRUE(IsTrendHoldSet());
  frame_->m_tick.OnTick(*frame_);
  EXPECT_FALSE(IsTrendHoldSet());
}

// A real trend window registers with the real main window as it is made (0x804, wParam 1): the window
// list's head and the entry of its key; the window then takes the samples of its entry and the commands by
// its name. As it goes it unregisters (wParam 0): out of the list, the entry detached.
TEST_F(TrendFrameTest, ARealTrendWindowRegistersWithTheMainWindowAndUnregistersAsItGoes) {
  const platform::WindowId main = frame_->GetSafeHwnd();
  auto copy = std::make_unique<CTrendObject>(0, 0, 300, 200);
  CTrendPens& s = copy->Settings();
  s.window.name = u"Trend1";
  s.window.width = 300;
  s.window.height = 200;
  {
    CTrendWnd window(main, main, u"Main", std::move(copy), frame_->m_trends.store.get());
    ASSERT_TRUE(window.IsWindow());
    const ITrendWindowLink* link = &window;
    ASSERT_EQ(frame_->m_trends.windows.size(), 1u);
    EXPECT_EQ(frame_->m_trends.windows.front(), link);
    EXPECT_EQ(Entry(0).window, link);
    Entry(0).triggerMode = 1;
    Command(kTrendCmdTrigger, u"TREND1");
    EXPECT_EQ(window.ShownSamples(), 1) << "the entry tells its window of the sample";
    Command(110, u"trend1");
    EXPECT_TRUE(window.Paused());
  }
  EXPECT_TRUE(frame_->m_trends.windows.empty());
  EXPECT_EQ(Entry(0).window, nullptr);
  EXPECT_EQ(Entry(0).windowAttached, 0);
}

}  // namespace main_frame_trends_test
