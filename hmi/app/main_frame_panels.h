// The panel members of the main window: the list of the project's panels, the opening and closing of
// their windows, the cache of closed panels that stay loaded, the start-up panels, the test panel that
// the engineering tool reloads, the panel commands that reach the main window as messages (with the
// "back" history of replaced panels), the next-panel and previous-panel maps built from Window.txt's
// page order, and the main window's own mouse handling (wheel, gestures, a click on its own area).
//
// Panel records and panel windows come from IPanelSystem (services/panel_services.h). The list owns
// its panels from CreatePanels to DeletePanels; a panel owns its window while it is open.
//
// Cache of closed panels: a panel opened gets the next value of the open counter as its stamp; a
// closed panel keeps its contents loaded until UnloadCachedPanels drops it, oldest opening first, while
// more panels are loaded than the App.txt cache size allows or available memory is below
// kPanelMemoryFloor. The stamp of the last panel unloaded only grows, so each opening is dropped at
// most once.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/app/main_frame_module.h"
#include "hmi/base/panel_list.h"
#include "hmi/base/services/panel_services.h"
#include "hmi/base/sorted_array.h"
#include "hmi/base/touch_hold.h"

namespace hmi {

class CTag;

// Kinds of OpenMappedPanel: 1 and 4 follow the next-panel map, 2 and 3 the
// previous-panel map.
inline constexpr int32_t kMappedPanelNext = 1;
inline constexpr int32_t kMappedPanelPrevious = 2;
inline constexpr int32_t kMappedPanelPreviousAlt = 3;
inline constexpr int32_t kMappedPanelNextAlt = 4;

// Text shown when the operator clicks the main window with fewer than two
// panels in the project, and its caption.
inline constexpr uint32_t kTextNoPanelToChoose = 20046;
// A listed panel file that cannot be opened (one string placeholder: the path).
inline constexpr uint32_t kTextPanelFileMissing = 11092;
// The name a panel gets when its file is missing.
inline constexpr uint32_t kTextMissingPanelName = 11093;
// The operator event of an opening (one string placeholder: the panel name).
inline constexpr uint32_t kTextPanelOpened = 11402;
// The panel list dialog found no panel that could be opened.
inline constexpr uint32_t kTextNoPanelToOpen = 11010;
// A go-back request with an empty history.
inline constexpr uint32_t kTextNoPreviousPanel = 20125;

// The test panel that the engineering tool downloads (its name: kTestPanelName, hmi/base/panel_list.h),
// and the file naming the panel it stands for.
inline constexpr std::u16string_view kTestPanelNameFile = u"0000NAME.TXT";
inline constexpr size_t kMaxTestPanelNameChars = 1025;
// Below this much available physical memory closed panels are unloaded.
inline constexpr uint64_t kPanelMemoryFloor = 0x100000;
// The back history keeps this many names.
inline constexpr size_t kBackHistoryLimit = 100;
// The image request text: "panel name,file name", at most this many characters.
inline constexpr size_t kMaxPanelImageRequestChars = 255;
// The position code of WMR_OPENPANEL: bit 15 set, x / 10 in bits 8-14, y / 10 in bits 0-7.
inline constexpr uint32_t kPanelPositionFlag = 0x8000;

// The memory status of the host (available physical memory from the kernel; compaction returns the
// allocator's free memory).
class SystemMemoryStatus : public IMemoryStatus {
 public:
  uint64_t AvailablePhysicalMemory() const override;
  void CompactHeaps() override;
};

class PanelModule : public FrameModule {
 public:
  PanelModule();
  ~PanelModule() override;

  std::string_view ModuleName() const override { return "panels"; }
  void Init(CMainFrame& frame) override;
  void CleanUp(CMainFrame& frame) override;
  void RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) override;

  // ---- The panel list and the opening and closing of panels.
  // Reads Window.txt into the window list and the numbered panel names.
  void LoadWindowList();
  // Builds the panel list from the window list's file names; false (after text 11092 with the path,
  // logged) when a listed file cannot be opened. Panels made before stay listed.
  bool CreatePanels(CMainFrame& frame);
  // Deletes every panel and the list.
  void DeletePanels();
  // Opens `panel` (number: its 1-based position) with the start-scripts, refuse-test-panel and
  // skip-second-unload flags.
  void OpenPanel(CMainFrame& frame, IPanel* panel, int32_t number, bool startScripts, bool refuseTestPanel,
                 bool skipSecondUnload);
  // Loads the last panel opened and creates its window; null when it gets none.
  std::unique_ptr<IPanelWindow> CreatePanelWindow(CMainFrame& frame);
  // Closes the open panel of that name when the operator's level allows it and it is not printing.
  void ClosePanelByName(CMainFrame& frame, std::u16string_view name);
  void CloseAllPanels(CMainFrame& frame);
  void UnloadCachedPanels();
  bool IsMemoryLow() const;
  void CountLoadedPanel(bool up);
  void OpenStartupPanels(CMainFrame& frame);
  // Closes the panel that 0000NAME.TXT names and reopens the test panel; before the start-up finished
  // only records the request.
  void ReloadTestPanel(CMainFrame& frame);
  IPanelWindow* FindOpenPanelWindow(const char16_t* name) const;
  IPanelWindow* FindPanelWindowByHandle(platform::WindowId handle) const;
  // A changed tag's panel-object dependant (record `recordIndex` of the tag): updates its objects on
  // the panel the record names, when that panel is open.
  void UpdatePanelObjects(const CTag& tag, int32_t recordIndex);
  // Redraws every panel marked for refresh and clears the marks.
  void RedrawChangedPanels();
  // Redraws the blinking objects of every open panel.
  void RefreshBlinkingPanels();
  // "#LastEditField" when App.txt enables it (start-up).
  void FindLastEditFieldTag(CMainFrame& frame);

  int32_t PanelCount() const;
  IPanel* PanelAt(int32_t index) const;

  // ---- Page navigation.
  // Opens the panel that the map of `kind` names for `name`; a panel that is
  // open already or above the operator's access level is passed over for
  // the one its own entry names, and so on along the chain (each name at
  // most once, so a chain that comes back to itself ends).
  void OpenMappedPanel(CMainFrame& frame, std::u16string_view name, int32_t kind);
  // Builds the next-panel and previous-panel maps from the numbered list.
  void RebuildPanelMaps();

  // ---- Handlers (public for the tests).
  platform::LResult OnMouseWheel(CMainFrame& frame, platform::WParam wParam, platform::LParam lParam);
  platform::LResult OnGesture(CMainFrame& frame, platform::WParam wParam, platform::LParam lParam);
  platform::LResult OnLeftButtonDown(CMainFrame& frame, platform::WParam wParam, platform::LParam lParam);
  // WMR_OPENPANEL: lParam a name block from malloc (freed here) or 0.
  platform::LResult OnOpenPanel(CMainFrame& frame, platform::WParam wParam, platform::LParam lParam);
  platform::LResult OnPanelShown(CMainFrame& frame, platform::WParam wParam);
  platform::LResult OnShowPanel(CMainFrame& frame, const char16_t* name);
  platform::LResult OnPanelList(CMainFrame& frame);
  platform::LResult OnSavePanelImage(CMainFrame& frame, const char16_t* text);
  platform::LResult OnSetLanguage(CMainFrame& frame, const char16_t* name);
  platform::LResult OnLastEditField(CMainFrame& frame, const char16_t* objectName);

  // ---- Members.
  // The panel list as the mouse handling and the navigation see it (the module's own list unless the
  // services hand in another).
  IPanelList* panels = nullptr;
  IPanelSystem* system = nullptr;
  IMemoryStatus* memory = nullptr;
  // Panel name -> the next / previous panel's name.
  std::map<std::u16string, std::u16string> nextPanelMap;
  std::map<std::u16string, std::u16string> previousPanelMap;
  // Panel names by their sequence number in Window.txt's page order (gaps
  // are empty).
  std::vector<std::u16string> numberedPanelNames;
  // Calendar second of the last wheel event that was passed on.
  int64_t lastMouseWheelTime = 0;

  // The "#LastEditField" tag (-1: none).
  int32_t lastEditFieldTag = -1;
  uint32_t lastUnloadedStamp = 0;
  uint32_t openCounter = 0;
  int32_t openingPanelNumber = 0;
  int32_t openingNoWindow = 0;
  IPanel* lastOpened = nullptr;
  IPanel* currentReplacing = nullptr;
  std::unique_ptr<CPanelArray> panelList;
  int32_t testPanelReloadRequested = 0;
  int32_t loadedCount = 0;
  int32_t keypadActive = 0;
  // The touch hold that panel windows set (CMainFrame::SetTouchHold).
  TouchHold touchHold;

  // The position that the window created next takes, while set.
  int32_t positionOverride = 0;
  int32_t positionOverrideX = 0;
  int32_t positionOverrideY = 0;
  // While set, the window created next is created invisible and a replacing panel as a plain one.
  int32_t openWithoutShowing = 0;

  // Names of replaced replacing panels, newest first; the go-back flag that a panel's previous-panel
  // button sets and the next open request takes.
  std::deque<std::u16string> backHistory;
  int32_t goBack = 0;

 private:
  class OwnPanelList;
  void ClosePanelWindow(IPanel& panel);
  platform::LResult ForOpenPanels(const char16_t* name, bool (*action)(IPanel&));

  std::unique_ptr<OwnPanelList> ownList_;
  CMainFrame* frame_ = nullptr;
};

}  // namespace hmi
