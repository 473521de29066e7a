// The geometry evaluators of the panel view: vertical and horizontal move and position, rotation, vertical
// and horizontal fill, the height and width of the bar rectangle, and the arc motion of pies and needles.
//
// Each one evaluates its kind's expression, clamps the value into the kind's range and turns it into a
// position, a size, an angle or a pair of arc angles. Scaled values are computed in double and truncated
// toward zero; sums of coordinates are formed in 64 bits and wrap to 32 bits like the object model's own.
//
// Degenerate input stays harmless: a value that is not a number counts as the kind's minimum, a range of
// zero width maps every value to the minimum's position (the fill to the percent at minimum), and a scaled
// result that is not finite truncates to 0 or saturates, so no object ever gets a coordinate from NaN.
#include <cmath>
#include <cstdint>
#include <limits>

#include "hmi/objects/arc_object.h"
#include "hmi/objects/geometry.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/shape_objects.h"
#include "hmi/panels/panel_helpers.h"
#include "hmi/panels/panel_view.h"
#include "hmi/panels/panel_view_internal.h"

namespace hmi {

namespace panel_view_geometry {

using panel_view_detail::TruncToInt32;

// The value of pi with which the arc motion converts degrees to radians.
constexpr double kArcPi = 3.1415926535;
// Scale of the fills' base: one percent of the size.
constexpr double kPercent = 0.01;

// Into [minimum, maximum]: below the minimum (or not a number) gives the minimum, otherwise above the
// maximum gives the maximum.
double ClampValue(double value, double minimum, double maximum) {
  if (std::isnan(value) || value < minimum) return minimum;
  if (value > maximum) return maximum;
  return value;
}

// Half away from zero, then toward zero into int32.
int32_t RoundHalfAway(double value) { return TruncToInt32(value >= 0.0 ? value + 0.5 : value - 0.5); }

// span * (value - minimum) / (maximum - minimum), in this order; 0 for a range of zero width and for a
// result that is not finite (NaN in the record's own numbers).
double ScaleIntoSpan(double span, double value, double minimum, double maximum) {
  const double range = maximum - minimum;
  if (range == 0.0) return 0.0;
  const double scaled = span * (value - minimum) / range;
  return std::isfinite(scaled) ? scaled : 0.0;
}

// The percent of a fill, height or width at `value`.
double FillPercent(const FillParams& params, double value) {
  const double atMinimum = params.percentAtMinimum;
  const double atMaximum = params.percentAtMaximum;
  return atMinimum + ScaleIntoSpan(atMaximum - atMinimum, value, params.minimum, params.maximum);
}

// The extent of a fill, height or width over `span` pixels at the (unclamped) value `rawValue`: the percent
// of the span that the value gives.
double ExtentAt(double span, const FillParams& params, double rawValue) {
  const double base = span * kPercent;
  const double value = ClampValue(rawValue, params.minimum, params.maximum);
  return base * FillPercent(params, value);
}

// The coordinate of a move or position: base + trunc(distance * (value - minimum) / (maximum - minimum)).
int64_t MovedCoordinate(int32_t base, const MoveParams& params, double value) {
  return int64_t{base} + TruncToInt32(ScaleIntoSpan(params.distance, value, params.minimum, params.maximum));
}

// What a move adds to keep an object that its fill has shrunk at the fill's anchor: half the lost size for
// the centre anchor, all of it for the bottom (right) anchor, nothing for the others.
int64_t FillAnchorShift(int32_t anchor, int32_t referenceSize, int32_t objectSize) {
  const int64_t lost = int64_t{referenceSize} - objectSize;
  if (anchor == 1) return lost / 2;
  if (anchor == 2) return lost;
  return 0;
}

// One axis of a rectangle: the vertical one runs from the top to the bottom edge, the horizontal one from
// the left to the right edge. The evaluators that act the same way along either axis take one of these.
struct Axis {
  bool vertical;

  int32_t Start(const CGraphicRect& r) const { return vertical ? r.GetTop() : r.GetLeft(); }
  int32_t End(const CGraphicRect& r) const { return vertical ? r.GetBottom() : r.GetRight(); }
  int32_t Size(const CGraphicRect& r) const { return vertical ? r.GetHeight() : r.GetWidth(); }
  void SetStart(CGraphicRect& r, int32_t v) const { vertical ? r.SetTop(v) : r.SetLeft(v); }
  void SetEnd(CGraphicRect& r, int32_t v) const { vertical ? r.SetBottom(v) : r.SetRight(v); }
  // The rectangle's top-left corner with the start along this axis replaced by `start`.
  CGraphicPoint CornerAt(const CGraphicRect& r, int32_t start) const {
    return vertical ? CGraphicPoint(r.GetLeft(), start) : CGraphicPoint(start, r.GetTop());
  }
};
constexpr Axis kVertical{true};
constexpr Axis kHorizontal{false};

// Where a move or position puts the object's start edge along `axis`: the reference's start moved by the
// value (`rawValue`, clamped into the range), and with a fill on that axis (`fill`, null when off) the shift
// that keeps the filled object at the fill's anchor.
int64_t MovedStart(const CGraphicObject& object, const CGraphicObject& reference, const Axis& axis,
                   const MoveParams& params, double rawValue, const FillParams* fill) {
  const double value = ClampValue(rawValue, params.minimum, params.maximum);
  int64_t start = MovedCoordinate(axis.Start(reference), params, value);
  if (fill != nullptr) start += FillAnchorShift(fill->anchor, axis.Size(reference), axis.Size(object));
  return start;
}

// A move or position along `axis`: the object's start edge to `coordinate` (wrapped to 32 bits). 0 when it
// is there already and only changes count.
int32_t MoveStartTo(CGraphicObject& object, const Axis& axis, int64_t coordinate, int32_t changesOnly) {
  const int32_t start = Wrap32(coordinate);
  if (start == axis.Start(object) && changesOnly != 0) return 0;
  object.MoveTo(axis.CornerAt(object, start));
  return 1;
}

// A fill along `axis`: the object's extent becomes `size`, kept at the anchor (0 start, 1 centre, 2 end) of
// `copy`, the reference's rectangle; a move another kind applied to the object is kept.
void FillFromAnchor(CGraphicObject& object, const CGraphicRect& copy, const Axis& axis, int32_t anchor,
                    double size) {
  const int64_t copyStart = axis.Start(copy);
  const int64_t copyEnd = axis.End(copy);
  switch (anchor) {
    case 0: {
      const int64_t d = int64_t{axis.Start(object)} - copyStart;
      axis.SetEnd(object, Wrap32(copyStart + TruncToInt32(size) + d));
      break;
    }
    case 1: {
      const int64_t d = (int64_t{axis.Start(object)} + axis.Size(object) / 2) - (copyStart + axis.Size(copy) / 2);
      const int64_t e = TruncToInt32(double(axis.Size(copy)) - size) / 2;
      axis.SetStart(object, Wrap32(copyStart + e + d));
      axis.SetEnd(object, Wrap32(copyEnd - e + d));
      if (size == 0.0 && axis.Start(object) != axis.End(object)) axis.SetEnd(object, axis.Start(object));
      break;
    }
    case 2: {
      const int64_t d = int64_t{axis.End(object)} - copyEnd;
      axis.SetStart(object, Wrap32(copyEnd - TruncToInt32(size) + d));
      break;
    }
    default:
      break;
  }
}

// The height or width kind: cuts the bar rectangle along `axis` to the percent of its size at `rawValue`,
// kept at the anchor. An unknown anchor leaves the rectangle (0 when only changes count).
int32_t CutBar(CGraphicRect& barRect, const Axis& axis, const FillParams& params, double rawValue,
               int32_t changesOnly) {
  const int32_t size = axis.Size(barRect);
  double extent = ExtentAt(double(size), params, rawValue);
  if (extent < 0.0) extent = 0.0;
  switch (params.anchor) {
    case 0:
      axis.SetEnd(barRect, Wrap32(int64_t{axis.Start(barRect)} + TruncToInt32(extent)));
      return 1;
    case 1: {
      const int64_t e = TruncToInt32(double(size) - extent) / 2;
      axis.SetStart(barRect, Wrap32(axis.Start(barRect) + e));
      axis.SetEnd(barRect, Wrap32(axis.End(barRect) - e));
      if (extent == 0.0 && axis.Start(barRect) != axis.End(barRect)) axis.SetEnd(barRect, axis.Start(barRect));
      return 1;
    }
    case 2:
      axis.SetStart(barRect, Wrap32(int64_t{axis.End(barRect)} - TruncToInt32(extent)));
      return 1;
    default:
      return changesOnly != 0 ? 0 : 1;
  }
}

}  // namespace panel_view_geometry

namespace pvg = panel_view_geometry;

// ---- Moves and positions ----------------------------------------------------------------------------------

int32_t CPanelView::AnimateVerticalMove(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data,
                                        int32_t changesOnly) {
  const FillParams* fill = data.IsOn(kAnimVerticalFill) ? &data.verticalFill : nullptr;
  const int64_t y = pvg::MovedStart(object, reference, pvg::kVertical, data.verticalMove,
                                    EvaluateKind(data, kAnimVerticalMove), fill);
  return pvg::MoveStartTo(object, pvg::kVertical, y, changesOnly);
}

// The positions know no fills.
int32_t CPanelView::AnimateVerticalPosition(CGraphicObject& object, CGraphicObject& reference,
                                            CAnimationData& data, int32_t changesOnly) {
  const int64_t y = pvg::MovedStart(object, reference, pvg::kVertical, data.verticalPosition,
                                    EvaluateKind(data, kAnimVerticalPosition), nullptr);
  return pvg::MoveStartTo(object, pvg::kVertical, y, changesOnly);
}

// A text object moves by its alignment offset as well.
int32_t CPanelView::AnimateHorizontalMove(CGraphicObject& object, CGraphicObject& reference,
                                          CAnimationData& data, int32_t changesOnly) {
  const FillParams* fill = data.IsOn(kAnimHorizontalFill) ? &data.horizontalFill : nullptr;
  int64_t x = pvg::MovedStart(object, reference, pvg::kHorizontal, data.horizontalMove,
                              EvaluateKind(data, kAnimHorizontalMove), fill);
  if (object.GetType() == type_id::kText) {
    x += GetTextAlignOffset(object, reference, data.valueDisplay.format & 7);
  }
  return pvg::MoveStartTo(object, pvg::kHorizontal, x, changesOnly);
}

int32_t CPanelView::AnimateHorizontalPosition(CGraphicObject& object, CGraphicObject& reference,
                                              CAnimationData& data, int32_t changesOnly) {
  int64_t x = pvg::MovedStart(object, reference, pvg::kHorizontal, data.horizontalPosition,
                              EvaluateKind(data, kAnimHorizontalPosition), nullptr);
  if (object.GetType() == type_id::kText) {
    x += GetTextAlignOffset(object, reference, data.valueDisplay.format & 7);
  }
  return pvg::MoveStartTo(object, pvg::kHorizontal, x, changesOnly);
}

// ---- Rotation ---------------------------------------------------------------------------------------------

int32_t CPanelView::AnimateRotation(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data,
                                    int32_t changesOnly) {
  (void)reference;
  const RotationParams& params = data.rotation;
  const double value = pvg::ClampValue(EvaluateKind(data, kAnimRotation), params.minimum, params.maximum);
  const double angle =
      pvg::ScaleIntoSpan(params.angleAtMaximum - params.angleAtMinimum, value, params.minimum, params.maximum) +
      params.angleAtMinimum;
  const int32_t degrees = pvg::TruncToInt32(angle);
  if (degrees == object.GetRotationAngle() && changesOnly != 0) return 0;
  object.SetRotation(degrees, params.centerX, params.centerY);
  return 1;
}

// ---- Fills ------------------------------------------------------------------------------------------------
// The fills measure against the object as loaded. Only its rectangle is used, so a rectangle copy of the
// reference serves where a clone of the whole object would (a line's corners are its end points either
// way). The offset d keeps a move that another kind applied to the object in this update.

int32_t CPanelView::AnimateVerticalFill(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data,
                                        int32_t changesOnly) {
  const FillParams& params = data.verticalFill;
  CGraphicRect copy(reference);
  if (reference.GetType() == type_id::kLine) {
    int32_t swap = 0;
    if (data.IsOn(kAnimHorizontalFill)) {
      CGraphicRect second(reference);
      NormalizeFill(second, false, 0);
      if (second.GetRight() < second.GetLeft()) swap = 1;
    }
    NormalizeFill(copy, false, 0);
    NormalizeFill(object, false, swap);
  }
  double h = pvg::ExtentAt(double(copy.GetBottom()) - double(copy.GetTop()), params,
                           EvaluateKind(data, kAnimVerticalFill));
  if (h < 0.0) h = 0.0;
  if (changesOnly != 0 && double(object.GetHeight()) == h) return 0;

  pvg::FillFromAnchor(object, copy, pvg::kVertical, params.anchor, h);
  return 1;
}

int32_t CPanelView::AnimateHorizontalFill(CGraphicObject& object, CGraphicObject& reference,
                                          CAnimationData& data, int32_t changesOnly) {
  const FillParams& params = data.horizontalFill;
  const bool line = reference.GetType() == type_id::kLine;
  CGraphicRect copy(reference);
  if (line) NormalizeFill(copy, true, 0);
  // A negative width stays negative.
  const double w = pvg::ExtentAt(double(copy.GetRight()) - double(copy.GetLeft()), params,
                                 EvaluateKind(data, kAnimHorizontalFill));
  if (line) {
    int32_t swap = 0;
    if (data.IsOn(kAnimVerticalFill)) {
      CGraphicRect second(reference);
      NormalizeFill(second, false, 0);
      if (second.GetLeft() < second.GetRight()) {
        swap = 0;
      } else if (w > 0.0) {
        swap = 1;
      }
    }
    NormalizeFill(object, true, swap);
  }
  if (changesOnly != 0 && double(object.GetWidth()) == w) return 0;

  pvg::FillFromAnchor(object, copy, pvg::kHorizontal, params.anchor, w);
  return 1;
}

// ---- Height and width of the bar rectangle ------------------------------------------------------------------

int32_t CPanelView::AnimateHeight(CGraphicObject& object, CGraphicRect& barRect, CAnimationData& data,
                                  int32_t changesOnly) {
  (void)object;
  return pvg::CutBar(barRect, pvg::kVertical, data.height, EvaluateKind(data, kAnimHeight), changesOnly);
}

int32_t CPanelView::AnimateWidth(CGraphicObject& object, CGraphicRect& barRect, CAnimationData& data,
                                 int32_t changesOnly) {
  (void)object;
  return pvg::CutBar(barRect, pvg::kHorizontal, data.width, EvaluateKind(data, kAnimWidth), changesOnly);
}

// ---- Arc motion -------------------------------------------------------------------------------------------

int32_t CPanelView::AnimateArcMotion(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data,
                                     int32_t changesOnly) {
  (void)reference;
  (void)changesOnly;  // the arc motion always applies
  ArcMotionParams& params = data.arcMotion;
  const double value = pvg::ClampValue(EvaluateKind(data, kAnimArcMotion), params.minimum, params.maximum);
  if (params.angleAtMaximum == 0.0) params.angleAtMaximum = 360.0;
  const double a0 = params.angleAtMinimum;
  const double a1 = params.angleAtMaximum;

  // The value range of this kind is not validated: without a range (or with numbers that give none) there
  // is no swept angle, and the object keeps its geometry.
  const double range = params.maximum - params.minimum;
  if (!(range != 0.0) || !std::isfinite(range)) return 0;
  const double t = (a1 - a0) * (value - params.minimum) / range;
  if (!std::isfinite(t)) return 0;

  int32_t area[4] = {0, 0, 0, 0};
  const int32_t type = object.GetType();
  if (type == type_id::kArcFill) {
    auto* arc = dynamic_cast<CArcObject*>(&object);
    if (arc == nullptr) return 1;
    double start = 0.0;
    double end = 0.0;
    if (a1 != 180.0) {
      if (params.arcMode == 0) {
        start = t + 90.0;
        end = 90.0;
      } else {
        start = t - 90.0;
        end = 270.0;
      }
    } else if (params.arcMode == 0) {
      start = a0;
      end = t == 0.0 ? a1 : 360.0 - t;
    } else {
      start = t == 0.0 ? a0 : a1 + std::fabs(t);
      end = a1;
    }
    arc->SetStartAngle(start * pvg::kArcPi / 180.0);
    arc->SetEndAngle(end * pvg::kArcPi / 180.0);
    object.SetHidden(value == params.minimum ? 1 : 0);
    GetInvalidationRect(object, area);
  } else if (type == type_id::kLine) {
    auto* line = dynamic_cast<CLineObject*>(&object);
    if (line == nullptr) return 1;
    double theta = 0.0;
    if (params.arcMode == 0) {
      theta = a1 != 180.0 ? 360.0 - t : t + 90.0;
    } else {
      theta = a1 != 180.0 ? 180.0 - t : 270.0 - t;
    }
    const int32_t radius = line->GetReserved();  // the needle's length word
    const double radians = theta * pvg::kArcPi / 180.0;
    const int32_t dx = pvg::RoundHalfAway(double(radius) * std::cos(radians));
    const int32_t dy = pvg::RoundHalfAway(double(radius) * std::sin(radians));
    line->SetBottomRight(CGraphicPoint(Add32(line->GetLeft(), dx), Add32(line->GetTop(), dy)));
    GetPointSquare(*line, radius, area);
  } else {
    return 1;
  }
  InvalidatePanelArea(area, true);
  return 1;
}

}  // namespace hmi
