// The run-time windows of a panel's window objects: trends, alarm displays, combo and list box controls,
// ActiveX hosts and historical trends. A window object is only a placeholder in the panel file; the panel
// window asks a factory for the real window when it opens and when the zoom changes.
//
// The real window classes belong to the subsystems that draw trends, alarms and controls; until those are
// built the default factory creates nothing (every entry keeps no window). Tests install a recording
// factory through the view's host.
// Everything runs on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/gdi/gdi_objects.h"
#include "platform/window/window.h"

namespace platform {
class DeviceContext;
}

namespace hmi {

class CGraphicObject;
class CTagDatabase;

// A run-time window made for one window object; owned by the object's WindowObjectEntry (panel.h).
class IRuntimeChildWindow {
 public:
  virtual ~IRuntimeChildWindow() = default;
  // The window itself (kNoWindow for a window that has none of its own).
  virtual platform::WindowId Handle() const { return platform::kNoWindow; }
  // Moves the window's top-left corner (window coordinates of the panel window); size and Z order stay.
  virtual void Move(int32_t x, int32_t y) {}
  // Draws the window's current image into a surface of the caller (snapshots and printing).
  virtual void PaintInto(platform::DeviceContext& dc, bool forPrinting) {}
  // Invalidates the whole window.
  virtual void InvalidateAll(bool erase) {}
  // Alarm displays: every row must be built again (after a change of the display language).
  virtual void MarkDirty() {}
  // Alarm displays: true when the panel point (x, y) lies in the display's alarm browser area; and the
  // opening of its alarm browser (a press on an object whose touch action names the browser area).
  virtual bool HitsBrowserArea(int32_t x, int32_t y) const { return false; }
  virtual void OpenAlarmBrowser() {}
};

// Moves a run-time window's top-left corner without sizing, re-ordering or activating it.
inline void MoveRuntimeWindow(platform::WindowId window, int32_t x, int32_t y) {
  platform::setWindowPos(window, platform::kNoWindow, x, y, 0, 0,
                         platform::kPosNoSize | platform::kPosNoZOrder | platform::kPosNoActivate);
}

// Where a run-time window goes, in window coordinates of the panel window, and the object's fill colour as
// a display word (red | green << 8 | blue << 16).
struct RuntimeWindowPlacement {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t backgroundColor = 0;
};

// What every creation gets besides the object.
struct RuntimeWindowContext {
  platform::WindowId mainWindow = platform::kNoWindow;
  platform::WindowId parent = platform::kNoWindow;  // the panel window
  std::u16string panelName;  // the name of the panel shown by the panel window
  CTagDatabase* tags = nullptr;
  // The project folder, with its trailing separator (ActiveX settings paths are made from it).
  std::u16string projectFolder;
  // The brush of the panel's background (null: none; ActiveX hosts erase with it).
  platform::BrushPtr panelBackground;
  // Resolves a tag name to its id through the main window (-1 when the name is unknown).
  std::function<int32_t(std::u16string_view)> resolveTagId;
};

// Makes the run-time windows. Each Create* returns the new window or null when it could not be made (the
// entry then keeps the window it had, or none).
//  - Trends and historical trends: the factory writes the placement and background colour into the
//    object's own window settings, then shows a copy of the object in the new window (the object in the
//    panel's list keeps its settings).
//  - Alarm displays: the same settings, written into the object's display configuration; the window shows
//    the object itself.
//  - Controls (combo and list boxes): the factory resolves the object's tag name with
//    context.resolveTagId and creates the control at the placement.
//  - ActiveX hosts: at the placement, with the object's name, second text, settings path and border flag.
class IRuntimeWindowFactory {
 public:
  virtual ~IRuntimeWindowFactory() = default;
  virtual std::unique_ptr<IRuntimeChildWindow> CreateTrendWindow(const RuntimeWindowContext& context,
                                                                  CGraphicObject& object,
                                                                  const RuntimeWindowPlacement& placement) {
    return nullptr;
  }
  virtual std::unique_ptr<IRuntimeChildWindow> CreateAlarmDisplayWindow(
      const RuntimeWindowContext& context, CGraphicObject& object, const RuntimeWindowPlacement& placement) {
    return nullptr;
  }
  virtual std::unique_ptr<IRuntimeChildWindow> CreateControlWindow(const RuntimeWindowContext& context,
                                                                    CGraphicObject& object,
                                                                    const RuntimeWindowPlacement& placement) {
    return nullptr;
  }
  virtual std::unique_ptr<IRuntimeChildWindow> CreateActiveXHost(const RuntimeWindowContext& context,
                                                                  CGraphicObject& object,
                                                                  const RuntimeWindowPlacement& placement) {
    return nullptr;
  }
  virtual std::unique_ptr<IRuntimeChildWindow> CreateHistoricalTrendWindow(
      const RuntimeWindowContext& context, CGraphicObject& object, const RuntimeWindowPlacement& placement) {
    return nullptr;
  }
  // A panel window starts (true) or ends (false) a printout of its panel: the trend windows do not redraw
  // on new samples meanwhile.
  virtual void NotifyPanelPrint(bool printing) {}
};

// The factory that creates nothing (no run-time window classes are built yet).
IRuntimeWindowFactory& DefaultRuntimeWindowFactory();

}  // namespace hmi
