/*
 * Keeps a line attribute as two colours, a width and raw table indexes, and translates these into
 * GDI values at the moment of use. The GDI pen is a cache: the setters, CopyFrom and Read drop it,
 * and GetHandle builds it again from the current fields. Code that writes a field directly must
 * therefore release the handle too, or drawing goes on with the old pen.
 */
#include "hmi/objects/graphic_pen.h"

#include <array>

#include "hmi/base/project_file.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/object_factory.h"

namespace hmi {
namespace {

constexpr std::array<int32_t, kPenStyleCount> kPenStyleTable = {0, 0, 1, 5};
constexpr std::array<int32_t, kRasterOpCount> kRasterOp2Table = {13, 13, 9, 15, 7, 6, 8, 2, 10};
constexpr std::array<int32_t, kBackModeCount> kBackModeTable = {1, 1, 2};

template <size_t N>
int32_t PenTableValue(const std::array<int32_t, N>& table, int32_t index, int32_t defaultIndex) {
  // The range test comes before the cast, since a negative index would turn into a huge size_t.
  // Style 7 in the table of four falls back to entry 1, giving the value 0.
  return table[(index >= 0 && index < int32_t(N)) ? size_t(index) : size_t(defaultIndex)];
}

}  // namespace

int32_t GetPenStyleValue(int32_t style) { return PenTableValue(kPenStyleTable, style, kDefaultPenStyle); }
int32_t GetRasterOpValue(int32_t index) { return PenTableValue(kRasterOp2Table, index, kDefaultRasterOp); }
int32_t GetBackModeValue(int32_t index) { return PenTableValue(kBackModeTable, index, kDefaultBackMode); }

// Both colours are filled in even for null arguments, because GetHandle dereferences the line
// colour without a test.
CGraphicPen::CGraphicPen(const CGraphicColor* lineColor, const CGraphicColor* backColor)
    : lineColor_(CloneColorOr(lineColor, kPaletteBlack)),
      backColor_(CloneColorOr(backColor, kPaletteWhite)) {}

CGraphicPen::~CGraphicPen() {
  delete lineColor_;
  delete backColor_;
  ReleaseHandle();
}

// The clone starts without a GDI pen and makes its own when first used.
CGraphicPen* CGraphicPen::Clone() const {
  auto* pen = new CGraphicPen(lineColor_, backColor_);
  pen->width_ = width_;
  pen->style_ = style_;
  pen->rasterOp_ = rasterOp_;
  pen->backMode_ = backMode_;
  return pen;
}

CProjectFile& CGraphicPen::Read(CProjectFile& stream) {
  // Released before anything is read, so a return half-way leaves no handle built from the old
  // values.
  ReleaseHandle();
  int32_t version = 0;
  stream.ReadInt(version);
  if (!CheckRecordRead(stream, type_id::kPen, "version", version)) return stream;
  if (!ReadColorInto(stream, &lineColor_, type_id::kPen, "line colour")) return stream;
  // Version 300 itself has no background colour in the record, and the pen keeps the one it had.
  if (version > 300 && !ReadColorInto(stream, &backColor_, type_id::kPen, "background colour")) return stream;
  stream.ReadInt(style_);
  stream.ReadInt(width_);
  stream.ReadInt(rasterOp_);
  stream.ReadInt(backMode_);
  CheckRecordRead(stream, type_id::kPen, "background mode", backMode_);
  // Style 3 is a valid table index, yet a record that holds it ends up with 1; the test below then
  // catches values such as -1 or 7. The background mode is kept as read, and GetBackModeValue
  // applies the default at lookup.
  NormalizeStyle();
  if (style_ < 0 || style_ >= kPenStyleCount) style_ = kDefaultPenStyle;
  if (rasterOp_ < 0 || rasterOp_ >= kRasterOpCount) rasterOp_ = kDefaultRasterOp;
  return stream;
}

void CGraphicPen::DumpTo(ObjectDump& dump) const {
  dump.Item("color", lineColor_);
  dump.Item("backColor", backColor_);
  dump.Field("rasterOp", rasterOp_);
  dump.Field("style", style_);
  dump.Field("backMode", backMode_);
  dump.Field("width", width_);
}

void CGraphicPen::SetBackColor(const CGraphicColor* color) {
  if (color == nullptr) return;
  ReplaceColorCopy(backColor_, *color);
  ReleaseHandle();
}

void CGraphicPen::SetColor(const CGraphicColor* color) {
  if (color == nullptr) return;
  ReplaceColorCopy(lineColor_, *color);
  ReleaseHandle();
}

void CGraphicPen::CopyFrom(const CGraphicPen* other) {
  if (other == nullptr) return;
  SetColor(other->lineColor_);
  SetBackColor(other->backColor_);
  width_ = other->width_;
  style_ = other->style_;
  rasterOp_ = other->rasterOp_;
  backMode_ = other->backMode_;
  ReleaseHandle();
}

// The result refers to the member itself, so it turns null as soon as a setter releases the
// handle.
const platform::PenPtr& CGraphicPen::GetHandle() {
  if (!gdiPen_) gdiPen_ = platform::Pen::create(GetPenStyleValue(style_), width_, lineColor_->GetColorRef());
  return gdiPen_;
}

void CGraphicPen::ReleaseHandle() { gdiPen_.reset(); }

void CGraphicPen::NormalizeStyle() {
  if (style_ >= 3 && style_ <= 6) style_ = kDefaultPenStyle;
}

// The style is stored unnormalised, so 3 set here gives a null pen, unlike 3 read from a record.
void CGraphicPen::SetStyle(int32_t style) {
  style_ = style;
  ReleaseHandle();
}

void CGraphicPen::SetWidth(int32_t width) {
  width_ = width;
  ReleaseHandle();
}

void CGraphicPen::SetRasterOp(int32_t index) {
  rasterOp_ = index;
  ReleaseHandle();
}

void CGraphicPen::SetBackMode(int32_t mode) {
  backMode_ = mode;
  ReleaseHandle();
}

}  // namespace hmi
