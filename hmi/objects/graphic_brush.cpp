/*
 * Turns a brush's style and colours into a GDI brush and reads the brush's record from a project
 * file. A table maps each style to a kind, by which CreateBrushHandle picks a solid, hollow or
 * pattern brush. GetHandle builds the GDI brush on demand and keeps it, so a change of colour or
 * style has to be followed by ReleaseHandle, or drawing goes on with the old one. Custom patterns
 * met while reading go to SetFillPattern and are not stored in the brush.
 */
#include "hmi/objects/graphic_brush.h"

#include <array>
#include <string>

#include "hmi/base/project_file.h"
#include "hmi/objects/attribute_tables.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/object_factory.h"

namespace hmi {
namespace {

// Styles 0 and 1 solid, 2 hollow, 3-29 pattern brushes.
constexpr std::array<int32_t, kBrushStyleCount> kBrushKindByStyle = {
    0, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};

bool IsBrushStyle(int32_t style) { return style >= 0 && style < kBrushStyleCount; }

}  // namespace

// Keeps the table lookup in range: style 7 gives 3 (pattern), while 45 or -1 is looked up as style
// 1 and gives 0 (solid).
int32_t GetBrushKind(int32_t style) {
  return kBrushKindByStyle[size_t(IsBrushStyle(style) ? style : kDefaultBrushStyle)];
}

CGraphicBrush::CGraphicBrush(const CGraphicColor* fillColor, const CGraphicColor* backColor)
    : fillColor_(CloneColorOr(fillColor, kPaletteWhite)),
      backColor_(CloneColorOr(backColor, kPaletteWhite)) {}

CGraphicBrush::~CGraphicBrush() {
  delete fillColor_;
  delete backColor_;
  ReleaseHandle();
}

CGraphicBrush* CGraphicBrush::Clone() const {
  // The constructor copies both colours, so the two brushes share none; the new one starts without
  // a GDI brush.
  auto* brush = new CGraphicBrush(fillColor_, backColor_);
  brush->style_ = style_;
  return brush;
}

CProjectFile& CGraphicBrush::Read(CProjectFile& stream) {
  ReleaseHandle();
  int32_t version = 0;
  stream.ReadInt(version);
  if (!CheckRecordRead(stream, type_id::kBrush, "version", version)) return stream;
  if (!ReadColorInto(stream, &fillColor_, type_id::kBrush, "fill colour")) return stream;
  // Up to version 300 the record has no second colour, and backColor_ keeps its present value.
  if (version > 300 && !ReadColorInto(stream, &backColor_, type_id::kBrush, "background colour"))
    return stream;
  stream.ReadInt(style_);
  if (!CheckRecordRead(stream, type_id::kBrush, "style", style_)) return stream;
  if (style_ >= kFirstCustomPattern && style_ <= kLastCustomPattern) {
    int32_t byId = 0;
    stream.ReadInt(byId);
    if (!CheckRecordRead(stream, type_id::kBrush, "pattern kind", byId)) return stream;
    if (byId != 0) {
      int32_t id = 0;
      stream.ReadInt(id);
      if (!CheckRecordRead(stream, type_id::kBrush, "pattern id", id)) return stream;
      // Only the low 16 bits of the id count: 0x12345 becomes 0x2345.
      SetFillPattern(style_, static_cast<uint16_t>(id & 0xFFFF));
    } else {
      std::u16string name;
      if (!ReadRecordString(stream, type_id::kBrush, "pattern name", name)) return stream;
      SetFillPattern(style_, name);
    }
  }
  // Corrects the style at the end of a complete read only; GetBrushKind makes its own range check,
  // since SetStyle stores any number.
  if (!IsBrushStyle(style_)) style_ = kDefaultBrushStyle;
  return stream;
}

void CGraphicBrush::DumpTo(ObjectDump& dump) const {
  dump.Item("color", fillColor_);
  dump.Item("backColor", backColor_);
  dump.Field("style", style_);
  dump.Field("secondStyle", secondStyle_);
}

void CGraphicBrush::SetForeColor(const CGraphicColor* color) {
  if (color == nullptr) return;
  ReplaceColorCopy(fillColor_, *color);
  ReleaseHandle();
}

void CGraphicBrush::SetBackColor(const CGraphicColor* color) {
  if (color == nullptr) return;
  ReplaceColorCopy(backColor_, *color);
  ReleaseHandle();
}

void CGraphicBrush::CopyFrom(const CGraphicBrush* other) {
  if (other == nullptr) return;
  // ReplaceColorCopy clones before it frees, so copying a brush from itself works.
  SetForeColor(other->fillColor_);
  SetBackColor(other->backColor_);
  style_ = other->style_;
  ReleaseHandle();
}

const platform::BrushPtr& CGraphicBrush::GetHandle() {
  // A failed attempt leaves the member null, so the next call tries again.
  if (!gdiBrush_) gdiBrush_ = CreateBrushHandle(*this);
  return gdiBrush_;
}

void CGraphicBrush::ReleaseHandle() { gdiBrush_.reset(); }

platform::BrushPtr CreateBrushHandle(const CGraphicBrush& brush) {
  switch (GetBrushKind(brush.style_)) {
    case kBrushKindSolid:
      return platform::Brush::createSolid(brush.fillColor_->GetColorRef());
    case kBrushKindHollow:
      return platform::stockBrush(platform::StockObject::NullBrush);
    case kBrushKindPattern: {
      const platform::BitmapPtr bitmap =
          GetFillPatternBitmap(IsBrushStyle(brush.style_) ? brush.style_ : kDefaultBrushStyle);
      return bitmap ? platform::Brush::createPattern(*bitmap) : nullptr;
    }
    // The table holds only kinds 0, 1 and 3, so no style leads here.
    default:
      return nullptr;
  }
}

}  // namespace hmi
