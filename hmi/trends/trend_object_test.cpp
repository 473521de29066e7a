// The trend objects: their records in every settings version and form against the fields that
// tools/projgen wrote beside each record, the refused records, copies and clones, and the plot's layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "hmi/base/gui_thread.h"
#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/object_factory.h"
#include "hmi/trends/trend_object.h"
#include "platform/gdi/device_context.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

namespace fs = std::filesystem;
const fs::path kSamples = QZ_TREND_OBJECT_SAMPLES;

std::string Fields(const CTrendObjectBase& o) {
  const CTrendPens& s = o.Settings();
  std::ostringstream out;
  char number[64];
  auto real = [&](double v) {
    std::snprintf(number, sizeof number, "%.17g", v);
    return std::string(number);
  };
  out << "type=" << (o.GetKind() == type_id::kHistoricalTrend ? o.GetKind() : o.GetType()) << "\n"
      << "name=" << platform::toUtf8(s.window.name) << "\n"
      << "background=" << s.background.Get() << "\nplot=" << s.plot.Get() << "\nframe=" << s.frameColour << "\n"
      << "sample_period=" << s.samplePeriod << "\npixels_per_sample=" << s.pixelsPerSample
      << "\nresume=" << s.resume << "\ntime_divisions=" << s.timeDivisions << "\ntime_grid=" << s.timeGrid.Get()
      << "\ntime_subdivisions=" << s.timeSubdivisions << "\nminor_time_grid=" << s.minorTimeGrid.Get()
      << "\ntime_label_position=" << s.timeLabelPosition << "\ntime_label_colour=" << s.timeLabelColour
      << "\ntime_label_format=" << s.timeLabelFormat << "\nvalue_divisions=" << s.valueDivisions
      << "\nvalue_grid=" << s.valueGrid.Get() << "\nvalue_subdivisions=" << s.valueSubdivisions
      << "\nminor_value_grid=" << s.minorValueGrid.Get() << "\nvalue_label_position=" << s.valueLabelPosition
      << "\nvalue_label_colour=" << s.valueLabelColour << "\nlow=" << real(s.low) << "\nhigh=" << real(s.high)
      << "\ndigits=" << s.digits << "\ndecimals=" << s.decimals << "\ntime_title=" << platform::toUtf8(s.timeTitle)
      << "\nshow_time_title=" << s.showTimeTitle << "\nvalue_title=" << platform::toUtf8(s.valueTitle)
      << "\nshow_value_title=" << s.showValueTitle << "\n";
  for (size_t i = 0; i < s.pens.size(); ++i) {
    const CTrendPen& p = s.pens[i];
    out << "pen" << i + 1 << "=" << p.attribute << "," << p.markers << "," << p.colour << "," << p.width << ","
        << p.levelLine << "," << p.style << ","
        << (p.expression.GetText() ? platform::toUtf8(p.expression.GetText()) : std::string()) << "\n";
  }
  const auto* font = dynamic_cast<const CGraphicFontEx*>(o.GetFont());
  const CGraphicFontEx fresh;
  out << "font=" << (font != nullptr && font->GetLogFont().height != fresh.GetLogFont().height ? "read" : "own")
      << "\n";
  return out.str();
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TrendObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGuiThread();
    ClearObjectFactories();
    ClearObjectReadFailure();
    RegisterObjectFactory(&CreateNewerGraphicObject);
    RegisterObjectFactory(&NewTrendObject);
    RegisterObjectFactory(&NewHistoricalTrendObject);
  }
  void TearDown() override { ClearObjectFactories(); }

  // The object read from a sample file, or null with the stream's failure in LastObjectReadFailure().
  std::unique_ptr<CTrendObjectBase> Read(const std::string& file) {
    fs::copy_file(kSamples / file, root_.root() / file, fs::copy_options::overwrite_existing);
    const bool utf16 = file.find("-u16") != std::string::npos;
    CProjectFile stream(u"\\" + platform::fromUtf8(file), kOpenRead | kOpenExisting, 3,
                        utf16 ? kEncodingUtf16 : kEncodingAnsi);
    EXPECT_TRUE(stream.IsOpen()) << file;
    std::unique_ptr<CGraphicItem> item(CGraphicObjectFactory::CreateFromStream(stream));
    auto* trend = dynamic_cast<CTrendObjectBase*>(item.get());
    if (trend == nullptr || ObjectStreamFailed(stream)) return nullptr;
    item.release();
    return std::unique_ptr<CTrendObjectBase>(trend);
  }

  qztest::TempPanel root_;
};

TEST_F(TrendObjectTest, EveryVersionAndFormReadsAsTheGeneratorWroteIt) {
  for (const char* sample : {"trend_300", "trend_301", "trend_302_strings", "trend_302_wide", "historical_302",
                             "historical_300"}) {
    const std::string expected = ReadText(kSamples / (std::string(sample) + ".fields"));
    ASSERT_FALSE(expected.empty()) << sample;
    for (const char* form : {".txt", ".bin", "-u16.bin"}) {
      auto trend = Read(std::string(sample) + form);
      ASSERT_NE(trend, nullptr) << sample << form;
      EXPECT_EQ(Fields(*trend), expected) << sample << form;
    }
  }
}

TEST_F(TrendObjectTest, OnlyPenColoursAreStoredWithRedInTheThirdByte) {
  auto trend = Read("trend_300.bin");
  ASSERT_NE(trend, nullptr);
  const CTrendPens& s = trend->Settings();
  // Both were stored as 0x112233: the pen's becomes RGB(0x11, 0x22, 0x33), the background RGB(0x33, 0x22, 0x11).
  EXPECT_EQ(s.pens[0].colour, platform::rgb(0x11, 0x22, 0x33));
  EXPECT_EQ(s.background.Get(), platform::rgb(0x33, 0x22, 0x11));
  // Read pens get a solid pen of their width and colour, whatever their style.
  EXPECT_EQ(s.pens[1].pen->style(), platform::PenStyle::Solid);
  EXPECT_EQ(s.pens[0].pen->width(), 2);
  EXPECT_EQ(s.pens[0].pen->color(), s.pens[0].colour);
  // Pens 5 to 10 of a block of version 300 keep the new object's values.
  for (size_t i = 4; i < s.pens.size(); ++i) {
    EXPECT_EQ(s.pens[i].colour, 0u);
    EXPECT_EQ(s.pens[i].width, 0);
    EXPECT_EQ(s.pens[i].style, 0);
    EXPECT_EQ(s.pens[i].pen, nullptr);
  }
}

TEST_F(TrendObjectTest, TypesKindsAndTheFactories) {
  std::unique_ptr<CGraphicItem> live(NewTrendObject(type_id::kTrend));
  std::unique_ptr<CGraphicItem> history(NewHistoricalTrendObject(type_id::kHistoricalTrend));
  EXPECT_EQ(NewTrendObject(type_id::kHistoricalTrend), nullptr);
  EXPECT_EQ(NewHistoricalTrendObject(type_id::kTrend), nullptr);
  auto& l = dynamic_cast<CTrendObject&>(*live);
  auto& h = dynamic_cast<CHistoricalTrendObject&>(*history);
  EXPECT_EQ(l.GetType(), 10239);
  EXPECT_EQ(l.GetKind(), 10010);
  EXPECT_EQ(h.GetType(), 10213);
  EXPECT_EQ(h.GetKind(), 10246);
  // A new object owns a newer font, and its first four pens are yellow, red, green and blue.
  ASSERT_NE(dynamic_cast<CGraphicFontEx*>(l.GetFont()), nullptr);
  EXPECT_TRUE(l.OwnsFont());
  const CTrendPens& s = l.Settings();
  EXPECT_EQ(s.pens[0].colour, platform::rgb(255, 255, 0));
  EXPECT_EQ(s.pens[1].colour, platform::rgb(255, 0, 0));
  EXPECT_EQ(s.pens[2].colour, platform::rgb(0, 255, 0));
  EXPECT_EQ(s.pens[3].colour, platform::rgb(0, 0, 255));
  EXPECT_EQ(s.pens[4].colour, 0u);
  EXPECT_FALSE(s.background.HasBrush());  // a new block holds no GDI objects
}

TEST_F(TrendObjectTest, ACopyKeepsItsCursorColourAndSavesTheCopiedLabelPosition) {
  auto source = Read("trend_302_wide.bin");
  ASSERT_NE(source, nullptr);
  source->Settings().cursor.Set(platform::rgb(1, 2, 3));
  source->Settings().savedTimeLabelPosition = 7;
  source->Settings().timeLabelPosition = 1;
  std::unique_ptr<CGraphicItem> item(source->Clone());
  auto& copy = dynamic_cast<CTrendObject&>(*item);
  EXPECT_EQ(copy.Settings().cursor.Get(), platform::rgb(255, 0, 0));
  EXPECT_EQ(copy.Settings().savedTimeLabelPosition, 1);
  EXPECT_EQ(copy.Settings().timeTitle, source->Settings().timeTitle);
  EXPECT_EQ(platform::toUtf8(copy.Settings().window.name), "Wide");
  EXPECT_EQ(copy.GetRight(), 405);
  EXPECT_NE(copy.GetFont(), source->GetFont());  // a clone of the font, owned by the copy
  EXPECT_EQ(dynamic_cast<CGraphicFontEx&>(*copy.GetFont()).GetLogFont().height,
            dynamic_cast<CGraphicFontEx&>(*source->GetFont()).GetLogFont().height);
  for (size_t i = 0; i < kTrendPenCount; ++i) {
    const CTrendPen& a = source->Settings().pens[i];
    const CTrendPen& b = copy.Settings().pens[i];
    EXPECT_EQ(b.colour, a.colour);
    EXPECT_EQ(b.style, a.style);
    ASSERT_NE(b.pen, nullptr);
    EXPECT_EQ(int(b.pen->style()), b.style);  // a copied pen draws in its style
    EXPECT_EQ(std::u16string(b.expression.GetText() ? b.expression.GetText() : u""),
              std::u16string(a.expression.GetText() ? a.expression.GetText() : u""));
  }
}

// A title form other than 0 and 1, and a font record that nothing builds, end the read with one message.
TEST_F(TrendObjectTest, RefusedRecordsFailTheReadOnce) {
  struct Case {
    const char* file;
    ObjectReadError error;
    int32_t typeId;
    const char* field;
  } cases[] = {
      {"trend_fault_title_form.bin", ObjectReadError::kOutOfRange, 10239, "title form"},
      {"trend_fault_title_form-u16.bin", ObjectReadError::kOutOfRange, 10239, "title form"},
      {"trend_fault_font.bin", ObjectReadError::kUnknownType, 4242, ""},
  };
  for (const Case& c : cases) {
    ClearObjectReadFailure();
    const uint64_t before = ObjectReadFailureMessages();
    EXPECT_EQ(Read(c.file), nullptr) << c.file;
    EXPECT_EQ(ObjectReadFailureMessages() - before, 1u) << c.file;
    EXPECT_EQ(LastObjectReadFailure().error, c.error) << c.file;
    EXPECT_EQ(LastObjectReadFailure().typeId, c.typeId) << c.file;
    if (*c.field) {
      EXPECT_EQ(LastObjectReadFailure().field, c.field) << c.file;
    }
  }
}

// ---- Layout ----------------------------------------------------------------------------------------------

struct Plot {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

class TrendLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGuiThread();
    ASSERT_TRUE(CStringTable::Load());
  }
  // A trend whose labels and titles take no room, 4 x 2 time divisions of 5 pixels, no value grid fit.
  static void Bare(CTrendObjectBase& t) {
    CTrendPens& s = t.Settings();
    s.timeLabelPosition = 0;
    s.valueLabelPosition = 0;
    s.showTimeTitle = 0;
    s.showValueTitle = 0;
    s.timeDivisions = 4;
    s.timeSubdivisions = 2;
    s.pixelsPerSample = 5;
    s.valueDivisions = 0;
  }
  Plot Layout(CTrendObjectBase& t) {
    Plot p;
    t.LayoutPlot(*dc_, &p.left, &p.top, &p.right, &p.bottom);
    return p;
  }
  std::unique_ptr<platform::DeviceContext> dc_ = platform::DeviceContext::createCompatible(nullptr);
};

TEST_F(TrendLayoutTest, ThePlotWidthBecomesAMultipleOfTheTimeGrid) {
  // The width at the fit is the object's width less 10 on the left and 11 on the right.
  struct Case {
    int32_t widthAtFit;
    int32_t left, right;
    int32_t minorTimeGrid;
  } cases[] = {
      {400, 10, 410, 1},  // F = 40, r = 0
      {405, 12, 412, 1},  // r = 5: left moves by 2, right by 3
      {60, 10, 70, 0},    // 30 < 40: F = 20 and no minor grid
  };
  for (const Case& c : cases) {
    CTrendObject t(0, 0, c.widthAtFit + 21, 300);
    Bare(t);
    const Plot p = Layout(t);
    EXPECT_EQ(p.left, c.left) << c.widthAtFit;
    EXPECT_EQ(p.right, c.right) << c.widthAtFit;
    EXPECT_EQ(p.top, 10);
    EXPECT_EQ(p.bottom, 289);
    EXPECT_EQ(t.DrawsMinorTimeGrid(), c.minorTimeGrid) << c.widthAtFit;
  }
  // The minor grid switched off stays off with room enough.
  CTrendObject t(0, 0, 81, 300);
  Bare(t);
  Layout(t);
  t.SetRect(0, 0, 421, 300);
  Layout(t);
  EXPECT_EQ(t.DrawsMinorTimeGrid(), 0);
}

TEST_F(TrendLayoutTest, TheHistoricalPlotLeavesRoomForItsBar) {
  CHistoricalTrendObject t(0, 0, 421, 200);
  Bare(t);
  EXPECT_EQ(Layout(t).bottom, 144);
  t.SetRect(0, 0, 421, 200);
  t.SetShowBar(0);
  EXPECT_EQ(Layout(t).bottom, 189);
  // Labels below with more than one time division: 12 pixels high move the bottom by 9 + 10 (by 9 + 1 on
  // a real-time trend).
  t.Settings().timeLabelPosition = 2;
  t.SetLabelSizes(12, 0);
  t.SetRect(0, 0, 421, 200);
  EXPECT_EQ(Layout(t).bottom, 189 - 19);
  CTrendObject live(0, 0, 421, 200);
  Bare(live);
  live.Settings().timeLabelPosition = 2;
  live.SetLabelSizes(12, 0);
  EXPECT_EQ(Layout(live).bottom, 189 - 10);
}

TEST_F(TrendLayoutTest, LabelsAndTitlesTakeTheirRoom) {
  CTrendObject t(0, 0, 421, 300);
  Bare(t);
  CTrendPens& s = t.Settings();
  t.SetLabelSizes(16, 30);
  s.timeLabelPosition = 1;  // above: 3 * 16 / 4 + 1 = 13, and the title's row 16 + 5
  s.showTimeTitle = 1;
  s.valueLabelPosition = 2;  // left: 30 + 10
  Plot p = Layout(t);
  EXPECT_EQ(p.top, 10 + 13 + 21);
  // 421 - 21 - 40 = 360, a multiple of 40.
  EXPECT_EQ(p.left, 50);
  EXPECT_EQ(p.right, 410);
  // One time division: no label row, the title's row stays.
  t.SetRect(0, 0, 421, 300);
  s.timeDivisions = 1;
  s.timeLabelPosition = 2;
  p = Layout(t);
  EXPECT_EQ(p.top, 10 + 16);
  EXPECT_EQ(p.bottom, 289);
}

TEST_F(TrendLayoutTest, TheSampleTextsHaveRoomForTheWidestLabels) {
  CTrendObject t;
  CTrendPens& s = t.Settings();
  s.digits = 3;
  s.decimals = 1;
  s.low = -100.5;
  s.high = 100.0;
  EXPECT_EQ(t.ValueSampleText(), u"999.99");
  s.low = 0.0;
  EXPECT_EQ(t.ValueSampleText(), u"999.9");
  s.decimals = 0;
  EXPECT_EQ(t.ValueSampleText(), u"999");
  // The time labels' widest texts, by form; the panel's own time form (3) is h:mm:ss.
  const std::pair<int32_t, std::u16string> times[] = {{0, u"00:00:00"}, {1, u"00:00"}, {2, u"00"}, {3, u"00:00:00"}, {4, u""}};
  for (const auto& [format, text] : times) {
    s.timeLabelFormat = format;
    EXPECT_EQ(t.TimeSampleText(), text) << format;
  }
}

// Samples map onto the plot's rows; a plot without height or a range without width maps everything to 0.
TEST(TrendValueToPixelTest, SamplesMapOntoThePlotAndEmptyPlotsToZero) {
  struct Case {
    double value, low, high;
    int32_t height, pixel;
  } cases[] = {
      {-5, 0, 100, 200, 0},  {0, 0, 100, 200, 0},   {25, 0, 100, 200, 50}, {100, 0, 100, 200, 200},
      {150, 0, 100, 200, 200}, {50, 0, 100, 0, 0},  {50, 0, 100, -3, 0},   {50, 7, 7, 200, 0},
      {12, 20, 4, 200, 100}, {NAN, 0, 100, 200, 0}, {1e300, -1e308, 1e308, 200, 100},
      // (value - low) x height / (high - low) in doubles, truncated: exact quotients keep their row.
      {0.6, 0, 3, 15, 3}, {1.4, 0, 3, 15, 7}, {0.7, 0, 3, 120, 28}, {2.4, 0, 3, 15, 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrendValueToPixel(c.value, c.low, c.high, c.height), c.pixel)
        << c.value << " in " << c.low << ".." << c.high << " on " << c.height;
  }
}

}  // namespace
}  // namespace hmi
