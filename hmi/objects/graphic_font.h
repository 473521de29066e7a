// Fonts: the text attribute of screen objects.
//
// CGraphicFont describes its GDI font by a family 0-20 (a pitch-and-family byte or a face name from the
// shared tables), a height in pixels and style bits (bold, italic, strike-out, underline); CGraphicFontEx
// carries a complete logical-font record that alone shapes its GDI font. Both own a text colour and a
// background colour (used by texts drawn with an opaque background); colours do not shape the GDI font, so
// changing them keeps it. The GDI font is made on first use (GetHandle) and kept until the font is copied or
// read.
#pragma once

#include <cstdint>
#include <string_view>

#include "hmi/objects/graphic_item.h"
#include "platform/gdi/gdi_objects.h"

namespace hmi {

class CGraphicColor;

// Font families 0-20; a family outside the table counts as the class's default (1, and 11 for the newer
// font).
inline constexpr int32_t kFontFamilyCount = 21;
inline constexpr int32_t kDefaultFontFamily = 1;
inline constexpr int32_t kDefaultFontExFamily = 11;
inline constexpr int32_t kFirstCustomFaceFamily = 11;

// Style bits.
inline constexpr int32_t kFontBold = 0x01;
inline constexpr int32_t kFontItalic = 0x02;
inline constexpr int32_t kFontStrikeOut = 0x04;
inline constexpr int32_t kFontUnderline = 0x08;

// The pitch-and-family byte of a family (0 for families chosen by face name, and outside the table).
uint8_t GetFontPitchAndFamily(int32_t family);
// The character set of a family: 0 for every family.
uint8_t GetFontCharSet(int32_t family);

// The height fonts take when they are constructed: 0 until the display has been measured.
int32_t GetDefaultTextHeight();
void SetDefaultTextHeight(int32_t height);
// Measures the display: millimetres = (width, height) in millimetres, pixels = (width, height) in pixels,
// and the character height of the display's font becomes the default text height.
void GetDisplayMetrics(CGraphicPoint& pixels, CGraphicPoint& millimetres);

class CGraphicFont : public CGraphicItem {
 public:
  // Given colours are copied; a null text colour becomes black, a null background colour white. Height =
  // the default text height, family 1, spare word 1, background mode 1, no style bits.
  explicit CGraphicFont(const CGraphicColor* textColor = nullptr, const CGraphicColor* backColor = nullptr);
  // Frees both colours and the GDI font.
  ~CGraphicFont() override;

  // A font with copies of both colours, the same style bits, height, family, spare word and background mode
  // (the copied flag stays 0).
  CGraphicFont* Clone() const override;
  int32_t GetType() const override { return type_id::kFont; }
  // Record (the GDI font is released first): int32 version (not used), int32 style bits, int32 spare word,
  // int32 background mode, int32 height, text colour object, background colour object, int32 family. A
  // family outside 0-20 becomes the class's default.
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;
  // The GDI font, made on first use.
  virtual const platform::FontPtr& GetHandle();
  // Store a copy of the colour (nothing for null); the GDI font stays. The argument may be the font's own.
  virtual void SetBackColor(const CGraphicColor* color);
  virtual void SetTextColor(const CGraphicColor* color);

  // Releases the GDI font; then, unless other is null: both colours, style bits, height, family, spare word
  // and background mode, and the copied flag becomes 1.
  void CopyFrom(const CGraphicFont* other);
  void ReleaseHandle();
  // The logical font GetHandle gives the GDI (see the class comment).
  virtual platform::LogFont MakeLogFont() const;

  const CGraphicColor* GetTextColor() const { return textColor_; }
  const CGraphicColor* GetBackColor() const { return backColor_; }
  int32_t GetSpareWord() const { return spareWord_; }
  int32_t GetFamily() const { return family_; }
  int32_t GetHeight() const { return height_; }
  int32_t IsCopied() const { return copied_; }
  int32_t GetStyleBits() const { return styleBits_; }
  int32_t GetBackMode() const { return backMode_; }
  bool HasHandle() const { return gdiFont_ != nullptr; }
  // These store the word and release the GDI font.
  void SetFamily(int32_t family);
  void SetHeight(int32_t height);
  void SetStyleBits(int32_t bits);
  void SetBackMode(int32_t mode) { backMode_ = mode; }

 protected:
  // Reads the record of the base font (see Read); false when the read failed.
  bool ReadFontPart(CProjectFile& stream, int32_t typeId);
  void DumpFontPart(ObjectDump& dump) const;
  platform::FontPtr& CachedHandle() { return gdiFont_; }
  void SetFamilyWord(int32_t family) { family_ = family; }

 private:
  CGraphicColor* backColor_;
  CGraphicColor* textColor_;
  int32_t spareWord_ = 1;
  int32_t family_ = kDefaultFontFamily;
  platform::FontPtr gdiFont_;
  int32_t height_ = 0;
  int32_t copied_ = 0;
  int32_t styleBits_ = 0;
  int32_t backMode_ = 1;
};

// The newer font of panels and controls: a complete logical-font record shapes its GDI font; the base fields
// stay in the object and its record but do not. Defaults: the base defaults, family 11, and the record
// {height -base height, weight 400, clip precision 1, face "Arial", everything else 0}.
class CGraphicFontEx : public CGraphicFont {
 public:
  explicit CGraphicFontEx(const CGraphicColor* textColor = nullptr, const CGraphicColor* backColor = nullptr);

  // A new default newer font, then CopyFrom(this).
  CGraphicFontEx* Clone() const override;
  int32_t GetType() const override { return type_id::kFontEx; }
  // Record: the font record; int32 version (not used); int32 height, width, escapement, orientation and
  // weight; seven int32 whose low bytes are italic, underline, strike-out, character set, output precision,
  // quality, pitch and family (the clip precision keeps its value); the face name (string, cut to 31
  // characters). The face name "SmartScreen" (any case) forces weight 400, character set 255, output
  // precision 6, clip precision 0, quality 0, pitch and family 0x21.
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;
  // CreateFontIndirect of the stored record, on first use.
  const platform::FontPtr& GetHandle() override;
  platform::LogFont MakeLogFont() const override { return logFont_; }

  // The base CopyFrom, then the whole record when `other` is a newer font.
  void CopyFrom(const CGraphicFont* other);
  // Takes the whole record (and releases the GDI font) when its face name differs from the stored one
  // without regard to case; with an equal face name nothing changes.
  void SetLogFont(const platform::LogFont& record);
  const platform::LogFont& GetLogFont() const { return logFont_; }

 private:
  platform::LogFont logFont_;
};

}  // namespace hmi
