// The panel window's view: everything the window of an open panel knows and does apart from being a
// window. It keeps the zoom and scroll state, maps panel and window coordinates, draws the panel through
// the process-wide off-screen surface, re-evaluates an object's animations when one of its tags changes,
// collects the area to repaint and flushes it, runs the blink clock and the quality markers, and makes
// the run-time windows of the panel's window objects.
//
// The view never touches a real window: it talks to the window through IPanelViewWindow and to the main
// window through IPanelViewHost. The real panel window (panel_window.h) owns one view and forwards its
// creation, paint and the main window's calls to it; tests drive a view over a memory canvas.
//
// The animation evaluators are members too; each family lives in a .cpp of its own:
//   panel_view_geometry.cpp  moves, positions, rotation, fills, height, width, arc motion
//   panel_view_colors.cpp    fill and line colour, blink, visibility
//   panel_view_values.cpp    value display, text display and lookup tables
// Every evaluator returns 1 when it changed the object (or the bar rectangle) and 0 when not. Each gets the
// object, the object as loaded (its "reference copy", never changed by the moves), the record's data block
// and, where named, the changes-only flag: when set and the result equals what the object shows, nothing is
// changed and 0 is reported.
//
// Coordinates: panel geometry is int32; scaled values are computed in double and truncated toward zero.
// Everything runs on the GUI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "hmi/objects/graphic_item.h"
#include "hmi/objects/group_object.h"
#include "hmi/panels/animation_record.h"
#include "hmi/panels/panel.h"
#include "hmi/panels/panel_child_windows.h"
#include "hmi/panels/panel_helpers.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/gdi/gdi_types.h"
#include "platform/window/window.h"

namespace platform {
class DeviceContext;
}

namespace hmi {

class CGraphicDocument;
class CGraphicObject;
class CObjectList;
class CTag;
class CTagDatabase;
class CScript;
// The project's lookup tables (name, kind, rows with their display data, hide-when-no-row and zero-based
// flags; hmi/panels/panel_lookup_table.h) and the display data of one row (hmi/panels/panel_lookup.h).
class CLookupTable;
class CTextPair;
class CPanelInput;

// Zoom and gesture commands.
inline constexpr int16_t kZoomCommandPan = 1001;
inline constexpr int16_t kZoomCommandZoom = 1002;

// A parked object (hidden by the visibility kind) has its top-left corner at (-x - 1000, -y - 1000); an
// object is taken as parked when its left and top are both below this.
inline constexpr int32_t kParkOffset = 1000;
inline constexpr int32_t kParkedBelow = -500;

// The side of the quality-marker images.
inline constexpr int32_t kQualityMarkerSize = 18;

// Texts.
inline constexpr uint32_t kTextObjectIdTooLarge = 20170;
inline constexpr uint32_t kTextPanelClosedEvent = 11403;  // %s: the panel name
inline constexpr int32_t kPanelClosedEventPriority = 999;

// The window of the view.
class IPanelViewWindow {
 public:
  virtual ~IPanelViewWindow() = default;
  virtual platform::WindowId Handle() const = 0;
  // A drawing surface of the window's client area; hand it back with ReleaseDC.
  virtual platform::DeviceContext* GetDC() = 0;
  virtual void ReleaseDC(platform::DeviceContext* dc) = 0;
  // Invalidates rect (window coordinates; null: the whole client area).
  virtual void Invalidate(const platform::Rect* rect, bool erase) = 0;
  // Paints the invalid area at once.
  virtual void Update() = 0;
  virtual bool IsVisible() const = 0;
  // The window state in which the main window does not bring a panel window to the front and the view
  // sends no shown notice: a disabled window. Both callers use this one test.
  virtual bool IsExcludedState() const = 0;
  virtual platform::Rect ClientRect() const = 0;
  virtual void Destroy() = 0;
  // The window's rectangle on the screen, a screen point in client coordinates and back, and the window
  // at a screen point (defaults: a frameless window at the screen's origin, on top of all others).
  virtual platform::Rect ScreenRect() const { return ClientRect(); }
  virtual platform::Point ScreenToClient(platform::Point point) const { return point; }
  virtual platform::WindowId WindowAtScreenPoint(platform::Point point) const { return Handle(); }
  // The pointer capture: taken for this window, and given back when this window holds it.
  virtual void CapturePointer() {}
  virtual void ReleasePointer() {}
  // Hands a press that a gesture replays (panel coordinates, the press's key-state flags) to the window's
  // press handling.
  virtual void ReplayPress(uint32_t flags, platform::Point panelPoint) {}
};

// The panel's line scripts as the view starts and stops them.
class IPanelScriptEngine {
 public:
  virtual ~IPanelScriptEngine() = default;
  virtual void Start(CScript& script, CTagDatabase* tags) {}
  virtual void Stop(CScript& script) {}
  // Runs a started script from its current line (the gesture scripts).
  virtual void Run(CScript& script) {}
  // True when the engine's run table of the scripts that run at start, periodically or while active
  // (kinds 0, 1 and 5) holds any script: gestures then only outline their zoom and pan.
  virtual bool HasRunningScripts() const { return false; }
  // A start with the start flag (1: a touch script run at the press, 0: the one started at the release
  // of a hold); by default the plain start.
  virtual void Start(CScript& script, CTagDatabase* tags, int32_t startFlag) { Start(script, tags); }
};

// What the view needs of the main window.
class IPanelViewHost {
 public:
  virtual ~IPanelViewHost() = default;
  virtual platform::WindowId MainWindowHandle() const { return platform::kNoWindow; }
  virtual platform::LResult SendToMain(uint32_t message, platform::WParam wParam, platform::LParam lParam) {
    return 0;
  }
  virtual bool PostToMain(uint32_t message, platform::WParam wParam, platform::LParam lParam) { return false; }
  // A message box over the panel window with text textId and an empty caption.
  virtual void ShowMessageBox(platform::WindowId owner, uint32_t textId) {}
  // The text of a catalogue id ("" when unknown).
  virtual std::u16string LoadText(uint32_t textId) { return {}; }
  // The event-logging item of the alarm settings.
  virtual bool IsEventLoggingOn() const { return false; }
  // Recipe saves that the main window still has to do (none until recipes are built).
  virtual bool HasPendingRecipeSave() const { return false; }
  virtual void ProcessPendingRecipeSave() {}
  // Waits `ms` milliseconds (the real host sleeps; tests count).
  virtual void Pause(uint32_t ms) {}
  // The main window's touch hold.
  virtual TouchHold& GetTouchHold() = 0;
  virtual void SetTouchHold(int32_t flag, int32_t key) { GetTouchHold().Set(flag, key); }
  // The screen (system metrics) and the display size of the platform information.
  virtual platform::Size ScreenSize() const { return {800, 600}; }
  virtual platform::Size DisplaySize() const { return ScreenSize(); }
  // The eighth item of App.txt: quality marks shown.
  virtual int32_t QualityMarksOption() const { return 0; }
  // The platform class (0 and 1: no historical trends).
  virtual int32_t PlatformClass() const { return 2; }
  // The tag id of a tag name (the main window's read-tags-by-name request); -1 when unknown.
  virtual int32_t ResolveTagId(std::u16string_view name) { return -1; }
  virtual std::u16string ProjectFolder() const { return {}; }
  virtual IRuntimeWindowFactory& RuntimeWindowFactory() { return DefaultRuntimeWindowFactory(); }
  // The project's lookup table of that name (text display); null when none.
  virtual CLookupTable* FindLookupTable(std::u16string_view name) { return nullptr; }
  // The gestures switch of the window list file.
  virtual bool AreGesturesEnabled() const { return false; }
  // Opens the panel that the main window's panel-name maps give for `panelName` and a direction code.
  virtual void OpenMappedPanel(std::u16string_view panelName, int32_t direction) {}

  // ---- The operator's input (touch, keys, value entry; panel_window_input.h).
  // Immediate writes of the operator (the main window's write handler, operator-action flag set).
  virtual void WriteTagAnalog(int32_t tagId, int32_t subField, double value) {}
  virtual void WriteTagDiscrete(int32_t tagId, int32_t subField, int32_t value) {}
  virtual void WriteTagText(int32_t tagId, int32_t subField, std::u16string_view text) {}
  // The engine that runs touch scripts and the panel's line scripts (null: none).
  virtual IPanelScriptEngine* ScriptEngine() { return nullptr; }
  // True while the main window shows its own entry dialog (presses on panels are ignored).
  virtual bool IsEntryDialogOpen() const { return false; }
  // The current user's access level.
  virtual int32_t CurrentAccessLevel() const { return 0; }
  // The touch-beep item of App.txt.
  virtual bool IsTouchBeepEnabled() const { return false; }
  // Gives the main window the keyboard focus.
  virtual void FocusMainWindow() {}
};

// The bar drawing of the height and width kinds: the object is drawn in `color` (0x00RRGGBB) outside `bar`
// and in its own colour inside it.
struct BarDrawContext {
  platform::DeviceContext* dc = nullptr;
  int32_t color = 0;
  int32_t objectId = 0;
  CGraphicRect bar;
};

// The last stretched copy of the panel image: x, y, width, height.
struct ZoomedImageRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// The request to load an image file into a named image object.
struct ObjectImageRequest {
  std::u16string filePath;
  std::u16string objectName;
};

class CPanelView {
 public:
  // The construction steps of the panel window (the window itself is created by the caller). name is the
  // panel's name, deviceList the main window's device list (not owned), scripts may be null.
  CPanelView(IPanelViewWindow& window, IPanelViewHost& host, std::u16string name, CPanel& panel,
             CTagDatabase* tags, void* deviceList, IPanelScriptEngine* scripts, std::u16string userName,
             int32_t panelId);
  // Releases what the view owns: blink and marker lists, the palette selected into the off-screen
  // surface, the document, the configuration error log, the run-time windows; every binding's marker
  // status goes back to 0 (and its marker images are freed).
  ~CPanelView();
  CPanelView(const CPanelView&) = delete;
  CPanelView& operator=(const CPanelView&) = delete;

  // ---- Zoom, scroll and coordinates.
  bool IsZoomed() const { return zoom_ > 0.0; }
  // Clamps z to [0, 1], stores it and recomputes the offset from the zoom centre.
  void SetZoom(double z);
  // The next step of the cycle 0, 0.5, 1.0, 0, applied at once (child windows, full repaint).
  void StepZoom();
  void Pan(int32_t dx, int32_t dy);
  // 1001 pans by the current gesture step, 1002 applies the stored zoom; other commands do nothing.
  void ApplyZoomCommand(int32_t command);
  void ScaleChildWindows(double z);
  // Panel point / length to window, window point to panel.
  int32_t PanelToWindowX(int32_t x) const;
  int32_t PanelToWindowY(int32_t y) const;
  int32_t PanelToWindowLength(int32_t length) const;
  int32_t WindowToPanelX(int32_t x) const;
  int32_t WindowToPanelY(int32_t y) const;
  // The rectangle in window coordinates (each edge mapped when zoomed; unchanged otherwise).
  platform::Rect MapToWindow(const CGraphicRect& rect) const;

  double GetZoom() const { return zoom_; }
  platform::Point GetZoomCentre() const { return zoomCentre_; }
  void SetZoomCentre(int32_t cx, int32_t cy) { zoomCentre_ = {cx, cy}; }
  platform::Point GetScrollOffset() const { return scrollOffset_; }
  void SetScrollOffset(int32_t offX, int32_t offY) { scrollOffset_ = {offX, offY}; }
  platform::Point GetPanStep() const { return panStep_; }
  const platform::Rect& GetClientRect() const { return clientRect_; }
  void SetClientRect(const platform::Rect& rect) { clientRect_ = rect; }
  const ZoomedImageRect& GetZoomedImageRect() const { return zoomedImage_; }
  void SetZoomedImageRect(const ZoomedImageRect& rect) { zoomedImage_ = rect; }

  // ---- Drawing.
  // Draws the panel into the off-screen surface (skipping members for which filter returns non-zero) and
  // copies it into target through clip (null: no clipping).
  void RenderPanel(platform::DeviceContext& target, const platform::Region* clip, ChildPredicate filter,
                   void* filterData);
  // Draws the marked objects and copies the pending region into the window.
  void FlushRedraw();
  void DrawChildWindows(platform::DeviceContext& target, bool forPrinting);

  // ---- Scripts, close, notices.
  void StartScripts();
  void StopPanel();
  void PostShownNotice(bool force);

  // ---- Creation and painting (the window does the window-library parts around these).
  // The view's creation steps: document, off-screen surface, palette, run-time windows, first evaluation
  // of every bound object, shown notice, the configuration error notice, client rectangle. Returns 0.
  int32_t OnCreate();
  // Paints `paintRect` (window coordinates) on the window's paint surface.
  void OnPaint(platform::DeviceContext& paintDc, const platform::Rect& paintRect);
  // The main window's tick, every 500 ms.
  void TickBlink();
  // The evaluators report each tag status they meet.
  void NoteStatus(int32_t status);
  // Shows, moves or removes the object's quality marker for `status`; true when the marker status changed.
  bool UpdateQualityMark(int32_t status, AnimatedObjectBinding& binding, CGraphicObject& object);
  // Draws one object of this panel into a surface of the caller.
  void DrawObjectTo(CGraphicObject& object, platform::DeviceContext& surface);

  // ---- Object update and redraw.
  void UpdateObject(int32_t objectId);
  int32_t ApplyAnimations(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data,
                          int32_t objectId, CGraphicRect& barRect, int32_t changesOnly);
  // 0 when nothing is to be redrawn; otherwise newRect holds the window area to repaint.
  int32_t ComputeRedrawRect(CGraphicObject& object, CGraphicObject& reference, CAnimationRecord& record,
                            CAnimationData& data, platform::Rect oldRect, platform::Rect& newRect);
  void RefreshAnimatedObjects();
  int32_t InitBoundObject(CGraphicObject& object);
  static void MarkForRedraw(CGraphicObject* object);
  // Group predicates: non-zero skips the member. arg is the view.
  static int32_t RedrawFilter(CGraphicObject* object, void* view, int32_t index);
  static int32_t DrawBarIfNeeded(CGraphicObject* object, void* view, int32_t index);
  void RedrawBarObject(int32_t objectId, int32_t changesOnly);
  void DrawBarObjectInto(int32_t objectId, int32_t changesOnly, platform::DeviceContext& surface);
  void DrawWithBar(CGraphicObject& object, BarDrawContext& context);
  // The root group's drawing of a printed panel asks this for every object with an id (the view installs
  // it as the objects' animated-object painter for its document): draws a bound object with the height or
  // width kind at its animated size into dc and returns true; false when the object draws itself.
  bool DrawAnimatedObjectInto(int32_t objectId, platform::DeviceContext& dc);
  // Orders the corners along one axis: exchanges them when right < left (bottom < top), or when they are
  // equal and swapWhenEqual is set.
  static void NormalizeFill(CGraphicRect& rect, bool horizontal, int32_t swapWhenEqual);
  // The x offset of a text within its reference width for alignment 1 (centre) or 2 (right); trims the
  // object's text of blanks.
  int32_t GetTextAlignOffset(CGraphicObject& object, const CGraphicObject& reference, int32_t alignment);
  int32_t FindObjectByName(std::u16string_view name, int32_t type) const;
  void LoadObjectImage(const ObjectImageRequest& request);
  void RefreshAlarmDisplays();
  int32_t GetBlinkCount() const;

  // ---- Evaluators: position, size and shape (panel_view_geometry.cpp).
  int32_t AnimateVerticalMove(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data,
                              int32_t changesOnly);
  int32_t AnimateHorizontalMove(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data,
                                int32_t changesOnly);
  int32_t AnimateVerticalPosition(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data,
                                  int32_t changesOnly);
  int32_t AnimateHorizontalPosition(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data,
                                    int32_t changesOnly);
  int32_t AnimateRotation(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data,
                          int32_t changesOnly);
  int32_t AnimateVerticalFill(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data,
                              int32_t changesOnly);
  int32_t AnimateHorizontalFill(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data,
                                int32_t changesOnly);
  int32_t AnimateHeight(CGraphicObject& object, CGraphicRect& barRect, CAnimationData& data,
                        int32_t changesOnly);
  int32_t AnimateWidth(CGraphicObject& object, CGraphicRect& barRect, CAnimationData& data, int32_t changesOnly);
  // Always 1 (also when the object is of another type and nothing changed).
  int32_t AnimateArcMotion(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data,
                           int32_t changesOnly);

  // ---- Evaluators: colour, blink and visibility (panel_view_colors.cpp).
  int32_t AnimateFillColor(CGraphicObject& object, CAnimationData& data, int32_t changesOnly);
  int32_t AnimateLineColor(CGraphicObject& object, CAnimationData& data, int32_t changesOnly);
  int32_t AnimateBlink(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data);
  int32_t AnimateVisibility(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data,
                            int32_t changesOnly);
  void ApplyBlinkLook(CGraphicObject& object, CAnimationData& data);
  void RestoreNormalLook(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data);

  // ---- Evaluators: value display and text display (panel_view_values.cpp).
  int32_t AnimateValueDisplay(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data);
  int32_t AnimateTextDisplay(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data);
  int32_t ShowListText(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data);
  int32_t ShowLookupObject(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data);
  int32_t ShowTableRow(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data);
  // The two row searches of ShowTableRow: true when a row was found (copied into row).
  bool FindTableRowByValue(CGraphicObject& object, CAnimationData& data, CLookupTable& table, double value,
                           CTextPair& row);
  bool FindTableRowByCondition(CGraphicObject& object, CAnimationData& data, CLookupTable& table,
                               CTextPair& row);

  // ---- Services for the evaluators.
  // Evaluates the expression of `kind` against the panel's tag database, hands the status to NoteStatus
  // and returns the value (0 when the expression leaves it unset).
  double EvaluateKind(CAnimationData& data, int32_t kind);
  // A drawing surface for measuring text: the window's, or the foreign surface while DrawObjectTo runs.
  // Hand it back with ReleaseDrawingSurface.
  platform::DeviceContext* AcquireDrawingSurface();
  void ReleaseDrawingSurface(platform::DeviceContext* dc);
  // The width of `text` in the object's font on a drawing surface of the panel window; an italic font adds
  // its height / 10 + 1.
  int32_t MeasureObjectText(CGraphicObject& object, std::u16string_view text);
  // Invalidates an area given in panel coordinates as four ints (first x, first y, second x, second y; the
  // corners in any order), mapped to window coordinates when zoomed.
  void InvalidatePanelArea(const int32_t area[4], bool erase);

  // ---- Gestures, the wheel and arrow-key navigation (panel_view_gestures.cpp).
  // The gesture message: 1 (consumed) when gestures are off or after any gesture; 0 when its record cannot
  // be read.
  platform::LResult OnGesture(platform::LParam gestureHandle);
  // One gesture record (gestures on, record read); 1, or 0 for none.
  platform::LResult HandleGesture(const platform::GestureInfo& gesture);
  // The wheel: its amount (the low word of wParam) is the direction code. Returns 1.
  platform::LResult OnMouseWheel(uint32_t amount);
  // Runs every line script of the panel of the direction's gesture kind; with none, opens the mapped panel.
  void OnScrollDirection(int32_t direction);
  void OpenMappedPanel(int32_t direction);
  // A touch target at this window point (converted to panel coordinates); a hit drops a held-back press.
  bool HitTestScreenPoint(int32_t x, int32_t y);
  static bool IsOneFingerGesture(const platform::GestureInfo& gesture);
  bool CanPan(int32_t dx, int32_t dy) const;
  // One step of the arrow-key search (keys 0x25 .. 0x28) from the screen point (x, y): an object nearer than
  // bestDistance in the key's direction, whose centre this window shows, replaces the best one (distance,
  // its centre on the screen and its rectangle's left, top, width and height on the screen). Nothing while
  // the touch hold is on.
  void FindNeighbourObject(int32_t x, int32_t y, int32_t& bestDistance, int32_t& pointX, int32_t& pointY,
                           platform::Rect& rect, int32_t key, bool useBoundObjects, bool requireOverlap);
  // The held-back press of a zoomed panel (panel coordinates, key-state flags).
  void StoreDeferredPress(platform::Point panelPoint, uint32_t flags) {
    deferredPressPoint_ = CGraphicPoint(panelPoint.x, panelPoint.y);
    deferredPressFlags_ = flags;
    deferredPressStored_ = 1;
  }
  platform::Point GetDeferredPressPoint() const { return {deferredPressPoint_.GetX(), deferredPressPoint_.GetY()}; }
  bool IsDeferredPressPending() const { return deferredPressPending_ != 0; }
  void SetDeferredPressPending(bool pending) { deferredPressPending_ = pending ? 1 : 0; }
  uint32_t GetFingerDistance() const { return fingerDistance_; }

  // ---- Position sliders (panel_view_sliders.cpp).
  // Starts a drag of the object under the press (Press().object) over the tags of its position kinds; no
  // drag when neither tag exists.
  void BeginSliderDrag(CAnimationRecord& record);
  // The tags follow the point (panel coordinates) from the last press point; shown at once, and with
  // `final` written to their devices.
  void DragSlider(platform::Point point, bool final);
  // The release: the last drag step (when the pointer moved) is written; the drag ends, the capture goes.
  void EndSliderDrag(platform::Point point);
  // Keys 107 and 109 on the slider under the screen point: a 4-pixel step, written at once. True when the
  // caller moves the cursor to (outX, outY), and while a drag runs; false when there is no slider there,
  // the step left it, or it met the same limit twice.
  bool NudgeSlider(int32_t x, int32_t y, int32_t& outX, int32_t& outY, int32_t key);
  bool IsSliderDragging() const { return sliderDrag_ != 0; }
  void SetSliderMoved(bool moved) { sliderMoved_ = moved ? 1 : 0; }
  bool IsSliderMoved() const { return sliderMoved_ != 0; }
  CGraphicPoint GetLastPressPoint() const { return lastPressPoint_; }
  void SetLastPressPoint(platform::Point point) { lastPressPoint_ = CGraphicPoint(point.x, point.y); }
  int32_t IsButtonPressed() const { return buttonPressed_; }
  void SetButtonPressed(int32_t pressed) { buttonPressed_ = pressed; }

  // ---- State (for the window, the evaluators and tests).
  IPanelViewWindow& Window() { return window_; }
  IPanelViewHost& Host() { return host_; }
  CPanel& Panel() { return *panel_; }
  const std::u16string& Name() const { return name_; }
  CTagDatabase* Tags() const { return tags_; }
  CAnimationSet* Animations() const { return animations_; }
  int32_t PanelId() const { return panelId_; }
  const std::u16string& UserName() const { return userName_; }
  void* DeviceList() const { return deviceList_; }
  CGraphicDocument* Document() const { return document_.get(); }
  CObjectList& FastBlinkList() { return *fastBlinkList_; }
  CObjectList& SlowBlinkList() { return *slowBlinkList_; }
  CObjectList& QualityMarkerList() { return *markerList_; }
  int32_t GetFastBlinkPhase() const { return fastBlinkPhase_; }
  int32_t GetSlowBlinkPhase() const { return slowBlinkPhase_; }
  int32_t GetSlowBlinkDivider() const { return slowBlinkDivider_; }
  void SetBlinkPhases(int32_t fast, int32_t slow, int32_t divider) {
    fastBlinkPhase_ = fast;
    slowBlinkPhase_ = slow;
    slowBlinkDivider_ = divider;
  }
  int32_t GetWorstStatus() const { return worstStatus_; }
  void SetWorstStatus(int32_t status) { worstStatus_ = status; }
  int32_t QualityMarksShown() const { return qualityMarksShown_; }
  void SetQualityMarksShown(int32_t shown) { qualityMarksShown_ = shown; }
  int32_t IsPrinting() const { return printing_; }
  void SetPrinting(int32_t printing) { printing_ = printing; }
  int32_t IsRedrawPending() const { return redrawPending_; }
  const platform::Region& PendingRegion() const { return pendingRegion_; }
  int32_t IsSnapshotDrawing() const { return snapshotDrawing_; }
  void SetSnapshotDrawing(int32_t flag) { snapshotDrawing_ = flag; }
  int32_t IsClosed() const { return closed_; }
  bool IsZoomGestureActive() const { return zoomGestureActive_ != 0; }
  void SetZoomGestureActive(bool active) { zoomGestureActive_ = active ? 1 : 0; }
  bool IsOutlineMode() const { return outlineMode_ != 0; }
  void SetOutlineMode(bool on) { outlineMode_ = on ? 1 : 0; }
  int16_t GetPendingZoomCommand() const { return pendingZoomCommand_; }
  void SetPendingZoomCommand(int16_t command) { pendingZoomCommand_ = command; }
  bool IsDeferredPressStored() const { return deferredPressStored_ != 0; }
  void SetDeferredPressStored(bool stored) { deferredPressStored_ = stored ? 1 : 0; }
  void SetGesturePoints(platform::Point start, platform::Point current) {
    gestureStart_ = start;
    gesturePoint_ = current;
  }
  platform::Point GetGestureStart() const { return gestureStart_; }
  platform::Point GetGesturePoint() const { return gesturePoint_; }
  const platform::PalettePtr& SavedPalette() const { return savedPalette_; }

  // Press state (touch and key input).
  struct PressState {
    int32_t touchHold = 0;
    int32_t action = 0;
    CScript* script = nullptr;
    int32_t subField = 0;
    int32_t tag = -1;
    CGraphicObject* object = nullptr;
  };
  PressState& Press() { return press_; }
  // Ends a touch hold that a press started (the main window's hold is cleared).
  void EndTouchHold(bool keepPress);

  // The pointer and key input works on the view's press, deferred-press and list state.
  friend class CPanelInput;

 private:
  void CreateOffscreenAndPalette();
  void CreateChildWindows();
  void ReplaceChildWindow(WindowObjectEntry& entry, WindowObjectList list, const RuntimeWindowPlacement& place);
  // Normalizes every object of `list` that `takes` accepts and replaces its window with one at its place
  // (scaled: at the zoom); from the last entry to the first when asked.
  void ReplaceChildWindows(WindowObjectList list, bool scaled, bool (*takes)(const CGraphicObject&),
                           bool lastFirst = false);
  RuntimeWindowContext MakeChildContext();
  RuntimeWindowPlacement PlaceChild(CGraphicObject& object, bool scaled) const;
  void AddToPending(const platform::Rect& rect);
  void InvalidateMarkerSquare(int32_t left, int32_t top);
  void MarkAllRootMembers();
  void FreeMarkerImages();

  IPanelViewWindow& window_;
  IPanelViewHost& host_;
  std::u16string name_;

  int16_t pendingZoomCommand_ = 0;
  uint8_t outlineMode_ = 0;
  uint8_t zoomGestureActive_ = 0;
  uint8_t deferredPressPending_ = 0;
  uint8_t deferredPressStored_ = 0;
  platform::Rect clientRect_;
  ZoomedImageRect zoomedImage_;
  platform::Point gestureStart_;
  platform::Point gesturePoint_;
  uint32_t fingerDistance_ = 0;
  double zoom_ = 0.0;
  platform::Point zoomCentre_;
  platform::Point panStep_;
  platform::Point scrollOffset_;
  CGraphicPoint deferredPressPoint_;
  uint32_t deferredPressFlags_ = 0;
  CTagDatabase* tags_ = nullptr;
  int32_t slowBlinkDivider_ = 0;
  int32_t fastBlinkPhase_ = 0;
  int32_t slowBlinkPhase_ = 0;
  PressState press_;
  void* deviceList_ = nullptr;
  std::unique_ptr<CGraphicDocument> document_;
  int32_t printing_ = 0;
  CObjectList* boundObjects_ = nullptr;
  CObjectList* touchOrder_ = nullptr;
  std::unique_ptr<CObjectList> fastBlinkList_;
  std::unique_ptr<CObjectList> slowBlinkList_;
  std::unique_ptr<CObjectList> markerList_;
  IPanelScriptEngine* scripts_ = nullptr;
  CObjectList* touchTargets_ = nullptr;
  int32_t qualityMarksShown_ = 0;
  // Position-slider drag: the tags of the horizontal and vertical position kinds with the index of this
  // panel's dependant entry in each.
  int32_t sliderDrag_ = 0;
  CGraphicRect sliderRect_;
  CGraphicObject* sliderObject_ = nullptr;
  int32_t sliderObjectId_ = -1;
  CAnimationRecord* sliderRecord_ = nullptr;
  int32_t sliderMoved_ = 0;
  CTag* sliderTagX_ = nullptr;
  int32_t sliderDependantX_ = -1;
  CTag* sliderTagY_ = nullptr;
  int32_t sliderDependantY_ = -1;
  int32_t bindingTableSize_ = 0;
  std::u16string userName_;
  CAnimationSet* animations_ = nullptr;
  int32_t panelId_ = 0;
  CPanel* panel_ = nullptr;
  std::weak_ptr<char> panelLifetime_;
  int32_t worstStatus_ = 0;
  platform::PalettePtr savedPalette_;
  bool paletteSelected_ = false;
  int32_t buttonPressed_ = 0;
  int32_t closed_ = 0;
  CGraphicPoint lastPressPoint_;
  platform::Region pendingRegion_;
  platform::Region scratchRegion_;
  int32_t redrawPending_ = 0;
  int32_t snapshotDrawing_ = 0;
  // The input over this view (null: none); it ends a touch hold with its end action.
  CPanelInput* input_ = nullptr;
};

}  // namespace hmi
