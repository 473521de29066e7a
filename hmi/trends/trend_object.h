// The trend objects of a panel file: the real-time trend (type 10239) and the historical trend (10246).
//
// On the panel a trend object is only a rectangle: it draws as its base, the newer rectangle. What it adds
// is the configuration of one trend, the settings block CTrendPens (ten pens, the value range and its label
// form, the time and value axes with their grids, labels, colours and titles, the sample period and the
// pixels between two samples), and the drawing of everything of a trend except its curves: the plot's
// layout inside the object's rectangle, its background, grids, labels and titles (trend_plot.cpp). The
// trend windows own a copy of the panel's object and call those drawing operations on their own device
// context; they draw the pens' curves into the plot rectangle that the layout hands back, mapping samples
// with TrendValueToPixel.
//
// Record after the type id: the newer rectangle's record, int32 trend version (not used), the settings
// block, int32 font present [non-zero: a font object]. The settings block: int32 block version V, the
// panel header (CPanelDefinition: the trend's name), background, plot and frame colour, sample period,
// pixels per sample, resume flag, time divisions, time-grid colour, time subdivisions, minor time-grid
// colour, time-label position, colour and form, value divisions, value-grid colour, value subdivisions,
// minor value-grid colour, value-label position and colour, double low, double high, integer digits,
// decimals; V < 301: four pen records and the end. Otherwise V > 301: one raw byte, the form of both
// titles (0 strings, 1 byte-counted UTF-16 strings; the binary forms only); time title, show time title,
// value title, show value title; ten pen records. A pen record: attribute word, markers, colour (red in the
// third byte: swapped into a COLORREF on reading), width, level line, expression text, V > 300: style.
//
// Failures end the panel read with one message, as every object-stream failure does (object_factory.h): a
// title form other than 0 and 1 (out of range, field "title form") and a font record that the factory
// cannot build (an unknown type) among them. An object keeps a font of its own whatever its record held.
//
// Everything runs on the GUI thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "hmi/expressions/expression.h"
#include "hmi/objects/shape_objects.h"
#include "hmi/panels/panel.h"
#include "platform/gdi/gdi_objects.h"

namespace platform {
class DeviceContext;
}

namespace hmi {

class CProjectFile;

inline constexpr int32_t kTrendPenCount = 10;

// A colour with the brush that fills in it (made from the colour when it is set by a read or a copy, or
// on first use).
class TrendColour {
 public:
  explicit TrendColour(uint32_t colour) : colour_(colour) {}
  uint32_t Get() const { return colour_; }
  void Set(uint32_t colour);
  const platform::BrushPtr& Brush();
  bool HasBrush() const { return brush_ != nullptr; }

 private:
  uint32_t colour_;
  platform::BrushPtr brush_;
};

// Pen colours are stored with red in the third byte; a COLORREF has it in the low byte.
constexpr uint32_t SwapRedBlue(uint32_t colour) {
  return (colour & 0xFF00FF00u) | ((colour & 0xFFu) << 16) | ((colour >> 16) & 0xFFu);
}

struct CTrendPen {
  int32_t attribute = 0;  // kept with the pen, not interpreted
  uint32_t colour = 0;    // COLORREF
  platform::PenPtr pen;   // from style, width and colour; none until read or copied
  CExpression expression; // stored only: the trend data store compiles its own copy
  int32_t markers = 0;
  int32_t levelLine = 0;
  int32_t width = 0;
  int32_t style = 0;

  // Every field, the expression's text by its own copy; a new GDI pen of (style, width, colour).
  void CopyFrom(const CTrendPen& other);
  // Reads one pen record of a block of `blockVersion`; its GDI pen becomes a solid pen of width and colour.
  bool Read(CProjectFile& stream, int32_t ownerType, int32_t blockVersion);
};

// The settings block, shared by both trend objects.
class CTrendPens {
 public:
  CTrendPens();
  CTrendPens(const CTrendPens&) = delete;
  CTrendPens& operator=(const CTrendPens&) = delete;

  // Reads the settings block; false when the stream failed (reported as a failure of `ownerType`).
  bool Read(CProjectFile& stream, int32_t ownerType);
  // Every field but the cursor colour; the saved time-label position becomes the copied position.
  void CopyFrom(const CTrendPens& other);

  uint32_t frameColour = 0xFFFFFF;  // with its pen (made with the colour by reads and copies)
  platform::PenPtr framePen;
  TrendColour background{0x808080};
  std::array<CTrendPen, kTrendPenCount> pens;
  TrendColour plot{0x000000};
  int32_t valueLabelPosition = 2;  // 0 none, 1 right of the plot, 2 left of it
  uint32_t valueLabelColour = 0;
  int32_t valueDivisions = 3;
  TrendColour valueGrid{0x808080};
  int32_t valueSubdivisions = 2;
  TrendColour minorValueGrid{0xC0C0C0};
  TrendColour cursor{0x0000FF};  // not stored, not copied
  int32_t resume = 0;
  int32_t pixelsPerSample = 5;
  int32_t samplePeriod = 1000;     // ms
  int32_t timeLabelFormat = 0;     // 0 hh:mm:ss, 1 mm:ss, 2 ss, 3 the panel's time form
  int32_t timeLabelPosition = 2;   // 0 none, 1 above the plot, 2 below it
  uint32_t timeLabelColour = 0;
  int32_t timeDivisions = 3;
  TrendColour timeGrid{0x808080};
  int32_t timeSubdivisions = 2;
  TrendColour minorTimeGrid{0xC0C0C0};
  CPanelDefinition window;  // its name is the trend's name
  std::u16string timeTitle;
  std::u16string valueTitle;
  int32_t showTimeTitle = 1;
  int32_t showValueTitle = 1;
  int32_t savedTimeLabelPosition = 2;
  double high = 100.0;
  double low = 0.0;
  int32_t decimals = 0;
  int32_t digits = 3;  // integer digits: the field width of the value labels
  int32_t blockVersion = 0;  // of the block read last (0: none)
};

// The pixel row, counted from the plot's bottom, at which `value` stands in a plot `height` pixels high
// for the range low..high: clamped to 0..height; 0 for a plot without height or an empty range.
int32_t TrendValueToPixel(double value, double low, double high, int32_t height);

// What both trend objects share: the settings block, the layout results and the drawing operations.
class CTrendObjectBase : public CRectangleObjectEx {
 public:
  ~CTrendObjectBase() override;

  CProjectFile& Read(CProjectFile& stream) override;

  // Drawing. Each selects the object's pen and brush (and puts the previous ones back); see trend_plot.cpp.
  // Sets the time-label height and the value-label width from sample texts, measured on `dc` in the
  // object's font (which stays selected, as for the drawing that follows).
  void MeasureLabels(platform::DeviceContext& dc);
  // Shrinks the object's rectangle to the plot rectangle and hands it out through the pointers not null.
  void LayoutPlot(platform::DeviceContext& dc, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
  // Plot background, time grid, time labels with the time title, value grid. With `recompute` the plot is
  // laid out from the object's rectangle and handed out; else the rectangle passed is the plot. `labels`:
  // one text per major time division from the left, an empty one drawing nothing. `xOffset` shifts the
  // time grid and labels left while the window scrolls between two samples.
  void DrawPlot(platform::DeviceContext& dc, int32_t xOffset, int32_t* left, int32_t* top, int32_t* right,
                int32_t* bottom, std::span<const std::u16string> labels, bool recompute);
  // The object's rectangle shape, then the value labels and the value title beside the plot given.
  void DrawFrame(platform::DeviceContext& dc, int32_t left, int32_t top, int32_t right, int32_t bottom);
  void DrawTimeGrid(platform::DeviceContext& dc, int32_t xOffset);
  void DrawValueGrid(platform::DeviceContext& dc);
  void DrawTimeLabels(platform::DeviceContext& dc, int32_t xOffset, std::span<const std::u16string> labels);
  void DrawValueLabels(platform::DeviceContext& dc);
  void DrawTimeTitle(platform::DeviceContext& dc, double left, double top, double right, double bottom);
  void DrawValueTitle(platform::DeviceContext& dc, double left, double top, double right, double bottom);

  // The sample texts that MeasureLabels measures.
  std::u16string TimeSampleText() const;
  std::u16string ValueSampleText() const;

  double GetHigh() const { return pens_.high; }
  double GetLow() const { return pens_.low; }
  int32_t GetDecimals() const { return pens_.decimals; }
  int32_t GetDigits() const { return pens_.digits; }
  CTrendPens& Settings() { return pens_; }
  const CTrendPens& Settings() const { return pens_; }
  int32_t GetTimeLabelHeight() const { return timeLabelHeight_; }
  int32_t GetValueLabelWidth() const { return valueLabelWidth_; }
  void SetLabelSizes(int32_t timeLabelHeight, int32_t valueLabelWidth) {
    timeLabelHeight_ = timeLabelHeight;
    valueLabelWidth_ = valueLabelWidth;
  }
  int32_t DrawsMinorTimeGrid() const { return drawMinorTimeGrid_; }
  int32_t DrawsMinorValueGrid() const { return drawMinorValueGrid_; }

 protected:
  // The fifth argument is passed to the base and is the keep-font flag: unless it is set the object gets a
  // newer font of its own.
  CTrendObjectBase(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t keepFont);
  // The drawable's state, a clone of the other's font, the settings block.
  void CopyTrendFrom(const CTrendObjectBase& other);
  // The historical trend leaves room for its playback bar.
  virtual int32_t ReservesPlaybackBar() const { return 0; }

 private:
  CTrendPens pens_;
  int32_t timeLabelHeight_ = 0;
  int32_t valueLabelWidth_ = 0;
  int32_t drawMinorTimeGrid_ = 1;
  int32_t drawMinorValueGrid_ = 1;
};

class CTrendObject : public CTrendObjectBase {
 public:
  CTrendObject(int32_t left = 0, int32_t top = 0, int32_t right = 0, int32_t bottom = 0, int32_t keepFont = 0)
      : CTrendObjectBase(left, top, right, bottom, keepFont) {}
  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kTrend; }
  void CopyFrom(const CTrendObject& other) { CopyTrendFrom(other); }
};

// Answers the base rectangle's type (10213) and is known by GetKind (10246).
class CHistoricalTrendObject : public CTrendObjectBase {
 public:
  CHistoricalTrendObject(int32_t left = 0, int32_t top = 0, int32_t right = 0, int32_t bottom = 0,
                         int32_t keepFont = 0)
      : CTrendObjectBase(left, top, right, bottom, keepFont) {}
  CGraphicItem* Clone() const override;
  int32_t GetKind() const override { return type_id::kHistoricalTrend; }
  void CopyFrom(const CHistoricalTrendObject& other) {
    CopyTrendFrom(other);  // the playback bar's flag stays this object's
  }
  void SetShowBar(int32_t flag) { showBar_ = flag; }
  int32_t GetShowBar() const { return showBar_; }

 protected:
  int32_t ReservesPlaybackBar() const override { return showBar_; }

 private:
  int32_t showBar_ = 1;
};

// The factory callbacks: a new object of 10239 (10246) built with zeros, null for any other type.
CGraphicItem* NewTrendObject(int32_t typeId);
CGraphicItem* NewHistoricalTrendObject(int32_t typeId);

}  // namespace hmi
