// The panel window's view: the update of an object after a tag change (its animations in their fixed
// order, the area to repaint, the redraw marks), the redraw filter and the bar drawing of the height and
// width kinds, and the small operations the evaluators share.
#include <cmath>
#include <cstdlib>
#include <memory>

#include "hmi/base/paths.h"
#include "hmi/base/text_helpers.h"
#include "hmi/objects/data_bound_object.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/group_object.h"
#include "hmi/objects/image_object.h"
#include "hmi/objects/text_object.h"
#include "hmi/panels/animation_validation.h"
#include "hmi/panels/panel_object_attributes.h"
#include "hmi/panels/panel_offscreen.h"
#include "hmi/panels/panel_view.h"
#include "hmi/panels/panel_view_internal.h"
#include "platform/gdi/device_context.h"
#include "platform/text/ustring.h"

namespace hmi {

using namespace panel_view_detail;

namespace {

// The pen style that draws nothing.
constexpr int32_t kNullPenStyle = 3;

// Both coordinates must lie below the limit, so an object that only sticks out past the left or
// the top edge is not taken for parked.
bool IsParked(int32_t left, int32_t top) { return left < kParkedBelow && top < kParkedBelow; }



void MarkOne(CGraphicObject* object, void*) { CPanelView::MarkForRedraw(object); }

// What the object covers on the window: its bounds, which hold the pen and the corners that a rotation
// turns out of the rectangle, so that the old drawing of a rotated or thick-lined object is repainted whole.
platform::Rect DrawnArea(const CPanelView& view, const CGraphicObject& object) {
  CGraphicRect bounds;
  object.GetBounds(bounds);
  return view.MapToWindow(bounds);
}

}  // namespace

// ---- Update -----------------------------------------------------------------------------------------

void CPanelView::AddToPending(const platform::Rect& rect) {
  // With nothing pending, the region is replaced instead of combined, which drops the area left
  // over from the last flush. Later updates are joined as a true union, so the gap between two
  // distant objects stays out of the region.
  if (redrawPending_ != 0) {
    scratchRegion_.setRect(rect);
    pendingRegion_.combine(scratchRegion_, platform::RegionOp::Or);
  } else {
    pendingRegion_.setRect(rect);
    redrawPending_ = 1;
  }
}

// Evaluates one object's animations and records what must be repainted, without drawing anything.
// An id without a complete binding is ignored, and while printing nothing is evaluated, so the
// object keeps its state.
void CPanelView::UpdateObject(int32_t objectId) {
  if (printing_ != 0) return;
  AnimatedObjectBinding* binding = panel_->Binding(objectId);
  if (binding == nullptr || binding->record == nullptr || binding->object == nullptr ||
      binding->reference == nullptr) {
    return;
  }
  CGraphicObject& object = *binding->object;
  CGraphicObject& reference = *binding->reference;
  CAnimationData& data = binding->record->data;
  // Must be taken before ApplyAnimations, which moves and resizes the object in place; afterwards
  // the area to erase could no longer be found.
  const platform::Rect oldRect = DrawnArea(*this, object);
  // Cleared for each object, so that a status noted for an earlier one does not reach this one's
  // quality mark. UpdateQualityMark reads it and therefore has to follow the evaluation.
  worstStatus_ = 0;
  CGraphicRect scratch;
  int32_t changed = ApplyAnimations(object, reference, data, objectId, scratch, 1);
  if (UpdateQualityMark(worstStatus_, *binding, object)) changed = 1;
  if (changed == 0) return;
  platform::Rect newRect;
  // A return of 0 means that the object was parked before and still is. It can come here with
  // changed set, because un-parking alone counts as a change.
  if (ComputeRedrawRect(object, reference, *binding->record, data, oldRect, newRect) == 0) return;
  AddToPending(newRect);
  // The area alone is not enough: RedrawFilter passes over objects without a mark, so the linked
  // objects are marked as well.
  if (binding->linked != nullptr) binding->linked->ForEach(&MarkOne, nullptr);
}

// Runs the kinds that are on, in a fixed order, and returns 1 if the object has to be repainted.
// Each evaluator stands on the right of |= or on the left of &&, so it runs even when an earlier
// kind has already reported a change.
int32_t CPanelView::ApplyAnimations(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data,
                                    int32_t objectId, CGraphicRect& barRect, int32_t changesOnly) {
  (void)objectId;
  int32_t changed = 0;
  int32_t restored = 0;
  // A hidden object is brought back first, so that the kinds below work from its real place.
  // ParkCoordinate serves both directions: 200,100 is parked at -1200,-1100 and comes back from
  // there to 200,100.
  if (data.IsOn(kAnimVisibility) && IsParked(object.GetLeft(), object.GetTop())) {
    object.MoveTo(CGraphicPoint(ParkCoordinate(object.GetLeft()), ParkCoordinate(object.GetTop())));
    restored = 1;
  }
  // A value display with neither width nor decimals is not evaluated, so the object keeps the text
  // it has.
  if (data.IsOn(kAnimValueDisplay) && (data.valueDisplay.width != 0 || data.valueDisplay.decimals != 0)) {
    changed |= AnimateValueDisplay(object, reference, data);
  }
  if (data.IsOn(kAnimTextDisplay)) changed |= AnimateTextDisplay(object, reference, data);
  if (data.IsOn(kAnimVerticalFill)) changed |= AnimateVerticalFill(object, reference, data, changesOnly);
  if (data.IsOn(kAnimHorizontalFill)) changed |= AnimateHorizontalFill(object, reference, data, changesOnly);
  if (data.IsOn(kAnimHorizontalMove)) changed |= AnimateHorizontalMove(object, reference, data, changesOnly);
  if (data.IsOn(kAnimVerticalMove)) changed |= AnimateVerticalMove(object, reference, data, changesOnly);
  if (data.IsOn(kAnimVerticalPosition)) {
    changed |= AnimateVerticalPosition(object, reference, data, changesOnly);
  }
  if (data.IsOn(kAnimHorizontalPosition)) {
    changed |= AnimateHorizontalPosition(object, reference, data, changesOnly);
  }
  if (data.IsOn(kAnimRotation)) changed |= AnimateRotation(object, reference, data, changesOnly);
  if (data.IsOn(kAnimFillColor)) changed |= AnimateFillColor(object, data, changesOnly);
  if (data.IsOn(kAnimLineColor)) changed |= AnimateLineColor(object, data, changesOnly);
  // Computed after the moving kinds, so that the bar starts from the object's present place. The
  // inset keeps it inside the outline: a pen 3 wide gives 3 / 2 + 1 = 2 pixels on each side, a
  // missing or null pen gives 0.
  if (data.IsOn(kAnimHeight) || data.IsOn(kAnimWidth)) {
    const CGraphicPen* pen = object.GetPen();
    const int32_t w = pen != nullptr && pen->GetStyle() != kNullPenStyle ? pen->GetWidth() / 2 + 1 : 0;
    barRect.SetRect(object.GetLeft() + w, object.GetTop() + w, object.GetRight() - w, object.GetBottom() - w);
  }
  // Height and width share barRect, so the width kind starts from what the height kind left in it.
  if (data.IsOn(kAnimHeight) && AnimateHeight(object, barRect, data, changesOnly) != 0) changed = 1;
  if (data.IsOn(kAnimWidth) && AnimateWidth(object, barRect, data, changesOnly) != 0) changed = 1;
  if (data.IsOn(kAnimBlink)) changed |= AnimateBlink(object, reference, data);
  // Hiding comes after the kinds that need the real position. The restored flag makes un-parking
  // count as a change even if the evaluator reports none.
  if (data.IsOn(kAnimVisibility)) changed |= AnimateVisibility(object, reference, data, changesOnly) | restored;
  if (data.alwaysRedraw != 0) changed = 1;
  if (data.IsOn(kAnimArcMotion)) changed |= AnimateArcMotion(object, reference, data, changesOnly);
  // A button with a touch action counts as changed on every update, whatever its other kinds
  // report.
  if (changed == 0 && object.GetType() == type_id::kButton && data.IsOn(kAnimTouchAction)) changed = 1;
  return changed != 0 ? 1 : 0;
}

// Chooses the area to repaint from the object's places before and after the update. On a return of
// 0 nothing needs painting, and newRect must not be used although it has been written.
int32_t CPanelView::ComputeRedrawRect(CGraphicObject& object, CGraphicObject& reference, CAnimationRecord& record,
                                      CAnimationData& data, platform::Rect oldRect, platform::Rect& newRect) {
  (void)record;
  // A value text can be drawn across its reference's rectangle, so that area is added to the old
  // one. For example, 0,0,10,10 with a reference of -5,2,40,8 gives -5,0,40,10.
  if (object.GetType() == type_id::kText && data.IsOn(kAnimValueDisplay)) {
    oldRect = UniteOrdered(oldRect, DrawnArea(*this, reference));
  }
  newRect = DrawnArea(*this, object);
  // With visibility on, only the places that lie on the panel count: the old one when the object
  // vanishes, the new one when it appears, both when it stays visible. Joining in a parked
  // rectangle would stretch the area far off the panel.
  if (data.IsOn(kAnimVisibility)) {
    const bool oldParked = IsParked(oldRect.left, oldRect.top);
    const bool newParked = IsParked(newRect.left, newRect.top);
    if (oldParked && newParked) return 0;
    if (!oldParked && newParked) {
      newRect = oldRect;
    } else if (!oldParked && !newParked) {
      newRect = UniteOrdered(oldRect, newRect);
    }
    return 1;
  }
  // These kinds and table lookups can change the area covered, so the old drawing is erased and
  // the new one painted in one go. Otherwise the old area is enough, as for a colour change that
  // leaves the object in place.
  if (data.IsOn(kAnimVerticalMove) || data.IsOn(kAnimHorizontalMove) || data.IsOn(kAnimRotation) ||
      data.IsOn(kAnimVerticalFill) || data.IsOn(kAnimHorizontalFill) || data.IsOn(kAnimVerticalPosition) ||
      data.IsOn(kAnimHorizontalPosition) || object.GetType() == type_id::kTableLookup) {
    newRect = UniteOrdered(oldRect, newRect);
  } else {
    newRect = oldRect;
  }
  return 1;
}

void CPanelView::RefreshAnimatedObjects() {
  CGroupObject* root = panel_->RootGroup();
  if (root == nullptr || root->GetTail() == nullptr) return;
  // The list is circular and known by its tail, so tail->next is the head. No null ends the walk;
  // the count does, and it has to match the number of nodes.
  GroupNode* node = root->GetTail()->next;
  const int32_t count = root->GetCount();
  for (int32_t i = 0; i < count; ++i, node = node->next) {
    const int32_t id = node->object->GetObjectId();
    const AnimatedObjectBinding* binding = panel_->Binding(id);
    if (binding != nullptr && binding->bound != 0) UpdateObject(id);
  }
}

// Prepares an object's animations and applies them once, without adding to the pending region.
// Returns 0 if some or all of its animations failed validation, otherwise 1, which also covers an
// object that has no record.
int32_t CPanelView::InitBoundObject(CGraphicObject& object) {
  int32_t result = 1;
  const int32_t id = object.GetObjectId();
  // Checked before the table is asked for the id. The user sees a message and the object stays
  // without animations, but the result is still 1.
  if (id >= bindingTableSize_) {
    host_.ShowMessageBox(window_.Handle(), kTextObjectIdTooLarge);
    return 1;
  }
  AnimatedObjectBinding* binding = panel_->Binding(id);
  if (id == 0 || binding == nullptr || animations_ == nullptr) return 1;
  CAnimationRecord* record = animations_->FindRecord(id);
  if (record == nullptr) return 1;
  if (record->data.alwaysRedraw != 0) {
    // An object that draws itself on every update sets itself up: a chart binds its series to their
    // element tags, under this panel's dependant kind and the object's id.
    if (auto* chart = dynamic_cast<CDataBoundObject*>(binding->object)) chart->BindTags(tags_, panelId_, id);
  } else {
    const int32_t validation = ValidateObjectAnimations(tags_, panelId_, id, record->data, -1, this);
    if (validation == kValidationNoneUsable) {
      // Clearing bound takes the object out of RefreshAnimatedObjects, the bar drawing and the
      // search by name. With only some failures it stays bound, and the result alone reports them.
      binding->bound = 0;
      result = 0;
    } else if (validation == kValidationSomeFailed) {
      result = 0;
    }
  }
  if (binding->object == nullptr || binding->reference == nullptr) return result;
  worstStatus_ = 0;
  CGraphicRect scratch;
  ApplyAnimations(*binding->object, *binding->reference, record->data, id, scratch, 1);
  UpdateQualityMark(worstStatus_, *binding, *binding->object);
  return result;
}

// ---- Redraw -----------------------------------------------------------------------------------------

void CPanelView::MarkForRedraw(CGraphicObject* object) {
  if (object != nullptr) object->SetPaintPending(1);
}

// Returns 1 when nothing is left to draw for the object: it had no mark, or its bar has just been
// drawn. A 0 says that it was marked but not drawn here. The mark is cleared in either case, so
// one update gives one drawing.
int32_t CPanelView::RedrawFilter(CGraphicObject* object, void* view, int32_t index) {
  if (object == nullptr || object->GetPaintPending() == 0) return 1;
  object->SetPaintPending(0);
  return DrawBarIfNeeded(object, view, index);
}

// Draws the object here only if it is bound and has a height or width kind, and returns 1 for
// that; otherwise it returns 0 and draws nothing. The view comes as an untyped pointer because
// this static function has the form of a callback.
int32_t CPanelView::DrawBarIfNeeded(CGraphicObject* object, void* view, int32_t index) {
  (void)index;
  auto* self = static_cast<CPanelView*>(view);
  if (object == nullptr || self == nullptr) return 0;
  const int32_t id = object->GetObjectId();
  if (id == 0) return 0;
  const AnimatedObjectBinding* binding = self->panel_->Binding(id);
  if (binding == nullptr || binding->bound == 0 || binding->record == nullptr) return 0;
  const CAnimationData& data = binding->record->data;
  if (!data.IsOn(kAnimHeight) && !data.IsOn(kAnimWidth)) return 0;
  // A foreign surface is drawn into directly, past RedrawBarObject and so past its printing check
  // and the offscreen surface.
  if (platform::DeviceContext* foreign = GetForeignSurface()) {
    self->DrawBarObjectInto(id, 1, *foreign);
  } else {
    self->RedrawBarObject(id, 1);
  }
  return 1;
}

void CPanelView::RedrawBarObject(int32_t objectId, int32_t changesOnly) {
  if (printing_ != 0) return;
  PanelOffscreenSurface& offscreen = PanelOffscreenSurface::Instance();
  if (offscreen.Dc() == nullptr) return;
  DrawBarObjectInto(objectId, changesOnly, *offscreen.Dc());
}

void CPanelView::DrawBarObjectInto(int32_t objectId, int32_t changesOnly, platform::DeviceContext& surface) {
  AnimatedObjectBinding* binding = panel_->Binding(objectId);
  if (binding == nullptr || binding->object == nullptr || binding->record == nullptr) return;
  CGraphicObject& object = *binding->object;
  CAnimationData& data = binding->record->data;
  worstStatus_ = 0;
  BarDrawContext context;
  context.dc = &surface;
  context.objectId = objectId;
  // The bar starts as the object's whole rectangle, without the pen inset of ApplyAnimations, and
  // the evaluators then cut it down. They run again at drawing time, so the bar follows the tags
  // as they are now.
  context.bar.SetRect(object.GetLeft(), object.GetTop(), object.GetRight(), object.GetBottom());
  if (data.IsOn(kAnimHeight)) {
    AnimateHeight(object, context.bar, data, changesOnly);
    context.color = data.height.barColor;
  }
  if (data.IsOn(kAnimWidth)) {
    AnimateWidth(object, context.bar, data, changesOnly);
    // With both kinds on, the width kind's colour replaces the height kind's, while the rectangle
    // carries the result of both.
    context.color = data.width.barColor;
  }
  DrawWithBar(object, context);
}

// Draws the object twice: whole in the bar colour, then in its own colour clipped to the evaluated
// rectangle. The bar colour therefore shows outside that rectangle. Without a brush colour to
// exchange, the object is drawn once as it is.
void CPanelView::DrawWithBar(CGraphicObject& object, BarDrawContext& context) {
  if (context.dc == nullptr) return;
  platform::DeviceContext& dc = *context.dc;
  CGraphicBrush* brush = object.GetBrush();
  if (object.GetObjectId() != context.objectId || brush == nullptr || brush->GetForeColor() == nullptr) {
    object.Draw(dc);
    return;
  }
  std::unique_ptr<CGraphicColor> saved(brush->GetForeColor()->Clone());
  const int32_t savedWord = panel_attributes::RgbWordOf(saved.get());
  // The colour word holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
  const CGraphicColor barColor((context.color >> 16) & 0xFF, (context.color >> 8) & 0xFF, context.color & 0xFF);
  brush->SetForeColor(&barColor);
  object.Draw(dc);
  // Put back before the second drawing, which needs the object's own colour, and so that the bar
  // colour does not stay on the object.
  brush->SetForeColor(saved.get());
  const CGraphicRect& bar = context.bar;
  // Widened to 64 bits, because the difference of two 32-bit coordinates can overflow. The corners
  // may be reversed, hence the absolute value.
  const int64_t width = std::llabs(static_cast<int64_t>(bar.GetRight()) - bar.GetLeft());
  const int64_t height = std::llabs(static_cast<int64_t>(bar.GetBottom()) - bar.GetTop());
  // An empty bar leaves the whole object in the bar colour. With equal colours the second drawing
  // would change nothing, so it is left out.
  if (width >= 1 && height >= 1 && savedWord != (context.color & 0xFFFFFF)) {
    const platform::Rect clip = OrderedRect(bar.GetLeft(), bar.GetTop(), bar.GetRight(), bar.GetBottom());
    // Saving and restoring the state confines the clip to this one drawing; otherwise it would cut
    // off whatever is drawn next on the surface.
    const int level = dc.save();
    dc.intersectClipRect(clip.left, clip.top, clip.right, clip.bottom);
    object.Draw(dc);
    dc.restore(level);
  }
}

// ---- Helpers of the evaluators ------------------------------------------------------------------------

void CPanelView::NormalizeFill(CGraphicRect& rect, bool horizontal, int32_t swapWhenEqual) {
  const int32_t first = horizontal ? rect.GetLeft() : rect.GetTop();
  const int32_t second = horizontal ? rect.GetRight() : rect.GetBottom();
  if (second < first || (second == first && swapWhenEqual != 0)) {
    const CGraphicPoint topLeft = rect.GetTopLeftPoint();
    const CGraphicPoint bottomRight = rect.GetBottomRightPoint();
    rect.SetCorners(bottomRight, topLeft);
  }
}

// Returns the text's width in the object's font, or 0 if no drawing surface can be had.
int32_t CPanelView::MeasureObjectText(CGraphicObject& object, std::u16string_view text) {
  platform::DeviceContext* dc = AcquireDrawingSurface();
  if (dc == nullptr) return 0;
  CGraphicFont* font = object.GetFont();
  platform::FontPtr previous;
  bool selected = false;
  if (font != nullptr) {
    const platform::FontPtr& handle = font->GetHandle();
    if (handle) {
      previous = dc->selectFont(handle);
      selected = true;
    }
  }
  int32_t width = dc->textExtent(text).cx;
  if (font != nullptr) {
    const platform::LogFont logFont = font->MakeLogFont();
    // Slanted letters reach past the measured extent, so a tenth of the font height and one pixel
    // are added: a height of -20 adds 20 / 10 + 1 = 3.
    if (logFont.italic != 0) width += std::abs(logFont.height) / 10 + 1;
  }
  // The earlier font goes back in before the surface is released, so that the next user does not
  // find this object's font selected.
  if (selected) dc->selectFont(previous);
  ReleaseDrawingSurface(dc);
  return width;
}

// Returns how far the text must move right from the reference's left edge: 1 centres, 2 aligns
// right, other values give 0. As a side effect it trims the object's own text, whatever the
// alignment.
int32_t CPanelView::GetTextAlignOffset(CGraphicObject& object, const CGraphicObject& reference, int32_t alignment) {
  int32_t offset = 0;
  if (object.GetType() != type_id::kText) return 0;
  auto& text = static_cast<CTextObject&>(object);
  std::u16string trimmed = text.GetText() != nullptr ? std::u16string(text.GetText()) : std::u16string();
  if (!trimmed.empty()) {
    trimmed = TrimmedBlanks(std::move(trimmed));
    if (trimmed != text.GetText()) text.SetText(trimmed.c_str());
  }
  if (alignment == 1 || alignment == 2) {
    const int32_t width = MeasureObjectText(object, trimmed);
    const int64_t refWidth = std::llabs(static_cast<int64_t>(reference.GetRight()) - reference.GetLeft());
    const int32_t d = TruncToInt32(static_cast<double>(refWidth - width));
    if (alignment == 1) {
      // Text wider than the reference is not centred but keeps offset 0, while right alignment
      // lets it run out to the left. With 10 pixels too few the offsets are 0 and -10, with 11 to
      // spare 5 and 11.
      if (d > 0) offset = d / 2;
    } else {
      offset = d;
    }
  }
  return offset;
}

// Searches the bound objects in id order, so the lowest id wins when a name occurs twice. Type 0
// accepts every type; otherwise the reference's type decides. Returns -1 if nothing matches.
int32_t CPanelView::FindObjectByName(std::u16string_view name, int32_t type) const {
  for (int32_t id = 0; id < panel_->BindingTableSize(); ++id) {
    const AnimatedObjectBinding* binding = panel_->Binding(id);
    if (binding->bound == 0 || binding->record == nullptr) continue;
    if (type != 0 && (binding->reference == nullptr || binding->reference->GetType() != type)) continue;
    const OwnedText& objectName = binding->record->name;
    if (objectName && platform::equalsNoCase(*objectName, name)) return id;
  }
  return -1;
}

void CPanelView::LoadObjectImage(const ObjectImageRequest& request) {
  const int32_t id = FindObjectByName(request.objectName, type_id::kImage);
  if (id < 0 || !FileExists(request.filePath.c_str())) return;
  AnimatedObjectBinding* binding = panel_->Binding(id);
  if (binding->object != nullptr) {
    // Taken before the image is loaded, so the area is that of the old picture. The corners are
    // ordered first, because growing a reversed rectangle would shrink it.
    const platform::Rect area = MapToWindow(*binding->object).normalized().inflatedBy(1, 1);
    window_.Invalidate(&area, true);
  }
  if (auto* image = dynamic_cast<CImageObject*>(binding->object)) {
    image->LoadImageFile(request.filePath, panel_->Mapping());
  }
  UpdateObject(id);
  FlushRedraw();
}

void CPanelView::RefreshAlarmDisplays() {
  for (WindowObjectEntry& entry : panel_->WindowObjects(kAlarmDisplayList)) {
    if (!entry.window) continue;
    entry.window->InvalidateAll(true);
    entry.window->MarkDirty();
  }
}

int32_t CPanelView::GetBlinkCount() const { return fastBlinkList_->GetCount() + slowBlinkList_->GetCount(); }

double CPanelView::EvaluateKind(CAnimationData& data, int32_t kind) {
  double value = 0.0;
  // Kinds count from 1. A kind out of range yields 0.0 and leaves the status alone, so it has no
  // effect on the quality mark.
  if (kind < 1 || kind > kAnimationKindCount) return value;
  NoteStatus(data.Expression(kind).Evaluate(&value, tags_));
  return value;
}

// Takes left, top, right and bottom in panel coordinates, with the corners in either order, and
// maps them to the window only when zoomed: 10,20,50,40 at a scale of 1.5 becomes 15,30,75,60.
void CPanelView::InvalidatePanelArea(const int32_t area[4], bool erase) {
  platform::Rect rect = OrderedRect(area[0], area[1], area[2], area[3]);
  if (IsZoomed()) {
    rect = OrderedRect(PanelToWindowX(rect.left), PanelToWindowY(rect.top), PanelToWindowX(rect.right),
                       PanelToWindowY(rect.bottom));
  }
  window_.Invalidate(&rect, erase);
}

}  // namespace hmi
