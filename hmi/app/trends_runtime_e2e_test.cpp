// Runtime's real-time trends end to end: the Runtime program on the project of testdata/make_trend_project.py
// (three trend windows on one panel, the panel's scripts sending the trend commands by name through the
// main script library), run hidden with the screen's periodic snapshots, its tags written by
// value_road_peer from another process. Where a curve's samples stand is worked out from the trend's
// settings and the rules of the layout and the window: a sample's mark (5 x 5 pixels) is centred on
// (right - 1 - 5 x (newer samples), bottom - row), row = trunc((v - low) x 200 / (high - low)) clamped to
// 0 .. 200 in a plot of 200 pixels. Shown on an X server of the test's own (Xvfb), the period, pen, colour and
// range dialogs that the scripts' commands open are operated with xdotool and kept as screenshots.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hmi/app/runtime_process_testing.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/project_testing.h"
#include "hmi/panels/demo_panel_e2e_testing.h"
#include "platform/gdi/image_io.h"
#include "platform/testing/test_support.h"
#include "platform/window/window.h"

namespace trends_runtime_e2e_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kTimeout = 20s;
constexpr platform::ColorRef kWhite = platform::rgb(255, 255, 255);
constexpr platform::ColorRef kRed = platform::rgb(255, 0, 0);
constexpr platform::ColorRef kYellow = platform::rgb(255, 255, 0);

struct Rect {
  int32_t left, top, right, bottom;
};
// The trend objects of the generated panel (make_trend_project.py), which lies at the screen's origin.
constexpr Rect kTrend1{20, 20, 441, 251};
constexpr Rect kTrigFirst{20, 300, 480, 530};
constexpr Rect kTrigLater{500, 300, 780, 530};

// The plot's top and bottom by the layout's insets and the fit of its height to 4 value divisions x 1 x 5
// pixels; its left and right edges where the plot's colour meets the window's white band on a row between
// the value labels (value labels shift them). The window copies its plot to the screen clipped to
// left .. right - 2: the plot's last two columns stay white there.
Rect PlotOf(const platform::Bitmap& picture, const Rect& object) {
  Rect p{object.left + 10, object.top + 10, object.right - 11, object.bottom - 11};
  const int32_t r = (p.bottom - p.top) % 20;
  p.top += r / 2;
  p.bottom -= (r + 1) / 2;
  const int32_t y = p.top + 25;
  int32_t x = object.left + 2;
  while (x < object.right && picture.pixel(x, y) == kWhite) ++x;
  p.left = x;
  while (x < object.right && picture.pixel(x, y) != kWhite) ++x;
  p.right = x + 1;
  return p;
}

int32_t Row(double value, double low, double high) {
  const double row = std::trunc((value - low) * 200.0 / (high - low));
  return static_cast<int32_t>(std::clamp(row, 0.0, 200.0));
}

// The marks of a curve whose samples have these rows (oldest first) all stand where they belong: the
// top-left and bottom-left corners of each mark's outline.
bool ShowsMarks(const platform::Bitmap& picture, const Rect& plot, const std::vector<int32_t>& rows,
                platform::ColorRef pen, std::string* why = nullptr) {
  const int32_t n = static_cast<int32_t>(rows.size());
  for (int32_t k = 0; k < n; ++k) {
    const int32_t x = plot.right - 1 - 5 * (n - 1 - k);
    const int32_t y = plot.bottom - rows[size_t(k)];
    if (picture.pixel(x - 2, y - 2) != pen || picture.pixel(x - 2, y + 1) != pen) {
      if (why) *why = "no mark of sample " + std::to_string(k) + " at " + std::to_string(x) + "," + std::to_string(y);
      return false;
    }
  }
  return true;
}

// The number of marks at the newest end of a curve whose samples stand on one row.
int32_t MarksOnRow(const platform::Bitmap& picture, const Rect& plot, int32_t row, platform::ColorRef pen) {
  int32_t n = 0;
  const int32_t y = plot.bottom - row;
  while (n < 40 && picture.pixel(plot.right - 3 - 5 * n, y - 2) == pen) ++n;
  return n;
}

int32_t PenPixels(const platform::Bitmap& picture, const Rect& r, platform::ColorRef pen) {
  int32_t n = 0;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) n += picture.pixel(x, y) == pen ? 1 : 0;
  return n;
}

int32_t DifferentPixels(const platform::Bitmap& a, const platform::Bitmap& b, const Rect& r) {
  int32_t n = 0;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
  return n;
}

class TrendsInRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(hmi::testing::CopyTestProject({"trends"}, panel_.root()), "");
    snapshots_ = panel_.root() / "snapshots";
    ASSERT_NO_FATAL_FAILURE(hmi::runtime_process_testing::StartHiddenRuntime(
        panel_.root(), DialogLog(), &runtime_, &window_,
        {"QZ_SCREEN_SNAPSHOTS=" + snapshots_.string(), "QZ_SCREEN_SNAPSHOT_MS=50", "QZ_SCREEN_SNAPSHOT_KEEP=10"},
        {"^trends"}));
  }
  void TearDown() override {
    EXPECT_TRUE(hmi::runtime_process_testing::CloseRuntime(runtime_, window_)) << "Runtime did not end after its close";
    const std::string dialogs = qztest::readFile(DialogLog());
    EXPECT_EQ(dialogs, expectedDialogs_) << "Runtime showed other dialogs or message boxes";
  }
  fs::path DialogLog() const { return panel_.root() / "dialogs.log"; }

  // The newest complete snapshot of the screen; null when there is none yet.
  platform::BitmapPtr Latest() const {
    std::error_code ec;
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(snapshots_, ec))
      if (e.path().extension() == ".png" && e.path().filename().string().rfind("screen-", 0) == 0)
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    // The newest may be removed by the keep limit while it is read: then the one before.
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
      if (platform::BitmapPtr picture = platform::loadPng(*it)) return picture;
    }
    return nullptr;
  }
  // Waits until a snapshot taken from now on satisfies `done`; that snapshot, or null after the timeout.
  platform::BitmapPtr ShotWhere(const std::function<bool(const platform::Bitmap&)>& done,
                                std::chrono::milliseconds timeout = kTimeout) const {
    platform::BitmapPtr found;
    qztest::waitUntil(
        [&] {
          platform::BitmapPtr picture = Latest();
          if (picture && done(*picture)) found = picture;
          return found != nullptr;
        },
        timeout);
    return found;
  }
  void Write(const std::string& tag, double value) {
    const qztest::ProgramRun run =
        qztest::runProgram(QZ_VALUE_ROAD_PEER, {"write", tag, std::to_string(value)}, kTimeout);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
  }

  qztest::TempPanel panel_;
  std::string expectedDialogs_;  // the dialog log at the end
  fs::path snapshots_;
  qztest::Child runtime_;
  platform::WindowId window_ = platform::kNoWindow;
};

// The median time between the snapshots at which a curve of one row gains a sample, over `span`.
double MedianSampleInterval(const std::function<platform::BitmapPtr()>& latest, const Rect& object, int32_t row,
                            std::chrono::milliseconds span, int* intervals) {
  std::vector<double> gains;  // ms since the start, one per sample gained
  int32_t last = -1;
  const Clock::time_point start = Clock::now();
  while (Clock::now() - start < span) {
    if (platform::BitmapPtr picture = latest()) {
      const int32_t n = MarksOnRow(*picture, PlotOf(*picture, object), row, kRed);
      if (last >= 0 && n > last && n < 20) {
        gains.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      last = n;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::vector<double> between;
  for (size_t i = 1; i < gains.size(); ++i) between.push_back(gains[i] - gains[i - 1]);
  *intervals = static_cast<int>(between.size());
  if (between.empty()) return 0;
  std::sort(between.begin(), between.end());
  return between[between.size() / 2];
}

// The windows are made and registered with the main window (0x804): each trend object has its window over
// it, which draws the empty plot; registered, the one opened last of the two windows of the trend TRIG is
// attached to the entry (the first one draws no sample) and draws every sample the store takes, and is the
// one that the commands by name reach. A change of V makes the panel's script trigger TRIG (109): one sample at once,
// at V's value; -5, 0, 25, 100 and 150 stand 0, 0, 50, 200 and 200 pixels above the plot's bottom. The
// range command (108 "5,20", sent by TrendSetRange of the script) re-maps the later window's samples and
// labels; the first window keeps its range. From another process the trend command is refused.
TEST_F(TrendsInRuntime, TriggeredSamplesStandAtTheirRowsAndCommandsReachTheWindowOpenedLast) {
  // The panel is shown with the trends' empty plots (TREND1's plot by the rules alone: no labels).
  platform::BitmapPtr first = ShotWhere([](const platform::Bitmap& p) {
    const Rect plot = PlotOf(p, kTrend1);
    return plot.left == 30 && plot.right == 430 && p.pixel(100, plot.top + 10) == platform::rgb(0, 0, 0);
  });
  ASSERT_TRUE(first) << "no snapshot shows the panel's trends";
  const Rect later = PlotOf(*first, kTrigLater), firstPlot = PlotOf(*first, kTrigFirst);
  ASSERT_EQ(later.bottom - later.top, 200);
  ASSERT_GT(later.right - later.left, 100);

  const double values[] = {-5, 0, 25, 100, 150};
  std::vector<int32_t> rows;
  for (double v : values) {
    ASSERT_NO_FATAL_FAILURE(Write("V", v));
    rows.push_back(Row(v, 0, 100));
    std::string why;
    platform::BitmapPtr shot =
        ShotWhere([&](const platform::Bitmap& p) { return ShowsMarks(p, later, rows, kYellow, &why); });
    ASSERT_TRUE(shot) << "after V = " << v << ": " << why;
  }
  EXPECT_EQ(rows, (std::vector<int32_t>{0, 0, 50, 200, 200}));
  platform::BitmapPtr before = Latest();
  ASSERT_TRUE(before);
  EXPECT_EQ(PenPixels(*before, {kTrigFirst.left, kTrigFirst.top, kTrigFirst.right, kTrigFirst.bottom}, kYellow), 0)
      << "the first window of the trend is not the one attached";

  // 108 "5,20": the later window shows its samples on the range 5 .. 20 and its labels anew.
  ASSERT_NO_FATAL_FAILURE(Write("Cmd", 2));
  ASSERT_NO_FATAL_FAILURE(Write("V", 12.5));
  const std::vector<double> all = {-5, 0, 25, 100, 150, 12.5};
  rows.clear();
  for (double v : all) rows.push_back(Row(v, 5, 20));
  EXPECT_EQ(rows, (std::vector<int32_t>{0, 0, 200, 200, 200, 100}));
  std::string why;
  platform::BitmapPtr after =
      ShotWhere([&](const platform::Bitmap& p) { return ShowsMarks(p, later, rows, kYellow, &why); });
  ASSERT_TRUE(after) << why;
  const Rect laterLabels{later.right + 2, kTrigLater.top + 1, kTrigLater.right - 1, kTrigLater.bottom - 1};
  const Rect firstLabels{firstPlot.right + 2, kTrigFirst.top + 1, kTrigFirst.right - 1, kTrigFirst.bottom - 1};
  EXPECT_GT(DifferentPixels(*before, *after, laterLabels), 20) << "the later window's labels show the new range";
  EXPECT_EQ(DifferentPixels(*before, *after, firstLabels), 0) << "the first window keeps its range";

  // The trend command carries a text by its address: the main window refuses it from another process.
  const qztest::ProgramRun refused =
      qztest::runProgram(QZ_QZWIN, {"post", "Vantor Runtime", "0x803", "108", "4096"}, kTimeout);
  EXPECT_EQ(refused.code, 1) << refused.out << refused.err;
  EXPECT_EQ(platform::sendMessage(window_, hmi::WMR_PING), 1) << "Runtime runs on";
}

// The period command (107 "TREND1,2.5", sent by TrendSetRate of the script, then 104 restarting the ring):
// TREND1 samples every 2.5 s instead of every second.
TEST_F(TrendsInRuntime, ThePeriodCommandSetsTheSamplePeriodByName) {
  const auto latest = [this] { return Latest(); };
  ASSERT_TRUE(ShotWhere([](const platform::Bitmap& p) { return MarksOnRow(p, PlotOf(p, kTrend1), 100, kRed) > 0; }))
      << "TREND1 shows no sample";
  int intervals = 0;
  const double second = MedianSampleInterval(latest, kTrend1, 100, 4500ms, &intervals);
  ASSERT_GE(intervals, 2);
  EXPECT_NEAR(second, 1000, 300);
  ASSERT_NO_FATAL_FAILURE(Write("Cmd", 1));
  ASSERT_TRUE(ShotWhere([](const platform::Bitmap& p) { return MarksOnRow(p, PlotOf(p, kTrend1), 100, kRed) < 3; }))
      << "TREND1 was not cleared";
  const double slower = MedianSampleInterval(latest, kTrend1, 100, 11s, &intervals);
  ASSERT_GE(intervals, 2);
  EXPECT_NEAR(slower, 2500, 400);
}

// ---- Shown on an X server, the dialogs operated with xdotool ------------------------------------------------

namespace shown = demo_panel_e2e;

class TrendDialogsShown : public TrendsInRuntime {
 protected:
  void SetUp() override {
    std::string missing;
    if (!shown::XServer::Available(&missing)) GTEST_SKIP() << missing;
    if (!fs::exists(qztest::findProgram("xdotool"))) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_EQ(hmi::testing::CopyTestProject({"trends"}, panel_.root()), "");
    snapshots_ = panel_.root() / "snapshots";
    std::string error;
    ASSERT_TRUE(server_.Start(panel_.root(), &error)) << error;
    fs::create_directories(QZ_SCREENSHOT_DIR);
    std::vector<std::string> env = server_.ShownEnvironment();
    env.push_back("QZ_DIALOG_LOG=" + DialogLog().string());
    for (const char* setting : {"QZ_SCREEN_SNAPSHOT_MS=50", "QZ_SCREEN_SNAPSHOT_KEEP=10"}) env.push_back(setting);
    env.push_back("QZ_SCREEN_SNAPSHOTS=" + snapshots_.string());
    runtime_ = qztest::spawnProgram((qztest::binDir() / "Runtime").string(),
                                    {"--panel-root", panel_.root().string(), "^trends"}, env);
    ASSERT_TRUE(qztest::waitUntil(
        [&] {
          window_ = platform::findWindow(u"", hmi::kMainFrameTitle);
          return window_ != platform::kNoWindow || runtime_.wait(std::chrono::milliseconds(0)).has_value();
        },
        kTimeout));
    ASSERT_NE(window_, platform::kNoWindow) << "Runtime did not start";
  }
  void TearDown() override {
    if (window_ != platform::kNoWindow) TrendsInRuntime::TearDown();
    server_.Stop();
  }
  bool XdoTool(const std::vector<std::string>& args) { return shown::RunXdoTool(server_, args); }
  bool ClickAt(int x, int y) { return XdoTool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}); }
  // Clicks the point (x, y) of the client area of a dialog whose area is `dialog`.
  bool ClickIn(const shown::Area& dialog, int x, int y) { return ClickAt(dialog.left + x, dialog.top + shown::kCaptionHeight + y); }
  // The first screenshot of the server in which a dialog of the template's size covers the panel, kept.
  std::optional<shown::Picture> DialogShot(const std::string& name, const shown::Picture& panel, int width, int height) {
    const shown::Area area = shown::DialogArea(shown::MainWindowArea(panel), width, height);
    return shown::ShotOnServer(server_, QZ_SCREENSHOT_DIR, name,
                               [&](const shown::Picture& p) { return shown::CoversThePanel(p, panel, area); }, area);
  }

  shown::XServer server_;
};

// The period dialog (TrendSetRate without a value) set to 0.5 s on the keyboard: TREND1 samples twice a
// second. The pen dialog (TrendEdit): its colour button opens the picker at the pen's red, whose cyan swatch and OK, then the
// pen dialog's OK, give pen 1 that colour: the next snapshot shows TREND1's marks in it. The range dialog
// (TrendSetRange without values) is shown and left with Escape.
TEST_F(TrendDialogsShown, ThePeriodAndPenDialogsChangeTheTrend) {
  constexpr platform::ColorRef kCyan = platform::rgb(0, 255, 255);
  expectedDialogs_ =
      "dialog\tcaption=Trend Value\ttext=#243\tbuttons=..., OK, Cancel\tanswer=1 (OK)\tby=operator\n"
      "dialog\tcaption=Color\ttext=#1560\tbuttons=OK, Cancel\tanswer=1 (OK)\tby=operator\n"
      "dialog\tcaption=Trend Pens\ttext=#245\tbuttons=<, >, Terms..., Points..., Colour..., Apply, OK, "
      "Cancel\tanswer=1 (OK)\tby=operator\n"
      "dialog\tcaption=Trend Range\ttext=#244\tbuttons=..., ..., OK, Cancel\tanswer=2 (Cancel)\tby=operator\n";
  ASSERT_TRUE(ShotWhere([](const platform::Bitmap& p) { return MarksOnRow(p, PlotOf(p, kTrend1), 100, kRed) > 0; }))
      << "TREND1 shows no sample";
  std::string error;
  const std::optional<shown::Picture> panel = server_.Screenshot("panel", &error);
  ASSERT_TRUE(panel) << error;

  // The period dialog (243, 320 x 130): its value selected, 0.5 typed over it, Enter.
  ASSERT_NO_FATAL_FAILURE(Write("Cmd", 3));
  ASSERT_TRUE(DialogShot("trend-period-dialog", *panel, 320, 130));
  XdoTool({"type", "--delay", "40", "0.5"});
  XdoTool({"key", "Return"});
  ASSERT_NO_FATAL_FAILURE(Write("Cmd", 4));
  ASSERT_TRUE(ShotWhere([](const platform::Bitmap& p) { return MarksOnRow(p, PlotOf(p, kTrend1), 100, kRed) < 3; }))
      << "TREND1 was not cleared";
  const auto latest = [this] { return Latest(); };
  int intervals = 0;
  const double period = MedianSampleInterval(latest, kTrend1, 100, 4500ms, &intervals);
  ASSERT_GE(intervals, 4);
  EXPECT_NEAR(period, 500, 150);

  // The pen dialog (245, 460 x 250): Colour... (265 at 156, 158, 110 x 30) opens the picker (386 x 228), whose
  // swatch 19 (cyan, row 2, column 3 of 26-pixel cells from 12, 12) and OK (at 202, 184, 84 x 32) choose the
  // colour; the pen dialog's OK (at 244, 206, 96 x 32) applies it.
  ASSERT_NO_FATAL_FAILURE(Write("Cmd", 5));
  const shown::Area pens = shown::DialogArea(shown::MainWindowArea(*panel), 460, 250);
  const std::optional<shown::Picture> penShot = DialogShot("trend-pen-dialog", *panel, 460, 250);
  ASSERT_TRUE(penShot);
  ClickIn(pens, 156 + 55, 158 + 15);
  const shown::Area picker = shown::DialogArea(shown::MainWindowArea(*panel), 386, 228);
  // The picker opens at the pen's colour: once painted, its preview (1564 at 236, 120, 134 x 44) shows pen
  // 1's red (a picker that opened at black would show black, and this waits in vain).
  const int previewX = picker.left + 236 + 67, previewY = picker.top + shown::kCaptionHeight + 120 + 22;
  ASSERT_TRUE(shown::ShotOnServer(server_, QZ_SCREENSHOT_DIR, "trend-colour-picker", [&](const shown::Picture& p) {
    const int changed = shown::DifferentPixels(p, *penShot, shown::Inset(picker, 4));
    if (changed <= 5000) return ::testing::AssertionFailure() << "only " << changed << " pixels differ from the pen dialog";
    if (p.At(previewX, previewY) != 0xFF0000)
      return ::testing::AssertionFailure() << "the picker's preview shows " << shown::Hex(p.At(previewX, previewY));
    return ::testing::AssertionSuccess();
  }, picker));
  ClickIn(picker, 12 + 3 * 26 + 11, 12 + 2 * 26 + 11);
  ClickIn(picker, 202 + 42, 184 + 16);
  EXPECT_TRUE(shown::ShotOnServer(server_, QZ_SCREENSHOT_DIR, "trend-pen-dialog-cyan", [&](const shown::Picture& p) {
    // The swatch (213 at 86, 158, 60 x 30) shows the chosen colour.
    const uint32_t swatch = p.At(pens.left + 86 + 30, pens.top + shown::kCaptionHeight + 158 + 15);
    if (swatch == 0x00FFFF) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the swatch shows " << shown::Hex(swatch);
  }));
  ClickIn(pens, 244 + 48, 206 + 16);
  EXPECT_TRUE(ShotWhere([&](const platform::Bitmap& p) { return MarksOnRow(p, PlotOf(p, kTrend1), 100, kCyan) >= 2; }))
      << "TREND1's marks are not cyan";

  // The range dialog (244, 340 x 170), left with Escape: the range stays.
  ASSERT_NO_FATAL_FAILURE(Write("Cmd", 6));
  EXPECT_TRUE(DialogShot("trend-range-dialog", *panel, 340, 170));
  XdoTool({"key", "Escape"});
  EXPECT_TRUE(ShotWhere([&](const platform::Bitmap& p) { return MarksOnRow(p, PlotOf(p, kTrend1), 100, kCyan) >= 4; }));
}

}  // namespace trends_runtime_e2e_test
