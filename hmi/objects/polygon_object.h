// The shapes defined by a list of points: CPolyShapeObject (the owner of the list and its operations),
// the closed filled CPolygonObject and the open CPolylineObject.
//
// The rectangle of a point shape follows its points: the point operations recompute it (RecalcBounds, the
// box of the points taken through the shape bounds, so grown by half an own pen's width and by the
// rotation), and the rectangle's side and corner setters do nothing. Reading keeps the rectangle of the
// record. Each operation that changes the points ends by packing them again (RebuildPointBuffer), which a
// curve replaces by generating its curve anew (bezier_object.h).
//
// Ownership: AddPoint, InsertPoint, SetPointAt and AppendPoint take the point they are given; a point that
// the list cannot take (a bad index, a full list) is deleted.
#pragma once

#include <cstdint>

#include "hmi/objects/graphic_object.h"
#include "hmi/objects/point_array.h"

namespace hmi {

class CPolyShapeObject : public CShapeObject {
 public:
  // A list of capacity 10, growth step 10.
  CPolyShapeObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven);
  // Deletes the list, then the shape part.
  ~CPolyShapeObject() override;

  // Null: the point-shape base is not copied on its own.
  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kPolyShape; }
  // Record: the shape part, int32 skipped, a point-list object.
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;

  // Both corners and every point, then the list is packed again.
  void MapCoordinates(const CCoordinateMapping& mapping) override;
  // The shape bounds with right and bottom one further.
  void GetBounds(CGraphicRect& out) const override;
  // The rectangle and every point (and the packed buffer).
  void OffsetBy(const CGraphicPoint* delta) override;
  // The rectangular region of the object's rectangle.
  platform::RegionPtr CreateRegion() const override;
  void Draw(platform::DeviceContext& dc) override;
  void DrawShape(platform::DeviceContext& dc) override;
  void Paint(CAttributeSet* set) override;
  // The rectangle follows the points: these do nothing.
  void SetBottom(int32_t bottom) override;
  void SetBottomRight(const CGraphicPoint& point) override;
  void SetLeft(int32_t left) override;
  void SetTopLeft(const CGraphicPoint& point) override;
  void SetRight(int32_t right) override;
  void SetTop(int32_t top) override;
  void StretchAboutCenter(const CGraphicPoint* point) override;

  // ---- Point-list operations
  // The packed points to draw (a curve answers its generated points), null when there are none.
  virtual const platform::Point* GetPointBuffer();
  // Packs the list again (a curve generates its curve anew).
  virtual void RebuildPointBuffer();
  // The rectangle from the points; nothing without points.
  virtual void RecalcBounds();
  // Grows the rectangle to include the point (with fewer than 2 points the rectangle becomes the point).
  virtual void ExtendBounds(const CGraphicPoint& point);
  // Replaces the list by a clone of `list` (an empty list for null); with points, RecalcBounds and
  // RebuildPointBuffer.
  virtual void SetPoints(const CPointArray* list);
  virtual void AddPoint(CGraphicPoint* point);
  virtual void InsertPoint(int32_t index, CGraphicPoint* point);
  // A point equal to the one at index is deleted and nothing changes.
  virtual void SetPointAt(int32_t index, CGraphicPoint* point);
  virtual void DeletePointAt(int32_t index);
  // The number of points drawn (a curve answers its generated points).
  virtual int32_t GetPointCount() const;
  // Appends only: no bounds, no packing.
  virtual void AppendPoint(CGraphicPoint* point);
  virtual CGraphicPoint* GetFirstPoint() const;
  // Deletes every point; the rectangle collapses to its top-left corner.
  virtual void DeleteAllPoints();
  virtual CGraphicPoint* GetLastPoint() const;

  // The list itself (never null).
  CPointArray* GetPoints() const { return points_; }
  // The copy of polygons, polylines and curves: CGraphicObject::CopyFrom, then the list's CopyFrom.
  void CopyPolyFrom(const CPolyShapeObject& other);

 protected:
  // Reads a point-list object through the factory into the list (replacing it) and packs it; false when
  // the read failed (reported).
  bool ReadPointList(CProjectFile& stream);
  // Draws the points of GetPointBuffer / GetPointCount as a polygon or a polyline, turned about the
  // rectangle's centre when angle % 360 is not 0; nothing when hidden.
  void DrawPoints(platform::DeviceContext& dc, bool closed);

 private:
  CPointArray* points_;
};

// The closed polygon, filled with the brush.
class CPolygonObject : public CPolyShapeObject {
 public:
  CPolygonObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven);

  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kPolygon; }
  // Record: as the point shape's, then int32 skipped.
  CProjectFile& Read(CProjectFile& stream) override;

  // The bounds region (the outline is not used).
  platform::RegionPtr CreateRegion() const override;
  // Pen and brush scopes, DrawShape.
  void Draw(platform::DeviceContext& dc) override;
  void DrawShape(platform::DeviceContext& dc) override;
  // DrawShape on the set's device context.
  void Paint(CAttributeSet* set) override;

};

// The open polyline. It owns only a pen: SetBrush does nothing and its record has no brush.
class CPolylineObject : public CPolyShapeObject {
 public:
  // attributesGiven 0: a pen of its own; 1: the shared default pen.
  CPolylineObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven);

  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kPolyline; }
  // Record: the drawable part, int32 skipped, int32 pen flag [pen object], a point-list object.
  CProjectFile& Read(CProjectFile& stream) override;

  // The rectangular region of GetBounds.
  platform::RegionPtr CreateRegion() const override;
  // Pen scope, DrawShape.
  void Draw(platform::DeviceContext& dc) override;
  void DrawShape(platform::DeviceContext& dc) override;
  // DrawShape on the set's device context.
  void Paint(CAttributeSet* set) override;
  void SetBrush(const CGraphicBrush* brush) override;

};

}  // namespace hmi
