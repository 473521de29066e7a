// The panel view's gestures: the two-finger zoom by the ratio of finger distances, the pinch below the
// smallest zoom, the one-finger pan of a zoomed panel, the outline of a gesture while scripts run, the
// double-tap zoom cycle, the hold that asks for the panel index, the flick and the wheel that run gesture
// scripts or open the mapped panel, the tap that replays a held-back press, panels whose gestures are off
// or that show trends, and the arrow-key search for the nearest object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hmi/base/hmi_messages.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/panels/panel_view.h"
#include "hmi/panels/panel_view_input_fixture_testing.h"

namespace hmi {
namespace panel_view_gestures_test {

using namespace panel_view_testing;

class ViewGestures : public InputPanelTest {};

TEST_F(ViewGestures, TwoFingersZoomByTheRatioOfTheirDistances) {
  struct Step {
    int32_t x, y;
    uint32_t distance;
    double zoom;
    platform::Point centre;
    platform::Point offset;
  };
  struct Case {
    const char* what;
    double startZoom;
    platform::Point startCentre;
    uint32_t firstDistance;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      // 100 -> 150 pixels from 0 gives 0.1 * 1.5; 150 -> 300 doubles it. The centre is the midpoint of the
      // previous and the current location.
      {"spread", 0.0, {0, 0}, 100,
       {{110, 100, 150, 0.15, {105, 100}, {-15, -15}}, {120, 100, 300, 0.3, {115, 100}, {-34, -30}}}},
      // 100 -> 40 at 0.1: 0.04 is below the smallest zoom, which ends the zoom.
      {"pinch below the limit", 0.1, {100, 100}, 100, {{100, 100, 40, 0.0, {100, 100}, {0, 0}}}},
      {"pinch above the limit", 0.5, {100, 100}, 100, {{100, 100, 50, 0.25, {100, 100}, {-25, -25}}}},
      // At the largest zoom a spread only moves the zoom centre: the offset, the start point and the finger
      // distance stay (see below).
      {"spread at 1.0", 1.0, {40, 40}, 100, {{140, 100, 200, 1.0, {120, 100}, {-40, -40}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view_.reset();
    CPanelView& view = OpenInput();
    view.SetZoomCentre(c.startCentre.x, c.startCentre.y);
    view.SetZoom(c.startZoom);
    EXPECT_EQ(view.HandleGesture(Pan(100, 100, c.firstDistance, true)), 1);
    EXPECT_EQ(view.GetFingerDistance(), c.firstDistance);
    for (const Step& step : c.steps) {
      EXPECT_EQ(view.HandleGesture(Pan(step.x, step.y, step.distance)), 1);
      EXPECT_NEAR(view.GetZoom(), step.zoom, 1e-12);
      EXPECT_EQ(view.GetZoomCentre(), step.centre);
      EXPECT_EQ(view.GetScrollOffset(), step.offset);
    }
    const Step& last = c.steps.back();
    if (c.startZoom == 1.0) {
      EXPECT_EQ(view.GetGestureStart(), (platform::Point{100, 100})) << "the start point stays";
      EXPECT_EQ(view.GetFingerDistance(), c.firstDistance);
    } else {
      EXPECT_EQ(view.GetGestureStart(), (platform::Point{last.x, last.y}));
      EXPECT_EQ(view.GetFingerDistance(), last.distance);
      // Applied at once: the stretched image covers the zoomed client area.
      EXPECT_EQ(view.GetZoomedImageRect().width, static_cast<int32_t>(320 + 320 * view.GetZoom()));
      EXPECT_TRUE(view.IsZoomGestureActive());
    }
  }
}

TEST_F(ViewGestures, ASecondFingerWithoutATwoFingerStartIsIgnored) {
  CPanelView& view = OpenInput();
  view.HandleGesture(Pan(100, 100, 0, true));
  view.HandleGesture(Pan(120, 100, 150));
  EXPECT_EQ(view.GetZoom(), 0.0);
  EXPECT_FALSE(view.IsZoomGestureActive());
}

TEST_F(ViewGestures, WhileScriptsRunAZoomIsOutlinedAndAppliedAtTheGesturesEnd) {
  engine_.running = true;
  CPanelView& view = OpenInput();
  window_.Clear(kUntouchedCanvas);
  view.HandleGesture(Pan(100, 100, 100, true));
  view.HandleGesture(Pan(110, 100, 150));
  EXPECT_NEAR(view.GetZoom(), 0.15, 1e-12);
  EXPECT_TRUE(view.IsOutlineMode());
  EXPECT_TRUE(view.IsZoomGestureActive());
  EXPECT_EQ(view.GetPendingZoomCommand(), kZoomCommandZoom);
  EXPECT_EQ(view.GetZoomedImageRect().width, 320) << "nothing stretched yet";
  // The frame around the centre (105, 100) at the outline scale 0.1 * 1.5: right 145 * 1.15 = 166.75,
  // bottom 140 * 1.15 = 161, left 105 - 61.75 / 2 = 74.1, top 100 - 61 / 2 = 69.5; dashed white.
  auto whiteOnRow = [&](int32_t y, int32_t from, int32_t to) {
    int white = 0;
    for (int32_t x = from; x <= to; ++x) white += window_.Pixel(x, y) == platform::rgb(255, 255, 255) ? 1 : 0;
    return white;
  };
  EXPECT_GT(whiteOnRow(69, 74, 166), 20);
  EXPECT_EQ(whiteOnRow(68, 60, 180), 0);
  EXPECT_EQ(whiteOnRow(70, 80, 160), 0) << "no fill inside";
  int leftEdge = 0;
  for (int32_t y = 69; y <= 161; ++y) leftEdge += window_.Pixel(74, y) == platform::rgb(255, 255, 255) ? 1 : 0;
  EXPECT_GT(leftEdge, 20);

  window_.invalidations.clear();
  view.HandleGesture(Gesture(platform::kGestureEnd, 110, 100));
  EXPECT_FALSE(view.IsZoomGestureActive());
  EXPECT_EQ(view.GetZoomedImageRect().width, 320) << "the end repaints the whole window instead";
  ASSERT_FALSE(window_.invalidations.empty());
  EXPECT_FALSE(window_.invalidations.back().rect.has_value());
  EXPECT_NEAR(view.GetZoom(), 0.15, 1e-12);
}

TEST_F(ViewGestures, WhileScriptsRunAPanIsOutlinedAndAppliedAtTheGesturesEnd) {
  engine_.running = true;
  CPanelView& view = OpenInput();
  view.SetClientRect({0, 0, 320, 240});
  view.SetZoomedImageRect({0, 0, 480, 360});
  view.SetZoomCentre(160, 120);
  view.SetZoom(0.5);  // offset (-80, -60)
  window_.Clear(kUntouchedCanvas);
  view.HandleGesture(Pan(100, 100, 0, true));
  view.HandleGesture(Pan(90, 100, 0));
  view.HandleGesture(Pan(80, 100, 0));
  EXPECT_EQ(view.GetScrollOffset(), (platform::Point{-80, -60})) << "only outlined";
  EXPECT_EQ(view.GetPendingZoomCommand(), kZoomCommandPan);
  EXPECT_TRUE(view.IsOutlineMode());
  // The square of 80 pixels around the last point (80, 100): dashed white from (40, 60) to (120, 140).
  int white = 0;
  for (int32_t x = 40; x < 120; ++x) white += window_.Pixel(x, 60) == platform::rgb(255, 255, 255) ? 1 : 0;
  EXPECT_GT(white, 20);
  view.HandleGesture(Gesture(platform::kGestureEnd, 80, 100));
  EXPECT_EQ(view.GetScrollOffset(), (platform::Point{-100, -60})) << "the whole movement, applied once";
  EXPECT_FALSE(view.IsZoomGestureActive());
  EXPECT_EQ(view.GetGestureStart(), (platform::Point{80, 100}));
}

TEST_F(ViewGestures, OneFingerPansAZoomedPanel) {
  struct Case {
    const char* what;
    platform::Point centre;  // zoom 0.5 about it
    platform::Point to;      // from (100, 100)
    bool dragging;
    platform::Point offset;
    bool panned;
  };
  const Case cases[] = {
      {"horizontal", {160, 120}, {90, 100}, false, {-90, -60}, true},
      {"diagonal away from the origin", {160, 120}, {90, 90}, false, {-90, -70}, true},
      {"diagonal at the origin", {0, 0}, {90, 90}, false, {0, 0}, false},
      {"horizontal at the origin", {0, 0}, {90, 100}, false, {-10, 0}, true},
      {"while a slider is dragged", {160, 120}, {90, 100}, true, {-80, -60}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view_.reset();
    CPanelView& view = OpenInput();
    view.SetClientRect({0, 0, 320, 240});
    view.SetZoomedImageRect({0, 0, 480, 360});
    view.SetZoomCentre(c.centre.x, c.centre.y);
    view.SetZoom(0.5);
    if (c.dragging) {
      view.Press().object = &Object(1);
      view.BeginSliderDrag(*panel_->Animations()->FindRecord(1));
      ASSERT_TRUE(view.IsSliderDragging());
    }
    view.StoreDeferredPress({10, 10}, 0);
    view.HandleGesture(Pan(100, 100, 0, true));
    view.HandleGesture(Pan(c.to.x, c.to.y, 0));
    EXPECT_EQ(view.GetScrollOffset(), c.offset);
    EXPECT_EQ(view.GetGestureStart(), (c.panned ? c.to : platform::Point{100, 100}));
    EXPECT_EQ(view.IsDeferredPressStored(), !c.panned) << "a pan step drops a held-back press";
  }

  // Not zoomed: a pan moves nothing.
  view_.reset();
  CPanelView& view = OpenInput();
  view.HandleGesture(Pan(100, 100, 0, true));
  view.HandleGesture(Pan(50, 100, 0));
  EXPECT_EQ(view.GetScrollOffset(), (platform::Point{0, 0}));
}

TEST_F(ViewGestures, DoubleTapsCycleTheZoomAboutAnEmptySpot) {
  CPanelView& view = OpenInput();
  for (double want : {0.5, 1.0, 0.0}) {
    view.HandleGesture(Gesture(platform::kGestureDoubleSelect, 200, 60));
    EXPECT_EQ(view.GetZoom(), want);
    EXPECT_EQ(view.GetZoomCentre(), (platform::Point{200, 60}));
    EXPECT_EQ(view.GetScrollOffset(), (platform::Point{-static_cast<int32_t>(200 * want), -static_cast<int32_t>(60 * want)}));
  }
  // On a touch target (the lamp at (250, 150)-(300, 200)) nothing zooms, and a held-back press goes.
  view.StoreDeferredPress({10, 10}, 0);
  view.HandleGesture(Gesture(platform::kGestureDoubleSelect, 260, 160));
  EXPECT_EQ(view.GetZoom(), 0.0);
  EXPECT_FALSE(view.IsDeferredPressStored());
}

TEST_F(ViewGestures, AHoldOnAnEmptySpotAsksForThePanelIndex) {
  CPanelView& view = OpenInput();
  host_.posted.clear();
  view.HandleGesture(Gesture(platform::kGestureHold, 260, 160));  // the lamp
  EXPECT_TRUE(host_.posted.empty());
  view.HandleGesture(Gesture(platform::kGestureHold, 200, 60));
  ASSERT_EQ(host_.posted.size(), 1u);
  EXPECT_EQ(host_.posted[0].message, 0x833u);
  EXPECT_EQ(host_.posted[0].wParam, 0u);
  EXPECT_EQ(host_.posted[0].lParam, 0);
  EXPECT_EQ(view.GetZoomCentre(), (platform::Point{200, 60}));
}

TEST_F(ViewGestures, HoldsAndDoubleTapsOnAWindowAwayFromTheScreensOriginTakeTheTouchedPoint) {
  CPanelView& view = OpenInput();
  window_.screenRect = platform::Rect{100, 50, 420, 290};
  host_.posted.clear();
  // The lamp lies at window (250, 150)-(300, 200), on the screen at (350, 200)-(400, 250).
  view.HandleGesture(Gesture(platform::kGestureHold, 360, 210));
  EXPECT_TRUE(host_.posted.empty());
  EXPECT_EQ(view.GetZoomCentre(), (platform::Point{260, 160}));
  view.HandleGesture(Gesture(platform::kGestureDoubleSelect, 360, 210));
  EXPECT_EQ(view.GetZoom(), 0.0);
  // An empty spot: screen (300, 110) is window (200, 60).
  view.HandleGesture(Gesture(platform::kGestureDoubleSelect, 300, 110));
  EXPECT_EQ(view.GetZoom(), 0.5);
  EXPECT_EQ(view.GetZoomCentre(), (platform::Point{200, 60}));
  EXPECT_EQ(view.GetScrollOffset(), (platform::Point{-100, -30}));
}

TEST_F(ViewGestures, FlicksAndTheWheelRunTheGestureScriptsOfTheirDirection) {
  // Scripts s0 .. s5 of kinds 8, 7, 9, 6, 7 and 0.
  fileHost_.scripts = 6;
  fileHost_.kinds = {8, 7, 9, 6, 7, 0};
  CPanelView& view = OpenInput();
  struct Case {
    const char* what;
    bool wheel;
    uint32_t direction;
    std::vector<std::string> runs;
    bool mapped;
  };
  const Case cases[] = {
      {"flick 1", false, 1, {"s0"}, false},
      {"flick 2", false, 2, {"s1", "s4"}, false},
      {"flick 3", false, 3, {"s2"}, false},
      {"flick 4", false, 4, {"s3"}, false},
      {"flick 5", false, 5, {}, true},
      {"wheel 1", true, 1, {"s0"}, false},
      {"wheel 3", true, 3, {"s2"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine_.runs.clear();
    host_.mappedPanels.clear();
    EXPECT_EQ(c.wheel ? view.OnMouseWheel(c.direction) : view.HandleGesture(Flick(c.direction)), 1);
    EXPECT_EQ(engine_.runs, c.runs);
    ASSERT_EQ(host_.mappedPanels.size(), c.mapped ? 1u : 0u);
    if (c.mapped) {
      EXPECT_EQ(host_.mappedPanels[0].name, u"Input");
      EXPECT_EQ(host_.mappedPanels[0].direction, static_cast<int32_t>(c.direction));
    }
  }
  // A zoomed panel does not take flicks.
  engine_.runs.clear();
  view.SetZoom(0.5);
  view.HandleGesture(Flick(2));
  EXPECT_TRUE(engine_.runs.empty());
}

TEST_F(ViewGestures, AFlickWithoutScriptsOfItsKindOpensTheMappedPanel) {
  fileHost_.scripts = 1;
  fileHost_.kinds = {8};
  CPanelView& view = OpenInput();
  view.HandleGesture(Flick(2));
  EXPECT_TRUE(engine_.runs.empty());
  ASSERT_EQ(host_.mappedPanels.size(), 1u);
  EXPECT_EQ(host_.mappedPanels[0].direction, 2);
}

TEST_F(ViewGestures, ATapReplaysThePressHeldBackOnAZoomedPanel) {
  CPanelView& view = OpenInput();
  view.StoreDeferredPress({30, 40}, 9);
  view.SetDeferredPressPending(true);
  view.HandleGesture(Gesture(platform::kGestureSelect, 200, 200));
  EXPECT_TRUE(window_.replays.empty()) << "not zoomed";
  EXPECT_FALSE(view.IsDeferredPressPending());

  view.SetZoom(0.5);
  view.HandleGesture(Gesture(platform::kGestureSelect, 200, 200));
  ASSERT_EQ(window_.replays.size(), 1u);
  EXPECT_EQ(window_.replays[0].flags, 9u);
  EXPECT_EQ(window_.replays[0].point, (platform::Point{30, 40}));
  EXPECT_EQ(view.GetDeferredPressPoint(), (platform::Point{-1, -1}));
}

TEST_F(ViewGestures, GesturesThatDoNothing) {
  // Gestures switched off: consumed, even a record that cannot be read.
  host_.gestures = false;
  CPanelView& view = OpenInput();
  host_.posted.clear();
  EXPECT_EQ(view.OnGesture(0), 1);
  host_.gestures = true;
  EXPECT_EQ(view.OnGesture(0), 0) << "a record that cannot be read";

  // A panel with a trend: pan, zoom, tap and double tap do nothing; hold and flick still act.
  panel_->WindowObjects(kTrendList).push_back(WindowObjectEntry{&Object(4), nullptr});
  view.HandleGesture(Gesture(platform::kGestureDoubleSelect, 200, 60));
  view.HandleGesture(Pan(100, 100, 100, true));
  view.HandleGesture(Pan(110, 100, 150));
  EXPECT_EQ(view.GetZoom(), 0.0);
  EXPECT_EQ(view.GetFingerDistance(), 0u);
  view.HandleGesture(Gesture(platform::kGestureHold, 200, 60));
  EXPECT_EQ(host_.posted.size(), 1u);
  view.HandleGesture(Flick(3));
  EXPECT_EQ(host_.mappedPanels.size(), 1u);
  panel_->WindowObjects(kTrendList).clear();
}

class ViewArrowKeys : public InputPanelTest {};

TEST_F(ViewArrowKeys, TheNearestObjectInTheKeysDirectionWins) {
  CPanelView& view = OpenInput();
  // The touch targets as the tag values placed them: the horizontal slider at (120, 100)-(140, 120), the
  // vertical one at (10, 100)-(30, 120), the button (150, 180)-(210, 220), the lamp (250, 150)-(300, 200)
  // and the two-axis slider at (140, 60)-(180, 100).
  ASSERT_EQ(Object(1).GetLeft(), 120);
  ASSERT_EQ(Object(2).GetTop(), 100);
  ASSERT_EQ(Object(5).GetLeft(), 140);
  // The window on the screen at (100, 50) with a frame of 4 pixels: window point = screen - origin - 4.
  window_.screenRect = platform::Rect{100, 50, 424, 294};
  window_.client = platform::Rect{0, 0, 320, 240};
  constexpr int32_t kOx = 104, kOy = 54;
  struct Case {
    const char* what;
    platform::Point from;  // window coordinates
    int32_t key;
    bool overlap;
    int32_t best;  // in
    int32_t distance;
    platform::Point centre;  // window coordinates; (-1, -1): none found
    platform::Rect rect;     // window coordinates
  };
  const Case cases[] = {
      {"right, overlapping", {60, 110}, 0x27, true, 1000, 70, {130, 110}, {120, 100, 140, 120}},
      {"right, any", {60, 110}, 0x27, false, 1000, 70, {130, 110}, {120, 100, 140, 120}},
      {"left", {60, 110}, 0x25, true, 1000, 40, {20, 110}, {10, 100, 30, 120}},
      {"up", {130, 200}, 0x26, true, 1000, 90, {130, 110}, {120, 100, 140, 120}},
      {"down", {160, 10}, 0x28, true, 1000, 70, {160, 80}, {140, 60, 180, 100}},
      {"down, nearer one known", {160, 10}, 0x28, true, 70, 70, {-1, -1}, {}},
      {"down, overlapping none", {240, 10}, 0x28, true, 1000, 1000, {-1, -1}, {}},
      {"another key", {60, 110}, 0x20, false, 1000, 1000, {-1, -1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t best = c.best;
    int32_t x = -1, y = -1;
    platform::Rect rect{};
    view.FindNeighbourObject(c.from.x + kOx, c.from.y + kOy, best, x, y, rect, c.key, false, c.overlap);
    EXPECT_EQ(best, c.distance);
    if (c.centre.x < 0) {
      EXPECT_EQ(x, -1);
    } else {
      EXPECT_EQ((platform::Point{x, y}), (platform::Point{c.centre.x + kOx, c.centre.y + kOy}));
      EXPECT_EQ(rect, (platform::Rect{c.rect.left + kOx, c.rect.top + kOy, c.rect.right + kOx, c.rect.bottom + kOy}));
    }
  }

  // An object whose centre another window covers does not count: the two-axis slider is next.
  window_.coveredBy.push_back({125 + kOx, 105 + kOy, 135 + kOx, 115 + kOy});
  int32_t best = 1000, x = -1, y = -1;
  platform::Rect rect{};
  view.FindNeighbourObject(60 + kOx, 110 + kOy, best, x, y, rect, 0x27, false, false);
  EXPECT_EQ(best, 104);  // sqrt(100^2 + 30^2)
  EXPECT_EQ((platform::Point{x, y}), (platform::Point{160 + kOx, 80 + kOy}));
  window_.coveredBy.clear();

  // On a zoomed panel the objects are where the window shows them: zoomed 0.5 about (0, 0) the horizontal
  // slider is shown at (180, 150)-(210, 180), right of window (90, 165).
  view.SetZoomCentre(0, 0);
  view.SetZoom(0.5);
  best = 1000;
  view.FindNeighbourObject(90 + kOx, 165 + kOy, best, x, y, rect, 0x27, false, true);
  EXPECT_EQ(best, 105);
  EXPECT_EQ((platform::Point{x, y}), (platform::Point{195 + kOx, 165 + kOy}));
  EXPECT_EQ(rect, (platform::Rect{180 + kOx, 150 + kOy, 210 + kOx, 180 + kOy}));
  view.SetZoom(0.0);

  // While the touch hold is on nothing is searched.
  host_.hold.Set(1, kTouchHoldByTouch);
  best = 1000;
  view.FindNeighbourObject(60 + kOx, 110 + kOy, best, x, y, rect, 0x27, false, true);
  EXPECT_EQ(best, 1000);
}

}  // namespace panel_view_gestures_test
}  // namespace hmi
