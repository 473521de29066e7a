// The operator's input on a panel window: presses, moves and releases of the pointer (which object is hit,
// what its touch action does on press, on release and while held, how buttons are pressed and released,
// when value entry or a slider drag starts), the panel keys that the main window hands to a panel window,
// value entry through the operator dialogs' keypads and in-place boxes, the navigation between entry
// fields (Tab, message WMR_NEXTENTRYFIELD) and the selection of an object by name.
//
// CPanelInput works on a panel view (panel_view.h): its press state, its deferred press on a zoomed panel,
// its lists and its host. The panel window (panel_window.h) owns one and hands it its messages; tests drive
// one over a view of their own.
//
// Touch hold: while a touch action holds (actions 0, 1, 2, 6 and 7) the main window's touch hold is on and
// every panel window ignores new presses and panel keys; the release (or the key release of the same
// key, the loss of the capture, the panel's end) ends it with the action's end action.
//
// Everything runs on the GUI thread; every dialog here is modal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/window/window.h"

namespace hmi {

class CAnimationRecord;
class CGraphicObject;
class CPanelView;
class CTag;

// Touch action codes (the low 8 bits of the touch action's action word).
inline constexpr int32_t kTouchWriteOneHold = 0;    // 1 while held, 0 at the end
inline constexpr int32_t kTouchWriteZeroHold = 1;   // 0 while held, 1 at the end, then the script stops
inline constexpr int32_t kTouchToggle = 2;          // 1 - (v mod 2)
inline constexpr int32_t kTouchWriteOne = 3;
inline constexpr int32_t kTouchWriteZero = 4;
inline constexpr int32_t kTouchRunScript = 5;
inline constexpr int32_t kTouchRunScriptHold = 6;    // runs at the press, stopped at the end
inline constexpr int32_t kTouchScriptAtRelease = 7;  // started at the end (start flag 0)
inline constexpr int32_t kTouchWebAddress = 13;

// Panel key codes: the key number in bits 0-15, Shift, Ctrl and Alt above it.
inline constexpr int32_t kPanelKeyShift = 0x10000;
inline constexpr int32_t kPanelKeyModifiers = 0x70000;
// The beeper's duration of a touch.
inline constexpr int32_t kTouchBeepDuration = 10;
// Exit keys of the in-place boxes.
inline constexpr int32_t kEntryExitTab = 9;
inline constexpr int32_t kEntryExitEnter = 13;

// The character of a panel key code (Shift in bit 16), or 0 when the key has none: key numbers 12-21 are
// the digits (Shift: ")!@#$%^&*("), 22-47 the letters, 48-64 punctuation; any other number and any code
// with Ctrl or Alt has no character.
char16_t PanelKeyCharacter(int32_t keyCode);

// The beeper of a touch: a hook of the program (none: silent). Returns the previous hook.
using BeeperHook = std::function<void(int32_t duration)>;
BeeperHook SetBeeperHook(BeeperHook hook);
void ActivateBeeper(int32_t duration);

// Where navigation and the selection by name put the pointer (a screen point over `window`). The panel
// shows no pointer: without a hook the point is only kept by the input (LastPlacedPoint). Returns the
// previous hook.
using PointerPlacementHook = std::function<void(platform::WindowId window, platform::Point screenPoint)>;
PointerPlacementHook SetPointerPlacementHook(PointerPlacementHook hook);

// Web addresses of touch action 13: the browser program is the setting QZ_BROWSER (default "xdg-open"),
// started with the address as its one argument (no shell). Only http, https and file addresses are
// accepted (scheme without regard to case, then "://").
bool IsAcceptedWebAddress(std::u16string_view address);
const char* BrowserProgram();

// The press code of the button pressed now (0 at the start of every accepted press).
int32_t CurrentPressedButtonCode();

class CPanelInput {
 public:
  explicit CPanelInput(CPanelView& view);
  ~CPanelInput();
  CPanelInput(const CPanelInput&) = delete;
  CPanelInput& operator=(const CPanelInput&) = delete;

  // WM_LBUTTONDOWN and WM_LBUTTONDBLCLK: (x, y) in client coordinates of the panel window (panel
  // coordinates when a held-back press is replayed).
  void OnLButtonDown(uint32_t flags, int32_t x, int32_t y);
  // WM_LBUTTONUP.
  void OnLButtonUp(uint32_t flags, int32_t x, int32_t y);
  // WM_MOUSEMOVE; `moreQueued` tells that another pointer message waits (only the last move drags).
  void OnMouseMove(uint32_t flags, int32_t x, int32_t y, bool moreQueued);
  // Performs the record's touch action for the object; returns the touch hold (1 without acting while the
  // main window's hold is on).
  int32_t PerformTouchAction(CAnimationRecord& record, CGraphicObject* object, bool fromKey);
  // Ends the touch hold with the action's end action (see the class comment).
  void EndTouchHold(bool fromKey);
  // A panel key from the main window; true when it was consumed.
  bool OnPanelKey(int32_t keyCode, bool isUp);

  // Value entry for the record's value display; (x, y): where an in-place box is shown, client
  // coordinates. `initialText`: null or the character typed on a panel key.
  void OpenValueEntry(CAnimationRecord& record, int32_t x, int32_t y, const char16_t* initialText,
                      bool openedByTouch, CGraphicObject* object);
  // Moves to the next (key 9 or 13; Shift: the previous) entry field from the field at screenPoint.
  // Returns null, or the panel's tab-out text when the navigation leaves the panel.
  const char16_t* OnNextEntryField(int32_t key, platform::Point screenPoint);
  // Puts the pointer on the centre of the touch target whose record is named exactly `name`.
  bool SelectObjectByName(std::u16string_view name);
  // WM_CAPTURECHANGED (panel_input_capture.cpp): the touch hold ends; a button pressed under the press is
  // released as if the finger had been lifted (its release tag 0, shown released), unless the panel prints.
  void OnCaptureChanged();

  // The last point handed to the pointer placement (screen), and whether there was one since the last
  // accepted press; character keys go to the entry field there (else under the pointer's last position).
  bool HasPlacedPoint() const { return placed_; }
  platform::Point LastPlacedPoint() const { return placedPoint_; }

  // ---- Position sliders: the press on a slider object starts a drag that the moves follow and the
  // release ends.
  void BeginSliderDrag(CAnimationRecord& record, CGraphicObject& object, int32_t x, int32_t y);
  void DragSlider(int32_t x, int32_t y, bool final);
  void EndSliderDrag(int32_t x, int32_t y);

 private:
  void Release(uint32_t flags, int32_t x, int32_t y, bool panelPoint);
  // True once the panel closed or its window went while a modal dialog of the press was open. The view and
  // this object are still there (the panel window is deleted only after the handler that destroyed it has
  // returned), the panel's objects and window objects may not be: the press touches nothing more.
  bool PanelGone() const;
  // Writes the press tag (analog when the sub-field is not 0 or the tag is analog).
  void WritePressTag(double value);
  void WriteEntryValue(CTag& tag, int32_t subField, double value);
  void StartScript(int32_t startFlag);
  void StopPressScript();
  void OpenWebAddress(CAnimationRecord& record);
  void PressButtonLook(CGraphicObject& object, bool pressed, bool* repaintAll);
  void SetReleaseTag(CGraphicObject& object, double value);
  void PlacePointer(platform::Point screenPoint);
  // Invalidates the whole window and paints it at once.
  void RepaintAll();
  platform::Point ToScreen(int32_t x, int32_t y) const;

  CPanelView& view_;
  bool placed_ = false;
  platform::Point placedPoint_;
};

}  // namespace hmi
