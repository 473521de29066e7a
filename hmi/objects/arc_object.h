// Arcs: a piece of the ellipse inscribed in the object's rectangle, from a start direction to an end
// direction, drawn as a polyline of one point per degree (CArcObject); and the closed arc (CArcFillObject),
// drawn either as a pie (the arc closed through the centre and filled) or as the tick marks of a circular
// scale.
//
// Angles are radians measured as atan2(y - cy, x - cx) in panel coordinates (y down), so a growing angle
// turns clockwise on the screen; an arc runs from its start angle to its end angle with decreasing angle,
// that is counter-clockwise on the screen. The ellipse has its centre at (left + width / 2, top + height / 2)
// and the half-axes width / 2 and height / 2 (integer division; a half-axis of 0 counts as 1 when points are
// placed on it).
//
// The outline (a polyline for an arc, a polygon for a pie) is made on first drawing and dropped by every
// change of the geometry except OffsetBy, which moves it.
#pragma once

#include <cstdint>
#include <vector>

#include "hmi/objects/graphic_object.h"
#include "platform/gdi/gdi_types.h"

namespace hmi {

class CPolyShapeObject;

class CArcObject : public CShapeObject {
 public:
  // The rectangle and a point on the ray of each end; the angles follow the points' directions. Keeps the
  // shared default pen and brush.
  CArcObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t startX, int32_t startY,
             int32_t endX, int32_t endY);
  // Deletes the outline, then the shape part.
  ~CArcObject() override;

  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kArc; }
  // Record: the drawable part, int32 skipped, int32 pen flag [pen object], start point object, end point
  // object; the angles follow the points' directions.
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;

  // The box of the piece of the ellipse that the arc covers (rotation ignored), grown by pen width / 2 + 3
  // for a pen of its own.
  void GetBounds(CGraphicRect& out) const override;
  // Moves the rectangle, both points and the outline.
  void OffsetBy(const CGraphicPoint* delta) override;
  // A side: the outline is dropped and both points move onto the new ellipse at the stored angles.
  void SetBottom(int32_t bottom) override;
  void SetLeft(int32_t left) override;
  void SetRight(int32_t right) override;
  void SetTop(int32_t top) override;
  // A corner: the outline is dropped; the points stay.
  void SetBottomRight(const CGraphicPoint& point) override;
  void SetTopLeft(const CGraphicPoint& point) override;
  // The other changes of the rectangle drop the outline too; mapping to device units maps both points.
  void SetRect(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
  void Normalize() override;
  void MapCoordinates(const CCoordinateMapping& mapping) override;
  // Pen scope around DrawShape.
  void Draw(platform::DeviceContext& dc) override;
  // The outline (made and built on first use), drawn with what is selected; nothing when hidden.
  void DrawShape(platform::DeviceContext& dc) override;
  // DrawShape on the set's device context.
  void Paint(CAttributeSet* set) override;

  // ---- The arc's own operations. Each setter drops the outline; the point setters keep the angles.
  virtual void SetEndPoint(const CGraphicPoint& point);
  virtual void SetEndAngle(double angle);
  virtual void SetStartPoint(const CGraphicPoint& point);
  virtual void SetStartAngle(double angle);
  // Fills the outline with the points of the arc.
  virtual void BuildOutline();

  // The point of the current rectangle's ellipse at `angle` (radians).
  CGraphicPoint PointAtAngle(double angle) const;

  const CGraphicPoint& GetStartPoint() const { return startPoint_; }
  const CGraphicPoint& GetEndPoint() const { return endPoint_; }
  double GetStartAngle() const { return startAngle_; }
  double GetEndAngle() const { return endAngle_; }
  int32_t GetAngleMode() const { return angleMode_; }
  void SetAngleMode(int32_t mode) { angleMode_ = mode; }
  // The outline as last built; null before the first drawing and after a change.
  CPolyShapeObject* GetOutline() const { return outline_; }

 protected:
  // Reads "start point object, end point object" and sets the angles from their directions; false when the
  // read failed (reported).
  bool ReadEndPoints(CProjectFile& stream);
  // The outline kind: a polyline here, a polygon for a pie.
  virtual CPolyShapeObject* NewOutline() const;
  // Makes and builds the outline when there is none.
  CPolyShapeObject* EnsureOutline();
  void DropOutline();
  // The arc's box (before any growth for the pen), normalised.
  void ArcBox(CGraphicRect& out) const;
  // The ellipse's centre (left + width / 2, top + height / 2).
  CGraphicPoint Centre() const;
  // The direction of a point from the centre.
  double DirectionOf(const CGraphicPoint& point) const;
  // Both points onto the ellipse at the stored angles.
  void PlacePointsAtAngles();
  // The copy of the arc part (Clone).
  void CopyArcFrom(const CArcObject& other);

 private:
  CGraphicPoint endPoint_;
  CPolyShapeObject* outline_ = nullptr;
  CGraphicPoint startPoint_;
  double startAngle_ = 0;
  double endAngle_ = 0;
  int32_t angleMode_ = 0;
};

// One tick of a scale: a straight segment from `from` to `to`.
struct TickSegment {
  platform::Point from;
  platform::Point to;
  friend bool operator==(const TickSegment&, const TickSegment&) = default;
};

// The most ticks a scale draws (a count beyond it draws this many).
inline constexpr int32_t kMaxScaleTicks = 65536;

// The closed arc: a pie, or (record with the extended part) a circular tick scale.
class CArcFillObject : public CArcObject {
 public:
  CArcFillObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t startX, int32_t startY,
                 int32_t endX, int32_t endY);

  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kArcFill; }
  // Record: the shape part (pen and brush), int32 version, start point object, end point object; when
  // version > 300 int32 angleMode, and when it is -1 the scale: int32 radius, double sweep in degrees (the
  // angles become 0 and the sweep in radians), int32 tick count, and for a count other than 0 double
  // centre x, double centre y, int32 tick style, int32 scale kind, int32 start flag; a count of 0 exchanges
  // the rectangle's top and bottom instead.
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;

  // With angleMode set, the rectangle as stored; else the arc's box united with the 3 x 3 box around the
  // centre.
  void GetBounds(CGraphicRect& out) const override;
  // Brush scope (opaque), pen scope, DrawShape.
  void Draw(platform::DeviceContext& dc) override;
  // The pie (tick style -1) or the ticks; nothing when hidden.
  void DrawShape(platform::DeviceContext& dc) override;
  // The arc's outline, then the centre, so that the polygon closes through it.
  void BuildOutline() override;

  // The ticks of the scale, as drawn (empty for a pie and for an unknown scale kind).
  std::vector<TickSegment> TickSegments() const;

  double GetScaleCenterX() const { return scaleCenterX_; }
  double GetScaleCenterY() const { return scaleCenterY_; }
  int32_t GetScaleRadius() const { return scaleRadius_; }
  int32_t GetScaleKind() const { return scaleKind_; }
  int32_t GetTickCount() const { return tickCount_; }
  int32_t GetTickStyle() const { return tickStyle_; }
  int32_t GetScaleStartFlag() const { return scaleStartFlag_; }
  // The scale: centre, radius R, kind (0 half circle, 1 full circle), tick count N, tick style (-1 none:
  // a pie; 1 outwards; other inwards) and the full circle's start (non-zero: top).
  void SetScale(double centerX, double centerY, int32_t radius, int32_t kind, int32_t ticks, int32_t style,
                int32_t startFlag);

 protected:
  CPolyShapeObject* NewOutline() const override;

 private:
  double scaleCenterX_ = 0;
  double scaleCenterY_ = 0;
  int32_t scaleRadius_ = 0;
  int32_t scaleKind_ = 0;
  int32_t tickCount_ = 0;
  int32_t tickStyle_ = -1;
  int32_t scaleStartFlag_ = 0;
};

}  // namespace hmi
