// The basic shapes: reading, bounds, the coordinates they draw at (recorded set calls and pixels), the
// device-context scopes, copies and the newer rectangle's hollow fill.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "hmi/base/project_file.h"
#include "hmi/objects/coordinate_mapping.h"
#include "hmi/objects/draw_recorder_testing.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/group_object.h"
#include "hmi/objects/mapping_template.h"
#include "hmi/objects/model_testing.h"
#include "hmi/objects/object_factory.h"
#include "hmi/objects/shape_objects.h"
#include "platform/gdi/device_context.h"
#include "platform/testing/test_support.h"

namespace shape_objects_test {

using namespace hmi;
using hmi::model_testing::Items;
using hmi::testing::RecordingCanvas;
using platform::Rect;

// An untouched canvas pixel reads white, and a line built with attributesGiven 0 draws black; the
// line test tells its start pixel from its omitted end point by these two.
constexpr platform::ColorRef kWhite = platform::rgb(255, 255, 255);
constexpr platform::ColorRef kBlack = platform::rgb(0, 0, 0);

using model_testing::Box;
using model_testing::BoxOf;
using model_testing::BoundsOf;
// Adds an overload for device rectangles beside the imported one for objects. Ink bounds exclude
// right and bottom: pixels 10 to 70 give left 10 and right 71.
Box BoxOf(const Rect& r) { return {r.left, r.top, r.right, r.bottom}; }

// The pen draws red and has navy as its background colour, so a pixel count can tell strokes from
// painted gaps. The default background mode 1 means transparent; pass 2 to have the gaps painted.
std::unique_ptr<CGraphicPen> MakePen(int32_t width, int32_t rop = 1, int32_t bkMode = 1) {
  CGraphicColor red(255, 0, 0), navy(0, 0, 128);
  auto pen = std::make_unique<CGraphicPen>(&red, &navy);
  pen->SetWidth(width);
  pen->SetRasterOp(rop);
  pen->SetBackMode(bkMode);
  return pen;
}

// Reads one object from the binary form of `items`.
class StreamFixture : public ::testing::Test {
 protected:
  // The factory registrations outlive a test, so they are cleared both before and after it: each
  // read here goes through this one factory, and none is left registered for the next test.
  void SetUp() override {
    ClearObjectFactories();
    RegisterObjectFactory(&CreateNewerGraphicObject);
  }
  void TearDown() override { ClearObjectFactories(); }

  // Writes the record to a file in the panel's root and reads it back through the object factory.
  // The stream is a temporary, so it is flushed and closed at the end of its statement, before the
  // project file opens the same file. The name is widened character by character and must
  // therefore be plain ASCII. The result is null when the read fails, which the failure tests rely
  // on.
  std::unique_ptr<CGraphicItem> ReadOne(const Items& items, const std::string& name) {
    std::ofstream(panel_.root() / (name + ".bin"), std::ios::binary | std::ios::trunc) << items.Binary();
    CProjectFile file(u"\\" + std::u16string(name.begin(), name.end()) + u".bin", kOpenRead | kOpenExisting, 3,
                      kEncodingAnsi);
    EXPECT_TRUE(file.IsOpen());
    return std::unique_ptr<CGraphicItem>(CGraphicObjectFactory::CreateFromStream(file));
  }

  qztest::TempPanel panel_;
};

// ---- Reading --------------------------------------------------------------------------------------------

TEST_F(StreamFixture, LineKeepsItsDirectionAndBothEllipseIdsReadAlike) {
  // A line record: drawable part, version, pen flag and pen, reserved (version > 300).
  Items line = Items{10012}.Add(model_testing::DrawablePart(100, 50, 20, 10, 3)).Add(301).Add(1);
  // The flag 1 added last announces the pen object that comes here. The 42 is the reserved word,
  // which is read only because version 301 is greater than 300.
  line.Add(model_testing::Pen(0, 1)).Add(42);
  std::unique_ptr<CGraphicItem> item = ReadOne(line, "line");
  auto* read = dynamic_cast<CLineObject*>(item.get());
  ASSERT_NE(read, nullptr);
  // The start (100, 50) lies right of and below the end (20, 10), so a Normalize that ordered the
  // corners would change the box checked next.
  read->Normalize();
  EXPECT_EQ(BoxOf(*read), (Box{100, 50, 20, 10}));
  EXPECT_EQ(read->GetReserved(), 42);
  EXPECT_TRUE(read->OwnsPen());
  EXPECT_FALSE(read->OwnsBrush()) << "a line owns no brush";
  std::unique_ptr<CGraphicItem> copy(read->Clone());
  EXPECT_EQ(static_cast<CLineObject*>(copy.get())->GetReserved(), 42);

  // Stored older and newer ellipses are one class and draw the same pixels.
  const Items body = model_testing::ShapePart(10, 20, 70, 50, 5, model_testing::Pen(0, 1), model_testing::Brush(0));
  // The trailing 8 and 9 fill the two words that an ellipse record skips.
  std::unique_ptr<CGraphicItem> older = ReadOne(Items{10014}.Add(body).Add(8).Add(9), "older");
  std::unique_ptr<CGraphicItem> newer = ReadOne(Items{10217}.Add(body).Add(8).Add(9), "newer");
  ASSERT_NE(older, nullptr);
  ASSERT_NE(newer, nullptr);
  EXPECT_EQ(older->GetType(), type_id::kEllipseEx);
  EXPECT_EQ(DumpObject(older.get()), DumpObject(newer.get()));
  RecordingCanvas a, b;
  static_cast<CGraphicObject*>(older.get())->Draw(a.target.Dc());
  static_cast<CGraphicObject*>(newer.get())->Draw(b.target.Dc());
  // The newer ellipse is drawn as Ellipse(10, 20, 71, 51), which leaves out its last column and
  // row. The ink thus ends at pixel 70, 50, and the excluding bounds read 71, 51.
  EXPECT_EQ(BoxOf(a.target.InkBounds()), (Box{10, 20, 71, 51})) << "right and bottom + 1";
  // The scan covers the ink, 10 to 70 by 20 to 50, with a margin of 5 pixels on every side, so a
  // stray pixel just outside either ellipse would also show.
  for (int y = 15; y < 56; ++y)
    for (int x = 5; x < 76; ++x) ASSERT_EQ(a.target.Pixel(x, y), b.target.Pixel(x, y)) << x << "," << y;
}

TEST_F(StreamFixture, VersionGatedWordsAndPensOfTheWrongKind) {
  // A rounded rectangle of version 300 has no corner style; 301 has one.
  const Items shape = model_testing::ShapePart(0, 0, 60, 30, 1);
  // The version check is "greater than 300", so a record of version 300 ends at its version word
  // and the corner style keeps its initial 0.
  std::unique_ptr<CGraphicItem> old = ReadOne(Items{10020}.Add(shape).Add(300), "rr300");
  std::unique_ptr<CGraphicItem> now = ReadOne(Items{10020}.Add(shape).Add(301).Add(4), "rr301");
  ASSERT_NE(old, nullptr);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(static_cast<CRoundRectObject*>(old.get())->GetCornerStyle(), 0);
  EXPECT_EQ(static_cast<CRoundRectObject*>(now.get())->GetCornerStyle(), 4);

  // A newer rectangle of version 300 has no keepHollow; 301 has one.
  const Items rect = Items{10213}.Add(shape).Add(6);
  // Add changes the object it is called on, so each record starts from a copy of the common
  // prefix. The 6 that closes the prefix is the word the rectangle record skips.
  std::unique_ptr<CGraphicItem> r300 = ReadOne(Items(rect).Add(300), "ex300");
  std::unique_ptr<CGraphicItem> r301 = ReadOne(Items(rect).Add(301).Add(1), "ex301");
  ASSERT_NE(r300, nullptr);
  ASSERT_NE(r301, nullptr);
  EXPECT_EQ(static_cast<CGraphicObject*>(r300.get())->KeepsHollow(), 0);
  EXPECT_EQ(static_cast<CGraphicObject*>(r301.get())->KeepsHollow(), 1);

  // A line whose pen slot holds a point fails the read, naming the line.
  ClearObjectReadFailure();
  Items badLine = Items{10012}.Add(model_testing::DrawablePart(0, 0, 1, 1, 1)).Add(301).Add(1);
  // The pen slot gets a complete object of type 10008, so the stream itself is readable and only
  // the kind is wrong. The failure must carry the type of the line, the object being read, not
  // that of the point.
  badLine.Add({10008, 0, 1, 2}).Add(0);
  EXPECT_EQ(ReadOne(badLine, "badline"), nullptr);
  EXPECT_EQ(LastObjectReadFailure().error, ObjectReadError::kWrongKind);
  EXPECT_EQ(LastObjectReadFailure().typeId, type_id::kLine);

  // A record cut inside the line's version fails as ending early.
  ClearObjectReadFailure();
  EXPECT_EQ(ReadOne(Items{10012}.Add(model_testing::DrawablePart(0, 0, 1, 1, 1)), "cutline"), nullptr);
  EXPECT_EQ(LastObjectReadFailure().error, ObjectReadError::kEndsEarly);
}

// ---- Bounds ---------------------------------------------------------------------------------------------

TEST(ShapeBoundsTest, EachClassWidensItsBoundsAsItDraws) {
  struct Case {
    const char* what;
    std::unique_ptr<CShapeObject> shape;
    int32_t penWidth;  // -1: the shared default pen
    int32_t angle;
    Box bounds;
  };
  std::vector<Case> cases;
  // The pen adds half its width on each side: width 4 gives 2, so 10 becomes 8, 30 becomes 32 and
  // 20 becomes 22. The newer rectangle below adds its extra 1 after that, giving 33 and 23.
  cases.push_back({"rectangle", std::make_unique<CRectangleObject>(10, 10, 30, 20, 1), 4, 0, {8, 8, 32, 22}});
  cases.push_back({"newer rectangle: one further right and down",
                   std::make_unique<CRectangleObjectEx>(10, 10, 30, 20, 1), 4, 0, {8, 8, 33, 23}});
  // The corners are given in reverse order, and the bounds still come out ordered: 10, 10 to 30,
  // 20, then 1 further right and down.
  cases.push_back({"newer rectangle, default pen", std::make_unique<CRectangleObjectEx>(30, 20, 10, 10, 1), -1, 0,
                   {10, 10, 31, 21}});
  // The smaller coordinates 20, 10 lose 1 for a pen of width 2. The larger ones, 100, 50, gain
  // that 1 and the line's own 1, giving 102, 52.
  cases.push_back({"line", std::make_unique<CLineObject>(100, 50, 20, 10, 1), 2, 0, {19, 9, 102, 52}});
  cases.push_back({"rounded rectangle", std::make_unique<CRoundRectObject>(0, 0, 60, 30, 1), 2, 0, {-1, -1, 61, 31}});
  cases.push_back({"older ellipse", std::make_unique<CEllipseObject>(10, 10, 40, 30, 1), 0, 0, {10, 10, 41, 31}});
  cases.push_back({"newer ellipse", std::make_unique<CEllipseObjectEx>(10, 10, 40, 30, 1), 0, 0, {10, 10, 42, 32}});
  // Half of width 1 is 0 in integer division, so the pen widens no side. Only the special case for
  // this width moves the top from 10 to 9.
  cases.push_back({"newer ellipse, pen of width 1: one higher",
                   std::make_unique<CEllipseObjectEx>(10, 10, 40, 30, 1), 1, 0, {10, 9, 42, 32}});
  // The turned box is 90, 110 to 130, 130. The expected bounds lie 1 outside it on every side,
  // with right and bottom 2 further: 130 + 1 + 2 = 133.
  cases.push_back({"newer ellipse turned 90: the turned box", std::make_unique<CEllipseObjectEx>(100, 100, 120, 140, 1),
                   -1, 90, {89, 109, 133, 133}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The pen is a temporary that is destroyed at the end of this statement, so the bounds check
    // below relies on SetPen not keeping the pointer.
    if (c.penWidth >= 0) c.shape->SetPen(MakePen(c.penWidth).get());
    c.shape->SetRotation(c.angle, 0, 0);
    EXPECT_EQ(BoundsOf(*c.shape), c.bounds);
  }
}

// ---- Drawing --------------------------------------------------------------------------------------------

TEST(ShapeDrawingTest, RectanglesTurnOnlyWhenTheAngleAsks) {
  struct Case {
    int32_t angle;
    bool turned;
    Box ink;
  };
  // 100,100 - 120,140 turned by 90 about (110, 120) is exactly 90,110 - 130,130 (cosine 0, sine 1).
  const Case cases[] = {{0, false, {100, 100, 120, 140}},
                        {360, false, {100, 100, 120, 140}},
                        {-720, false, {100, 100, 120, 140}},
                        {90, true, {90, 110, 131, 131}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    CRectangleObject rect(100, 100, 120, 140, 0);
    rect.SetRotation(c.angle, 0, 0);
    CGraphicPoint corners[4];
    EXPECT_EQ(rect.GetDrawnCorners(corners), c.turned);
    if (c.turned) {
      // The corners keep their order while turning. The first, (100, 100), lies at (-10, -20) from
      // the centre (110, 120); a turn by 90 maps an offset (x, y) to (-y, x), here (20, -10),
      // which gives (130, 110).
      EXPECT_EQ(corners[0], CGraphicPoint(130, 110));
      EXPECT_EQ(corners[1], CGraphicPoint(130, 130));
      EXPECT_EQ(corners[2], CGraphicPoint(90, 130));
      EXPECT_EQ(corners[3], CGraphicPoint(90, 110));
    }
    CGraphicColor blue(0, 0, 255);
    CGraphicBrush brush(&blue);
    brush.SetStyle(0);
    rect.SetBrush(&brush);
    RecordingCanvas canvas;
    rect.Draw(canvas.target.Dc());
    // The unturned rectangle leaves out its right and bottom edge, so its ink ends at 119, 139.
    // The turned one is a polygon whose outline includes its corners, so the ink reaches 130 and
    // the excluding bounds read 131.
    EXPECT_EQ(BoxOf(canvas.target.InkBounds()), c.ink);
    // The centre stays put under rotation, so one pixel serves every case.
    EXPECT_EQ(canvas.target.Pixel(110, 120), platform::rgb(0, 0, 255)) << "filled with the brush";
  }
  // An ellipse never draws turned: only its bounds grow.
  CEllipseObjectEx ellipse(100, 100, 120, 140, 0);
  ellipse.SetRotation(90, 0, 0);
  RecordingCanvas canvas;
  ellipse.Draw(canvas.target.Dc());
  EXPECT_EQ(BoxOf(canvas.target.InkBounds()), (Box{100, 100, 121, 141}));
}

TEST(ShapeDrawingTest, LinesDrawFromStartToEnd) {
  CLineObject line(100, 50, 20, 10, 0);
  RecordingCanvas canvas;
  line.Draw(canvas.target.Dc());
  EXPECT_EQ(canvas.target.Pixel(100, 50), kBlack) << "the start is drawn";
  EXPECT_EQ(canvas.target.Pixel(20, 10), kWhite) << "the end point is left out";
  // The line runs from pixel 100, 50 to the last one before its end, 21, 11; that pixel sets the
  // left and top of the ink.
  EXPECT_EQ(BoxOf(canvas.target.InkBounds()), (Box{21, 11, 101, 51}));

  // Turned by 90 about the midpoint (60, 30): (100, 50) -> (40, 70), (20, 10) -> (80, -10).
  line.SetRotation(90, 0, 0);
  CGraphicPoint start, end;
  line.GetDrawnPoints(start, end);
  // The centre comes from the smaller coordinates: 20 + 80 / 2 = 60 and 10 + 40 / 2 = 30. The
  // start's offset (40, 20) turns into (-20, 40), hence (40, 70).
  EXPECT_EQ(start, CGraphicPoint(40, 70));
  EXPECT_EQ(end, CGraphicPoint(80, -10));
  // The region is the bounds, whatever the outline.
  platform::RegionPtr region = line.CreateRegion();
  ASSERT_NE(region, nullptr);
  EXPECT_TRUE(region->contains(60, 30));
}

TEST(ShapeDrawingTest, PaintAsksTheSetForTheStatedCoordinates) {
  RecordingCanvas canvas;
  CEllipseObjectEx ellipse(10, 10, 40, 30, 0);
  ellipse.Paint(&canvas.set);
  CEllipseObject older(10, 10, 40, 30, 0);
  older.Paint(&canvas.set);
  // The log keeps the order of the calls. The newer ellipse passes 41, 31 for its edges 40, 30;
  // the older one passes them unchanged.
  EXPECT_EQ(canvas.set.Log(), "ellipse(10,10,41,31);ellipse(10,10,40,30)");
  EXPECT_EQ(BoxOf(ellipse), (Box{10, 10, 40, 30})) << "the newer ellipse's edges move back after painting";

  struct Corner {
    int32_t style, size;
  };
  // The larger side is 60, so style 0 gives 60 / 6 = 10 and style 4 gives 60 / 11 = 5, rounded
  // down. Style 2 is 8 whatever the size, while 6 and 3 have no rule of their own and give 0.
  for (const Corner& c : {Corner{0, 10}, Corner{4, 5}, Corner{2, 8}, Corner{6, 0}, Corner{3, 0}}) {
    SCOPED_TRACE(c.style);
    CRoundRectObject round(0, 0, 60, 30, 0);
    round.SetCornerStyle(c.style);
    EXPECT_EQ(round.GetCornerSize(), c.size);
    canvas.set.ClearLog();
    round.Paint(&canvas.set);
    EXPECT_EQ(canvas.set.Log(), "roundrect(0,0,60,30," + std::to_string(c.size) + ")");
  }

  // Render selects the shape's own attributes, then paints; a hidden shape is not painted.
  canvas.set.ClearLog();
  CEllipseObjectEx own(5, 5, 25, 15, 1);
  own.SetPen(MakePen(1).get());
  own.Render(&canvas.set, nullptr);
  // The pen must be logged before the ellipse, since painting uses what is selected in the set.
  // The 255 is the red of MakePen as a colour value, with red in the lowest byte.
  EXPECT_EQ(canvas.set.Log(), "pen(1,1,255);ellipse(5,5,26,16)");
  canvas.set.ClearLog();
  own.SetHidden(1);
  own.RenderShape(&canvas.set, nullptr);
  EXPECT_EQ(canvas.set.Log(), "");
}

TEST(ShapeDrawingTest, HiddenShapesDrawNothing) {
  std::vector<std::unique_ptr<CGraphicObject>> shapes;
  shapes.push_back(std::make_unique<CLineObject>(0, 0, 50, 50, 0));
  shapes.push_back(std::make_unique<CRectangleObject>(0, 0, 50, 50, 0));
  shapes.push_back(std::make_unique<CRectangleObjectEx>(0, 0, 50, 50, 0));
  shapes.push_back(std::make_unique<CRoundRectObject>(0, 0, 50, 50, 0));
  shapes.push_back(std::make_unique<CEllipseObjectEx>(0, 0, 50, 50, 0));
  for (auto& shape : shapes) {
    SCOPED_TRACE(shape->GetType());
    RecordingCanvas canvas;
    shape->SetHidden(1);
    shape->Draw(canvas.target.Dc());
    // Draw and DrawShape are both called because either can be used directly, and each must
    // respect the hidden flag.
    shape->DrawShape(canvas.target.Dc());
    EXPECT_EQ(BoxOf(canvas.target.InkBounds()), (Box{0, 0, 0, 0}));
    // Showing the same shape again on the same canvas proves that the flag, and not an empty
    // shape, kept it blank.
    shape->SetHidden(0);
    shape->Draw(canvas.target.Dc());
    EXPECT_NE(BoxOf(canvas.target.InkBounds()), (Box{0, 0, 0, 0}));
  }
}

TEST(ShapeDrawingTest, RoundRectangleSpareWordsMakeItsScopesTransparent) {
  // A dashed pen paints its gaps in its background colour while the background mode is opaque. The brush
  // scope opens last, so its mode (transparent when the first spare word is set) is the one drawn with.
  struct Case {
    int32_t word1, word2;
    bool gapsPainted;
  };
  // The case 0, 1 shows the order at work: the pen scope sets the mode to transparent, then the
  // brush scope sets it back to opaque, and the gaps are painted. With 1, 0 the brush scope has
  // the last word the other way.
  for (const Case& c : {Case{0, 0, true}, Case{1, 0, false}, Case{0, 1, true}, Case{1, 1, false}}) {
    SCOPED_TRACE(::testing::Message() << c.word1 << "," << c.word2);
    CRoundRectObject round(10, 10, 110, 60, 0);
    round.SetCornerStyle(6);
    auto pen = MakePen(0, 1, 2);
    pen->SetStyle(2);
    round.SetPen(pen.get());
    // A hollow brush leaves the inside unfilled, so only the outline is counted. It also leaves
    // the background colour alone; otherwise the gaps would take the brush's colour instead of the
    // pen's navy.
    CGraphicBrush hollow;
    hollow.SetStyle(kHollowBrushStyle);
    round.SetBrush(&hollow);
    round.SetSpareWord1(c.word1);
    round.SetSpareWord2(c.word2);
    RecordingCanvas canvas;
    round.Draw(canvas.target.Dc());
    EXPECT_EQ(canvas.target.CountPixels(platform::rgb(0, 0, 128)) > 0, c.gapsPainted);
    // The red strokes must be there in every case, so a navy count of 0 means unpainted gaps and
    // not a missing outline.
    EXPECT_GT(canvas.target.CountPixels(platform::rgb(255, 0, 0)), 0);
  }
}

// ---- Scopes ---------------------------------------------------------------------------------------------

TEST(DeviceScopesTest, ScopesSetWhatTheyNeedAndRestoreIt) {
  RecordingCanvas canvas;
  platform::DeviceContext& dc = canvas.target.Dc();
  // The starting colours differ from every colour the scopes set, so a value that was not restored
  // cannot pass by chance.
  dc.setBkColor(platform::rgb(1, 2, 3));
  dc.setTextColor(platform::rgb(4, 5, 6));
  dc.setBkMode(platform::BkMode::Opaque);
  dc.setRop2(platform::kRop2CopyPen);
  const platform::PenPtr oldPen = dc.pen();
  const platform::BrushPtr oldBrush = dc.brush();

  auto pen = MakePen(3, 4, 2);
  {
    // The pen's own background mode is 2, yet the scope is opened with transparent: the mode comes
    // from the argument, not from the pen. The checks after the block rely on the destructor
    // closing the scope.
    CPenSelection scope(dc, *pen, PenRasterOp(*pen), kBkTransparent);
    EXPECT_EQ(dc.rop2(), GetRasterOpValue(4));
    EXPECT_EQ(dc.bkColor(), platform::rgb(0, 0, 128));
    EXPECT_EQ(dc.bkMode(), platform::BkMode::Transparent);
    EXPECT_EQ(dc.pen(), pen->GetHandle());
  }
  EXPECT_EQ(dc.rop2(), platform::kRop2CopyPen);
  EXPECT_EQ(dc.bkColor(), platform::rgb(1, 2, 3));
  EXPECT_EQ(dc.bkMode(), platform::BkMode::Opaque);
  EXPECT_EQ(dc.pen(), oldPen);
  EXPECT_EQ(PenBackgroundMode(*MakePen(0, 1, 1)), kBkTransparent);
  EXPECT_EQ(PenBackgroundMode(*MakePen(0, 1, 0)), kBkOpaque);

  // Pattern brushes bring their colours; solid and hollow ones leave the colours alone.
  struct Case {
    int32_t style;
    bool colours;
  };
  // The style number alone decides: 1 and 2 leave the text and background colours as they were,
  // while 0 and 5 set them to the brush's fill and background colours.
  for (const Case& c : {Case{0, true}, Case{1, false}, Case{2, false}, Case{5, true}}) {
    SCOPED_TRACE(c.style);
    CGraphicColor fill(10, 20, 30), back(40, 50, 60);
    CGraphicBrush brush(&fill, &back);
    brush.SetStyle(c.style);
    // The mode starts as transparent so that both the change to opaque inside the scope and its
    // restoration can be seen.
    dc.setBkMode(platform::BkMode::Transparent);
    {
      CBrushSelection scope(dc, brush, kBkOpaque);
      EXPECT_EQ(dc.bkMode(), platform::BkMode::Opaque);
      EXPECT_EQ(dc.textColor(), c.colours ? platform::rgb(10, 20, 30) : platform::rgb(4, 5, 6));
      EXPECT_EQ(dc.bkColor(), c.colours ? platform::rgb(40, 50, 60) : platform::rgb(1, 2, 3));
    }
    EXPECT_EQ(dc.bkMode(), platform::BkMode::Transparent);
    EXPECT_EQ(dc.textColor(), platform::rgb(4, 5, 6));
    EXPECT_EQ(dc.bkColor(), platform::rgb(1, 2, 3));
    EXPECT_EQ(dc.brush(), oldBrush);
  }
}

TEST(DeviceScopesTest, RebuildDeviceMappingsMeasuresTheDevice) {
  RecordingCanvas canvas;
  platform::DeviceContext& dc = canvas.target.Dc();
  RebuildDeviceMappings(dc);
  // Template 5 spans the device in pixels and template 2 in millimetres. Both are fetched after
  // the rebuild, because it replaces the global templates.
  const CCoordinateMapping* pixels = GetMappingTemplate(5);
  const CCoordinateMapping* millimetres = GetMappingTemplate(2);
  ASSERT_NE(pixels, nullptr);
  ASSERT_NE(millimetres, nullptr);
  EXPECT_EQ(BoxOf(pixels->GetExtentRect()),
            (Box{0, 0, dc.deviceCaps(platform::DeviceCap::HorzRes), dc.deviceCaps(platform::DeviceCap::VertRes)}));
  EXPECT_EQ(BoxOf(millimetres->GetExtentRect()), (Box{0, 0, dc.deviceCaps(platform::DeviceCap::HorzSizeMm),
                                                       dc.deviceCaps(platform::DeviceCap::VertSizeMm)}));
  // The global templates now carry this canvas's measurements. They are freed and built again so
  // that later tests do not inherit them; the two pointers fetched above must not be used from
  // here on.
  FreeMappingTemplates();
  EXPECT_TRUE(EnsureMappingTemplates());
}

// ---- Copies and the hollow fill -------------------------------------------------------------------------

TEST(ShapeCopyTest, ClonesKeepTheirClassAndOwnWords) {
  CRectangleObjectEx rect(1, 2, 3, 4, 0);
  rect.SetKeepHollow(1);
  rect.SetObjectId(9);
  std::unique_ptr<CGraphicItem> rectCopy(rect.Clone());
  EXPECT_EQ(rectCopy->GetType(), type_id::kRectangleEx);
  EXPECT_EQ(static_cast<CRectangleObjectEx*>(rectCopy.get())->GetKeepHollow(), 0) << "keepHollow is not copied";
  EXPECT_EQ(static_cast<CGraphicObject*>(rectCopy.get())->GetObjectId(), 9);

  CRoundRectObject round(1, 2, 3, 4, 0);
  round.SetCornerStyle(4);
  std::unique_ptr<CGraphicItem> roundCopy(round.Clone());
  EXPECT_EQ(static_cast<CRoundRectObject*>(roundCopy.get())->GetCornerStyle(), 4);

  CLineObject line(1, 2, 3, 4, 0);
  std::unique_ptr<CGraphicItem> lineCopy(line.Clone());
  // Clone builds the new line on the shared default pen, so an owned pen on the copy shows that
  // the original's pen was carried over.
  EXPECT_TRUE(static_cast<CLineObject*>(lineCopy.get())->OwnsPen());
  CGraphicBrush brush;
  static_cast<CLineObject*>(lineCopy.get())->SetBrush(&brush);
  EXPECT_FALSE(static_cast<CLineObject*>(lineCopy.get())->OwnsBrush()) << "a line takes no brush";
}

TEST(ShapeCopyTest, PanelGroupLeavesHollowRectanglesHollow) {
  CPanelGroupObject group(0);
  // The test never deletes the two rectangles: it hands them to the group with Add and uses the
  // pointers only while the group exists.
  auto* hollow = new CRectangleObjectEx(0, 0, 10, 10, 0);
  hollow->SetKeepHollow(1);
  auto* filled = new CRectangleObjectEx(0, 0, 10, 10, 0);
  group.Add(hollow);
  group.Add(filled);
  CGraphicBrush solid;
  solid.SetStyle(0);
  // The group hands the brush to both members. The one with keepHollow set must end up with the
  // hollow style, while the other takes style 0 from the brush.
  group.SetBrush(&solid);
  EXPECT_EQ(hollow->GetBrush()->GetStyle(), kHollowBrushStyle);
  EXPECT_EQ(filled->GetBrush()->GetStyle(), 0);
}

}  // namespace shape_objects_test
