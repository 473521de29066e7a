// The main road of a tag change to the screen, in one process: the real main window, with the panel system
// of hmi/panels, opens the harness panel of tools/projgen (panel_scenes.py) in a real panel window on the
// headless screen; a tag is written through the main window's tag store; the tick (paced by the test) drains
// the change queue through the main window's own dispatch, which updates the panel's objects, and redraws the
// changed panels, which flushes the window. Then
//  - the window's pending region is the union of the updated objects' old and new areas (their bounds: the
//    rectangle with the pen and what a rotation turns out of it; in window coordinates, zoomed where the
//    window is zoomed), worked out here from the panel's numbers, and a turned square's tips lie inside it
//    and show on the screen;
//  - the picture of the window shows the moved, filled and turned objects: the pixel rules of the generator's
//    "animated" shot hold (worked out from the formulas and drawing rules, not from this code);
//  - only the pending region was copied to the screen: a mark painted on the screen beside the objects
//    before the tick is still there after it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/app/panel_system.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/gui_thread.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/services/program_globals.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/object_factory.h"
#include "hmi/objects/table_lookup_object.h"
#include "hmi/panels/panel.h"
#include "hmi/panels/panel_view.h"
#include "hmi/panels/panel_window.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/gdi/image_io.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"
#include "platform/window/screen.h"
#include "platform/window/window.h"

namespace panel_main_road_test {

namespace fs = std::filesystem;
using namespace hmi;

const fs::path kShots = QZ_HARNESS_SHOTS_DIR;
constexpr platform::ColorRef kBackground = platform::rgb(200, 220, 240);
constexpr platform::ColorRef kMark = platform::rgb(255, 0, 255);
// A spot of the background that no object and no rule of the shots covers.
const platform::Rect kMarkRect{290, 150, 294, 154};

using main_frame_testing::StepPacer;

void Pump() { main_frame_testing::PumpMessages(); }

// A panel rectangle in window coordinates by the coordinate rule X = trunc(x + x * z + offX).
platform::Rect ToWindow(const platform::Rect& r, double z, platform::Point off) {
  auto map = [z](int v, int offset) { return static_cast<int>(std::trunc(v + v * z + offset)); };
  return {map(r.left, off.x), map(r.top, off.y), map(r.right, off.x), map(r.bottom, off.y)};
}

// The points (in a generous area around the panel) where the region and the union of `rects` disagree.
std::string RegionMismatch(const platform::Region& region, const std::vector<platform::Rect>& rects) {
  int count = 0;
  std::string first;
  for (int y = -10; y < 400; ++y) {
    for (int x = -10; x < 500; ++x) {
      bool want = false;
      for (const platform::Rect& r : rects) want = want || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
      if (region.contains(x, y) == want) continue;
      if (count++ == 0) first = " the first at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    }
  }
  if (count == 0) return {};
  const platform::Rect box = region.box();
  return std::to_string(count) + " points differ;" + first + "; the region's box is (" + std::to_string(box.left) +
         ", " + std::to_string(box.top) + ")-(" + std::to_string(box.right) + ", " + std::to_string(box.bottom) + ")";
}

std::string Hex(platform::ColorRef c) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X%02X", platform::redOf(c), platform::greenOf(c), platform::blueOf(c));
  return text;
}

// The panel system of the program, with the configuration error notice taken down instead of shown.
class RecordingPanelSystem : public CPanelSystem {
 public:
  void RunConfigErrorDialog(CMainFrame&, std::u16string_view panelName) override {
    configErrors.push_back(platform::toUtf8(panelName));
  }
  std::vector<std::string> configErrors;
};

class MainRoadTest : public ::testing::TestWithParam<double> {
 protected:
  void SetUp() override {
    platform::setClock(&clock_);
    SetTickPacer(&pacer_);
    SetGuiThread();
    previousSuppression_ = SetMessageBoxSuppression([]() -> int32_t { return 1; });
    ASSERT_TRUE(CStringTable::Load());
    ClearObjectFactories();
    RegisterObjectFactory(&CreateNewerGraphicObject);
    ASSERT_EQ(hmi::testing::CopyTestProject({"harness-project"}, panel_.root()), "");
    FreePaths();
    CProjectPaths::FreeAll();
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\HarnessProject"));
    main_frame_testing::LoadProjectSettings();

    MainFrameServices services;
    services.panelSystem = &panels_;
    services.devices = &devices_;
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::OpenMainFrame(*frame_, true));

    // The harness panel, the chart panel, the lookup panel (whose tables are the project's data lists), the
    // list panel, the combo panel and the alarm display panel.
    panels_.LoadProjectData(*frame_, frame_->TagDatabase());
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::MakePanels(*frame_, 6));
    PanelModule& list = frame_->m_panels;
    IPanel* panel = list.PanelAt(panelIndex_);
    list.OpenPanel(*frame_, panel, panelIndex_ + 1, false, false, false);
    ASSERT_TRUE(panel->window);
    window_ = CPanelWnd::FromPanelWindow(panel->window.get());
    ASSERT_NE(window_, nullptr);
    Pump();
  }
  void TearDown() override {
    if (frame_) main_frame_testing::CloseAndDeletePanels(*frame_);
    StopTickThread();
    frame_.reset();
    SetTickPacer(nullptr);
    CAppSettings::ResetToDefaults();
    ClearObjectFactories();
    CStringTable::Free();
    SetMessageBoxSuppression(previousSuppression_);
    FreePaths();
    CProjectPaths::FreeAll();
    platform::setClock(nullptr);
  }

  CPanelView& View() { return window_->View(); }
  CGraphicObject& Object(int32_t id) {
    AnimatedObjectBinding* binding = window_->Panel().Binding(id);
    EXPECT_TRUE(binding && binding->object) << "object " << id;
    return *binding->object;
  }
  platform::Rect RectOf(int32_t id) {
    CGraphicObject& o = Object(id);
    return {o.GetLeft(), o.GetTop(), o.GetRight(), o.GetBottom()};
  }

  // Running: the scan starts (the memory tags' start values go through the queue once) and the ticks flow.
  void StartRunTime() {
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::StartRunTime(*frame_, pacer_));
    Pass();
  }
  // One pass of the tick thread and the tick it posts, handled by the main window.
  void Pass() { main_frame_testing::TickPass(*frame_, pacer_); }
  // An operator write of an analog value into a tag: stored and queued by the main window.
  void Write(std::u16string_view name, double value) {
    CTag* tag = frame_->TagDatabase()->FindTag(name);
    ASSERT_NE(tag, nullptr) << platform::toUtf8(name);
    TagWriteRequest write;
    write.id = tag->GetId();
    write.type = kWriteTypeAnalog;
    write.value.analog = value;
    frame_->WriteTag(write, false, false, 0);
    EXPECT_TRUE(tag->IsQueued()) << platform::toUtf8(name);
  }
  // Paints the mark straight onto the window's surface (no object is there; nothing repaints it but a
  // repaint of the whole window).
  void PaintMark() {
    std::unique_ptr<platform::DeviceContext> dc = platform::windowDC(window_->Handle());
    ASSERT_TRUE(dc);
    dc->fillRect(kMarkRect, *platform::Brush::createSolid(kMark));
    platform::releaseDC(window_->Handle(), std::move(dc));
  }
  // What the window shows, through its PNG.
  platform::BitmapPtr Picture(const std::string& name) {
    const fs::path file = panel_.root() / (name + ".png");
    std::string error;
    EXPECT_TRUE(platform::saveWindowImage(window_->Handle(), file, platform::ImageFormat::kPng, &error)) << error;
    platform::BitmapPtr picture = platform::loadPng(file, &error);
    EXPECT_TRUE(picture) << error;
    return picture;
  }

  platform::SimClock clock_;
  StepPacer pacer_;
  qztest::TempPanel panel_;
  RecordingPanelSystem panels_;
  IDeviceServices devices_;
  MessageBoxSuppression previousSuppression_ = nullptr;
  std::unique_ptr<CMainFrame> frame_;
  CPanelWnd* window_ = nullptr;
  int32_t panelIndex_ = 0;  // the panel opened: 0 the harness panel, 1 the chart panel, 2 the lookup panel
};

// A tag change travels from the store to the screen: the pending region is the union of the old and new
// rectangles, and the window shows the moved, filled and turned objects.
TEST_P(MainRoadTest, TagChangeReachesTheScreenThroughTheTick) {
  const double zoom = GetParam();
  if (zoom != 0) {
    View().SetZoom(zoom);
    View().ScaleChildWindows(View().GetZoom());
    View().Window().Invalidate(nullptr, true);
    View().Window().Update();
    Pump();
  }
  const platform::Point off = View().GetScrollOffset();
  StartRunTime();
  const platform::Rect moverBefore = RectOf(1), barBefore = RectOf(2), turnerBefore = RectOf(3);
  EXPECT_EQ(moverBefore, (platform::Rect{20, 20, 80, 60}));
  EXPECT_EQ(barBefore, (platform::Rect{120, 100, 160, 180}));  // Level 50 at the start
  EXPECT_EQ(Object(3).GetRotationAngle(), 0);

  // Step 1: the mover alone.
  ASSERT_NO_FATAL_FAILURE(PaintMark());
  Write(u"Move", 50);
  Pass();
  EXPECT_FALSE(View().IsRedrawPending()) << "the tick flushed the redraw";
  EXPECT_EQ(RectOf(1), (platform::Rect{20, 70, 80, 110}));
  // The objects are newer rectangles with a one-pixel pen: an area is the rectangle (the pen adds 1 / 2 = 0)
  // one unit wider and higher. The mover's old area (20, 20)-(81, 61) and new area (20, 70)-(81, 111).
  EXPECT_EQ(RegionMismatch(View().PendingRegion(), {ToWindow({20, 20, 81, 111}, zoom, off)}), "");
  {
    const platform::BitmapPtr picture = Picture("step1");
    ASSERT_TRUE(picture);
    const platform::Rect mover = ToWindow(RectOf(1), zoom, off);
    EXPECT_EQ(Hex(picture->pixel(mover.left, mover.top)), "000000") << "the moved corner";
    EXPECT_EQ(Hex(picture->pixel(mover.left - 1, mover.top - 1)), Hex(kBackground)) << "outside the moved corner";
    EXPECT_EQ(Hex(picture->pixel(mover.left + 2, mover.top + 2)), "FF0000") << "inside the moved corner";
    const platform::Rect old = ToWindow(moverBefore, zoom, off);
    EXPECT_EQ(Hex(picture->pixel(old.left + 4, old.top + 4)), Hex(kBackground)) << "the place the mover left";
    EXPECT_EQ(Hex(picture->pixel(kMarkRect.left + 1, kMarkRect.top + 1)), Hex(kMark))
        << "only the pending region was copied to the screen";
  }

  // Step 2: the bar and the square in one tick.
  Write(u"Level", 75);
  Write(u"Angle", 12.5);
  Pass();
  EXPECT_FALSE(View().IsRedrawPending());
  EXPECT_EQ(RectOf(2), (platform::Rect{120, 60, 160, 180}));
  EXPECT_EQ(RectOf(3), turnerBefore) << "a rotation keeps the rectangle";
  EXPECT_EQ(Object(3).GetRotationAngle(), 45);
  // The bar's areas (120, 100)-(161, 181) and (120, 60)-(161, 181). The square's old area is (200, 20)-
  // (261, 81). Turned, its rectangle's corners pushed out by one unit, (199, 19), (261, 19), (261, 81) and
  // (199, 81), turn clockwise by 45 degrees about the centre (230, 50), each coordinate truncated, to
  // (229, 6), (273, 49), (230, 93) and (186, 50) (the angle in radians is 45 x 0.017453292, a hair below a
  // quarter of pi): the new area is (186, 6)-(274, 94).
  EXPECT_EQ(RegionMismatch(View().PendingRegion(), {ToWindow({120, 60, 161, 181}, zoom, off),
                                                    ToWindow({186, 6, 274, 94}, zoom, off)}),
            "");
  // The square turned by 45 degrees reaches half its diagonal from its centre: its four tips (one pixel in)
  // lie outside its rectangle and must be in the repainted area, or turning it back leaves them standing.
  const int32_t side = turnerBefore.right - turnerBefore.left;
  const int32_t cx = (turnerBefore.left + turnerBefore.right) / 2, cy = (turnerBefore.top + turnerBefore.bottom) / 2;
  const int32_t reach = static_cast<int32_t>(side / std::sqrt(2.0)) - 1;
  ASSERT_GT(reach, side / 2 + 2);
  const platform::Point tips[4] = {{cx - reach, cy}, {cx + reach, cy}, {cx, cy - reach}, {cx, cy + reach}};
  for (const platform::Point& tip : tips) {
    const platform::Rect at = ToWindow({tip.x, tip.y, tip.x, tip.y}, zoom, off);
    EXPECT_TRUE(View().PendingRegion().contains(at.left, at.top)) << "tip " << tip.x << "," << tip.y;
  }
  // Turning back repaints the tips with the background.
  auto expectTurnedBack = [&] {
    Write(u"Angle", 0);
    Pass();
    EXPECT_EQ(Object(3).GetRotationAngle(), 0);
    const platform::BitmapPtr back = Picture("step3");
    ASSERT_TRUE(back);
    int tipsSeen = 0;
    for (const platform::Point& tip : tips) {
      const platform::Rect at = ToWindow({tip.x, tip.y, tip.x, tip.y}, zoom, off);
      if (at.left >= back->width() || at.top >= back->height()) continue;  // zoomed out of the window
      ++tipsSeen;
      EXPECT_EQ(Hex(back->pixel(at.left, at.top)), Hex(kBackground)) << "tip " << tip.x << "," << tip.y;
    }
    EXPECT_GE(tipsSeen, 1);
  };
  const platform::BitmapPtr picture = Picture("step2");
  ASSERT_TRUE(picture);
  EXPECT_EQ(Hex(picture->pixel(kMarkRect.left + 1, kMarkRect.top + 1)), Hex(kMark));
  // The screen shows the turned square's tips: they were drawn and copied. Checked one pixel further in,
  // where the turned square covers the whole pixel (a pixel centre a full pixel inside its edges); still
  // outside the square's rectangle.
  const platform::Point inked[4] = {
      {cx - reach + 1, cy}, {cx + reach - 1, cy}, {cx, cy - reach + 1}, {cx, cy + reach - 1}};
  int tipsShown = 0;
  for (const platform::Point& tip : inked) {
    const platform::Rect at = ToWindow({tip.x, tip.y, tip.x, tip.y}, zoom, off);
    if (at.left >= picture->width() || at.top >= picture->height()) continue;  // zoomed out of the window
    ++tipsShown;
    EXPECT_NE(Hex(picture->pixel(at.left, at.top)), Hex(kBackground)) << "tip " << tip.x << "," << tip.y;
  }
  EXPECT_GE(tipsShown, 1);
  if (zoom != 0) {
    const platform::Rect bar = ToWindow(RectOf(2), zoom, off);
    EXPECT_EQ(Hex(picture->pixel(bar.left, bar.top)), "000000") << "the filled part's corner";
    EXPECT_EQ(Hex(picture->pixel(bar.left + 4, bar.top - 4)), Hex(kBackground)) << "above the filled part";
    EXPECT_EQ(Hex(picture->pixel(bar.left + 4, bar.top + 4)), "0000FF") << "inside the filled part";
    expectTurnedBack();
    return;
  }
  // Unzoomed, the picture obeys every pixel rule of the "animated" shot (which opens with these values).
  std::ifstream rules(kShots / "animated.checks");
  std::string line;
  int checked = 0;
  while (std::getline(rules, line)) {
    std::istringstream fields(line.substr(0, line.find('#')));
    std::string kind;
    if (!(fields >> kind) || kind != "pixel") continue;
    int x = 0, y = 0;
    std::string color;
    fields >> x >> y >> color;
    ++checked;
    EXPECT_EQ(Hex(picture->pixel(x, y)), color) << line;
  }
  EXPECT_GE(checked, 15);
  expectTurnedBack();
}

INSTANTIATE_TEST_SUITE_P(Zoom, MainRoadTest, ::testing::Values(0.0, 0.5),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return info.param == 0 ? std::string("Unzoomed") : std::string("Zoomed50");
                         });


// ---- Charts: an element tag's change reaches the chart through the tick and redraws it.
class ChartRoadTest : public MainRoadTest {
 protected:
  ChartRoadTest() { panelIndex_ = 1; }
};

TEST_P(ChartRoadTest, ElementTagChangeRedrawsThePie) {
  StartRunTime();
  // The pie of P[0], P[1], P[2] (10, 125)-(100, 230): its square is (10, 132)-(100, 222), centre (55, 177).
  {
    const platform::BitmapPtr picture = Picture("pie-before");
    ASSERT_TRUE(picture);
    EXPECT_EQ(Hex(picture->pixel(32, 177)), Hex(kBackground)) << "every value 0: no slice";
  }
  const CTag* first = frame_->TagDatabase()->FindTag(u"P[0]");
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first->FindDependantEntry(View().PanelId()), nullptr) << "the chart is a dependant of its element";
  Write(u"P[0]", 1);
  Write(u"P[1]", 1);
  Write(u"P[2]", 2);
  Pass();
  const platform::BitmapPtr picture = Picture("pie-after");
  ASSERT_TRUE(picture);
  EXPECT_EQ(Hex(picture->pixel(32, 177)), "0000FF") << "the third series' half";
  EXPECT_EQ(Hex(picture->pixel(70, 192)), "00A000") << "the second series' quarter";
  EXPECT_EQ(Hex(picture->pixel(70, 161)), "FF0000") << "the first series' quarter";
}

INSTANTIATE_TEST_SUITE_P(Unzoomed, ChartRoadTest, ::testing::Values(0.0));


// ---- Lookups: the table-lookup objects of the lookup panel over the project's list "Shapes.iid" (keys in
// order 0, 0.5, 1 ... 9, 10, 12.5; a value without a key blanks the object). Lookup k (object 21 + k) shows
// the entry of ABS Pick<k> and writes its position to Pos<k>.
class LookupRoadTest : public MainRoadTest {
 protected:
  LookupRoadTest() { panelIndex_ = 2; }

  CTableLookupObject& Lookup(int32_t k) {
    auto* lookup = dynamic_cast<CTableLookupObject*>(&Object(21 + k));
    EXPECT_NE(lookup, nullptr) << "object " << 21 + k << " is a table-lookup object";
    return *lookup;
  }
  double Value(std::u16string_view name) {
    const CTag* tag = frame_->TagDatabase()->FindTag(name);
    EXPECT_NE(tag, nullptr) << platform::toUtf8(name);
    return tag ? tag->GetValue() : 0.0;
  }
  // An operator write of the value the tag already holds: a memory tag does not change and is not queued.
  void WriteSame(std::u16string_view name, double value) {
    CTag* tag = frame_->TagDatabase()->FindTag(name);
    ASSERT_NE(tag, nullptr);
    ASSERT_EQ(tag->GetValue(), value);
    TagWriteRequest write;
    write.id = tag->GetId();
    write.type = kWriteTypeAnalog;
    write.value.analog = value;
    frame_->WriteTag(write, false, false, 0);
    EXPECT_FALSE(tag->IsQueued());
  }
  // An operator write into a tag that nothing on the panel depends on (it is stored, not queued).
  void Overwrite(std::u16string_view name, double value) {
    CTag* tag = frame_->TagDatabase()->FindTag(name);
    ASSERT_NE(tag, nullptr);
    TagWriteRequest write;
    write.id = tag->GetId();
    write.type = kWriteTypeAnalog;
    write.value.analog = value;
    frame_->WriteTag(write, false, false, 0);
    EXPECT_EQ(tag->GetValue(), value);
  }
  static platform::Rect RectOfObject(const CGraphicObject* o) {
    return o ? platform::Rect{o->GetLeft(), o->GetTop(), o->GetRight(), o->GetBottom()} : platform::Rect{};
  }
};

TEST_F(LookupRoadTest, WritesItsPositionOrMinusOneAndARepeatedValueDoesNothing) {
  // The lookups name a value-object list of the project: the panel opened without a configuration error.
  EXPECT_EQ(panels_.configErrors, std::vector<std::string>{});
  StartRunTime();
  // Every Pick starts at 100, which is no key: each lookup wrote -1 over its result tag's 99 and shows
  // nothing.
  for (int32_t k = 0; k < 10; ++k) {
    const std::u16string n = platform::fromUtf8(std::to_string(k));
    EXPECT_EQ(Value(u"Pos" + n), -1.0) << k;
    EXPECT_EQ(Lookup(k).GetShownObject(), nullptr) << k;
  }

  // Key 3 (position 4 in key order) places its 20 x 14 copy by alignment 3: at the box's left edge, dy / 2
  // below its top, dy = 60 - 14.
  const platform::Rect box = RectOf(24);
  ASSERT_EQ(box.right - box.left, 52);
  ASSERT_EQ(box.bottom - box.top, 60);
  const platform::Rect placed{box.left, box.top + 23, box.left + 20, box.top + 37};
  Write(u"Pick3", 3);
  Pass();
  EXPECT_EQ(Value(u"Pos3"), 4.0);
  EXPECT_EQ(RectOfObject(Lookup(3).GetShownObject()), placed);
  EXPECT_TRUE(View().PendingRegion().contains(placed.left, placed.top));
  EXPECT_TRUE(View().PendingRegion().contains(placed.right - 1, placed.bottom - 1));
  {
    const platform::BitmapPtr picture = Picture("lookup-3");
    ASSERT_TRUE(picture);
    EXPECT_EQ(Hex(picture->pixel(placed.left, placed.top)), "000000") << "the copy's corner";
    EXPECT_EQ(Hex(picture->pixel(placed.left + 4, placed.top + 4)), "00A000") << "inside the copy";
    EXPECT_EQ(Hex(picture->pixel(placed.left + 4, placed.top - 4)), Hex(kBackground)) << "above the copy";
  }

  // A value without a key: -1, and the copy's place is repainted empty.
  Write(u"Pick3", 2.5);
  Pass();
  EXPECT_EQ(Value(u"Pos3"), -1.0);
  EXPECT_EQ(Lookup(3).GetShownObject(), nullptr);
  EXPECT_TRUE(View().PendingRegion().contains(placed.left + 4, placed.top + 4));
  {
    const platform::BitmapPtr picture = Picture("lookup-none");
    ASSERT_TRUE(picture);
    EXPECT_EQ(Hex(picture->pixel(placed.left + 4, placed.top + 4)), Hex(kBackground)) << "the copy is gone";
  }

  // Key 3 again, then the operator overwrites the result tag: what the lookup writes from now on shows.
  Write(u"Pick3", 3);
  Pass();
  EXPECT_EQ(Value(u"Pos3"), 4.0);
  Overwrite(u"Pos3", 99);
  Pass();
  const CGraphicObject* shown = Lookup(3).GetShownObject();
  ASSERT_NE(shown, nullptr);
  const platform::BitmapPtr before = Picture("lookup-before-repeat");
  ASSERT_TRUE(before);

  // The same value written again: the tag does not change, nothing is updated, redrawn or written. A mark
  // painted over the copy stays on the screen.
  const platform::Rect mark{placed.left + 6, placed.top + 4, placed.left + 10, placed.top + 8};
  {
    std::unique_ptr<platform::DeviceContext> dc = platform::windowDC(window_->Handle());
    ASSERT_TRUE(dc);
    dc->fillRect(mark, *platform::Brush::createSolid(kMark));
    platform::releaseDC(window_->Handle(), std::move(dc));
  }
  WriteSame(u"Pick3", 3);
  Pass();
  EXPECT_EQ(Value(u"Pos3"), 99.0) << "no write";
  EXPECT_EQ(Lookup(3).GetShownObject(), shown);
  {
    const platform::BitmapPtr picture = Picture("lookup-same");
    ASSERT_TRUE(picture);
    EXPECT_EQ(Hex(picture->pixel(mark.left + 1, mark.top + 1)), Hex(kMark)) << "no redraw";
  }

  // A new tag value whose expression value repeats (ABS -3 = 3): the view hands the lookup the same value,
  // and the lookup does nothing: no write, its copy stays where it was. (The window repaints the
  // object's area after every update of a lookup, which shows the same picture as before.)
  Write(u"Pick3", -3);
  Pass();
  EXPECT_EQ(Value(u"Pos3"), 99.0) << "no write";
  EXPECT_EQ(RectOfObject(Lookup(3).GetShownObject()), placed);
  EXPECT_EQ(Lookup(3).GetLastValue(), 3.0);
  {
    const platform::BitmapPtr picture = Picture("lookup-repeat");
    ASSERT_TRUE(picture);
    EXPECT_EQ(Hex(picture->pixel(placed.left + 4, placed.top + 4)), "00A000");
    int differing = 0;
    for (int y = 0; y < picture->height(); ++y)
      for (int x = 0; x < picture->width(); ++x) differing += picture->pixel(x, y) != before->pixel(x, y) ? 1 : 0;
    EXPECT_EQ(differing, 0) << "the same picture as before the repeated value";
  }

  // A different value again is taken: key 9 at alignment 9 sits at the box's corner, position 10.
  Write(u"Pick3", 9);
  Pass();
  EXPECT_EQ(Value(u"Pos3"), 10.0);
  EXPECT_EQ(RectOfObject(Lookup(3).GetShownObject()), (platform::Rect{box.left, box.top, box.left + 20, box.top + 14}));
}

}  // namespace panel_main_road_test

