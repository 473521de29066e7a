// The root of the screen-object tree, the point and the rectangle.
//
// Everything a panel shows or draws with is a CGraphicItem: shapes, texts, groups, the drawing attributes,
// arrays and coordinate mappings. Items are read from panel files by type id (object_factory.h), come from
// the HMI memory pool (CMemoryPool) and are freed to it, and live on the GUI thread only.
//
// Conventions: coordinates are int32 logical units with y growing downwards; a rectangle is two corners that
// need not be ordered (operations that need the ordered form work on a normalised copy); angles are int32
// whole degrees, positive clockwise on the screen. Flags answer 1 for true and 0 for false.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hmi {

class CProjectFile;
class CCoordinateMapping;
class ObjectDump;

// Type ids of the screen-object classes as panel files store them (int32 before each record).
namespace type_id {
inline constexpr int32_t kMappingTemplateHolder = 10001;
inline constexpr int32_t kGraphicDocument = 10002;
inline constexpr int32_t kPointArray = 10003;
inline constexpr int32_t kColor = 10004;
inline constexpr int32_t kPen = 10005;
inline constexpr int32_t kFont = 10006;
inline constexpr int32_t kBrush = 10007;
inline constexpr int32_t kPoint = 10008;
inline constexpr int32_t kText = 10009;
inline constexpr int32_t kGraphicObject = 10010;
inline constexpr int32_t kShape = 10011;
inline constexpr int32_t kLine = 10012;
inline constexpr int32_t kRectangle = 10013;
inline constexpr int32_t kEllipse = 10014;
inline constexpr int32_t kArc = 10015;
inline constexpr int32_t kArcFill = 10016;
inline constexpr int32_t kPolyShape = 10017;
inline constexpr int32_t kPolygon = 10018;
inline constexpr int32_t kPolyline = 10019;
inline constexpr int32_t kRoundRect = 10020;
inline constexpr int32_t kAttributeSet = 10021;
inline constexpr int32_t kAttributeSetEx = 10022;
inline constexpr int32_t kRect = 10023;
inline constexpr int32_t kGroup = 10025;
inline constexpr int32_t kGroupEx = 10029;
inline constexpr int32_t kCurve = 10030;
inline constexpr int32_t kSpline = 10031;
inline constexpr int32_t kCoordinateMapping = 10032;
inline constexpr int32_t kImage = 10033;
inline constexpr int32_t kPicture = 10034;
inline constexpr int32_t kObjectList = 10035;
inline constexpr int32_t kObjectArray = 10038;
inline constexpr int32_t kTableLookup = 10039;
inline constexpr int32_t kGraphicAttribute = 10100;
inline constexpr int32_t kFontEx = 10201;
inline constexpr int32_t kPanelAttributes = 10203;
inline constexpr int32_t kRectangleEx = 10213;
inline constexpr int32_t kEllipseEx = 10217;
inline constexpr int32_t kPanelGroup = 10223;
inline constexpr int32_t kButton = 10235;
inline constexpr int32_t kAlarmDisplay = 10237;
inline constexpr int32_t kListBox = 10238;
inline constexpr int32_t kTrend = 10239;
inline constexpr int32_t kComboBox = 10240;
inline constexpr int32_t kActiveX = 10241;
inline constexpr int32_t kPieChart = 10242;
inline constexpr int32_t kArrayChart = 10243;
inline constexpr int32_t kBarGraph = 10244;
inline constexpr int32_t kArrayLineChart = 10245;
inline constexpr int32_t kHistoricalTrend = 10246;
}  // namespace type_id

// The root. No data; Clone, GetType and Read come first in every class.
class CGraphicItem {
 public:
  CGraphicItem() = default;
  CGraphicItem(const CGraphicItem&) = delete;
  CGraphicItem& operator=(const CGraphicItem&) = delete;
  virtual ~CGraphicItem() = default;

  // A new item of the same class in the same state, from the pool; null for an abstract class.
  virtual CGraphicItem* Clone() const = 0;
  virtual int32_t GetType() const = 0;
  // Reads the class's record (its type id has been read already) and returns the stream.
  virtual CProjectFile& Read(CProjectFile& stream);

  // Writes the item's state for comparisons and diagnostics (see ObjectDump); the root writes nothing.
  virtual void DumpTo(ObjectDump& dump) const;

  // Every item comes from the HMI memory pool.
  static void* operator new(size_t size);
  static void operator delete(void* block) noexcept;
  static void operator delete(void* block, size_t) noexcept;
};

// A point: a small item embedded by value in rectangles.
class CGraphicPoint : public CGraphicItem {
 public:
  CGraphicPoint() = default;
  CGraphicPoint(int32_t x, int32_t y) : x_(x), y_(y) {}
  CGraphicPoint(const CGraphicPoint& other) : CGraphicItem(), x_(other.x_), y_(other.y_) {}
  CGraphicPoint& operator=(const CGraphicPoint& other) {
    x_ = other.x_;
    y_ = other.y_;
    return *this;
  }

  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kPoint; }
  // Record: int32 skipped, int32 x, int32 y.
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;
  // 1 when x and y equal the other point's.
  virtual int32_t IsEqual(const CGraphicPoint& other) const;

  int32_t GetX() const { return x_; }
  int32_t GetY() const { return y_; }
  void SetX(int32_t x) { x_ = x; }
  void SetY(int32_t y) { y_ = y; }
  void SetPoint(int32_t x, int32_t y) {
    x_ = x;
    y_ = y;
  }
  void CopyFrom(const CGraphicPoint& other) {
    x_ = other.x_;
    y_ = other.y_;
  }
  // out = other - this.
  void Difference(const CGraphicPoint& other, CGraphicPoint& out) const {
    out.SetPoint(other.x_ - x_, other.y_ - y_);
  }
  friend bool operator==(const CGraphicPoint& a, const CGraphicPoint& b) { return a.x_ == b.x_ && a.y_ == b.y_; }

 private:
  int32_t x_ = 0;
  int32_t y_ = 0;
};

// Outcode bits of a point against a rectangle (CGraphicRect::OutCode).
inline constexpr int32_t kOutLeft = 1;
inline constexpr int32_t kOutRight = 2;
inline constexpr int32_t kOutAbove = 4;
inline constexpr int32_t kOutBelow = 8;

// A rectangle: two corners, a rotation angle and the offset of the rotation centre from the rectangle's
// centre. The rotation words are set at run time only (SetRotation) and never read from a file.
class CGraphicRect : public CGraphicItem {
 public:
  CGraphicRect() = default;
  CGraphicRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
      : bottomRight_(right, bottom), topLeft_(left, top) {}
  // Copies corners and rotation words (a plain value copy, not through the virtual setters).
  CGraphicRect(const CGraphicRect& other);
  CGraphicRect& operator=(const CGraphicRect& other);
  ~CGraphicRect() override = default;

  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kRect; }
  // Record: int32 skipped twice, the point part of the top-left corner, int32 skipped, the point part of
  // the bottom-right corner (nine int32).
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;

  // 1 when the point lies in the normalised rectangle, edges included.
  virtual int32_t HitTest(const CGraphicPoint& point) const;
  // 1 when both stored corners lie inside `rect` (edges included; `rect` is taken as it is).
  virtual int32_t IsInside(const CGraphicRect& rect) const;
  // Converts the top-left, then the bottom-right corner from logical to device units.
  virtual void MapCoordinates(const CCoordinateMapping& mapping);
  // The bounding rectangle, normalised, with the expansion of a rotated rectangle.
  virtual void GetBounds(CGraphicRect& out) const;
  // The centre of GetBounds.
  virtual void GetCenter(CGraphicPoint& out) const;
  virtual int32_t GetHeight() const;
  virtual void Normalize();
  // Moves both corners by the point; nothing for null.
  virtual void OffsetBy(const CGraphicPoint* delta);
  // OffsetBy(point - topLeft).
  virtual void MoveTo(const CGraphicPoint& point);
  virtual void SetBottom(int32_t bottom);
  virtual void SetRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
  virtual void SetCorners(const CGraphicPoint& topLeft, const CGraphicPoint& bottomRight);
  virtual void SetBottomRight(const CGraphicPoint& point);
  virtual void SetLeft(int32_t left);
  virtual void SetTopLeft(const CGraphicPoint& point);
  virtual void SetRight(int32_t right);
  virtual void SetTop(int32_t top);
  // 0 for null; else 0 only when both corners of GetBounds lie beyond the same edge of the normalised
  // argument.
  virtual int32_t Intersects(const CGraphicRect* rect) const;
  virtual int32_t GetWidth() const;

  int32_t GetLeft() const { return topLeft_.GetX(); }
  int32_t GetTop() const { return topLeft_.GetY(); }
  int32_t GetRight() const { return bottomRight_.GetX(); }
  int32_t GetBottom() const { return bottomRight_.GetY(); }
  const CGraphicPoint& GetTopLeftPoint() const { return topLeft_; }
  const CGraphicPoint& GetBottomRightPoint() const { return bottomRight_; }
  int32_t GetRotationAngle() const { return rotationAngle_; }
  int32_t GetPivotOffsetX() const { return pivotOffsetX_; }
  int32_t GetPivotOffsetY() const { return pivotOffsetY_; }

  // Corners and rotation words; nothing for null.
  void CopyFrom(const CGraphicRect* other);
  void SetRotation(int32_t angle, int32_t pivotOffsetX, int32_t pivotOffsetY);
  // Normalize, then top-left -= (dx, dy), bottom-right += (dx, dy).
  void InflateBy(int32_t dx, int32_t dy);
  // OffsetBy(point - GetCenter()).
  void MoveCenterTo(const CGraphicPoint& point);
  // 0 (out untouched) for null or when the rectangles do not meet; else the normalised intersection into
  // `out` and 1. This rectangle is normalised in place when they meet.
  int32_t IntersectWith(const CGraphicRect* other, CGraphicRect& out);
  // The smallest rectangle holding both; `other` is normalised in place. Nothing for null.
  void BoundingUnion(CGraphicRect* other, CGraphicRect& out) const;
  // Outcode of `point` against `rect` (kOut* bits); 0 inside or on an edge, and for a null point.
  static int32_t OutCode(const CGraphicRect& rect, const CGraphicPoint* point);

  // Rotates (x, y) about (cx, cy) with this rectangle's angle and pivot offset (process-wide matrix cache).
  CGraphicPoint RotatePoint(int32_t x, int32_t y, int32_t cx, int32_t cy) const;

 protected:
  // Direct writes of the corners, for classes whose corner setters do nothing (groups).
  void StoreTopLeft(int32_t x, int32_t y) { topLeft_.SetPoint(x, y); }
  void StoreBottomRight(int32_t x, int32_t y) { bottomRight_.SetPoint(x, y); }
  // The rotation-free part of GetBounds: the normalised corners (and the rotation expansion).
  void RectBounds(CGraphicRect& out) const;

 private:
  CGraphicPoint bottomRight_;
  CGraphicPoint topLeft_;
  int32_t rotationAngle_ = 0;
  int32_t pivotOffsetX_ = 0;
  int32_t pivotOffsetY_ = 0;
};

// A textual image of an item's state, so that two items can be compared field by field (the text and the
// binary form of a record must read into equal dumps) and so that a failing test can show what it read.
// Lines of "name=value"; a nested item writes "name={" ... "}" around its own fields, a null item "name=null".
class ObjectDump {
 public:
  template <std::integral T>
  void Field(std::string_view name, T value) {
    IntField(name, static_cast<int64_t>(value));
  }
  void Field(std::string_view name, std::u16string_view text);
  void Field(std::string_view name, double value);
  void IntField(std::string_view name, int64_t value);
  void Item(std::string_view name, const CGraphicItem* item);
  const std::string& Text() const { return text_; }

 private:
  void Indent();
  std::string text_;
  int depth_ = 0;
};

// The dump of an item: "type=<id>" and its fields; "null" for a null item.
std::string DumpObject(const CGraphicItem* item);

}  // namespace hmi
