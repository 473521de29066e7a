// Arcs, pies and tick scales: the points of the outline, the box an arc covers, the geometry setters, the
// tick positions and the records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include "hmi/base/project_file.h"
#include "hmi/objects/arc_object.h"
#include "hmi/objects/coordinate_mapping.h"
#include "hmi/objects/draw_recorder_testing.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/model_testing.h"
#include "hmi/objects/object_factory.h"
#include "hmi/objects/point_array.h"
#include "hmi/objects/polygon_object.h"
#include "platform/testing/test_support.h"

namespace arc_object_test {

using namespace hmi;
using hmi::model_testing::Items;
using hmi::testing::RecordingCanvas;

constexpr platform::ColorRef kWhite = platform::rgb(255, 255, 255);

using model_testing::Box;
using model_testing::BoxOf;
using model_testing::BoundsOf;

// Copies the points by value, so a result stays usable after the arc drops its outline. An arc
// without an outline gives an empty list.
std::vector<CGraphicPoint> OutlinePoints(const CArcObject& arc) {
  std::vector<CGraphicPoint> points;
  const CPolyShapeObject* outline = arc.GetOutline();
  if (outline == nullptr) return points;
  for (int32_t i = 0; i < outline->GetPoints()->GetCount(); ++i) points.push_back(*outline->GetPoints()->GetPointAt(i));
  return points;
}

// Builds the outline the way drawing does.
std::vector<CGraphicPoint> Drawn(CArcObject& arc) {
  // The canvas only serves to trigger the lazy build; the points are then read from the arc
  // itself.
  RecordingCanvas canvas;
  arc.DrawShape(canvas.target.Dc());
  return OutlinePoints(arc);
}

::testing::AssertionResult NoRepeats(const std::vector<CGraphicPoint>& points) {
  // Compares neighbours only, since a full ellipse may return to its first point.
  for (size_t i = 1; i < points.size(); ++i) {
    if (points[i] == points[i - 1])
      return ::testing::AssertionFailure() << "point " << i << " repeats (" << points[i].GetX() << ", "
                                           << points[i].GetY() << ")";
  }
  return ::testing::AssertionSuccess();
}

// ---- Points of the ellipse ------------------------------------------------------------------------------

TEST(ArcGeometryTest, PointsOfTheEllipse) {
  const double pi = std::acos(-1.0);
  // The start and end points are arbitrary here, because PointAtAngle reads only the rectangle.
  CArcObject arc(0, 0, 200, 100, 0, 0, 0, 0);
  struct Case {
    double angle;
    CGraphicPoint point;
  };
  // The first rows hit the axis shortcuts, directly or after reduction into one turn. The diagonal
  // rows go through the tangent formula and check the sign of x in the left half. NaN counts as
  // angle 0, and 1e300 must agree with its own remainder by a full turn.
  const Case cases[] = {
      {0, {200, 50}},       {pi / 2, {100, 100}},  {pi, {0, 50}},          {3 * pi / 2, {100, 0}},
      {-pi / 2, {100, 0}},  {2 * pi, {200, 50}},   {5 * pi, {0, 50}},      // brought into one turn
      {pi / 4, {145, 95}},  {3 * pi / 4, {55, 95}}, {-3 * pi / 4, {55, 5}},  // |x| = |y| = 44.72
      {std::numeric_limits<double>::quiet_NaN(), {200, 50}}, {1e300, arc.PointAtAngle(std::fmod(1e300, 2 * pi))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    EXPECT_EQ(arc.PointAtAngle(c.angle), c.point);
  }
  // A half-axis of 0 counts as 1.
  CArcObject thin(50, 10, 50, 90, 0, 0, 0, 0);
  // The centre is (50, 50) with half-axes 1 and 40, so x is about 0.9997 and rounds to 1 on either
  // side of the centre.
  EXPECT_EQ(thin.PointAtAngle(pi / 4).GetX(), 51);
  EXPECT_EQ(thin.PointAtAngle(3 * pi / 4).GetX(), 49);
}

// ---- Outline --------------------------------------------------------------------------------------------

TEST(ArcOutlineTest, QuarterFullAndDegenerateArcs) {
  // From the right end counter-clockwise up to the top: one point per degree, duplicates dropped.
  CArcObject quarter(0, 0, 400, 200, 400, 100, 200, 0);
  std::vector<CGraphicPoint> points = Drawn(quarter);
  // The count is a range because repeated subtraction of a degree can take one step more or less
  // before the end point is added.
  ASSERT_GE(points.size(), 89u);
  EXPECT_LE(points.size(), 92u);
  EXPECT_EQ(points.front(), CGraphicPoint(400, 100));
  EXPECT_EQ(points.back(), CGraphicPoint(200, 0));
  EXPECT_TRUE(NoRepeats(points));
  for (const CGraphicPoint& p : points) {
    // The two limits together confine the points to the upper right quarter, so an arc that ran
    // the other way round would fail.
    EXPECT_GE(p.GetX(), 200);
    EXPECT_LE(p.GetY(), 100);
  }
  EXPECT_EQ(quarter.GetOutline()->GetType(), type_id::kPolyline);

  // Start and end in one direction: the whole ellipse.
  CArcObject full(0, 0, 400, 200, 400, 100, 500, 100);
  // Both points lie in direction 0, so the walk starts at 2 pi and ends at 0. The first point
  // comes from the tangent formula and the last from the axis shortcut, and both must give the
  // same coordinates.
  points = Drawn(full);
  EXPECT_GE(points.size(), 355u);
  EXPECT_LE(points.size(), 362u);
  EXPECT_EQ(points.front(), points.back());

  // A rectangle of width 0 still draws.
  CArcObject thin(50, 10, 50, 90, 50, 0, 50, 100);
  // The start is above the centre and the end below it, so the left half is drawn with a half-axis
  // of 1 in place of 0.
  RecordingCanvas canvas;
  thin.Draw(canvas.target.Dc());
  EXPECT_NE(canvas.target.InkBounds().right, 0);

  // Sweeps of many turns or of no number end.
  CArcObject wild(0, 0, 100, 100, 0, 0, 0, 0);
  // The outline follows the angles only in a non-zero mode; otherwise it would be built from the
  // points and the sweeps below would have no effect.
  wild.SetAngleMode(1);
  // The first two sweeps run into the step limit and then add their end point, at most 1441
  // points. NaN fails the loop's comparison at once and leaves the end point alone.
  for (double end : {-1e12, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(end);
    wild.SetStartAngle(0);
    wild.SetEndAngle(end);
    points = Drawn(wild);
    EXPECT_GE(points.size(), 1u);
    EXPECT_LE(points.size(), 4u * 360u + 1u);
  }
}

TEST(ArcOutlineTest, PieClosesThroughTheCentre) {
  CArcFillObject pie(0, 0, 100, 100, 100, 50, 50, 0);
  CGraphicColor blue(0, 0, 255);
  CGraphicBrush brush(&blue);
  brush.SetStyle(0);
  pie.SetBrush(&brush);
  RecordingCanvas canvas;
  // Draw is used instead of DrawShape because it is the one that selects the brush for the
  // filling.
  pie.Draw(canvas.target.Dc());
  const std::vector<CGraphicPoint> points = OutlinePoints(pie);
  ASSERT_FALSE(points.empty());
  EXPECT_EQ(pie.GetOutline()->GetType(), type_id::kPolygon);
  EXPECT_EQ(points.front(), CGraphicPoint(100, 50));
  EXPECT_EQ(points.back(), CGraphicPoint(50, 50)) << "the polygon ends with the centre";
  // (80, 20) is about 42 from the centre, within the radius of 50 and in the upper right quarter;
  // (20, 80) mirrors it in the opposite quarter.
  EXPECT_EQ(canvas.target.Pixel(80, 20), platform::rgb(0, 0, 255)) << "inside the pie: filled";
  EXPECT_EQ(canvas.target.Pixel(20, 80), kWhite) << "outside the pie";
}

// ---- Setters --------------------------------------------------------------------------------------------

TEST(ArcGeometryTest, SidesMoveThePointsOntoTheEllipseCornersDoNot) {
  CArcObject arc(0, 0, 100, 100, 200, 50, 50, -300);  // points off the ellipse, angles 0 and -pi/2
  Drawn(arc);
  ASSERT_NE(arc.GetOutline(), nullptr);
  // The rectangle becomes (20, 0, 100, 100) with its centre at (60, 50), so the stored angles 0
  // and -pi / 2 lead to (100, 50) and (60, 0).
  arc.SetLeft(20);
  EXPECT_EQ(arc.GetOutline(), nullptr) << "a side drops the outline";
  EXPECT_EQ(arc.GetStartPoint(), CGraphicPoint(100, 50));
  EXPECT_EQ(arc.GetEndPoint(), CGraphicPoint(60, 0));

  // The outline is rebuilt before the next change, as otherwise the null check after it would hold
  // without proving anything.
  Drawn(arc);
  arc.SetTopLeft(CGraphicPoint(-50, -50));
  EXPECT_EQ(arc.GetOutline(), nullptr);
  EXPECT_EQ(arc.GetStartPoint(), CGraphicPoint(100, 50)) << "a corner leaves the points";
  EXPECT_EQ(arc.GetEndPoint(), CGraphicPoint(60, 0));

  // OffsetBy moves everything, the outline included.
  Drawn(arc);
  const CGraphicPoint first = OutlinePoints(arc).front();
  const CGraphicPoint delta(10, 5);
  arc.OffsetBy(&delta);
  // OffsetBy is the one change of geometry that must keep the outline; its first point is compared
  // to show that it moved along.
  ASSERT_NE(arc.GetOutline(), nullptr);
  EXPECT_EQ(OutlinePoints(arc).front(), CGraphicPoint(first.GetX() + 10, first.GetY() + 5));
  EXPECT_EQ(arc.GetStartPoint(), CGraphicPoint(110, 55));
  EXPECT_EQ(BoxOf(arc), (Box{-40, -45, 110, 105}));

  // Mapping to device units maps the corners and both points alike and drops the outline.
  CCoordinateMapping mapping(5, 1);
  mapping.SetScalePoint(200, 200);
  // The expected values come from the mapping itself, so the test asks only that the arc maps its
  // points and corners in the same way.
  CGraphicPoint start = arc.GetStartPoint(), topLeft = arc.GetTopLeftPoint();
  mapping.LogicalToDevice(start);
  mapping.LogicalToDevice(topLeft);
  Drawn(arc);
  arc.MapCoordinates(mapping);
  EXPECT_EQ(arc.GetOutline(), nullptr);
  EXPECT_EQ(arc.GetStartPoint(), start);
  EXPECT_EQ(arc.GetTopLeftPoint(), topLeft);
  EXPECT_NE(start, CGraphicPoint(110, 55)) << "the mapping is not the identity";
  Drawn(arc);
  arc.SetRect(0, 0, 10, 10);
  EXPECT_EQ(arc.GetOutline(), nullptr);

  // The point and angle setters drop the outline; the point setters keep the angles.
  arc.SetEndPoint(CGraphicPoint(0, 0));
  EXPECT_EQ(arc.GetOutline(), nullptr);
  // The angle still dates from the constructor: neither the rectangle changes, the mapping nor the
  // new end point touched it.
  EXPECT_DOUBLE_EQ(arc.GetEndAngle(), -std::acos(-1.0) / 2);
}

// ---- Bounds ---------------------------------------------------------------------------------------------

TEST(ArcGeometryTest, BoundsCoverThePieceOfTheEllipse) {
  struct Case {
    const char* what;
    CGraphicPoint start, end;
    Box bounds;
  };
  // The starts lie in quadrants 1, 3 and 4, so the box is computed both with and without turning.
  // Equal points stand for the whole ellipse. Three quarters from the top also reach all four
  // sides, because the end lies clockwise from the start.
  const Case cases[] = {
      {"upper right quarter", {400, 100}, {200, 0}, {200, 0, 400, 100}},
      {"lower right quarter", {200, 200}, {400, 100}, {200, 100, 400, 200}},
      {"lower half, left to right", {0, 100}, {400, 100}, {0, 100, 400, 200}},
      {"upper half, right to left", {400, 100}, {0, 100}, {0, 0, 400, 100}},
      {"whole ellipse", {400, 100}, {400, 100}, {0, 0, 400, 200}},
      {"three quarters from the top", {200, 0}, {400, 100}, {0, 0, 400, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CArcObject arc(0, 0, 400, 200, c.start.GetX(), c.start.GetY(), c.end.GetX(), c.end.GetY());
    // These arcs keep the default pen, so the box comes back without any growth.
    EXPECT_EQ(BoundsOf(arc), c.bounds);
  }
  // A pen of its own widens the box by width / 2 + 3.
  CArcObject arc(0, 0, 400, 200, 400, 100, 200, 0);
  CGraphicPen pen;
  pen.SetWidth(4);
  arc.SetPen(&pen);
  // The growth is 4 / 2 + 3 = 5 on each side of the quarter's box (200, 0, 400, 100).
  EXPECT_EQ(BoundsOf(arc), (Box{195, -5, 405, 105}));

  // A closed arc adds the centre; with its angles in charge it is its stored rectangle.
  CArcFillObject pie(0, 0, 100, 100, 100, 50, 50, 0);
  // The arc's own box is (50, 0, 100, 50); the box of one unit around the centre (50, 50) pushes
  // the left side to 49 and the bottom to 51.
  EXPECT_EQ(BoundsOf(pie), (Box{49, 0, 100, 51}));
  // The rectangle is reversed on purpose, to show that the stored sides come back without being
  // put in order.
  CArcFillObject stored(100, 100, 0, 0, 100, 50, 50, 0);
  stored.SetAngleMode(1);
  EXPECT_EQ(BoundsOf(stored), (Box{100, 100, 0, 0}));
}

// ---- Tick scales ----------------------------------------------------------------------------------------

TEST(TickScaleTest, TicksSitWhereTheScaleSays) {
  using S = TickSegment;
  struct Case {
    const char* what;
    double cx, cy;
    int32_t radius, kind, ticks, style, startFlag;
    std::vector<S> expected;  // the ticks checked, by index (empty: expect none)
    std::vector<size_t> indexes;
    size_t count;
  };
  // With five ticks on a half circle the step is 45 degrees, so tick 1 lies at 100 - 35.36 = 64.64
  // and its outer end at 61.11, rounded to 65 and 61. In the row with centre -10.5 the first tick
  // starts at -20.5 and ends at -25.5, which round to -21 and -26, while 4.5 rounds to 5.
  const std::vector<Case> cases = {
      {"half circle, five outwards", 100, 100, 50, 0, 5, 1, 0,
       {S{{50, 100}, {45, 100}}, S{{65, 65}, {61, 61}}, S{{100, 50}, {100, 45}}, S{{150, 100}, {155, 100}}},
       {0, 1, 2, 4}, 5},
      {"half circle, one tick", 100, 100, 50, 0, 1, 1, 0, {S{{50, 100}, {45, 100}}}, {0}, 1},
      {"half circle, inwards", 100, 100, 50, 0, 3, 0, 0, {S{{50, 100}, {55, 100}}, S{{150, 100}, {145, 100}}},
       {0, 2}, 3},
      {"full circle from the top, inwards", 50, 50, 20, 1, 4, 2, 1,
       {S{{50, 30}, {50, 35}}, S{{70, 50}, {65, 50}}, S{{50, 70}, {50, 65}}}, {0, 1, 2}, 4},
      {"full circle from the bottom", 50, 50, 20, 1, 4, 1, 0, {S{{50, 70}, {50, 75}}, S{{30, 50}, {25, 50}}},
       {0, 1}, 4},
      {"half-way centre rounds away from zero", -10.5, 0.5, 10, 0, 2, 1, 0,
       {S{{-21, 1}, {-26, 1}}, S{{-1, 1}, {5, 1}}}, {0, 1}, 2},
      {"unknown kind draws nothing", 100, 100, 50, 2, 5, 1, 0, {}, {}, 0},
      {"no scale: a pie", 100, 100, 50, 0, 5, -1, 0, {}, {}, 0},
      {"a huge count is cut", 100, 100, 50, 1, 2000000000, 1, 0, {}, {}, size_t(kMaxScaleTicks)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rectangle and points play no part in the tick positions; only the values given to SetScale
    // do.
    CArcFillObject scale(0, 0, 200, 200, 0, 0, 0, 0);
    scale.SetScale(c.cx, c.cy, c.radius, c.kind, c.ticks, c.style, c.startFlag);
    const std::vector<TickSegment> ticks = scale.TickSegments();
    // This has to stop the test on a mismatch, because the indexes below are used without a
    // further check.
    ASSERT_EQ(ticks.size(), c.count);
    for (size_t i = 0; i < c.indexes.size(); ++i) {
      const TickSegment& t = ticks[c.indexes[i]];
      EXPECT_EQ(t, c.expected[i]) << "tick " << c.indexes[i] << ": (" << t.from.x << ", " << t.from.y << ")-("
                                  << t.to.x << ", " << t.to.y << ")";
    }
  }
}

TEST(TickScaleTest, TicksLandOnThePicture) {
  CArcFillObject scale(50, 50, 150, 150, 150, 100, 50, 100);
  scale.SetScale(100, 100, 50, 0, 5, 1, 0);
  RecordingCanvas canvas;
  scale.Draw(canvas.target.Dc());
  // The first tick runs from (50, 100) to (45, 100), so the pixels at 50 and 46 are inked while
  // its end at 45 stays blank.
  EXPECT_NE(canvas.target.Pixel(50, 100), kWhite);
  EXPECT_NE(canvas.target.Pixel(46, 100), kWhite);
  EXPECT_EQ(canvas.target.Pixel(45, 100), kWhite) << "a tick leaves out its last point";
  EXPECT_NE(canvas.target.Pixel(100, 50), kWhite);
  EXPECT_EQ(canvas.target.Pixel(100, 45), kWhite);
  EXPECT_NE(canvas.target.Pixel(150, 100), kWhite);
  EXPECT_EQ(canvas.target.Pixel(100, 100), kWhite) << "no pie";
  // Drawing ticks goes past EnsureOutline, so no outline may have been made.
  EXPECT_EQ(scale.GetOutline(), nullptr);
  // Hidden: nothing.
  canvas.target.Clear();
  // The canvas was cleared just before, so any ink found now would come from the hidden scale.
  scale.SetHidden(1);
  scale.Draw(canvas.target.Dc());
  EXPECT_EQ(canvas.target.InkBounds().right, 0);
}

// ---- Records and copies ---------------------------------------------------------------------------------

class ArcStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory list is shared by the whole process, so it is emptied before and after each test
    // to keep registrations from leaking between tests.
    ClearObjectFactories();
    RegisterObjectFactory(&CreateNewerGraphicObject);
  }
  void TearDown() override { ClearObjectFactories(); }

  // Goes through a real file in the temporary panel, so the records take the same path as a
  // project. The caller owns the result, which is null when the read failed. The name is widened
  // character by character and therefore has to be plain ASCII.
  std::unique_ptr<CGraphicItem> ReadOne(const std::string& bytes, const std::string& name) {
    std::ofstream(panel_.root() / (name + ".bin"), std::ios::binary | std::ios::trunc) << bytes;
    CProjectFile file(u"\\" + std::u16string(name.begin(), name.end()) + u".bin", kOpenRead | kOpenExisting, 3,
                      kEncodingAnsi);
    EXPECT_TRUE(file.IsOpen());
    return std::unique_ptr<CGraphicItem>(CGraphicObjectFactory::CreateFromStream(file));
  }

  // The sweep and the scale centre are stored as doubles, so their eight bytes are spliced in
  // between the integer items in the machine's own byte order.
  static std::string Double(double value) {
    char bytes[8];
    std::memcpy(bytes, &value, 8);
    return std::string(bytes, 8);
  }

  qztest::TempPanel panel_;
};

TEST_F(ArcStreamTest, ClosedArcRecordsAndClones) {
  // Version 301 is the lowest that carries an angle mode, and mode -1 opens the scale part, whose
  // first value is the radius 50.
  const Items head = Items{10016}
                         .Add(model_testing::ShapePart(50, 50, 150, 150, 7, model_testing::Pen(0, 1)))
                         .Add(301)
                         .Add({10008, 0, 150, 100, 10008, 0, 50, 100})
                         .Add(-1)
                         .Add(50);
  // The order must match Read: sweep, tick count, centre x and y, then tick style 1, scale kind 0
  // and start flag 0. Style comes before kind here, the reverse of the order in SetScale.
  const std::string bytes = head.Binary() + Double(180) + Items{5}.Binary() + Double(100) + Double(100) +
                            Items{1, 0, 0}.Binary();
  std::unique_ptr<CGraphicItem> item = ReadOne(bytes, "scale");
  auto* scale = dynamic_cast<CArcFillObject*>(item.get());
  ASSERT_NE(scale, nullptr);
  EXPECT_EQ(scale->GetAngleMode(), -1);
  EXPECT_EQ(scale->GetStartAngle(), 0.0);
  // Compared exactly, so the shortened constant of the stored format has to be used; a more
  // precise pi would fail.
  EXPECT_EQ(scale->GetEndAngle(), 180.0 / 180 * 3.1415926535);
  EXPECT_EQ(scale->GetTickCount(), 5);
  // Tick 2 of five is the middle of the half circle, straight above the centre (100, 100).
  EXPECT_EQ(scale->TickSegments()[2], (TickSegment{{100, 50}, {100, 45}}));

  std::unique_ptr<CGraphicItem> item2(scale->Clone());
  auto* copy = dynamic_cast<CArcFillObject*>(item2.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetStartPoint(), scale->GetStartPoint());
  EXPECT_EQ(copy->GetEndPoint(), scale->GetEndPoint());
  EXPECT_EQ(copy->GetEndAngle(), scale->GetEndAngle());
  EXPECT_EQ(copy->GetAngleMode(), -1);
  // Comparing the segments checks centre, radius, kind, count and style in one go, since each of
  // them shapes the result.
  EXPECT_EQ(copy->TickSegments(), scale->TickSegments());
  EXPECT_TRUE(copy->OwnsPen());

  // A count of 0 ends the record and turns the rectangle upside down.
  const Items cut = Items{10016}
                        .Add(model_testing::ShapePart(0, 90, 60, 30, 8))
                        .Add(301)
                        .Add({10008, 0, 60, 60, 10008, 0, 30, 30})
                        .Add(-1)
                        .Add(7);
  // Nothing follows the tick count of 0, so the centre, style, kind and start flag must not be
  // read.
  item = ReadOne(cut.Binary() + Double(90) + Items{0}.Binary(), "noticks");
  ASSERT_NE(item, nullptr);
  // The record holds top 90 and bottom 30, and the exchange brings them into ascending order.
  EXPECT_EQ(BoxOf(*static_cast<CGraphicRect*>(item.get())), (Box{0, 30, 60, 90}));

  // Version 300 reads no angle mode; a point slot holding a colour fails the read.
  const Items old = Items{10016}
                        .Add(model_testing::ShapePart(0, 0, 100, 100, 9))
                        .Add(300)
                        .Add({10008, 0, 100, 50, 10008, 0, 50, 0});
  item = ReadOne(old.Binary(), "v300");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(static_cast<CArcFillObject*>(item.get())->GetAngleMode(), 0);
  // The last failure is kept between reads, so it is cleared to make sure that the checks below
  // see the one from the next record.
  ClearObjectReadFailure();
  // This is a plain arc: after the drawable part come the skipped integer and a pen flag of 0, so
  // the colour stands where the start point is expected.
  const Items wrong = Items{10015}
                          .Add(model_testing::DrawablePart(0, 0, 100, 100, 9))
                          .Add(0)
                          .Add(0)
                          .Add(model_testing::Color(1, 2, 3))
                          .Add({10008, 0, 50, 0});
  EXPECT_EQ(ReadOne(wrong.Binary(), "wrong"), nullptr);
  EXPECT_EQ(LastObjectReadFailure().error, ObjectReadError::kWrongKind);
  // The failure names the arc that was being read, not the colour found in the slot, because
  // ReadPointObject is given the type of the containing object.
  EXPECT_EQ(LastObjectReadFailure().typeId, type_id::kArc);
}

}  // namespace arc_object_test
