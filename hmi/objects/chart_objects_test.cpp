// The charts over tag arrays: the coordinates their layouts draw at (recorded primitives and pixels), the
// scale rounding, the common element count, what they draw in the corner cases (no scale, no total, sums
// beyond the scale), copies and binding.
//
// Expected coordinates are worked out here from the layout rules with the text widths and line height
// measured on the same device context, not taken from the chart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hmi/objects/chart_objects.h"
#include "hmi/objects/chart_recorder_testing.h"
#include "hmi/objects/draw_recorder_testing.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/image_io.h"

namespace chart_objects_test {

using namespace hmi;
using hmi::testing::DrawCall;
using hmi::testing::RecordingChart;
using hmi::testing::RecordingTarget;

constexpr platform::ColorRef kWhite = platform::rgb(255, 255, 255);
constexpr platform::ColorRef kBlack = platform::rgb(0, 0, 0);
// Series colours as 0x00BBGGRR.
constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhiteRef = 0xFFFFFF;

// A tag table of arrays: name -> values, each value an element tag "name[i]".
class Tags {
 public:
  void Array(const std::u16string& name, std::vector<double> values) {
    for (size_t i = 0; i < values.size(); ++i) {
      auto tag = std::make_unique<CTag>(std::u16string_view(name + u"[" + Num(int(i)) + u"]"));
      tag->SetDataType(kTagTypeAnalog);
      tag->SetRangeLimits(-1e9, 1e9);
      pending_.push_back({std::move(tag), values[i]});
    }
  }
  CTagDatabase* Db() {
    for (auto& [tag, value] : pending_) {
      CTag* raw = tag.get();
      db_.InsertTag(std::move(tag));
      raw->SetValue(value);
    }
    pending_.clear();
    db_.BindGroups(nullptr);
    return &db_;
  }
  void Set(const std::u16string& name, double value) { db_.FindExact(name)->SetValue(value); }

  static std::u16string Num(int v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
  }

 private:
  struct Pending {
    std::unique_ptr<CTag> tag;
    double value;
  };
  std::vector<Pending> pending_;
  CTagDatabase db_;
};

int Width(platform::DeviceContext& dc, double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  std::u16string s(text, text + std::strlen(text));
  return dc.textExtent(s).cx;
}

// The label line height of the shared default font, measured apart from the chart.
int LineHeight() {
  auto dc = platform::DeviceContext::createDisplay();
  dc->selectFont(GetDefaultFont()->GetHandle());
  const platform::TextMetrics tm = dc->textMetrics();
  return tm.height - tm.internalLeading - tm.descent;
}

std::vector<int32_t> Args(const std::vector<DrawCall>& calls, size_t i) {
  return i < calls.size() ? calls[i].args : std::vector<int32_t>{};
}

class ChartTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (const char* dir = std::getenv("QZ_CHART_PICTURES")) {
      const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
      platform::savePng(*target.Dc().bitmap(), nullptr, std::string(dir) + "/" + name + ".png", nullptr);
    }
  }
  RecordingTarget target{400, 300};
};

// ---- Scale rounding and the common element count ---------------------------------------------------------

TEST(ChartScale, RoundScaleUpAndDown) {
  struct Case {
    double value, up, down;
  };
  const Case cases[] = {
      {0, 0, 0},       {7, 10, 0},      {15, 20, 0},     {100, 100, 0},  {101, 110, 0},  {250, 300, 0},
      {1000, 1000, 0}, {1001, 1100, 0}, {-5, 0, -20},    {-15, 0, -30},  {-20, 0, -20},  {-150, 0, -300},
      {-1, 0, -20},    {10, 10, 0},     {11, 20, 0},     {1e12, 1e12, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CDataBoundObject::RoundScaleUp(c.value), c.up) << c.value;
    EXPECT_EQ(CDataBoundObject::RoundScaleDown(c.value), c.down) << c.value;
  }
}

TEST(ChartScale, CommonElementCountAndScaleBounds) {
  Tags tags;
  tags.Array(u"A", {1, 2, 3});
  tags.Array(u"B", {4, 5, 6, 7});
  tags.Array(u"C", {10, 20, 30});
  tags.Array(u"N", {-5, 0, 3});
  CTagDatabase* db = tags.Db();
  struct Case {
    std::vector<const char16_t*> series;
    int32_t barMode;
    int32_t count;
    double maximum, minimum;
  };
  const Case cases[] = {
      {{}, 0, 0, 0, 0},
      {{u"A[*]"}, 0, 3, 10, 0},
      {{u"A[*]", u"B[*]"}, 0, 0, 10, 0},        // 3 and 4 elements
      {{u"A[*]", u"C[*]"}, 0, 3, 30, 0},        // the largest single value
      {{u"A[*]", u"C[*]"}, 1, 3, 40, 0},        // stacked: the largest element total, 33 -> 40
      {{u"A[*]", u"C[*]"}, 2, 3, 40, 0},
      {{u"A[*]", u"C[*]"}, 3, 3, 30, 0},        // stacked too, but the maximum is the largest value
      {{u"A[*]", u"Nope[*]"}, 0, 0, 10, 0},     // a series without elements differs
      {{u"N[*]"}, 0, 3, 10, -20},               // -5 rounds down two steps
  };
  for (const Case& c : cases) {
    CBarGraphObject chart(0, 0, 100, 100, 0);
    chart.SetSettings(c.barMode, 0, 0, 0);
    for (const char16_t* ref : c.series) chart.AddSeries(ref, u"", kRed, kWhiteRef, 1);
    chart.BindTags(db, 3, 1);
    EXPECT_EQ(chart.GetCommonElementCount(), c.count) << c.series.size() << " mode " << c.barMode;
    EXPECT_EQ(chart.GetScaleMaximum(), c.maximum) << c.series.size() << " mode " << c.barMode;
    EXPECT_EQ(chart.GetScaleMinimum(), c.minimum) << c.series.size() << " mode " << c.barMode;
  }
}

// ---- Bar graph -------------------------------------------------------------------------------------------

// Grouped bars: three series in a slot of 10 pixels are 3 pixels high each, stacked from the slot's top;
// the tenth pixel row stays empty. The bars grow right from the zero line by trunc(v * scale).
TEST_F(ChartTest, BarGraphGroupsThreeSeriesInATenPixelSlot) {
  Tags tags;
  tags.Array(u"A", {10});
  tags.Array(u"B", {20});
  tags.Array(u"C", {30});
  const int th = LineHeight();
  const int left = 20, top = 30, W = 200, H = 10 + th + 10;  // one slot of 10 pixels, gap 0
  RecordingChart<CBarGraphObject> chart(left, top, left + W, top + H);
  chart.AddSeries(u"A[*]", u"", kRed, kWhiteRef, 1);
  chart.AddSeries(u"B[*]", u"", kGreen, kWhiteRef, 1);
  chart.AddSeries(u"C[*]", u"", kBlue, kWhiteRef, 1);
  chart.BindTags(tags.Db(), 3, 1);
  ASSERT_EQ(chart.GetTextHeight(), th);
  chart.Draw(target.Dc());

  platform::DeviceContext& dc = target.Dc();
  const int axisX = left + std::max(Width(dc, 0) / 2, 5);
  const int axisEnd = left + W - Width(dc, 30) / 2;
  const int axisY = top + H - th - 10;
  ASSERT_EQ(axisY - top, 10);
  const double scale = double(axisEnd - axisX) / 30.0;
  const std::vector<DrawCall> bars = chart.CallsOf("bar");
  ASSERT_EQ(bars.size(), 3u) << chart.Log();
  const double values[] = {10, 20, 30};
  for (int i = 0; i < 3; ++i) {
    const int len = int(std::trunc(values[i] * scale));
    EXPECT_EQ(bars[size_t(i)].args, (std::vector<int32_t>{axisX, top + 3 * i, axisX + len, top + 3 * i + 3}))
        << "series " << i;
  }
  // Lines: the zero line, the category axis, the value axis and its three ticks (minimum and zero coincide).
  EXPECT_EQ(Args(chart.CallsOf("line"), 0), (std::vector<int32_t>{axisX, axisY, axisX, top}));
  EXPECT_EQ(Args(chart.CallsOf("line"), 2), (std::vector<int32_t>{axisX, axisY, axisEnd, axisY}));
  EXPECT_EQ(Args(chart.CallsOf("line"), 5), (std::vector<int32_t>{axisEnd, axisY, axisEnd, axisY + 5}));
  // Pixels: each bar's fill inside its three rows, the black outline on its top row, nothing in row 9.
  const int x = axisX + 5;
  EXPECT_EQ(target.Pixel(x, top + 1), platform::rgb(255, 0, 0));
  EXPECT_EQ(target.Pixel(x, top + 4), platform::rgb(0, 255, 0));
  EXPECT_EQ(target.Pixel(x, top + 7), platform::rgb(0, 0, 255));
  EXPECT_EQ(target.Pixel(x, top + 6), kBlack);
  EXPECT_EQ(target.Pixel(x, top + 9), kWhite) << "the slot's tenth row stays empty";
}

// A minimum element of -5 makes the scale minimum -20: the zero line lies 20 / (max + 20) of the value
// range right of the scale minimum; negative bars grow left from it.
TEST_F(ChartTest, BarGraphWithNegativeValuesMovesTheZeroLine) {
  Tags tags;
  tags.Array(u"A", {-5, 30});
  const int th = LineHeight();
  const int left = 10, top = 10, W = 300, H = 100;
  RecordingChart<CBarGraphObject> chart(left, top, left + W, top + H);
  chart.SetSettings(0, 0, 0, 4);
  chart.AddSeries(u"A[*]", u"", kRed, kWhiteRef, 1);
  chart.BindTags(tags.Db(), 3, 1);
  chart.Draw(target.Dc());
  platform::DeviceContext& dc = target.Dc();
  const int axisX = left + std::max(Width(dc, -20) / 2, 5);
  const int base = axisX + 0 + 5;  // the scale minimum's x: no value labels, A = 0
  const int maxX = left + W - Width(dc, 30) / 2;
  const double scale = double(maxX - base) / 50.0;
  const int zeroX = base + int(std::trunc(20 * scale));
  const int axisY = top + H - th - 10;
  const int slot = (axisY - top - 2 * 4) / 2;
  const std::vector<DrawCall> bars = chart.CallsOf("bar");
  ASSERT_EQ(bars.size(), 2u) << chart.Log();
  const int len0 = int(std::trunc(5 * scale)), len1 = int(std::trunc(30 * scale));
  const int y0 = axisY - 2 - slot;
  EXPECT_EQ(bars[0].args, (std::vector<int32_t>{zeroX - len0, y0, zeroX, y0 + slot}));
  EXPECT_EQ(bars[1].args, (std::vector<int32_t>{zeroX, y0 - slot - 4, zeroX + len1, y0 - 4}));
  EXPECT_EQ(Args(chart.CallsOf("line"), 0), (std::vector<int32_t>{zeroX, axisY, zeroX, top}));
}

// Stacked bars: a negative value draws no bar and moves no later bar; sums beyond the scale maximum (barMode
// 3 scales to the largest single value) are cut at the object's right edge.
TEST_F(ChartTest, BarGraphStacksAndCutsSumsAtTheObjectsEdge) {
  Tags tags;
  tags.Array(u"A", {40});
  tags.Array(u"B", {-10});
  tags.Array(u"C", {40});
  const int left = 10, top = 10, right = 210, bottom = 110;
  RecordingChart<CBarGraphObject> chart(left, top, right, bottom);
  chart.SetSettings(3, 0, 0, 0);
  chart.AddSeries(u"A[*]", u"", kRed, kWhiteRef, 1);
  chart.AddSeries(u"B[*]", u"", kGreen, kWhiteRef, 1);
  chart.AddSeries(u"C[*]", u"", kBlue, kWhiteRef, 1);
  chart.BindTags(tags.Db(), 3, 1);
  chart.Draw(target.Dc());
  const std::vector<DrawCall> bars = chart.CallsOf("bar");
  ASSERT_EQ(bars.size(), 2u) << chart.Log();
  const int zeroX = bars[0].args[0];
  const int first = bars[0].args[2] - zeroX;
  EXPECT_EQ(bars[1].args[0], zeroX + first) << "the negative series moved nothing";
  EXPECT_EQ(bars[1].args[2], right) << "the sum 80 on a scale to 40 ends at the object's edge";
  const platform::Rect ink = target.InkBounds();
  EXPECT_LE(ink.right, right + 1);

  // barMode 1 scales to the largest total: nothing is cut.
  RecordingChart<CBarGraphObject> summed(left, top, right, bottom);
  summed.SetSettings(1, 0, 0, 0);
  summed.AddSeries(u"A[*]", u"", kRed, kWhiteRef, 1);
  summed.AddSeries(u"C[*]", u"", kBlue, kWhiteRef, 1);
  summed.BindTags(tags.Db(), 3, 2);
  summed.Draw(target.Dc());
  ASSERT_EQ(summed.CallsOf("bar").size(), 2u);
  EXPECT_LT(summed.CallsOf("bar")[1].args[2], right);
}

// No scale (every value 0): the axes, no bar; different element counts or no series: nothing at all.
TEST_F(ChartTest, ChartsWithoutScaleOrCommonCountDrawAxesOrNothing) {
  Tags tags;
  tags.Array(u"Z", {0, 0, 0});
  tags.Array(u"Y", {0, 0});
  CTagDatabase* db = tags.Db();

  RecordingChart<CBarGraphObject> bars(10, 10, 200, 100);
  bars.AddSeries(u"Z[*]", u"", kRed, kWhiteRef, 1);
  bars.BindTags(db, 3, 1);
  bars.Draw(target.Dc());
  EXPECT_EQ(bars.CallsOf("bar").size(), 0u);
  EXPECT_EQ(bars.CallsOf("line").size(), 6u);

  RecordingChart<CArrayLineChartObject> lines(10, 10, 200, 100);
  lines.AddSeries(u"Z[*]", u"", kRed, kWhiteRef, 1);
  lines.BindTags(db, 3, 2);
  lines.Draw(target.Dc());
  EXPECT_EQ(lines.CallsOf("line").size(), 6u) << "zero line, category axis, value axis and three ticks";

  RecordingChart<CArrayChartObject> mixed(10, 10, 200, 100);
  mixed.AddSeries(u"Z[*]", u"", kRed, kWhiteRef, 1);
  mixed.AddSeries(u"Y[*]", u"", kRed, kWhiteRef, 1);
  mixed.BindTags(db, 3, 3);
  mixed.Draw(target.Dc());
  RecordingChart<CBarGraphObject> empty(10, 10, 200, 100);
  empty.Draw(target.Dc());
  EXPECT_EQ(mixed.Log() + empty.Log(), "");

  RecordingChart<CPieChartObject> pie(10, 10, 110, 110);
  pie.AddSeries(u"Z[*]", u"", kRed, kWhiteRef, 1);
  pie.AddSeries(u"Y[*]", u"", kRed, kWhiteRef, 1);
  pie.BindTags(db, 3, 4);
  target.Clear();
  pie.Draw(target.Dc());
  EXPECT_EQ(pie.Log(), "") << "a total of 0 draws no slice";
  EXPECT_EQ(pie.GetSeries(0)->GetScratch(), 0.0);
  EXPECT_EQ(target.InkBounds(), platform::Rect{});
}

// ---- Pie -------------------------------------------------------------------------------------------------

// Element-0 values 1, 1 and 2 sweep pi/2, pi/2 and pi; the slices are laid out from the last series,
// counter-clockwise from the top: the third series covers the left half, the second the bottom-right
// quarter, the first the top-right quarter.
TEST_F(ChartTest, PieSweepsFromTheTopCounterClockwiseFromTheLastSeries) {
  Tags tags;
  tags.Array(u"P", {1});
  tags.Array(u"Q", {1});
  tags.Array(u"R", {2});
  RecordingChart<CPieChartObject> pie(50, 20, 150, 140);  // W 100, H 120: d = min(100, 120 - 10) = 100
  pie.AddSeries(u"P[0]", u"", kRed, kWhiteRef, 1);
  pie.AddSeries(u"Q[0]", u"", kGreen, kWhiteRef, 1);
  pie.AddSeries(u"R[0]", u"", kBlue, kWhiteRef, 1);
  pie.BindTags(tags.Db(), 3, 1);
  pie.Draw(target.Dc());
  const double pi = std::acos(-1.0);
  EXPECT_DOUBLE_EQ(pie.GetSeries(0)->GetScratch(), pi / 2);
  EXPECT_DOUBLE_EQ(pie.GetSeries(1)->GetScratch(), pi / 2);
  EXPECT_DOUBLE_EQ(pie.GetSeries(2)->GetScratch(), pi);

  // The square: d = 100, left 50, top 20 + (120 - 100) / 2 = 30; centre (100, 80).
  const std::vector<DrawCall> sectors = pie.CallsOf("sector");
  ASSERT_EQ(sectors.size(), 3u) << pie.Log();
  for (const DrawCall& s : sectors) EXPECT_EQ(std::vector<int32_t>(s.args.begin(), s.args.begin() + 4),
                                              (std::vector<int32_t>{50, 30, 150, 130}));
  auto ray = [](const DrawCall& s, int from) {  // the direction of a ray point from the centre
    const int dx = s.args[size_t(from)] - 100, dy = s.args[size_t(from) + 1] - 80;
    return std::string(dx > 0 ? "right" : dx < 0 ? "left" : "") + (dy > 0 ? "down" : dy < 0 ? "up" : "");
  };
  EXPECT_EQ(ray(sectors[0], 4) + ">" + ray(sectors[0], 6), "up>down") << "third series: top to bottom";
  EXPECT_EQ(ray(sectors[1], 4) + ">" + ray(sectors[1], 6), "down>right");
  EXPECT_EQ(ray(sectors[2], 4) + ">" + ray(sectors[2], 6), "right>up");
  // Pixels of each quarter and the outside of the circle.
  EXPECT_EQ(target.Pixel(70, 80), platform::rgb(0, 0, 255));
  EXPECT_EQ(target.Pixel(120, 100), platform::rgb(0, 255, 0));
  EXPECT_EQ(target.Pixel(120, 60), platform::rgb(255, 0, 0));
  EXPECT_EQ(target.Pixel(52, 32), kWhite);
}

// ---- Array charts ----------------------------------------------------------------------------------------

// Grouped bars of 4 series in a 10-pixel slot are 2 pixels wide each; bars rise from the zero line.
TEST_F(ChartTest, ArrayChartGroupsFourSeriesInATenPixelSlot) {
  Tags tags;
  for (const char16_t* n : {u"A", u"B", u"C", u"D"}) tags.Array(n, {5});
  platform::DeviceContext& dc = target.Dc();
  const int wMax = Width(dc, 10);
  const int th = LineHeight();
  const int left = 10, top = 10, W = wMax + 10 + 10, H = 120;
  RecordingChart<CArrayChartObject> chart(left, top, left + W, top + H);
  for (const char16_t* n : {u"A[*]", u"B[*]", u"C[*]", u"D[*]"}) chart.AddSeries(n, u"", kRed, kWhiteRef, 1);
  chart.BindTags(tags.Db(), 3, 1);
  chart.Draw(dc);
  const int axisX = left + wMax + 10;
  const int axisY = top + H - std::max(th / 2, 5);
  const int axisTop = top + th / 2;
  const double scale = double(axisTop - axisY) / 10.0;
  const int len = int(std::trunc(std::fabs(5 * scale)));
  const std::vector<DrawCall> bars = chart.CallsOf("bar");
  ASSERT_EQ(bars.size(), 4u) << chart.Log();
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(bars[size_t(i)].args, (std::vector<int32_t>{axisX + 2 * i, axisY - len, axisX + 2 * i + 2, axisY}));
  EXPECT_EQ(Args(chart.CallsOf("line"), 2), (std::vector<int32_t>{axisX, axisY, axisX, axisTop}));
  EXPECT_EQ(Args(chart.CallsOf("line"), 5), (std::vector<int32_t>{axisX, axisTop, axisX - 5, axisTop}));
}

// The line chart joins neighbouring elements: the segment of element j starts at the previous slot's centre
// as x - gap - slotWidth / 2 gives it. One element per series draws no segment; barMode 1 draws stacked bars.
TEST_F(ChartTest, LineChartJoinsNeighbouringElements) {
  Tags tags;
  tags.Array(u"L", {0, 10, 5});
  tags.Array(u"S", {7});
  CTagDatabase* db = tags.Db();
  platform::DeviceContext& dc = target.Dc();
  const int th = LineHeight();
  const int left = 10, top = 10, W = 200, H = 100, gap = 3;
  RecordingChart<CArrayLineChartObject> chart(left, top, left + W, top + H);
  chart.SetSettings(0, 0, 0, gap);
  chart.AddSeries(u"L[*]", u"", kRed, kBlue, 1);
  chart.BindTags(db, 3, 1);
  chart.Draw(dc);
  const int axisX = left + Width(dc, 10) + 10;
  const int slotWidth = (left + W - axisX - 3 * gap) / 3;
  const int axisY = top + H - std::max(th / 2, 5);
  const double scale = double(top + th / 2 - axisY) / 10.0;
  const std::vector<DrawCall> lines = chart.CallsOf("line");
  ASSERT_EQ(lines.size(), 2u + 6u) << chart.Log();
  auto px = [&](int j) { return axisX + gap / 2 + j * (slotWidth + gap); };
  const double v[] = {0, 10, 5};
  for (int j = 1; j < 3; ++j) {
    EXPECT_EQ(lines[size_t(j - 1)].args,
              (std::vector<int32_t>{px(j) - gap - slotWidth / 2, axisY + int(std::trunc(v[j - 1] * scale)),
                                    px(j) + slotWidth / 2, axisY + int(std::trunc(v[j] * scale))}))
        << "segment " << j;
  }
  // The segments are drawn in the series' pen (its first colour, red), the axes in the object's (black).
  EXPECT_GT(target.CountPixels(platform::rgb(255, 0, 0)), 20);

  RecordingChart<CArrayLineChartObject> single(left, top, left + W, top + H);
  single.AddSeries(u"S[*]", u"", kRed, kBlue, 1);
  single.BindTags(db, 3, 2);
  single.Draw(dc);
  EXPECT_EQ(single.CallsOf("line").size(), 6u);
  EXPECT_EQ(single.CallsOf("bar").size(), 0u);

  RecordingChart<CArrayLineChartObject> stacked(left, top, left + W, top + H);
  stacked.SetSettings(1, 0, 0, gap);
  stacked.AddSeries(u"L[*]", u"", kRed, kBlue, 1);
  stacked.BindTags(db, 3, 3);
  stacked.Draw(dc);
  EXPECT_EQ(stacked.CallsOf("bar").size(), 3u);
  EXPECT_EQ(stacked.CallsOf("line").size(), 6u);
}

// Stacked array bars sum upward and stop at the object's top edge.
TEST_F(ChartTest, ArrayChartStacksUpwardAndCutsAtTheTop) {
  Tags tags;
  tags.Array(u"A", {40});
  tags.Array(u"B", {40});
  const int left = 10, top = 10, right = 110, bottom = 110;
  RecordingChart<CArrayChartObject> chart(left, top, right, bottom);
  chart.SetSettings(3, 0, 0, 0);
  chart.AddSeries(u"A[*]", u"", kRed, kWhiteRef, 1);
  chart.AddSeries(u"B[*]", u"", kBlue, kWhiteRef, 1);
  chart.BindTags(tags.Db(), 3, 1);
  chart.Draw(target.Dc());
  const std::vector<DrawCall> bars = chart.CallsOf("bar");
  ASSERT_EQ(bars.size(), 2u) << chart.Log();
  EXPECT_EQ(bars[1].args[3], bars[0].args[1]) << "the second bar sits on the first";
  EXPECT_EQ(bars[1].args[1], top) << "the sum 80 on a scale to 40 stops at the object's top";
  EXPECT_GE(target.InkBounds().top, top);
}

// ---- Copies and binding ----------------------------------------------------------------------------------

TEST(ChartCopy, CloneKeepsClassSettingsSeriesAndBinding) {
  Tags tags;
  tags.Array(u"A", {1, 2});
  CTagDatabase* db = tags.Db();
  CArrayLineChartObject chart(5, 6, 105, 86, 0);
  chart.SetSettings(2, 1, 3, 4);
  chart.AddSeries(u"A[*]", u"Level", kRed, kBlue, 5);
  chart.GetLabelRef().SetReference(u"Names[*]");
  chart.BindTags(db, 8, 9);
  std::unique_ptr<CGraphicItem> clone(chart.Clone());
  auto* copy = dynamic_cast<CArrayLineChartObject*>(clone.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetType(), type_id::kArrayLineChart);
  EXPECT_EQ(DumpObject(copy), DumpObject(&chart));
  EXPECT_EQ(copy->GetSeries(0)->GetElementCount(), 2);
  EXPECT_EQ(copy->GetSeries(0)->GetBrush()->GetStyle(), 5);
  EXPECT_NE(copy->GetSeries(0)->GetBrush(), chart.GetSeries(0)->GetBrush());
  EXPECT_EQ(copy->GetTextHeight(), chart.GetTextHeight());
  EXPECT_EQ(copy->GetLabelRef().GetReference(), u"Names[*]");
  clone.reset();
  // Freeing the copy leaves the original's registrations.
  const CTagDependantEntry* entry = db->FindExact(u"A[0]")->FindDependantEntry(8);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->count, 1);
}

}  // namespace chart_objects_test
