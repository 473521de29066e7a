// Coordinate mappings: logical units of a drawing to device pixels and back.
//
// A mapping keeps three rectangles: the extent (the whole logical area; its corner order gives the direction
// of each axis), the window (the part of the logical area that is shown) and the output (the window's size in
// device pixels, computed from the window through the mapping's unit template, fitted to the window's aspect
// unless the stretch flag is set, and zoomed by the scale point in percent). Any change of an input marks the
// mapping stale; the conversions bring a stale mapping up to date first (Recompute).
//
// Unit templates (mapping_template.h) are process-wide mappings built from the display; a mapping made from a
// template index 1-5 starts as a copy of that template.
//
// Rounding: every conversion works at ten times the wanted precision with truncating integer division and
// rounds halves away from zero. All products are formed in 64 bits and the results saturate to int32, so
// large coordinates or sizes never overflow; a zero-sized window, output or template extent gives 0 where it
// would be a divisor, never a division by zero.
#pragma once

#include <cstdint>

#include "hmi/objects/graphic_item.h"

namespace hmi {

class CCoordinateMapping : public CGraphicItem {
 public:
  // templateIndex 1-5: a copy of that template's rectangles, scale point and stretch flag (the templates are
  // built from the display when none exist yet); 0 (or an index whose template is missing): rectangles
  // (0, 0, 0, 0), scale point (100, 100), stretch flag 1. The value is the argument; the mapping is not
  // stale.
  explicit CCoordinateMapping(int32_t templateIndex = 0, int32_t value = 1);
  ~CCoordinateMapping() override = default;

  // A new mapping of the same template index and value, then CopyFrom.
  CCoordinateMapping* Clone() const override;
  int32_t GetType() const override { return type_id::kCoordinateMapping; }
  // Record: int32 version (ignored), int32 template index, int32 value, extent rectangle object, window
  // rectangle object, int32 stretch flag, scale point object, one further object (read and freed); then the
  // output is recomputed.
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;
  // Fits the output to the window's aspect ratio unless the stretch flag is set; the smaller side stays.
  virtual void FitAspect();

  // -- Conversions. A null input changes nothing; input and output may be the same point.
  void LogicalToDevice(const CGraphicPoint* in, CGraphicPoint& out) const;
  void DeviceToLogical(const CGraphicPoint* in, CGraphicPoint& out) const;
  // In place (the form CGraphicRect::MapCoordinates uses).
  void LogicalToDevice(CGraphicPoint& point) const { LogicalToDevice(&point, point); }
  void DeviceToLogical(CGraphicPoint& point) const { DeviceToLogical(&point, point); }
  // Between this mapping's logical units and its template's device units, both multiplied by the two
  // values (inverse to each other only when both values are 1). Without a template of this mapping's
  // index (index 0, or one not built) the point is copied unchanged, as if units were pixels.
  void TemplateToLogical(const CGraphicPoint* in, CGraphicPoint& out) const;
  void LogicalToTemplate(const CGraphicPoint* in, CGraphicPoint& out) const;

  // Recomputes the output rectangle with the scale point as the zoom (its y replaced by its x unless the
  // stretch flag is set) and clears the stale flag. Without a template of this mapping's index the window's
  // size is taken as pixels.
  void Recompute();
  // The same with another zoom (in percent) in place of the scale point (printing); the scale point keeps
  // its value.
  void RecomputeWithZoom(const CGraphicPoint& zoom);

  // Copies rectangles, scale point, stretch flag, template index, value and stale flag; nothing for null.
  void CopyFrom(const CCoordinateMapping* other);

  // -- Setters (each marks the mapping stale; a null rectangle changes nothing).
  void SetTemplate(int32_t templateIndex, int32_t value);
  void SetExtentRect(const CGraphicRect* rect);
  void SetWindowRect(const CGraphicRect* rect);
  // Stale only when the flag changes.
  void SetStretch(int32_t flag);
  // The zoom in percent for x and y (stale).
  void SetScalePoint(int32_t x, int32_t y);
  // The output becomes a copy of `rect`, fitted to the aspect; the scale point becomes the output's size in
  // percent of the window's size in template units (0 where that size is 0). The stale flag is kept.
  void SetOutputRect(const CGraphicRect* rect);
  // Moves the window so that its top-left corner goes to `point`, or to the extent edge that the point lies
  // beyond. The stale flag is kept.
  void MoveWindowTo(const CGraphicPoint& point);

  const CGraphicRect& GetExtentRect() const { return extent_; }
  const CGraphicRect& GetWindowRect() const { return window_; }
  const CGraphicRect& GetOutputRect() const { return output_; }
  const CGraphicPoint& GetScalePoint() const { return scale_; }
  int32_t GetTemplateIndex() const { return templateIndex_; }
  int32_t GetValue() const { return value_; }
  int32_t GetStretch() const { return stretch_; }
  int32_t IsStale() const { return stale_; }
  // Axis signs from the extent: +1 when its left < right (top < bottom), else -1.
  int32_t AxisSignX() const;
  int32_t AxisSignY() const;

 private:
  // Recompute when stale (the conversions are logically const).
  void EnsureCurrent() const;
  void RecomputeWith(int32_t zoomX, int32_t zoomY);

  CGraphicRect extent_;
  CGraphicRect window_;
  CGraphicRect output_;
  int32_t templateIndex_ = 0;
  int32_t value_ = 1;
  int32_t stretch_ = 1;
  CGraphicPoint scale_{100, 100};
  int32_t stale_ = 0;
};

// The rounding of the conversions: t / 10 with halves away from zero ((t + 5) / 10, (t - 5) / 10), saturated
// to int32.
int32_t RoundTenths(int64_t t);

}  // namespace hmi
