// Curves: a polyline whose points are control points, from which the curve generates a second polyline
// (the points it draws, paints and measures). CCurveObject is the abstract base; CSplineObject is the
// piecewise cubic Bézier curve, evaluated in fixed point with the scale 10000.
//
// Generation: control points 0-3 make the first span, 3-6 the next, and so on (3m + 1 points give m spans;
// spare points at the end are unused). Each span is evaluated at t = 0, step, 2 step, ... while
// t < step + 10000, step = 10000 / segments, so 30 segments give 32 points per span (the last slightly past
// the span's end) and a value dividing 10000 ends exactly at the span's end. The generated polyline holds
// exactly the points of the latest generation, and the curve's rectangle is the box of those points.
//
// Every change of the control points, SetSegments with a new value and MapCoordinates generate anew;
// OffsetBy moves the generated points instead.
#pragma once

#include <cstdint>

#include "hmi/objects/polygon_object.h"

namespace hmi {

// The fixed-point scale of the curve evaluation.
inline constexpr int32_t kCurveScale = 10000;

// A 4 x 4 basis: row k is control point k, the columns multiply t^3, t^2, t, 1 (scaled by kCurveScale).
using CurveBasis = int32_t[4][4];
// The cubic Bézier basis.
extern const CurveBasis kBezierBasis;

class CCurveObject : public CPolylineObject {
 public:
  CCurveObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven);
  // Deletes the generated polyline and the copy of the control points, then the polyline part.
  ~CCurveObject() override;

  // Null: the curve base is abstract.
  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kCurve; }
  // The polyline record (generated with one step per span), int32 skipped, int32 segments (below 1 counts
  // as 1); then the rectangle from the control points and a generation with the stored segments.
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;

  // The rectangle and the control points, then the generated points and the copy of the control points.
  void OffsetBy(const CGraphicPoint* delta) override;
  // The rectangle and the control points, then a new generation.
  void MapCoordinates(const CCoordinateMapping& mapping) override;
  // The set's polyline drawing of the generated polyline; nothing without one of the two.
  void Paint(CAttributeSet* set) override;
  // The generated points, null when there are none.
  const platform::Point* GetPointBuffer() override;
  // A new generation: creates the generated polyline on first use, generates, packs it and keeps a copy
  // of the control points.
  void RebuildPointBuffer() override;
  // The number of generated points.
  int32_t GetPointCount() const override;

  // n below 1 counts as 1; a new value is stored and the curve generated anew.
  virtual void SetSegments(int32_t n);
  // Fills the generated polyline from the control points: nothing in the base.
  virtual void Generate();

  // The curve copy: the point-shape copy, the generated polyline, the copy of the control points and
  // segments.
  void CopyCurveFrom(const CCurveObject& other);

  int32_t GetSegments() const { return segments_; }
  // The generated polyline (null before the first generation).
  CPolylineObject* GetCurve() const { return curve_; }
  // The control points as they were at the last generation (null before it).
  CPointArray* GetLastControlPoints() const { return lastControlPoints_; }

 protected:
  void SetSegmentsValue(int32_t n) { segments_ = n < 1 ? 1 : n; }

 private:
  CPolylineObject* curve_ = nullptr;
  CPointArray* lastControlPoints_ = nullptr;
  int32_t segments_ = 1;
};

// The piecewise cubic Bézier curve; 30 segments after construction. Owns only a pen.
class CSplineObject : public CCurveObject {
 public:
  CSplineObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven);

  // A new spline (attributesGiven 1), then the curve copy.
  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kSpline; }
  // The curve record, then int32 skipped.
  CProjectFile& Read(CProjectFile& stream) override;

  void Generate() override;
  // The point of the span that starts at control point `first` at t (units of 1/10000) with the basis.
  // Fixed point with divisions truncating towards zero; the products of coordinates are 64-bit, and a
  // result beyond the int32 range is saturated.
  virtual void EvaluateSpan(int32_t t, int32_t first, const CurveBasis& basis, CGraphicPoint& out) const;
};

}  // namespace hmi
