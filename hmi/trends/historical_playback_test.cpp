// The playback engine of the historical trends over day files that the Python writer of tools/datalog
// made (zone UTC; "today" is 19 December 2016 on the simulated clock): the first display, the ranges and
// their refusals, the steps across slots and days, the replay one second per period through gaps, and a
// window made again over a loaded entry. The window is a recording stand-in of the engine's host, attached
// to a real historical store entry.
#include "hmi/trends/historical_playback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "hmi/base/gui_thread.h"
#include "hmi/base/paths.h"
#include "hmi/datalog/data_log_database.h"
#include "hmi/datalog/data_log_testing.h"
#include "hmi/expressions/expr_testing.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/trends/historical_trend_testing.h"
#include "hmi/trends/trend_data_store.h"
#include "hmi/trends/trend_testing.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kSecond = 1000000000;

using historical_testing::At;

// The window: records what the engine asks of it and plays the store's link to the engine.
class Window : public IHistoricalPlaybackHost, public IHistoricalTrendWindowLink {
 public:
  bool IsShown() const override { return true; }
  void ShowError(int32_t error) override { shownErrors.push_back(error); }
  void UpdateButtonsForState() override { ++buttonUpdates; }
  void LayoutBar() override { ++barLayouts; }
  void ApplyValueRange() override { ++rangesApplied; }
  bool HasPixelBuffer(size_t) const override { return true; }
  int32_t ValueToPixel(double value) const override { return std::isnan(value) ? -1 : static_cast<int32_t>(value); }
  void SetPixel(size_t pen, int32_t slot, int32_t row) override { pixels[pen][slot] = row; }
  void RestoreDisplay() override { ++displaysRestored; }
  void RestoreReplayButtons() override { ++buttonsRestored; }
  void OnReplayEnd() override { ended = true; }
  bool RunRangeDialog(int32_t, HistoricalQuery* query) override {
    if (!answer) return false;
    *query = *answer;
    return true;
  }
  int32_t RetrieveHistorian(int64_t start, int64_t end) override {
    retrieved.emplace_back(start, end);
    return 0;
  }
  // A retrieved file of `pages` pages of the trend's capacity, one name per pen; a page's samples start at
  // 1000 x its record number.
  bool LoadHistorianPage(int32_t first, int32_t samples, int32_t names, int32_t) override {
    pageLoads.push_back(first);
    if (first >= pages * samples * names) return false;
    auto& pen = static_cast<HistoricalTrendDataPen&>(*entry->pens[0]);
    pen.sampleTimes[0] = 1000 * first;
    entry->count = samples;
    return true;
  }
  int32_t HistorianNameCount() const override { return int32_t(entry->pens.size()); }
  bool IsRetrievedTag(std::u16string_view) const override { return true; }

  std::u16string TrendKey() const override { return u"P@H"; }
  std::u16string TrendName() const override { return u"H"; }
  void OnSamplesAdded(bool) override {}
  void ClearTrend() override {}
  int32_t DataSource() const override { return engine->DataSource(); }
  int32_t PlaybackState() const override { return engine->State(); }
  bool IsPlaybackPaused() const override { return false; }
  bool PlaybackFlag(int32_t which) const override { return which == 1; }
  bool EndFlag(int32_t which) const override { return which == 1 && ended; }
  int64_t ReadNextSample() override {
    engine->ReplayStep();
    return engine->ReplayDisplayTime();
  }

  CHistoricalPlayback* engine = nullptr;
  std::vector<int32_t> shownErrors;
  int32_t buttonUpdates = 0, barLayouts = 0, rangesApplied = 0, displaysRestored = 0, buttonsRestored = 0;
  bool ended = false;
  std::optional<HistoricalQuery> answer;
  std::vector<std::pair<int64_t, int64_t>> retrieved;
  std::map<size_t, std::map<int32_t, int32_t>> pixels;
  HistoricalTrendDataEntry* entry = nullptr;
  int32_t pages = 0;
  std::vector<int32_t> pageLoads;
};

// What a page or a ring shows of one pen: (time, value) from the oldest sample on; NaN for a gap.
using Shown = std::vector<std::pair<int32_t, double>>;

class HistoricalPlaybackTest : public ::testing::Test {
 protected:
  HistoricalPlaybackTest() {
    SetGuiThread();
    env_.clock.setWallClockNs(UtcFromStoredTime(At(19, 12), 0) * kSecond);
    tags_ = expr_testing::MakeTagTable({{u"LEVEL", 0}, {u"PRESSURE", 0}, {u"COUNTER", 0}, {u"SPEED", 0}});
    tags_->FindTag(u"LEVEL")->SetLogIndex(0);
    tags_->FindTag(u"PRESSURE")->SetLogIndex(1);
    tags_->FindTag(u"COUNTER")->SetLogIndex(2);
    fs::create_directories(panel_.root() / "Project");
    ReadProjectFolder(u"\\Project");
    CreateTrendTimers(TrendKind::kHistorical);
  }
  ~HistoricalPlaybackTest() override {
    engine_.reset();
    DeleteTrendTimers(TrendKind::kHistorical);
  }

  // The store with one entry "P@H" of `capacity` samples, a label every 60 (5 divisions), the pens given
  // (expression texts), and the engine over it reading the fixture folder's days.
  void Make(const std::string& fixture, std::vector<std::string> pens = {"LEVEL", "PRESSURE"}, int capacity = 600) {
    std::string text = "302 1 \"P@H\" 0 " + std::to_string(capacity) + " 1000 0 60 5 0 100 " + std::to_string(pens.size());
    for (const std::string& pen : pens) text += " \"" + pen + "\" 0";
    std::ofstream(panel_.root() / "Project" / "GlobalHistoricalTrendData.txt", std::ios::binary) << text << " 1 ";
    store_ = std::make_unique<CHistoricalTrendDataStore>(tags_.get(), TrendClock{[this] { return ticks_; }, {}});
    store_->LoadStore(env_.window);
    ASSERT_EQ(store_->Entries().size(), 1u) << platform::toUtf8(store_->Problems());
    entry_ = static_cast<HistoricalTrendDataEntry*>(store_->Entries()[0].get());
    // A fixture folder that the generator does not write is an empty history folder.
    const fs::path history = panel_.root() / fixture;
    fs::create_directories(history);
    if (fs::exists(fs::path(QZ_DATALOG_FIXTURES) / fixture))
      fs::copy(fs::path(QZ_DATALOG_FIXTURES) / fixture, history,
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    reader_ = std::make_unique<CDataLogDatabase>(platform::WindowId{},
                                                 u"\\" + std::u16string(fixture.begin(), fixture.end()) + u"\\", 7);
    NewWindow();
  }
  // A window made (again) over the entry.
  void NewWindow() {
    if (engine_) store_->DetachWindow(u"P@H");
    window_ = std::make_unique<Window>();
    engine_ = std::make_unique<CHistoricalPlayback>(*window_, *store_, *entry_, tags_.get());
    engine_->SetReader(reader_.get());
    window_->engine = engine_.get();
    window_->entry = entry_;
    store_->AttachWindow(u"P@H", window_.get());
  }

  Shown Ring(size_t pen) const {
    const auto& p = static_cast<const HistoricalTrendDataPen&>(*entry_->pens[pen]);
    Shown out;
    for (int32_t k = 0; k < entry_->count; ++k) {
      const size_t slot = size_t((entry_->oldestIndex + k) % entry_->bufferSize);
      out.emplace_back(p.sampleTimes[slot], p.samples[slot]);
    }
    return out;
  }
  static HistoricalQuery Day(int day, bool range = false, int32_t from = 0, int32_t to = 0) {
    HistoricalQuery q;
    q.year = 2016;
    q.month = 12;
    q.day = day;
    q.rangeEnabled = range;
    q.startOfDay = from;
    q.endOfDay = to;
    return q;
  }
  // One period of the store's sampling clock: the replay's step while the window replays.
  void Period(int n = 1) {
    ticks_ += 1000 * uint32_t(n);
    store_->SampleEntry(*entry_);
  }

  trend_testing::TrendTestEnvironment env_;
  qztest::TempPanel panel_;
  std::unique_ptr<CTagDatabase> tags_;
  std::unique_ptr<CHistoricalTrendDataStore> store_;
  HistoricalTrendDataEntry* entry_ = nullptr;
  std::unique_ptr<CDataLogDatabase> reader_;
  std::unique_ptr<Window> window_;
  std::unique_ptr<CHistoricalPlayback> engine_;
  uint32_t ticks_ = 5000;
};

TEST_F(HistoricalPlaybackTest, TheFirstDisplayShowsTheCapacityAndOneSecondBeforeTheLastRecord) {
  Make("playback");
  engine_->RestorePlaybackState(true);  // nothing saved: the newest data
  const int32_t last = At(19, 10, 19, 59);
  EXPECT_EQ(engine_->Position(), last - 601);
  EXPECT_EQ(engine_->RangeEnd(), last);
  EXPECT_EQ(engine_->State(), kPlaybackPages);
  EXPECT_EQ(engine_->DataSource(), 3);
  EXPECT_TRUE(engine_->IsToday());
  EXPECT_EQ(engine_->ReaderSlot(), 20);
  EXPECT_EQ(engine_->Error(), 0);
  EXPECT_TRUE(window_->shownErrors.empty());
  EXPECT_EQ(window_->displaysRestored, 1);
  EXPECT_GE(window_->rangesApplied, 1);
  // A full page: one sample per second from the position; series 0 holds the seconds since 09:50:00.
  const Shown level = Ring(0), pressure = Ring(1);
  ASSERT_EQ(level.size(), 600u);
  EXPECT_EQ(engine_->ShownSamples(), 600);
  for (int32_t k = 0; k < 600; ++k) {
    ASSERT_EQ(level[size_t(k)].first, last - 601 + k) << k;
    ASSERT_EQ(level[size_t(k)].second, 1198 + k) << k;
    ASSERT_EQ(pressure[size_t(k)].second, 2 * (1198 + k)) << k;
  }
  EXPECT_EQ(window_->pixels[0][599], 1797);
  // Labels every 60 samples, from the record times in local time.
  EXPECT_EQ(platform::toUtf8(entry_->labels[0]), "10:09:58");
  EXPECT_EQ(platform::toUtf8(entry_->labels[5]), "10:14:58");
  // Saved for a window made again.
  EXPECT_EQ(entry_->dataSource, 3);
  EXPECT_EQ(entry_->playback.loaded, 1);
  EXPECT_EQ(entry_->startTime, last - 601);
  EXPECT_EQ(entry_->endTime, last);
  EXPECT_EQ(entry_->playback.currentPosition, last - 601);
}

TEST_F(HistoricalPlaybackTest, RangesAreCutToTheLoggedDataOfTheirDay) {
  Make("playback");
  struct Case {
    const char* what;
    HistoricalQuery query;
    int32_t start, end;
  } cases[] = {
      {"the whole day", Day(19), At(19, 9, 50), At(19, 10, 19, 59)},
      {"inside", Day(19, true, 10 * 3600, 10 * 3600 + 300), At(19, 10), At(19, 10, 5)},
      {"overlapping the start", Day(19, true, 9 * 3600, 10 * 3600), At(19, 9, 50), At(19, 10)},
      {"yesterday, overlapping the end", Day(18, true, 23 * 3600, 24 * 3600 - 1), At(18, 23), At(18, 23, 9, 59)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window_->answer = c.query;
    ASSERT_EQ(engine_->QueryTimeRange(3), 1);
    EXPECT_EQ(engine_->RangeStart(), c.start);
    EXPECT_EQ(engine_->RangeEnd(), c.end);
    EXPECT_EQ(engine_->Position(), c.start);
    EXPECT_EQ(engine_->StartSlot(), CHistoricalPlayback::GetHalfHourSlot(c.start));
    EXPECT_EQ(engine_->DayOffset(), c.query.day == 19 ? 0 : 1);
    EXPECT_TRUE(engine_->QueryPending());
    ASSERT_TRUE(engine_->LoadDataLogPage());
    EXPECT_FALSE(engine_->QueryPending());
    const Shown page = Ring(0);
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page.front().first, c.start) << "the page starts at the range's start";
    EXPECT_LE(page.back().first, c.end);
  }
  // A cancelled dialog: error 1, not shown, the data source as it was.
  window_->answer.reset();
  window_->shownErrors.clear();
  EXPECT_EQ(engine_->QueryTimeRange(4), 0);
  EXPECT_EQ(engine_->Error(), kPlaybackErrorCancelled);
  EXPECT_EQ(engine_->DataSource(), 3);
  EXPECT_TRUE(window_->shownErrors.empty());
}

TEST_F(HistoricalPlaybackTest, EveryRefusalLeavesItsCodeAndShowsIt) {
  enum class Do { kPrepare, kNewest, kPage };
  struct Case {
    const char* what;
    std::string fixture;
    std::vector<std::string> pens;
    int32_t source;
    HistoricalQuery query;
    Do action;
    int32_t error;
    bool noReader = false;
  } cases[] = {
      {"no data-log reader", "playback", {"LEVEL"}, 3, Day(19), Do::kPrepare, kPlaybackErrorNoReader, true},
      {"a day without files", "playback", {"LEVEL"}, 3, Day(10), Do::kPrepare, kPlaybackErrorDayNotOpened},
      {"no files today", "empty", {"LEVEL"}, 3, Day(19), Do::kNewest, kPlaybackErrorDayNotOpened},
      {"10:15 to 09:00 of a logged day", "playback", {"LEVEL"}, 3, Day(19, true, 10 * 3600 + 900, 9 * 3600), Do::kPrepare,
       kPlaybackErrorOutsideLog},
      {"after the logged data", "playback", {"LEVEL"}, 3, Day(19, true, 12 * 3600, 13 * 3600), Do::kPrepare,
       kPlaybackErrorOutsideLog},
      {"no catalogue", "empty", {"LEVEL"}, 3, Day(19), Do::kPrepare, kPlaybackErrorNothingLogged},
      {"a pen of two tags", "playback", {"LEVEL", "LEVEL + PRESSURE"}, 3, Day(19), Do::kPrepare, kPlaybackErrorSeveralTags},
      {"today's file without records", "new-day", {"LEVEL"}, 3, Day(19), Do::kNewest, kPlaybackErrorReadFailed},
      {"no pen has records", "playback", {"COUNTER", "SPEED"}, 3, Day(19), Do::kPage, kPlaybackErrorReadFailed},
      {"historian: 10:15 to 09:00", "empty", {"LEVEL"}, 4, Day(19, true, 10 * 3600 + 900, 9 * 3600), Do::kPrepare,
       kPlaybackErrorEmptyRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(c.fixture, c.pens);
    if (c.noReader) engine_->SetReader(nullptr);
    engine_->SetDataSource(c.source);
    engine_->SetQuery(c.query);
    switch (c.action) {
      case Do::kPrepare: EXPECT_EQ(engine_->PrepareRange(), 0); break;
      case Do::kNewest: engine_->LoadNewestData(); break;
      case Do::kPage:
        ASSERT_EQ(engine_->PrepareRange(), 1);
        EXPECT_FALSE(engine_->LoadDataLogPage());
        EXPECT_EQ(entry_->count, 0);
        break;
    }
    EXPECT_EQ(engine_->Error(), c.error);
    EXPECT_EQ(window_->shownErrors, std::vector<int32_t>{c.error});
  }
  // The catalogue is only looked at: a reader never makes one.
  EXPECT_FALSE(fs::exists(panel_.root() / "empty" / "DATABASE.LOG"));
}

TEST_F(HistoricalPlaybackTest, StepsCrossSlotsAndDaysAndStopWhereNothingFollowsOrPrecedes) {
  Make("playback");
  engine_->LoadNewestData();
  struct Step {
    bool back;
    int32_t position;
    int32_t dayOffset;
    int32_t firstValue;  // of series 0: the seconds since the day's first record
  } steps[] = {
      {true, At(19, 9, 59, 58), 0, 598},  // into slot 19
      {true, At(19, 9, 50), 0, 0},        // the day's first page starts at its first record
      {true, At(18, 23), 1, 600},         // the last page of the day before
      {true, At(18, 22, 50), 1, 0},       // the oldest page
      {true, At(18, 22, 50), 1, 0},       // nothing precedes: unchanged
      {false, At(18, 23), 1, 600},
      {false, At(19, 9, 50), 0, 0},  // past the day's end: the next day
      {false, At(19, 10), 0, 600},
      {false, At(19, 10, 10), 0, 1200},
      {false, At(19, 10, 10), 0, 1200},  // nothing follows: unchanged
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(i);
    const int32_t pageBefore = engine_->PageIndex();
    const Shown before = Ring(0);
    const int64_t position = s.back ? engine_->StepBack() : engine_->StepForward();
    EXPECT_EQ(position, s.position);
    EXPECT_EQ(engine_->DayOffset(), s.dayOffset);
    EXPECT_EQ(entry_->playback.currentPosition, s.position);
    ASSERT_TRUE(engine_->LoadDataLogPage());
    const Shown page = Ring(0);
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page.front(), std::make_pair(s.position, double(s.firstValue)));
    EXPECT_EQ(Ring(1).front().second, 2.0 * s.firstValue);
    if (i == 4 || i == 9) {
      EXPECT_EQ(page, before) << "the page stays";
      EXPECT_EQ(engine_->PageIndex(), pageBefore);
    }
  }
}

TEST_F(HistoricalPlaybackTest, TheReplayTakesOneSecondPerPeriodAndHoldsValuesThroughGaps) {
  Make("gap", {"LEVEL", "PRESSURE"}, 20);
  // Series 0 (LEVEL) and 1 (PRESSURE): records at t0, t0 + 1, t0 + 11, t0 + 12, t0 + 13 with the values
  // 100 x series + seconds; the record at t0 + 1 has status 0 in series 0 and 1 in series 1.
  const int32_t t0 = At(19, 10);
  window_->answer = Day(19, true, 10 * 3600, 10 * 3600 + 13);
  ASSERT_EQ(engine_->QueryTimeRange(3), 1);
  ASSERT_TRUE(engine_->StartReplay());
  EXPECT_EQ(engine_->State(), kPlaybackReplaying);
  EXPECT_EQ(entry_->playback.loaded, 2);
  EXPECT_EQ(entry_->count, 0);
  for (int32_t k = 0; k < 4; ++k) {
    Period();
    ASSERT_EQ(entry_->count, k + 1) << "one sample per period";
    EXPECT_EQ(engine_->ReplayTime(), t0 + k);
  }
  engine_->ReloadAfterPenEdit();  // the pens are placed again where the replay stands
  EXPECT_EQ(engine_->Error(), 0);
  Period(20);  // a stall: the rest, then the end
  EXPECT_TRUE(window_->ended);
  Period(3);
  Shown level = Ring(0), pressure = Ring(1);
  ASSERT_EQ(level.size(), 14u) << "t0 to the range's end";
  for (int32_t k = 0; k < 14; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(level[size_t(k)].first, t0 + k);
    EXPECT_EQ(pressure[size_t(k)].first, t0 + k);
    const bool gap = k >= 2 && k <= 10;
    EXPECT_EQ(level[size_t(k)].second, gap ? 1 : k) << "status 0: held";
    if (gap)
      EXPECT_TRUE(std::isnan(pressure[size_t(k)].second)) << "status 1: a gap";
    else
      EXPECT_EQ(pressure[size_t(k)].second, 100 + k);
  }
  EXPECT_EQ(window_->pixels[1][5], -1);
  EXPECT_EQ(engine_->ReplayDisplayTime(), UtcFromStoredTime(t0 + 13, 0));
}

TEST_F(HistoricalPlaybackTest, AWindowMadeAgainShowsTheSavedPageOrGoesOnWithTheReplay) {
  // State 1: the page stepped to, also on another day.
  Make("playback");
  engine_->LoadNewestData();
  for (int i = 0; i < 3; ++i) engine_->StepBack();  // 18 December, 23:00
  ASSERT_TRUE(engine_->LoadDataLogPage());
  const Shown page = Ring(0);
  const auto labels = entry_->labels;
  entry_->count = 0;  // the window's clear
  NewWindow();
  engine_->RestorePlaybackState(false);
  EXPECT_EQ(engine_->State(), kPlaybackPages);
  EXPECT_EQ(engine_->Position(), At(18, 23));
  EXPECT_EQ(engine_->DayOffset(), 1);
  EXPECT_EQ(engine_->PageIndex(), -3);
  EXPECT_EQ(Ring(0), page);
  EXPECT_EQ(entry_->labels, labels);
  EXPECT_EQ(window_->displaysRestored, 1);
  EXPECT_TRUE(window_->shownErrors.empty());

  // State 2: the replay interrupted after 5 steps goes on as one that was not.
  Make("gap", {"LEVEL", "PRESSURE"}, 20);
  const auto replay = [&](int interruptAfter) {
    entry_->dataSource = -1;
    NewWindow();
    window_->answer = Day(19, true, 10 * 3600, 10 * 3600 + 13);
    EXPECT_EQ(engine_->QueryTimeRange(3), 1);
    EXPECT_TRUE(engine_->StartReplay());
    for (int k = 0; k < 16; ++k) {
      if (k == interruptAfter) {
        NewWindow();
        engine_->RestorePlaybackState(false);
        EXPECT_EQ(engine_->State(), kPlaybackReplaying);
        EXPECT_EQ(window_->buttonsRestored, 1);
        EXPECT_EQ(window_->pixels[0].size(), size_t(interruptAfter)) << "the ring's samples shown again";
        EXPECT_EQ(engine_->ShownSamples(), interruptAfter);
      }
      Period();
    }
    return std::make_pair(Ring(0), Ring(1));
  };
  const auto whole = replay(-1);
  EXPECT_EQ(whole.first.size(), 14u);
  const auto resumed = replay(5);
  EXPECT_EQ(resumed.first, whole.first);
  ASSERT_EQ(resumed.second.size(), whole.second.size());
  for (size_t k = 0; k < whole.second.size(); ++k) {
    EXPECT_EQ(resumed.second[k].first, whole.second[k].first);
    EXPECT_EQ(std::isnan(resumed.second[k].second), std::isnan(whole.second[k].second));
  }
}

TEST_F(HistoricalPlaybackTest, TheHistorianTakesTheNewestCapacityUpToNow) {
  Make("empty");
  engine_->SetDataSource(4);
  engine_->LoadNewestData();
  const int64_t now = store_->Clock().LocalSeconds();
  ASSERT_EQ(window_->retrieved.size(), 1u);
  EXPECT_EQ(window_->retrieved[0], std::make_pair(now - 601, now));
  EXPECT_EQ(engine_->State(), kPlaybackPages);
  EXPECT_EQ(entry_->dataSource, 4);
  EXPECT_EQ(entry_->playback.loaded, 1);
  EXPECT_EQ(window_->barLayouts, 1);

  // Pages of the retrieved file: record page x names x capacity; before the first and past the last page
  // nothing changes.
  window_->pages = 2;
  const int32_t page = 2 * 600;  // records of a page: two names
  EXPECT_EQ(engine_->StepBack(), engine_->Position());
  EXPECT_EQ(engine_->PageIndex(), 0);
  EXPECT_EQ(engine_->StepForward(), 1000 * page);
  EXPECT_EQ(engine_->PageIndex(), 1);
  EXPECT_EQ(engine_->StepForward(), 1000 * page) << "no third page";
  EXPECT_EQ(engine_->PageIndex(), 1);
  EXPECT_EQ(engine_->StepBack(), 0);
  EXPECT_EQ(engine_->PageIndex(), 0);
  EXPECT_EQ(window_->pageLoads, (std::vector<int32_t>{page, 2 * page, 0}));
  EXPECT_EQ(entry_->playback.pageIndex, 0);
}

}  // namespace
}  // namespace hmi
