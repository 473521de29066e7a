// The panel view's creation and painting: the shown notice, the configuration error notice and the
// object-id message, the client rectangle, the off-screen surface shared by every view, full paints
// unzoomed and zoomed, the blink clock, the quality markers, drawing one object into a foreign surface,
// and closing (StopPanel) and destruction.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "hmi/base/hmi_messages.h"
#include "hmi/objects/attribute_set.h"
#include "hmi/objects/graphic_array.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/group_object.h"
#include "hmi/panels/panel_offscreen.h"
#include "hmi/panels/panel_quality_markers.h"
#include "hmi/panels/panel_view.h"
#include "hmi/panels/panel_view_fixture_testing.h"
#include "hmi/panels/panel_view_testing.h"
#include "hmi/tags/tag.h"

namespace hmi {
namespace panel_view_paint_test {

using namespace panel_view_testing;

// Runs real views over small test panels and checks what reaches a canvas window and a recording
// host. A test opens a panel, adjusts the host or the panel, and only then makes the view, because
// creation already reads those settings, sends notices and evaluates objects. Later steps paint,
// tick, change tag values or stop the view, and compare pixels, invalidated rectangles and
// messages. The panel outlives its view, so bindings can still be inspected after the view is
// gone. The colour below is the one a bar object shows where its bar is drawn.
const platform::ColorRef kBar = platform::rgb(0x40, 0x40, 0x40);

class ViewPaint : public ViewPanelTest {
 protected:
  // Filters the sent messages only; posted ones are kept apart in the host and checked directly.
  std::vector<RecordingHost::Message> Sent(uint32_t message) const {
    std::vector<RecordingHost::Message> found;
    for (const auto& m : host_.sent) {
      if (m.message == message) found.push_back(m);
    }
    return found;
  }
  // Covers the full 320 x 240 canvas. The view must have been made before.
  void PaintAll() { view_->OnPaint(window_.Dc(), platform::Rect{0, 0, 320, 240}); }
};

TEST_F(ViewPaint, CreationSendsTheShownNoticeAndClampsTheClientRectangle) {
  OpenPanel("View");
  // Smaller than the window in both directions, so both edges of the client rectangle get cut.
  host_.display = {300, 200};
  CPanelView& view = MakeView();
  const auto shown = Sent(WMR_PANELACTIVATED);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].wParam, platform::toWParam(window_.handle));
  EXPECT_EQ(view.GetClientRect(), (platform::Rect{0, 0, 300, 200}));
  const ZoomedImageRect image = view.GetZoomedImageRect();
  EXPECT_EQ(image.width, 300);
  EXPECT_EQ(image.height, 200);
  EXPECT_TRUE(host_.posted.empty()) << "no configuration errors";
  EXPECT_TRUE(host_.messageBoxes.empty());
  EXPECT_NE(view.Document(), nullptr);

  // Later notices: only for a visible window (or when forced), never in the excluded state.
  host_.sent.clear();
  window_.visible = false;
  // Hidden and not forced: no notice.
  view.PostShownNotice(false);
  EXPECT_TRUE(Sent(WMR_PANELACTIVATED).empty());
  window_.excluded = true;
  // The excluded state wins even over a forced notice.
  view.PostShownNotice(true);
  EXPECT_TRUE(Sent(WMR_PANELACTIVATED).empty());
  window_.excluded = false;
  // The window is still hidden here, so this one notice arrives only because it is forced.
  view.PostShownNotice(true);
  EXPECT_EQ(Sent(WMR_PANELACTIVATED).size(), 1u);
}

// The two reports take different ways: the id beyond the table raises a message box, while failed
// evaluations lead to a single posted notice that carries the panel's name.
TEST_F(ViewPaint, FailedValidationAndIdsBeyondTheTableAreReportedOnce) {
  OpenPanel("Broken");
  MakeView();
  EXPECT_EQ(host_.messageBoxes, std::vector<uint32_t>{kTextObjectIdTooLarge});
  ASSERT_EQ(host_.posted.size(), 1u);
  EXPECT_EQ(host_.posted[0].message, WMR_PANELCONFIGERRORS);
  EXPECT_EQ(host_.posted[0].wParam, 0u);
  EXPECT_EQ(host_.posted[0].text, u"Broken");
  // The binding entry itself remains; only its bound flag says that the object is out of use.
  EXPECT_EQ(panel_->Binding(1)->bound, 0) << "nothing usable: unbound for the window's life";
  EXPECT_TRUE(Sent(WMR_PANELACTIVATED).empty()) << "not a base panel";
}

TEST_F(ViewPaint, TheOffscreenSurfaceIsMadeOnceAndSharedByEveryView) {
  OpenPanel("View");
  // Has to be set before the view is made, since the surface takes its size from the screen at
  // that moment.
  host_.screen = {640, 480};
  MakeView();
  PanelOffscreenSurface& surface = PanelOffscreenSurface::Instance();
  ASSERT_TRUE(surface.IsCreated());
  platform::DeviceContext* dc = surface.Dc();
  EXPECT_EQ(surface.Width(), 640);
  EXPECT_EQ(surface.Height(), 480);

  // Window and host are declared ahead of the second view, so they are destroyed after it.
  CanvasWindow second(200, 100);
  RecordingHost otherHost;
  // A different screen size shows whether the second creation would resize the shared surface.
  otherHost.screen = {1024, 768};
  CPanelView other(second, otherHost, u"Again", *panel_, &tags_, nullptr, nullptr, u"", 10);
  other.OnCreate();
  EXPECT_EQ(surface.Dc(), dc);
  EXPECT_EQ(surface.Width(), 640) << "the second view does not change its size";
  // Every DC taken from the second window has been given back.
  EXPECT_EQ(second.dcOut, 0);
}

TEST_F(ViewPaint, ThePanelsPaletteIsSelectedIntoTheSurfaceAndTheOldOneComesBack) {
  OpenPanel("View");
  CObjectArray colors(4, 4);
  colors.Add(new CGraphicColor(10, 20, 30));
  colors.Add(new CGraphicColor(200, 100, 0));
  // Given to the attributes before the view is made, because creation is where the palette is read
  // and selected.
  panel_->Attributes()->SetPalette(&colors);
  MakeView();
  platform::DeviceContext& surface = *PanelOffscreenSurface::Instance().Dc();
  ASSERT_NE(surface.palette(), nullptr);
  ASSERT_EQ(surface.palette()->entries().size(), 2u);
  // Entries keep the order in which the colours were added: index 1 is (200, 100, 0).
  EXPECT_EQ(surface.palette()->entries()[1].red, 200);
  EXPECT_NE(view_->SavedPalette(), nullptr);
  // Fetched now because the view cannot be asked any more after the reset.
  const platform::PalettePtr saved = view_->SavedPalette();
  view_.reset();
  EXPECT_EQ(surface.palette(), saved) << "the palette selected before comes back";
}

TEST_F(ViewPaint, AFullPaintDrawsEveryObjectOverTheBackground) {
  OpenPanel("View");
  MakeView();
  // The sample points lie inside one object each, apart from (5, 5), which shows the bare panel.
  PaintAll();
  EXPECT_FALSE(view_->IsRedrawPending());
  EXPECT_EQ(window_.Pixel(5, 5), kViewPanelGrey);
  EXPECT_EQ(window_.Pixel(30, 30), Rgb(255, 0, 0));
  EXPECT_EQ(window_.Pixel(120, 30), Rgb(0, 0, 255));
  EXPECT_EQ(window_.Pixel(220, 120), Rgb(0, 255, 0));
  EXPECT_EQ(window_.Pixel(170, 170), Rgb(255, 255, 0));
  EXPECT_EQ(window_.Pixel(280, 30), Rgb(0, 0, 0));
  EXPECT_EQ(window_.Pixel(90, 175), kBar) << "Level 0: the whole object in the bar colour";
  // Painting also has to clear the objects' own pending marks, or they would still count as due
  // for a redraw.
  for (CGraphicObject* member : {&Object(1), &Object(2), &Object(5)}) EXPECT_EQ(member->GetPaintPending(), 0);

  // A paint of a part copies only that part.
  window_.Clear(Rgb(9, 9, 9));
  // (30, 30) lies inside the 60 x 60 part and is painted; (120, 30) lies outside and keeps the
  // clear colour.
  view_->OnPaint(window_.Dc(), platform::Rect{0, 0, 60, 60});
  EXPECT_EQ(window_.Pixel(30, 30), Rgb(255, 0, 0));
  EXPECT_EQ(window_.Pixel(120, 30), Rgb(9, 9, 9));
}

TEST_F(ViewPaint, AZoomedPaintStretchesTheImageUnlessAGestureDraws) {
  OpenPanel("View");
  MakeView();
  // Zoom 0.5 enlarges by 1 + 0.5. About (0, 0), panel (30, 30) lands on window (45, 45) and (120,
  // 30) on (180, 45).
  view_->SetZoomCentre(0, 0);
  view_->SetZoom(0.5);
  PaintAll();
  EXPECT_EQ(window_.Pixel(45, 45), Rgb(255, 0, 0)) << "panel (30, 30)";
  EXPECT_EQ(window_.Pixel(180, 45), Rgb(0, 0, 255)) << "panel (120, 30)";
  EXPECT_EQ(window_.Pixel(8, 8), kViewPanelGrey);
  const ZoomedImageRect image = view_->GetZoomedImageRect();
  // 320 * 1.5 = 480 and 240 * 1.5 = 360.
  EXPECT_EQ(image.width, 480);
  EXPECT_EQ(image.height, 360);

  window_.Clear(Rgb(9, 9, 9));
  // With zoom and gesture both on, the paint leaves the canvas alone but still clears the pending
  // flag.
  view_->SetZoomGestureActive(true);
  PaintAll();
  EXPECT_EQ(window_.Pixel(45, 45), Rgb(9, 9, 9)) << "the gesture draws by itself";
  EXPECT_FALSE(view_->IsRedrawPending());
}

TEST_F(ViewPaint, TheBlinkClockFlipsTheFastPhaseEveryTickAndTheSlowPhaseEverySecond) {
  OpenPanel("View");
  CPanelView& view = MakeView();
  // Nothing has been added to the lists yet, so this tick must leave all counters at 0.
  view.TickBlink();
  EXPECT_EQ(view.GetFastBlinkPhase(), 0) << "both lists empty: no phase changes";
  EXPECT_EQ(view.GetSlowBlinkDivider(), 0);

  view.SlowBlinkList().Add(&Object(5));  // always redraws: every slow evaluation repaints it
  view.FastBlinkList().Add(&Object(2));
  EXPECT_EQ(view.GetBlinkCount(), 2);
  // The state after each tick, and whether the slow list was evaluated in it.
  struct Phase {
    int32_t fast, slow, divider;
    bool slowUpdated;
  };
  // The fast phase runs 1, 0, 1, 0, 1. The divider follows the same pattern, and whenever it gets
  // back to 0 the slow phase flips: to 1 on the second tick and to 0 on the fourth.
  const Phase expected[] = {{1, 0, 1, false}, {0, 1, 0, true}, {1, 1, 1, false}, {0, 0, 0, true},
                            {1, 0, 1, false}};
  for (const Phase& p : expected) {
    // Reset for each tick, so that the count shows whether this tick's flush drew. The fast member
    // gets evaluated as well but causes no drawing.
    window_.dcTaken = 0;
    view.TickBlink();
    EXPECT_EQ(view.GetFastBlinkPhase(), p.fast);
    EXPECT_EQ(view.GetSlowBlinkPhase(), p.slow);
    EXPECT_EQ(view.GetSlowBlinkDivider(), p.divider);
    EXPECT_EQ(window_.dcTaken, p.slowUpdated ? 1 : 0) << "the flush draws only after a slow update";
    EXPECT_FALSE(view.IsRedrawPending());
  }
  view.SlowBlinkList().FreeNodes();
  view.FastBlinkList().FreeNodes();
}

TEST_F(ViewPaint, QualityMarkersFollowTheWorstStatus) {
  OpenPanel("View");
  CPanelView& view = MakeView();
  AnimatedObjectBinding& binding = *panel_->Binding(1);
  CGraphicObject& object = Object(1);
  // Read from the binding each time, because a step may replace or clear the current marker.
  auto marker = [&]() { return static_cast<CQualityMarker*>(binding.currentMarker); };
  const platform::Rect corner{10, 10, 28, 28};

  // One call to UpdateQualityMark: its result, the image then shown and the number of squares
  // invalidated.
  struct Step {
    int32_t status;
    bool changed;
    int32_t image;  // -1: none shown
    size_t invalidations;
  };
  // A status change always invalidates the object's corner, and a marker shown before it adds its
  // own square. Going from 7 to 3 therefore gives one, because 7 shows no marker, while going from
  // 3 to 0 gives two.
  const Step steps[] = {
      {2, true, 0, 1},   // shown: the object's corner
      {2, false, 0, 0},  // unchanged
      {1, true, 0, 2},   // the same image again: its area and the corner
      {4, true, 1, 2},
      {10, true, 2, 2},
      {7, true, -1, 2},  // a status without an image: recorded, nothing shown
      {3, true, 1, 1},
      {0, true, -1, 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.status);
    window_.invalidations.clear();
    EXPECT_EQ(view.UpdateQualityMark(s.status, binding, object), s.changed);
    EXPECT_EQ(binding.markerStatus, s.status);
    ASSERT_EQ(window_.invalidations.size(), s.invalidations);
    if (s.invalidations > 0) {
      // The corner is invalidated last, so it is the final entry whether or not an old marker came
      // before it.
      EXPECT_EQ(*window_.invalidations.back().rect, corner);
      EXPECT_TRUE(window_.invalidations.back().erase);
    }
    if (s.image < 0) {
      EXPECT_EQ(marker(), nullptr);
      EXPECT_EQ(view.QualityMarkerList().GetCount(), 0);
    } else {
      ASSERT_NE(marker(), nullptr);
      EXPECT_EQ(marker()->ImageIndex(), s.image);
      EXPECT_EQ(marker()->GetLeft(), 10);
      EXPECT_EQ(view.QualityMarkerList().GetCount(), 1);
    }
  }
  // Leaving the list does not discard a marker: all three images used above still have theirs in
  // the binding.
  EXPECT_EQ(binding.markers[0] != nullptr, true);
  EXPECT_EQ(binding.markers[1] != nullptr, true);
  EXPECT_EQ(binding.markers[2] != nullptr, true);
}

TEST_F(ViewPaint, AMarkerMovesWithItsObjectAndIsDrawnOverIt) {
  OpenPanel("View");
  CPanelView& view = MakeView();
  // Status and value are both set before the update, so a single evaluation has to move the object
  // and place the marker.
  SetStatus(u"Move", 3);
  Set(u"Move", 20.0);
  view.UpdateObject(1);
  AnimatedObjectBinding& binding = *panel_->Binding(1);
  EXPECT_EQ(binding.markerStatus, 3);
  auto* marker = static_cast<CQualityMarker*>(binding.currentMarker);
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(marker->ImageIndex(), 1);
  // The object starts at top 10, and a value of 20 shifts it down to 30.
  EXPECT_EQ(marker->GetTop(), 30) << "at the moved object's corner";
  PaintAll();
  // The bad-value marker (bitmap 20244): a white cross on red.
  EXPECT_EQ(window_.Pixel(10 + 0, 30 + 0), Rgb(208, 0, 0));
  EXPECT_EQ(window_.Pixel(10 + 2, 30 + 2), Rgb(255, 255, 255));
  EXPECT_EQ(window_.Pixel(10 + 8, 30 + 8), Rgb(255, 255, 255));
  EXPECT_EQ(window_.Pixel(10 + 17, 30 + 17), Rgb(208, 0, 0));
  // x = 30 is past the marker's right edge at 28, so the object's own red shows.
  EXPECT_EQ(window_.Pixel(30, 45), Rgb(255, 0, 0)) << "the object below the marker's square";

  // Moving again: the marker follows with both squares invalidated.
  window_.invalidations.clear();
  // The status stays at 3, so only the position changes and the same marker object is moved.
  Set(u"Move", 40.0);
  view.UpdateObject(1);
  EXPECT_EQ(marker->GetTop(), 50);
  ASSERT_EQ(window_.invalidations.size(), 2u);
  // First the square that was left, then the new one, each 18 pixels wide and high.
  EXPECT_EQ(*window_.invalidations[0].rect, (platform::Rect{10, 30, 28, 48}));
  EXPECT_EQ(*window_.invalidations[1].rect, (platform::Rect{10, 50, 28, 68}));

  // The binding belongs to the panel, so reading it after the view's end is valid.
  view_.reset();
  EXPECT_EQ(binding.markerStatus, 0) << "the view's end clears every marker status";
  EXPECT_EQ(binding.currentMarker, nullptr);
}

TEST_F(ViewPaint, WithMarksOffTheStatusIsStillTracked) {
  OpenPanel("View");
  host_.qualityMarks = 0;
  CPanelView& view = MakeView();
  AnimatedObjectBinding& binding = *panel_->Binding(1);
  window_.invalidations.clear();
  // The change is reported and the corner invalidated as usual, but no marker is made.
  EXPECT_TRUE(view.UpdateQualityMark(2, binding, Object(1)));
  EXPECT_EQ(binding.markerStatus, 2);
  EXPECT_EQ(binding.currentMarker, nullptr);
  EXPECT_EQ(view.QualityMarkerList().GetCount(), 0);
  ASSERT_EQ(window_.invalidations.size(), 1u);
  EXPECT_EQ(*window_.invalidations[0].rect, (platform::Rect{10, 10, 28, 28}));
}

TEST_F(ViewPaint, MarkersAreTheImagesOfTheirBitmaps) {
  // Each marker is an 18 x 18 image of its bitmap (20231, 20244, 105) in the colours of the pictures that
  // hmi/objects/fill_patterns/make_fill_patterns.py draws: a black question mark in a black frame on yellow,
  // a white cross on red, three white dots on blue.
  const struct {
    // Which marker, the point relative to its top left corner and the colour expected there.
    int32_t image;
    int32_t x, y;
    platform::ColorRef rgb;
  } pixels[] = {
      {0, 0, 0, Rgb(0, 0, 0)},          {0, 1, 1, Rgb(255, 210, 0)},      {0, 8, 13, Rgb(0, 0, 0)},
      {0, 8, 11, Rgb(255, 210, 0)},     {1, 0, 0, Rgb(208, 0, 0)},        {1, 2, 2, Rgb(255, 255, 255)},
      {1, 9, 8, Rgb(255, 255, 255)},    {1, 9, 2, Rgb(208, 0, 0)},        {2, 0, 0, Rgb(0, 80, 200)},
      {2, 2, 8, Rgb(255, 255, 255)},    {2, 15, 9, Rgb(255, 255, 255)},   {2, 2, 10, Rgb(0, 80, 200)},
  };
  // Equal pictures would collapse into one entry, so the final size proves that the images differ.
  std::set<std::vector<uint8_t>> pictures;
  for (int32_t image = 0; image < kQualityMarkerImageCount; ++image) {
    CQualityMarker marker(image);
    EXPECT_EQ(marker.GetType(), type_id::kImage);
    EXPECT_EQ(marker.IsMissing(), 0) << image;
    EXPECT_EQ(marker.GetPictureWidth(), kQualityMarkerSide) << image;
    EXPECT_EQ(marker.GetWidth(), kQualityMarkerSide) << image;
    EXPECT_EQ(marker.GetHeight(), kQualityMarkerSide) << image;
    // Must stop the test on failure, because the bytes are read right after it.
    ASSERT_TRUE(marker.PixelBlock()) << image;
    pictures.insert(std::vector<uint8_t>(marker.PixelBlock().Data(),
                                         marker.PixelBlock().Data() + marker.PixelBlock().Size()));
    marker.MoveTo(CGraphicPoint(40, 20));
    // A colour found in none of the markers, so a pixel that was not drawn is recognised.
    window_.Dc().fillRect(platform::Rect{0, 0, 100, 100}, *platform::Brush::createSolid(Rgb(1, 2, 3)));
    marker.Draw(window_.Dc());
    for (const auto& p : pixels) {
      if (p.image == image) {
        EXPECT_EQ(window_.Pixel(40 + p.x, 20 + p.y), p.rgb) << image << " " << p.x << "," << p.y;
      }
    }
    // Columns run from 40 to 57; 58 is the first one outside the square.
    EXPECT_EQ(window_.Pixel(40 + 18, 20), Rgb(1, 2, 3)) << "nothing beside the square";
  }
  EXPECT_EQ(pictures.size(), 3u);
  // Index 3 is one past the last image: the marker can be built but has no pixels.
  CQualityMarker none(3);
  EXPECT_FALSE(none.PixelBlock());
}

TEST_F(ViewPaint, AnObjectDrawsIntoAForeignSurfaceWithItsBar) {
  OpenPanel("View");
  CPanelView& view = MakeView();
  // At half level the upper part of the object keeps the bar colour and the lower part is white;
  // at level 0 all of it has the bar colour.
  Set(u"Level", 50.0);
  CanvasWindow foreign(320, 240, Rgb(255, 0, 255));
  view.DrawObjectTo(Object(4), foreign.Dc());
  EXPECT_EQ(foreign.Pixel(90, 160), kBar);
  EXPECT_EQ(foreign.Pixel(90, 190), Rgb(255, 255, 255));
  // Only the object is drawn, so the foreign surface's own background survives around it.
  EXPECT_EQ(foreign.Pixel(5, 5), Rgb(255, 0, 255));
  // No foreign surface was set before the call, so none may be left behind.
  EXPECT_EQ(GetForeignSurface(), nullptr);
  // This object has no bar and goes through its plain drawing instead.
  view.DrawObjectTo(Object(1), foreign.Dc());
  EXPECT_EQ(foreign.Pixel(30, 30), Rgb(255, 0, 0));
  EXPECT_EQ(window_.dcOut, 0);
}

TEST_F(ViewPaint, APrintedPanelAsksTheViewToDrawItsBarObjects) {
  OpenPanel("View");
  CPanelView& view = MakeView();
  Set(u"Level", 50.0);
  // Making a view installs the painter, so it can be fetched only now.
  AnimatedObjectPainter painter = GetAnimatedObjectPainter();
  ASSERT_NE(painter, nullptr);
  CanvasWindow target(320, 240, Rgb(255, 0, 255));
  EXPECT_TRUE(painter(view.Document(), &target.Dc(), 4));
  EXPECT_EQ(target.Pixel(90, 160), kBar);
  EXPECT_EQ(target.Pixel(90, 190), Rgb(255, 255, 255));
  EXPECT_FALSE(painter(view.Document(), &target.Dc(), 1)) << "no height or width kind: it draws itself";
  // An id without a binding is refused rather than looked up any further.
  EXPECT_FALSE(painter(view.Document(), &target.Dc(), 99));
  int other = 0;
  EXPECT_FALSE(painter(&other, &target.Dc(), 4)) << "a document of no view";
  // Kept as a bare key: the document is gone after the reset, and the painter only compares the
  // address.
  void* document = view.Document();
  view_.reset();
  EXPECT_FALSE(painter(document, &target.Dc(), 4)) << "the view is gone";
}

TEST_F(ViewPaint, StopPanelUnhooksLogsWaitsForRecipesAndDestroysTheWindow) {
  OpenPanel("View");
  CPanelView& view = MakeView();
  // Proves that the tag was hooked to the panel at first, so that its absence after the stop means
  // something.
  ASSERT_NE(tags_.FindExact(u"Move")->FindDependantEntry(kViewPanelId), nullptr);
  host_.eventLogging = true;
  host_.pendingRecipeSaves = 2;
  host_.hold.Set(1, kTouchHoldByTouch);
  // The press has to carry the hold as well as the host, since the stop ends the hold the view
  // took.
  view.Press().touchHold = 1;
  panel_->open = 1;
  view.StopPanel();
  EXPECT_EQ(tags_.FindExact(u"Move")->FindDependantEntry(kViewPanelId), nullptr);
  EXPECT_EQ(panel_->open, 0);
  const auto logged = Sent(WMR_LOGEVENT);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].wParam, 999u);
  // The catalogue text "Panel %s closed" with the panel's name put in.
  EXPECT_EQ(logged[0].text, u"Panel View closed");
  // Both pending saves have been carried out by the time StopPanel returns.
  EXPECT_EQ(host_.recipeSaves, 2);
  EXPECT_EQ(host_.paused, 100u);
  EXPECT_EQ(host_.hold.GetFlag(), 0) << "the touch hold ends";
  EXPECT_EQ(view.IsClosed(), 1);
  EXPECT_EQ(window_.destroyed, 1);
}

// Records the scripts started and stopped.
struct RecordingScripts : IPanelScriptEngine {
  void Start(CScript& script, CTagDatabase* tags) override {
    events.push_back(u"start " + script.GetText());
    // Remembers the tag database handed over, so the test can check that the view passes its own.
    database = tags;
  }
  void Stop(CScript& script) override { events.push_back(u"stop " + script.GetText()); }
  std::vector<std::u16string> events;
  CTagDatabase* database = nullptr;
};

TEST_F(ViewPaint, LineScriptsStartInPanelOrderAndStopWithThePressScript) {
  // Set before the panel is opened, because the panel gets its scripts while loading.
  fileHost_.scripts = 2;
  OpenPanel("View");
  ASSERT_EQ(panel_->ScriptCount(), 2);
  RecordingScripts scripts;
  // The view receives the engine when it is made, so this has to come first.
  scriptEngine_ = &scripts;
  CPanelView& view = MakeView();
  view.StartScripts();
  EXPECT_EQ(scripts.database, &tags_);
  std::unique_ptr<CScript> press = MakeLineScript(u"", u"press", 4, 100, 0, nullptr, 1);
  // The view holds a plain pointer; the test stays the owner of the script.
  view.Press().script = press.get();
  view.StopPanel();
  // The panel's scripts stop in the order they started, and the script of the press comes last.
  const std::vector<std::u16string> expected = {u"start s0", u"start s1", u"stop s0", u"stop s1", u"stop press"};
  EXPECT_EQ(scripts.events, expected);
  // Ends the view while the local engine and press script still exist; the fixture would otherwise
  // keep it beyond their lifetime.
  view_.reset();
}

TEST_F(ViewPaint, TheViewsTextsAreInTheCatalogue) {
  // Without a loaded table the lookups below would prove nothing, so the test stops here.
  ASSERT_TRUE(CStringTable::IsLoaded());
  EXPECT_EQ(std::u16string(CStringTable::Get(kTextPanelClosedEvent)), u"Panel %s closed");
  EXPECT_FALSE(std::u16string(CStringTable::Get(kTextObjectIdTooLarge)).empty());
}

}  // namespace panel_view_paint_test
}  // namespace hmi
