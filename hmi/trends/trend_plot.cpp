// The drawing of a trend except its curves: layout, plot background, grids, labels and titles.
//
// Every operation works on the object's rectangle; those that need the plot rectangle set it for their
// duration and put the object's own rectangle back. Arithmetic is in double where the layout's rules ask
// for it; Trunc converts toward zero. A plot without width or height, or without divisions, divides by
// nothing: such steps are 0 and nothing is drawn that would need them. Texts are drawn without a
// background of their own, so that the grid's ticks toward the labels stay visible.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "hmi/base/string_table.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/translated_text.h"
#include "hmi/trends/trend_object.h"
#include "platform/gdi/device_context.h"

namespace hmi {

namespace {

// Toward zero, held inside int32 (a NaN is 0).
int32_t Trunc(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

int32_t Clamp32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// How many of `count` lines (or label slots) are drawn across `extent` pixels: more than the extent has
// pixels cannot be told apart, and no screen has more than kMostLines, so a settings record's huge counts
// and rectangles cost a repaint no more than that many lines; the minor lines of all divisions together
// stay below kMostMinorLines.
constexpr int64_t kMostLines = 8192;
constexpr int64_t kMostMinorLines = 65536;
int32_t Lines(int64_t count, int32_t extent) {
  return Clamp32(std::min({count, int64_t(extent) + 1, kMostLines}));
}
int32_t MinorLines(int64_t count, int32_t extent, int32_t majors) {
  return Clamp32(std::min<int64_t>(Lines(count, extent), std::max<int64_t>(1, kMostMinorLines / std::max(1, majors))));
}

// a * b, held at the int64 limits (three int32 settings multiplied can pass them).
int64_t Times(int64_t a, int64_t b) {
  int64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return (a < 0) == (b < 0) ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// a / b, 0 when b is 0.
double Over(double a, double b) { return b == 0.0 ? 0.0 : a / b; }

// The first label time texts of the sample: ids 6670 (hh:mm:ss), 6671 (mm:ss), 6672 (ss).
constexpr uint32_t kTextTimeSample = 6670;

// Selects the object's pen and brush into a context and puts the previous ones back.
class SelectedAttributes {
 public:
  SelectedAttributes(platform::DeviceContext& dc, CGraphicObject& object) : dc_(dc) {
    if (object.GetPen() != nullptr && object.GetPen()->GetHandle()) {
      oldPen_ = dc.selectPen(object.GetPen()->GetHandle());
      penSelected_ = true;
    }
    if (object.GetBrush() != nullptr && object.GetBrush()->GetHandle()) {
      oldBrush_ = dc.selectBrush(object.GetBrush()->GetHandle());
      brushSelected_ = true;
    }
  }
  ~SelectedAttributes() {
    if (penSelected_ && oldPen_) dc_.selectPen(oldPen_);
    if (brushSelected_ && oldBrush_) dc_.selectBrush(oldBrush_);
  }
  SelectedAttributes(const SelectedAttributes&) = delete;
  SelectedAttributes& operator=(const SelectedAttributes&) = delete;

 private:
  platform::DeviceContext& dc_;
  platform::PenPtr oldPen_;
  platform::BrushPtr oldBrush_;
  bool penSelected_ = false;
  bool brushSelected_ = false;
};

// The object's rectangle, saved and put back.
class SavedRect {
 public:
  explicit SavedRect(CGraphicRect& rect)
      : rect_(rect), left_(rect.GetLeft()), top_(rect.GetTop()), right_(rect.GetRight()), bottom_(rect.GetBottom()) {}
  ~SavedRect() { rect_.SetRect(left_, top_, right_, bottom_); }
  SavedRect(const SavedRect&) = delete;
  SavedRect& operator=(const SavedRect&) = delete;

 private:
  CGraphicRect& rect_;
  int32_t left_, top_, right_, bottom_;
};

void SelectFont(platform::DeviceContext& dc, CGraphicObject& object) {
  if (object.GetFont() != nullptr && object.GetFont()->GetHandle()) dc.selectFont(object.GetFont()->GetHandle());
}

void Fill(platform::DeviceContext& dc, int64_t left, int64_t top, int64_t right, int64_t bottom,
          const platform::BrushPtr& brush) {
  if (brush) dc.fillRect(platform::Rect{Clamp32(left), Clamp32(top), Clamp32(right), Clamp32(bottom)}, *brush);
}

// The title as shown: its translation in the loaded language table, else the title itself.
std::u16string ShownTitle(const std::u16string& title) {
  std::u16string translation;
  if (!title.empty() && TranslateText(title, translation) != 0) return translation;
  return title;
}

std::u16string FormatValue(int32_t digits, int32_t decimals, double value) {
  char text[400];
  const int width = std::clamp(digits, 0, 64);
  const int precision = std::clamp(decimals, 0, 64);
  const int n = std::snprintf(text, sizeof text, "%*.*f", width, precision, value);
  std::u16string out;
  for (int i = 0; i < n && i < int(sizeof text) - 1; ++i) out += char16_t(static_cast<unsigned char>(text[i]));
  return out;
}

int32_t Width(const CGraphicRect& r) { return Clamp32(std::abs(int64_t(r.GetRight()) - r.GetLeft())); }
int32_t Height(const CGraphicRect& r) { return Clamp32(std::abs(int64_t(r.GetBottom()) - r.GetTop())); }

}  // namespace

int32_t CTrendObjectBase::ValueLabelColumn() const {
  return Clamp32(pens_.valueLabelPosition == 1 ? int64_t(GetRight()) + 2
                                               : int64_t(GetLeft()) - valueLabelWidth_ - 2);
}

std::u16string CTrendObjectBase::TimeSampleText() const {
  // The widest text of each form; the panel's own time form (3) is h:mm:ss, measured at its widest.
  static constexpr std::u16string_view kWidest[] = {u"00:00:00", u"00:00", u"00", u"00:00:00"};
  const int32_t format = pens_.timeLabelFormat;
  if (format < 0 || format > 3) return {};
  if (format < 3) {
    // The operator's texts may write the digits otherwise; without them the built-in text still measures.
    std::u16string text = CStringTable::Get(kTextTimeSample + uint32_t(format));
    if (!text.empty()) return text;
  }
  return std::u16string(kWidest[format]);
}

std::u16string CTrendObjectBase::ValueSampleText() const {
  std::u16string text(size_t(std::clamp(pens_.digits, 0, 64)), u'9');
  if (pens_.decimals > 0) text += u"." + std::u16string(size_t(std::min(pens_.decimals, 64)), u'9');
  char high[400];
  char low[400];
  const size_t highLength = size_t(std::max(0, std::snprintf(high, sizeof high, "%f", pens_.high)));
  const size_t lowLength = size_t(std::max(0, std::snprintf(low, sizeof low, "%f", pens_.low)));
  if ((highLength > lowLength && pens_.high < 0) || (lowLength > highLength && pens_.low < 0)) text += u'9';
  return text;
}

void CTrendObjectBase::MeasureLabels(platform::DeviceContext& dc) {
  SelectedAttributes selected(dc, *this);
  SelectFont(dc, *this);
  timeLabelHeight_ = dc.textExtent(TimeSampleText()).cy;
  valueLabelWidth_ = dc.textExtent(ValueSampleText()).cx;
}

void CTrendObjectBase::LayoutPlot(platform::DeviceContext& dc, int32_t* outLeft, int32_t* outTop,
                                  int32_t* outRight, int32_t* outBottom) {
  SelectedAttributes selected(dc, *this);
  const CTrendPens& s = pens_;
  // 1. The inset; the historical trend leaves 30 % of its height for the playback bar.
  double bottom = GetBottom();
  if (ReservesPlaybackBar() != 0) {
    const int32_t reserve = int32_t((int64_t(GetBottom()) - GetTop()) * 30 / 100);
    bottom = Trunc((bottom - reserve + 5) - 0.5);
  } else {
    bottom = Trunc((bottom - 10) - 0.5);
  }
  // In 64 bits: the rectangle and the label sizes come from the file and may lie anywhere.
  int64_t b = int64_t(bottom);
  int64_t t = Trunc((double(GetTop()) + 10) + 0.5);
  int64_t r = Trunc((double(GetRight()) - 10) - 0.5);
  int64_t l = Trunc((double(GetLeft()) + 10) + 0.5);
  // 2. The time-label row.
  if (s.timeDivisions > 1) {
    const int64_t row = (3 * int64_t(timeLabelHeight_)) / 4;
    if (s.timeLabelPosition == 1) t += row + 1;
    if (s.timeLabelPosition == 2) b -= row + (GetKind() == type_id::kHistoricalTrend ? 10 : 1);
  }
  // 3. The time title's row.
  if (s.showTimeTitle != 0) t += int64_t(timeLabelHeight_) + (s.timeLabelPosition == 1 ? 5 : 0);
  // 4. The value title's column.
  int32_t column = 0;
  if (s.showValueTitle != 0 && !s.valueTitle.empty()) {
    SelectFont(dc, *this);
    const std::u16string shown = ShownTitle(s.valueTitle);
    if (!shown.empty()) column = dc.textExtent(s.valueTitle).cx / int32_t(shown.size()) + 5;
  }
  // 5. The value labels' column.
  if (s.valueLabelPosition == 1) r -= int64_t(valueLabelWidth_) + column + 10;
  if (s.valueLabelPosition == 2) l += int64_t(valueLabelWidth_) + column + 10;
  // 6. The plot's width becomes a multiple of the time grid.
  int64_t f = Times(Times(s.timeDivisions, s.timeSubdivisions), s.pixelsPerSample);
  if (f > 0) {
    const int64_t width = std::abs(r - l);
    if (width / 2 < f) {
      f = Times(s.timeDivisions, s.pixelsPerSample);
      drawMinorTimeGrid_ = 0;
    }
    if (f > 0) {
      const int64_t rest = width - (width / f) * f;
      if (rest != 0) {
        l += rest / 2;
        r -= (rest + 1) / 2;
      }
    }
  }
  // 7. The plot's height becomes a multiple of the value grid.
  int64_t g = Times(Times(s.valueDivisions, s.valueSubdivisions), s.pixelsPerSample);
  if (g > 0) {
    const int64_t height = std::abs(b - t);
    if (height / 2 < g) {
      g = s.valueDivisions;
      drawMinorValueGrid_ = 0;
    }
    if (g > 0) {
      const int64_t rest = height - (height / g) * g;
      if (rest != 0) {
        t += rest / 2;
        b -= (rest + 1) / 2;
      }
    }
  }
  const int32_t left = Clamp32(l), top = Clamp32(t), right = Clamp32(r), bottomEdge = Clamp32(b);
  SetRect(left, top, right, bottomEdge);
  if (outLeft != nullptr) *outLeft = left;
  if (outTop != nullptr) *outTop = top;
  if (outRight != nullptr) *outRight = right;
  if (outBottom != nullptr) *outBottom = bottomEdge;
}

void CTrendObjectBase::DrawPlot(platform::DeviceContext& dc, int32_t xOffset, int32_t* left, int32_t* top,
                                int32_t* right, int32_t* bottom, std::span<const std::u16string> labels,
                                bool recompute) {
  SavedRect saved(*this);
  if (recompute) {
    LayoutPlot(dc, left, top, right, bottom);
  } else if (left != nullptr && top != nullptr && right != nullptr && bottom != nullptr) {
    SetRect(*left, *top, *right, *bottom);
  }
  SelectedAttributes selected(dc, *this);
  if (Height(*this) > 0 && Width(*this) > 0) {
    Fill(dc, GetLeft(), GetTop(), int64_t(GetRight()) + 1, int64_t(GetBottom()) + 1, pens_.plot.Brush());
    DrawTimeGrid(dc, xOffset);
    DrawTimeLabels(dc, xOffset, labels);
    DrawValueGrid(dc);
  }
}

void CTrendObjectBase::DrawFrame(platform::DeviceContext& dc, int32_t left, int32_t top, int32_t right,
                                 int32_t bottom) {
  SavedRect saved(*this);
  SelectedAttributes selected(dc, *this);
  CRectangleObjectEx::DrawShape(dc);
  SetRect(left, top, right, bottom);
  if (Height(*this) > 0 && Width(*this) > 0) {
    SelectFont(dc, *this);
    DrawValueLabels(dc);
  }
}

void CTrendObjectBase::DrawTimeGrid(platform::DeviceContext& dc, int32_t xOffset) {
  const CTrendPens& s = pens_;
  if (s.timeDivisions < 2) return;
  SelectedAttributes selected(dc, *this);
  const double step = double(Width(*this)) / s.timeDivisions;
  const int32_t count = Lines(int64_t(s.timeDivisions) + (xOffset != 0 ? 1 : 0), Width(*this));
  const int32_t subdivisions = MinorLines(s.timeSubdivisions, Width(*this), count);
  const int64_t majorTop = int64_t(GetTop()) - (s.timeLabelPosition == 1 ? 5 : 0);
  const int64_t majorBottom = int64_t(GetBottom()) + (s.timeLabelPosition == 2 ? 5 : 0);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t off = Trunc(i * step - xOffset);
    if (off >= 0 && i != 0) Fill(dc, int64_t(GetLeft()) + off, majorTop, int64_t(GetLeft()) + off + 1, majorBottom, pens_.timeGrid.Brush());
    if (s.timeSubdivisions > 1 && drawMinorTimeGrid_ != 0) {
      const double sub = step / s.timeSubdivisions;
      for (int32_t j = 1; j < subdivisions; ++j) {
        const int32_t minor = Trunc(i * step + j * sub - xOffset);
        if (minor > 0) Fill(dc, int64_t(GetLeft()) + minor, GetTop(), int64_t(GetLeft()) + minor + 1, GetBottom(), pens_.minorTimeGrid.Brush());
      }
    }
  }
}

void CTrendObjectBase::DrawValueGrid(platform::DeviceContext& dc) {
  const CTrendPens& s = pens_;
  if (s.valueDivisions < 2) return;
  SelectedAttributes selected(dc, *this);
  const double step = double(Height(*this)) / s.valueDivisions;
  const int32_t count = Lines(s.valueDivisions, Height(*this));
  const int32_t subdivisions = MinorLines(s.valueSubdivisions, Height(*this), count);
  for (int32_t i = 0; i < count; ++i) {
    if (i != 0) {
      const int64_t y = int64_t(Trunc(step)) * i + GetTop();
      Fill(dc, GetLeft(), y, int64_t(GetRight()) + 1, y + 1, pens_.valueGrid.Brush());
    }
    if (s.valueSubdivisions > 1 && drawMinorValueGrid_ != 0) {
      const double sub = step / s.valueSubdivisions;
      for (int32_t j = 1; j < subdivisions; ++j) {
        const int32_t y = Trunc(i * step + GetTop() + j * sub);
        Fill(dc, GetLeft(), y, int64_t(GetRight()) + 1, int64_t(y) + 1, pens_.minorValueGrid.Brush());
      }
    }
  }
}

void CTrendObjectBase::DrawTimeLabels(platform::DeviceContext& dc, int32_t xOffset,
                                      std::span<const std::u16string> labels) {
  const CTrendPens& s = pens_;
  if (s.timeDivisions < 2) return;
  SelectedAttributes selected(dc, *this);
  const double step = double(Width(*this)) / s.timeDivisions;
  const int32_t y = Clamp32(s.timeLabelPosition == 1 ? int64_t(GetTop()) - timeLabelHeight_ - 1 : int64_t(GetBottom()) + 1);
  const platform::ColorRef oldColour = dc.setTextColor(s.timeLabelColour);
  const platform::BkMode oldMode = dc.setBkMode(platform::BkMode::Transparent);  // the grid's ticks show
  SelectFont(dc, *this);
  const platform::Rect clip{GetLeft(), y, GetRight(), Clamp32(int64_t(y) + timeLabelHeight_)};
  const int32_t count = Lines(int64_t(s.timeDivisions) + (xOffset != 0 ? 1 : 0), int32_t(labels.size()));
  for (int32_t i = 0; i < count; ++i) {
    const int32_t off = Trunc(i * step - xOffset);
    if (s.timeLabelPosition != 0 && size_t(i) < labels.size() && !labels[size_t(i)].empty()) {
      dc.extTextOut(Clamp32(int64_t(GetLeft()) + off), y, platform::kTextOutClipped, &clip, labels[size_t(i)]);
    }
  }
  DrawTimeTitle(dc, GetLeft(), GetTop(), GetRight(), GetBottom());
  dc.setBkMode(oldMode);
  dc.setTextColor(oldColour);
}

void CTrendObjectBase::DrawValueLabels(platform::DeviceContext& dc) {
  const CTrendPens& s = pens_;
  if (s.valueLabelPosition == 0) return;
  SelectedAttributes selected(dc, *this);
  const int32_t x = ValueLabelColumn();
  const double step = Over(Height(*this), s.valueDivisions);
  const double delta = Over(s.high - s.low, s.valueDivisions);
  const int32_t n = std::clamp(s.valueDivisions, 0, 20);
  const platform::ColorRef oldColour = dc.setTextColor(s.valueLabelColour);
  const platform::BkMode oldMode = dc.setBkMode(platform::BkMode::Transparent);
  double v = s.high;
  for (int32_t i = 0; i < n; ++i) {
    dc.textOut(x, Clamp32(GetTop() + int64_t(i) * Trunc(step) - timeLabelHeight_ / 2), FormatValue(s.digits, s.decimals, v));
    v -= delta;
  }
  dc.textOut(x, Clamp32(GetTop() + int64_t(n) * Trunc(step) - timeLabelHeight_ / 2),
             FormatValue(s.digits, s.decimals, s.low));
  DrawValueTitle(dc, GetLeft(), GetTop(), GetRight(), GetBottom());
  dc.setBkMode(oldMode);
  dc.setTextColor(oldColour);
}

void CTrendObjectBase::DrawValueTitle(platform::DeviceContext& dc, double left, double top, double right,
                                      double bottom) {
  (void)left;
  (void)right;
  const CTrendPens& s = pens_;
  if (s.showValueTitle == 0 || s.valueLabelPosition == 0) return;
  const std::u16string shown = ShownTitle(s.valueTitle);
  const int32_t n = int32_t(shown.size());
  if (n < 1) return;
  const platform::Size extent = dc.textExtent(shown);
  const int32_t cw = extent.cx / n;
  const int64_t columnHeight = int64_t(extent.cy) * n;
  const int32_t labelX = ValueLabelColumn();
  const int32_t x = s.valueLabelPosition == 1 ? Trunc(labelX + valueLabelWidth_ + 5.0) : Clamp32(int64_t(labelX) - (cw + 5));
  const int32_t yc = Trunc((bottom + top) / 2.0);
  int32_t y0 = Trunc(yc - 0.5 * double(columnHeight));
  int32_t k = n;
  const float plotHeight = float(Height(*this));
  if (float(columnHeight) > plotHeight) {
    k = std::clamp(Trunc(Over(plotHeight, double(columnHeight)) * n), 0, n);
    y0 = Trunc(yc - 0.5 * (double(extent.cy) * k));
  }
  for (int32_t j = 0; j < k; ++j) {
    const int32_t y = Clamp32(int64_t(y0) + int64_t(j) * extent.cy);
    const platform::Rect clip{x, y, Clamp32(int64_t(x) + extent.cx), Trunc(bottom)};
    dc.extTextOut(x, y, platform::kTextOutClipped, &clip, std::u16string_view(shown).substr(size_t(j), 1));
  }
}

void CTrendObjectBase::DrawTimeTitle(platform::DeviceContext& dc, double left, double top, double right,
                                     double bottom) {
  const CTrendPens& s = pens_;
  if (s.showTimeTitle == 0) return;
  const std::u16string shown = ShownTitle(s.timeTitle);
  const int32_t n = int32_t(shown.size());
  if (n < 1) return;
  const platform::Size extent = dc.textExtent(shown);
  const int32_t y = s.timeLabelPosition == 1 ? Trunc(top - 2.0 * extent.cy - 5.0) : Trunc(top - extent.cy - 5.0);
  const int32_t xm = Trunc((right + left) / 2.0);
  int32_t start = Clamp32(int64_t(xm) - extent.cx / 2);
  int32_t k = n;
  if (int64_t(xm) + extent.cx / 2 > right && extent.cx > 0) {
    const float f = float(Over(double(Width(*this)), extent.cx)) * float(n) + 0.5f;
    k = std::clamp(Trunc(f), 0, n);
    start = Clamp32(int64_t(xm) - Trunc(Over(f, n) * extent.cx) / 2);
  }
  const platform::Rect clip{start, y, Trunc(right - 0.5), Trunc(bottom - 1.0)};
  dc.extTextOut(start, y, platform::kTextOutClipped, &clip, std::u16string_view(shown).substr(0, size_t(k)));
}

}  // namespace hmi
