// The colour, blink and visibility evaluators of the panel view: colour tables as validation prepares them,
// what each evaluator reports, the blink looks of every mode and their restore, the blink lists, parking
// and un-parking, and the blink clock driving a generated panel tick by tick (the looks and the pixels the
// flushed redraw shows).
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "hmi/objects/arc_object.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/object_factory.h"
#include "hmi/objects/group_object.h"
#include "hmi/objects/render_scene.h"
#include "hmi/objects/shape_objects.h"
#include "hmi/objects/text_object.h"
#include "hmi/panels/animation_record.h"
#include "hmi/panels/animation_validation.h"
#include "hmi/panels/panel.h"
#include "hmi/panels/panel_view.h"
#include "hmi/tags/tag_database.h"
#include "platform/testing/test_support.h"

namespace hmi {
namespace panel_view_colors_test {

constexpr int32_t kRed = 0xFF0000;
constexpr int32_t kGreen = 0x00FF00;
constexpr int32_t kBlue = 0x0000FF;
constexpr int32_t kYellow = 0xFFFF00;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

int32_t Rgb(const CGraphicColor* color) {
  return color == nullptr ? -1 : (color->GetRed() << 16) | (color->GetGreen() << 8) | color->GetBlue();
}
int32_t FillOf(const CGraphicObject& o) { return Rgb(o.GetBrush()->GetForeColor()); }
int32_t LineOf(const CGraphicObject& o) { return Rgb(o.GetPen()->GetColor()); }
int32_t TextOf(const CGraphicObject& o) { return Rgb(o.GetFont()->GetTextColor()); }

CGraphicColor ColorOf(int32_t rgb) { return CGraphicColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// A rectangle with a brush and a pen of its own.
std::unique_ptr<CRectangleObject> Box(int32_t left, int32_t top, int32_t fill, int32_t line) {
  auto box = std::make_unique<CRectangleObject>(left, top, left + 40, top + 30, 1);
  const CGraphicColor fillColor = ColorOf(fill);
  const CGraphicColor lineColor = ColorOf(line);
  CGraphicBrush brush(&fillColor);
  CGraphicPen pen(&lineColor);
  pen.SetWidth(2);
  box->SetBrush(&brush);
  box->SetPen(&pen);
  return box;
}

// Sets the expression of `kind` to a number and compiles it again.
void SetValue(CAnimationData& data, int32_t kind, double value, CTagDatabase* tags) {
  char buffer[64];
  if (std::isnan(value)) {
    std::snprintf(buffer, sizeof buffer, "ACOS(2)");
  } else {
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
  }
  const std::string text(buffer);
  data.Expression(kind).SetText(std::u16string(text.begin(), text.end()));
  data.Expression(kind).Recompile(-1, -1, tags);
}

class RecordingWindow : public IPanelViewWindow {
 public:
  RecordingWindow() {
    SceneOptions options;
    options.width = 200;
    options.height = 100;
    canvas_ = MakeSceneCanvas(options);
  }
  platform::WindowId Handle() const override { return platform::kNoWindow; }
  platform::DeviceContext* GetDC() override { return canvas_.dc.get(); }
  void ReleaseDC(platform::DeviceContext*) override {}
  void Invalidate(const platform::Rect* rect, bool erase) override {
    invalidations.push_back({rect != nullptr ? *rect : platform::Rect{INT32_MIN, 0, 0, 0}, erase});
  }
  void Update() override {}
  bool IsVisible() const override { return true; }
  bool IsExcludedState() const override { return false; }
  platform::Rect ClientRect() const override { return {0, 0, 200, 100}; }
  void Destroy() override {}
  platform::ColorRef Pixel(int x, int y) const { return canvas_.dc->getPixel(x, y); }

  struct Invalidation {
    platform::Rect rect;
    bool erase;
  };
  std::vector<Invalidation> invalidations;

 private:
  SceneCanvas canvas_;
};

class QuietHost : public IPanelViewHost {
 public:
  TouchHold& GetTouchHold() override { return hold_; }
  platform::Size ScreenSize() const override { return {200, 100}; }

 private:
  TouchHold hold_;
};

class QuietFileHost : public IPanelFileHost {};

// A view over a panel without objects: the evaluators are called directly on objects made here.
class ColorEvaluators : public ::testing::Test {
 protected:
  ColorEvaluators()
      : panel_(fileHost_, u"\\NoSuchPanel.txt"),
        view_(window_, host_, u"Colours", panel_, &tags_, nullptr, nullptr, u"", 1) {}

  // A data block with the colour table of `kind` validated (the last limit becomes the largest double, a
  // two-state table's first limit 0.9).
  void PrepareTable(CAnimationData& data, int32_t kind, int32_t mode, std::vector<double> limits,
                    std::vector<int32_t> colors) {
    ColorTableParams& table = kind == kAnimFillColor ? data.fillColor : data.lineColor;
    table.mode = mode;
    table.count = static_cast<int32_t>(limits.size());
    table.limits = std::move(limits);
    table.colors = std::move(colors);
    data.SetOn(kind, true);
    data.Expression(kind).SetText(u"0");
    ASSERT_NE(ValidateObjectAnimations(&tags_, 1, 1, data, -1, nullptr), kValidationNoneUsable);
    ASSERT_TRUE(data.IsOn(kind));
  }

  // Both colour kinds over one table: red below 0, green below 1.
  void PrepareRedGreen(CAnimationData& data) {
    PrepareTable(data, kAnimFillColor, 0, {0, 1}, {kRed, kGreen});
    PrepareTable(data, kAnimLineColor, 0, {0, 1}, {kRed, kGreen});
  }

  void PrepareBlink(CAnimationData& data, int32_t rate, int32_t mode, int32_t parts = 0, int32_t fillPart = 1,
                    int32_t linePart = 1) {
    data.blink = BlinkParams{.rate = rate, .mode = mode, .color = kYellow, .parts = parts,
                             .fillPart = fillPart, .linePart = linePart};
    data.SetOn(kAnimBlink, true);
  }

  CTagDatabase tags_;
  QuietFileHost fileHost_;
  QuietHost host_;
  RecordingWindow window_;
  CPanel panel_;
  CPanelView view_;
};

TEST_F(ColorEvaluators, ColourTablesPickTheFirstLimitAboveTheValue) {
  const int32_t a = 0x102030;
  const int32_t b = 0x405060;
  const int32_t c = 0x708090;
  struct Case {
    int32_t mode;
    std::vector<double> limits;
    std::vector<int32_t> colors;
    double value;
    int32_t expected;
  };
  const Case cases[] = {
      // A two-state table: below 0.9 the first colour, from 0.9 up the second.
      {0, {0.5, 1.0}, {kRed, kGreen}, 0.5, kRed},
      {0, {0.5, 1.0}, {kRed, kGreen}, 0.9, kGreen},
      {0, {0.5, 1.0}, {kRed, kGreen}, 1e300, kGreen},
      {0, {0.5, 1.0}, {kRed, kGreen}, -1e300, kRed},
      // A level table; its last limit became the largest double.
      {1, {10, 20, 30}, {a, b, c}, 9.99, a},
      {1, {10, 20, 30}, {a, b, c}, 10, b},
      {1, {10, 20, 30}, {a, b, c}, 25, c},
      {1, {10, 20, 30}, {a, b, c}, 1e12, c},
      // A value that is not a number counts as the smallest value.
      {0, {0.5, 1.0}, {kRed, kGreen}, kNaN, kRed},
      {1, {10, 20, 30}, {a, b, c}, kNaN, a},
  };
  for (const Case& tc : cases) {
    for (int32_t kind : {kAnimFillColor, kAnimLineColor}) {
      SCOPED_TRACE("kind " + std::to_string(kind) + " mode " + std::to_string(tc.mode) + " value " +
                   std::to_string(tc.value));
      CAnimationData data;
      PrepareTable(data, kind, tc.mode, tc.limits, tc.colors);
      auto box = Box(10, 10, 0x111111, 0x222222);
      SetValue(data, kind, tc.value, &tags_);
      if (kind == kAnimFillColor) {
        EXPECT_EQ(view_.AnimateFillColor(*box, data, 1), 1);
        EXPECT_EQ(FillOf(*box), tc.expected);
        EXPECT_EQ(LineOf(*box), 0x222222);
      } else {
        EXPECT_EQ(view_.AnimateLineColor(*box, data, 1), 1);
        EXPECT_EQ(LineOf(*box), tc.expected);
        EXPECT_EQ(FillOf(*box), 0x111111);
        EXPECT_EQ(box->GetPen()->GetWidth(), 2);
      }
    }
  }
}

TEST_F(ColorEvaluators, TablesNeverReadPastTheirEntries) {
  // Counts that the lists do not back (a record built in code) give black instead of reading beyond.
  CAnimationData data;
  data.SetOn(kAnimFillColor, true);
  data.fillColor = ColorTableParams{.mode = 1, .count = 5, .limits = {1.0, 2.0}, .colors = {kRed}};
  auto box = Box(0, 0, kBlue, kBlue);
  SetValue(data, kAnimFillColor, 0.5, &tags_);
  view_.AnimateFillColor(*box, data, 0);
  EXPECT_EQ(FillOf(*box), kRed);
  SetValue(data, kAnimFillColor, 1.5, &tags_);
  view_.AnimateFillColor(*box, data, 0);
  EXPECT_EQ(FillOf(*box), 0);
  data.fillColor = ColorTableParams{};
  box = Box(0, 0, kBlue, kBlue);
  view_.AnimateFillColor(*box, data, 0);
  EXPECT_EQ(FillOf(*box), 0);
}

TEST_F(ColorEvaluators, WhatTheColourEvaluatorsReport) {
  CAnimationData data;
  PrepareRedGreen(data);
  SetValue(data, kAnimFillColor, 0.0, &tags_);
  SetValue(data, kAnimLineColor, 0.0, &tags_);

  // An own brush already in the table colour: nothing to do.
  auto box = Box(0, 0, kRed, kRed);
  box->GetBrush()->GetHandle();
  EXPECT_EQ(view_.AnimateFillColor(*box, data, 1), 0);
  EXPECT_TRUE(box->GetBrush()->HasHandle());
  EXPECT_EQ(view_.AnimateFillColor(*box, data, 0), 1);
  // A change releases the cached brush.
  SetValue(data, kAnimFillColor, 5.0, &tags_);
  box->GetBrush()->GetHandle();
  EXPECT_EQ(view_.AnimateFillColor(*box, data, 1), 1);
  EXPECT_EQ(FillOf(*box), kGreen);
  EXPECT_FALSE(box->GetBrush()->HasHandle());

  // The line colour: unchanged reports the changes-only flag.
  EXPECT_EQ(view_.AnimateLineColor(*box, data, 1), 1);
  EXPECT_EQ(view_.AnimateLineColor(*box, data, 0), 0);
  EXPECT_EQ(LineOf(*box), kRed);
}

TEST_F(ColorEvaluators, SharedDefaultAttributesAreNeverRecoloured) {
  CAnimationData data;
  PrepareRedGreen(data);
  const int32_t defaultFill = Rgb(GetDefaultBrush()->GetForeColor());
  const int32_t defaultLine = Rgb(GetDefaultPen()->GetColor());
  const int32_t defaultText = Rgb(GetDefaultFont()->GetTextColor());

  // A shape on the shared defaults (attributesGiven 1) gets attributes of its own.
  CRectangleObject shape(0, 0, 20, 20, 1);
  ASSERT_TRUE(IsDefaultBrush(shape.GetBrush()));
  SetValue(data, kAnimFillColor, 5.0, &tags_);
  SetValue(data, kAnimLineColor, 5.0, &tags_);
  EXPECT_EQ(view_.AnimateFillColor(shape, data, 1), 1);
  EXPECT_EQ(view_.AnimateLineColor(shape, data, 1), 1);
  EXPECT_FALSE(IsDefaultBrush(shape.GetBrush()));
  EXPECT_FALSE(IsDefaultPen(shape.GetPen()));
  EXPECT_EQ(FillOf(shape), kGreen);
  EXPECT_EQ(LineOf(shape), kGreen);

  // An object on the shared default brush whose colour already matches still goes on (and reports 1).
  CAnimationData matching;
  PrepareTable(matching, kAnimFillColor, 0, {0, 1}, {defaultFill, kGreen});
  SetValue(matching, kAnimFillColor, 0.0, &tags_);
  CRectangleObject same(0, 0, 20, 20, 1);
  EXPECT_EQ(view_.AnimateFillColor(same, matching, 1), 1);
  EXPECT_FALSE(IsDefaultBrush(same.GetBrush()));
  EXPECT_EQ(FillOf(same), defaultFill);
  // From then on it has a brush of its own in that colour: nothing to do.
  EXPECT_EQ(view_.AnimateFillColor(same, matching, 1), 0);

  // A text object on the shared default font: its own font takes the colour.
  CTextObject text(5, 5, u"Level", 1);
  ASSERT_TRUE(IsDefaultFont(text.GetFont()));
  SetValue(data, kAnimFillColor, 5.0, &tags_);
  EXPECT_EQ(view_.AnimateFillColor(text, data, 1), 1);
  EXPECT_FALSE(IsDefaultFont(text.GetFont()));
  EXPECT_EQ(TextOf(text), kGreen);

  // Blink looks on shared defaults too.
  CAnimationData blink;
  PrepareBlink(blink, 1, 4);
  CRectangleObject plain(0, 0, 20, 20, 1);
  view_.ApplyBlinkLook(plain, blink);
  EXPECT_EQ(FillOf(plain), kYellow);
  EXPECT_EQ(LineOf(plain), kYellow);
  PrepareBlink(blink, 1, 0, 1, 1, 1);
  CRectangleObject styled(0, 0, 20, 20, 1);
  view_.ApplyBlinkLook(styled, blink);
  EXPECT_EQ(styled.GetBrush()->GetStyle(), kHollowBrushStyle);
  EXPECT_EQ(styled.GetPen()->GetStyle(), 3);

  EXPECT_EQ(Rgb(GetDefaultBrush()->GetForeColor()), defaultFill);
  EXPECT_EQ(Rgb(GetDefaultPen()->GetColor()), defaultLine);
  EXPECT_EQ(Rgb(GetDefaultFont()->GetTextColor()), defaultText);
  EXPECT_EQ(GetDefaultBrush()->GetStyle(), kDefaultBrushStyle);
  EXPECT_EQ(GetDefaultPen()->GetStyle(), kDefaultPenStyle);
}

TEST_F(ColorEvaluators, PanelGroupsHandTheColoursToTheirMembers) {
  CAnimationData data;
  PrepareRedGreen(data);
  SetValue(data, kAnimFillColor, 5.0, &tags_);
  SetValue(data, kAnimLineColor, 5.0, &tags_);
  CPanelGroupObject group(0);
  auto first = Box(0, 0, kBlue, kBlue);
  auto second = Box(50, 0, kBlue, kBlue);
  group.Add(first.release());
  group.Add(second.release());

  EXPECT_EQ(view_.AnimateFillColor(group, data, 1), 1);
  EXPECT_EQ(view_.AnimateLineColor(group, data, 1), 1);
  for (int32_t i = 0; i < group.GetCount(); ++i) {
    EXPECT_EQ(FillOf(*group.GetAt(i)), kGreen);
    EXPECT_EQ(LineOf(*group.GetAt(i)), kGreen);
  }
  // The group's own brush took the colour too: the next evaluation has nothing to do.
  EXPECT_EQ(view_.AnimateFillColor(group, data, 1), 0);
}

// Every blink mode: the blink half and the restore from the reference copy.
TEST_F(ColorEvaluators, BlinkLooksAndTheirRestoreByMode) {
  struct Case {
    const char* name;
    int32_t mode;
    int32_t parts;
    int32_t fillPart;
    int32_t linePart;
    // Expected in the blink half.
    int32_t hidden;
    int32_t fill;
    int32_t line;
    int32_t brushStyle;
    int32_t penStyle;
  };
  const Case cases[] = {
      {"object", 0, 0, 1, 1, 1, kRed, kBlue, 1, 1},
      {"both parts", 0, 1, 1, 1, 0, kRed, kBlue, kHollowBrushStyle, 3},
      {"fill part", 0, 1, 1, 0, 0, kRed, kBlue, kHollowBrushStyle, 1},
      {"line part", 0, 1, 0, 1, 0, kRed, kBlue, 1, 3},
      {"fill colour", 1, 0, 1, 1, 0, kYellow, kBlue, 1, 1},
      {"line colour", 2, 0, 1, 1, 0, kRed, kYellow, 1, 1},
      {"line and fill", 4, 0, 1, 1, 0, kYellow, kYellow, 1, 1},
      {"unknown mode", 7, 0, 1, 1, 0, kRed, kBlue, 1, 1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    CAnimationData data;
    PrepareBlink(data, 1, tc.mode, tc.parts, tc.fillPart, tc.linePart);
    auto reference = Box(10, 10, kRed, kBlue);
    auto object = Box(10, 10, kRed, kBlue);
    view_.ApplyBlinkLook(*object, data);
    EXPECT_EQ(object->IsHidden(), tc.hidden);
    EXPECT_EQ(FillOf(*object), tc.fill);
    EXPECT_EQ(LineOf(*object), tc.line);
    EXPECT_EQ(object->GetBrush()->GetStyle(), tc.brushStyle);
    EXPECT_EQ(object->GetPen()->GetStyle(), tc.penStyle);
    EXPECT_EQ(object->GetPen()->GetWidth(), 2);

    view_.RestoreNormalLook(*object, *reference, data);
    EXPECT_EQ(object->IsHidden(), 0);
    EXPECT_EQ(FillOf(*object), kRed);
    EXPECT_EQ(LineOf(*object), kBlue);
    EXPECT_EQ(object->GetBrush()->GetStyle(), 1);
    EXPECT_EQ(object->GetPen()->GetStyle(), 1);
  }
}

TEST_F(ColorEvaluators, BlinkLeavesColoursThatAnotherKindOwns) {
  // The blink colour already shown: nothing happens (mode 4 reads the line colour).
  CAnimationData data;
  PrepareBlink(data, 1, 4);
  auto object = Box(0, 0, kRed, kYellow);
  view_.ApplyBlinkLook(*object, data);
  EXPECT_EQ(FillOf(*object), kRed);

  // With the fill colour kind on, the restore of mode 1 keeps what that kind set.
  PrepareBlink(data, 1, 1);
  data.SetOn(kAnimFillColor, true);
  auto reference = Box(0, 0, kRed, kBlue);
  object = Box(0, 0, kRed, kBlue);
  view_.ApplyBlinkLook(*object, data);
  view_.RestoreNormalLook(*object, *reference, data);
  EXPECT_EQ(FillOf(*object), kYellow);

  // Mode 3 on a text object that also has the fill colour kind: the text colour stays.
  PrepareBlink(data, 1, 3);
  CTextObject textReference(5, 5, u"Alarm", 0);
  CTextObject text(5, 5, u"Alarm", 0);
  view_.ApplyBlinkLook(text, data);
  EXPECT_EQ(TextOf(text), kYellow);
  view_.RestoreNormalLook(text, textReference, data);
  EXPECT_EQ(TextOf(text), kYellow);
  // Without the fill colour kind the reference copy's font comes back.
  data.SetOn(kAnimFillColor, false);
  view_.RestoreNormalLook(text, textReference, data);
  EXPECT_EQ(TextOf(text), TextOf(textReference));
}

TEST_F(ColorEvaluators, BlinkListsFollowTheValueAndTheRate) {
  CAnimationData slow;
  PrepareBlink(slow, 0, 1);
  auto reference = Box(0, 0, kRed, kBlue);
  auto object = Box(0, 0, kRed, kBlue);

  // Above 0.001: in the slow list; the blink look only while the slow phase is 1.
  SetValue(slow, kAnimBlink, 0.0011, &tags_);
  view_.SetBlinkPhases(1, 0, 0);
  EXPECT_EQ(view_.AnimateBlink(*object, *reference, slow), 1);
  EXPECT_EQ(view_.SlowBlinkList().IndexOf(object.get()), 0);
  EXPECT_EQ(view_.FastBlinkList().IndexOf(object.get()), -1);
  EXPECT_EQ(FillOf(*object), kRed);
  view_.SetBlinkPhases(0, 1, 0);
  view_.AnimateBlink(*object, *reference, slow);
  EXPECT_EQ(FillOf(*object), kYellow);
  EXPECT_EQ(view_.SlowBlinkList().GetCount(), 1);  // never twice
  EXPECT_EQ(view_.GetBlinkCount(), 1);

  // Exactly 0.001 is off: out of the list, the normal look back.
  SetValue(slow, kAnimBlink, 0.001, &tags_);
  EXPECT_EQ(view_.AnimateBlink(*object, *reference, slow), 1);
  EXPECT_EQ(view_.SlowBlinkList().GetCount(), 0);
  EXPECT_EQ(FillOf(*object), kRed);
  // A value that is not a number is off as well.
  SetValue(slow, kAnimBlink, kNaN, &tags_);
  view_.AnimateBlink(*object, *reference, slow);
  EXPECT_EQ(view_.GetBlinkCount(), 0);

  // A rate other than 0 and 1 joins the fast list but never shows the blink look.
  CAnimationData odd;
  PrepareBlink(odd, 2, 1);
  SetValue(odd, kAnimBlink, 1.0, &tags_);
  for (int32_t phases : {0, 1}) {
    view_.SetBlinkPhases(phases, phases, 0);
    view_.AnimateBlink(*object, *reference, odd);
    EXPECT_EQ(FillOf(*object), kRed);
  }
  EXPECT_EQ(view_.FastBlinkList().GetCount(), 1);
  view_.FastBlinkList().FreeNodes();

  // Every evaluation first shows the object.
  CAnimationData hide;
  PrepareBlink(hide, 1, 0);
  SetValue(hide, kAnimBlink, 1.0, &tags_);
  view_.SetBlinkPhases(1, 0, 0);
  view_.AnimateBlink(*object, *reference, hide);
  EXPECT_EQ(object->IsHidden(), 1);
  view_.SetBlinkPhases(0, 0, 0);
  view_.AnimateBlink(*object, *reference, hide);
  EXPECT_EQ(object->IsHidden(), 0);
  view_.FastBlinkList().FreeNodes();
}

TEST_F(ColorEvaluators, BlinkOfAScaleRepaintsTheScaleArea) {
  CAnimationData data;
  PrepareBlink(data, 1, 1);
  SetValue(data, kAnimBlink, 1.0, &tags_);
  CArcFillObject scale(10, 10, 90, 90, 0, 0, 0, 0);
  CArcFillObject scaleReference(10, 10, 90, 90, 0, 0, 0, 0);
  scale.SetAngleMode(-1);
  scale.SetScale(100.7, 50.2, 10, 1, 8, 1, 0);
  window_.invalidations.clear();
  view_.AnimateBlink(scale, scaleReference, data);
  ASSERT_EQ(window_.invalidations.size(), 1u);
  const platform::Rect r = window_.invalidations[0].rect.normalized();
  EXPECT_EQ(r.left, 85);
  EXPECT_EQ(r.top, 35);
  EXPECT_TRUE(r.right == 115 || r.right == 116) << r.right;
  EXPECT_TRUE(window_.invalidations[0].erase);

  // A pie (no scale) and a rectangle repaint through the object update only.
  CArcFillObject pie(10, 10, 90, 90, 0, 0, 0, 0);
  auto box = Box(0, 0, kRed, kBlue);
  window_.invalidations.clear();
  view_.AnimateBlink(pie, scaleReference, data);
  view_.AnimateBlink(*box, *box, data);
  EXPECT_TRUE(window_.invalidations.empty());
  view_.FastBlinkList().FreeNodes();
}

TEST_F(ColorEvaluators, VisibilityParksAndRestoresTheObject) {
  CAnimationData data;
  data.SetOn(kAnimVisibility, true);
  auto object = Box(30, 40, kRed, kBlue);
  auto reference = Box(30, 40, kRed, kBlue);
  struct Step {
    double value;
    int32_t changesOnly;
    int32_t result;
    int32_t left;
    int32_t top;
  };
  const Step steps[] = {
      {1.0, 1, 1, 30, 40},        // visible and staying so: the flag
      {1.0, 0, 0, 30, 40},
      {0.0009, 1, 1, -1030, -1040},  // parked
      {0.0, 0, 0, -1030, -1040},     // parked and staying so: the flag
      {0.001, 0, 1, 30, 40},         // 0.001 is visible: back at (30, 40)
      {kNaN, 0, 1, -1030, -1040},    // not a number counts as the smallest value
      {2.0, 1, 1, 30, 40},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.value);
    SetValue(data, kAnimVisibility, step.value, &tags_);
    EXPECT_EQ(view_.AnimateVisibility(*object, *reference, data, step.changesOnly), step.result);
    EXPECT_EQ(object->GetLeft(), step.left);
    EXPECT_EQ(object->GetTop(), step.top);
    EXPECT_EQ(object->GetRight() - object->GetLeft(), 40);
    EXPECT_EQ(object->GetBottom() - object->GetTop(), 30);
  }

  // Extreme coordinates park within int32.
  CRectangleObject far(INT32_MAX - 10, 0, INT32_MAX - 10, 0, 1);
  SetValue(data, kAnimVisibility, 0.0, &tags_);
  EXPECT_EQ(view_.AnimateVisibility(far, far, data, 1), 1);
  EXPECT_EQ(far.GetLeft(), INT32_MIN);
  EXPECT_EQ(far.GetTop(), -1000);
}

// ---- The blink clock over a generated panel.

class BlinkPanel : public ::testing::Test {
 protected:
  BlinkPanel() {
    ClearObjectFactories();
    RegisterObjectFactory(&CreateNewerGraphicObject);
    std::filesystem::copy_file(std::filesystem::path(QZ_BLINK_PANEL_DIR) / "Blink.txt", root_.root() / "Blink.txt");
    panel_ = std::make_unique<CPanel>(fileHost_, u"\\Blink.txt");
    EXPECT_TRUE(panel_->Open());
    view_ = std::make_unique<CPanelView>(window_, host_, u"Blink", *panel_, &tags_, nullptr, nullptr, u"", 1);
    view_->OnCreate();
  }
  ~BlinkPanel() override {
    view_.reset();
    panel_.reset();
  }

  CGraphicObject& Object(int32_t id) { return *panel_->Binding(id)->object; }

  qztest::TempPanel root_;
  CTagDatabase tags_;
  QuietFileHost fileHost_;
  QuietHost host_;
  RecordingWindow window_;
  std::unique_ptr<CPanel> panel_;
  std::unique_ptr<CPanelView> view_;
};

TEST_F(BlinkPanel, TheBlinkClockDrivesBothListsTickByTick) {
  ASSERT_TRUE(panel_->LastReadGood());
  ASSERT_EQ(panel_->RootGroup()->GetCount(), 3) << panel_->BindingTableSize();
  ASSERT_NE(panel_->Binding(3), nullptr);
  ASSERT_NE(panel_->Binding(3)->object, nullptr);
  // The first evaluation put every object in its list, in the normal half.
  EXPECT_EQ(view_->SlowBlinkList().GetCount(), 1);
  EXPECT_EQ(view_->FastBlinkList().GetCount(), 2);
  EXPECT_EQ(view_->GetBlinkCount(), 3);

  struct Tick {
    int32_t fast;
    int32_t slow;
    int32_t slowHidden;  // id 1: hidden in the slow blink half
    int32_t fastFill;    // id 2: yellow in the fast blink half
    int32_t penStyle;    // id 3: null pen in the fast blink half
  };
  const Tick ticks[] = {
      {1, 0, 0, kYellow, 3}, {0, 1, 1, kRed, 1}, {1, 1, 1, kYellow, 3}, {0, 0, 0, kRed, 1},
      {1, 0, 0, kYellow, 3}, {0, 1, 1, kRed, 1}, {1, 1, 1, kYellow, 3}, {0, 0, 0, kRed, 1},
  };
  int n = 0;
  for (const Tick& tick : ticks) {
    SCOPED_TRACE("tick " + std::to_string(++n));
    view_->TickBlink();
    EXPECT_EQ(view_->GetFastBlinkPhase(), tick.fast);
    EXPECT_EQ(view_->GetSlowBlinkPhase(), tick.slow);
    EXPECT_EQ(Object(1).IsHidden(), tick.slowHidden);
    EXPECT_EQ(FillOf(Object(2)), tick.fastFill);
    EXPECT_EQ(Object(3).GetPen()->GetStyle(), tick.penStyle);
    EXPECT_EQ(FillOf(Object(3)), kBlue);

    // The flushed redraw shows the phase: the fast box's centre on every tick, the slow box's centre
    // (the background when hidden) on the ticks that re-evaluated it.
    view_->FlushRedraw();
    EXPECT_EQ(window_.Pixel(80, 30), tick.fastFill == kYellow ? platform::rgb(255, 255, 0) : platform::rgb(255, 0, 0));
    if (n % 2 == 0) {
      EXPECT_EQ(window_.Pixel(30, 30),
                tick.slowHidden != 0 ? platform::rgb(192, 192, 192) : platform::rgb(255, 0, 0));
    }
  }

  // A blink switched off leaves its list at the next evaluation and keeps the normal look; with both lists
  // empty the clock stands still.
  for (int32_t id : {1, 2, 3}) {
    CAnimationData& data = panel_->Binding(id)->record->data;
    SetValue(data, kAnimBlink, 0.0, &tags_);
    view_->UpdateObject(id);
  }
  EXPECT_EQ(view_->GetBlinkCount(), 0);
  EXPECT_EQ(Object(1).IsHidden(), 0);
  EXPECT_EQ(FillOf(Object(2)), kRed);
  EXPECT_EQ(Object(3).GetPen()->GetStyle(), 1);
  const int32_t fast = view_->GetFastBlinkPhase();
  const int32_t slow = view_->GetSlowBlinkPhase();
  const int32_t divider = view_->GetSlowBlinkDivider();
  view_->TickBlink();
  EXPECT_EQ(view_->GetFastBlinkPhase(), fast);
  EXPECT_EQ(view_->GetSlowBlinkPhase(), slow);
  EXPECT_EQ(view_->GetSlowBlinkDivider(), divider);
}

}  // namespace panel_view_colors_test
}  // namespace hmi
