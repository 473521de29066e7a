// The panel window: the real window of an open panel. It is a frame window of platform/framework that owns
// the panel's view (panel_view.h) and lends it its window: the view draws, evaluates and keeps the window's
// state; the window does what only a window can (its style and place from the panel header, the creation
// and destruction, the paint message, the close request, the loss of the focus) and forwards the main
// window's calls (IPanelWindow) to the view.
//
// Life: the window object is made with new and deletes itself once its window is gone (the framework's
// auto-delete after PostNcDestroy), also when that happens inside one of its own handlers (a close request
// that makes the main window destroy it). The main window's panel list does not hold the object itself but
// a link to it (CPanelWnd::Open): deleting the link destroys the window when it still exists; the window's
// end cuts the link, whose calls then do nothing.
//
// Message map: WM_CREATE (the view's creation), WM_PAINT (the view paints the invalid rectangle),
// WM_ERASEBKGND (answers 1: the paint covers every pixel), WM_CLOSE and command 136 (the close request:
// WMR_CLOSEPANEL with the panel's name, sent to the main window), WM_KILLFOCUS (clears the main window's
// touch hold), WM_TIMER (default handling), command 130 (the object tag dialog of the object under the
// stored point, through the operator dialogs' hook), the gesture message and WM_MOUSEWHEEL (the view's
// gestures and scroll directions) and WM_CAPTURECHANGED (a pressed button is released); the left button,
// the pointer moves, the keys and WMR_NEXTENTRYFIELD go to the window's input (panel_window_input.h,
// panel_window_input_handlers.cpp).
// Everything runs on the GUI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "hmi/base/services/panel_services.h"
#include "platform/framework/framework.h"
#include "platform/window/window.h"

namespace hmi {

class CAnimationRecord;
class CGraphicObject;
class CImageObject;
class CPanel;
class CPanelDefinition;
class CPanelInput;
class CPanelView;
class IPanelScriptEngine;
class IPanelViewHost;

// Window styles of a panel window (the platform keeps the bits it does not draw).
inline constexpr uint32_t kPanelPopupStyle = 0x86000000u;      // pop-up, clip siblings, clip children
inline constexpr uint32_t kPanelChildStyle = 0x46000000u;      // child, clip siblings, clip children
inline constexpr uint32_t kPanelVisibleStyle = 0x10000000u;
inline constexpr uint32_t kPanelCaptionStyle = 0x00C00000u;
inline constexpr uint32_t kPanelSysMenuStyle = 0x00C80000u;    // caption and system menu
inline constexpr uint32_t kPanelBorderStyle = 0x00800000u;
inline constexpr uint32_t kPanelThickFrameStyle = 0x00040000u;

// Commands of the panel window handled here (132 repaints the whole window, 135 prints the panel:
// panel_window_commands.cpp).
inline constexpr uint32_t kPanelCmdObjectTagDialog = 130;
inline constexpr uint32_t kPanelCmdRepaint = 132;
inline constexpr uint32_t kPanelCmdPrint = 135;
inline constexpr uint32_t kPanelCmdClose = 136;

// The style of a panel's window from its header: the pop-up style for window kind 2, else the child
// style; then visible, caption (title bar), caption and system menu (system menu or either title
// option), border (only without the resizable frame) and the resizable frame.
uint32_t PanelWindowStyle(const CPanelDefinition& header);
// The window's rectangle (position in the parent's client coordinates, or the screen's for a pop-up): the
// header's position and size (width: int 5, height: int 4); a pop-up panel is placed relative to the main
// window, moved right by its left edge plus half the width of its frame and down by its top edge plus
// half the height of its frame (frame: window minus client size, halves truncated).
platform::Rect PanelWindowRect(const CPanelDefinition& header, const platform::Rect& mainWindow,
                               const platform::Rect& mainClient);

// The object tag dialog of the operator dialogs (the point-selection dialog over a bound object, run
// modally from the text library's template 103 with help id 18035). The dialog belongs to the operator
// dialogs; until it is built the hook answers false ("not available").
inline constexpr int32_t kObjectTagDialogTemplate = 103;
inline constexpr int32_t kObjectTagDialogHelpId = 18035;
struct ObjectTagDialogRequest {
  platform::WindowId owner = platform::kNoWindow;  // the panel window
  CGraphicObject* object = nullptr;
  CAnimationRecord* record = nullptr;
  CPanel* panel = nullptr;
  CTagDatabase* tags = nullptr;
  void* deviceList = nullptr;     // the main window's device list
  std::u16string_view userName;   // the user logged on when the window was made
  uint32_t backgroundColor = 0;   // the foreground colour of the panel's background brush
};
using ObjectTagDialogHook = std::function<bool(const ObjectTagDialogRequest& request)>;
// Installs the hook (empty: the default, which shows nothing and answers false); returns the previous one.
ObjectTagDialogHook SetObjectTagDialogHook(ObjectTagDialogHook hook);

class CPanelWnd : public platform::framework::FrameWindow, public IPanelWindow {
 public:
  // Makes the window object and its window for the panel of args (a loaded CPanel), with `host` as the
  // view's main window; null when args names no CPanel or the window cannot be created. The result is the
  // link that the panel list keeps (see above); FromPanelWindow gives the window behind it.
  static std::unique_ptr<IPanelWindow> Open(IPanelViewHost& host, const PanelWindowArgs& args);
  // The window behind a link of Open (or the window itself); null when it is gone or `window` is none.
  static CPanelWnd* FromPanelWindow(IPanelWindow* window);
  // The panel window of a window handle; null for other windows.
  static CPanelWnd* FromWindow(platform::WindowId window);

  // The window object; its window is made by Create (the rectangle and style come from the panel header:
  // PreCreateWindow). Made with new: it deletes itself once its window is gone.
  CPanelWnd(IPanelViewHost& host, const PanelWindowArgs& args, CPanel& panel);
  ~CPanelWnd() override;
  // Creates the window as a child (pop-up: top-level) of the main window; false when it cannot be made.
  bool Create();

  CPanelView& View() { return *view_; }
  CPanel& Panel() { return *panel_; }
  const std::u16string& Name() const { return name_; }
  IPanelViewHost& Host() { return host_; }

  // ---- IPanelWindow (the main window's calls), forwarded to the view.
  platform::WindowId Handle() const override { return GetSafeHwnd(); }
  bool IsPrinting() const override;
  // Stops the panel (touch hold, dependants, open flag, scripts, the closing event) and destroys the window.
  void PrepareClose() override;
  void StartScripts() override;
  void UpdateObject(int32_t objectId) override;
  void RedrawChangedObjects() override;
  void RefreshBlinking() override;
  void PostShownNotice(bool force) override;
  void ChangeBitmap(const ChangeBitmapRecord& record) override;
  void RefreshLanguageTexts() override;
  // The gestures switch of the window list; the arrow-key search and the slider nudge of the view.
  bool GesturesEnabled() const override;
  void FindNeighbourObject(int32_t x, int32_t y, int32_t& bestDistance, int32_t& pointX, int32_t& pointY,
                           platform::Rect& rect, int32_t key, bool useBoundObjects, bool requireOverlap) override;
  bool NudgeSlider(int32_t x, int32_t y, int32_t& outX, int32_t& outY, int32_t key) override;
  // Panel keys and the selection by name (panel_window_input.h).
  bool OnPanelKey(int32_t keyCode, bool isUp) override;
  bool SelectObject(std::u16string_view objectName) override;
  CPanelInput& Input() { return *input_; }

  // ---- Handlers and operations of the window.
  // WM_CLOSE and command 136.
  void OnClose() override;
  // Sends WMR_CLOSEPANEL with the panel's name to the main window, which closes the panel (and may
  // destroy this window before the send returns: nothing of the window is used afterwards).
  virtual void RequestClose();
  // WM_KILLFOCUS: the main window's hold flag is cleared (key word 1 when no press action is kept).
  void OnKillFocus();
  // Command 130: the object tag dialog of the bound object under the stored point; false when there is
  // none, it has no animation record or the dialog is not available.
  bool ShowObjectTagDialog();
  // Fixed points of the key, focus and value-entry handling: they hand back their argument.
  platform::WindowId FocusHookA(platform::WindowId window) const { return window; }
  platform::WindowId FocusHookB(platform::WindowId window) const { return window; }
  platform::WindowId FocusHookC(platform::WindowId window) const { return window; }
  template <typename T>
  T PassValue(T value) const {
    return value;
  }

  // The point of the last press in panel coordinates ((0, 0) from the construction on): the object tag
  // dialog looks for the object under it.
  platform::Point StoredPoint() const { return storedPoint_; }
  void SetStoredPoint(platform::Point point) { storedPoint_ = point; }
  // The object that command 130 found last (null: none).
  CGraphicObject* CurrentObject() const { return currentObject_; }

  void Print() override { PrintPanel(); }
  int32_t SaveBitmap(std::u16string_view fileName) override { return SaveSnapshotBitmap(fileName); }
  int32_t SaveJpeg(std::u16string_view fileName) override { return SaveSnapshotJpeg(fileName); }

  // ---- Snapshots (panel_snapshot.cpp). The panel as the window shows it, zoom and scroll included, with
  // placeholders for the trend and alarm windows, written as a JPEG (quality 95) or BMP file of the
  // client area less its last column and row. `fileName` without a backslash lies in the project folder;
  // any name must lead below the project folder or the panel's storage folder (a ".." is refused). 1 when
  // the file was written, else 0.
  int32_t SaveSnapshotJpeg(std::u16string_view fileName);
  int32_t SaveSnapshotBitmap(std::u16string_view fileName);
  // Draws the whole panel into `surface` (the snapshot image's).
  void RenderToSurface(platform::DeviceContext& surface);
  // The image's pixels (8, 16, 24 or 32 bits, rows of the DIB's own stride) as a JPEG file; 1 or 0.
  static int32_t WriteJpegFile(const CImageObject& image, const std::filesystem::path& file);

  // ---- Printing, closing, the window commands (panel_window_commands.cpp).
  // Command 135 and the main window's print request: the panel drawn into a page of a print job, fitted
  // to the page (nothing on a platform of class 0 or while a print job runs).
  void PrintPanel();
  // Sends kMsgClose to every window of the open runtime dialog list; their count.
  int32_t CloseRuntimeDialogs();

 protected:
  bool PreCreateWindow(platform::CreateParams& params) override;
  int OnCreate(const platform::CreateInfo& info) override;
  void OnTimer(uintptr_t timerId) override;
  void PostNcDestroy() override;

 private:
  class Surface;
  class Link;
  friend class Link;
  void RegisterHandlers();
  // The gesture message, the wheel and the loss of the pointer capture (panel_window_gestures.cpp).
  void RegisterGestureHandlers();
  // The pointer, key and entry-field messages (panel_window_input_handlers.cpp).
  void RegisterInputHandlers();
  void OnPaint();
  void RegisterCommandHandlers();
  // Before the panel closes: waits (bounded) for a running historian retrieval of its historical trends.
  void WaitForHistorianRetrieval();

  IPanelViewHost& host_;
  std::u16string name_;
  CPanel* panel_;
  std::unique_ptr<Surface> surface_;
  // The script engine of the main window's services, when the host gives the view none of its own.
  std::unique_ptr<IPanelScriptEngine> scripts_;
  std::unique_ptr<CPanelView> view_;
  std::unique_ptr<CPanelInput> input_;
  Link* link_ = nullptr;
  platform::Point storedPoint_;
  CGraphicObject* currentObject_ = nullptr;
};

}  // namespace hmi
