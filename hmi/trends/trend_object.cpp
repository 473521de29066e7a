// The trend objects' settings, their record and their copies (the drawing is trend_plot.cpp).
#include "hmi/trends/trend_object.h"

#include <algorithm>
#include <cmath>

#include "hmi/base/project_file.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/object_factory.h"

namespace hmi {

// The brush is replaced together with the colour, so Brush() cannot hand out one made for an
// earlier colour.
void TrendColour::Set(uint32_t colour) {
  colour_ = colour;
  brush_ = platform::Brush::createSolid(colour);
}

// A colour that came from the constructor has no brush until this first call. The reference is to
// the member itself, so a later Set changes what it refers to.
const platform::BrushPtr& TrendColour::Brush() {
  if (!brush_) brush_ = platform::Brush::createSolid(colour_);
  return brush_;
}

void CTrendPen::CopyFrom(const CTrendPen& other) {
  attribute = other.attribute;
  colour = other.colour;
  expression.CopyFrom(other.expression);
  markers = other.markers;
  levelLine = other.levelLine;
  width = other.width;
  style = other.style;
  // The copy gets a GDI pen of its own instead of sharing the other's, built after the three
  // fields it depends on.
  pen = platform::Pen::create(style, width, colour);
}

// The reads follow the record's field order and cannot be rearranged. Numbers are read in a run
// with one check after the last of them.
bool CTrendPen::Read(CProjectFile& stream, int32_t ownerType, int32_t blockVersion) {
  uint32_t stored = 0;
  stream.ReadInt(attribute);
  stream.ReadInt(markers);
  stream.ReadUInt(stored);
  stream.ReadInt(width);
  stream.ReadInt(levelLine);
  if (!CheckRecordRead(stream, ownerType, "pen level line", levelLine)) return false;
  // For example, a stored 0x00FF8000 becomes 0x000080FF: the outer two bytes trade places and the
  // middle one stays.
  colour = SwapRedBlue(stored);
  std::u16string text;
  if (!ReadRecordString(stream, ownerType, "pen expression", text)) return false;
  expression.SetText(text);
  // Blocks up to version 300 hold no style, so the field keeps the value it had, 0 in a new pen.
  if (blockVersion > 300) {
    stream.ReadInt(style);
    if (!CheckRecordRead(stream, ownerType, "pen style", style)) return false;
  }
  pen = platform::Pen::create(platform::PenStyle::Solid, width, colour);
  return true;
}

CTrendPens::CTrendPens() {
  // The remaining six pens keep the field's default colour 0, black.
  static constexpr uint32_t kFirstColours[] = {0x00FFFF, 0x0000FF, 0x00FF00, 0xFF0000};  // yellow, red, green, blue
  for (size_t i = 0; i < std::size(kFirstColours); ++i) pens[i].colour = kFirstColours[i];
}

namespace {

// Going through Set keeps the brush in step with the colour. Unlike pen colours, these are taken
// without swapping red and blue.
void ReadColour(CProjectFile& stream, TrendColour& colour) {
  uint32_t value = 0;
  stream.ReadUInt(value);
  colour.Set(value);
}

}  // namespace

// Fields are written as they are read, so a false return leaves the block partly overwritten, with
// the later fields still holding their former values.
bool CTrendPens::Read(CProjectFile& stream, int32_t ownerType) {
  stream.ReadInt(blockVersion);
  if (!CheckRecordRead(stream, ownerType, "settings version", blockVersion)) return false;
  window.Read(stream);
  if (!CheckRecordRead(stream, ownerType, "trend window header")) return false;
  ReadColour(stream, background);
  ReadColour(stream, plot);
  stream.ReadUInt(frameColour);
  framePen = platform::Pen::create(platform::PenStyle::Solid, 0, frameColour);
  stream.ReadInt(samplePeriod);
  stream.ReadInt(pixelsPerSample);
  stream.ReadInt(resume);
  stream.ReadInt(timeDivisions);
  ReadColour(stream, timeGrid);
  stream.ReadInt(timeSubdivisions);
  ReadColour(stream, minorTimeGrid);
  stream.ReadInt(timeLabelPosition);
  stream.ReadUInt(timeLabelColour);
  stream.ReadInt(timeLabelFormat);
  stream.ReadInt(valueDivisions);
  ReadColour(stream, valueGrid);
  stream.ReadInt(valueSubdivisions);
  ReadColour(stream, minorValueGrid);
  stream.ReadInt(valueLabelPosition);
  stream.ReadUInt(valueLabelColour);
  stream.ReadDouble(low);
  stream.ReadDouble(high);
  stream.ReadInt(digits);
  stream.ReadInt(decimals);
  if (!CheckRecordRead(stream, ownerType, "decimals", decimals)) return false;
  // Cleared before the version test, because an older block has no titles and those of an earlier
  // read would otherwise remain.
  timeTitle.clear();
  valueTitle.clear();
  // Version 300 ends after four pens without styles, and pens 4 to 9 stay as they were. Version
  // 301 brings titles, ten pens and styles but no form byte; from 302 on a binary stream has that
  // byte too.
  if (blockVersion < 301) {
    for (int i = 0; i < 4; ++i) {
      if (!pens[size_t(i)].Read(stream, ownerType, blockVersion)) return false;
    }
    return true;
  }
  uint8_t form = 0;
  if (blockVersion > 301 && !stream.IsTextMode()) {
    if (!stream.ReadBytes(&form, 1)) {
      FailObjectRead(stream, ObjectReadError::kEndsEarly, ownerType, "title form", 0);
      return false;
    }
    if (form > 1) {
      // The titles' form decides how much of the record follows: the rest cannot be found.
      FailObjectRead(stream, ObjectReadError::kOutOfRange, ownerType, "title form", form);
      return false;
    }
  }
  if (!ReadTextInEncoding(stream, ownerType, form, "time title", timeTitle)) return false;
  stream.ReadInt(showTimeTitle);
  if (!ReadTextInEncoding(stream, ownerType, form, "value title", valueTitle)) return false;
  stream.ReadInt(showValueTitle);
  if (!CheckRecordRead(stream, ownerType, "show value title", showValueTitle)) return false;
  for (CTrendPen& pen : pens) {
    if (!pen.Read(stream, ownerType, blockVersion)) return false;
  }
  return true;
}

void CTrendPens::CopyFrom(const CTrendPens& other) {
  frameColour = other.frameColour;
  framePen = platform::Pen::create(platform::PenStyle::Solid, 0, frameColour);
  background.Set(other.background.Get());
  for (size_t i = 0; i < pens.size(); ++i) pens[i].CopyFrom(other.pens[i]);
  plot.Set(other.plot.Get());
  valueLabelPosition = other.valueLabelPosition;
  valueLabelColour = other.valueLabelColour;
  valueDivisions = other.valueDivisions;
  valueGrid.Set(other.valueGrid.Get());
  valueSubdivisions = other.valueSubdivisions;
  minorValueGrid.Set(other.minorValueGrid.Get());
  resume = other.resume;
  pixelsPerSample = other.pixelsPerSample;
  samplePeriod = other.samplePeriod;
  timeLabelFormat = other.timeLabelFormat;
  timeLabelPosition = other.timeLabelPosition;
  timeLabelColour = other.timeLabelColour;
  timeDivisions = other.timeDivisions;
  timeGrid.Set(other.timeGrid.Get());
  timeSubdivisions = other.timeSubdivisions;
  minorTimeGrid.Set(other.minorTimeGrid.Get());
  window.CopyFrom(other.window);
  timeTitle = other.timeTitle;
  valueTitle = other.valueTitle;
  showTimeTitle = other.showTimeTitle;
  showValueTitle = other.showValueTitle;
  savedTimeLabelPosition = other.timeLabelPosition;
  high = other.high;
  low = other.low;
  decimals = other.decimals;
  digits = other.digits;
  blockVersion = other.blockVersion;
}

// Example: value 25 in 0..100 on 200 pixels gives 25 * 200 / 100 = row 50; fractions are cut off.
// A range with low above high also works, since both differences change sign: 25 in 100..0 gives
// row 150.
int32_t TrendValueToPixel(double value, double low, double high, int32_t height) {
  // Halves keep the widest ranges of doubles finite.
  const double range = high / 2 - low / 2;
  if (height <= 0 || range == 0.0 || !std::isfinite(range) || std::isnan(value)) return 0;
  // The product first, as the rows are defined; the halves only where that leaves the doubles.
  double pixels = (value - low) * height / (high - low);
  // Example: value 0 in -1e308..1e308 on 200 pixels overflows both the product and the range,
  // which gives NaN. The halves give 5e307 / 1e308 * 200 = 100.
  if (!std::isfinite(pixels)) pixels = (value / 2 - low / 2) / range * height;
  // Both clamps come before the cast, because converting a double outside the range of int32_t is
  // undefined. An infinite value also ends here, at 0 or at the full height.
  if (!(pixels > 0.0)) return 0;
  if (pixels >= height) return height;
  return static_cast<int32_t>(pixels);
}

CTrendObjectBase::CTrendObjectBase(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t keepFont)
    : CRectangleObjectEx(left, top, right, bottom, keepFont) {
  if (keepFont == 0) AdoptFont(new CGraphicFontEx());
}

CTrendObjectBase::~CTrendObjectBase() = default;

CProjectFile& CTrendObjectBase::Read(CProjectFile& stream) {
  // The historical trend answers the base rectangle's type from GetType, so GetKind decides which
  // type a read failure is reported under.
  const int32_t typeId = GetKind() == type_id::kHistoricalTrend ? type_id::kHistoricalTrend : type_id::kTrend;
  CRectangleObjectEx::Read(stream);
  // The base read returns the stream and no success flag, so its failure has to be asked for
  // before the trend's own fields are read.
  if (ObjectStreamFailed(stream)) return stream;
  int32_t version = 0;
  stream.ReadInt(version);
  if (!CheckRecordRead(stream, typeId, "trend version", version)) return stream;
  if (!pens_.Read(stream, typeId)) return stream;
  int32_t fontPresent = 0;
  stream.ReadInt(fontPresent);
  if (!CheckRecordRead(stream, typeId, "font present", fontPresent)) return stream;
  if (fontPresent != 0) {
    // A font that cannot be read fails the whole read; the object keeps the font it has meanwhile, so
    // that it is never without one.
    if (CGraphicFont* font = ReadFontObject(stream, typeId, "font")) AdoptFont(font);
  }
  return stream;
}

// The label sizes and the minor-grid flags are not copied, so a copy needs its own MeasureLabels
// before its layout can rely on them.
void CTrendObjectBase::CopyTrendFrom(const CTrendObjectBase& other) {
  CGraphicObject::CopyFrom(&other);
  // The font is cloned so that the two objects do not share one. If the other has none, a new font
  // keeps the rule that a trend object is never without one.
  AdoptFont(other.GetFont() != nullptr ? static_cast<CGraphicFont*>(other.GetFont()->Clone())
                                       : new CGraphicFontEx());
  pens_.CopyFrom(other.pens_);
}

CGraphicItem* CTrendObject::Clone() const {
  auto* copy = new CTrendObject();
  copy->CopyFrom(*this);
  return copy;
}

// The new object starts with its playback bar flag at 1 and CopyFrom leaves it alone, so a clone
// of a trend with the flag at 0 has it at 1 again; set it afterwards where that matters.
CGraphicItem* CHistoricalTrendObject::Clone() const {
  auto* copy = new CHistoricalTrendObject();
  copy->CopyFrom(*this);
  return copy;
}

CGraphicItem* NewTrendObject(int32_t typeId) {
  return typeId == type_id::kTrend ? new CTrendObject() : nullptr;
}

// The id compared is the historical one, although the object built answers a different number from
// GetType; code that must tell the two trends apart has to ask GetKind.
CGraphicItem* NewHistoricalTrendObject(int32_t typeId) {
  return typeId == type_id::kHistoricalTrend ? new CHistoricalTrendObject() : nullptr;
}

}  // namespace hmi
