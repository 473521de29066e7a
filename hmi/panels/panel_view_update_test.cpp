// The panel view's object update and redraw: the area an update adds to the pending region (the union of
// the old and new rectangles, the old one only, nothing for an object that stays parked), several updates
// accumulating into one region, the flush that draws only the marked objects and copies only the pending
// region, the bar drawing of the height kind, and the helpers the evaluators share (NormalizeFill,
// GetTextAlignOffset, FindObjectByName). An object's area is what it covers when drawn: the rectangles of
// these panels include their right and bottom edges, one pixel beyond the stored corner.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "hmi/objects/graphic_object.h"
#include "hmi/objects/text_object.h"
#include "hmi/panels/panel_view.h"
#include "hmi/panels/panel_view_fixture_testing.h"
#include "hmi/panels/panel_view_testing.h"

namespace hmi {
namespace panel_view_update_test {

using namespace panel_view_testing;

class ViewUpdate : public ViewPanelTest {
 protected:
  void SetUp() override {
    ViewPanelTest::SetUp();
    OpenPanel("View");
    MakeView();
    // Opening the panel and making the view may already have invalidated areas or taken drawing
    // surfaces. Clearing the records lets each test count from zero.
    window_.invalidations.clear();
    window_.dcTaken = 0;
  }
  // The box around the whole region. It cannot show gaps, so a test about separate areas has to
  // ask the region itself with contains.
  platform::Rect PendingBox() const { return view_->PendingRegion().box(); }
};

TEST_F(ViewUpdate, AMoveRedrawsTheUnionOfTheOldAndNewRectangles) {
  Set(u"Move", 25.0);
  view_->UpdateObject(1);
  EXPECT_EQ(Object(1).GetTop(), 35);
  ASSERT_TRUE(view_->IsRedrawPending());
  // The object spans 10 to 50 and moves down by 25, so its bottom goes from 50 to 75. With the
  // extra pixel at the right and bottom edges the union is 10,10,51,76.
  EXPECT_EQ(PendingBox(), (platform::Rect{10, 10, 51, 76}));
  EXPECT_EQ(Object(1).GetPaintPending(), 1) << "the linked objects are marked";
  EXPECT_EQ(window_.dcTaken, 0) << "an update draws nothing";

  view_->FlushRedraw();
  EXPECT_FALSE(view_->IsRedrawPending());
  EXPECT_EQ(Object(1).GetPaintPending(), 0) << "drawing clears the mark";
  // Row 60 lies only in the new rectangle and row 20 only in the old one, so the two pixels show
  // the painting and the erasing separately.
  EXPECT_EQ(window_.Pixel(30, 60), Rgb(255, 0, 0)) << "the object at its new place";
  EXPECT_EQ(window_.Pixel(30, 20), kViewPanelGrey) << "the background where it was";
  EXPECT_EQ(window_.Pixel(120, 30), kUntouchedCanvas) << "nothing outside the pending region is copied";
  EXPECT_EQ(window_.dcOut, 0);

  // The pending region keeps its last area until the next update replaces it.
  Set(u"Move", 0.0);
  view_->UpdateObject(1);
  // Moving back joins the same two rectangles in the opposite order, so the box is the same as
  // before.
  EXPECT_EQ(PendingBox(), (platform::Rect{10, 10, 51, 76}));
}

// The first half depends on ApplyAnimations reporting no change, the second on a colour kind not
// being among those that join the new rectangle to the old.
TEST_F(ViewUpdate, AnUnchangedObjectAddsNothingAndAColourChangeRedrawsTheOldRectangleOnly) {
  view_->UpdateObject(2);  // Color 0: the object is blue already
  EXPECT_FALSE(view_->IsRedrawPending());
  Set(u"Color", 60.0);
  view_->UpdateObject(2);
  ASSERT_TRUE(view_->IsRedrawPending());
  EXPECT_EQ(PendingBox(), (platform::Rect{100, 10, 141, 51}));
  view_->FlushRedraw();
  EXPECT_EQ(window_.Pixel(120, 30), Rgb(0, 255, 0));
}

TEST_F(ViewUpdate, TwoUpdatesBeforeOneFlushGiveOneRegionCoveringBoth) {
  Set(u"Move", 40.0);
  Set(u"Color", 60.0);
  view_->UpdateObject(1);
  view_->UpdateObject(2);
  const platform::Region& pending = view_->PendingRegion();
  EXPECT_TRUE(pending.contains(30, 20));
  // Move 40 takes the object to rows 50 to 90, so row 85 belongs to its new place and row 20 to
  // its old one.
  EXPECT_TRUE(pending.contains(30, 85));
  EXPECT_TRUE(pending.contains(120, 30));
  // Column 75 lies between the first object, which ends at 51, and the second, which begins at
  // 100. A bounding box would contain it.
  EXPECT_FALSE(pending.contains(75, 30)) << "a union of the areas, not their bounding box";
  view_->FlushRedraw();
  EXPECT_EQ(window_.Pixel(30, 70), Rgb(255, 0, 0));
  EXPECT_EQ(window_.Pixel(120, 30), Rgb(0, 255, 0));
  EXPECT_EQ(window_.Pixel(75, 30), kUntouchedCanvas);
}

// Follows one object through hiding, staying hidden and appearing again. Each flush empties the
// pending state, so the next check sees only its own update.
TEST_F(ViewUpdate, ParkedObjectsRedrawOnlyWhenTheyAppearOrDisappear) {
  Set(u"Show", 0.0);
  view_->UpdateObject(3);
  EXPECT_EQ(Object(3).GetLeft(), -1200);
  EXPECT_EQ(Object(3).GetTop(), -1100);
  EXPECT_EQ(PendingBox(), (platform::Rect{200, 100, 241, 141})) << "hidden: its old rectangle";
  view_->FlushRedraw();
  EXPECT_EQ(window_.Pixel(220, 120), kViewPanelGrey);

  view_->UpdateObject(3);  // still hidden: un-parked, evaluated, parked again
  EXPECT_EQ(Object(3).GetLeft(), -1200);
  // ApplyAnimations does report a change here, because the object was un-parked on the way. It is
  // ComputeRedrawRect that finds both places parked and stops the update.
  EXPECT_FALSE(view_->IsRedrawPending()) << "parked before and after: nothing to redraw";

  Set(u"Show", 1.0);
  view_->UpdateObject(3);
  EXPECT_EQ(Object(3).GetLeft(), 200);
  EXPECT_EQ(PendingBox(), (platform::Rect{200, 100, 241, 141})) << "shown: its new rectangle";
  view_->FlushRedraw();
  EXPECT_EQ(window_.Pixel(220, 120), Rgb(0, 255, 0));
}

TEST_F(ViewUpdate, AParkedObjectIsUnparkedBeforeTheOtherKindsRun) {
  CGraphicObject& object = Object(3);
  // Parks the object by hand at a place it was not hidden from, so the expected 150,80 can only
  // come from converting these coordinates back.
  object.MoveTo(CGraphicPoint(-1150, -1080));
  CGraphicRect bar;
  AnimatedObjectBinding& binding = *panel_->Binding(3);
  // Called directly, without UpdateObject, so the result of 1 shows what the un-parking itself
  // counts for.
  EXPECT_EQ(view_->ApplyAnimations(object, *binding.reference, binding.record->data, 3, bar, 1), 1);
  EXPECT_EQ(object.GetLeft(), 150);
  EXPECT_EQ(object.GetTop(), 80);
}

TEST_F(ViewUpdate, AlwaysRedrawRecordsRedrawOnEveryUpdate) {
  // The second round has no tag change at all, and the flush has cleared the pending state, so
  // only the alwaysRedraw flag can set it again.
  for (int i = 0; i < 2; ++i) {
    view_->UpdateObject(5);
    ASSERT_TRUE(view_->IsRedrawPending());
    EXPECT_EQ(PendingBox(), (platform::Rect{150, 150, 191, 191}));
    view_->FlushRedraw();
    EXPECT_EQ(window_.Pixel(170, 170), Rgb(255, 255, 0));
  }
}

TEST_F(ViewUpdate, HeightObjectsDrawTheBarColourOutsideTheEvaluatedRectangle) {
  Set(u"Level", 50.0);
  view_->UpdateObject(4);
  ASSERT_TRUE(view_->IsRedrawPending());
  EXPECT_EQ(PendingBox(), (platform::Rect{60, 150, 121, 201}));
  view_->FlushRedraw();
  // The object spans rows 150 to 200. Level 50 gives a rectangle of 25 rows at the bottom, so its
  // top is 200 - 25 = 175.
  EXPECT_EQ(window_.Pixel(90, 160), Rgb(0x40, 0x40, 0x40)) << "above the evaluated rectangle";
  EXPECT_EQ(window_.Pixel(90, 190), Rgb(255, 255, 255)) << "inside it: the object's own colour";
  // Rows 174 and 175 are the last of the bar colour and the first of the object's own colour,
  // which pins the clip edge to the pixel.
  EXPECT_EQ(window_.Pixel(90, 174), Rgb(0x40, 0x40, 0x40));
  EXPECT_EQ(window_.Pixel(90, 175), Rgb(255, 255, 255)) << "the top is 25 pixels above the bottom";
  // The object keeps its own colour for the next drawing.
  const CGraphicColor* fill = Object(4).GetBrush()->GetForeColor();
  int32_t r = 0, g = 0, b = 0;
  fill->GetRGB(r, g, b);
  EXPECT_EQ((platform::rgb(r, g, b)), Rgb(255, 255, 255));
}

TEST_F(ViewUpdate, AZoomedUpdateMapsBothRectanglesToTheWindow) {
  view_->SetZoomCentre(0, 0);
  view_->SetZoom(0.5);
  Set(u"Move", 20.0);
  view_->UpdateObject(1);
  // Zoom 0.5 enlarges by 1.5 and the centre 0,0 adds no shift. The old and new areas together are
  // 10,10,51,71 on the panel; 51 becomes 76.5 and 71 becomes 106.5, and both lose their fraction.
  EXPECT_EQ(PendingBox(), (platform::Rect{15, 15, 76, 106}));
}

// Covers two separate checks: an update during printing evaluates nothing, and a flush during
// printing keeps the area that was already pending.
TEST_F(ViewUpdate, NothingHappensWhilePrinting) {
  view_->SetPrinting(1);
  Set(u"Move", 70.0);
  view_->UpdateObject(1);
  // The object still stands at 10 although the tag says 70, so the update stopped before the
  // animations ran.
  EXPECT_EQ(Object(1).GetTop(), 10);
  EXPECT_FALSE(view_->IsRedrawPending());
  view_->SetPrinting(0);
  view_->UpdateObject(1);
  view_->SetPrinting(1);
  view_->FlushRedraw();
  EXPECT_TRUE(view_->IsRedrawPending()) << "the flush waits for the print to end";
  // The flush gave up before it took a drawing surface from the window.
  EXPECT_EQ(window_.dcTaken, 0);
}

// An id that names no animated object updates nothing, although the tags would change every animated
// object: none moves, fills or is marked, and nothing waits to be drawn. (Object 1 then updates as usual.)
TEST_F(ViewUpdate, UnknownObjectIdsAreIgnored) {
  Set(u"Move", 25.0);
  Set(u"Color", 60.0);
  Set(u"Show", 0.0);
  Set(u"Level", 30.0);
  Set(u"Shift", 50.0);
  // Below the table, the unanimated objects' id, the first ids beyond the table (ids 0..6), far beyond it.
  const int32_t size = panel_->BindingTableSize();
  for (int32_t id : {std::numeric_limits<int32_t>::min(), -1, 0, size, size + 1, 1 << 20}) {
    SCOPED_TRACE(id);
    view_->UpdateObject(id);
    EXPECT_FALSE(view_->IsRedrawPending());
    // Looks at every animated object and not only at the first, so an id that was wrongly mapped
    // to another object would show up.
    for (int32_t known = 1; known <= 6; ++known) EXPECT_EQ(Object(known).GetPaintPending(), 0) << known;
    EXPECT_EQ(Object(1).GetTop(), 10);
    EXPECT_EQ(Object(3).GetLeft(), 200) << "not parked";
    EXPECT_EQ(Object(6).GetLeft(), 10) << "not shifted";
  }
  EXPECT_EQ(window_.dcTaken, 0);
  view_->UpdateObject(1);
  EXPECT_EQ(Object(1).GetTop(), 35);
  EXPECT_TRUE(view_->IsRedrawPending());
}

// An object of any type.
class TypedShape : public CShapeObject {
 public:
  TypedShape(int32_t type, int32_t l, int32_t t, int32_t r, int32_t b) : CShapeObject(l, t, r, b, 0), type_(type) {}
  // Lets a plain shape take the branches that depend on the type. It is no real text or image
  // object, so it must not be passed where the code casts by type, as GetTextAlignOffset does with
  // its first argument.
  int32_t GetType() const override { return type_; }

 private:
  int32_t type_;
};

// Calls ComputeRedrawRect directly with made-up places, one row for each way of choosing the area.
// No evaluator runs; the kinds are only switched on.
TEST_F(ViewUpdate, RedrawRectangleFollowsTheKindsThatAreOn) {
  struct Case {
    const char* name;
    int32_t type;
    std::vector<int32_t> kinds;
    // May have reversed corners: 10,10,0,0 joined with 4,4,14,14 has to give 0,0,14,14, which
    // holds only if the corners are ordered before the union.
    platform::Rect old;
    platform::Rect now;  // the object's rectangle after the update
    int32_t result;
    platform::Rect expected;
  };
  const platform::Rect parked{-1200, -1200, -1100, -1100};
  const Case cases[] = {
      {"both parked", type_id::kRectangle, {kAnimVisibility}, parked, parked, 0, {}},
      {"hidden", type_id::kRectangle, {kAnimVisibility}, {0, 0, 10, 10}, parked, 1, {0, 0, 10, 10}},
      {"shown", type_id::kRectangle, {kAnimVisibility}, parked, {5, 5, 20, 20}, 1, {5, 5, 20, 20}},
      {"visible", type_id::kRectangle, {kAnimVisibility, kAnimFillColor}, {0, 0, 10, 10}, {20, 5, 30, 15}, 1,
       {0, 0, 30, 15}},
      {"move", type_id::kRectangle, {kAnimVerticalMove}, {0, 0, 10, 10}, {0, 20, 10, 30}, 1, {0, 0, 10, 30}},
      {"reversed corners", type_id::kRectangle, {kAnimRotation}, {10, 10, 0, 0}, {4, 4, 14, 14}, 1,
       {0, 0, 14, 14}},
      {"colour only", type_id::kRectangle, {kAnimFillColor}, {0, 0, 10, 10}, {20, 5, 30, 15}, 1, {0, 0, 10, 10}},
      {"table lookup", type_id::kTableLookup, {kAnimTextDisplay}, {0, 0, 10, 10}, {20, 5, 30, 15}, 1,
       {0, 0, 30, 15}},
      {"text with value display", type_id::kText, {kAnimValueDisplay}, {0, 0, 10, 10}, {0, 0, 10, 10}, 1,
       {-5, 0, 40, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TypedShape> object(new TypedShape(c.type, c.now.left, c.now.top, c.now.right, c.now.bottom));
    // The reference reaches past both sides of the objects. If it were joined in for anything but
    // a text with a value display, the other rows would show -5 or 40.
    std::unique_ptr<TypedShape> reference(new TypedShape(c.type, -5, 2, 40, 8));
    CAnimationRecord record(1);
    for (int32_t kind : c.kinds) record.data.SetOn(kind, true);
    platform::Rect result{99, 99, 99, 99};
    EXPECT_EQ(view_->ComputeRedrawRect(*object, *reference, record, record.data, c.old, result), c.result);
    // The rectangle is written even when the result is 0, so it means something only for a result
    // of 1.
    if (c.result != 0) {
      EXPECT_EQ(result, c.expected);
    }
  }
}

// No evaluated kind is on, so a result of 1 can come only from the button rule or from the
// alwaysRedraw flag. The two rows with 0 show that the rule needs both the button type and the
// touch action.
TEST_F(ViewUpdate, ButtonsWithATouchActionAndAlwaysRedrawRecordsCountAsChanged) {
  struct Case {
    const char* name;
    int32_t type;
    bool touch;
    int32_t alwaysRedraw;
    int32_t changed;
  };
  const Case cases[] = {
      {"button with touch action", type_id::kButton, true, 0, 1},
      {"button without", type_id::kButton, false, 0, 0},
      {"rectangle with touch action", type_id::kRectangle, true, 0, 0},
      {"always redraw", type_id::kRectangle, false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TypedShape> object(new TypedShape(c.type, 0, 0, 10, 10));
    std::unique_ptr<TypedShape> reference(new TypedShape(c.type, 0, 0, 10, 10));
    CAnimationData data;
    data.SetOn(kAnimTouchAction, c.touch);
    data.alwaysRedraw = c.alwaysRedraw;
    CGraphicRect bar;
    EXPECT_EQ(view_->ApplyAnimations(*object, *reference, data, 1, bar, 1), c.changed);
  }
}

TEST_F(ViewUpdate, AValueDisplayWithoutWidthAndDecimalsIsNeverEvaluated) {
  auto& text = static_cast<CTextObject&>(Object(6));
  static_cast<CTextObject&>(*panel_->Binding(6)->reference).SetText(u"$$$$");
  // Decimals stay 0, so the width alone decides: 0 skips the evaluator and 4 lets it run. The text
  // is reset in each round, so the second does not build on the first.
  for (uint8_t width : {0, 4}) {
    SCOPED_TRACE(width);
    text.SetText(u"Hello");
    CAnimationData data;
    data.SetOn(kAnimValueDisplay, true);
    data.valueDisplay.formatKind = 0;
    data.valueDisplay.width = width;
    data.valueDisplay.decimals = 0;
    data.Expression(kAnimValueDisplay).SetText(u"Move");
    // The expression is compiled in both rounds. The unchanged text for width 0 is therefore due
    // to the skipped evaluation and not to an unusable expression.
    ASSERT_EQ(data.Expression(kAnimValueDisplay).Compile(kViewPanelId, 6, &tags_), 1);
    CGraphicRect bar;
    const int32_t changed = view_->ApplyAnimations(text, *panel_->Binding(6)->reference, data, 6, bar, 1);
    if (width == 0) {
      EXPECT_EQ(changed, 0);
      EXPECT_EQ(std::u16string(text.GetText()), u"Hello");
    } else {
      EXPECT_EQ(changed, 1);
      EXPECT_EQ(std::u16string(text.GetText()), u"OFF");
    }
  }
}

TEST_F(ViewUpdate, NormalizeFillExchangesReversedCorners) {
  struct Case {
    platform::Rect in;
    bool horizontal;
    int32_t swapWhenEqual;
    platform::Rect out;  // left, top, right, bottom afterwards
  };
  // Only the chosen axis is tested, but whole corners change places, so the first row comes out
  // with top 20 and bottom 5. The rows with equal edges come in pairs or with the flag set, to
  // show that the flag decides them.
  const Case cases[] = {
      {{10, 5, 4, 20}, true, 0, {4, 20, 10, 5}},
      {{4, 5, 10, 20}, true, 1, {4, 5, 10, 20}},
      {{4, 5, 4, 20}, true, 0, {4, 5, 4, 20}},
      {{4, 5, 4, 20}, true, 1, {4, 20, 4, 5}},
      {{1, 9, 5, 3}, false, 0, {5, 3, 1, 9}},
      {{1, 3, 5, 3}, false, 1, {5, 3, 1, 3}},
      {{1, 3, 5, 9}, false, 1, {1, 3, 5, 9}},
  };
  for (const Case& c : cases) {
    CGraphicRect rect(c.in.left, c.in.top, c.in.right, c.in.bottom);
    CPanelView::NormalizeFill(rect, c.horizontal, c.swapWhenEqual);
    EXPECT_EQ((platform::Rect{rect.GetLeft(), rect.GetTop(), rect.GetRight(), rect.GetBottom()}), c.out)
        << c.in.left << "," << c.in.top << "," << c.in.right << "," << c.in.bottom << " h=" << c.horizontal;
  }
}

TEST_F(ViewUpdate, TextAlignOffsetTrimsTheTextAndCentresOrRightAligns) {
  auto& text = static_cast<CTextObject&>(Object(6));
  text.SetText(u"  Hello  ");
  // Measured without the blanks, since the offset is worked out from the trimmed text. The
  // expected values are built from this width, so they hold for whatever font is in use.
  const int32_t width = view_->MeasureObjectText(text, u"Hello");
  // Keeps the narrowest reference, width - 10, wider than nothing.
  ASSERT_GT(width, 10);
  struct Case {
    int32_t referenceWidth;
    int32_t alignment;
    int32_t expected;
  };
  // A reference 11 pixels wider than the text gives 11 / 2 = 5 when centred and 11 when aligned
  // right. One 10 pixels narrower gives 0 and -10. Alignments 0 and 3 do not shift the text.
  const Case cases[] = {
      {width - 10, 1, 0}, {width - 10, 2, -10}, {width + 11, 1, 5}, {width + 11, 2, 11}, {width + 11, 0, 0},
      {width + 11, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.referenceWidth) + " alignment " + std::to_string(c.alignment));
    std::unique_ptr<TypedShape> reference(new TypedShape(type_id::kText, 100, 0, 100 + c.referenceWidth, 10));
    EXPECT_EQ(view_->GetTextAlignOffset(text, *reference, c.alignment), c.expected);
    EXPECT_EQ(std::u16string(text.GetText()), u"Hello");
  }
  // Every measurement took a surface, and each of them has been given back.
  EXPECT_EQ(window_.dcOut, 0);
}

TEST_F(ViewUpdate, ObjectsAreFoundByTheirRecordsNameWithoutRegardToCase) {
  EXPECT_EQ(view_->FindObjectByName(u"mOVER", 0), 1);
  EXPECT_EQ(view_->FindObjectByName(u"Mover", type_id::kRectangleEx), 1);
  // The name matches, but the type is compared with that of the object's reference, so the search
  // fails.
  EXPECT_EQ(view_->FindObjectByName(u"Mover", type_id::kText), -1);
  EXPECT_EQ(view_->FindObjectByName(u"Nobody", 0), -1);
  // An image request for an object that is not an image changes nothing.
  view_->LoadObjectImage({u"\\pic.bmp", u"Mover"});
  // LoadObjectImage searches for image objects only, so it returns before it invalidates, loads or
  // updates.
  EXPECT_FALSE(view_->IsRedrawPending());
}

TEST_F(ViewUpdate, PanelAreasAreInvalidatedInWindowCoordinates) {
  // Right and bottom come before left and top, so both calls also check that the corners are put
  // in order.
  const int32_t area[4] = {50, 40, 10, 20};
  view_->InvalidatePanelArea(area, true);
  view_->SetZoomCentre(0, 0);
  view_->SetZoom(0.5);
  view_->InvalidatePanelArea(area, false);
  // An ASSERT, because the lines below index into the list and must not run if an entry is absent.
  ASSERT_EQ(window_.invalidations.size(), 2u);
  EXPECT_EQ(*window_.invalidations[0].rect, (platform::Rect{10, 20, 50, 40}));
  EXPECT_TRUE(window_.invalidations[0].erase);
  // The zoom multiplies by 1.5 around 0,0: 10,20,50,40 becomes 15,30,75,60.
  EXPECT_EQ(*window_.invalidations[1].rect, (platform::Rect{15, 30, 75, 60}));
}

}  // namespace panel_view_update_test
}  // namespace hmi
