// The chart displays over tag arrays: the horizontal bar graph and the pie (CBarGraphObject 10244,
// CPieChartObject 10242), the vertical array bar chart and the array line chart (CArrayChartObject 10243,
// CArrayLineChartObject 10245). All four read, copy and bind as the data-bound base does
// (data_bound_object.h); they differ in their DrawShape.
//
// Bar graph: every element index is a category slot, stacked from the bottom of the object upward; bars grow
// right (positive values) or left (negative) from the zero line; the value axis runs along the bottom with
// ticks at the scale minimum, zero and the scale maximum. barMode 0 sets the series of one slot side by side
// (each slot / seriesCount pixels high), any other mode end to end (negative values draw no bar there).
//
// Pie: one slice per series, sized by its first element's share of the sum of first elements, laid out from
// the last series to the first counter-clockwise from the top of the circle, in the largest square that
// leaves the value-label margins free, centred in the object. Each slice is a pie sector in the series'
// brush and the object's pen. A total of 0 draws no slice; a slice too thin to show is left out.
//
// Array bar chart: every element index is a slot from left to right; bars rise from the zero line (or hang
// below it); the value axis on the left has ticks at the scale minimum, zero and the scale maximum. barMode 0
// sets the series side by side (slotWidth / seriesCount pixels wide), any other mode on top of each other.
// Array line chart: with barMode 0 each series is a polyline through its elements' values, one segment per
// pair of neighbouring elements in the series' pen; any other mode draws the stacked bars.
//
// Layout arithmetic is in pixels with divisions that truncate toward zero; the scale is a double turned into
// pixels by truncation. Nothing is drawn when the object is hidden, when there is no series or when the
// series' element counts differ; equal scale bounds (every value 0) draw the axes alone.
#pragma once

#include <cstdint>

#include "hmi/objects/data_bound_object.h"

namespace hmi {

class CBarGraphObject : public CDataBoundObject {
 public:
  CBarGraphObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven);
  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kBarGraph; }
  void DrawShape(platform::DeviceContext& dc) override;

 private:
  void DrawGroupedBar(platform::DeviceContext& dc, int32_t series, int32_t element, int64_t y, int64_t slot,
                      int64_t zeroX, double scale);
  void DrawStackedBar(platform::DeviceContext& dc, int32_t series, int32_t element, int64_t y, int64_t slot,
                      int64_t zeroX, double scale);
};

class CPieChartObject : public CDataBoundObject {
 public:
  CPieChartObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven);
  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kPieChart; }
  // Stores each series' sweep angle (radians) in its scratch value, then draws the slices.
  void DrawShape(platform::DeviceContext& dc) override;
};

class CArrayChartObject : public CDataBoundObject {
 public:
  CArrayChartObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven);
  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kArrayChart; }
  void DrawShape(platform::DeviceContext& dc) override;
  // The grouped bar of series `series`, element `element` in the slot starting at x.
  void DrawElement(platform::DeviceContext& dc, int32_t series, int32_t element, int32_t zeroY, int32_t x,
                   int32_t slotWidth, double scale) override;
  // The stacked bar.
  void DrawStackedElement(platform::DeviceContext& dc, int32_t series, int32_t element, int32_t zeroY, int32_t x,
                          int32_t slotWidth, double scale) override;
};

class CArrayLineChartObject : public CArrayChartObject {
 public:
  CArrayLineChartObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven);
  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kArrayLineChart; }
  // The segment from the previous element's point to this element's point, in the series' pen.
  void DrawElement(platform::DeviceContext& dc, int32_t series, int32_t element, int32_t zeroY, int32_t x,
                   int32_t slotWidth, double scale) override;
  // DrawElement with the same arguments.
  void DrawElementAgain(platform::DeviceContext& dc, int32_t series, int32_t element, int32_t zeroY, int32_t x,
                        int32_t slotWidth, double scale) override;
};

}  // namespace hmi
