// The panel window's view: creation (document, off-screen surface, palette, run-time windows, the first
// evaluation of every bound object), painting, the blink clock, the quality markers and the drawing of one
// object into a surface of another owner.
#include <memory>
#include <span>
#include <vector>

#include "hmi/base/hmi_messages.h"
#include "hmi/objects/attribute_set.h"
#include "hmi/objects/graphic_array.h"
#include "hmi/objects/graphic_document.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/group_object.h"
#include "hmi/panels/config_error_log.h"
#include "hmi/panels/panel_offscreen.h"
#include "hmi/panels/panel_quality_markers.h"
#include "hmi/panels/panel_view.h"
#include "hmi/panels/panel_view_internal.h"
#include "platform/gdi/device_context.h"

namespace hmi {

using namespace panel_view_detail;

namespace {

// Builds a panel window's view, paints it, runs its blink clock and keeps its quality markers
// current. Creation makes the document first, then the shared off-screen surface and palette, the
// child windows and the first evaluation of the linked objects. A paint marks the root members and
// renders them through the redraw filter, while a blink tick re-evaluates listed objects and
// flushes the result once. A shared list pairs documents with views, so that the painter hook,
// which knows only a document, can reach the view that draws a bar.
std::vector<CGraphicObject*> Members(const CGroupObject& group) {
  std::vector<CGraphicObject*> members;
  if (group.GetTail() == nullptr) return members;
  members.reserve(static_cast<size_t>(group.GetCount()));
  // The list is circular: the tail's next is the head. The count therefore ends the walk, not a
  // null pointer.
  GroupNode* node = group.GetTail()->next;
  for (int32_t i = 0; i < group.GetCount(); ++i, node = node->next) members.push_back(node->object);
  return members;
}

// Neither pointer is owned. The document is only a key to compare, but the view is called through,
// so an entry must be gone before its view dies.
struct DocumentView {
  const void* document;
  CPanelView* view;
};

std::vector<DocumentView>& DocumentViews() {
  static std::vector<DocumentView> views;
  return views;
}

// Installed as the hook for animated objects. False means that nothing was drawn here: no surface,
// no view for the document, or an object that is not a bound bar.
bool PaintAnimatedObject(void* document, platform::DeviceContext* dc, int32_t objectId) {
  if (dc == nullptr) return false;
  for (const DocumentView& entry : DocumentViews()) {
    if (entry.document == document) return entry.view->DrawAnimatedObjectInto(objectId, *dc);
  }
  return false;
}

}  // namespace

namespace panel_view_detail {

void RegisterDocumentView(const void* document, CPanelView* view) {
  // Dropping an older entry first keeps at most one document per view, so registering again
  // replaces the pair.
  UnregisterDocumentView(view);
  DocumentViews().push_back({document, view});
  // The hook stays installed after the last view leaves; with an empty list it just returns false.
  if (GetAnimatedObjectPainter() != &PaintAnimatedObject) SetAnimatedObjectPainter(&PaintAnimatedObject);
}

void UnregisterDocumentView(const CPanelView* view) {
  std::vector<DocumentView>& views = DocumentViews();
  std::erase_if(views, [view](const DocumentView& entry) { return entry.view == view; });
}

}  // namespace panel_view_detail

// Draws only objects bound to a usable record with a height or width animation. For the others it
// returns false and leaves the surface untouched.
bool CPanelView::DrawAnimatedObjectInto(int32_t objectId, platform::DeviceContext& dc) {
  if (objectId == 0) return false;
  const AnimatedObjectBinding* binding = panel_->Binding(objectId);
  if (binding == nullptr || binding->bound == 0 || binding->record == nullptr || binding->object == nullptr) {
    return false;
  }
  const CAnimationData& data = binding->record->data;
  if (!data.IsOn(kAnimHeight) && !data.IsOn(kAnimWidth)) return false;
  DrawBarObjectInto(objectId, 1, dc);
  return true;
}

// ---- Creation ---------------------------------------------------------------------------------------

void CPanelView::CreateOffscreenAndPalette() {
  CPanelAttributes* attributes = panel_->Attributes();
  if (attributes != nullptr && document_) attributes->BeginWindow(document_.get(), nullptr);

  PanelOffscreenSurface& offscreen = PanelOffscreenSurface::Instance();
  // The surface is shared by all views, so only the first one to get here sets its size. The
  // window's DC serves as the model for it and is given back at once.
  if (!offscreen.IsCreated()) {
    if (platform::DeviceContext* client = window_.GetDC()) {
      const platform::Size screen = host_.ScreenSize();
      offscreen.Create(*client, screen.cx, screen.cy);
      window_.ReleaseDC(client);
    }
  }

  savedPalette_.reset();
  paletteSelected_ = false;
  if (attributes != nullptr && offscreen.Dc() != nullptr) {
    auto* colors = const_cast<CObjectArray*>(attributes->GetPaletteList());
    if (colors != nullptr && colors->GetCount() >= 1) {
      const uint8_t* block = colors->GetPalette();
      const int32_t size = colors->GetPaletteSize();
      if (block != nullptr && size > 0) {
        if (platform::PalettePtr palette =
                platform::Palette::fromBlock(std::span<const uint8_t>(block, static_cast<size_t>(size)))) {
          // The palette that was selected before is kept so that it can be put back later. The
          // separate flag records that a selection took place, whatever the saved pointer holds.
          savedPalette_ = offscreen.Dc()->selectPalette(palette, false);
          offscreen.Dc()->realizePalette();
          paletteSelected_ = true;
        }
      }
    }
  }

  // Ends what BeginWindow started above; the palette is read in between.
  if (attributes != nullptr && attributes->IsAttached()) attributes->EndWindow();
}

// The document must exist before the palette step, which passes it to the attributes. One object
// that fails its evaluation does not stop creation: the result is 0 either way and the failure is
// only reported.
int32_t CPanelView::OnCreate() {
  document_ = std::make_unique<CGraphicDocument>(window_.Handle(), panel_->Attributes(), panel_->RootGroup(),
                                                 panel_->Mapping(), nullptr);
  RegisterDocumentView(document_.get(), this);
  CreateOffscreenAndPalette();
  CreateChildWindows();
  ResetConfigErrorLog();
  bool ok = true;
  if (CGroupObject* root = panel_->RootGroup()) {
    const std::vector<CGraphicObject*> members = Members(*root);
    for (const AnimationLink& link : panel_->Links()) {
      // A link names its object by zero-based position among the root members. A position outside
      // the list is skipped and does not count as a configuration error.
      if (link.objectIndex < 0 || static_cast<size_t>(link.objectIndex) >= members.size()) continue;
      CGraphicObject* object = members[static_cast<size_t>(link.objectIndex)];
      if (object == nullptr) continue;
      // Evaluated into its own variable so that an earlier failure cannot short-circuit the call:
      // the remaining objects still get initialised.
      const bool fine = InitBoundObject(*object) != 0;
      ok = ok && fine;
    }
  }
  PostShownNotice(true);
  if (!ok) {
    // The panel record outlives the posted message: the main window reads the name when it handles it.
    host_.PostToMain(WMR_PANELCONFIGERRORS, 0, reinterpret_cast<platform::LParam>(panel_->name.c_str()));
  }
  platform::Rect client = window_.ClientRect();
  const platform::Size display = host_.DisplaySize();
  // Only the right and bottom edges are cut. A 320 x 240 client area on a 300 x 200 display
  // becomes (0, 0)-(300, 200), and the zoomed image starts from the same rectangle.
  if (client.right > display.cx) client.right = display.cx;
  if (client.bottom > display.cy) client.bottom = display.cy;
  clientRect_ = client;
  zoomedImage_ = ZoomedImageRect{client.left, client.top, client.right, client.bottom};
  return 0;
}

// ---- Painting ---------------------------------------------------------------------------------------

void CPanelView::MarkAllRootMembers() {
  if (CGroupObject* root = panel_->RootGroup()) {
    for (CGraphicObject* member : Members(*root)) MarkForRedraw(member);
  }
}

void CPanelView::OnPaint(platform::DeviceContext& paintDc, const platform::Rect& paintRect) {
  pendingRegion_.setRect(paintRect);
  MarkAllRootMembers();
  // During a zoom gesture on a zoomed panel nothing is rendered here, yet the pending flag below
  // is still cleared.
  if (!(IsZoomed() && zoomGestureActive_ != 0)) {
    RenderPanel(paintDc, &pendingRegion_, &CPanelView::RedrawFilter, this);
  }
  redrawPending_ = 0;
}

// ---- Blink clock ------------------------------------------------------------------------------------

void CPanelView::TickBlink() {
  // With no blinking object the phases stand still, so the next object to blink starts from
  // wherever they stopped.
  if (fastBlinkList_->GetCount() == 0 && slowBlinkList_->GetCount() == 0) return;
  // The evaluations may take members out of the lists: walk copies.
  fastBlinkPhase_ = 1 - fastBlinkPhase_;
  for (CGraphicObject* member : Members(*fastBlinkList_)) UpdateObject(member->GetObjectId());
  // The divider halves the rate: starting at 0 it goes 1, 0, 1, 0, and the slow phase flips on
  // each return to 0, which is every second tick.
  slowBlinkDivider_ = 1 - slowBlinkDivider_;
  if (slowBlinkDivider_ == 0) {
    slowBlinkPhase_ = 1 - slowBlinkPhase_;
    for (CGraphicObject* member : Members(*slowBlinkList_)) UpdateObject(member->GetObjectId());
  }
  FlushRedraw();
}

// Keeps the highest status seen; 0 and lower values leave it unchanged.
void CPanelView::NoteStatus(int32_t status) {
  if (status != 0 && status > worstStatus_) worstStatus_ = status;
}

// ---- Quality markers --------------------------------------------------------------------------------

void CPanelView::InvalidateMarkerSquare(int32_t left, int32_t top) {
  // The far edges are added as doubles and clamped on the way back, so a coordinate near the int32
  // limit cannot wrap. Corner (10, 10) gives (10, 10)-(28, 28).
  const int32_t area[4] = {left, top, TruncToInt32(static_cast<double>(left) + kQualityMarkerSize),
                           TruncToInt32(static_cast<double>(top) + kQualityMarkerSize)};
  InvalidatePanelArea(area, true);
}

// Returns true only when the status changed; a marker that merely follows its object gives false.
// The status is recorded even when marks are off or it has no image.
bool CPanelView::UpdateQualityMark(int32_t status, AnimatedObjectBinding& binding, CGraphicObject& object) {
  auto* current = static_cast<CQualityMarker*>(binding.currentMarker);
  const CGraphicPoint corner(object.GetLeft(), object.GetTop());
  if (status != binding.markerStatus) {
    if (qualityMarksShown_ != 0 && current != nullptr) {
      // The old square is taken from the marker itself, so it has to be invalidated before the
      // marker is moved or reused below.
      InvalidateMarkerSquare(current->GetLeft(), current->GetTop());
      markerList_->Remove(current);
    }
    binding.currentMarker = nullptr;
    if (status != 0 && qualityMarksShown_ != 0) {
      const int32_t image = MarkerImageIndex(status);
      if (image >= 0 && image < kQualityMarkerImageCount) {
        // Markers are made on first need and stay in the binding's slot for their image, so a
        // later status with the same image reuses the object.
        if (binding.markers[image] == nullptr) binding.markers[image] = new CQualityMarker(image);
        auto* marker = static_cast<CQualityMarker*>(binding.markers[image]);
        marker->MoveTo(corner);
        markerList_->Add(marker);
        binding.currentMarker = marker;
      }
    }
    InvalidateMarkerSquare(corner.GetX(), corner.GetY());
    binding.markerStatus = status;
    return true;
  }
  if (binding.markerStatus != 0 && qualityMarksShown_ != 0 && current != nullptr) {
    // Same status, but the object has moved: both the square it left and the one it now covers
    // need repainting.
    if (!(current->GetTopLeftPoint() == corner)) {
      InvalidateMarkerSquare(current->GetLeft(), current->GetTop());
      current->MoveTo(corner);
      InvalidateMarkerSquare(corner.GetX(), corner.GetY());
    }
  }
  return false;
}

// ---- Drawing into a surface of another owner --------------------------------------------------------

void CPanelView::DrawObjectTo(CGraphicObject& object, platform::DeviceContext& surface) {
  // The former foreign surface is restored at the end, so a nested call does not lose the outer
  // one.
  platform::DeviceContext* previous = GetForeignSurface();
  SetForeignSurface(&surface);
  if (auto* group = dynamic_cast<CGroupObject*>(&object)) {
    // A bar is drawn by the view and any other object by itself; 0 from DrawBarIfNeeded means that
    // the object is no bar. For a group the same choice is passed down to its children.
    group->DrawChildrenUnless(surface, &CPanelView::DrawBarIfNeeded, this);
  } else if (DrawBarIfNeeded(&object, this, 0) == 0) {
    object.Draw(surface);
  }
  SetForeignSurface(previous);
}

}  // namespace hmi
