/*
 * Holds the process-wide press flag and computes window styles and repaint rectangles, and draws
 * the gesture frame and the snapshot placeholders. The rectangle functions work in 64 bits and
 * narrow in one shared step at the end. The drawing code borrows the caller's device context and
 * puts back what it had selected.
 */
#include "hmi/panels/panel_helpers.h"

#include "hmi/objects/arc_object.h"
#include "hmi/objects/geometry.h"
#include "hmi/objects/graphic_object.h"

namespace hmi {

namespace {

uint8_t g_pressGuard = 0;

// The arguments are 64-bit so that a sum or difference of two 32-bit coordinates cannot overflow
// before this one narrowing step.
void SetHelperRect4(int32_t out[4], int64_t a, int64_t b, int64_t c, int64_t d) {
  out[0] = Wrap32(a);
  out[1] = Wrap32(b);
  out[2] = Wrap32(c);
  out[3] = Wrap32(d);
}

// Truncation toward zero that saturates instead of overflowing.
int64_t TruncateHelperCoordinate(double value) {
  // Only NaN differs from itself. It must be caught first, because both range tests below are
  // false for it and casting it to an integer is undefined.
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return -2147483648LL;
  return static_cast<int64_t>(value);
}

}  // namespace

void ClearPressGuard() { g_pressGuard = 0; }
bool IsPressGuardSet() { return g_pressGuard != 0; }
// The flag is not a counter: one ClearPressGuard undoes any number of calls.
void SetPressGuard() {
  if (g_pressGuard == 0) g_pressGuard = 1;
}

uint32_t GetPanelBaseStyle() { return kPanelWindowBaseStyle; }
uint32_t GetPanelExtraStyle() { return 0; }
uint32_t GetPanelTitleOptionStyle(int32_t titleOptionA, int32_t titleOptionB) {
  return (titleOptionA != 0 || titleOptionB != 0) ? kPanelWindowTitleStyle : 0;
}

void GetArcInvalidationRect(double centerX, double centerY, int32_t radius, int32_t out[4]) {
  const int64_t x = TruncateHelperCoordinate(centerX);
  const int64_t y = TruncateHelperCoordinate(centerY);
  // The radius is widened before the margin is added. Centre (60.9, -0.5) with radius 20 becomes
  // (60, 0) and 25, giving (35, -25, 85, 25).
  const int64_t r = int64_t{radius} + 5;
  SetHelperRect4(out, x - r, y - r, x + r, y + r);
}

void GetInvalidationRect(const CGraphicObject& object, int32_t out[4]) {
  if (object.GetType() == type_id::kArcFill) {
    const auto& arc = static_cast<const CArcFillObject&>(object);
    if (arc.GetAngleMode() == -1) {
      GetArcInvalidationRect(arc.GetScaleCenterX(), arc.GetScaleCenterY(), arc.GetScaleRadius(), out);
      return;
    }
  }
  SetHelperRect4(out, object.GetLeft(), object.GetBottom(), object.GetRight(), object.GetTop());
}

void GetPointSquare(const CGraphicRect& object, int32_t radius, int32_t out[4]) {
  const int64_t left = object.GetLeft();
  const int64_t top = object.GetTop();
  SetHelperRect4(out, left - radius, top - radius, left + radius, top + radius);
}

// Each select call returns what it replaced, which is kept for Restore. Only a pointer to the
// context is stored, so the context must outlive this object.
DashedFrameState::DashedFrameState(platform::DeviceContext& dc, bool nullBrush) : dc_(&dc) {
  oldPen_ = dc.selectPen(platform::Pen::create(platform::PenStyle::Dash, 1, 0xFFFFFF));
  oldRop_ = dc.setRop2(kRasterOperation);
  if (nullBrush) {
    oldBrush_ = dc.selectBrush(platform::stockBrush(platform::StockObject::NullBrush));
    brushSelected_ = true;
  }
}

DashedFrameState::~DashedFrameState() { Restore(); }

void DashedFrameState::Restore() {
  // A second call, such as the destructor's after an explicit Restore, must not overwrite what was
  // selected in between.
  if (restored_) return;
  restored_ = true;
  // Without the flag, a frame made with nullBrush false would select the empty oldBrush_.
  if (brushSelected_) dc_->selectBrush(oldBrush_);
  dc_->setRop2(oldRop_);
  dc_->selectPen(oldPen_);  // the dashed pen goes with the last reference
}

void DrawWindowPlaceholders(platform::DeviceContext& dc, std::span<const WindowPlaceholder> trends,
                            std::span<const WindowPlaceholder> historicalTrends,
                            std::span<const AlarmDisplayPlaceholder> alarmDisplays) {
  platform::BrushPtr black = platform::Brush::createSolid(platform::rgb(0, 0, 0));
  platform::BrushPtr old = dc.selectBrush(black);
  auto fill = [&](int32_t left, int32_t top, int32_t right, int32_t bottom) {
    dc.fillRect(platform::Rect{left, top, right, bottom}, *black);
  };
  for (const WindowPlaceholder& p : trends) {
    if (p.windowExists) fill(p.left, p.top, p.right, p.bottom);
  }
  for (const WindowPlaceholder& p : historicalTrends) {
    if (p.windowExists) fill(p.left, p.top, p.right, p.bottom);
  }
  for (const AlarmDisplayPlaceholder& p : alarmDisplays) {
    // The top edge is derived: bottom 200 and height 60 fill from y 140 to 200.
    if (p.windowExists) fill(p.left, Sub32(p.bottom, p.height), p.right, p.bottom);
  }
  dc.selectBrush(old);
}

}  // namespace hmi
