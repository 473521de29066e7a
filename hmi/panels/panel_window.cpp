/*
 * Creates the window of one panel and passes calls in both directions between the main window and
 * the panel's view. Calls come in through a Link, go on to CPanelWnd and end mostly in the view;
 * the view reaches back to its window through Surface, which also owns the drawing surfaces lent
 * to it. Link and window point at each other, and whichever ends first clears the other's pointer,
 * so neither follows a dead one. Surface, view and input are built in that order and taken down in
 * reverse. Closing runs through PrepareClose, which puts off the window's destruction until the
 * view has finished stopping.
 */
#include "hmi/panels/panel_window.h"

#include <utility>
#include <vector>

#include "hmi/base/hmi_messages.h"
#include "hmi/base/services/script_services.h"
#include "hmi/dialogs/runtime_dialog.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/group_object.h"
#include "hmi/panels/animation_record.h"
#include "hmi/panels/panel.h"
#include "hmi/panels/panel_view.h"
#include "hmi/panels/panel_window_input.h"
#include "hmi/panels/panel_window_scripts.h"
#include "platform/gdi/device_context.h"

namespace hmi {

// Named, not anonymous: the folder is built in unity batches.
namespace panel_window_detail {

// The hook is a function-local static, so it exists from the first call on, whatever order the
// static objects of other units are built in. The reference lets SetObjectTagDialogHook exchange
// it in place.
ObjectTagDialogHook& TagDialogHook() {
  static ObjectTagDialogHook hook;
  return hook;
}

}  // namespace panel_window_detail

using namespace panel_window_detail;

ObjectTagDialogHook SetObjectTagDialogHook(ObjectTagDialogHook hook) {
  return std::exchange(TagDialogHook(), std::move(hook));
}

// ---------------------------------------------------------------------------------------------------
// Style and place from the panel header

uint32_t PanelWindowStyle(const CPanelDefinition& header) {
  // Example: a visible pop-up with a title bar and a system menu gives 0x86000000 | 0x10000000 |
  // 0x00C00000 | 0x00C80000 = 0x96C80000.
  uint32_t style = header.kind == kWindowKindPopup ? kPanelPopupStyle : kPanelChildStyle;
  if (header.visibleStyle != 0) style |= kPanelVisibleStyle;
  if (header.titleBar != 0) style |= kPanelCaptionStyle;
  // The system menu style contains the caption bits, so each of these three fields brings a title
  // bar even when titleBar is 0.
  if (header.systemMenu != 0 || header.titleOptionA != 0 || header.titleOptionB != 0) style |= kPanelSysMenuStyle;
  // The border bit 0x00800000 is also one of the caption bits: a panel with a caption carries it
  // even when this line adds nothing.
  if (header.border != 0 && header.resizableFrame == 0) style |= kPanelBorderStyle;
  if (header.resizableFrame != 0) style |= kPanelThickFrameStyle;
  return style;
}

platform::Rect PanelWindowRect(const CPanelDefinition& header, const platform::Rect& mainWindow,
                               const platform::Rect& mainClient) {
  // Sums in 64 bits: header values are whatever the file held.
  int64_t x = header.x;
  int64_t y = header.y;
  // Example: header position (10, 20), size 300 x 200, main window at (100, 50) with 816 x 639
  // outside and 800 x 600 inside. x = 10 + 16 / 2 + 100 = 118 and y = 20 + 50 + 39 / 2 = 89, so
  // the rectangle is (118, 89, 418, 289). Other window kinds keep (10, 20) as it stands.
  if (header.kind == kWindowKindPopup) {
    x += (int64_t{mainWindow.width()} - mainClient.width()) / 2 + mainWindow.left;
    y += mainWindow.top + (int64_t{mainWindow.height()} - mainClient.height()) / 2;
  }
  const auto clamp32 = [](int64_t v) {
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
  };
  const int32_t left = clamp32(x);
  const int32_t top = clamp32(y);
  // Right and bottom start from the limited left and top, not from the raw sums, so the size
  // survives when only the position was out of range. When the far edge is limited too, the
  // rectangle shrinks: left at INT32_MAX with width 5 gives width 0.
  return {left, top, clamp32(int64_t{left} + header.width), clamp32(int64_t{top} + header.height)};
}

// ---------------------------------------------------------------------------------------------------
// The view's window over platform/window

class CPanelWnd::Surface : public IPanelViewWindow {
 public:
  explicit Surface(CPanelWnd& wnd) : wnd_(wnd) {}
  // Hands back the surfaces that the view has not returned. As a member of CPanelWnd this object
  // is destroyed before the FrameWindow base, so the loop runs ahead of the frame's own
  // destructor.
  ~Surface() override {
    for (auto& dc : dcs_) platform::releaseDC(wnd_.GetSafeHwnd(), std::move(dc));
  }

  platform::WindowId Handle() const override { return wnd_.GetSafeHwnd(); }
  // The view gets a plain pointer while dcs_ keeps the ownership. Several surfaces can be out at
  // once; growth of the vector moves only the unique_ptrs, so pointers handed out earlier stay
  // valid. The view has to expect null.
  platform::DeviceContext* GetDC() override {
    std::unique_ptr<platform::DeviceContext> dc = platform::windowDC(wnd_.GetSafeHwnd());
    if (!dc) return nullptr;
    dcs_.push_back(std::move(dc));
    return dcs_.back().get();
  }
  // A pointer that is not in the list, null or one already handed back included, is ignored.
  void ReleaseDC(platform::DeviceContext* dc) override {
    for (auto it = dcs_.begin(); it != dcs_.end(); ++it) {
      if (it->get() != dc) continue;
      // Ownership is taken out before the erase, which would otherwise delete the surface instead
      // of giving it to releaseDC. The erase invalidates the iterator, hence the return straight
      // after.
      std::unique_ptr<platform::DeviceContext> taken = std::move(*it);
      dcs_.erase(it);
      platform::releaseDC(wnd_.GetSafeHwnd(), std::move(taken));
      return;
    }
  }
  void Invalidate(const platform::Rect* rect, bool erase) override {
    platform::invalidateRect(wnd_.GetSafeHwnd(), rect, erase);
  }
  void Update() override { platform::updateWindow(wnd_.GetSafeHwnd()); }
  bool IsVisible() const override { return platform::isWindowVisible(wnd_.GetSafeHwnd()); }
  // The main window's panel management minimises a disabled panel window instead of bringing it to the
  // front; the same test here.
  bool IsExcludedState() const override { return !platform::isWindowEnabled(wnd_.GetSafeHwnd()); }
  platform::Rect ClientRect() const override { return platform::clientRect(wnd_.GetSafeHwnd()); }
  platform::Rect ScreenRect() const override { return platform::windowRect(wnd_.GetSafeHwnd()); }
  platform::Point ScreenToClient(platform::Point point) const override {
    return platform::screenToClient(wnd_.GetSafeHwnd(), point);
  }
  platform::WindowId WindowAtScreenPoint(platform::Point point) const override {
    return platform::windowFromPoint(point);
  }
  void CapturePointer() override { platform::setCapture(wnd_.GetSafeHwnd()); }
  void ReleasePointer() override {
    // The capture is dropped only when this window holds it; otherwise the call would take it from
    // another window.
    if (platform::captureWindow() == wnd_.GetSafeHwnd()) platform::releaseCapture();
  }
  // A tap replays the press held back on a zoomed panel through the window's press handling.
  void ReplayPress(uint32_t flags, platform::Point panelPoint) override {
    // input_ is made after the view and reset before it, so there are times when the view exists
    // without an input.
    if (wnd_.input_) wnd_.input_->OnLButtonDown(flags, panelPoint.x, panelPoint.y);
  }
  // While the view stops the panel the window is only marked: its end deletes the window object, view
  // included, which must not happen inside the view's own call.
  void Destroy() override {
    if (holds_ > 0) {
      destroyPending_ = true;
      return;
    }
    // Nothing may follow this call: the window's end can delete wnd_, and with it this Surface.
    wnd_.DestroyWindow();
  }

  // Holds are counted, so they may nest; each one needs its own Release.
  void Hold() { ++holds_; }
  // True when the window is to go now.
  bool Release() {
    --holds_;
    // The mark is read and cleared only when the last hold goes. With two holds and a Destroy in
    // between, the first Release returns false and keeps the mark, the second returns true. The
    // caller must then destroy the window itself, because the request is no longer stored.
    return holds_ == 0 && std::exchange(destroyPending_, false);
  }

 private:
  CPanelWnd& wnd_;
  int holds_ = 0;
  bool destroyPending_ = false;
  // The surfaces lent out by GetDC and not yet returned.
  std::vector<std::unique_ptr<platform::DeviceContext>> dcs_;
};

// ---------------------------------------------------------------------------------------------------
// The panel list's link to a window

class CPanelWnd::Link : public IPanelWindow {
 public:
  // Enters itself in the window, so that the window's destructor can find the link and cut it.
  explicit Link(CPanelWnd& wnd) : wnd_(&wnd) { wnd.link_ = this; }
  ~Link() override {
    // Both pointers are cleared before DestroyWindow. Calls that arrive through the link during
    // the destruction then do nothing, and the window's destructor finds no link_, so it does not
    // touch the link that is being deleted here.
    CPanelWnd* wnd = std::exchange(wnd_, nullptr);
    if (wnd == nullptr) return;
    wnd->link_ = nullptr;
    // The object goes with its window (at once, or when its running handler returns).
    if (wnd->IsWindow()) wnd->DestroyWindow();
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  CPanelWnd* Window() const { return wnd_; }
  // Called by the window's destructor, which has already cleared its own link_. From then on the
  // calls below answer with kNoWindow, false or 0.
  void Cut() { wnd_ = nullptr; }

  platform::WindowId Handle() const override { return wnd_ ? wnd_->GetSafeHwnd() : platform::kNoWindow; }
  bool IsPrinting() const override { return wnd_ && wnd_->IsPrinting(); }
  void PrepareClose() override {
    // This may end the window, whose destructor resets panel_->window and so may delete this very
    // link. Nothing of the link may be used after the call.
    if (wnd_) wnd_->PrepareClose();
  }
  void StartScripts() override {
    if (wnd_) wnd_->StartScripts();
  }
  void UpdateObject(int32_t objectId) override {
    if (wnd_) wnd_->UpdateObject(objectId);
  }
  void RedrawChangedObjects() override {
    if (wnd_) wnd_->RedrawChangedObjects();
  }
  void RefreshBlinking() override {
    if (wnd_) wnd_->RefreshBlinking();
  }
  void PostShownNotice(bool force) override {
    if (wnd_) wnd_->PostShownNotice(force);
  }
  void Print() override {
    if (wnd_) wnd_->Print();
  }
  int32_t SaveBitmap(std::u16string_view fileName) override { return wnd_ ? wnd_->SaveBitmap(fileName) : 0; }
  int32_t SaveJpeg(std::u16string_view fileName) override { return wnd_ ? wnd_->SaveJpeg(fileName) : 0; }
  void ChangeBitmap(const ChangeBitmapRecord& record) override {
    if (wnd_) wnd_->ChangeBitmap(record);
  }
  bool SelectObject(std::u16string_view objectName) override { return wnd_ && wnd_->SelectObject(objectName); }
  void RefreshLanguageTexts() override {
    if (wnd_) wnd_->RefreshLanguageTexts();
  }
  bool GesturesEnabled() const override { return wnd_ && wnd_->GesturesEnabled(); }
  void FindNeighbourObject(int32_t x, int32_t y, int32_t& bestDistance, int32_t& pointX, int32_t& pointY,
                           platform::Rect& rect, int32_t key, bool useBoundObjects, bool requireOverlap) override {
    // After the cut the reference arguments keep the values the caller put in; the same holds for
    // NudgeSlider.
    if (wnd_) wnd_->FindNeighbourObject(x, y, bestDistance, pointX, pointY, rect, key, useBoundObjects, requireOverlap);
  }
  bool NudgeSlider(int32_t x, int32_t y, int32_t& outX, int32_t& outY, int32_t key) override {
    return wnd_ && wnd_->NudgeSlider(x, y, outX, outY, key);
  }
  bool OnPanelKey(int32_t keyCode, bool isUp) override { return wnd_ && wnd_->OnPanelKey(keyCode, isUp); }

 private:
  CPanelWnd* wnd_;
};

// ---------------------------------------------------------------------------------------------------
// Making and finding panel windows

std::unique_ptr<IPanelWindow> CPanelWnd::Open(IPanelViewHost& host, const PanelWindowArgs& args) {
  // A null panel and a panel of another class both end in the null result.
  CPanel* panel = dynamic_cast<CPanel*>(args.panel);
  if (panel == nullptr) return nullptr;
  // A plain pointer on purpose: once the window exists the object deletes itself, and a smart
  // pointer here would delete it a second time.
  auto* wnd = new CPanelWnd(host, args, *panel);
  if (!wnd->Create()) {
    // A window that was never made leaves its object to the caller.
    delete wnd;
    return nullptr;
  }
  return std::make_unique<Link>(*wnd);
}

CPanelWnd* CPanelWnd::FromPanelWindow(IPanelWindow* window) {
  if (window == nullptr) return nullptr;
  // The pointer may be a link or the window itself, since both implement IPanelWindow. A link has
  // to be unwrapped first: the cast to CPanelWnd would give null for it.
  if (auto* link = dynamic_cast<Link*>(window)) return link->Window();
  return dynamic_cast<CPanelWnd*>(window);
}

CPanelWnd* CPanelWnd::FromWindow(platform::WindowId window) {
  return dynamic_cast<CPanelWnd*>(platform::framework::FrameWindow::FromHandle(window));
}

CPanelWnd::CPanelWnd(IPanelViewHost& host, const PanelWindowArgs& args, CPanel& panel)
    : host_(host), name_(args.name), panel_(&panel), surface_(std::make_unique<Surface>(*this)) {
  IPanelScriptEngine* scripts = host.ScriptEngine();
  // The host's own engine has precedence. The replacement needs both an engine and an owner from
  // the services; if either is missing, scripts stays null and the view is built without a script
  // engine.
  if (scripts == nullptr && args.scripts != nullptr && args.scripts->ScriptEngine() != nullptr &&
      args.scripts->ScriptOwner() != nullptr) {
    scripts_ = std::make_unique<CPanelScriptEngine>(*args.scripts->ScriptEngine(), *args.scripts->ScriptOwner(),
                                                    args.tags);
    scripts = scripts_.get();
  }
  view_ = std::make_unique<CPanelView>(*surface_, host, name_, panel, args.tags, args.devices, scripts,
                                       std::u16string(args.userName), args.panelNumber);
  input_ = std::make_unique<CPanelInput>(*view_);
  // The handlers are registered before Create is called, so messages sent during the creation
  // already find them.
  RegisterHandlers();
  RegisterInputHandlers();
  SetAutoDelete(true);
}

CPanelWnd::~CPanelWnd() {
  if (Link* link = std::exchange(link_, nullptr)) {
    // The link is cut before it can be deleted below. Otherwise its destructor would call
    // DestroyWindow on an object that is already being destroyed.
    link->Cut();
    // The panel forgets its window (when the panel list has not taken it off already).
    if (panel_->window.get() == link) panel_->window.reset();
  }
  // The view goes first (it still draws and hands back surfaces of the window); the window itself is
  // destroyed by the frame's destructor when it still exists.
  input_.reset();
  // The input was built on *view_, so it has to be gone before the view is.
  view_.reset();
}

bool CPanelWnd::Create() {
  // No rectangle is given here: PreCreateWindow fills it in and sets style, parent and title as
  // well.
  return platform::framework::FrameWindow::Create(u"", name_, PanelWindowStyle(*panel_), nullptr,
                                                   host_.MainWindowHandle());
}

void CPanelWnd::RegisterHandlers() {
  using platform::LParam;
  using platform::LResult;
  using platform::WParam;
  platform::framework::MessageMap& map = Messages();
  RegisterCommandHandlers();
  map.Add(platform::kMsgPaint, [this](WParam, LParam) -> LResult {
    OnPaint();
    return 0;
  });
  // The paint covers every pixel: nothing to erase.
  map.Add(platform::kMsgEraseBackground, [](WParam, LParam) -> LResult { return 1; });
  // The message is answered here without destroying anything: the window asks the main window to
  // close the panel and stays until that happens.
  map.Add(platform::kMsgClose, [this](WParam, LParam) -> LResult {
    OnClose();
    return 0;
  });
  map.Add(platform::kMsgKillFocus, [this](WParam, LParam) -> LResult {
    OnKillFocus();
    return 0;
  });
  map.AddCommand(kPanelCmdClose, [this](WParam, LParam) -> LResult {
    OnClose();
    return 0;
  });
  map.AddCommand(kPanelCmdObjectTagDialog, [this](WParam, LParam) -> LResult {
    ShowObjectTagDialog();
    return 0;
  });
  RegisterGestureHandlers();
}

// ---------------------------------------------------------------------------------------------------
// Creation, painting, end

bool CPanelWnd::PreCreateWindow(platform::CreateParams& params) {
  // The base class goes first, so that the values from the panel header replace its defaults and
  // not the other way round.
  if (!platform::framework::FrameWindow::PreCreateWindow(params)) return false;
  const platform::WindowId main = host_.MainWindowHandle();
  params.style = PanelWindowStyle(*panel_);
  const platform::Rect rect = PanelWindowRect(*panel_, platform::windowRect(main), platform::clientRect(main));
  params.x = rect.left;
  params.y = rect.top;
  params.width = rect.width();
  params.height = rect.height();
  params.parent = main;
  params.id = 0;
  params.title = name_;
  return true;
}

int CPanelWnd::OnCreate(const platform::CreateInfo& info) {
  if (platform::framework::FrameWindow::OnCreate(info) == -1) return -1;
  const platform::WindowId self = GetSafeHwnd();
  const bool popup = panel_->kind == kWindowKindPopup;
  // (The window layer has no window icons: a panel with a title bar shows none.)
  if (popup) {
    platform::setWindowPos(self, platform::kPlaceTop, 0, 0, 0, 0,
                           platform::kPosNoMove | platform::kPosNoSize | platform::kPosNoActivate);
  }
  // The result is kept while the window is still put in its place. A -1 then makes the creation
  // fail, so that Open deletes the object and returns null; other results are reported as 0.
  const int32_t result = view_->OnCreate();
  if (popup) {
    // The main window directly behind the pop-up.
    const platform::WindowId main = host_.MainWindowHandle();
    // Only a main window without a parent of its own is moved; an embedded one keeps its place
    // among its siblings.
    if (main != platform::kNoWindow && platform::parentOf(main) == platform::kNoWindow) {
      platform::setWindowPos(main, self, 0, 0, 0, 0,
                             platform::kPosNoMove | platform::kPosNoSize | platform::kPosNoActivate);
    }
  } else {
    platform::setWindowPos(self, platform::kPlaceTop, 0, 0, 0, 0,
                           platform::kPosNoMove | platform::kPosNoSize | platform::kPosNoActivate);
  }
  return result == -1 ? -1 : 0;
}

void CPanelWnd::OnPaint() {
  const platform::WindowId self = GetSafeHwnd();
  platform::PaintInfo info;
  // beginPaint and endPaint stay paired even when no surface comes back; only the view's drawing
  // is skipped then. The surface returns to endPaint by move, so it must not be used afterwards.
  std::unique_ptr<platform::DeviceContext> dc = platform::beginPaint(self, &info);
  if (dc) view_->OnPaint(*dc, info.rect);
  platform::endPaint(self, std::move(dc));
}

void CPanelWnd::OnTimer(uintptr_t timerId) { platform::framework::FrameWindow::OnTimer(timerId); }

void CPanelWnd::PostNcDestroy() {
  // The framework deletes the object now (auto-delete), or when the handler that destroyed the window
  // has returned.
  platform::framework::FrameWindow::PostNcDestroy();
}

// ---------------------------------------------------------------------------------------------------
// The main window's calls

bool CPanelWnd::IsPrinting() const { return view_->IsPrinting() != 0; }

void CPanelWnd::PrepareClose() {
  // Once the view counts as closed, a repeated call ends here and neither waits nor stops the
  // panel again.
  if (view_->IsClosed() != 0) return;
  WaitForHistorianRetrieval();
  CloseRuntimeDialogs();  // the run-time dialogs close together with their panel
  // The hold covers a Destroy that the view calls from within StopPanel: Surface then only sets
  // its mark, Release returns true and the window is destroyed below, outside the view's call. If
  // the view asks for no Destroy, the window stays.
  surface_->Hold();
  view_->StopPanel();
  // Last: the window's end may delete this object at once.
  if (surface_->Release()) DestroyWindow();
}

void CPanelWnd::StartScripts() { view_->StartScripts(); }

void CPanelWnd::UpdateObject(int32_t objectId) { view_->UpdateObject(objectId); }

void CPanelWnd::RedrawChangedObjects() { view_->FlushRedraw(); }

void CPanelWnd::RefreshBlinking() { view_->TickBlink(); }

void CPanelWnd::PostShownNotice(bool force) { view_->PostShownNotice(force); }

void CPanelWnd::ChangeBitmap(const ChangeBitmapRecord& record) {
  ObjectImageRequest request;
  // Null names are skipped because a string cannot be assigned from a null pointer; the request
  // then keeps its default for that field.
  if (record.fileName != nullptr) request.filePath = record.fileName;
  if (record.objectName != nullptr) request.objectName = record.objectName;
  view_->LoadObjectImage(request);
}

void CPanelWnd::RefreshLanguageTexts() {
  platform::invalidateRect(GetSafeHwnd(), nullptr, true);
  view_->RefreshAlarmDisplays();
  view_->RefreshAnimatedObjects();
}

// ---------------------------------------------------------------------------------------------------
// Close request, focus, object tag dialog

void CPanelWnd::OnClose() { RequestClose(); }

void CPanelWnd::RequestClose() {
  // A copy: the main window may close the panel, and so end this window, before the send returns.
  const std::u16string name = name_;
  // The host is taken into a local too, so nothing of this object is read once the send has begun.
  IPanelViewHost& host = host_;
  // The pointer leads to the local copy and is valid only until the send returns; a receiver that
  // needs the name longer has to copy it.
  host.SendToMain(WMR_CLOSEPANEL, 0, reinterpret_cast<platform::LParam>(name.c_str()));
}

void CPanelWnd::OnKillFocus() { host_.SetTouchHold(0, view_->Press().action == 0 ? 1 : 0); }

bool CPanelWnd::ShowObjectTagDialog() {
  // Cleared first, so that a miss does not leave the object of an earlier call in CurrentObject.
  // An object that is found stays there even when the function then returns false for want of a
  // record or a hook.
  currentObject_ = nullptr;
  CObjectList* bound = panel_->BoundObjects();
  if (bound == nullptr) return false;
  const CGraphicPoint point(storedPoint_.x, storedPoint_.y);
  currentObject_ = bound->HitTestChild(&point);
  if (currentObject_ == nullptr) return false;
  CAnimationSet* animations = panel_->Animations();
  // The record is looked up by object id; a panel without an animation set is treated like an
  // object without a record.
  CAnimationRecord* record = animations ? animations->FindRecord(currentObject_->GetObjectId()) : nullptr;
  if (record == nullptr) return false;
  // A copy, so that the function being run stays alive even if SetObjectTagDialogHook replaces the
  // hook while the dialog is open.
  const ObjectTagDialogHook hook = TagDialogHook();
  if (!hook) return false;
  ObjectTagDialogRequest request;
  request.owner = GetSafeHwnd();
  request.object = currentObject_;
  request.record = record;
  request.panel = panel_;
  request.tags = view_->Tags();
  request.deviceList = view_->DeviceList();
  request.userName = view_->UserName();
  // Without a background brush, or without a foreground colour in it, backgroundColor keeps its
  // default of 0.
  if (CGraphicBrush* background = panel_->Background()) {
    if (const CGraphicColor* color = background->GetForeColor()) request.backgroundColor = color->GetColorRef();
  }
  // No member of the window is read after the hook returns; keep it so, as a modal dialog can let
  // other messages run in the meantime.
  return hook(request);
}

}  // namespace hmi
