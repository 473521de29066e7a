// The panel window's view: construction and destruction, zoom and scroll, coordinate mapping, the run-time
// windows of window objects, drawing through the off-screen surface, scripts, closing and the shown notice.
#include "hmi/panels/panel_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "hmi/base/hmi_messages.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_document.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/group_object.h"
#include "hmi/panels/config_error_log.h"
#include "hmi/panels/panel_offscreen.h"
#include "hmi/panels/panel_quality_markers.h"
#include "hmi/panels/panel_view_internal.h"
#include "hmi/panels/panel_window_input.h"
#include "hmi/tags/tag_database.h"
#include "platform/gdi/device_context.h"

namespace hmi {

// Holds one zoom factor and one scroll offset, from which the stretched panel image, the child
// windows and the coordinate mapping are all placed. The panel is drawn at scale 1 into an
// off-screen surface shared by the process, then copied or stretched into the window by
// RenderPanel and ApplyZoomCommand. SetZoom and Pan change only the stored state, so their callers
// move the child windows and repaint afterwards. The child windows sit in the panel's
// window-object entries, and the view reaches them through the panel, which must therefore still
// exist. StopPanel ends the open panel in a fixed order, with the window's destruction last.
IRuntimeWindowFactory& DefaultRuntimeWindowFactory() {
  static IRuntimeWindowFactory factory;
  return factory;
}

namespace panel_view_detail {

// Casting a double outside the int32 range is undefined in C++, so the limits are tested first,
// and NaN before them because it fails every comparison. -2.7 gives -2, 3e9 gives 2147483647.
int32_t TruncToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Packs red into the lowest byte: r=255, g=128, b=0 gives 0x000080FF. An object without a brush or
// a foreground colour yields 0, which is black.
int32_t FillDisplayWord(const CGraphicObject& object) {
  const CGraphicBrush* brush = object.GetBrush();
  const CGraphicColor* color = brush != nullptr ? brush->GetForeColor() : nullptr;
  if (color == nullptr) return 0;
  int32_t r = 0, g = 0, b = 0;
  color->GetRGB(r, g, b);
  return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}

// Its own inverse within range: 20 parks at -1020, and -1020 maps back to 20. The sum is done in
// double because negating the smallest int32 would overflow.
int32_t ParkCoordinate(int32_t value) {
  return TruncToInt32(-static_cast<double>(value) - kParkOffset);
}

platform::Rect OrderedRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return platform::Rect{x1, y1, x2, y2}.normalized();
}

// An empty rectangle still counts by its position: {0,0,0,0} with {10,10,20,20} gives {0,0,20,20}.
// Callers with nothing to add must not pass a zero rectangle.
platform::Rect UniteOrdered(const platform::Rect& a, const platform::Rect& b) {
  const platform::Rect x = a.normalized();
  const platform::Rect y = b.normalized();
  return {std::min(x.left, y.left), std::min(x.top, y.top), std::max(x.right, y.right),
          std::max(x.bottom, y.bottom)};
}

}  // namespace panel_view_detail

using namespace panel_view_detail;

// ---- Construction and destruction -------------------------------------------------------------------

CPanelView::CPanelView(IPanelViewWindow& window, IPanelViewHost& host, std::u16string name, CPanel& panel,
                       CTagDatabase* tags, void* deviceList, IPanelScriptEngine* scripts,
                       std::u16string userName, int32_t panelId)
    : window_(window),
      host_(host),
      name_(std::move(name)),
      tags_(tags),
      deviceList_(deviceList),
      scripts_(scripts),
      userName_(std::move(userName)),
      panelId_(panelId),
      panel_(&panel),
      panelLifetime_(panel.Lifetime()) {
  // Both regions start as the whole screen, so the pending region clips nothing visible until it
  // is set to something smaller.
  const platform::Size screen = host_.ScreenSize();
  pendingRegion_.setRect({0, 0, screen.cx, screen.cy});
  scratchRegion_.setRect({0, 0, screen.cx, screen.cy});
  bindingTableSize_ = panel.BindingTableSize();
  // These lists and the animation set are borrowed from the panel; the destructor does not free
  // them.
  touchTargets_ = panel.TouchTargets();
  boundObjects_ = panel.BoundObjects();
  touchOrder_ = panel.TouchOrder();
  animations_ = panel.Animations();
  qualityMarksShown_ = host_.QualityMarksOption();
  // The destructor uses the three lists without a null test, so they must exist from here on.
  fastBlinkList_ = std::make_unique<CObjectList>(0);
  slowBlinkList_ = std::make_unique<CObjectList>(0);
  markerList_ = std::make_unique<CObjectList>(0);
  snapshotDrawing_ = 0;
}

CPanelView::~CPanelView() {
  fastBlinkList_->FreeNodes();
  slowBlinkList_->FreeNodes();
  slowBlinkList_.reset();
  fastBlinkList_.reset();
  markerList_->FreeNodes();
  markerList_.reset();
  // The off-screen surface is shared by the process and outlives this view, so a palette selected
  // into it has to be replaced before the view lets go of its own. With no saved palette the
  // default one goes in.
  if (paletteSelected_) {
    if (platform::DeviceContext* off = PanelOffscreenSurface::Instance().Dc()) {
      off->selectPalette(savedPalette_ ? savedPalette_ : platform::defaultPalette(), false);
    }
    savedPalette_.reset();
  }
  // The view is unregistered while its document still exists; the reset on the next line may
  // destroy it.
  UnregisterDocumentView(this);
  document_.reset();
  DestroyConfigErrorLog();
  // A panel deleted before its view has ended its run-time windows already, and its bindings are gone.
  if (panelLifetime_.expired()) return;
  // The run-time windows are children of this window: they go with it.
  for (int32_t list = 0; list < kWindowObjectListCount; ++list) {
    for (WindowObjectEntry& entry : panel_->WindowObjects(static_cast<WindowObjectList>(list))) {
      entry.window.reset();
    }
  }
  // FreeMarkerImages clears the images but not the status, so the status is reset here.
  for (int32_t id = 0; id < panel_->BindingTableSize(); ++id) panel_->Binding(id)->markerStatus = 0;
  FreeMarkerImages();
}

// Needs a live panel with a binding for each id below the table size. Safe to repeat, since
// deleted slots become null and deleting null does nothing.
void CPanelView::FreeMarkerImages() {
  for (int32_t id = 0; id < panel_->BindingTableSize(); ++id) {
    AnimatedObjectBinding* binding = panel_->Binding(id);
    for (void*& marker : binding->markers) {
      // The slots hold void pointers, so the cast back is needed for the marker's destructor to
      // run.
      delete static_cast<CQualityMarker*>(marker);
      marker = nullptr;
    }
    binding->currentMarker = nullptr;
  }
}

// ---- Coordinates ------------------------------------------------------------------------------------

int32_t CPanelView::PanelToWindowX(int32_t x) const {
  // The scale is zoom + 1. At zoom 0.5 with offset -50, x = 100 becomes 100 + 50 - 50 = 100. The
  // sum stays in double and is truncated once, after the offset is added.
  return TruncToInt32(static_cast<double>(x) + x * zoom_ + scrollOffset_.x);
}

int32_t CPanelView::PanelToWindowY(int32_t y) const {
  return TruncToInt32(static_cast<double>(y) + y * zoom_ + scrollOffset_.y);
}

// A length takes no offset: 400 at zoom 0.5 becomes 600.
int32_t CPanelView::PanelToWindowLength(int32_t length) const {
  return TruncToInt32(static_cast<double>(length) + length * zoom_);
}

int32_t CPanelView::WindowToPanelX(int32_t x) const {
  const double scale = zoom_ + 1.0;
  // Expects a scroll offset of zero or less, whose size is the distance scrolled and is added
  // back. The offset part is truncated by itself: window x 100 at zoom 0.5 and offset -50 gives
  // 66.67 + 33 = 99.67, so 99. Mapping there and back can thus differ by a pixel.
  return TruncToInt32(x / scale + std::fabs(std::trunc(scrollOffset_.x / scale)));
}

int32_t CPanelView::WindowToPanelY(int32_t y) const {
  const double scale = zoom_ + 1.0;
  return TruncToInt32(y / scale + std::fabs(std::trunc(scrollOffset_.y / scale)));
}

platform::Rect CPanelView::MapToWindow(const CGraphicRect& rect) const {
  // Without zoom the scroll offset is ignored too, unlike in PanelToWindowX, which adds it at any
  // zoom.
  if (!IsZoomed()) return {rect.GetLeft(), rect.GetTop(), rect.GetRight(), rect.GetBottom()};
  return {PanelToWindowX(rect.GetLeft()), PanelToWindowY(rect.GetTop()), PanelToWindowX(rect.GetRight()),
          PanelToWindowY(rect.GetBottom())};
}

// ---- Zoom and scroll --------------------------------------------------------------------------------

void CPanelView::SetZoom(double z) {
  // NaN needs its own test, as it would pass both range comparisons and be stored.
  if (std::isnan(z) || z < 0.0) {
    z = 0.0;
  } else if (z > 1.0) {
    z = 1.0;
  }
  zoom_ = z;
  // Keeps the zoom centre where it is on the window: centre 400 at zoom 0.5 gives offset -200, and
  // 400 * 1.5 - 200 is 400 again. Any earlier panning is replaced.
  scrollOffset_.x = -TruncToInt32(zoomCentre_.x * z);
  scrollOffset_.y = -TruncToInt32(zoomCentre_.y * z);
}

void CPanelView::StepZoom() {
  // Works on ranges, so a zoom between the steps also moves on: 0.3 goes to 0.5 and 0.7 to 1.0. At
  // 1.0 neither branch applies and z stays 0, which closes the cycle.
  double z = 0.0;
  if (zoom_ >= 0.0 && zoom_ < 0.5) {
    z = 0.5;
  } else if (zoom_ >= 0.5 && zoom_ < 1.0) {
    z = 1.0;
  }
  SetZoom(z);
  // Must follow SetZoom, because the children are placed from the stored zoom and offset.
  ScaleChildWindows(zoom_);
  window_.Invalidate(nullptr, true);
  window_.Update();
}

void CPanelView::Pan(int32_t dx, int32_t dy) {
  panStep_ = {dx, dy};
  // Added in 64 bits so that a large step cannot overflow before it is limited.
  const int64_t nx = static_cast<int64_t>(scrollOffset_.x) + dx;
  if (dx >= 0) {
    // Moving the image right stops when its left edge reaches the client's left edge.
    scrollOffset_.x = nx > clientRect_.left ? 0 : static_cast<int32_t>(nx);
  } else {
    // The reach is the image column at the client's right edge. With right = 800, zoom 0.5 and a
    // zoomed width of 1200, offset -350 and dx = -100 give a reach of 450 + 800 = 1250, so the
    // offset is pinned at -400, where the right edges meet. zoomedImage_ must already hold the
    // size for the current zoom.
    const int64_t reach = std::llabs(nx) + clientRect_.right;
    scrollOffset_.x = reach > zoomedImage_.width ? -TruncToInt32(clientRect_.right * zoom_) : static_cast<int32_t>(nx);
  }
  // Each axis is limited separately, so a diagonal pan that has hit one edge still slides along
  // it.
  const int64_t ny = static_cast<int64_t>(scrollOffset_.y) + dy;
  if (dy >= 0) {
    scrollOffset_.y = ny > clientRect_.top ? 0 : static_cast<int32_t>(ny);
  } else {
    const int64_t reach = std::llabs(ny) + clientRect_.bottom;
    scrollOffset_.y =
        reach > zoomedImage_.height ? -TruncToInt32(clientRect_.bottom * zoom_) : static_cast<int32_t>(ny);
  }
}

void CPanelView::ApplyZoomCommand(int32_t command) {
  if (command != kZoomCommandPan && command != kZoomCommandZoom) return;
  // A held-back press does not survive a pan or zoom command.
  deferredPressStored_ = 0;
  if (command == kZoomCommandPan) {
    Pan(gesturePoint_.x - gestureStart_.x, gesturePoint_.y - gestureStart_.y);
  } else {
    // Not a no-op: it recomputes the offset from the zoom centre, which may have changed since the
    // zoom was stored.
    SetZoom(zoom_);
  }
  ScaleChildWindows(zoom_);
  if (outlineMode_ == 0) {
    RefreshAnimatedObjects();
    window_.Invalidate(nullptr, true);
    PanelOffscreenSurface& offscreen = PanelOffscreenSurface::Instance();
    if (platform::DeviceContext* dc = window_.GetDC()) {
      const int32_t w = clientRect_.width();
      const int32_t h = clientRect_.height();
      const ZoomedImageRect image{scrollOffset_.x, scrollOffset_.y, PanelToWindowLength(w), PanelToWindowLength(h)};
      // Stretches what the surface already holds, without redrawing the panel into it here. If the
      // surface does not exist yet, only the rectangle is recorded.
      if (offscreen.Dc() != nullptr) {
        dc->setStretchBltMode(platform::StretchMode::Halftone);
        dc->stretchBlt(image.x, image.y, image.width, image.height, offscreen.Dc(), 0, 0, w, h,
                       platform::kRopSrcCopy);
      }
      zoomedImage_ = image;
      window_.ReleaseDC(dc);
    }
    window_.Update();
    zoomGestureActive_ = 1;
  } else if (command == kZoomCommandPan) {
    // In outline mode the image is not repainted. Moving the start to the current point makes the
    // next pan count only the movement after this one.
    gestureStart_ = gesturePoint_;
  }
}

// ---- Run-time windows of window objects -------------------------------------------------------------

RuntimeWindowContext CPanelView::MakeChildContext() {
  RuntimeWindowContext context;
  context.mainWindow = host_.MainWindowHandle();
  context.parent = window_.Handle();
  context.panelName = panel_->name;
  context.tags = tags_;
  context.projectFolder = host_.ProjectFolder();
  if (CGraphicBrush* brush = panel_->Background()) context.panelBackground = brush->GetHandle();
  // The lambda captures the host pointer instead of the view, so a context that is kept stays
  // usable after the view is gone, as long as the host lives.
  IPanelViewHost* host = &host_;
  context.resolveTagId = [host](std::u16string_view name) { return host->ResolveTagId(name); };
  return context;
}

RuntimeWindowPlacement CPanelView::PlaceChild(CGraphicObject& object, bool scaled) const {
  RuntimeWindowPlacement place;
  const int32_t left = object.GetLeft();
  const int32_t top = object.GetTop();
  // Taken in 64 bits, since two far-apart int32 edges can differ by more than an int32 holds;
  // TruncToInt32 then limits the result.
  const int64_t width = static_cast<int64_t>(object.GetRight()) - left;
  const int64_t height = static_cast<int64_t>(object.GetBottom()) - top;
  if (scaled) {
    place.left = PanelToWindowX(left);
    place.top = PanelToWindowY(top);
    place.width = TruncToInt32(static_cast<double>(width) + width * zoom_);
    place.height = TruncToInt32(static_cast<double>(height) + height * zoom_);
  } else {
    // The unscaled place leaves out the scroll offset as well as the zoom.
    place.left = left;
    place.top = top;
    place.width = TruncToInt32(static_cast<double>(width));
    place.height = TruncToInt32(static_cast<double>(height));
  }
  place.backgroundColor = FillDisplayWord(object);
  return place;
}

void CPanelView::ReplaceChildWindow(WindowObjectEntry& entry, WindowObjectList list,
                                    const RuntimeWindowPlacement& place) {
  // The new window is made while the old one still exists, and the old one goes only on the
  // assignment at the end. The entry's object must not be null.
  IRuntimeWindowFactory& factory = host_.RuntimeWindowFactory();
  const RuntimeWindowContext context = MakeChildContext();
  std::unique_ptr<IRuntimeChildWindow> made;
  switch (list) {
    case kTrendList:
      made = factory.CreateTrendWindow(context, *entry.object, place);
      break;
    case kAlarmDisplayList:
      made = factory.CreateAlarmDisplayWindow(context, *entry.object, place);
      break;
    case kControlList:
      made = factory.CreateControlWindow(context, *entry.object, place);
      break;
    case kActiveXList:
      made = factory.CreateActiveXHost(context, *entry.object, place);
      break;
    case kHistoricalTrendList:
      made = factory.CreateHistoricalTrendWindow(context, *entry.object, place);
      break;
    default:
      break;
  }
  // A window that could not be made leaves the old one in place.
  if (made) entry.window = std::move(made);
}

namespace {

bool HasHistoricalTrends(int32_t platformClass) { return platformClass != 0 && platformClass != 1; }

// The objects of each window list that get a run-time window.
bool IsTrend(const CGraphicObject& object) { return object.GetType() == type_id::kTrend; }
bool IsAlarmDisplay(const CGraphicObject& object) { return object.GetType() == type_id::kAlarmDisplay; }
bool IsListControl(const CGraphicObject& object) {
  return object.GetType() == type_id::kComboBox || object.GetType() == type_id::kListBox;
}
bool IsActiveXHost(const CGraphicObject& object) { return object.GetType() == type_id::kActiveX; }
bool IsHistoricalTrend(const CGraphicObject& object) { return object.GetKind() == type_id::kHistoricalTrend; }

}  // namespace

void CPanelView::ReplaceChildWindows(WindowObjectList list, bool scaled, bool (*takes)(const CGraphicObject&),
                                     bool lastFirst) {
  // Pointers are collected first so that the order can be reversed. They must stay valid through
  // the second loop, so making a window must not alter the list.
  std::vector<WindowObjectEntry*> entries;
  for (WindowObjectEntry& entry : panel_->WindowObjects(list)) {
    if (entry.object != nullptr && takes(*entry.object)) entries.push_back(&entry);
  }
  if (lastFirst) std::reverse(entries.begin(), entries.end());
  for (WindowObjectEntry* entry : entries) {
    // PlaceChild subtracts left from right, so reversed corners such as 200 and 100 would give a
    // width of -100. This changes the object itself, not a copy.
    entry->object->Normalize();
    ReplaceChildWindow(*entry, list, PlaceChild(*entry->object, scaled));
  }
}

void CPanelView::ScaleChildWindows(double z) {
  (void)z;  // the stored zoom and offset place the windows (SetZoom has stored z)
  ReplaceChildWindows(kTrendList, true, IsTrend);
  ReplaceChildWindows(kAlarmDisplayList, true, IsAlarmDisplay, true);
  // Controls are only moved: they keep their window, with whatever state it has, and their size.
  // ActiveX hosts are not touched by a zoom at all.
  for (WindowObjectEntry& entry : panel_->WindowObjects(kControlList)) {
    if (entry.object == nullptr || !entry.window) continue;
    entry.window->Move(PanelToWindowX(entry.object->GetLeft()), PanelToWindowY(entry.object->GetTop()));
  }
  if (HasHistoricalTrends(host_.PlatformClass())) ReplaceChildWindows(kHistoricalTrendList, true, IsHistoricalTrend);
}

// Places everything at scale 1 and without offset, so a zoomed view needs ScaleChildWindows
// afterwards.
void CPanelView::CreateChildWindows() {
  ReplaceChildWindows(kTrendList, false, IsTrend);
  ReplaceChildWindows(kAlarmDisplayList, false, IsAlarmDisplay, true);
  ReplaceChildWindows(kControlList, false, IsListControl);
  ReplaceChildWindows(kActiveXList, false, IsActiveXHost);
  if (HasHistoricalTrends(host_.PlatformClass())) {
    ReplaceChildWindows(kHistoricalTrendList, false, IsHistoricalTrend);
  }
}

// ---- Drawing ------------------------------------------------------------------------------------------

void CPanelView::RenderPanel(platform::DeviceContext& target, const platform::Region* clip, ChildPredicate filter,
                             void* filterData) {
  PanelOffscreenSurface& offscreen = PanelOffscreenSurface::Instance();
  // The first view to draw creates the shared surface, at the size of the screen rather than of
  // its own window.
  if (!offscreen.IsCreated()) {
    const platform::Size screen = host_.ScreenSize();
    offscreen.Create(target, screen.cx, screen.cy);
  }
  platform::DeviceContext* off = offscreen.Dc();
  // Leaves the target untouched when the surface could not be made.
  if (off == nullptr) return;

  platform::BrushPtr background;
  if (CGraphicBrush* brush = panel_->Background()) background = brush->GetHandle();
  // White stands in both for a missing background brush and for a brush without a handle.
  if (!background) background = platform::Brush::createSolid(platform::rgb(255, 255, 255));
  // The whole client area is refilled even when the filter skips members, so after a filtered draw
  // the surface lacks those members. The clip region is what keeps their pixels in the target.
  off->fillRect(clientRect_, *background);
  if (CGroupObject* root = panel_->RootGroup()) root->DrawChildrenUnless(*off, filter, filterData);
  // Drawn after the objects so that the markers lie on top, and without a filter.
  if (qualityMarksShown_ != 0) markerList_->DrawChildrenUnless(*off, nullptr, nullptr);

  target.selectClipRegion(clip);
  if (IsZoomed()) {
    const int32_t w = clientRect_.width();
    const int32_t h = clientRect_.height();
    const ZoomedImageRect image{scrollOffset_.x, scrollOffset_.y, PanelToWindowLength(w), PanelToWindowLength(h)};
    target.setStretchBltMode(platform::StretchMode::Halftone);
    target.stretchBlt(image.x, image.y, image.width, image.height, off, 0, 0, w, h, platform::kRopSrcCopy);
    // Pan takes its right and bottom limits from this size.
    zoomedImage_ = image;
  } else {
    const platform::Rect client = window_.ClientRect();
    // Copies one column and one row beyond the difference of the edges: 0 to 800 copies 801
    // columns.
    target.bitBlt(0, 0, client.right - client.left + 1, client.bottom - client.top + 1, off, 0, 0,
                  platform::kRopSrcCopy);
  }
  // Removes clipping altogether; a clip region the caller had selected before is not restored.
  target.selectClipRegion(nullptr);
}

platform::DeviceContext* CPanelView::AcquireDrawingSurface() {
  if (platform::DeviceContext* foreign = GetForeignSurface()) return foreign;
  return window_.GetDC();
}

void CPanelView::ReleaseDrawingSurface(platform::DeviceContext* dc) {
  // The foreign surface is looked up again here, so it must still be the one that was handed out;
  // otherwise it would go to the window's ReleaseDC.
  if (dc == nullptr || dc == GetForeignSurface()) return;
  window_.ReleaseDC(dc);
}

void CPanelView::FlushRedraw() {
  // While printing, the pending mark is kept, so the redraw happens at the first flush afterwards.
  if (printing_ != 0 || redrawPending_ == 0) return;
  platform::DeviceContext* dc = AcquireDrawingSurface();
  if (dc != nullptr) {
    RenderPanel(*dc, &pendingRegion_, &CPanelView::RedrawFilter, this);
    ReleaseDrawingSurface(dc);
  }
  // Cleared also when no surface was available. The region itself is not emptied here.
  redrawPending_ = 0;
}

void CPanelView::DrawChildWindows(platform::DeviceContext& target, bool forPrinting) {
  auto paint = [&target](WindowObjectEntry& entry, bool printing) {
    if (!entry.window) return;
    // Saving and restoring keeps one window's changes to the surface state from reaching the next
    // window.
    const int saved = target.save();
    entry.window->PaintInto(target, printing);
    target.restore(saved);
  };
  // In snapshot mode trends and alarm displays get placeholders in place of their contents, and an
  // object without a window still gets one, flagged as such. ActiveX hosts and controls are
  // painted in both modes.
  if (snapshotDrawing_ != 0) {
    std::vector<WindowPlaceholder> trends;
    std::vector<WindowPlaceholder> historical;
    std::vector<AlarmDisplayPlaceholder> displays;
    auto frame = [](const WindowObjectEntry& entry) {
      const CGraphicObject& o = *entry.object;
      return WindowPlaceholder{entry.window != nullptr, o.GetLeft(), o.GetTop(), o.GetRight(), o.GetBottom()};
    };
    for (WindowObjectEntry& entry : panel_->WindowObjects(kTrendList)) {
      if (entry.object != nullptr) trends.push_back(frame(entry));
    }
    for (WindowObjectEntry& entry : panel_->WindowObjects(kHistoricalTrendList)) {
      if (entry.object != nullptr) historical.push_back(frame(entry));
    }
    for (WindowObjectEntry& entry : panel_->WindowObjects(kAlarmDisplayList)) {
      if (entry.object == nullptr) continue;
      const CGraphicObject& o = *entry.object;
      // Unlike the trend frame, this passes bottom and height instead of the top: top 50 and
      // bottom 250 give 250 and 200.
      displays.push_back(AlarmDisplayPlaceholder{entry.window != nullptr, o.GetLeft(), o.GetRight(), o.GetBottom(),
                                                 o.GetBottom() - o.GetTop()});
    }
    DrawWindowPlaceholders(target, trends, historical, displays);
  } else {
    for (WindowObjectEntry& entry : panel_->WindowObjects(kTrendList)) paint(entry, false);
    // Only alarm displays and controls are told about printing; the other windows are painted as
    // on the screen.
    for (WindowObjectEntry& entry : panel_->WindowObjects(kAlarmDisplayList)) paint(entry, forPrinting);
    for (WindowObjectEntry& entry : panel_->WindowObjects(kHistoricalTrendList)) paint(entry, false);
  }
  for (WindowObjectEntry& entry : panel_->WindowObjects(kActiveXList)) paint(entry, false);
  for (WindowObjectEntry& entry : panel_->WindowObjects(kControlList)) paint(entry, forPrinting);
}

// ---- Scripts, closing, notices ------------------------------------------------------------------------

void CPanelView::StartScripts() {
  if (scripts_ == nullptr) return;
  for (const std::unique_ptr<CScript>& script : panel_->Scripts()) {
    if (script) scripts_->Start(*script, tags_);
  }
}

void CPanelView::EndTouchHold(bool keepPress) {
  // With an input the hold ends with its end action.
  if (input_ != nullptr && press_.touchHold != 0) input_->EndTouchHold(false);
  // Tested again after the input's turn, so the main window's hold is cleared here only if the
  // press still has one.
  if (press_.touchHold != 0) {
    host_.SetTouchHold(0, 0);
    press_.touchHold = 0;
  }
  if (!keepPress) press_.action = 0;
}

void CPanelView::StopPanel() {
  EndTouchHold(false);
  // Removes this panel's entries from the tags by its id, before the scripts are stopped and the
  // window goes.
  if (tags_ != nullptr) tags_->RemoveDependantsOfKind(panelId_);
  panel_->open = 0;
  if (scripts_ != nullptr) {
    for (const std::unique_ptr<CScript>& script : panel_->Scripts()) {
      if (script) scripts_->Stop(*script);
    }
    // The script of the current press is held apart from the panel's list, so it is stopped
    // separately.
    if (press_.script != nullptr) scripts_->Stop(*press_.script);
  }
  if (host_.IsEventLoggingOn()) {
    std::u16string text = host_.LoadText(kTextPanelClosedEvent);
    // A text "Panel %s closed" with the name Main becomes "Panel Main closed". A text without %s
    // is sent as it is, and an empty one is replaced by the name alone.
    const size_t at = text.find(u"%s");
    if (at != std::u16string::npos) {
      text.replace(at, 2, name_);
    } else if (text.empty()) {
      text = name_;
    }
    // The message carries a pointer to a local string, so it has to be sent and handled before
    // this block ends; posting it would leave the pointer dangling.
    host_.SendToMain(WMR_LOGEVENT, static_cast<platform::WParam>(kPanelClosedEventPriority),
                     reinterpret_cast<platform::LParam>(text.c_str()));
  }
  // Holds the GUI thread until the host reports no pending save, so a host must clear that state
  // eventually or the panel never closes.
  while (host_.HasPendingRecipeSave()) {
    host_.ProcessPendingRecipeSave();
    host_.Pause(50);
  }
  // Set before Destroy, so that code run by the destruction already sees the view as closed.
  closed_ = 1;
  // The pressed state of a button under the press is released by the window's input handling (buttons
  // have no pressed state of their own yet).
  press_.object = nullptr;
  // Stays last: the panel window owns this view, so destroying it may end the view too, and no
  // member may be used afterwards.
  window_.Destroy();
}

void CPanelView::PostShownNotice(bool force) {
  if (panel_->kind != kWindowKindBase) return;
  if (window_.IsExcludedState()) return;
  // Force replaces only the visibility test, for a window not yet shown; the kind and the excluded
  // state still prevent the notice.
  if (window_.IsVisible() || force) {
    host_.SendToMain(WMR_PANELACTIVATED, platform::toWParam(window_.Handle()), 0);
  }
}

}  // namespace hmi
