/*
 * Implements the line, rectangle, rounded rectangle and ellipse objects: reading their records,
 * copying, measuring and drawing them. Draw selects the object's pen, and for filled shapes its
 * brush, through scopes that remember the previous device state, and then calls DrawShape, which
 * issues only the geometry. Paint works through an attribute set instead, either drawing on the
 * set's device context or handing the shape to the set. Each Read takes the inherited part first
 * and its own fields after it, since the stream has to be consumed in record order.
 */
#include "hmi/objects/shape_objects.h"

#include <algorithm>

#include "hmi/base/project_file.h"
#include "hmi/objects/attribute_set.h"
#include "hmi/objects/geometry.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/mapping_template.h"
#include "hmi/objects/object_factory.h"
#include "platform/gdi/device_context.h"

namespace hmi {

namespace shape_objects_impl {

// A missing colour counts as 0, which is black.
uint32_t ColorValue(const CGraphicColor* color) { return color != nullptr ? color->GetColorRef() : 0; }

platform::BkMode ToBkMode(int32_t mode) {
  return mode == kBkTransparent ? platform::BkMode::Transparent : platform::BkMode::Opaque;
}

// Full turns count as unrotated: 360, 720 and -360 leave remainder 0, while -90 leaves -90 and
// counts as rotated.
bool IsRotated(const CGraphicRect& rect) { return rect.GetRotationAngle() % 360 != 0; }

// The centre a rectangle or a line turns about: the smaller corner coordinates plus half the extent.
CGraphicPoint TurnCentre(const CGraphicRect& rect) {
  // The smaller side is looked up because a line's corners may stand in reverse order:
  // CLineObject::Normalize leaves them as they are.
  const int32_t left = std::min(rect.GetLeft(), rect.GetRight());
  const int32_t top = std::min(rect.GetTop(), rect.GetBottom());
  return CGraphicPoint(Add32(left, rect.GetWidth() / 2), Add32(top, rect.GetHeight() / 2));
}

platform::Point ToPoint(const CGraphicPoint& p) { return platform::Point{p.GetX(), p.GetY()}; }

}  // namespace shape_objects_impl
using namespace shape_objects_impl;

// ---- Scopes ---------------------------------------------------------------------------------------------

int32_t PenRasterOp(const CGraphicPen& pen) { return GetRasterOpValue(pen.GetRasterOp()); }

// Only back mode 1 gives a transparent background; every other value gives an opaque one.
int32_t PenBackgroundMode(const CGraphicPen& pen) { return pen.GetBackMode() == 1 ? kBkTransparent : kBkOpaque; }

// Each setter returns the value it replaces, and these are kept for Close. The scope holds a plain
// pointer to the context, so the context must outlive it.
CPenSelection::CPenSelection(platform::DeviceContext& dc, CGraphicPen& pen, int32_t rop2, int32_t bkMode)
    : dc_(&dc) {
  oldBkColor_ = dc.setBkColor(ColorValue(pen.GetBackColor()));
  oldPen_ = dc.selectPen(pen.GetHandle());
  oldRop2_ = dc.setRop2(rop2);
  oldBkMode_ = static_cast<int32_t>(dc.setBkMode(ToBkMode(bkMode)));
}

void CPenSelection::Close() {
  // A null `dc_` marks the scope as closed, so a second Close does nothing and cannot put stale
  // state back.
  if (dc_ == nullptr) return;
  // GDI has no raster operation 0, so a saved 0 means there is no earlier value to restore.
  if (oldRop2_ != 0) dc_->setRop2(oldRop2_);
  dc_->setBkColor(oldBkColor_);
  dc_->setBkMode(static_cast<platform::BkMode>(oldBkMode_));
  if (oldPen_) dc_->selectPen(oldPen_);
  // The reference is dropped only after the context has the old pen back.
  oldPen_.reset();
  dc_ = nullptr;
}

CBrushSelection::CBrushSelection(platform::DeviceContext& dc, CGraphicBrush& brush, int32_t bkMode) : dc_(&dc) {
  oldBkMode_ = static_cast<int32_t>(dc.setBkMode(ToBkMode(bkMode)));
  const int32_t style = brush.GetStyle();
  // Style 1 and the hollow style leave the context's colours alone. For the others `coloursSet_`
  // records the change, so that Close restores only colours that were really saved.
  if (style != 1 && style != kHollowBrushStyle) {
    coloursSet_ = true;
    oldBkColor_ = dc.setBkColor(ColorValue(brush.GetBackColor()));
    oldTextColor_ = dc.setTextColor(ColorValue(brush.GetForeColor()));
  }
  oldBrush_ = dc.selectBrush(brush.GetHandle());
}

// Undoes the constructor's changes once; the text and background colours are touched only when
// `coloursSet_` says they were replaced.
void CBrushSelection::Close() {
  if (dc_ == nullptr) return;
  if (coloursSet_) dc_->setTextColor(oldTextColor_);
  dc_->setBkMode(static_cast<platform::BkMode>(oldBkMode_));
  if (coloursSet_) dc_->setBkColor(oldBkColor_);
  if (oldBrush_) dc_->selectBrush(oldBrush_);
  oldBrush_.reset();
  dc_ = nullptr;
}

// Selects an object of whatever kind and keeps the one it displaced, so that Close can select that
// one again.
CGdiObjectSelection::CGdiObjectSelection(platform::DeviceContext& dc, const platform::GdiObjectPtr& object)
    : dc_(&dc) {
  old_ = dc.selectObject(object);
}

void CGdiObjectSelection::Close() {
  if (dc_ == nullptr) return;
  if (old_) dc_->selectObject(old_);
  old_.reset();
  dc_ = nullptr;
}

// The size follows the larger side, in integer division. A 110 x 60 rectangle gets 18 for style 0
// (110 / 6), 8 for style 2 at any size and 10 for style 4 (110 / 11); any other style gives 0,
// which means square corners.
int32_t RoundRectCornerSize(int32_t width, int32_t height, int32_t cornerStyle) {
  const int32_t larger = std::max(width, height);
  switch (cornerStyle) {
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

// ---- Shared drawing steps -------------------------------------------------------------------------------

namespace shape_objects_impl {

// The pen and brush scopes around DrawShape, as every filled shape draws itself.
void DrawFilled(CGraphicObject& shape, platform::DeviceContext& dc, int32_t penMode, int32_t brushMode) {
  CGraphicPen* pen = shape.GetPen();
  CGraphicBrush* brush = shape.GetBrush();
  // Both tools are required: a shape lacking either its pen or its brush draws nothing at all.
  if (pen == nullptr || brush == nullptr) return;
  CPenSelection penScope(dc, *pen, PenRasterOp(*pen), penMode);
  // This scope opens second, so while DrawShape runs the context has `brushMode` as its background
  // mode, and the brush's back colour if the brush sets colours.
  CBrushSelection brushScope(dc, *brush, brushMode);
  shape.DrawShape(dc);
  // The scopes close in reverse order. The brush scope saved the state the pen scope had set, so
  // closing it last would leave the pen's background mode on the context.
  brushScope.Close();
  penScope.Close();
}

// Reads "int32 pen flag [pen object]" into the shape.
bool ReadPenObject(CProjectFile& stream, CShapeObject& shape, CGraphicPen*& pen) {
  // False means the read failed and the caller must stop. True with a null `pen` means that the
  // record brought none; a non-null `pen` belongs to the caller, who has to adopt it.
  pen = nullptr;
  int32_t penFlag = 0;
  stream.ReadInt(penFlag);
  if (!CheckRecordRead(stream, shape.GetType(), "pen flag", penFlag)) return false;
  if (penFlag == 0) return true;
  CGraphicItem* item = CGraphicObjectFactory::CreateFromStream(stream);
  // A null item is an error only if the stream reports a failure; otherwise it is treated like a
  // record without a pen.
  if (item == nullptr) return !ObjectStreamFailed(stream);
  pen = dynamic_cast<CGraphicPen*>(item);
  if (pen == nullptr) {
    // The failure takes the type of the unexpected item, so it is reported before the item is
    // deleted.
    FailObjectRead(stream, ObjectReadError::kWrongKind, shape.GetType(), "pen", item->GetType());
    delete item;
    return false;
  }
  return true;
}

}  // namespace shape_objects_impl

// ---- CLineObject ----------------------------------------------------------------------------------------

CLineObject::CLineObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven)
    : CShapeObject(left, top, right, bottom, 1) {
  // Only 0 creates a default pen. Clone passes 1, so no pen is made just before CopyFrom brings
  // over the source's state.
  if (attributesGiven == 0) AdoptPen(new CGraphicPen());
}

CGraphicItem* CLineObject::Clone() const {
  auto* copy = new CLineObject(0, 0, 0, 0, 1);
  copy->CopyFrom(this);
  // `reserved_` is declared by this class and is copied separately. The caller owns the returned
  // object.
  copy->reserved_ = reserved_;
  return copy;
}

CProjectFile& CLineObject::Read(CProjectFile& stream) {
  CGraphicObject::Read(stream);
  int32_t version = 0;
  stream.ReadInt(version);
  if (!CheckRecordRead(stream, GetType(), "version", version)) return stream;
  CGraphicPen* pen = nullptr;
  if (!ReadPenObject(stream, *this, pen)) return stream;
  // Without a pen in the record the line keeps the pen it already has.
  if (pen != nullptr) {
    AdoptPen(pen);
    SetPenStyleAsRead(pen->GetStyle());
  }
  // The extra field exists only in records above version 300. Reading it from a version 300 record
  // would swallow the first bytes of the next object.
  if (version > 300) {
    stream.ReadInt(reserved_);
    CheckRecordRead(stream, GetType(), "reserved", reserved_);
  }
  return stream;
}

void CLineObject::DumpTo(ObjectDump& dump) const {
  DumpDrawable(dump);
  dump.Field("reserved", reserved_);
}

// Moves the right and bottom edges out by one, so a right edge of 50 from the base becomes 51.
// Rectangles in GDI exclude those two edges, and the line's end point would otherwise fall
// outside.
void CLineObject::GetBounds(CGraphicRect& out) const {
  CShapeObject::GetBounds(out);
  out.SetRight(Add32(out.GetRight(), 1));
  out.SetBottom(Add32(out.GetBottom(), 1));
}

// Deliberately empty, because the corners are the line's two ends. Sorting the coordinates of a
// line from (0, 10) to (10, 0) would give (0, 0) to (10, 10), which slopes the other way.
void CLineObject::Normalize() {}

// The stored corners stay unrotated; the turn is worked out on each call, so repeated drawing adds
// up no rounding errors.
void CLineObject::GetDrawnPoints(CGraphicPoint& start, CGraphicPoint& end) const {
  start = GetTopLeftPoint();
  end = GetBottomRightPoint();
  if (!IsRotated(*this)) return;
  const CGraphicPoint c = TurnCentre(*this);
  start = RotatePoint(start.GetX(), start.GetY(), c.GetX(), c.GetY());
  end = RotatePoint(end.GetX(), end.GetY(), c.GetX(), c.GetY());
}

platform::RegionPtr CLineObject::CreateRegion() const {
  CGraphicPoint start, end;
  GetDrawnPoints(start, end);
  const CGraphicPen* pen = GetPen();
  // Half the pen width plus one, so the region has some thickness even for a thin pen or none.
  // With width 1, u is 1, and a line from (0, 0) to (100, 0) gets the outline (-1, -1), (1, 1),
  // (101, 1), (99, -1).
  const int32_t u = (pen != nullptr ? pen->GetWidth() : 0) / 2 + 1;
  const CGraphicPoint outline[4] = {CGraphicPoint(Sub32(start.GetX(), u), Sub32(start.GetY(), u)),
                                    CGraphicPoint(Add32(start.GetX(), u), Add32(start.GetY(), u)),
                                    CGraphicPoint(Add32(end.GetX(), u), Add32(end.GetY(), u)),
                                    CGraphicPoint(Sub32(end.GetX(), u), Sub32(end.GetY(), u))};
  return GetRegion(outline, 4);
}

// A line needs only its pen; no brush is looked up or selected.
void CLineObject::Draw(platform::DeviceContext& dc) {
  CGraphicPen* pen = GetPen();
  if (pen == nullptr) return;
  CPenSelection penScope(dc, *pen, PenRasterOp(*pen), PenBackgroundMode(*pen));
  DrawShape(dc);
}

void CLineObject::DrawShape(platform::DeviceContext& dc) {
  // The hidden test sits here rather than in Draw, so that Paint, which calls DrawShape directly,
  // obeys it too.
  if (IsHidden() != 0) return;
  CGraphicPoint start, end;
  GetDrawnPoints(start, end);
  const platform::Point points[2] = {ToPoint(start), ToPoint(end)};
  dc.polyline(points);
}

// A line has no area to fill, so a brush offered through the common shape interface is ignored.
void CLineObject::SetBrush(const CGraphicBrush*) {}

void CLineObject::Paint(CAttributeSet* set) {
  if (set == nullptr) return;
  // No pen scope is opened here: the line is drawn with whatever pen is selected in the set's
  // device context.
  if (platform::DeviceContext* dc = set->GetDeviceContext()) DrawShape(*dc);
}

// ---- CRectangleObject -----------------------------------------------------------------------------------

CRectangleObject::CRectangleObject(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                   int32_t attributesGiven)
    : CShapeObject(left, top, right, bottom, attributesGiven) {}

CGraphicItem* CRectangleObject::Clone() const {
  auto* copy = new CRectangleObject(0, 0, 0, 0, 1);
  copy->CopyFrom(this);
  return copy;
}

CProjectFile& CRectangleObject::Read(CProjectFile& stream) {
  ReadShapePart(stream);
  if (ObjectStreamFailed(stream)) return stream;
  int32_t skipped = 0;
  stream.ReadInt(skipped);
  // The value is not kept, but it has to be consumed, or the next object would be read from the
  // wrong position.
  CheckRecordRead(stream, GetType(), "spare", skipped);
  return stream;
}

// Fills the corners in order around the outline, starting at left/top, whether or not the
// rectangle is turned. The result only tells whether a rotation was applied, so CreateRegion can
// ignore it while DrawShape uses it to choose the drawing call.
bool CRectangleObject::GetDrawnCorners(CGraphicPoint corners[4]) const {
  const int32_t left = GetLeft(), top = GetTop(), right = GetRight(), bottom = GetBottom();
  corners[0].SetPoint(left, top);
  corners[1].SetPoint(right, top);
  corners[2].SetPoint(right, bottom);
  corners[3].SetPoint(left, bottom);
  if (!IsRotated(*this)) return false;
  const CGraphicPoint c = TurnCentre(*this);
  for (int i = 0; i < 4; ++i) corners[i] = RotatePoint(corners[i].GetX(), corners[i].GetY(), c.GetX(), c.GetY());
  return true;
}

platform::RegionPtr CRectangleObject::CreateRegion() const {
  CGraphicPoint corners[4];
  GetDrawnCorners(corners);
  return GetRegion(corners, 4);
}

void CRectangleObject::Draw(platform::DeviceContext& dc) {
  const CGraphicPen* pen = GetPen();
  if (pen == nullptr) return;
  // The interior is always drawn in opaque background mode; only the pen's mode depends on the
  // object.
  DrawFilled(*this, dc, PenBackgroundMode(*pen), kBkOpaque);
}

void CRectangleObject::DrawShape(platform::DeviceContext& dc) {
  if (IsHidden() != 0) return;
  CGraphicPoint corners[4];
  // An upright rectangle goes to the plain rectangle call; a turned one no longer has sides
  // parallel to the axes and must be drawn as a polygon.
  if (!GetDrawnCorners(corners)) {
    dc.rectangle(GetLeft(), GetTop(), GetRight(), GetBottom());
    return;
  }
  const platform::Point points[4] = {ToPoint(corners[0]), ToPoint(corners[1]), ToPoint(corners[2]),
                                     ToPoint(corners[3])};
  dc.polygon(points);
}

void CRectangleObject::Paint(CAttributeSet* set) {
  if (set == nullptr) return;
  if (platform::DeviceContext* dc = set->GetDeviceContext()) DrawShape(*dc);
}

// ---- CRectangleObjectEx ---------------------------------------------------------------------------------

CRectangleObjectEx::CRectangleObjectEx(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                       int32_t attributesGiven)
    : CRectangleObject(left, top, right, bottom, attributesGiven) {}

CGraphicItem* CRectangleObjectEx::Clone() const {
  auto* copy = new CRectangleObjectEx(0, 0, 0, 0, 1);
  copy->CGraphicObject::CopyFrom(this);
  return copy;
}

// The record is a complete rectangle record, including its spare integer, followed by a version of
// its own. That version alone decides whether `keepHollow_` follows; up to 300 the member keeps
// its present value.
CProjectFile& CRectangleObjectEx::Read(CProjectFile& stream) {
  CRectangleObject::Read(stream);
  if (ObjectStreamFailed(stream)) return stream;
  int32_t version = 0;
  stream.ReadInt(version);
  if (!CheckRecordRead(stream, type_id::kRectangleEx, "version", version)) return stream;
  if (version > 300) {
    stream.ReadInt(keepHollow_);
    CheckRecordRead(stream, type_id::kRectangleEx, "keepHollow", keepHollow_);
  }
  return stream;
}

void CRectangleObjectEx::DumpTo(ObjectDump& dump) const {
  DumpDrawable(dump);
  dump.Field("keepHollow", keepHollow_);
}

void CRectangleObjectEx::GetBounds(CGraphicRect& out) const {
  CShapeObject::GetBounds(out);
  // Both edges move out by one, as for a line, so a bottom edge of 30 becomes 31.
  out.SetRight(Add32(out.GetRight(), 1));
  out.SetBottom(Add32(out.GetBottom(), 1));
}

void CRectangleObjectEx::DrawShape(platform::DeviceContext& dc) {
  if (IsHidden() != 0) return;
  CRectangleObject::DrawShape(dc);
}

void CRectangleObjectEx::Paint(CAttributeSet* set) {
  if (set == nullptr) return;
  // The set's context must already hold the wanted pen and brush, since DrawShape selects neither.
  if (platform::DeviceContext* dc = set->GetDeviceContext()) DrawShape(*dc);
}

// Reduces the stored integer to 0 or 1, so a record value of 7 is reported as 1.
int32_t CRectangleObjectEx::KeepsHollow() const { return keepHollow_ != 0 ? 1 : 0; }

// ---- CRoundRectObject -----------------------------------------------------------------------------------

CRoundRectObject::CRoundRectObject(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                   int32_t attributesGiven)
    : CShapeObject(left, top, right, bottom, attributesGiven) {}

CGraphicItem* CRoundRectObject::Clone() const {
  auto* copy = new CRoundRectObject(0, 0, 0, 0, 1);
  copy->CopyFrom(this);
  // The corner style belongs to this class and is copied here, in addition to what CopyFrom takes
  // over.
  copy->cornerStyle_ = cornerStyle_;
  return copy;
}

CProjectFile& CRoundRectObject::Read(CProjectFile& stream) {
  ReadShapePart(stream);
  if (ObjectStreamFailed(stream)) return stream;
  int32_t version = 0;
  stream.ReadInt(version);
  if (!CheckRecordRead(stream, GetType(), "version", version)) return stream;
  // Records up to version 300 hold no corner style, and the object then keeps the one it has.
  if (version > 300) {
    stream.ReadInt(cornerStyle_);
    CheckRecordRead(stream, GetType(), "cornerStyle", cornerStyle_);
  }
  return stream;
}

void CRoundRectObject::DumpTo(ObjectDump& dump) const {
  DumpDrawable(dump);
  dump.Field("cornerStyle", cornerStyle_);
}

// Computed from the present width and height on each call, so the rounding follows a change of
// size.
int32_t CRoundRectObject::GetCornerSize() const { return RoundRectCornerSize(GetWidth(), GetHeight(), cornerStyle_); }

void CRoundRectObject::Draw(platform::DeviceContext& dc) {
  const CGraphicPen* pen = GetPen();
  if (pen == nullptr) return;
  // A non-zero spare word overrides the normal choice: word 2 makes the pen's background
  // transparent whatever the pen says, and word 1 does the same for the brush.
  const int32_t penMode = GetSpareWord2() != 0 ? kBkTransparent : PenBackgroundMode(*pen);
  const int32_t brushMode = GetSpareWord1() != 0 ? kBkTransparent : kBkOpaque;
  DrawFilled(*this, dc, penMode, brushMode);
}

void CRoundRectObject::DrawShape(platform::DeviceContext& dc) {
  if (IsHidden() != 0) return;
  const int32_t c = GetCornerSize();
  // GDI takes the width and height of the corner ellipse here, not a radius. A 120 x 60 shape of
  // style 0 passes 20, which rounds each corner with a radius of 10.
  dc.roundRect(GetLeft(), GetTop(), GetRight(), GetBottom(), c, c);
}

void CRoundRectObject::Paint(CAttributeSet* set) {
  if (set == nullptr) return;
  // The set gets the style and not the finished corner size. The hidden flag is not tested here,
  // unlike in DrawShape.
  set->DrawRoundRect(*this, cornerStyle_);
}

// ---- CEllipseObject -------------------------------------------------------------------------------------

CEllipseObject::CEllipseObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven)
    : CShapeObject(left, top, right, bottom, attributesGiven) {}

CGraphicItem* CEllipseObject::Clone() const {
  auto* copy = new CEllipseObject(0, 0, 0, 0, 1);
  copy->CopyFrom(this);
  return copy;
}

CProjectFile& CEllipseObject::Read(CProjectFile& stream) {
  ReadShapePart(stream);
  if (ObjectStreamFailed(stream)) return stream;
  int32_t skipped = 0;
  // Two spare integers end the record. Both are read into the same variable and dropped, which
  // leaves the stream at the next object.
  stream.ReadInt(skipped);
  stream.ReadInt(skipped);
  CheckRecordRead(stream, GetType(), "spare", skipped);
  return stream;
}

void CEllipseObject::GetBounds(CGraphicRect& out) const {
  CShapeObject::GetBounds(out);
  out.SetRight(Add32(out.GetRight(), 1));
  out.SetBottom(Add32(out.GetBottom(), 1));
}

void CEllipseObject::Draw(platform::DeviceContext& dc) {
  const CGraphicPen* pen = GetPen();
  if (pen == nullptr) return;
  DrawFilled(*this, dc, PenBackgroundMode(*pen), kBkOpaque);
}

void CEllipseObject::DrawShape(platform::DeviceContext& dc) {
  if (IsHidden() != 0) return;
  dc.ellipse(GetLeft(), GetTop(), GetRight(), GetBottom());
}

void CEllipseObject::Paint(CAttributeSet* set) {
  if (set == nullptr) return;
  // The ellipse itself goes to the set, which reads the coordinates from it;
  // CEllipseObjectEx::Paint depends on this.
  set->DrawEllipse(*this);
}

// ---- CEllipseObjectEx -----------------------------------------------------------------------------------

CEllipseObjectEx::CEllipseObjectEx(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                   int32_t attributesGiven)
    : CEllipseObject(left, top, right, bottom, attributesGiven) {}

CGraphicItem* CEllipseObjectEx::Clone() const {
  auto* copy = new CEllipseObjectEx(0, 0, 0, 0, 1);
  copy->CopyFrom(this);
  return copy;
}

// The bounds reach two past the base's right and bottom edges: DrawShape already draws one further
// than the plain ellipse, and one more is added beyond that. A right edge of 50 becomes 52. With a
// pen of width 1 the top also moves up by one.
void CEllipseObjectEx::GetBounds(CGraphicRect& out) const {
  CShapeObject::GetBounds(out);
  out.SetRight(Add32(out.GetRight(), 2));
  out.SetBottom(Add32(out.GetBottom(), 2));
  const CGraphicPen* pen = GetPen();
  if (pen != nullptr && pen->GetWidth() == 1) out.SetTop(Sub32(out.GetTop(), 1));
}

void CEllipseObjectEx::DrawShape(platform::DeviceContext& dc) {
  if (IsHidden() != 0) return;
  // GDI's ellipse stops short of the right and bottom edges of its box. Adding one lets the curve
  // reach the object's own right column and bottom row.
  dc.ellipse(GetLeft(), GetTop(), Add32(GetRight(), 1), Add32(GetBottom(), 1));
}

void CEllipseObjectEx::Paint(CAttributeSet* set) {
  if (set == nullptr) return;
  // The set draws from the object's coordinates, so the object itself is enlarged for the call and
  // shrunk again afterwards. Keep the two pairs of steps matched, with no return between them, or
  // the ellipse would grow by one with each painting.
  SetRight(Add32(GetRight(), 1));
  SetBottom(Add32(GetBottom(), 1));
  CEllipseObject::Paint(set);
  SetRight(Sub32(GetRight(), 1));
  SetBottom(Sub32(GetBottom(), 1));
}

// ---- Device mappings ------------------------------------------------------------------------------------

void RebuildDeviceMappings(platform::DeviceContext& dc) {
  // The device's size is taken in millimetres and in pixels, which together give its resolution on
  // each axis.
  const CGraphicPoint millimetres(dc.deviceCaps(platform::DeviceCap::HorzSizeMm),
                                  dc.deviceCaps(platform::DeviceCap::VertSizeMm));
  const CGraphicPoint pixels(dc.deviceCaps(platform::DeviceCap::HorzRes), dc.deviceCaps(platform::DeviceCap::VertRes));
  // The old templates are released before new ones are built. They are not tied to `dc`, so the
  // rebuilt set replaces the previous device's for later users as well.
  FreeMappingTemplates();
  BuildMappingTemplates(pixels, millimetres);
}

}  // namespace hmi
