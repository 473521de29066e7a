// The real-time trend window over a store entry of a real store: its key and registration with the main
// window, the pixels of the samples as they arrive and when the range changes, the points of the curve,
// the commands by name (range texts, pause and continue), the clear, the period and the pen dialog.
#include "hmi/trends/trend_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "hmi/base/gui_thread.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/string_table.h"
#include "hmi/dialogs/entry_testing.h"
#include "hmi/expressions/expr_testing.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/trends/trend_data_store.h"
#include "hmi/trends/trend_range_dialog.h"
#include "hmi/trends/trend_testing.h"
#include "hmi/trends/trend_timers.h"
#include "hmi/trends/trend_window_factory.h"
#include "hmi/users/user_list.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/testing/test_support.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

namespace fs = std::filesystem;

// The main window as the trend windows see it: it records registrations and attaches the windows to the
// store entries, as the real one does.
struct MainWindowRecord {
  std::vector<std::pair<platform::WParam, ITrendWindowLink*>> registrations;
  CTrendDataStore* store = nullptr;
};
MainWindowRecord& Record() {
  static MainWindowRecord record;
  return record;
}

platform::LResult MainProc(platform::WindowId window, uint32_t message, platform::WParam w, platform::LParam l) {
  if (message == WMR_REGTREND) {
    auto* link = reinterpret_cast<ITrendWindowLink*>(l);
    Record().registrations.emplace_back(w, link);
    if (Record().store != nullptr) {
      if (w == 1)
        Record().store->AttachWindow(link->TrendKey(), link);
      else
        Record().store->DetachWindow(link->TrendKey());
    }
    return 0;
  }
  if (message == WMR_PRINTIDLE) return 1;  // the printing helpers are idle
  return platform::defWindowProc(window, message, w, l);
}

class TrendWindowTest : public ::testing::Test {
 protected:
  TrendWindowTest() {
    SetGuiThread();
    database_ = expr_testing::MakeTagTable({{u"Speed", 0.0}, {u"Level", 0.0}});
    fs::create_directories(panel_.root() / "Project");
    ReadProjectFolder(u"\\Project");
    CreateTrendTimers(TrendKind::kRealTime);
    // A triggered entry (one sample per pass) of 10 samples, range 0..100, one pen.
    std::ofstream(panel_.root() / "Project" / "GlobalTrendData.txt", std::ios::binary)
        << "302 1 \"Main@TREND1\" 1 10 1000 0 10 4 0 100 1 \"Speed\" 0 ";
    store_ = std::make_unique<CTrendDataStore>(database_.get());
    store_->LoadStore(env_.window);
    Record() = {};
    Record().store = store_.get();
    main_ = trend_testing::MakeTestWindow(u"TrendWindowTestMain", &MainProc,
                                          platform::kStylePopup | platform::kStyleVisible, 800, 600);
  }
  ~TrendWindowTest() override {
    platform::destroyWindow(main_);
    store_.reset();
    DeleteTrendTimers(TrendKind::kRealTime);
  }

  std::unique_ptr<CTrendWnd> Open(std::u16string name = u"Trend1", int32_t period = 1000) {
    auto copy = std::make_unique<CTrendObject>(40, 30, 440, 330);
    CTrendPens& s = copy->Settings();
    s.window.name = name;
    s.window.x = 40;
    s.window.y = 30;
    s.window.width = 400;
    s.window.height = 300;
    s.samplePeriod = period;
    s.pixelsPerSample = 5;
    s.timeDivisions = 4;
    s.pens[0].colour = 0x0000FF;
    s.pens[0].pen = platform::Pen::create(platform::PenStyle::Solid, 1, 0x0000FF);
    return std::make_unique<CTrendWnd>(main_, main_, u"Main", std::move(copy), store_.get());
  }

  void Sample(double value) {
    database_->FindTag(u"Speed")->SetValue(value);
    store_->SampleEntry(*store_->Entries()[0]);
  }

  qztest::TempPanel panel_;
  trend_testing::TrendTestEnvironment env_;
  std::unique_ptr<CTagDatabase> database_;
  std::unique_ptr<CTrendDataStore> store_;
  platform::WindowId main_ = platform::kNoWindow;
};

TEST_F(TrendWindowTest, TheWindowRegistersUnderItsKeyAndUnregistersWhenItGoes) {
  {
    auto window = Open();
    ASSERT_TRUE(window->IsWindow());
    EXPECT_EQ(window->TrendKey(), u"MAIN@TREND1");
    EXPECT_EQ(window->TrendName(), u"Trend1");
    ASSERT_EQ(Record().registrations.size(), 1u);
    EXPECT_EQ(Record().registrations[0].first, 1u);
    EXPECT_EQ(store_->Entries()[0]->window, window.get());
    EXPECT_EQ(platform::windowText(window->GetSafeHwnd()), u"Trend1");
  }
  ASSERT_EQ(Record().registrations.size(), 2u);
  EXPECT_EQ(Record().registrations[1].first, 0u);
  EXPECT_EQ(store_->Entries()[0]->window, nullptr);

  // No entry under the key: no window, no registration.
  auto stray = Open(u"Other");
  EXPECT_FALSE(stray->IsWindow());
  EXPECT_EQ(Record().registrations.size(), 2u);
}

// Command 134, the pen dialog, for a user with the configure right only. Pen 1, not in use in the settings,
// given another tag: the window compiles the new text (the old text's tokens go), gives the pen its
// buffers and starts the trend from an empty ring; the next sample is the new tag's value.
TEST_F(TrendWindowTest, ThePenDialogRestartsTheTrendWithTheNewText) {
  UserList::Load();
  UserList::ReplaceAll({UserRecord(u"Operator", u"", 1, 0, 1, 1, 1, 0), UserRecord(u"Guest", u"", 1, 0, 0, 0, 0, 0)});
  auto window = Open();
  for (int k = 0; k < 3; ++k) Sample(10);
  ASSERT_EQ(window->ShownSamples(), 3);
  database_->FindTag(u"Level")->SetValue(70);
  int opened = 0;
  entry_testing::EntryDialogDriver driver;
  driver.On(kTrendPenTemplate, kTrendPenText, [&](platform::WindowId) {
    ++opened;
    return entry_testing::Answer(platform::kIdOk, {{kTrendPenText, u"Level"}});
  });
  SetCurrentUserName(u"Guest");
  platform::sendMessage(window->GetSafeHwnd(), platform::kMsgCommand, 134, 0);
  EXPECT_EQ(opened, 0) << "no configure right, no dialog";
  EXPECT_EQ(window->ShownSamples(), 3);
  SetCurrentUserName(u"Operator");
  platform::sendMessage(window->GetSafeHwnd(), platform::kMsgCommand, 134, 0);
  EXPECT_EQ(opened, 1);
  const TrendDataEntry& entry = *store_->Entries()[0];
  EXPECT_EQ(entry.count, 0);
  EXPECT_EQ(window->ShownSamples(), 0);
  EXPECT_EQ(window->PixelBuffer(0).size(), 10u);
  EXPECT_EQ(window->Trend().Settings().pens[0].attribute, 1);
  EXPECT_EQ(std::u16string(entry.pens[0]->expression.GetText()), u"Level");
  Sample(10);
  ASSERT_EQ(entry.count, 1);
  EXPECT_EQ(entry.pens[0]->samples[0], 70.0) << "the pen samples its new tag";
  EXPECT_EQ(window->PixelBuffer(0)[0], TrendValueToPixel(70.0, 0, 100, window->PlotHeight()));
  SetCurrentUserName(u"");
  // The reset alone (the settings' text changed back) compiles the text anew too.
  window->SettingsPens()[0].expression.SetText(u"Speed");
  window->ResetPen(0);
  EXPECT_EQ(entry.count, 0);
  Sample(20);
  EXPECT_EQ(entry.pens[0]->samples[0], 20.0) << "the pen samples Speed again";
  // A text that does not compile leaves the pen without buffers.
  window->SettingsPens()[0].expression.SetText(u"Speed +");
  window->ResetPen(0);
  EXPECT_TRUE(window->PixelBuffer(0).empty());
  EXPECT_FALSE(entry.pens[0]->HasSamples());
}

TEST_F(TrendWindowTest, APeriodAbove30sIsCutAndTheStoresRangeIsTaken) {
  store_->Entries()[0]->low = -1e10;
  store_->Entries()[0]->high = 1e10;
  auto window = Open(u"Trend1", 45000);
  EXPECT_EQ(window->Trend().Settings().samplePeriod, 30000);
  EXPECT_EQ(window->Trend().Settings().low, -2147483648.0);
  EXPECT_EQ(window->Trend().Settings().high, 2147483647.0);
}

TEST_F(TrendWindowTest, SamplesBecomePixelsAsTheyArriveAndAgainWhenTheRangeChanges) {
  auto window = Open();
  const int32_t h = window->PlotHeight();
  ASSERT_GT(h, 0);
  const double values[] = {-5, 0, 25, 100, 150};
  for (double v : values) Sample(v);
  ASSERT_EQ(window->ShownSamples(), 5);
  const auto& pixels = window->PixelBuffer(0);
  for (int k = 0; k < 5; ++k) {
    const double clamped = std::clamp(values[k], 0.0, 100.0);
    EXPECT_EQ(pixels[k], static_cast<int32_t>(clamped * h / 100.0)) << values[k];
  }
  // The ring wraps: the newest samples overwrite the oldest slots.
  for (int k = 0; k < 7; ++k) Sample(50);
  EXPECT_EQ(window->ShownSamples(), 10);
  const auto& samples = store_->Entries()[0]->pens[0]->samples;
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(pixels[k], TrendValueToPixel(samples[k], 0, 100, h)) << k;
    EXPECT_EQ(pixels[k], k >= 2 && k < 5 ? pixels[k] : h / 2) << k;
  }

  window->ExecuteTrendCommand(108, u"0,50");
  for (int k = 0; k < 10; ++k) EXPECT_EQ(pixels[k], TrendValueToPixel(samples[k], 0, 50, h)) << k;
  EXPECT_EQ(pixels[0], h);
  EXPECT_EQ(store_->Entries()[0]->high, 50.0) << "a window made later shows the same range";
}

TEST_F(TrendWindowTest, RangeTextsChangeTheRangeOnlyWhenLowIsBelowHighAndSomethingChanges) {
  auto window = Open();
  struct Case {
    const char16_t* text;
    double low, high;
  } cases[] = {
      {u"10,5", 0, 100},    // low not below high
      {u"5", 5, 100},       // no comma: the high stays
      {u"5,20", 5, 20},
      {u"5,20", 5, 20},     // the same range again
      {u"abc,xyz", 5, 20},  // 0 and 0
      {u"-5,1e3", -5, 1000},
  };
  for (const Case& c : cases) {
    window->ExecuteTrendCommand(108, c.text);
    EXPECT_EQ(window->Trend().Settings().low, c.low) << platform::toUtf8(c.text);
    EXPECT_EQ(window->Trend().Settings().high, c.high) << platform::toUtf8(c.text);
  }
  window->ExecuteTrendCommand(102, nullptr);  // the dialog answers cancelled
  EXPECT_EQ(window->Trend().Settings().low, -5);
}

// Command 102 without values opens the value-range dialog on the current range and takes its entries.
TEST_F(TrendWindowTest, TheRangeCommandWithoutValuesTakesTheRangeDialogsEntries) {
  ASSERT_TRUE(CStringTable::Load());
  auto window = Open();
  std::u16string shownHigh;
  entry_testing::EntryDialogDriver driver;
  driver.On(kTrendRangeTemplate, kTrendRangeLow, [&](platform::WindowId dialog) {
    shownHigh = platform::getDlgItemText(dialog, kTrendRangeHigh);
    return entry_testing::Answer(platform::kIdOk, {{kTrendRangeLow, u"2"}, {kTrendRangeHigh, u"80"}});
  });
  window->ExecuteTrendCommand(102, nullptr);
  EXPECT_EQ(shownHigh, u"100");
  EXPECT_EQ(window->Trend().Settings().low, 2);
  EXPECT_EQ(window->Trend().Settings().high, 80);
}

TEST_F(TrendWindowTest, TheCurvesPointsEndAtThePlotsRightEdge) {
  auto window = Open();
  for (double v : {10.0, 20.0, 30.0, 40.0}) Sample(v);
  window->RedrawPlot();
  const platform::Rect plot = window->PlotRect();
  const platform::Bitmap& b = *window->Bitmap()->bitmap();
  // The points lie at right - 1 - 5k; the pen is red on the black plot. The newest point ends the
  // polyline (its own pixel is left out, as line ends are): the column before it carries the line.
  const platform::ColorRef red = platform::rgb(255, 0, 0);
  auto redInColumn = [&](int x) {
    for (int y = plot.top; y <= plot.bottom; ++y)
      if (b.pixel(x, y) == red) return true;
    return false;
  };
  for (int k = 0; k < 3; ++k) {
    const int x = plot.right - 1 - 5 * (3 - k);
    const int y = plot.bottom - window->PixelBuffer(0)[k];
    EXPECT_EQ(b.pixel(x, y), red) << "point " << k << " at " << x << "," << y;
  }
  EXPECT_TRUE(redInColumn(plot.right - 2));
  EXPECT_FALSE(redInColumn(plot.right)) << "nothing right of the newest point";
  EXPECT_FALSE(redInColumn(plot.right - 1 - 5 * 3 - 1))
      << "nothing left of the oldest point";
}

TEST_F(TrendWindowTest, APausedWindowKeepsItsPictureAndClearEmptiesTheRing) {
  auto window = Open();
  Sample(10);
  window->RedrawPlot();
  window->ExecuteTrendCommand(110, nullptr);
  EXPECT_TRUE(window->Paused());
  const platform::Bitmap before = *window->Bitmap()->bitmap();
  for (double v : {90.0, 80.0, 70.0}) Sample(v);
  EXPECT_EQ(window->ShownSamples(), 4) << "the pixels still follow";
  const platform::Bitmap& after = *window->Bitmap()->bitmap();
  bool same = true;
  for (int y = 0; y < after.height() && same; ++y)
    for (int x = 0; x < after.width() && same; ++x) same = before.pixel(x, y) == after.pixel(x, y);
  EXPECT_TRUE(same) << "the bitmap kept the paused picture";
  window->ExecuteTrendCommand(111, nullptr);
  EXPECT_FALSE(window->Paused());

  window->ClearTrend();
  EXPECT_EQ(store_->Entries()[0]->count, 0);
  EXPECT_EQ(window->ShownSamples(), 0);
  Sample(40);
  EXPECT_EQ(window->ShownSamples(), 1);
}

// A print draws the frame and the plot for the printer while redraws are held; a second print started
// from inside the first one does nothing.
class RecordingPrinter : public ITrendPrinter {
 public:
  bool Print(platform::WindowId window, int32_t width, int32_t height,
             const std::function<void(platform::DeviceContext&)>& draw) override {
    ++jobs;
    printingDuringJob = IsTrendPrinting();
    size = {width, height};
    auto dc = platform::DeviceContext::createCompatible(nullptr);
    auto bitmap = platform::Bitmap::create(width, height, 32);
    dc->selectBitmap(bitmap);
    draw(*dc);
    picture = bitmap;
    if (nested) nested();
    return true;
  }
  int jobs = 0;
  bool printingDuringJob = false;
  platform::Size size{};
  platform::BitmapPtr picture;
  std::function<void()> nested;
};

TEST_F(TrendWindowTest, APrintDrawsThePlotWithRedrawsHeldAndOnlyOnceAtATime) {
  auto window = Open();
  for (double v : {10.0, 60.0, 30.0}) Sample(v);
  RecordingPrinter printer;
  SetTrendPrinter(&printer);
  printer.nested = [&] { window->ExecuteTrendCommand(101, nullptr); };
  window->SendMessage(platform::kMsgCommand, 129, 0);
  SetTrendPrinter(nullptr);
  EXPECT_EQ(printer.jobs, 1);
  EXPECT_TRUE(printer.printingDuringJob);
  EXPECT_FALSE(IsTrendPrinting());
  EXPECT_EQ(printer.size.cx, 400);
  EXPECT_EQ(printer.size.cy, 300);
  ASSERT_TRUE(printer.picture);
  const platform::Rect plot = window->PlotRect();
  int red = 0;
  for (int y = plot.top; y <= plot.bottom; ++y)
    for (int x = plot.left; x < plot.right; ++x) red += printer.picture->pixel(x, y) == platform::rgb(255, 0, 0);
  EXPECT_GT(red, 5) << "the curve is in the printout";
}

TEST_F(TrendWindowTest, ANewPeriodMovesTheEntryToItsTimer) {
  auto window = Open();
  window->SetPeriod(2500);
  EXPECT_EQ(window->Trend().Settings().samplePeriod, 2500);
  EXPECT_EQ(store_->Entries()[0]->period, 2500);
}

// The panel's factory: the placement goes into the panel's object, the window shows a copy of it; objects
// that are no real-time trends, and trends while there is no store, get no window; the panel's printout
// holds the redraws.
TEST_F(TrendWindowTest, TheFactoryOpensAWindowOverACopyAtThePlacement) {
  CTrendObject object(10, 20, 310, 220);
  object.Settings().window.name = u"Trend1";
  CTrendDataStore* store = store_.get();
  CTrendWindowFactory factory([&store] { return store; });
  RuntimeWindowContext context;
  context.mainWindow = main_;
  context.parent = main_;
  context.panelName = u"Main";
  const RuntimeWindowPlacement place{15, 25, 300, 200, 0};
  auto made = factory.CreateTrendWindow(context, object, place);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(object.Settings().window.x, 15);
  EXPECT_EQ(object.Settings().window.height, 200);
  EXPECT_EQ(object.GetLeft(), 10) << "the panel's object stays where it is";
  const platform::Rect r = platform::windowRect(made->Handle());
  const platform::Point origin = platform::clientToScreen(main_, {0, 0});
  EXPECT_EQ(r.left - origin.x, 15);
  EXPECT_EQ(r.top - origin.y, 25);
  EXPECT_EQ(r.right - r.left, 300);
  EXPECT_EQ(store_->Entries()[0]->window != nullptr, true);

  CTrendObject stranger(0, 0, 100, 100);
  stranger.Settings().window.name = u"Unknown";
  EXPECT_EQ(factory.CreateTrendWindow(context, stranger, place), nullptr);
  CRectangleObjectEx rectangle(0, 0, 10, 10, 0);
  EXPECT_EQ(factory.CreateTrendWindow(context, rectangle, place), nullptr);
  store = nullptr;
  EXPECT_EQ(factory.CreateTrendWindow(context, object, place), nullptr);

  factory.NotifyPanelPrint(true);
  EXPECT_TRUE(IsTrendPrinting());
  factory.NotifyPanelPrint(false);
  EXPECT_FALSE(IsTrendPrinting());
}

}  // namespace
}  // namespace hmi
