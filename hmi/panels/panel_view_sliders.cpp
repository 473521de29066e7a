// The panel view's position sliders: an object with the vertical or horizontal position kind dragged, or
// nudged by the keypad plus and minus keys, to set its tag.
#include <cstdint>

#include "hmi/expressions/expr_language.h"
#include "hmi/expressions/expression.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/group_object.h"
#include "hmi/panels/animation_record.h"
#include "hmi/panels/panel_view.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"

namespace hmi {

namespace panel_view_sliders_detail {

// The keypad's plus and minus keys, and the pixels one of them moves a slider.
constexpr int32_t kKeyPadPlus = 107;
constexpr int32_t kKeyPadMinus = 109;
constexpr int32_t kNudgePixels = 4;

// Whether the last nudge of the process left its tag at a limit of its range.
int32_t& PreviousNudgeAtLimit() {
  static int32_t atLimit = 0;
  return atLimit;
}

// The tag reference of a kind's expression: the first tag its compiled text reads.
bool KindTagReference(const CAnimationData& data, int32_t kind, int32_t& tagId, int32_t& subField) {
  const CExpression& expression = data.Expression(kind);
  const ExprToken* tokens = expression.GetTokens();
  if (tokens == nullptr) return false;
  for (int32_t i = 0; i < expression.GetTokenCount(); ++i) {
    if (tokens[i].tokenClass != kExprTokenTag) continue;
    tagId = tokens[i].value.First();
    subField = tokens[i].value.Second();
    return true;
  }
  return false;
}

int32_t DependantIndexOf(const CTag& tag, int32_t kind) {
  const CTagDependantEntry* entries = tag.GetDependants();
  for (int32_t i = 0; entries != nullptr && i < tag.GetDependantCount(); ++i) {
    if (entries[i].kind == kind) return i;
  }
  return -1;
}

}  // namespace panel_view_sliders_detail

using namespace panel_view_sliders_detail;

void CPanelView::BeginSliderDrag(CAnimationRecord& record) {
  sliderObjectId_ = press_.object != nullptr ? press_.object->GetObjectId() : -1;
  sliderTagX_ = nullptr;
  sliderTagY_ = nullptr;
  sliderDependantX_ = -1;
  sliderDependantY_ = -1;
  auto take = [&](int32_t kind, CTag*& tag, int32_t& dependant) {
    int32_t tagId = -1;
    int32_t subField = 0;
    if (tags_ == nullptr || !record.data.IsOn(kind) || !KindTagReference(record.data, kind, tagId, subField)) return;
    tag = tags_->GetTag(tagId);
    if (tag == nullptr) return;
    tag->SetDragStartValue(tag->GetValue(subField));
    dependant = DependantIndexOf(*tag, panelId_);
  };
  take(kAnimHorizontalPosition, sliderTagX_, sliderDependantX_);
  take(kAnimVerticalPosition, sliderTagY_, sliderDependantY_);
  if (sliderTagX_ == nullptr && sliderTagY_ == nullptr) return;
  window_.CapturePointer();
  sliderDrag_ = 1;
  sliderMoved_ = 0;
  sliderRecord_ = &record;
}

void CPanelView::DragSlider(platform::Point point, bool final) {
  if (sliderRecord_ == nullptr) return;
  CAnimationData& data = sliderRecord_->data;
  auto drag = [&](int32_t kind, CTag* tag, int32_t dependant, const MoveParams& params, int32_t moved) {
    int32_t tagId = -1;
    int32_t subField = 0;
    if (tag == nullptr || !KindTagReference(data, kind, tagId, subField)) return;
    double value = tag->GetDragStartValue() +
                   (params.maximum - params.minimum) * static_cast<double>(moved) / params.distance;
    if (value < params.minimum) {
      value = params.minimum;
    } else if (value > params.maximum) {
      value = params.maximum;
    }
    tag->SetValue(value, subField);
    const CTagDependantEntry* entries = tag->GetDependants();
    if (entries != nullptr && dependant >= 0 && dependant < tag->GetDependantCount() &&
        entries[dependant].kind == panelId_) {
      for (int32_t objectId : entries[dependant]) UpdateObject(objectId);
    }
    FlushRedraw();
    if (final) {
      // The local value steps aside first, so that the write is taken as the change it is.
      tag->SetValue(value - 1.0, subField);
      host_.WriteTagAnalog(tag->GetId(), subField, value);
    }
  };
  const int64_t dx = static_cast<int64_t>(point.x) - lastPressPoint_.GetX();
  const int64_t dy = static_cast<int64_t>(point.y) - lastPressPoint_.GetY();
  drag(kAnimHorizontalPosition, sliderTagX_, sliderDependantX_, data.horizontalPosition, static_cast<int32_t>(dx));
  drag(kAnimVerticalPosition, sliderTagY_, sliderDependantY_, data.verticalPosition, static_cast<int32_t>(dy));
}

void CPanelView::EndSliderDrag(platform::Point point) {
  if (sliderMoved_ != 0) DragSlider(point, true);
  sliderDrag_ = 0;
  window_.ReleasePointer();
}

bool CPanelView::NudgeSlider(int32_t x, int32_t y, int32_t& outX, int32_t& outY, int32_t key) {
  if (sliderDrag_ != 0) return true;
  const platform::Rect screen = window_.ScreenRect();
  const platform::Rect client = window_.ClientRect();
  const int32_t ex = screen.width() - client.width();
  const int32_t ey = screen.height() - client.height();
  // The touch targets lie in panel coordinates: a zoomed panel's window point is converted first.
  const CGraphicPoint hit(WindowToPanelX(x - screen.left - ex), WindowToPanelY(y - screen.top - ey));
  press_.object = touchTargets_ != nullptr ? touchTargets_->HitTestChild(&hit) : nullptr;
  if (press_.object == nullptr || animations_ == nullptr) return false;
  CAnimationRecord* record = animations_->FindRecord(press_.object->GetObjectId());
  if (record == nullptr) return false;
  const bool vertical = record->data.IsOn(kAnimVerticalPosition);
  const bool horizontal = record->data.IsOn(kAnimHorizontalPosition);
  // A slider that moves along both axes, or along none, is not nudged.
  if (vertical == horizontal) return true;

  BeginSliderDrag(*record);
  int32_t step = kNudgePixels;
  if ((key == kKeyPadPlus && vertical) || (key == kKeyPadMinus && horizontal)) step = -kNudgePixels;
  lastPressPoint_ = hit;
  const platform::Point moved = vertical ? platform::Point{hit.GetX(), hit.GetY() + step}
                                         : platform::Point{hit.GetX() + step, hit.GetY()};
  sliderMoved_ = 1;
  EndSliderDrag(moved);

  const MoveParams& params = vertical ? record->data.verticalPosition : record->data.horizontalPosition;
  const CTag* tag = vertical ? sliderTagY_ : sliderTagX_;
  int32_t atLimit = 0;
  if (tag != nullptr) {
    const double value = tag->GetValue(kFieldValue);
    atLimit = value >= params.maximum || value <= params.minimum ? 1 : 0;
  }
  const bool stillOn = press_.object->HitTest(CGraphicPoint(moved.x, moved.y)) != 0;
  const bool twiceAtLimit = atLimit != 0 && PreviousNudgeAtLimit() != 0;
  PreviousNudgeAtLimit() = atLimit;
  if (!stillOn || twiceAtLimit) return false;
  const int32_t windowX = IsZoomed() ? PanelToWindowX(moved.x) : moved.x;
  const int32_t windowY = IsZoomed() ? PanelToWindowY(moved.y) : moved.y;
  outX = windowX + screen.left + ex;
  outY = windowY + screen.top + ey;
  return true;
}

}  // namespace hmi
