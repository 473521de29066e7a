// The historical trend window with its real data behind it (the program's maker): the data-log playback
// over day files that the Python writer of tools/datalog made (zone UTC; "today" is 19 December 2016 on
// the simulated clock), through the window's own commands, buttons and the store's sampling: the first
// display, the pen rules, a refusal shown once, the replay through gaps drawn as gaps, and a window made
// again in either state.
#include "hmi/trends/historical_trend_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "hmi/base/gui_thread.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/datalog/data_log_records.h"
#include "hmi/datalog/data_log_testing.h"
#include "hmi/datalog/log_settings.h"
#include "hmi/expressions/expr_testing.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/trends/historical_trend_testing.h"
#include "hmi/trends/trend_data_store.h"
#include "hmi/trends/trend_testing.h"
#include "hmi/trends/trend_timers.h"
#include "platform/controls/responder.h"
#include "platform/gdi/device_context.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kSecond = 1000000000;

using historical_testing::At;
using historical_testing::MainStore;
using historical_testing::Press;

struct Dialogs : ITrendDialogs {
  bool QueryHistoricalRange(platform::WindowId, HistoricalRangeQuery& query) override {
    ++asked;
    query.name = u"S1";
    query.year = 2016;
    query.month = 12;
    query.day = 19;
    query.rangeEnabled = true;
    query.startSeconds = from;
    query.endSeconds = to;
    return true;
  }
  int32_t from = 0, to = 0;
  int asked = 0;
};

class HistoricalTrendDataTest : public ::testing::Test {
 protected:
  HistoricalTrendDataTest() {
    SetGuiThread();
    env_.clock.setWallClockNs(UtcFromStoredTime(At(19, 12), 0) * kSecond);
    tags_ = expr_testing::MakeTagTable({{u"LEVEL", 0}, {u"PRESSURE", 0}, {u"SPEED", 0}});
    tags_->FindTag(u"LEVEL")->SetLogIndex(0);
    tags_->FindTag(u"PRESSURE")->SetLogIndex(1);
    fs::create_directories(panel_.root() / "Project");
    ReadProjectFolder(u"\\Project");
    historical_testing::Install(&MakeHistoricalTrendData, &dialogs_);
    main_ = historical_testing::MakeMainWindow();
  }
  ~HistoricalTrendDataTest() override {
    platform::setDialogResponder({});
    ::unsetenv("QZ_FAKE_HISTORIAN_SCRIPT");
    ::unsetenv("QZ_FAKE_HISTORIAN_LOG");
    window_.reset();
    platform::destroyWindow(main_);
    store_.reset();
    historical_testing::Uninstall();
  }

  // The store with one entry "Main@HIST1" of `capacity` samples (a label every 60, 5 divisions, range
  // 0..2000), the pens given, over the fixture folder's days as the data log's folder.
  void Make(const std::string& fixture, std::vector<std::string> pens = {"LEVEL", "PRESSURE"}, int capacity = 600) {
    std::string text = "302 1 \"Main@HIST1\" 0 " + std::to_string(capacity) + " 1000 0 60 5 0 2000 " +
                       std::to_string(pens.size());
    for (const std::string& pen : pens) text += " \"" + pen + "\" 0";
    std::ofstream(panel_.root() / "Project" / "GlobalHistoricalTrendData.txt", std::ios::binary) << text << " 1 ";
    store_ = std::make_unique<CHistoricalTrendDataStore>(tags_.get(), TrendClock{[this] { return ticks_; }, {}});
    store_->LoadStore(env_.window);
    ASSERT_EQ(store_->Entries().size(), 1u) << platform::toUtf8(store_->Problems());
    MainStore() = store_.get();
    const fs::path history = panel_.root() / fixture;
    fs::create_directories(history);
    fs::copy(fs::path(QZ_DATALOG_FIXTURES) / fixture, history,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    LogSettings settings;
    settings.useDefaultFolder = 0;
    settings.folder = u"\\" + std::u16string(fixture.begin(), fixture.end()) + u"\\";
    settings.retentionDays = 7;
    SetLogSettingsForTests(settings);
  }

  // A window (made again) over the entry: 600 + 20 pixels wide, one pixel per sample.
  CHistoricalTrendWnd& Open(int32_t width = 640, int32_t height = 300) {
    window_.reset();
    auto copy = historical_testing::MakeTrendObject(u"HIST1", 0, 0, width, height, 1, 5, 2);
    window_ = std::make_unique<CHistoricalTrendWnd>(main_, main_, u"Main", std::move(copy), store_.get());
    return *window_;
  }

  // The windows made from now on retrieve from the stand-in client library of tests/, which answers the
  // server S1 with the tag lines given (its script's form); the retrieval's progress dialog runs as the
  // responder lets it.
  void UseFakeHistorian(const std::string& tags) {
    const fs::path script = panel_.root() / "historian_script.txt";
    std::ofstream(script) << "server S1\n" << tags;
    ::setenv("QZ_FAKE_HISTORIAN_SCRIPT", script.c_str(), 1);
    ::setenv("QZ_FAKE_HISTORIAN_LOG", (panel_.root() / "historian_calls.log").c_str(), 1);
    platform::setDialogResponder([](const platform::DialogQuery&) -> std::optional<platform::DialogAnswer> {
      platform::DialogAnswer answer;
      answer.show = true;
      return answer;
    });
    static CHistorianClientLibrary* library = new CHistorianClientLibrary(QZ_FAKE_HISTORIAN_DIR);
    SetHistoricalTrendDataMaker(
        [](CHistoricalTrendWnd& w) { return std::make_unique<CHistoricalTrendData>(w, library); });
  }
  // A sample of a tag line of the script: " time:value:quality".
  static std::string Sample(int64_t time, double value, int quality = 3) {
    return " " + std::to_string(time) + ":" + std::to_string(value) + ":" + std::to_string(quality);
  }

  HistoricalTrendDataEntry& Entry() { return static_cast<HistoricalTrendDataEntry&>(*store_->Entries()[0]); }
  const HistoricalTrendDataPen& Pen(size_t p) { return static_cast<const HistoricalTrendDataPen&>(*Entry().pens[p]); }
  void Period(int n = 1) {
    ticks_ += 1000 * uint32_t(n);
    store_->SampleEntry(Entry());
  }

  trend_testing::TrendTestEnvironment env_;
  qztest::TempPanel panel_;
  std::unique_ptr<CTagDatabase> tags_;
  std::unique_ptr<CHistoricalTrendDataStore> store_;
  std::unique_ptr<CHistoricalTrendWnd> window_;
  Dialogs dialogs_;
  platform::WindowId main_{};
  uint32_t ticks_ = 5000;
};

TEST_F(HistoricalTrendDataTest, TheFirstDisplayShowsTheNewestPageOfTheLoggedPensOnly) {
  // A logged tag, an expression of two tags, a tag that is not logged.
  Make("playback", {"LEVEL", "LEVEL + PRESSURE", "SPEED"});
  CHistoricalTrendWnd& w = Open();
  ASSERT_TRUE(w.IsWindow());
  const int32_t last = At(19, 10, 19, 59);
  EXPECT_EQ(w.Error(), 0);
  EXPECT_EQ(w.State(), 1);
  EXPECT_EQ(w.DataSource(), 3);
  EXPECT_EQ(w.Paging().start, last - 601) << "the capacity + 1 seconds before the last record";
  EXPECT_EQ(w.Paging().end, last);
  EXPECT_EQ(w.Paging().current, last - 601);
  EXPECT_EQ(w.Paging().slot, 20);
  EXPECT_TRUE(w.Paging().isToday);
  EXPECT_EQ(w.Paging().day, 19);
  ASSERT_EQ(Entry().count, 600);
  // Series 0 holds the seconds since 09:50:00: 1198 at the page's first sample; 0..2000 on the plot's rows.
  EXPECT_EQ(Pen(0).sampleTimes[0], last - 601);
  EXPECT_EQ(Pen(0).samples[0], 1198);
  const int32_t rows = w.PlotHeight();
  EXPECT_EQ(w.PixelBuffer(0)[0], TrendValueToPixel(1198, 0, 2000, rows));
  EXPECT_EQ(w.PixelBuffer(0)[599], TrendValueToPixel(1797, 0, 2000, rows));
  EXPECT_TRUE(w.IsPenDrawn(0));
  EXPECT_FALSE(w.IsPenDrawn(1)) << "several tags";
  EXPECT_FALSE(w.IsPenDrawn(2)) << "not logged";
  EXPECT_EQ(Entry().playback.loaded, 1);
  EXPECT_EQ(Entry().dataSource, 3);
}

TEST_F(HistoricalTrendDataTest, ARefusalOfTheEngineReachesTheWindowAsItsError) {
  struct Case {
    const char* what;
    int32_t from, to;
    int32_t error;
  } cases[] = {
      {"ends before it starts", 10 * 3600 + 900, 9 * 3600, kHistErrorOutsideLog},
      {"after the logged data", 12 * 3600, 13 * 3600, kHistErrorOutsideLog},
  };
  Make("playback");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CHistoricalTrendWnd& w = Open();
    dialogs_.from = c.from;
    dialogs_.to = c.to;
    EXPECT_FALSE(w.QueryRange(3));
    EXPECT_EQ(w.Error(), c.error);
    EXPECT_EQ(w.Readout().Text(0, 0), CStringTable::Get(HistoricalErrorText(c.error)));
    EXPECT_EQ(Entry().count, 0) << "the display emptied";
  }
}

TEST_F(HistoricalTrendDataTest, TheReplayAdvancesOneSecondPerPeriodAndDrawsGapsAsGaps) {
  Make("gap", {"LEVEL", "PRESSURE"}, 20);
  CHistoricalTrendWnd& w = Open(40, 300);
  // Records at t0, t0 + 1, t0 + 11, t0 + 12, t0 + 13; the record at t0 + 1 has status 0 in series 0 and 1
  // in series 1.
  const int32_t t0 = At(19, 10);
  dialogs_.from = 10 * 3600;
  dialogs_.to = 10 * 3600 + 13;
  Press(w.PlaybackButton());
  ASSERT_EQ(w.State(), 2) << w.Error();
  EXPECT_EQ(Entry().playback.loaded, 2);
  EXPECT_TRUE(w.PlayPauseButton().IsEnabled());
  EXPECT_FALSE(w.PlaybackButton().IsEnabled());
  for (int32_t k = 0; k < 14; ++k) {
    Period();
    ASSERT_EQ(Entry().count, k + 1) << "one sample per period";
  }
  EXPECT_EQ(Entry().labels[5], u"10:00:00") << "the first step's label shows its logged time (the wall clock: 12:00)";
  Period(3);
  EXPECT_TRUE(w.EndFlag(1));
  EXPECT_TRUE(w.PlaybackButton().IsEnabled());
  EXPECT_TRUE(w.RewindButton().IsEnabled());
  ASSERT_EQ(Entry().count, 14);
  for (int32_t k = 0; k < 14; ++k) {
    SCOPED_TRACE(k);
    const bool gap = k >= 2 && k <= 10;
    EXPECT_EQ(Pen(0).sampleTimes[size_t(k)], t0 + k);
    EXPECT_EQ(Pen(0).samples[size_t(k)], gap ? 1 : k) << "status 0: held";
    EXPECT_EQ(std::isnan(Pen(1).samples[size_t(k)]), gap) << "status 1: a gap";
    EXPECT_EQ(w.PixelBuffer(1)[size_t(k)] == kTrendGapPixel, gap);
    EXPECT_NE(w.PixelBuffer(0)[size_t(k)], kTrendGapPixel);
  }
}

// The drawn curve of a pen with a gap: no pen colour in the columns of the gap's seconds, the pen in those
// of the samples after it (one pixel a sample, the newest at the plot's right edge).
TEST_F(HistoricalTrendDataTest, AGapLeavesItsColumnsWithoutThePen) {
  Make("gap", {"PRESSURE"}, 20);
  CHistoricalTrendWnd& w = Open(40, 300);
  dialogs_.from = 10 * 3600;
  dialogs_.to = 10 * 3600 + 13;
  Press(w.PlaybackButton());
  ASSERT_EQ(w.State(), 2) << w.Error();
  Period(17);
  ASSERT_EQ(Entry().count, 14);
  const platform::Rect plot = w.PlotRect();
  auto dc = platform::DeviceContext::createCompatible(nullptr);
  auto bitmap = platform::Bitmap::create(40, 300, 32);
  dc->selectBitmap(bitmap);
  const CHistoricalTrendObject at(0, 0, 40, 300);
  w.DrawToPanelImage(*dc, at);
  const auto penPixels = [&](int32_t k) {
    const int32_t x = plot.right - (14 - 1 - k) - 1;
    int n = 0;
    for (int32_t y = plot.top; y <= plot.bottom; ++y) n += bitmap->pixel(x, y) == platform::ColorRef(0x0000FF);
    return n;
  };
  for (int32_t k = 3; k <= 9; ++k) EXPECT_EQ(penPixels(k), 0) << "a gap at second " << k;
  // (The newest sample's column is the plot's last, which the drawing's clip leaves out.)
  for (int32_t k = 11; k <= 12; ++k) EXPECT_GT(penPixels(k), 0) << "a sample at second " << k;
}

TEST_F(HistoricalTrendDataTest, AWindowMadeAgainShowsTheSamePageOrGoesOnWithTheReplay) {
  // State 1: the page stepped back to, on the day before.
  Make("playback");
  {
    CHistoricalTrendWnd& w = Open();
    for (int i = 0; i < 3; ++i) w.StepBackPage();
    ASSERT_EQ(w.Error(), 0);
    ASSERT_EQ(w.Paging().current, At(18, 23));
  }
  const std::vector<double> page(Pen(0).samples.begin(), Pen(0).samples.end());
  const std::vector<int32_t> times(Pen(0).sampleTimes.begin(), Pen(0).sampleTimes.end());
  {
    CHistoricalTrendWnd& w = Open();
    EXPECT_EQ(w.State(), 1);
    EXPECT_EQ(w.Error(), 0);
    EXPECT_EQ(w.Paging().current, At(18, 23));
    EXPECT_EQ(w.Paging().day, 18);
    EXPECT_EQ(Pen(0).samples, page);
    EXPECT_EQ(Pen(0).sampleTimes, times);
  }

  // State 2: a replay paused after 5 steps with the cursor shown goes on from there.
  Make("gap", {"LEVEL", "PRESSURE"}, 20);
  Entry().dataSource = -1;
  dialogs_.from = 10 * 3600;
  dialogs_.to = 10 * 3600 + 13;
  const auto run = [&](int interruptAfter) {
    Entry().dataSource = -1;
    Entry().playback = {};
    CHistoricalTrendWnd* w = &Open(40, 300);
    Press(w->PlaybackButton());
    EXPECT_EQ(w->State(), 2);
    Press(w->CursorButton());
    for (int k = 0; k < 16; ++k) {
      if (k == interruptAfter) {
        Press(w->PlayPauseButton());  // paused
        const bool playEnabled = w->PlayPauseButton().IsEnabled(), playbackEnabled = w->PlaybackButton().IsEnabled(),
                   rewindEnabled = w->RewindButton().IsEnabled();
        const platform::Rect cursor = w->CursorButton().rect;
        w = &Open(40, 300);
        EXPECT_EQ(w->State(), 2);
        EXPECT_EQ(w->Error(), 0);
        EXPECT_TRUE(w->IsPlaybackPaused());
        EXPECT_EQ(w->PlayPauseButton().IsEnabled(), playEnabled);
        EXPECT_EQ(w->PlaybackButton().IsEnabled(), playbackEnabled);
        EXPECT_EQ(w->RewindButton().IsEnabled(), rewindEnabled);
        EXPECT_TRUE(w->CursorButton().cursorShown);
        EXPECT_EQ(w->CursorButton().rect, cursor);
        EXPECT_EQ(Entry().count, interruptAfter) << "the ring as it was";
        Period(2);
        EXPECT_EQ(Entry().count, interruptAfter) << "paused";
        Press(w->PlayPauseButton());  // on again
      }
      Period();
    }
    std::vector<std::pair<int32_t, bool>> shown;
    for (int32_t k = 0; k < Entry().count; ++k)
      shown.emplace_back(Pen(1).sampleTimes[size_t(k)], std::isnan(Pen(1).samples[size_t(k)]));
    return std::make_pair(std::vector<double>(Pen(0).samples.begin(), Pen(0).samples.begin() + Entry().count), shown);
  };
  const auto whole = run(-1);
  EXPECT_EQ(whole.first.size(), 14u);
  const auto resumed = run(5);
  EXPECT_EQ(resumed, whole);
}

// The historian (data source 4) through the window: the stand-in client library of tests/ answers the
// query from its script; the retrieval's progress dialog runs as the responder lets it.
TEST_F(HistoricalTrendDataTest, TheHistorianFillsThePagesAndTheReplayOfTheWindow) {
  Make("playback", {"LEVEL", "PRESSURE"}, 20);
  const int64_t t0 = testing_support::UtcSeconds(2016, 12, 19, 10);  // local seconds (zone UTC)
  UseFakeHistorian("tag LEVEL 0 2" + Sample(t0, 10) + Sample(t0 + 1, 20, 0) + Sample(t0 + 2, 30) + "\n" +
                   "tag PRESSURE 0 2" + Sample(t0, 5) + Sample(t0 + 1, 6) + Sample(t0 + 2, 7) + "\n");
  CHistoricalTrendWnd& w = Open(40, 300);
  dialogs_.from = 10 * 3600;
  dialogs_.to = 10 * 3600 + 2;

  // A range: its first page, a bad sample a gap.
  ASSERT_TRUE(w.QueryRange(4)) << w.Error();
  EXPECT_EQ(w.DataSource(), 4);
  EXPECT_EQ(w.State(), 1);
  EXPECT_EQ(w.RetrievedNames(), (std::vector<std::u16string>{u"LEVEL", u"PRESSURE"}));
  ASSERT_EQ(Entry().count, 3);
  EXPECT_EQ(Pen(0).samples[0], 10);
  EXPECT_TRUE(std::isnan(Pen(0).samples[1]));
  EXPECT_EQ(w.PixelBuffer(0)[1], kTrendGapPixel);
  EXPECT_EQ(Pen(1).samples[2], 7);
  EXPECT_EQ(Pen(0).sampleTimes[2], t0 + 2);

  // The replay: the range retrieved again, one step of every pen per period, to the range's end.
  Press(w.PlaybackButton());
  ASSERT_EQ(w.State(), 2) << w.Error();
  for (int k = 0; k < 3; ++k) Period();
  EXPECT_EQ(Entry().count, 3);
  EXPECT_EQ(Pen(1).samples[0], 5);
  EXPECT_EQ(Pen(1).samples[2], 7);
  EXPECT_TRUE(std::isnan(Pen(0).samples[1]));
  Period(2);
  EXPECT_TRUE(w.EndFlag(1));

  // A range chosen after the replay's end is shown as a page with its values.
  ASSERT_TRUE(w.QueryRange(4)) << w.Error();
  EXPECT_EQ(w.State(), 1);
  EXPECT_EQ(Entry().count, 3);
  EXPECT_EQ(Pen(0).samples[2], 30);
}

// With the historian collector as a destination the window's first display retrieves the newest data from
// the project's historian server (the stand-in library answers only the server S1).
TEST_F(HistoricalTrendDataTest, TheFirstDisplayOnTheHistorianAsksTheProjectsServer) {
  Make("playback", {"LEVEL"}, 20);
  LogSettings settings = CurrentLogSettings();
  settings.destination = kLogDestinationCollector;
  settings.historianServer = u"S1";
  SetLogSettingsForTests(settings);
  const int64_t now = UtcFromStoredTime(At(19, 12), 0);
  UseFakeHistorian("tag LEVEL 0 2" + Sample(now - 2, 10) + Sample(now - 1, 20) + "\n");
  CHistoricalTrendWnd& w = Open(40, 300);
  EXPECT_EQ(w.DataSource(), 4);
  EXPECT_EQ(w.Error(), 0);
  EXPECT_EQ(w.State(), 1);
  ASSERT_EQ(Entry().count, 2);
  EXPECT_EQ(Pen(0).samples[1], 20);
  EXPECT_NE(qztest::readFile(panel_.root() / "historian_calls.log").find("connect S1\n"), std::string::npos);
}

// In a zone west of UTC (UTC - 5 hours) the historian's UTC times are local times in the window: the
// read-out table's, the labels' of a page and of a replay (the replayed time, not the wall clock's), and
// the replay ends at the range's end.
TEST_F(HistoricalTrendDataTest, TheHistorianTimesAreLocalTimesInAZoneOtherThanUtc) {
  env_.clock.setTimeZone(platform::fixedOffsetZone(-300));
  Make("playback", {"LEVEL"}, 20);
  Entry().samplesPerLabel = 1;  // a label a sample; the newest is label 5
  // 15:00:00 UTC is 10:00:00 local; the wall clock stands at 07:00 local.
  const int64_t t0 = testing_support::UtcSeconds(2016, 12, 19, 15);
  UseFakeHistorian("tag LEVEL 0 2" + Sample(t0, 10) + Sample(t0 + 1, 20) + Sample(t0 + 2, 30) + "\n");
  CHistoricalTrendWnd& w = Open(40, 300);
  dialogs_.from = 10 * 3600;
  dialogs_.to = 10 * 3600 + 2;

  ASSERT_TRUE(w.QueryRange(4)) << w.Error();
  ASSERT_EQ(Entry().count, 3);
  EXPECT_EQ(Pen(0).sampleTimes[0], t0 - 5 * 3600) << "local seconds";
  EXPECT_EQ(Entry().labels[5], u"10:00:02");
  w.RedrawPlot();
  EXPECT_EQ(w.Readout().Text(0, 2), u"10:00:02");
  EXPECT_EQ(w.Readout().Text(0, 3), u"30.000000");

  Press(w.PlaybackButton());
  ASSERT_EQ(w.State(), 2) << w.Error();
  for (int k = 0; k < 3; ++k) {
    Period();
    ASSERT_EQ(Entry().count, k + 1) << "one sample per period up to the range's end";
    EXPECT_EQ(Entry().labels[5], platform::fromUtf8("10:00:0" + std::to_string(k)));
  }
  w.RedrawPlot();
  EXPECT_EQ(w.Readout().Text(0, 2), u"10:00:02");
  Period(2);
  EXPECT_EQ(Entry().count, 3);
  EXPECT_TRUE(w.EndFlag(1));
}

}  // namespace
}  // namespace hmi
