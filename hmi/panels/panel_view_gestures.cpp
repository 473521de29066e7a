// The panel view's gestures (pan, two-finger zoom, flick, hold, tap, double tap), the wheel and the search
// for the nearest object in an arrow key's direction.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "hmi/base/hmi_messages.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/group_object.h"
#include "hmi/panels/panel_helpers.h"
#include "hmi/panels/panel_view.h"
#include "hmi/panels/panel_view_internal.h"
#include "platform/gdi/device_context.h"

namespace hmi {

namespace panel_view_gestures_detail {

// Half the side of the square that outlines a pan, and the margin of the frame that outlines a zoom.
constexpr int32_t kOutlineHalfSide = 40;
// Below this zoom factor a pinch ends the zoom.
constexpr double kSmallestZoom = 0.05;
// The zoom factor an unzoomed panel starts from when two fingers spread or pinch.
constexpr double kFirstZoomStep = 0.1;

// The outline of a two-finger zoom, kept once for the process while the zoom runs in outline mode.
struct OutlineState {
  int32_t centreX = 0;
  int32_t centreY = 0;
  double scale = 0.0;
};
OutlineState& Outline() {
  static OutlineState state;
  return state;
}

uint32_t FingerDistanceOf(const platform::GestureInfo& gesture) {
  return static_cast<uint32_t>(gesture.arguments >> 32);
}

// The script kind that runs for a direction code (flick and wheel); -1 for none.
int32_t GestureScriptKind(int32_t direction) {
  switch (direction) {
    case 1:
      return 8;
    case 2:
      return 7;
    case 3:
      return 9;
    case 4:
      return 6;
    default:
      return -1;
  }
}

void DrawOutline(IPanelViewWindow& window, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  platform::DeviceContext* dc = window.GetDC();
  if (dc == nullptr) return;
  {
    DashedFrameState frame(*dc, true);
    dc->rectangle(left, top, right, bottom);
  }
  window.ReleaseDC(dc);
}

}  // namespace panel_view_gestures_detail

using namespace panel_view_detail;
using namespace panel_view_gestures_detail;

platform::LResult CPanelView::OnGesture(platform::LParam gestureHandle) {
  if (!host_.AreGesturesEnabled()) return 1;
  platform::GestureInfo gesture;
  if (!platform::gestureInfo(gestureHandle, &gesture)) return 0;
  return HandleGesture(gesture);
}

bool CPanelView::IsOneFingerGesture(const platform::GestureInfo& gesture) { return FingerDistanceOf(gesture) == 0; }

bool CPanelView::CanPan(int32_t dx, int32_t dy) const {
  if (sliderDrag_ != 0) return false;
  // A diagonal movement does not start scrolling an image that lies at its origin.
  if (dx != 0 && dy != 0 && scrollOffset_.x == 0 && scrollOffset_.y == 0) return false;
  return true;
}

bool CPanelView::HitTestScreenPoint(int32_t x, int32_t y) {
  if (touchTargets_ == nullptr) return false;
  const CGraphicPoint point(WindowToPanelX(x), WindowToPanelY(y));
  if (touchTargets_->HitTestChild(&point) == nullptr) return false;
  deferredPressStored_ = 0;
  return true;
}

platform::LResult CPanelView::HandleGesture(const platform::GestureInfo& gesture) {
  const bool flickOrHold = gesture.id == platform::kGestureFlick || gesture.id == platform::kGestureHold;
  // Trend windows take the finger themselves: only flick and hold act on their panels.
  if (!flickOrHold && (!panel_->WindowObjects(kTrendList).empty() ||
                       !panel_->WindowObjects(kHistoricalTrendList).empty())) {
    return 1;
  }
  const bool outlineOnly = scripts_ != nullptr && scripts_->HasRunningScripts();
  // The end of a zoom or pan: what an outline stood for is applied, and the whole window repainted.
  auto endGesture = [this](int32_t command) {
    if (outlineMode_ != 0) ApplyZoomCommand(command);
    zoomGestureActive_ = 0;
    window_.Invalidate(nullptr, true);
    window_.Update();
    Outline() = OutlineState{};
  };

  switch (gesture.id) {
    case platform::kGesturePan: {
      const uint32_t distance = FingerDistanceOf(gesture);
      if ((gesture.flags & platform::kGestureFlagBegin) != 0) {
        outlineMode_ = 0;
        pendingZoomCommand_ = 0;
        fingerDistance_ = distance;
        gestureStart_ = window_.ScreenToClient(gesture.location);
      } else if (distance == 0) {
        gesturePoint_ = window_.ScreenToClient(gesture.location);
        if (!IsZoomed()) break;
        if (CanPan(gesturePoint_.x - gestureStart_.x, gesturePoint_.y - gestureStart_.y)) {
          if (!outlineOnly) {
            outlineMode_ = 0;
            ApplyZoomCommand(kZoomCommandPan);
            gestureStart_ = gesturePoint_;
          } else {
            pendingZoomCommand_ = kZoomCommandPan;
            outlineMode_ = 1;
            zoomGestureActive_ = 1;
            const platform::Point p = gesturePoint_;
            DrawOutline(window_, p.x - kOutlineHalfSide, p.y - kOutlineHalfSide, p.x + kOutlineHalfSide,
                        p.y + kOutlineHalfSide);
          }
        } else if (zoomGestureActive_ != 0) {
          endGesture(kZoomCommandPan);
        }
      } else if (fingerDistance_ != 0) {
        // Two fingers: the zoom follows the ratio of their distances between two messages, about the
        // midpoint of the previous and the current location.
        gesturePoint_ = window_.ScreenToClient(gesture.location);
        zoomCentre_ = {static_cast<int32_t>((static_cast<int64_t>(gestureStart_.x) + gesturePoint_.x) / 2),
                       static_cast<int32_t>((static_cast<int64_t>(gestureStart_.y) + gesturePoint_.y) / 2)};
        const double ratio = static_cast<double>(distance) / static_cast<double>(fingerDistance_);
        const double oldZoom = zoom_;
        if (!IsZoomed()) {
          zoom_ = kFirstZoomStep * ratio;
        } else {
          zoom_ = zoom_ * ratio;
          if (zoom_ < kSmallestZoom) zoom_ = 0.0;
        }
        if (oldZoom == 1.0 && zoom_ >= 1.0) {
          zoom_ = 1.0;
          break;
        }
        if (!outlineOnly) {
          outlineMode_ = 0;
          ApplyZoomCommand(kZoomCommandZoom);
        } else {
          pendingZoomCommand_ = kZoomCommandZoom;
          OutlineState& outline = Outline();
          if (outlineMode_ == 0) outline = OutlineState{zoomCentre_.x, zoomCentre_.y, kFirstZoomStep};
          outline.scale *= ratio;
          const double s = outline.scale;
          const double gx = outline.centreX;
          const double gy = outline.centreY;
          const double right = (gx + kOutlineHalfSide) + (gx + kOutlineHalfSide) * s;
          const double bottom = (gy + kOutlineHalfSide) + (gy + kOutlineHalfSide) * s;
          DrawOutline(window_, TruncToInt32(gx - (right - gx) / 2), TruncToInt32(gy - (bottom - gy) / 2),
                      TruncToInt32(right), TruncToInt32(bottom));
          outlineMode_ = 1;
          zoomGestureActive_ = 1;
          SetZoom(zoom_);
        }
        gestureStart_ = gesturePoint_;
        fingerDistance_ = distance;
      }
      // A second finger without a two-finger start is ignored.
      break;
    }
    case platform::kGestureFlick:
      if (!IsZoomed()) OnScrollDirection(static_cast<int32_t>((gesture.arguments >> 48) & 0xF));
      break;
    // The hold and the double tap take their location in window coordinates too, like the pan: a panel
    // window that does not lie at the screen's origin then zooms about, and hit-tests, the touched point.
    case platform::kGestureHold:
      zoomCentre_ = window_.ScreenToClient(gesture.location);
      if (!HitTestScreenPoint(zoomCentre_.x, zoomCentre_.y)) host_.PostToMain(WMR_PANELLIST, 0, 0);
      break;
    case platform::kGestureSelect:
      deferredPressPending_ = 0;
      if (IsZoomed() && deferredPressStored_ != 0) {
        window_.ReplayPress(deferredPressFlags_, {deferredPressPoint_.GetX(), deferredPressPoint_.GetY()});
        deferredPressPoint_ = CGraphicPoint(-1, -1);
      }
      break;
    case platform::kGestureDoubleSelect:
      zoomCentre_ = window_.ScreenToClient(gesture.location);
      if (!HitTestScreenPoint(zoomCentre_.x, zoomCentre_.y)) StepZoom();
      break;
    case platform::kGestureEnd:
      if (zoomGestureActive_ != 0) endGesture(pendingZoomCommand_);
      break;
    default:
      break;
  }
  return 1;
}

platform::LResult CPanelView::OnMouseWheel(uint32_t amount) {
  OnScrollDirection(static_cast<int32_t>(amount & 0xFFFF));
  return 1;
}

void CPanelView::OnScrollDirection(int32_t direction) {
  bool handled = false;
  const int32_t kind = GestureScriptKind(direction);
  if (kind >= 0) {
    for (const std::unique_ptr<CScript>& script : panel_->Scripts()) {
      if (!script || script->GetKind() != kind) continue;
      handled = true;
      if (scripts_ != nullptr) scripts_->Run(*script);
    }
  }
  if (!handled) OpenMappedPanel(direction);
}

void CPanelView::OpenMappedPanel(int32_t direction) { host_.OpenMappedPanel(name_, direction); }

void CPanelView::FindNeighbourObject(int32_t x, int32_t y, int32_t& bestDistance, int32_t& pointX,
                                     int32_t& pointY, platform::Rect& rect, int32_t key, bool useBoundObjects,
                                     bool requireOverlap) {
  if (host_.GetTouchHold().GetFlag() != 0) return;
  CObjectList* list = useBoundObjects ? boundObjects_ : touchTargets_;
  if (list == nullptr) return;
  const platform::Rect screen = window_.ScreenRect();
  const platform::Rect client = window_.ClientRect();
  const int32_t ex = screen.width() - client.width();
  const int32_t ey = screen.height() - client.height();
  const int64_t px = static_cast<int64_t>(x) - screen.left - ex;
  const int64_t py = static_cast<int64_t>(y) - screen.top - ey;
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    CGraphicObject* object = list->GetAt(i);
    if (object == nullptr) continue;
    // The object where the window shows it: a zoomed panel shows it scaled and shifted.
    const platform::Rect shown = MapToWindow(*object);
    const int64_t l = shown.left;
    const int64_t t = shown.top;
    const int64_t r = shown.right;
    const int64_t b = shown.bottom;
    bool candidate = false;
    int64_t distance = 0;
    switch (key) {
      case 0x25:  // left
        candidate = !requireOverlap || (t <= py && py <= b);
        distance = px - r;
        break;
      case 0x26:  // up
        candidate = !requireOverlap || (l <= px && px <= r);
        distance = py - b;
        break;
      case 0x27:  // right
        candidate = !requireOverlap || (t <= py && py <= b);
        distance = l - px;
        break;
      case 0x28:  // down
        candidate = !requireOverlap || (l <= px && px <= r);
        distance = t - py;
        break;
      default:
        break;
    }
    if (!candidate || distance <= 0) continue;
    const int64_t cx = l + (r - l) / 2;
    const int64_t cy = t + (b - t) / 2;
    const platform::Point centreOnScreen{static_cast<int32_t>(cx + screen.left + ex),
                                         static_cast<int32_t>(cy + screen.top + ey)};
    // Only an object whose centre this window shows (no other window covers it).
    if (window_.WindowAtScreenPoint(centreOnScreen) != window_.Handle()) continue;
    const double dx = static_cast<double>(px - cx);
    const double dy = static_cast<double>(py - cy);
    const int32_t d = TruncToInt32(std::sqrt(dx * dx + dy * dy));
    if (d >= bestDistance) continue;
    bestDistance = d;
    pointX = centreOnScreen.x;
    pointY = centreOnScreen.y;
    const int32_t left = static_cast<int32_t>(l + screen.left + ex);
    const int32_t top = static_cast<int32_t>(t + screen.top + ey);
    rect = {left, top, static_cast<int32_t>(left + (r - l)), static_cast<int32_t>(top + (b - t))};
  }
}

}  // namespace hmi
