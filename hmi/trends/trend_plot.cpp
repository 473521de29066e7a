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
  // A NaN is the one value unequal to itself, so this catches it before the cast below, which is
  // undefined for it.
  if (!(v == v)) return 0;
  // Both limits are tested before the cast, because converting a double outside int32 is undefined
  // behaviour in C++.
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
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
  // Only what the constructor replaced goes back, so an object without a pen or brush leaves the
  // context untouched. Nested instances unwind in reverse order.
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
  // Runs on every way out of the scope, so a drawing method may overwrite the rectangle with the
  // plot's and return early.
  ~SavedRect() { rect_.SetRect(left_, top_, right_, bottom_); }
  SavedRect(const SavedRect&) = delete;
  SavedRect& operator=(const SavedRect&) = delete;

 private:
  CGraphicRect& rect_;
  int32_t left_, top_, right_, bottom_;
};

// Unlike pen and brush, the font is not put back: it stays selected for the calls that follow.
// DrawTimeTitle and DrawValueTitle rely on this, as they measure and draw without selecting a font
// themselves.
void SelectFont(platform::DeviceContext& dc, CGraphicObject& object) {
  if (object.GetFont() != nullptr && object.GetFont()->GetHandle()) dc.selectFont(object.GetFont()->GetHandle());
}

// Right and bottom are exclusive, so x to x + 1 paints one pixel column; callers add 1 to include
// an edge. Without a brush nothing is painted.
void Fill(platform::DeviceContext& dc, int32_t left, int32_t top, int32_t right, int32_t bottom,
          const platform::BrushPtr& brush) {
  if (brush) dc.fillRect(platform::Rect{left, top, right, bottom}, *brush);
}

// The title as shown: its translation in the loaded language table, else the title itself.
std::u16string ShownTitle(const std::u16string& title) {
  std::u16string translation;
  if (!title.empty() && TranslateText(title, translation) != 0) return translation;
  return title;
}

std::u16string FormatValue(int32_t digits, int32_t decimals, double value) {
  char text[400];
  // The limits keep the text inside the buffer: the largest double has 309 digits before the
  // point, and with sign, point and 64 decimals that makes 375 characters. The width is a minimum
  // for the whole text: 50 with width 6 and one decimal gets two leading blanks, while 200 with
  // width 3 is still "200.0".
  const int width = std::clamp(digits, 0, 64);
  const int precision = std::clamp(decimals, 0, 64);
  const int n = std::snprintf(text, sizeof text, "%*.*f", width, precision, value);
  std::u16string out;
  for (int i = 0; i < n && i < int(sizeof text) - 1; ++i) out += char16_t(static_cast<unsigned char>(text[i]));
  return out;
}

// The absolute value hides swapped edges: a right edge left of the left one still gives a positive
// width.
int32_t Width(const CGraphicRect& r) { return std::abs(r.GetRight() - r.GetLeft()); }
int32_t Height(const CGraphicRect& r) { return std::abs(r.GetBottom() - r.GetTop()); }

}  // namespace

std::u16string CTrendObjectBase::TimeSampleText() const {
  const int32_t format = pens_.timeLabelFormat;
  if (format >= 0 && format < 3) return CStringTable::Get(kTextTimeSample + uint32_t(format));
  // The panel's own time form is h:mm:ss: measured at its widest.
  if (format == 3) return u"00:00:00";
  return {};
}

// Builds a text of nines as wide as the widest expected value: 3 digits and 1 decimal give
// "999.9". Only its width matters, so room for a minus sign is simply one more 9 at the end.
std::u16string CTrendObjectBase::ValueSampleText() const {
  std::u16string text(size_t(std::clamp(pens_.digits, 0, 64)), u'9');
  if (pens_.decimals > 0) text += u"." + std::u16string(size_t(std::min(pens_.decimals, 64)), u'9');
  char high[400];
  char low[400];
  // snprintf returns a negative number on failure, which would become a huge length as size_t; it
  // counts as 0 instead.
  const size_t highLength = size_t(std::max(0, std::snprintf(high, sizeof high, "%f", pens_.high)));
  const size_t lowLength = size_t(std::max(0, std::snprintf(low, sizeof low, "%f", pens_.low)));
  // The sign needs room only if the longer limit is the negative one. For -50 to 20 the low text
  // is longer, so a 9 is added; for -5 to 100 the high text is longer and positive, and its digits
  // already cover the sign.
  if ((highLength > lowLength && pens_.high < 0) || (lowLength > highLength && pens_.low < 0)) text += u'9';
  return text;
}

// Must run before LayoutPlot and the label drawing, which use the two stored sizes without
// measuring again. Call it again after a change of font, digits, limits or time format.
void CTrendObjectBase::MeasureLabels(platform::DeviceContext& dc) {
  SelectedAttributes selected(dc, *this);
  SelectFont(dc, *this);
  timeLabelHeight_ = dc.textExtent(TimeSampleText()).cy;
  valueLabelWidth_ = dc.textExtent(ValueSampleText()).cx;
}

// Shrinks the object's rectangle step by step to the plot and leaves it set to that, so the caller
// must hold a SavedRect, as DrawPlot does. Each output pointer may be null.
void CTrendObjectBase::LayoutPlot(platform::DeviceContext& dc, int32_t* outLeft, int32_t* outTop,
                                  int32_t* outRight, int32_t* outBottom) {
  SelectedAttributes selected(dc, *this);
  const CTrendPens& s = pens_;
  // 1. The inset; the historical trend leaves 30 % of its height for the playback bar.
  double bottom = GetBottom();
  if (ReservesPlaybackBar() != 0) {
    // Computed in 64 bits so that the multiplication by 30 cannot overflow. For top 20 and bottom
    // 580 the reserve is 168, and the plot's bottom becomes 416.
    const int32_t reserve = int32_t((int64_t(GetBottom()) - GetTop()) * 30 / 100);
    bottom = Trunc((bottom - reserve + 5) - 0.5);
  } else {
    bottom = Trunc((bottom - 10) - 0.5);
  }
  int32_t b = int32_t(bottom);
  // The half pixel makes the inset uneven: 20 to 780 becomes 30 to 769, that is 10 pixels at left
  // and top but 11 at right and, without the playback bar, at the bottom.
  int32_t t = Trunc((double(GetTop()) + 10) + 0.5);
  int32_t r = Trunc((double(GetRight()) - 10) - 0.5);
  int32_t l = Trunc((double(GetLeft()) + 10) + 0.5);
  // 2. The time-label row.
  if (s.timeDivisions > 1) {
    // Three quarters of the text height are enough, because the rest of the label reaches into the
    // inset.
    const int32_t row = (3 * timeLabelHeight_) / 4;
    if (s.timeLabelPosition == 1) t += row + 1;
    if (s.timeLabelPosition == 2) b -= row + (GetKind() == type_id::kHistoricalTrend ? 10 : 1);
  }
  // 3. The time title's row.
  if (s.showTimeTitle != 0) t += timeLabelHeight_ + (s.timeLabelPosition == 1 ? 5 : 0);
  // 4. The value title's column.
  int32_t column = 0;
  if (s.showValueTitle != 0 && !s.valueTitle.empty()) {
    SelectFont(dc, *this);
    const std::u16string shown = ShownTitle(s.valueTitle);
    // The check keeps an empty shown title from dividing by zero; the column then stays 0.
    if (!shown.empty()) column = dc.textExtent(s.valueTitle).cx / int32_t(shown.size()) + 5;
  }
  // 5. The value labels' column.
  if (s.valueLabelPosition == 1) r -= valueLabelWidth_ + column + 10;
  if (s.valueLabelPosition == 2) l += valueLabelWidth_ + column + 10;
  // 6. The plot's width becomes a multiple of the time grid.
  int64_t f = int64_t(s.timeDivisions) * s.timeSubdivisions * s.pixelsPerSample;
  if (f > 0) {
    const int64_t width = std::abs(int64_t(r) - l);
    // When two full grids do not fit, the minor lines are given up and only the major divisions
    // must come out even. The cleared flag stays in the object, so a later DrawPlot without a new
    // layout omits them too.
    if (width / 2 < f) {
      f = int64_t(s.timeDivisions) * s.pixelsPerSample;
      drawMinorTimeGrid_ = 0;
    }
    // Tested again because negative settings can cancel out in the first product: divisions -3,
    // subdivisions -2 and 1 pixel give 6, but the replacement is -3.
    if (f > 0) {
      // The excess is split between both sides, the odd pixel going to the right: width 655 with f
      // = 40 leaves 15, so 7 go left and 8 right, and 640 remain. A plot narrower than f shrinks
      // to width 0, and DrawPlot then paints nothing.
      const int64_t rest = width - (width / f) * f;
      if (rest != 0) {
        l += int32_t(rest / 2);
        r -= int32_t((rest + 1) / 2);
      }
    }
  }
  // 7. The plot's height becomes a multiple of the value grid.
  int64_t g = int64_t(s.valueDivisions) * s.valueSubdivisions * s.pixelsPerSample;
  if (g > 0) {
    const int64_t height = std::abs(int64_t(b) - t);
    if (height / 2 < g) {
      // Here pixelsPerSample is dropped as well; a multiple of the divisions suffices for whole
      // major steps. With 4 divisions, height 90 becomes 88 and each step 22.
      g = s.valueDivisions;
      drawMinorValueGrid_ = 0;
    }
    if (g > 0) {
      const int64_t rest = height - (height / g) * g;
      if (rest != 0) {
        t += int32_t(rest / 2);
        b -= int32_t((rest + 1) / 2);
      }
    }
  }
  SetRect(l, t, r, b);
  if (outLeft != nullptr) *outLeft = l;
  if (outTop != nullptr) *outTop = t;
  if (outRight != nullptr) *outRight = r;
  if (outBottom != nullptr) *outBottom = b;
}

// With recompute the layout is worked out and handed back through the four pointers; without it
// the same four values are taken as the plot, and if one is null the object's own rectangle
// serves. MeasureLabels must have run before a layout.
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
    // The background goes first, since it would cover the grids; value lines come last and so
    // cross over the time lines.
    Fill(dc, GetLeft(), GetTop(), GetRight() + 1, GetBottom() + 1, pens_.plot.Brush());
    DrawTimeGrid(dc, xOffset);
    DrawTimeLabels(dc, xOffset, labels);
    DrawValueGrid(dc);
  }
}

// Takes the plot rectangle from an earlier layout. The shape is drawn over the object's own
// rectangle before the switch to the plot's, and the plot has to be drawn again afterwards.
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
  const int32_t count = s.timeDivisions + (xOffset != 0 ? 1 : 0);
  const int32_t majorTop = GetTop() - (s.timeLabelPosition == 1 ? 5 : 0);
  const int32_t majorBottom = GetBottom() + (s.timeLabelPosition == 2 ? 5 : 0);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t off = Trunc(i * step - xOffset);
    if (off >= 0 && i != 0) Fill(dc, GetLeft() + off, majorTop, GetLeft() + off + 1, majorBottom, pens_.timeGrid.Brush());
    if (s.timeSubdivisions > 1 && drawMinorTimeGrid_ != 0) {
      const double sub = step / s.timeSubdivisions;
      for (int32_t j = 1; j < s.timeSubdivisions; ++j) {
        const int32_t minor = Trunc(i * step + j * sub - xOffset);
        if (minor > 0) Fill(dc, GetLeft() + minor, GetTop(), GetLeft() + minor + 1, GetBottom(), pens_.minorTimeGrid.Brush());
      }
    }
  }
}

void CTrendObjectBase::DrawValueGrid(platform::DeviceContext& dc) {
  const CTrendPens& s = pens_;
  if (s.valueDivisions < 2) return;
  SelectedAttributes selected(dc, *this);
  const double step = double(Height(*this)) / s.valueDivisions;
  for (int32_t i = 0; i < s.valueDivisions; ++i) {
    if (i != 0) {
      // DrawValueLabels uses the same truncated step, which keeps each label on its line; change
      // both together.
      const int32_t y = Trunc(step) * i + GetTop();
      Fill(dc, GetLeft(), y, GetRight() + 1, y + 1, pens_.valueGrid.Brush());
    }
    if (s.valueSubdivisions > 1 && drawMinorValueGrid_ != 0) {
      const double sub = step / s.valueSubdivisions;
      for (int32_t j = 1; j < s.valueSubdivisions; ++j) {
        const int32_t y = Trunc(i * step + GetTop() + j * sub);
        Fill(dc, GetLeft(), y, GetRight() + 1, y + 1, pens_.minorValueGrid.Brush());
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
  const int32_t y = s.timeLabelPosition == 1 ? GetTop() - timeLabelHeight_ - 1 : GetBottom() + 1;
  const platform::ColorRef oldColour = dc.setTextColor(s.timeLabelColour);
  const platform::BkMode oldMode = dc.setBkMode(platform::BkMode::Transparent);  // the grid's ticks show
  SelectFont(dc, *this);
  // Limits the labels to the plot's width, so that scrolling cuts them at the edges.
  const platform::Rect clip{GetLeft(), y, GetRight(), y + timeLabelHeight_};
  const int32_t count = s.timeDivisions + (xOffset != 0 ? 1 : 0);
  for (int32_t i = 0; i < count; ++i) {
    // A negative position is kept here, unlike in the grid: the clip lets the remaining part of a
    // label that is scrolling out still show.
    const int32_t off = Trunc(i * step - xOffset);
    // The span may hold fewer texts than there are divisions; missing or empty ones are skipped.
    if (s.timeLabelPosition != 0 && size_t(i) < labels.size() && !labels[size_t(i)].empty()) {
      dc.extTextOut(GetLeft() + off, y, platform::kTextOutClipped, &clip, labels[size_t(i)]);
    }
  }
  // The title shares the labels' font, colour and transparent mode, so it must be drawn before
  // these are put back.
  DrawTimeTitle(dc, GetLeft(), GetTop(), GetRight(), GetBottom());
  dc.setBkMode(oldMode);
  dc.setTextColor(oldColour);
}

void CTrendObjectBase::DrawValueLabels(platform::DeviceContext& dc) {
  const CTrendPens& s = pens_;
  if (s.valueLabelPosition == 0) return;
  SelectedAttributes selected(dc, *this);
  const int32_t x = s.valueLabelPosition == 1 ? GetRight() + 2 : GetLeft() - valueLabelWidth_ - 2;
  const double step = Over(Height(*this), s.valueDivisions);
  const double delta = Over(s.high - s.low, s.valueDivisions);
  const int32_t n = std::clamp(s.valueDivisions, 0, 20);
  const platform::ColorRef oldColour = dc.setTextColor(s.valueLabelColour);
  const platform::BkMode oldMode = dc.setBkMode(platform::BkMode::Transparent);
  double v = s.high;
  for (int32_t i = 0; i < n; ++i) {
    // Half the text height centres the label on its grid line; the height measured for time labels
    // serves because both use the object's font.
    dc.textOut(x, GetTop() + i * Trunc(step) - timeLabelHeight_ / 2, FormatValue(s.digits, s.decimals, v));
    v -= delta;
  }
  dc.textOut(x, GetTop() + n * Trunc(step) - timeLabelHeight_ / 2, FormatValue(s.digits, s.decimals, s.low));
  DrawValueTitle(dc, GetLeft(), GetTop(), GetRight(), GetBottom());
  dc.setBkMode(oldMode);
  dc.setTextColor(oldColour);
}

// Stacks the title one character a row beyond the value labels. It expects the plot rectangle to
// be set on the object and the font to be selected.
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
  const int32_t labelX = s.valueLabelPosition == 1 ? GetRight() + 2 : GetLeft() - valueLabelWidth_ - 2;
  const int32_t x = s.valueLabelPosition == 1 ? Trunc(labelX + valueLabelWidth_ + 5.0) : labelX - (cw + 5);
  const int32_t yc = Trunc((bottom + top) / 2.0);
  int32_t y0 = Trunc(yc - 0.5 * double(columnHeight));
  int32_t k = n;
  const float plotHeight = float(Height(*this));
  if (float(columnHeight) > plotHeight) {
    // A title too tall for the plot loses its last characters and is centred anew: 10 characters
    // of 16 pixels on a height of 100 give 6.25, so 6 are drawn, starting 48 pixels above the
    // middle.
    k = std::clamp(Trunc(Over(plotHeight, double(columnHeight)) * n), 0, n);
    y0 = Trunc(yc - 0.5 * (double(extent.cy) * k));
  }
  for (int32_t j = 0; j < k; ++j) {
    const int32_t y = y0 + j * extent.cy;
    const platform::Rect clip{x, y, x + extent.cx, Trunc(bottom)};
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
  // With the labels above the plot, the title moves up by one more text height to clear their row.
  const int32_t y = s.timeLabelPosition == 1 ? Trunc(top - 2.0 * extent.cy - 5.0) : Trunc(top - extent.cy - 5.0);
  const int32_t xm = Trunc((right + left) / 2.0);
  int32_t start = xm - extent.cx / 2;
  int32_t k = n;
  // The title is centred, so running over the right edge means it is too wide on both sides.
  if (xm + extent.cx / 2 > right && extent.cx > 0) {
    // Adding 0.5 rounds the number of characters that fit by average width: 8 characters of 128
    // pixels on a width of 100 give 6.75, so 6 are drawn, starting 54 pixels left of the middle.
    const float f = float(Over(double(Width(*this)), extent.cx)) * float(n) + 0.5f;
    k = std::clamp(Trunc(f), 0, n);
    start = xm - Trunc(Over(f, n) * extent.cx) / 2;
  }
  const platform::Rect clip{start, y, Trunc(right - 0.5), Trunc(bottom - 1.0)};
  dc.extTextOut(start, y, platform::kTextOutClipped, &clip, std::u16string_view(shown).substr(0, size_t(k)));
}

}  // namespace hmi
