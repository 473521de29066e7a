// The panel view's position sliders: a drag that shows the value while the finger moves and writes it to
// the device once, at the release; a release without a move; the keypad plus and minus nudges along either
// axis and against a limit; and the loss of the pointer capture that releases a momentary button.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "hmi/objects/control_objects.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/panels/animation_record.h"
#include "hmi/panels/panel_view.h"
#include "hmi/panels/panel_view_input_fixture_testing.h"
#include "hmi/panels/panel_window_input.h"

namespace hmi {
namespace panel_view_sliders_test {

using namespace panel_view_testing;

class ViewSliders : public InputPanelTest {
 protected:
  CAnimationRecord& Record(int32_t id) { return *panel_->Animations()->FindRecord(id); }

  // Presses the horizontal slider at its centre (130, 110) and starts its drag.
  void PressSlider(CPanelView& view) {
    view.Press().object = &Object(1);
    view.SetLastPressPoint({130, 110});
    view.BeginSliderDrag(Record(1));
  }
};

TEST_F(ViewSliders, ADragShowsTheValueAndWritesItOnceAtTheRelease) {
  // SliderX: 0 .. 100 over 200 pixels, at 40.
  struct Case {
    const char* what;
    std::vector<int32_t> moves;  // x of each move, from 130
    double value;
  };
  const Case cases[] = {
      {"50 to the right", {150, 180}, 65.0},
      {"200 to the left", {100, -70}, 0.0},
      {"far right", {700}, 100.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view_.reset();
    Set(u"SliderX", 40.0);
    host_.writes.clear();
    CPanelView& view = OpenInput();
    window_.captures = window_.captureReleases = 0;
    PressSlider(view);
    ASSERT_TRUE(view.IsSliderDragging());
    EXPECT_EQ(window_.captures, 1);
    EXPECT_EQ(tags_.FindExact(u"SliderX")->GetDragStartValue(), 40.0);
    for (int32_t x : c.moves) {
      view.SetSliderMoved(true);
      view.DragSlider({x, 111}, false);
      const double shown = std::min(100.0, std::max(0.0, 40.0 + 100.0 * (x - 130) / 200));
      EXPECT_DOUBLE_EQ(Value(u"SliderX"), shown);
      // The slider follows at once: 40 + 200 * value / 100.
      EXPECT_EQ(Object(1).GetLeft(), static_cast<int32_t>(40 + 2 * shown));
    }
    EXPECT_TRUE(host_.writes.empty()) << "nothing reaches the device during the drag";
    view.EndSliderDrag({c.moves.back(), 111});
    ASSERT_EQ(host_.writes.size(), 1u);
    EXPECT_EQ(host_.writes[0].tagId, TagId(u"SliderX"));
    EXPECT_EQ(host_.writes[0].subField, 0);
    EXPECT_DOUBLE_EQ(host_.writes[0].value, c.value);
    EXPECT_DOUBLE_EQ(Value(u"SliderX"), c.value);
    EXPECT_FALSE(view.IsSliderDragging());
    EXPECT_EQ(window_.captureReleases, 1);
  }
}

TEST_F(ViewSliders, AReleaseWithoutAMoveWritesNothing) {
  CPanelView& view = OpenInput();
  PressSlider(view);
  view.EndSliderDrag({180, 110});
  EXPECT_TRUE(host_.writes.empty());
  EXPECT_EQ(Value(u"SliderX"), 40.0);
  EXPECT_FALSE(view.IsSliderDragging());
  EXPECT_EQ(window_.captureReleases, 1);
}

TEST_F(ViewSliders, AnObjectWithoutPositionKindsStartsNoDrag) {
  CPanelView& view = OpenInput();
  view.Press().object = &Object(4);
  view.BeginSliderDrag(Record(4));
  EXPECT_FALSE(view.IsSliderDragging());
  EXPECT_EQ(window_.captures, 0);
}

TEST_F(ViewSliders, KeypadPlusAndMinusNudgeBy4Pixels) {
  // The window on the screen at (100, 50) with a frame of 2 pixels.
  constexpr int32_t kOx = 102, kOy = 52;
  struct Case {
    const char* what;
    const char16_t* tag;
    platform::Point at;  // window coordinates: the slider's centre
    int32_t key;
    double value;
    platform::Point cursor;  // window coordinates
  };
  const Case cases[] = {
      {"plus, horizontal: right", u"SliderX", {130, 110}, 107, 42.0, {134, 110}},
      {"minus, horizontal: left", u"SliderX", {130, 110}, 109, 38.0, {126, 110}},
      {"plus, vertical: up", u"SliderY", {20, 110}, 107, 38.0, {20, 106}},
      {"minus, vertical: down", u"SliderY", {20, 110}, 109, 42.0, {20, 114}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view_.reset();
    Set(u"SliderX", 40.0);
    Set(u"SliderY", 40.0);
    host_.writes.clear();
    CPanelView& view = OpenInput();
    window_.screenRect = platform::Rect{100, 50, 422, 292};
    window_.client = platform::Rect{0, 0, 320, 240};
    int32_t x = -1, y = -1;
    EXPECT_TRUE(view.NudgeSlider(c.at.x + kOx, c.at.y + kOy, x, y, c.key));
    EXPECT_EQ((platform::Point{x, y}), (platform::Point{c.cursor.x + kOx, c.cursor.y + kOy}));
    ASSERT_EQ(host_.writes.size(), 1u);
    EXPECT_EQ(host_.writes[0].tagId, TagId(c.tag));
    EXPECT_DOUBLE_EQ(host_.writes[0].value, c.value);
    EXPECT_DOUBLE_EQ(Value(c.tag), c.value);
    EXPECT_FALSE(view.IsSliderDragging());
  }
}

TEST_F(ViewSliders, OnAZoomedPanelTheNudgeFindsTheSliderWhereTheWindowShowsIt) {
  CPanelView& view = OpenInput();
  view.SetZoomCentre(0, 0);
  view.SetZoom(0.5);
  // The horizontal slider (120, 100)-(140, 120) is shown at (180, 150)-(210, 180).
  int32_t x = -1, y = -1;
  EXPECT_TRUE(view.NudgeSlider(195, 165, x, y, 107));
  EXPECT_DOUBLE_EQ(Value(u"SliderX"), 42.0);
  // The cursor follows to panel (134, 110), shown at (201, 165).
  EXPECT_EQ((platform::Point{x, y}), (platform::Point{201, 165}));
}

TEST_F(ViewSliders, NudgesThatMoveNothing) {
  CPanelView& view = OpenInput();
  int32_t x = -1, y = -1;
  // No slider under the cursor.
  EXPECT_FALSE(view.NudgeSlider(200, 60, x, y, 107));
  // The slider along both axes (at (140, 60)-(180, 100)) is taken but not moved.
  EXPECT_TRUE(view.NudgeSlider(160, 80, x, y, 107));
  // During a drag the key is taken and nothing else happens.
  view.Press().object = &Object(1);
  view.BeginSliderDrag(*panel_->Animations()->FindRecord(1));
  EXPECT_TRUE(view.NudgeSlider(130, 110, x, y, 107));
  EXPECT_EQ(x, -1);
  EXPECT_TRUE(host_.writes.empty());
  EXPECT_EQ(Value(u"SliderX"), 40.0);
}

TEST_F(ViewSliders, TheSecondNudgeAgainstALimitMovesNoCursor) {
  CPanelView& view = OpenInput();
  int32_t x = -1, y = -1;
  // A nudge inside the range first: the previous nudge then ended at no limit.
  ASSERT_TRUE(view.NudgeSlider(20, 110, x, y, 109));
  Set(u"SliderX", 100.0);
  view.UpdateObject(1);
  ASSERT_EQ(Object(1).GetLeft(), 240);  // (240, 100)-(260, 120)
  EXPECT_TRUE(view.NudgeSlider(250, 110, x, y, 107));
  EXPECT_EQ((platform::Point{x, y}), (platform::Point{254, 110}));
  EXPECT_FALSE(view.NudgeSlider(254, 110, x, y, 107));
  EXPECT_DOUBLE_EQ(Value(u"SliderX"), 100.0);
  // Away from the limit the cursor follows again.
  EXPECT_TRUE(view.NudgeSlider(250, 110, x, y, 109));
  EXPECT_DOUBLE_EQ(Value(u"SliderX"), 98.0);
}

TEST_F(ViewSliders, LosingTheCaptureReleasesAPressedMomentaryButton) {
  struct Case {
    const char* what;
    bool pressed;
    bool printing;
    bool released;
  };
  const Case cases[] = {
      {"pressed", true, false, true},
      {"not pressed", false, false, false},
      {"printing", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view_.reset();
    CPanelView& view = OpenInput();
    auto& button = dynamic_cast<CButtonObject&>(Object(3));
    ASSERT_EQ(button.GetMomentary(), 1);
    Set(u"Jog", 1.0);
    view.Press().object = &button;
    view.Press().touchHold = 1;
    host_.hold.Set(1, kTouchHoldByTouch);
    view.SetButtonPressed(c.pressed ? 1 : 0);
    button.SetPressed(c.pressed ? 1 : 0);
    view.SetPrinting(c.printing ? 1 : 0);
    window_.CapturePointer();
    window_.captureReleases = 0;

    CPanelInput input(view);
    input.OnCaptureChanged();
    EXPECT_EQ(host_.hold.GetFlag(), 0) << "the touch hold ends in any case";
    EXPECT_EQ(Value(u"Jog"), c.released ? 0.0 : 1.0);
    EXPECT_EQ(button.IsPressed() != 0, c.pressed && !c.released);
    EXPECT_EQ(view.IsButtonPressed() != 0, c.pressed && !c.released);
    EXPECT_EQ(window_.captureReleases, c.released ? 1 : 0);
    view.SetPrinting(0);
  }
}

}  // namespace panel_view_sliders_test
}  // namespace hmi
