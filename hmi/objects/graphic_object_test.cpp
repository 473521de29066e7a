// The root, the point, the rectangle, the drawable and the shape: geometry, rotation, hit tests, copies and
// the shared default attributes.
#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/group_object.h"
#include "hmi/objects/model_testing.h"

namespace graphic_object_test {

using namespace hmi;
using hmi::model_testing::RecordingAttributeSet;

using model_testing::Box;
using model_testing::BoxOf;
using model_testing::BoundsOf;

// Table-driven check that GetBounds orders the corners first and then applies the rotation. The
// turned cases expect one extra unit on every side: 0,0,10,20 turned by 90 about its centre (5,10)
// spans exactly -5,5,15,15, and the table asks for -6,4,16,16. Whole turns are expected to come
// back without that margin.
TEST(GraphicRectTest, BoundsFollowCornersAndRotation) {
  struct Case {
    const char* what;
    Box rect;
    int32_t angle, pivotX, pivotY;
    Box bounds;
  };
  // The pivot columns are offsets from the rectangle's centre, not positions. With offset 10,0 the
  // centre (5,10) gives pivot (15,10), so half a turn carries x 0..10 to 20..30, and the margin
  // makes that 19..31. At 45 degrees the half diagonal of the 10 by 10 square is about 7.07, so
  // -2.07..12.07 rounds to -2..12 and widens to -3..13.
  const Case cases[] = {
      {"ordered", {0, 0, 10, 20}, 0, 0, 0, {0, 0, 10, 20}},
      {"stored reversed", {10, 20, 0, 0}, 0, 0, 0, {0, 0, 10, 20}},
      {"360 is unrotated", {0, 0, 10, 20}, 360, 0, 0, {0, 0, 10, 20}},
      {"-360 is unrotated", {0, 0, 10, 20}, -360, 0, 0, {0, 0, 10, 20}},
      {"720 is unrotated", {0, 0, 10, 20}, 720, 0, 0, {0, 0, 10, 20}},
      {"90 about the centre", {0, 0, 10, 20}, 90, 0, 0, {-6, 4, 16, 16}},
      {"450 as 90", {0, 0, 10, 20}, 450, 0, 0, {-6, 4, 16, 16}},
      {"180 about a pivot 10 right", {0, 0, 10, 20}, 180, 10, 0, {19, -1, 31, 21}},
      {"180 about the centre", {0, 0, 10, 20}, 180, 0, 0, {-1, -1, 11, 21}},
      {"270", {0, 0, 10, 20}, 270, 0, 0, {-6, 4, 16, 16}},
      {"45 degrees", {0, 0, 10, 10}, 45, 0, 0, {-3, -3, 13, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CGraphicRect r(c.rect.left, c.rect.top, c.rect.right, c.rect.bottom);
    r.SetRotation(c.angle, c.pivotX, c.pivotY);
    EXPECT_EQ(BoundsOf(r), c.bounds);
    EXPECT_EQ(BoxOf(r), c.rect) << "the stored corners stay as they were";
  }
}

// The matrix cache is process-wide, so the test compares rebuild counts with a snapshot instead of
// expecting fixed totals that other tests would disturb.
TEST(GraphicRectTest, RotationCacheFollowsTheAngle) {
  CGraphicRect a(0, 0, 10, 20), b(0, 0, 10, 20);
  a.SetRotation(90, 0, 0);
  b.SetRotation(30, 0, 0);
  const Box aAlone = BoundsOf(a);
  // The 30 degree rectangle has to be measured last: the snapshot is then taken while the cache
  // holds 30, and the repeated calls below need no rebuild. Measured the other way round, the
  // first repeat would rebuild and the count would differ.
  const Box bAlone = BoundsOf(b);
  const uint64_t rebuilds = RotationCacheRebuilds();
  // One angle asked again and again builds its matrix once.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(BoundsOf(b), bAlone);
  EXPECT_EQ(RotationCacheRebuilds(), rebuilds);
  EXPECT_EQ(RotationCacheAngle(), 30);
  // Alternating angles give each its own result.
  EXPECT_EQ(BoundsOf(a), aAlone);
  EXPECT_EQ(BoundsOf(b), bAlone);
  EXPECT_EQ(BoundsOf(a), aAlone);
  // An unrotated rectangle does not touch the cache.
  const uint64_t before = RotationCacheRebuilds();
  CGraphicRect plain(1, 2, 3, 4);
  // Zero rotation returns the plain corners with no margin, which also shows that the matrix path
  // was skipped.
  EXPECT_EQ(BoundsOf(plain), (Box{1, 2, 3, 4}));
  EXPECT_EQ(RotationCacheRebuilds(), before);
}

// A plain rectangle counts all four edges as inside, after putting reversed corners in order. The
// drawable's hit test further down is stricter on the right and bottom edges.
TEST(GraphicRectTest, HitTestIncludesEdgesOfTheNormalisedRectangle) {
  struct Case {
    Box rect;
    int32_t x, y, hit;
  };
  const Case cases[] = {
      {{0, 0, 10, 20}, 10, 20, 1}, {{0, 0, 10, 20}, 0, 0, 1},   {{0, 0, 10, 20}, 11, 5, 0},
      {{0, 0, 10, 20}, 5, 21, 0},  {{10, 20, 0, 0}, 10, 20, 1}, {{10, 20, 0, 0}, 5, 10, 1},
      {{10, 20, 0, 0}, -1, 10, 0},
  };
  for (const Case& c : cases) {
    CGraphicRect r(c.rect.left, c.rect.top, c.rect.right, c.rect.bottom);
    EXPECT_EQ(r.HitTest(CGraphicPoint(c.x, c.y)), c.hit) << c.x << "," << c.y;
  }
  EXPECT_EQ(CGraphicRect::OutCode(CGraphicRect(0, 0, 10, 10), nullptr), 0);
  const CGraphicPoint farAway(-5, 50);
  // The code combines one bit per violated side: x -5 lies left of 0 and y 50 lies below 10, since
  // y grows downwards. A null point gives 0, the same answer as a point inside.
  EXPECT_EQ(CGraphicRect::OutCode(CGraphicRect(0, 0, 10, 10), &farAway), kOutLeft | kOutBelow);
}

// One rectangle is carried through the whole test, so each expectation starts from the result of
// the step before it and the order of the calls matters.
TEST(GraphicRectTest, SizesNormaliseAndMoves) {
  CGraphicRect r(10, 20, 0, 0);
  EXPECT_EQ(r.GetWidth(), 10);
  EXPECT_EQ(r.GetHeight(), 20);
  CGraphicPoint c;
  r.GetCenter(c);
  EXPECT_EQ(c, CGraphicPoint(5, 10));
  r.Normalize();
  EXPECT_EQ(BoxOf(r), (Box{0, 0, 10, 20}));
  const CGraphicPoint delta(5, -3);
  r.OffsetBy(&delta);
  EXPECT_EQ(BoxOf(r), (Box{5, -3, 15, 17}));
  r.OffsetBy(nullptr);
  r.MoveTo(CGraphicPoint(100, 100));
  EXPECT_EQ(BoxOf(r), (Box{100, 100, 110, 120}));
  // The size 10 by 20 survives the move, so the corners land half a size away from the new centre:
  // -5,-10 and 5,10.
  r.MoveCenterTo(CGraphicPoint(0, 0));
  EXPECT_EQ(BoxOf(r), (Box{-5, -10, 5, 10}));
  r.InflateBy(2, 3);
  EXPECT_EQ(BoxOf(r), (Box{-7, -13, 7, 13}));
  // Extreme coordinates wrap instead of overflowing.
  CGraphicRect huge(INT32_MIN, 0, INT32_MAX, 0);
  // The true difference 4294967295 wraps to -1 in 32 bits, and the width is its magnitude, 1.
  EXPECT_EQ(huge.GetWidth(), 1);
}

TEST(GraphicRectTest, IntersectionAndUnion) {
  CGraphicRect a(0, 0, 10, 10);
  CGraphicRect out(-1, -1, -1, -1);
  CGraphicRect touching(10, 0, 20, 10);
  // Edges are inclusive here: the larger left is 10 and the smaller right is 10, which still
  // counts as an overlap.
  EXPECT_EQ(a.IntersectWith(&touching, out), 1);
  EXPECT_EQ(BoxOf(out), (Box{10, 0, 10, 10})) << "a shared edge gives a zero-width result";
  CGraphicRect apart(11, 0, 20, 10);
  CGraphicRect untouched(-1, -1, -1, -1);
  // On a miss the output rectangle must keep its old contents, hence the -1 corners that no real
  // result here would produce.
  EXPECT_EQ(a.IntersectWith(&apart, untouched), 0);
  EXPECT_EQ(BoxOf(untouched), (Box{-1, -1, -1, -1}));
  EXPECT_EQ(a.IntersectWith(nullptr, untouched), 0);
  CGraphicRect reversedOverlap(15, 15, 5, 5);
  // The reversed argument is ordered to 5,5,15,15 before the overlap with 0,0,10,10 is taken.
  EXPECT_EQ(a.IntersectWith(&reversedOverlap, out), 1);
  EXPECT_EQ(BoxOf(out), (Box{5, 5, 10, 10}));

  EXPECT_EQ(a.Intersects(nullptr), 0);
  EXPECT_EQ(a.Intersects(&apart), 0);
  EXPECT_EQ(a.Intersects(&touching), 1);

  CGraphicRect outer(0, 0, 20, 20);
  outer.SetRotation(30, 1, 2);
  CGraphicRect inner(5, 5, 6, 6);
  CGraphicRect united;
  // The inner rectangle lies wholly inside the outer one, so the result is a copy of the outer
  // one, angle and pivot offsets included.
  outer.BoundingUnion(&inner, united);
  EXPECT_EQ(BoxOf(united), (Box{0, 0, 20, 20}));
  EXPECT_EQ(united.GetRotationAngle(), 30) << "the inside case copies the rotation words too";
  EXPECT_EQ(united.GetPivotOffsetY(), 2);
  CGraphicRect partly(15, -5, 30, 5);
  outer.BoundingUnion(&partly, united);
  // The union works on the stored corners even though the outer rectangle is turned by 30: the
  // smaller of 0 and 15, of 0 and -5, then the larger of 20 and 30, of 20 and 5.
  EXPECT_EQ(BoxOf(united), (Box{0, -5, 30, 20}));
}

// Ownership is checked through pointer identity: an attribute equal to the shared instance is not
// the object's to free. The same shape is taken through own, default and null attributes to cover
// each transition.
TEST(GraphicObjectTest, SharedDefaultsAndOwnership) {
  CGraphicObject plain(0, 0, 10, 10);
  EXPECT_EQ(plain.GetPen(), GetDefaultPen());
  EXPECT_EQ(plain.GetBrush(), GetDefaultBrush());
  EXPECT_EQ(plain.GetFont(), GetDefaultFont());
  EXPECT_EQ(plain.GetPenStyleAsRead(), 1);
  EXPECT_EQ(plain.GetBrushStyleAsRead(), 1);
  EXPECT_EQ(plain.GetFirstUpdate(), 1);
  // A plain drawable never takes attributes.
  CGraphicPen pen;
  plain.SetPen(&pen);
  EXPECT_EQ(plain.GetPen(), GetDefaultPen());

  CShapeObject own(0, 0, 10, 10, 0);
  EXPECT_TRUE(own.OwnsPen());
  EXPECT_TRUE(own.OwnsBrush());
  // Even a shape built with its own pen and brush keeps the shared font; the constructor flag does
  // not reach it.
  EXPECT_FALSE(own.OwnsFont());
  CShapeObject given(0, 0, 10, 10, 1);
  EXPECT_FALSE(given.OwnsPen());
  EXPECT_FALSE(given.OwnsBrush());

  // Replacement clones the argument; the default or null stores the default; the object's own pen given
  // back to it is harmless.
  pen.SetWidth(3);
  given.SetPen(&pen);
  ASSERT_TRUE(given.OwnsPen());
  // The shape must hold a clone, because this pen is a local variable and the shape frees what it
  // owns.
  EXPECT_NE(given.GetPen(), &pen);
  EXPECT_EQ(given.GetPen()->GetWidth(), 3);
  // The argument is the very pen about to be replaced, so the clone has to be made before the old
  // pen is freed; otherwise the width would be read from freed memory.
  given.SetPen(given.GetPen());
  EXPECT_EQ(given.GetPen()->GetWidth(), 3);
  given.SetPen(GetDefaultPen());
  EXPECT_EQ(given.GetPen(), GetDefaultPen());
  given.SetBrush(nullptr);
  EXPECT_EQ(given.GetBrush(), GetDefaultBrush());
}

// Both shapes start on the one shared pen, so colouring it in place through the first would show
// in the second and in every other user of the default.
TEST(GraphicObjectTest, PenColourOfOneShapeNeverReachesTheSharedDefault) {
  CShapeObject a(0, 0, 10, 10, 1), b(0, 0, 10, 10, 1);
  int32_t r = -1, g = -1, bl = -1;
  const CGraphicColor red(255, 0, 0);
  a.SetPenColor(&red);
  ASSERT_TRUE(a.OwnsPen()) << "the shape takes a pen of its own first";
  a.GetPen()->GetColor()->GetRGB(r, g, bl);
  EXPECT_EQ(r, 255);
  GetDefaultPen()->GetColor()->GetRGB(r, g, bl);
  EXPECT_EQ(r, 0) << "the shared default pen stays black";
  EXPECT_EQ(b.GetPen(), GetDefaultPen());
  // Null changes nothing and makes no pen.
  b.SetPenColor(nullptr);
  EXPECT_FALSE(b.OwnsPen());
  // A plain drawable ignores it.
  CGraphicObject plain;
  plain.SetPenColor(&red);
  EXPECT_EQ(plain.GetPen(), GetDefaultPen());
}

// The margin is an integer half of the pen width: 5 gives 2, while 1 and 0 give none. The shared
// default pen adds nothing whatever its width.
TEST(GraphicObjectTest, ShapeBoundsInflateByHalfTheOwnPenWidth) {
  struct Case {
    int32_t width;  // -1: the shared default pen
    Box bounds;
  };
  const Case cases[] = {{-1, {0, 0, 10, 10}}, {5, {-2, -2, 12, 12}}, {1, {0, 0, 10, 10}}, {0, {0, 0, 10, 10}}};
  for (const Case& c : cases) {
    CShapeObject s(0, 0, 10, 10, 1);
    if (c.width >= 0) {
      CGraphicPen pen;
      pen.SetWidth(c.width);
      // The pen goes out of scope right after this call, which works because SetPen stores a
      // clone.
      s.SetPen(&pen);
    }
    EXPECT_EQ(BoundsOf(s), c.bounds) << c.width;
  }
}

// Every field gets a value that differs from its constructor default, so a field that a copy
// misses, or one it should not take, shows up in the comparison.
TEST(GraphicObjectTest, CloneAndCopyFromTakeTheDocumentedFields) {
  CShapeObject source(1, 2, 30, 40, 0);
  source.SetRotation(45, 3, 4);
  source.SetObjectId(77);
  source.SetHidden(1);
  source.SetSpareWord1(5);
  source.SetSpareWord2(6);
  source.SetPrinting(1);
  source.SetPaintPending(1);
  source.SetFirstUpdate(0);
  source.GetPen()->SetWidth(4);
  // The caller owns what Clone returns, so it goes straight into a smart pointer.
  std::unique_ptr<CGraphicItem> item(source.Clone());
  auto* copy = dynamic_cast<CShapeObject*>(item.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetType(), 10011);
  EXPECT_EQ(BoxOf(*copy), (Box{1, 2, 30, 40}));
  EXPECT_EQ(copy->GetRotationAngle(), 45);
  EXPECT_EQ(copy->GetPivotOffsetX(), 3);
  EXPECT_EQ(copy->GetObjectId(), 77);
  EXPECT_EQ(copy->IsHidden(), 1);
  // From here on the expectations are the constructor defaults: these words belong to the single
  // object and are not part of a copy.
  EXPECT_EQ(copy->GetSpareWord1(), 0);
  EXPECT_EQ(copy->GetSpareWord2(), 0);
  EXPECT_EQ(copy->IsPrinting(), 0);
  EXPECT_EQ(copy->GetPaintPending(), 0);
  EXPECT_EQ(copy->GetFirstUpdate(), 1);
  ASSERT_TRUE(copy->OwnsPen());
  ASSERT_TRUE(copy->OwnsBrush());
  EXPECT_NE(copy->GetPen(), source.GetPen());
  EXPECT_EQ(copy->GetPen()->GetWidth(), 4);
  // With the fields that copies do not take set back, the two read the same.
  source.SetSpareWord1(0);
  source.SetSpareWord2(0);
  source.SetPrinting(0);
  source.SetPaintPending(0);
  source.SetFirstUpdate(1);
  // The dump comparison catches differences in fields the single checks above do not name, once
  // the uncopied ones agree again.
  EXPECT_EQ(DumpObject(copy), DumpObject(&source));

  // A plain drawable keeps the shared defaults even when copied from a shape with its own.
  CGraphicObject plain;
  // CopyFrom hands the attributes over through the virtual setters, and the plain drawable's
  // setters do nothing, so just the rectangle, id and hidden flag arrive.
  plain.CopyFrom(&source);
  EXPECT_EQ(plain.GetPen(), GetDefaultPen());
  EXPECT_EQ(plain.GetObjectId(), 77);
  plain.CopyFrom(nullptr);
  EXPECT_EQ(plain.GetObjectId(), 77);

  std::unique_ptr<CGraphicItem> point(CGraphicPoint(3, 4).Clone());
  EXPECT_EQ(static_cast<CGraphicPoint*>(point.get())->IsEqual(CGraphicPoint(3, 4)), 1);
  EXPECT_EQ(point->GetType(), 10008);
  // The qualified call bypasses the virtual override, so the shape yields a bare rectangle that
  // still carries its rotation.
  std::unique_ptr<CGraphicItem> rect(source.CGraphicRect::Clone());
  EXPECT_EQ(rect->GetType(), 10023);
  EXPECT_EQ(static_cast<CGraphicRect*>(rect.get())->GetRotationAngle(), 45);
}

// The corners are stored reversed and the pen is the shared default, so the bounds are exactly
// 0,0,10,20. The points (10,5) and (5,20) pass the inclusive bounds test and are then turned down
// by the region.
TEST(GraphicObjectTest, HitTestUsesBoundsThenTheRegion) {
  CShapeObject s(10, 20, 0, 0, 1);
  struct Case {
    int32_t x, y, hit;
  };
  // The region of a drawable is the rectangle region of its bounds, whose right and bottom edges lie
  // outside it.
  const Case cases[] = {{0, 0, 1}, {5, 10, 1}, {9, 19, 1}, {10, 5, 0}, {5, 20, 0}, {-1, 5, 0}, {11, 5, 0}};
  for (const Case& c : cases) EXPECT_EQ(s.HitTest(CGraphicPoint(c.x, c.y)), c.hit) << c.x << "," << c.y;
  // Hidden objects answer by geometry alone.
  s.SetHidden(1);
  EXPECT_EQ(s.HitTest(CGraphicPoint(5, 10)), 1);
}

TEST(GraphicObjectTest, HiddenObjectsDrawAndRenderNothing) {
  model_testing::CountingShape s(0, 0, 10, 10);
  RecordingAttributeSet set;
  s.Render(&set, nullptr);
  // The log fixes the order: ask for visibility, select pen and brush, then paint. Painting before
  // the selection would use the attributes of whatever was drawn before.
  EXPECT_EQ(set.log, "visible;pen(default);brush(default);paint s;");
  set.log.clear();
  s.RenderShape(&set, nullptr);
  // RenderShape neither asks the set for visibility nor selects attributes; the caller is expected
  // to have chosen them.
  EXPECT_EQ(set.log, "paint s;");
  set.visible = false;
  set.log.clear();
  s.Render(&set, nullptr);
  EXPECT_EQ(set.log, "visible;");
  s.SetHidden(1);
  set.log.clear();
  s.RenderShape(&set, nullptr);
  // The base version is called explicitly because the shape overrides it. Without its own hidden
  // test it would go on to Render and leave an entry in the log.
  s.CGraphicObject::RenderShape(&set, nullptr);
  EXPECT_EQ(set.log, "");
  s.Render(nullptr, nullptr);
  s.RenderShape(nullptr, nullptr);
}

TEST(GraphicObjectTest, InvalidateAndStretch) {
  CShapeObject s(0, 0, 10, 20, 0);
  s.GetPen()->SetWidth(4);
  RecordingAttributeSet set;
  s.Invalidate(&set);
  ASSERT_EQ(set.invalidated.size(), 1u);
  // Pen width 4 inflates each side by 2, and the trailing 1 is the erase argument.
  EXPECT_EQ(set.invalidated[0], (std::vector<int32_t>{-2, -2, 12, 22, 1}));
  s.Invalidate(nullptr);

  CShapeObject t(0, 0, 10, 10, 1);
  const CGraphicPoint corner(8, 1);
  t.StretchAboutCenter(&corner);
  // The centre is (5,5), so the point (8,1) gives half-sizes 3 and 4 and the corners 5-3, 5-4,
  // 5+3, 5+4.
  EXPECT_EQ(BoxOf(t), (Box{2, 1, 8, 9}));
  t.StretchAboutCenter(nullptr);
  EXPECT_EQ(BoxOf(t), (Box{2, 1, 8, 9}));
  // The kind is inherited unchanged from the drawable base, although the type id of a shape is
  // 10011.
  EXPECT_EQ(t.GetKind(), 10010);
  platform::RegionPtr region = t.GetRegion(nullptr, 0);
  ASSERT_TRUE(region);
  // The region is half-open: the top left corner of 2,1,8,9 belongs to it and the bottom right
  // corner does not.
  EXPECT_TRUE(region->contains(2, 1));
  EXPECT_FALSE(region->contains(8, 9));
}

}  // namespace graphic_object_test
