// Pixel access and raster operations shared by the drawing code (private to
// the gdi folder). Inside the drawing code colours are 0x00RRGGBB ("rgb
// words"), the order in which 32-bit pixels sit in memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/gdi/gdi_objects.h"
#include "platform/gdi/gdi_types.h"

namespace platform::gdi_detail {

inline constexpr uint32_t kRgbMask = 0x00FFFFFFu;
inline constexpr uint32_t kWhite = 0x00FFFFFFu;

inline uint32_t toRgb(ColorRef c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }
inline ColorRef fromRgb(uint32_t v) { return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF); }

// A window on pixel memory in one of the supported formats; (0, 0) is the
// top left pixel.
struct PixelView {
  uint8_t* row0 = nullptr;  // top row
  ptrdiff_t stride = 0;     // bytes from one row to the next one down (negative: bottom-up)
  int width = 0;
  int height = 0;
  int bpp = 32;                      // 1, 4, 8, 16, 24, 32
  const uint32_t* colors = nullptr;  // colour table (rgb words) up to 8 bits
  int colorCount = 0;
  bool is565 = false;
  bool monoDevice = false;  // 1 bit without table: 0 black, 1 white
  uint32_t alpha = 0;       // top byte written into 32-bit pixels

  bool valid() const { return row0 != nullptr && width > 0 && height > 0; }
  uint8_t* row(int y) const { return row0 + static_cast<ptrdiff_t>(y) * stride; }
  uint32_t read(int x, int y) const;
  void write(int x, int y, uint32_t rgb) const;
  // What write() followed by read() gives for this colour.
  uint32_t quantize(uint32_t rgb) const;
  int nearestIndex(uint32_t rgb) const;

 private:
  mutable uint32_t lastRgb_ = 0xFFFFFFFFu;
  mutable int lastIndex_ = 0;
};

PixelView viewOf(Bitmap& bitmap);
PixelView viewOf(const Bitmap& bitmap);

// Raster operations on rgb words.
uint32_t applyRop2(int rop, uint32_t pen, uint32_t dst);
uint32_t applyRop3(uint8_t rop, uint32_t pat, uint32_t src, uint32_t dst);
inline bool rop3UsesPattern(uint8_t r) { return ((r >> 4) & 0x0F) != (r & 0x0F); }
inline bool rop3UsesSource(uint8_t r) { return ((r >> 2) & 0x33) != (r & 0x33); }
inline bool rop3UsesDest(uint8_t r) { return ((r >> 1) & 0x55) != (r & 0x55); }

// A set of pixels over a box: one byte per pixel, non-zero = set.
struct Mask {
  Rect box;
  std::vector<uint8_t> bits;

  Mask() = default;
  explicit Mask(const Rect& b) : box(b), bits(b.isEmpty() ? 0 : size_t(b.width()) * size_t(b.height()), 0) {
    if (b.isEmpty()) box = Rect{};
  }
  bool empty() const { return bits.empty(); }
  bool test(int x, int y) const {
    return box.contains(x, y) && bits[size_t(y - box.top) * size_t(box.width()) + size_t(x - box.left)];
  }
  void set(int x, int y) {
    if (box.contains(x, y)) bits[size_t(y - box.top) * size_t(box.width()) + size_t(x - box.left)] = 1;
  }
  void clearAt(int x, int y) {
    if (box.contains(x, y)) bits[size_t(y - box.top) * size_t(box.width()) + size_t(x - box.left)] = 0;
  }
  // Sets the pixels x0..x1 (inclusive) of row y, clipped to the box.
  void setSpan(int y, int x0, int x1);
  // Removes every pixel that `other` has.
  void subtract(const Mask& other);
};

// A set of pixels over a box as at most two runs per row: what a Mask with
// the same box and those pixels (clipped to the box) holds, without the bytes.
struct RowRuns {
  Rect box;     // empty: no pixels
  int top = 0;  // row of rows[0]
  // Per row: x0, x1, then a second x0, x1 (inclusive; none where x1 < x0).
  std::vector<std::array<int, 4>> rows;
};

// Where a fill takes its colours from.
struct Paint {
  enum class Kind { Solid, Hatch, Pattern, None };
  Kind kind = Kind::None;
  uint32_t color = 0;       // solid colour, hatch lines
  uint32_t background = 0;  // hatch gaps; mono pattern 1 bits
  bool opaque = true;       // hatch gaps painted
  uint32_t foreground = 0;  // mono pattern 0 bits
  const Brush* brush = nullptr;
  int originX = 0;
  int originY = 0;

  // The colour at device pixel (x, y); false where nothing is painted.
  bool at(int x, int y, uint32_t& out) const;
};

// Builds the paint of a brush with the context's colours. Null brushes
// paint nothing.
Paint paintOf(const Brush* brush, uint32_t textRgb, uint32_t bkRgb, bool bkOpaque, Point origin);
Paint solidPaint(uint32_t rgb);

// A drawing target: pixels, the device origin inside them and the clip in
// device coordinates (already limited to the pixels).
struct Target {
  PixelView view;
  Point origin;
  const Region* clip = nullptr;
};

// Row-wise fast paths of the painting and mask code are on by default; tests
// turn them off to compare them with the general per-pixel paths, which give
// the same pixels and the same changed rectangles.
void setFastPaths(bool on);
bool fastPaths();

// Paints the mask's pixels inside the clip with the paint through ROP2.
// Returns the device rectangle that may have changed.
Rect paintMask(const Target& t, const Mask& mask, const Paint& paint, int rop2);
// The same for runs: the pixels and the changed rectangle of paintMask on
// the Mask that the runs stand for.
Rect paintRuns(const Target& t, const RowRuns& runs, const Paint& paint, int rop2);
// The same for a whole rectangle.
Rect paintRect(const Target& t, const Rect& rect, const Paint& paint, int rop2);
// paintMask for a mask over `box` whose set pixels are `pixels` (each once, inside the box), without the
// mask: the same pixels and the same changed rectangle.
Rect paintPixels(const Target& t, const Rect& box, std::span<const Point> pixels, const Paint& paint, int rop2);
// paintRuns for runs over `box` whose pixels are those of disjoint rectangles, without the rows of runs:
// the same pixels and the same changed rectangle.
Rect paintRectsIn(const Target& t, const Rect& box, std::span<const Rect> rects, const Paint& paint, int rop2);

}  // namespace platform::gdi_detail
