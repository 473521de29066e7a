/*
 * Keeps a set of drawing attributes (pen, brush, font, palette, coordinate mapping, clip
 * rectangle) and pushes them into a device context while the set is attached to a target. The base
 * class owns the attribute objects and gives its drawing calls empty bodies; CAttributeSetEx does
 * the real work, and CPanelAttributes changes how the font is selected and put back. A Begin call
 * ends the previous target, stores target, kind and context through Attach, and applies the
 * attributes; drawing calls then use that context until End puts objects back and releases it.
 * While attached, selecting a new attribute reaches the context at once, otherwise it waits for
 * the next attach. Free functions at the end manage a shared cursor table, build regions and hold
 * the animated object painter.
 */
#include "hmi/objects/attribute_set.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "hmi/base/gui_thread.h"
#include "hmi/base/string_table.h"
#include "hmi/base/text_compare.h"
#include "hmi/objects/attribute_tables.h"
#include "hmi/objects/coordinate_mapping.h"
#include "hmi/objects/graphic_array.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_document.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/group_object.h"
#include "platform/gdi/device_context.h"
#include "platform/window/window.h"

namespace hmi {

namespace attribute_set_impl {

// Plain global without a lock; it is written through SetAnimatedObjectPainter, which asserts the
// GUI thread.
AnimatedObjectPainter g_animatedPainter = nullptr;

// Clamps instead of wrapping, so callers can do coordinate arithmetic in 64 bits and narrow at the
// end: 2147483648 becomes 2147483647.
int32_t AttrSat32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// The device rectangle of a logical one: both corners mapped, normalised.
platform::Rect AttrMapToDevice(const CCoordinateMapping* mapping, const CGraphicRect& rect) {
  CGraphicPoint a(rect.GetLeft(), rect.GetTop());
  CGraphicPoint b(rect.GetRight(), rect.GetBottom());
  // Without a mapping the logical coordinates are taken as device coordinates unchanged.
  if (mapping != nullptr) {
    mapping->LogicalToDevice(a);
    mapping->LogicalToDevice(b);
  }
  // A mapping may flip an axis, so the mapped corners can arrive in either order; min and max
  // restore left <= right and top <= bottom. Corners mapped to (50,80) and (10,20) give
  // 10,20,50,80.
  return platform::Rect{std::min(a.GetX(), b.GetX()), std::min(a.GetY(), b.GetY()),
                        std::max(a.GetX(), b.GetX()), std::max(a.GetY(), b.GetY())};
}

// Copies the corners as they are, neither mapped nor normalised, unlike AttrMapToDevice.
platform::Rect AttrCorners(const CGraphicRect& rect) {
  return platform::Rect{rect.GetLeft(), rect.GetTop(), rect.GetRight(), rect.GetBottom()};
}

platform::Rect AttrBoundsOf(const CGraphicObject& object) {
  CGraphicRect bounds;
  object.GetBounds(bounds);
  return AttrCorners(bounds);
}

// A missing colour counts as 0, which is black as a colour reference.
platform::ColorRef AttrColorOf(const CGraphicColor* color) {
  return color != nullptr ? color->GetColorRef() : 0;
}

// Takes an index into the shared mode table, not the mode value itself; the callers here pass 1 or
// 2.
platform::BkMode AttrBackMode(int32_t index) {
  return static_cast<platform::BkMode>(GetBackModeValue(index));
}

// Text-out option: clip to the rectangle (none is given, so nothing is clipped beyond the device).
constexpr uint32_t kAttrClippedOption = 4;

// The corner size of a rounded rectangle by its corner style.
int32_t AttrCornerSize(const CGraphicRect& rect, int32_t style) {
  // The longer side sets the size, with integer division. A 120 by 60 rectangle gets corners of 20
  // for style 0 and 10 for style 4; style 2 is 8 whatever the size, and other styles give 0, which
  // means square corners.
  const int32_t larger = std::max(rect.GetWidth(), rect.GetHeight());
  switch (style) {
    case 0:
      return larger / 6;
    case 2:
      return 8;
    case 4:
      return larger / 11;
    default:
      return 0;
  }
}

// Copies of a group's children (nested groups flattened) in a temporary group that owns them.
struct AttrFlatCopy {
  explicit AttrFlatCopy(const CGroupObject& group) : copy(1) { group.CopyInto(copy); }
  CGroupObjectEx copy;
};

// The children form a ring whose tail points to the head, so the walk starts at tail->next and is
// bounded by the count, not by a null link. The link is read after the action has run, so an
// action must not remove or free the node it is given.
template <typename Action>
void AttrForEachChild(const CGroupObject& group, Action action) {
  GroupNode* tail = group.GetTail();
  if (tail == nullptr) return;
  GroupNode* node = tail->next;
  for (int32_t i = 0; i < group.GetCount(); ++i, node = node->next) action(node->object);
}

// ---- The cursor table -----------------------------------------------------------------------------------

constexpr uint32_t kAttrWaitCursor = 32514;

// A non-empty name takes precedence over the id; a default-constructed entry stands for the wait
// cursor.
struct AttrCursorEntry {
  uint32_t id = kAttrWaitCursor;  // a system cursor id when `name` is empty
  std::u16string name;
};

struct AttrCursorName {
  const char16_t* name;
  int32_t id;
};
// Maps cursor names to resource ids; FindCursorId compares without regard to case, so the
// lowercase names in the default table still match.
constexpr std::array<AttrCursorName, 3> kAttrCursorNameTable{{
    {u"Finger", 20241},
    {u"Crosshairs", 20242},
    {u"FatCross", 20243},
}};

// Slots not named here keep the entry defaults and so show the wait cursor.
std::array<AttrCursorEntry, kCursorTableSize> AttrDefaultCursorTable() {
  std::array<AttrCursorEntry, kCursorTableSize> table{};
  for (int i : {7, 8}) table[size_t(i)].name = u"crosshairs";
  for (int i : {9, 10}) table[size_t(i)].name = u"spread";
  for (int i : {13, 14}) table[size_t(i)].name = u"finger";
  return table;
}

// Built on first use, so it does not depend on the initialisation order of other globals. The
// reference is to the one shared table, and writes through it are seen by later LoadCursorByIndex
// calls.
std::array<AttrCursorEntry, kCursorTableSize>& AttrCursorTable() {
  static std::array<AttrCursorEntry, kCursorTableSize> table = AttrDefaultCursorTable();
  return table;
}

}  // namespace attribute_set_impl
using namespace attribute_set_impl;

// ---- CAttributeSet --------------------------------------------------------------------------------------

CAttributeSet::CAttributeSet()
    : pen_(new CGraphicPen()),
      brush_(new CGraphicBrush()),
      font_(new CGraphicFont()),
      mapping_(new CCoordinateMapping(5, 1)) {
  const CGraphicColor black(kPaletteBlack);
  pen_->SetColor(&black);
  font_->SetTextColor(&black);
  brush_->SetForeColor(&black);
  font_->SetBackColor(&black);
}

// The set owns these six objects. The End call is qualified because the derived part is already
// gone when this destructor runs, so an override could not be reached.
CAttributeSet::~CAttributeSet() {
  CAttributeSet::End();
  delete pen_;
  delete brush_;
  delete mapping_;
  delete font_;
  delete paletteList_;
  delete clipRect_;
}

void CAttributeSet::DumpTo(ObjectDump& dump) const {
  dump.Item("pen", pen_);
  dump.Item("brush", brush_);
  dump.Item("font", font_);
  dump.Item("clip", clipRect_);
  dump.Item("palette", paletteList_);
  dump.Item("mapping", mapping_);
}

// Empty hooks: the setters below call them after storing a new attribute on an attached set, and
// CAttributeSetEx overrides them to update its context.
void CAttributeSet::ApplyPen() {}
void CAttributeSet::ApplyBrush() {}
void CAttributeSet::UpdateMapping() {}
void CAttributeSet::ApplyPalette() {}
void CAttributeSet::ApplyFont() {}

// No clip rectangle means that nothing is clipped away, so an object then counts as visible; a
// null object does not.
int32_t CAttributeSet::IsObjectVisible(const CGraphicObject* object, void*) {
  if (object == nullptr) return 0;
  if (clipRect_ == nullptr) return 1;
  return object->Intersects(clipRect_);
}

void CAttributeSet::SetMapping(CCoordinateMapping* mapping) {
  if (mapping == nullptr) return;
  // The caller's mapping is brought up to date before it is cloned, so the copy does not start out
  // stale. This changes the object passed in.
  if (mapping->IsStale() != 0) mapping->Recompute();
  // Cloning before deleting keeps the call valid even when the argument is the set's own mapping.
  // SelectBrush, SelectPen and SelectFont follow the same order.
  CCoordinateMapping* copy = mapping->Clone();
  delete mapping_;
  mapping_ = copy;
  if (IsAttached()) UpdateMapping();
}

// Stores a clone, so the caller keeps its brush. Null or a default brush leaves the current one in
// place and does not reset it.
void CAttributeSet::SelectBrush(const CGraphicBrush* brush) {
  if (brush == nullptr || IsDefaultBrush(brush)) return;
  CGraphicBrush* copy = brush->Clone();
  delete brush_;
  brush_ = copy;
  if (IsAttached()) ApplyBrush();
}

void CAttributeSet::SelectPen(const CGraphicPen* pen) {
  if (pen == nullptr || IsDefaultPen(pen)) return;
  CGraphicPen* copy = pen->Clone();
  delete pen_;
  pen_ = copy;
  if (IsAttached()) ApplyPen();
}

void CAttributeSet::SelectFont(const CGraphicFont* font) {
  if (font == nullptr || IsDefaultFont(font)) return;
  CGraphicFont* copy = font->Clone();
  delete font_;
  font_ = copy;
  if (IsAttached()) ApplyFont();
}

// Makes a deep copy of the list; null removes the palette. Empty slots and failed clones are left
// out, so the copy can be shorter than the source and later entries move up.
void CAttributeSet::SetPalette(const CObjectArray* list) {
  CObjectArray* copy = nullptr;
  if (list != nullptr) {
    copy = new CObjectArray(10, 10);
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      const CGraphicItem* element = list->GetAt(i);
      if (element == nullptr) continue;
      CGraphicItem* clone = element->Clone();
      if (clone != nullptr) copy->Add(clone);
    }
  }
  // The old list goes only after the copy is complete, so passing the set's own list still reads
  // live elements.
  delete paletteList_;
  paletteList_ = copy;
  if (IsAttached()) ApplyPalette();
}

void CAttributeSet::Reserved15() {}
void CAttributeSet::End() {}

// With no context in the base class, the drawing, clipping and invalidation calls that follow do
// nothing, and GetClipRect leaves its argument untouched.
platform::DeviceContext* CAttributeSet::GetDeviceContext() { return nullptr; }
void CAttributeSet::DrawEllipse(const CGraphicRect&) {}
void CAttributeSet::DrawLine(const CGraphicRect&) {}
void CAttributeSet::DrawPolygon(const platform::Point*, int32_t) {}
void CAttributeSet::DrawPolyline(const platform::Point*, int32_t) {}
void CAttributeSet::DrawObject(CGraphicObject*, void*) {}
void CAttributeSet::PaintGroup(const CGraphicRect&) {}
void CAttributeSet::DrawRoundRect(const CGraphicRect&, int32_t) {}
void CAttributeSet::DrawText(int32_t, int32_t, std::u16string_view) {}
void CAttributeSet::ExcludeChildren(const CGroupObject*) {}
void CAttributeSet::ExcludeObject(const CGraphicObject*) {}
void CAttributeSet::GetClipRect(CGraphicRect&) {}
void CAttributeSet::ClipToObject(const CGraphicObject*) {}
void CAttributeSet::ClipToGroup(const CGroupObject*) {}
void CAttributeSet::InvalidateRect(const CGraphicRect&, int32_t) {}
void CAttributeSet::InvalidateDeviceRect(const CGraphicRect&, int32_t) {}
void CAttributeSet::InvertRect(const CGraphicRect&) {}
void CAttributeSet::InvertDeviceRect(const CGraphicRect&) {}
void CAttributeSet::InvalidateObject(const CGraphicObject*, int32_t, int32_t) {}

// Copies attribute values, not the attachment: a current target is ended first, and the clip
// rectangle is dropped, not copied.
void CAttributeSet::CopyFrom(const CAttributeSet* other) {
  if (other == nullptr || other == this) return;
  if (IsAttached()) End();
  delete clipRect_;
  clipRect_ = nullptr;
  pen_->CopyFrom(other->pen_);
  brush_->CopyFrom(other->brush_);
  mapping_->CopyFrom(other->mapping_);
  // The qualified call bypasses virtual dispatch, so the CGraphicFont copy runs whatever the
  // font's real type. The font object itself stays, which lets CPanelAttributes keep its own font
  // class.
  font_->CGraphicFont::CopyFrom(other->font_);
  SetPalette(other->paletteList_);
}

// Takes ownership of the rectangle, which must therefore be heap-allocated and not deleted by the
// caller. Null removes the clip. Setting the current pointer again returns early, since otherwise
// it would be deleted and then kept.
void CAttributeSet::SetClipRectangle(CGraphicRect* rect) {
  if (rect == clipRect_) return;
  delete clipRect_;
  clipRect_ = rect;
}

// ---- CAttributeSetEx ------------------------------------------------------------------------------------

CAttributeSetEx::CAttributeSetEx() {
  // The face names and fill patterns are shared by the sets, so they are loaded only when one of
  // the two is not there yet.
  if (!AreFaceNamesLoaded() || !AreFillPatternsLoaded()) LoadSharedAttributeTables();
  ResetIdle();
}

CAttributeSetEx::~CAttributeSetEx() = default;

// The clone starts idle: it takes the attributes but not the target or the context.
CGraphicItem* CAttributeSetEx::Clone() const {
  auto* copy = new CAttributeSetEx();
  copy->CopyFrom(this);
  return copy;
}

void CAttributeSetEx::DumpTo(ObjectDump& dump) const {
  CAttributeSet::DumpTo(dump);
  dump.Field("kind", kind_);
}

// Only forgets the target and context; it releases neither. A target in use has to be ended before
// this is called.
void CAttributeSetEx::ResetIdle() {
  dc_ = nullptr;
  target_ = nullptr;
  kind_ = kTargetIdle;
  selectedBrush_.reset();
  palette_.reset();
  brushFlag_ = fontFlag_ = paletteFlag_ = penFlag_ = 1;
}

void CAttributeSetEx::CopyFrom(const CAttributeSet* other) {
  if (other == nullptr || other == this) return;
  // The base copy ends an attached target while dc_ and target_ are still set; clearing them first
  // would leave End with nothing to release.
  CAttributeSet::CopyFrom(other);
  ResetIdle();
}

void CAttributeSetEx::ApplyPen() {
  if (dc_ == nullptr) return;
  dc_->selectPen(pen_->GetHandle());
  dc_->setRop2(GetRasterOpValue(pen_->GetRasterOp()));
  // Back mode 1 needs no background colour; the other case sets one, which is used for the gaps of
  // a broken line.
  if (pen_->GetBackMode() == 1) {
    dc_->setBkMode(AttrBackMode(1));
  } else {
    dc_->setBkMode(AttrBackMode(2));
    dc_->setBkColor(AttrColorOf(pen_->GetBackColor()));
  }
}

void CAttributeSetEx::ApplyBrush() {
  if (dc_ == nullptr) return;
  // Kept after selection because PaintGroup takes its frame colour from this brush.
  selectedBrush_ = brush_->GetHandle();
  dc_->selectBrush(selectedBrush_);
  const int32_t style = brush_->GetStyle();
  // Styles 1 and 2 leave background mode and text colour alone. The other styles set them, as GDI
  // draws hatch and monochrome pattern brushes with the context's colours.
  if (style == 1 || style == 2) return;
  dc_->setBkMode(AttrBackMode(2));
  dc_->setBkColor(AttrColorOf(brush_->GetBackColor()));
  dc_->setTextColor(AttrColorOf(brush_->GetForeColor()));
}

void CAttributeSetEx::UpdateMapping() {
  // A bitmap target recomputes the mapping on each attach, other targets only when it is stale.
  if (kind_ == kTargetBitmap || mapping_->IsStale() != 0) mapping_->Recompute();
}

void CAttributeSetEx::ApplyPalette() {
  if (dc_ == nullptr) return;
  if (paletteList_ != nullptr) {
    const int32_t count = paletteList_->GetCount();
    // An empty list, a missing block or a failed creation returns here or below with the current
    // palette still selected.
    if (count < 1) return;
    const uint8_t* block = paletteList_->GetPalette();
    if (block == nullptr) return;
    platform::PalettePtr created =
        platform::Palette::fromBlock(std::span<const uint8_t>(block, size_t(count) * 4 + 4));
    if (!created) return;
    dc_->selectPalette(created, false);
    dc_->realizePalette();
    // The first selection displaces the context's own palette, which stays; later ones displace the set's
    // earlier palette, which goes.
    if (paletteFlag_ == 1) paletteFlag_ = 0;
    // Assigned only after the new palette is selected, so the earlier one stays alive as long as
    // the context uses it.
    palette_ = created;
    return;
  }
  // With no list, there is something to undo only if the set's own palette is in the context,
  // which a flag of 0 records. The default palette is selected before the set's palette is
  // dropped.
  if (paletteFlag_ != 0) return;
  dc_->selectPalette(platform::defaultPalette(), false);
  palette_.reset();
  paletteFlag_ = 1;
}

void CAttributeSetEx::ApplyFont() {
  if (dc_ == nullptr) return;
  const int32_t family = font_->GetFamily();
  // These families use the system font in place of a handle made from the font's own settings.
  if (family == 1 || family == 2 || family == 6) {
    dc_->selectFont(platform::systemFont());
  } else {
    dc_->selectFont(font_->GetHandle());
  }
  fontFlag_ = 1;
  // Overwrites the text colour and background mode that ApplyBrush may have set; of the two, the
  // one applied last decides how text looks.
  dc_->setTextColor(AttrColorOf(font_->GetTextColor()));
  dc_->setBkMode(AttrBackMode(1));
}

// Dispatches on the kind recorded by Attach. Each branch goes back to kTargetIdle, so a second End
// does nothing.
void CAttributeSetEx::End() {
  switch (kind_) {
    case kTargetWindow:
      EndWindow();
      break;
    case kTargetObjectDC:
      EndObjectDC();
      break;
    case kTargetBitmap:
      EndBitmap();
      break;
    case kTargetPaint:
      EndPaintTarget();
      break;
    default:
      break;
  }
}

// Returns 0 for a null context before touching any state. The Begin functions have ended the
// previous target by then, so a failed attach leaves the set idle.
int32_t CAttributeSetEx::Attach(void* target, int32_t kind, platform::DeviceContext* dc) {
  if (dc == nullptr) return 0;
  target_ = target;
  kind_ = kind;
  dc_ = dc;
  ApplyAll();
  return 1;
}

int32_t CAttributeSetEx::BeginBitmap(CBitmapTarget* target, void*) {
  if (target == nullptr) return 0;
  // The old target is ended before the new context is requested, so beginning again on the same
  // target releases it first and then reacquires it.
  if (IsAttached()) End();
  return Attach(target, kTargetBitmap, target->GetMemoryDC());
}

int32_t CAttributeSetEx::BeginObjectDC(CCaptureTarget* target, void*) {
  if (target == nullptr) return 0;
  if (IsAttached()) End();
  return Attach(target, kTargetObjectDC, target->BeginCapture());
}

int32_t CAttributeSetEx::BeginWindow(CWindowTarget* target, void*) {
  if (target == nullptr) return 0;
  if (IsAttached()) End();
  return Attach(target, kTargetWindow, target->GetDC());
}

// For this kind the set owns the target: it is deleted here, after its context has been released.
// EndWindow releases the context but leaves the window target alone.
void CAttributeSetEx::EndPaintTarget() {
  if (kind_ != kTargetPaint || target_ == nullptr) return;
  RestoreStockObjects();
  auto* target = static_cast<CWindowTarget*>(target_);
  target->ReleaseDC(dc_);
  dc_ = nullptr;
  target_ = nullptr;
  kind_ = kTargetIdle;
  delete target;
}

// Paints inside a beginPaint/endPaint pair, with the set temporarily attached to the document. The
// previous target, kind and context are saved and put back, so this can run while the set is
// attached elsewhere.
void CAttributeSetEx::PaintDocument(CGraphicDocument* document) {
  if (document == nullptr) return;
  void* savedTarget = target_;
  const int32_t savedKind = kind_;
  platform::DeviceContext* savedDc = dc_;
  // The cast comes before the conversion to void* because later code casts target_ back to
  // CWindowTarget*. With several base classes that subobject can have a different address from the
  // document.
  target_ = static_cast<CWindowTarget*>(document);
  kind_ = kTargetWindow;
  platform::PaintInfo info;
  std::unique_ptr<platform::DeviceContext> paintDc = platform::beginPaint(document->GetWindow(), &info);
  dc_ = paintDc.get();
  if (dc_ != nullptr) {
    ApplyAll();
    document->Render(this);
    // Must come before endPaint, while the context still exists.
    RestoreStockObjects();
  }
  // Runs even when no context was obtained, so that beginPaint has its matching call; ownership of
  // the context passes to it.
  platform::endPaint(document->GetWindow(), std::move(paintDc));
  target_ = savedTarget;
  kind_ = savedKind;
  dc_ = savedDc;
}

void CAttributeSetEx::EndObjectDC() {
  if (kind_ != kTargetObjectDC || target_ == nullptr) return;
  RestoreStockObjects();
  static_cast<CCaptureTarget*>(target_)->EndCapture(dc_);
  dc_ = nullptr;
  target_ = nullptr;
  kind_ = kTargetIdle;
}

void CAttributeSetEx::EndBitmap() {
  if (kind_ != kTargetBitmap || target_ == nullptr) return;
  RestoreStockObjects();
  static_cast<CBitmapTarget*>(target_)->EndDrawing();
  ResetIdle();
  // The mapping was recomputed for the bitmap on attach, and it is recomputed again now that the
  // set is detached.
  mapping_->Recompute();
}

void CAttributeSetEx::EndWindow() {
  if (kind_ != kTargetWindow || target_ == nullptr) return;
  RestoreStockObjects();
  static_cast<CWindowTarget*>(target_)->ReleaseDC(dc_);
  dc_ = nullptr;
  target_ = nullptr;
  kind_ = kTargetIdle;
}

// Has to run before the context is released. Selections are replaced first and the brush and
// palette references dropped afterwards, so the context does not lose an object it is still using.
void CAttributeSetEx::RestoreStockObjects() {
  if (dc_ != nullptr) {
    if (penFlag_ == 0) dc_->selectPen(platform::stockPen(platform::StockObject::BlackPen));
    if (brushFlag_ == 0) dc_->selectBrush(platform::stockBrush(platform::StockObject::WhiteBrush));
    if (fontFlag_ == 0) dc_->selectFont(platform::systemFont());
    if (paletteFlag_ == 0) dc_->selectPalette(platform::defaultPalette(), false);
  }
  penFlag_ = brushFlag_ = fontFlag_ = paletteFlag_ = 1;
  selectedBrush_.reset();
  palette_.reset();
}

// The order matters: pen, brush and font all write the background mode, and brush and font both
// write the text colour. The font comes last, so text settings win after an attach.
void CAttributeSetEx::ApplyAll() {
  penFlag_ = brushFlag_ = fontFlag_ = paletteFlag_ = 1;
  UpdateMapping();
  ApplyPalette();
  ApplyPen();
  ApplyBrush();
  ApplyFont();
}

void CAttributeSetEx::DrawEllipse(const CGraphicRect& rect) {
  if (dc_ == nullptr) return;
  dc_->ellipse(rect.GetLeft(), rect.GetTop(), rect.GetRight(), rect.GetBottom());
}

// The rectangle is used as two end points, from left/top to right/bottom, not as an area.
void CAttributeSetEx::DrawLine(const CGraphicRect& rect) {
  if (dc_ == nullptr) return;
  const platform::Point points[2] = {{rect.GetLeft(), rect.GetTop()}, {rect.GetRight(), rect.GetBottom()}};
  dc_->polyline(points);
}

void CAttributeSetEx::DrawPolygon(const platform::Point* points, int32_t count) {
  // The count is checked before the cast, since a negative value would turn into a huge size_t.
  if (dc_ == nullptr || points == nullptr || count <= 0) return;
  dc_->polygon(std::span<const platform::Point>(points, size_t(count)));
}

void CAttributeSetEx::DrawPolyline(const platform::Point* points, int32_t count) {
  if (dc_ == nullptr || points == nullptr || count <= 0) return;
  dc_->polyline(std::span<const platform::Point>(points, size_t(count)));
}

void CAttributeSetEx::DrawObject(CGraphicObject* object, void*) {
  // A device context is needed to draw on; without one the object is not asked.
  if (object == nullptr || dc_ == nullptr) return;
  object->DrawShape(*dc_);
}

void CAttributeSetEx::PaintGroup(const CGraphicRect& rect) {
  // Finds the logical width of two device units, so the frame looks equally thick at different
  // scales. If the window's left edge is 100 and device x 2 maps to 120, the pen is 20 wide. An
  // axis running the other way gives a negative difference, hence the absolute value below.
  CGraphicPoint two(2, 2);
  mapping_->DeviceToLogical(two);
  const int64_t width = int64_t{two.GetX()} - mapping_->GetWindowRect().GetLeft();
  if (dc_ == nullptr) return;
  // Colour comes from the set's brush, else from the brush in the context, else black.
  const platform::BrushPtr& brush = selectedBrush_ ? selectedBrush_ : dc_->brush();
  const platform::ColorRef color = brush ? brush->color() : platform::rgb(0, 0, 0);
  platform::PenPtr framePen =
      platform::Pen::create(platform::PenStyle::Solid, AttrSat32(width < 0 ? -width : width), color);
  platform::PenPtr previous = dc_->selectPen(framePen);
  // The first corner is repeated because a polyline does not close itself.
  const platform::Point points[5] = {{rect.GetLeft(), rect.GetTop()},
                                     {rect.GetRight(), rect.GetTop()},
                                     {rect.GetRight(), rect.GetBottom()},
                                     {rect.GetLeft(), rect.GetBottom()},
                                     {rect.GetLeft(), rect.GetTop()}};
  dc_->polyline(points);
  // The frame pen is taken out of the context before its last reference goes at the end of the
  // function.
  if (previous) dc_->selectPen(previous);
}

void CAttributeSetEx::DrawRoundRect(const CGraphicRect& rect, int32_t cornerStyle) {
  if (dc_ == nullptr) return;
  const int32_t corner = AttrCornerSize(rect, cornerStyle);
  dc_->roundRect(rect.GetLeft(), rect.GetTop(), rect.GetRight(), rect.GetBottom(), corner, corner);
}

void CAttributeSetEx::DrawText(int32_t left, int32_t top, std::u16string_view text) {
  if (dc_ == nullptr || text.empty()) return;
  dc_->extTextOut(left, top, kAttrClippedOption, nullptr, text);
}

void CAttributeSetEx::ExcludeChildren(const CGroupObject* group) {
  if (group == nullptr || dc_ == nullptr) return;
  // Flattening makes the members of nested groups count one by one; the gaps between them stay
  // drawable instead of being covered by the nested group's box.
  AttrFlatCopy flat(*group);
  AttrForEachChild(flat.copy, [this](CGraphicObject* child) {
    dc_->excludeClipRect(child->GetLeft(), child->GetTop(), child->GetRight(), child->GetBottom());
  });
}

void CAttributeSetEx::ExcludeObject(const CGraphicObject* object) {
  if (object == nullptr || dc_ == nullptr) return;
  const platform::Rect bounds = AttrBoundsOf(*object);
  dc_->excludeClipRect(bounds.left, bounds.top, bounds.right, bounds.bottom);
}

void CAttributeSetEx::GetClipRect(CGraphicRect& rect) {
  if (dc_ == nullptr) return;
  platform::Rect box;
  dc_->clipBox(&box);
  rect.SetRect(box.left, box.top, box.right, box.bottom);
}

// Clip regions are in device coordinates, so the object's bounds are mapped first. A null object
// means the whole client area, which only window and paint targets have; for other kinds the clip
// stays as it was.
void CAttributeSetEx::ClipToObject(const CGraphicObject* object) {
  if (target_ == nullptr || dc_ == nullptr) return;
  CGraphicRect area;
  if (object != nullptr) {
    object->GetBounds(area);
    area.CGraphicRect::MapCoordinates(*mapping_);
  } else if (kind_ == kTargetWindow || kind_ == kTargetPaint) {
    static_cast<CWindowTarget*>(target_)->GetClientRect(area);
  } else {
    return;
  }
  platform::RegionPtr region = CreateRectRegion(&area);
  dc_->selectClipRegion(region.get());
}

void CAttributeSetEx::ClipToGroup(const CGroupObject* group) {
  if (target_ == nullptr || dc_ == nullptr) return;
  if (group == nullptr) {
    ClipToObject(nullptr);
    return;
  }
  AttrFlatCopy flat(*group);
  // Maps the temporary copies in place, so the group's real children keep their logical
  // coordinates.
  AttrForEachChild(flat.copy, [this](CGraphicObject* child) { child->MapCoordinates(*mapping_); });
  platform::RegionPtr region = CreateGroupRegion(&flat.copy);
  if (region) dc_->selectClipRegion(region.get());
}

void CAttributeSetEx::InvalidateRect(const CGraphicRect& rect, int32_t erase) {
  if (target_ == nullptr || (kind_ != kTargetWindow && kind_ != kTargetPaint)) return;
  const platform::Rect device = AttrMapToDevice(mapping_, rect);
  // Grows the area by one device unit on each side, so 10,10,50,30 becomes 9,9,51,31, which covers
  // rounding in the mapping. The 64-bit sums are clamped, so the int32_t limits do not wrap.
  const platform::Rect widened{AttrSat32(int64_t{device.left} - 1), AttrSat32(int64_t{device.top} - 1),
                               AttrSat32(int64_t{device.right} + 1), AttrSat32(int64_t{device.bottom} + 1)};
  static_cast<CWindowTarget*>(target_)->InvalidateDevice(widened, erase);
}

// The rectangle is already in device coordinates, so it is neither mapped nor widened.
void CAttributeSetEx::InvalidateDeviceRect(const CGraphicRect& rect, int32_t erase) {
  if (target_ == nullptr || (kind_ != kTargetWindow && kind_ != kTargetPaint)) return;
  static_cast<CWindowTarget*>(target_)->InvalidateDevice(AttrCorners(rect), erase);
}

// Inverts the pixels already there, so a second call with the same rectangle and mapping restores
// them.
void CAttributeSetEx::InvertRect(const CGraphicRect& rect) {
  if (dc_ == nullptr) return;
  const platform::Rect device = AttrMapToDevice(mapping_, rect);
  dc_->patBlt(device.left, device.top, AttrSat32(int64_t{device.right} - device.left),
              AttrSat32(int64_t{device.bottom} - device.top), platform::kRopDstInvert);
}

void CAttributeSetEx::InvertDeviceRect(const CGraphicRect& rect) {
  if (dc_ == nullptr) return;
  dc_->patBlt(rect.GetLeft(), rect.GetTop(), AttrSat32(int64_t{rect.GetRight()} - rect.GetLeft()),
              AttrSat32(int64_t{rect.GetBottom()} - rect.GetTop()), platform::kRopDstInvert);
}

void CAttributeSetEx::InvalidateObject(const CGraphicObject* object, int32_t erase, int32_t needsFont) {
  if (object == nullptr || target_ == nullptr) return;
  // The object's font is selected before its bounds are read, and it remains the set's font after
  // this call.
  if (needsFont != 0) SelectFont(object->GetFont());
  CGraphicRect bounds;
  object->GetBounds(bounds);
  InvalidateRect(bounds, erase);
}

// ---- CPanelAttributes -----------------------------------------------------------------------------------

CPanelAttributes::CPanelAttributes() {
  // The base constructor has already made a plain font, which is replaced here by the extended
  // class.
  delete font_;
  font_ = new CGraphicFontEx();
}

CPanelAttributes::~CPanelAttributes() {
  if (dc_ != nullptr && selectedFont_ && previousFont_) dc_->selectFont(previousFont_);
}

CGraphicItem* CPanelAttributes::Clone() const {
  auto* copy = new CPanelAttributes();
  copy->CopyFrom(this);
  return copy;
}

void CPanelAttributes::ApplyFont() {
  if (dc_ == nullptr) return;
  // Puts the context's own font back before selecting another, so previousFont_ does not end up
  // holding one of the set's fonts. With context font F, selecting A and then B records F both
  // times.
  if (selectedFont_ && previousFont_) dc_->selectFont(previousFont_);
  int32_t red = 0, green = 0, blue = 0;
  if (font_->GetTextColor() != nullptr) font_->GetTextColor()->GetRGB(red, green, blue);
  dc_->setTextColor(platform::rgb(red, green, blue));
  dc_->setBkMode(AttrBackMode(1));
  selectedFont_ = font_->GetHandle();
  if (selectedFont_) previousFont_ = dc_->selectFont(selectedFont_);
}

void CPanelAttributes::RestoreStockObjects() {
  // The font goes back while both references are held and dc_ is still valid; only then are they
  // dropped and the rest left to the base class.
  if (dc_ != nullptr && selectedFont_ && previousFont_) dc_->selectFont(previousFont_);
  selectedFont_.reset();
  previousFont_.reset();
  CAttributeSetEx::RestoreStockObjects();
}

void CPanelAttributes::CopyFrom(const CAttributeSet* other) {
  if (other == nullptr || other == this) return;
  CAttributeSetEx::CopyFrom(other);
  previousFont_.reset();
  selectedFont_.reset();
}

// ---- Cursors and regions --------------------------------------------------------------------------------

int32_t FindCursorId(const char16_t* name) {
  if (name == nullptr || name[0] == 0) return 0;
  for (const AttrCursorName& entry : kAttrCursorNameTable) {
    if (EqualNoCase(name, entry.name)) return entry.id;
  }
  return 0;
}

platform::IconPtr LoadCursorByIndex(int32_t index) {
  if (index < 0 || index >= kCursorTableSize) return nullptr;
  const AttrCursorEntry& entry = AttrCursorTable()[size_t(index)];
  if (!entry.name.empty()) {
    const int32_t id = FindCursorId(entry.name.c_str());
    // Resource ids are 16 bits wide, and 0 means that the name was not found.
    if (id > 0 && id <= 0xFFFF) {
      platform::ResourceModulePtr module = platform::loadResourceModule(kTextLibraryName);
      if (module) {
        platform::IconPtr cursor = module->cursor(platform::ResourceId(uint32_t(id)));
        if (cursor) return cursor;
      }
    }
    // No system cursor has a name.
    return nullptr;
  }
  return platform::systemCursor(entry.id);
}

bool SetCursorEntry(int32_t index, uint32_t systemCursorId) {
  // Slots 0 to 14 are built in and cannot be replaced; callers may set those from 15 up. System
  // cursor ids must fit in 16 bits.
  if (index < 15 || index >= kCursorTableSize || systemCursorId >= 0x10000) return false;
  AttrCursorEntry& entry = AttrCursorTable()[size_t(index)];
  // The name has to be cleared, because LoadCursorByIndex prefers it to the id.
  entry.name.clear();
  entry.id = systemCursorId;
  return true;
}

bool SetCursorEntry(int32_t index, std::u16string_view cursorName) {
  if (index < 15 || index >= kCursorTableSize) return false;
  AttrCursorEntry& entry = AttrCursorTable()[size_t(index)];
  entry.name.assign(cursorName);
  entry.id = 0;
  return true;
}

void ResetCursorTable() { AttrCursorTable() = AttrDefaultCursorTable(); }

platform::RegionPtr CreateBoundsRegion(const CGraphicObject* object) {
  if (object == nullptr) return nullptr;
  return platform::Region::createRect(AttrBoundsOf(*object));
}

// The union of the children's own regions. A child without a region adds nothing, and an empty
// group gives a region without area, not null; null is returned only for a null group.
platform::RegionPtr CreateGroupRegion(const CGroupObject* group) {
  if (group == nullptr) return nullptr;
  auto region = std::make_shared<platform::Region>();
  AttrForEachChild(*group, [&region](CGraphicObject* child) {
    platform::RegionPtr part = child->CreateRegion();
    if (part) region->combine(*part, platform::RegionOp::Or);
  });
  return region;
}

// Tests against the children's actual shapes, not the group's box, so a point in a gap between
// them misses. The region is built anew on each call.
int32_t HitTestGroupRegion(const CGroupObject* group, const CGraphicPoint* point) {
  if (group == nullptr || point == nullptr) return 0;
  platform::RegionPtr region = CreateGroupRegion(group);
  return region && region->contains(point->GetX(), point->GetY()) ? 1 : 0;
}

platform::RegionPtr CreateRectRegion(const CGraphicRect* rect) {
  if (rect == nullptr) return nullptr;
  return platform::Region::createRect(rect->GetLeft(), rect->GetTop(), rect->GetRight(), rect->GetBottom());
}

// Returns the painter it replaces, so a caller can put it back later. Must be called on the GUI
// thread.
AnimatedObjectPainter SetAnimatedObjectPainter(AnimatedObjectPainter painter) {
  AssertGuiThread("animated object painter");
  AnimatedObjectPainter previous = g_animatedPainter;
  g_animatedPainter = painter;
  return previous;
}

AnimatedObjectPainter GetAnimatedObjectPainter() { return g_animatedPainter; }

}  // namespace hmi
