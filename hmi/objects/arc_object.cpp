/*
 * Turns an ellipse piece, given by a rectangle, two points and two angles, into polyline or
 * polygon points, a bounding box, or the tick marks of a circular scale. Points and angles are
 * stored side by side, and angleMode_ decides which pair BuildOutline follows. Drawing goes from
 * DrawShape through EnsureOutline to the virtual NewOutline and BuildOutline, so the closed arc
 * swaps in a polygon and adds the centre without repeating the path. The outline is a cache owned
 * by the arc, and a setter that changes the geometry has to drop it. Reading needs the rectangle
 * first, because the angles are measured from its centre.
 */
#include "hmi/objects/arc_object.h"

#include <algorithm>
#include <cmath>

#include "hmi/base/numeric.h"
#include "hmi/base/project_file.h"
#include "hmi/objects/attribute_set.h"
#include "hmi/objects/coordinate_mapping.h"
#include "hmi/objects/geometry.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/object_factory.h"
#include "hmi/objects/polygon_object.h"
#include "hmi/objects/shape_objects.h"
#include "platform/gdi/device_context.h"

namespace hmi {

namespace arc_object_impl {

const double kPi = std::acos(-1.0);
const double kTwoPi = 2 * kPi;
const double kHalfPi = kPi / 2;
const double kThreeHalfPi = 3 * kPi / 2;
const double kDegree = kPi / 180;

// The constants the stored scales were laid out with.
constexpr double kSweepPi = 3.1415926535;
constexpr double kHalfCircle = 3.141592654;
constexpr double kFullCircle = 6.283185308;
constexpr double kQuarterTurn = 1.570796327;
constexpr double kTickLength = 5;

// Point steps of a built outline: four full turns of the ellipse (later turns only retrace it).
constexpr int32_t kMaxOutlineSteps = 4 * 360;

// Rounds half away from zero and truncates.
int32_t RoundAway(double value) {
  // The cast drops the fraction, so moving by half away from zero first rounds symmetrically: 2.5
  // becomes 3 and -2.5 becomes -3.
  return SaturateToInt32(value < 0 ? value - 0.5 : value + 0.5);
}

// An angle brought into [0, 2 pi]; a non-finite angle counts as 0.
double IntoFullTurn(double angle) {
  // Infinity would never leave the loops below, and NaN would pass through them unchanged, so both
  // are replaced first.
  if (!std::isfinite(angle)) return 0;
  // Large angles are cut down in one step, since subtracting turn by turn could take endless
  // rounds or make no progress at 1e300. fmod keeps the sign, so the loops are still needed
  // afterwards.
  if (angle < -4 * kTwoPi || angle > 4 * kTwoPi) angle = std::fmod(angle, kTwoPi);
  while (angle < 0) angle += kTwoPi;
  while (angle > kTwoPi) angle -= kTwoPi;
  return angle;
}

// Quarter turns of (x, y): one maps it to (-y, x).
void Turn(int64_t& x, int64_t& y, int quarters) {
  // Four quarters restore the point, which ArcBox relies on to undo its rotation. The old y must
  // be saved before it is overwritten.
  for (int i = 0; i < quarters; ++i) {
    const int64_t nx = -y;
    y = x;
    x = nx;
  }
}

// The quadrant of a point relative to the centre, counter-clockwise on the screen from the upper right.
int Quadrant(int64_t x, int64_t y) {
  // The half-axes are shared out so that each point has one quadrant: right and top belong to 1,
  // left to 3, bottom to 4. The centre itself counts as 1.
  if (x >= 0 && y <= 0) return 1;
  if (x < 0 && y < 0) return 2;
  if (x < 0) return 3;
  return 4;
}

// Reads a point object through the factory into `out`.
bool ReadPointObject(CProjectFile& stream, int32_t typeId, const char* field, CGraphicPoint& out) {
  // The factory's object is owned here and is deleted on both paths after the cast; only its value
  // reaches the caller. On failure `out` keeps its old value.
  CGraphicItem* item = CGraphicObjectFactory::CreateFromStream(stream);
  if (item == nullptr) return false;
  auto* point = dynamic_cast<CGraphicPoint*>(item);
  if (point == nullptr) {
    FailObjectRead(stream, ObjectReadError::kWrongKind, typeId, field, item->GetType());
    delete item;
    return false;
  }
  out = *point;
  delete item;
  return true;
}

}  // namespace arc_object_impl
using namespace arc_object_impl;

// ---- CArcObject -----------------------------------------------------------------------------------------

CArcObject::CArcObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t startX, int32_t startY,
                       int32_t endX, int32_t endY)
    : CShapeObject(left, top, right, bottom, 1), endPoint_(endX, endY), startPoint_(startX, startY) {
  // The directions are taken in the body because Centre() needs the rectangle that the base
  // constructor has set.
  startAngle_ = DirectionOf(startPoint_);
  endAngle_ = DirectionOf(endPoint_);
}

CArcObject::~CArcObject() { DropOutline(); }

CGraphicItem* CArcObject::Clone() const {
  auto* copy = new CArcObject(0, 0, 0, 0, 0, 0, 0, 0);
  copy->CopyArcFrom(*this);
  return copy;
}

// The angles are copied on their own instead of being derived from the points, because the two can
// differ, as after SetStartPoint or in a scale record. The outline is not copied; the copy builds
// its own when drawn.
void CArcObject::CopyArcFrom(const CArcObject& other) {
  CGraphicObject::CopyFrom(&other);
  SetStartPoint(other.startPoint_);
  SetEndPoint(other.endPoint_);
  SetStartAngle(other.startAngle_);
  SetEndAngle(other.endAngle_);
  angleMode_ = other.angleMode_;
}

CGraphicPoint CArcObject::Centre() const {
  return CGraphicPoint(Add32(GetLeft(), GetWidth() / 2), Add32(GetTop(), GetHeight() / 2));
}

// The differences are taken in 64 bits so that far apart coordinates cannot overflow. The result
// lies between -pi and pi, and a point on the centre gives 0.
double CArcObject::DirectionOf(const CGraphicPoint& point) const {
  const CGraphicPoint c = Centre();
  return std::atan2(static_cast<double>(int64_t{point.GetY()} - c.GetY()),
                    static_cast<double>(int64_t{point.GetX()} - c.GetX()));
}

// The rectangle must already be read, because the directions are measured from its centre. If the
// second point fails, the first is already replaced while both angles keep their old values.
bool CArcObject::ReadEndPoints(CProjectFile& stream) {
  if (!ReadPointObject(stream, GetType(), "start point", startPoint_)) return false;
  if (!ReadPointObject(stream, GetType(), "end point", endPoint_)) return false;
  startAngle_ = DirectionOf(startPoint_);
  endAngle_ = DirectionOf(endPoint_);
  DropOutline();
  return true;
}

CProjectFile& CArcObject::Read(CProjectFile& stream) {
  CGraphicObject::Read(stream);
  int32_t skipped = 0;
  // The value is not used, but it has to be consumed so that the pen flag is read from its own
  // place.
  stream.ReadInt(skipped);
  int32_t penFlag = 0;
  stream.ReadInt(penFlag);
  if (!CheckRecordRead(stream, GetType(), "pen flag", penFlag)) return stream;
  if (penFlag != 0) {
    CGraphicItem* item = CGraphicObjectFactory::CreateFromStream(stream);
    if (item == nullptr) return stream;
    auto* pen = dynamic_cast<CGraphicPen*>(item);
    if (pen == nullptr) {
      FailObjectRead(stream, ObjectReadError::kWrongKind, GetType(), "pen", item->GetType());
      delete item;
      return stream;
    }
    // From here the pen belongs to the object, so only the wrong-kind path above deletes what the
    // factory returned.
    AdoptPen(pen);
    SetPenStyleAsRead(pen->GetStyle());
  }
  ReadEndPoints(stream);
  return stream;
}

void CArcObject::DumpTo(ObjectDump& dump) const {
  DumpDrawable(dump);
  dump.Item("startPoint", &startPoint_);
  dump.Item("endPoint", &endPoint_);
  dump.Field("startAngle", startAngle_);
  dump.Field("endAngle", endAngle_);
  dump.Field("angleMode", angleMode_);
}

// Intersects the ray at `angle` with the ellipse: with half-axes a and b and t = tan(angle), x =
// ab / sqrt(b² + a²t²) and y = xt. For a 200 x 100 rectangle at pi / 4, a = 100, b = 50 and t = 1
// give x = y = 44.72, rounded to 45, hence (145, 95).
CGraphicPoint CArcObject::PointAtAngle(double angle) const {
  int64_t rx = GetWidth() / 2;
  int64_t ry = GetHeight() / 2;
  const int64_t cx = int64_t{GetLeft()} + rx;
  const int64_t cy = int64_t{GetTop()} + ry;
  // With both half-axes 0 the root below would divide 0 by 0. The centre is computed before this,
  // so the substitute does not shift it.
  if (rx == 0) rx = 1;
  if (ry == 0) ry = 1;
  angle = IntoFullTurn(angle);
  // The four axis directions return the rectangle's sides directly. That avoids the huge tangent
  // near a quarter turn and hits the right and bottom sides even when an odd size loses half a
  // unit in the division.
  if (angle == 0) return CGraphicPoint(GetRight(), Wrap32(cy));
  if (angle == kHalfPi) return CGraphicPoint(Wrap32(cx), GetBottom());
  if (angle == kPi) return CGraphicPoint(GetLeft(), Wrap32(cy));
  if (angle == kThreeHalfPi) return CGraphicPoint(Wrap32(cx), GetTop());
  const double a = static_cast<double>(rx);
  const double b = static_cast<double>(ry);
  const double t = std::sin(angle) / std::cos(angle);
  double x = std::sqrt(a * a * b * b / (b * b + a * a * t * t));
  // The root is never negative, so the left half needs its sign set here; y then gets the right
  // sign from x * t.
  if (angle > kHalfPi && angle < kThreeHalfPi) x = -x;
  const double y = x * t;
  return CGraphicPoint(SaturateToInt32(static_cast<double>(RoundAway(x)) + static_cast<double>(cx)),
                       SaturateToInt32(static_cast<double>(RoundAway(y)) + static_cast<double>(cy)));
}

// Works from the stored points, not the angles. Both are turned until the start lies in quadrant
// 1, the box is picked by where the end lies, and the corners are turned back. For the rectangle
// (0, 0, 400, 200) with start (200, 200) and end (400, 100), the start is in quadrant 4 and three
// turns give (100, 0) and (0, -200); the box (0, -200, 100, 0) turns back to (200, 100, 400, 200).
void CArcObject::ArcBox(CGraphicRect& out) const {
  const CGraphicPoint c = Centre();
  int64_t h = GetHeight();
  int64_t w = GetWidth();
  int64_t ex = int64_t{endPoint_.GetX()} - c.GetX(), ey = int64_t{endPoint_.GetY()} - c.GetY();
  int64_t sx = int64_t{startPoint_.GetX()} - c.GetX(), sy = int64_t{startPoint_.GetY()} - c.GetY();
  const int l = Quadrant(sx, sy);
  if (l != 1) {
    Turn(sx, sy, l - 1);
    Turn(ex, ey, l - 1);
    // An odd number of quarter turns exchanges the ellipse's axes, so height and width must
    // follow.
    if (l == 2 || l == 4) std::swap(h, w);
  }
  const int m = Quadrant(ex, ey);
  int64_t dx = ex - sx, dy = ey - sy;
  // Equal points mean the whole ellipse. A difference of (1, 1) counts as rising, which selects
  // all four extremes when the end is in quadrant 1.
  if (dx == 0 && dy == 0) dx = dy = 1;
  // With the end also in quadrant 1, falling means that the arc goes straight from start to end,
  // while rising means that the end lies behind the start and the arc runs nearly all the way
  // round.
  const bool falling = dx <= 0 && dy <= 0;
  const bool rising = dx > 0 && dy > 0;
  int64_t top = (m == 1 && falling) ? ey : -h / 2;
  int64_t bottom = (m == 4 || rising) ? h / 2 : std::max(sy, ey);
  int64_t left = (m == 2 || falling) ? ex : -w / 2;
  int64_t right = (m == 1 && rising) ? w / 2 : std::max(sx, ex);
  if (l != 1) {
    // The l - 1 turns made above and these 5 - l add up to four, a full turn.
    Turn(left, top, 5 - l);
    Turn(right, bottom, 5 - l);
  }
  out.SetRect(Wrap32(left + c.GetX()), Wrap32(top + c.GetY()), Wrap32(right + c.GetX()), Wrap32(bottom + c.GetY()));
  // Turning can exchange left with right or top with bottom, so the corners are put in order at
  // the end.
  out.CGraphicRect::Normalize();
}

void CArcObject::GetBounds(CGraphicRect& out) const {
  ArcBox(out);
  const CGraphicPen* pen = GetPen();
  if (pen == nullptr || IsDefaultPen(pen)) return;
  const int32_t grow = pen->GetWidth() / 2 + 3;
  out.SetRect(Sub32(out.GetLeft(), grow), Sub32(out.GetTop(), grow), Add32(out.GetRight(), grow),
              Add32(out.GetBottom(), grow));
}

void CArcObject::OffsetBy(const CGraphicPoint* delta) {
  if (delta == nullptr) return;
  CShapeObject::OffsetBy(delta);
  // The angles need no change, because the centre and both points move by the same amount.
  startPoint_.SetPoint(Add32(startPoint_.GetX(), delta->GetX()), Add32(startPoint_.GetY(), delta->GetY()));
  endPoint_.SetPoint(Add32(endPoint_.GetX(), delta->GetX()), Add32(endPoint_.GetY(), delta->GetY()));
  if (outline_ != nullptr) outline_->OffsetBy(delta);
}

// The angles lead here: a point set earlier off the ellipse, or at another direction, is replaced.
void CArcObject::PlacePointsAtAngles() {
  startPoint_ = PointAtAngle(startAngle_);
  endPoint_ = PointAtAngle(endAngle_);
}

void CArcObject::SetBottom(int32_t bottom) {
  // The base setter must run before the points are placed, because PointAtAngle reads the current
  // rectangle. The other three sides keep the same order.
  CShapeObject::SetBottom(bottom);
  DropOutline();
  PlacePointsAtAngles();
}

void CArcObject::SetLeft(int32_t left) {
  CShapeObject::SetLeft(left);
  DropOutline();
  PlacePointsAtAngles();
}

void CArcObject::SetRight(int32_t right) {
  CShapeObject::SetRight(right);
  DropOutline();
  PlacePointsAtAngles();
}

void CArcObject::SetTop(int32_t top) {
  CShapeObject::SetTop(top);
  DropOutline();
  PlacePointsAtAngles();
}

void CArcObject::SetBottomRight(const CGraphicPoint& point) {
  // The points stay while the centre may move, so with angleMode_ 0 the next build measures new
  // directions from it.
  CShapeObject::SetBottomRight(point);
  DropOutline();
}

void CArcObject::SetTopLeft(const CGraphicPoint& point) {
  CShapeObject::SetTopLeft(point);
  DropOutline();
}

void CArcObject::SetRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  CShapeObject::SetRect(left, top, right, bottom);
  DropOutline();
}

void CArcObject::Normalize() {
  CShapeObject::Normalize();
  DropOutline();
}

void CArcObject::MapCoordinates(const CCoordinateMapping& mapping) {
  CShapeObject::MapCoordinates(mapping);
  mapping.LogicalToDevice(startPoint_);
  mapping.LogicalToDevice(endPoint_);
  DropOutline();
}

void CArcObject::Draw(platform::DeviceContext& dc) {
  CGraphicPen* pen = GetPen();
  if (pen == nullptr) return;
  CPenSelection penScope(dc, *pen, PenRasterOp(*pen), PenBackgroundMode(*pen));
  DrawShape(dc);
}

CPolyShapeObject* CArcObject::NewOutline() const { return new CPolylineObject(0, 0, 0, 0, 1); }

CPolyShapeObject* CArcObject::EnsureOutline() {
  if (outline_ == nullptr) {
    // The pointer must be stored before building, because BuildOutline fills outline_ and returns
    // at once when it is null.
    outline_ = NewOutline();
    BuildOutline();
  }
  return outline_;
}

void CArcObject::DropOutline() {
  // Pointers obtained earlier from GetOutline or EnsureOutline are invalid after this.
  delete outline_;
  outline_ = nullptr;
}

void CArcObject::DrawShape(platform::DeviceContext& dc) {
  if (IsHidden() != 0) return;
  EnsureOutline()->DrawShape(dc);
}

void CArcObject::Paint(CAttributeSet* set) {
  if (set == nullptr) return;
  if (platform::DeviceContext* dc = set->GetDeviceContext()) DrawShape(*dc);
}

void CArcObject::SetEndPoint(const CGraphicPoint& point) {
  endPoint_ = point;
  DropOutline();
}

void CArcObject::SetEndAngle(double angle) {
  // endPoint_ is not moved, so with angleMode_ 0 the outline still follows the point until a side
  // setter places it at the new angle.
  endAngle_ = angle;
  DropOutline();
}

void CArcObject::SetStartPoint(const CGraphicPoint& point) {
  startPoint_ = point;
  DropOutline();
}

void CArcObject::SetStartAngle(double angle) {
  startAngle_ = angle;
  DropOutline();
}

void CArcObject::BuildOutline() {
  if (outline_ == nullptr) return;
  double a0 = DirectionOf(startPoint_);
  double a1 = DirectionOf(endPoint_);
  if (angleMode_ != 0) {
    a0 = startAngle_;
    a1 = endAngle_;
  }
  // The walk goes down from a0 to a1, so a start not above the end is raised by one turn. Equal
  // directions thus give the whole ellipse, and start 0 with end pi runs from 2 pi down to pi, the
  // upper half on the screen.
  if (a0 <= a1) a0 += kTwoPi;
  CGraphicPoint last(-1000, -1000);
  // Rounding puts neighbouring degrees of a small ellipse on one point, so a repeat of the
  // previous point is skipped. Only the previous one is compared, so a full ellipse can still end
  // where it began.
  const auto append = [&](const CGraphicPoint& point) {
    if (point == last) return;
    last = point;
    outline_->AppendPoint(new CGraphicPoint(point));
  };
  // A sweep of many turns only retraces the ellipse: the steps stop after a few turns (and a sweep
  // that is not a number draws its end point only).
  int32_t steps = 0;
  for (double t = a0; t > a1 && steps < kMaxOutlineSteps; t -= kDegree, ++steps) append(PointAtAngle(t));
  // The degree steps rarely land on a1 exactly, so the end is added separately.
  append(PointAtAngle(a1));
  outline_->RecalcBounds();
  outline_->RebuildPointBuffer();
}

// ---- CArcFillObject -------------------------------------------------------------------------------------

CArcFillObject::CArcFillObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t startX,
                               int32_t startY, int32_t endX, int32_t endY)
    : CArcObject(left, top, right, bottom, startX, startY, endX, endY) {}

CGraphicItem* CArcFillObject::Clone() const {
  auto* copy = new CArcFillObject(0, 0, 0, 0, 0, 0, 0, 0);
  copy->CopyArcFrom(*this);
  // CopyArcFrom knows nothing of the scale fields, so they are carried over here.
  copy->SetScale(scaleCenterX_, scaleCenterY_, scaleRadius_, scaleKind_, tickCount_, tickStyle_, scaleStartFlag_);
  return copy;
}

void CArcFillObject::SetScale(double centerX, double centerY, int32_t radius, int32_t kind, int32_t ticks,
                              int32_t style, int32_t startFlag) {
  scaleCenterX_ = centerX;
  scaleCenterY_ = centerY;
  scaleRadius_ = radius;
  scaleKind_ = kind;
  tickCount_ = ticks;
  tickStyle_ = style;
  scaleStartFlag_ = startFlag;
  DropOutline();
}

CProjectFile& CArcFillObject::Read(CProjectFile& stream) {
  ReadShapePart(stream);
  if (ObjectStreamFailed(stream)) return stream;
  int32_t version = 0;
  stream.ReadInt(version);
  if (!CheckRecordRead(stream, GetType(), "version", version)) return stream;
  if (!ReadEndPoints(stream)) return stream;
  // Records up to version 300 end after the points and keep the default angle mode; 301 is the
  // first to carry one.
  if (version <= 300) return stream;
  int32_t mode = 0;
  stream.ReadInt(mode);
  if (!CheckRecordRead(stream, GetType(), "angleMode", mode)) return stream;
  SetAngleMode(mode);
  if (mode != -1) return stream;
  stream.ReadInt(scaleRadius_);
  double sweep = 0;
  stream.ReadDouble(sweep);
  if (!CheckRecordRead(stream, GetType(), "sweep", static_cast<int64_t>(SaturateToInt32(sweep)))) return stream;
  SetStartAngle(0);
  // A sweep of 180 becomes exactly kSweepPi. The angles take effect in BuildOutline because the
  // mode is already -1.
  SetEndAngle(sweep / 180 * kSweepPi);
  stream.ReadInt(tickCount_);
  if (!CheckRecordRead(stream, GetType(), "tickCount", tickCount_)) return stream;
  if (tickCount_ != 0) {
    stream.ReadDouble(scaleCenterX_);
    stream.ReadDouble(scaleCenterY_);
    stream.ReadInt(tickStyle_);
    stream.ReadInt(scaleKind_);
    stream.ReadInt(scaleStartFlag_);
    CheckRecordRead(stream, GetType(), "scale", tickStyle_);
  } else {
    // The top is saved before it is overwritten. The base setters are called directly because the
    // arc's own would move both points onto the ellipse.
    const int32_t top = GetTop();
    CShapeObject::SetTop(GetBottom());
    CShapeObject::SetBottom(top);
  }
  return stream;
}

void CArcFillObject::DumpTo(ObjectDump& dump) const {
  CArcObject::DumpTo(dump);
  dump.Field("scaleCenterX", scaleCenterX_);
  dump.Field("scaleCenterY", scaleCenterY_);
  dump.Field("scaleRadius", scaleRadius_);
  dump.Field("scaleKind", scaleKind_);
  dump.Field("tickCount", tickCount_);
  dump.Field("tickStyle", tickStyle_);
  dump.Field("scaleStartFlag", scaleStartFlag_);
}

void CArcFillObject::GetBounds(CGraphicRect& out) const {
  // With the angles in charge the sides are returned as stored, even when they are in reverse
  // order.
  if (GetAngleMode() != 0) {
    out.SetRect(GetLeft(), GetTop(), GetRight(), GetBottom());
    return;
  }
  CArcObject::GetBounds(out);
  const CGraphicPoint c = Centre();
  CGraphicRect around(Sub32(c.GetX(), 1), Sub32(c.GetY(), 1), Add32(c.GetX(), 1), Add32(c.GetY(), 1));
  // The union writes into `out`, so the arc's box is copied first to serve as a separate operand.
  CGraphicRect arc(out);
  arc.BoundingUnion(&around, out);
}

void CArcFillObject::Draw(platform::DeviceContext& dc) {
  CGraphicPen* pen = GetPen();
  CGraphicBrush* brush = GetBrush();
  if (pen == nullptr || brush == nullptr) return;
  CBrushSelection brushScope(dc, *brush, kBkOpaque);
  CPenSelection penScope(dc, *pen, PenRasterOp(*pen), PenBackgroundMode(*pen));
  DrawShape(dc);
  penScope.Close();
  brushScope.Close();
}

CPolyShapeObject* CArcFillObject::NewOutline() const { return new CPolygonObject(0, 0, 0, 0, 1); }

void CArcFillObject::BuildOutline() {
  CArcObject::BuildOutline();
  CPolyShapeObject* outline = GetOutline();
  if (outline == nullptr) return;
  // Added after the arc, so that the polygon's closing edges are the two radii.
  outline->AddPoint(new CGraphicPoint(Centre()));
}

// Angle 0 is the left end of the scale and growing angles run clockwise over the top. With centre
// (100, 100), radius 50 and five half-circle ticks the step is a quarter of pi, so tick 1 starts
// at 64.64, rounded to (65, 65).
std::vector<TickSegment> CArcFillObject::TickSegments() const {
  std::vector<TickSegment> ticks;
  if (tickStyle_ == -1 || tickCount_ <= 0 || (scaleKind_ != 0 && scaleKind_ != 1)) return ticks;
  // The cut comes before the spacing is computed, so the remaining ticks still spread over the
  // whole scale.
  const int32_t count = std::min(tickCount_, kMaxScaleTicks);
  const double r = scaleRadius_;
  // The tick starts at centre minus r times the direction, so a factor of -1 leads further away
  // from the centre.
  const double outwards = tickStyle_ == 1 ? -1 : 1;
  const auto tick = [&](double theta) {
    const double c = std::cos(theta), s = std::sin(theta);
    const double px = scaleCenterX_ - r * c, py = scaleCenterY_ - r * s;
    const double qx = px + outwards * kTickLength * c, qy = py + outwards * kTickLength * s;
    ticks.push_back(TickSegment{platform::Point{RoundAway(px), RoundAway(py)},
                                platform::Point{RoundAway(qx), RoundAway(qy)}});
  };
  ticks.reserve(static_cast<size_t>(count));
  if (scaleKind_ == 0) {
    // A single tick would make the spacing below divide by count - 1 = 0.
    if (count == 1) {
      tick(0);
    } else {
      for (int32_t i = 0; i < count; ++i) tick(i * kHalfCircle / (count - 1));
    }
  } else {
    const double start = scaleStartFlag_ != 0 ? kQuarterTurn : -kQuarterTurn;
    // Dividing by count, not count - 1, keeps the last tick from falling on the first, since a
    // full circle ends where it starts.
    for (int32_t j = 0; j < count; ++j) tick(j * kFullCircle / count + start);
  }
  return ticks;
}

void CArcFillObject::DrawShape(platform::DeviceContext& dc) {
  if (IsHidden() != 0) return;
  if (tickStyle_ == -1) {
    EnsureOutline()->DrawShape(dc);
    return;
  }
  // Ticks are computed anew for each drawing and leave the outline unbuilt.
  for (const TickSegment& segment : TickSegments()) {
    const platform::Point points[2] = {segment.from, segment.to};
    dc.polyline(points);
  }
}

}  // namespace hmi
