// The panel view's zoom and scroll: the zoom factor and the offset that follows the zoom centre, the zoom
// cycle, the pan limits, the coordinate rules with their truncation, the zoom commands of gestures, and the
// run-time windows of window objects made at creation and rebuilt or moved when the zoom changes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/panels/panel_view.h"
#include "hmi/panels/panel_view_fixture_testing.h"
#include "hmi/panels/panel_view_testing.h"

namespace hmi {
namespace panel_view_zoom_test {

using namespace panel_view_testing;

// Opens one panel before each test but makes no view, because the tests choose between
// `MakeView()` and `MakeView(false)` and some prepare more state first.
class ViewZoom : public ViewPanelTest {
 protected:
  void SetUp() override {
    ViewPanelTest::SetUp();
    OpenPanel("View");
  }
};

// A zoom z enlarges by 1 + z, and z is held between 0 and 1, with NaN stored as 0. Each offset is
// the centre coordinate times z, truncated and negated: 300 * 0.5 gives -150.
TEST_F(ViewZoom, ZoomFactorIsClampedAndTheOffsetFollowsTheZoomCentre) {
  CPanelView& view = MakeView(false);
  struct Case {
    double z;
    int32_t cx, cy;
    double storedZ;
    int32_t offX, offY;
  };
  const Case cases[] = {
      {0.5, 300, 100, 0.5, -150, -50},
      {1.7, 300, 100, 1.0, -300, -100},
      {-0.2, 300, 100, 0.0, 0, 0},
      {0.3, 333, 7, 0.3, -99, -2},  // 99.9 and 2.1 truncate toward zero
      {std::numeric_limits<double>::quiet_NaN(), 300, 100, 0.0, 0, 0},
  };
  // One view serves all the rows, so they also prove that the offset is computed afresh and not
  // added up: after -300 in the second row, the third must be back at 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.z);
    // The centre has to be set before the zoom, since SetZoom derives the offset from it.
    view.SetZoomCentre(c.cx, c.cy);
    view.SetZoom(c.z);
    // An exact comparison also covers the NaN row: a stored NaN would equal nothing, so the test
    // would fail.
    EXPECT_EQ(view.GetZoom(), c.storedZ);
    EXPECT_EQ(view.IsZoomed(), c.storedZ > 0.0);
    EXPECT_EQ(view.GetScrollOffset(), (platform::Point{c.offX, c.offY}));
    // The zoom centre stays where it is on the window.
    if (c.storedZ == 0.5 || c.storedZ == 1.0) {
      // At 0.5 the centre maps to 300 * 1.5 - 150 = 300, at 1.0 to 300 * 2 - 300 = 300.
      EXPECT_EQ(view.PanelToWindowX(c.cx), c.cx);
      EXPECT_EQ(view.PanelToWindowY(c.cy), c.cy);
    }
  }
}

TEST_F(ViewZoom, StepZoomCyclesAndRepaintsAtOnce) {
  CPanelView& view = MakeView();
  // Each pair is the zoom before and after the step. Values between the stops go up to the next
  // one, so 0.3 becomes 0.5 and 0.99 becomes 1.0; only the full zoom wraps to 0.
  const std::pair<double, double> steps[] = {{0.0, 0.5}, {0.3, 0.5}, {0.5, 1.0}, {0.99, 1.0}, {1.0, 0.0}};
  for (const auto& [from, to] : steps) {
    SCOPED_TRACE(from);
    view.SetZoom(from);
    // Forgets what SetZoom may have invalidated, so that the single entry expected below belongs
    // to StepZoom. The update counter is compared by difference instead.
    window_.invalidations.clear();
    const int updates = window_.updates;
    view.StepZoom();
    EXPECT_EQ(view.GetZoom(), to);
    // Must stop the test on failure, because the next lines index the first entry.
    ASSERT_EQ(window_.invalidations.size(), 1u);
    EXPECT_FALSE(window_.invalidations[0].rect.has_value()) << "the whole window";
    EXPECT_TRUE(window_.invalidations[0].erase);
    // An invalidation only marks the area for a later paint; the one extra update is what makes
    // the repaint immediate.
    EXPECT_EQ(window_.updates, updates + 1);
  }
}

TEST_F(ViewZoom, CoordinateRulesTruncateTowardZero) {
  CPanelView& view = MakeView(false);
  // With the centre at the origin the offset is 0, leaving just the scaling and its truncation to
  // check.
  view.SetZoomCentre(0, 0);
  view.SetZoom(0.5);
  // Rounding down would give -5 here, so the negative value tells the two rules apart.
  EXPECT_EQ(view.PanelToWindowX(-3), -4) << "trunc(-4.5)";
  EXPECT_EQ(view.PanelToWindowX(3), 4);
  EXPECT_EQ(view.PanelToWindowLength(7), 10);
  EXPECT_EQ(view.PanelToWindowLength(-7), -10);

  view.SetZoomCentre(300, 90);
  view.SetZoom(0.5);  // offsets -150, -45
  EXPECT_EQ(view.PanelToWindowX(301), 301);  // 301 + 150.5 - 150 = 301.5
  EXPECT_EQ(view.PanelToWindowY(91), 91);
  // Window to panel: X / 1.5 + |trunc(offX / 1.5)|.
  EXPECT_EQ(view.WindowToPanelX(300), 300);
  // The way back is not exact: panel 301 maps to window 301, which maps back to panel 300, because
  // both directions cut off the fraction.
  EXPECT_EQ(view.WindowToPanelX(301), 300);  // 200.67 + 100
  EXPECT_EQ(view.WindowToPanelY(91), 90);    // 60.67 + 30
  // The edges of a rectangle map one by one.
  CGraphicRect rect(10, 20, 31, 41);
  // The right edge is 31 * 1.5 - 150 = -103.5, cut to -103. The mapped width is therefore 32,
  // while scaling the width 21 as a length would give 31, so the two ways must not be mixed.
  EXPECT_EQ(view.MapToWindow(rect), (platform::Rect{-135, -15, -103, 16}));

  // Huge coordinates saturate instead of overflowing.
  view.SetZoomCentre(0, 0);
  // The full zoom doubles a coordinate, which takes both int32 limits out of range. Converting
  // such a double to int32_t without a clamp is undefined behaviour.
  view.SetZoom(1.0);
  EXPECT_EQ(view.PanelToWindowX(std::numeric_limits<int32_t>::max()), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(view.PanelToWindowX(std::numeric_limits<int32_t>::min()), std::numeric_limits<int32_t>::min());

  view.SetZoom(0.0);
  EXPECT_EQ(view.MapToWindow(rect), (platform::Rect{10, 20, 31, 41})) << "not zoomed: unchanged";
}

// Pan adds the step to the offset and then holds each axis between -trunc(client size * zoom) and
// 0, here -300 to 0 across and -200 to 0 down. Within these limits the 900x600 image covers the
// 600x400 client.
TEST_F(ViewZoom, PanKeepsTheImageOverTheWindow) {
  CPanelView& view = MakeView(false);
  view.SetClientRect({0, 0, 600, 400});
  view.SetZoom(0.5);
  view.SetZoomedImageRect({0, 0, 900, 600});
  struct Case {
    int32_t offX, offY, dx, dy;
    int32_t wantX, wantY;
  };
  const Case cases[] = {
      {-250, -100, -100, 0, -300, -100},  // |-350| + 600 > 900: the far limit -trunc(600 * 0.5)
      {-250, -100, 300, 0, 0, -100},      // beyond the left edge: 0
      {-250, -100, -20, 0, -270, -100},
      {-250, -100, 0, -150, -250, -200},  // |-250| + 400 > 600: -trunc(400 * 0.5)
      {-250, -100, 0, -40, -250, -140},
      {-250, -100, 0, 100, -250, 0},
      {-10, -10, 10, 10, 0, 0},           // nx = 0 is not beyond the client's left: 0 either way
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
    // Puts the offset back for each row, as pans build on the current one.
    view.SetScrollOffset(c.offX, c.offY);
    view.Pan(c.dx, c.dy);
    EXPECT_EQ(view.GetScrollOffset(), (platform::Point{c.wantX, c.wantY}));
    // The step is kept as requested, not as limited: the first row moves only 50 to the left, yet
    // the stored step stays -100.
    EXPECT_EQ(view.GetPanStep(), (platform::Point{c.dx, c.dy}));
  }
}

TEST_F(ViewZoom, ZoomCommandsPanZoomOrWaitForTheGesturesEnd) {
  CPanelView& view = MakeView();
  view.SetZoomCentre(0, 0);
  view.SetZoom(0.5);
  view.SetZoomedImageRect({0, 0, 480, 360});
  view.SetDeferredPressStored(true);

  // Other commands do nothing at all.
  window_.invalidations.clear();
  // An unknown command must leave the held-back press alone too, unlike the pan below, which
  // cancels it.
  view.ApplyZoomCommand(1003);
  EXPECT_TRUE(window_.invalidations.empty());
  EXPECT_TRUE(view.IsDeferredPressStored());

  // A pan step in outline mode only moves the gesture's start point.
  view.SetOutlineMode(true);
  // The pan step is the second point minus the first: 80 - 100 = -20 and 40 - 50 = -10.
  view.SetGesturePoints({100, 50}, {80, 40});
  view.ApplyZoomCommand(kZoomCommandPan);
  EXPECT_FALSE(view.IsDeferredPressStored()) << "a pan cancels a held-back press";
  EXPECT_EQ(view.GetScrollOffset(), (platform::Point{-20, -10}));
  // The start moves up to the point already reached; otherwise the next pan command would apply
  // the same distance again.
  EXPECT_EQ(view.GetGestureStart(), (platform::Point{80, 40}));
  EXPECT_TRUE(window_.invalidations.empty()) << "nothing drawn in outline mode";
  EXPECT_FALSE(view.IsZoomGestureActive());

  // Outside outline mode the stretched image is copied at once.
  view.SetOutlineMode(false);
  view.SetGesturePoints({80, 40}, {70, 40});
  const int updates = window_.updates;
  view.ApplyZoomCommand(kZoomCommandPan);
  EXPECT_EQ(view.GetScrollOffset(), (platform::Point{-30, -10}));
  ASSERT_FALSE(window_.invalidations.empty());
  EXPECT_FALSE(window_.invalidations.back().rect.has_value());
  EXPECT_EQ(window_.updates, updates + 1);
  EXPECT_TRUE(view.IsZoomGestureActive());
  // The image's position equals the scroll offset, so the two must change together on a pan.
  const ZoomedImageRect image = view.GetZoomedImageRect();
  EXPECT_EQ(image.x, -30);
  EXPECT_EQ(image.y, -10);
  EXPECT_EQ(image.width, 480);   // trunc(320 * 1.5)
  EXPECT_EQ(image.height, 360);  // trunc(240 * 1.5)

  // 1002 applies the stored zoom: the offset follows the zoom centre again.
  view.SetZoomCentre(100, 60);
  // The panned offset -30, -10 is replaced, not added to: -100 * 0.5 = -50 and -60 * 0.5 = -30.
  view.ApplyZoomCommand(kZoomCommandZoom);
  EXPECT_EQ(view.GetScrollOffset(), (platform::Point{-50, -30}));
  EXPECT_EQ(window_.dcOut, 0) << "every drawing surface is handed back";
}

// A window object of any type and kind, with a fill colour.
class WindowObject : public CShapeObject {
 public:
  WindowObject(int32_t id, int32_t type, int32_t kind, int32_t l, int32_t t, int32_t r, int32_t b)
      : CShapeObject(l, t, r, b, 0), type_(type), kind_(kind) {
    SetObjectId(id);
    // Shows up in the factory's log as bg=1E140A, with blue in the highest byte: 30 is 1E, 20 is
    // 14 and 10 is 0A.
    CGraphicColor color(10, 20, 30);
    CGraphicBrush brush(&color);
    SetBrush(&brush);
  }
  // Type and kind come from the constructor, so this one class can stand for an entry of any
  // window list.
  int32_t GetType() const override { return type_; }
  int32_t GetKind() const override { return kind_; }

 private:
  int32_t type_;
  int32_t kind_;
};

class ViewChildWindows : public ViewZoom {
 protected:
  void SetUp() override {
    ViewZoom::SetUp();
    // The factory has to be in place before a test calls MakeView, since the view creates its
    // run-time windows right then.
    host_.factory = &factory_;
    Add(kTrendList, new WindowObject(21, type_id::kTrend, 0, 50, 60, 10, 20));  // corners reversed
    Add(kAlarmDisplayList, new WindowObject(22, type_id::kAlarmDisplay, 0, 0, 100, 40, 140));
    Add(kAlarmDisplayList, new WindowObject(23, type_id::kAlarmDisplay, 0, 50, 100, 90, 140));
    Add(kAlarmDisplayList, new WindowObject(29, type_id::kRectangle, 0, 50, 100, 90, 140));  // not a display
    Add(kControlList, new WindowObject(24, type_id::kComboBox, 0, 100, 10, 150, 30));
    Add(kActiveXList, new WindowObject(25, type_id::kActiveX, 0, 200, 10, 250, 30));
    // The historical trend is told by its kind; its type is only that of an extended rectangle.
    Add(kHistoricalTrendList,
        new WindowObject(26, type_id::kRectangleEx, type_id::kHistoricalTrend, 10, 150, 110, 200));
  }
  void Add(WindowObjectList list, CGraphicObject* object) {
    panel_->WindowObjects(list).push_back(WindowObjectEntry{object, nullptr});
  }
  // Hands over the logged events and empties the log, so each call returns what happened since the
  // last one. The explicit clear is needed because a moved-from vector has no guaranteed content.
  std::vector<std::string> TakeEvents() {
    std::vector<std::string> events = std::move(factory_.log.events);
    factory_.log.events.clear();
    return events;
  }

  RecordingFactory factory_;
};

TEST_F(ViewChildWindows, CreationMakesEveryWindowInListOrderWithTheLastAlarmDisplayFirst) {
  MakeView();
  const std::vector<std::string> expected = {
      "create trend 21 10,20 40x40 bg=1E140A",
      "create alarm 23 50,100 40x40 bg=1E140A",
      "create alarm 22 0,100 40x40 bg=1E140A",
      "create control 24 100,10 50x20 bg=1E140A",
      "create activex 25 200,10 50x20 bg=1E140A",
      "create history 26 10,150 100x50 bg=1E140A",
  };
  EXPECT_EQ(TakeEvents(), expected);
  EXPECT_EQ(factory_.lastTagId, 12) << "tag names resolve through the main window";
  EXPECT_EQ(factory_.lastParent, window_.handle);
  CGraphicObject& trend = *panel_->WindowObjects(kTrendList)[0].object;
  EXPECT_EQ(trend.GetLeft(), 10) << "the trend object's rectangle is normalised";
  EXPECT_EQ(trend.GetBottom(), 60);
  // Object 29 sits in the alarm display list but has a rectangle's type, so it gets no window and
  // its entry stays null.
  EXPECT_EQ(panel_->WindowObjects(kAlarmDisplayList)[2].window, nullptr);
}

TEST_F(ViewChildWindows, NoHistoricalTrendWindowsOnPlatformClassesZeroAndOne) {
  for (int32_t platformClass : {0, 1}) {
    SCOPED_TRACE(platformClass);
    host_.platformClass = platformClass;
    view_.reset();
    // Drops the events of the view just destroyed, so the loop below judges the new view alone.
    TakeEvents();
    CPanelView& view = MakeView();
    // Zooming covers the rebuild path as well, which could create the window even if creation had
    // skipped it.
    view.SetZoom(0.5);
    view.ScaleChildWindows(0.5);
    for (const std::string& event : TakeEvents()) EXPECT_EQ(event.find("history"), std::string::npos) << event;
    EXPECT_EQ(panel_->WindowObjects(kHistoricalTrendList)[0].window, nullptr);
  }
}

// A rebuild creates the new window before it destroys the old one, so a refused creation leaves
// the old one in use. The combo box is only moved, and the ActiveX window logs no event.
TEST_F(ViewChildWindows, ZoomRebuildsTrendsAndDisplaysAndMovesControls) {
  CPanelView& view = MakeView();
  TakeEvents();
  // Set after MakeView, so that object 22 already has a window which can survive the refusal.
  factory_.refuse = {22};  // the first alarm display's new window cannot be made
  view.SetZoomCentre(100, 100);
  view.SetZoom(0.5);  // offsets -50, -50
  view.ScaleChildWindows(0.5);
  const std::vector<std::string> expected = {
      "create trend 21 -35,-20 60x60 bg=1E140A",  // 10 + 5 - 50, 20 + 10 - 50
      "destroy trend 21",
      "create alarm 23 25,100 60x60 bg=1E140A",
      "destroy alarm 23",
      "refused alarm 22 -50,100 60x60 bg=1E140A",
      "move control 24 100,-35",
      "create history 26 -35,175 150x75 bg=1E140A",
      "destroy history 26",
  };
  EXPECT_EQ(TakeEvents(), expected);
  EXPECT_NE(panel_->WindowObjects(kAlarmDisplayList)[0].window, nullptr) << "the old window stays";
}

TEST_F(ViewChildWindows, ChildWindowsDrawIntoASurfaceOrAsPlaceholdersInSnapshots) {
  CPanelView& view = MakeView();
  TakeEvents();
  CanvasWindow target(320, 240, Rgb(255, 255, 255));
  view.DrawChildWindows(target.Dc(), true);
  // Painting takes the alarm displays in list order, 22 before 23, the reverse of creation. The
  // flag passed as true reaches just the alarm displays and the control, as "print".
  const std::vector<std::string> drawn = {"paint trend 21",   "paint alarm 22 print", "paint alarm 23 print",
                                          "paint history 26", "paint activex 25",     "paint control 24 print"};
  EXPECT_EQ(TakeEvents(), drawn);

  // In snapshot mode trends, alarm displays and historical trends log no paint and leave black
  // placeholders, while the ActiveX window and the control still paint themselves.
  view.SetSnapshotDrawing(1);
  view.DrawChildWindows(target.Dc(), false);
  const std::vector<std::string> snapshot = {"paint activex 25", "paint control 24"};
  EXPECT_EQ(TakeEvents(), snapshot);
  EXPECT_EQ(target.Pixel(30, 40), Rgb(0, 0, 0)) << "the trend's placeholder";
  EXPECT_EQ(target.Pixel(20, 120), Rgb(0, 0, 0)) << "an alarm display's placeholder";
  EXPECT_EQ(target.Pixel(60, 170), Rgb(0, 0, 0)) << "the historical trend's placeholder";
  // Lies outside every object, so the white background must remain.
  EXPECT_EQ(target.Pixel(300, 230), Rgb(255, 255, 255));
}

TEST_F(ViewChildWindows, AlarmDisplaysAreRebuiltAfterALanguageSwitchAndWindowsGoWithTheView) {
  CPanelView& view = MakeView();
  TakeEvents();
  view.RefreshAlarmDisplays();
  // The existing windows are kept and marked, each invalidated first and then made dirty; no
  // create or destroy is logged, and the other kinds are not touched.
  const std::vector<std::string> refreshed = {"invalidate alarm 22", "dirty alarm 22", "invalidate alarm 23",
                                              "dirty alarm 23"};
  EXPECT_EQ(TakeEvents(), refreshed);
  view_.reset();
  // Seven objects were added, but 29 never had a window, which leaves six to destroy.
  EXPECT_EQ(TakeEvents().size(), 6u) << "every run-time window is destroyed with the view";
  // The entry belongs to the panel and outlives the view, so its pointer must be reset or it would
  // dangle.
  EXPECT_EQ(panel_->WindowObjects(kTrendList)[0].window, nullptr);
}

}  // namespace panel_view_zoom_test
}  // namespace hmi
