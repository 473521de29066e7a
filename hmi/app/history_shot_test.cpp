// qzpanelshot of a historical trend in playback with its cursor shown: the demo project's panel "History"
// over one logged day that tools/datalog wrote (testdata/make_history_shot.py: Tank_Level once a second from
// 14:00:00 UTC on 19 December 2016, 300 records on a triangle between 10 and 90), shot with the wall clock
// at 15:00 that day in zone UTC. The first display loads the newest data of the day; the input script shows
// the cursor with the playback bar's cursor button and drags it into the plot.
//
// The picture is compared with the golden one (testdata/history_shot.png; QZ_UPDATE_GOLDEN=1 writes it anew:
// look at it before keeping it), and pixel rules worked out from the records, the object's place and the
// layout rules hold in it:
//   - the plot: the trend object (20, 60)-(780, 560) with its playback bar keeps its window rows 10 to 354
//     (the bar's reserve of 30 % below, 8.104's layout), so the plot's top row is 70 and its bottom 414 on
//     the screen; a value v stands at row 414 - trunc(v x 344 / 100) (range 0 to 100). The window copies
//     the plot to the screen without its last column and without the rows the bar takes: the plot's right
//     edge R is one past the first white column right of its black;
//   - the samples: one a pixel, the newest at column R - 1; the page ends at the last record's second, which
//     holds the value of the record before it (the data log's readers never show a chain's last record), so
//     the sample i columns left of the newest is the record 299 - i for i >= 1;
//   - the cursor: the three columns from the pressed x in the cursor's colour (red) from the plot's top to
//     the bar;
//   - the read-out table's row: its value cell shows the sample at the cursor, (R - (x + 3)) samples from the
//     newest: two shots with the cursor at two places differ in that cell and not in the tag's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gdi/image_io.h"
#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFixture = QZ_HISTORY_SHOT_DIR;
const fs::path kGolden = QZ_HISTORY_SHOT_GOLDEN;
const fs::path kPanelShot = QZ_PANELSHOT;

constexpr platform::ColorRef kPen = platform::rgb(255, 0, 255);
constexpr platform::ColorRef kCursor = platform::rgb(255, 0, 0);
constexpr platform::ColorRef kBlack = platform::rgb(0, 0, 0);
constexpr platform::ColorRef kWhite = platform::rgb(255, 255, 255);
// The plot's rows on the screen (see above) and where the bar's clip begins.
constexpr int kPlotTop = 70;
constexpr int kPlotBottom = 414;
constexpr int kClipBottom = 409;  // object height 500 - pen 1 - reserve 150, from y = 60
// The playback bar's cursor button (the second of six, below the plot) and the read-out table's first row:
// its tag and value cells.
constexpr int kCursorButtonX = 174, kCursorButtonY = 433;
struct CellBox {
  int left, top, right, bottom;
};
constexpr CellBox kTagCell{36, 484, 210, 500};
constexpr CellBox kValueCell{567, 484, 742, 500};

struct Sample {
  int64_t time;
  double value;
};

std::vector<Sample> Records() {
  std::vector<Sample> records;
  std::ifstream in(kFixture / "samples.txt");
  Sample s{};
  while (in >> s.time >> s.value) records.push_back(s);
  return records;
}

int RowOf(double value) { return kPlotBottom - static_cast<int>(std::trunc(value * 344.0 / 100.0)); }

class HistoryShot : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(kFixture / "root", panel_.root(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    records_ = Records();
    ASSERT_EQ(records_.size(), 300u);
  }
  // The shot with the cursor shown and dragged to x (screen and panel coordinates are the same: the panel
  // lies at the origin).
  platform::BitmapPtr Shoot(int x, const std::string& name) {
    const fs::path script = panel_.root() / (name + ".txt"), picture = panel_.root() / (name + ".png");
    std::ofstream(script) << "wait 300\nclick " << kCursorButtonX << " " << kCursorButtonY << "\nwait 100\npress " << x
                          << " 200\nmove " << x << " 201\nrelease " << x << " 201\nwait 200\n";
    const qztest::ProgramRun run = qztest::runProgram(
        kPanelShot.string(),
        {"--panel-root", panel_.root().string(), "--project", "\\Flash Storage\\DemoProject\\", "--panel", "History",
         "--now", "2016-12-19T15:00:00", "--input", script.string(), picture.string()},
        std::chrono::seconds(60), {"TZ=UTC"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    std::string error;
    platform::BitmapPtr image = platform::loadPng(picture, &error);
    EXPECT_TRUE(image) << error;
    return image;
  }
  // The right edge R of the plot on the screen: one past the first white column right of the plot's black,
  // on a row between the grid lines.
  static int RightEdge(const platform::Bitmap& p) {
    int x = 400;
    while (x < p.width() && p.pixel(x, 90) != kWhite) ++x;
    return x + 1;
  }

  qztest::TempPanel panel_;
  std::vector<Sample> records_;
};

TEST_F(HistoryShot, TheLoggedDayAndTheCursorStandWhereTheRecordsAndTheLayoutPutThem) {
  constexpr int kCursorX = 600;
  platform::BitmapPtr shot = Shoot(kCursorX, "history-cursor");
  ASSERT_TRUE(shot);
  const platform::Bitmap& p = *shot;
  const int right = RightEdge(p);
  EXPECT_EQ(right, 764) << "the plot's right edge";
  EXPECT_NE(p.pixel(420, kPlotTop - 1), kBlack) << "the plot begins at row " << kPlotTop;
  EXPECT_EQ(p.pixel(420, kPlotTop), kBlack);
  EXPECT_EQ(p.pixel(420, kClipBottom - 1), kBlack);
  EXPECT_NE(p.pixel(420, kClipBottom), kBlack) << "the bar begins at row " << kClipBottom;

  // The samples: column R - 1 - i holds sample i from the newest; those left of the cursor and right of it.
  const int n = static_cast<int>(records_.size());
  std::string misses;
  int checked = 0;
  for (int i = 1; i < n; ++i) {
    const int x = right - 1 - i;
    if (x >= kCursorX && x < kCursorX + 3) continue;  // under the cursor
    const Sample& s = records_[static_cast<size_t>(n - 1 - i)];
    const int y = RowOf(s.value);
    if (y >= kClipBottom) continue;
    ++checked;
    if (p.pixel(x, y) != kPen) misses += " " + std::to_string(x) + "," + std::to_string(y);
  }
  EXPECT_GT(checked, 250);
  EXPECT_TRUE(misses.empty()) << "no pen at the samples' places:" << misses;
  // Nothing of the pen left of the oldest sample.
  for (int x = 40; x < right - 1 - (n - 1) - 1; ++x)
    for (int y = kPlotTop; y < kClipBottom; ++y) ASSERT_NE(p.pixel(x, y), kPen) << x << "," << y;

  // The cursor bar: its three columns, from the plot's top down to the bar; the columns beside it are not.
  for (int y = kPlotTop; y < kClipBottom; y += 7) {
    for (int x = kCursorX; x < kCursorX + 3; ++x) EXPECT_EQ(p.pixel(x, y), kCursor) << x << "," << y;
    EXPECT_NE(p.pixel(kCursorX - 1, y), kCursor) << y;
    EXPECT_NE(p.pixel(kCursorX + 3, y), kCursor) << y;
  }

  // The read-out row: the value cell changes with the cursor's place (another sample), the tag cell does not.
  platform::BitmapPtr newest = Shoot(right - 4, "history-cursor-newest");
  ASSERT_TRUE(newest);
  auto differing = [&](const CellBox& b) {
    int d = 0;
    for (int y = b.top; y < b.bottom; ++y)
      for (int x = b.left; x < b.right; ++x) d += p.pixel(x, y) != newest->pixel(x, y) ? 1 : 0;
    return d;
  };
  auto ink = [&](const CellBox& b) {
    int d = 0;
    for (int y = b.top; y < b.bottom; ++y)
      for (int x = b.left; x < b.right; ++x) d += p.pixel(x, y) != kWhite ? 1 : 0;
    return d;
  };
  EXPECT_GT(ink(kValueCell), 20);
  EXPECT_GT(ink(kTagCell), 20);
  EXPECT_GT(differing(kValueCell), 10);
  EXPECT_EQ(differing(kTagCell), 0);

  // The golden picture.
  const fs::path made = panel_.root() / "history-cursor.png";
  if (const char* update = std::getenv("QZ_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    fs::copy_file(made, kGolden, fs::copy_options::overwrite_existing);
    GTEST_SKIP() << "wrote " << kGolden;
  }
  std::string error;
  platform::BitmapPtr golden = platform::loadPng(kGolden, &error);
  ASSERT_TRUE(golden) << error;
  ASSERT_EQ(golden->width(), p.width());
  ASSERT_EQ(golden->height(), p.height());
  int differ = 0;
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x) differ += golden->pixel(x, y) != p.pixel(x, y) ? 1 : 0;
  EXPECT_EQ(differ, 0) << "pixels that differ from " << kGolden;
}

}  // namespace
