// The geometry evaluators of the panel view: moves and positions, rotation, fills, the bar rectangle's
// height and width, and the arc motion of pies and needles. Every expected coordinate below is worked out
// by hand from the object as loaded, the record's parameters and the tag's value.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "hmi/base/project_file.h"
#include "hmi/expressions/expr_testing.h"
#include "hmi/objects/arc_object.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/model_testing.h"
#include "hmi/objects/object_factory.h"
#include "hmi/objects/shape_objects.h"
#include "hmi/objects/text_object.h"
#include "hmi/panels/animation_record.h"
#include "hmi/panels/panel.h"
#include "hmi/panels/panel_view.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/gdi/device_context.h"
#include "platform/testing/test_support.h"

namespace hmi {
namespace panel_view_geometry_test {

using model_testing::Items;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using model_testing::Box;
using model_testing::BoxOf;

struct Invalidation {
  platform::Rect rect;
  bool erase = false;
};

// A window over a memory surface that records what the view invalidates.
class RecordingWindow : public IPanelViewWindow {
 public:
  platform::WindowId Handle() const override { return platform::kNoWindow; }
  platform::DeviceContext* GetDC() override {
    if (!dc_) dc_ = platform::DeviceContext::createCompatible(nullptr);
    return dc_.get();
  }
  void ReleaseDC(platform::DeviceContext*) override {}
  void Invalidate(const platform::Rect* rect, bool erase) override {
    invalidations.push_back({rect != nullptr ? rect->normalized() : platform::Rect{-1, -1, -1, -1}, erase});
  }
  void Update() override {}
  bool IsVisible() const override { return true; }
  bool IsExcludedState() const override { return false; }
  platform::Rect ClientRect() const override { return {0, 0, 800, 600}; }
  void Destroy() override {}

  std::vector<Invalidation> invalidations;

 private:
  std::unique_ptr<platform::DeviceContext> dc_;
};

class TestHost : public IPanelViewHost {
 public:
  TouchHold& GetTouchHold() override { return hold_; }

 private:
  TouchHold hold_;
};

// A rectangle that counts the moves made on it.
class CountingRectangle : public CRectangleObject {
 public:
  CountingRectangle(int32_t left, int32_t top, int32_t right, int32_t bottom)
      : CRectangleObject(left, top, right, bottom, 1) {}
  void MoveTo(const CGraphicPoint& point) override {
    ++moves;
    CRectangleObject::MoveTo(point);
  }
  int moves = 0;
};

// One case of a fill: the record's anchor and percents, the value, and the box the object gets.
struct FillCase {
  int32_t anchor;
  int32_t percentAtMinimum, percentAtMaximum;
  double v;  // of 0..100
  int32_t moved;  // the object's offset from the reference along the fill's axis (another kind's move)
  Box expected;
  const char* what;
};

// The vertical or the horizontal fill.
struct FillKind {
  int32_t kind;
  int32_t (CPanelView::*evaluate)(CGraphicObject&, CGraphicObject&, CAnimationData&, int32_t);
  bool vertical;
  FillParams CAnimationData::*params;
};
const FillKind kVerticalFill{kAnimVerticalFill, &CPanelView::AnimateVerticalFill, true, &CAnimationData::verticalFill};
const FillKind kHorizontalFill{kAnimHorizontalFill, &CPanelView::AnimateHorizontalFill, false,
                               &CAnimationData::horizontalFill};

// One view over an empty panel and a tag table with the analog tag V.
class PanelGeometry : public ::testing::Test {
 protected:
  PanelGeometry()
      : tags_(expr_testing::MakeTagTable({{u"V", 0.0, 0}})),
        panel_(fileHost_, u"\\NOPANEL.TXT"),
        view_(window_, host_, u"P", panel_, tags_.get(), nullptr, nullptr, u"", 7) {}

  // Turns `kind` on, driven by `text` (over the tag V).
  void On(CAnimationData& data, int32_t kind, const char16_t* text = u"V") {
    data.SetOn(kind, true);
    data.Expression(kind).SetText(text);
    ASSERT_EQ(data.Expression(kind).Recompile(-1, -1, tags_.get()), 1) << "expression of kind " << kind;
  }
  void SetV(double value, int32_t status = 0) {
    CTag* tag = tags_->FindExact(u"V");
    tag->SetValue(value);
    tag->SetStatus(status);
  }
  // Fills a rectangle that lies `moved` along the fill's axis from the reference `loaded`, case by case;
  // every case changes the object.
  void FillCases(const FillKind& kind, Box loaded, const std::vector<FillCase>& cases) {
    for (const FillCase& c : cases) {
      SCOPED_TRACE(c.what);
      const int32_t dx = kind.vertical ? 0 : c.moved;
      const int32_t dy = kind.vertical ? c.moved : 0;
      CRectangleObject reference(loaded.left, loaded.top, loaded.right, loaded.bottom, 1);
      CRectangleObject object(loaded.left + dx, loaded.top + dy, loaded.right + dx, loaded.bottom + dy, 1);
      CAnimationData data;
      On(data, kind.kind);
      data.*kind.params = FillParams{c.anchor, c.percentAtMinimum, c.percentAtMaximum, 0, 100};
      SetV(c.v);
      EXPECT_EQ((view_.*kind.evaluate)(object, reference, data, 1), 1);
      EXPECT_EQ(BoxOf(object), c.expected);
    }
  }
  // A needle: a line whose start point is (x, y) and whose length word is `length`, read from a panel-file
  // record as the panel reader makes it.
  std::unique_ptr<CLineObject> MakeNeedle(int32_t x, int32_t y, int32_t length) {
    Items line = Items{type_id::kLine}.Add(model_testing::DrawablePart(x, y, x + length, y, 0)).Add(301).Add(0);
    line.Add(length);
    std::ofstream(root_.root() / "needle.bin", std::ios::binary | std::ios::trunc) << line.Binary();
    CProjectFile file(u"\\needle.bin", kOpenRead | kOpenExisting, 3, kEncodingAnsi);
    EXPECT_TRUE(file.IsOpen());
    auto* read = dynamic_cast<CLineObject*>(CGraphicObjectFactory::CreateFromStream(file));
    EXPECT_NE(read, nullptr);
    if (read != nullptr) {
      EXPECT_EQ(read->GetReserved(), length);
    }
    return std::unique_ptr<CLineObject>(read);
  }

  qztest::TempPanel root_;
  IPanelFileHost fileHost_;
  std::unique_ptr<CTagDatabase> tags_;
  RecordingWindow window_;
  TestHost host_;
  CPanel panel_;
  CPanelView view_;
};

// ---- Moves and positions -----------------------------------------------------------------------------

using MoveEvaluator = int32_t (CPanelView::*)(CGraphicObject&, CGraphicObject&, CAnimationData&, int32_t);

struct MoveKind {
  int32_t kind;
  MoveEvaluator evaluate;
  bool vertical;
  MoveParams CAnimationData::*params;
};
const MoveKind kMoveKinds[] = {
    {kAnimVerticalMove, &CPanelView::AnimateVerticalMove, true, &CAnimationData::verticalMove},
    {kAnimVerticalPosition, &CPanelView::AnimateVerticalPosition, true, &CAnimationData::verticalPosition},
    {kAnimHorizontalMove, &CPanelView::AnimateHorizontalMove, false, &CAnimationData::horizontalMove},
    {kAnimHorizontalPosition, &CPanelView::AnimateHorizontalPosition, false, &CAnimationData::horizontalPosition},
};

TEST_F(PanelGeometry, MovesPlaceTheObjectAlongTheDistanceFromTheReference) {
  struct Case {
    int32_t distance;
    double minimum, maximum;
    const char16_t* expression;
    double v;
    int32_t offset;  // from the reference's top (left)
  };
  const Case cases[] = {
      {100, 0, 10, u"V", 2.5, 25},     // 2.5 of 0..10 over 100 pixels
      {100, 0, 10, u"V", -3, 0},       // below the minimum: at the reference
      {100, 0, 10, u"V", 12, 100},     // above the maximum: the whole distance
      {-50, 0, 10, u"V", 5, -25},      // a negative distance moves up (left)
      {10, 0, 10, u"V", 2.9, 2},       // 2.9 pixels truncate to 2
      {-10, 0, 10, u"V", 2.9, -2},     // -2.9 pixels truncate to -2
      {100, 0, 10, u"ASIN(V)", 2, 0},  // not a number: taken as the minimum
      {100, 0, 10, u"V^400", 10, 100}, // infinitely large: the maximum
      {60, -20, 20, u"V", 0, 30},      // a range below zero
      {100, 5, 5, u"V", 7, 0},         // a range of no width (an unvalidated record): the minimum's place
  };
  for (const MoveKind& kind : kMoveKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "kind " << kind.kind << " value " << c.v << " distance " << c.distance
                                      << " range " << c.minimum << ".." << c.maximum);
      CRectangleObject reference(20, 40, 60, 70, 1);
      CRectangleObject object(300, 310, 340, 340, 1);  // somewhere else; the size is the reference's
      CAnimationData data;
      On(data, kind.kind, c.expression);
      data.*kind.params = MoveParams{c.distance, c.minimum, c.maximum};
      SetV(c.v);
      EXPECT_EQ((view_.*kind.evaluate)(object, reference, data, 1), 1);
      if (kind.vertical) {
        EXPECT_EQ(BoxOf(object), (Box{300, 40 + c.offset, 340, 70 + c.offset}));
      } else {
        EXPECT_EQ(BoxOf(object), (Box{20 + c.offset, 310, 60 + c.offset, 340}));
      }
    }
  }
}

TEST_F(PanelGeometry, ChangesOnlyFlagSkipsAMoveToTheSamePlace) {
  for (const MoveKind& kind : kMoveKinds) {
    SCOPED_TRACE(testing::Message() << "kind " << kind.kind);
    CRectangleObject reference(20, 40, 60, 70, 1);
    CountingRectangle object(45, 65, 85, 95);  // 25 right of and below the reference: value 2.5 of 0..10
    CAnimationData data;
    On(data, kind.kind);
    data.*kind.params = MoveParams{100, 0, 10};
    SetV(2.5);
    EXPECT_EQ((view_.*kind.evaluate)(object, reference, data, 1), 0);
    EXPECT_EQ(object.moves, 0);
    EXPECT_EQ((view_.*kind.evaluate)(object, reference, data, 0), 1) << "without the flag it moves again";
    EXPECT_EQ(object.moves, 1);
    EXPECT_EQ(BoxOf(object), (Box{45, 65, 85, 95}));
  }
}

TEST_F(PanelGeometry, MoveKeepsAFilledObjectAtTheFillAnchor) {
  // The reference is 80 high and 60 wide; the fill has left the object 40 high and 20 wide. Value 5 of 0..10
  // over 100 pixels puts the reference corner 50 further.
  struct Case {
    bool fillOn;
    int32_t anchor;
    int32_t shift;  // of the top (left) beyond the move: (80 - 40) / 2 and 80 - 40 vertically
    int32_t hshift; // (60 - 20) / 2 and 60 - 20 horizontally
  };
  const Case cases[] = {{true, 0, 0, 0}, {true, 1, 20, 20}, {true, 2, 40, 40}, {false, 2, 0, 0}, {true, 5, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fill " << c.fillOn << " anchor " << c.anchor);
    CRectangleObject reference(10, 20, 70, 100, 1);
    CAnimationData data;
    On(data, kAnimVerticalMove);
    On(data, kAnimHorizontalMove);
    data.verticalMove = MoveParams{100, 0, 10};
    data.horizontalMove = MoveParams{100, 0, 10};
    data.SetOn(kAnimVerticalFill, c.fillOn);
    data.SetOn(kAnimHorizontalFill, c.fillOn);
    data.verticalFill.anchor = c.anchor;
    data.horizontalFill.anchor = c.anchor;
    SetV(5);
    CRectangleObject object(10, 20, 30, 60, 1);
    EXPECT_EQ(view_.AnimateVerticalMove(object, reference, data, 1), 1);
    EXPECT_EQ(object.GetTop(), 20 + 50 + c.shift);
    EXPECT_EQ(object.GetHeight(), 40);
    EXPECT_EQ(view_.AnimateHorizontalMove(object, reference, data, 1), 1);
    EXPECT_EQ(object.GetLeft(), 10 + 50 + c.hshift);
    EXPECT_EQ(object.GetWidth(), 20);
  }
  // The positions know no fills.
  CRectangleObject reference(10, 20, 70, 100, 1);
  CRectangleObject object(10, 20, 30, 60, 1);
  CAnimationData data;
  On(data, kAnimVerticalPosition);
  data.verticalPosition = MoveParams{100, 0, 10};
  data.SetOn(kAnimVerticalFill, true);
  SetV(5);
  EXPECT_EQ(view_.AnimateVerticalPosition(object, reference, data, 1), 1);
  EXPECT_EQ(object.GetTop(), 70);
}

TEST_F(PanelGeometry, TextObjectMovesByItsAlignmentOffset) {
  // A text in a reference 100 wide; distance 50 at value 5 of 0..10 moves the left edge by 25.
  CTextObject reference(10, 10, u"ABC", 0);
  reference.SetRect(10, 10, 110, 30);
  const int32_t textWidth = view_.MeasureObjectText(reference, u"ABC");
  ASSERT_GT(textWidth, 0);
  ASSERT_LT(textWidth, 100);
  struct Case {
    uint8_t format;  // the value display's format byte: alignment in the low 3 bits
    bool displayOn;
    int32_t left;
  };
  const Case cases[] = {
      {0x00, false, 35},                                // left: no offset
      {0x02, false, 35 + (100 - textWidth)},            // right, with the value display off
      {0x12, true, 35 + (100 - textWidth)},             // right; the number base bits do not matter
      {0x01, true, 35 + (100 - textWidth) / 2},         // centre
  };
  for (const MoveKind& kind : {kMoveKinds[2], kMoveKinds[3]}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "kind " << kind.kind << " format " << int(c.format));
      std::unique_ptr<CGraphicItem> clone(reference.Clone());
      auto& object = static_cast<CTextObject&>(*clone);
      object.SetRect(10, 10, 110, 30);
      object.SetText(u"ABC");
      CAnimationData data;
      On(data, kind.kind);
      data.*kind.params = MoveParams{50, 0, 10};
      data.valueDisplay.format = c.format;
      data.SetOn(kAnimValueDisplay, c.displayOn);
      SetV(5);
      EXPECT_EQ((view_.*kind.evaluate)(object, reference, data, 1), 1);
      EXPECT_EQ(object.GetLeft(), c.left);
      EXPECT_EQ(object.GetTop(), 10);
    }
  }
}

// ---- Rotation ---------------------------------------------------------------------------------------------

TEST_F(PanelGeometry, RotationTruncatesTheAngleAndKeepsTheCentreWords) {
  struct Case {
    double atMinimum, atMaximum, minimum, maximum;
    const char16_t* expression;
    double v;
    int32_t angle;
  };
  const Case cases[] = {
      {0, 360, 0, 100, u"V", 50.9, 183},      // 183.24
      {0, 360, 0, 100, u"V", -5, 0},          // clamped to the minimum
      {0, 360, 0, 100, u"V", 150, 360},       // clamped to the maximum
      {10, -80, 0, 10, u"V", 5.1, -35},       // -35.9 truncates toward zero
      {30, 90, 0, 10, u"ASIN(V)", 2, 30},     // not a number: the angle at minimum
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "value " << c.v);
    CRectangleObject reference(0, 0, 40, 20, 1);
    CRectangleObject object(0, 0, 40, 20, 1);
    object.SetRotation(1, 0, 0);
    CAnimationData data;
    On(data, kAnimRotation, c.expression);
    data.rotation = RotationParams{7, -3, c.atMinimum, c.atMaximum, c.minimum, c.maximum};
    SetV(c.v);
    EXPECT_EQ(view_.AnimateRotation(object, reference, data, 1), 1);
    EXPECT_EQ(object.GetRotationAngle(), c.angle);
    EXPECT_EQ(object.GetPivotOffsetX(), 7);
    EXPECT_EQ(object.GetPivotOffsetY(), -3);
    EXPECT_EQ(BoxOf(object), (Box{0, 0, 40, 20})) << "a rotation does not move the corners";
  }

  // The same angle again: nothing is set with the flag, the centre words are set without it.
  CRectangleObject reference(0, 0, 40, 20, 1);
  CRectangleObject object(0, 0, 40, 20, 1);
  object.SetRotation(183, 0, 0);
  CAnimationData data;
  On(data, kAnimRotation);
  data.rotation = RotationParams{7, -3, 0, 360, 0, 100};
  SetV(50.9);
  EXPECT_EQ(view_.AnimateRotation(object, reference, data, 1), 0);
  EXPECT_EQ(object.GetPivotOffsetX(), 0);
  EXPECT_EQ(view_.AnimateRotation(object, reference, data, 0), 1);
  EXPECT_EQ(object.GetPivotOffsetX(), 7);
}

// ---- Fills ------------------------------------------------------------------------------------------------

TEST_F(PanelGeometry, VerticalFillSetsTheEdgeAwayFromTheAnchor) {
  // The reference (10, 20) - (50, 100) is 80 high.
  FillCases(kVerticalFill, Box{10, 20, 50, 100}, {
      {2, 0, 100, 25, 0, {10, 80, 50, 100}, "bottom anchor: 20 of 80 pixels"},
      {0, 0, 100, 25, 0, {10, 20, 50, 40}, "top anchor"},
      {1, 0, 100, 25, 0, {10, 50, 50, 70}, "centre: (80 - 20) / 2 off each edge"},
      {2, 100, 0, 25, 0, {10, 40, 50, 100}, "percents falling: 75 percent"},
      {2, 0, 150, 100, 0, {10, -20, 50, 100}, "beyond 100 percent the object outgrows its loaded size"},
      {2, -50, 50, 0, 0, {10, 100, 50, 100}, "a negative height becomes 0"},
      {0, -50, 50, 0, 0, {10, 20, 50, 20}, "a negative height becomes 0 (top anchor)"},
      {1, 0, 100, 0, 0, {10, 60, 50, 60}, "centre at 0: both edges in the middle"},
      {2, 0, 100, 25, 7, {10, 87, 50, 107}, "a move of 7 is kept (bottom)"},
      {0, 0, 100, 25, 7, {10, 27, 50, 47}, "a move of 7 is kept (top)"},
      {1, 0, 100, 25, 7, {10, 57, 50, 77}, "a move of 7 is kept (centre)"},
      {3, 0, 100, 25, 0, {10, 20, 50, 100}, "an unknown anchor leaves the object"},
  });

  // A centre fill of 0 on an odd height collapses the bottom edge onto the top: e = trunc(81 - 0) / 2 = 40.
  FillCases(kVerticalFill, Box{10, 20, 50, 101}, {{1, 0, 100, 0, 0, {10, 60, 50, 60}, "centre at 0, odd height"}});

  // The height already shown: nothing with the flag; without it the edges are set again.
  CAnimationData data;
  On(data, kAnimVerticalFill);
  data.verticalFill = FillParams{2, 0, 100, 0, 100};
  SetV(25);
  CRectangleObject reference80(10, 20, 50, 100, 1);
  CRectangleObject same(10, 80, 50, 100, 1);
  EXPECT_EQ(view_.AnimateVerticalFill(same, reference80, data, 1), 0);
  EXPECT_EQ(view_.AnimateVerticalFill(same, reference80, data, 0), 1);
  EXPECT_EQ(BoxOf(same), (Box{10, 80, 50, 100}));
  // The heights compare as doubles: 81 * 0.01 * 25 = 20.25 is not the 20 pixels shown.
  CRectangleObject reference(10, 20, 50, 101, 1);
  CRectangleObject twenty(10, 81, 50, 101, 1);
  EXPECT_EQ(view_.AnimateVerticalFill(twenty, reference, data, 1), 1);
  EXPECT_EQ(BoxOf(twenty), (Box{10, 81, 50, 101}));
}

TEST_F(PanelGeometry, HorizontalFillKeepsANegativeWidth) {
  // The reference (10, 20) - (110, 60) is 100 wide.
  FillCases(kHorizontalFill, Box{10, 20, 110, 60}, {
      {0, 0, 100, 25, 0, {10, 20, 35, 60}, "left anchor: 25 of 100 pixels"},
      {2, 0, 100, 25, 0, {85, 20, 110, 60}, "right anchor"},
      {1, 0, 100, 25, 0, {47, 20, 73, 60}, "centre: trunc(100 - 25) / 2 = 37 off each edge"},
      {0, -50, 50, 0, 0, {10, 20, -40, 60}, "a negative width stays negative (left)"},
      {2, -50, 50, 0, 0, {160, 20, 110, 60}, "a negative width stays negative (right)"},
      {1, -50, 50, 0, 0, {85, 20, 35, 60}, "a negative width stays negative (centre)"},
      {0, 0, 100, 25, 7, {17, 20, 42, 60}, "a move of 7 is kept"},
      {9, 0, 100, 25, 0, {10, 20, 110, 60}, "an unknown anchor leaves the object"},
  });

  // A centre fill of 0 on an odd width collapses the right edge onto the left: e = 101 / 2 = 50.
  FillCases(kHorizontalFill, Box{10, 20, 111, 60}, {{1, 0, 100, 0, 0, {60, 20, 60, 60}, "centre at 0, odd width"}});
}

TEST_F(PanelGeometry, FillsOfLinesOrderTheEndPointsFirst) {
  // Every fill from the first end: anchor 0, 0..100 percent over 0..100.
  struct Case {
    const FillKind& fill;
    Box reference, object;  // the line's end points as loaded and as they are
    bool otherFillOn;       // the fill along the other axis
    double v;
    int32_t result;
    Box expected;
    const char* what;
  };
  const Case cases[] = {
      {kVerticalFill, {10, 100, 50, 20}, {10, 100, 50, 20}, false, 50, 1, {50, 20, 10, 60},
       "a line rising from (10, 100) to (50, 20): the upper end first, 50 of its 80 pixels filled from the top"},
      {kHorizontalFill, {80, 10, 20, 50}, {80, 10, 20, 50}, false, 50, 1, {20, 50, 50, 10},
       "a line from (80, 10) down to (20, 50): the left end first, 30 of 60 filled"},
      {kVerticalFill, {80, 30, 20, 30}, {80, 30, 20, 30}, true, 50, 0, {20, 30, 80, 30},
       "a horizontal line drawn right to left, with both fills: the vertical fill exchanges its equal-height "
       "ends (the reference runs right to left), so it runs left to right; its height, 0, is what it shows"},
      // A line from (20, 90) up to (80, 10) whose earlier fill left it no width: with the vertical fill on
      // the equal ends are exchanged when the width grows, so the line keeps running upwards from its lower
      // end. A width that stays 0 exchanges nothing.
      {kHorizontalFill, {20, 90, 80, 10}, {20, 90, 20, 10}, true, 50, 1, {20, 10, 50, 90},
       "no width left, vertical fill on: the ends exchanged"},
      {kHorizontalFill, {20, 90, 80, 10}, {20, 90, 20, 10}, false, 50, 1, {20, 90, 50, 10},
       "no width left, vertical fill off"},
      {kHorizontalFill, {20, 90, 80, 10}, {20, 90, 20, 10}, true, 0, 0, {20, 90, 20, 10},
       "no width left, vertical fill on, width stays 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CLineObject reference(c.reference.left, c.reference.top, c.reference.right, c.reference.bottom, 1);
    CLineObject object(c.object.left, c.object.top, c.object.right, c.object.bottom, 1);
    CAnimationData data;
    On(data, c.fill.kind);
    data.SetOn(c.fill.vertical ? kAnimHorizontalFill : kAnimVerticalFill, c.otherFillOn);
    data.*c.fill.params = FillParams{0, 0, 100, 0, 100};
    SetV(c.v);
    EXPECT_EQ((view_.*c.fill.evaluate)(object, reference, data, 1), c.result);
    EXPECT_EQ(BoxOf(object), c.expected);
  }
}

TEST_F(PanelGeometry, FillAndMoveOfOneObjectDoNotDriftOverUpdates) {
  // A bar filled from the bottom that also moves down: the fill keeps the move, the move keeps the fill's
  // anchor, so the bar's bottom stays at the reference bottom plus the move however often it is updated.
  CRectangleObject reference(10, 20, 50, 100, 1);
  CRectangleObject object(10, 20, 50, 100, 1);
  CAnimationData data;
  On(data, kAnimVerticalFill);
  On(data, kAnimVerticalMove);
  data.verticalFill = FillParams{2, 0, 100, 0, 100};
  data.verticalMove = MoveParams{100, 0, 100};
  CGraphicRect bar;
  SetV(25);  // 20 of 80 pixels high, moved by 25
  EXPECT_EQ(view_.ApplyAnimations(object, reference, data, 0, bar, 1), 1);
  EXPECT_EQ(BoxOf(object), (Box{10, 105, 50, 125}));
  EXPECT_EQ(view_.ApplyAnimations(object, reference, data, 0, bar, 1), 0) << "the same value changes nothing";
  EXPECT_EQ(BoxOf(object), (Box{10, 105, 50, 125}));
  SetV(50);  // 40 high, moved by 50
  EXPECT_EQ(view_.ApplyAnimations(object, reference, data, 0, bar, 1), 1);
  EXPECT_EQ(BoxOf(object), (Box{10, 110, 50, 150}));
  SetV(0);
  EXPECT_EQ(view_.ApplyAnimations(object, reference, data, 0, bar, 1), 1);
  EXPECT_EQ(BoxOf(object), (Box{10, 100, 50, 100}));
}

// ---- Height and width of the bar rectangle ----------------------------------------------------------------

TEST_F(PanelGeometry, HeightAndWidthCutTheBarRectangle) {
  struct Case {
    bool height;
    int32_t anchor;
    int32_t percentAtMinimum, percentAtMaximum;
    double v;
    int32_t flag;
    int32_t result;
    Box expected;
    const char* what;
  };
  // The bar rectangle (10, 20) - (50, 100): 40 wide, 80 high.
  const Case cases[] = {
      {true, 0, 0, 100, 25, 1, 1, {10, 20, 50, 40}, "height from the top"},
      {true, 1, 0, 100, 25, 1, 1, {10, 50, 50, 70}, "height about the centre"},
      {true, 2, 0, 100, 25, 1, 1, {10, 80, 50, 100}, "height from the bottom"},
      {true, 2, -50, 50, 0, 1, 1, {10, 100, 50, 100}, "a negative height becomes 0"},
      {true, 1, 0, 100, 0, 1, 1, {10, 60, 50, 60}, "centre at 0"},
      {true, 4, 0, 100, 25, 1, 0, {10, 20, 50, 100}, "unknown anchor with the flag"},
      {true, 4, 0, 100, 25, 0, 1, {10, 20, 50, 100}, "unknown anchor without the flag"},
      {false, 0, 0, 100, 25, 1, 1, {10, 20, 20, 100}, "width from the left"},
      {false, 1, 0, 100, 25, 1, 1, {25, 20, 35, 100}, "width about the centre: trunc(40 - 10) / 2"},
      {false, 2, 0, 100, 25, 1, 1, {40, 20, 50, 100}, "width from the right"},
      {false, 0, -50, 50, 0, 1, 1, {10, 20, 10, 100}, "a negative width becomes 0"},
      {false, 4, 0, 100, 25, 1, 0, {10, 20, 50, 100}, "unknown anchor with the flag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRectangleObject object(0, 0, 100, 100, 1);
    CGraphicRect bar(10, 20, 50, 100);
    CAnimationData data;
    const int32_t kind = c.height ? kAnimHeight : kAnimWidth;
    On(data, kind);
    (c.height ? data.height : data.width) = FillParams{c.anchor, c.percentAtMinimum, c.percentAtMaximum, 0, 100};
    SetV(c.v);
    const int32_t result = c.height ? view_.AnimateHeight(object, bar, data, c.flag)
                                    : view_.AnimateWidth(object, bar, data, c.flag);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(BoxOf(bar), c.expected);
    EXPECT_EQ(BoxOf(object), (Box{0, 0, 100, 100})) << "the object itself stays";
  }

  // About the centre, a size of 0 on an odd side collapses the far edge: trunc(81) / 2 and trunc(41) / 2.
  CRectangleObject object(0, 0, 100, 100, 1);
  CAnimationData data;
  On(data, kAnimHeight);
  On(data, kAnimWidth);
  data.height = FillParams{1, 0, 100, 0, 100};
  data.width = FillParams{1, 0, 100, 0, 100};
  SetV(0);
  CGraphicRect tall(10, 20, 50, 101);
  EXPECT_EQ(view_.AnimateHeight(object, tall, data, 1), 1);
  EXPECT_EQ(BoxOf(tall), (Box{10, 60, 50, 60}));
  CGraphicRect wide(10, 20, 51, 100);
  EXPECT_EQ(view_.AnimateWidth(object, wide, data, 1), 1);
  EXPECT_EQ(BoxOf(wide), (Box{30, 20, 30, 100}));
}

// ---- Arc motion -------------------------------------------------------------------------------------------

constexpr double kRadiansPerDegree = 3.1415926535 / 180.0;

TEST_F(PanelGeometry, ArcMotionOpensAPie) {
  struct Case {
    double atMinimum, atMaximum;
    int32_t mode;
    double v;  // of 0..100
    double start, end;  // degrees
    int32_t hidden;
    const char* what;
  };
  const Case cases[] = {
      {0, 360, 0, 25, 180, 90, 0, "t = 90: start t + 90, end 90"},
      {0, 360, 1, 25, 0, 270, 0, "mode 1: start t - 90, end 270"},
      {0, 180, 0, 50, 0, 270, 0, "maximum 180: start a0, end 360 - t"},
      {0, 180, 0, 0, 0, 180, 1, "maximum 180 at the minimum: end a1, hidden"},
      {10, 180, 1, 50, 265, 180, 0, "maximum 180, mode 1: start a1 + |t|, end a1"},
      {10, 180, 1, 0, 10, 180, 1, "maximum 180, mode 1 at the minimum: start a0"},
      {0, 0, 0, 25, 180, 90, 0, "maximum 0 works as 360"},
      {0, 360, 0, -10, 90, 90, 1, "below the minimum: hidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CArcFillObject arc(0, 0, 100, 80, 100, 40, 0, 40);
    arc.SetHidden(c.hidden != 0 ? 0 : 1);
    CArcFillObject reference(0, 0, 100, 80, 100, 40, 0, 40);
    CAnimationData data;
    On(data, kAnimArcMotion);
    data.arcMotion = ArcMotionParams{c.atMinimum, c.atMaximum, 0, 100, c.mode};
    SetV(c.v);
    window_.invalidations.clear();
    EXPECT_EQ(view_.AnimateArcMotion(arc, reference, data, 1), 1);
    EXPECT_NEAR(arc.GetStartAngle(), c.start * kRadiansPerDegree, 1e-12);
    EXPECT_NEAR(arc.GetEndAngle(), c.end * kRadiansPerDegree, 1e-12);
    EXPECT_EQ(arc.IsHidden(), c.hidden);
    EXPECT_EQ(data.arcMotion.angleAtMaximum, c.atMaximum == 0 ? 360.0 : c.atMaximum) << "written back";
    ASSERT_EQ(window_.invalidations.size(), 1u);
    EXPECT_EQ(window_.invalidations[0].rect, (platform::Rect{0, 0, 100, 80}));
    EXPECT_TRUE(window_.invalidations[0].erase);
  }
  // A value that is not a number counts as the minimum: the pie is closed and hidden.
  {
    CArcFillObject arc(0, 0, 100, 80, 100, 40, 0, 40);
    CAnimationData data;
    On(data, kAnimArcMotion, u"ASIN(V)");
    data.arcMotion = ArcMotionParams{0, 360, 0, 100, 0};
    SetV(2);
    EXPECT_EQ(view_.AnimateArcMotion(arc, arc, data, 1), 1);
    EXPECT_NEAR(arc.GetStartAngle(), 90 * kRadiansPerDegree, 1e-12);
    EXPECT_EQ(arc.IsHidden(), 1);
  }
  // The angles are converted with pi as 3.1415926535.
  CArcFillObject arc(0, 0, 100, 80, 100, 40, 0, 40);
  CAnimationData data;
  On(data, kAnimArcMotion);
  data.arcMotion = ArcMotionParams{0, 360, 0, 100, 0};
  SetV(25);
  view_.AnimateArcMotion(arc, arc, data, 1);
  EXPECT_NEAR(arc.GetStartAngle(), 3.1415926535, 1e-13);
}

TEST_F(PanelGeometry, ArcMotionWithoutARangeLeavesTheObject) {
  CArcFillObject arc(0, 0, 100, 80, 100, 40, 0, 40);
  arc.SetStartAngle(1.0);
  arc.SetEndAngle(2.0);
  std::unique_ptr<CLineObject> needle = MakeNeedle(100, 100, 50);
  ASSERT_NE(needle, nullptr);
  for (const double v : {0.0, 5.0, 50.0, kNaN}) {
    SCOPED_TRACE(testing::Message() << "value " << v);
    CAnimationData data;
    On(data, kAnimArcMotion, std::isnan(v) ? u"ASIN(V)" : u"V");
    data.arcMotion = ArcMotionParams{0, 180, 5, 5, 0};
    SetV(std::isnan(v) ? 2 : v);
    window_.invalidations.clear();
    EXPECT_EQ(view_.AnimateArcMotion(arc, arc, data, 1), 0);
    EXPECT_EQ(view_.AnimateArcMotion(*needle, *needle, data, 1), 0);
    EXPECT_EQ(arc.GetStartAngle(), 1.0);
    EXPECT_EQ(arc.GetEndAngle(), 2.0);
    EXPECT_EQ(arc.IsHidden(), 0);
    EXPECT_EQ(BoxOf(*needle), (Box{100, 100, 150, 100}));
    EXPECT_TRUE(window_.invalidations.empty());
  }
}

TEST_F(PanelGeometry, ArcMotionTurnsANeedleAboutItsStartPoint) {
  struct Case {
    int32_t length;
    double atMaximum;
    int32_t mode;
    double minimum, maximum, v;
    int32_t dx, dy;  // of the end point from the centre
    const char* what;
  };
  const Case cases[] = {
      {50, 180, 0, 0, 100, 0, 0, 50, "theta = t + 90 = 90: straight down"},
      {50, 360, 0, 0, 100, 25, 0, -50, "theta = 360 - t = 270: straight up"},
      {50, 360, 1, 0, 100, 25, 0, 50, "theta = 180 - t = 90"},
      {50, 180, 1, 0, 100, 50, -50, 0, "theta = 270 - t = 180: to the left"},
      {7, 180, 0, 0, 180, 45, -5, 5, "theta 135: -4.95 and 4.95 round away from zero"},
      {50, 0, 0, 0, 100, 50, -50, 0, "maximum 0 works as 360: theta = 360 - 180"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<CLineObject> needle = MakeNeedle(100, 100, c.length);
    ASSERT_NE(needle, nullptr);
    CAnimationData data;
    On(data, kAnimArcMotion);
    data.arcMotion = ArcMotionParams{0, c.atMaximum, c.minimum, c.maximum, c.mode};
    SetV(c.v);
    window_.invalidations.clear();
    EXPECT_EQ(view_.AnimateArcMotion(*needle, *needle, data, 1), 1);
    EXPECT_EQ(BoxOf(*needle), (Box{100, 100, 100 + c.dx, 100 + c.dy}));
    ASSERT_EQ(window_.invalidations.size(), 1u);
    EXPECT_EQ(window_.invalidations[0].rect,
              (platform::Rect{100 - c.length, 100 - c.length, 100 + c.length, 100 + c.length}));
    EXPECT_TRUE(window_.invalidations[0].erase);
  }

  // Zoomed, the square is invalidated where the window shows it.
  std::unique_ptr<CLineObject> needle = MakeNeedle(100, 100, 50);
  ASSERT_NE(needle, nullptr);
  view_.SetZoomCentre(0, 0);
  view_.SetZoom(0.5);
  CAnimationData data;
  On(data, kAnimArcMotion);
  data.arcMotion = ArcMotionParams{0, 180, 0, 100, 0};
  SetV(0);
  window_.invalidations.clear();
  EXPECT_EQ(view_.AnimateArcMotion(*needle, *needle, data, 1), 1);
  ASSERT_EQ(window_.invalidations.size(), 1u);
  EXPECT_EQ(window_.invalidations[0].rect, (platform::Rect{75, 75, 225, 225}));
}

TEST_F(PanelGeometry, ArcMotionLeavesOtherObjectsAlone) {
  CRectangleObject rectangle(10, 10, 50, 50, 1);
  CArcObject openArc(0, 0, 100, 80, 100, 40, 0, 40);
  const double start = openArc.GetStartAngle();
  CAnimationData data;
  On(data, kAnimArcMotion);
  data.arcMotion = ArcMotionParams{0, 360, 0, 100, 0};
  SetV(25);
  window_.invalidations.clear();
  EXPECT_EQ(view_.AnimateArcMotion(rectangle, rectangle, data, 1), 1);
  EXPECT_EQ(view_.AnimateArcMotion(openArc, openArc, data, 1), 1);
  EXPECT_EQ(BoxOf(rectangle), (Box{10, 10, 50, 50}));
  EXPECT_EQ(rectangle.IsHidden(), 0);
  EXPECT_EQ(openArc.GetStartAngle(), start);
  EXPECT_TRUE(window_.invalidations.empty());
}

// ---- Tag status -------------------------------------------------------------------------------------------

TEST_F(PanelGeometry, EveryEvaluatorReportsTheTagStatus) {
  CRectangleObject reference(0, 0, 40, 80, 1);
  CGraphicRect bar(0, 0, 40, 80);
  std::unique_ptr<CLineObject> needle = MakeNeedle(100, 100, 50);
  ASSERT_NE(needle, nullptr);
  CAnimationData data;
  for (int32_t kind : {kAnimVerticalMove, kAnimHorizontalMove, kAnimRotation, kAnimVerticalFill,
                       kAnimHorizontalFill, kAnimHeight, kAnimWidth, kAnimVerticalPosition,
                       kAnimHorizontalPosition, kAnimArcMotion}) {
    On(data, kind);
  }
  data.verticalMove = data.horizontalMove = data.verticalPosition = data.horizontalPosition =
      MoveParams{10, 0, 10};
  data.verticalFill.minimum = data.horizontalFill.minimum = data.height.minimum = data.width.minimum = 0;
  data.verticalFill.maximum = data.horizontalFill.maximum = data.height.maximum = data.width.maximum = 10;
  SetV(4, 3);
  const std::vector<std::function<void(CGraphicObject&)>> evaluators = {
      [&](CGraphicObject& o) { view_.AnimateVerticalMove(o, reference, data, 1); },
      [&](CGraphicObject& o) { view_.AnimateHorizontalMove(o, reference, data, 1); },
      [&](CGraphicObject& o) { view_.AnimateVerticalPosition(o, reference, data, 1); },
      [&](CGraphicObject& o) { view_.AnimateHorizontalPosition(o, reference, data, 1); },
      [&](CGraphicObject& o) { view_.AnimateRotation(o, reference, data, 1); },
      [&](CGraphicObject& o) { view_.AnimateVerticalFill(o, reference, data, 1); },
      [&](CGraphicObject& o) { view_.AnimateHorizontalFill(o, reference, data, 1); },
      [&](CGraphicObject& o) { view_.AnimateHeight(o, bar, data, 1); },
      [&](CGraphicObject& o) { view_.AnimateWidth(o, bar, data, 1); },
      [&](CGraphicObject&) { view_.AnimateArcMotion(*needle, *needle, data, 1); },
  };
  int index = 0;
  for (const auto& evaluate : evaluators) {
    SCOPED_TRACE(testing::Message() << "evaluator " << index++);
    CRectangleObject object(0, 0, 40, 80, 1);
    view_.SetWorstStatus(0);
    evaluate(object);
    EXPECT_EQ(view_.GetWorstStatus(), 3);
  }
}

}  // namespace panel_view_geometry_test
}  // namespace hmi
