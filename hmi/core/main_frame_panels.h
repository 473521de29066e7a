// The panel members of the main window: the panel list, the next-panel and
// previous-panel maps built from Window.txt's page order, and the main
// window's own mouse handling (wheel, gestures, a click on its own area).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/core/main_frame_module.h"
#include "hmi/core/services/panel_services.h"

namespace hmi {

// Kinds of OpenMappedPanel: 1 and 4 follow the next-panel map, 2 and 3 the
// previous-panel map.
inline constexpr int32_t kMappedPanelNext = 1;
inline constexpr int32_t kMappedPanelPrevious = 2;
inline constexpr int32_t kMappedPanelPreviousAlt = 3;
inline constexpr int32_t kMappedPanelNextAlt = 4;

// Text shown when the operator clicks the main window with fewer than two
// panels in the project, and its caption.
inline constexpr uint32_t kTextNoPanelToChoose = 20046;

class PanelModule : public FrameModule {
 public:
  std::string_view ModuleName() const override { return "panels"; }
  void Init(CMainFrame& frame) override;
  void CleanUp(CMainFrame& frame) override;
  void RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) override;

  // Opens the panel that the map of `kind` names for `name`; a panel that is
  // open already or above the operator's access level is passed over for
  // the one its own entry names, and so on along the chain (each name at
  // most once, so a chain that comes back to itself ends).
  void OpenMappedPanel(CMainFrame& frame, std::u16string_view name, int32_t kind);
  // Builds the next-panel and previous-panel maps from the numbered list.
  void RebuildPanelMaps();

  // Handlers (public for the tests).
  platform::LResult OnMouseWheel(CMainFrame& frame, platform::WParam wParam, platform::LParam lParam);
  platform::LResult OnGesture(CMainFrame& frame, platform::WParam wParam, platform::LParam lParam);
  platform::LResult OnLeftButtonDown(CMainFrame& frame, platform::WParam wParam, platform::LParam lParam);

  // The panel list (the base answers as an empty project).
  IPanelList* panels = nullptr;
  // Panel name -> the next / previous panel's name.
  std::map<std::u16string, std::u16string> nextPanelMap;
  std::map<std::u16string, std::u16string> previousPanelMap;
  // Panel names by their sequence number in Window.txt's page order (gaps
  // are empty).
  std::vector<std::u16string> numberedPanelNames;
  // Calendar second of the last wheel event that was passed on.
  int64_t lastMouseWheelTime = 0;
  // The "#LastEditField" tag (-1: none), the test-panel reload request, the
  // keypad-active flag and the held button with its key code.
  int32_t lastEditFieldTag = -1;
  int32_t testPanelReloadRequested = 0;
  int32_t keypadActive = 0;
  int32_t heldButton = 0;
  int32_t heldButtonKey = 0;
};

}  // namespace hmi
