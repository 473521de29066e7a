// Basic types of the drawing layer: colours, points, rectangles and the
// numeric codes that stored records and callers pass around.
#pragma once

#include <algorithm>
#include <cstdint>

namespace platform {

// A colour as the panel stores it: 0x00BBGGRR, red in the low byte. The top
// byte carries palette-entry flags in some records; drawing ignores it.
using ColorRef = uint32_t;

constexpr ColorRef rgb(int red, int green, int blue) {
  return static_cast<ColorRef>((red & 0xFF) | ((green & 0xFF) << 8) | ((blue & 0xFF) << 16));
}
constexpr int redOf(ColorRef c) { return static_cast<int>(c & 0xFF); }
constexpr int greenOf(ColorRef c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int blueOf(ColorRef c) { return static_cast<int>((c >> 16) & 0xFF); }

// Returned by pixel queries outside the drawable area.
inline constexpr ColorRef kInvalidColor = 0xFFFFFFFFu;

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  int32_t cx = 0;
  int32_t cy = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// A rectangle whose right and bottom edges are exclusive: (0, 0, 10, 5)
// covers the pixels x 0..9 and y 0..4.
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool isEmpty() const { return right <= left || bottom <= top; }
  bool contains(int32_t x, int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
  Rect normalized() const {
    return {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  }
  Rect offsetBy(int32_t dx, int32_t dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  Rect inflatedBy(int32_t dx, int32_t dy) const { return {left - dx, top - dy, right + dx, bottom + dy}; }
  // Empty results come back as (0, 0, 0, 0).
  Rect intersect(const Rect& o) const {
    Rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
           std::min(bottom, o.bottom)};
    return r.isEmpty() ? Rect{} : r;
  }
  Rect unite(const Rect& o) const {
    if (isEmpty()) return o;
    if (o.isEmpty()) return *this;
    return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right),
            std::max(bottom, o.bottom)};
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Background modes.
enum class BkMode : int { Transparent = 1, Opaque = 2 };

// Binary raster operations of pens and brush fills (result from pen P and
// destination D).
enum Rop2 : int {
  kRop2Black = 1,
  kRop2NotMergePen = 2,   // ~(D | P)
  kRop2MaskNotPen = 3,    // D & ~P
  kRop2NotCopyPen = 4,    // ~P
  kRop2MaskPenNot = 5,    // P & ~D
  kRop2Not = 6,           // ~D
  kRop2XorPen = 7,        // D ^ P
  kRop2NotMaskPen = 8,    // ~(D & P)
  kRop2MaskPen = 9,       // D & P
  kRop2NotXorPen = 10,    // ~(D ^ P)
  kRop2Nop = 11,          // D
  kRop2MergeNotPen = 12,  // D | ~P
  kRop2CopyPen = 13,      // P
  kRop2MergePenNot = 14,  // P | ~D
  kRop2MergePen = 15,     // D | P
  kRop2White = 16,
};

// Ternary raster operations of block transfers: the truth table over
// pattern (brush) P, source S and destination D sits in bits 16-23; any
// table is carried out, these are the named ones.
enum Rop3 : uint32_t {
  kRopSrcCopy = 0x00CC0020,      // S
  kRopSrcPaint = 0x00EE0086,     // S | D
  kRopSrcAnd = 0x008800C6,       // S & D
  kRopSrcInvert = 0x00660046,    // S ^ D
  kRopSrcErase = 0x00440328,     // S & ~D
  kRopNotSrcCopy = 0x00330008,   // ~S
  kRopNotSrcErase = 0x001100A6,  // ~(S | D)
  kRopSrcNand = 0x007700E6,      // ~(S & D)
  kRopSrcXnor = 0x00990066,      // ~(S ^ D)
  kRopMergeCopy = 0x00C000CA,    // P & S
  kRopMergePaint = 0x00BB0226,   // ~S | D
  kRopPatCopy = 0x00F00021,      // P
  kRopPatPaint = 0x00FB0A09,     // P | ~S | D
  kRopPatInvert = 0x005A0049,    // P ^ D
  kRopDstInvert = 0x00550009,    // ~D
  kRopBlackness = 0x00000042,    // 0
  kRopWhiteness = 0x00FF0062,    // 1
};

// How stretched block transfers combine source pixels.
enum class StretchMode : int {
  BlackOnWhite = 1,  // shrinking keeps dark pixels (AND)
  WhiteOnBlack = 2,  // shrinking keeps light pixels (OR)
  ColorOnColor = 3,  // nearest pixel
  Halftone = 4,      // area average
};

enum class PolyFillMode : int { Alternate = 1, Winding = 2 };

// Text alignment of text output: one horizontal and one vertical choice, and
// whether the current position is used and moved.
enum TextAlign : uint32_t {
  kAlignLeft = 0x00,
  kAlignRight = 0x01,
  kAlignCenter = 0x02,
  kAlignTop = 0x00,
  kAlignBottom = 0x10,
  kAlignBaseline = 0x20,
  kAlignUpdatePosition = 0x100,
};
inline constexpr uint32_t kAlignHorizontalMask = 0x0F;
inline constexpr uint32_t kAlignVerticalMask = 0xF0;

// Options of DeviceContext::extTextOut.
enum TextOutOption : uint32_t {
  kTextOutOpaque = 2,   // fill the rectangle with the background colour first
  kTextOutClipped = 4,  // clip the text to the rectangle
};

// Formats of DeviceContext::drawText.
enum TextFormat : uint32_t {
  kTextLeft = 0x0000,
  kTextCenter = 0x0001,
  kTextRight = 0x0002,
  kTextTop = 0x0000,
  kTextVCenter = 0x0004,
  kTextBottom = 0x0008,
  kTextWordBreak = 0x0010,
  kTextSingleLine = 0x0020,
  kTextExpandTabs = 0x0040,
  kTextNoClip = 0x0080,
  kTextExternalLeading = 0x0100,
  kTextCalcRect = 0x0200,
  kTextNoPrefix = 0x0400,
  kTextEndEllipsis = 0x0800,
};

// Combination modes of regions.
enum class RegionOp : int { And = 1, Or = 2, Xor = 3, Diff = 4, Copy = 5 };

// What a region or a clip operation ended with.
enum RegionKind : int { kRegionError = 0, kRegionNull = 1, kRegionSimple = 2, kRegionComplex = 3 };

// Device capability indexes for DeviceContext::deviceCaps.
enum class DeviceCap : int {
  Technology = 2,  // 1 raster display, 2 raster printer
  HorzSizeMm = 4,  // width of the drawable area in millimetres
  VertSizeMm = 6,
  HorzRes = 8,  // width of the drawable area in pixels
  VertRes = 10,
  BitsPixel = 12,
  Planes = 14,
  NumColors = 24,
  RasterCaps = 38,
  LogPixelsX = 88,  // pixels per inch
  LogPixelsY = 90,
  SizePalette = 104,
  PhysicalWidth = 110,  // whole page in pixels (printers; the drawable area elsewhere)
  PhysicalHeight = 111,
  PhysicalOffsetX = 112,  // page edge to drawable area, pixels
  PhysicalOffsetY = 113,
};

}  // namespace platform
