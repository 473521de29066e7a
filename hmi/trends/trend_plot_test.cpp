// The plot of a trend drawn at 800 x 600: grids, labels and titles where the settings put them. The
// positions are worked out here from the settings and the measured label texts, as the layout rules say,
// and checked pixel by pixel; the whole picture is compared with its golden picture (testdata/golden;
// QZ_UPDATE_GOLDEN=1 writes it anew: look at it before keeping it).
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "hmi/base/gui_thread.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/base/project_file.h"
#include "hmi/objects/object_factory.h"
#include "hmi/objects/render_scene.h"
#include "hmi/trends/trend_object.h"
#include "platform/gdi/image_io.h"
#include "platform/panel/panel_root.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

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

// The plot rectangle that the layout rules give inside the object's rectangle, for time labels below and
// value labels left of the plot, both titles shown, and grids fine enough to keep their minor lines: the
// time-label height h, the value-label width vw and the value title's column.
Box ExpectedPlot(Box p, const CTrendPens& s, int32_t h, int32_t vw, int32_t titleColumn) {
  p.left += 10;
  p.top += 10;
  p.right -= 11;
  p.bottom -= 11;
  p.bottom -= (3 * h) / 4 + 1;      // the label row below
  p.top += h;                       // the time title's row
  p.left += vw + titleColumn + 10;  // value labels and title on the left
  const int32_t f = s.timeDivisions * s.timeSubdivisions * s.pixelsPerSample;
  const int32_t rw = (p.right - p.left) % f;
  p.left += rw / 2;
  p.right -= (rw + 1) / 2;
  const int32_t g = s.valueDivisions * s.valueSubdivisions * s.pixelsPerSample;
  const int32_t rh = (p.bottom - p.top) % g;
  p.top += rh / 2;
  p.bottom -= (rh + 1) / 2;
  return p;
}

// The picture against its golden picture testdata/golden/NAME.png (QZ_UPDATE_GOLDEN=1: writes it instead).
void CompareWithGolden(const platform::Bitmap& pic, const std::string& name) {
  const std::filesystem::path golden = kGolden / (name + ".png");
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
    const auto actual = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".png");
    platform::savePng(pic, nullptr, actual);
    ADD_FAILURE() << differ << " pixels differ from " << golden << "; the picture drawn: " << actual;
  }
}

class TrendPlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGuiThread();
    ASSERT_TRUE(CStringTable::Load());
  }
};

TEST_F(TrendPlotTest, GridsLabelsAndTitlesStandWhereTheSettingsPutThem) {
  SceneOptions options;  // 800 x 600, white
  SceneCanvas canvas = MakeSceneCanvas(options);
  ASSERT_TRUE(canvas.bitmap);
  platform::DeviceContext& dc = *canvas.dc;
  CTrendObject t(20, 20, 780, 580);
  Configure(t);

  t.MeasureLabels(dc);
  // The label texts as measured here: the object's font selected, the widest time and value texts.
  dc.selectFont(t.GetFont()->GetHandle());
  const int32_t h = dc.textExtent(u"00:00:00").cy;
  const int32_t vw = dc.textExtent(u"999.9").cx;
  const int32_t titleColumn = dc.textExtent(u"Level").cx / 5 + 5;
  ASSERT_EQ(t.GetTimeLabelHeight(), h);
  ASSERT_EQ(t.GetValueLabelWidth(), vw);

  const Box p = ExpectedPlot({20, 20, 780, 580}, t.Settings(), h, vw, titleColumn);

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
    if (i != 0) {
      EXPECT_EQ(pic.pixel(freeX, p.top + int32_t(valueStep) * i), kValueGrid) << "value line " << i;
    }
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
    if (gap.right > gap.left) {
      EXPECT_EQ(InkIn(pic, gap, kTimeLabels, options.background), 0) << "after label " << i;
    }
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

  CompareWithGolden(pic, "trend_plot");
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

// ---- The render tool -----------------------------------------------------------------------------------

const std::filesystem::path kTrendScene = QZ_TREND_SCENE_DIR;

// The scene's trend (tools/projgen render_scenes.py trend-scene) as the factory reads it.
std::unique_ptr<CTrendObject> ReadSceneTrend(const std::filesystem::path& folder) {
  ClearObjectFactories();
  RegisterObjectFactory(&CreateNewerGraphicObject);
  RegisterObjectFactory(&NewTrendObject);
  platform::setPanelRoot(folder);
  SceneObjects scene = ReadSceneObjects(u"\\trend.txt", kEncodingAnsi);
  ClearObjectFactories();
  if (!scene.error.empty() || scene.root->GetCount() < 1) {
    ADD_FAILURE() << "the trend scene cannot be read: " << scene.error;
    return nullptr;
  }
  auto* trend = dynamic_cast<CTrendObject*>(scene.root->GetAt(0));
  if (trend == nullptr) {
    ADD_FAILURE() << "the scene's first object is no trend";
    return nullptr;
  }
  auto copy = std::make_unique<CTrendObject>();
  copy->CopyFrom(*trend);
  return copy;
}

// qzrender draws the trend window over the scene's trend object as into a picture of the panel: the frame,
// the plot with its grids, labels and titles, and the curves of the store entry's samples, at rows worked
// out here from the settings and the rules of the layout and the window (a sample's row above the plot's
// bottom: trunc((v - low) x height / (high - low)), clamped to the plot).
TEST_F(TrendPlotTest, TheRenderToolDrawsTheTrendWindowOverTheTrendObject) {
  qztest::TempPanel panel;
  for (const char* file : {"trend.txt", "trend.bin", "trend-u16.bin", "GlobalTrendData.txt"})
    std::filesystem::copy_file(kTrendScene / file, panel.root() / file);
  std::unique_ptr<CTrendObject> t = ReadSceneTrend(panel.root());
  ASSERT_TRUE(t);
  const CTrendPens& s = t->Settings();

  // Eleven samples one second apart, the last at 10:00:00: a time label every 5 samples, from the first
  // on, so the entry's five label slots hold two empty ones, 09:59:50, 09:59:55 and 10:00:00, and the label
  // counter stands at 0 (no scrolling). The window shows the first four slots.
  const int32_t samples = 11;
  const std::string time = "--time=2026-12-28T10:00:00";
  const std::array<const char16_t*, 4> labels = {nullptr, nullptr, u"09:59:50", u"09:59:55"};

  std::vector<platform::BitmapPtr> pictures;
  for (const char* form : {"trend.txt", "trend.bin", "trend-u16.bin"}) {
    const std::filesystem::path out = panel.root() / (std::string(form) + ".png");
    const qztest::ProgramRun run = qztest::runProgram(
        (qztest::binDir() / "qzrender").string(),
        {"--panel=Main", "--samples=" + std::to_string(samples), time, (panel.root() / form).string(), out.string()});
    ASSERT_EQ(run.code, 0) << form << ": " << run.err;
    std::string error;
    pictures.push_back(platform::loadPng(out, &error));
    ASSERT_TRUE(pictures.back()) << error;
  }
  const platform::Bitmap& pic = *pictures[0];
  ASSERT_EQ(pic.width(), 800);
  ASSERT_EQ(pic.height(), 600);

  // The label sizes in the trend's font, and the plot they give.
  SceneCanvas measure = MakeSceneCanvas(SceneOptions{});
  measure.dc->selectFont(t->GetFont()->GetHandle());
  const int32_t h = measure.dc->textExtent(u"00:00:00").cy;
  const int32_t vw = measure.dc->textExtent(u"999").cx;
  const int32_t titleColumn = measure.dc->textExtent(u"Level").cx / 5 + 5;
  const Box object{t->GetLeft(), t->GetTop(), t->GetRight(), t->GetBottom()};
  const Box p = ExpectedPlot(object, s, h, vw, titleColumn);
  ASSERT_EQ(p.bottom - p.top, 200) << "the scene's plot is 200 pixels high for a label height of " << h;
  const int32_t width = p.right - p.left;
  const double timeStep = width / double(s.timeDivisions), valueStep = (p.bottom - p.top) / double(s.valueDivisions);
  const platform::ColorRef white = platform::rgb(255, 255, 255), black = platform::rgb(0, 0, 0);

  // The frame: the object's one-pixel outline in black around its white brush.
  EXPECT_EQ(pic.pixel(object.left, 150), black);
  EXPECT_EQ(pic.pixel(object.right - 1, 150), black);
  EXPECT_EQ(pic.pixel(400, object.top), black);
  EXPECT_EQ(pic.pixel(400, object.bottom - 1), black);
  EXPECT_EQ(pic.pixel(object.left + 1, 150), white);
  EXPECT_EQ(pic.pixel(object.right, 150), white) << "nothing outside the object";
  // The plain rectangle below it draws by itself.
  EXPECT_EQ(pic.pixel(100, 450), platform::rgb(0, 0, 255));

  // Grids, in a row and a column away from every other line and curve.
  const int32_t freeY = p.top + int32_t(valueStep / 4) + 3;
  const int32_t freeX = p.left + int32_t(timeStep / 4);
  EXPECT_EQ(pic.pixel(freeX, freeY), s.plot.Get());
  for (int i = 0; i < s.timeDivisions; ++i) {
    const int32_t x = p.left + int32_t(i * timeStep);
    if (i != 0) {
      EXPECT_EQ(pic.pixel(x, freeY), s.timeGrid.Get()) << "time line " << i;
      EXPECT_EQ(pic.pixel(x + 1, freeY), s.plot.Get()) << "time line " << i;
    }
    EXPECT_EQ(pic.pixel(p.left + int32_t(i * timeStep + timeStep / 2), freeY), s.minorTimeGrid.Get()) << i;
  }
  EXPECT_EQ(pic.pixel(p.left + int32_t(timeStep), p.bottom + 4), s.timeGrid.Get()) << "the line reaches the labels";
  for (int i = 1; i < s.valueDivisions; ++i)
    EXPECT_EQ(pic.pixel(freeX, p.top + int32_t(valueStep) * i), s.valueGrid.Get()) << "value line " << i;
  EXPECT_EQ(pic.pixel(freeX, int32_t(p.top + valueStep / 2)), s.minorValueGrid.Get());

  // Time labels at their grid lines below the plot; the empty slots draw nothing.
  for (size_t i = 0; i < labels.size(); ++i) {
    const int32_t x = p.left + int32_t(double(i) * timeStep);
    const int32_t w = labels[i] ? measure.dc->textExtent(labels[i]).cx : int32_t(timeStep) - 2;
    const Box box{x + 1, p.bottom + 1, std::min(x + w, p.right), p.bottom + 1 + h};
    const int ink = InkIn(pic, box, s.timeLabelColour, white);
    if (labels[i] != nullptr)
      EXPECT_GT(ink, w / 2) << "time label " << i;
    else
      EXPECT_EQ(ink, 0) << "empty label slot " << i;
  }
  // Value labels 100, 75 ... 0 left of the plot, centred on their lines; the titles.
  const int32_t labelX = p.left - vw - 2;
  for (int i = 0; i <= s.valueDivisions; ++i) {
    const int32_t y = p.top + i * int32_t(valueStep) - h / 2;
    EXPECT_GT(InkIn(pic, {labelX, y, labelX + vw, y + h}, s.valueLabelColour, white), 5) << "value label " << i;
  }
  EXPECT_GT(InkIn(pic, {labelX - titleColumn, p.top, labelX, p.bottom}, s.valueLabelColour, white), 10);
  const int32_t xm = (p.left + p.right) / 2, titleWidth = measure.dc->textExtent(u"Time").cx;
  EXPECT_GT(InkIn(pic, {xm - titleWidth / 2, p.top - h - 5, xm + titleWidth / 2 + 1, p.top - 5}, s.timeLabelColour,
                  white),
            10);

  // The curves: the newest of the 11 samples at right - 1, one every pixelsPerSample to the left; a pen's
  // constant value stands on its row (the line leaves out its last point).
  const int32_t x0 = p.right - (samples - 1) * s.pixelsPerSample - 1;
  struct Pen {
    double value;
    int32_t row;  // above the plot's bottom, by the range 0 .. 100 on 200 pixels
  } pens[] = {{25, 50}, {-5, 0}, {150, 200}, {60, 120}, {80, 160}};
  for (size_t i = 0; i < std::size(pens); ++i) {
    const CTrendPen& pen = s.pens[i];
    ASSERT_EQ(platform::toUtf8(pen.expression.GetText()), (std::ostringstream() << pens[i].value).str());
    const int32_t y = p.bottom - pens[i].row;
    const std::string what = "pen " + std::to_string(i + 1) + " at " + std::to_string(pens[i].value);
    if (pen.levelLine != 0) {
      // Its newest value across the whole plot, from the right edge to the left one.
      EXPECT_EQ(pic.pixel(p.right, y), pen.colour) << what;
      EXPECT_EQ(pic.pixel(p.left + 1, y), pen.colour) << what;
      EXPECT_EQ(pic.pixel(freeX, y), pen.colour) << what;
      continue;
    }
    for (int32_t x = x0; x <= p.right - 2; ++x) EXPECT_EQ(pic.pixel(x, y), pen.colour) << what << ", x " << x;
    // Nothing right of the newest sample (or of its mark, which reaches two pixels further).
    EXPECT_NE(pic.pixel(pen.markers != 0 ? p.right + 1 : p.right, y), pen.colour) << what;
    if (pen.markers != 0) {
      // A 5 x 5 mark about every sample: its outline's top-left corner two pixels up and left.
      for (int32_t k = 0; k < samples; ++k)
        EXPECT_EQ(pic.pixel(x0 + k * s.pixelsPerSample - 2, y - 2), pen.colour) << what << ", mark " << k;
    } else {
      EXPECT_NE(pic.pixel(x0 - 1, y), pen.colour) << what << ": nothing left of the oldest sample";
    }
  }

  for (size_t i = 1; i < pictures.size(); ++i) {
    int differ = 0;
    for (int y = 0; y < pic.height(); ++y)
      for (int x = 0; x < pic.width(); ++x) differ += pic.pixel(x, y) != pictures[i]->pixel(x, y) ? 1 : 0;
    EXPECT_EQ(differ, 0) << "form " << i << " draws another picture";
  }
  CompareWithGolden(pic, "trend_render");
}

// Without samples, or for a panel whose trend has no store entry, the trend object shows as its rectangle
// (as on a panel without the trend's window); its options are checked.
TEST_F(TrendPlotTest, TheRenderToolsTrendOptions) {
  qztest::TempPanel panel;
  for (const char* file : {"trend.txt", "GlobalTrendData.txt"})
    std::filesystem::copy_file(kTrendScene / file, panel.root() / file);
  const std::string input = (panel.root() / "trend.txt").string(), out = (panel.root() / "out.png").string();
  struct Case {
    std::vector<std::string> options;
    int code;
    const char* message;  // on standard error
    bool plotShown;
  } cases[] = {
      {{"--panel=Main"}, 0, "", true},
      {{"--panel=Other"}, 0, "", false},
      {{}, 0, "", false},
      {{"--panel=Other", "--samples=3"}, 1, "no trend object of the stream has an entry \"Other@...\"", false},
      {{"--samples=-1"}, 2, "--samples needs a number of 0 to 65536", false},
      {{"--samples=x"}, 2, "--samples needs a number", false},
      {{"--panel="}, 2, "--panel needs the name of a panel", false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(out);
    std::vector<std::string> args = c.options;
    args.push_back(input);
    args.push_back(out);
    const qztest::ProgramRun run = qztest::runProgram((qztest::binDir() / "qzrender").string(), args);
    const std::string what = c.options.empty() ? "(no option)" : c.options.front();
    ASSERT_EQ(run.code, c.code) << what << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << what << ": " << run.err;
    if (c.code != 0) {
      EXPECT_FALSE(std::filesystem::exists(out)) << what;
      continue;
    }
    std::string error;
    platform::BitmapPtr pic = platform::loadPng(out, &error);
    ASSERT_TRUE(pic) << error;
    // Inside the object, where the plot stands when the window draws: black plot or the white brush.
    EXPECT_EQ(pic->pixel(400, 150) == platform::rgb(0, 0, 0), c.plotShown) << what;
  }
}

}  // namespace
}  // namespace hmi
