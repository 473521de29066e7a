// The colour, blink and visibility evaluators of the panel view: fill and line colour from a table of
// limits, the blink look in step with the view's blink clock, and parking an object off the panel to hide
// it.
//
// Colours of animation records are 0x00RRGGBB. An attribute's colour is changed through a copy of its colour
// object (so the palette flags stay), and the attribute's cached drawing handle is released afterwards. An
// object on a shared default attribute gets a copy of its own first (panel_object_attributes.h).
//
// A value that is not a number counts as the smallest value: the first colour of a table, blink off, hidden.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "hmi/objects/arc_object.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/group_object.h"
#include "hmi/panels/panel_helpers.h"
#include "hmi/panels/panel_object_attributes.h"
#include "hmi/panels/panel_view.h"
#include "hmi/panels/panel_view_internal.h"

namespace hmi {
namespace panel_view_colors {

// Blink and visibility switch at this value (exclusive for blink, inclusive for visibility).
constexpr double kSwitchThreshold = 0.001;
// The pen style that draws nothing.
constexpr int32_t kNullPenStyle = 3;

double NotANumberAsMinimum(double value) {
  return std::isnan(value) ? -std::numeric_limits<double>::infinity() : value;
}

using panel_attributes::RgbWordOf;

// A copy of `base` (black when none) with the components of the 0x00RRGGBB `rgb`.
std::unique_ptr<CGraphicColor> Recolored(const CGraphicColor* base, int32_t rgb) {
  return panel_attributes::Recolored(base, panel_attributes::ColorFromRgbWord(rgb));
}

// The colour of the table for `value`: the colour of the first limit above the value, 0 when none. Only the
// entries that both lists hold are read.
int32_t ColorFromTable(const ColorTableParams& table, double value) {
  const size_t count = std::min({table.count > 0 ? static_cast<size_t>(table.count) : size_t{0},
                                 table.limits.size(), table.colors.size()});
  value = NotANumberAsMinimum(value);
  for (size_t i = 0; i < count; ++i) {
    if (value < table.limits[i]) return table.colors[i];
  }
  return 0;
}

// The colours as the evaluators read them (the default's when the object has none of its own).
int32_t FillColorOf(const CGraphicObject& object) {
  const CGraphicBrush* brush = object.GetBrush() != nullptr ? object.GetBrush() : GetDefaultBrush();
  return RgbWordOf(brush->GetForeColor());
}

int32_t LineColorOf(const CGraphicObject& object) {
  const CGraphicPen* pen = object.GetPen() != nullptr ? object.GetPen() : GetDefaultPen();
  return RgbWordOf(pen->GetColor());
}

int32_t TextColorOf(const CGraphicObject& object) {
  const CGraphicFont* font = object.GetFont() != nullptr ? object.GetFont() : GetDefaultFont();
  return RgbWordOf(font->GetTextColor());
}

// The setters of the evaluators, with the colours of animation records (0x00RRGGBB).
void SetFillColor(CGraphicObject& object, int32_t rgb) {
  panel_attributes::SetFillColor(object, panel_attributes::ColorFromRgbWord(rgb));
}

void SetLineColor(CGraphicObject& object, int32_t rgb) {
  panel_attributes::SetLineColor(object, panel_attributes::ColorFromRgbWord(rgb));
}

void SetTextColor(CGraphicObject& object, int32_t rgb) {
  panel_attributes::SetTextColor(object, panel_attributes::ColorFromRgbWord(rgb));
}

using panel_attributes::BrushStyleOf;
using panel_attributes::PenStyleOf;
using panel_attributes::SetBrushStyle;
using panel_attributes::SetPenStyle;

bool IsText(const CGraphicObject& object) { return object.GetType() == type_id::kText; }

// A closed arc that carries a scale: its drawing reaches beyond its rectangle.
bool CarriesArcData(const CGraphicObject& object) {
  if (object.GetType() != type_id::kArcFill) return false;
  const auto* arc = dynamic_cast<const CArcFillObject*>(&object);
  return arc != nullptr && arc->GetAngleMode() == -1;
}


}  // namespace panel_view_colors

namespace view_colors = panel_view_colors;

int32_t CPanelView::AnimateFillColor(CGraphicObject& object, CAnimationData& data, int32_t changesOnly) {
  const int32_t color = view_colors::ColorFromTable(data.fillColor, EvaluateKind(data, kAnimFillColor));
  const bool text = view_colors::IsText(object);
  const int32_t current = text ? view_colors::TextColorOf(object) : view_colors::FillColorOf(object);
  if (current == color && changesOnly != 0) {
    // An object on the shared default brush goes on (it gets a brush of its own).
    if (object.GetBrush() != nullptr && !IsDefaultBrush(object.GetBrush())) return 0;
  }
  if (text) {
    view_colors::SetTextColor(object, color);
  } else if (auto* group = dynamic_cast<CPanelGroupObject*>(&object)) {
    const CGraphicBrush* brush = group->GetBrush() != nullptr ? group->GetBrush() : GetDefaultBrush();
    std::unique_ptr<CGraphicBrush> copy(brush->Clone());
    copy->SetForeColor(view_colors::Recolored(copy->GetForeColor(), color).get());
    group->SetBrush(copy.get());
  } else {
    view_colors::SetFillColor(object, color);
  }
  return 1;
}

int32_t CPanelView::AnimateLineColor(CGraphicObject& object, CAnimationData& data, int32_t changesOnly) {
  const int32_t color = view_colors::ColorFromTable(data.lineColor, EvaluateKind(data, kAnimLineColor));
  const int32_t current = view_colors::LineColorOf(object);
  if (current == color && changesOnly == 0) return 0;
  if (auto* group = dynamic_cast<CPanelGroupObject*>(&object)) {
    const CGraphicPen* pen = group->GetPen() != nullptr ? group->GetPen() : GetDefaultPen();
    group->SetChildrenPenColor(view_colors::Recolored(pen->GetColor(), color).get());
    return 1;
  }
  CGraphicPen* pen = object.GetPen();
  if (pen != nullptr && !IsDefaultPen(pen)) {
    pen->SetColor(view_colors::Recolored(pen->GetColor(), color).get());
    pen->ReleaseHandle();
    std::unique_ptr<CGraphicPen> copy(pen->Clone());
    object.SetPen(copy.get());
  } else {
    // The default pen stays as it is: the object gets a recoloured copy.
    std::unique_ptr<CGraphicPen> copy((pen != nullptr ? pen : GetDefaultPen())->Clone());
    copy->SetColor(view_colors::Recolored(copy->GetColor(), color).get());
    object.SetPen(copy.get());
  }
  return 1;
}

int32_t CPanelView::AnimateBlink(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data) {
  const double value = view_colors::NotANumberAsMinimum(EvaluateKind(data, kAnimBlink));
  const int32_t rate = data.blink.rate;
  CObjectList& list = rate == 0 ? SlowBlinkList() : FastBlinkList();
  const int32_t index = list.IndexOf(&object);
  object.SetHidden(0);
  if (value - view_colors::kSwitchThreshold > 0) {
    if (index < 0) list.Add(&object);
    const bool blinkHalf = (rate == 0 && GetSlowBlinkPhase() == 1) || (rate == 1 && GetFastBlinkPhase() == 1);
    if (blinkHalf) {
      ApplyBlinkLook(object, data);
    } else {
      RestoreNormalLook(object, reference, data);
    }
  } else {
    if (index >= 0) list.Remove(&object);
    RestoreNormalLook(object, reference, data);
  }
  if (view_colors::CarriesArcData(object)) {
    int32_t area[4];
    GetInvalidationRect(object, area);
    InvalidatePanelArea(area, true);
  }
  return 1;
}

void CPanelView::ApplyBlinkLook(CGraphicObject& object, CAnimationData& data) {
  const BlinkParams& blink = data.blink;
  switch (blink.mode) {
    case 0:
      if (blink.parts == 0) {
        object.SetHidden(1);
        return;
      }
      if (blink.fillPart != 0) view_colors::SetBrushStyle(object, kHollowBrushStyle);
      if (blink.linePart != 0) view_colors::SetPenStyle(object, view_colors::kNullPenStyle);
      return;
    case 1:
      if (view_colors::FillColorOf(object) != blink.color) view_colors::SetFillColor(object, blink.color);
      return;
    case 2:
      if (view_colors::LineColorOf(object) != blink.color) view_colors::SetLineColor(object, blink.color);
      return;
    case 3:
      if (view_colors::TextColorOf(object) != blink.color) view_colors::SetTextColor(object, blink.color);
      return;
    case 4:
      if (view_colors::LineColorOf(object) != blink.color) {
        view_colors::SetLineColor(object, blink.color);
        view_colors::SetFillColor(object, blink.color);
      }
      return;
    default:
      return;
  }
}

void CPanelView::RestoreNormalLook(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data) {
  const BlinkParams& blink = data.blink;
  const auto restoreFill = [&] {
    // With the fill colour kind on, that evaluator owns the colour.
    if (!data.IsOn(kAnimFillColor)) object.SetBrush(reference.GetBrush());
  };
  const auto restoreLine = [&] {
    if (!data.IsOn(kAnimLineColor)) object.SetPen(reference.GetPen());
  };
  switch (blink.mode) {
    case 0:
      if (blink.parts == 0) {
        object.SetHidden(0);
        return;
      }
      if (blink.fillPart != 0) view_colors::SetBrushStyle(object, view_colors::BrushStyleOf(reference));
      if (blink.linePart != 0) view_colors::SetPenStyle(object, view_colors::PenStyleOf(reference));
      return;
    case 1:
      restoreFill();
      return;
    case 2:
      restoreLine();
      return;
    case 3:
      if (data.IsOn(kAnimFillColor) && view_colors::IsText(object)) return;
      object.SetFont(reference.GetFont());
      return;
    case 4:
      restoreLine();
      restoreFill();
      return;
    default:
      return;
  }
}

int32_t CPanelView::AnimateVisibility(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data,
                                      int32_t changesOnly) {
  const double value = view_colors::NotANumberAsMinimum(EvaluateKind(data, kAnimVisibility));
  const double d = value - view_colors::kSwitchThreshold;
  const bool parked = object.GetLeft() < kParkedBelow;
  if ((d < 0 && object.GetLeft() > kParkedBelow) || (d >= 0 && parked)) {
    // (x, y) -> (-x - 1000, -y - 1000), which maps a parked object back as well.
    object.MoveTo(CGraphicPoint(panel_view_detail::ParkCoordinate(object.GetLeft()),
                                panel_view_detail::ParkCoordinate(object.GetTop())));
    return 1;
  }
  return changesOnly != 0 ? 1 : 0;
}

}  // namespace hmi
