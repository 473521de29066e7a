// A historical trend window with a real main window: it registers in the main window's list of
// historical windows and is attached to its entry, the main window's trigger by name steps its replay
// through the window (only while it runs), the clear by name empties what it shows, and it unregisters
// when it goes.
#include <gtest/gtest.h>

#include <fstream>

#include "hmi/app/main_frame_startup_testing.h"
#include "hmi/app/main_frame_trends.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/trends/historical_trend_window.h"
#include "hmi/trends/trend_dialogs.h"
#include "hmi/trends/trend_timers.h"

namespace historical_trend_frame_test {

using namespace hmi;
using namespace hmi::startup_testing;

int g_steps = 0;

// Ranges that load and a replay that never ends.
struct Data : IHistoricalTrendData {
  int32_t PrepareRange(CHistoricalTrendWnd&) override { return 0; }
  int32_t PositionDataLogPens(CHistoricalTrendWnd&) override { return 0; }
  int32_t RetrieveHistorian(CHistoricalTrendWnd&) override { return 0; }
  bool ReplayStep(CHistoricalTrendWnd& w) override {
    ++g_steps;
    HistoricalTrendDataEntry& e = w.HistoricalEntry();
    for (auto& pen : e.pens)
      if (pen->HasSamples()) pen->samples[size_t(e.writeIndex)] = 42;
    return true;
  }
};

struct Dialogs : ITrendDialogs {
  bool QueryHistoricalRange(platform::WindowId, HistoricalRangeQuery&) override { return true; }
};

class HistoricalTrendFrameTest : public FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    CreateTrendTimers(TrendKind::kHistorical);
    ASSERT_NO_FATAL_FAILURE(WriteProject({}));
    // A triggered historical trend of 20 samples with one pen.
    std::ofstream(project_ / "GlobalHistoricalTrendData.txt", std::ios::binary)
        << "300 1 \"Main@Hist1\" 1 20 1000 0 5 2 0 100 1 \"7\" 0 1 ";
    ASSERT_NO_FATAL_FAILURE(MakeFrame());
    ASSERT_TRUE(frame_->LoadTagDatabase());
    frame_->m_historicalTrends.CreateStore(*frame_);
    ASSERT_EQ(frame_->m_historicalTrends.store->Entries().size(), 1u);
    g_steps = 0;
    SetHistoricalTrendDataMaker([](CHistoricalTrendWnd&) { return std::make_unique<Data>(); });
    SetTrendDialogs(&dialogs_);
  }
  void TearDown() override {
    SetTrendDialogs(nullptr);
    SetHistoricalTrendDataMaker(nullptr);
    FrameFixture::TearDown();
    DeleteTrendTimers(TrendKind::kHistorical);
  }
  TrendDataEntry& Entry() { return *frame_->m_historicalTrends.store->Entries()[0]; }
  void Command(uint32_t code, const std::u16string& text) {
    frame_->SendMessage(WMR_HISTTRENDCMD, code, reinterpret_cast<platform::LParam>(text.c_str()));
  }

  Dialogs dialogs_;
};

TEST_F(HistoricalTrendFrameTest, TheMainWindowAttachesTheWindowAndItsTriggerStepsTheReplay) {
  auto copy = std::make_unique<CHistoricalTrendObject>(0, 0, 300, 200);
  copy->Settings().window.name = u"Hist1";
  copy->Settings().window.width = 300;
  copy->Settings().window.height = 200;
  auto* store = dynamic_cast<CHistoricalTrendDataStore*>(frame_->m_historicalTrends.store.get());
  ASSERT_NE(store, nullptr);
  auto w = std::make_unique<CHistoricalTrendWnd>(frame_->GetSafeHwnd(), frame_->GetSafeHwnd(), u"Main",
                                                 std::move(copy), store);
  ASSERT_TRUE(w->IsWindow());
  // A replay starts only in a window that is shown.
  frame_->ShowWindow(platform::kShowNoActivate);
  ASSERT_EQ(frame_->m_historicalTrends.windows.size(), 1u);
  EXPECT_EQ(frame_->m_historicalTrends.windows.front(), static_cast<ITrendWindowLink*>(w.get()));
  EXPECT_EQ(Entry().window, static_cast<ITrendWindowLink*>(w.get()));

  // Before a replay the trigger reads nothing.
  Command(kTrendCmdTrigger, u"HIST1");
  EXPECT_EQ(g_steps, 0);
  platform::sendMessage(w->PlaybackButton().GetSafeHwnd(), platform::kMsgLButtonDown, platform::kMouseLeft, 0);
  platform::sendMessage(w->PlaybackButton().GetSafeHwnd(), platform::kMsgLButtonUp, 0, 0);
  ASSERT_EQ(w->State(), 2);
  ASSERT_TRUE(w->PlaybackButton().playbackPushed);
  for (int i = 0; i < 3; ++i) Command(kTrendCmdTrigger, u"HIST1");
  EXPECT_EQ(g_steps, 3);
  EXPECT_EQ(Entry().count, 3);
  EXPECT_EQ(w->ShownSamples(), 3) << "the window shows what the replay read";
  // Paused: no steps.
  platform::sendMessage(w->PlayPauseButton().GetSafeHwnd(), platform::kMsgLButtonDown, platform::kMouseLeft, 0);
  Command(kTrendCmdTrigger, u"HIST1");
  EXPECT_EQ(g_steps, 3);
  // The clear by name empties the ring and what the window shows.
  Command(kTrendCmdClear, u"hist1");
  EXPECT_EQ(Entry().count, 0);
  EXPECT_EQ(w->ShownSamples(), 0);

  w.reset();
  EXPECT_TRUE(frame_->m_historicalTrends.windows.empty());
  EXPECT_EQ(Entry().window, nullptr);
}

}  // namespace historical_trend_frame_test
