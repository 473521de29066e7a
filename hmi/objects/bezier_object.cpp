/*
 * Turns a polyline's control points into a drawable curve of short straight segments. The base
 * class keeps the control points in its inherited point list and owns a second polyline holding
 * the generated points, which painting and the point accessors use. Rebuilding runs the generation
 * step, which is empty in the base and filled in by the spline class with cubic Bezier spans, then
 * stores a copy of the control points it worked from. Reading, mapping or changing the segment
 * count must therefore end in a rebuild, or the drawn curve no longer matches its control points.
 */
#include "hmi/objects/bezier_object.h"

#include <algorithm>
#include <limits>

#include "hmi/base/project_file.h"
#include "hmi/objects/attribute_set.h"
#include "hmi/objects/object_factory.h"

namespace hmi {

// Row k holds the t^3, t^2, t and constant coefficients of control point k's cubic Bernstein
// weight, times 10000. Row 0 is (1-t)^3 = -t^3 + 3t^2 - 3t + 1.
const CurveBasis kBezierBasis = {
    {-10000, 30000, -30000, 10000},
    {30000, -60000, 30000, 0},
    {-30000, 30000, 0, 0},
    {10000, 0, 0, 0},
};

// ---- CCurveObject ---------------------------------------------------------------------------------------

CCurveObject::CCurveObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven)
    : CPolylineObject(left, top, right, bottom, attributesGiven) {}

CCurveObject::~CCurveObject() {
  delete curve_;
  delete lastControlPoints_;
}

CGraphicItem* CCurveObject::Clone() const { return nullptr; }

CProjectFile& CCurveObject::Read(CProjectFile& stream) {
  delete curve_;
  curve_ = nullptr;
  delete lastControlPoints_;
  lastControlPoints_ = nullptr;
  // One segment per span applies until the stored count has been read and checked.
  segments_ = 1;
  // The polyline record ends with a first generation of one step per span.
  CPolylineObject::Read(stream);
  if (ObjectStreamFailed(stream)) return stream;
  int32_t skipped = 0, segments = 0;
  stream.ReadInt(skipped);
  stream.ReadInt(segments);
  if (!CheckRecordRead(stream, GetType(), "segments", segments)) return stream;
  SetSegmentsValue(segments);
  RecalcBounds();
  RebuildPointBuffer();
  return stream;
}

void CCurveObject::DumpTo(ObjectDump& dump) const {
  CPolylineObject::DumpTo(dump);
  dump.Field("segments", segments_);
  dump.Item("curve", curve_);
  dump.Item("lastControlPoints", lastControlPoints_);
}

// A shift leaves the curve's shape unchanged, so the generated points and the control point copy
// are moved along instead of being regenerated.
void CCurveObject::OffsetBy(const CGraphicPoint* delta) {
  if (delta == nullptr) return;
  CPolylineObject::OffsetBy(delta);
  if (curve_ != nullptr) curve_->OffsetBy(delta);
  if (lastControlPoints_ != nullptr) lastControlPoints_->OffsetBy(delta);
}

void CCurveObject::MapCoordinates(const CCoordinateMapping& mapping) {
  CPolylineObject::MapCoordinates(mapping);
  RebuildPointBuffer();
}

void CCurveObject::Paint(CAttributeSet* set) {
  if (set == nullptr || curve_ == nullptr) return;
  set->DrawPolyline(curve_->GetPointBuffer(), curve_->GetPointCount());
}

const platform::Point* CCurveObject::GetPointBuffer() {
  return curve_ != nullptr ? curve_->GetPointBuffer() : nullptr;
}

void CCurveObject::RebuildPointBuffer() {
  // Must exist before Generate(), which returns without doing anything when there is no curve.
  if (curve_ == nullptr) curve_ = new CPolylineObject(0, 0, 0, 0, 1);
  delete lastControlPoints_;
  lastControlPoints_ = nullptr;
  Generate();
  curve_->RebuildPointBuffer();
  lastControlPoints_ = static_cast<CPointArray*>(GetPoints()->Clone());
}

// Counts generated points, not control points; code that needs the control points goes through
// GetPoints().
int32_t CCurveObject::GetPointCount() const { return curve_ != nullptr ? curve_->GetPointCount() : 0; }

void CCurveObject::SetSegments(int32_t n) {
  // Keeps the count at 1 or more, since Generate() divides by it.
  if (n < 1) n = 1;
  if (n == segments_) return;
  segments_ = n;
  RebuildPointBuffer();
}

void CCurveObject::Generate() {}

void CCurveObject::CopyCurveFrom(const CCurveObject& other) {
  // Self-copy has to stop here, because the control point copy is deleted below before the
  // source's is cloned.
  if (&other == this) return;
  CopyPolyFrom(other);
  if (other.curve_ != nullptr) {
    if (curve_ != nullptr)
      curve_->CopyPolyFrom(*other.curve_);
    else
      curve_ = static_cast<CPolylineObject*>(other.curve_->Clone());
  } else {
    delete curve_;
    curve_ = nullptr;
  }
  delete lastControlPoints_;
  lastControlPoints_ = other.lastControlPoints_ != nullptr
                           ? static_cast<CPointArray*>(other.lastControlPoints_->Clone())
                           : nullptr;
  // Set directly, as the generated points were copied too and need no rebuild.
  segments_ = other.segments_;
}

// ---- CSplineObject --------------------------------------------------------------------------------------

CSplineObject::CSplineObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven)
    : CCurveObject(left, top, right, bottom, attributesGiven) {
  SetSegmentsValue(30);
}

CGraphicItem* CSplineObject::Clone() const {
  auto* copy = new CSplineObject(0, 0, 0, 0, 1);
  copy->CopyCurveFrom(*this);
  return copy;
}

CProjectFile& CSplineObject::Read(CProjectFile& stream) {
  CCurveObject::Read(stream);
  if (ObjectStreamFailed(stream)) return stream;
  int32_t skipped = 0;
  stream.ReadInt(skipped);
  return stream;
}

namespace bezier_object_impl {
int32_t SaturateCoordinate(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}
}  // namespace bezier_object_impl
using namespace bezier_object_impl;

// Fixed-point evaluation: t runs from 0 to kCurveScale over a span. With a scale of 10000, t =
// 5000 gives powers 1250, 2500, 5000 and 10000, and the first control point's weight is -1250 +
// 7500 - 15000 + 10000 = 1250, or one eighth.
void CSplineObject::EvaluateSpan(int32_t t, int32_t first, const CurveBasis& basis, CGraphicPoint& out) const {
  const int64_t scale = kCurveScale;
  const int64_t tt = int64_t{t} * t / scale;
  const int64_t powers[4] = {int64_t{t} * tt / scale, tt, t, scale};
  int64_t x = 0, y = 0;
  for (int32_t k = 0; k < 4; ++k) {
    int64_t c = 0;
    for (int32_t j = 0; j < 4; ++j) c += powers[j] * basis[k][j] / scale;
    const CGraphicPoint* p = GetPoints()->GetPointAt(first + k);
    if (p == nullptr) continue;
    x += c * p->GetX();
    y += c * p->GetY();
  }
  out.SetPoint(SaturateCoordinate(x / scale), SaturateCoordinate(y / scale));
}

void CSplineObject::Generate() {
  CPolylineObject* curve = GetCurve();
  if (curve == nullptr) return;
  CPointArray* generated = curve->GetPoints();
  const int32_t n = GetPoints()->GetCount();
  // A segment count above the scale would make the step 0: one unit is the finest step.
  const int32_t step = std::max(kCurveScale / GetSegments(), 1);
  int32_t index = 0;
  bool full = false;
  // Neighbouring spans share an end point, hence the advance by 3. Seven control points give spans
  // at 0 and 3; fewer than four give none, and the cleanup below then empties the curve.
  for (int32_t first = 0; first < n - 3 && !full; first += 3) {
    // The bound is extended by one step so that t = kCurveScale is included when the step divides
    // it evenly: four segments then yield five points.
    for (int32_t t = 0; t < step + kCurveScale; t += step) {
      CGraphicPoint point;
      EvaluateSpan(t, first, kBezierBasis, point);
      // Points of the earlier generation are replaced in place; the bounds and the packed form follow
      // once for the whole generation below.
      if (CGraphicPoint* old = generated->GetPointAt(index)) {
        old->CopyFrom(point);
      } else {
        auto* added = new CGraphicPoint(point);
        if (generated->AppendElement(added) < 0) {
          delete added;  // the generated polyline is full
          full = true;
          break;
        }
      }
      ++index;
    }
  }
  // Points left over from an earlier, longer generation are not part of this curve.
  for (int32_t i = generated->GetCount() - 1; i >= index; --i) generated->DeleteAt(i);
  curve->RecalcBounds();
  // The object's bounds become those of the generated curve, not of the control points, which may
  // lie outside it.
  StoreTopLeft(curve->GetLeft(), curve->GetTop());
  StoreBottomRight(curve->GetRight(), curve->GetBottom());
}

}  // namespace hmi
