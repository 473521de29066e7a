// Colours of the drawing attributes: CGraphicAttribute, the base of colours, and CGraphicColor.
//
// A colour keeps its red, green and blue components, the palette-entry flags (bit 0: reserved palette
// entry) and the colour value that the drawing layer takes: flags << 24 | blue << 16 | green << 8 | red,
// kept in step by UpdateColorRef. Pens, brushes and fonts own their colours; a colour owns nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "hmi/objects/graphic_item.h"
#include "platform/gdi/gdi_types.h"

namespace hmi {

// The eight colours a colour can be built from by index: black, white, red, green, blue, cyan, magenta,
// yellow.
struct PaletteColor {
  int32_t red;
  int32_t green;
  int32_t blue;
};
inline constexpr std::array<PaletteColor, 8> kDefaultPalette = {{{0, 0, 0},
                                                                 {255, 255, 255},
                                                                 {255, 0, 0},
                                                                 {0, 255, 0},
                                                                 {0, 0, 255},
                                                                 {0, 255, 255},
                                                                 {255, 0, 255},
                                                                 {255, 255, 0}}};
inline constexpr int32_t kPaletteBlack = 0;
inline constexpr int32_t kPaletteWhite = 1;

// The base of colours. It has no state: its component operations do nothing, and Clone answers null.
class CGraphicAttribute : public CGraphicItem {
 public:
  CGraphicAttribute() = default;

  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kGraphicAttribute; }
  // Record: one int32, read and not used.
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;

  virtual void GetRGB(int32_t& red, int32_t& green, int32_t& blue) const;
  virtual void Reserved();
  virtual void SetRGB(int32_t red, int32_t green, int32_t blue);
};

class CGraphicColor : public CGraphicAttribute {
 public:
  // Black (palette index 0): the reading form that the factory builds.
  CGraphicColor() : CGraphicColor(kPaletteBlack) {}
  // A colour of kDefaultPalette; an index outside 0-7 gives black.
  explicit CGraphicColor(int32_t paletteIndex);
  CGraphicColor(int32_t red, int32_t green, int32_t blue);
  // All five fields as given (the colour value is taken over unchanged).
  CGraphicColor(int32_t red, int32_t green, int32_t blue, uint8_t flags, uint32_t colorRef);

  CGraphicColor* Clone() const override;
  int32_t GetType() const override { return type_id::kColor; }
  // Record: int32 attribute version, int32 colour version (both not used), int32 red, int32 blue,
  // int32 green, int32 flags (low 8 bits); then UpdateColorRef.
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;

  void GetRGB(int32_t& red, int32_t& green, int32_t& blue) const override;
  void Reserved() override {}
  // Stores the components, then UpdateColorRef.
  void SetRGB(int32_t red, int32_t green, int32_t blue) override;
  // colour value = flags << 24 | blue << 16 | green << 8 | red, each component cut to its low byte.
  virtual void UpdateColorRef();

  // Copies the five fields; nothing for null.
  void CopyFrom(const CGraphicColor* other);
  // Stores the low 8 bits, then UpdateColorRef.
  void SetFlags(int32_t flags);
  uint8_t GetPaletteFlags() const { return flags_; }
  uint32_t GetColorRef() const { return colorRef_; }
  int32_t GetRed() const { return red_; }
  int32_t GetGreen() const { return green_; }
  int32_t GetBlue() const { return blue_; }

 private:
  uint32_t colorRef_ = 0;
  int32_t blue_ = 0;
  uint8_t flags_ = 0;
  int32_t green_ = 0;
  int32_t red_ = 0;
};

// A copy of `color`, or a new colour of kDefaultPalette[paletteIndex] for null.
CGraphicColor* CloneColorOr(const CGraphicColor* color, int32_t paletteIndex);
// Stores a copy of `color` in `slot` and frees the old colour; the copy is made first, so `color` may be
// the colour in the slot itself.
void ReplaceColorCopy(CGraphicColor*& slot, const CGraphicColor& color);

// Reads one object through the factory into a colour slot of the record of `ownerType`: the colour read
// replaces (and frees) `*slot`. An object of another class fails the read (wrong kind). False, with `*slot`
// unchanged, when nothing was stored.
bool ReadColorInto(CProjectFile& stream, CGraphicColor** slot, int32_t ownerType, const char* field);
// Reads a string of the record of `ownerType` into `value`. A length that the rest of the stream cannot hold
// or that no item may have fails the read (count too large); so does a string cut off by the end of the
// file. False when the read failed.
bool ReadRecordString(CProjectFile& stream, int32_t ownerType, const char* field, std::u16string& value);

// A text whose encoding a record stores in one raw byte before it (binary form only; `withEncoding` says
// whether the record's version has the byte): 0 a string, 1 a byte-counted UTF-16 string. kRead with the
// text in `value`; kUnknownEncoding for another encoding byte (nothing more is read: the record ends
// there); kFailed when the read failed (reported as a failure of `ownerType`'s field `field`).
enum class EncodedTextRead { kRead, kUnknownEncoding, kFailed };
// Reads one text in the encoding given (0 or 1, as above) without an encoding byte; false when the read
// failed (reported as a failure of `ownerType`'s field `field`).
bool ReadTextInEncoding(CProjectFile& stream, int32_t ownerType, uint8_t encoding, const char* field,
                        std::u16string& value);
EncodedTextRead ReadEncodedText(CProjectFile& stream, int32_t ownerType, bool withEncoding,
                                const char* encodingField, const char* field, std::u16string& value);

}  // namespace hmi
