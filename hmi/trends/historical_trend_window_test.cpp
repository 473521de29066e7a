// The historical trend window over an entry of a real historical store, with a main window that attaches
// it as the real one does and a data side that the tests script: the playback bar's geometry and
// pictures, the button states through a replay, the cursor, the read-out table, the context menu and its
// rights, the display options, the pen rules, a cancelled query, and the state kept for a window made
// again.
#include "hmi/trends/historical_trend_window.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <limits>

#include "hmi/base/gui_thread.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/datalog/log_settings.h"
#include "hmi/expressions/expr_testing.h"
#include "hmi/objects/text_object.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/trends/historical_trend_testing.h"
#include "hmi/trends/trend_data_store.h"
#include "hmi/trends/trend_testing.h"
#include "hmi/trends/trend_timers.h"
#include "hmi/trends/trend_window_factory.h"
#include "hmi/users/user_list.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/menu.h"
#include "platform/gdi/device_context.h"
#include "platform/resource/resource.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/calendar.h"

namespace hmi {
namespace {

namespace fs = std::filesystem;

using historical_testing::MainStore;
using historical_testing::Press;

// The data side as the tests script it: every call is counted; LoadNewestData and RetrieveHistorian fill a
// page of `page` samples (values 10, 11, ...; times from `firstTime` a second apart) when they succeed.
struct Script {
  std::map<std::string, int> calls;
  int32_t newest = 0, restore = 0, prepare = 0, position = 0, retrieve = 0, page = 0;
  bool replay = true;
  int32_t samples = 10;
  int64_t firstTime = 0;
  std::vector<std::u16string> retrievedNames;
  // Pens whose ring the data side leaves as it found it (no samples read for them).
  std::set<size_t> unwritten;
  // What each pen's values lie above the one before it (0: all pens alike).
  int32_t penStep = 0;
};
Script& S() {
  static Script script;
  return script;
}

class ScriptedData : public IHistoricalTrendData {
 public:
  static void Fill(CHistoricalTrendWnd& w) {
    HistoricalTrendDataEntry& e = w.HistoricalEntry();
    e.count = std::min(S().samples, e.bufferSize);
    e.writeIndex = e.count % e.bufferSize;
    e.oldestIndex = 0;
    for (size_t p = 0; p < e.pens.size(); ++p) {
      auto& pen = e.pens[p];
      if (!pen->HasSamples() || S().unwritten.count(p) != 0) continue;
      auto& times = static_cast<HistoricalTrendDataPen&>(*pen).sampleTimes;
      for (int32_t k = 0; k < e.count; ++k) {
        pen->samples[size_t(k)] = 10 + k + S().penStep * int32_t(p);
        times[size_t(k)] = static_cast<int32_t>(S().firstTime + k);
      }
    }
    w.RetrievedNames() = S().retrievedNames;
  }
  int32_t LoadNewestData(CHistoricalTrendWnd& w) override {
    ++S().calls["newest"];
    if (S().newest == 0) Fill(w);
    return S().newest;
  }
  int32_t RestorePlaybackState(CHistoricalTrendWnd& w) override {
    ++S().calls["restore"];
    return S().restore;
  }
  int32_t PrepareRange(CHistoricalTrendWnd&) override {
    ++S().calls["prepare"];
    return S().prepare;
  }
  int32_t RetrieveHistorian(CHistoricalTrendWnd& w) override {
    ++S().calls["retrieve"];
    if (S().retrieve == 0) Fill(w);
    return S().retrieve;
  }
  int32_t LoadDataLogPage(CHistoricalTrendWnd& w) override {
    ++S().calls["page"];
    if (S().page == 0) Fill(w);
    return S().page;
  }
  int32_t PositionDataLogPens(CHistoricalTrendWnd&) override {
    ++S().calls["position"];
    return S().position;
  }
  bool ReplayStep(CHistoricalTrendWnd& w) override {
    ++S().calls["step"];
    HistoricalTrendDataEntry& e = w.HistoricalEntry();
    for (auto& pen : e.pens)
      if (pen->HasSamples()) pen->samples[size_t(e.writeIndex)] = 50;
    return S().replay;
  }
};

// The dialogs: the range dialog answers `rangeOk`; every dialog counts its openings.
struct Dialogs : ITrendDialogs {
  bool QueryHistoricalRange(platform::WindowId, HistoricalRangeQuery& query) override {
    ++ranges;
    asked = query;
    return rangeOk;
  }
  bool rangeOk = true;
  int ranges = 0;
  HistoricalRangeQuery asked;
};

// What the context menu showed: the greyed and checked ids; it chooses nothing.
struct MenuSeen {
  int tracked = 0;
  std::set<int> greyed, checked;
};

void Collect(const platform::Menu& menu, MenuSeen& seen) {
  for (const platform::MenuItem& item : menu.items) {
    if (item.flags & platform::kMenuItemGrayed) seen.greyed.insert(item.id);
    if (item.flags & platform::kMenuItemChecked) seen.checked.insert(item.id);
    if (item.popup) Collect(*item.popup, seen);
  }
}

class HistoricalTrendWindowTest : public ::testing::Test {
 protected:
  HistoricalTrendWindowTest() {
    SetGuiThread();
    database_ = expr_testing::MakeTagTable({{u"Level", 0.0}, {u"Flow", 0.0}, {u"Unlogged", 0.0}});
    database_->FindTag(u"Level")->SetLogIndex(0);
    database_->FindTag(u"Flow")->SetLogIndex(1);
    fs::create_directories(panel_.root() / "Project");
    ReadProjectFolder(u"\\Project");
    // A triggered entry of 20 samples, range 0..100, a label every 5 samples; pens: a logged tag, an
    // expression of two tags, a tag that is not logged.
    std::ofstream(panel_.root() / "Project" / "GlobalHistoricalTrendData.txt", std::ios::binary)
        << "300 1 \"Main@HIST1\" 1 20 1000 0 5 2 0 100 3 \"Level\" 0 \"Level + Flow\" 0 \"Unlogged\" 0 1 ";
    store_ = std::make_unique<CHistoricalTrendDataStore>(database_.get());
    store_->LoadStore(env_.window);
    MainStore() = store_.get();
    S() = {};
    historical_testing::Install([](CHistoricalTrendWnd&) { return std::make_unique<ScriptedData>(); }, &dialogs_);
    Destination(kLogDestinationLocal);
    UserList::Load();
    UserList::ReplaceAll({UserRecord(u"Operator", u"", 1, 0, 1, 1, 1, 0), UserRecord(u"Guest", u"", 1, 0, 0, 0, 0, 0)});
    SetCurrentUserName(u"Operator");
    previousResponder_ = platform::setMenuResponder([this](const platform::Menu& menu) {
      ++menu_.tracked;
      Collect(menu, menu_);
      return 0;
    });
    main_ = historical_testing::MakeMainWindow();
  }
  ~HistoricalTrendWindowTest() override {
    platform::setMenuResponder(previousResponder_);
    platform::destroyWindow(main_);
    store_.reset();
    historical_testing::Uninstall();
    UserList::Free();
  }

  static void Destination(int16_t destination) {
    LogSettings settings;
    settings.destination = destination;
    SetLogSettingsForTests(settings);
  }

  // The entry as no window has used it.
  void ForgetWindows() {
    Entry().dataSource = -1;
    Entry().playback = {};
    Entry().playbackOptions = 3;
  }

  // A window over an object of `width` x `height` at (20, 10): no value labels or titles and a time grid
  // of 10 pixels, so that the plot is the object less about 10 pixels on each side (270 pixels wide for
  // 291).
  std::unique_ptr<CHistoricalTrendWnd> Open(int32_t width = 291, int32_t height = 200) {
    auto copy = historical_testing::MakeTrendObject(u"Hist1", 20, 10, width, height, 5, 2, 2);
    return std::make_unique<CHistoricalTrendWnd>(main_, main_, u"Main", std::move(copy), store_.get());
  }

  HistoricalTrendDataEntry& Entry() { return static_cast<HistoricalTrendDataEntry&>(*store_->Entries()[0]); }

  static void Command(CHistoricalTrendWnd& w, uint32_t id) { w.SendMessage(platform::kMsgCommand, id, 0); }
  static platform::LParam At(int32_t x, int32_t y) { return platform::LParam((x & 0xFFFF) | ((y & 0xFFFF) << 16)); }

  qztest::TempPanel panel_;
  trend_testing::TrendTestEnvironment env_;
  std::unique_ptr<CTagDatabase> database_;
  std::unique_ptr<CHistoricalTrendDataStore> store_;
  Dialogs dialogs_;
  MenuSeen menu_;
  platform::MenuResponder previousResponder_;
  platform::WindowId main_ = platform::kNoWindow;
};

TEST_F(HistoricalTrendWindowTest, TheBarsPicturesSpacingAndHeightFollowTheScreenAndTheObject) {
  struct Case {
    int32_t screenWidth, width, height;
    bool large;
    int32_t spacing, barHeight;
  } cases[] = {
      {320, 291, 200, false, 40, 60},
      {350, 291, 200, false, 40, 60},
      {351, 291, 200, true, 40, 60},
      {800, 411, 300, true, 60, 90},
  };
  const platform::ResourceModulePtr library = platform::loadResourceModule(kTextLibraryName);
  ASSERT_NE(library, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "screen " << c.screenWidth << ", object " << c.width << "x" << c.height);
    SetHistoricalTrendScreenWidth(c.screenWidth);
    ForgetWindows();
    auto w = Open(c.width, c.height);
    ASSERT_TRUE(w->IsWindow());
    EXPECT_EQ(w->LargeScreen(), c.large);
    // The plot: the object less its insets, cut to whole time-grid steps of 10 pixels.
    ASSERT_EQ(w->PlotRect().right - w->PlotRect().left, 30 + 6 * c.spacing);
    EXPECT_EQ(w->ButtonSpacing(), c.spacing);
    EXPECT_EQ(w->BarHeight(), c.barHeight);
    const CTrendBitmapButton* buttons[] = {&w->StepBackButton(), &w->CursorButton(),  &w->PlayPauseButton(),
                                           &w->PlaybackButton(), &w->RewindButton(), &w->StepForwardButton()};
    const int32_t large[] = {401, 411, 407, 405, 409, 402};
    const int32_t small[] = {203, 112, 209, 207, 210, 204};
    const int32_t largeDisabled[] = {403, 0, 406, 412, 410, 404};
    const int32_t smallDisabled[] = {205, 0, 212, 114, 211, 206};
    for (int k = 0; k < 6; ++k) {
      SCOPED_TRACE(k);
      ASSERT_TRUE(buttons[k]->Exists());
      EXPECT_EQ(buttons[k]->UpPicture(), c.large ? large[k] : small[k]);
      EXPECT_EQ(buttons[k]->DisabledPicture(), c.large ? largeDisabled[k] : smallDisabled[k]);
      const platform::Rect r = platform::windowRect(buttons[k]->GetSafeHwnd());
      const platform::Point origin = platform::clientToScreen(w->GetSafeHwnd(), {0, 0});
      EXPECT_EQ(r.left - origin.x, w->PlotRect().left + k * c.spacing);
      EXPECT_EQ(r.top - origin.y, w->BarTop());
      const platform::BitmapPtr picture = library->bitmap(platform::ResourceId(buttons[k]->UpPicture()));
      ASSERT_NE(picture, nullptr);
      EXPECT_EQ(r.right - r.left, picture->width());
      EXPECT_EQ(r.bottom - r.top, picture->height());
    }
    // The table lies under the buttons, from the plot's left to its right.
    const platform::Rect table = platform::windowRect(w->Readout().Handle());
    EXPECT_EQ(table.right - table.left, w->PlotRect().right - w->PlotRect().left);
    EXPECT_EQ(table.top - platform::clientToScreen(w->GetSafeHwnd(), {0, 0}).y, w->BarTop() + (c.large ? 51 : 25));
  }
}

TEST_F(HistoricalTrendWindowTest, TheButtonsFollowTheStatesBeforeDuringAndAfterAReplay) {
  auto w = Open();
  struct Stage {
    const char* what;
    std::function<void()> act;
    int32_t state;
    bool play, playback, rewind;  // enabled
    int32_t playPicture;          // large set
  } stages[] = {
      {"loaded on the first display", [] {}, 1, false, true, false, 407},
      {"replaying", [&] { Press(w->PlaybackButton()); }, 2, true, false, false, 408},
      {"paused", [&] { Press(w->PlayPauseButton()); }, 2, true, true, true, 407},
      {"resumed", [&] { Press(w->PlayPauseButton()); }, 2, true, false, false, 408},
      {"at the end of the data",
       [&] {
         S().replay = false;
         store_->SampleEntry(Entry());
       },
       2, false, true, true, 406},
      {"rewound", [&] { Press(w->RewindButton()); }, 2, true, false, false, 408},
      {"at the end again",
       [&] {
         S().replay = false;
         store_->SampleEntry(Entry());
       },
       2, false, true, true, 406},
  };
  EXPECT_FALSE(w->StepBackButton().IsEnabled() && w->State() == 0);
  for (const Stage& s : stages) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(w->State(), s.state);
    EXPECT_EQ(w->PlayPauseButton().IsEnabled(), s.play);
    EXPECT_EQ(w->PlaybackButton().IsEnabled(), s.playback);
    EXPECT_EQ(w->RewindButton().IsEnabled(), s.rewind);
    EXPECT_EQ(w->PlayPauseButton().UpPicture(), s.playPicture);
    EXPECT_FALSE(w->StepBackButton().IsEnabled() && w->State() == 2) << "no stepping while replaying";
    EXPECT_TRUE(w->CursorButton().IsEnabled());
  }
  EXPECT_EQ(S().calls["position"], 2) << "the replay and the rewind put the pens at the range's start";
  EXPECT_EQ(Entry().playback.playbackEndReached, 0) << "cleared by the rewind";
  EXPECT_EQ(Entry().playback.rewindEndReached, 1);
  EXPECT_EQ(Entry().playback.loaded, 2);
  // A replay advances the ring only while it runs.
  EXPECT_EQ(S().calls["step"], 2);
}

TEST_F(HistoricalTrendWindowTest, AReplayThatCannotStartShowsItsErrorAndKeepsTheState) {
  auto w = Open();
  ASSERT_EQ(w->State(), 1);
  S().position = kHistErrorReadFailed;
  Press(w->PlaybackButton());
  EXPECT_EQ(w->State(), 1);
  EXPECT_EQ(w->Error(), kHistErrorReadFailed);
  EXPECT_EQ(w->Readout().Text(0, 0), CStringTable::Get(40013));
  EXPECT_FALSE(w->PlaybackButton().playbackPushed);
  EXPECT_TRUE(w->PlaybackButton().IsEnabled());
  EXPECT_FALSE(w->PlayPauseButton().IsEnabled());
  // The menu of a window that does not replay: only the period is greyed.
  w->SendMessage(platform::kMsgContextMenu, 0, At(100, 100));
  EXPECT_EQ(menu_.greyed, (std::set<int>{127}));
}

// The step buttons of a loaded range, from the paging terms, on every redraw.
TEST_F(HistoricalTrendWindowTest, TheStepButtonsFollowThePagingOfTheLoadedRange) {
  auto w = Open();
  ASSERT_EQ(w->State(), 1);
  struct Case {
    const char* what;
    bool earlier, later;
    int32_t back, forward;
    int64_t start, current, end;
    int32_t slot;
    bool today;
    int32_t count;  // samples in the ring of 20
    bool stepBack, stepForward;
  } cases[] = {
      {"no earlier data, nothing stepped", false, true, 0, 0, 100, 100, 200, 10, true, 10, false, false},
      {"at the start, a full ring", false, true, 0, 0, 100, 100, 200, 10, true, 20, false, true},
      {"earlier data possible", true, true, 0, 0, 100, 100, 200, 10, true, 10, true, false},
      {"stepped back once", false, true, 1, 1, 100, 150, 200, 10, true, 10, true, true},
      {"no later data, a full ring", false, false, 0, 0, 100, 150, 200, 10, true, 20, false, true},
      {"no later data, the day's last slot of another day", false, false, 0, 0, 100, 150, 200, 47, false, 10, false,
       true},
      {"no later data, the last slot of today", false, false, 0, 0, 100, 150, 200, 47, true, 10, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HistoricalPaging& p = w->Paging();
    p.earlierPossible = c.earlier;
    p.laterPossible = c.later;
    p.backPage = c.back;
    p.forwardPage = c.forward;
    p.start = c.start;
    p.current = c.current;
    p.end = c.end;
    p.slot = c.slot;
    p.isToday = c.today;
    Entry().count = c.count;
    w->RedrawPlot();
    EXPECT_EQ(w->StepBackButton().IsEnabled(), c.stepBack);
    EXPECT_EQ(w->StepForwardButton().IsEnabled(), c.stepForward);
  }
}

TEST_F(HistoricalTrendWindowTest, TheCursorStaysThreePixelsFromTheRightEdgeAndIsParkedThereWhenHidden) {
  auto w = Open();
  const platform::Rect plot = w->PlotRect();
  const CTrendPlaybackButton& cursor = w->CursorButton();
  EXPECT_FALSE(cursor.cursorShown);
  EXPECT_EQ(cursor.rect.left, plot.right - 3);
  Press(cursor);
  ASSERT_TRUE(cursor.cursorShown);
  const struct {
    int32_t x;
    int32_t left;  // where the bar is afterwards
  } moves[] = {{plot.left + 40, plot.left + 40}, {plot.right - 2, plot.left + 40}, {plot.right, plot.left + 40},
               {plot.right - 3, plot.right - 3}, {plot.left - 1, plot.right - 3}, {plot.left, plot.left}};
  for (const auto& m : moves) {
    w->SendMessage(platform::kMsgMouseMove, platform::kMouseLeft, At(m.x, plot.top + 5));
    EXPECT_EQ(cursor.rect.left, m.left) << m.x;
    EXPECT_EQ(cursor.rect.right, m.left + 3) << m.x;
    EXPECT_LE(cursor.rect.right, plot.right);
    EXPECT_EQ(Entry().playback.cursorLeft, m.left) << "saved";
  }
  w->SendMessage(platform::kMsgMouseMove, 0, At(plot.left + 80, plot.top + 5));
  EXPECT_EQ(cursor.rect.left, plot.left) << "without the button down the bar stays";
  Press(cursor);
  EXPECT_FALSE(cursor.cursorShown);
  EXPECT_EQ(cursor.rect.left, plot.right - 3);
  EXPECT_EQ(cursor.rect.right, plot.right);
  EXPECT_EQ(Entry().playback.cursorShown, 0);
}

TEST_F(HistoricalTrendWindowTest, TheTableShowsTheSampleAtTheCursorAndDashesPastTheShownSamples) {
  // UTC + 1 hour: the standard bias is -60 minutes.
  env_.clock.setTimeZone(platform::fixedOffsetZone(60));
  // 10:20:30 local on a day of 2022.
  const int64_t day = int64_t(19000) * 86400;
  const int64_t local = day + 10 * 3600 + 20 * 60 + 30;
  struct Case {
    int32_t source;
    int64_t stored;  // the first sample's time
    const char16_t* first;  // the time shown for the newest sample (the 10th)
  } cases[] = {
      // Data log: stored = local + 18000; shown at stored + 60 x bias - 18000, i.e. UTC, shown local.
      {3, local + 18000, u"10:20:39"},
      // Historian: local seconds (the retrieval converts the historian's UTC times).
      {4, local, u"10:20:39"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Destination(c.source == 3 ? kLogDestinationLocal : kLogDestinationCollector);
    S().firstTime = c.stored;
    S().retrievedNames = {u"Level"};
    ForgetWindows();
    auto w = Open();
    ASSERT_EQ(w->DataSource(), c.source);
    ASSERT_EQ(w->State(), 1);
    ASSERT_EQ(w->ShownSamples(), 10);
    const CTrendReadoutList& table = w->Readout();
    ASSERT_EQ(table.RowCount(), 1) << "only the pen of one logged tag";
    EXPECT_EQ(table.Text(0, 0), u"Level");
    w->RedrawPlot();
    EXPECT_EQ(table.Text(0, 2), c.first);
    EXPECT_EQ(table.Text(0, 3), u"19.000000");
    EXPECT_EQ(table.Text(0, 1), FormatShortDate(2022, 1, 8));
    // The cursor: index 9 is the oldest shown sample, 10 and more lie past them; the sample at index 5 is
    // a gap, which is no sample either.
    w->HistoricalEntry().pens[0]->samples[4] = std::numeric_limits<double>::quiet_NaN();
    Press(w->CursorButton());
    const platform::Rect plot = w->PlotRect();
    const struct {
      int32_t index;
      const char16_t *time, *value;
    } at[] = {{9, u"10:20:30", u"10.000000"}, {10, u"--", u"--"}, {30, u"--", u"--"}, {5, u"--", u"--"},
              {4, u"10:20:35", u"15.000000"}, {0, c.first, u"19.000000"}};
    for (const auto& a : at) {
      w->SendMessage(platform::kMsgMouseMove, platform::kMouseLeft, At(plot.right - 3 - 5 * a.index, plot.top + 5));
      ASSERT_EQ(w->CursorIndex(), a.index);
      w->RedrawPlot();
      EXPECT_EQ(table.Text(0, 2), a.time) << a.index;
      EXPECT_EQ(table.Text(0, 3), a.value) << a.index;
    }
  }
}

TEST_F(HistoricalTrendWindowTest, OnlyPensOfOneLoggedTagAreDrawnFromTheDataLog) {
  auto w = Open();
  ASSERT_EQ(w->DataSource(), 3);
  EXPECT_TRUE(w->IsPenDrawn(0));
  EXPECT_FALSE(w->IsPenDrawn(1)) << "an expression of two tags";
  EXPECT_FALSE(w->IsPenDrawn(2)) << "a tag that is not logged";
  ASSERT_EQ(w->ShownSamples(), 10);
  EXPECT_EQ(w->PixelBuffer(0)[9], w->ValueToPixel(19));
  EXPECT_EQ(w->PixelBuffer(2)[9], kTrendGapPixel) << "no pixels for a pen that is not drawn";
  // The curve of the drawn pen is in the bitmap, in its colour.
  w->RedrawPlot();
  const platform::Rect plot = w->PlotRect();
  const platform::Bitmap& b = *w->Bitmap()->bitmap();
  EXPECT_EQ(b.pixel(plot.right - 1 - 5 * 3, plot.bottom - w->PixelBuffer(0)[6]), platform::rgb(255, 0, 0));
}

// The pen rules on every data source, each pen in a colour of its own: a pen of two tags is never drawn; a
// tag that is not logged is not drawn from the data log, the current one (1) included, and is drawn from
// the historian when it was retrieved; a pen whose ring holds no samples draws nothing, also where its
// rule lets it draw (no line along the value 0).
TEST_F(HistoricalTrendWindowTest, ThePenRulesHoldOnEverySourceAndAPenWithoutSamplesDrawsNothing) {
  const platform::ColorRef colours[] = {platform::rgb(255, 0, 0), platform::rgb(0, 255, 0), platform::rgb(0, 0, 255)};
  struct Case {
    const char* what;
    int32_t first;  // the source of the first display (3 or 4)
    bool current;   // then the current data log (40003)
    std::vector<std::u16string> retrieved;
    std::set<size_t> unwritten;
    std::array<bool, 3> drawn, ink;  // Level, Level + Flow, Unlogged
  } cases[] = {
      {"data log", 3, false, {}, {}, {true, false, false}, {true, false, false}},
      {"current data log, the unlogged tag's ring empty", 3, true, {}, {2}, {true, false, false}, {true, false, false}},
      {"current data log, a ring in every pen", 3, true, {}, {}, {true, false, false}, {true, false, false}},
      {"historian", 4, false, {u"Level", u"Level + Flow", u"Unlogged"}, {}, {true, false, true}, {true, false, true}},
      {"historian, Unlogged retrieved without samples", 4, false, {u"Level", u"Unlogged"}, {2}, {true, false, true},
       {true, false, false}},
      {"historian, Level alone retrieved", 4, false, {u"Level"}, {}, {true, false, false}, {true, false, false}},
      {"current data log after the historian, which had nothing of Level", 4, true, {u"Unlogged"}, {0},
       {true, false, false}, {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case on an entry whose rings no window has filled.
    store_ = std::make_unique<CHistoricalTrendDataStore>(database_.get());
    store_->LoadStore(env_.window);
    MainStore() = store_.get();
    S() = {};
    S().retrievedNames = c.retrieved;
    S().unwritten = c.unwritten;
    S().penStep = 30;
    Destination(c.first == 4 ? kLogDestinationCollector : kLogDestinationLocal);
    auto copy = historical_testing::MakeTrendObject(u"Hist1", 20, 10, 291, 200, 5, 2, 2);
    for (size_t p = 0; p < 3; ++p)
      copy->Settings().pens[p].pen = platform::Pen::create(platform::PenStyle::Solid, 1, colours[p]);
    auto w = std::make_unique<CHistoricalTrendWnd>(main_, main_, u"Main", std::move(copy), store_.get());
    ASSERT_EQ(w->DataSource(), c.first);
    if (c.current) Command(*w, 40003);
    ASSERT_EQ(w->DataSource(), c.current ? 1 : c.first);
    ASSERT_EQ(w->ShownSamples(), 10);
    w->RedrawPlot();
    const platform::Rect plot = w->PlotRect();
    const platform::Bitmap& b = *w->Bitmap()->bitmap();
    for (size_t p = 0; p < 3; ++p) {
      EXPECT_EQ(w->IsPenDrawn(p), c.drawn[p]) << "pen " << p;
      int ink = 0;
      for (int32_t y = plot.top; y <= plot.bottom; ++y)
        for (int32_t x = plot.left; x < plot.right; ++x) ink += b.pixel(x, y) == colours[p] ? 1 : 0;
      EXPECT_EQ(ink > 0, c.ink[p]) << "pen " << p << ": " << ink << " pixels of its colour";
    }
  }
}

TEST_F(HistoricalTrendWindowTest, TheContextMenuFollowsTheDestinationTheStateAndTheRights) {
  struct Case {
    const char* what;
    int16_t destination;
    const char16_t* user;
    int32_t source;
    std::set<int> greyed;
    int32_t newest = 0;  // what the first display's load answers
  } cases[] = {
      {"local files", kLogDestinationLocal, u"Operator", 3, {127}},
      {"the collector too", kLogDestinationCollector, u"Operator", 4, {127, 40006, 40011}},
      {"the collector, its historian not reached", kLogDestinationCollector, u"Operator", 4, {127, 40006, 40011},
       kHistErrorNoLibrary},
      {"no configure right", kLogDestinationLocal, u"Guest", 3, {127, 134}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Destination(c.destination);
    SetCurrentUserName(c.user);
    ForgetWindows();
    S().newest = c.newest;
    auto w = Open();
    S().newest = 0;
    EXPECT_EQ(w->DataSource(), c.source);
    EXPECT_EQ(w->State(), 1) << "the range taken, also when it could not be loaded";
    menu_ = {};
    w->SendMessage(platform::kMsgContextMenu, 0, At(100, 100));
    ASSERT_EQ(menu_.tracked, 1);
    EXPECT_EQ(menu_.greyed, c.greyed);
    EXPECT_EQ(menu_.checked, (std::set<int>{40033, 40034}));
  }
  // While replaying, the ranges are greyed; while rewinding, the pens too.
  Destination(kLogDestinationLocal);
  SetCurrentUserName(u"Operator");
  ForgetWindows();
  auto w = Open();
  Press(w->PlaybackButton());
  ASSERT_EQ(w->State(), 2);
  menu_ = {};
  w->SendMessage(platform::kMsgContextMenu, 0, At(100, 100));
  EXPECT_EQ(menu_.greyed, (std::set<int>{40006, 40007}));
}

TEST_F(HistoricalTrendWindowTest, ATapWhileTheCursorIsHiddenOpensTheMenuOnlyWithTheTrendRight) {
  auto w = Open();
  const platform::Rect plot = w->PlotRect();
  const platform::LParam inside = At(plot.left + 20, plot.top + 20);
  struct Case {
    const char16_t* user;
    platform::LParam at;
    int tracked;
  } cases[] = {{u"Operator", inside, 1}, {u"Guest", inside, 0}, {u"Operator", At(plot.left - 5, plot.top), 0}};
  for (const Case& c : cases) {
    SetCurrentUserName(c.user);
    menu_ = {};
    w->SendMessage(platform::kMsgLButtonDown, platform::kMouseLeft, c.at);
    EXPECT_EQ(menu_.tracked, c.tracked) << platform::toUtf8(c.user);
  }
  // With the cursor shown a tap moves it instead.
  SetCurrentUserName(u"Operator");
  Press(w->CursorButton());
  menu_ = {};
  w->SendMessage(platform::kMsgLButtonDown, platform::kMouseLeft, inside);
  EXPECT_EQ(menu_.tracked, 0);
  EXPECT_EQ(w->CursorButton().rect.left, plot.left + 20);
}

TEST_F(HistoricalTrendWindowTest, TheBarOptionHidesTheSevenControlsAndGivesThePlotItsRowsBack) {
  auto w = Open();
  const int32_t bottom = w->PlotRect().bottom;
  const CTrendBitmapButton* buttons[] = {&w->StepBackButton(), &w->CursorButton(),  &w->PlayPauseButton(),
                                         &w->PlaybackButton(), &w->RewindButton(), &w->StepForwardButton()};
  auto visible = [&] {
    int n = platform::isWindowVisible(w->Readout().Handle()) ? 1 : 0;
    for (const auto* b : buttons) n += platform::isWindowVisible(b->GetSafeHwnd()) ? 1 : 0;
    return n;
  };
  ASSERT_EQ(visible(), 7);
  Command(*w, 40034);
  EXPECT_FALSE(w->BarShown());
  EXPECT_EQ(visible(), 0);
  EXPECT_GT(w->PlotRect().bottom, bottom + 40) << "the plot takes the bar's rows";
  EXPECT_EQ(Entry().playbackOptions & 1u, 0u);
  EXPECT_EQ(Entry().playbackOptions & 2u, 2u);
  EXPECT_EQ(w->ShownSamples(), 10) << "the loaded page stays";
  Command(*w, 40034);
  EXPECT_EQ(visible(), 7);
  EXPECT_EQ(w->PlotRect().bottom, bottom);
  EXPECT_EQ(Entry().playbackOptions, 3u);
  // The time labels' option: the plot grows by the label row.
  Command(*w, 40033);
  EXPECT_EQ(w->Trend().Settings().timeLabelPosition, 0);
  EXPECT_GT(w->PlotRect().bottom, bottom);
  EXPECT_EQ(Entry().playbackOptions, 1u);
}

TEST_F(HistoricalTrendWindowTest, ACancelledQueryLeavesSourceStateAndDisplayAsTheyWere) {
  auto w = Open();
  ASSERT_EQ(w->State(), 1);
  dialogs_.rangeOk = false;
  for (uint32_t command : {40006u, 40007u}) {
    Command(*w, command);
    EXPECT_EQ(w->DataSource(), 3);
    EXPECT_EQ(w->State(), 1);
    EXPECT_EQ(w->ShownSamples(), 10);
    EXPECT_EQ(w->Error(), kHistErrorCancelled);
    EXPECT_EQ(w->Readout().Text(0, 0), u"Level") << "no error in the table";
  }
  EXPECT_EQ(dialogs_.ranges, 2);
  EXPECT_EQ(dialogs_.asked.dataSource, 4);
  EXPECT_EQ(S().calls["prepare"], 0);
  EXPECT_TRUE(trend_testing::ShownBoxes().empty());
  // A query that is answered loads the range: the historian's, through the retrieval.
  dialogs_.rangeOk = true;
  S().retrievedNames = {u"Level", u"Flow"};
  Command(*w, 40007);
  EXPECT_EQ(w->DataSource(), 4);
  EXPECT_EQ(w->State(), 1);
  EXPECT_EQ(S().calls["retrieve"], 1);
  EXPECT_EQ(Entry().dataSource, 4);
  EXPECT_TRUE(w->IsPenDrawn(0));
  EXPECT_FALSE(w->IsPenDrawn(1));
}

TEST_F(HistoricalTrendWindowTest, ErrorsAreShownInTheTableWithTheirTexts) {
  auto w = Open();
  for (int32_t error = 2; error <= 15; ++error) {
    SCOPED_TRACE(error);
    w->ShowError(error);
    EXPECT_EQ(w->ShownSamples(), 0);
    EXPECT_EQ(Entry().count, 0);
    ASSERT_EQ(w->Readout().ColumnCount(), 1);
    EXPECT_EQ(w->Readout().ColumnWidth(0), w->PlotRect().right - w->PlotRect().left);
    EXPECT_EQ(w->Readout().Text(0, 0), CStringTable::Get(HistoricalErrorText(error)));
    EXPECT_FALSE(w->Readout().Text(0, 0).empty());
    EXPECT_FALSE(w->PlayPauseButton().IsEnabled());
  }
  EXPECT_EQ(HistoricalErrorText(2), 40008u);
  EXPECT_EQ(HistoricalErrorText(12), 40018u);
  EXPECT_EQ(HistoricalErrorText(13), 40030u);
  EXPECT_EQ(HistoricalErrorText(15), 40032u);
  EXPECT_EQ(HistoricalErrorText(1), 0u);
  // Without a data side every load fails: the first display shows "no data-log reader".
  SetHistoricalTrendDataMaker(nullptr);
  w.reset();
  ForgetWindows();
  auto bare = Open();
  EXPECT_EQ(bare->Error(), kHistErrorNoReader);
  EXPECT_EQ(bare->Readout().Text(0, 0), CStringTable::Get(40008));
}

TEST_F(HistoricalTrendWindowTest, AWindowMadeAgainTakesTheStateTheButtonsTheCursorAndTheOptions) {
  {
    auto w = Open();
    Command(*w, 40033);  // the time labels off
    Press(w->CursorButton());
    const platform::Rect plot = w->PlotRect();
    w->SendMessage(platform::kMsgMouseMove, platform::kMouseLeft, At(plot.left + 33, plot.top + 5));
    Press(w->PlaybackButton());
    Press(w->PlayPauseButton());  // paused
    ASSERT_TRUE(w->PlayPauseButton().paused);
  }
  EXPECT_EQ(Entry().dataSource, 3);
  EXPECT_EQ(Entry().playback.loaded, 2);
  EXPECT_EQ(Entry().window, nullptr) << "unregistered";
  auto again = Open();
  EXPECT_EQ(S().calls["restore"], 1);
  EXPECT_EQ(S().calls["newest"], 1) << "the newest data only on the first display";
  EXPECT_EQ(again->State(), 2);
  EXPECT_EQ(again->DataSource(), 3);
  EXPECT_FALSE(again->TimeLabelsShown());
  EXPECT_TRUE(again->BarShown());
  EXPECT_TRUE(again->CursorButton().cursorShown);
  EXPECT_EQ(again->CursorButton().rect.left, again->PlotRect().left + 33);
  EXPECT_TRUE(again->PlayPauseButton().paused);
  EXPECT_TRUE(again->PlayPauseButton().IsEnabled());
  EXPECT_EQ(again->PlayPauseButton().UpPicture(), 407);
  EXPECT_TRUE(again->PlaybackButton().IsEnabled());
  EXPECT_TRUE(again->RewindButton().IsEnabled());
  EXPECT_FALSE(again->StepBackButton().IsEnabled());
  EXPECT_EQ(Entry().window, static_cast<ITrendWindowLink*>(again.get()));
}

TEST_F(HistoricalTrendWindowTest, TheFactoryMakesAHistoricalWindowOverACopy) {
  CHistoricalTrendObject object(0, 0, 300, 200);
  object.Settings().window.name = u"Hist1";
  CTrendWindowFactory factory([] { return nullptr; });
  CHistoricalTrendDataStore* store = store_.get();
  factory.SetHistoricalStore([&store] { return store; });
  RuntimeWindowContext context;
  context.mainWindow = main_;
  context.parent = main_;
  context.panelName = u"Main";
  const RuntimeWindowPlacement place{15, 25, 300, 200, 0};
  auto made = factory.CreateHistoricalTrendWindow(context, object, place);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(object.Settings().window.x, 15);
  EXPECT_EQ(Entry().window != nullptr, true);
  CTrendObject realTime(0, 0, 10, 10);
  EXPECT_EQ(factory.CreateHistoricalTrendWindow(context, realTime, place), nullptr);
  made.reset();
  store = nullptr;
  EXPECT_EQ(factory.CreateHistoricalTrendWindow(context, object, place), nullptr);
  factory.NotifyPanelPrint(true);
  EXPECT_TRUE(IsHistoricalTrendPrinting());
  factory.NotifyPanelPrint(false);
  EXPECT_FALSE(IsHistoricalTrendPrinting());
}

}  // namespace
}  // namespace hmi
