/*
 * Implements shapes defined by a point list: a common base, a closed polygon and an open polyline.
 * The base owns the list, which is never null, and stores a bounding box beside it. Most edits
 * change the list first, then the box, then the packed buffer, in that order; AppendPoint changes
 * the list alone. Drawing reads the packed buffer and turns a temporary copy about the centre of
 * the box when the shape has a rotation angle, so a stale box shifts a rotated shape.
 */
#include "hmi/objects/polygon_object.h"

#include <algorithm>
#include <span>
#include <vector>

#include "hmi/base/project_file.h"
#include "hmi/objects/attribute_set.h"
#include "hmi/objects/coordinate_mapping.h"
#include "hmi/objects/geometry.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/object_factory.h"
#include "hmi/objects/shape_objects.h"
#include "platform/gdi/device_context.h"

namespace hmi {

// ---- CPolyShapeObject -----------------------------------------------------------------------------------

CPolyShapeObject::CPolyShapeObject(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                   int32_t attributesGiven)
    : CShapeObject(left, top, right, bottom, attributesGiven), points_(new CPointArray(10, 10)) {}

CPolyShapeObject::~CPolyShapeObject() { delete points_; }

// The base alone cannot be copied. A concrete shape has to override this, or its clone is null.
CGraphicItem* CPolyShapeObject::Clone() const { return nullptr; }

// The box stays as the record gave it: nothing here recalculates it from the points. The skipped
// integer must still be consumed, because the point list follows it in the stream.
CProjectFile& CPolyShapeObject::Read(CProjectFile& stream) {
  ReadShapePart(stream);
  if (ObjectStreamFailed(stream)) return stream;
  int32_t skipped = 0;
  stream.ReadInt(skipped);
  if (!CheckRecordRead(stream, GetType(), "point list")) return stream;
  ReadPointList(stream);
  return stream;
}

// The present list is deleted only once the new object has proved to be a point array, so after a
// failed read points_ still refers to a valid list.
bool CPolyShapeObject::ReadPointList(CProjectFile& stream) {
  CGraphicItem* item = CGraphicObjectFactory::CreateFromStream(stream);
  if (item == nullptr) return false;  // reported by the factory
  auto* list = dynamic_cast<CPointArray*>(item);
  if (list == nullptr) {
    FailObjectRead(stream, ObjectReadError::kWrongKind, GetType(), "point list", item->GetType());
    delete item;
    return false;
  }
  delete points_;
  points_ = list;
  RebuildPointBuffer();
  return true;
}

void CPolyShapeObject::DumpTo(ObjectDump& dump) const {
  DumpDrawable(dump);
  dump.Item("points", points_);
}

// The points are cloned into this object's own list, so the two shapes never share a point and
// each can be deleted on its own.
void CPolyShapeObject::CopyPolyFrom(const CPolyShapeObject& other) {
  if (&other == this) return;
  CGraphicObject::CopyFrom(&other);
  points_->CopyFrom(*other.points_);
}

void CPolyShapeObject::MapCoordinates(const CCoordinateMapping& mapping) {
  CGraphicRect::MapCoordinates(mapping);
  for (int32_t i = 0; i < points_->GetCount(); ++i) {
    if (CGraphicPoint* p = points_->GetPointAt(i)) mapping.LogicalToDevice(*p);
  }
  // The loop moved the points in place, which does not mark the list dirty. Without this call
  // GetPointBuffer would go on returning the unmapped coordinates.
  points_->RebuildPointBuffer();
}

// Adds 1 to the right and bottom of the base class's bounds: a right edge of 20 is reported as 21.
// Platform rectangles exclude those two edges, so the extra unit takes in the pixels lying on
// them.
void CPolyShapeObject::GetBounds(CGraphicRect& out) const {
  CShapeObject::GetBounds(out);
  out.SetRect(out.GetLeft(), out.GetTop(), Add32(out.GetRight(), 1), Add32(out.GetBottom(), 1));
}

// Box and points have to move by the same delta, as DrawPoints takes the centre of rotation from
// the box.
void CPolyShapeObject::OffsetBy(const CGraphicPoint* delta) {
  if (delta == nullptr) return;
  CGraphicRect::OffsetBy(delta);
  points_->OffsetBy(delta);
}

platform::RegionPtr CPolyShapeObject::CreateRegion() const {
  return platform::Region::createRect(platform::Rect{GetLeft(), GetTop(), GetRight(), GetBottom()});
}

void CPolyShapeObject::Draw(platform::DeviceContext&) {}
void CPolyShapeObject::DrawShape(platform::DeviceContext&) {}
void CPolyShapeObject::Paint(CAttributeSet*) {}
// The box follows from the points, so setting an edge or a corner directly, or stretching, leaves
// the shape unchanged. To alter its extent, change the points.
void CPolyShapeObject::SetBottom(int32_t) {}
void CPolyShapeObject::SetBottomRight(const CGraphicPoint&) {}
void CPolyShapeObject::SetLeft(int32_t) {}
void CPolyShapeObject::SetTopLeft(const CGraphicPoint&) {}
void CPolyShapeObject::SetRight(int32_t) {}
void CPolyShapeObject::SetTop(int32_t) {}
void CPolyShapeObject::StretchAboutCenter(const CGraphicPoint*) {}

const platform::Point* CPolyShapeObject::GetPointBuffer() { return points_->GetPointBuffer(); }

void CPolyShapeObject::RebuildPointBuffer() { points_->RebuildPointBuffer(); }

// Takes the extremes of all points: (10, 5), (30, 25) and (20, 40) give 10, 5 to 30, 40 before
// rotation and pen are counted. With an empty list the old box stays.
void CPolyShapeObject::RecalcBounds() {
  const CGraphicPoint* first = points_->First();
  if (first == nullptr) return;
  int32_t minX = first->GetX(), maxX = minX, minY = first->GetY(), maxY = minY;
  for (int32_t i = 1; i < points_->GetCount(); ++i) {
    const CGraphicPoint* p = points_->GetPointAt(i);
    if (p == nullptr) continue;
    minX = std::min(minX, p->GetX());
    maxX = std::max(maxX, p->GetX());
    minY = std::min(minY, p->GetY());
    maxY = std::max(maxY, p->GetY());
  }
  // The shape bounds of the box: turned with this object's rotation, grown by an own pen.
  StoreTopLeft(minX, minY);
  StoreBottomRight(maxX, maxY);
  CGraphicRect bounds;
  // This works on the edges stored just above, so the raw extremes have to go in first. The
  // qualified call leaves out the extra unit that this class's own GetBounds adds.
  CShapeObject::GetBounds(bounds);
  StoreTopLeft(bounds.GetLeft(), bounds.GetTop());
  StoreBottomRight(bounds.GetRight(), bounds.GetBottom());
}

// Must run after the point has joined the list: a count below 2 then means that it is the only
// one, and the box shrinks to that single position.
void CPolyShapeObject::ExtendBounds(const CGraphicPoint& point) {
  if (points_->GetCount() < 2) {
    StoreTopLeft(point.GetX(), point.GetY());
    StoreBottomRight(point.GetX(), point.GetY());
    return;
  }
  CGraphicRect bounds;
  GetBounds(bounds);
  StoreTopLeft(std::min(bounds.GetLeft(), point.GetX()), std::min(bounds.GetTop(), point.GetY()));
  StoreBottomRight(std::max(bounds.GetRight(), point.GetX()), std::max(bounds.GetBottom(), point.GetY()));
}

// The copy is made before the old list is deleted, so passing this object's own list works. Null
// gives a new empty list, and an empty list leaves the box as it was.
void CPolyShapeObject::SetPoints(const CPointArray* list) {
  CPointArray* copy = list != nullptr ? static_cast<CPointArray*>(list->Clone()) : new CPointArray(10, 10);
  delete points_;
  points_ = copy;
  if (points_->GetCount() > 0) {
    RecalcBounds();
    RebuildPointBuffer();
  }
}

// Takes ownership in every case. A refused point is deleted here, so the caller must not use the
// pointer afterwards unless it knows that the point was accepted.
void CPolyShapeObject::AddPoint(CGraphicPoint* point) {
  if (point == nullptr) return;
  if (points_->AppendElement(point) < 0) {
    delete point;  // the list is full
    return;
  }
  ExtendBounds(*point);
  RebuildPointBuffer();
}

void CPolyShapeObject::InsertPoint(int32_t index, CGraphicPoint* point) {
  if (point == nullptr) return;
  if (!points_->InsertAt(index, point)) {
    delete point;  // a bad index or a full list
    return;
  }
  ExtendBounds(*point);
  RebuildPointBuffer();
}

// Takes ownership of the point, which must not be the very object already in that slot, since one
// of the two is deleted on either path. The box is recalculated in full because the replaced point
// may have defined an edge, and ExtendBounds can only grow it.
void CPolyShapeObject::SetPointAt(int32_t index, CGraphicPoint* point) {
  if (point == nullptr) return;
  CGraphicPoint* old = points_->GetPointAt(index);
  if (old == nullptr) {
    delete point;  // no point at that index: nothing to replace
    return;
  }
  if (point->IsEqual(*old) == 1) {
    delete point;
    return;
  }
  points_->SetAt(index, point);
  delete old;
  RecalcBounds();
  RebuildPointBuffer();
}

void CPolyShapeObject::DeletePointAt(int32_t index) {
  points_->DeleteAt(index);
  // The box may shrink, so it is worked out anew from the remaining points. When none remain it
  // keeps its last extent, while the packed buffer is freed.
  RecalcBounds();
  RebuildPointBuffer();
}

int32_t CPolyShapeObject::GetPointCount() const { return points_->GetCount(); }

// Leaves the box untouched, unlike AddPoint. The buffer catches up at the next GetPointBuffer
// because the list is dirty, but the box stays old until a call such as SetPointAt recalculates
// it.
void CPolyShapeObject::AppendPoint(CGraphicPoint* point) {
  if (point == nullptr) return;
  if (points_->AppendElement(point) < 0) delete point;  // the list is full
}

CGraphicPoint* CPolyShapeObject::GetFirstPoint() const { return points_->First(); }

void CPolyShapeObject::DeleteAllPoints() {
  points_->DeleteAll();
  // The box collapses onto its top left corner: 10, 20 to 50, 60 becomes 10, 20 to 10, 20, so the
  // position survives.
  StoreBottomRight(GetLeft(), GetTop());
  RebuildPointBuffer();
}

CGraphicPoint* CPolyShapeObject::GetLastPoint() const { return points_->Last(); }

void CPolyShapeObject::DrawPoints(platform::DeviceContext& dc, bool closed) {
  if (IsHidden() != 0) return;
  const int32_t count = GetPointCount();
  const platform::Point* buffer = GetPointBuffer();
  std::span<const platform::Point> points;
  if (buffer != nullptr && count > 0) points = std::span<const platform::Point>(buffer, size_t(count));
  // Declared outside the block because the span refers to this storage until the drawing call at
  // the end.
  std::vector<platform::Point> turned;
  // Whole turns are skipped: 720 leaves a remainder of 0 and draws the packed points directly.
  // Otherwise the turned coordinates go into the local copy, so repeated drawing does not add up
  // rotations.
  if (GetRotationAngle() % 360 != 0 && !points.empty()) {
    const int32_t cx = Add32(GetLeft(), GetWidth() / 2);
    const int32_t cy = Add32(GetTop(), GetHeight() / 2);
    turned.reserve(points.size());
    for (const platform::Point& p : points) {
      const CGraphicPoint r = RotatePoint(p.x, p.y, cx, cy);
      turned.push_back({r.GetX(), r.GetY()});
    }
    points = turned;
  }
  if (closed)
    dc.polygon(points);
  else
    dc.polyline(points);
}

// ---- CPolygonObject -------------------------------------------------------------------------------------

CPolygonObject::CPolygonObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven)
    : CPolyShapeObject(left, top, right, bottom, attributesGiven) {}

CGraphicItem* CPolygonObject::Clone() const {
  auto* copy = new CPolygonObject(0, 0, 0, 0, 1);
  copy->CopyPolyFrom(*this);
  return copy;
}

CProjectFile& CPolygonObject::Read(CProjectFile& stream) {
  CPolyShapeObject::Read(stream);
  if (ObjectStreamFailed(stream)) return stream;
  // The record ends with one more integer, which is consumed so that the next read starts behind
  // this object.
  int32_t skipped = 0;
  stream.ReadInt(skipped);
  return stream;
}

platform::RegionPtr CPolygonObject::CreateRegion() const {
  // The outline is handed over as the region call takes it, and not used: the region is the bounds'.
  return GetRegion(nullptr, GetPointCount());
}

void CPolygonObject::Draw(platform::DeviceContext& dc) {
  CPenSelection pen(dc, *GetPen(), PenRasterOp(*GetPen()), PenBackgroundMode(*GetPen()));
  CBrushSelection brush(dc, *GetBrush(), kBkOpaque);
  DrawShape(dc);
  // The selections are closed in the reverse order of their opening; keep them nested this way.
  brush.Close();
  pen.Close();
}

void CPolygonObject::DrawShape(platform::DeviceContext& dc) { DrawPoints(dc, true); }

// Draws with the pen and brush already in the set's device context; only Draw selects the shape's
// own.
void CPolygonObject::Paint(CAttributeSet* set) {
  if (set == nullptr) return;
  if (platform::DeviceContext* dc = set->GetDeviceContext()) DrawShape(*dc);
}

// ---- CPolylineObject ------------------------------------------------------------------------------------

CPolylineObject::CPolylineObject(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                 int32_t attributesGiven)
    : CPolyShapeObject(left, top, right, bottom, 1) {
  // The base receives 1 whatever was passed, and a polyline without given attributes gets just a
  // pen here.
  if (attributesGiven == 0) AdoptPen(new CGraphicPen());
}

CGraphicItem* CPolylineObject::Clone() const {
  auto* copy = new CPolylineObject(0, 0, 0, 0, 1);
  copy->CopyPolyFrom(*this);
  return copy;
}

// Does not go through CPolyShapeObject::Read, because this record has a pen flag and an optional
// pen before the point list. Each early return leaves the previous point list in place.
CProjectFile& CPolylineObject::Read(CProjectFile& stream) {
  CGraphicObject::Read(stream);
  int32_t skipped = 0;
  stream.ReadInt(skipped);
  int32_t penFlag = 0;
  stream.ReadInt(penFlag);
  if (!CheckRecordRead(stream, GetType(), "pen flag", penFlag)) return stream;
  // The old pen goes first, so a record whose flag is 0 does not keep one from before the read.
  AdoptPen(nullptr);
  if (penFlag != 0) {
    CGraphicItem* item = CGraphicObjectFactory::CreateFromStream(stream);
    if (item == nullptr) return stream;  // reported by the factory
    auto* pen = dynamic_cast<CGraphicPen*>(item);
    if (pen == nullptr) {
      FailObjectRead(stream, ObjectReadError::kWrongKind, GetType(), "pen", item->GetType());
      delete item;
      return stream;
    }
    AdoptPen(pen);
    SetPenStyleAsRead(pen->GetStyle());
  }
  ReadPointList(stream);
  return stream;
}

platform::RegionPtr CPolylineObject::CreateRegion() const { return CGraphicObject::CreateRegion(); }

void CPolylineObject::Draw(platform::DeviceContext& dc) {
  CPenSelection pen(dc, *GetPen(), PenRasterOp(*GetPen()), PenBackgroundMode(*GetPen()));
  DrawShape(dc);
  pen.Close();
}

// The ends are not joined: three points give two segments, where the polygon draws three sides.
void CPolylineObject::DrawShape(platform::DeviceContext& dc) { DrawPoints(dc, false); }

void CPolylineObject::Paint(CAttributeSet* set) {
  if (set == nullptr) return;
  if (platform::DeviceContext* dc = set->GetDeviceContext()) DrawShape(*dc);
}

// An open line has no area to fill, so a brush is ignored.
void CPolylineObject::SetBrush(const CGraphicBrush*) {}

}  // namespace hmi
