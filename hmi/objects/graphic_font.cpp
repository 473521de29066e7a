/*
 * Turns stored text attributes into a GDI font on demand and caches the result in each font
 * object. Fields arrive from a project file record, another font or the setters; GetHandle then
 * builds the font from them, through MakeLogFont in the base class and straight from logFont_ in
 * CGraphicFontEx. Code that changes a shaping field must drop the cached handle, or GetHandle
 * keeps returning the old font. The default text height is shared module state that constructors
 * copy, so GetDisplayMetrics has to run before fonts that rely on it are built.
 */
#include "hmi/objects/graphic_font.h"

#include <array>
#include <limits>
#include <memory>
#include <string>

#include "hmi/base/gui_thread.h"
#include "hmi/base/project_file.h"
#include "hmi/base/text_compare.h"
#include "hmi/objects/attribute_tables.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/object_factory.h"
#include "platform/gdi/device_context.h"

namespace hmi {
namespace {

// Families 3-10 are chosen by pitch and family, the others by face name.
constexpr std::array<uint8_t, kFontFamilyCount> kFontPitchAndFamily = {
    0, 0, 0, 0x21, 0x31, 0x12, 0x21, 0x22, 0x12, 0x32, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Stands in when the face name table has an empty entry for the family.
constexpr std::u16string_view kSystemFace = u"system";
constexpr std::u16string_view kSmartScreenFace = u"SmartScreen";

// Copied into a font at construction, so a later change does not reach fonts that already exist.
int32_t g_defaultTextHeight = 0;

bool IsFontFamily(int32_t family) { return family >= 0 && family < kFontFamilyCount; }

// The GDI's cell height for a character height (a height read from a file may be any int32).
int32_t CellHeightOf(int32_t height) {
  // A height of 16 becomes -16, which the GDI matches against the character height. The smallest
  // int32 has no positive counterpart and negating it would overflow, so it becomes 2147483647.
  return height == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : -height;
}

}  // namespace

// Family 4 gives 0x31. A 0, for families 11-20 or an index outside the table, tells MakeLogFont to
// go by face name.
uint8_t GetFontPitchAndFamily(int32_t family) {
  return IsFontFamily(family) ? kFontPitchAndFamily[size_t(family)] : 0;
}

uint8_t GetFontCharSet(int32_t) { return 0; }

int32_t GetDefaultTextHeight() {
  AssertGuiThread("the default text height");
  return g_defaultTextHeight;
}

void SetDefaultTextHeight(int32_t height) {
  AssertGuiThread("the default text height");
  g_defaultTextHeight = height;
}

void GetDisplayMetrics(CGraphicPoint& pixels, CGraphicPoint& millimetres) {
  std::unique_ptr<platform::DeviceContext> dc = platform::DeviceContext::createDisplay();
  // Without a display context both points and the default text height keep their values, so a
  // caller that needs a fallback presets the points.
  if (!dc) return;
  millimetres.SetPoint(dc->deviceCaps(4), dc->deviceCaps(6));
  pixels.SetPoint(dc->deviceCaps(8), dc->deviceCaps(10));
  SetDefaultTextHeight(dc->textMetrics().height);
}

// ---- CGraphicFont ---------------------------------------------------------------------------------------

CGraphicFont::CGraphicFont(const CGraphicColor* textColor, const CGraphicColor* backColor)
    : backColor_(CloneColorOr(backColor, kPaletteWhite)),
      textColor_(CloneColorOr(textColor, kPaletteBlack)),
      height_(GetDefaultTextHeight()) {}

// The constructor stores its own clones of the colours, never the caller's objects, so deleting
// them here does not touch what was passed in.
CGraphicFont::~CGraphicFont() {
  delete backColor_;
  delete textColor_;
  ReleaseHandle();
}

// The fields are written directly because the new font has no handle to release yet. The GDI font
// is not carried over; the clone makes its own on first use.
CGraphicFont* CGraphicFont::Clone() const {
  auto* font = new CGraphicFont(textColor_, backColor_);
  font->styleBits_ = styleBits_;
  font->height_ = height_;
  font->family_ = family_;
  font->spareWord_ = spareWord_;
  font->backMode_ = backMode_;
  return font;
}

// The handle goes first because the fields are overwritten in place. A false return can therefore
// leave the font partly updated, but never with a GDI font built from the old fields.
bool CGraphicFont::ReadFontPart(CProjectFile& stream, int32_t typeId) {
  ReleaseHandle();
  int32_t version = 0;
  stream.ReadInt(version);
  stream.ReadInt(styleBits_);
  stream.ReadInt(spareWord_);
  stream.ReadInt(backMode_);
  stream.ReadInt(height_);
  if (!CheckRecordRead(stream, typeId, "height", height_)) return false;
  if (!ReadColorInto(stream, &textColor_, typeId, "text colour")) return false;
  if (!ReadColorInto(stream, &backColor_, typeId, "background colour")) return false;
  stream.ReadInt(family_);
  if (!CheckRecordRead(stream, typeId, "family", family_)) return false;
  // The default depends on the record being read: a stored family of 25 becomes 1 for kFont and 11
  // for kFontEx.
  if (!IsFontFamily(family_))
    family_ = typeId == type_id::kFontEx ? kDefaultFontExFamily : kDefaultFontFamily;
  return true;
}

CProjectFile& CGraphicFont::Read(CProjectFile& stream) {
  // The result can be dropped because nothing follows the base part in this record;
  // CGraphicFontEx::Read needs it to know whether to go on.
  ReadFontPart(stream, type_id::kFont);
  return stream;
}

void CGraphicFont::DumpFontPart(ObjectDump& dump) const {
  dump.Item("backColor", backColor_);
  dump.Item("textColor", textColor_);
  dump.Field("spareWord", spareWord_);
  dump.Field("family", family_);
  dump.Field("height", height_);
  dump.Field("copied", copied_);
  dump.Field("styleBits", styleBits_);
  dump.Field("backMode", backMode_);
}

void CGraphicFont::DumpTo(ObjectDump& dump) const { DumpFontPart(dump); }

// Colours, spare word and background mode play no part here, which is why changing them keeps the
// handle. Style bits 0x09 give weight 700 and underline 1.
platform::LogFont CGraphicFont::MakeLogFont() const {
  platform::LogFont lf;
  lf.height = CellHeightOf(height_);
  lf.weight = (styleBits_ & kFontBold) ? 700 : 400;
  lf.italic = (styleBits_ & kFontItalic) ? 1 : 0;
  lf.underline = (styleBits_ & kFontUnderline) ? 1 : 0;
  lf.strikeOut = (styleBits_ & kFontStrikeOut) ? 1 : 0;
  lf.charSet = GetFontCharSet(family_);
  lf.pitchAndFamily = GetFontPitchAndFamily(family_);
  // With a nonzero byte the face name is left unset, so that the GDI chooses by pitch and family.
  if (lf.pitchAndFamily == 0) {
    const std::u16string& face = GetFontFaceName(family_);
    lf.setFaceName(face.empty() ? kSystemFace : std::u16string_view(face));
  }
  return lf;
}

// The reference is to the cached member itself, so a later ReleaseHandle empties what the caller
// sees through it. If creation yields null, the next call tries again.
const platform::FontPtr& CGraphicFont::GetHandle() {
  if (!gdiFont_) gdiFont_ = platform::Font::create(MakeLogFont());
  return gdiFont_;
}

void CGraphicFont::SetBackColor(const CGraphicColor* color) {
  if (color != nullptr) ReplaceColorCopy(backColor_, *color);
}

void CGraphicFont::SetTextColor(const CGraphicColor* color) {
  if (color != nullptr) ReplaceColorCopy(textColor_, *color);
}

// The release comes before the null test, so a null argument still drops the GDI font. The colours
// go through the setters, which replace this font's own copies instead of sharing pointers.
void CGraphicFont::CopyFrom(const CGraphicFont* other) {
  ReleaseHandle();
  if (other == nullptr) return;
  SetTextColor(other->textColor_);
  SetBackColor(other->backColor_);
  styleBits_ = other->styleBits_;
  height_ = other->height_;
  family_ = other->family_;
  spareWord_ = other->spareWord_;
  backMode_ = other->backMode_;
  copied_ = 1;
}

void CGraphicFont::ReleaseHandle() { gdiFont_.reset(); }

void CGraphicFont::SetFamily(int32_t family) {
  family_ = family;
  ReleaseHandle();
}

// On a CGraphicFontEx this changes only the base field: the handle is dropped, but the next one is
// built from the unchanged logFont_.
void CGraphicFont::SetHeight(int32_t height) {
  height_ = height;
  ReleaseHandle();
}

void CGraphicFont::SetStyleBits(int32_t bits) {
  styleBits_ = bits;
  ReleaseHandle();
}

// ---- CGraphicFontEx -------------------------------------------------------------------------------------

CGraphicFontEx::CGraphicFontEx(const CGraphicColor* textColor, const CGraphicColor* backColor)
    : CGraphicFont(textColor, backColor) {
  SetFamilyWord(kDefaultFontExFamily);
  // The base constructor has already taken the default text height, so a default of 16 gives -16
  // here, and 0 before the display is measured.
  logFont_.height = CellHeightOf(GetHeight());
  logFont_.weight = 400;
  logFont_.clipPrecision = 1;
  logFont_.setFaceName(u"Arial");
}

// Going through CopyFrom sets the copied flag to 1 in the clone, unlike the base Clone.
CGraphicFontEx* CGraphicFontEx::Clone() const {
  auto* font = new CGraphicFontEx();
  font->CopyFrom(this);
  return font;
}

CProjectFile& CGraphicFontEx::Read(CProjectFile& stream) {
  // If the base part fails, logFont_ keeps its previous contents.
  if (!ReadFontPart(stream, type_id::kFontEx)) return stream;
  int32_t version = 0;
  stream.ReadInt(version);
  stream.ReadInt(logFont_.height);
  stream.ReadInt(logFont_.width);
  stream.ReadInt(logFont_.escapement);
  stream.ReadInt(logFont_.orientation);
  stream.ReadInt(logFont_.weight);
  // The clip precision is not in the record.
  uint8_t* const bytes[] = {&logFont_.italic,        &logFont_.underline,    &logFont_.strikeOut,
                            &logFont_.charSet,       &logFont_.outPrecision, &logFont_.quality,
                            &logFont_.pitchAndFamily};
  int32_t value = 0;
  // The order of the array is the order in the record. Each byte takes a whole int32 there and
  // only the low byte is kept: 0x122 is stored as 0x22.
  for (uint8_t* byte : bytes) {
    stream.ReadInt(value);
    *byte = static_cast<uint8_t>(value & 0xFF);
  }
  // After the loop value still holds the last integer read, the pitch and family.
  if (!CheckRecordRead(stream, type_id::kFontEx, "pitch and family", value)) return stream;
  std::u16string face;
  if (!ReadRecordString(stream, type_id::kFontEx, "face name", face)) return stream;
  logFont_.setFaceName(face);  // at most 31 characters
  // This must follow the reads above, since it replaces values they have just stored. Height,
  // width, angles and the italic, underline and strike-out bytes stay as read.
  if (EqualNoCase(logFont_.faceNameString(), kSmartScreenFace)) {
    logFont_.weight = 400;
    logFont_.charSet = 255;
    logFont_.outPrecision = 6;
    logFont_.clipPrecision = 0;
    logFont_.quality = 0;
    logFont_.pitchAndFamily = 0x21;
  }
  return stream;
}

void CGraphicFontEx::DumpTo(ObjectDump& dump) const {
  DumpFontPart(dump);
  dump.Field("lfHeight", logFont_.height);
  dump.Field("lfWidth", logFont_.width);
  dump.Field("lfEscapement", logFont_.escapement);
  dump.Field("lfOrientation", logFont_.orientation);
  dump.Field("lfWeight", logFont_.weight);
  dump.Field("lfItalic", logFont_.italic);
  dump.Field("lfUnderline", logFont_.underline);
  dump.Field("lfStrikeOut", logFont_.strikeOut);
  dump.Field("lfCharSet", logFont_.charSet);
  dump.Field("lfOutPrecision", logFont_.outPrecision);
  dump.Field("lfClipPrecision", logFont_.clipPrecision);
  dump.Field("lfQuality", logFont_.quality);
  dump.Field("lfPitchAndFamily", logFont_.pitchAndFamily);
  dump.Field("lfFaceName", logFont_.faceNameString());
}

// Uses the base class's cache slot, so the inherited ReleaseHandle and setters clear this font
// too.
const platform::FontPtr& CGraphicFontEx::GetHandle() {
  platform::FontPtr& handle = CachedHandle();
  if (!handle) handle = platform::Font::create(logFont_);
  return handle;
}

// The base call has already released the handle. For a plain CGraphicFont or null the cast gives
// null and logFont_ stays, so the rebuilt GDI font has the same shape as before.
void CGraphicFontEx::CopyFrom(const CGraphicFont* other) {
  CGraphicFont::CopyFrom(other);
  if (const auto* newer = dynamic_cast<const CGraphicFontEx*>(other)) logFont_ = newer->logFont_;
}

// With "Arial" stored, a record named "ARIAL" of weight 700 is ignored and the cached GDI font is
// kept as well.
void CGraphicFontEx::SetLogFont(const platform::LogFont& record) {
  if (EqualNoCase(record.faceNameString(), logFont_.faceNameString())) return;
  logFont_ = record;
  ReleaseHandle();
}

}  // namespace hmi
