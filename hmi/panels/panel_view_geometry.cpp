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

namespace hmi {

namespace panel_view_geometry {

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

// Toward zero into int32; not a number gives 0, values beyond the range saturate.
int32_t TruncToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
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

}  // namespace panel_view_geometry

namespace pvg = panel_view_geometry;

// ---- Moves and positions ----------------------------------------------------------------------------------

int32_t CPanelView::AnimateVerticalMove(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data,
                                        int32_t changesOnly) {
  const MoveParams& params = data.verticalMove;
  const double value = pvg::ClampValue(EvaluateKind(data, kAnimVerticalMove), params.minimum, params.maximum);
  int64_t y = pvg::MovedCoordinate(reference.GetTop(), params, value);
  if (data.IsOn(kAnimVerticalFill)) {
    y += pvg::FillAnchorShift(data.verticalFill.anchor, reference.GetHeight(), object.GetHeight());
  }
  const int32_t top = Wrap32(y);
  if (top == object.GetTop() && changesOnly != 0) return 0;
  object.MoveTo(CGraphicPoint(object.GetLeft(), top));
  return 1;
}

int32_t CPanelView::AnimateVerticalPosition(CGraphicObject& object, CGraphicObject& reference,
                                            CAnimationData& data, int32_t changesOnly) {
  const MoveParams& params = data.verticalPosition;
  const double value =
      pvg::ClampValue(EvaluateKind(data, kAnimVerticalPosition), params.minimum, params.maximum);
  const int32_t top = Wrap32(pvg::MovedCoordinate(reference.GetTop(), params, value));
  if (top == object.GetTop() && changesOnly != 0) return 0;
  object.MoveTo(CGraphicPoint(object.GetLeft(), top));
  return 1;
}

int32_t CPanelView::AnimateHorizontalMove(CGraphicObject& object, CGraphicObject& reference,
                                          CAnimationData& data, int32_t changesOnly) {
  const MoveParams& params = data.horizontalMove;
  const double value = pvg::ClampValue(EvaluateKind(data, kAnimHorizontalMove), params.minimum, params.maximum);
  int64_t x = pvg::MovedCoordinate(reference.GetLeft(), params, value);
  if (data.IsOn(kAnimHorizontalFill)) {
    x += pvg::FillAnchorShift(data.horizontalFill.anchor, reference.GetWidth(), object.GetWidth());
  }
  if (object.GetType() == type_id::kText) {
    x += GetTextAlignOffset(object, reference, data.valueDisplay.format & 7);
  }
  const int32_t left = Wrap32(x);
  if (left == object.GetLeft() && changesOnly != 0) return 0;
  object.MoveTo(CGraphicPoint(left, object.GetTop()));
  return 1;
}

int32_t CPanelView::AnimateHorizontalPosition(CGraphicObject& object, CGraphicObject& reference,
                                              CAnimationData& data, int32_t changesOnly) {
  const MoveParams& params = data.horizontalPosition;
  const double value =
      pvg::ClampValue(EvaluateKind(data, kAnimHorizontalPosition), params.minimum, params.maximum);
  int64_t x = pvg::MovedCoordinate(reference.GetLeft(), params, value);
  if (object.GetType() == type_id::kText) {
    x += GetTextAlignOffset(object, reference, data.valueDisplay.format & 7);
  }
  const int32_t left = Wrap32(x);
  if (left == object.GetLeft() && changesOnly != 0) return 0;
  object.MoveTo(CGraphicPoint(left, object.GetTop()));
  return 1;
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
  const double base = (double(copy.GetBottom()) - double(copy.GetTop())) * pvg::kPercent;
  const double value = pvg::ClampValue(EvaluateKind(data, kAnimVerticalFill), params.minimum, params.maximum);
  double h = base * pvg::FillPercent(params, value);
  if (h < 0.0) h = 0.0;
  if (changesOnly != 0 && double(object.GetHeight()) == h) return 0;

  const int64_t copyTop = copy.GetTop();
  const int64_t copyBottom = copy.GetBottom();
  switch (params.anchor) {
    case 0: {
      const int64_t d = int64_t{object.GetTop()} - copyTop;
      object.SetBottom(Wrap32(copyTop + pvg::TruncToInt32(h) + d));
      break;
    }
    case 1: {
      const int64_t d = (int64_t{object.GetTop()} + object.GetHeight() / 2) - (copyTop + copy.GetHeight() / 2);
      const int64_t e = pvg::TruncToInt32(double(copy.GetHeight()) - h) / 2;
      object.SetTop(Wrap32(copyTop + e + d));
      object.SetBottom(Wrap32(copyBottom - e + d));
      if (h == 0.0 && object.GetTop() != object.GetBottom()) object.SetBottom(object.GetTop());
      break;
    }
    case 2: {
      const int64_t d = int64_t{object.GetBottom()} - copyBottom;
      object.SetTop(Wrap32(copyBottom - pvg::TruncToInt32(h) + d));
      break;
    }
    default:
      break;
  }
  return 1;
}

int32_t CPanelView::AnimateHorizontalFill(CGraphicObject& object, CGraphicObject& reference,
                                          CAnimationData& data, int32_t changesOnly) {
  const FillParams& params = data.horizontalFill;
  const bool line = reference.GetType() == type_id::kLine;
  CGraphicRect copy(reference);
  if (line) NormalizeFill(copy, true, 0);
  const double base = (double(copy.GetRight()) - double(copy.GetLeft())) * pvg::kPercent;
  const double value =
      pvg::ClampValue(EvaluateKind(data, kAnimHorizontalFill), params.minimum, params.maximum);
  const double w = base * pvg::FillPercent(params, value);  // a negative width stays negative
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

  const int64_t copyLeft = copy.GetLeft();
  const int64_t copyRight = copy.GetRight();
  switch (params.anchor) {
    case 0: {
      const int64_t d = int64_t{object.GetLeft()} - copyLeft;
      object.SetRight(Wrap32(copyLeft + pvg::TruncToInt32(w) + d));
      break;
    }
    case 1: {
      const int64_t d = (int64_t{object.GetLeft()} + object.GetWidth() / 2) - (copyLeft + copy.GetWidth() / 2);
      const int64_t e = pvg::TruncToInt32(double(copy.GetWidth()) - w) / 2;
      object.SetLeft(Wrap32(copyLeft + e + d));
      object.SetRight(Wrap32(copyRight - e + d));
      if (w == 0.0 && object.GetLeft() != object.GetRight()) object.SetRight(object.GetLeft());
      break;
    }
    case 2: {
      const int64_t d = int64_t{object.GetRight()} - copyRight;
      object.SetLeft(Wrap32(copyRight - pvg::TruncToInt32(w) + d));
      break;
    }
    default:
      break;
  }
  return 1;
}

// ---- Height and width of the bar rectangle ------------------------------------------------------------------

int32_t CPanelView::AnimateHeight(CGraphicObject& object, CGraphicRect& barRect, CAnimationData& data,
                                  int32_t changesOnly) {
  (void)object;
  const FillParams& params = data.height;
  const int32_t size = barRect.GetHeight();
  const double base = double(size) * pvg::kPercent;
  const double value = pvg::ClampValue(EvaluateKind(data, kAnimHeight), params.minimum, params.maximum);
  double h = base * pvg::FillPercent(params, value);
  if (h < 0.0) h = 0.0;
  switch (params.anchor) {
    case 0:
      barRect.SetBottom(Wrap32(int64_t{barRect.GetTop()} + pvg::TruncToInt32(h)));
      return 1;
    case 1: {
      const int64_t e = pvg::TruncToInt32(double(size) - h) / 2;
      barRect.SetTop(Wrap32(barRect.GetTop() + e));
      barRect.SetBottom(Wrap32(barRect.GetBottom() - e));
      if (h == 0.0 && barRect.GetTop() != barRect.GetBottom()) barRect.SetBottom(barRect.GetTop());
      return 1;
    }
    case 2:
      barRect.SetTop(Wrap32(int64_t{barRect.GetBottom()} - pvg::TruncToInt32(h)));
      return 1;
    default:
      return changesOnly != 0 ? 0 : 1;
  }
}

int32_t CPanelView::AnimateWidth(CGraphicObject& object, CGraphicRect& barRect, CAnimationData& data,
                                 int32_t changesOnly) {
  (void)object;
  const FillParams& params = data.width;
  const int32_t size = barRect.GetWidth();
  const double base = double(size) * pvg::kPercent;
  const double value = pvg::ClampValue(EvaluateKind(data, kAnimWidth), params.minimum, params.maximum);
  double w = base * pvg::FillPercent(params, value);
  if (w < 0.0) w = 0.0;
  switch (params.anchor) {
    case 0:
      barRect.SetRight(Wrap32(int64_t{barRect.GetLeft()} + pvg::TruncToInt32(w)));
      return 1;
    case 1: {
      const int64_t e = pvg::TruncToInt32(double(size) - w) / 2;
      barRect.SetLeft(Wrap32(barRect.GetLeft() + e));
      barRect.SetRight(Wrap32(barRect.GetRight() - e));
      if (w == 0.0 && barRect.GetLeft() != barRect.GetRight()) barRect.SetRight(barRect.GetLeft());
      return 1;
    }
    case 2:
      barRect.SetLeft(Wrap32(int64_t{barRect.GetRight()} - pvg::TruncToInt32(w)));
      return 1;
    default:
      return changesOnly != 0 ? 0 : 1;
  }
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
