// The plot of a trend drawn at 800 x 600: grids, labels and titles where the settings put them. The
// positions are worked out here from the settings and the measured label texts, as the layout rules say,
// and checked pixel by pixel; the whole picture is compared with its golden picture (testdata/golden;
// QZ_UPDATE_GOLDEN=1 writes it anew: look at it before keeping it).
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "hmi/base/gui_thread.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/render_scene.h"
#include "hmi/trends/trend_object.h"
#include "platform/gdi/image_io.h"

namespace hmi {
namespace {

const std::filesystem::path kGolden = QZ_TREND_GOLDEN_DIR;

constexpr platform::ColorRef kPlot = platform::rgb(0, 0, 0);
constexpr platform::ColorRef kTimeGrid = platform::rgb(200, 0, 0);
constexpr platform::ColorRef kMinorTimeGrid = platform::rgb(90, 0, 0);
constexpr platform::ColorRef kValueGrid = platform::rgb(0, 200, 0);
constexpr platform::ColorRef kMinorValueGrid = platform::rgb(0, 90, 0);
constexpr platform::ColorRef kTimeLabels = platform::rgb(0, 0, 255);
constexpr platform::ColorRef kValueLabels = platform::rgb(255, 0, 255);

struct Box {
  int32_t left, top, right, bottom;
};

// The trend of the picture: 5 x 2 time divisions of 4 pixels, 4 x 3 value divisions, labels below and
// left, both titles shown.
void Configure(CTrendObject& t) {
  CTrendPens& s = t.Settings();
  s.plot.Set(kPlot);
  s.timeGrid.Set(kTimeGrid);
  s.minorTimeGrid.Set(kMinorTimeGrid);
  s.valueGrid.Set(kValueGrid);
  s.minorValueGrid.Set(kMinorValueGrid);
  s.timeLabelColour = kTimeLabels;
  s.valueLabelColour = kValueLabels;
  s.timeDivisions = 5;
  s.timeSubdivisions = 2;
  s.pixelsPerSample = 4;
  s.valueDivisions = 4;
  s.valueSubdivisions = 3;
  s.timeLabelPosition = 2;
  s.valueLabelPosition = 2;
  s.timeTitle = u"Time";
  s.valueTitle = u"Level";
  s.low = 0;
  s.high = 200;
  s.digits = 3;
  s.decimals = 1;
}

// How far a pixel is from a colour (largest channel difference).
int Distance(platform::ColorRef a, platform::ColorRef b) {
  int d = 0;
  for (int shift : {0, 8, 16}) d = std::max(d, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
  return d;
}

// Pixels of the box that are nearer to `ink` than to `paper` (anti-aliased text counts by its core).
int InkIn(const platform::Bitmap& b, const Box& box, platform::ColorRef ink, platform::ColorRef paper) {
  int n = 0;
  for (int y = std::max(box.top, 0); y < std::min(box.bottom, b.height()); ++y)
    for (int x = std::max(box.left, 0); x < std::min(box.right, b.width()); ++x)
      if (Distance(b.pixel(x, y), ink) < Distance(b.pixel(x, y), paper)) ++n;
  return n;
}

class TrendPlotTest : public ::testing::Test {
 protected:
  void SetUp() override { SetGuiThread(); }
};

TEST_F(TrendPlotTest, GridsLabelsAndTitlesStandWhereTheSettingsPutThem) {
  SceneOptions options;  // 800 x 600, white
  SceneCanvas canvas = MakeSceneCanvas(options);
  ASSERT_TRUE(canvas.bitmap);
  platform::DeviceContext& dc = *canvas.dc;
  CTrendObject t(20, 20, 780, 580);
  Configure(t);
  const CTrendPens& s = t.Settings();

  t.MeasureLabels(dc);
  // The label texts as measured here: the object's font selected, the widest time and value texts.
  dc.selectFont(t.GetFont()->GetHandle());
  const int32_t h = dc.textExtent(u"00:00:00").cy;
  const int32_t vw = dc.textExtent(u"999.9").cx;
  const int32_t titleColumn = dc.textExtent(u"Level").cx / 5 + 5;
  ASSERT_EQ(t.GetTimeLabelHeight(), h);
  ASSERT_EQ(t.GetValueLabelWidth(), vw);

  // The plot as the layout rules give it.
  Box p{30, 30, 769, 569};
  p.bottom -= (3 * h) / 4 + 1;    // the label row below
  p.top += h;                     // the time title's row
  p.left += vw + titleColumn + 10;  // value labels and title on the left
  const int32_t f = 5 * 2 * 4;
  const int32_t rw = (p.right - p.left) % f;
  p.left += rw / 2;
  p.right -= (rw + 1) / 2;
  const int32_t g = 4 * 3 * 4;
  const int32_t rh = (p.bottom - p.top) % g;
  p.top += rh / 2;
  p.bottom -= (rh + 1) / 2;

  const std::array<std::u16string, 5> labels = {u"10:00:00", u"10:00:10", u"10:00:20", u"10:00:30", u"10:00:40"};
  int32_t l = 0, tp = 0, r = 0, b = 0;
  t.DrawPlot(dc, 0, &l, &tp, &r, &b, labels, true);
  ASSERT_EQ(l, p.left);
  ASSERT_EQ(tp, p.top);
  ASSERT_EQ(r, p.right);
  ASSERT_EQ(b, p.bottom);
  // The object keeps its own rectangle; a repaint draws the frame, then the plot again.
  EXPECT_EQ(t.GetLeft(), 20);
  EXPECT_EQ(t.GetBottom(), 580);
  t.DrawFrame(dc, l, tp, r, b);
  t.DrawPlot(dc, 0, &l, &tp, &r, &b, labels, false);
  const platform::Bitmap& pic = *canvas.bitmap;

  const int32_t width = p.right - p.left, height = p.bottom - p.top;
  const double timeStep = width / 5.0, valueStep = height / 4.0;
  // A row and a column away from every grid line: the middle of the first value division's first third,
  // and of the first time division's first half.
  const int32_t freeY = p.top + int32_t(valueStep / 6);
  const int32_t freeX = p.left + int32_t(timeStep / 4);
  EXPECT_EQ(pic.pixel(freeX, freeY), kPlot);
  // Major time lines at left + i * step (not at i = 0), reaching 5 pixels below toward the labels; minor
  // lines half-way.
  for (int i = 0; i < 5; ++i) {
    const int32_t x = p.left + int32_t(i * timeStep);
    if (i != 0) {
      EXPECT_EQ(pic.pixel(x, freeY), kTimeGrid) << "time line " << i;
      EXPECT_EQ(pic.pixel(x, p.bottom + 4), kTimeGrid) << "time line " << i << " below the plot";
      EXPECT_EQ(pic.pixel(x + 1, freeY), kPlot) << "time line " << i << " is one pixel wide";
    }
    EXPECT_EQ(pic.pixel(p.left + int32_t(i * timeStep + timeStep / 2), freeY), kMinorTimeGrid) << "minor " << i;
  }
  EXPECT_EQ(pic.pixel(p.left, freeY), kPlot);  // no line at the left edge
  // Major value lines at top + trunc(step) * i, minor ones at thirds of the exact step.
  for (int i = 0; i < 4; ++i) {
    if (i != 0) EXPECT_EQ(pic.pixel(freeX, p.top + int32_t(valueStep) * i), kValueGrid) << "value line " << i;
    for (int j = 1; j < 3; ++j) {
      EXPECT_EQ(pic.pixel(freeX, int32_t(i * valueStep + p.top + j * valueStep / 3)), kMinorValueGrid)
          << "minor value line " << i << "." << j;
    }
  }
  // Time labels: each starts at its grid line in the row below the plot, clipped to the plot's width.
  for (int i = 0; i < 5; ++i) {
    const int32_t x = p.left + int32_t(i * timeStep);
    const int32_t w = dc.textExtent(labels[size_t(i)]).cx;
    const Box box{x, p.bottom + 1, std::min(x + w, p.right), p.bottom + 1 + h};
    EXPECT_GT(InkIn(pic, box, kTimeLabels, options.background), w / 2) << "time label " << i;
    // Nothing of it between its end and the next label.
    const Box gap{x + w + 2, p.bottom + 1, p.left + int32_t((i + 1) * timeStep) - 1, p.bottom + 1 + h};
    if (gap.right > gap.left) EXPECT_EQ(InkIn(pic, gap, kTimeLabels, options.background), 0) << "after label " << i;
  }
  // Value labels: 200.0, 150.0, ... 0.0 left of the plot, centred on their lines.
  const int32_t labelX = p.left - vw - 2;
  for (int i = 0; i <= 4; ++i) {
    const int32_t y = p.top + i * int32_t(valueStep) - h / 2;
    const Box box{labelX, y, labelX + vw, y + h};
    EXPECT_GT(InkIn(pic, box, kValueLabels, platform::rgb(255, 255, 255)), 5) << "value label " << i;
  }
  // The value title stands one character a row, left of the labels, centred on the plot's height; the
  // time title centred above the plot.
  const Box valueTitle{labelX - (dc.textExtent(u"Level").cx / 5 + 5), p.top, labelX, p.bottom};
  EXPECT_GT(InkIn(pic, valueTitle, kValueLabels, platform::rgb(255, 255, 255)), 10);
  const int32_t titleWidth = dc.textExtent(u"Time").cx;
  const int32_t xm = (p.left + p.right) / 2;
  const Box timeTitle{xm - titleWidth / 2, p.top - h - 5, xm + titleWidth / 2 + 1, p.top - 5};
  EXPECT_GT(InkIn(pic, timeTitle, kTimeLabels, platform::rgb(255, 255, 255)), 10);

  const std::filesystem::path golden = kGolden / "trend_plot.png";
  std::string error;
  if (std::getenv("QZ_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(kGolden);
    ASSERT_TRUE(platform::savePng(pic, nullptr, golden, &error)) << error;
    GTEST_SKIP() << "wrote " << golden;
  }
  platform::BitmapPtr expected = platform::loadPng(golden, &error);
  ASSERT_TRUE(expected) << "no golden picture " << golden << " (" << error << ")";
  int differ = 0;
  for (int y = 0; y < pic.height(); ++y)
    for (int x = 0; x < pic.width(); ++x) differ += pic.pixel(x, y) != expected->pixel(x, y) ? 1 : 0;
  if (differ != 0) {
    const auto actual = std::filesystem::temp_directory_path() / ("trend_plot-" + std::to_string(::getpid()) + ".png");
    platform::savePng(pic, nullptr, actual);
    ADD_FAILURE() << differ << " pixels differ from " << golden << "; the picture drawn: " << actual;
  }
}

// A plot without width or height, or without divisions, draws nothing that needs them and divides by
// nothing.
TEST_F(TrendPlotTest, EmptyPlotsAndDivisionsDrawNothingTheyCannotPlace) {
  SceneCanvas canvas = MakeSceneCanvas(SceneOptions{});
  ASSERT_TRUE(canvas.bitmap);
  const std::array<std::u16string, 3> labels = {u"a", u"b", u"c"};
  struct Case {
    int32_t left, top, right, bottom;
    int32_t valueDivisions, timeDivisions, pixelsPerSample;
  } cases[] = {{100, 100, 100, 300, 3, 3, 5}, {100, 100, 300, 100, 3, 3, 5}, {100, 100, 300, 300, 0, 0, 0},
               {100, 100, 300, 300, -2, -3, -1}, {0, 0, 0, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    CTrendObject t(0, 0, 400, 400);
    Configure(t);
    t.Settings().valueDivisions = c.valueDivisions;
    t.Settings().timeDivisions = c.timeDivisions;
    t.Settings().pixelsPerSample = c.pixelsPerSample;
    t.MeasureLabels(*canvas.dc);
    int32_t l = c.left, tp = c.top, r = c.right, b = c.bottom;
    t.DrawFrame(*canvas.dc, l, tp, r, b);
    t.DrawPlot(*canvas.dc, 3, &l, &tp, &r, &b, labels, false);
    t.DrawPlot(*canvas.dc, 0, &l, &tp, &r, &b, labels, true);
    EXPECT_EQ(t.GetRight(), 400);
  }
}

}  // namespace
}  // namespace hmi
