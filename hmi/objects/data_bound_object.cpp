/*
 * Holds the data side of a chart: it loads, copies, binds and measures the series, while
 * DrawShape, which each derived chart supplies, does the layout. Read or AddSeries fills the
 * series list and builds each series' brush and pen from its colours; BindTags then connects the
 * series to their tags, and the layout helpers ask the series for their values anew on every call.
 * The helpers share the series list, the label record and one cached measurement, the text height,
 * which SetFont refreshes. Bars come back through DrawSeriesBar, which cuts them to the object's
 * rectangle before they reach the virtual primitives.
 */
#include "hmi/objects/data_bound_object.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "hmi/base/project_file.h"
#include "hmi/objects/attribute_set.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/object_factory.h"
#include "hmi/tags/tag_database.h"
#include "platform/gdi/device_context.h"

namespace hmi {

namespace data_bound_impl {

// The lowest byte is the first component and the top byte is ignored: 0x00FF8040 gives (64, 128,
// 255).
CGraphicColor ColorOf(uint32_t value) {
  return CGraphicColor(static_cast<int32_t>(value & 0xFF), static_cast<int32_t>((value >> 8) & 0xFF),
                       static_cast<int32_t>((value >> 16) & 0xFF));
}

// Widens byte by byte; the step through unsigned char keeps bytes above 127 from being
// sign-extended. The text must not be null.
std::u16string Ascii(const char* text) {
  std::u16string out;
  for (const char* p = text; *p != '\0'; ++p) out += static_cast<char16_t>(static_cast<unsigned char>(*p));
  return out;
}

// "%g" keeps six significant digits, so 1234567 becomes "1.23457e+06"; 64 bytes are ample for that
// form.
std::u16string FormatG(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return Ascii(buffer);
}

// The items a series record takes at least: two strings and three numbers.
constexpr int32_t kSeriesRecordItems = 5;

}  // namespace data_bound_impl
using namespace data_bound_impl;

int32_t ChartPixel(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// The limits are tested before the cast because converting NaN or an out-of-range double to an
// integer is undefined. The result is within int32 but returned as 64 bits, so callers can add
// several of them without overflow.
int64_t ChartTrunc(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (t <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int64_t>(t);
}

// ---- CChartSeries ---------------------------------------------------------------------------------------

CChartSeries::CChartSeries() = default;
// Defined here, where the brush and pen classes are complete; the header only forward-declares
// them, and unique_ptr needs the full type to delete.
CChartSeries::~CChartSeries() = default;

// The attributes are built even when the record was cut short; the caller checks the stream
// afterwards and drops the series.
CProjectFile& CChartSeries::Read(CProjectFile& stream) {
  CTagRef::Read(stream);
  BuildAttributes();
  return stream;
}

// Must run again after a change of the colours or the fill style, since brush and pen hold what
// was set at this moment. Pointers from GetBrush and GetPen become invalid here.
void CChartSeries::BuildAttributes() {
  const CGraphicColor first = ColorOf(GetColor1());
  const CGraphicColor second = ColorOf(GetColor2());
  brush_.reset(new CGraphicBrush(&first, &second));
  brush_->SetStyle(GetBrushStyle());
  brush_->ReleaseHandle();
  pen_.reset(new CGraphicPen());
  pen_->SetColor(&first);
  pen_->SetBackColor(&second);
}

// A series whose attributes were never built has no brush or pen, and its copy has none either;
// DrawSeriesBar draws nothing for such a series.
void CChartSeries::CopyFrom(const CChartSeries& other) {
  if (&other == this) return;
  Assign(other);
  brush_.reset(other.brush_ ? other.brush_->Clone() : nullptr);
  pen_.reset(other.pen_ ? other.pen_->Clone() : nullptr);
}

// ---- CDataBoundObject -----------------------------------------------------------------------------------

CDataBoundObject::CDataBoundObject(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                   int32_t attributesGiven)
    : CRectangleObjectEx(left, top, right, bottom, attributesGiven), labelRef_(std::make_unique<CChartSeries>()) {}

CDataBoundObject::~CDataBoundObject() { FreeSeries(); }

void CDataBoundObject::FreeSeries() {
  for (auto& s : series_) s->Release();
  series_.clear();
}

// Reads in record order and stops at the first failure, leaving what was read so far in place. The
// old series survive a failure up to the series count, although the settings may already be
// overwritten by then.
CProjectFile& CDataBoundObject::Read(CProjectFile& stream) {
  CRectangleObjectEx::Read(stream);
  if (ObjectStreamFailed(stream)) return stream;
  const int32_t type = GetType();
  int32_t version = 0;
  int32_t seriesCount = 0;
  stream.ReadInt(version);
  stream.ReadInt(barMode_);
  stream.ReadInt(barLabelKind_);
  stream.ReadInt(valueLabelKind_);
  stream.ReadInt(gap_);
  stream.ReadInt(seriesCount);
  if (!CheckRecordRead(stream, type, "seriesCount", seriesCount)) return stream;
  FreeSeries();
  if (seriesCount > 0) {
    // Checked before the reserve and the loop, so that a damaged count cannot ask for a huge
    // allocation: at least five items per series must remain in the stream, and no more than
    // kMaxChartSeries are accepted.
    if (!CheckRecordCount(stream, type, "seriesCount", seriesCount, kSeriesRecordItems, kMaxChartSeries)) {
      return stream;
    }
    series_.reserve(static_cast<size_t>(seriesCount));
    for (int32_t i = 0; i < seriesCount; ++i) {
      auto series = std::make_unique<CChartSeries>();
      series->Read(stream);
      // A series joins the list only after its record was read in full; a failed one is freed by
      // its unique_ptr, and the ones before it stay.
      if (!CheckRecordRead(stream, type, "series", i)) return stream;
      series_.push_back(std::move(series));
    }
  }
  labelRef_->Read(stream);
  if (!CheckRecordRead(stream, type, "labelRef")) return stream;
  CGraphicItem* item = CGraphicObjectFactory::CreateFromStream(stream);
  // No object has two meanings: with the stream still good the chart takes the default font, with
  // a failed stream the present font is kept.
  if (item == nullptr) {
    if (!ObjectStreamFailed(stream)) SetFont(nullptr);
    return stream;
  }
  auto* font = dynamic_cast<CGraphicFont*>(item);
  if (font == nullptr) {
    FailObjectRead(stream, ObjectReadError::kWrongKind, type, "font", item->GetType());
    delete item;
    return stream;
  }
  // SetFont keeps a clone, so the object from the factory still belongs to this method and is
  // deleted next.
  SetFont(font);
  delete item;
  return stream;
}

void CDataBoundObject::DumpTo(ObjectDump& dump) const {
  CRectangleObjectEx::DumpTo(dump);
  dump.Field("barMode", barMode_);
  dump.Field("barLabelKind", barLabelKind_);
  dump.Field("valueLabelKind", valueLabelKind_);
  dump.Field("gap", gap_);
  dump.Field("seriesCount", GetSeriesCount());
  // Series and label record share one form; only the name of the first field, the tag reference,
  // tells them apart.
  auto dumpSeries = [&dump](std::string_view name, const CChartSeries& s) {
    dump.Field(name, s.GetReference());
    dump.Field("label", s.GetLabel());
    dump.Field("color1", s.GetColor1());
    dump.Field("color2", s.GetColor2());
    dump.Field("brushStyle", s.GetBrushStyle());
  };
  for (const auto& s : series_) dumpSeries("series", *s);
  dumpSeries("labelRef", *labelRef_);
}

void CDataBoundObject::Draw(platform::DeviceContext& dc) { DrawShape(dc); }

// Without a set, or with a set that has no device context, nothing is drawn. The second argument
// is not used.
void CDataBoundObject::Render(CAttributeSet* set, void*) {
  if (set == nullptr) return;
  if (platform::DeviceContext* dc = set->GetDeviceContext()) DrawShape(*dc);
}

void CDataBoundObject::RenderShape(CAttributeSet* set, void* arg) { Render(set, arg); }

// The order matters: the measurement reads the font back through GetFont, so it must follow the
// replacement.
void CDataBoundObject::SetFont(const CGraphicFont* font) {
  ReplaceFont(font);
  MeasureTextHeight();
}

// Uses a display context of its own, so the height does not depend on the context the chart is
// later drawn on. Without a font, a context or a font handle the previous height stays.
void CDataBoundObject::MeasureTextHeight() {
  CGraphicFont* font = GetFont();
  if (font == nullptr) return;
  std::unique_ptr<platform::DeviceContext> dc = platform::DeviceContext::createDisplay();
  if (!dc) return;
  const platform::FontPtr& handle = font->GetHandle();
  if (!handle) return;
  platform::FontPtr previous = dc->selectFont(handle);
  const platform::TextMetrics tm = dc->textMetrics();
  // What remains is the part of the line above the baseline without the internal leading: height
  // 16, leading 3 and descent 3 give 10.
  textHeight_ = tm.height - tm.internalLeading - tm.descent;
  // The earlier font goes back in before the temporary context is destroyed, so our font is not
  // left selected in it.
  if (previous) dc->selectFont(previous);
}

void CDataBoundObject::CopyDataFrom(const CDataBoundObject& other) {
  // Needed because FreeSeries below would otherwise empty the very list that is to be copied.
  if (&other == this) return;
  CGraphicObject::CopyFrom(&other);
  barMode_ = other.barMode_;
  barLabelKind_ = other.barLabelKind_;
  valueLabelKind_ = other.valueLabelKind_;
  gap_ = other.gap_;
  FreeSeries();
  series_.reserve(other.series_.size());
  for (const auto& s : other.series_) {
    auto copy = std::make_unique<CChartSeries>();
    copy->CopyFrom(*s);
    series_.push_back(std::move(copy));
  }
  labelRef_ = std::make_unique<CChartSeries>();
  labelRef_->CopyFrom(*other.labelRef_);
  SetFont(other.GetFont());
  // Set after SetFont, which measures anew: the copy then has the source's height even if that
  // measurement could not be made.
  textHeight_ = other.textHeight_;
}

void CDataBoundObject::BindTags(const CTagDatabase* database, int32_t dependantKind, int32_t dependantId) {
  // Every series lets go of its old registrations first: two series may share an element tag, and one
  // series' unbinding must not take back what another has just registered.
  for (auto& s : series_) s->Unbind();
  for (auto& s : series_) s->Bind(database, dependantKind, dependantId);
}

void CDataBoundObject::SetSettings(int32_t barMode, int32_t barLabelKind, int32_t valueLabelKind, int32_t gap) {
  barMode_ = barMode;
  barLabelKind_ = barLabelKind;
  valueLabelKind_ = valueLabelKind;
  gap_ = gap;
}

// An index out of range gives null; ElementValue turns that into 0, so layouts can ask without
// checking first.
CChartSeries* CDataBoundObject::GetSeries(int32_t index) const {
  if (index < 0 || index >= GetSeriesCount()) return nullptr;
  return series_[static_cast<size_t>(index)].get();
}

// BuildAttributes has to come after SetColors, whose values it reads. The returned reference stays
// valid while more series are added, because the list holds pointers; it ends when the list is
// freed by Read, CopyDataFrom or the destructor.
CChartSeries& CDataBoundObject::AddSeries(std::u16string_view reference, std::u16string_view label,
                                          uint32_t color1, uint32_t color2, int32_t brushStyle) {
  auto series = std::make_unique<CChartSeries>();
  series->SetReference(reference);
  series->SetLabel(label);
  series->SetColors(color1, color2, brushStyle);
  series->BuildAttributes();
  series_.push_back(std::move(series));
  return *series_.back();
}

// ---- Layout helpers -------------------------------------------------------------------------------------

int32_t CDataBoundObject::ElementValue(int32_t series, int32_t element) const {
  const CChartSeries* s = GetSeries(series);
  return s != nullptr ? s->GetElementValue(element) : 0;
}

// Each value is truncated on its own before it is added: 3 and 3 at scale 1.5 give 4 + 4 = 8, not
// 9. Negative values add nothing, and the sum is 64-bit so that many large bars cannot overflow
// it.
int64_t CDataBoundObject::StackedOffset(int32_t series, int32_t element, double scale) const {
  int64_t offset = 0;
  for (int32_t k = 0; k < series; ++k) {
    const int32_t earlier = ElementValue(k, element);
    if (earlier >= 0) offset += ChartTrunc(earlier * scale);
  }
  return offset;
}

// Negative values count here, unlike in StackedOffset. Summing in double avoids int32 overflow.
double CDataBoundObject::ElementTotal(int32_t element) const {
  double total = 0.0;
  for (const auto& s : series_) total += s->GetElementValue(element);
  return total;
}

// Only the low 16 bits of the kind count, so 0x10001 acts as 1. An unknown series gives "0" for
// value and percent and an empty text for the caption.
std::u16string CDataBoundObject::GetLabelText(int32_t kind, int32_t seriesIndex, int32_t elementIndex) const {
  const CChartSeries* s = GetSeries(seriesIndex);
  switch (static_cast<int16_t>(kind)) {
    case kChartLabelValue:
      return FormatG(s != nullptr ? s->GetElementValue(elementIndex) : 0);
    case kChartLabelPercent: {
      const double total = ElementTotal(elementIndex);
      const double value = s != nullptr ? s->GetElementValue(elementIndex) : 0;
      // Adding 0.5 before truncating rounds a positive share to the nearest whole: 2 of 3 is
      // 66.67, then 67.17, giving 67. A total of zero or less gives 0, which also avoids the
      // division by zero.
      const int64_t share = total > 0 ? ChartTrunc(value / total * 100.0 + 0.5) : 0;
      return Ascii(std::to_string(share).c_str());
    }
    case kChartLabelCaption:
      return s != nullptr ? s->GetResolvedText() : std::u16string();
    default:
      return {};
  }
}

int32_t CDataBoundObject::MeasureText(platform::DeviceContext& dc, std::u16string_view text) const {
  if (text.empty()) return 0;
  return dc.textExtent(text).cx;
}

int32_t CDataBoundObject::MeasureNumber(platform::DeviceContext& dc, double value) const {
  return MeasureText(dc, FormatG(value));
}

// The label record's reference is the switch for category labels: when it is empty, no height is
// reserved for them.
int32_t CDataBoundObject::GetCategoryLabelHeight() const {
  return labelRef_->GetReference().empty() ? 0 : textHeight_;
}

// Any kind other than 0 reserves a line, even one for which GetLabelText has no text.
int32_t CDataBoundObject::GetValueLabelHeight(int32_t kind) const {
  return static_cast<int16_t>(kind) != 0 ? textHeight_ : 0;
}

// The caller must have selected the chart's font in the context, since the texts are measured with
// whatever is selected there.
int32_t CDataBoundObject::GetMaxValueLabelWidth(platform::DeviceContext& dc, int32_t kind) const {
  const int16_t k = static_cast<int16_t>(kind);
  if (k == kChartLabelNone) return 0;
  int32_t widest = 0;
  // Captions do not depend on the element, so one measurement per series is enough.
  if (k == kChartLabelCaption) {
    for (const auto& s : series_) widest = std::max(widest, MeasureText(dc, s->GetResolvedText()));
    return widest;
  }
  if (k != kChartLabelValue && k != kChartLabelPercent) return 0;
  // The first series sets the number of elements looked at for all series.
  const int32_t count = series_.empty() ? 0 : series_.front()->GetElementCount();
  for (int32_t j = 0; j < count; ++j) {
    for (int32_t i = 0; i < GetSeriesCount(); ++i) widest = std::max(widest, MeasureText(dc, GetLabelText(k, i, j)));
  }
  return widest;
}

int32_t CDataBoundObject::GetMaxCategoryLabelWidth(platform::DeviceContext& dc) const {
  if (labelRef_->GetReference().empty()) return 0;
  int32_t widest = 0;
  for (int32_t j = 0; j < labelRef_->GetElementCount(); ++j)
    widest = std::max(widest, MeasureText(dc, labelRef_->GetLabel()));
  return widest;
}

int32_t CDataBoundObject::GetCommonElementCount() const {
  if (series_.empty()) return 0;
  const int32_t count = series_.front()->GetElementCount();
  for (const auto& s : series_)
    if (s->GetElementCount() != count) return 0;
  return count;
}

// Starting from 0 keeps the zero line on the scale: if every value is negative, the maximum is 0.
double CDataBoundObject::GetScaleMaximum() const {
  double largest = 0.0;
  const int32_t count = series_.empty() ? 0 : series_.front()->GetElementCount();
  // In these two modes the element totals count, otherwise the single values. Values 30 and 40 of
  // one element need 70 here, but only 40 in the other branch.
  if (barMode_ == 1 || barMode_ == 2) {
    for (int32_t j = 0; j < count; ++j) largest = std::max(largest, ElementTotal(j));
  } else {
    for (const auto& s : series_)
      for (int32_t j = 0; j < s->GetElementCount(); ++j) largest = std::max<double>(largest, s->GetElementValue(j));
  }
  return RoundScaleUp(largest);
}

// Takes single values in every bar mode, never totals; with no negative value the result is 0.
double CDataBoundObject::GetScaleMinimum() const {
  double smallest = 0.0;
  for (const auto& s : series_)
    for (int32_t j = 0; j < s->GetElementCount(); ++j) smallest = std::min<double>(smallest, s->GetElementValue(j));
  return RoundScaleDown(smallest);
}

// The step is the first power of ten, from 10 up, that goes into the value fewer than 11 times,
// and the value is rounded up to a multiple of it. 437 gives step 100 and 500; 105 keeps step 10
// and gives 110; 100 divides evenly and stays 100.
double CDataBoundObject::RoundScaleUp(double value) {
  // Written as a negation so that NaN, which fails every comparison, also gives 0.
  if (!(value > 0)) return 0.0;
  // Infinity would drive the step to infinity too, and dividing the two gives NaN.
  if (std::isinf(value)) return value;
  double step = 10.0;
  while (std::floor(value / step) > 10) step *= 10.0;
  double result = std::floor(value / step) * step;
  if (std::fmod(value, step) != 0) result += step;
  return result;
}

// NaN, zero and positive values give 0, so the lower bound never lies above the zero line.
double CDataBoundObject::RoundScaleDown(double value) {
  if (!(value < 0)) return 0.0;
  if (std::isinf(value)) return value;
  double step = 10.0;
  while (std::floor(value / step) < -10) step *= 10.0;
  double result = std::floor(value / step) * step;
  if (std::fmod(value, step) != 0) result -= step;
  return result;
}

// ---- Drawing primitives ---------------------------------------------------------------------------------

void CDataBoundObject::DrawLine(platform::DeviceContext& dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const platform::Point points[2] = {platform::Point{x1, y1}, platform::Point{x2, y2}};
  dc.polyline(points);
}

void CDataBoundObject::DrawBar(platform::DeviceContext& dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  dc.rectangle(x1, y1, x2, y2);
}

void CDataBoundObject::DrawSector(platform::DeviceContext& dc, int32_t left, int32_t top, int32_t right,
                                  int32_t bottom, int32_t xStart, int32_t yStart, int32_t xEnd, int32_t yEnd) {
  dc.pie(left, top, right, bottom, xStart, yStart, xEnd, yEnd);
}

void CDataBoundObject::DrawLabel(platform::DeviceContext&, std::u16string_view, int32_t, int32_t) {}

// The element drawings are empty rather than pure, so a chart overrides only those its layout
// calls.
void CDataBoundObject::DrawElement(platform::DeviceContext&, int32_t, int32_t, int32_t, int32_t, int32_t, double) {}

void CDataBoundObject::DrawStackedElement(platform::DeviceContext&, int32_t, int32_t, int32_t, int32_t, int32_t,
                                          double) {}

void CDataBoundObject::DrawElementAgain(platform::DeviceContext&, int32_t, int32_t, int32_t, int32_t, int32_t,
                                        double) {}

void CDataBoundObject::DrawSeriesBar(platform::DeviceContext& dc, int32_t series, int64_t x1, int64_t y1, int64_t x2,
                                     int64_t y2) {
  const CChartSeries* s = GetSeries(series);
  if (s == nullptr || s->GetBrush() == nullptr) return;
  // Bars stay inside the object's rectangle: stacked bars may sum beyond the scale's maximum.
  const int64_t left = std::min(GetLeft(), GetRight()), right = std::max(GetLeft(), GetRight());
  // The object's corners may be stored in either order, so both axes are sorted before comparing.
  const int64_t top = std::min(GetTop(), GetBottom()), bottom = std::max(GetTop(), GetBottom());
  const int64_t l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
  // Clamping a bar that lies wholly outside would leave a flat bar on the edge, so it is dropped
  // first. A bar that just touches the edge still passes.
  if (l > right || r < left || t > bottom || b < top) return;
  // Stacks can pass the maximum because totals include negatives and StackedOffset does not: 80,
  // 40 and -30 total 90, but the positive bars reach 120. A bar from 80 to -20 in a rectangle from
  // 0 to 100 is cut to 0 and 80. Bars inside keep their corner order; cut ones come out sorted.
  if (l < left || r > right || t < top || b > bottom) {
    x1 = std::clamp(l, left, right);
    x2 = std::clamp(r, left, right);
    y1 = std::clamp(t, top, bottom);
    y2 = std::clamp(b, top, bottom);
  }
  // The brush stays selected while this object lives, so it must outlast the DrawBar call. The
  // coordinates now lie within the object's int32 rectangle, so ChartPixel changes none of them.
  CBrushSelection brush(dc, *s->GetBrush(), kBkOpaque);
  DrawBar(dc, ChartPixel(x1), ChartPixel(y1), ChartPixel(x2), ChartPixel(y2));
}

}  // namespace hmi
