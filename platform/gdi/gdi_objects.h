// Drawing objects: pens, brushes, fonts, bitmaps, palettes and regions.
//
// Objects are shared: a device context keeps the ones selected into it alive,
// so dropping the caller's reference to a selected object is safe. Pens,
// brushes, fonts and palettes do not change after creation; bitmaps change
// their pixels, regions their shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi/gdi_types.h"

namespace platform {

namespace gdi_detail {
struct FontFace;
}

enum class GdiKind { Pen, Brush, Font, Bitmap, Palette, Region };

class GdiObject {
 public:
  virtual ~GdiObject() = default;
  virtual GdiKind kind() const = 0;
};
using GdiObjectPtr = std::shared_ptr<GdiObject>;

class Pen;
class Brush;
class Font;
class Bitmap;
class Palette;
class Region;
using PenPtr = std::shared_ptr<Pen>;
using BrushPtr = std::shared_ptr<Brush>;
using FontPtr = std::shared_ptr<Font>;
using BitmapPtr = std::shared_ptr<Bitmap>;
using PalettePtr = std::shared_ptr<Palette>;
using RegionPtr = std::shared_ptr<Region>;

// ---------------------------------------------------------------------------
// Pens

enum class PenStyle : int { Solid = 0, Dash = 1, Dot = 2, DashDot = 3, DashDotDot = 4, Null = 5 };

class Pen final : public GdiObject {
 public:
  // Width 0 and 1 draw one pixel wide. Styles other than solid and null
  // apply to one-pixel pens only; wider pens draw solid, with round ends
  // and joins. Unknown styles draw solid.
  static PenPtr create(PenStyle style, int width, ColorRef color);
  static PenPtr create(int style, int width, ColorRef color) {
    return create(static_cast<PenStyle>(style), width, color);
  }

  GdiKind kind() const override { return GdiKind::Pen; }
  PenStyle style() const { return style_; }
  int width() const { return width_; }
  ColorRef color() const { return color_; }

  Pen(PenStyle style, int width, ColorRef color) : style_(style), width_(width), color_(color) {}

 private:
  PenStyle style_;
  int width_;
  ColorRef color_;
};

// ---------------------------------------------------------------------------
// Brushes

enum class BrushStyle : int { Solid = 0, Null = 1, Hatched = 2, Pattern = 3 };
enum class HatchStyle : int {
  Horizontal = 0,
  Vertical = 1,
  ForwardDiagonal = 2,   // top left to bottom right
  BackwardDiagonal = 3,  // bottom left to top right
  Cross = 4,
  DiagonalCross = 5,
};

class Brush final : public GdiObject {
 public:
  static BrushPtr createSolid(ColorRef color);
  // Hatch lines in `color`; between them the background colour of the
  // context when its background mode is opaque.
  static BrushPtr createHatch(HatchStyle hatch, ColorRef color);
  // A pattern tiled from the bitmap (copied now, so the bitmap may be
  // deleted afterwards). A monochrome bitmap that is not a DIB section paints
  // its 0 bits in the context's text colour and its 1 bits in its
  // background colour; other bitmaps paint their own colours. Null for an
  // empty bitmap.
  static BrushPtr createPattern(const Bitmap& bitmap);
  // A brush that paints nothing (the stock null brush is one).
  static BrushPtr createNull();

  GdiKind kind() const override { return GdiKind::Brush; }
  BrushStyle style() const { return style_; }
  ColorRef color() const { return color_; }
  HatchStyle hatch() const { return hatch_; }

  // Pattern brushes: the tile, one 0x00RRGGBB value per pixel (or a 0/1 bit
  // value for a monochrome tile), row-major, top row first.
  int patternWidth() const { return patternWidth_; }
  int patternHeight() const { return patternHeight_; }
  bool patternMonochrome() const { return patternMono_; }
  const std::vector<uint32_t>& pattern() const { return pattern_; }

  Brush() = default;

 private:
  BrushStyle style_ = BrushStyle::Solid;
  ColorRef color_ = 0;
  HatchStyle hatch_ = HatchStyle::Horizontal;
  int patternWidth_ = 0;
  int patternHeight_ = 0;
  bool patternMono_ = false;
  std::vector<uint32_t> pattern_;
};

// ---------------------------------------------------------------------------
// Fonts

// The panel's 92-byte logical font record, as stored in panel files.
struct LogFont {
  int32_t height = 0;       // < 0: character height in pixels; > 0: cell height; 0: default size
  int32_t width = 0;        // average character width, 0: natural
  int32_t escapement = 0;   // text direction in tenths of a degree, counter-clockwise
  int32_t orientation = 0;  // kept, not used
  int32_t weight = 0;       // 100..900, 0: normal (400)
  uint8_t italic = 0;
  uint8_t underline = 0;
  uint8_t strikeOut = 0;
  uint8_t charSet = 0;
  uint8_t outPrecision = 0;
  uint8_t clipPrecision = 0;
  uint8_t quality = 0;
  uint8_t pitchAndFamily = 0;  // low bits: 1 fixed, 2 variable pitch; high nibble: family
  char16_t faceName[32] = {};

  // Stores at most 31 characters and the terminator.
  void setFaceName(std::u16string_view name);
  std::u16string faceNameString() const;
  friend bool operator==(const LogFont&, const LogFont&) = default;
};
static_assert(sizeof(LogFont) == 92, "LogFont keeps the panel's record layout");

// Pitch-and-family bits of LogFont::pitchAndFamily.
inline constexpr uint8_t kFixedPitch = 0x01;
inline constexpr uint8_t kVariablePitch = 0x02;
inline constexpr uint8_t kFamilyRoman = 0x10;
inline constexpr uint8_t kFamilySwiss = 0x20;
inline constexpr uint8_t kFamilyModern = 0x30;
inline constexpr uint8_t kFamilyScript = 0x40;
inline constexpr uint8_t kFamilyDecorative = 0x50;

struct TextMetrics {
  int32_t height = 0;  // ascent + descent
  int32_t ascent = 0;
  int32_t descent = 0;
  int32_t internalLeading = 0;  // height minus the character height
  int32_t externalLeading = 0;  // recommended extra space between lines
  int32_t aveCharWidth = 0;
  int32_t maxCharWidth = 0;
  int32_t weight = 0;
  int32_t overhang = 0;
  int32_t digitizedAspectX = 0;
  int32_t digitizedAspectY = 0;
  char16_t firstChar = 0;
  char16_t lastChar = 0;
  char16_t defaultChar = 0;
  char16_t breakChar = 0;
  uint8_t italic = 0;
  uint8_t underlined = 0;
  uint8_t struckOut = 0;
  // Family in the high nibble; bit 0 set for variable pitch (clear for fixed
  // pitch), bit 1 outline font, bit 2 scalable.
  uint8_t pitchAndFamily = 0;
  uint8_t charSet = 0;
};

class Font final : public GdiObject {
 public:
  // A font for the record. The installed typeface that stands in for the
  // record's face name (see fontFamilyFor) is found and sized on first use.
  // Never fails: an unknown face gets the default sans-serif typeface.
  static FontPtr create(const LogFont& logFont);

  GdiKind kind() const override { return GdiKind::Font; }
  const LogFont& logFont() const { return logFont_; }
  // The typeface family actually used, e.g. "Liberation Sans".
  const std::string& family() const;
  const TextMetrics& metrics() const;

  explicit Font(const LogFont& logFont) : logFont_(logFont) {}
  gdi_detail::FontFace& face() const;

 private:
  LogFont logFont_;
  mutable std::once_flag realised_;
  mutable std::shared_ptr<gdi_detail::FontFace> face_;
};

// The installed family that stands in for a face name of the panel's fonts:
// "Arial" -> "Liberation Sans", "Times New Roman" -> "Liberation Serif",
// "Courier New" -> "Liberation Mono", "Tahoma", "MS Sans Serif", "System" and
// unknown names -> "DejaVu Sans". An empty or blank name chooses by the
// pitch-and-family byte (fixed pitch or modern: mono, roman: serif, swiss:
// sans). A name that is itself an installed family is used as it is.
std::string fontFamilyFor(std::u16string_view faceName, uint8_t pitchAndFamily);

// ---------------------------------------------------------------------------
// Bitmaps

// The 40-byte header of a device-independent bitmap (little-endian on disk).
struct DibHeader {
  uint32_t size = 40;
  int32_t width = 0;
  int32_t height = 0;  // > 0: rows stored bottom-up; < 0: top-down
  uint16_t planes = 1;
  uint16_t bitCount = 0;
  uint32_t compression = 0;  // 0 plain, 3 bit fields (16 and 32 bits per pixel)
  uint32_t sizeImage = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  uint32_t clrUsed = 0;
  uint32_t clrImportant = 0;
};
static_assert(sizeof(DibHeader) == 40, "DibHeader keeps the file layout");

inline constexpr uint32_t kDibCompressionNone = 0;
inline constexpr uint32_t kDibCompressionBitFields = 3;

// How the colour table of a DIB header block is to be read.
enum class DibColors : int { Rgb = 0, PaletteIndexes = 1 };

// A colour-table entry as a DIB stores it (blue, green, red, reserved bytes):
// 0x00RRGGBB when read as a little-endian word.
constexpr uint32_t rgbQuad(ColorRef c) {
  return static_cast<uint32_t>(redOf(c) << 16 | greenOf(c) << 8 | blueOf(c));
}
constexpr ColorRef colorOfQuad(uint32_t quad) {
  return rgb(static_cast<int>((quad >> 16) & 0xFF), static_cast<int>((quad >> 8) & 0xFF),
             static_cast<int>(quad & 0xFF));
}

// Pixels in memory. Two kinds:
// - device bitmaps (create, DeviceContext compatible bitmaps): 1 or 32 bits per
//   pixel, top-down;
// - DIB sections (createDib, createDibSection): 1, 4, 8, 16, 24 or 32 bits
//   per pixel with the DIB row order and a colour table up to 8 bits.
// Rows are padded to 4 bytes (device bitmaps of 1 bit: 2 bytes). bits()
// points at the first stored row and stays valid for the bitmap's life.
class Bitmap final : public GdiObject {
 public:
  // Largest bitmap accepted: width and height each at most 32767, and at
  // most 256 MiB of pixels.
  static constexpr int kMaxSide = 32767;
  static constexpr size_t kMaxBytes = size_t{256} << 20;

  // A device bitmap of 1 or 32 bits per pixel; `bits` (may be null: zeros)
  // holds rows padded to 2 bytes, top row first. Null for other depths, an
  // empty or a too large size.
  static BitmapPtr create(int width, int height, int bitsPerPixel, const void* bits = nullptr);

  // A DIB section. height > 0 stores rows bottom-up, < 0 top-down. Up to 8
  // bits per pixel the colour table gives the colours (missing entries are
  // black; an empty table for 1 bit is black and white). 16 bits are 5-5-5
  // unless masks are given (compression bit fields: red, green, blue masks;
  // 5-6-5 and 5-5-5 are accepted for 16 bits, 8-8-8 for 32). Pixels start at
  // zero. Null on a bad description.
  static BitmapPtr createDib(int width, int height, int bitsPerPixel,
                             std::span<const uint32_t> colorTable = {}, const uint32_t* masks = nullptr);

  GdiKind kind() const override { return GdiKind::Bitmap; }
  int width() const { return width_; }
  int height() const { return height_; }
  int bitsPerPixel() const { return bpp_; }
  bool isDib() const { return dib_; }
  bool topDown() const { return topDown_; }
  int stride() const { return stride_; }
  // The mutable pixels; asking for them drops the kept copy (below).
  uint8_t* bits() {
    dropRgbCopy();
    return pixels_.data();
  }
  const uint8_t* bits() const { return pixels_.data(); }
  size_t bitsSize() const { return pixels_.size(); }
  // Colour table (up to 8 bits per pixel), entries as rgbQuad().
  const std::vector<uint32_t>& colorTable() const { return colors_; }
  // Replaces entries from `first` on; returns how many were set.
  int setColorTable(int first, std::span<const uint32_t> entries);
  // 16 bits per pixel: true for 5-6-5, false for 5-5-5.
  bool is565() const { return is565_; }
  // The DIB header that describes this bitmap (height signed by row order).
  DibHeader header() const;

  // The colour of a pixel (x, y from the top left), kInvalidColor outside.
  // Monochrome device bitmaps give black for 0 and white for 1.
  ColorRef pixel(int x, int y) const;

  // A kept copy of the pixels as they read (0x00RRGGBB words, width() per row, top row first), from which
  // copies out of the bitmap take them instead of decoding every pixel again: keepRgbCopy makes it from
  // the pixels as they are (a 32-bit bitmap keeps none: its pixels are read as they are). Drawing on the
  // bitmap, the mutable bits() and a change of the colour table drop it.
  void keepRgbCopy();
  void dropRgbCopy() {
    if (!rgbCopy_.empty()) std::vector<uint32_t>().swap(rgbCopy_);
  }
  // Null without a kept copy.
  const uint32_t* rgbCopy() const { return rgbCopy_.empty() ? nullptr : rgbCopy_.data(); }

  Bitmap() = default;

 private:
  int width_ = 0;
  int height_ = 0;
  int bpp_ = 0;
  bool dib_ = false;
  bool topDown_ = true;
  bool is565_ = false;
  int stride_ = 0;
  std::vector<uint8_t> pixels_;
  std::vector<uint32_t> colors_;
  std::vector<uint32_t> rgbCopy_;
};

// ---------------------------------------------------------------------------
// Palettes

struct PaletteEntry {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t flags = 0;
};

// A logical palette. The panel's screens are true colour, so selecting and
// realising a palette changes no pixels; palettes give the colours of DIB
// sections created with palette indexes.
class Palette final : public GdiObject {
 public:
  static PalettePtr create(std::span<const PaletteEntry> entries);
  // The panel's logical palette block: int16 version, int16 count, then
  // count entries of red, green, blue, flags. Null when the block is short
  // or the count is 0.
  static PalettePtr fromBlock(std::span<const uint8_t> block);

  GdiKind kind() const override { return GdiKind::Palette; }
  const std::vector<PaletteEntry>& entries() const { return entries_; }
  // Index of the entry nearest to the colour (0 for an empty palette).
  int nearestIndex(ColorRef color) const;

  explicit Palette(std::vector<PaletteEntry> entries) : entries_(std::move(entries)) {}

 private:
  std::vector<PaletteEntry> entries_;
};

// ---------------------------------------------------------------------------
// Regions

// A set of pixels made of rectangles, kept as non-overlapping rectangles in
// bands of equal top and bottom, sorted by top, then left.
class Region final : public GdiObject {
 public:
  Region() = default;
  explicit Region(const Rect& rect) { setRect(rect); }
  static RegionPtr createRect(int left, int top, int right, int bottom);
  static RegionPtr createRect(const Rect& rect) { return std::make_shared<Region>(rect.normalized()); }

  GdiKind kind() const override { return GdiKind::Region; }

  // Sets the region to one rectangle (corners in any order); empty
  // rectangles give the empty region.
  void setRect(const Rect& rect);
  void clear() { rects_.clear(); }
  // this = a op b (a or b may be this). Returns the kind of the result.
  int combine(const Region& a, const Region& b, RegionOp op);
  int combine(const Region& a, RegionOp op) { return combine(*this, a, op); }
  void offset(int dx, int dy);

  bool contains(int x, int y) const;
  bool intersects(const Rect& rect) const;
  bool isEmpty() const { return rects_.empty(); }
  Rect box() const;
  int regionKind() const;
  const std::vector<Rect>& rects() const { return rects_; }
  friend bool operator==(const Region& a, const Region& b) { return a.rects_ == b.rects_; }

 private:
  std::vector<Rect> rects_;
};

// ---------------------------------------------------------------------------
// Stock objects

enum class StockObject : int {
  WhiteBrush = 0,
  LightGrayBrush = 1,
  GrayBrush = 2,
  DarkGrayBrush = 3,
  BlackBrush = 4,
  NullBrush = 5,
  WhitePen = 6,
  BlackPen = 7,
  NullPen = 8,
  SystemFont = 13,
  DefaultPalette = 15,
};

// The shared stock object; null for an index without one.
GdiObjectPtr stockObject(StockObject which);
inline GdiObjectPtr stockObject(int which) { return stockObject(static_cast<StockObject>(which)); }
PenPtr stockPen(StockObject which);
BrushPtr stockBrush(StockObject which);
FontPtr systemFont();
PalettePtr defaultPalette();

// Typed views of a generic object (null when the kind differs).
PenPtr asPen(const GdiObjectPtr& object);
BrushPtr asBrush(const GdiObjectPtr& object);
FontPtr asFont(const GdiObjectPtr& object);
BitmapPtr asBitmap(const GdiObjectPtr& object);
PalettePtr asPalette(const GdiObjectPtr& object);
RegionPtr asRegion(const GdiObjectPtr& object);

}  // namespace platform
