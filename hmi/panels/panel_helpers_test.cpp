// The panel window's helpers: touch hold and press guard, window styles, the areas to repaint for arcs and
// needles, the dashed frame's device-context state and the snapshot placeholders of child windows.
#include "hmi/panels/panel_helpers.h"

#include <gtest/gtest.h>

#include <array>

#include "hmi/objects/arc_object.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/shape_objects.h"

namespace hmi {
namespace panel_helpers_test {

using Rect4 = std::array<int32_t, 4>;

TEST(TouchHold, OnlyAChangeOfTheFlagReplacesTheKey) {
  TouchHold hold;
  hold.Set(1, kTouchHoldByTouch);
  hold.Set(1, 65);  // a second hold keeps the first one's key
  EXPECT_EQ(hold.GetFlag(), 1);
  // The flag was already 1, so the second call changed neither flag nor key.
  EXPECT_EQ(hold.GetKey(), 0xFFFF);
  // The flag has to fall to 0 before another hold can bring its own key.
  hold.Set(0, 0);
  hold.Set(1, 65);
  EXPECT_EQ(hold.GetFlag(), 1);
  EXPECT_EQ(hold.GetKey(), 65);
  // Clearing is a change of the flag too, so the key passed with it is stored.
  hold.Set(0, 9);
  EXPECT_EQ(hold.GetFlag(), 0);
  EXPECT_EQ(hold.GetKey(), 9);
}

TEST(PressGuard, SetOnlyWhenClear) {
  // The flag is shared by the whole process, so the test clears it first instead of relying on
  // what ran before.
  ClearPressGuard();
  EXPECT_FALSE(IsPressGuardSet());
  SetPressGuard();
  SetPressGuard();
  EXPECT_TRUE(IsPressGuardSet());
  ClearPressGuard();
  EXPECT_FALSE(IsPressGuardSet());
}

TEST(PanelStyles, TitleOptionsAddCaptionAndSystemMenu) {
  EXPECT_EQ(GetPanelBaseStyle(), 0x40000000u);
  EXPECT_EQ(GetPanelExtraStyle(), 0u);
  EXPECT_EQ(GetPanelTitleOptionStyle(0, 0), 0u);
  EXPECT_EQ(GetPanelTitleOptionStyle(1, 0), 0x00C80000u);
  // Any nonzero value counts as set, not just 1.
  EXPECT_EQ(GetPanelTitleOptionStyle(0, 2), 0x00C80000u);
}

TEST(InvalidationRect, ArcDataGivesTheSquareAroundTheCentre) {
  CArcFillObject arc(0, 0, 40, 40, 40, 20, 0, 20);
  // Mode -1 selects the square branch; the arc's own rectangle is then ignored.
  arc.SetAngleMode(-1);
  arc.SetScale(100.7, 50.2, 10, 0, 4, 0, 0);
  Rect4 out{};
  GetInvalidationRect(arc, out.data());
  // The centre truncates to (100, 50) and the radius grows to 15: 100 - 15 = 85, 50 - 15 = 35, 100
  // + 15 = 115, 50 + 15 = 65.
  EXPECT_EQ(out, (Rect4{85, 35, 115, 65}));

  GetArcInvalidationRect(-10.9, 3.9, 0, out.data());  // truncated toward zero
  // The centre becomes (-10, 3); rounding down would give -11 and a first x of -16. Radius 0 still
  // leaves the margin of 5.
  EXPECT_EQ(out, (Rect4{-15, -2, -5, 8}));
}

TEST(InvalidationRect, OtherObjectsGiveTheirRectangleBottomFirst) {
  CRectangleObject rect(10, 20, 30, 60, 1);
  Rect4 out{};
  GetInvalidationRect(rect, out.data());
  // The y values come as 60, then 20, so code that needs the smaller y first must reorder them.
  EXPECT_EQ(out, (Rect4{10, 60, 30, 20}));
  CArcFillObject pie(0, 0, 40, 40, 40, 20, 0, 20);  // a pie without arc data
  GetInvalidationRect(pie, out.data());
  EXPECT_EQ(out, (Rect4{0, 40, 40, 0}));
}

TEST(PointSquare, AroundTheTopLeftCorner) {
  // The line runs upward, from y 80 to y 60. Its top is still the first point's 80, so the square
  // is centred on (100, 80).
  CLineObject needle(100, 80, 140, 60, 1);
  Rect4 out{};
  GetPointSquare(needle, 25, out.data());
  EXPECT_EQ(out, (Rect4{75, 55, 125, 105}));
}

TEST(DashedFrameState, RestorePutsTheOldSelectionBack) {
  auto dc = platform::DeviceContext::createCompatible(nullptr);
  dc->selectBitmap(platform::Bitmap::create(8, 8, 32));
  // The old pen and brush are kept as pointers, so the checks below prove that the very same
  // objects return, not equal copies.
  const platform::PenPtr pen = dc->pen();
  const platform::BrushPtr brush = dc->brush();
  const int rop = dc->rop2();
  {
    DashedFrameState state(*dc, true);
    ASSERT_NE(dc->pen(), nullptr);
    EXPECT_EQ(dc->pen()->style(), platform::PenStyle::Dash);
    EXPECT_EQ(dc->pen()->width(), 1);
    EXPECT_EQ(dc->pen()->color(), 0xFFFFFFu);
    EXPECT_EQ(dc->rop2(), 14);
    EXPECT_NE(dc->brush(), brush);
    // The destructor runs Restore again at the end of the block, where it must do nothing.
    state.Restore();
    EXPECT_EQ(dc->pen(), pen);
    EXPECT_EQ(dc->brush(), brush);
    EXPECT_EQ(dc->rop2(), rop);
  }
  {
    DashedFrameState state(*dc, false);  // the brush stays; the destructor restores
    EXPECT_EQ(dc->brush(), brush);
  }
  EXPECT_EQ(dc->pen(), pen);
  EXPECT_EQ(dc->rop2(), rop);
}

TEST(WindowPlaceholders, BlackWhereAWindowExistsOnly) {
  auto dc = platform::DeviceContext::createCompatible(nullptr);
  dc->selectBitmap(platform::Bitmap::create(60, 60, 32));
  const platform::BrushPtr white = platform::Brush::createSolid(platform::rgb(255, 255, 255));
  // The white ground tells untouched pixels from filled ones, whatever a new bitmap holds.
  dc->fillRect(platform::Rect{0, 0, 60, 60}, *white);
  const platform::BrushPtr brush = dc->brush();
  const WindowPlaceholder trends[] = {{true, 0, 0, 10, 10}, {false, 20, 0, 30, 10}};
  const WindowPlaceholder historical[] = {{true, 0, 20, 10, 30}};
  // The fields are left, right, bottom, height: the first display covers x 40 to 60 and y 35 to
  // 50. The second would cover y 55 to 60, where the pixel at (5, 57) is tested.
  const AlarmDisplayPlaceholder alarms[] = {{true, 40, 60, 50, 15}, {false, 0, 10, 60, 5}};
  DrawWindowPlaceholders(*dc, trends, historical, alarms);
  const platform::ColorRef black = platform::rgb(0, 0, 0);
  EXPECT_EQ(dc->getPixel(5, 5), black);
  EXPECT_NE(dc->getPixel(25, 5), black);  // the trend without a window
  EXPECT_EQ(dc->getPixel(5, 25), black);
  // Rows 36 and 34 lie on either side of the derived top edge, 35.
  EXPECT_EQ(dc->getPixel(45, 36), black);  // alarm display: from bottom - height to bottom
  EXPECT_NE(dc->getPixel(45, 34), black);
  EXPECT_NE(dc->getPixel(5, 57), black);  // the alarm display without a window
  EXPECT_EQ(dc->brush(), brush);
}

}  // namespace panel_helpers_test
}  // namespace hmi
