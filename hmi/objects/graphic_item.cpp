/*
 * Implements the int32 geometry of points and rectangles, the pool allocation of graphic items and
 * their text dump. A rectangle keeps its two corners as given, possibly reversed, and its rotation
 * apart from them as an angle and pivot offsets; the turned shape is worked out only when bounds
 * are asked for. Bounds feed the centre and intersection tests, while hit and containment tests
 * compare plain corners through OutCode. Rotations share one cached matrix, which ties them to the
 * GUI thread. Coordinate sums go through Add32 and Sub32 because plain int32 overflow is undefined
 * in C++.
 */
#include "hmi/objects/graphic_item.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "hmi/base/gui_thread.h"
#include "hmi/base/memory_pool.h"
#include "hmi/base/numeric.h"
#include "hmi/base/project_file.h"
#include "hmi/objects/coordinate_mapping.h"
#include "hmi/objects/geometry.h"
#include "platform/text/utf.h"

namespace hmi {

// ---- CGraphicItem ---------------------------------------------------------------------------------------

CProjectFile& CGraphicItem::Read(CProjectFile& stream) { return stream; }

// Empty so that an item without fields of its own can still be dumped; ObjectDump::Item writes its
// type and braces.
void CGraphicItem::DumpTo(ObjectDump&) const {}

// Derived classes inherit these operators, so a plain new or delete of any item that does not
// replace them goes through the pool. Both delete forms must stay paired with Alloc.
void* CGraphicItem::operator new(size_t size) { return CMemoryPool::Alloc(size); }
void CGraphicItem::operator delete(void* block) noexcept { CMemoryPool::Free(block); }
void CGraphicItem::operator delete(void* block, size_t) noexcept { CMemoryPool::Free(block); }

// ---- CGraphicPoint --------------------------------------------------------------------------------------

CGraphicItem* CGraphicPoint::Clone() const { return new CGraphicPoint(x_, y_); }

// The record is three integers, the first of which is dropped. CGraphicRect::Read relies on this
// layout for both of its corners.
CProjectFile& CGraphicPoint::Read(CProjectFile& stream) {
  int32_t skipped = 0;
  stream.ReadInt(skipped);
  stream.ReadInt(x_);
  stream.ReadInt(y_);
  return stream;
}

void CGraphicPoint::DumpTo(ObjectDump& dump) const {
  dump.Field("x", x_);
  dump.Field("y", y_);
}

int32_t CGraphicPoint::IsEqual(const CGraphicPoint& other) const {
  return (x_ == other.x_ && y_ == other.y_) ? 1 : 0;
}

// ---- CGraphicRect ---------------------------------------------------------------------------------------

CGraphicRect::CGraphicRect(const CGraphicRect& other)
    : CGraphicItem(),
      bottomRight_(other.bottomRight_),
      topLeft_(other.topLeft_),
      rotationAngle_(other.rotationAngle_),
      pivotOffsetX_(other.pivotOffsetX_),
      pivotOffsetY_(other.pivotOffsetY_) {}

// Copies the same five fields as the copy constructor and CopyFrom; a new geometry field has to be
// added in all three places.
CGraphicRect& CGraphicRect::operator=(const CGraphicRect& other) {
  bottomRight_ = other.bottomRight_;
  topLeft_ = other.topLeft_;
  rotationAngle_ = other.rotationAngle_;
  pivotOffsetX_ = other.pivotOffsetX_;
  pivotOffsetY_ = other.pivotOffsetY_;
  return *this;
}

CGraphicItem* CGraphicRect::Clone() const { return new CGraphicRect(*this); }

// Consumes nine integers and keeps four: two dropped, a point of three, one dropped, a point of
// three. Rotation and pivot offsets are not in the record and keep their values, and the corners
// are stored without being put in order.
CProjectFile& CGraphicRect::Read(CProjectFile& stream) {
  int32_t skipped = 0;
  stream.ReadInt(skipped);
  stream.ReadInt(skipped);
  topLeft_.Read(stream);
  stream.ReadInt(skipped);
  bottomRight_.Read(stream);
  return stream;
}

void CGraphicRect::DumpTo(ObjectDump& dump) const {
  dump.Field("left", GetLeft());
  dump.Field("top", GetTop());
  dump.Field("right", GetRight());
  dump.Field("bottom", GetBottom());
  dump.Field("rotationAngle", rotationAngle_);
  dump.Field("pivotOffsetX", pivotOffsetX_);
  dump.Field("pivotOffsetY", pivotOffsetY_);
}

// Sets at most one horizontal and one vertical bit; 0 means inside or on an edge. Against (0, 0,
// 10, 10) the point (10, 10) gives 0 and (12, -3) gives kOutRight with kOutAbove. The rectangle
// must be normalized: with left 10 and right 0 even x = 5 counts as outside. A null point also
// gives 0.
int32_t CGraphicRect::OutCode(const CGraphicRect& rect, const CGraphicPoint* point) {
  if (point == nullptr) return 0;
  int32_t code = 0;
  if (point->GetX() < rect.GetLeft())
    code |= kOutLeft;
  else if (point->GetX() > rect.GetRight())
    code |= kOutRight;
  if (point->GetY() < rect.GetTop())
    code |= kOutAbove;
  else if (point->GetY() > rect.GetBottom())
    code |= kOutBelow;
  return code;
}

// Works on a normalized copy because OutCode needs ordered corners and this method is const. The
// rotation is not applied.
int32_t CGraphicRect::HitTest(const CGraphicPoint& point) const {
  CGraphicRect normal(*this);
  normal.CGraphicRect::Normalize();
  return OutCode(normal, &point) == 0 ? 1 : 0;
}

// The order of this rectangle's own corners does not matter, since both are tested, but the
// argument must be normalized. Shared edges count as inside.
int32_t CGraphicRect::IsInside(const CGraphicRect& rect) const {
  return (OutCode(rect, &topLeft_) == 0 && OutCode(rect, &bottomRight_) == 0) ? 1 : 0;
}

// Only the corners are mapped; angle and pivot offsets stay as they are. At a scale of 50 in both
// directions, (20, 20, 40, 40) becomes (10, 10, 20, 20) if the mapping has no offset.
void CGraphicRect::MapCoordinates(const CCoordinateMapping& mapping) {
  mapping.LogicalToDevice(topLeft_);
  mapping.LogicalToDevice(bottomRight_);
}

namespace graphic_item_impl {

// The rotation matrix of the last angle used; INT32_MIN is no angle (no object uses it).
struct RotationCache {
  int32_t angle = std::numeric_limits<int32_t>::min();
  // m01 holds the sine with its plain sign; RotatePoint subtracts that term.
  double m00 = 1, m01 = 0, m10 = 0, m11 = 1;
  // Counts matrix changes, not calls: a run of rectangles with the same angle adds at most one.
  uint64_t rebuilds = 0;
};
RotationCache g_rotation;

// Degrees to radians by the constant the stored drawings were made with.
constexpr double kRadiansPerDegree = 0.017453292;

// The result refers to the shared cache, so it is valid only until a call with another angle. The
// key is the angle as given: 90 and 450 yield the same matrix but replace each other.
const RotationCache& RotationFor(int32_t angle) {
  AssertGuiThread("rotation cache");
  RotationCache& cache = g_rotation;
  if (cache.angle == angle) return cache;
  // The remainder keeps the sign of the angle, so 450 takes the exact 90 branch while -90 is
  // computed by cosine and sine.
  const int32_t r = angle % 360;
  if (r == 0) {
    cache.m00 = 1, cache.m01 = 0, cache.m10 = 0, cache.m11 = 1;
  } else if (r == 90) {
    // Quarter turns use whole numbers so that no rounding error from cosine and sine creeps in.
    // Here the offset (1, 0) becomes (0, 1).
    cache.m00 = 0, cache.m01 = 1, cache.m10 = 1, cache.m11 = 0;
  } else if (r == 180) {
    cache.m00 = -1, cache.m01 = 0, cache.m10 = 0, cache.m11 = -1;
  } else if (r == 270) {
    cache.m00 = 0, cache.m01 = -1, cache.m10 = -1, cache.m11 = 0;
  } else {
    // The full angle is used, not r, so 405 degrees can differ from 45 in the last digits because
    // the constant is rounded.
    const double a = static_cast<double>(angle) * kRadiansPerDegree;
    const double c = std::cos(a);
    const double s = std::sin(a);
    cache.m00 = c, cache.m01 = s, cache.m10 = s, cache.m11 = c;
  }
  cache.angle = angle;
  ++cache.rebuilds;
  return cache;
}

}  // namespace graphic_item_impl
using namespace graphic_item_impl;

int32_t RotationCacheAngle() { return g_rotation.angle; }
uint64_t RotationCacheRebuilds() { return g_rotation.rebuilds; }

// The pivot is the given centre plus the pivot offsets, summed in double so that it cannot
// overflow int32. At 90 degrees with no offsets and centre (10, 10), the point (15, 10) has dx = 5
// and dy = 0 and lands on (10, 15).
CGraphicPoint CGraphicRect::RotatePoint(int32_t x, int32_t y, int32_t cx, int32_t cy) const {
  const RotationCache& m = RotationFor(rotationAngle_);
  const double px = static_cast<double>(cx) + pivotOffsetX_;
  const double py = static_cast<double>(cy) + pivotOffsetY_;
  const double dx = static_cast<double>(x) - px;
  const double dy = static_cast<double>(y) - py;
  return CGraphicPoint(SaturateToInt32(dx * m.m00 - dy * m.m01 + px), SaturateToInt32(dx * m.m10 + dy * m.m11 + py));
}

void CGraphicRect::GetBounds(CGraphicRect& out) const { RectBounds(out); }

// Sets only the corners of out; its own angle and pivot offsets are left alone. Full turns return
// the normalized corners unchanged.
void CGraphicRect::RectBounds(CGraphicRect& out) const {
  out.SetCorners(topLeft_, bottomRight_);
  out.Normalize();
  if (rotationAngle_ == 0 || rotationAngle_ % 360 == 0) return;
  // A turned rectangle is widened by one on each side before rotation, while the centre comes from
  // the original size. For (0, 0, 20, 10) at 90 degrees the centre is (10, 5), the corners turned
  // are those of (-1, -1, 21, 11), and the bounds become (4, -6, 16, 16).
  const int32_t left = Sub32(out.GetLeft(), 1);
  const int32_t top = Sub32(out.GetTop(), 1);
  const int32_t right = Add32(out.GetRight(), 1);
  const int32_t bottom = Add32(out.GetBottom(), 1);
  const int32_t cx = Add32(out.GetLeft(), out.GetWidth() / 2);
  const int32_t cy = Add32(out.GetTop(), out.GetHeight() / 2);
  const CGraphicPoint corners[4] = {RotatePoint(left, top, cx, cy), RotatePoint(right, top, cx, cy),
                                    RotatePoint(right, bottom, cx, cy), RotatePoint(left, bottom, cx, cy)};
  int32_t minX = corners[0].GetX(), maxX = minX, minY = corners[0].GetY(), maxY = minY;
  for (const CGraphicPoint& p : corners) {
    minX = std::min(minX, p.GetX());
    maxX = std::max(maxX, p.GetX());
    minY = std::min(minY, p.GetY());
    maxY = std::max(maxY, p.GetY());
  }
  out.SetRect(minX, minY, maxX, maxY);
}

// This is the centre of the bounds after rotation, so a pivot offset can shift it away from the
// middle of the stored corners. The halves are cut to whole numbers: bounds (0, 0, 5, 5) give (2,
// 2).
void CGraphicRect::GetCenter(CGraphicPoint& out) const {
  CGraphicRect bounds;
  GetBounds(bounds);
  out.SetPoint(Add32(bounds.GetLeft(), bounds.GetWidth() / 2), Add32(bounds.GetTop(), bounds.GetHeight() / 2));
}

// The absolute value makes the size independent of corner order; from 10 to 30 is 20, with no
// extra unit for the edge.
int32_t CGraphicRect::GetHeight() const { return Abs32(Sub32(GetBottom(), GetTop())); }

int32_t CGraphicRect::GetWidth() const { return Abs32(Sub32(GetRight(), GetLeft())); }

// Each axis is swapped on its own: (30, 5, 10, 20) becomes (10, 5, 30, 20). The rotation fields
// are not touched.
void CGraphicRect::Normalize() {
  if (GetBottom() < GetTop()) {
    const int32_t top = GetTop();
    topLeft_.SetY(GetBottom());
    bottomRight_.SetY(top);
  }
  if (GetRight() < GetLeft()) {
    const int32_t left = GetLeft();
    topLeft_.SetX(GetRight());
    bottomRight_.SetX(left);
  }
}

// The pivot offsets are relative to the centre, so they move along without being changed.
void CGraphicRect::OffsetBy(const CGraphicPoint* delta) {
  if (delta == nullptr) return;
  topLeft_.SetPoint(Add32(GetLeft(), delta->GetX()), Add32(GetTop(), delta->GetY()));
  bottomRight_.SetPoint(Add32(GetRight(), delta->GetX()), Add32(GetBottom(), delta->GetY()));
}

// The reference is the stored left and top, not the lesser values, so with reversed corners that
// stored corner lands on the point.
void CGraphicRect::MoveTo(const CGraphicPoint& point) {
  const CGraphicPoint delta(Sub32(point.GetX(), GetLeft()), Sub32(point.GetY(), GetTop()));
  OffsetBy(&delta);
}

void CGraphicRect::SetBottom(int32_t bottom) { bottomRight_.SetY(bottom); }
void CGraphicRect::SetRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  topLeft_.SetPoint(left, top);
  bottomRight_.SetPoint(right, bottom);
}
void CGraphicRect::SetCorners(const CGraphicPoint& topLeft, const CGraphicPoint& bottomRight) {
  SetTopLeft(topLeft);
  SetBottomRight(bottomRight);
}
void CGraphicRect::SetBottomRight(const CGraphicPoint& point) { bottomRight_.CopyFrom(point); }
void CGraphicRect::SetLeft(int32_t left) { topLeft_.SetX(left); }
void CGraphicRect::SetTopLeft(const CGraphicPoint& point) { topLeft_.CopyFrom(point); }
void CGraphicRect::SetRight(int32_t right) { bottomRight_.SetX(right); }
void CGraphicRect::SetTop(int32_t top) { topLeft_.SetY(top); }

// Two boxes are apart when both corners of one lie beyond the same side of the other, which is a
// shared bit in the two codes. Bounds (0, 0, 10, 10) against (20, 0, 30, 10) give kOutLeft twice,
// hence 0. A box that encloses the other gives left and above, then right and below, with no
// common bit, hence 1. Touching edges intersect. This rectangle's rotation counts through
// GetBounds; the argument's does not.
int32_t CGraphicRect::Intersects(const CGraphicRect* rect) const {
  if (rect == nullptr) return 0;
  CGraphicRect other(*rect);
  other.CGraphicRect::Normalize();
  CGraphicRect bounds;
  GetBounds(bounds);
  const int32_t a = OutCode(other, &bounds.GetTopLeftPoint());
  const int32_t b = OutCode(other, &bounds.GetBottomRightPoint());
  return (a & b) != 0 ? 0 : 1;
}

void CGraphicRect::CopyFrom(const CGraphicRect* other) {
  if (other == nullptr) return;
  topLeft_ = other->topLeft_;
  bottomRight_ = other->bottomRight_;
  rotationAngle_ = other->rotationAngle_;
  pivotOffsetX_ = other->pivotOffsetX_;
  pivotOffsetY_ = other->pivotOffsetY_;
}

// Only stores the values; the corners stay unrotated, so repeated calls replace the angle and do
// not add up.
void CGraphicRect::SetRotation(int32_t angle, int32_t pivotOffsetX, int32_t pivotOffsetY) {
  rotationAngle_ = angle;
  pivotOffsetX_ = pivotOffsetX;
  pivotOffsetY_ = pivotOffsetY;
}

// Corners are ordered first, otherwise a positive amount would shrink a reversed rectangle.
// Negative amounts shrink and may reverse the result: left 0 and right 4 with dx = -3 become 3 and
// 1.
void CGraphicRect::InflateBy(int32_t dx, int32_t dy) {
  Normalize();
  topLeft_.SetPoint(Sub32(GetLeft(), dx), Sub32(GetTop(), dy));
  bottomRight_.SetPoint(Add32(GetRight(), dx), Add32(GetBottom(), dy));
}

// Measuring from GetCenter takes the rotation into account. For (0, 0, 5, 5) and the target (10,
// 10) the centre is (2, 2), so the shift is 8 and the result (8, 8, 13, 13).
void CGraphicRect::MoveCenterTo(const CGraphicPoint& point) {
  CGraphicPoint center;
  GetCenter(center);
  const CGraphicPoint delta(Sub32(point.GetX(), center.GetX()), Sub32(point.GetY(), center.GetY()));
  OffsetBy(&delta);
}

// On 0 neither this rectangle nor out has changed; on 1 this rectangle has been normalized as
// well. Each side of out depends only on the same side of the inputs and n is a copy, so out may
// be either input. (0, 0, 10, 10) with (5, 5, 20, 20) gives (5, 5, 10, 10).
int32_t CGraphicRect::IntersectWith(const CGraphicRect* other, CGraphicRect& out) {
  if (other == nullptr) return 0;
  CGraphicRect n(*other);
  n.CGraphicRect::Normalize();
  if (Intersects(&n) == 0) return 0;
  Normalize();
  out.SetLeft(std::max(GetLeft(), n.GetLeft()));
  out.SetTop(std::max(GetTop(), n.GetTop()));
  out.SetRight(std::min(GetRight(), n.GetRight()));
  out.SetBottom(std::min(GetBottom(), n.GetBottom()));
  return 1;
}

// The other rectangle is normalized in place, which is why it is not const. When it lies inside
// this one, out takes over this rectangle's rotation fields too; otherwise only the corners of out
// are set. (0, 0, 10, 10) with (20, 5, 30, 15) gives (0, 0, 30, 15). Null leaves out unchanged.
void CGraphicRect::BoundingUnion(CGraphicRect* other, CGraphicRect& out) const {
  if (other == nullptr) return;
  CGraphicRect n(*this);
  n.CGraphicRect::Normalize();
  other->Normalize();
  if (other->IsInside(*this) == 1) {
    out.CGraphicRect::CopyFrom(&n);
    return;
  }
  out.SetRect(std::min(n.GetLeft(), other->GetLeft()), std::min(n.GetTop(), other->GetTop()),
              std::max(n.GetRight(), other->GetRight()), std::max(n.GetBottom(), other->GetBottom()));
}

// ---- ObjectDump -----------------------------------------------------------------------------------------

void ObjectDump::Indent() { text_.append(static_cast<size_t>(depth_) * 2, ' '); }

void ObjectDump::IntField(std::string_view name, int64_t value) {
  Indent();
  text_.append(name).append("=").append(std::to_string(value)).append("\n");
}

void ObjectDump::Field(std::string_view name, std::u16string_view text) {
  Indent();
  text_.append(name).append("=\"").append(platform::toUtf8(text)).append("\"\n");
}

void ObjectDump::Field(std::string_view name, double value) {
  Indent();
  char buffer[40];
  // Seventeen significant digits are enough to recover the same double, at the price of output
  // such as 0.10000000000000001 for 0.1. The longest such number fits the buffer easily.
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  text_.append(name).append("=").append(buffer).append("\n");
}

// Recursion happens through DumpTo, which may call Item again for owned objects such as a font's
// colours. A null item takes a single line and no braces.
void ObjectDump::Item(std::string_view name, const CGraphicItem* item) {
  Indent();
  text_.append(name);
  if (item == nullptr) {
    text_.append("=null\n");
    return;
  }
  text_.append("={ type=").append(std::to_string(item->GetType())).append("\n");
  // The depth is raised only around the nested fields, so the closing brace lines up with the name
  // that opened it.
  ++depth_;
  item->DumpTo(*this);
  --depth_;
  Indent();
  text_.append("}\n");
}

// Starting through Item means that a null argument gives the text object=null instead of being
// dereferenced.
std::string DumpObject(const CGraphicItem* item) {
  ObjectDump dump;
  dump.Item("object", item);
  return dump.Text();
}

}  // namespace hmi
