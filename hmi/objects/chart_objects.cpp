/*
 * Draws four displays of tag-array values by computing a pixel layout and passing bars, lines and
 * sectors to primitives inherited from the data-bound base. The bar and array charts run in the
 * same order: measure the labels, place the axes, derive a scale in pixels per unit and a zero
 * line, draw the elements series by series, then draw the axes over them. The line chart reuses
 * the array layout and replaces just the drawing of one element. The pie has no axes; it stores
 * its angles in the series' scratch values before drawing. Layout sums are 64-bit and go through
 * ChartPixel before they reach a primitive.
 */
#include "hmi/objects/chart_objects.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "hmi/objects/graphic_pen.h"
#include "platform/gdi/device_context.h"

namespace hmi {

namespace chart_objects_impl {

// The object's pen selected with its own raster operation and background mode, when it has one.
struct ObjectPen {
  // Without a pen the optional stays empty and the primitives use whatever pen the context already
  // holds. The selection lives as long as this object, so it must be a named local that outlasts
  // the drawing calls.
  ObjectPen(platform::DeviceContext& dc, CGraphicPen* pen) {
    if (pen != nullptr) selection.emplace(dc, *pen, PenRasterOp(*pen), PenBackgroundMode(*pen));
  }
  std::optional<CPenSelection> selection;
};

}  // namespace chart_objects_impl
using namespace chart_objects_impl;

// ---- CBarGraphObject ------------------------------------------------------------------------------------

CBarGraphObject::CBarGraphObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven)
    : CDataBoundObject(left, top, right, bottom, attributesGiven) {}

// The caller owns the result. CopyDataFrom fills in the data, so the constructor arguments are
// just placeholders.
CGraphicItem* CBarGraphObject::Clone() const {
  auto* copy = new CBarGraphObject(0, 0, 0, 0, 1);
  copy->CopyDataFrom(*this);
  return copy;
}

void CBarGraphObject::DrawShape(platform::DeviceContext& dc) {
  if (IsHidden() != 0) return;
  // Below 1 there are no slots, and the division by n further down relies on this exit.
  const int64_t n = GetCommonElementCount();
  if (n < 1) return;
  const int64_t left = GetLeft(), top = GetTop(), W = GetWidth(), H = GetHeight();
  const int64_t catW = GetMaxCategoryLabelWidth(dc);
  const int64_t th = GetTextHeight();
  const double minV = GetScaleMinimum();
  const int64_t wMin = MeasureNumber(dc, minV);
  const double maxV = GetScaleMaximum();
  const int64_t wMax = MeasureNumber(dc, maxV);
  const int64_t A = GetMaxValueLabelWidth(dc, GetValueLabelKind());
  const int64_t gap = GetGap();

  // The left margin must hold both the category labels with their gap and the left half of the
  // minimum's number. With kChartGap 5, wMin 14 and catW 30 the axis lies max(7, 35) = 35 pixels
  // in.
  const int64_t axisX = left + std::max(wMin / 2, catW + kChartGap);
  // This is the x of the scale minimum, not of zero. When negative bars exist it moves right by a
  // value label's width and a gap, so that a label fits between the longest negative bar and the
  // axis.
  const int64_t zeroBase = axisX + (minV < 0 ? A + kChartGap : 0);
  const int64_t axisEnd = left + W - wMax / 2;
  // Keeps a value label's width free to the right of a bar that reaches the scale maximum.
  const int64_t maxX = axisEnd - A;
  const int64_t axisY = top + H - th - kChartGap - kChartGap;
  // Each slot gives up one gap. With 62 pixels, n = 2 and gap 4 a slot is (62 - 8) / 2 = 27 high;
  // any remainder of the division stays unused at the top.
  const int64_t slot = (axisY - top - n * gap) / n;
  // Equal bounds (every value 0) leave no scale: the axes are drawn, no bar.
  const bool scaled = maxV != minV;
  const double scale = scaled ? static_cast<double>(maxX - zeroBase) / (maxV - minV) : 0.0;
  // With bounds -20 and 30 over 250 pixels the scale is 5, so zero lies 100 pixels right of
  // zeroBase. With a minimum of 0 the two coincide.
  const int64_t zeroX = zeroBase + ChartTrunc(-minV * scale);

  ObjectPen pen(dc, GetPen());
  if (scaled) {
    for (int32_t i = 0; i < GetSeriesCount(); ++i) {
      // Element 0 gets the lowest slot, half a gap above the axis; y is a slot's top edge, so
      // later elements subtract.
      int64_t y = axisY - gap / 2 - slot;
      for (int32_t j = 0; j < n; ++j) {
        if (GetBarMode() == 0) {
          DrawGroupedBar(dc, i, j, y, slot, zeroX, scale);
        } else {
          DrawStackedBar(dc, i, j, y, slot, zeroX, scale);
        }
        y = y - slot - gap;
      }
    }
  }
  // Drawn after the bars so that the axes stay visible over the bar edges.
  DrawLine(dc, ChartPixel(zeroX), ChartPixel(axisY), ChartPixel(zeroX), ChartPixel(top));
  DrawLine(dc, ChartPixel(axisX), ChartPixel(axisY), ChartPixel(axisX), ChartPixel(top));
  DrawLine(dc, ChartPixel(axisX), ChartPixel(axisY), ChartPixel(axisEnd), ChartPixel(axisY));
  for (const int64_t x : {zeroBase, zeroX, maxX})
    DrawLine(dc, ChartPixel(x), ChartPixel(axisY), ChartPixel(x), ChartPixel(axisY + kChartGap));
}

void CBarGraphObject::DrawGroupedBar(platform::DeviceContext& dc, int32_t series, int32_t element, int64_t y,
                                     int64_t slot, int64_t zeroX, double scale) {
  const int32_t v = ElementValue(series, element);
  const int64_t len = ChartTrunc(std::fabs(v * scale));
  const int64_t h = slot / GetSeriesCount();
  // x is the left edge for both signs: at scale 5 the value -5 gives a bar from zeroX - 25 to
  // zeroX.
  const int64_t x = v >= 0 ? zeroX : zeroX - len;
  const int64_t y1 = y + series * h;
  DrawSeriesBar(dc, series, x, y1, x + len, y1 + h);
}

void CBarGraphObject::DrawStackedBar(platform::DeviceContext& dc, int32_t series, int32_t element, int64_t y,
                                     int64_t slot, int64_t zeroX, double scale) {
  const int32_t v = ElementValue(series, element);
  if (v < 0) return;
  const int64_t len = ChartTrunc(std::fabs(v * scale));
  // The bar starts where the earlier series' bars of this element end, so the series order fixes
  // the stacking order.
  const int64_t x = zeroX + StackedOffset(series, element, scale);
  DrawSeriesBar(dc, series, x, y, x + len, y + slot);
}

// ---- CPieChartObject ------------------------------------------------------------------------------------

CPieChartObject::CPieChartObject(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t attributesGiven)
    : CDataBoundObject(left, top, right, bottom, attributesGiven) {}

CGraphicItem* CPieChartObject::Clone() const {
  auto* copy = new CPieChartObject(0, 0, 0, 0, 1);
  copy->CopyDataFrom(*this);
  return copy;
}

// Uses just element 0 of each series, so unlike the other charts it doesn't ask for a common
// element count.
void CPieChartObject::DrawShape(platform::DeviceContext& dc) {
  if (IsHidden() != 0) return;
  const double pi = std::acos(-1.0);
  double total = 0.0;
  // The sum is a double so that the shares below are not integer divisions: values 1, 1 and 2 give
  // the sweeps pi/2, pi/2 and pi.
  for (int32_t i = 0; i < GetSeriesCount(); ++i) total += ElementValue(i, 0);
  const int64_t A = GetMaxValueLabelWidth(dc, GetValueLabelKind());
  const int64_t B = GetValueLabelHeight(GetValueLabelKind());
  // A total of 0 gives no angles: every slice is empty.
  for (int32_t i = 0; i < GetSeriesCount(); ++i)
    GetSeries(i)->SetScratch(total != 0 ? ElementValue(i, 0) / total * 2 * pi : 0.0);

  const int64_t W = GetWidth(), H = GetHeight();
  const int64_t m = B + kChartGap;
  // The diameter is the smaller of the two sides left after the label margins. For W 100, H 120,
  // no labels and kChartGap 5 it is min(100, 110) = 100, and the circle moves down by 10 to be
  // centred.
  const int64_t d = W - 2 * A < H - 2 * m ? W - 2 * A : H - 2 * m;
  const int64_t left = GetLeft() + (W > d ? (W - d) / 2 : 0);
  const int64_t top = GetTop() + (H > d ? (H - d) / 2 : 0);
  const double cx = static_cast<double>(left) + static_cast<double>(d / 2);
  const double cy = static_cast<double>(top) + static_cast<double>(d / 2);
  // The rays are given by points far out on them, so that thin slices keep distinct points.
  const double reach = static_cast<double>(std::max<int64_t>(d / 2, 1)) * 64.0;

  ObjectPen pen(dc, GetPen());
  // Comes after the scratch values are set, so they are current even when no slice is drawn.
  // Margins larger than the object make d zero or negative.
  if (total == 0 || d <= 0) return;
  double start = pi / 2;
  for (int32_t i = GetSeriesCount() - 1; i >= 0; --i) {
    const CChartSeries* s = GetSeries(i);
    const double sweep = s->GetScratch();
    const double end = start + sweep;
    // Ray points are rounded: cos and sin of the quarter angles are not exactly 0.
    const int64_t xs = ChartTrunc(std::round(cx + reach * std::cos(start)));
    // Screen y grows downward, so the sine is subtracted; this makes pi/2 the top and increasing
    // angles counter-clockwise.
    const int64_t ys = ChartTrunc(std::round(cy - reach * std::sin(start)));
    const int64_t xe = ChartTrunc(std::round(cx + reach * std::cos(end)));
    const int64_t ye = ChartTrunc(std::round(cy - reach * std::sin(end)));
    // Advanced before the skips below, so a slice left out still takes up its angle and the others
    // keep their places. A lone series sweeps 2 pi with equal rays; the comparison with pi lets it
    // through as a full circle.
    start = end;
    // An empty slice, or one too thin for its rays to differ, is left out (equal rays draw a whole circle).
    if (sweep == 0 || (xs == xe && ys == ye && std::fabs(sweep) < pi)) continue;
    if (s->GetBrush() == nullptr) continue;
    CBrushSelection brush(dc, *s->GetBrush(), kBkOpaque);
    DrawSector(dc, ChartPixel(left), ChartPixel(top), ChartPixel(left + d), ChartPixel(top + d), ChartPixel(xs),
               ChartPixel(ys), ChartPixel(xe), ChartPixel(ye));
  }
}

// ---- CArrayChartObject ----------------------------------------------------------------------------------

CArrayChartObject::CArrayChartObject(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                     int32_t attributesGiven)
    : CDataBoundObject(left, top, right, bottom, attributesGiven) {}

CGraphicItem* CArrayChartObject::Clone() const {
  auto* copy = new CArrayChartObject(0, 0, 0, 0, 1);
  copy->CopyDataFrom(*this);
  return copy;
}

// The bar graph's layout turned upright. Since y grows downward, maxY is normally above zeroBase
// and the scale is negative.
void CArrayChartObject::DrawShape(platform::DeviceContext& dc) {
  if (IsHidden() != 0) return;
  const int64_t n = GetCommonElementCount();
  if (n < 1) return;
  const int64_t left = GetLeft(), top = GetTop(), W = GetWidth(), H = GetHeight();
  const int64_t catH = GetCategoryLabelHeight();
  const int64_t th = GetTextHeight();
  const double minV = GetScaleMinimum();
  const double maxV = GetScaleMaximum();
  const int64_t wMax = MeasureNumber(dc, maxV);
  const int64_t lh = GetValueLabelHeight(GetValueLabelKind());
  const int64_t gap = GetGap();

  const int64_t axisY = top + H - std::max(th / 2, catH + kChartGap);
  // The y of the scale minimum, raised by a label's height and a gap when bars can hang below
  // zero.
  const int64_t zeroBase = axisY - (minV < 0 ? lh + kChartGap : 0);
  const int64_t axisTop = top + th / 2;
  const int64_t maxY = axisTop + lh;
  // Leaves room for the widest number, a gap and a tick of kChartGap pixels.
  const int64_t axisX = left + wMax + kChartGap + kChartGap;
  const int64_t right = left + W;
  const int64_t slotWidth = (right - axisX - n * gap) / n;
  const bool scaled = maxV != minV;
  const double scale = scaled ? static_cast<double>(maxY - zeroBase) / (maxV - minV) : 0.0;
  // With zeroBase 120, maxY 20 and bounds -20 and 30 the scale is -2, and zero lies at 120 - 40 =
  // 80.
  const int64_t zeroY = zeroBase + ChartTrunc(-minV * scale);

  ObjectPen pen(dc, GetPen());
  if (scaled) {
    for (int32_t i = 0; i < GetSeriesCount(); ++i) {
      int64_t x = axisX + gap / 2;
      for (int32_t j = 0; j < n; ++j) {
        if (GetBarMode() != 0) {
          DrawStackedElement(dc, i, j, ChartPixel(zeroY), ChartPixel(x), ChartPixel(slotWidth), scale);
        } else {
          // The virtual call through which the line chart draws segments; in the stacked modes it
          // inherits the bars.
          DrawElement(dc, i, j, ChartPixel(zeroY), ChartPixel(x), ChartPixel(slotWidth), scale);
        }
        x = x + slotWidth + gap;
      }
    }
  }
  DrawLine(dc, ChartPixel(axisX), ChartPixel(zeroY), ChartPixel(right), ChartPixel(zeroY));
  DrawLine(dc, ChartPixel(axisX), ChartPixel(axisY), ChartPixel(right), ChartPixel(axisY));
  DrawLine(dc, ChartPixel(axisX), ChartPixel(axisY), ChartPixel(axisX), ChartPixel(axisTop));
  for (const int64_t y : {zeroBase, zeroY, maxY})
    DrawLine(dc, ChartPixel(axisX), ChartPixel(y), ChartPixel(axisX - kChartGap), ChartPixel(y));
}

void CArrayChartObject::DrawElement(platform::DeviceContext& dc, int32_t series, int32_t element, int32_t zeroY,
                                    int32_t x, int32_t slotWidth, double scale) {
  const int32_t v = ElementValue(series, element);
  const int64_t len = ChartTrunc(std::fabs(v * scale));
  // A 10-pixel slot with 4 series gives bars 2 wide and leaves 2 columns empty at its right. The
  // lower limit of 1 keeps the division defined when there is no series.
  const int64_t w = static_cast<int64_t>(slotWidth) / std::max(GetSeriesCount(), 1);
  // y1 is the upper edge: a positive bar ends at the zero line, a negative one starts there.
  const int64_t y1 = v >= 0 ? zeroY - len : zeroY;
  const int64_t x1 = x + series * w;
  DrawSeriesBar(dc, series, x1, y1, x1 + w, y1 + len);
}

void CArrayChartObject::DrawStackedElement(platform::DeviceContext& dc, int32_t series, int32_t element,
                                           int32_t zeroY, int32_t x, int32_t slotWidth, double scale) {
  const int32_t v = ElementValue(series, element);
  if (v < 0) return;
  const int64_t len = ChartTrunc(std::fabs(v * scale));
  // The scale is negative: the earlier bars move this one up.
  const int64_t y1 = zeroY - len + StackedOffset(series, element, scale);
  DrawSeriesBar(dc, series, x, y1, static_cast<int64_t>(x) + slotWidth, y1 + len);
}

// ---- CArrayLineChartObject ------------------------------------------------------------------------------

CArrayLineChartObject::CArrayLineChartObject(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                             int32_t attributesGiven)
    : CArrayChartObject(left, top, right, bottom, attributesGiven) {}

// Needed although the base has a Clone: that one would create a bar chart.
CGraphicItem* CArrayLineChartObject::Clone() const {
  auto* copy = new CArrayLineChartObject(0, 0, 0, 0, 1);
  copy->CopyDataFrom(*this);
  return copy;
}

void CArrayLineChartObject::DrawElement(platform::DeviceContext& dc, int32_t series, int32_t element, int32_t zeroY,
                                        int32_t x, int32_t slotWidth, double scale) {
  // A segment ends at its own element, so the first element has none and a series of one element
  // draws nothing.
  if (element == 0) return;
  const CChartSeries* s = GetSeries(series);
  if (s == nullptr || s->GetPen() == nullptr) return;
  const int64_t half = slotWidth / 2;
  const int64_t x2 = static_cast<int64_t>(x) + half;
  // The scale is negative, so adding the product moves positive values up: value 10 at scale -8
  // lies 80 pixels above zero.
  const int64_t y2 = zeroY + ChartTrunc(ElementValue(series, element) * scale);
  // Steps back from this slot to the centre of the previous one, which relies on DrawShape spacing
  // slots by the same gap. With x 163, gap 3 and width 60 the previous slot starts at 100 and its
  // centre is 163 - 3 - 30 = 130.
  const int64_t x1 = static_cast<int64_t>(x) - GetGap() - half;
  const int64_t y1 = zeroY + ChartTrunc(ElementValue(series, element - 1) * scale);
  CGraphicPen* own = GetPen();
  // The series' pen is drawn with the raster operation and background mode of the object's pen, if
  // there is one. This selection ends on return, so the axes are drawn with the object's pen
  // again.
  const int32_t rop = own != nullptr ? PenRasterOp(*own) : PenRasterOp(*s->GetPen());
  const int32_t bkMode = own != nullptr ? PenBackgroundMode(*own) : kBkTransparent;
  CPenSelection pen(dc, *s->GetPen(), rop, bkMode);
  DrawLine(dc, ChartPixel(x1), ChartPixel(y1), ChartPixel(x2), ChartPixel(y2));
}

void CArrayLineChartObject::DrawElementAgain(platform::DeviceContext& dc, int32_t series, int32_t element,
                                             int32_t zeroY, int32_t x, int32_t slotWidth, double scale) {
  // A virtual call, so a subclass that overrides DrawElement changes this method too.
  DrawElement(dc, series, element, zeroY, x, slotWidth, scale);
}

}  // namespace hmi
