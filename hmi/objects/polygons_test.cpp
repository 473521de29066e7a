// Point lists, polygons, polylines and splines: the packed point buffer, the rectangle that follows the
// points, drawing (pixels and recorded calls), reading with its failures, and curve generation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/bezier_object.h"
#include "hmi/objects/draw_recorder_testing.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/model_testing.h"
#include "hmi/objects/object_factory.h"
#include "hmi/objects/point_array.h"
#include "hmi/objects/polygon_object.h"
#include "platform/testing/test_support.h"

namespace hmi {
namespace polygons_test {

using model_testing::Items;
using Points = std::vector<std::pair<int32_t, int32_t>>;

// The points come back by value in list order, so later changes to the list do not touch the
// result.
Points ListPoints(const CPointArray& list) {
  Points out;
  for (int32_t i = 0; i < list.GetCount(); ++i) out.emplace_back(list.GetPointAt(i)->GetX(), list.GetPointAt(i)->GetY());
  return out;
}

// The packed buffer carries no length, so the caller passes the count. A null buffer gives an
// empty result whatever the count is, which lets a shape without points compare equal to an empty
// list.
Points PackedPoints(const platform::Point* buffer, int32_t count) {
  Points out;
  for (int32_t i = 0; buffer != nullptr && i < count; ++i) out.emplace_back(buffer[i].x, buffer[i].y);
  return out;
}

// A curve that has no generated shape yet counts as having no points instead of being
// dereferenced.
Points Generated(const CCurveObject& curve) {
  return curve.GetCurve() != nullptr ? ListPoints(*curve.GetCurve()->GetPoints()) : Points{};
}

std::vector<int32_t> Corners(const CGraphicRect& r) { return {r.GetLeft(), r.GetTop(), r.GetRight(), r.GetBottom()}; }

// For a point shape this differs from Corners: GetBounds puts right and bottom one further, so
// corners 0, 0, 10, 20 become bounds 0, 0, 11, 21.
std::vector<int32_t> BoundsOf(const CGraphicRect& r) {
  CGraphicRect b;
  r.GetBounds(b);
  return Corners(b);
}

// The caller owns the returned list. The small default capacity and growth step match what
// CPolyShapeObject gives its own list.
CPointArray* MakeList(const Points& points, int32_t capacity = 10, int32_t growBy = 10) {
  auto* list = new CPointArray(capacity, growBy);
  for (const auto& [x, y] : points) list->Add(new CGraphicPoint(x, y));
  return list;
}

// SetPoints clones the list, so the local one can go at the end of the function. The zero
// rectangle given to the constructor is replaced by the box of the points. With attributesGiven 0
// the shape has a pen of its own, needed wherever a test changes the pen or looks at pixels; with
// 1 it uses shared defaults.
template <class T>
std::unique_ptr<T> MakeShape(const Points& points, int32_t attributesGiven = 1) {
  auto shape = std::make_unique<T>(0, 0, 0, 0, attributesGiven);
  std::unique_ptr<CPointArray> list(MakeList(points));
  shape->SetPoints(list.get());
  return shape;
}

// ---- The point list ------------------------------------------------------------------------------------

TEST(PointArrayTest, ThePackedBufferFollowsTheList) {
  CPointArray list(10, 10);
  EXPECT_EQ(list.GetPointBuffer(), nullptr);
  EXPECT_EQ(list.GetBufferBytes(), 0);
  list.AppendElement(new CGraphicPoint(1, 2));
  list.InsertAt(0, new CGraphicPoint(-3, 4));
  // Neither adding nor inserting packs; they just mark the buffer stale. The GetPointBuffer call
  // that follows packs on demand and clears the mark.
  EXPECT_EQ(list.IsBufferDirty(), 1);
  EXPECT_EQ(PackedPoints(list.GetPointBuffer(), list.GetCount()), (Points{{-3, 4}, {1, 2}}));
  EXPECT_EQ(list.IsBufferDirty(), 0);
  // Two packed points of two 32-bit coordinates each: 2 * 8 = 16 bytes.
  EXPECT_EQ(list.GetBufferBytes(), 16);

  // A move keeps the buffer valid: points and packed entries move alike.
  const CGraphicPoint delta(10, -10);
  list.OffsetBy(&delta);
  EXPECT_EQ(list.IsBufferDirty(), 0);
  EXPECT_EQ(ListPoints(list), (Points{{7, -6}, {11, -8}}));
  EXPECT_EQ(PackedPoints(list.GetPointBuffer(), 2), (Points{{7, -6}, {11, -8}}));

  // Removing without deleting; the caller keeps the point.
  std::unique_ptr<CGraphicPoint> removed(list.First());
  // Remove marks the buffer stale just as adding does. The unique_ptr took the point before the
  // call and deletes it at the end, so the list must not delete it too.
  list.Remove(removed.get());
  EXPECT_EQ(list.IsBufferDirty(), 1);
  EXPECT_EQ(PackedPoints(list.GetPointBuffer(), list.GetCount()), (Points{{11, -8}}));
  EXPECT_EQ(list.First(), list.Last());

  // An emptied list packs to no buffer.
  list.DeleteAll();
  // Packing is asked for explicitly here, so the null buffer and the size of 0 are the result of
  // packing an empty list, not of a buffer still waiting to be packed.
  list.RebuildPointBuffer();
  EXPECT_EQ(list.GetPointBuffer(), nullptr);
  EXPECT_EQ(list.GetBufferBytes(), 0);
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.Last(), nullptr);
}

TEST(PointArrayTest, CloneCopiesPointsCapacityAndPackedForm) {
  std::unique_ptr<CPointArray> list(MakeList({{1, 1}, {2, 3}, {5, 8}}, 4, 7));
  std::unique_ptr<CPointArray> copy(static_cast<CPointArray*>(list->Clone()));
  EXPECT_EQ(copy->GetCapacity(), 4);
  EXPECT_EQ(copy->GetGrowBy(), 7);
  EXPECT_EQ(ListPoints(*copy), ListPoints(*list));
  // Nobody has called GetPointBuffer on the copy, yet it is already packed: cloning leaves a valid
  // buffer of 3 * 8 = 24 bytes.
  EXPECT_EQ(copy->IsBufferDirty(), 0);
  EXPECT_EQ(copy->GetBufferBytes(), 24);
  // Deep: the copies are the copy's own.
  list->GetPointAt(0)->SetPoint(99, 99);
  EXPECT_EQ(copy->GetPointAt(0)->GetX(), 1);
  EXPECT_NE(copy->GetPointAt(0), list->GetPointAt(0));
}

TEST(PointArrayTest, GrowthStepOfZeroStillTakesPointsUpToTheLimit) {
  CPointArray list(0, 0);
  // Capacity and growth step are both 0, so the very first Add already has to find room. Add
  // answers the index of the new point, which is why it must equal i each time.
  for (int32_t i = 0; i < 25; ++i) ASSERT_EQ(list.Add(new CGraphicPoint(i, i)), i);
  EXPECT_EQ(list.GetCount(), 25);

  // A full list at the limit refuses: nothing changes and the caller keeps the point.
  list.SetCapacity(kMaxArrayCapacity);
  // Filling starts at the current count because the 25 points from above are still in the list.
  for (int32_t i = list.GetCount(); i < kMaxArrayCapacity; ++i) list.Add(new CGraphicPoint(i, 0));
  // The point lives on the stack, so a refusing list must leave it alone: taking or deleting it
  // would be an error. Index 0 is a valid place to insert, so the refusal below comes from the
  // list being full.
  CGraphicPoint extra(1, 1);
  EXPECT_EQ(list.Add(&extra), -1);
  EXPECT_FALSE(list.InsertAt(0, &extra));
  EXPECT_EQ(list.GetCount(), kMaxArrayCapacity);
  EXPECT_EQ(list.IndexOf(&extra), -1);
}

TEST(PointArrayTest, AFullShapeDropsTheNewPointAndKeepsItsRectangle) {
  CPolylineObject line(0, 0, 0, 0, 1);
  // The shape's list is a clone of this one and is full from the start. The points lie at x 0 to
  // 99 and y from 0 up, so (-500, -500) would visibly move the left and top edges if a refused
  // point still reached the rectangle.
  std::unique_ptr<CPointArray> list(new CPointArray(kMaxArrayCapacity, 10));
  for (int32_t i = 0; i < kMaxArrayCapacity; ++i) list->Add(new CGraphicPoint(i % 100, i / 100));
  line.SetPoints(list.get());
  const std::vector<int32_t> before = Corners(line);
  line.AddPoint(new CGraphicPoint(-500, -500));  // deleted by the shape (a leak shows under the sanitizer)
  line.InsertPoint(3, new CGraphicPoint(-500, -500));
  line.AppendPoint(new CGraphicPoint(-500, -500));
  EXPECT_EQ(line.GetPointCount(), kMaxArrayCapacity);
  EXPECT_EQ(Corners(line), before);
}

// ---- Reading ---------------------------------------------------------------------------------------------

Items PointList(const Points& points, int32_t capacity = 10, int32_t growBy = 10) {
  // Layout of a list record: type id, an int32, capacity, growth step, count, then each point as
  // an object with its own type id 10008. The count is taken from `points`, so records with a
  // wrong count have to be written by hand.
  Items out{10003, 0, capacity, growBy, static_cast<int32_t>(points.size())};
  for (const auto& [x, y] : points) out.Add(10008).Add(model_testing::PointPart(x, y));
  return out;
}

// Each test runs twice, with the parameter choosing the text form (false) or the binary form
// (true) of the same record.
class PolygonStreamTest : public ::testing::TestWithParam<bool> {
 protected:
  // The factories, the last read failure and the message box suppression are shared by the whole
  // process. Clearing first keeps an earlier test's factories out, and the previous suppression is
  // kept so that TearDown can put it back.
  void SetUp() override {
    previous_ = SetMessageBoxSuppression([]() -> int32_t { return 1; });
    ClearObjectFactories();
    RegisterObjectFactory(&CreateNewerGraphicObject);
    ClearObjectReadFailure();
  }
  void TearDown() override {
    ClearObjectFactories();
    ClearObjectReadFailure();
    SetMessageBoxSuppression(previous_);
  }
  // Reads one object of `record`; when it reads, the stream must stand at the sentinel behind it.
  std::unique_ptr<CGraphicItem> ReadOne(const Items& record) {
    // The sentinel goes into a copy, so the caller's record stays as it was.
    Items items = record;
    items.Add(424242);
    items.WriteBoth(panel_.root(), "P");
    // WriteBoth has written both forms; the parameter decides which one is opened.
    CProjectFile stream(GetParam() ? u"\\P.bin" : u"\\P.txt");
    std::unique_ptr<CGraphicItem> item(CGraphicObjectFactory::CreateFromStream(stream));
    // The position is checked only when an object was read. A null result goes back to the caller,
    // whose own assertion on the type reports it.
    if (item) {
      int32_t next = 0;
      stream.ReadInt(next);
      EXPECT_EQ(next, 424242) << "the record was not consumed exactly";
    }
    return item;
  }

  qztest::TempPanel panel_;
  MessageBoxSuppression previous_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Forms, PolygonStreamTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Binary" : "Text"; });

TEST_P(PolygonStreamTest, ShapesKeepTheRecordsRectangleAndAPackedList) {
  std::unique_ptr<CGraphicItem> item =
      ReadOne(Items{10018}.Add(model_testing::ShapePart(5, 6, 7, 8, 3)).Add(1).Add(PointList({{10, 10}, {60, 20}, {30, 70}}, 2, 0)).Add(2));
  auto* polygon = dynamic_cast<CPolygonObject*>(item.get());
  ASSERT_NE(polygon, nullptr);
  // The record's rectangle is deliberately not the box of the points, which would be 10, 10, 60,
  // 70. Getting 5, 6, 7, 8 back shows that reading does not recompute it.
  EXPECT_EQ(Corners(*polygon), (std::vector<int32_t>{5, 6, 7, 8}));
  EXPECT_EQ(polygon->GetPoints()->GetGrowBy(), 0);
  // Checked before GetPointBuffer is called, since that call would itself pack a stale list and
  // hide a read that did not.
  EXPECT_EQ(polygon->GetPoints()->IsBufferDirty(), 0);
  EXPECT_EQ(PackedPoints(polygon->GetPointBuffer(), polygon->GetPointCount()), (Points{{10, 10}, {60, 20}, {30, 70}}));
  // A list read with growth step 0 still takes further points.
  polygon->AddPoint(new CGraphicPoint(0, 0));
  // The list was read with capacity 2 and growth step 0 but already held three points, so both
  // reading and adding went past the stated capacity.
  EXPECT_EQ(polygon->GetPointCount(), 4);

  // A polyline has no brush flag: the pen, then the list.
  item = ReadOne(Items{10019}
                     .Add(model_testing::DrawablePart(0, 0, 1, 1, 4))
                     .Add(9)
                     .Add(1)
                     .Add(model_testing::Pen(2, 3))
                     .Add(PointList({{1, 2}})));
  auto* polyline = dynamic_cast<CPolylineObject*>(item.get());
  ASSERT_NE(polyline, nullptr);
  EXPECT_TRUE(polyline->OwnsPen());
  EXPECT_EQ(polyline->GetPen()->GetWidth(), 3);
  EXPECT_TRUE(IsDefaultBrush(polyline->GetBrush()));
  // Pen(2, 3) is style 2 and width 3; the style from the record stays available from the polyline
  // itself.
  EXPECT_EQ(polyline->GetPenStyleAsRead(), 2);
}

TEST_P(PolygonStreamTest, BadPointListsFailTheReadOnce) {
  struct Case {
    const char* name;
    Items record;
    ObjectReadError error;
    int32_t typeId;
  };
  // Everything of a polygon record up to the place where the point list object belongs, so that a
  // case can put something else there.
  const Items polygonHead = Items{10018}.Add(model_testing::ShapePart(0, 0, 1, 1, 1)).Add(1);
  // typeId names the object whose reading found the fault. A bad count or a wrong element is found
  // by the list (10003), a pen in place of the list by the polygon around it (10018), and a record
  // that stops before its segment count by the spline (10031).
  const Case cases[] = {
      {"negative count", Items{10003, 0, 10, 10, -1}, ObjectReadError::kOutOfRange, 10003},
      {"count above the array limit", Items{10003, 0, 10, 10, kMaxArrayCapacity + 1}, ObjectReadError::kOutOfRange,
       10003},
      {"count beyond the file", Items{10003, 0, 10, 10, 50}.Add(10008).Add(model_testing::PointPart(1, 1)),
       ObjectReadError::kCountTooLarge, 10003},
      {"a rectangle among the points",
       Items{10003, 0, 10, 10, 2}.Add(10008).Add(model_testing::PointPart(1, 1)).Add(10023).Add(
           model_testing::RectPart(1, 2, 3, 4)),
       ObjectReadError::kWrongKind, 10003},
      {"a pen where the list belongs", Items(polygonHead).Add(model_testing::Pen(1, 1)).Add(0),
       ObjectReadError::kWrongKind, 10018},
      {"a spline cut in its segments", Items{10031}.Add(model_testing::DrawablePart(0, 0, 1, 1, 1)).Add(0).Add(0).Add(PointList({})).Add(0),
       ObjectReadError::kEndsEarly, 10031},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearObjectReadFailure();
    // The message counter keeps running across cases, so the number before the read is noted and
    // exactly one more is expected after it. An enclosing object must not report the same failure
    // again.
    const uint64_t before = ObjectReadFailureMessages();
    Items record = c.record;
    std::unique_ptr<CGraphicItem> item;
    {
      // The sentinel would be read as the missing items of the cut record: write the record alone.
      record.WriteBoth(panel_.root(), "F");
      CProjectFile stream(GetParam() ? u"\\F.bin" : u"\\F.txt");
      item.reset(CGraphicObjectFactory::CreateFromStream(stream));
      EXPECT_TRUE(ObjectStreamFailed(stream));
    }
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(LastObjectReadFailure().error, c.error);
    EXPECT_EQ(LastObjectReadFailure().typeId, c.typeId);
    EXPECT_EQ(ObjectReadFailureMessages(), before + 1);
  }
}

TEST_P(PolygonStreamTest, SplineRecordsGenerateWithTheirSegments) {
  // Order of a spline record: the drawable part, two int32 of which the second is the pen flag (0,
  // so no pen object follows), the control points, an int32, the segment count and a last int32.
  // The rectangle 100 to 200 lies away from the curve's box, so a rectangle kept from the record
  // would show.
  const auto spline = [](int32_t segments, const Points& controls) {
    return Items{10031}
        .Add(model_testing::DrawablePart(100, 100, 200, 200, 1))
        .Add(0)
        .Add(0)
        .Add(PointList(controls))
        .Add(0)
        .Add(segments)
        .Add(0);
  };
  const Points controls = {{0, 0}, {0, 100}, {100, 100}, {100, 0}};
  // segments 0 counts as 1: the span's two end points.
  std::unique_ptr<CGraphicItem> item = ReadOne(spline(0, controls));
  auto* curve = dynamic_cast<CSplineObject*>(item.get());
  ASSERT_NE(curve, nullptr);
  EXPECT_EQ(curve->GetSegments(), 1);
  EXPECT_EQ(Generated(*curve), (Points{{0, 0}, {100, 0}}));
  // The rectangle is the box of the generated points, not the record's.
  EXPECT_EQ(Corners(*curve), (std::vector<int32_t>{0, 0, 100, 0}));
  ASSERT_NE(curve->GetLastControlPoints(), nullptr);
  EXPECT_EQ(ListPoints(*curve->GetLastControlPoints()), controls);

  item = ReadOne(spline(30, controls));
  curve = dynamic_cast<CSplineObject*>(item.get());
  ASSERT_NE(curve, nullptr);
  // Four control points are one span, and 30 segments give 32 points rather than 31; SplineTest
  // shows the extra step.
  EXPECT_EQ(curve->GetPointCount(), 32);
}

// ---- The rectangle of a point shape ---------------------------------------------------------------------

TEST(PolyShapeTest, AddingPointsGrowsTheBoundsByTheirPlusOne) {
  // The rectangle grows from its own bounds, not from the points, so each further point adds one
  // to right and bottom before the union. After (10, 10) the bounds are 10, 10, 11, 11; united
  // with (20, 5) they give 10, 5, 20, 11. The next round starts from 10, 5, 21, 12. In the end
  // right is 22 although the largest x is 20, so the result depends on the order and number of
  // calls.
  CPolygonObject polygon(0, 0, 0, 0, 1);
  polygon.AddPoint(new CGraphicPoint(10, 10));
  EXPECT_EQ(Corners(polygon), (std::vector<int32_t>{10, 10, 10, 10}));
  // From the second point on, the rectangle is the bounds (right and bottom + 1) united with the point.
  polygon.AddPoint(new CGraphicPoint(20, 5));
  EXPECT_EQ(Corners(polygon), (std::vector<int32_t>{10, 5, 20, 11}));
  polygon.AddPoint(new CGraphicPoint(0, 30));
  EXPECT_EQ(Corners(polygon), (std::vector<int32_t>{0, 5, 21, 30}));
  EXPECT_EQ(BoundsOf(polygon), (std::vector<int32_t>{0, 5, 22, 31}));
  polygon.InsertPoint(1, new CGraphicPoint(4, 4));
  EXPECT_EQ(Corners(polygon), (std::vector<int32_t>{0, 4, 22, 31}));
  EXPECT_EQ(PackedPoints(polygon.GetPointBuffer(), polygon.GetPointCount()),
            (Points{{10, 10}, {4, 4}, {20, 5}, {0, 30}}));
  // AppendPoint neither grows the rectangle nor packs.
  polygon.AppendPoint(new CGraphicPoint(500, 500));
  EXPECT_EQ(Corners(polygon), (std::vector<int32_t>{0, 4, 22, 31}));
  EXPECT_EQ(polygon.GetPoints()->IsBufferDirty(), 1);
}

TEST(PolyShapeTest, ReplacingAPointRecomputesTheBoundsWithThePen) {
  // A pen of its own is needed here, because its width is about to change and the shared default
  // pen must stay as it is.
  auto polygon = MakeShape<CPolygonObject>({{10, 10}, {30, 40}, {20, 0}}, 0);
  polygon->GetPen()->SetWidth(4);
  // Unlike AddPoint, this recomputes the rectangle from the points. Their box is 10, 10, 50, 40,
  // and half the pen width of 4 moves each side out by 2, giving 8, 8, 52, 42.
  polygon->SetPointAt(2, new CGraphicPoint(50, 20));
  EXPECT_EQ(Corners(*polygon), (std::vector<int32_t>{8, 8, 52, 42}));

  // An equal point changes nothing (and is deleted).
  polygon->RebuildPointBuffer();
  // The buffer was packed just before, so a clean buffer afterwards shows that the list was not
  // touched.
  polygon->SetPointAt(0, new CGraphicPoint(10, 10));
  EXPECT_EQ(Corners(*polygon), (std::vector<int32_t>{8, 8, 52, 42}));
  EXPECT_EQ(polygon->GetPoints()->IsBufferDirty(), 0);
  // No point at the index: nothing to replace.
  polygon->SetPointAt(7, new CGraphicPoint(1, 1));
  polygon->SetPointAt(-1, new CGraphicPoint(1, 1));
  EXPECT_EQ(polygon->GetPointCount(), 3);

  // Without (50, 20) the box shrinks to 10, 10, 30, 40, again grown by 2. Deleting recomputes from
  // what is left, so the rectangle can get smaller, which growing by ExtendBounds cannot do.
  polygon->DeletePointAt(2);
  EXPECT_EQ(Corners(*polygon), (std::vector<int32_t>{8, 8, 32, 42}));
  EXPECT_EQ(PackedPoints(polygon->GetPointBuffer(), polygon->GetPointCount()), (Points{{10, 10}, {30, 40}}));
}

TEST(PolyShapeTest, DeletingAllPointsCollapsesTheRectangleToItsTopLeft) {
  auto polyline = MakeShape<CPolylineObject>({{10, 20}, {30, 5}, {-4, 9}});
  EXPECT_EQ(Corners(*polyline), (std::vector<int32_t>{-4, 5, 30, 20}));
  polyline->DeleteAllPoints();
  // With no points there is no box to compute, so the shape keeps its place as a single corner
  // instead of jumping to 0, 0.
  EXPECT_EQ(Corners(*polyline), (std::vector<int32_t>{-4, 5, -4, 5}));
  EXPECT_EQ(polyline->GetPointCount(), 0);
  EXPECT_EQ(polyline->GetPointBuffer(), nullptr);
  // SetPoints with no list: an empty list, the rectangle stays.
  polyline->SetPoints(nullptr);
  // The shape still has a list after a null argument, with the default capacity of 10, so
  // GetPoints can be used without a null check.
  EXPECT_EQ(polyline->GetPoints()->GetCapacity(), 10);
  EXPECT_EQ(Corners(*polyline), (std::vector<int32_t>{-4, 5, -4, 5}));
}

TEST(PolyShapeTest, TheRectangleFollowsThePointsNotTheSetters) {
  // The shared default pen adds no margin, so the rectangle is exactly the box of the points and a
  // setter that took effect would show at once.
  auto polygon = MakeShape<CPolygonObject>({{0, 0}, {10, 20}});
  polygon->SetLeft(-50);
  polygon->SetTop(-50);
  polygon->SetRight(50);
  polygon->SetBottom(50);
  polygon->SetTopLeft(CGraphicPoint(-9, -9));
  polygon->SetBottomRight(CGraphicPoint(99, 99));
  const CGraphicPoint far(1000, 1000);
  polygon->StretchAboutCenter(&far);
  EXPECT_EQ(Corners(*polygon), (std::vector<int32_t>{0, 0, 10, 20}));
  EXPECT_EQ(BoundsOf(*polygon), (std::vector<int32_t>{0, 0, 11, 21}));

  // A move takes the rectangle, the points and the packed buffer along.
  const CGraphicPoint delta(5, -5);
  polygon->OffsetBy(&delta);
  EXPECT_EQ(Corners(*polygon), (std::vector<int32_t>{5, -5, 15, 15}));
  EXPECT_EQ(PackedPoints(polygon->GetPointBuffer(), 2), (Points{{5, -5}, {15, 15}}));
  // The buffer was moved in place, not marked stale and packed again.
  EXPECT_EQ(polygon->GetPoints()->IsBufferDirty(), 0);
}

TEST(PolyShapeTest, MappingConvertsTheCornersAndEveryPoint) {
  CCoordinateMapping mapping(0, 1);
  CGraphicRect logical(0, 0, 100, 100);
  CGraphicRect device(0, 0, 200, 50);
  mapping.SetExtentRect(&logical);
  mapping.SetWindowRect(&logical);
  mapping.SetOutputRect(&device);
  // Expected values go through the same mapping object, so the test depends on which points are
  // converted and not on how the mapping rounds.
  const auto mapped = [&](int32_t x, int32_t y) {
    CGraphicPoint p(x, y);
    mapping.LogicalToDevice(p);
    return std::make_pair(p.GetX(), p.GetY());
  };
  auto polyline = MakeShape<CPolylineObject>({{10, 10}, {40, 80}, {90, 30}});
  polyline->MapCoordinates(mapping);
  const Points expected = {mapped(10, 10), mapped(40, 80), mapped(90, 30)};
  EXPECT_EQ(ListPoints(*polyline->GetPoints()), expected);
  EXPECT_EQ(PackedPoints(polyline->GetPointBuffer(), 3), expected);
  EXPECT_EQ(polyline->GetLeft(), mapped(10, 10).first);
  // The bottom edge comes from y = 80, the largest of the points, and the left edge above from x =
  // 10. The corners are mapped like points of their own.
  EXPECT_EQ(polyline->GetBottom(), mapped(90, 80).second);
}

TEST(PolyShapeTest, CopiesAreDeepAndKeepTheirClassesAttributes) {
  CPolyShapeObject base(0, 0, 1, 1, 0);
  EXPECT_EQ(base.Clone(), nullptr);

  auto polygon = MakeShape<CPolygonObject>({{1, 2}, {3, 4}, {5, 0}}, 0);
  polygon->SetObjectId(12);
  // Clone answers the base type and hands over ownership; the cast is valid because a polygon
  // clones to a polygon.
  std::unique_ptr<CPolygonObject> copy(static_cast<CPolygonObject*>(polygon->Clone()));
  EXPECT_EQ(copy->GetObjectId(), 12);
  EXPECT_EQ(ListPoints(*copy->GetPoints()), ListPoints(*polygon->GetPoints()));
  EXPECT_EQ(Corners(*copy), Corners(*polygon));
  EXPECT_TRUE(copy->OwnsPen());
  EXPECT_TRUE(copy->OwnsBrush());
  // Changing the source after the copy shows that the points are not shared: the first point of
  // the copy stays at x = 1.
  polygon->SetPointAt(0, new CGraphicPoint(100, 100));
  EXPECT_EQ(copy->GetFirstPoint()->GetX(), 1);

  // A polyline owns only a pen: no brush is ever taken.
  CPolylineObject line(0, 0, 0, 0, 0);
  EXPECT_TRUE(line.OwnsPen());
  EXPECT_FALSE(line.OwnsBrush());
  CGraphicBrush brush;
  line.SetBrush(&brush);
  EXPECT_TRUE(IsDefaultBrush(line.GetBrush()));
  std::unique_ptr<CPolylineObject> lineCopy(static_cast<CPolylineObject*>(line.Clone()));
  EXPECT_TRUE(lineCopy->OwnsPen());
  EXPECT_TRUE(IsDefaultBrush(lineCopy->GetBrush()));
}

// ---- Drawing ---------------------------------------------------------------------------------------------

constexpr platform::ColorRef kWhite = platform::rgb(255, 255, 255);
constexpr platform::ColorRef kBlack = platform::rgb(0, 0, 0);

TEST(PolygonDrawTest, APolylineDrawsItsPointsInOrderWithoutTheLastPixel) {
  testing::RecordingTarget target(100, 100);
  auto polyline = MakeShape<CPolylineObject>({{10, 20}, {40, 20}, {40, 50}}, 0);
  polyline->Draw(target.Dc());
  EXPECT_EQ(target.Pixel(10, 20), kBlack);
  EXPECT_EQ(target.Pixel(39, 20), kBlack);
  EXPECT_EQ(target.Pixel(40, 35), kBlack);
  EXPECT_EQ(target.Pixel(40, 50), kWhite);  // the last point is left out
  // Right and bottom of the ink bounds are exclusive. The vertical part is at x = 40, so right is
  // 41; its last drawn pixel is y = 49, so bottom is 50.
  EXPECT_EQ(target.InkBounds(), (platform::Rect{10, 20, 41, 50}));
}

TEST(PolygonDrawTest, ARotatedPolylineTurnsAboutItsRectanglesCentre) {
  testing::RecordingTarget target(100, 100);
  auto polyline = MakeShape<CPolylineObject>({{10, 20}, {30, 20}}, 0);
  // Centre (20, 20); a quarter turn clockwise makes the horizontal line a vertical one, exactly.
  polyline->SetRotation(90, 0, 0);
  polyline->Draw(target.Dc());
  // (10, 20) turns to (20, 10) and (30, 20) to (20, 30). The last point is again left out, so the
  // ink runs from y = 10 to 29 in the single column x = 20.
  EXPECT_EQ(target.InkBounds(), (platform::Rect{20, 10, 21, 30}));
  // The stored points are not changed by drawing.
  EXPECT_EQ(ListPoints(*polyline->GetPoints()), (Points{{10, 20}, {30, 20}}));
}

TEST(PolygonDrawTest, APolygonIsFilledAndOutlined) {
  testing::RecordingTarget target(100, 100);
  auto polygon = MakeShape<CPolygonObject>({{10, 10}, {60, 10}, {60, 40}, {10, 40}}, 0);
  const CGraphicColor red(255, 0, 0);
  polygon->GetBrush()->SetForeColor(&red);
  polygon->GetBrush()->SetStyle(0);
  polygon->Draw(target.Dc());
  // A point well inside the outline takes the brush colour, while the corner below takes the
  // pen's, so the outline is not covered by the fill.
  EXPECT_EQ(target.Pixel(35, 25), platform::rgb(255, 0, 0));
  EXPECT_EQ(target.Pixel(10, 10), kBlack);
  EXPECT_EQ(target.Pixel(5, 5), kWhite);
  EXPECT_EQ(target.Pixel(70, 25), kWhite);
}

TEST(PolygonDrawTest, HiddenAndEmptyShapesDrawNothing) {
  testing::RecordingTarget target(100, 100);
  // The hidden polygon has enough points to leave ink, so only the hidden flag can keep the target
  // blank. The shapes after it are visible and have a real rectangle but no points: drawing goes
  // by the points, not by the rectangle.
  auto hidden = MakeShape<CPolygonObject>({{10, 10}, {60, 10}, {60, 40}}, 0);
  hidden->SetHidden(1);
  hidden->Draw(target.Dc());
  CPolygonObject empty(10, 10, 50, 50, 0);
  empty.Draw(target.Dc());
  CPolylineObject emptyLine(10, 10, 50, 50, 0);
  emptyLine.Draw(target.Dc());
  CPolyShapeObject base(10, 10, 50, 50, 0);
  base.Draw(target.Dc());
  EXPECT_EQ(target.InkBounds(), (platform::Rect{}));
}

TEST(PolygonDrawTest, PaintDrawsOnTheSetsDeviceContext) {
  testing::RecordingCanvas canvas(100, 100);
  auto polyline = MakeShape<CPolylineObject>({{5, 5}, {25, 5}}, 0);
  polyline->Render(&canvas.set, nullptr);
  // The line covers x = 5 to 24 in the row y = 5; (25, 5) is the last point and is left out.
  EXPECT_EQ(canvas.target.InkBounds(), (platform::Rect{5, 5, 25, 6}));
  polyline->Paint(nullptr);  // nothing, no fault

  // An idle set has no device context: nothing is drawn.
  canvas.target.Clear();
  canvas.set.End();
  polyline->Paint(&canvas.set);
  EXPECT_EQ(canvas.target.InkBounds(), (platform::Rect{}));
}

// ---- Splines ---------------------------------------------------------------------------------------------

std::unique_ptr<CSplineObject> MakeSpline(const Points& controls, int32_t segments = 30) {
  auto spline = std::make_unique<CSplineObject>(0, 0, 0, 0, 0);
  // Set before the points arrive, so that SetPoints generates the curve with the wanted number of
  // segments. The spline has a pen of its own, as the drawing tests need.
  spline->SetSegments(segments);
  std::unique_ptr<CPointArray> list(MakeList(controls));
  spline->SetPoints(list.get());
  return spline;
}

// x rises by 30 and y repeats 0, 40, 80, so Controls(4) is (0, 0), (30, 40), (60, 80), (90, 0).
// Controls(n) is also the start of every longer list, which lets a shortened spline be compared
// with a fresh one.
Points Controls(int32_t n) {
  Points out;
  for (int32_t i = 0; i < n; ++i) out.emplace_back(i * 30, (i % 3) * 40);
  return out;
}

TEST(SplineTest, PointCountsFollowSpansAndSegments) {
  struct Case {
    int32_t controls;
    int32_t segments;
    int32_t points;
  };
  // A span takes four control points and shares its last with the next: 4 make one span, 7 two, 10
  // three, and the fifth of 5 is left unused. A span runs over 10000 units in whole steps of 10000
  // / segments until the end is reached or passed. 10 segments step by 1000 and give 11 points; 3
  // step by 3333, stand at 9999 after three steps and need a fifth point.
  const Case cases[] = {{4, 30, 32}, {7, 30, 64}, {3, 30, 0}, {2, 30, 0}, {0, 30, 0}, {5, 30, 32},
                        {10, 30, 96}, {4, 10, 11}, {7, 10, 22}, {4, 1, 2}, {4, 3, 5}, {4, 10000, 10001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.controls) + " control points, " + std::to_string(c.segments) + " segments");
    auto spline = MakeSpline(Controls(c.controls), c.segments);
    EXPECT_EQ(spline->GetPointCount(), c.points);
  }
}

TEST(SplineTest, SpansStartAndEndAtTheirControlPoints) {
  const Points controls = {{0, 0}, {30, 90}, {60, -40}, {90, 0}, {120, 50}, {150, 150}, {180, 0}};
  auto spline = MakeSpline(controls, 10);
  // Ten segments give 11 points a span, at indices 0 to 10 and 11 to 21. The shared control point
  // ends the first span and starts the second, so it appears twice.
  const Points points = Generated(*spline);
  ASSERT_EQ(points.size(), 22u);
  EXPECT_EQ(points[0], controls[0]);
  EXPECT_EQ(points[10], controls[3]);
  EXPECT_EQ(points[11], controls[3]);
  EXPECT_EQ(points[21], controls[6]);
  // t = 0.5 of the first span: (P0 + 3 P1 + 3 P2 + P3) / 8.
  EXPECT_EQ(points[5], (std::pair<int32_t, int32_t>{45, 18}));
  // The rectangle is the box of the generated points.
  EXPECT_EQ(Corners(*spline), (std::vector<int32_t>{0, -7, 180, 79}));
}

TEST(SplineTest, ThirtySegmentsEndSlightlyPastTheSpan) {
  // The step is 10000 / 30 = 333 in whole numbers. Thirty steps reach 9990, still short of the
  // end, so one more point is generated at 10323. There 1 - t is negative, which carries the curve
  // past its end point to y = -9.
  auto spline = MakeSpline({{0, 0}, {0, 100}, {100, 100}, {100, 0}});
  const Points points = Generated(*spline);
  ASSERT_EQ(points.size(), 32u);
  EXPECT_EQ(points.front(), (std::pair<int32_t, int32_t>{0, 0}));
  EXPECT_EQ(points[30], (std::pair<int32_t, int32_t>{100, 0}));  // t = 9990
  EXPECT_EQ(points[31], (std::pair<int32_t, int32_t>{99, -9}));  // t = 10323
}

TEST(SplineTest, AShorterGenerationDropsThePointsOfTheLongerOne) {
  auto spline = MakeSpline(Controls(7), 30);
  ASSERT_EQ(spline->GetPointCount(), 64);
  // Generating must replace the 64 old points, not overwrite the first 22 and leave the rest
  // behind. The comparison with a freshly made spline covers both the points and the rectangle.
  spline->SetSegments(10);
  EXPECT_EQ(spline->GetPointCount(), 22);
  EXPECT_EQ(Generated(*spline), Generated(*MakeSpline(Controls(7), 10)));
  EXPECT_EQ(Corners(*spline), Corners(*MakeSpline(Controls(7), 10)));
  // Deleting control points leaves one span.
  spline->DeletePointAt(6);
  spline->DeletePointAt(5);
  spline->DeletePointAt(4);
  EXPECT_EQ(spline->GetPointCount(), 11);
  EXPECT_EQ(Generated(*spline), Generated(*MakeSpline(Controls(4), 10)));
  // Fewer than four: nothing left to draw.
  spline->DeletePointAt(3);
  // Three control points make no span. The generated points have to be cleared as well, or Draw
  // would still show the last curve.
  EXPECT_EQ(spline->GetPointCount(), 0);
  EXPECT_EQ(spline->GetPointBuffer(), nullptr);
  testing::RecordingTarget target(100, 100);
  spline->Draw(target.Dc());
  EXPECT_EQ(target.InkBounds(), (platform::Rect{}));
}

TEST(SplineTest, SetSegmentsWithTheSameValueDoesNotGenerate) {
  auto spline = MakeSpline(Controls(4), 30);
  // The value is raised to 1 before it is stored. It differs from 30, so the curve is generated
  // again: a step of 10000 gives just the two end points.
  spline->SetSegments(0);
  EXPECT_EQ(spline->GetSegments(), 1);
  EXPECT_EQ(spline->GetPointCount(), 2);
  spline->SetSegments(30);
  // A mark in the generated points survives a call that must not generate.
  spline->GetCurve()->GetPoints()->GetPointAt(0)->SetPoint(-77, -77);
  spline->SetSegments(30);
  EXPECT_EQ(Generated(*spline)[0], (std::pair<int32_t, int32_t>{-77, -77}));
}

TEST(SplineTest, MovingShiftsTheGeneratedPointsWithoutGenerating) {
  auto spline = MakeSpline(Controls(4), 30);
  spline->GetCurve()->GetPoints()->GetPointAt(0)->SetPoint(-77, -77);
  // Packs the marked list through the generated shape. Calling it on the spline instead would
  // generate the curve again and wipe out the mark.
  spline->GetCurve()->RebuildPointBuffer();
  const Points before = Generated(*spline);
  const std::vector<int32_t> corners = Corners(*spline);
  const CGraphicPoint delta(10, 20);
  spline->OffsetBy(&delta);
  const Points after = Generated(*spline);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].first, before[i].first + 10);
    EXPECT_EQ(after[i].second, before[i].second + 20);
  }
  // The mark moved with the rest, from (-77, -77) to (-67, -57). A newly generated curve would
  // start at the first control point, (10, 20).
  EXPECT_EQ(PackedPoints(spline->GetPointBuffer(), 1), (Points{{-67, -57}}));
  EXPECT_EQ(Corners(*spline), (std::vector<int32_t>{corners[0] + 10, corners[1] + 20, corners[2] + 10, corners[3] + 20}));
  EXPECT_EQ(ListPoints(*spline->GetLastControlPoints()), ListPoints(*spline->GetPoints()));
}

TEST(SplineTest, LargeCoordinatesAndSegmentCountsStaySound) {
  // Products of coordinates and weights need 64 bits; the span ends are exact.
  auto spline = MakeSpline({{2000000000, -2000000000}, {-2000000000, 2000000000}, {5, 5}, {-2000000000, 2000000000}}, 1);
  EXPECT_EQ(Generated(*spline), (Points{{2000000000, -2000000000}, {-2000000000, 2000000000}}));

  // More segments than the scale has units: the finest step, and the generated list stops at its limit.
  auto fine = MakeSpline(Controls(7), 1000000);
  EXPECT_EQ(fine->GetPointCount(), kMaxArrayCapacity);
}

TEST(SplineTest, PaintAndRenderDrawTheGeneratedPolyline) {
  testing::RecordingCanvas canvas(300, 200);
  auto spline = MakeSpline({{10, 10}, {10, 110}, {110, 110}, {110, 10}}, 10);
  spline->Render(&canvas.set, nullptr);
  const std::vector<testing::DrawCall> calls = canvas.set.CallsOf("polyline");
  ASSERT_EQ(calls.size(), 1u);
  // Eleven points with x and y each make 22 numbers, sent in one call. The first and last pair are
  // the ends of the span.
  ASSERT_EQ(calls[0].args.size(), 22u);
  EXPECT_EQ((std::vector<int32_t>(calls[0].args.begin(), calls[0].args.begin() + 2)), (std::vector<int32_t>{10, 10}));
  EXPECT_EQ((std::vector<int32_t>(calls[0].args.end() - 2, calls[0].args.end())), (std::vector<int32_t>{110, 10}));
  EXPECT_NE(canvas.target.InkBounds(), (platform::Rect{}));

  // Draw goes the polyline way over the generated points.
  canvas.target.Clear();
  spline->Draw(canvas.target.Dc());
  EXPECT_EQ(canvas.target.Pixel(10, 10), kBlack);
  EXPECT_EQ(canvas.target.InkBounds().top, 10);
}

TEST(SplineTest, CloneCopiesTheCurveAndItsState) {
  auto spline = MakeSpline(Controls(7), 10);
  spline->SetObjectId(5);
  std::unique_ptr<CSplineObject> copy(static_cast<CSplineObject*>(spline->Clone()));
  EXPECT_EQ(copy->GetSegments(), 10);
  EXPECT_EQ(copy->GetObjectId(), 5);
  EXPECT_EQ(Generated(*copy), Generated(*spline));
  EXPECT_EQ(Corners(*copy), Corners(*spline));
  EXPECT_TRUE(copy->OwnsPen());
  ASSERT_NE(copy->GetLastControlPoints(), nullptr);
  EXPECT_NE(copy->GetCurve(), spline->GetCurve());
  // The copy generates on its own.
  copy->SetSegments(1);
  // Two spans at 10 segments keep the original at 2 * 11 = 22 points, while the copy has 2 * 2 =
  // 4. A shared curve would have changed both.
  EXPECT_EQ(spline->GetPointCount(), 22);
  EXPECT_EQ(copy->GetPointCount(), 4);

  CCurveObject base(0, 0, 0, 0, 1);
  EXPECT_EQ(base.Clone(), nullptr);
}

}  // namespace polygons_test
}  // namespace hmi
