// Small operations of the panel window and of the animation evaluators: the touch hold and the press
// guard, the panel window's styles, the areas to repaint for arcs and needles, the dashed frame of the
// gesture feedback and the black placeholders that stand for child windows in snapshots.
// Everything runs on the GUI thread.
#pragma once

#include <cstdint>
#include <span>

#include "hmi/base/touch_hold.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/gdi_objects.h"

namespace hmi {

class CGraphicObject;
class CGraphicRect;

// ---- Touch hold: hmi/base/touch_hold.h (the main window keeps it).

// ---- The press-in-progress flag of the HMI process: set while a press is being processed.
void ClearPressGuard();
bool IsPressGuardSet();
// Sets the flag when it is clear.
void SetPressGuard();

// ---- Window styles of the panel window.
inline constexpr uint32_t kPanelWindowBaseStyle = 0x40000000;    // a child window
inline constexpr uint32_t kPanelWindowTitleStyle = 0x00C80000;   // caption and system menu
uint32_t GetPanelBaseStyle();
uint32_t GetPanelExtraStyle();
// Caption and system menu when either title option of the panel header is set, else 0.
uint32_t GetPanelTitleOptionStyle(int32_t titleOptionA, int32_t titleOptionB);

// ---- Areas to repaint. Rectangles are four ints: first x, first y, second x, second y.
// The area of an object whose arc data is on: the square around the arc centre (each coordinate
// truncated toward zero) grown by radius + 5 on every side.
void GetArcInvalidationRect(double centerX, double centerY, int32_t radius, int32_t out[4]);
// For a closed arc that carries arc data (its centre and radius: a scale), the square above; for any
// other object (left, bottom, right, top) of its rectangle.
void GetInvalidationRect(const CGraphicObject& object, int32_t out[4]);
// The square (left - r, top - r, left + r, top + r) around the object's top-left corner; r is the
// needle's radius.
void GetPointSquare(const CGraphicRect& object, int32_t radius, int32_t out[4]);

// ---- The dashed frame of the gesture feedback: a 1-pixel dashed white pen, raster operation 14 and, when
// asked, the null brush, on a device context; Restore (or the destructor) puts the old ones back.
class DashedFrameState {
 public:
  static constexpr int kRasterOperation = 14;
  DashedFrameState(platform::DeviceContext& dc, bool nullBrush);
  ~DashedFrameState();
  DashedFrameState(const DashedFrameState&) = delete;
  DashedFrameState& operator=(const DashedFrameState&) = delete;
  void Restore();

 private:
  platform::DeviceContext* dc_;
  platform::PenPtr oldPen_;
  platform::BrushPtr oldBrush_;
  int oldRop_ = 0;
  bool brushSelected_ = false;
  bool restored_ = false;
};

// ---- Placeholders of child windows in snapshots.
// A trend or historical trend object: its bounding rectangle and whether its run-time window exists.
struct WindowPlaceholder {
  bool windowExists = false;
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};
// An alarm display: the rectangle it keeps for its window (left, bottom, right and the height).
struct AlarmDisplayPlaceholder {
  bool windowExists = false;
  int32_t left = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t height = 0;
};
// Fills a black rectangle where each object with an existing window lies: trends, historical trends, then
// alarm displays (from (left, bottom - height) to (right, bottom)). The context's brush is kept.
void DrawWindowPlaceholders(platform::DeviceContext& dc, std::span<const WindowPlaceholder> trends,
                            std::span<const WindowPlaceholder> historicalTrends,
                            std::span<const AlarmDisplayPlaceholder> alarmDisplays);

}  // namespace hmi
