// The data-bound chart base: series of element tags, the layout settings every chart shares, and the
// reading, copying, binding, measuring and scale-rounding operations the charts' layouts use.
//
// A chart (chart_objects.h) holds a list of series, each a CChartSeries: a tag reference (hmi/tags/tag_ref.h)
// with the brush that fills the series' bars and the pen that draws its lines, built from the reference's
// two colours and fill style. A further series record names the category labels; it is never bound.
//
// Record (after the newer rectangle's record): int32 version (not used), int32 barMode, int32 barLabelKind,
// int32 valueLabelKind, int32 gap, int32 seriesCount, seriesCount series records (string reference, string
// label, uint32 colour, uint32 second colour, int32 fill style), one label record of the same form, one font
// object (type id and record). The series count must fit into the rest of the stream; a negative count
// reads no series and keeps none.
//
// Values are the element tags' values truncated to integers (CTagRef::GetElementValue); their quality is not
// looked at. Labels: their texts are measured for the layouts' margins but drawn by nobody (DrawLabel draws
// nothing), so a chart shows no text.
//
// Drawing. Every drawing step goes through the virtual primitives DrawLine, DrawBar and DrawSector (a test
// can record them); the layouts never pass an infinite or undefined value to them: when the scale's bounds
// are equal (every value 0) a chart draws its axes and no element.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/objects/shape_objects.h"
#include "hmi/tags/tag_ref.h"

namespace platform {
class DeviceContext;
}

namespace hmi {

class CGraphicBrush;
class CGraphicPen;
class CGraphicFont;
class CTagDatabase;

// Label kinds (the low 16 bits of barLabelKind and valueLabelKind).
inline constexpr int32_t kChartLabelNone = 0;
inline constexpr int32_t kChartLabelValue = 1;    // "%g" of the element's value
inline constexpr int32_t kChartLabelPercent = 2;  // the element's share of its element total, "%d"
inline constexpr int32_t kChartLabelCaption = 3;  // the series' label
// The gaps of the layouts (category label, tick length, axis label, value label), in pixels.
inline constexpr int32_t kChartGap = 5;
// The most series a chart record may hold.
inline constexpr int32_t kMaxChartSeries = 4096;

// One series: a tag reference with its brush and pen.
class CChartSeries : public CTagRef {
 public:
  CChartSeries();
  ~CChartSeries();
  CChartSeries(const CChartSeries&) = delete;
  CChartSeries& operator=(const CChartSeries&) = delete;

  // Reads the record and builds the brush (colour 1 fill, colour 2 background, the fill style) and the pen
  // (colour 1 line, colour 2 background).
  CProjectFile& Read(CProjectFile& stream);
  // A deep copy: the tag reference (CTagRef::Assign) and clones of the brush and the pen.
  void CopyFrom(const CChartSeries& other);
  // Replaces brush and pen by new ones made from the reference's colours and style.
  void BuildAttributes();
  // The series' label (the caption text).
  const std::u16string& GetResolvedText() const { return GetLabel(); }

  CGraphicBrush* GetBrush() const { return brush_.get(); }
  CGraphicPen* GetPen() const { return pen_.get(); }

 private:
  std::unique_ptr<CGraphicBrush> brush_;
  std::unique_ptr<CGraphicPen> pen_;
};

class CDataBoundObject : public CRectangleObjectEx {
 public:
  CDataBoundObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven);
  ~CDataBoundObject() override;

  // Pure in the base: each chart builds its own class, then CopyDataFrom.
  CGraphicItem* Clone() const override = 0;
  int32_t GetType() const override = 0;
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;

  // Draw, Render and RenderShape all come down to DrawShape on the device context.
  void Draw(platform::DeviceContext& dc) override;
  void Render(CAttributeSet* set, void* arg) override;
  void RenderShape(CAttributeSet* set, void* arg) override;
  void DrawShape(platform::DeviceContext& dc) override = 0;
  // Replaces the font (a clone of it; null or the shared default: the shared default) and measures the
  // label line height.
  void SetFont(const CGraphicFont* font) override;

  // The other chart's rectangle, attributes, settings, series (deep copies) and label record, its font and
  // its line height.
  void CopyDataFrom(const CDataBoundObject& other);
  // Binds every series to its element tags in `database` with the owner identity (kind, id). The label
  // record is not bound.
  void BindTags(const CTagDatabase* database, int32_t dependantKind, int32_t dependantId);

  // ---- Helpers of the layouts
  std::u16string GetLabelText(int32_t kind, int32_t seriesIndex, int32_t elementIndex) const;
  // The width of the text in the font the device context has selected.
  int32_t MeasureText(platform::DeviceContext& dc, std::u16string_view text) const;
  int32_t MeasureNumber(platform::DeviceContext& dc, double value) const;
  int32_t GetTextHeight() const { return textHeight_; }
  int32_t GetCategoryLabelHeight() const;
  int32_t GetValueLabelHeight(int32_t kind) const;
  int32_t GetMaxValueLabelWidth(platform::DeviceContext& dc, int32_t kind) const;
  int32_t GetMaxCategoryLabelWidth(platform::DeviceContext& dc) const;
  // The element count every series shares; 0 without series or when two series differ.
  int32_t GetCommonElementCount() const;
  double GetScaleMaximum() const;
  double GetScaleMinimum() const;
  static double RoundScaleUp(double value);
  static double RoundScaleDown(double value);

  // ---- Settings and series
  int32_t GetBarMode() const { return barMode_; }
  int32_t GetBarLabelKind() const { return barLabelKind_; }
  int32_t GetValueLabelKind() const { return valueLabelKind_; }
  int32_t GetGap() const { return gap_; }
  int32_t GetSeriesCount() const { return static_cast<int32_t>(series_.size()); }
  void SetSettings(int32_t barMode, int32_t barLabelKind, int32_t valueLabelKind, int32_t gap);
  CChartSeries* GetSeries(int32_t index) const;
  // Appends a series naming `reference` with the two colours and fill style (for charts built in code).
  CChartSeries& AddSeries(std::u16string_view reference, std::u16string_view label, uint32_t color1,
                          uint32_t color2, int32_t brushStyle);
  CChartSeries& GetLabelRef() const { return *labelRef_; }

  // ---- Drawing primitives (a test may record them)
  // A two-point polyline with the selected pen.
  virtual void DrawLine(platform::DeviceContext& dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // A rectangle with the selected pen and brush.
  virtual void DrawBar(platform::DeviceContext& dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // A pie sector of the box between the rays through the two points, counter-clockwise on the screen.
  virtual void DrawSector(platform::DeviceContext& dc, int32_t left, int32_t top, int32_t right, int32_t bottom,
                          int32_t xStart, int32_t yStart, int32_t xEnd, int32_t yEnd);
  // Draws nothing: charts show no text.
  virtual void DrawLabel(platform::DeviceContext& dc, std::u16string_view text, int32_t x, int32_t y);

  // The element drawings of the array charts (chart_objects.h); nothing here.
  virtual void DrawElement(platform::DeviceContext& dc, int32_t series, int32_t element, int32_t zeroY, int32_t x,
                           int32_t slotWidth, double scale);
  virtual void DrawStackedElement(platform::DeviceContext& dc, int32_t series, int32_t element, int32_t zeroY,
                                  int32_t x, int32_t slotWidth, double scale);
  virtual void DrawElementAgain(platform::DeviceContext& dc, int32_t series, int32_t element, int32_t zeroY,
                                int32_t x, int32_t slotWidth, double scale);

 protected:
  // A bar filled with series `series`'s brush (selected around the drawing), cut to the object's
  // rectangle; nothing when nothing of it lies inside.
  void DrawSeriesBar(platform::DeviceContext& dc, int32_t series, int64_t x1, int64_t y1, int64_t x2, int64_t y2);
  int32_t ElementValue(int32_t series, int32_t element) const;
  // Where a stacked bar starts from the zero line: the sum of trunc(value * scale) of element `element` of
  // the series before `series` whose value is not negative.
  int64_t StackedOffset(int32_t series, int32_t element, double scale) const;
  // The element total of `element`: the sum of that element over all series.
  double ElementTotal(int32_t element) const;

 private:
  void MeasureTextHeight();
  void FreeSeries();

  int32_t barMode_ = 0;
  int32_t barLabelKind_ = 0;
  int32_t valueLabelKind_ = 0;
  int32_t gap_ = 0;
  int32_t textHeight_ = 0;
  std::unique_ptr<CChartSeries> labelRef_;
  std::vector<std::unique_ptr<CChartSeries>> series_;
};

// A value of the layouts as a drawing coordinate: held to the int32 range.
int32_t ChartPixel(int64_t value);
// trunc(value) as a drawing coordinate: held to the int32 range; NaN gives 0.
int64_t ChartTrunc(double value);

}  // namespace hmi
